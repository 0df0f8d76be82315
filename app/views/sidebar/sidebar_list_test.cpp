#include "app/views/sidebar/sidebar_list.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "tests/support/window_state_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using Ids = std::set<std::string>;
using Shape = std::vector<std::string>;

// The text a menu shows for an action.
std::string shown(const QAction& action) {
  // "Edit Playlist && Metadata…" becomes "Edit Playlist & Metadata…", the form the expected texts
  // are written in.
  return action.text().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString();
}

// An item written "text|symbol", "!" before a destructive one, "-" for a divider and "> text: a, b" for a
// submenu with its items.
Shape shape(const QMenu& menu) {
  Shape lines;
  for (const QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      lines.push_back("-");
    } else if (const QMenu* sub = action->menu()) {
      std::string line = "> " + shown(*action) + ":";
      // Each item follows after a space, as in "> Export Playlist: Export M3U8… Export CSV… Export
      // JSON…".
      for (const QAction* item : sub->actions())
        line += " " + shown(*item);
      lines.push_back(line);
    } else {
      lines.push_back((action->property("destructive").toBool() ? "!" : "") + shown(*action) + "|" +
                      action->property("symbol").toString().toStdString());
    }
  }
  return lines;
}

// The item of `menu` (or of its submenu `submenu`) with this text.
QAction* item(const QMenu& menu, const QString& text, const QString& submenu = {}) {
  for (QAction* action : menu.actions()) {
    const QString actionText = QString::fromStdString(shown(*action));
    // The inner call passes no submenu name, so it searches the submenu's own items and goes no
    // deeper. While a submenu is asked for, items of the outer menu with the same text are passed
    // over.
    if (!submenu.isEmpty() && action->menu() && actionText == submenu) return item(*action->menu(), text);
    if (submenu.isEmpty() && actionText == text) return action;
  }
  // Marks the test as failed but lets it run on, so the caller still receives the null pointer.
  ADD_FAILURE() << "no item " << text.toStdString();
  return nullptr;
}

class Sidebar : public test::WindowStateTest {
 protected:
  Sidebar() : list_(model_, ui_) {
    AppState state = model_.state();
    SmartPlaylist favourites = smartPlaylist("s1", "Loved");
    SmartPlaylistRule rule;
    rule.id = "r";
    rule.field = SmartRuleField::isFavorite;
    rule.boolValue = true;
    // With this rule "s1" counts the two favourites, while "s2", left as the helper makes it,
    // counts three songs; the export test relies on both numbers.
    favourites.rules = {rule};
    state.smartPlaylists = {favourites, smartPlaylist("s2", "Everything")};
    // The list exists already, so it has to pick up the two smart playlists from the model's
    // change.
    model_.setState(std::move(state));
    // Tall, because click() aims at the middle of a line's rectangle and a line scrolled out of
    // view could not be hit there.
    list_.resize(260, 700);
    list_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&list_));
  }

  int rowOf(const Route& route) const { return list_.lines().rowOf(route); }

  void click(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // A route without a line gives -1. The assertion then leaves only this helper, not the test
    // that called it.
    ASSERT_GE(row, 0);
    // Item views take their mouse events through the viewport, and visualRect() is in the
    // viewport's coordinates.
    QTest::mouseClick(list_.viewport(), Qt::LeftButton, modifiers,
                      list_.visualRect(list_.lines().index(row)).center());
  }

  // Places the window on `route` with a selection and a search text.
  void stand(const Route& route) {
    // Must come before the other two calls: navigate() clears the search text, and on a change of
    // page the selection as well.
    ui_.navigate(route);
    ui_.setSelection({"t1"});
    ui_.setQuery("beta");
  }

  SidebarList list_;
};

