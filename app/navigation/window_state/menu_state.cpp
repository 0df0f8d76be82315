/*
 * Works out the text and enabled state of the menu items from a plain set of inputs. menuInputs
 * gathers these from the model and the focused window's context, and menuItemState then decides
 * without touching the model, so the rules can be tested with hand-made inputs. A few conditions
 * computed up front are shared by the items.
 */
#include "app/navigation/window_state/menu_state.h"

#include "app/words/platform_words.h"

namespace mervane {

// The context is moved into the result; the other values are read from the model at the time of
// the call, so the result is a snapshot.
MenuInputs menuInputs(const AppModel& model, std::optional<CommandContext> context) {
  return MenuInputs{.context = std::move(context),
                    .busyDepth = model.busyDepth(),
                    .isSyncing = model.isSyncing(),
                    .driftCheckRunning = model.driftCheckRunning(),
                    .hasCurrentTrack = model.playback().currentTrack().has_value(),
                    .workspaceLoading = model.workspaceLoading()};
}

MenuItemState menuItemState(MenuCommand command, const MenuInputs& inputs) {
  const bool hasContext = inputs.context.has_value();
  // No window counts as blocked. The check for a context comes first because reading an empty
  // optional would be undefined.
  const bool blocked = !hasContext || inputs.context->blocked;
  // Weaker than not blocked: open conflicts or a missing backup do not count here.
  const bool idle = inputs.busyDepth == 0 && !inputs.isSyncing;
  const bool hasSelection = hasContext && !inputs.context->selectedTrackIDs.empty();
  const bool hasSingleTrack = hasContext && inputs.context->singleTrack.has_value();
  const bool makesSongs = hasContext && !inputs.workspaceLoading;
  switch (command) {
    // The same rule as the toolbar's Add menu, which offers them once the workspace has loaded: a new song
    // or playlist is a local edit and needs neither a backup nor an idle model.
    case MenuCommand::newSong:
      return {"New Song…", makesSongs};
    case MenuCommand::newPlaylist:
      return {"New Playlist…", makesSongs};
    case MenuCommand::newSmartPlaylist:
      return {"New Smart Playlist…", makesSongs};
    case MenuCommand::importLibraries:
      return {"Import Libraries", !blocked};
    case MenuCommand::importPlaylistFile:
      return {"Import Playlist (CSV / M3U8 / JSON)…", hasContext && idle};
    case MenuCommand::checkDriftNow:
      return {"Check Sync Drift Now", hasContext && idle && !inputs.driftCheckRunning};
    case MenuCommand::reviewSyncPlan:
      return {"Review Sync Plan…", !blocked && !inputs.driftCheckRunning};
    case MenuCommand::createBackup:
      // Asks for idle and not for unblocked: a missing backup itself blocks commands, so the
      // stricter rule would disable the very item that creates one.
      return {"Create Verified Backup", hasContext && idle};
    case MenuCommand::showBackups:
      // Needs no window, so it stays enabled even with no context.
      return {std::string("Show Backups in ") + kFileManagerName, true};
    case MenuCommand::exportLibraryJSON:
      return {"Export Library as JSON…", hasContext};
    case MenuCommand::find:
      return {"Find", hasContext};
    case MenuCommand::toggleDetails:
      // Without a context the text falls back to "Show Details" and the item is off. On a page
      // that is no song list the text still follows the inspector flag.
      return {hasContext && inputs.context->showInspector ? "Hide Details" : "Show Details",
              hasContext && inputs.context->isLibrary};
    case MenuCommand::showAllSongs:
      return {"All Songs", hasContext};
    case MenuCommand::showFavorites:
      return {"Favorites", hasContext};
    case MenuCommand::showDuplicates:
      return {"Duplicates", hasContext};
    case MenuCommand::showUnmatched:
      return {"Unmatched", hasContext};
    case MenuCommand::showConnections:
      return {"Connections & Master", hasContext};
    case MenuCommand::showHistory:
      return {"Backups & History", hasContext};
    case MenuCommand::showSetup:
      return {"Setup Guide", hasContext};
    case MenuCommand::playPause:
      // Either a single selected song or a current one is enough, so this works without a window
      // while a song is current, and also while commands are blocked.
      return {"Play / Pause", hasSingleTrack || inputs.hasCurrentTrack};
    case MenuCommand::toggleFavorite:
      return {"Toggle Favorite", hasSelection && !blocked};
    case MenuCommand::editSong:
      // Needs the song itself and not just its id, so one selected id that has left the library
      // keeps this off.
      return {"Edit Song…", hasSingleTrack && !blocked};
    case MenuCommand::addToPlaylist:
      return {"Add to Playlist…", hasSelection && !blocked};
    case MenuCommand::deleteSongs:
      // The text depends on playlistID alone and is chosen even when nothing is selected; during a
      // search that id is unset, giving "Delete…".
      return {hasContext && inputs.context->playlistID ? "Remove from Playlist…" : "Delete…",
              hasSelection && !blocked};
    case MenuCommand::setupGuideHelp:
      return {"Mervane Setup Guide", hasContext};
  }
  // Reached only for a value outside the enumeration; the result is an empty, disabled item.
  return {};
}

}  // namespace mervane
