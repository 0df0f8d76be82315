#pragma once

#include <cstdint>
#include <stop_token>

#include "core/connectors/music_platform_connector.h"
#include "core/connectors/platform_sync_execution_result.h"
#include "core/engine/match_cache.h"
#include "core/engine/track_matcher.h"
#include "core/model/library_index.h"
#include "core/model/music_platform.h"

namespace mervane {

// The working state of one connector's apply, from its start to its "Completed" report: the result it
// fills in, the match cache it reads and grows, the working library's songs and playlists by id (each apply
// looks up only those, so it builds no full index of the library), the progress total and the count of
// completed steps, the caller's matcher and progress handler, and the stop token. The free functions of
// apply_steps.h work on it; every write phase stays in its connector. It belongs to the one call that made
// it, and refers to the matcher, the progress handler and (through the lookup) the library that the call
// was given, so it must not outlive them.
struct ApplyContext {
  PlatformSyncExecutionResult result;
  MatchCache cache;
  LibraryLookup index;
  const TrackMatcher& matcher;
  const SyncProgressHandler& progress;
  std::stop_token stop;
  std::int64_t total = 1;  // steps that progress is reported over: at least 1
  std::int64_t step = 0;   // steps completed so far; may pass `total` while the run goes on

  MusicPlatform platform() const { return result.platform; }
};

}  // namespace mervane
