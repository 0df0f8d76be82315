/*
 * Derives a toolbar snapshot afresh from the model and the navigator: the model alone blocks the
 * two work commands, the inspector flag picks the Details wording, and the pane shows only when
 * flag and route both allow it.
 */
#include "app/navigation/window_state/toolbar_state.h"

#include "app/navigation/window_state/command_context.h"

namespace mervane {

ToolbarState toolbarState(const AppModel& model, const Navigator& ui) {
  const bool shown = ui.showInspector();
  const bool library = ui.route().isLibrary();
  return ToolbarState{.startsWorkEnabled = !commandsBlocked(model),
                      .reviewSyncEnabled = !reviewSyncBlocked(model),
                      .detailsText = shown ? "Hide Details" : "Show Details",
                      .detailsToolTip = shown ? "Hide selection details" : "Show selection details",
                      .detailsEnabled = library,
                      .inspectorVisible = shown && library};
}

}  // namespace mervane
