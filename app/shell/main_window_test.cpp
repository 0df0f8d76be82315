/*
 * Drives the program's main window over a demo library and checks what a user would see and do
 * there: titles, columns, sidebar, search, toolbar, menus, a running sync and small screens. A
 * test changes state through the model, the navigator or simulated input, lets the work queued by
 * the window run, and then reads the widgets, many of them found by object name. Navigator state
 * such as the route or the selection is often read straight after a call, while what the window
 * derives from it is read after a flush of posted events. The small-screen fixture builds on the
 * general one and sets the screen area before its set-up.
 */
#include "app/shell/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitterHandle>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QUndoCommand>
#include <QWindow>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/views/library/library_view.h"
#include "app/views/library/song_context_menu.h"
#include "app/views/library/song_list_view.h"
#include "app/views/sidebar/sidebar_footer.h"
#include "app/views/sidebar/sidebar_list.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/shown_text.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::DemoWindowTest;

class MainWindowTest : public DemoWindowTest {
 protected:
  template <class T>
  T& child(const char* name) {
    T* found = window().findChild<T*>(QString::fromLatin1(name));
    // An ASSERT macro cannot be used in a function that returns a value, so a missing object is
    // reported by throwing, which GoogleTest records as a failure of the test. The reference
    // returned is therefore always to a real object.
    if (found == nullptr) throw std::runtime_error(std::string("no child ") + name);
    return *found;
  }
  // An object without the property yields an invalid variant and so an empty string, which is what
  // the expected Add menu items state for the separator.
  QString symbolOf(const QObject& object) { return object.property("symbol").toString(); }
  // Runs what the window queued for the end of the event-loop turn.
  void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }
  // Ids of songs of the library, in library order.
  std::vector<std::string> libraryIDs() {
    std::vector<std::string> ids;
    for (const Track* track : model().index().libraryTracks())
      ids.push_back(track->id);
    return ids;
  }
};

TEST_F(MainWindowTest, DemoWindowOpensOnAllSongsAtItsSizeWithTheWorkspaceOpen) {
  EXPECT_EQ(window().windowTitle(), QStringLiteral("All Songs"));
  EXPECT_EQ(child<QLabel>("windowTitle").text(), QStringLiteral("All Songs"));
  // The count comes from the index and not from a literal, so the demo library can grow. The check
  // two lines below keeps it above 1, where the plural "songs" is right.
  const std::string songs = std::to_string(model().index().libraryTracks().size()) + " songs";
  EXPECT_EQ(child<QLabel>("windowSubtitle").text().toStdString(), songs);
  EXPECT_GT(model().index().libraryTracks().size(), 1u);
  EXPECT_EQ(window().size(), QSize(1220, 780));
  EXPECT_EQ(model().undoManager(), &window().undoStack());
  EXPECT_EQ(child<QLabel>("statusLine").text().toStdString(), model().status());
  EXPECT_FALSE(window().windowIcon().isNull());

  // Showing the window again opens nothing again.
  QSignalSpy vaults(&model(), &AppModel::vaultChanged);
  // The spy is created after the window has opened, so it counts only what the second showing
  // causes.
  window().hide();
  application_->showMainWindow();
  EXPECT_EQ(vaults.count(), 0);

  // Asks for far less than the least size. The limits are those of the central widget, because the
  // window itself also holds parts around it.
  window().resize(300, 200);
  EXPECT_GE(window().centralWidget()->width(), 920);
  EXPECT_GE(window().centralWidget()->height(), 580);
}

// Drags the splitter handle in front of column `index` by `dx` pixels, as the user would.
void dragHandle(QSplitter& columns, int index, int dx) {
  QSplitterHandle* handle = columns.handle(index);
  const QPoint start = handle->rect().center();
  // The positions are in the handle's own coordinates, so `dx` counts from where the handle stood
  // at the press. A negative `dx` moves it left.
  QTest::mousePress(handle, Qt::LeftButton, {}, start);
  QTest::mouseMove(handle, start + QPoint(dx, 0));
  QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(dx, 0));
}

TEST_F(MainWindowTest, SplitterKeepsSidebarAndInspectorWithinTheirWidths) {
  QSplitter& columns = window().splitter();
  ASSERT_EQ(columns.sizes()[0], 244);
  ASSERT_EQ(columns.sizes()[2], 280);
  struct Case {
    int handle;
    int dx;
    int column;
    int expected;
  };
  // The drags build on each other. Sidebar: 244 + 400 stops at 320, 320 - 60 = 260, and 260 - 90 =
  // 170 stops at 215. The inspector lies right of its handle, so a drag to the left widens it: 280
  // + 400 stops at 360, 360 - 60 = 300, and 300 - 90 = 210 stops at 240. Reordering the cases
  // changes the expected widths.
  const Case cases[] = {
      {1, 400, 0, 320},  {1, -60, 0, 260}, {1, -90, 0, 215},
      {2, -400, 2, 360}, {2, 60, 2, 300},  {2, 90, 2, 240},
  };
  for (const Case& c : cases) {
    dragHandle(columns, c.handle, c.dx);
    EXPECT_EQ(columns.sizes()[c.column], c.expected) << c.handle << " " << c.dx;
  }
  // The drags that asked for 170 and 210, below the least widths, stopped there and closed neither
  // pane. Closing takes a much longer drag, as the next test makes.
  EXPECT_TRUE(window().sidebarShown());
  EXPECT_TRUE(ui().showInspector());
}