TEST_F(Sidebar, ClicksApplyTheRouteAlsoOnTheSelectedLine) {
  // The expected values tell three outcomes apart, starting from {"t1"} and "beta": the same page
  // again clears only the search text, another page clears both, and an ignored click clears
  // neither.
  const struct {
    const char* label;
    Route from;
    Route clicked;
    Qt::KeyboardModifiers modifiers;
    Route route;
    Ids selection;
    std::string query;
  } cases[] = {
      {"the selected line",
       Route::playlist("p1"),
       Route::playlist("p1"),
       Qt::NoModifier,
       Route::playlist("p1"),
       {"t1"},
       ""},
      {"another line", Route::playlist("p1"), Route::favorites(), Qt::NoModifier, Route::favorites(), {}, ""},
      {"another playlist",
       Route::playlist("p1"),
       Route::playlist("p2"),
       Qt::NoModifier,
       Route::playlist("p2"),
       {},
       ""},
      {"a smart playlist",
       Route::allSongs(),
       Route::smartPlaylist("s2"),
       Qt::NoModifier,
       Route::smartPlaylist("s2"),
       {},
       ""},
      {"Ctrl on another line",
       Route::allSongs(),
       Route::history(),
       Qt::ControlModifier,
       Route::history(),
       {},
       ""},
      // Would leave no line selected: nothing happens at all.
      {"Ctrl on the selected line",
       Route::history(),
       Route::history(),
       Qt::ControlModifier,
       Route::history(),
       {"t1"},
       "beta"},
  };
  for (const auto& each : cases) {
    stand(each.from);
    click(rowOf(each.clicked), each.modifiers);
    EXPECT_EQ(ui_.route(), each.route) << each.label;
    EXPECT_EQ(ui_.selection(), each.selection) << each.label;
    EXPECT_EQ(ui_.query(), each.query) << each.label;
    EXPECT_EQ(list_.selectedRow(), rowOf(each.route)) << each.label;
  }

  // Headings are no pages.
  stand(Route::favorites());
  click(0);
  EXPECT_EQ(ui_.route(), Route::favorites());
  // The heading's click reaches activate() too, but the line has no route; a navigation to the
  // page already shown would have emptied this text.
  EXPECT_EQ(ui_.query(), "beta");
  EXPECT_EQ(list_.selectedRow(), rowOf(Route::favorites()));
}

TEST_F(Sidebar, RoutesChangedElsewhereMoveTheSelectionWithoutNavigating) {
  stand(Route::connections());
  // The spies are made after stand(), so its own changes are not counted. Should the list answer a
  // route change with navigate(), the search text "beta" would be cleared and the first spy would
  // see it.
  QSignalSpy queries(&ui_, &Navigator::queryChanged);
  QSignalSpy selections(&ui_, &Navigator::selectionChanged);
  // As the main window does when someone types on a page that is not a library page.
  ui_.setRoute(Route::allSongs());
  EXPECT_EQ(list_.selectedRow(), rowOf(Route::allSongs()));
  ui_.setRoute(Route::history());
  EXPECT_EQ(list_.selectedRow(), rowOf(Route::history()));
  EXPECT_EQ(ui_.route(), Route::history());
  EXPECT_EQ(ui_.query(), "beta");
  EXPECT_EQ(queries.count(), 0);
  EXPECT_EQ(selections.count(), 0);

  // A route without a line (a playlist that is gone) selects nothing and stays the route.
  ui_.setRoute(Route::playlist("gone"));
  // Clearing the selection also sends a selection signal. It is ignored while the list mirrors the
  // route; otherwise the view would take it for a user's change.
  EXPECT_EQ(list_.selectedRow(), -1);
  EXPECT_EQ(ui_.route(), Route::playlist("gone"));
  EXPECT_EQ(ui_.query(), "beta");
}

TEST_F(Sidebar, KeyboardMovesGoThroughNavigation) {
  stand(Route::allSongs());
  list_.setFocus();
  // Favourites stands directly below All Songs, so one step reaches it. The key takes the view's
  // own path through selectionCommand() and viewSelectionChanged(), not through activate().
  QTest::keyClick(&list_, Qt::Key_Down);
  EXPECT_EQ(ui_.route(), Route::favorites());
  EXPECT_EQ(ui_.selection(), Ids{});
  EXPECT_EQ(ui_.query(), "");
}

TEST_F(Sidebar, AddSmartPresetsGivesWayToThePresetRows) {
  std::vector<std::string> names;
  for (const SmartPlaylist& smart : SmartPlaylist::builtInPresets())
    names.push_back(smart.name);
  const struct {
    const char* label;
    std::function<void(int row)> press;
  } ways[] = {
      {"click", [this](int row) { click(row); }},
      {"Return",
       [this](int row) {
         list_.setFocus();
         // NoUpdate moves only the keyboard position, so the button can be pressed while
         // Favourites stays the selected line and the route.
         list_.selectionModel()->setCurrentIndex(list_.lines().index(row), QItemSelectionModel::NoUpdate);
         QTest::keyClick(&list_, Qt::Key_Return);
       }},
  };
  for (const auto& way : ways) {
    AppState state = model_.state();
    // The presets line shows only without smart playlists, and the pass before this one has just
    // added the presets.
    state.smartPlaylists.clear();
    model_.setState(std::move(state));
    // rowOf() finds lines by route, so the button is located by its distance from All Songs. Lines
    // added or removed between the two change the 9, and the assertion below then stops the test.
    const int button = rowOf(Route::allSongs()) + 9;
    ASSERT_EQ(list_.lines().rowAt(button).kind, SidebarRow::Kind::addPresets) << way.label;
    stand(Route::favorites());

    way.press(button);
    std::vector<std::string> shown;
    for (const SidebarRow& row : list_.lines().rows()) {
      EXPECT_NE(row.kind, SidebarRow::Kind::addPresets) << way.label;
      if (row.kind == SidebarRow::Kind::smartPlaylist) shown.push_back(row.text.toStdString());
    }
    // Compares whole lists, so the presets must appear under their names, in their own order and
    // without extras.
    EXPECT_EQ(shown, names) << way.label;
    EXPECT_EQ(ui_.route(), Route::favorites()) << way.label;
    // Pressing the button is no navigation: route, search text and selected line all stay as
    // stand() left them, though the lines were rebuilt.
    EXPECT_EQ(ui_.query(), "beta") << way.label;
    EXPECT_EQ(list_.selectedRow(), rowOf(Route::favorites())) << way.label;
  }
}

