/*
 * Tests how plans are counted: the steps and deletions of one platform's plan, their sums over a
 * whole sync plan, and whether that plan holds a destructive wipe. A case describes each target as
 * a Shape, planOf turns it into a plan with lists of those lengths, and the parameterised tests
 * compare the computed totals with the case's numbers. Extreme wipe counts check that sums stop at
 * the ends of the int64 range. The first tests cover the text and JSON forms of playlist actions,
 * plan IDs and equality.
 */
#include "core/engine/sync_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/model/json.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

using Action = PlaylistSyncOp::Action;
constexpr PlatformSyncMode kMerge = PlatformSyncMode::merge;
constexpr PlatformSyncMode kOverwrite = PlatformSyncMode::overwrite;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kHalf = std::int64_t{1} << 62;  // two of these pass the maximum by one

// How many entries each part of a plan holds; the lists are filled with placeholder entries.
struct Shape {
  PlatformSyncMode mode = kMerge;
  // A flag and its count are set separately, so a case can hold a count whose flag is off; such a
  // count must add nothing to the totals.
  bool wipeTracks = false;
  // The wipe counts are plain numbers and may be extreme or negative, while the int fields below
  // become real list entries and have to stay small.
  std::int64_t wipedSongs = 0;
  bool wipePlaylists = false;
  std::int64_t wipedPlaylists = 0;
  int adds = 0;
  int removals = 0;
  int favourites = 0;
  int unfavourites = 0;
  int creates = 0;
  int replaces = 0;
  int deletes = 0;
};

// The number keeps the IDs of a plan's operations distinct. A create gets no native ID, since its
// playlist doesn't exist on the platform yet.
PlaylistSyncOp operation(Action action, int n) {
  PlaylistSyncOp op;
  op.id = "op-" + std::to_string(n);
  op.playlistID = "pl-" + std::to_string(n);
  op.action = action;
  if (action != Action::create) op.existingNativeID = "native-" + std::to_string(n);
  return op;
}

// Copies the mode, flags and wipe counts as they are and turns every other number into that many
// list entries. Nothing is made consistent: wipedPlaylists adds no delete operations, so a shape
// that needs both must set both.
PlatformSyncPlan planOf(const Shape& shape, MusicPlatform platform = MusicPlatform::spotify) {
  PlatformSyncPlan plan;
  plan.platform = platform;
  plan.mode = shape.mode;
  plan.wipeTracks = shape.wipeTracks;
  plan.wipeExistingTracksCount = shape.wipedSongs;
  plan.wipePlaylists = shape.wipePlaylists;
  plan.wipeExistingPlaylistsCount = shape.wipedPlaylists;
  for (int i = 0; i < shape.adds; ++i)
    plan.tracksToAddToLibrary.push_back(Track{});
  for (int i = 0; i < shape.removals; ++i)
    plan.tracksToRemoveFromLibrary.push_back(PlatformTrackSnapshot{});
  for (int i = 0; i < shape.favourites; ++i)
    plan.tracksToFavorite.push_back(Track{});
  for (int i = 0; i < shape.unfavourites; ++i)
    plan.tracksToUnfavorite.push_back(PlatformTrackSnapshot{});
  // One counter runs through all three loops, so no two operations of a plan share an ID.
  int n = 0;
  // Deletions first, as the builders order them, then the others.
  for (int i = 0; i < shape.deletes; ++i)
    plan.playlistOps.push_back(operation(Action::remove, n++));
  for (int i = 0; i < shape.replaces; ++i)
    plan.playlistOps.push_back(operation(Action::replaceTracks, n++));
  for (int i = 0; i < shape.creates; ++i)
    plan.playlistOps.push_back(operation(Action::create, n++));
  return plan;
}

// The plan of the example the preview explains: 40 songs and 3 owned playlists wiped, 50 songs added,
// 10 favourited, 4 playlists created.
Shape overwriteExample() {
  Shape shape;
  shape.mode = kOverwrite;
  shape.wipeTracks = true;
  shape.wipedSongs = 40;
  shape.wipePlaylists = true;
  shape.wipedPlaylists = 3;
  shape.adds = 50;
  shape.favourites = 10;
  // Matches wipedPlaylists: each owned playlist appears in the wipe count and again as a delete
  // operation. The steps are therefore 40 + 3 + 50 + 10 + (3 + 4) = 110, while the deletions are
  // 40 + 3 = 43.
  shape.deletes = 3;
  shape.creates = 4;
  return shape;
}

