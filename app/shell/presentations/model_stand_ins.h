#pragma once

#include "app/model/app_model.h"

namespace mervane {

// What the main window's sheets and dialogs do in place of model operations the model does not offer yet.
// Each does only the part that is safe without the real operation and is to be replaced by a call to it.
// Main thread.

// Starting the reviewed plan: drops the plan under review, which closes the preview; nothing is run.
void executeActiveSyncPlanStandIn(AppModel& model);

}  // namespace mervane
