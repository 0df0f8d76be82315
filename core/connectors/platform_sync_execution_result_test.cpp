/*
 * Pins down two promises of the result record: naming only the platform gives a blank, succeeded
 * result, and equality looks at every part tried here, down to a time inside the snapshot. Each
 * unequal pair differs in one member, so a failing line points at the member that equality missed.
 */
#include "core/connectors/platform_sync_execution_result.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

TEST(PlatformSyncExecutionResult, StartsEmptyAndSucceeded) {
  const PlatformSyncExecutionResult r{.platform = MusicPlatform::qobuz};
  EXPECT_EQ(r.platform, MusicPlatform::qobuz);
  // The counters share one loop, so a failure shows the wrong value but not which counter held it.
  for (const std::int64_t counter :
       {r.wipedTracks, r.wipedPlaylists, r.matchedTracks, r.addedToLibrary, r.removedFromLibrary, r.favorited,
        r.unfavorited, r.playlistsCreated, r.playlistsUpdated, r.playlistsDeleted}) {
    EXPECT_EQ(counter, 0);
  }
  EXPECT_TRUE(r.unmatched.empty());
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_TRUE(r.updatedRefs.empty());
  EXPECT_TRUE(r.updatedPlaylistIDs.empty());
  EXPECT_TRUE(r.removedNativeTrackIDs.empty());
  EXPECT_FALSE(r.refreshedSnapshot.has_value());
  EXPECT_TRUE(r.succeeded);
  EXPECT_FALSE(r.errorMessage.has_value());
}

TEST(PlatformSyncExecutionResult, EqualityCoversThePlatformAndTheSnapshot) {
  const PlatformSyncExecutionResult empty{.platform = MusicPlatform::qobuz};
  EXPECT_EQ(empty, PlatformSyncExecutionResult{.platform = MusicPlatform::qobuz});
  EXPECT_NE(empty, PlatformSyncExecutionResult{.platform = MusicPlatform::deezer});

  PlatformSyncExecutionResult withSnapshot = empty;
  withSnapshot.refreshedSnapshot =
      PlatformSnapshot{.platform = MusicPlatform::qobuz, .accountID = "acc", .accountName = "Ann"};
  EXPECT_NE(withSnapshot, empty);
  PlatformSyncExecutionResult otherSnapshot = withSnapshot;
  // Both records hold a snapshot by now, so this one second shows that equality compares its
  // contents, not just its presence.
  otherSnapshot.refreshedSnapshot->capturedAt += std::chrono::seconds{1};
  EXPECT_NE(otherSnapshot, withSnapshot);

  PlatformSyncExecutionResult removed = empty;
  removed.removedNativeTrackIDs.insert("n1");
  EXPECT_NE(removed, empty);
}

}  // namespace MERVANE_TEST_FILE_ID