TEST_F(Sidebar, MenusOfSmartPlaylistsAndPlaylists) {
  QMenu smart;
  list_.populateMenu(smart, rowOf(Route::smartPlaylist("s1")));
  // The formats stand in a different order in the two menus: CSV first here, M3U8 first for a
  // playlist.
  EXPECT_EQ(shape(smart), (Shape{"Edit Rules…|slider.horizontal.3",
                                 "> Export Tracks: Export CSV… Export M3U8… Export JSON…", "-",
                                 "!Delete Smart Playlist|trash"}));
  QMenu playlist;
  list_.populateMenu(playlist, rowOf(Route::playlist("p1")));
  EXPECT_EQ(shape(playlist), (Shape{"Edit Playlist & Metadata…|pencil",
                                    "> Export Playlist: Export M3U8… Export CSV… Export JSON…", "-",
                                    "!Delete Playlist…|trash"}));
  // Lines that are plain pages get no items, which is what keeps contextMenuEvent() from opening a
  // menu on them.
  for (const Route& none : {Route::allSongs(), Route::setup()}) {
    QMenu menu;
    list_.populateMenu(menu, rowOf(none));
    EXPECT_TRUE(menu.isEmpty());
  }
}

TEST_F(Sidebar, EditItemsAndDeletePlaylistOnlySetRequests) {
  stand(Route::playlist("p1"));
  QMenu playlist;
  list_.populateMenu(playlist, rowOf(Route::playlist("p1")));
  item(playlist, QStringLiteral("Delete Playlist…"))->trigger();
  ASSERT_TRUE(ui_.deletePlaylistRequest().has_value());
  EXPECT_EQ(ui_.deletePlaylistRequest()->playlist, *model_.index().playlist("p1"));
  // The item has only asked for the deletion: the playlist is still in the index, and the page and
  // selection have not changed.
  EXPECT_NE(model_.index().playlist("p1"), nullptr);
  EXPECT_EQ(ui_.route(), Route::playlist("p1"));
  EXPECT_EQ(ui_.selection(), Ids{"t1"});

  // The menu filled earlier can be used again, since its handlers hold the playlist's id and look
  // it up on each trigger.
  item(playlist, QStringLiteral("Edit Playlist & Metadata…"))->trigger();
  ASSERT_TRUE(ui_.playlistEditor().has_value());
  EXPECT_EQ(ui_.playlistEditor()->playlist, *model_.index().playlist("p1"));

  QMenu smart;
  list_.populateMenu(smart, rowOf(Route::smartPlaylist("s1")));
  item(smart, QStringLiteral("Edit Rules…"))->trigger();
  ASSERT_TRUE(ui_.smartPlaylistEditor().has_value());
  EXPECT_EQ(ui_.smartPlaylistEditor()->smartPlaylist, model_.smartPlaylist("s1"));
  // The editor for "s1" is requested from the page of "p1", and asking for it does not lead away
  // from there.
  EXPECT_EQ(ui_.route(), Route::playlist("p1"));
}