// Three playlist operations make 3 steps, of which the one delete is the only deletion.
Shape mergeWithOneDeletion() {
  Shape shape;
  shape.replaces = 2;
  shape.deletes = 1;
  return shape;
}

// The enumerator can't be called delete, a C++ keyword, so its name and its text differ. Lookup
// goes by the exact text: the enumerator's own name, another case or a shortened form gives
// nullopt.
TEST(PlaylistSyncOpAction, RawValuesSpellDeleteForTheRemoveCase) {
  EXPECT_EQ(rawValue(Action::create), "create");
  EXPECT_EQ(rawValue(Action::replaceTracks), "replaceTracks");
  EXPECT_EQ(rawValue(Action::remove), "delete");

  EXPECT_EQ(fromRawValue<Action>("delete"), Action::remove);
  EXPECT_EQ(fromRawValue<Action>("replaceTracks"), Action::replaceTracks);
  EXPECT_EQ(fromRawValue<Action>("remove"), std::nullopt);
  EXPECT_EQ(fromRawValue<Action>("Delete"), std::nullopt);
  EXPECT_EQ(fromRawValue<Action>("replace"), std::nullopt);
}

TEST(PlaylistSyncOpAction, EncodesAsItsRawValueAndRejectsAnyOtherText) {
  EXPECT_EQ(JSON::encode(Action::remove, false), "\"delete\"");
  EXPECT_EQ(JSON::encode(Action::replaceTracks, false), "\"replaceTracks\"");
  EXPECT_EQ(JSON::decode<Action>("\"delete\""), Action::remove);
  EXPECT_EQ(JSON::decode<Action>("\"create\""), Action::create);

  // Where fromRawValue returns nullopt, decoding throws; that holds for a JSON number as well as
  // for unknown text.
  EXPECT_THROW(JSON::decode<Action>("\"remove\""), JsonDecodeError);
  EXPECT_THROW(JSON::decode<Action>("\"CREATE\""), JsonDecodeError);
  EXPECT_THROW(JSON::decode<Action>("1"), JsonDecodeError);
}

TEST(PlatformSyncPlan, IdIsThePlatformsRawValue) {
  EXPECT_EQ(planOf({}, MusicPlatform::deezer).id(), "deezer");
  EXPECT_EQ(planOf({}, MusicPlatform::youtubeMusic).id(), "youtubeMusic");
  EXPECT_EQ(planOf({}, MusicPlatform::appleMusic).id(), "appleMusic");
}

TEST(PlatformSyncPlan, PlansDifferingOnlyInAChangeLinesIdAreUnequal) {
  PlatformSyncPlan first = planOf(overwriteExample());
  first.changes.push_back(
      Change{"A", Change::Kind::wiped, "Wipe 40 existing songs & likes", "Clean slate on Spotify"});
  // A copy keeps the IDs, so it is equal to the first; each step below then changes a single ID.
  PlatformSyncPlan second = first;
  EXPECT_TRUE(first == second);

  second.changes[0].id = "B";
  EXPECT_FALSE(first == second);

  // Starts again from an equal copy, so that the operation's ID is the sole difference. Index 0
  // exists because the example has seven playlist operations.
  second = first;
  second.playlistOps[0].id = "other";
  EXPECT_FALSE(first == second);
}

struct CountCase {
  // Also becomes the test's name suffix, so it must be unique within its suite and hold no spaces
  // or punctuation.
  const char* label;
  Shape shape;
  // Flagged wipe counts plus the entries of every song list and playlist operation, whatever the
  // mode.
  std::int64_t totalOperations;
  // In an overwrite, the flagged wipe counts alone; in a merge, the removals, unfavourites and
  // delete operations instead.
  std::int64_t deletionCount;
  // True when the mode is overwrite and at least one wipe flag is set, even if the flagged count
  // is 0; neither is enough alone.
  bool isWipeOrOverwrite;
};

// GoogleTest finds this overload through the namespace of its argument and prints the label in
// place of the struct's raw bytes.
void PrintTo(const CountCase& c, std::ostream* out) {
  *out << c.label;
}

