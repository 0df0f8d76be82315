/*
 * Checks the schedule's texts and intervals, the arithmetic of single deltas and whole reports,
 * and the wording of the summary line. Most tests are tables of rows run through one loop, and the
 * summary cases are a parameterised suite with one named test per case. The small builders delta()
 * and report() make the inputs, so a row shows little more than its counts and an optional error.
 * Much of the weight lies on counts near the int64 limits, where the order of adding must not
 * matter.
 */
#include "core/engine/drift_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/model/json.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

constexpr MusicPlatform kApple = MusicPlatform::appleMusic;
constexpr MusicPlatform kSpotify = MusicPlatform::spotify;
constexpr MusicPlatform kYouTube = MusicPlatform::youtubeMusic;
constexpr MusicPlatform kTidal = MusicPlatform::tidal;
constexpr MusicPlatform kDeezer = MusicPlatform::deezer;

// A fixed instant shared by all reports built here. No expectation reads it.
const Date kChecked{std::chrono::seconds{1'720'000'000}};

// Fills the struct by position, so the arguments must follow its field order: the three counts
// share one type, and a swapped pair would still compile. Leaving out the error means the platform
// was read without a warning.
PlatformDriftDelta delta(MusicPlatform platform, std::int64_t songs, std::int64_t favourites,
                         std::int64_t playlists, std::optional<std::string> error = std::nullopt) {
  return PlatformDriftDelta{platform, songs, favourites, playlists, std::move(error)};
}

DriftCheckReport report(std::vector<PlatformDriftDelta> deltas) {
  return DriftCheckReport{kChecked, std::move(deltas)};
}

// Must match the fallback line of summary() character for character, since the tests compare whole
// strings.
const std::string kInSync = "All connected platforms are in sync with your library.";

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kHalf = std::int64_t{1} << 62;  // two of these pass the maximum by one

TEST(SyncDriftSchedule, CasesInOrderWithTheirShownTextAndInterval) {
  struct Row {
    SyncDriftSchedule schedule;
    const char* raw;
    std::optional<std::chrono::seconds> interval;
  };
  const std::vector<Row> rows{
      {SyncDriftSchedule::off, "Off", std::nullopt},
      {SyncDriftSchedule::every6Hours, "Every 6 Hours", std::chrono::seconds{21600}},
      {SyncDriftSchedule::daily, "Daily", std::chrono::seconds{86400}},
      {SyncDriftSchedule::weekly, "Weekly", std::chrono::seconds{604800}},
  };
  // A fatal check, because the loop below indexes the schedule array by row number and would read
  // past its end if the array were shorter than the table.
  ASSERT_EQ(kAllSyncDriftSchedules.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(kAllSyncDriftSchedules[i], rows[i].schedule) << i;
    EXPECT_EQ(rawValue(rows[i].schedule), rows[i].raw);
    // The way back from text to schedule, so that a stored text finds the same case again.
    EXPECT_EQ(fromRawValue<SyncDriftSchedule>(rows[i].raw), rows[i].schedule);
    EXPECT_EQ(interval(rows[i].schedule), rows[i].interval) << rows[i].raw;
  }
}

// Matching is exact: enumerator names, other letter case and a trailing space are all refused,
// both by the plain lookup and by the JSON decoder.
TEST(SyncDriftSchedule, AcceptsOnlyTheExactShownText) {
  for (const char* text :
       {"every6Hours", "every 6 hours", "EVERY 6 HOURS", "Every 6 Hours ", "off", "weekly", ""}) {
    EXPECT_EQ(fromRawValue<SyncDriftSchedule>(text), std::nullopt) << text;
    // The quotes make each text a well-formed JSON string, so the error comes from the unknown
    // value and not from broken syntax.
    EXPECT_THROW(JSON::decode<SyncDriftSchedule>("\"" + std::string(text) + "\""), JsonDecodeError) << text;
  }
  EXPECT_EQ(JSON::encode(SyncDriftSchedule::every6Hours, false), "\"Every 6 Hours\"");
  EXPECT_EQ(JSON::decode<SyncDriftSchedule>("\"Weekly\""), SyncDriftSchedule::weekly);
}

// The id is the platform's raw value, not the name shown to users: "youtubeMusic" here, but
// "YouTube Music" in a summary.
TEST(PlatformDriftDelta, IsIdentifiedByItsPlatform) {
  EXPECT_EQ(delta(kYouTube, 0, 0, 0).id(), "youtubeMusic");
  EXPECT_EQ(delta(kDeezer, 1, 2, 3).id(), "deezer");
}

// The error text has no say in drift: a delta with one song and a message drifts, one with a
// message alone does not. Counts of 2 and -2 cancel to a total of 0 and so are no drift either.
TEST(PlatformDriftDelta, TotalsItsCountsAndDriftsOnlyWhenTheTotalIsPositive) {
  struct Row {
    PlatformDriftDelta delta;
    std::int64_t total;
    bool drifts;
  };
  const std::vector<Row> rows{
      {delta(kSpotify, 0, 0, 0), 0, false},
      {delta(kSpotify, 3, 0, 0), 3, true},
      {delta(kSpotify, 0, 2, 0), 2, true},
      {delta(kSpotify, 0, 0, 1), 1, true},
      {delta(kSpotify, 3, 2, 1), 6, true},
      {delta(kSpotify, 0, 0, 0, "Spotify did not answer."), 0, false},
      {delta(kSpotify, 0, 0, 0, ""), 0, false},
      {delta(kSpotify, 1, 0, 0, "Partly read."), 1, true},
      {delta(kSpotify, 2, -2, 0), 0, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.delta.totalChanges(), row.total);
    EXPECT_EQ(row.delta.hasDrift(), row.drifts) << row.total;
  }
}

// The clamp must apply to the exact sum, not to each step. With kHalf, kHalf and -1, clamping
// after the second count would give kMax and then kMax - 1, whereas the exact sum is kMax itself.
// Likewise two kMax and one kMin make kMax - 1, in whichever order they come.
TEST(PlatformDriftDelta, TotalIsTheExactSumClampedToTheInt64Range) {
  struct Row {
    std::int64_t songs, favourites, playlists;
    std::int64_t total;
    bool drifts;
  };
  const std::vector<Row> rows{
      {kMax, 0, 0, kMax, true},
      {kMax, 1, 0, kMax, true},
      {0, 1, kMax, kMax, true},
      {kMax, kMax, kMax, kMax, true},
      {kHalf, kHalf, 0, kMax, true},
      {kHalf, kHalf, kHalf, kMax, true},
      // Passing the maximum on the way and coming back below it is no overflow, whatever the order.
      {kHalf, kHalf, -1, kMax, true},
      {-1, kHalf, kHalf, kMax, true},
      {kMax, kMax, kMin, kMax - 1, true},
      {kMin, kMax, kMax, kMax - 1, true},
      {kMax, kMin, 0, -1, false},
      {kMax, kMin, 1, 0, false},
      {kMin, 0, 0, kMin, false},
      {kMin, -1, 0, kMin, false},
      {kMin, kMin, kMin, kMin, false},
      {-kHalf, -kHalf, -1, kMin, false},
      {kMin, kMin, kMax, kMin, false},
      {-kHalf, -kHalf, 1, kMin + 1, false},
  };
  for (const Row& row : rows) {
    const PlatformDriftDelta counts = delta(kSpotify, row.songs, row.favourites, row.playlists);
    // The rows have no label, so a failure prints the three counts to tell which one broke.
    EXPECT_EQ(counts.totalChanges(), row.total) << row.songs << " " << row.favourites << " " << row.playlists;
    EXPECT_EQ(counts.hasDrift(), row.drifts) << row.songs << " " << row.favourites << " " << row.playlists;
  }
}

// With no deltas there is nothing to add, nothing that drifts and no warning to count, so the
// summary falls through to the in-sync line.
TEST(DriftCheckReport, WithoutDeltasIsInSync) {
  const DriftCheckReport empty = report({});
  EXPECT_EQ(empty.totalPendingActions(), 0);
  EXPECT_FALSE(empty.hasDrift());
  EXPECT_EQ(empty.summary(), kInSync);
}

TEST(DriftCheckReport, PendingActionsAddEveryCountOfEveryDeltaIncludingFailedOnes) {
  const DriftCheckReport checked =
      report({delta(kSpotify, 1, 2, 3, "Timed out."), delta(kTidal, 4, 0, 0), delta(kDeezer, 0, 0, 0)});
  // The delta that timed out still adds its 1 + 2 + 3, and the second brings 4, which makes 10.
  EXPECT_EQ(checked.totalPendingActions(), 10);
  EXPECT_TRUE(checked.hasDrift());
}

// Clamping happens twice, first within each delta and then over the report. In the row with two
// clamped deltas both totals are already kMax before they are added, and the result stays kMax.
TEST(DriftCheckReport, PendingActionsClampToTheInt64Range) {
  struct Row {
    const char* label;
    std::vector<PlatformDriftDelta> deltas;
    std::int64_t total;
    bool drifts;
  };
  // Two rows need care. Deltas of kHalf, kHalf and -1 must give exactly kMax, which a total
  // clamped at each step would miss by one. Deltas of kMax and kMin sum to -1, yet the report
  // drifts because the first platform does so on its own.
  const std::vector<Row> rows{
      {"OneHugeDeltaAndAnother", {delta(kSpotify, kMax, 0, 0), delta(kTidal, 1, 0, 0)}, kMax, true},
      {"SeveralLargeDeltas",
       {delta(kSpotify, kHalf, 0, 0), delta(kTidal, 0, kHalf, 0), delta(kDeezer, 0, 0, kHalf)},
       kMax,
       true},
      {"TwoClampedDeltas", {delta(kSpotify, kMax, kMax, 0), delta(kTidal, kMax, 0, kMax)}, kMax, true},
      {"BackBelowTheMaximumAfterPassingIt",
       {delta(kSpotify, kHalf, 0, 0), delta(kTidal, kHalf, 0, 0), delta(kDeezer, -1, 0, 0)},
       kMax,
       true},
      {"HugeDriftNextToAHugeNegativeDelta",
       {delta(kSpotify, kMax, 0, 0), delta(kTidal, kMin, 0, 0)},
       -1,
       true},
      {"NegativeDeltasOnly", {delta(kSpotify, kMin, 0, 0), delta(kTidal, -1, 0, 0)}, kMin, false},
  };
  for (const Row& row : rows) {
    const DriftCheckReport checked = report(row.deltas);
    EXPECT_EQ(checked.totalPendingActions(), row.total) << row.label;
    EXPECT_EQ(checked.hasDrift(), row.drifts) << row.label;
  }
}

// A failed platform beside a quiet one is no drift, while a single playlist on the second platform
// is enough.
TEST(DriftCheckReport, HasDriftWhenAnyDeltaDrifts) {
  EXPECT_FALSE(report({delta(kSpotify, 0, 0, 0, "Failed."), delta(kTidal, 0, 0, 0)}).hasDrift());
  EXPECT_TRUE(report({delta(kSpotify, 0, 0, 0), delta(kTidal, 0, 0, 1)}).hasDrift());
}

// The label becomes the last part of the test's name, so it must be unique in the suite and hold
// only letters, digits and underscores, as GoogleTest requires.
struct SummaryCase {
  const char* label;
  std::vector<PlatformDriftDelta> deltas;
  std::string summary;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SummaryCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const SummaryCase& c, std::ostream* out) {
  *out << c.label;
}

class DriftCheckReportSummary : public testing::TestWithParam<SummaryCase> {};

// Comparing the full line also fixes the order of platforms, the separators and the singular and
// plural words.
TEST_P(DriftCheckReportSummary, NamesTheDriftingPlatformsOrCountsTheWarnings) {
  EXPECT_EQ(report(GetParam().deltas).summary(), GetParam().summary);
}

// The cases cover the three outcomes of summary(): drifting platforms, all in sync, and a count of
// warnings. Drift wins over warnings, so a failed Tidal goes unmentioned once Spotify has 5 songs
// to add. For kMax songs and 1 favourite the clamped total only decides that the platform is
// listed; the text prints each count itself, unclamped. With kMin and -1 the total stays at kMin,
// which is not positive, and with no message set the line reads as in sync.
INSTANTIATE_TEST_SUITE_P(
    DriftSummaries, DriftCheckReportSummary,
    testing::Values(
        SummaryCase{"TwoDriftingPlatformsAroundAQuietOne",
                    {delta(kSpotify, 3, 2, 0), delta(kDeezer, 0, 0, 0), delta(kTidal, 0, 0, 1)},
                    "Sync drift detected: Spotify (+3 songs, 2 favs) \u00B7 Tidal (1 playlist)"},
        SummaryCase{"OnlyFavourites", {delta(kSpotify, 0, 2, 0)}, "Sync drift detected: Spotify (2 favs)"},
        SummaryCase{"EveryCountOnceWithTheSameWords",
                    {delta(kApple, 1, 1, 1)},
                    "Sync drift detected: Apple Music (+1 song, 1 fav, 1 playlist)"},
        SummaryCase{"ThreePlatformsInReportOrder",
                    {delta(kYouTube, 12, 0, 0), delta(kApple, 0, 0, 4), delta(kSpotify, 0, 7, 2)},
                    "Sync drift detected: YouTube Music (+12 songs) \u00B7 Apple Music (4 playlists) \u00B7 "
                    "Spotify (7 favs, 2 playlists)"},
        SummaryCase{"DriftNamesOnlyTheDriftingPlatformNotTheFailedOne",
                    {delta(kTidal, 0, 0, 0, "Tidal could not be read."), delta(kSpotify, 5, 0, 0)},
                    "Sync drift detected: Spotify (+5 songs)"},
        SummaryCase{
            "NegativeCountsAreLeftOut", {delta(kSpotify, -1, 3, 0)}, "Sync drift detected: Spotify (3 favs)"},
        SummaryCase{"CountsThatCancelOutAreNoDrift", {delta(kSpotify, 2, -2, 0)}, kInSync},
        SummaryCase{"CountsWhoseSumPassesTheMaximumStillDrift",
                    {delta(kSpotify, kMax, 1, 0), delta(kTidal, kHalf, kHalf, kHalf)},
                    "Sync drift detected: Spotify (+9223372036854775807 songs, 1 fav) \u00B7 Tidal "
                    "(+4611686018427387904 songs, 4611686018427387904 favs, 4611686018427387904 playlists)"},
        SummaryCase{"CountsWhoseSumPassesTheMinimumAreNoDrift", {delta(kSpotify, kMin, -1, 0)}, kInSync},
        SummaryCase{"QuietPlatforms", {delta(kSpotify, 0, 0, 0), delta(kTidal, 0, 0, 0)}, kInSync},
        SummaryCase{"TwoFailedPlatforms",
                    {delta(kSpotify, 0, 0, 0, "Spotify did not answer."), delta(kTidal, 0, 0, 0, "Expired."),
                     delta(kDeezer, 0, 0, 0)},
                    "Drift check completed with 2 warning(s)."},
        SummaryCase{"AnEmptyMessageIsAWarningToo",
                    {delta(kDeezer, 0, 0, 0, "")},
                    "Drift check completed with 1 warning(s)."}),
    [](const testing::TestParamInfo<SummaryCase>& test) { return std::string(test.param.label); });

}  // namespace MERVANE_TEST_FILE_ID
