#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/connectors/unmatched_track_report.h"
#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"
#include "core/model/platform_track_ref.h"

namespace mervane {

// What one platform's run of a sync did. A run starts from the result for its platform alone
// (`PlatformSyncExecutionResult{.platform = p}`: every counter 0, every list, map and set empty, no
// snapshot, succeeded, no error message) and fills it in as it goes.
struct PlatformSyncExecutionResult {
  MusicPlatform platform = MusicPlatform::appleMusic;
  std::int64_t wipedTracks = 0;
  std::int64_t wipedPlaylists = 0;
  std::int64_t matchedTracks = 0;
  std::int64_t addedToLibrary = 0;
  std::int64_t removedFromLibrary = 0;
  std::int64_t favorited = 0;
  std::int64_t unfavorited = 0;
  std::int64_t playlistsCreated = 0;
  std::int64_t playlistsUpdated = 0;
  std::int64_t playlistsDeleted = 0;
  std::vector<UnmatchedTrackReport> unmatched{};  // in the order the songs were met
  std::vector<std::string> warnings{};            // problems that did not stop the run, in order
  // Working-library song id -> the platform copy the run found or confirmed for it.
  std::map<std::string, PlatformTrackRef> updatedRefs{};
  // Working-library playlist id -> native id of the platform playlist that now carries it.
  std::map<std::string, std::string> updatedPlaylistIDs{};
  std::set<std::string> removedNativeTrackIDs{};
  std::optional<PlatformSnapshot> refreshedSnapshot{};  // the account read again after the run
  bool succeeded = true;
  std::optional<std::string> errorMessage{};

  friend bool operator==(const PlatformSyncExecutionResult&, const PlatformSyncExecutionResult&) = default;
};

}  // namespace mervane
