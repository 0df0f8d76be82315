#include "app/views/library/song_list_model.h"

#include <utility>

#include "app/views/library/song_playback.h"

namespace mervane {

QList<int> SongListModel::playbackRoles() {
  return {IsPlayingRole, IsCurrentRole, Qt::AccessibleTextRole};
}

SongListModel::SongListModel(const SongPlayback& playback, QObject* parent)
    : QAbstractListModel(parent),
      playback_(playback),
      shownCurrent_(playback.currentTrackID()),
      shownPlaying_(shownCurrent_ && playback.isPlayingTrack(*shownCurrent_)) {
  connect(&playback_, &SongPlayback::changed, this, &SongListModel::playbackChanged);
}

void SongListModel::setPage(SongPage page) {
  if (page.sameRowsAs(page_)) {
    // The same songs in the same rows (an edit changed what they show): the rows are told to draw again,
    // and the view keeps its selection, current row and scroll position.
    page_ = std::move(page);
    if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
    return;
  }
  beginResetModel();
  page_ = std::move(page);
  endResetModel();
}

void SongListModel::setMasterPlatform(std::optional<MusicPlatform> master) {
  if (master_ == master) return;
  master_ = master;
  if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

void SongListModel::setShowAlbum(bool show) {
  if (showAlbum_ == show) return;
  showAlbum_ = show;
  if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {SecondLineRole});
}

void SongListModel::playbackChanged() {
  // One change of song is told as several steps (the old song halts, the new one becomes current, then
  // plays); they are drawn together.
  if (playbackUpdateQueued_) return;
  playbackUpdateQueued_ = true;
  QMetaObject::invokeMethod(this, &SongListModel::updatePlaybackRows, Qt::QueuedConnection);
}

void SongListModel::updatePlaybackRows() {
  playbackUpdateQueued_ = false;
  std::optional<std::string> current = playback_.currentTrackID();
  const bool playing = current && playback_.isPlayingTrack(*current);
  if (current == shownCurrent_ && playing == shownPlaying_) return;
  const std::optional<std::string> before = std::exchange(shownCurrent_, std::move(current));
  shownPlaying_ = playing;
  if (before && before != shownCurrent_) redrawRowOf(*before);
  if (shownCurrent_) redrawRowOf(*shownCurrent_);
}

void SongListModel::redrawRowOf(const std::string& trackID) {
  const int row = page_.rowOf(trackID);
  if (row >= 0) Q_EMIT dataChanged(index(row), index(row), playbackRoles());
}

int SongListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(page_.tracks().size());
}

Qt::ItemFlags SongListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

TrackRow SongListModel::rowAt(int row) const {
  const Track& track = trackAt(row);
  const std::optional<std::string> current = playback_.currentTrackID();
  TrackRow result{.track = track,
                  .isPlaying = playback_.isPlayingTrack(track.id),
                  .isCurrent = current == track.id,
                  .masterPlatform = master_,
                  .showAlbum = page_.showsDuplicateMarks() || showAlbum_};
  if (page_.showsDuplicateMarks())
    result.duplicateMark =
        page_.activeDuplicateExtraIDs().contains(track.id) ? DuplicateMark::remove : DuplicateMark::keep;
  return result;
}

QVariant SongListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const int row = index.row();
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(trackAt(row).displayTitle());
    case Qt::AccessibleTextRole:
      return rowAt(row).accessibleText();
    case TrackIDRole:
      return QString::fromStdString(trackAt(row).id);
    case SecondLineRole:
      return rowAt(row).secondLine();
    case LengthRole:
      return QString::fromStdString(trackAt(row).formattedDuration());
    case DuplicateTagRole:
      return rowAt(row).duplicateTag();
    case IsPlayingRole:
      return playback_.isPlayingTrack(trackAt(row).id);
    case IsCurrentRole:
      return playback_.currentTrackID() == trackAt(row).id;
    default:
      return {};
  }
}

}  // namespace mervane