TEST_F(MainWindowTest, DraggingThePaneClosedClearsTheInspectorFlagOnce) {
  QSignalSpy written(&ui(), &Navigator::showInspectorChanged);
  dragHandle(window().splitter(), 2, 1000);
  // The flag is already clear when the drag ends, before any queued work has run. The pane's
  // visibility is checked only after settle().
  EXPECT_FALSE(ui().showInspector());
  EXPECT_EQ(written.count(), 1);
  settle();
  EXPECT_FALSE(window().inspectorPane().isVisible());
  ui().setShowInspector(true);
  settle();
  EXPECT_TRUE(window().inspectorPane().isVisible());
  // Reopening must give the pane a usable width again, at least its least one, and not the zero
  // width at which the drag left it.
  EXPECT_GE(window().splitter().sizes()[2], 240);

  // Dragging the sidebar closed collapses it, which brings the toolbar mark.
  dragHandle(window().splitter(), 1, -1000);
  EXPECT_FALSE(window().sidebarShown());
}

// A sync run reports progress and status many times a second: they reach the status line once per
// event-loop turn, never derive the page's songs again and leave the menus alone.
TEST_F(MainWindowTest, AFloodOfProgressAndStatusRefreshesOncePerTurnWithoutTheSongs) {
  // Runs whatever the set-up left queued. Otherwise that refresh would fall into the first turn
  // and could be mistaken for one caused by the flood.
  settle();
  const RefreshScheduler& refreshes = window().refreshScheduler();
  const std::int64_t runs = refreshes.runs();
  const std::int64_t songRuns = refreshes.runs(RefreshScheduler::Aspect::visibleSongs);
  QSignalSpy context(&window(), &MainWindow::contextChanged);
  for (int turn = 1; turn <= 3; ++turn) {
    std::string status;
    for (int step = 1; step <= 500; ++step) {
      // Each step makes two changes, progress and status, so a turn holds 1000 of them and may
      // still cost one refresh only.
      model().setSyncProgress(SyncProgressUpdate(MusicPlatform::spotify, "Adding songs", "", step, 500));
      status = "Syncing " + std::to_string(turn) + "/" + std::to_string(step);
      model().setStatus(status);
    }
    // The counter stands where the previous turn left it: in turn 2 it is `runs` + 1 before
    // settle() and `runs` + 2 after it. A refresh made directly by a setter would show here.
    EXPECT_EQ(refreshes.runs(), runs + turn - 1) << "turn " << turn << " before it ends";
    settle();
    EXPECT_EQ(refreshes.runs(), runs + turn) << "turn " << turn;
    // The tip is compared because it carries the whole status, while the label's own text may be
    // shortened. It must be the last of the 500 values, not the first one queued.
    EXPECT_EQ(child<QLabel>("statusLine").toolTip().toStdString(), status);
  }
  EXPECT_EQ(refreshes.runs(RefreshScheduler::Aspect::visibleSongs), songRuns);
  EXPECT_EQ(context.count(), 0);
}

// Changes of the navigator in one turn (as one click makes) derive the page once, from their end state.
TEST_F(MainWindowTest, ChangesWithinOneTurnDeriveThePageOnce) {
  // Empties the queue before the counter is read, so the single run expected below belongs to the
  // five changes alone.
  settle();
  const RefreshScheduler& refreshes = window().refreshScheduler();
  const std::int64_t songRuns = refreshes.runs(RefreshScheduler::Aspect::visibleSongs);
  QSignalSpy context(&window(), &MainWindow::contextChanged);
  ui().navigate(Route::favorites());
  ui().setPlatformFilter(PlatformFilter::spotify);
  ui().setShowInspector(!ui().showInspector());
  ui().setQuery("be");
  ui().setSelection({libraryIDs().front()});
  // The signal must wait for the end of the turn, or its receivers would see a half-changed page,
  // such as the new route with the old query.
  EXPECT_EQ(context.count(), 0);
  settle();
  EXPECT_EQ(refreshes.runs(RefreshScheduler::Aspect::visibleSongs), songRuns + 1);
  EXPECT_EQ(context.count(), 1);
  // A query that is not empty names the page, so the title is "Search" although the route was set
  // to the favorites.
  EXPECT_EQ(window().windowTitle(), QStringLiteral("Search"));
  EXPECT_EQ(window().searchField().text(), QStringLiteral("be"));
}

TEST_F(MainWindowTest, EditMenuNamesTheEditToUndo) {
  QAction& undo = child<QAction>("undo");
  EXPECT_EQ(undo.text(), QStringLiteral("Undo"));
  EXPECT_FALSE(undo.isEnabled());
  // The stack takes ownership of the command. The action's text and state are read without
  // settle(), so they have to follow the stack directly.
  window().undoStack().push(new QUndoCommand(QStringLiteral("Mark as Favorite")));
  EXPECT_EQ(undo.text(), QStringLiteral("Undo Mark as Favorite"));
  EXPECT_TRUE(undo.isEnabled());
  window().undoStack().push(new QUndoCommand(QStringLiteral("Update playlist “Rock & Roll”")));
  // In an action's text a single "&" marks the shortcut letter and is not drawn. The name's own
  // "&" therefore has to be doubled to appear as written.
  EXPECT_EQ(undo.text(), QStringLiteral("Undo Update playlist “Rock && Roll”"));
  undo.trigger();
  // The undone command moves to the redo side, where its name needs the same doubling.
  EXPECT_EQ(child<QAction>("redo").text(), QStringLiteral("Redo Update playlist “Rock && Roll”"));
}

TEST_F(MainWindowTest, TypingOnASettingsPageMovesToAllSongsKeepingTheQuery) {
  ui().navigate(Route::connections());
  ui().setSelection({libraryIDs().front()});
  // Two separate key presses: the first letter leaves the settings page, and the second must still
  // land in the field after that move. A query of "be" shows that neither was lost.
  QTest::keyClicks(&window().searchField(), QStringLiteral("be"));
  EXPECT_EQ(ui().route(), Route::allSongs());
  // The selection was made before the move and does not survive it, though the query does.
  EXPECT_TRUE(ui().selection().empty());
  EXPECT_EQ(ui().query(), "be");
  settle();
  EXPECT_EQ(window().windowTitle(), QStringLiteral("Search"));
  // Clearing the text does not go back.
  window().searchField().clear();
  ui().setQuery("");
  EXPECT_EQ(ui().route(), Route::allSongs());
}

