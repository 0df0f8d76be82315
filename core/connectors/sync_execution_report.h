#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/connectors/platform_sync_execution_result.h"
#include "core/connectors/unmatched_track_report.h"
#include "core/model/date.h"
#include "core/model/uuid.h"

namespace mervane {

// The report of one whole sync run over one or more platforms.
// Every report built without an id draws a fresh one, so two reports built from the same values differ.
struct SyncExecutionReport {
  std::string id = randomUUID();  // random UUID, 36 characters
  Date startedAt{};
  Date finishedAt{};
  std::optional<std::string> backupID{};  // the safety backup taken before the run, when one was taken
  std::vector<PlatformSyncExecutionResult> platformResults{};  // in the order the platforms were run
  bool cancelled = false;

  // False when cancelled; otherwise whether every result succeeded (true when there are none).
  bool allSucceeded() const;
  // The unmatched lists of all results joined in result order, duplicates kept.
  std::vector<UnmatchedTrackReport> allUnmatched() const;

  friend bool operator==(const SyncExecutionReport&, const SyncExecutionReport&) = default;
};

}  // namespace mervane
