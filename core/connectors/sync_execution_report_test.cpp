/*
 * Checks the report's success answer, its joined unmatched list and how its id takes part in
 * comparison. Two builders feed the tests: one makes a platform result with numbered unmatched
 * tracks, the other wraps results in a report with fixed times and backup id, so two reports built
 * from equal input can differ only in their id.
 */
#include "core/connectors/sync_execution_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

const Date kStart = sys_days{year{2025} / 4 / 2} + hours{8};
const Date kEnd = kStart + minutes{3};

// The track ids count up from t0, so entries of one result can be told apart by position.
PlatformSyncExecutionResult resultWithUnmatched(MusicPlatform platform, int count) {
  PlatformSyncExecutionResult result{.platform = platform};
  for (int i = 0; i < count; ++i) {
    result.unmatched.push_back({.platform = platform,
                                .trackID = "t" + std::to_string(i),
                                .title = "Title",
                                .artist = "Artist",
                                .album = "Album",
                                .reason = "No match"});
  }
  return result;
}

// Leaves id out of the initializer, so its default draws a new one on each call.
SyncExecutionReport reportOf(std::vector<PlatformSyncExecutionResult> results, bool cancelled) {
  return SyncExecutionReport{.startedAt = kStart,
                             .finishedAt = kEnd,
                             .backupID = "backup-1",
                             .platformResults = std::move(results),
                             .cancelled = cancelled};
}

TEST(SyncExecutionReport, AllSucceededNeedsEveryResultAndNoCancellation) {
  const PlatformSyncExecutionResult failed{.platform = MusicPlatform::spotify, .succeeded = false};
  const PlatformSyncExecutionResult ok{.platform = MusicPlatform::tidal};

  // Without results the cancelled flag alone decides.
  EXPECT_TRUE(reportOf({}, false).allSucceeded());
  EXPECT_FALSE(reportOf({}, true).allSucceeded());
  EXPECT_TRUE(reportOf({ok, ok}, false).allSucceeded());
  EXPECT_FALSE(reportOf({ok, ok}, true).allSucceeded());
  EXPECT_FALSE(reportOf({failed}, false).allSucceeded());
  EXPECT_FALSE(reportOf({ok, failed}, false).allSucceeded());
}

TEST(SyncExecutionReport, AllUnmatchedJoinsTheResultsInOrderKeepingDuplicates) {
  const PlatformSyncExecutionResult first = resultWithUnmatched(MusicPlatform::spotify, 2);
  const PlatformSyncExecutionResult second = resultWithUnmatched(MusicPlatform::deezer, 3);
  const std::vector<UnmatchedTrackReport> all = reportOf({first, second, first}, false).allUnmatched();

  // 2 + 3 + 2 entries: the first result fills 0 and 1, the second 2 to 4, the repeated first 5 and
  // 6.
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0], first.unmatched[0]);
  EXPECT_EQ(all[1], first.unmatched[1]);
  EXPECT_EQ(all[2], second.unmatched[0]);
  EXPECT_EQ(all[4], second.unmatched[2]);
  EXPECT_EQ(all[5], first.unmatched[0]);
  EXPECT_TRUE(reportOf({}, false).allUnmatched().empty());
}

TEST(SyncExecutionReport, StoresTheValuesUnderAFreshId) {
  const SyncExecutionReport a = reportOf({resultWithUnmatched(MusicPlatform::qobuz, 1)}, true);
  EXPECT_EQ(a.startedAt, kStart);
  EXPECT_EQ(a.finishedAt, kEnd);
  EXPECT_EQ(a.backupID, "backup-1");
  // The assertion ends the test before the next line could index an empty list.
  ASSERT_EQ(a.platformResults.size(), 1u);
  EXPECT_EQ(a.platformResults[0].platform, MusicPlatform::qobuz);
  EXPECT_TRUE(a.cancelled);

  ASSERT_EQ(a.id.size(), 36u);
  // UUID text is grouped 8-4-4-4-12, which puts hyphens at 8, 13, 18 and 23.
  EXPECT_EQ(a.id[8], '-');
  EXPECT_EQ(a.id[23], '-');

  const SyncExecutionReport b = reportOf({resultWithUnmatched(MusicPlatform::qobuz, 1)}, true);
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a, b);
  // Once the ids agree the reports are equal, which shows that nothing else differed.
  SyncExecutionReport sameId = b;
  sameId.id = a.id;
  EXPECT_EQ(sameId, a);
  sameId.backupID.reset();
  EXPECT_NE(sameId, a);
}

}  // namespace MERVANE_TEST_FILE_ID