// The sidebar sits in the sidebar column under the search field and follows the route both ways.
TEST_F(MainWindowTest, SidebarFollowsTheRouteAndItsLinesOpenTheirPages) {
  auto* sidebar = window().sidebarColumn().findChild<SidebarList*>();
  ASSERT_NE(sidebar, nullptr);
  const SidebarModel& lines = sidebar->lines();
  ui().navigate(Route::connections());
  // The row is compared without settle(), so the sidebar has to follow the route at once.
  EXPECT_EQ(sidebar->selectedRow(), lines.rowOf(Route::connections()));
  QTest::keyClicks(&window().searchField(), QStringLiteral("be"));
  EXPECT_EQ(sidebar->selectedRow(), lines.rowOf(Route::allSongs()));
  EXPECT_EQ(ui().query(), "be");

  const Playlist* playlist = model().index().sortedPlaylists().front();
  const int row = lines.rowOf(Route::playlist(playlist->id));
  // A row below 0 would give an invalid index with no rectangle to click, so the test stops here.
  ASSERT_GE(row, 0);
  // The line may lie below the visible part. Without scrolling, the centre of its rectangle could
  // fall outside the viewport and the click would miss it.
  sidebar->scrollTo(lines.index(row));
  // Item views take mouse input on their viewport, and visualRect() is in viewport coordinates, so
  // both have to be used together.
  QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualRect(lines.index(row)).center());
  EXPECT_EQ(ui().route(), Route::playlist(playlist->id));
  // Opening a page from the sidebar ends the search begun above, and that is why the title below
  // is the playlist's name and not "Search".
  EXPECT_TRUE(ui().query().empty());
  settle();
  EXPECT_EQ(window().windowTitle().toStdString(), playlist->displayName());
}

TEST_F(MainWindowTest, ARevisionWithoutTheRoutedPlaylistMovesToAllSongs) {
  MusicLibrary library = model().state().library;
  ASSERT_FALSE(library.playlists.empty());
  // A copy, not a reference: the playlist is erased from `library` below, while its id and name
  // are still needed.
  const Playlist routed = library.playlists.front();
  ui().navigate(Route::playlist(routed.id));
  ui().setSelection({libraryIDs().front()});
  settle();
  EXPECT_EQ(window().windowTitle().toStdString(), routed.displayName());

  // A revision that keeps the playlist changes nothing.
  commitLibrary(library);
  EXPECT_EQ(ui().route(), Route::playlist(routed.id));

  std::erase_if(library.playlists, [&](const Playlist& playlist) { return playlist.id == routed.id; });
  commitLibrary(library);
  // Read without settle(): the route must have left the missing playlist by the time the commit
  // returns, so that no later refresh looks it up.
  EXPECT_EQ(ui().route(), Route::allSongs());
  EXPECT_TRUE(ui().query().empty());
  EXPECT_TRUE(ui().selection().empty());
}

TEST_F(MainWindowTest, NamesAreShownAsWritten) {
  MusicLibrary library = model().state().library;
  // Each odd part has a special meaning somewhere in Qt: tags in label text, "[*]" as the modified
  // marker in window titles, and "&" as a shortcut mark.
  const QString name = QStringLiteral("<b>Mix</b> [*] & more");
  library.playlists.front().name = name.toStdString();
  commitLibrary(library);
  ui().navigate(Route::playlist(library.playlists.front().id));
  settle();
  // The native window's title is read because windowTitle() returns the string as it was set. Only
  // further down does Qt replace "[*]", so a marker left unescaped would go unnoticed there.
  EXPECT_EQ(window().windowHandle()->title(), name);
  EXPECT_EQ(child<QLabel>("windowTitle").text(), name);
  // With automatic detection the label could take the name for rich text and draw "Mix" in bold
  // without its tags.
  EXPECT_EQ(child<QLabel>("windowTitle").textFormat(), Qt::PlainText);
}

// A name longer than the title's room ends in "…" inside it, as the list rows end theirs, at every width the
// window takes; a name that fits is shown whole.
TEST_F(MainWindowTest, ALongPageTitleEndsInAnEllipsisInsideItsRoomAtEveryWidth) {
  // Two names of 10000 characters: one with spaces where a line could break, one without any. The
  // loop adds 6 characters at a time and stops at 10002, hence the truncation; the other is 8 +
  // 9992.
  QString spaced;
  while (spaced.size() < 10000)
    spaced += QStringLiteral("hotel ");
  spaced.truncate(10000);
  const QString unbroken = QStringLiteral("Unbroken") + QString(9992, QLatin1Char('W'));
  const QLabel& title = child<QLabel>("windowTitle");
  // Handling one layout request can post another for a parent or child, so a single pass may stop
  // before the title has its final width. Three rounds let the sizes come to rest.
  const auto layOut = [] {
    for (int turn = 0; turn < 3; ++turn) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QCoreApplication::processEvents();
    }
  };
  for (const QString& name : {spaced, unbroken}) {
    // Taken afresh from the model in each round, so the revision committed is based on the one
    // before it.
    MusicLibrary library = model().state().library;
    library.playlists.front().name = name.toStdString();
    commitLibrary(library);
    ui().navigate(Route::playlist(library.playlists.front().id));
    settle();
    // The widths go down, up and down again, so the text has to be cut from the full name each
    // time. Cutting what is already shown could never make it longer at 1600.
    for (const int width : {1280, 920, 1600, 1000}) {
      SCOPED_TRACE(name.left(10).toStdString() + " at " + std::to_string(width));
      window().resize(width, 800);
      layOut();
      const QString shown = title.text();
      ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.right(20).toStdString();
      // Without its last character, the ellipsis, the text must be the beginning of the name. The
      // assertion above makes sure that this character is the ellipsis.
      EXPECT_TRUE(name.startsWith(shown.chopped(1)));
      // Rules out a title cut down to little more than the ellipsis, which would pass the other
      // checks.
      EXPECT_GT(shown.size(), 10);
      EXPECT_LE(title.fontMetrics().horizontalAdvance(shown), title.contentsRect().width());
      // Fitting inside the label is not enough, since a label that is too wide could itself run
      // past the window's right edge.
      EXPECT_LE(title.mapTo(&window(), QPoint(title.width(), 0)).x(), window().width());
    }
  }
  // The page shown is renamed with no navigation and no resize, so the whole name has to come back
  // from the revision alone.
  MusicLibrary library = model().state().library;
  library.playlists.front().name = "Road Trip";
  commitLibrary(library);
  layOut();
  EXPECT_EQ(title.text(), QStringLiteral("Road Trip"));
}

