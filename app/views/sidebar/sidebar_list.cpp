/*
 * Keeps the view's selected line and the navigator's route equal. Route changes and model resets
 * arrive in applyRoute(), which moves the selection with mirroring_ set so that
 * viewSelectionChanged() stays quiet; a selection made by the user takes the other way and
 * navigates. A mouse press is remembered in pressedRow_, and a release on the same line goes to
 * activate(), which also serves the presets line. Context menus are filled by the kind of line,
 * and their handlers work on copies or look the data up again when chosen.
 */
#include "app/views/sidebar/sidebar_list.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScopedValueRollback>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/focus_ring.h"
#include "app/views/sidebar/sidebar_row_delegate.h"
#include "app/views/symbol_icon.h"

namespace mervane {

namespace {

// `text` as menus take it: a doubled "&&" shows one ampersand.
QAction* addItem(QMenu& menu, const char* symbol, const QString& text, bool destructive = false) {
  // A null `symbol` gives an item without an icon. The properties change nothing in the menu by
  // themselves; they let code that holds the action tell its symbol and whether it is destructive.
  QAction* action = symbol ? menu.addAction(menuSymbolIcon(symbol), text) : menu.addAction(text);
  if (symbol) action->setProperty("symbol", QString::fromUtf8(symbol));
  if (destructive) action->setProperty("destructive", true);
  return action;
}

QString formatItem(PlaylistTransferFormat format) {
  switch (format) {
    case PlaylistTransferFormat::csv:
      return QStringLiteral("Export CSV\u2026");
    case PlaylistTransferFormat::m3u8:
      return QStringLiteral("Export M3U8\u2026");
    case PlaylistTransferFormat::json:
      return QStringLiteral("Export JSON\u2026");
  }
  return {};
}

}  // namespace

SidebarList::SidebarList(AppModel& model, Navigator& ui, QWidget* parent)
    : QListView(parent), model_(model), ui_(ui), lines_(new SidebarModel(model, this)) {
  setModel(lines_);
  setItemDelegate(new SidebarRowDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);
  setIconSize(QSize(18, 18));
  setAccessibleName(QStringLiteral("Sidebar"));
  setDragDropMode(QAbstractItemView::DropOnly);
  // Every drop lands on a line, never between two.
  setDragDropOverwriteMode(true);
  setDropIndicatorShown(true);
  setDefaultDropAction(Qt::CopyAction);
  new FocusRing(*this);
  // Connected after setModel(), which installs a new selection model; an earlier connection would
  // not watch the one in use.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &SidebarList::viewSelectionChanged);
  // A reset empties the selection, so the route's line has to be selected again. Slots run in the
  // order they were connected, so this one runs after the view's own handling of the reset,
  // connected in setModel().
  connect(lines_, &QAbstractItemModel::modelReset, this, &SidebarList::applyRoute);
  connect(&ui_, &Navigator::routeChanged, this, &SidebarList::applyRoute);
  applyRoute();
}

int SidebarList::selectedRow() const {
  const QModelIndexList selected = selectionModel()->selectedRows();
  return selected.isEmpty() ? -1 : selected.front().row();
}

void SidebarList::applyRoute() {
  const int row = lines_->rowOf(ui_.route());
  // When the route has no line and nothing is selected, both sides are -1; the second test lets
  // that case go on to the harmless clearing below.
  if (row == selectedRow() && row >= 0) return;
  // The selection signal is sent during the calls below, while the flag is set. The guard puts the
  // old value back on both ways out.
  const QScopedValueRollback guard(mirroring_, true);
  if (row < 0) {
    selectionModel()->clearSelection();
    return;
  }
  // Moves the current line along with the selection, so that the arrow keys go on from the route's
  // line.
  selectionModel()->setCurrentIndex(lines_->index(row), QItemSelectionModel::ClearAndSelect);
}

void SidebarList::viewSelectionChanged() {
  if (mirroring_) return;
  const int row = selectedRow();
  // The page never becomes empty: a selection of nothing shows the route's line again.
  if (row < 0 || !lines_->rowAt(row).route) {
    applyRoute();
    return;
  }
  // Taken as a copy: a reference into the lines would be left dangling if they were rebuilt while
  // navigate() runs.
  const Route route = *lines_->rowAt(row).route;
  ui_.navigate(route);
}

QItemSelectionModel::SelectionFlags SidebarList::selectionCommand(const QModelIndex& index,
                                                                  const QEvent* event) const {
  // A heading or the empty space below the lines leaves the selection as it is.
  if (!index.isValid() || !(lines_->flags(index) & Qt::ItemIsSelectable))
    return QItemSelectionModel::NoUpdate;
  if (event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
                event->type() == QEvent::MouseButtonRelease)) {
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    // During a drag the held button is in buttons() and button() is empty; on release the left
    // button is only in button(), so either one counts. A right press has it in neither, and the
    // page stays while the context menu opens.
    if (!(mouse->buttons() & Qt::LeftButton) && mouse->button() != Qt::LeftButton)
      return QItemSelectionModel::NoUpdate;
  }
  // Never a toggle: a line can only be replaced by another, not unselected.
  return QItemSelectionModel::ClearAndSelect;
}

void SidebarList::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  pressedRow_ = event->button() == Qt::LeftButton && index.isValid() ? index.row() : -1;
  // A Ctrl+click on the selected line would unselect it; it is ignored altogether.
  if (pressedRow_ >= 0 && (event->modifiers() & Qt::ControlModifier) && pressedRow_ == selectedRow()) {
    // With -1 here the release that follows activates nothing, so the search text survives as
    // well.
    pressedRow_ = -1;
    event->accept();
    return;
  }
  QListView::mousePressEvent(event);
}

