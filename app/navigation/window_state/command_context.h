#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "core/model/track.h"

namespace mervane {

// What the menu bar needs to know about the focused main window: whether it shows a song list, the routed
// playlist (only while no search is active), the selected songs, the inspector flag, whether work that
// changes the library must wait, and the mode.
struct CommandContext {
  bool isLibrary = false;
  std::optional<std::string> playlistID{};
  std::vector<std::string> selectedTrackIDs{};
  std::optional<Track> singleTrack{};
  bool showInspector = false;
  bool blocked = false;
  bool demo = false;

  friend bool operator==(const CommandContext&, const CommandContext&) = default;
};

// The model is busy, syncing, waiting for conflict choices or a removal confirmation, or not ready to sync.
bool commandsBlocked(const AppModel& model);

// Every Review Sync the window offers: blocked as the commands are, and also while the model holds sync
// reviews back (a drift check runs), when it would ignore the request.
bool reviewSyncBlocked(const AppModel& model);

// Why a button that starts an import or a sync is held back when the reason is one the user can act on,
// the workspace lacking its verified backup: "Connect a music service first." while nothing is connected
// (there is nothing to back up from yet), else "Create a verified backup first."; nothing when the backup
// holds nothing back. A tooltip of the disabled button says it.
std::optional<std::string> heldBackForBackup(const AppModel& model);

// The context of a main window showing this model and navigator. Reads only; main thread.
CommandContext commandContext(const AppModel& model, const Navigator& ui);

}  // namespace mervane
