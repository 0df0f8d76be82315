#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/navigation/navigator/route.h"
#include "core/connectors/unmatched_track_report.h"
#include "core/engine/smart_playlist.h"
#include "core/model/library_index.h"
#include "core/model/track.h"

class QMimeData;

namespace mervane {

class AppModel;

// One line of the sidebar: a section heading, a page, a smart playlist, a playlist, the button that adds
// the smart playlist presets or the note that there are no playlists. Only lines with a route can be
// selected.
struct SidebarRow {
  enum class Kind { header, page, smartPlaylist, playlist, addPresets, noPlaylists };

  Kind kind = Kind::header;
  QString text{};
  std::string symbol{};
  // Shown at the trailing edge; 0 shows none.
  std::int64_t badge = 0;
  std::optional<Route> route{};
  // The smart playlist's or playlist's id.
  std::string id{};
  // A smart playlist's record and the songs it matched when the line was built, in library order (they
  // point into the index the model keeps with them, and are emptied when the app model's index is about to
  // be replaced).
  std::optional<SmartPlaylist> smartPlaylist{};
  std::vector<const Track*> matches{};
};

// The ids a drop of text items carries: each item split at every line feed, empty pieces skipped, the
// pieces kept as they are, in item order and then piece order.
std::vector<std::string> droppedTrackIDs(const QStringList& items);

// The sidebar's lines, built again from the app model whenever a value they show changes: the sections
// "Library", "Sync", "Smart Playlists" and "Playlists" with their counts. Playlist lines take text drops
// of song ids; a drop is refused when no piece names a song of the library, otherwise every piece goes to
// `AppModel::addTracks` as dropped. Main thread; the app model outlives it.
class SidebarModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    BadgeRole = Qt::UserRole + 1,
    KindRole,
    SymbolRole,
  };

  explicit SidebarModel(AppModel& model, QObject* parent = nullptr);

  const std::vector<SidebarRow>& rows() const { return rows_; }
  const SidebarRow& rowAt(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  // The row of the line with this route; -1 when no line has it.
  int rowOf(const Route& route) const;

  // Builds the lines again now. A change of the lines' order or kinds resets the model; otherwise only
  // their contents are reported changed.
  void rebuild();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  QStringList mimeTypes() const override;
  Qt::DropActions supportedDropActions() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 private:
  // The playlist a drop onto `parent` would go to, with the ids it carries; none when it is refused.
  std::optional<std::pair<std::string, std::vector<std::string>>> dropTarget(const QMimeData* data, int row,
                                                                             const QModelIndex& parent) const;

  // The songs each stored smart playlist matched, worked out again only when the library, the smart
  // playlists or the unmatched reports differ from last time: the state also changes for other reasons.
  struct SmartMatches {
    // Keeps the songs the matches point into.
    std::optional<LibraryIndex> index;
    std::vector<SmartPlaylist> smartPlaylists;
    std::vector<UnmatchedTrackReport> unmatchedReports;
    std::vector<std::vector<const Track*>> matches;
  };
  const SmartMatches& smartMatches();

  // Lets go of the index the smart playlists' matches point into; the lines are built again once the new
  // index is there.
  void releaseIndex();

  AppModel& model_;
  SmartMatches smartMatches_;
  std::vector<SidebarRow> rows_;
};

}  // namespace mervane
