#include "core/connectors/sync_execution_report.h"

#include <algorithm>

#include "core/model/uuid.h"

namespace mervane {

SyncExecutionReport::SyncExecutionReport(Date startedAt, Date finishedAt, std::optional<std::string> backupID,
                                         std::vector<PlatformSyncExecutionResult> platformResults,
                                         bool cancelled)
    : id(randomUUID()),
      startedAt(startedAt),
      finishedAt(finishedAt),
      backupID(std::move(backupID)),
      platformResults(std::move(platformResults)),
      cancelled(cancelled) {}

bool SyncExecutionReport::allSucceeded() const {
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
