#include "app/shell/menu_commands.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/demo_window_fixture.h"

namespace mervane {
namespace {

using test::DemoWindowTest;

class MenuCommandsTest : public DemoWindowTest {};

// What a menu item shows: doubled ampersands are literal ones, a single one only marks the mnemonic.
QString shown(QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return text;
}

// One line per menu and per item: "[Menu]", "-" for a divider, else the shown text and the key sequence.
std::vector<std::string> menuBarListing(QMenuBar& bar) {
  std::vector<std::string> lines;
  for (QAction* top : bar.actions()) {
    lines.push_back("[" + shown(top->text()).toStdString() + "]");
    for (QAction* item : top->menu()->actions()) {
      if (item->isSeparator()) {
        lines.push_back("-");
        continue;
      }
      std::string line = shown(item->text()).toStdString();
      if (!item->shortcut().isEmpty())
        line += "  " + item->shortcut().toString(QKeySequence::PortableText).toStdString();
      lines.push_back(line);
    }
  }
  return lines;
}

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
      "Show Backups in Finder",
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
  const Route routes[] = {Route::allSongs(),    Route::favorites(), Route::duplicates(), Route::unmatched(),
                          Route::connections(), Route::history(),   Route::setup()};
  // From the last page back to the first, so that every key changes the page.
  for (int i = 6; i >= 0; --i) {
    QTest::keyClick(&window(), static_cast<Qt::Key>(Qt::Key_1 + i), Qt::ControlModifier);
    EXPECT_EQ(ui().route(), routes[i]) << "Ctrl+" << i + 1;
  }
}

TEST_F(MenuCommandsTest, ToggleFavoriteActsOnTheSelectedSongsByItsKey) {
  activate(window());
  std::vector<std::string> ids;
  for (const Track* track : model().index().libraryTracks())
    ids.push_back(track->id);
  ASSERT_GE(ids.size(), 2u);
  QAction& toggle = menus().action(MenuCommand::toggleFavorite);
  EXPECT_FALSE(toggle.isEnabled());
  ui().setSelection({ids[0], ids[1]});
  EXPECT_TRUE(toggle.isEnabled());
  QSignalSpy triggered(&toggle, &QAction::triggered);
  QTest::keyClick(&window(), Qt::Key_L, Qt::ControlModifier);
  EXPECT_EQ(triggered.count(), 1);
  // Marking the songs waits for AppModel::toggleFavorite, which this model does not offer yet.
}

TEST_F(MenuCommandsTest, SongItemsFollowTheSelectionAndTheRoutedPlaylist) {
  activate(window());
  const Playlist playlist = model().state().library.playlists.front();
  ASSERT_FALSE(playlist.trackIDs.empty());
  ui().navigate(Route::playlist(playlist.id));
  ui().setSelection({playlist.trackIDs.front()});
  QAction& remove = menus().action(MenuCommand::deleteSongs);
  EXPECT_EQ(shown(remove.text()), QStringLiteral("Remove from Playlist…"));
  EXPECT_TRUE(menus().action(MenuCommand::editSong).isEnabled());

  remove.trigger();
  ASSERT_TRUE(ui().deleteTracksRequest().has_value());
  EXPECT_EQ(ui().deleteTracksRequest()->trackIDs, std::vector<std::string>{playlist.trackIDs.front()});
  EXPECT_EQ(ui().deleteTracksRequest()->fromPlaylistID, playlist.id);

  ui().setQuery("a");
  EXPECT_EQ(shown(remove.text()), QStringLiteral("Delete…"));
  menus().action(MenuCommand::editSong).trigger();
  ASSERT_TRUE(ui().trackEditor().has_value());
}

TEST_F(MenuCommandsTest, WithTheSettingsWindowFocusedThereIsNoContext) {
  activate(window());
  ASSERT_TRUE(menus().focusedContext().has_value());
  EXPECT_TRUE(menus().action(MenuCommand::showAllSongs).isEnabled());

  application_->showSettingsWindow();
  activate(application_->settingsWindow());
  EXPECT_FALSE(menus().focusedContext().has_value());
  for (const MenuCommand command : {MenuCommand::showAllSongs, MenuCommand::newSong, MenuCommand::find,
                                    MenuCommand::exportLibraryJSON, MenuCommand::setupGuideHelp})
    EXPECT_FALSE(menus().action(command).isEnabled()) << shown(menus().action(command).text()).toStdString();
  EXPECT_TRUE(menus().action(MenuCommand::showBackups).isEnabled());
  EXPECT_EQ(shown(menus().action(MenuCommand::toggleDetails).text()), QStringLiteral("Show Details"));

  activate(window());
  EXPECT_TRUE(menus().focusedContext().has_value());
  EXPECT_TRUE(menus().action(MenuCommand::showAllSongs).isEnabled());

  // A dialog of the main window keeps its context.
  QDialog dialog(&window());
  dialog.show();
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
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window().sidebarShown());
  EXPECT_EQ(sidebar.text(), QStringLiteral("Hide Sidebar"));
  EXPECT_TRUE(accessory.isVisible());
  EXPECT_FALSE(mark.isVisible());
  EXPECT_EQ(accessory.width(), std::max(window().sidebarColumn().width() - 156, 28));
}

}  // namespace
}  // namespace mervane
