#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/engine/merge_outcome.h"
#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"

namespace mervane {

// An import held back until the user has chosen how to resolve its conflicts or confirmed its removals:
// the service reads it merged and the merge's result, with what the merge was given besides the reads
// (the conflict answers, and the working library it merged into, known by its fingerprint and the revision
// head it stood at), so that the import can be merged again when the working library has changed before it
// is committed.
struct PendingImport {
  PlatformMap<PlatformSnapshot> snapshots;
  MergeOutcome outcome;
  std::map<std::string, std::string> resolutions{};
  std::string libraryFingerprint{};
  std::optional<std::string> revisionHead{};
};

}  // namespace mervane
