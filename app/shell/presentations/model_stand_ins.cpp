#include "app/shell/presentations/model_stand_ins.h"

namespace mervane {

void removeDuplicatesFromAppleMusicStandIn(AppModel& /*model*/,
                                           const std::vector<DuplicateGroup>& /*groups*/) {}

}  // namespace mervane
