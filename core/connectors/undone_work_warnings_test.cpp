/*
 * Pins the exact wording and order of the warning lines, and how the counts are taken from a plan.
 * The first test feeds hand-made counts to undoneWorkWarnings, while the second builds a plan and
 * reads it through undoneWorkOf. A change to any message text must be made here too.
 */
#include "core/connectors/undone_work_warnings.h"

#include <gtest/gtest.h>

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

TEST(UndoneWorkWarnings, OneLinePerNonZeroKindInFieldOrder) {
  // The zeros sit between non-zero counts, so the five expected lines show that a skipped kind
  // leaves no gap and does not disturb the order.
  const UndoneWork undone{
      .wipeTracks = 3, .tracksToRemove = 0, .tracksToUnfavorite = 1, .playlistsKeepingTracks = 2};
  const FailedWrites failed{.playlistDeletions = 1, .playlistUpdates = 0, .playlistAdds = 4};
  EXPECT_EQ(
      undoneWorkWarnings("Tidal", undone, failed),
      (std::vector<std::string>{
          "Mervane cannot remove songs on Tidal: 3 song(s) of the wipe were left in place.",
          "Mervane cannot remove favorites on Tidal: 1 song(s) to unfavorite are still favorites.",
          "Mervane cannot remove playlist songs on Tidal: 2 replaced playlist(s) kept songs the plan no "
          "longer lists.",
          "1 Tidal playlist deletion(s) failed.",
          "Songs could not be added to 4 Tidal playlist(s).",
      }));
  // Covers the two kinds that were zero above; fields not named here keep their default of 0.
  EXPECT_EQ(undoneWorkWarnings("Qobuz", UndoneWork{.tracksToRemove = 2}, FailedWrites{.playlistUpdates = 5}),
            (std::vector<std::string>{
                "Mervane cannot remove songs on Qobuz: 2 song(s) to remove were left in place.",
                "5 Qobuz playlist update(s) failed.",
            }));
  EXPECT_TRUE(undoneWorkWarnings("Deezer", {}, {}).empty());
}

TEST(UndoneWorkWarnings, WipeSongsCountOnlyWhenThePlanWipesSongs) {
  PlatformSyncPlan plan;
  plan.wipeTrackNativeIDs = {"a", "b"};
  plan.tracksToRemoveFromLibrary.resize(1);
  plan.tracksToUnfavorite.resize(2);
  // The plan already holds two wipe IDs, but its flag is still off, so none may count.
  EXPECT_EQ(undoneWorkOf(plan).wipeTracks, 0u);
  plan.wipeTracks = true;
  const UndoneWork undone = undoneWorkOf(plan);
  EXPECT_EQ(undone.wipeTracks, 2u);
  EXPECT_EQ(undone.tracksToRemove, 1u);
  EXPECT_EQ(undone.tracksToUnfavorite, 2u);
  // The plan gives no value for this count, so it must stay 0 until an apply sets it.
  EXPECT_EQ(undone.playlistsKeepingTracks, 0u);
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
