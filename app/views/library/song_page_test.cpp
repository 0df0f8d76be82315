/*
 * Checks the page rules without a view. Most tests use a page of t4, t2, t1 made from the
 * fixture's library, in which t3 is a song not on the page and "gone" is an id that no song has.
 * The test of shared rows makes its own songs instead, so that it can destroy them between one
 * page and the next.
 */
#include "app/views/library/song_page.h"

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "tests/support/window_state_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using Ids = std::vector<std::string>;

class SongPageRules : public test::WindowStateTest {
 protected:
  // The songs t4, t2, t1 in that order: not the index's order, so that page order is what counts.
  SongPage page(Route route, std::string query = {}, std::set<std::string> extras = {}) {
    const LibraryIndex& index = model_.index();
    // The page keeps pointers into the model's index, so it must not be used after the index is
    // replaced.
    return SongPage({index.track("t4"), index.track("t2"), index.track("t1")}, std::move(route),
                    std::move(query), std::move(extras));
  }
};

TEST_F(SongPageRules, OrderedKeepsPageOrderAndDropsIdsNotShown) {
  const SongPage songs = page(Route::allSongs());
  // The set yields t1 first; the result follows the page.
  EXPECT_EQ(songs.ordered({"t1", "t4"}), (Ids{"t4", "t1"}));
  EXPECT_EQ(songs.ordered({"t1", "t3", "gone"}), (Ids{"t1"}));
  EXPECT_EQ(songs.ordered({}), Ids{});
  EXPECT_EQ(songs.ordered({"gone"}), Ids{});
  EXPECT_EQ(songs.rowOf("t2"), 1);
  EXPECT_EQ(songs.rowOf("t3"), -1);
}

TEST(SongPage, APageOfTheSameIdsInTheSameOrderSharesTheRowsOfThePageBeforeWhoseSongsAreGone) {
  const auto songs = [](const Ids& ids) {
    std::vector<Track> made;
    for (const std::string& id : ids)
      made.push_back(Track{.id = id});
    return made;
  };
  // The pointers lead into the given vector, which must therefore live as long as they are
  // followed.
  const auto pointers = [](const std::vector<Track>& tracks) {
    std::vector<const Track*> listed;
    for (const Track& track : tracks)
      listed.push_back(&track);
    return listed;
  };
  // Sharing needs the same ids in the same order and number. Two empty pages share as well: the
  // sizes are both 0 and there is no row left to compare.
  const struct {
    Ids before;
    Ids now;
    bool shared;
  } cases[] = {
      {{"a", "b", "c"}, {"a", "b", "c"}, true},
      {{"a", "b", "c"}, {"a", "c", "b"}, false},
      {{"a", "b", "c"}, {"a", "b"}, false},
      {{"a", "b"}, {"a", "b", "c"}, false},
      {{"a", "b", "a"}, {"a", "b", "a"}, false},  // a song listed twice: built anew
      {{}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.before) + " then " + ::testing::PrintToString(c.now));
    std::optional<SongPage> before;
    {
      // The songs of the page before are gone when the next page is made, as with a replaced index.
      const std::vector<Track> gone = songs(c.before);
      before.emplace(pointers(gone), Route::allSongs(), std::string());
    }
    const std::vector<Track> kept = songs(c.now);
    // Must be made without following the earlier page's song pointers, which lead nowhere by now;
    // the ids it kept are enough.
    const SongPage now(pointers(kept), Route::allSongs(), {}, {}, &*before);
    // Both pages have the same route and an empty search, so the answer depends only on whether
    // they share one lookup.
    EXPECT_EQ(now.sameRowsAs(*before), c.shared);
    for (std::size_t row = 0; row < c.now.size(); ++row) {
      // For a, b, a the id a is expected at row 0 both times, since the lookup keeps the first row
      // of a repeated id.
      const auto first = std::find(c.now.begin(), c.now.end(), c.now[row]) - c.now.begin();
      EXPECT_EQ(now.rowOf(c.now[row]), first);
    }
    EXPECT_EQ(now.rowOf("gone"), -1);
  }
}

