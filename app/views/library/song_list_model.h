#pragma once

#include <QAbstractListModel>
#include <optional>
#include <string>

#include "app/views/library/song_page.h"
#include "app/views/library/track_row.h"
#include "core/model/music_platform.h"

namespace mervane {

class SongPlayback;

// The songs of the page as a flat list model, one row per song in page order, keyed by song id. Each row
// offers what `TrackRow` shows; the row's whole description comes from `rowAt`. It follows the playback's
// changes on its own: the changes of one event-loop turn redraw once the row of the song that was current
// and the row of the one that is. Main thread; the playback outlives the model.
class SongListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    TrackIDRole = Qt::UserRole + 1,
    SecondLineRole,
    LengthRole,
    DuplicateTagRole,
    IsPlayingRole,
    IsCurrentRole,
  };

  // The roles a change of the current song or of its playing flag changes.
  static QList<int> playbackRoles();

  explicit SongListModel(const SongPlayback& playback, QObject* parent = nullptr);

  // Replaces the songs (a model reset); views keep their selection through the ids.
  void setPage(SongPage page);
  const SongPage& page() const { return page_; }
  void setMasterPlatform(std::optional<MusicPlatform> master);
  // Whether rows add the album; rows that carry duplicate tags always do.
  void setShowAlbum(bool show);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The row's description; the row must exist.
  TrackRow rowAt(int row) const;
  const Track& trackAt(int row) const { return *page_.tracks()[static_cast<std::size_t>(row)]; }

 private:
  // Queues one update for the turn's playback changes.
  void playbackChanged();
  // Redraws the rows of the song drawn as current before and of the current one, when either changed.
  void updatePlaybackRows();
  void redrawRowOf(const std::string& trackID);

  const SongPlayback& playback_;
  // The current song and its playing flag as the rows last showed them.
  std::optional<std::string> shownCurrent_;
  bool shownPlaying_ = false;
  bool playbackUpdateQueued_ = false;
  SongPage page_;
  std::optional<MusicPlatform> master_;
  bool showAlbum_ = true;
};

}  // namespace mervane
