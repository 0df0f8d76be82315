#pragma once

#include <vector>

#include "app/model/app_model.h"
#include "core/engine/duplicate_group.h"

namespace mervane {

// What the main window's sheets and dialogs do in place of model operations the model does not offer yet.
// Each does only the part that is safe without the real operation and is to be replaced by a call to it.
// Main thread.

// "Cancel Import": empties the conflicts and the removal warning and reports "Import cancelled", clearing
// the error first when asked. The held import itself stays with the model, which keeps no public way to drop
// it yet.
void cancelPendingImportStandIn(AppModel& model, bool clearError);

// Starting the reviewed plan: drops the plan under review, which closes the preview; nothing is run.
void executeActiveSyncPlanStandIn(AppModel& model);

// Confirming an import's removals: drops the removal warning; the held import is not committed.
void confirmPendingRemovalsStandIn(AppModel& model);

// Removing duplicates from the Music app: does nothing yet.
void removeDuplicatesFromAppleMusicStandIn(AppModel& model, const std::vector<DuplicateGroup>& groups);

}  // namespace mervane