class PlatformSyncPlanCounts : public testing::TestWithParam<CountCase> {};

TEST_P(PlatformSyncPlanCounts, CountsStepsAndDeletionsByModeAndWipeFlags) {
  const CountCase& c = GetParam();
  const PlatformSyncPlan plan = planOf(c.shape);
  EXPECT_EQ(plan.totalOperations(), c.totalOperations);
  // Being empty is tied to the step total, so flags without counts still leave a plan empty.
  EXPECT_EQ(plan.isEmpty(), c.totalOperations == 0);
  EXPECT_EQ(plan.deletionCount(), c.deletionCount);
  EXPECT_EQ(plan.isWipeOrOverwrite(), c.isWipeOrOverwrite);
}

// Some cases worked through: a merge with 1 add, 2 removals, 1 favourite, 3 unfavourites and 1
// create has 8 steps, of which 2 + 3 = 5 delete. A merge with flagged wipes of 7 and 2 has 9 steps
// but 0 deletions. At the edge, kHalf + kHalf is one too many and clamps to kMax, while kHalf +
// (kHalf - 1) is exactly kMax. kMax + kMin gives -1 deletions, and one favourite brings the steps
// to 0.
INSTANTIATE_TEST_SUITE_P(
    PlatformSyncPlanShapes, PlatformSyncPlanCounts,
    testing::Values(
        CountCase{"EmptyMerge", {}, 0, 0, false},
        CountCase{"EmptyOverwriteWithoutFlags", {.mode = kOverwrite}, 0, 0, false},
        CountCase{"OverwriteWithNothingToClear", {.mode = kOverwrite, .wipeTracks = true}, 0, 0, true},
        CountCase{"UnflaggedWipeCountsCountNowhere",
                  {.mode = kOverwrite, .wipedSongs = 12, .wipedPlaylists = 5},
                  0,
                  0,
                  false},
        CountCase{"OnlyThePlaylistWipeFlagged",
                  {.mode = kOverwrite, .wipedSongs = 12, .wipePlaylists = true, .wipedPlaylists = 3},
                  3,
                  3,
                  true},
        CountCase{"OnlyTheSongWipeFlagged",
                  {.mode = kOverwrite, .wipeTracks = true, .wipedSongs = 7, .wipedPlaylists = 4},
                  7,
                  7,
                  true},
        CountCase{"MergeWithTwoReplacementsAndOneDeletion", mergeWithOneDeletion(), 3, 1, false},
        CountCase{"MergeCountsRemovalsAndUnfavourites",
                  {.adds = 1, .removals = 2, .favourites = 1, .unfavourites = 3, .creates = 1},
                  8,
                  5,
                  false},
        CountCase{"MergeNeverCountsWipes",
                  {.wipeTracks = true, .wipedSongs = 7, .wipePlaylists = true, .wipedPlaylists = 2},
                  9,
                  0,
                  false},
        CountCase{"OverwriteCountsOwnedPlaylistsTwiceInSteps", overwriteExample(), 110, 43, true},
        CountCase{"OverwriteNeverCountsRemovalListsOrDeleteOperations",
                  {.mode = kOverwrite, .removals = 2, .unfavourites = 1, .deletes = 1},
                  4,
                  0,
                  false},
        CountCase{"HugeWipeCountsClampAtTheMaximum",
                  {.mode = kOverwrite,
                   .wipeTracks = true,
                   .wipedSongs = kMax,
                   .wipePlaylists = true,
                   .wipedPlaylists = kMax},
                  kMax,
                  kMax,
                  true},
        CountCase{"HugeWipeCountAndListEntriesClampAtTheMaximum",
                  {.mode = kOverwrite, .wipeTracks = true, .wipedSongs = kMax, .adds = 2, .creates = 1},
                  kMax,
                  kMax,
                  true},
        CountCase{"LargeWipeCountsPassingTheMaximumByOne",
                  {.mode = kOverwrite,
                   .wipeTracks = true,
                   .wipedSongs = kHalf,
                   .wipePlaylists = true,
                   .wipedPlaylists = kHalf},
                  kMax,
                  kMax,
                  true},
        CountCase{"LargeWipeCountsJustBelowTheMaximum",
                  {.mode = kOverwrite,
                   .wipeTracks = true,
                   .wipedSongs = kHalf,
                   .wipePlaylists = true,
                   .wipedPlaylists = kHalf - 1},
                  kMax,
                  kMax,
                  true},
        CountCase{"MergeWithHugeWipeCountsDeletesOnlyItsListEntries",
                  {.wipeTracks = true,
                   .wipedSongs = kMax,
                   .wipePlaylists = true,
                   .wipedPlaylists = kMax,
                   .removals = 1},
                  kMax,
                  1,
                  false},
        CountCase{"NegativeWipeCountsClampAtTheMinimum",
                  {.mode = kOverwrite,
                   .wipeTracks = true,
                   .wipedSongs = kMin,
                   .wipePlaylists = true,
                   .wipedPlaylists = -1},
                  kMin,
                  kMin,
                  true},
        CountCase{"HugeNegativeWipeCountPlusListEntries",
                  {.mode = kOverwrite, .wipeTracks = true, .wipedSongs = kMin, .adds = 3},
                  kMin + 3,
                  kMin,
                  true},
        CountCase{"OppositeHugeWipeCountsCancel",
                  {.mode = kOverwrite,
                   .wipeTracks = true,
                   .wipedSongs = kMax,
                   .wipePlaylists = true,
                   .wipedPlaylists = kMin,
                   .favourites = 1},
                  0,
                  -1,
                  true}),
    [](const testing::TestParamInfo<CountCase>& test) { return std::string(test.param.label); });

