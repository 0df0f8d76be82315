#pragma once

#include "core/engine/merge_outcome.h"
#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"

namespace mervane {

// An import held back until the user has chosen how to resolve its conflicts or confirmed its removals:
// the service reads it merged and the merge's result.
struct PendingImport {
  PlatformMap<PlatformSnapshot> snapshots;
  MergeOutcome outcome;
};

}  // namespace mervane
