#include "core/connectors/sync_progress_update.h"

#include <algorithm>

namespace mervane {

SyncProgressUpdate::SyncProgressUpdate(MusicPlatform platform, std::string phase, std::string detail,
                                       std::int64_t completedSteps, std::int64_t totalSteps)
    : platform(platform),
      phase(std::move(phase)),
      detail(std::move(detail)),
      completedSteps(completedSteps),
      totalSteps(std::max<std::int64_t>(totalSteps, 1)) {}

double SyncProgressUpdate::fraction() const {
  // The total is guarded again because the fields may have been changed after construction.
  const double ratio =
      static_cast<double>(completedSteps) / static_cast<double>(std::max<std::int64_t>(totalSteps, 1));
  return std::clamp(ratio, 0.0, 1.0);
}

}  // namespace mervane