TEST_F(MainWindowTest, DeletedSongsLeaveTheSelection) {
  const std::vector<std::string> ids = libraryIDs();
  // Two songs are selected and a third is deleted later without being selected.
  ASSERT_GE(ids.size(), 3u);
  ui().setSelection({ids[0], ids[1]});
  MusicLibrary library = model().state().library;
  std::erase_if(library.tracks, [&](const Track& track) { return track.id == ids[0]; });
  commitLibrary(library);
  EXPECT_EQ(ui().selection(), (std::set<std::string>{ids[1]}));

  // With nothing to remove the selection is not written.
  QSignalSpy written(&ui(), &Navigator::selectionChanged);
  // Builds on the copy that already lacks the first song. The song removed now was never selected,
  // so the selection must stay untouched and send no signal.
  std::erase_if(library.tracks, [&](const Track& track) { return track.id == ids[2]; });
  commitLibrary(library);
  EXPECT_EQ(written.count(), 0);
  EXPECT_EQ(ui().selection(), (std::set<std::string>{ids[1]}));
}

TEST_F(MainWindowTest, FindShowsTheCollapsedSidebarAndFocusesTheSearchField) {
  // Widgets get the keyboard focus only in an active window, and the focus is checked below.
  activate(window());
  window().setSidebarShown(false);
  EXPECT_FALSE(window().sidebarColumn().isVisible());
  // Starts from a page without songs, so that find() has to change the page as well as open the
  // sidebar and move the focus.
  ui().navigate(Route::history());
  ui().find();
  EXPECT_TRUE(window().sidebarShown());
  EXPECT_TRUE(window().sidebarColumn().isVisible());
  EXPECT_TRUE(window().searchField().hasFocus());
  EXPECT_EQ(ui().route(), Route::allSongs());
}

TEST_F(MainWindowTest, EscapeInTheSearchFieldClearsTheSearch) {
  activate(window());
  QLineEdit& search = window().searchField();
  search.setFocus();
  QTest::keyClicks(&search, QStringLiteral("seed"));
  ASSERT_EQ(ui().query(), "seed");
  QTest::keyClick(&search, Qt::Key_Escape);
  EXPECT_EQ(search.text(), QString());
  EXPECT_EQ(ui().query(), "");
  // Escape only empties the field. The focus stays, so the user can type the next search at once.
  EXPECT_TRUE(search.hasFocus());
  EXPECT_EQ(child<QLabel>("windowTitle").text(), QStringLiteral("All Songs"));
}

TEST_F(MainWindowTest, TabReachesEveryToolbarButton) {
  activate(window());
  QToolBar& toolbar = child<QToolBar>("toolbar");
  // Plain actions have no widget of their own: the toolbar makes a button for each, and that
  // button takes the focus. The other two are widgets from the start.
  const std::map<std::string, QWidget*> buttons = {
      {"Import Libraries", toolbar.widgetForAction(&child<QAction>("importLibraries"))},
      {"Add", &child<QToolButton>("add")},
      {"Review Sync", &child<QPushButton>("reviewSync")},
      {"Details", toolbar.widgetForAction(&child<QAction>("details"))},
  };
  std::set<QWidget*> reached;
  window().searchField().setFocus();
  // Around the whole window once is bounded by the number of its widgets.
  for (int i = 0; i < window().findChildren<QWidget*>().size() && QApplication::focusWidget(); ++i) {
    // The key goes to whichever widget has the focus now, so the walk follows the real tab order.
    // It ends when it is back at the search field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached.insert(QApplication::focusWidget());
    if (QApplication::focusWidget() == &window().searchField()) break;
  }
  for (const auto& [name, button] : buttons) {
    ASSERT_NE(button, nullptr) << name;
    // Tab passes over a disabled button, so this tells a button that is off from one missing in
    // the tab order.
    EXPECT_TRUE(button->isEnabled()) << name;
    EXPECT_TRUE(reached.count(button)) << name << " is not reached by Tab";
  }
}

TEST_F(MainWindowTest, ALongStatusIsElidedOnOneLineAndMovesNoColumn) {
  window().resize(1220, 780);
  // Sends every kind of posted event, unlike settle(), which sends only queued calls. Layout
  // requests must be handled before the widths are taken.
  QCoreApplication::sendPostedEvents();
  QLabel& status = child<QLabel>("statusLine");
  SongListView& list = *child<LibraryView>("libraryPage").songList();
  const auto widths = [&] {
    return std::vector<int>{window().width(), window().sidebarColumn().width(), list.width(),
                            window().inspectorPane().width()};
  };
  const std::vector<int> before = widths();
  // Kept to show that the long status does not wrap, since a second line would make the label
  // taller.
  const int lineHeight = status.height();

  std::string drift = "Drift found:";
  for (const char* service : {"Apple Music", "Spotify", "YouTube Music", "Tidal", "Qobuz", "Deezer"})
    drift += std::string(" ") + service +
             " has 12 songs, 3 playlists and 4 favorites that differ from the library;";
  // The six sentences together are longer than 400 characters, so this cuts the text and adds no
  // dots. It is plain ASCII, so the cut cannot split a character.
  drift.resize(400, '.');
  model().setStatus(drift);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(widths(), before);
  EXPECT_EQ(status.height(), lineHeight);
  EXPECT_EQ(status.toolTip().toStdString(), drift);
  EXPECT_TRUE(status.text().endsWith(QChar(0x2026))) << status.text().toStdString();
  // With the ellipsis removed, what is shown must be the beginning of the status: it is shortened
  // at the end, not in the middle.
  EXPECT_TRUE(QString::fromStdString(drift).startsWith(status.text().chopped(1)));
  EXPECT_LE(status.fontMetrics().horizontalAdvance(status.text()), status.contentsRect().width());

  // A status that fits shows whole again.
  model().setStatus("Ready");
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(status.text(), QStringLiteral("Ready"));
  EXPECT_EQ(widths(), before);
}

