#include "app/shell/menu_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/model/atomic_file.h"
#include "core/model/json.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/drawn_pixels.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::DemoWindowTest;

class MenuCommandsTest : public DemoWindowTest {
 protected:
  // Runs what the window queued for the end of the event-loop turn.
  void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }
};

// What a menu item shows: doubled ampersands are literal ones, a single one only marks the mnemonic.
QString shown(QString text) {
  // The literal ampersands are parked as a control character, so that removing the mnemonic marks
  // cannot eat them. "A && &B" becomes "A \x01 &B", then "A \x01 B", then "A & B". Doing the
  // removal first would lose both kinds.
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return text;
}

// One line per menu and per item: "[Menu]", "-" for a divider, else the shown text and the key sequence.
std::vector<std::string> menuBarListing(QMenuBar& bar) {
  std::vector<std::string> lines;
  // Every top-level action must own a menu, since its menu is dereferenced without a check; a
  // plain action put straight on the bar would crash here.
  for (QAction* top : bar.actions()) {
    lines.push_back("[" + shown(top->text()).toStdString() + "]");
    for (QAction* item : top->menu()->actions()) {
      if (item->isSeparator()) {
        lines.push_back("-");
        continue;
      }
      std::string line = shown(item->text()).toStdString();
      // An item without a key gets no trailing spaces. PortableText keeps names such as
      // "Ctrl+Shift+N" the same whatever the language of the desktop.
      if (!item->shortcut().isEmpty())
        line += "  " + item->shortcut().toString(QKeySequence::PortableText).toStdString();
      lines.push_back(line);
    }
  }
  return lines;
}

// The whole listing is compared as one vector, so adding, moving or renaming an item, or changing
// a key, means changing this list too. Some texts depend on state: "Hide Sidebar", "Hide Details"
// and "Delete…" are what the items say here, and other tests below see their counterparts. "Check
// for Updates…" is absent because the application adds it only when it has an update controller.
TEST_F(MenuCommandsTest, MenuBarListsItsItemsInOrderWithTheirKeys) {
  activate(window());
  const std::vector<std::string> expected = {
      "[Mervane]",
      "About Mervane",
      "-",
      "Settings…  Ctrl+,",
      "-",
      "Quit  Ctrl+Q",
      "[File]",
      "New Song…  Ctrl+N",
      "New Playlist…  Ctrl+Shift+N",
      "New Smart Playlist…  Ctrl+Alt+N",
      "-",
      "Import Libraries  Ctrl+R",
      "Import Playlist (CSV / M3U8 / JSON)…  Ctrl+Shift+I",
      "Check Sync Drift Now",
      "Review Sync Plan…  Ctrl+Shift+S",
      "-",
      "Create Verified Backup  Ctrl+Shift+B",
      "Show Backups in Files",
      "Export Library as JSON…  Ctrl+Shift+E",
      "[Edit]",
      "Undo  Ctrl+Z",
      "Redo  Ctrl+Shift+Z",
      "-",
      "Find  Ctrl+F",
      "[View]",
      "Hide Sidebar",
      "-",
      "Hide Details  Ctrl+Alt+I",
      "-",
      "All Songs  Ctrl+1",
      "Favorites  Ctrl+2",
      "Duplicates  Ctrl+3",
      "Unmatched  Ctrl+4",
      "Connections & Master  Ctrl+5",
      "Backups & History  Ctrl+6",
      "Setup Guide  Ctrl+7",
      "[Music]",
      "Play / Pause",
      "-",
      "Toggle Favorite  Ctrl+L",
      "Edit Song…  Ctrl+E",
      "Add to Playlist…  Ctrl+Alt+P",
      "-",
      "Delete…",
      "[Help]",
      "Mervane Setup Guide",
  };
  EXPECT_EQ(menuBarListing(*window().menuBar()), expected);
}

TEST_F(MenuCommandsTest, ControlDigitsOpenTheSevenPages) {
  activate(window());
  // The order is that of the digits: index 0 belongs to Ctrl+1 and index 6 to Ctrl+7.
  const Route routes[] = {Route::allSongs(),    Route::favorites(), Route::duplicates(), Route::unmatched(),
                          Route::connections(), Route::history(),   Route::setup()};
  // From the last page back to the first, so that every key changes the page.
  for (int i = 6; i >= 0; --i) {
    // Qt's digit key codes are consecutive, so an offset picks the key: i = 6 gives Key_7 and must
    // open the setup page, i = 0 gives Key_1 and must open all songs.
    QTest::keyClick(&window(), static_cast<Qt::Key>(Qt::Key_1 + i), Qt::ControlModifier);
    EXPECT_EQ(ui().route(), routes[i]) << "Ctrl+" << i + 1;
  }
}

