/*
 * Builds the menus of the main window and keeps their items in step with its state. The
 * constructor makes most items through add, which files them by command without a text; refresh
 * then works out the text and enabled state of each filed item. Undo, Redo and the sidebar item
 * stay out of that map and are updated on their own. Several Music handlers act on the context
 * saved by the last refresh, so refresh has to run whenever the selection or the active window
 * changes.
 */
#include "app/shell/menu_commands.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QUndoStack>
#include <QWindow>
#include <set>
#include <utility>

#include "app/navigation/window_state/visible_tracks.h"
#include "app/playback/playback_controller.h"
#include "app/views/library/song_page.h"
#include "app/views/plain_text.h"
#include "app/views/symbol_icon.h"

namespace mervane {

namespace {

QKeySequence keys(QKeyCombination combination) {
  return QKeySequence(combination);
}

}  // namespace

// Qt takes a single ampersand in an action's text as the mark of a mnemonic, so a name such as
// Rock & Roll must pass through here before setText.
QString menuItemText(const std::string& shown) {
  return withLiteralAmpersands(QString::fromStdString(shown));
}

MenuCommands::MenuCommands(MainWindow& window) : window_(window) {
  Navigator& ui = window.navigator();
  QMenuBar* bar = window.menuBar();

  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("fileMenu"));
  // The capture binds to the navigator itself, not to the local reference, so the handler stays
  // valid after the constructor returns, for as long as the navigator lives.
  add(file, MenuCommand::newSong, keys(Qt::CTRL | Qt::Key_N), [&ui] { ui.newTrack(); });
  add(file, MenuCommand::newPlaylist, keys(Qt::CTRL | Qt::SHIFT | Qt::Key_N),
      [&ui] { ui.setPlaylistEditor(PlaylistEditorRequest::make(std::nullopt)); });
  add(file, MenuCommand::newSmartPlaylist, keys(Qt::CTRL | Qt::ALT | Qt::Key_N),
      [&ui] { ui.setSmartPlaylistEditor(SmartPlaylistEditorRequest::make(std::nullopt)); });
  file->addSeparator();
  AppModel& model = window.model();
  add(file, MenuCommand::importLibraries, keys(Qt::CTRL | Qt::Key_R), [&model] { model.importLibraries(); });
  add(file, MenuCommand::importPlaylistFile, keys(Qt::CTRL | Qt::SHIFT | Qt::Key_I),
      [&model] { model.beginPlaylistFileImport(); });
  add(file, MenuCommand::checkDriftNow, {}, [&model] { model.checkDriftNow(false); });
  // Runs AppModel::prepareSyncPlan(overrideModes: none, onlyPlatforms: none) once the model offers it.
  add(file, MenuCommand::reviewSyncPlan, keys(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
      [&model] { model.prepareSyncPlan(); });
  file->addSeparator();
  add(file, MenuCommand::createBackup, keys(Qt::CTRL | Qt::SHIFT | Qt::Key_B),
      [&model] { model.createBackup("Manual verified backup"); });
  add(file, MenuCommand::showBackups, {}, [&model] { model.revealBackups(); });
  add(file, MenuCommand::exportLibraryJSON, keys(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
      [&model] { model.exportLibraryJSON(); });

  QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
  edit->setObjectName(QStringLiteral("editMenu"));
  QUndoStack& stack = window.undoStack();
  QAction* undo = edit->addAction(QStringLiteral("Undo"));
  undo->setObjectName(QStringLiteral("undo"));
  undo->setShortcut(keys(Qt::CTRL | Qt::Key_Z));
  QAction* redo = edit->addAction(QStringLiteral("Redo"));
  redo->setObjectName(QStringLiteral("redo"));
  redo->setShortcut(keys(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
  connect(undo, &QAction::triggered, &stack, &QUndoStack::undo);
  connect(redo, &QAction::triggered, &stack, &QUndoStack::redo);
  // The edit's name may hold an ampersand, which must not turn into a mnemonic.
  const auto updateUndo = [undo, redo, &stack] {
    // The stack alone decides these two items. An undo text of "Add song" gives "Undo Add song";
    // an empty one leaves the bare word.
    undo->setEnabled(stack.canUndo());
    undo->setText(stack.undoText().isEmpty()
                      ? QStringLiteral("Undo")
                      : QStringLiteral("Undo ") + menuItemText(stack.undoText().toStdString()));
    redo->setEnabled(stack.canRedo());
    redo->setText(stack.redoText().isEmpty()
                      ? QStringLiteral("Redo")
                      : QStringLiteral("Redo ") + menuItemText(stack.redoText().toStdString()));
  };
  connect(&stack, &QUndoStack::indexChanged, this, updateUndo);
  connect(&stack, &QUndoStack::cleanChanged, this, updateUndo);
  // The signals tell of later changes only, so the first state is set by hand.
  updateUndo();
  edit->addSeparator();
  add(edit, MenuCommand::find, keys(Qt::CTRL | Qt::Key_F), [&ui] { ui.find(); });

  QMenu* view = bar->addMenu(QStringLiteral("&View"));
  view->setObjectName(QStringLiteral("viewMenu"));
  sidebar_ = view->addAction(QStringLiteral("Hide Sidebar"));
  sidebar_->setObjectName(QStringLiteral("toggleSidebar"));
  // Reads the state at the moment of the click and flips it; the item's text follows at the next
  // refresh.
  connect(sidebar_, &QAction::triggered, this, [this] { window_.setSidebarShown(!window_.sidebarShown()); });
  view->addSeparator();
  add(view, MenuCommand::toggleDetails, keys(Qt::CTRL | Qt::ALT | Qt::Key_I),
      [&ui] { ui.toggleShowInspector(); });
  view->addSeparator();
  const std::pair<MenuCommand, Route> routes[] = {
      {MenuCommand::showAllSongs, Route::allSongs()},
      {MenuCommand::showFavorites, Route::favorites()},
      {MenuCommand::showDuplicates, Route::duplicates()},
      {MenuCommand::showUnmatched, Route::unmatched()},
      {MenuCommand::showConnections, Route::connections()},
      {MenuCommand::showHistory, Route::history()},
      {MenuCommand::showSetup, Route::setup()},
  };
  // The order of the table fixes the shortcuts, from Ctrl+1 for all songs to Ctrl+7 for setup, so
  // a row put in between moves those after it. The digits end at nine: a tenth row would get the
  // colon key.
  int digit = Qt::Key_1;
  for (const auto& [command, route] : routes) {
    // The route is captured by copy because the table is gone once the constructor returns.
    add(view, command, keys(Qt::CTRL | static_cast<Qt::Key>(digit++)), [&ui, route] { ui.navigate(route); });
  }

  QMenu* music = bar->addMenu(QStringLiteral("&Music"));
  music->setObjectName(QStringLiteral("musicMenu"));
  // Plays or pauses the one selected song; without one, pauses or resumes the current song.
  add(music, MenuCommand::playPause, {}, [this, &model] {
    // Read when the item is triggered, not when the menu is built, so this is the context of the
    // last refresh.
    if (context_ && context_->singleTrack)
      model.playback().togglePlay(*context_->singleTrack, model.demo());
    else
      model.playback().togglePauseResume();
  });
  music->addSeparator();
  add(music, MenuCommand::toggleFavorite, keys(Qt::CTRL | Qt::Key_L), [this, &model] {
    if (context_) model.toggleFavorite(context_->selectedTrackIDs);
  });
  add(music, MenuCommand::editSong, keys(Qt::CTRL | Qt::Key_E), [this, &ui] {
    if (context_ && context_->singleTrack) ui.editTrack(*context_->singleTrack);
  });
  add(music, MenuCommand::addToPlaylist, keys(Qt::CTRL | Qt::ALT | Qt::Key_P), [this, &ui, &model] {
    // In page order, as the song context menu and a drag of the rows hand them on.
    std::vector<std::string> ids;
    // The set serves to pick rows, and its own order does not matter: with c and a selected on a
    // page listing a, b, c, the request gets a, c. Without a context the list stays empty and the
    // request is still made.
    if (context_) {
      const std::set<std::string> selected(context_->selectedTrackIDs.begin(),
                                           context_->selectedTrackIDs.end());
      ids = SongPage(visibleTracks(model, ui), ui.route(), ui.query()).ordered(selected);
    }
    ui.setAddToPlaylistRequest(AddToPlaylistRequest::make(std::move(ids)));
  });
  music->addSeparator();
  add(music, MenuCommand::deleteSongs, {}, [this, &ui] {
    // The playlist is read afresh at the click, while the songs come from the last refresh. With
    // no context the request holds no songs and no playlist.
    const std::optional<CommandContext> now = focusedContext();
    ui.setDeleteTracksRequest(
        DeleteTracksRequest::make(context_ ? context_->selectedTrackIDs : std::vector<std::string>{},
                                  now ? now->playlistID : std::nullopt));
  });
  // The song items show the symbols of the song context menu.
  const std::pair<MenuCommand, const char*> symbols[] = {
      {MenuCommand::playPause, "play.fill"}, {MenuCommand::toggleFavorite, "heart"},
      {MenuCommand::editSong, "pencil"},     {MenuCommand::addToPlaylist, "text.badge.plus"},
      {MenuCommand::deleteSongs, "trash"},
  };
  // Must come after the items are added, since at throws for a command not yet in the map. Once is
  // enough, as refresh leaves icons alone.
  for (const auto& [command, symbol] : symbols) {
    actions_.at(command)->setIcon(menuSymbolIcon(symbol));
    actions_.at(command)->setProperty("symbol", QString::fromLatin1(symbol));
  }

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("helpMenu"));
  add(help, MenuCommand::setupGuideHelp, {}, [&ui] { ui.navigate(Route::setup()); });

  // The context depends on both the window's own state and which window is active, so the
  // application's focus signals are needed besides the window's.
  connect(&window, &MainWindow::contextChanged, this, &MenuCommands::refresh);
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &MenuCommands::refresh);
  connect(qApp, &QApplication::focusChanged, this, &MenuCommands::refresh);
  // Gives the items their first texts; until here those made by add are blank.
  refresh();
}

// The menu owns the new action and the map just points to it. Each command may be added once:
// emplace keeps the first entry, so a second action under the same command would never get a text.
// That is why the two items leading to the setup page have separate commands.
QAction* MenuCommands::add(QMenu* menu, MenuCommand command, const QKeySequence& shortcut,
                           std::function<void()> run) {
  QAction* action = menu->addAction(QString());
  action->setShortcut(shortcut);
  // An empty function is not connected, because calling it would throw.
  if (run) connect(action, &QAction::triggered, this, std::move(run));
  actions_.emplace(command, action);
  return action;
}

std::optional<CommandContext> MenuCommands::focusedContext() const {
  // Climbs from the active window through its parents, so a dialog opened from another dialog of
  // the main window still leads to it. No active window, or one whose parents do not include the
  // main window, ends the loop without a context.
  for (const QWidget* widget = QApplication::activeWindow(); widget != nullptr;
       widget = widget->parentWidget()) {
    if (widget == &window_) return window_.commandContext();
  }
  return std::nullopt;
}

void MenuCommands::refresh() {
  // Saved first, because the inputs below and the later clicks both use it. The inputs are then
  // worked out once, so all items are judged by the same state.
  context_ = focusedContext();
  const MenuInputs inputs = menuInputs(window_.model(), context_);
  for (const auto& [command, action] : actions_) {
    const MenuItemState state = menuItemState(command, inputs);
    action->setText(menuItemText(state.text));
    action->setEnabled(state.enabled);
  }
  sidebar_->setText(window_.sidebarShown() ? QStringLiteral("Hide Sidebar") : QStringLiteral("Show Sidebar"));
  // The text follows the sidebar even while another window is active, but the item can be used
  // only with a context.
  sidebar_->setEnabled(context_.has_value());
}

}  // namespace mervane
