#include "core/engine/sync_plan.h"

#include <algorithm>

namespace mervane {

namespace {

std::int64_t flaggedWipeCount(const PlatformSyncPlan& plan) {
  return (plan.wipeTracks ? plan.wipeExistingTracksCount : 0) +
         (plan.wipePlaylists ? plan.wipeExistingPlaylistsCount : 0);
}

std::int64_t count(std::size_t n) { return static_cast<std::int64_t>(n); }

}  // namespace

std::int64_t PlatformSyncPlan::totalOperations() const {
  return flaggedWipeCount(*this) + count(tracksToAddToLibrary.size()) + count(tracksToRemoveFromLibrary.size()) +
         count(tracksToFavorite.size()) + count(tracksToUnfavorite.size()) + count(playlistOps.size());
}

bool PlatformSyncPlan::isWipeOrOverwrite() const {
  return mode == PlatformSyncMode::overwrite && (wipeTracks || wipePlaylists);
}

std::int64_t PlatformSyncPlan::deletionCount() const {
  if (mode == PlatformSyncMode::overwrite) return flaggedWipeCount(*this);
  const auto deletions = std::count_if(playlistOps.begin(), playlistOps.end(), [](const PlaylistSyncOp& op) {
    return op.action == PlaylistSyncOp::Action::remove;
  });
  return count(tracksToRemoveFromLibrary.size()) + count(tracksToUnfavorite.size()) + deletions;
}

std::int64_t SyncPlan::totalOperations() const {
  std::int64_t total = 0;
  for (const PlatformSyncPlan& plan : targetPlans) total += plan.totalOperations();
  return total;
}

std::int64_t SyncPlan::totalDeletions() const {
  std::int64_t total = 0;
  for (const PlatformSyncPlan& plan : targetPlans) total += plan.deletionCount();
  return total;
}

bool SyncPlan::hasDestructiveWipe() const {
  return std::any_of(targetPlans.begin(), targetPlans.end(), [](const PlatformSyncPlan& plan) {
    return plan.mode == PlatformSyncMode::overwrite && (plan.wipeTracks || plan.wipePlaylists) &&
           plan.deletionCount() > 0;
  });
}

}  // namespace mervane