TEST_F(Sidebar, DeletingASmartPlaylistLeavesOnlyItsOwnPage) {
  const struct {
    const char* label;
    Route from;
    Route route;
    Ids selection;
    std::string query;
  } cases[] = {
      {"on its page", Route::smartPlaylist("s1"), Route::allSongs(), {}, ""},
      {"elsewhere", Route::smartPlaylist("s2"), Route::smartPlaylist("s2"), {"t1"}, "beta"},
  };
  for (const auto& each : cases) {
    AppState state = model_.state();
    // Both smart playlists are put back for each case, because the case before has deleted "s1".
    state.smartPlaylists = {smartPlaylist("s1", "Loved"), smartPlaylist("s2", "Everything")};
    model_.setState(std::move(state));
    stand(each.from);
    QMenu menu;
    list_.populateMenu(menu, rowOf(Route::smartPlaylist("s1")));
    // From the page of "s1" the deletion navigates to all songs, which empties the selection and
    // the query. From "s2" the route does not match the deleted one, so {"t1"} and "beta" remain.
    item(menu, QStringLiteral("Delete Smart Playlist"))->trigger();
    EXPECT_FALSE(model_.smartPlaylist("s1").has_value()) << each.label;
    EXPECT_EQ(rowOf(Route::smartPlaylist("s1")), -1) << each.label;
    EXPECT_EQ(ui_.route(), each.route) << each.label;
    EXPECT_EQ(ui_.selection(), each.selection) << each.label;
    EXPECT_EQ(ui_.query(), each.query) << each.label;
    EXPECT_EQ(list_.selectedRow(), rowOf(each.route)) << each.label;
  }
}

TEST_F(Sidebar, ExportItemsHandTheirFormatToTheModel) {
  // The "export.out" in each expected status comes from this path; the name suggested to the user
  // is checked apart from it, on the recorded dialog.
  desktop_->saveLocation = temporary_.path() / "export.out";
  const struct {
    Route line;
    QString submenu;
    QString text;
    std::string suggested;
    std::string status;
  } cases[] = {
      // The smart playlist's songs are the two favourites it counted.
      {Route::smartPlaylist("s1"), QStringLiteral("Export Tracks"), QStringLiteral("Export CSV…"),
       "Loved.csv", "Exported 2 tracks to export.out"},
      {Route::smartPlaylist("s1"), QStringLiteral("Export Tracks"), QStringLiteral("Export M3U8…"),
       "Loved.m3u8", "Exported 2 tracks to export.out"},
      {Route::smartPlaylist("s2"), QStringLiteral("Export Tracks"), QStringLiteral("Export JSON…"),
       "Everything.json", "Exported 3 tracks to export.out"},
      {Route::playlist("p1"), QStringLiteral("Export Playlist"), QStringLiteral("Export M3U8…"),
       "Road Trip.m3u8", "Exported playlist to export.out"},
      {Route::playlist("p1"), QStringLiteral("Export Playlist"), QStringLiteral("Export CSV…"),
       "Road Trip.csv", "Exported playlist to export.out"},
      {Route::playlist("p2"), QStringLiteral("Export Playlist"), QStringLiteral("Export JSON…"),
       "Untitled Playlist.json", "Exported playlist to export.out"},
  };
  for (const auto& each : cases) {
    QMenu menu;
    list_.populateMenu(menu, rowOf(each.line));
    QAction* action = item(menu, each.text, each.submenu);
    ASSERT_NE(action, nullptr) << each.suggested;
    // Emptied first, because the first two cases expect the same status and a text left over from
    // one would let the other pass.
    model_.setStatus("");
    action->trigger();
    ASSERT_FALSE(desktop_->saveDialogs.empty());
    EXPECT_EQ(desktop_->saveDialogs.back().suggestedName, each.suggested);
    EXPECT_EQ(model_.status(), each.status) << each.suggested;
  }
  // Six cases, six dialogs: no export asked twice or went ahead without asking.
  EXPECT_EQ(desktop_->saveDialogs.size(), std::size(cases));
  EXPECT_FALSE(model_.error().has_value());
}

TEST_F(Sidebar, ShowsAFocusRingWhileItHoldsTheKeyboardFocus) {
  list_.activateWindow();
  // A widget has the keyboard focus only while its window is active, so the check of hasFocus()
  // below would fail without this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&list_));
  const QColor ring = list_.palette().color(QPalette::Active, QPalette::Highlight);
  // A point on the ring's line, at the middle of the left edge, away from every row's highlight.
  const QPoint edge(1, list_.height() - 20);
  list_.setFocus();
  ASSERT_TRUE(list_.hasFocus());
  // At the fixture's height of 700 the sampled point is (1, 680), low on the left edge.
  EXPECT_EQ(list_.grab().toImage().pixelColor(edge), ring);
  // Clicks still land on the lines under the ring.
  EXPECT_EQ(list_.childAt(list_.rect().center()), list_.viewport());
  list_.clearFocus();
  // The same point must lose the colour with the focus, which shows that the match above came from
  // the ring and not from the list's background.
  EXPECT_NE(list_.grab().toImage().pixelColor(edge), ring);
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
