/*
 * Tests the menu description for different clicked songs and pages, the effect of performing its
 * items, and the Qt menu filled from it. Pages are built of three library songs in a fixed order,
 * and shape turns entries into short strings, so that a whole menu compares as one list. The model
 * and navigator come from the base fixture, and performed items are checked by the requests, calls
 * and opened addresses they leave behind. A description copies what it needs from its page, so
 * tests can pass a temporary page.
 */
#include "app/views/library/song_context_menu.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "app/views/library/song_page.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/recording_song_playback.h"
#include "tests/support/window_state_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using Ids = std::vector<std::string>;

// An entry written as "text|symbol", "-" for a divider, "!" before a destructive item and ">" before the
// submenu's text.
std::vector<std::string> shape(const std::vector<SongMenuEntry>& entries) {
  std::vector<std::string> lines;
  for (const SongMenuEntry& entry : entries) {
    switch (entry.kind) {
      case SongMenuEntry::Kind::divider:
        lines.push_back("-");
        break;
      case SongMenuEntry::Kind::submenu:
        // Children are left out, so the submenu's content needs a comparison of its own.
        lines.push_back(">" + entry.text.toStdString());
        break;
      case SongMenuEntry::Kind::item:
        // A destructive "Delete Song…" with the symbol "trash" becomes "!Delete Song…|trash".
        lines.push_back((entry.destructive ? "!" : "") + entry.text.toStdString() + "|" + entry.symbol);
        break;
    }
  }
  return lines;
}

class SongMenu : public test::WindowStateTest {
 protected:
  // The order t4, t2, t1 differs from the sorted order of the ids, so a result in page order can
  // be told from one in the order of the clicked set. t3 is left off to serve as a song that is
  // not on the page.
  SongPage page(Route route, std::string query = {}, std::set<std::string> extras = {}) {
    const LibraryIndex& index = model_.index();
    return SongPage({index.track("t4"), index.track("t2"), index.track("t1")}, std::move(route),
                    std::move(query), std::move(extras));
  }

  // Looks at top-level entries only and returns a reference into the menu, which must outlive it.
  const SongMenuEntry& find(const SongContextMenu& menu, const QString& text) {
    for (const SongMenuEntry& entry : menu.entries()) {
      if (entry.text == text) return entry;
    }
    // The test is marked failed here, but a reference must still be returned: the first entry is
    // used, so the menu must have at least one.
    ADD_FAILURE() << text.toStdString();
    return menu.entries().front();
  }

  test::RecordingSongPlayback playback_;
};

using Shape = std::vector<std::string>;

