#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/plan_track_list.h"
#include "core/model/change.h"
#include "core/model/date.h"
#include "core/model/music_library.h"
#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"
#include "core/model/platform_sync_mode.h"
#include "core/model/raw_value_enum.h"
#include "core/model/sync_scope.h"
#include "core/model/track.h"

namespace mervane {

// One playlist operation of one destination.
struct PlaylistSyncOp {
  // `remove` is the action whose raw value is "delete" (a C++ keyword).
  enum class Action { create, replaceTracks, remove };

  std::string id{};          // a fresh upper-case UUID text
  std::string playlistID{};  // the library playlist served; for delete, the destination playlist's native id
  std::string name{};
  std::string summary{};
  std::optional<bool> isPublic{};
  std::optional<bool> isCollaborative{};
  std::optional<std::string> artworkURL{};
  std::optional<std::string> existingNativeID{};  // the playlist replaced or deleted; absent for create
  Action action = Action::create;
  std::vector<std::string> trackIDs{};  // song ids of the plan's library, in order; empty for delete

  friend bool operator==(const PlaylistSyncOp&, const PlaylistSyncOp&) = default;
};

template <>
struct RawValues<PlaylistSyncOp::Action> {
  static constexpr std::string_view kTypeName = "PlaylistSyncOp.Action";
  static constexpr std::array<std::pair<PlaylistSyncOp::Action, std::string_view>, 3> kTable{{
      {PlaylistSyncOp::Action::create, "create"},
      {PlaylistSyncOp::Action::replaceTracks, "replaceTracks"},
      {PlaylistSyncOp::Action::remove, "delete"},
  }};
};

// Everything one destination platform is to do. Its identity is the platform's raw value. Its counts are
// exact sums clamped to the int64 range, so hand-built wipe counts of any size never wrap.
struct PlatformSyncPlan {
  MusicPlatform platform = MusicPlatform::appleMusic;
  PlatformSyncMode mode = PlatformSyncMode::merge;
  bool isMaster = false;
  bool isRollback = false;
  std::string expectedAccountID;    // the account the plan was reviewed against; empty when unknown
  std::string expectedAccountName;  // that account's name as the read gave it; empty when unknown
  bool wipeTracks = false;
  bool wipePlaylists = false;
  std::vector<std::string> wipeTrackNativeIDs;
  std::vector<std::string> wipePlaylistNativeIDs;
  std::int64_t wipeExistingTracksCount = 0;
  std::int64_t wipeExistingPlaylistsCount = 0;
  // The songs of the plan's library, referred to rather than copied when the library is shared.
  PlanTrackList tracksToAddToLibrary;
  std::vector<PlatformTrackSnapshot> tracksToRemoveFromLibrary;
  PlanTrackList tracksToFavorite;
  std::vector<PlatformTrackSnapshot> tracksToUnfavorite;
  std::vector<PlaylistSyncOp> playlistOps;  // in the order they run
  std::vector<Change> changes;
  std::vector<std::string> notes;

  std::string_view id() const { return rawValue(platform); }
  // The steps progress is reported over: the flagged wipe counts plus every list entry.
  std::int64_t totalOperations() const;
  bool isEmpty() const { return totalOperations() == 0; }
  bool isWipeOrOverwrite() const;
  // Destructive steps: the flagged wipe counts in overwrite mode; removals, unfavourites and playlist
  // deletions in merge mode.
  std::int64_t deletionCount() const;

  friend bool operator==(const PlatformSyncPlan&, const PlatformSyncPlan&) = default;
};

// One reviewed plan over one or more destinations: a sync, a clean-slate wipe or a rollback.
struct SyncPlan {
  std::string id;  // a fresh upper-case UUID text
  Date createdAt{};
  std::optional<MusicPlatform> masterPlatform;
  SyncScope scope;
  std::string libraryFingerprint;  // empty for a wipe-only plan
  std::vector<PlatformSyncPlan> targetPlans;
  std::vector<std::string> notes;
  bool isRollback = false;
  std::optional<std::string> rollbackBackupID;
  std::optional<MusicLibrary> rollbackSourceLibrary;  // the library a rollback plan's ids refer to

  // Sums of the target plans' counts, clamped to the int64 range.
  std::int64_t totalOperations() const;
  std::int64_t totalDeletions() const;
  // Some destination is overwritten with at least one thing to delete.
  bool hasDestructiveWipe() const;

  friend bool operator==(const SyncPlan&, const SyncPlan&) = default;
};

}  // namespace mervane
