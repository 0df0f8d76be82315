/*
 * Ends a sync preview by clearing the plan it shows.
 */
#include "app/shell/presentations/model_stand_ins.h"

namespace mervane {

void executeActiveSyncPlanStandIn(AppModel& model) {
  model.setSyncPlan(std::nullopt);
}

}  // namespace mervane
