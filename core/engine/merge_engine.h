#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/merge_outcome.h"
#include "core/engine/sync_plan.h"
#include "core/engine/track_matcher.h"
#include "core/model/conflict_policy.h"
#include "core/model/library_index.h"
#include "core/model/music_library.h"
#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"
#include "core/model/sync_scope.h"

namespace mervane {

// Folds what the services report into the working library and builds sync, wipe-only and rollback plans.
// Holds only its matcher; every operation is a pure function of its arguments and may run on any thread.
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
                     const PlatformMap<PlatformSnapshot>& previousSnapshots,
                     std::optional<MusicPlatform> master, ConflictPolicy policy, const SyncScope& scope,
                     const std::map<std::string, std::string>& resolutions) const;

  // A plan bringing each target platform in step with the library: the Master's songs and playlists when
  // a Master is set (else everything), compared with each destination's latest snapshot (an empty one when
  // it has none) in its mode (merge when it has none). Never fails; ids are fresh on every build. The
  // plan's song lists refer to `library`'s songs and keep it alive; none of them is copied, nor are the
  // snapshots, which the caller may share.
  SyncPlan buildSyncPlan(std::shared_ptr<const MusicLibrary> library,
                         const PlatformMap<SharedSnapshot>& snapshots, std::optional<MusicPlatform> master,
                         const std::vector<MusicPlatform>& targetPlatforms,
                         const PlatformMap<PlatformSyncMode>& modes, const SyncScope& scope) const;
  // The same over a library and snapshots nobody shares: they are copied once, and the plan's lists refer
  // to the library's copy.
  SyncPlan buildSyncPlan(const MusicLibrary& library, const PlatformMap<PlatformSnapshot>& snapshots,
                         std::optional<MusicPlatform> master,
                         const std::vector<MusicPlatform>& targetPlatforms,
                         const PlatformMap<PlatformSyncMode>& modes, const SyncScope& scope) const;

  // A plan that clears one platform: its library songs, likes and own playlists.
  SyncPlan buildWipeOnlyPlan(MusicPlatform platform, const PlatformSnapshot& currentSnapshot,
                             bool isMaster) const;

  // A plan that restores one platform to a backup's snapshot of it: wipe, then refill with the saved
  // native ids. The library the plan's ids refer to travels in `rollbackSourceLibrary`.
  SyncPlan buildRollbackPlan(MusicPlatform platform, const std::string& backupID,
                             const PlatformSnapshot& backupSnapshot, const PlatformSnapshot& currentSnapshot,
                             bool isMaster) const;

  // The id of a song the merge creates for a service song: "t-" and the first 24 lower-case hexadecimal
  // digits of SHA-256("<raw value>::<native id>"). Playlists use the prefix "pl-".
  static std::string deterministicTrackID(MusicPlatform platform, std::string_view nativeID);
  static std::string deterministicPlaylistID(MusicPlatform platform, std::string_view nativeID);

  // The reference a service read gives a song on `platform`: the service song's fields (ISRC normalised),
  // tied by native id at the time of the read.
  static PlatformTrackRef exactReferenceTo(const PlatformTrackSnapshot& song, MusicPlatform platform,
                                           Date capturedAt);

  // The library song that the merge and the rollback plan make from a service song: `id`, the service
  // song's fields (ISRC normalised) and `ref` as its only reference.
  static Track libraryTrackFrom(const PlatformTrackSnapshot& song, std::string id, MusicPlatform platform,
                                PlatformTrackRef ref);

 private:
  // One destination's plan. `libraryIndex` indexes the library whose ids `desiredPlaylists` use. No
  // destination playlist serves two desired playlists: links by native id are honoured first (the first
  // of several playlists linked to the same one keeps it), and a destination playlist already paired is
  // not offered again by name, so a playlist left without a counterpart is created. `desiredTracks` are
  // songs of `library`, which the plan's song lists refer to.
  PlatformSyncPlan buildPlatformPlan(MusicPlatform platform, PlatformSyncMode mode, bool isMaster,
                                     const std::shared_ptr<const MusicLibrary>& library,
                                     const std::vector<const Track*>& desiredTracks,
                                     const std::vector<Playlist>& desiredPlaylists,
                                     const LibraryIndex& libraryIndex,
                                     const PlatformSnapshot& currentSnapshot, const SyncScope& scope) const;
};

}  // namespace mervane