TEST(PlatformSyncPlan, NotesAndChangeLinesAreNoOperations) {
  // Both modes are tried with the same notes and lines; the streamed raw value tells which one
  // failed.
  for (const PlatformSyncMode mode : {kMerge, kOverwrite}) {
    PlatformSyncPlan plan = planOf({.mode = mode});
    plan.notes = {"Merge mode: adds missing songs", "Warning: something"};
    // A change line describes a step for display; the step itself would be an entry in one of the
    // lists, which are empty here.
    plan.changes = {Change{"c", Change::Kind::added, "Song", "Artist"}};
    EXPECT_EQ(plan.totalOperations(), 0) << rawValue(mode);
    EXPECT_TRUE(plan.isEmpty()) << rawValue(mode);
  }
}

TEST(SyncPlan, WithoutTargetPlansHasNothingToDo) {
  SyncPlan plan;
  plan.notes = {"No Master library is set."};
  EXPECT_EQ(plan.totalOperations(), 0);
  EXPECT_EQ(plan.totalDeletions(), 0);
  EXPECT_FALSE(plan.hasDestructiveWipe());
}

TEST(SyncPlan, SumsStepsAndDeletionsOverItsTargetPlans) {
  SyncPlan plan;
  // The third target is a merge that adds 5 songs and 2 favourites: 7 steps and no deletions,
  // which is why the second sum has two terms.
  plan.targetPlans = {planOf(mergeWithOneDeletion(), MusicPlatform::tidal),
                      planOf(overwriteExample(), MusicPlatform::deezer),
                      planOf({.adds = 5, .favourites = 2}, MusicPlatform::qobuz)};
  EXPECT_EQ(plan.totalOperations(), 3 + 110 + 7);
  EXPECT_EQ(plan.totalDeletions(), 1 + 43);
}

// Expected sums for a plan with one target per shape, in the given order.
struct TotalsCase {
  const char* label;
  std::vector<Shape> targets;
  std::int64_t totalOperations;
  std::int64_t totalDeletions;
  bool hasDestructiveWipe;
};

void PrintTo(const TotalsCase& c, std::ostream* out) {
  *out << c.label;
}

// Sets both flags even when a count is 0, so whatever number is passed does count.
Shape wipeOf(std::int64_t songs, std::int64_t playlists = 0) {
  return {.mode = kOverwrite,
          .wipeTracks = true,
          .wipedSongs = songs,
          .wipePlaylists = true,
          .wipedPlaylists = playlists};
}

class SyncPlanExtremeTotals : public testing::TestWithParam<TotalsCase> {};