TEST_F(MenuCommandsTest, ControlLMarksTwoSongsWhenOneIsNoFavoriteAndThenClearsBoth) {
  activate(window());
  const Track* favorite = nullptr;
  const Track* other = nullptr;
  // Takes the first song of each kind, so that the selection made below is a mixed one.
  for (const Track* track : model().index().libraryTracks()) {
    if (track->isFavorite && !favorite) favorite = track;
    if (!track->isFavorite && !other) other = track;
  }
  ASSERT_TRUE(favorite && other) << "the Demo library holds favourites and other songs";
  // The ids are copied, so that marks() looks each song up afresh after a toggle instead of
  // reading through pointers taken before the library changed.
  const std::string ids[] = {favorite->id, other->id};
  const auto marks = [&] {
    std::vector<bool> marked;
    for (const std::string& id : ids)
      marked.push_back(model().index().track(id)->isFavorite);
    return marked;
  };
  QAction& toggle = menus().action(MenuCommand::toggleFavorite);
  // Nothing has been selected yet, so the item has no songs to act on.
  EXPECT_FALSE(toggle.isEnabled());
  ui().setSelection({ids[0], ids[1]});
  settle();
  ASSERT_TRUE(toggle.isEnabled());

  QTest::keyClick(&window(), Qt::Key_L, Qt::ControlModifier);
  // A mixed selection is marked as a whole: the favourite stays one and the other joins it,
  // instead of each being flipped. The parentheses around the vector keep the comma in its braces
  // from splitting the macro's arguments.
  EXPECT_EQ(marks(), (std::vector<bool>{true, true}));
  EXPECT_EQ(model().status(), "Mark as Favorite");
  EXPECT_EQ(window().undoStack().undoText(), QStringLiteral("Mark as Favorite"));

  QTest::keyClick(&window(), Qt::Key_L, Qt::ControlModifier);
  EXPECT_EQ(marks(), (std::vector<bool>{false, false}));
  EXPECT_EQ(model().status(), "Remove from Favorites");
  // Two key presses leave two undo steps, not four: one press is a single step however many songs
  // it covers.
  EXPECT_EQ(window().undoStack().count(), 2);
  EXPECT_EQ(model().error(), std::nullopt);
}

// "Check Sync Drift Now" checks every Demo service but the Master and announces nothing: only scheduled
// checks do.
TEST_F(MenuCommandsTest, CheckSyncDriftNowChecksTheDestinationsWithoutANotification) {
  activate(window());
  QAction& check = menus().action(MenuCommand::checkDriftNow);
  ASSERT_TRUE(check.isEnabled());

  check.trigger();
  // Waiting for the report alone would not do: the status and the state are compared next, so the
  // model must have finished as well.
  ASSERT_TRUE(QTest::qWaitFor([this] { return model().driftReport().has_value() && model().isIdle(); },
                              kWaitBoundMs));
  EXPECT_EQ(model().driftReport()->deltas.size(), 5u);
  EXPECT_EQ(model().status(), model().driftReport()->summary());
  // The stored time must be the report's own, not a second reading of the clock.
  EXPECT_EQ(model().state().lastDriftCheck, model().driftReport()->checkedAt);
  EXPECT_THAT(desktop_->notifications, ::testing::IsEmpty());
  EXPECT_EQ(model().error(), std::nullopt);
}

