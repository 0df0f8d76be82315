/*
 * Condenses the platform results of one sync run into a single success answer and a single list of
 * unmatched tracks.
 */
#include "core/connectors/sync_execution_report.h"

#include <algorithm>

namespace mervane {

bool SyncExecutionReport::allSucceeded() const {
  // Cancellation needs its own test: all_of is true for an empty list.
  if (cancelled) return false;
  return std::all_of(platformResults.begin(), platformResults.end(),
                     [](const PlatformSyncExecutionResult& result) { return result.succeeded; });
}

std::vector<UnmatchedTrackReport> SyncExecutionReport::allUnmatched() const {
  std::vector<UnmatchedTrackReport> all;
  for (const PlatformSyncExecutionResult& result : platformResults) {
    all.insert(all.end(), result.unmatched.begin(), result.unmatched.end());
  }
  return all;
}

}  // namespace mervane
