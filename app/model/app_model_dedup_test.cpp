/*
 * Checks what cleaning up duplicate songs does to the rest of a library: which song stays, and
 * where the favourite marks, platform references and playlist entries of the removed copies go.
 * The helpers build small libraries, openWorkspace() puts one into a model, and
 * deduplicateLibrary() runs either on groups the test passes or on the groups the model finds
 * itself. The new library and status can be read as soon as that call returns, while the saved
 * revision and an error are read after waitForIdle(). Later cases are rows of a table in which two
 * groups share a song, so one group's result feeds into the other.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QUndoStack>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/sample_records.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

// Title and artist are fixed, so songs built here differ only in id, album and length; that is
// what lets the model group them as duplicates without being handed a group.
Track song(std::string id, std::string album = "Harbour", std::int64_t durationMs = 200000) {
  return Track{.id = std::move(id),
               .title = "Harbour Lights",
               .artist = "The Quiet Coast",
               .album = std::move(album),
               .durationMs = durationMs,
               .inLibrary = true};
}

// Works on its own copy of the track, so a caller can wrap a song() call directly and still
// compare against an untouched original.
Track referenced(Track track, std::map<MusicPlatform, std::string> nativeIDs) {
  // emplace leaves a reference the track already has for a platform as it is.
  for (const auto& [platform, nativeID] : nativeIDs)
    track.platformRefs.emplace(platform, PlatformTrackRef{.platform = platform, .nativeID = nativeID});
  return track;
}

// The platforms of a song's references, each with its native id.
std::map<MusicPlatform, std::string> nativeIDs(const Track& track) {
  std::map<MusicPlatform, std::string> ids;
  for (const auto& [platform, ref] : track.platformRefs)
    ids.emplace(platform, ref.nativeID);
  return ids;
}

// Shares neither title nor artist with song(), so it is in no duplicate group and shows that
// unrelated songs stay.
Track other(std::string id) {
  return Track{.id = std::move(id), .title = "Something Else", .artist = "Another Band", .inLibrary = true};
}

// Keeps the library's order, so ElementsAre checks the position of the songs left as well as their
// ids.
std::vector<std::string> trackIDs(const MusicLibrary& library) {
  std::vector<std::string> ids;
  for (const Track& track : library.tracks)
    ids.push_back(track.id);
  return ids;
}

using AppModelDedup = AppModelTest;

TEST_F(AppModelDedup, CopiesHandTheirMarksReferencesAndPlaylistEntriesToTheKeptSong) {
  // This copy and the kept song both have a Spotify reference, and both copies have a Tidal one.
  // Those two clashes decide the expected result: the kept song's sp-k beats sp-c1, and td-c1
  // beats td-c2 because c1 comes first.
  Track copy = referenced(song("c1"), {{MusicPlatform::spotify, "sp-c1"}, {MusicPlatform::tidal, "td-c1"}});
  copy.isFavorite = true;
  const Track kept = referenced(song("k"), {{MusicPlatform::spotify, "sp-k"}});
  // In "p1" the entries c1, k, x, c2, x become k, k, x, k, x, and only the first k stays, giving
  // k, x, x. The repeated x survives because it belongs to no group. In "p2" the kept song was
  // already listed twice, and that repeat goes too.
  const MusicLibrary library{
      .tracks = {copy, kept, other("x"),
                 referenced(song("c2"), {{MusicPlatform::tidal, "td-c2"}, {MusicPlatform::deezer, "dz-c2"}})},
      .playlists = {Playlist{.id = "p1", .name = "Mix", .trackIDs = {"c1", "k", "x", "c2", "x"}},
                    Playlist{.id = "p2", .name = "Twice", .trackIDs = {"k", "x", "k"}}}};
  AppModel& model = openWorkspace(library);
  QUndoStack undo;
  model.setUndoManager(&undo);
  // The choice is filed under a group that is not the one cleaned up, so finding it gone shows
  // that all choices are dropped, not just those of the groups handled.
  model.setDuplicateKeepOverrides({{"some-group", "c1"}});
  const DuplicateGroup group = groupOf("g", "k", {"k", "c1", "c2"});

  model.deduplicateLibrary(std::vector<DuplicateGroup>{group});

  EXPECT_EQ(model.status(), "Remove 2 duplicate songs from Mervane");
  waitForIdle(model);
  // The revision head is dereferenced, so this has to come after the wait, when the commit has
  // finished.
  EXPECT_EQ(Vault(root_).revision(*model.state().revisionHead).message,
            "Remove 2 duplicate songs from Mervane");
  EXPECT_THAT(trackIDs(model.state().library), ElementsAre("k", "x"));
  // Starts from the kept song, so its title, album and length must come through unchanged; the
  // whole track is compared, not just the merged fields.
  Track merged = kept;
  merged.isFavorite = true;
  merged.platformRefs.emplace(MusicPlatform::tidal, copy.platformRefs.at(MusicPlatform::tidal));
  merged.platformRefs.emplace(MusicPlatform::deezer,
                              library.tracks[3].platformRefs.at(MusicPlatform::deezer));
  EXPECT_EQ(*model.index().track("k"), merged) << "own references first, then the copies' in order";
  EXPECT_THAT(model.index().playlist("p1")->trackIDs, ElementsAre("k", "x", "x"));
  EXPECT_THAT(model.index().playlist("p2")->trackIDs, ElementsAre("k", "x"));
  EXPECT_THAT(model.duplicateKeepOverrides(), IsEmpty());

  // One undo step has to restore songs, marks, references and playlists together, as the whole
  // library is compared.
  undo.undo();
  EXPECT_EQ(model.state().library, library);
  EXPECT_THAT(model.duplicateKeepOverrides(), IsEmpty()) << "undo brings back no keep choice";
}

TEST_F(AppModelDedup, RemovesTheGroupsOfTheWorkingLibraryWhenGivenNone) {
  AppModel& model = openWorkspace(MusicLibrary{.tracks = {song("a1"), song("a2", "Harbour", 204000)}});
  ASSERT_EQ(model.duplicateCount(), 1);
  // Copied out before the clean-up, because the list it is read from is empty afterwards. Which of
  // the two songs is kept is left to the engine.
  const std::string keep = model.duplicates()[0].keepID;
  model.deduplicateLibrary();
  EXPECT_EQ(model.status(), "Remove 1 duplicate song from Mervane");
  EXPECT_THAT(trackIDs(model.state().library), ElementsAre(keep));
  EXPECT_THAT(model.duplicates(), IsEmpty());
  EXPECT_EQ(model.duplicateCount(), 0);
}

TEST_F(AppModelDedup, NothingToRemoveCommitsNothingAndKeepsTheKeepChoices) {
  AppModel& model = openWorkspace(MusicLibrary{.tracks = {song("a1"), other("x")}});
  model.setDuplicateKeepOverrides({{"g", "a1"}});
  // An empty list of groups and no list at all are different requests: the first names nothing to
  // clean up, the second asks for the model's own groups, of which this library has none. Neither
  // may add a revision or change the status.
  model.deduplicateLibrary(std::vector<DuplicateGroup>{});
  model.deduplicateLibrary();
  EXPECT_THAT(model.history(), IsEmpty());
  EXPECT_EQ(model.status(), "Ready");
  EXPECT_EQ(model.duplicateKeepOverrides().size(), 1u);
}

TEST_F(AppModelDedup, AFailedCleanUpStillClearsTheKeepChoices) {
  const MusicLibrary library{.tracks = {song("a1"), song("a2", "Harbour", 204000)}};
  AppModel& model = openWorkspace(library);
  // A real keep choice is needed here, or the empty map at the end would prove nothing.
  model.setKeepTrack("a2", "a2", DuplicateFilter::all);
  std::filesystem::remove_all(root_ / "History");
  // A plain file now holds the name of the history folder, so the commit cannot write its revision
  // there. The library must then be back as it was, although the keep choice stays cleared.
  std::ofstream(root_ / "History") << "not a folder";
  model.deduplicateLibrary();
  waitForIdle(model);
  EXPECT_TRUE(model.error().has_value());
  EXPECT_EQ(model.state().library, library);
  EXPECT_THAT(model.duplicateKeepOverrides(), IsEmpty());
}

// a1 and a2 share an album; a3 is the same song on the deluxe edition. The engine keeps a1 in the
// same-album group and a3 in the cross-album group, where a1 stands for its album, so the groups overlap.
// Every song has a reference of its own platform, and a3 is a favourite.
MusicLibrary overlapping() {
  Track a3 = referenced(song("a3", "Harbour (Deluxe)", 204000), {{MusicPlatform::deezer, "dz-3"}});
  a3.isFavorite = true;
  return MusicLibrary{
      .tracks = {referenced(song("a1"), {{MusicPlatform::spotify, "sp-1"}}),
                 referenced(song("a2", "Harbour", 208000), {{MusicPlatform::tidal, "td-2"}}), a3, other("x")},
      .playlists = {Playlist{.id = "p", .name = "Mix", .trackIDs = {"a2", "x", "a1", "a3"}}}};
}

// One row of the table: how to choose the groups, and what status, songs, favourites and playlist
// must result.
struct Overlap {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Chooses the keep copies and returns the groups to clean up (none: the model's own).
  std::function<std::optional<std::vector<DuplicateGroup>>(AppModel&)> choose;
  const char* action;
  std::map<std::string, std::map<MusicPlatform, std::string>> remaining;  // song id -> its references
  std::set<std::string> favourites;
  std::vector<std::string> playlist;

  // GoogleTest finds this by argument lookup when it prints a parameter; without it a failing row
  // would be shown as raw bytes.
  friend void PrintTo(const Overlap& overlap, std::ostream* out) { *out << overlap.name; }
};

class AppModelOverlappingDedup : public AppModelTest, public ::testing::WithParamInterface<Overlap> {};

TEST_P(AppModelOverlappingDedup, LosesNoFavouriteReferenceOrPlaylistEntry) {
  const Overlap& c = GetParam();
  AppModel& model = openWorkspace(overlapping());
  // These checks pin the grouping the rows rely on. If the engine grouped the songs differently,
  // the test stops here instead of failing on a misleading merge result.
  ASSERT_EQ(model.duplicates().size(), 2u);
  ASSERT_EQ(model.duplicates()[0].keepID, "a1");
  ASSERT_THAT(model.duplicates()[1].trackIDs, ElementsAre("a3", "a1"));

  // The argument is evaluated first, so a row's setKeepTrack() call has changed the model's groups
  // before the clean-up reads them.
  model.deduplicateLibrary(c.choose(model));

  EXPECT_EQ(model.status(), c.action);
  std::map<std::string, std::map<MusicPlatform, std::string>> remaining;
  std::set<std::string> favourites;
  for (const Track& track : model.state().library->tracks) {
    // The unrelated song is left out of the expected maps; the playlist check still covers it.
    if (track.id == "x") continue;
    remaining.emplace(track.id, nativeIDs(track));
    if (track.isFavorite) favourites.insert(track.id);
  }
  EXPECT_EQ(remaining, c.remaining);
  EXPECT_EQ(favourites, c.favourites);
  EXPECT_EQ(model.index().playlist("p")->trackIDs, c.playlist);
}

// Returns an empty optional, not an empty list, so the clean-up falls back to the groups the model
// holds at that moment.
const auto kModelGroups = [](AppModel&) { return std::optional<std::vector<DuplicateGroup>>(); };

INSTANTIATE_TEST_SUITE_P(
    Cases, AppModelOverlappingDedup,
    ::testing::Values(
        // a2 goes to a1, which goes to a3.
        Overlap{"KeptSongRemovedByTheNextGroup",
                kModelGroups,
                "Remove 2 duplicate songs from Mervane",
                {{"a3",
                  {{MusicPlatform::spotify, "sp-1"},
                   {MusicPlatform::tidal, "td-2"},
                   {MusicPlatform::deezer, "dz-3"}}}},
                {"a3"},
                {"a3", "x"}},
        // a1 is a copy in both groups; the first group sends it to a2, and a3 stays.
        Overlap{"CopyInTwoGroups",
                [](AppModel& model) {
                  // The playlist a2, x, a1, a3 becomes a2, x, a2, a3 and then a2, x, a3. Since a1
                  // goes to a2 alone, its Spotify reference must not turn up on a3 as well.
                  model.setKeepTrack("a2", "a2", DuplicateFilter::sameAlbum);
                  return std::optional<std::vector<DuplicateGroup>>();
                },
                "Remove 1 duplicate song from Mervane",
                {{"a2", {{MusicPlatform::spotify, "sp-1"}, {MusicPlatform::tidal, "td-2"}}},
                 {"a3", {{MusicPlatform::deezer, "dz-3"}}}},
                {"a3"},
                {"a2", "x", "a3"}},
        // a1 is kept by both groups and gains the references of both copies.
        Overlap{"SongKeptByTwoGroups",
                [](AppModel& model) {
                  // The favourite mark has to move here: a3 is removed, so a1 ends up as the
                  // favourite. All three song entries of the playlist turn into a1, which leaves
                  // a1, x.
                  model.setKeepTrack("a1", "a1", DuplicateFilter::crossAlbum);
                  return std::optional<std::vector<DuplicateGroup>>();
                },
                "Remove 2 duplicate songs from Mervane",
                {{"a1",
                  {{MusicPlatform::spotify, "sp-1"},
                   {MusicPlatform::tidal, "td-2"},
                   {MusicPlatform::deezer, "dz-3"}}}},
                {"a1"},
                {"a1", "x"}},
        // Each of two groups keeps the song the other removes; the first group's kept song stays.
        Overlap{"KeptSongsInACycle",
                [](AppModel&) {
                  // Taken literally, g1 removes a2 and g2 removes a1, which would lose the song
                  // altogether. These groups are passed in directly, so a3 is in none of them and
                  // keeps its own reference and mark.
                  return std::optional<std::vector<DuplicateGroup>>(std::vector<DuplicateGroup>{
                      groupOf("g1", "a1", {"a1", "a2"}), groupOf("g2", "a2", {"a2", "a1"})});
                },
                "Remove 1 duplicate song from Mervane",
                {{"a1", {{MusicPlatform::spotify, "sp-1"}, {MusicPlatform::tidal, "td-2"}}},
                 {"a3", {{MusicPlatform::deezer, "dz-3"}}}},
                {"a3"},
                {"a1", "x", "a3"}}),
    [](const ::testing::TestParamInfo<Overlap>& param) { return param.param.name; });

}  // namespace MERVANE_TEST_FILE_ID
