#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/model/app_model.h"
#include "app/navigation/window_state/command_context.h"

namespace mervane {

// The menu items whose text or enabled state depends on the window or the model.
enum class MenuCommand {
  newSong,
  newPlaylist,
  newSmartPlaylist,
  importLibraries,
  importPlaylistFile,
  checkDriftNow,
  reviewSyncPlan,
  createBackup,
  showBackups,
  exportLibraryJSON,
  find,
  toggleDetails,
  showAllSongs,
  showFavorites,
  showDuplicates,
  showUnmatched,
  showConnections,
  showHistory,
  showSetup,
  playPause,
  toggleFavorite,
  editSong,
  addToPlaylist,
  deleteSongs,
  setupGuideHelp,
};

// What the menus read: the focused main window's context (none while no main window is focused) and the
// model's live state.
struct MenuInputs {
  std::optional<CommandContext> context{};
  std::int64_t busyDepth = 0;
  bool isSyncing = false;
  bool driftCheckRunning = false;
  bool hasCurrentTrack = false;
  bool workspaceLoading = false;
};

// The text as shown (an ampersand is a literal one) and whether the item can be chosen.
struct MenuItemState {
  std::string text{};
  bool enabled = false;

  friend bool operator==(const MenuItemState&, const MenuItemState&) = default;
};

MenuInputs menuInputs(const AppModel& model, std::optional<CommandContext> context);

MenuItemState menuItemState(MenuCommand command, const MenuInputs& inputs);

}  // namespace mervane
