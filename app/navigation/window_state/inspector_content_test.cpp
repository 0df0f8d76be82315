/*
 * Checks which kind of content the inspector shows and in what order it lists several songs. Each
 * case sets the navigator, supplies a page by song ids and compares the whole result, including
 * the fields that must stay empty. The fixture's helpers turn ids into the index's songs and back,
 * so that the table can be written in ids alone.
 */
#include "app/navigation/window_state/inspector_content.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/window_state_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using Kind = InspectorContent::Kind;
using Ids = std::vector<std::string>;

class InspectorContentChoice : public test::WindowStateTest {
 protected:
  // Every id must be in the library: an unknown one would put a null pointer on the page, and the
  // ordering code reads the id of each page entry it visits.
  std::vector<const Track*> songs(const Ids& ids) const {
    std::vector<const Track*> found;
    for (const std::string& id : ids)
      found.push_back(model_.index().track(id));
    return found;
  }
  // Keeps the order and any repeats, so the comparison also catches a wrong order or a song taken
  // twice.
  static Ids idsOf(const std::vector<const Track*>& tracks) {
    Ids ids;
    for (const Track* track : tracks)
      ids.push_back(track->id);
    return ids;
  }
};

TEST_F(InspectorContentChoice, TheSelectedSongsThatExistThenTheRouteDecide) {
  // Adds the smart playlist s1 to a copy of the model's state and sets it back, so the rest of the
  // library stays as the fixture made it.
  AppState state = model_.state();
  state.smartPlaylists = {smartPlaylist("s1", "Everything")};
  model_.setState(std::move(state));

  struct Case {
    const char* label;
    Route route;
    std::string query;
    std::set<std::string> selection;
    Ids page;
    Kind kind;
    Ids tracks;
    std::optional<std::string> fromPlaylistID;
  };
  // In the ordering case the page is t4, t2, t1 and the selection t1, t3, t4. The walk takes t4,
  // passes over the unselected t2 and takes t1; t3 is not on the page and is added last.
  const std::vector<Case> cases = {
      {"a vanished id leaves one song",
       Route::allSongs(),
       "",
       {"gone", "t2"},
       {"t1", "t2", "t4"},
       Kind::singleTrack,
       {"t2"},
       std::nullopt},
      {"a song that is not on the page still counts",
       Route::favorites(),
       "",
       {"t3"},
       {"t1", "t4"},
       Kind::singleTrack,
       {"t3"},
       std::nullopt},
      {"several: the page's in page order, then the rest in selection order",
       Route::allSongs(),
       "",
       {"t1", "t3", "t4"},
       {"t4", "t2", "t1"},
       Kind::multipleTracks,
       {"t4", "t1", "t3"},
       std::nullopt},
      {"a song the page shows twice is taken once",
       Route::playlist("p1"),
       "",
       {"t1", "t3"},
       {"t3", "t1", "t3"},
       Kind::multipleTracks,
       {"t3", "t1"},
       "p1"},
      {"a search on a playlist deletes rather than removes",
       Route::playlist("p1"),
       "a",
       {"t1", "t2", "t4"},
       {"t1", "t2", "t4"},
       Kind::multipleTracks,
       {"t1", "t2", "t4"},
       std::nullopt},
      {"nothing that exists, on a playlist: its summary",
       Route::playlist("p1"),
       "",
       {"gone"},
       {"t3", "t1"},
       Kind::playlistSummary,
       {},
       std::nullopt},
      {"a search leaves the playlist summary",
       Route::playlist("p1"),
       "zzz",
       {},
       {},
       Kind::playlistSummary,
       {},
       std::nullopt},
      {"nothing that exists, on all songs",
       Route::allSongs(),
       "",
       {"gone"},
       {"t1"},
       Kind::noSelection,
       {},
       std::nullopt},
      {"a smart playlist's summary",
       Route::smartPlaylist("s1"),
       "",
       {},
       {},
       Kind::smartPlaylistSummary,
       {},
       std::nullopt},
      {"a deleted playlist", Route::playlist("gone"), "", {}, {}, Kind::noSelection, {}, std::nullopt},
      {"a deleted smart playlist",
       Route::smartPlaylist("gone"),
       "",
       {},
       {},
       Kind::noSelection,
       {},
       std::nullopt},
      {"duplicates", Route::duplicates(), "", {}, {}, Kind::noSelection, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ui_.setRoute(c.route);
    ui_.setQuery(c.query);
    ui_.setSelection(c.selection);
    // The page is built only if the callback is called, so a case with fewer than two existing
    // songs does not use its page column.
    const InspectorContent content = inspectorContent(model_, ui_, [&] { return songs(c.page); });
    EXPECT_EQ(content.kind, c.kind);
    EXPECT_EQ(idsOf(content.tracks), c.tracks);
    EXPECT_EQ(content.fromPlaylistID, c.fromPlaylistID);
    // The pointer must be set for a playlist summary and null for every other kind, even when the
    // route is a playlist but songs are selected.
    EXPECT_EQ(content.playlist != nullptr, c.kind == Kind::playlistSummary);
    if (content.playlist) {
      // Compares addresses, so the content must point at the index's own playlist and not at a
      // copy. The cases with a playlist summary all use p1.
      EXPECT_EQ(content.playlist, model_.index().playlist("p1"));
    }
    EXPECT_EQ(content.smartPlaylist.has_value(), c.kind == Kind::smartPlaylistSummary);
    if (content.smartPlaylist) {
      // The name set at the top of the test shows that the stored smart playlist was found by its
      // id.
      EXPECT_EQ(content.smartPlaylist->name, "Everything");
    }
  }
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
