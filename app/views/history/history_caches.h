#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/model/change.h"

namespace mervane {

// What one history page has learnt while it is shown; a new page starts empty.
struct HistoryCaches {
  // Change lists loaded, by revision id.
  std::map<std::string, std::vector<Change>> revisionDiffs;
  // Messages of loads that failed, by revision id.
  std::map<std::string, std::string> revisionDiffErrors;
  // Revisions whose changes are being loaded.
  std::set<std::string> loadingRevisions;
  // Backups whose last verification on this page failed.
  std::set<std::string> failedBackupIDs;
  // Backups being verified.
  std::set<std::string> verifyingBackupIDs;
};

}  // namespace mervane
