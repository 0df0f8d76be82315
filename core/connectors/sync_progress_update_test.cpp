/*
 * Checks what the constructor stores and that the fraction stays between 0 and 1, also after the
 * fields were changed by hand. The tests build their updates through one helper that varies only
 * the two step counts.
 */
#include "core/connectors/sync_progress_update.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

SyncProgressUpdate update(std::int64_t completed, std::int64_t total) {
  return SyncProgressUpdate(MusicPlatform::tidal, "Matching", "Artist - Title", completed, total);
}

TEST(SyncProgressUpdate, StoresATotalBelowOneAsOneAndEverythingElseUnchanged) {
  EXPECT_EQ(update(0, 0).totalSteps, 1);
  EXPECT_EQ(update(0, -5).totalSteps, 1);
  EXPECT_EQ(update(0, 1).totalSteps, 1);
  EXPECT_EQ(update(0, 7).totalSteps, 7);

  const SyncProgressUpdate u = update(-1, 4);
  EXPECT_EQ(u.platform, MusicPlatform::tidal);
  EXPECT_EQ(u.phase, "Matching");
  EXPECT_EQ(u.detail, "Artist - Title");
  EXPECT_EQ(u.completedSteps, -1);
  EXPECT_EQ(u.totalSteps, 4);
}

TEST(SyncProgressUpdate, FractionStaysWithinZeroAndOne) {
  struct Case {
    std::int64_t completed;
    std::int64_t total;
    double fraction;
  };
  // 3 of 2 is 1.5 and is cut to 1; 2 of 0 is stored as 2 of 1 and is cut to 1 as well.
  const std::vector<Case> cases = {
      {1, 4, 0.25},
      {3, 2, 1.0},
      {-1, 4, 0.0},
      {0, 0, 0.0},
      {2, 0, 1.0},
      {4, 4, 1.0},
      {std::numeric_limits<std::int64_t>::min(), 3, 0.0},
  };
  for (const Case& c : cases) {
    // Exact comparison works because 0, 0.25 and 1 have exact double values.
    EXPECT_EQ(update(c.completed, c.total).fraction(), c.fraction) << c.completed << " of " << c.total;
  }
}

TEST(SyncProgressUpdate, FractionGuardsATotalChangedAfterConstruction) {
  SyncProgressUpdate u = update(1, 4);
  // Assigning the field bypasses the constructor, so fraction() itself has to read 0 as 1.
  u.totalSteps = 0;
  EXPECT_EQ(u.fraction(), 1.0);
  u.completedSteps = 0;
  u.totalSteps = -3;
  EXPECT_EQ(u.fraction(), 0.0);
}

}  // namespace MERVANE_TEST_FILE_ID
