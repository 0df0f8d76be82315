/*
 * Exercises duplicate grouping, keep choices and Apple Music counts through a model loaded from a
 * saved workspace. Most tests share a three-song library that yields one same-album and one
 * cross-album group with a song in common, so a choice in one group can be told apart from a
 * choice in the other. The last test applies a run of edits to one model and compares its groups
 * after each with a fresh grouping by the engine.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "core/engine/track_matcher.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

// Title and artist are fixed, so songs built here differ only in id, album and length and are
// candidates for the same group unless a test retitles them.
Track song(std::string id, std::string album, std::int64_t durationMs) {
  return Track{.id = std::move(id),
               .title = "Harbour Lights",
               .artist = "The Quiet Coast",
               .album = std::move(album),
               .durationMs = durationMs,
               .inLibrary = true};
}

Track withAppleID(Track track, std::string persistentID) {
  track.platformRefs.emplace(
      MusicPlatform::appleMusic,
      PlatformTrackRef{.platform = MusicPlatform::appleMusic, .nativeID = std::move(persistentID)});
  return track;
}

class AppModelDuplicates : public AppModelTest {
 protected:
  // A model opened on a workspace whose saved state holds the library.
  AppModel& openWith(MusicLibrary library, std::int64_t toleranceSeconds = 6) {
    AppState state;
    state.library = std::move(library);
    state.durationToleranceSeconds = toleranceSeconds;
    // The state has to be on disk before bootstrap runs, since the model gets its library by
    // loading the workspace.
    Vault(root_).save(state);
    AppModel& model = makeModel();
    model.bootstrap();
    // A fatal ASSERT cannot be used here, because it needs a function returning void and this one
    // returns the model.
    EXPECT_TRUE(model.workspaceLoaded());
    return model;
  }

  // Keeps the order of the groups, so an ElementsAre check on the result also pins which group
  // holds which choice.
  static std::vector<std::string> keeps(const std::vector<DuplicateGroup>& groups) {
    std::vector<std::string> ids;
    for (const DuplicateGroup& group : groups)
      ids.push_back(group.keepID);
    return ids;
  }
};

// a1 and a2 (8 s apart) share an album; a3, a favourite, is the same song on the deluxe edition.
MusicLibrary albumAndDeluxe() {
  // At 204 s, a3 lies 4 s from both a1 (200 s) and a2 (208 s).
  Track a3 = song("a3", "Harbour (Deluxe)", 204000);
  a3.isFavorite = true;
  return MusicLibrary{.tracks = {song("a1", "Harbour", 200000), song("a2", "Harbour", 208000), a3}};
}

TEST_F(AppModelDuplicates, GroupsUseTheFixedToleranceNotTheMatchingSetting) {
  // With the setting at 2 s, none of the gaps of 4 s and 8 s would fit, so any group found must
  // come from the fixed tolerance.
  AppModel& model = openWith(albumAndDeluxe(), 2);
  ASSERT_EQ(model.duplicates().size(), 2u);
  ASSERT_EQ(model.sameAlbumDuplicates().size(), 1u);
  ASSERT_EQ(model.crossAlbumDuplicates().size(), 1u);
  EXPECT_THAT(model.sameAlbumDuplicates()[0].trackIDs, ElementsAre("a1", "a2"));
  // The favourite a3 leads its group, and a1 alone stands for the album it shares with a2.
  EXPECT_THAT(model.crossAlbumDuplicates()[0].trackIDs, ElementsAre("a3", "a1"));
  EXPECT_EQ(model.duplicates()[0], model.sameAlbumDuplicates()[0]) << "same-album groups come first";
  // The first group keeps a1 and gives up a2, while the second keeps a3 and gives up a1. So a1 is
  // an extra even though another group keeps it.
  EXPECT_EQ(model.duplicateExtraIDs(), (std::set<std::string>{"a1", "a2"}));
  EXPECT_EQ(model.duplicateCount(), 2);
  // With no keep choice made, the overlay leaves the engine's groups as they were.
  EXPECT_EQ(AppModelTestPeer::baseDuplicateGroups(model), model.duplicates());
  EXPECT_EQ(model.filteredDuplicates(DuplicateFilter::all), model.duplicates());
  EXPECT_EQ(model.filteredDuplicates(DuplicateFilter::sameAlbum), model.sameAlbumDuplicates());
  EXPECT_EQ(model.filteredDuplicates(DuplicateFilter::crossAlbum), model.crossAlbumDuplicates());
}

TEST_F(AppModelDuplicates, KeepChoiceGoesToTheFirstGroupOfTheScope) {
  AppModel& model = openWith(albumAndDeluxe());
  // A copy, not a reference, so the later comparison would show any change to the stored base.
  const std::vector<DuplicateGroup> base = AppModelTestPeer::baseDuplicateGroups(model);

  // All scope: a2 is only in the same-album group; keeping it makes a1 an extra of both groups.
  model.setKeepTrack("a2", "a2", DuplicateFilter::all);
  EXPECT_THAT(keeps(model.duplicates()), ElementsAre("a2", "a3"));
  EXPECT_EQ(model.duplicateExtraIDs(), std::set<std::string>{"a1"});
  EXPECT_EQ(model.duplicateCount(), 1) << "an extra of two groups counts once";

  // a1 is in both groups: the All scope changes the same-album group, the Cross-Album scope the other.
  model.setKeepTrack("a1", "a1", DuplicateFilter::all);
  EXPECT_THAT(keeps(model.duplicates()), ElementsAre("a1", "a3"));
  model.setKeepTrack("a1", "a1", DuplicateFilter::crossAlbum);
  EXPECT_THAT(keeps(model.duplicates()), ElementsAre("a1", "a1"));
  EXPECT_THAT(keeps(model.crossAlbumDuplicates()), ElementsAre("a1"));
  // Both groups now keep a1, which leaves a2 as the extra of the first and a3 as the extra of the
  // second.
  EXPECT_EQ(model.duplicateExtraIDs(), (std::set<std::string>{"a2", "a3"}));

  // A scope without the song falls back to every group.
  model.setKeepTrack("a2", "a2", DuplicateFilter::crossAlbum);
  // The cross-album group holds only a3 and a1, so the search for a2 moves on to the full list and
  // changes the same-album group. The cross-album choice of a1 stays.
  EXPECT_THAT(keeps(model.duplicates()), ElementsAre("a2", "a1"));

  EXPECT_EQ(AppModelTestPeer::baseDuplicateGroups(model), base) << "keep choices leave the engine's groups";
  for (std::size_t i = 0; i < base.size(); ++i) {
    DuplicateGroup expected = base[i];
    // Copying over just the kept id makes the equality below cover every other compared field,
    // including the member order.
    expected.keepID = model.duplicates()[i].keepID;
    EXPECT_EQ(model.duplicates()[i], expected) << "only the kept song differs";
  }
}

TEST_F(AppModelDuplicates, ChoicesThatNameNoMemberChangeNothing) {
  AppModel& model = openWith(albumAndDeluxe());
  const std::vector<DuplicateGroup> before = model.duplicates();
  // Attached after loading, so the log holds only the signals caused by the calls below.
  SignalLog log(model);
  model.setKeepTrack("a2", "not-in-any-group", DuplicateFilter::all);
  EXPECT_THAT(log.names(), IsEmpty());

  // The member a2 does locate a group, so the choice is stored and announced. The published lists
  // come out equal to the old ones, and no list signal follows.
  model.setKeepTrack("gone", "a2", DuplicateFilter::sameAlbum);
  EXPECT_EQ(model.duplicates(), before) << "a kept id outside the group is ignored";
  EXPECT_THAT(log.names(), ElementsAre("duplicateKeepOverridesChanged"));
  // The single entry comes from the second call; the first returned before storing anything.
  EXPECT_EQ(model.duplicateKeepOverrides().size(), 1u);
}

TEST_F(AppModelDuplicates, LibraryWithoutDuplicatesGivesEmptyLists) {
  AppModel& model = openWith(MusicLibrary{.tracks = {song("x", "Harbour", 200000)}});
  EXPECT_THAT(model.duplicates(), IsEmpty());
  EXPECT_THAT(model.sameAlbumDuplicates(), IsEmpty());
  EXPECT_THAT(model.crossAlbumDuplicates(), IsEmpty());
  EXPECT_THAT(model.duplicateExtraIDs(), IsEmpty());
  EXPECT_EQ(model.duplicateCount(), 0);
}

TEST_F(AppModelDuplicates, MusicAppCountSkipsCopiesItCouldNotRemove) {
  constexpr const char* kKept = "0123456789ABCDEF";
  Track kept = withAppleID(song("k", "Harbour", 200000), kKept);
  // The favourite mark makes this copy the kept one, so the others are measured against its
  // persistent id.
  kept.isFavorite = true;
  Track sameID = withAppleID(song("c1", "Harbour", 200000), kKept);
  Track removable = withAppleID(song("c2", "Harbour", 200000), "fedcba9876543210");
  Track noRef = song("c3", "Harbour", 200000);
  Track badID = withAppleID(song("c4", "Harbour", 200000), "12345");
  // A second song whose kept copy has no valid persistent id: none of its copies count.
  Track otherKept = withAppleID(song("o1", "Harbour", 180000), "not-hex-not-hex!");
  // The changed title keeps this pair out of the first group.
  otherKept.title = otherKept.title + " (Live)";
  otherKept.isFavorite = true;
  Track otherCopy = withAppleID(song("o2", "Harbour", 180000), "00000000000000AA");
  otherCopy.title = otherKept.title;
  AppModel& model =
      openWith(MusicLibrary{.tracks = {kept, sameID, removable, noRef, badID, otherKept, otherCopy}});
  ASSERT_EQ(model.duplicates().size(), 2u);
  // The order of the two groups is not part of what this test checks.
  ASSERT_THAT(keeps(model.duplicates()), ::testing::UnorderedElementsAre("k", "o1"));
  // Only c2 counts: c1 shares the kept id, c3 has no reference and c4 has an invalid id. In the
  // other group o2 has a valid id, but the kept o1 does not, so the whole group is skipped.
  EXPECT_EQ(model.appleMusicExtraCount(model.duplicates()), 1);
  EXPECT_EQ(model.appleMusicExtraCount({}), 0);
}

TEST_F(AppModelDuplicates, EditsLeaveTheGroupsAFreshGroupingWouldMake) {
  MusicLibrary library = albumAndDeluxe();
  library.tracks.push_back(Track{.id = "b1",
                                 .title = "Open Water",
                                 .artist = "Low Tide",
                                 .album = "Tide",
                                 .durationMs = 180000,
                                 .inLibrary = true});
  library.tracks.push_back(Track{.id = "b2",
                                 .title = "Night Ferry",
                                 .artist = "Low Tide",
                                 .album = "Tide",
                                 .durationMs = 240000,
                                 .inLibrary = true});
  AppModel& model = openWith(library);
  struct Case {
    const char* name;
    std::function<void(Track&)> edit;
    const char* song;
  };
  // The edits add up on one model, so order matters: a3 loses its mark while a2 still has the one
  // from the case before. Genre, in the last case, is not a field that duplicateGroupsKeptThrough
  // compares.
  const std::vector<Case> cases{
      {"a song outside every group marked a favourite", [](Track& t) { t.isFavorite = true; }, "b1"},
      {"a member marked a favourite (the kept copy changes)", [](Track& t) { t.isFavorite = true; }, "a2"},
      {"a member's favourite mark taken off", [](Track& t) { t.isFavorite = false; }, "a3"},
      {"a song outside every group retitled into a copy", [](Track& t) { t.title = "Open Water"; }, "b2"},
      {"a song outside every group taken out of the library", [](Track& t) { t.inLibrary = false; }, "b1"},
      {"a song outside every group given a genre", [](Track& t) { t.genre = "Ambient"; }, "b2"},
  };
  for (const Case& c : cases) {
    // The description serves both as the edit's label and as the failure message, and a refused
    // edit ends the test.
    ASSERT_TRUE(AppModelTestPeer::applyLocalEdit(model, c.name, true, [&](MusicLibrary& edited) {
      for (Track& track : edited.tracks)
        if (track.id == c.song) c.edit(track);
    }));
    // Compared before waiting for idle, so the groups must already be right when the edit returns.
    // Taking the expected value from the engine avoids a hand-written list for each case.
    EXPECT_EQ(model.duplicates(),
              TrackMatcher::duplicateGroups(model.state().library, AppModel::kDuplicateToleranceMs))
        << c.name;
    // Lets pending work finish before the next edit starts.
    waitForIdle(model);
  }
}

}  // namespace MERVANE_TEST_FILE_ID