// The file items reach the model's operations by their keys and through the toolbar's Add menu; the
// desktop's dialogs and file manager are the test's stand-ins.
TEST_F(MenuCommandsTest, FileItemsExportImportAndShowTheBackups) {
  activate(window());
  const std::filesystem::path exported = folder_.path() / "Library.json";
  const std::filesystem::path playlistFile = folder_.path() / "mix.m3u8";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before any import opens it.
  std::ofstream(playlistFile) << "#EXTM3U\n#PLAYLIST:Mix\n#EXTINF:200,Someone - Something\nsomething.mp3\n";
  desktop_->saveLocation = exported;
  desktop_->fileToOpen = playlistFile;
  QAction* addImport = nullptr;
  for (QAction* item : window().findChild<QMenu*>(QStringLiteral("addMenu"))->actions()) {
    if (item->text() == QStringLiteral("Import Playlist (CSV / M3U8 / JSON)…")) addImport = item;
  }
  ASSERT_NE(addImport, nullptr);

  QTest::keyClick(&window(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
  // An assertion that stops the test, because the next line indexes the first dialog.
  ASSERT_EQ(desktop_->saveDialogs.size(), 1u);
  EXPECT_EQ(desktop_->saveDialogs[0].suggestedName, "Mervane-Library.json");
  // Decodes the file and compares libraries, not text, so the layout of the JSON is free to
  // change.
  EXPECT_EQ(JSON::decode<MusicLibrary>(readFile(exported)), model().state().library);
  EXPECT_EQ(model().status(), "Exported library to Library.json");

  const struct {
    const char* how;
    std::function<void()> choose;
  } imports[] = {
      {"Ctrl+Shift+I",
       [&] { QTest::keyClick(&window(), Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier); }},
      {"the Add menu", [&] { addImport->trigger(); }},
  };
  for (const auto& import : imports) {
    // Both ways in must give the same result, so what the first pass left behind is cleared.
    // Otherwise the second could pass on the old preview, dialog or status without having done
    // anything.
    model().setPendingPlaylistImport(std::nullopt);
    desktop_->openDialogs.clear();
    model().setStatus("Ready");
    import.choose();
    EXPECT_EQ(desktop_->openDialogs.size(), 1u) << import.how;
    ASSERT_TRUE(QTest::qWaitFor([this] { return model().isIdle(); }, kWaitBoundMs)) << import.how;
    ASSERT_TRUE(model().pendingPlaylistImport().has_value()) << import.how;
    EXPECT_EQ(model().pendingPlaylistImport()->items.size(), 1u) << import.how;
    EXPECT_EQ(model().status(), "Previewing import from mix.m3u8") << import.how;
  }
  // The last preview's sheet goes, and the window takes keys again once it has seen the model idle.
  model().setPendingPlaylistImport(std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([this] { return presentations().current() == nullptr; }, kWaitBoundMs));
  activate(window());
  settle();

  menus().action(MenuCommand::showBackups).trigger();
  EXPECT_THAT(desktop_->revealedItems, ::testing::ElementsAre(root_ / "Backups"));
  EXPECT_EQ(model().error(), std::nullopt);

  // Counted beforehand because the library may already have backups; only the one added by the key
  // matters.
  const std::size_t backupsBefore = model().backups().size();
  QTest::keyClick(&window(), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(QTest::qWaitFor([this] { return model().isIdle(); }, kWaitBoundMs));
  EXPECT_THAT(model().status(), ::testing::StartsWith("Verified backup saved ("));
  ASSERT_EQ(model().backups().size(), backupsBefore + 1);
  EXPECT_EQ(model().error(), std::nullopt);
}

TEST_F(MenuCommandsTest, SongItemsFollowTheSelectionAndTheRoutedPlaylist) {
  activate(window());
  // A copy, so that the ids compared below do not depend on the model's state staying as it is.
  const Playlist playlist = model().state().library->playlists.front();
  ASSERT_FALSE(playlist.trackIDs.empty());
  ui().navigate(Route::playlist(playlist.id));
  ui().setSelection({playlist.trackIDs.front()});
  settle();
  QAction& remove = menus().action(MenuCommand::deleteSongs);
  EXPECT_EQ(shown(remove.text()), QStringLiteral("Remove from Playlist…"));
  EXPECT_TRUE(menus().action(MenuCommand::editSong).isEnabled());

  remove.trigger();
  ASSERT_TRUE(ui().deleteTracksRequest().has_value());
  EXPECT_EQ(ui().deleteTracksRequest()->trackIDs, std::vector<std::string>{playlist.trackIDs.front()});
  // The request names the playlist, which is what tells a removal from that playlist apart from a
  // deletion.
  EXPECT_EQ(ui().deleteTracksRequest()->fromPlaylistID, playlist.id);

  // The test does not navigate away, yet with a query set the same item offers "Delete…" again.
  ui().setQuery("a");
  settle();
  EXPECT_EQ(shown(remove.text()), QStringLiteral("Delete…"));
  menus().action(MenuCommand::editSong).trigger();
  ASSERT_TRUE(ui().trackEditor().has_value());
}

// The selection is a set ordered by id; the songs go to the playlist in the order the page shows them.
TEST_F(MenuCommandsTest, AddToPlaylistPassesTheSelectionInPageOrder) {
  activate(window());
  std::optional<std::vector<std::string>> pageOrder;
  for (const Playlist& playlist : model().state().library->playlists) {
    const std::vector<std::string>& ids = playlist.trackIDs;
    for (std::size_t earlier = 0; earlier < ids.size() && !pageOrder; ++earlier) {
      for (std::size_t later = earlier + 1; later < ids.size() && !pageOrder; ++later) {
        // Looks for two songs whose page order is the reverse of their id order. With "b" shown
        // before "a", the selection set yields a, b while the page yields b, a; a pair already in
        // id order could not tell the two apart.
        if (ids[earlier] > ids[later]) {
          ui().navigate(Route::playlist(playlist.id));
          pageOrder = {ids[earlier], ids[later]};
        }
      }
    }
    // The inner loops stop through their own conditions once a pair is found; this stops the outer
    // one, so the playlist navigated to stays the one the pair came from.
    if (pageOrder) break;
  }
  ASSERT_TRUE(pageOrder) << "a Demo playlist lists a song before one of a smaller id";
  ui().setSelection({pageOrder->begin(), pageOrder->end()});
  settle();
  QAction& add = menus().action(MenuCommand::addToPlaylist);
  ASSERT_TRUE(add.isEnabled());

  add.trigger();
  ASSERT_TRUE(ui().addToPlaylistRequest().has_value());
  EXPECT_EQ(ui().addToPlaylistRequest()->trackIDs, *pageOrder);
}

TEST_F(MenuCommandsTest, WithTheSettingsWindowFocusedThereIsNoContext) {
  activate(window());
  ASSERT_TRUE(menus().focusedContext().has_value());
  EXPECT_TRUE(menus().action(MenuCommand::showAllSongs).isEnabled());

  application_->showSettingsWindow();
  activate(application_->settingsWindow());
  EXPECT_FALSE(menus().focusedContext().has_value());
  // A sample of commands that act on the main window; without a context they are all disabled.
  for (const MenuCommand command : {MenuCommand::showAllSongs, MenuCommand::newSong, MenuCommand::find,
                                    MenuCommand::exportLibraryJSON, MenuCommand::setupGuideHelp})
    EXPECT_FALSE(menus().action(command).isEnabled()) << shown(menus().action(command).text()).toStdString();
  // Showing the backups needs no focused window, so it stays available.
  EXPECT_TRUE(menus().action(MenuCommand::showBackups).isEnabled());
  // Without a context the text falls back to "Show Details", though the listing test sees "Hide
  // Details" while the main window is focused.
  EXPECT_EQ(shown(menus().action(MenuCommand::toggleDetails).text()), QStringLiteral("Show Details"));

  activate(window());
  EXPECT_TRUE(menus().focusedContext().has_value());
  EXPECT_TRUE(menus().action(MenuCommand::showAllSongs).isEnabled());

  // A dialog of the main window keeps its context.
  QDialog dialog(&window());
  dialog.show();
  // The dialog is a local with a parent: it is destroyed at the end of the test, before the
  // fixture's window, and so leaves its parent's children in time.
  activate(dialog);
  EXPECT_TRUE(menus().focusedContext().has_value());
  EXPECT_TRUE(menus().action(MenuCommand::showAllSongs).isEnabled());
}

// The brand sits above the sidebar while it shows and moves into the toolbar while it is collapsed.
TEST_F(MenuCommandsTest, SidebarItemHidesAndShowsTheSidebarAndTheBrandTakesTurns) {
  activate(window());
  QAction& sidebar = menus().sidebarAction();
  const QWidget& mark = *window().findChild<QWidget*>(QStringLiteral("toolbarMark"));
  const BrandAccessory& accessory = window().brandAccessory();
  EXPECT_TRUE(accessory.isVisible());
  EXPECT_FALSE(mark.isVisible());
  // The accessory follows the sidebar's width less 156, but never drops below 28: a column of 240
  // gives 84, one of 170 would give 14 and so gets 28.
  EXPECT_EQ(accessory.width(), std::max(window().sidebarColumn().width() - 156, 28));

  sidebar.trigger();
  // The toolbar lays out its items on its next layout pass.
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(window().sidebarShown());
  EXPECT_FALSE(window().sidebarColumn().isVisible());
  EXPECT_EQ(sidebar.text(), QStringLiteral("Show Sidebar"));
  EXPECT_FALSE(accessory.isVisible());
  EXPECT_TRUE(mark.isVisible());
  EXPECT_EQ(mark.toolTip(), QStringLiteral("Mervane"));

  sidebar.trigger();
  // Delivers every kind of posted event, unlike settle(), which delivers only queued calls; layout
  // requests are events of another type.
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window().sidebarShown());
  EXPECT_EQ(sidebar.text(), QStringLiteral("Hide Sidebar"));
  EXPECT_TRUE(accessory.isVisible());
  EXPECT_FALSE(mark.isVisible());
  EXPECT_EQ(accessory.width(), std::max(window().sidebarColumn().width() - 156, 28));
}

TEST_F(MenuCommandsTest, FavouriteItemShowsAHeartAndPlayTheTextColour) {
  const test::ProgramIconTheme theme;
  EXPECT_TRUE(test::drawsAHeart(menus().action(MenuCommand::toggleFavorite).icon().pixmap(32, 32).toImage()));
  const QColor text = QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
  const QColor play =
      test::inkOf(menus().action(MenuCommand::playPause).icon().pixmap(16, 16).toImage()).color;
  // value() is the brightest RGB channel, from 0 to 255. The margin of 8 allows for small
  // differences in drawing: with text at 230, an icon from 222 to 238 passes.
  EXPECT_LE(std::abs(play.value() - text.value()), 8) << play.name().toStdString();
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
