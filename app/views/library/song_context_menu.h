#pragma once

#include <QString>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model/music_platform.h"
#include "core/model/track.h"

class QMenu;
class QWidget;

namespace mervane {

class AppModel;
class Navigator;
class SongPage;
class SongPlayback;

// What an item of the song list's context menu does.
enum class SongMenuCommand {
  newSong,
  newPlaylist,
  togglePlay,
  keepThisCopy,
  toggleFavorite,
  addToPlaylist,
  openOn,
  editSong,
  deleteSongs,
};

// One entry of the menu: an item, a divider, or the submenu of services (`children`).
struct SongMenuEntry {
  enum class Kind { item, divider, submenu };

  Kind kind = Kind::item;
  QString text{};
  std::string symbol{};
  SongMenuCommand command = SongMenuCommand::newSong;
  bool destructive = false;
  std::optional<MusicPlatform> platform{};
  std::vector<SongMenuEntry> children{};

  friend bool operator==(const SongMenuEntry&, const SongMenuEntry&) = default;
};

// The context menu of the song list for the ids a secondary click applies to, as a plain description,
// and what each item does. Only the ids on the page count: none gives the creation items, one found song
// the full menu for it, several the bulk items. Main thread.
class SongContextMenu {
 public:
  SongContextMenu(const SongPage& page, const AppModel& model, const SongPlayback& playback,
                  const std::set<std::string>& clicked);

  const std::vector<SongMenuEntry>& entries() const { return entries_; }
  // The ids the items act on, in page order.
  const std::vector<std::string>& ids() const { return ids_; }
  // The song of the one-song menu.
  const std::optional<Track>& song() const { return song_; }

  // Carries out an item's command.
  void perform(const SongMenuEntry& entry, AppModel& model, Navigator& ui, SongPlayback& playback) const;

  // Fills `menu` with the entries; triggering an item calls `perform`.
  void populate(QMenu& menu, AppModel& model, Navigator& ui, SongPlayback& playback) const;

 private:
  std::vector<std::string> ids_;
  std::optional<Track> song_;
  std::optional<std::string> inPlaylistID_;
  std::vector<SongMenuEntry> entries_;
};

}  // namespace mervane