// A sync writes the services' ids into the songs where they lie, so the page's song pointers stay the same;
// the rows must still be drawn again once the ids are in, or they keep showing the services as before.
TEST_F(MainWindowTest, TheServicesASyncReachedShowOnTheRowsAtOnce) {
  settle();
  SongListModel& rows = child<LibraryView>("libraryPage").songList()->songs();
  ASSERT_GT(rows.rowCount(), 0);
  // Counts the service ids by reading the songs through the rows' own model, so the number is what
  // a row would find if it were drawn at that moment.
  const auto linksShown = [&] {
    std::size_t links = 0;
    for (int row = 0; row < rows.rowCount(); ++row)
      links += rows.trackAt(row).platformRefs.size();
    return links;
  };
  const std::size_t linksBefore = linksShown();
  // Whether the rows were told to draw again after more services' ids had come in.
  bool redrawnWithNewLinks = false;
  // Stays true once set. A redraw sent before the ids are in does not count, because the links are
  // then no more than before.
  const auto redrawn = [&] { redrawnWithNewLinks = redrawnWithNewLinks || linksShown() > linksBefore; };
  // Either signal makes a view draw its rows again, so both ways of refreshing are accepted.
  QObject::connect(&rows, &QAbstractItemModel::dataChanged, &window(), redrawn);
  QObject::connect(&rows, &QAbstractItemModel::modelReset, &window(), redrawn);

  model().prepareSyncPlan();
  // The plan is prepared while the event loop runs, so the test waits for both the plan and an
  // idle model. A wait that reaches its bound returns false and ends the test.
  ASSERT_TRUE(QTest::qWaitFor([this] { return model().isIdle() && model().syncPlan(); }, kWaitBoundMs));
  model().executeActiveSyncPlan();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !model().isSyncing() && model().isIdle(); }, kWaitBoundMs));
  settle();
  ASSERT_TRUE(model().lastSyncReport());
  // Makes sure that the sync did add ids. Without it, a sync that changed nothing would look like
  // rows that were not told.
  ASSERT_GT(linksShown(), linksBefore);
  EXPECT_TRUE(redrawnWithNewLinks);
}

// Whether `part` lies within the window.
bool withinWindow(const QWidget& part, const QWidget& window) {
  // The part may be nested at any depth, so its corner is first mapped to the window. Touching the
  // window's edge still counts as inside.
  return window.rect().contains(QRect(part.mapTo(&window, QPoint(0, 0)), part.size()));
}

// The window opening on a 1280 × 720 screen.
class MainWindowOnASmallScreen : public MainWindowTest {
 protected:
  static constexpr QRect kScreen{0, 0, 1280, 720};
  void SetUp() override {
    // Comes before the base set-up, so that whatever this does with the window already happens
    // under the small area.
    window().setScreenArea(kScreen);
    MainWindowTest::SetUp();
  }
};

TEST_F(MainWindowOnASmallScreen, OpensWithinTheScreenWithTheStatusLineAndFooterInView) {
  QCoreApplication::sendPostedEvents();
  // The frame is compared, not the window alone, so a title bar outside the screen would fail too.
  EXPECT_TRUE(kScreen.contains(window().frameGeometry())) << window().frameGeometry().height();
  // A width of 1220 fits into 1280 and is kept. Only the usual height of 780 has to give way to
  // the 720 available.
  EXPECT_EQ(window().width(), 1220);
  QWidget* footer = window().findChild<SidebarFooter*>();
  ASSERT_NE(footer, nullptr);
  for (const QWidget* part :
       {static_cast<const QWidget*>(&child<QLabel>("statusLine")), static_cast<const QWidget*>(footer)}) {
    EXPECT_TRUE(part->isVisible());
    EXPECT_TRUE(withinWindow(*part, window())) << part->metaObject()->className();
  }

  // A window already open and placed partly off a new area comes back inside it.
  window().move(400, 300);
  window().setScreenArea(QRect(0, 0, 1366, 768));
  EXPECT_TRUE(QRect(0, 0, 1366, 768).contains(window().frameGeometry()));
}

