/*
 * Derives from the model and the navigator whether commands must wait and what the menus know
 * about the window. The review check and the window's context both start from commandsBlocked, so
 * a condition added there reaches both.
 */
#include "app/navigation/window_state/command_context.h"

namespace mervane {

bool commandsBlocked(const AppModel& model) {
  return model.busyDepth() > 0 || model.isSyncing() || !model.conflicts().empty() ||
         model.pendingRemovalWarning().has_value() || !model.canSync();
}

bool reviewSyncBlocked(const AppModel& model) {
  return commandsBlocked(model) || model.syncHeldBack();
}

std::optional<std::string> heldBackForBackup(const AppModel& model) {
  // Before the workspace has loaded no reason is given, even though commands are blocked then.
  if (!model.workspaceLoaded() || model.canSync()) return std::nullopt;
  if (model.nothingConnected()) return "Connect a music service first.";
  return "Create a verified backup first.";
}

CommandContext commandContext(const AppModel& model, const Navigator& ui) {
  const Route& route = ui.route();
  CommandContext context{.isLibrary = route.isLibrary(),
                         .showInspector = ui.showInspector(),
                         .blocked = commandsBlocked(model),
                         .demo = model.demo()};
  // With the query "al" on playlist p1 the id stays unset, so the menu offers deletion instead of
  // removal from the playlist.
  if (ui.query().empty() && route.kind() == Route::Kind::playlist) context.playlistID = route.id();
  if (!context.isLibrary || ui.selection().empty()) return context;
  // The set hands its ids over sorted, so selecting t4 and t1 gives t1, t4.
  context.selectedTrackIDs.assign(ui.selection().begin(), ui.selection().end());
  if (context.selectedTrackIDs.size() == 1) {
    // A lone id the library no longer has stays in selectedTrackIDs but leaves singleTrack empty.
    if (const Track* track = model.index().track(context.selectedTrackIDs.front()))
      context.singleTrack = *track;
  }
  return context;
}

}  // namespace mervane
