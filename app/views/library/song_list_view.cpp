/*
 * Keeps two selections in step, the rows selected in the Qt view and the song ids held by the
 * navigator, and turns keys, clicks and drags into playback, delete requests and menus. A change
 * made in the view goes through viewSelectionChanged to the navigator; a navigator change or a new
 * page comes back through applyNavigatorSelection. Both directions share mirroring_, which stops
 * one write from setting off the other. Rows are looked up in the page held by the list model,
 * while keys, drags and menus act on the navigator's selection, which can also hold ids that are
 * not on the page.
 */
#include "app/views/library/song_list_view.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScopedValueRollback>
#include <algorithm>
#include <iterator>
#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/focus_ring.h"
#include "app/views/library/row_artwork.h"
#include "app/views/library/song_context_menu.h"
#include "app/views/library/song_playback.h"
#include "app/views/library/track_row_delegate.h"

namespace mervane {

SongListView::SongListView(AppModel& model, Navigator& ui, SongPlayback& playback, QWidget* parent)
    : QListView(parent),
      model_(model),
      ui_(ui),
      playback_(playback),
      songs_(new SongListModel(playback, this)) {
  // The callback looks the row up when it is called, so it plays from the page shown at that
  // moment.
  delegate_ = new TrackRowDelegate(
      *songs_, [this](int row) { playback_.togglePlay(songs_->trackAt(row), model_.demo()); }, this);
  delegate_->setArtwork(new RowArtwork(
      model_.artworkStore(), *this, [this](int row) -> const Track& { return songs_->trackAt(row); }, this));
  setModel(songs_);
  setItemDelegate(delegate_);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformItemSizes(true);
  setMouseTracking(true);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAccessibleName(QStringLiteral("Songs"));
  new FocusRing(*this);
  // The signal below only brings later changes, so the present value is copied once here.
  songs_->setMasterPlatform(model_.state().masterPlatform);
  connect(&model_, &AppModel::stateChanged, this,
          [this] { songs_->setMasterPlatform(model_.state().masterPlatform); });
  // setModel gives the view its selection model, so this connection has to come after it.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &SongListView::viewSelectionChanged);
  connect(&ui_, &Navigator::selectionChanged, this, &SongListView::applyNavigatorSelection);
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) playOne({songs_->trackAt(index.row()).id});
  });
}

void SongListView::setPage(SongPage page) {
  {
    // The reset empties the view's selection; the navigator keeps its ids and they are applied again.
    const QScopedValueRollback guard(mirroring_, true);
    songs_->setPage(std::move(page));
  }
  // The guard must be gone by now: applyNavigatorSelection returns at once while mirroring_ is
  // set, and the songs would stay unselected.
  applyNavigatorSelection();
}

bool SongListView::updateAlbumColumn(int width) {
  const bool wide = width >= kAlbumWidth;
  // The flag starts as true, so a first width of 620 changes nothing and a first width of 619
  // emits the signal.
  if (wide == showAlbumColumn_) return false;
  showAlbumColumn_ = wide;
  songs_->setShowAlbum(wide);
  Q_EMIT showAlbumColumnChanged(wide);
  return true;
}

std::set<std::string> SongListView::viewSelection() const {
  // Sorted first, so that the set is filled in one linear pass even for a whole library.
  std::vector<std::string> ids;
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    for (int row = range.top(); row <= range.bottom(); ++row)
      ids.push_back(songs_->trackAt(row).id);
  }
  std::sort(ids.begin(), ids.end());
  return std::set<std::string>(std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
}

void SongListView::viewSelectionChanged() {
  if (mirroring_) return;
  std::set<std::string> ids = viewSelection();
  if (ids == ui_.selection()) return;
  // The navigator's set is replaced whole, so a selection made in the view drops ids kept for
  // songs that are not on the page.
  const QScopedValueRollback guard(mirroring_, true);
  ui_.setSelection(std::move(ids));
}

