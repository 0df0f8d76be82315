#pragma once

#include <string>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"

namespace mervane {

// The changing parts of the main window's toolbar and whether the inspector pane shows.
struct ToolbarState {
  // Import Libraries: off while the menu context would be blocked.
  bool startsWorkEnabled = false;
  // Review Sync: off as Import Libraries is, and while a drift check runs.
  bool reviewSyncEnabled = false;
  std::string detailsText{};
  std::string detailsToolTip{};
  // Off on Connections, History and Setup.
  bool detailsEnabled = false;
  // The inspector flag on a library route; the flag itself is kept on the other routes.
  bool inspectorVisible = false;

  friend bool operator==(const ToolbarState&, const ToolbarState&) = default;
};

ToolbarState toolbarState(const AppModel& model, const Navigator& ui);

}  // namespace mervane