TEST_F(SongPageRules, DragCarriesTheSelectionOnlyWhenTheRowIsSelected) {
  const SongPage songs = page(Route::allSongs());
  // t2 is not selected in the first case and travels alone, whatever else is selected. In the
  // third case t3 is selected but not on the page, so it is missing from the text.
  const struct {
    const char* dragged;
    std::set<std::string> selection;
    std::string payload;
  } cases[] = {
      {"t2", {"t1", "t4"}, "t2"},
      {"t1", {"t1", "t4"}, "t4\nt1"},
      {"t1", {"t1", "t3", "t4", "t2"}, "t4\nt2\nt1"},
      {"t1", {"t1"}, "t1"},
      {"t2", {}, "t2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(songs.dragPayload(c.dragged, c.selection), c.payload) << c.dragged;
}

TEST_F(SongPageRules, RouteAndQueryDecidePlaylistRemovalAndDuplicateMarks) {
  // Only an empty search text counts as no search: the single space in the last case is enough to
  // switch the marks off. A smart playlist gives no playlist id, so a delete there is not tied to
  // a playlist.
  const struct {
    const char* label;
    Route route;
    const char* query;
    std::optional<std::string> inPlaylist;
    bool marks;
  } cases[] = {
      {"playlist", Route::playlist("p1"), "", "p1", false},
      {"playlist searched", Route::playlist("p1"), "a", std::nullopt, false},
      {"smart playlist", Route::smartPlaylist("s1"), "", std::nullopt, false},
      {"all songs", Route::allSongs(), "", std::nullopt, false},
      {"duplicates", Route::duplicates(), "", std::nullopt, true},
      {"duplicates searched", Route::duplicates(), " ", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Every page is given t2 as an extra, so finding it again shows that the page kept it, which
    // only the duplicates page without a search does.
    const SongPage songs = page(c.route, c.query, {"t2"});
    EXPECT_EQ(songs.inPlaylistID(), c.inPlaylist) << c.label;
    EXPECT_EQ(songs.showsDuplicateMarks(), c.marks) << c.label;
    EXPECT_EQ(songs.activeDuplicateExtraIDs().contains("t2"), c.marks) << c.label;
  }
}

TEST_F(SongPageRules, DeleteRequestListsPageIdsAndTheRoutedPlaylist) {
  const auto onPlaylist = page(Route::playlist("p1")).deleteRequest({"t1", "gone", "t4"});
  ASSERT_TRUE(onPlaylist);
  // "gone" is dropped, and the rest are in page order.
  EXPECT_EQ(onPlaylist->trackIDs, (Ids{"t4", "t1"}));
  EXPECT_EQ(onPlaylist->fromPlaylistID, "p1");
  EXPECT_FALSE(onPlaylist->id.empty());
  const auto searched = page(Route::playlist("p1"), "x").deleteRequest({"t2"});
  ASSERT_TRUE(searched);
  EXPECT_EQ(searched->fromPlaylistID, std::nullopt);
  EXPECT_EQ(page(Route::allSongs()).deleteRequest({"gone", "t3"}), std::nullopt);
  // Two requests for the same song still have different ids.
  EXPECT_NE(page(Route::allSongs()).deleteRequest({"t2"})->id,
            page(Route::allSongs()).deleteRequest({"t2"})->id);
}

TEST_F(SongPageRules, DuplicateExtrasFollowTheFilterOnlyOnTheUntouchedDuplicatesPage) {
  // The extras for all duplicates are stored apart from the groups of the two filters, so each is
  // set by itself. t2 is the extra beside t4, and t3 the extra beside t1.
  model_.setDuplicates({group("t4", {"t4", "t2"}), group("t1", {"t1", "t3"})});
  model_.setDuplicateExtraIDs({"t2", "t3"});
  model_.setSameAlbumDuplicates({group("t1", {"t1", "t3"})});
  model_.setCrossAlbumDuplicates({group("t4", {"t4", "t2"})});
  ui_.navigate(Route::duplicates());
  // The filter for all returns the stored set with both extras; each of the others returns just
  // the extra of its own group.
  const struct {
    DuplicateFilter filter;
    std::set<std::string> extras;
  } cases[] = {{DuplicateFilter::all, {"t2", "t3"}},
               {DuplicateFilter::sameAlbum, {"t3"}},
               {DuplicateFilter::crossAlbum, {"t2"}}};
  for (const auto& c : cases) {
    ui_.setDuplicateFilter(c.filter);
    EXPECT_EQ(SongPage::duplicateExtrasFor(model_, ui_), c.extras);
  }
  // A search alone empties the result, though the route and the last filter are unchanged.
  ui_.setQuery("d");
  EXPECT_TRUE(SongPage::duplicateExtrasFor(model_, ui_).empty());
  // Away from the duplicates route the result is empty whatever the search text is.
  ui_.navigate(Route::allSongs());
  EXPECT_TRUE(SongPage::duplicateExtrasFor(model_, ui_).empty());
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
