#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/merge_outcome.h"
#include "core/engine/track_matcher.h"
#include "core/model/conflict_policy.h"
#include "core/model/music_library.h"
#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"
#include "core/model/sync_scope.h"

namespace mervane {

// Folds what the services report into the working library and builds sync plans. Holds only its matcher;
// every operation is a pure function of its arguments and may run on any thread.
struct MergeEngine {
  TrackMatcher matcher;

  explicit MergeEngine(TrackMatcher matcher) : matcher(matcher) {}

  // Merges the snapshots read now into `working`. Never fails. Conflict answers (conflict id to option
  // id) settle their conflicts, which are then not raised again.
  //
  // Where the result could depend on the iteration order of a table, the order is fixed: songs keep the
  // working library's order with new songs appended in the order they were created; platforms are walked
  // in merge order (the Master first, the others by raw value), which also orders the notes and the
  // options of every conflict; playlists are linked and settled in the playlist table's order (the
  // working library's, then new ones as created), the first qualifying playlist being linked; playlists
  // with equal display names keep that table order.
  MergeOutcome merge(const MusicLibrary& working, const PlatformMap<PlatformSnapshot>& snapshots,
                     const PlatformMap<PlatformSnapshot>& previousSnapshots, std::optional<MusicPlatform> master,
                     ConflictPolicy policy, const SyncScope& scope,
                     const std::map<std::string, std::string>& resolutions) const;

  // The id of a song the merge creates for a service song: "t-" and the first 24 lower-case hexadecimal
  // digits of SHA-256("<raw value>::<native id>"). Playlists use the prefix "pl-".
  static std::string deterministicTrackID(MusicPlatform platform, std::string_view nativeID);
  static std::string deterministicPlaylistID(MusicPlatform platform, std::string_view nativeID);
};

}  // namespace mervane