TEST_F(SongMenu, ShapeFollowsTheClickedSongsOnThePage) {
  const Shape empty{"New Song…|music.note", "New Playlist…|music.note.list"};
  // The menu for t1, a favourite that is not playing; the cases below that should give the same
  // menu share it.
  const Shape oneSong{"Play|play.fill",
                      "-",
                      "Remove from Favorites|heart.slash",
                      "Add to Playlist…|text.badge.plus",
                      ">Open On",
                      "-",
                      "Edit Song…|pencil",
                      "-",
                      "!Delete Song…|trash"};
  // Each case gives the page by route, query and extras, and the clicked ids. A search changes two
  // results: with a query, the extra t1 gets no keep item, and two songs on playlist p1 get the
  // delete text instead of the remove one.
  const struct {
    const char* label;
    Route route;
    const char* query;
    std::set<std::string> clicked;
    std::set<std::string> extras;
    Shape expected;
  } cases[] = {
      {"empty space", Route::allSongs(), "", {}, {}, empty},
      {"song not on the page", Route::allSongs(), "", {"t3"}, {}, empty},
      {"song left the library", Route::allSongs(), "", {"gone"}, {}, empty},
      {"one song", Route::allSongs(), "", {"t1"}, {}, oneSong},
      {"three selected, one shown", Route::allSongs(), "", {"t1", "t3", "gone"}, {}, oneSong},
      {"not a favourite",
       Route::allSongs(),
       "",
       {"t2"},
       {},
       {"Play|play.fill", "-", "Mark as Favorite|heart", "Add to Playlist…|text.badge.plus", ">Open On", "-",
        "Edit Song…|pencil", "-", "!Delete Song…|trash"}},
      {"tagged Remove",
       Route::duplicates(),
       "",
       {"t2"},
       {"t2"},
       {"Play|play.fill", "-", "Keep This Copy Instead|checkmark.circle", "-", "Mark as Favorite|heart",
        "Add to Playlist…|text.badge.plus", ">Open On", "-", "Edit Song…|pencil", "-",
        "!Delete Song…|trash"}},
      {"tagged Keep", Route::duplicates(), "", {"t1"}, {"t2"}, oneSong},
      {"tagged Remove but searched", Route::duplicates(), "a", {"t1"}, {"t1"}, oneSong},
      {"one song on a playlist",
       Route::playlist("p1"),
       "",
       {"t1"},
       {},
       {"Play|play.fill", "-", "Remove from Favorites|heart.slash", "Add to Playlist…|text.badge.plus",
        ">Open On", "-", "Edit Song…|pencil", "-", "!Remove from Playlist…|trash"}},
      {"several",
       Route::allSongs(),
       "",
       {"t1", "t2", "t4", "t3"},
       {},
       {"Toggle Favorites (3)|heart", "Add 3 Songs to Playlist…|text.badge.plus", "-",
        "!Delete 3 Songs…|trash"}},
      {"several on a playlist",
       Route::playlist("p1"),
       "",
       {"t1", "t2"},
       {},
       {"Toggle Favorites (2)|heart", "Add 2 Songs to Playlist…|text.badge.plus", "-",
        "!Remove 2 Songs from Playlist…|trash"}},
      {"several on a searched playlist",
       Route::playlist("p1"),
       "x",
       {"t1", "t2"},
       {},
       {"Toggle Favorites (2)|heart", "Add 2 Songs to Playlist…|text.badge.plus", "-",
        "!Delete 2 Songs…|trash"}},
  };
  for (const auto& c : cases) {
    const SongContextMenu menu(page(c.route, c.query, c.extras), model_, playback_, c.clicked);
    EXPECT_EQ(shape(menu.entries()), c.expected) << c.label;
  }
}

TEST_F(SongMenu, OpenOnListsAllSixServicesAndPlayTurnsToPauseOnlyWhilePlaying) {
  const SongContextMenu idle(page(Route::allSongs()), model_, playback_, {"t2"});
  const SongMenuEntry& openOn = find(idle, QStringLiteral("Open On"));
  EXPECT_EQ(shape(openOn.children), (Shape{"Apple Music|music.note", "Spotify|dot.radiowaves.left.and.right",
                                           "YouTube Music|play.circle", "Tidal|waveform.circle",
                                           "Qobuz|hifispeaker", "Deezer|equalizer"}));
  // Being the current song is not enough: the text stays Play until playing is set as well, and
  // then changes for t2 but not for t1.
  playback_.current = "t2";
  EXPECT_EQ(shape(SongContextMenu(page(Route::allSongs()), model_, playback_, {"t2"}).entries()).front(),
            "Play|play.fill");
  playback_.playing = true;
  EXPECT_EQ(shape(SongContextMenu(page(Route::allSongs()), model_, playback_, {"t2"}).entries()).front(),
            "Pause|pause.fill");
  EXPECT_EQ(shape(SongContextMenu(page(Route::allSongs()), model_, playback_, {"t1"}).entries()).front(),
            "Play|play.fill");
}