// A desktop's larger text scales all the window draws: a 1280 × 720 screen holds 1024 × 576 of the window's
// own units at 1.25 times the text and 853 × 480 at 1.5 times. The window keeps within what the screen holds,
// its content as large as it can be up to 920 × 580, and where that is narrower than 920 the side panes give
// the songs room.
TEST_F(MainWindowOnASmallScreen, TheWindowKeepsWithinAScreenThatHoldsLessThanItsLeastSize) {
  ui().setSelection({libraryIDs().front()});
  settle();
  const struct {
    const char* screen;
    QRect area;
    bool narrower;
  } cases[] = {
      {"1280 × 720", QRect(0, 0, 1280, 720), false},
      {"1280 × 720 at 1.25 times the text", QRect(0, 0, 1024, 576), false},
      {"1280 × 720 at 1.5 times the text", QRect(0, 0, 853, 480), true},
      {"a panel on the left of it", QRect(64, 0, 789, 480), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    window().setScreenArea(c.area);
    // A size this small is raised to the least one allowed, which is how the test gets the window
    // to its minimum.
    window().resize(1, 1);
    QCoreApplication::sendPostedEvents();
    // What the window manager puts around the window. It can be zero on a platform that draws no
    // frames, so it is measured here.
    const QSize frame = window().frameGeometry().size() - window().size();
    const int chrome = window().height() - window().centralWidget()->height();
    // Per axis the smaller of the usual least size and what the screen leaves. At least 40 of the
    // height is kept for the frame even if it measures less. Without a frame, 1024 × 576 gives a
    // width of 920 and a height of 536 less the chrome, while 853 × 480 gives a width of 853.
    EXPECT_EQ(window().contentMinimum(),
              QSize(std::min(920, c.area.width() - frame.width()),
                    std::min(580, c.area.height() - std::max(frame.height(), 40) - chrome)));
    EXPECT_EQ(window().centralWidget()->size(), window().contentMinimum());
    EXPECT_TRUE(c.area.contains(window().frameGeometry()));
    window().resize(5000, 5000);
    // The area is the same as before, yet setting it must fit the window again. Skipping the work
    // for an unchanged area would leave it at 5000.
    window().setScreenArea(c.area);
    EXPECT_TRUE(c.area.contains(window().frameGeometry())) << "a window larger than the area is made to fit";
    window().resize(1, 1);
    QCoreApplication::sendPostedEvents();

    for (const QWidget* part : {static_cast<const QWidget*>(&child<QLabel>("statusLine")),
                                static_cast<const QWidget*>(window().findChild<SidebarFooter*>())})
      EXPECT_TRUE(withinWindow(*part, window())) << part->metaObject()->className();
    QWidget& sidebar = window().sidebarColumn();
    QWidget& inspector = window().inspectorPane();
    // Compared as an equality, so it holds both ways: the pane's limit drops below 215 on the
    // narrow screens and must not drop on the others.
    EXPECT_EQ(sidebar.minimumWidth() < 215, c.narrower);
    EXPECT_EQ(inspector.minimumWidth() < 240, c.narrower);
    // Even with its limit lowered, a pane may not be squeezed below what its own content needs.
    EXPECT_GE(sidebar.width(), sidebar.minimumSizeHint().width());
    EXPECT_GE(inspector.width(), inspector.minimumSizeHint().width());
    // The panes stand at their least before the songs have less than the room they have in a window of
    // the least width.
    const QList<int> sizes = window().splitter().sizes();
    // With the panes at 215 and 240, a width of 920 leaves 465 for the songs and the splitter's
    // handles, which 457 fits into. The songs may have less only when both panes have nothing more
    // to give.
    EXPECT_TRUE(sizes[1] >= 457 ||
                (sizes[0] == sidebar.minimumWidth() && sizes[2] == inspector.minimumWidth()))
        << sizes[0] << " " << sizes[1] << " " << sizes[2];
  }

  // On a large screen again: the least size is the whole one, and the panes come back to their widths.
  window().setScreenArea(QRect(0, 0, 1920, 1080));
  EXPECT_EQ(window().contentMinimum(), QSize(920, 580));
  EXPECT_EQ(window().sidebarColumn().minimumWidth(), 215);
  EXPECT_EQ(window().inspectorPane().minimumWidth(), 240);
  window().resize(1220, 780);
  QCoreApplication::sendPostedEvents();
  // The usual widths have to be remembered through all the narrow layouts above, and not replaced
  // by the squeezed ones.
  EXPECT_EQ(window().splitter().sizes()[0], 244);
  EXPECT_EQ(window().splitter().sizes()[2], 280);
}

// On a screen narrower than the toolbar's labelled buttons (the sidebar collapsed), the buttons show their
// symbols and keep their help texts, and every item stays within the window; with room the labels come back.
TEST_F(MainWindowOnASmallScreen, AToolbarWithoutRoomForItsLabelsShowsTheSymbolsAlone) {
  window().setSidebarShown(false);
  auto& toolbar = child<QToolBar>("toolbar");
  auto* import = qobject_cast<QToolButton*>(toolbar.widgetForAction(&child<QAction>("importLibraries")));
  auto* details = qobject_cast<QToolButton*>(toolbar.widgetForAction(&child<QAction>("details")));
  ASSERT_NE(import, nullptr);
  ASSERT_NE(details, nullptr);
  QToolButton& add = child<QToolButton>("add");
  QPushButton& review = child<QPushButton>("reviewSync");
  // The push button for reviewing a sync has no such style and is left out. It keeps its text at
  // every width, as checked below.
  const auto labelled = [&] {
    return std::vector<Qt::ToolButtonStyle>{import->toolButtonStyle(), add.toolButtonStyle(),
                                            details->toolButtonStyle()};
  };
  const std::vector<Qt::ToolButtonStyle> withLabels(3, Qt::ToolButtonTextBesideIcon);
  const std::vector<Qt::ToolButtonStyle> symbolsAlone(3, Qt::ToolButtonIconOnly);
  // Narrow and wide take turns, so the labels have to go away, come back, go away again and come
  // back once more.
  for (const int width : {500, 920, 520, 1280}) {
    SCOPED_TRACE(width);
    window().setScreenArea(QRect(0, 0, width, 720));
    window().resize(1, 400);
    QCoreApplication::sendPostedEvents();
    ASSERT_LE(window().frameGeometry().width(), width);
    // Any limit between 520 and 920 would sort these four widths alike. The 900 belongs to the
    // test and is not the width at which the window switches.
    EXPECT_EQ(labelled(), width < 900 ? symbolsAlone : withLabels);
    for (QAction* action : toolbar.actions()) {
      const QWidget* item = toolbar.widgetForAction(action);
      if (action->isVisible() && item != nullptr) {
        // A toolbar that is too narrow hides the items that do not fit and moves them to its
        // extension menu. Their actions remain visible, so the widget itself has to be asked.
        EXPECT_TRUE(item->isVisible()) << item->metaObject()->className();
        EXPECT_TRUE(withinWindow(*item, window())) << item->metaObject()->className();
      }
    }
    EXPECT_EQ(test::shownText(review.text()), "Review Sync");
    // With the symbols alone, the tip is what tells the user what a button does, so it must not
    // depend on the style.
    EXPECT_EQ(import->toolTip(),
              QStringLiteral("Read current songs, playlists, and favorites from connected platforms"));
    EXPECT_EQ(add.toolTip(), QStringLiteral("Add a song, playlist, smart playlist, or import file"));
    EXPECT_EQ(details->toolTip(), QStringLiteral("Hide selection details"));
  }
}

TEST_F(MainWindowTest, ToolbarItemsCarryTheirTextsTipsAndSymbols) {
  QAction& import = child<QAction>("importLibraries");
  EXPECT_EQ(import.text(), QStringLiteral("Import Libraries"));
  EXPECT_EQ(import.toolTip(),
            QStringLiteral("Read current songs, playlists, and favorites from connected platforms"));
  EXPECT_EQ(symbolOf(import), QStringLiteral("arrow.clockwise"));
  QToolButton& add = child<QToolButton>("add");
  EXPECT_EQ(add.text(), QStringLiteral("Add"));
  EXPECT_EQ(add.toolTip(), QStringLiteral("Add a song, playlist, smart playlist, or import file"));
  EXPECT_EQ(symbolOf(add), QStringLiteral("plus"));
  std::vector<std::pair<QString, QString>> items;
  // Comparing the whole list of pairs checks the order and the separator's place as well as the
  // texts and symbols.
  for (const QAction* item : add.menu()->actions())
    items.emplace_back(item->isSeparator() ? QStringLiteral("-") : item->text(), symbolOf(*item));
  const std::vector<std::pair<QString, QString>> expectedItems = {
      {QStringLiteral("New Song…"), QStringLiteral("music.note")},
      {QStringLiteral("New Playlist…"), QStringLiteral("music.note.list")},
      {QStringLiteral("New Smart Playlist…"), QStringLiteral("gearshape.2")},
      {QStringLiteral("-"), QString()},
      {QStringLiteral("Import Playlist (CSV / M3U8 / JSON)…"), QStringLiteral("square.and.arrow.down")},
  };
  EXPECT_EQ(items, expectedItems);
  QPushButton& review = child<QPushButton>("reviewSync");
  EXPECT_EQ(review.text(), QStringLiteral("Review Sync"));
  EXPECT_EQ(review.toolTip(),
            QStringLiteral("Review changes, clean-slate wipe options, and backup plan before syncing"));
  QAction& details = child<QAction>("details");
  EXPECT_EQ(symbolOf(details), QStringLiteral("sidebar.trailing"));
  EXPECT_EQ(details.text(), QStringLiteral("Hide Details"));
  EXPECT_EQ(details.toolTip(), QStringLiteral("Hide selection details"));
  details.trigger();
  // The flag changes within the click, while the button's text and tip are compared only after the
  // queued refresh.
  EXPECT_FALSE(ui().showInspector());
  settle();
  EXPECT_EQ(details.text(), QStringLiteral("Show Details"));
  EXPECT_EQ(details.toolTip(), QStringLiteral("Show selection details"));
  EXPECT_FALSE(window().inspectorPane().isVisible());
  details.trigger();
  settle();
  EXPECT_TRUE(window().inspectorPane().isVisible());

  // The Add menu's editors are requested through the navigator.
  QSignalSpy playlistEditors(&ui(), &Navigator::playlistEditorChanged);
  // Entry 1 is "New Playlist…" in the list checked above, so the number has to change when the
  // menu's order does.
  add.menu()->actions()[1]->trigger();
  EXPECT_EQ(playlistEditors.count(), 1);
  ASSERT_TRUE(ui().playlistEditor().has_value());
}

TEST_F(MainWindowTest, WorkButtonsWaitWhileTheModelIsBusyOrNotReady) {
  QAction& import = child<QAction>("importLibraries");
  QPushButton& review = child<QPushButton>("reviewSync");
  QToolButton& add = child<QToolButton>("add");
  ASSERT_TRUE(import.isEnabled());
  ASSERT_TRUE(review.isEnabled());
  struct Case {
    std::string label;
    std::function<void()> apply;
    std::function<void()> undo;
  };
  // The busy state lasts as long as this object: the case creates it to begin and resets it to
  // end. It is declared before the cases, which hold a reference to it.
  std::unique_ptr<AppModel::BusyScope> busy;
  const std::vector<Case> cases = {
      {"busy", [&] { busy = std::make_unique<AppModel::BusyScope>(model()); }, [&] { busy.reset(); }},
      {"syncing", [&] { model().setIsSyncing(true); }, [&] { model().setIsSyncing(false); }},
      {"conflicts", [&] { model().setConflicts({MergeConflict{}}); }, [&] { model().setConflicts({}); }},
      {"removal warning", [&] { model().setPendingRemovalWarning("Remove 12 songs?"); },
       [&] { model().setPendingRemovalWarning(std::nullopt); }},
      {"cannot sync", [&] { model().setBackupState(BackupState::missing); },
       [&] { model().setBackupState(BackupState::demo); }},
  };
  // Each state is undone, and the buttons are seen enabled again, before the next begins. A
  // failure therefore points to the one state named in its label.
  for (const Case& c : cases) {
    c.apply();
    settle();
    EXPECT_FALSE(import.isEnabled()) << c.label;
    EXPECT_FALSE(review.isEnabled()) << c.label;
    // Adding a song or playlist does not wait for any of these states, so this button must not
    // share their condition.
    EXPECT_TRUE(add.isEnabled()) << c.label;
    c.undo();
    settle();
    EXPECT_TRUE(import.isEnabled()) << c.label;
    EXPECT_TRUE(review.isEnabled()) << c.label;
  }
}

TEST_F(MainWindowTest, SettingsLikePagesHideTheInspectorButKeepItsFlag) {
  QAction& details = child<QAction>("details");
  for (const Route& route : {Route::connections(), Route::history(), Route::setup()}) {
    ui().navigate(route);
    settle();
    EXPECT_FALSE(details.isEnabled());
    EXPECT_FALSE(window().inspectorPane().isVisible());
    // The pane is hidden by the page, not by the user's choice. As the flag stays set, the pane
    // returns below without anyone setting it.
    EXPECT_TRUE(ui().showInspector());
  }
  ui().navigate(Route::favorites());
  settle();
  EXPECT_TRUE(details.isEnabled());
  EXPECT_TRUE(window().inspectorPane().isVisible());
}

// Reads the texts a user can read in the window and keeps those that name a part of another desktop than
// the one the program runs on, each with the first place it was seen.
class ForeignWords {
 public:
  void check(const QString& where, const QString& text) {
    for (const char* word : {"Finder", "this Mac", "Keychain"}) {
      // Finds the word inside longer ones too and in any case, so a text with "pathfinder" would
      // be reported as well.
      if (text.contains(QLatin1String(word), Qt::CaseInsensitive))
        found_.try_emplace(text.toStdString(), where.toStdString());
    }
  }
  void checkTips(const QString& where, const QObject& object) {
    for (const char* property :
         {"toolTip", "statusTip", "whatsThis", "accessibleName", "accessibleDescription"})
      check(where + QLatin1Char(' ') + QLatin1String(property), object.property(property).toString());
  }
  void checkActions(const QString& where, const QList<QAction*>& actions) {
    for (QAction* action : actions) {
      // The path grows with each submenu, as in "menu > Add > New Song…", so a finding can be
      // traced to its entry.
      const QString here = where + QStringLiteral(" > ") + action->text();
      check(here, action->text());
      checkTips(here, *action);
      if (action->menu() != nullptr) checkActions(here, action->menu()->actions());
    }
  }
  void checkModel(const QString& where, const QAbstractItemModel& model, const QModelIndex& parent = {}) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
      for (int column = 0; column < model.columnCount(parent); ++column) {
        const QModelIndex index = model.index(row, column, parent);
        for (const int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::StatusTipRole)})
          check(where, model.data(index, role).toString());
        // By Qt's convention children hang under the first column. Descending from the other
        // columns as well could read the same rows more than once.
        if (column == 0 && model.hasChildren(index)) checkModel(where, model, index);
      }
    }
  }
  // Every shown widget of `top`: its text, placeholder, tips and, for lists, every line.
  void checkWidgets(const QString& where, QWidget& top) {
    check(where + QStringLiteral(" title"), top.windowTitle());
    for (QWidget* widget : top.findChildren<QWidget*>()) {
      // Pages not shown now are skipped, so the caller has to visit each page and call this again.
      if (!widget->isVisible()) continue;
      const QString here = where + QLatin1Char(' ') + QString::fromLatin1(widget->metaObject()->className());
      checkTips(here, *widget);
      if (auto* label = qobject_cast<QLabel*>(widget)) check(here, label->text());
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) check(here, button->text());
      if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        check(here, field->text());
        check(here, field->placeholderText());
      }
      // The model is read and not the drawn rows, so lines scrolled out of sight are covered too.
      if (auto* list = qobject_cast<QAbstractItemView*>(widget); list != nullptr && list->model() != nullptr)
        checkModel(here, *list->model());
      // A closed menu is a hidden widget and was skipped above. It is reached here through the
      // actions of the menu bar or button that owns it.
      checkActions(here, widget->actions());
    }
  }
  const std::map<std::string, std::string>& found() const { return found_; }

 private:
  std::map<std::string, std::string> found_;
};

