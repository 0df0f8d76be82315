#include "app/shell/presentations/model_stand_ins.h"

namespace mervane {

void cancelPendingImportStandIn(AppModel& model, bool clearError) {
  if (clearError) model.setError(std::nullopt);
  model.setConflicts({});
  model.setPendingRemovalWarning(std::nullopt);
  model.setStatus("Import cancelled");
}

void executeActiveSyncPlanStandIn(AppModel& model) {
  model.setSyncPlan(std::nullopt);
}

void confirmPendingRemovalsStandIn(AppModel& model) {
  model.setPendingRemovalWarning(std::nullopt);
}

void removeDuplicatesFromAppleMusicStandIn(AppModel& /*model*/,
                                           const std::vector<DuplicateGroup>& /*groups*/) {}

}  // namespace mervane
