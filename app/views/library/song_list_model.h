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
// offers what `TrackRow` shows; the row's whole description comes from `rowAt`. Main thread.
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

  explicit SongListModel(const SongPlayback& playback, QObject* parent = nullptr);

  // Replaces the songs (a model reset); views keep their selection through the ids.
  void setPage(SongPage page);
  const SongPage& page() const { return page_; }
  void setMasterPlatform(std::optional<MusicPlatform> master);
  // Whether rows add the album; rows that carry duplicate tags always do.
  void setShowAlbum(bool show);
  // Playback changed: every row is redrawn.
  void refreshPlayback();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The row's description; the row must exist.
  TrackRow rowAt(int row) const;
  const Track& trackAt(int row) const { return *page_.tracks()[static_cast<std::size_t>(row)]; }

 private:
  const SongPlayback& playback_;
  SongPage page_;
  std::optional<MusicPlatform> master_;
  bool showAlbum_ = true;
};

}  // namespace mervane