// The whole sum has to be exact before it is clamped. For kHalf, kHalf and -1 the true total is
// 2^63 - 1, exactly kMax; clamping after the second target and then taking 1 away would give kMax
// - 1.
TEST_P(SyncPlanExtremeTotals, SumsClampToTheInt64RangeInsteadOfWrapping) {
  const TotalsCase& c = GetParam();
  SyncPlan plan;
  for (const Shape& shape : c.targets)
    plan.targetPlans.push_back(planOf(shape));
  EXPECT_EQ(plan.totalOperations(), c.totalOperations);
  EXPECT_EQ(plan.totalDeletions(), c.totalDeletions);
  EXPECT_EQ(plan.hasDestructiveWipe(), c.hasDestructiveWipe);
}

// The destructive flag is judged per target, not from the sum: kMax next to kMin totals -1 and is
// still destructive because of the first target. With negative targets alone, none deletes
// anything and the flag stays false.
INSTANTIATE_TEST_SUITE_P(
    SyncPlanTargets, SyncPlanExtremeTotals,
    testing::Values(
        TotalsCase{"HugeTargetAndASmallOne", {wipeOf(kMax), mergeWithOneDeletion()}, kMax, kMax, true},
        TotalsCase{"TwoClampedTargets", {wipeOf(kMax, kMax), wipeOf(kMax, 1)}, kMax, kMax, true},
        TotalsCase{"SeveralLargeTargets", {wipeOf(kHalf), wipeOf(kHalf), wipeOf(kHalf)}, kMax, kMax, true},
        TotalsCase{
            "LargeTargetsBackBelowTheMaximum", {wipeOf(kHalf), wipeOf(kHalf), wipeOf(-1)}, kMax, kMax, true},
        TotalsCase{"HugeTargetNextToAHugeNegativeOne", {wipeOf(kMax), wipeOf(kMin)}, -1, -1, true},
        TotalsCase{"NegativeTargetsOnly", {wipeOf(kMin), wipeOf(-1, kMin)}, kMin, kMin, false}),
    [](const testing::TestParamInfo<TotalsCase>& test) { return std::string(test.param.label); });

// Checks the destructive flag by itself, with ordinary counts, apart from the sums above.
struct WipeCase {
  const char* label;
  std::vector<Shape> targets;
  bool hasDestructiveWipe;
};

void PrintTo(const WipeCase& c, std::ostream* out) {
  *out << c.label;
}

class SyncPlanDestructiveWipe : public testing::TestWithParam<WipeCase> {};

// One target is enough if it is an overwrite with a wipe flag set and a deletion count above 0.
TEST_P(SyncPlanDestructiveWipe, NeedsAnOverwriteTargetWithAFlaggedWipeThatDeletesSomething) {
  SyncPlan plan;
  for (const Shape& shape : GetParam().targets)
    plan.targetPlans.push_back(planOf(shape));
  EXPECT_EQ(plan.hasDestructiveWipe(), GetParam().hasDestructiveWipe);
}

// Each false case lacks one condition. The unflagged one has its song wipe flagged with 0 songs,
// while its 4 playlists have no flag, so its deletion count is 0. The merges fail by their mode,
// even the one that deletes a playlist.
INSTANTIATE_TEST_SUITE_P(
    SyncPlanTargets, SyncPlanDestructiveWipe,
    testing::Values(
        WipeCase{"OverwriteWithNothingToClear", {{.mode = kOverwrite, .wipeTracks = true}}, false},
        WipeCase{"OverwriteWhoseCountsAreUnflagged",
                 {{.mode = kOverwrite, .wipeTracks = true, .wipedPlaylists = 4}},
                 false},
        WipeCase{"MergeWithFlaggedWipeCounts",
                 {{.wipeTracks = true, .wipedSongs = 7, .wipePlaylists = true, .wipedPlaylists = 2}},
                 false},
        WipeCase{"MergeThatDeletesAPlaylist", {mergeWithOneDeletion()}, false},
        WipeCase{"OverwriteDeletingOwnedPlaylists",
                 {{.mode = kOverwrite, .wipePlaylists = true, .wipedPlaylists = 2}},
                 true},
        WipeCase{"OneDestructiveTargetAmongOthers",
                 {mergeWithOneDeletion(), {.mode = kOverwrite, .wipeTracks = true}, overwriteExample()},
                 true}),
    [](const testing::TestParamInfo<WipeCase>& test) { return std::string(test.param.label); });

}  // namespace MERVANE_TEST_FILE_ID