// With the program's icon theme: marking, removing (t1 is a favourite) and toggling favourites.
TEST_F(SongMenu, FavouriteItemsShowAHeart) {
  const test::ProgramIconTheme theme;
  const std::pair<std::set<std::string>, QString> cases[] = {
      {{"t2"}, QStringLiteral("Mark as Favorite")},
      {{"t1"}, QStringLiteral("Remove from Favorites")},
      {{"t1", "t2"}, QStringLiteral("Toggle Favorites (2)")},
  };
  for (const auto& [clicked, text] : cases) {
    const SongContextMenu description(page(Route::allSongs()), model_, playback_, clicked);
    // Declared after the description, so the menu and its actions, which point back to the
    // description, are destroyed first.
    QMenu menu;
    description.populate(menu, model_, ui_, playback_);
    const QList<QAction*> actions = menu.actions();
    // Searched by text because the item's place differs: Toggle Favorites is the first action,
    // while the other two come third.
    const auto item = std::find_if(actions.begin(), actions.end(),
                                   [&](const QAction* action) { return action->text() == text; });
    ASSERT_NE(item, actions.end()) << text.toStdString();
    EXPECT_TRUE(test::drawsAHeart((*item)->icon().pixmap(32, 32).toImage())) << text.toStdString();
  }
}

TEST_F(SongMenu, ItemsSetRequestsAndCallTheModel) {
  // t3 is not on the page, so three clicked ids give texts with 2, and the requests hold t4 before
  // t1 as the page does.
  const SongContextMenu several(page(Route::playlist("p1")), model_, playback_, {"t1", "t4", "t3"});
  several.perform(find(several, QStringLiteral("Add 2 Songs to Playlist…")), model_, ui_, playback_);
  ASSERT_TRUE(ui_.addToPlaylistRequest());
  EXPECT_EQ(ui_.addToPlaylistRequest()->trackIDs, (Ids{"t4", "t1"}));
  several.perform(find(several, QStringLiteral("Remove 2 Songs from Playlist…")), model_, ui_, playback_);
  ASSERT_TRUE(ui_.deleteTracksRequest());
  EXPECT_EQ(ui_.deleteTracksRequest()->trackIDs, (Ids{"t4", "t1"}));
  EXPECT_EQ(ui_.deleteTracksRequest()->fromPlaylistID, "p1");

  const SongContextMenu one(page(Route::allSongs()), model_, playback_, {"t2"});
  one.perform(find(one, QStringLiteral("Play")), model_, ui_, playback_);
  EXPECT_EQ(playback_.calls, (Ids{"play t2 normal"}));
  one.perform(find(one, QStringLiteral("Edit Song…")), model_, ui_, playback_);
  ASSERT_TRUE(ui_.trackEditor());
  EXPECT_EQ(ui_.trackEditor()->track->id, "t2");
  // Index 1 is the second service, Spotify; the child carries its platform, without which perform
  // would open nothing.
  one.perform(find(one, QStringLiteral("Open On")).children[1], model_, ui_, playback_);
  EXPECT_EQ(desktop_->openedURLs.size(), 1u);

  // With nothing clicked only the creation items exist, and the editor request for a new playlist
  // holds no playlist to edit.
  const SongContextMenu empty(page(Route::allSongs()), model_, playback_, {});
  empty.perform(find(empty, QStringLiteral("New Playlist…")), model_, ui_, playback_);
  ASSERT_TRUE(ui_.playlistEditor());
  EXPECT_FALSE(ui_.playlistEditor()->playlist);
}

TEST_F(SongMenu, PopulatedMenuMirrorsTheDescription) {
  const SongContextMenu description(page(Route::allSongs()), model_, playback_, {"t2"});
  QMenu menu;
  description.populate(menu, model_, ui_, playback_);
  const QList<QAction*> actions = menu.actions();
  // A divider is an action too, and a submenu counts as one, so the sizes match without the
  // children.
  ASSERT_EQ(actions.size(), static_cast<qsizetype>(description.entries().size()));
  EXPECT_TRUE(actions[1]->isSeparator());
  // The actions are play, divider, favourite, add to playlist and then the submenu, hence index 4.
  ASSERT_NE(actions[4]->menu(), nullptr);
  EXPECT_EQ(actions[4]->menu()->actions().size(), 6);
  // Triggering goes through the connection made by populate to perform, without showing the menu.
  actions[0]->trigger();
  EXPECT_EQ(playback_.calls, (Ids{"play t2 normal"}));
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
