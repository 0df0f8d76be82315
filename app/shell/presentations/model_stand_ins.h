#pragma once

#include <vector>

#include "app/model/app_model.h"
#include "core/engine/duplicate_group.h"

namespace mervane {

// What the main window's sheets and dialogs do in place of model operations the model does not offer yet.
// Each does only the part that is safe without the real operation and is to be replaced by a call to it.
// Main thread.

// Removing duplicates from the Music app: does nothing yet.
void removeDuplicatesFromAppleMusicStandIn(AppModel& model, const std::vector<DuplicateGroup>& groups);

}  // namespace mervane
