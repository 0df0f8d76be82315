#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/drift_report.h"
#include "core/engine/smart_playlist.h"
#include "core/model/conflict_policy.h"
#include "core/model/date.h"
#include "core/model/json_codec.h"
#include "core/model/music_library.h"
#include "core/model/music_platform.h"
#include "core/model/platform_settings.h"
#include "core/model/platform_snapshot.h"
#include "core/model/sync_scope.h"

namespace mervane {

// Everything a workspace persists about the user's setup besides history, backups and the match cache.
// A default-constructed state is a fresh one: schema 2, Apple Music as Master, every service at its
// default settings.
struct AppState {
  static constexpr std::int64_t kCurrentSchema = 2;
  // The duration tolerances the settings offer, in seconds.
  static constexpr std::int64_t kLeastToleranceSeconds = 2;
  static constexpr std::int64_t kGreatestToleranceSeconds = 20;

  std::int64_t schema = kCurrentSchema;
  SharedLibrary library;
  std::optional<MusicPlatform> masterPlatform = MusicPlatform::appleMusic;
  ConflictPolicy conflictPolicy = ConflictPolicy::preferMaster;
  SyncScope syncScope{.libraryTracks = true, .playlists = true, .favorites = true};
  PlatformMap<PlatformSettings> platformSettings = defaultSettings();
  PlatformMap<SharedSnapshot> lastSnapshots;
  PlatformMap<SharedSnapshot> lastImportedSnapshots;
  std::optional<std::string> initialBackupID;
  std::optional<std::string> revisionHead;
  std::int64_t durationToleranceSeconds = 6;
  bool hasCompletedSync = false;
  std::vector<SmartPlaylist> smartPlaylists;
  SyncDriftSchedule driftSchedule = SyncDriftSchedule::off;
  std::optional<Date> lastDriftCheck;

  // The default record for each of the six services.
  static PlatformMap<PlatformSettings> defaultSettings();
  // The stored settings of the service, or the default record when there is no entry.
  PlatformSettings settings(MusicPlatform platform) const;
  // The matcher's duration tolerance: the setting in milliseconds, at least one second. A setting made in
  // memory outside the offered range gives the nearest tolerance that fits instead of overflowing.
  std::int64_t durationToleranceMs() const;
};

// JSON: every key is optional. Missing keys read as: schema 1, no Master, the fresh values otherwise, and
// the last imported snapshots as the last snapshots. An unreadable "conflictPolicy" or "driftSchedule"
// falls back to its default; any other unreadable key fails the read. A whole number of any size as
// "durationToleranceSeconds" reads clamped to the offered range. Stored platform settings replace the
// defaults service by service.
MERVANE_JSON_CODEC(AppState);

// Writes the state's JSON with `schema` in place of the state's own, without copying the state.
void encodeAppState(JsonWriter& writer, const AppState& state, std::int64_t schema);
// The same text, with each snapshot of "lastImportedSnapshots" and "lastSnapshots" written by
// `writeSnapshot` and the library by `writeLibrary`; each must write exactly one value: the snapshot's or
// the library's own JSON text.
void encodeAppState(JsonWriter& writer, const AppState& state, std::int64_t schema,
                    const std::function<void(JsonWriter&, const SharedSnapshot&)>& writeSnapshot,
                    const std::function<void(JsonWriter&, const SharedLibrary&)>& writeLibrary);

}  // namespace mervane