void SidebarList::mouseReleaseEvent(QMouseEvent* event) {
  // Taken and reset before anything else, so no way out of this method leaves an old press behind
  // for the next release.
  const int pressed = pressedRow_;
  pressedRow_ = -1;
  QListView::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || pressed < 0) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  // A release on another line is no click. On a newly selected line the press has already
  // navigated through viewSelectionChanged() and this repeats it; on the line already selected the
  // press changes nothing, and only this call navigates.
  if (index.isValid() && index.row() == pressed) activate(pressed);
}

void SidebarList::keyPressEvent(QKeyEvent* event) {
  // The presets line is a button: Return, Enter and Space press it.
  const QModelIndex current = currentIndex();
  const bool press =
      event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
  // Tests the current line, not the selected one, because the keyboard position can stand on a
  // line without selecting it.
  if (press && event->modifiers() == Qt::NoModifier && current.isValid() &&
      lines_->rowAt(current.row()).kind == SidebarRow::Kind::addPresets) {
    activate(current.row());
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void SidebarList::activate(int row) {
  if (row < 0 || row >= lines_->rowCount()) return;
  const SidebarRow& line = lines_->rowAt(row);
  if (line.kind == SidebarRow::Kind::addPresets) {
    // Nothing after this call may use `line`: adding the presets changes the lines it was taken
    // from.
    model_.addSmartPlaylistPresets();
    return;
  }
  // Also for the line already selected: the search text is cleared.
  if (line.route) {
    const Route route = *line.route;
    ui_.navigate(route);
  }
}

void SidebarList::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex index = indexAt(event->pos());
  if (!index.isValid()) return;
  QMenu menu(this);
  populateMenu(menu, index.row());
  // exec() returns only once the menu has closed, so the menu can live on the stack. Lines without
  // a menu leave it empty, and no empty box pops up.
  if (!menu.isEmpty()) menu.exec(event->globalPos());
}

void SidebarList::populateMenu(QMenu& menu, int row) {
  if (row < 0 || row >= lines_->rowCount()) return;
  const SidebarRow& line = lines_->rowAt(row);
  // A copy, because the handlers below run after this method has returned and cannot hold on to
  // `line`.
  const std::string id = line.id;

  if (line.kind == SidebarRow::Kind::smartPlaylist) {
    SmartPlaylist smart;
    smart.id = id;
    // A line that carries no smart playlist still gives one with the right id, which is what the
    // route lookups below go by.
    if (line.smartPlaylist) smart = *line.smartPlaylist;
    connect(addItem(menu, "slider.horizontal.3", QStringLiteral("Edit Rules\u2026")), &QAction::triggered,
            this, [this, smart] { ui_.setSmartPlaylistEditor(SmartPlaylistEditorRequest::make(smart)); });
    QMenu* exports = menu.addMenu(QStringLiteral("Export Tracks"));
    for (const PlaylistTransferFormat format :
         {PlaylistTransferFormat::csv, PlaylistTransferFormat::m3u8, PlaylistTransferFormat::json}) {
      connect(addItem(*exports, nullptr, formatItem(format)), &QAction::triggered, this,
              [this, smart, format] {
                // The songs the line counted when it was last built.
                std::vector<Track> songs;
                // The line is looked up anew, since rows may have moved while the menu was open.
                // If it has gone, rowOf() gives -1 and `songs` stays empty.
                const int current = lines_->rowOf(Route::smartPlaylist(smart.id));
                if (current >= 0) {
                  for (const Track* track : lines_->rowAt(current).matches)
                    songs.push_back(*track);
                }
                model_.exportTracks(songs, smart.displayName(), format);
              });
    }
    menu.addSeparator();
    connect(addItem(menu, "trash", QStringLiteral("Delete Smart Playlist"), true), &QAction::triggered, this,
            [this, smart] {
              model_.deleteSmartPlaylist(smart);
              // Deleting does not change the route, so it can still be compared here. Someone on
              // the deleted page is taken to all songs; on any other page the route, selection and
              // search text stay.
              if (ui_.route() == Route::smartPlaylist(smart.id)) ui_.navigate(Route::allSongs());
            });
    return;
  }

  if (line.kind == SidebarRow::Kind::playlist) {
    // Looked up when chosen, so that the item acts on the playlist as it is then.
    const auto withPlaylist = [this, id](auto action) {
      return [this, id, action] {
        // A playlist that has gone makes the item do nothing. The action gets its own copy, so it
        // does not depend on the index's pointer while it changes the model or the navigator.
        if (const Playlist* playlist = model_.index().playlist(id)) action(Playlist(*playlist));
      };
    };
    connect(addItem(menu, "pencil", QStringLiteral("Edit Playlist && Metadata\u2026")), &QAction::triggered,
            this, withPlaylist([this](Playlist playlist) {
              ui_.setPlaylistEditor(PlaylistEditorRequest::make(std::move(playlist)));
            }));
    QMenu* exports = menu.addMenu(QStringLiteral("Export Playlist"));
    for (const PlaylistTransferFormat format :
         {PlaylistTransferFormat::m3u8, PlaylistTransferFormat::csv, PlaylistTransferFormat::json}) {
      connect(addItem(*exports, nullptr, formatItem(format)), &QAction::triggered, this,
              withPlaylist(
                  [this, format](const Playlist& playlist) { model_.exportPlaylist(playlist, format); }));
    }
    menu.addSeparator();
    connect(addItem(menu, "trash", QStringLiteral("Delete Playlist\u2026"), true), &QAction::triggered, this,
            withPlaylist([this](Playlist playlist) {
              // Only places a request with the navigator and removes nothing, unlike the smart
              // playlist's item above, which deletes at once.
              ui_.setDeletePlaylistRequest(DeletePlaylistRequest::make(std::move(playlist)));
            }));
  }
}

}  // namespace mervane