void SongListView::applyNavigatorSelection() {
  if (mirroring_) return;
  if (viewSelection() == ui_.selection()) return;
  std::vector<int> rows;
  rows.reserve(ui_.selection().size());
  for (const std::string& id : ui_.selection()) {
    const int row = songs_->page().rowOf(id);
    if (row >= 0) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  QItemSelection selection;
  // Neighbouring rows are joined into one range: rows 0, 1, 2 and 5 become 0 to 2 and 5 to 5, so
  // selecting a whole page costs a single range.
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t end = i;
    while (end + 1 < rows.size() && rows[end + 1] == rows[end] + 1)
      ++end;
    selection.select(songs_->index(rows[i]), songs_->index(rows[end]));
    i = end + 1;
  }
  // select emits selectionChanged before it returns. Without the guard, viewSelectionChanged would
  // write the page's rows back and the navigator would lose its ids for songs not shown.
  const QScopedValueRollback guard(mirroring_, true);
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

QString SongListView::dragText(int row) const {
  return QString::fromStdString(songs_->page().dragPayload(songs_->trackAt(row).id, ui_.selection()));
}

void SongListView::playOne(const std::set<std::string>& ids) {
  if (ids.size() != 1) return;
  // The id is looked up in the whole library, not in the page; an id that is no longer there plays
  // nothing.
  if (const Track* track = model_.index().track(*ids.begin())) playback_.togglePlay(*track, model_.demo());
}

std::set<std::string> SongListView::contextIDs(const QPoint& position) const {
  const QModelIndex index = indexAt(position);
  if (!index.isValid()) return {};
  const std::string& id = songs_->trackAt(index.row()).id;
  if (ui_.selection().contains(id)) return ui_.selection();
  return {id};
}

bool SongListView::event(QEvent* event) {
  // While the list has focus its keys win over window shortcuts bound to the same keys.
  if (event->type() == QEvent::ShortcutOverride) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Accepting the override makes Qt deliver the key as an ordinary key press, which
    // keyPressEvent then handles. With a modifier held, the key stays free for shortcuts.
    if (key->modifiers() == Qt::NoModifier &&
        (key->key() == Qt::Key_Space || key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace)) {
      event->accept();
      return true;
    }
  }
  return QListView::event(event);
}

void SongListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    const std::set<std::string>& selection = ui_.selection();
    if (selection.size() == 1) {
      if (const Track* track = model_.index().track(*selection.begin())) {
        playback_.togglePlay(*track, model_.demo());
        event->accept();
        return;
      }
    }
    // Reached when the selection does not name exactly one song of the library: Space then pauses
    // or resumes whatever is current.
    if (playback_.currentTrackID()) {
      playback_.togglePauseResume();
      event->accept();
      return;
    }
    // Left to the parent widget, and not passed to QListView, whose own handling of Space could
    // change the selection.
    event->ignore();
    return;
  }
  if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
    // With no selected song on the page there is no request, yet the key still counts as handled.
    if (auto request = songs_->page().deleteRequest(ui_.selection()))
      ui_.setDeleteTracksRequest(std::move(request));
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void SongListView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // The viewport is measured because a scroll bar takes its width from the rows.
  updateAlbumColumn(viewport()->width());
}

void SongListView::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  // Kept for startDrag, which runs only after the mouse has moved and may be over another row; -1
  // means the press hit no row.
  pressedRow_ = index.isValid() ? index.row() : -1;
  QListView::mousePressEvent(event);
}

void SongListView::startDrag(Qt::DropActions supportedActions) {
  int row = pressedRow_;
  // The page may have become shorter since the press, so a row past its end gives way to the
  // current one, which is -1 when there is none.
  if (row < 0 || row >= songs_->rowCount()) row = currentIndex().row();
  if (row < 0) return;
  auto* data = new QMimeData;
  data->setText(dragText(row));
  auto* drag = new QDrag(this);
  // The drag takes ownership of the data.
  drag->setMimeData(data);
  // Copy alone is offered whenever it is supported. The call returns when the drag has ended.
  drag->exec(supportedActions & Qt::CopyAction ? Qt::CopyAction : supportedActions);
}

void SongListView::contextMenuEvent(QContextMenuEvent* event) {
  // The ids are settled before the menu opens, and exec waits until it closes, so both local
  // objects outlast the chosen action.
  const SongContextMenu description(songs_->page(), model_, playback_, contextIDs(event->pos()));
  QMenu menu(this);
  description.populate(menu, model_, ui_, playback_);
  menu.exec(event->globalPos());
}

}  // namespace mervane
