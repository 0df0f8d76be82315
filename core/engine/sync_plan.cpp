/*
 * Works out how many steps and how many deletions a plan holds, from its lists and flagged wipe
 * counts, using sums that clamp rather than wrap. The per-destination figures feed the whole-plan
 * ones, and nothing is cached, so a result follows the plan's fields as they stand.
 */
#include "core/engine/sync_plan.h"

#include <algorithm>

#include "core/model/saturating.h"

namespace mervane {

namespace {

// The wipe counts that their flags switch on.
SaturatingSum flaggedWipeCounts(const PlatformSyncPlan& plan) {
  SaturatingSum sum;
  if (plan.wipeTracks) sum += plan.wipeExistingTracksCount;
  if (plan.wipePlaylists) sum += plan.wipeExistingPlaylistsCount;
  return sum;
}

}  // namespace

std::int64_t PlatformSyncPlan::totalOperations() const {
  SaturatingSum total = flaggedWipeCounts(*this);
  for (const std::size_t size : {tracksToAddToLibrary.size(), tracksToRemoveFromLibrary.size(),
                                 tracksToFavorite.size(), tracksToUnfavorite.size(), playlistOps.size()}) {
    total += saturatingCount(size);
  }
  return total.value();
}

bool PlatformSyncPlan::isWipeOrOverwrite() const {
  return mode == PlatformSyncMode::overwrite && (wipeTracks || wipePlaylists);
}

std::int64_t PlatformSyncPlan::deletionCount() const {
  // An overwrite plan can list its playlist deletions in `playlistOps` too, so only the wipe
  // counts are taken here: 10 songs and 2 playlists give 12, not 14.
  if (mode == PlatformSyncMode::overwrite) return flaggedWipeCounts(*this).value();
  const auto deletions = std::count_if(playlistOps.begin(), playlistOps.end(), [](const PlaylistSyncOp& op) {
    return op.action == PlaylistSyncOp::Action::remove;
  });
  return saturatingSum({saturatingCount(tracksToRemoveFromLibrary.size()),
                        saturatingCount(tracksToUnfavorite.size()), static_cast<std::int64_t>(deletions)});
}

std::int64_t SyncPlan::totalOperations() const {
  SaturatingSum total;
  for (const PlatformSyncPlan& plan : targetPlans)
    total += plan.totalOperations();
  return total.value();
}

std::int64_t SyncPlan::totalDeletions() const {
  SaturatingSum total;
  for (const PlatformSyncPlan& plan : targetPlans)
    total += plan.deletionCount();
  return total.value();
}

bool SyncPlan::hasDestructiveWipe() const {
  return std::any_of(targetPlans.begin(), targetPlans.end(), [](const PlatformSyncPlan& plan) {
    // The flags alone don't settle it: planOverwrite sets them from the scope, even when the
    // destination has nothing to wipe.
    return plan.mode == PlatformSyncMode::overwrite && (plan.wipeTracks || plan.wipePlaylists) &&
           plan.deletionCount() > 0;
  });
}

}  // namespace mervane
