/*
 * Checks the texts in a window's title bar against a fixture's model and interface state. A table
 * runs through the pages: each row adjusts that shared state, sets a route and a query, and
 * compares the resulting title and subtitle. The model is not rebuilt between rows, so their order
 * matters. Separate tests cover the count wording by itself and a subtitle computed from a
 * hand-made track list.
 */
#include "app/navigation/window_state/window_titles.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/navigation/window_state/visible_tracks.h"
#include "tests/support/window_state_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::WindowStateTest;

class WindowTitles : public WindowStateTest {};

// Zero takes the plural, and the plural is passed in rather than built, which is what lets "copy"
// become "copies".
TEST(CountText, SingularOnlyForOneAndDigitsGroupedInTheLocale) {
  EXPECT_EQ(groupedCountText(1234, "song", "songs"), "1,234 songs");
  EXPECT_EQ(groupedCountText(1, "song", "songs"), "1 song");
  EXPECT_EQ(groupedCountText(0, "song", "songs"), "0 songs");
  EXPECT_EQ(groupedCountText(1, "extra copy", "extra copies"), "1 extra copy");
}

TEST_F(WindowTitles, TitleAndSubtitleOfEachPage) {
  // The state is copied, changed and set back whole, so the fixture's tracks and playlists stay
  // beside the added smart playlist, whose name is two blanks.
  AppState state = model_.state();
  state.smartPlaylists = {smartPlaylist("s1", "  ")};
  model_.setState(std::move(state));
  // The history rows expect "0 backups" until a later row adds one.
  model_.setBackups({});

  // `prepare` runs after the filters are reset and before the route and query are set.
  struct Case {
    std::string label;
    std::string query;
    Route route;
    std::function<void()> prepare;
    std::string title;
    std::string subtitle;
  };
  // A callable that does nothing, since calling an empty std::function would throw.
  const auto nothing = [] {};
  // What a row puts into the model stays for the rows after it: "no duplicates", "no unmatched
  // songs" and "no backups" must therefore stand before the rows that add such data.
  const std::vector<Case> cases = {
      {"all songs", "", Route::allSongs(), nothing, "All Songs", "3 songs"},
      {"favorites after the filter", "", Route::favorites(),
       [this] { ui_.setPlatformFilter(PlatformFilter::spotify); }, "Favorites", "1 favorite"},
      {"search", "a", Route::allSongs(), nothing, "Search", "4 results"},
      {"search on a playlist", "beta", Route::playlist("p1"), nothing, "Search", "1 result"},
      {"search left on a settings page", "a", Route::history(), nothing, "Backups & History", "0 backups"},
      {"playlist", "", Route::playlist("p1"), nothing, "Road Trip", "2 songs"},
      {"playlist with a blank name", "", Route::playlist("p2"), nothing, "Untitled Playlist", "0 songs"},
      {"missing playlist", "", Route::playlist("gone"), nothing, "Playlist", "0 songs"},
      {"smart playlist with a blank name", "", Route::smartPlaylist("s1"), nothing, "Untitled Smart Playlist",
       "3 songs"},
      {"missing smart playlist", "", Route::smartPlaylist("gone"), nothing, "Smart Playlist", "0 songs"},
      {"no duplicates", "", Route::duplicates(), nothing, "Duplicates", ""},
      {"duplicates, all groups", "", Route::duplicates(), [this] { model_.setDuplicateCount(3); },
       "Duplicates", "3 extra copies"},
      {"duplicates of one scope count that scope's extras", "", Route::duplicates(),
       [this] {
         // The total of 7 differs on purpose from the scope's own figure: one group of two tracks
         // has one extra, so "1 extra copy" can only come from the group.
         model_.setDuplicateCount(7);
         model_.setSameAlbumDuplicates({group("t1", {"t1", "t2"})});
         ui_.setDuplicateFilter(DuplicateFilter::sameAlbum);
       },
       "Duplicates", "1 extra copy"},
      {"no unmatched songs", "", Route::unmatched(), nothing, "Unmatched", ""},
      {"unmatched songs", "", Route::unmatched(),
       [this] {
         // Both reports name the same track, yet the subtitle says 2: reports are counted, not
         // distinct songs.
         model_.setUnmatchedReports(
             {unmatched(MusicPlatform::tidal, "t1"), unmatched(MusicPlatform::qobuz, "t1")});
       },
       "Unmatched", "2 unmatched"},
      {"no backups", "", Route::history(), nothing, "Backups & History", "0 backups"},
      {"one backup", "", Route::history(), [this] { model_.setBackups({BackupManifest{}}); },
       "Backups & History", "1 backup"},
      {"connections", "", Route::connections(), [this] { setMaster(MusicPlatform::appleMusic); },
       "Connections & Master", "Master: Apple Music"},
      {"setup with a Master", "", Route::setup(), [this] { setMaster(MusicPlatform::youtubeMusic); },
       "Setup Guide", "Master: YouTube Music"},
      {"setup without a Master", "", Route::setup(), [this] { setMaster(std::nullopt); }, "Setup Guide", ""},
  };
  for (const Case& c : cases) {
    // The favorites row leaves the Spotify filter on and a duplicates row leaves the same-album
    // one, so both go back to `all` first.
    ui_.setPlatformFilter(PlatformFilter::all);
    ui_.setDuplicateFilter(DuplicateFilter::all);
    c.prepare();
    ui_.setRoute(c.route);
    // Set for every row, empty or not, so that a search text does not carry over into the next
    // page.
    ui_.setQuery(c.query);
    EXPECT_EQ(windowTitle(model_, ui_), c.title) << c.label;
    EXPECT_EQ(windowSubtitle(model_, ui_, visibleTracks(model_, ui_)), c.subtitle) << c.label;
  }
}

TEST_F(WindowTitles, SubtitleCountsTheSongsHandedIn) {
  // One track repeated is enough, because the subtitle goes by the length of the list and not by
  // which songs are in it.
  const Track* one = model_.index().track("t1");
  EXPECT_EQ(windowSubtitle(model_, ui_, std::vector<const Track*>(1234, one)), "1,234 songs");
  ui_.setRoute(Route::favorites());
  EXPECT_EQ(windowSubtitle(model_, ui_, std::vector<const Track*>(3, one)), "3 favorites");
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