// The menus, pages and song menus of the Demo window name the desktop's file manager, the computer and
// the keyring in the words of the desktop the program runs on.
TEST_F(MainWindowTest, NoMenuOrPageNamesAnotherDesktopsFileManagerComputerOrKeyring) {
  activate(window());
  ForeignWords words;
  // The window with its menu bar, with a song selected and on each page.
  const std::vector<std::string> ids = libraryIDs();
  // With a single song, the last menu case below would repeat the one before it instead of
  // covering several songs.
  ASSERT_GE(ids.size(), 2u);
  ui().setSelection({ids.front()});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  words.checkWidgets(QStringLiteral("one song selected"), window());

  std::vector<Route> routes = {Route::allSongs(),  Route::favorites(),   Route::duplicates(),
                               Route::unmatched(), Route::connections(), Route::history(),
                               Route::setup()};
  // The playlist page needs an id from the demo library, so it is added separately from the fixed
  // routes.
  routes.push_back(Route::playlist(model().index().sortedPlaylists().front()->id));
  for (const Route& route : routes) {
    ui().navigate(route);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    words.checkWidgets(window().windowTitle(), window());
  }

  // The song list's own menu on empty space, on one song and on several.
  ui().navigate(Route::allSongs());
  auto* page = window().findChild<LibraryView*>();
  ASSERT_NE(page, nullptr);
  for (const std::set<std::string>& clicked : {std::set<std::string>{}, std::set<std::string>{ids.front()},
                                               std::set<std::string>(ids.begin(), ids.end())}) {
    const SongContextMenu description(page->songList()->page(), model(), page->songList()->playback(),
                                      clicked);
    QMenu menu(&window());
    // The menu is filled but never opened, because opening it would wait for a user's choice. Its
    // actions can be read as they are.
    description.populate(menu, model(), ui(), page->songList()->playback());
    words.checkActions(QStringLiteral("song menu"), menu.actions());
  }
  // Compared with an empty map rather than asked whether it is empty, so a failure prints each
  // text found and where.
  EXPECT_EQ(words.found(), (std::map<std::string, std::string>{}));
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
