#include "app/model/app_model.h"

namespace mervane {

void AppModel::applyExecutionUpdatesToWorkingLibrary(const PlatformSyncExecutionResult& result) {
  const MusicPlatform platform = result.platform;
  bool changed = false;
  // Changed in place rather than on a copy: nothing here can fail half-way, and a library can hold a
  // hundred thousand songs.
  for (Track& track : state_.library.tracks) {
    if (const auto ref = track.platformRefs.find(platform);
        ref != track.platformRefs.end() && result.removedNativeTrackIDs.contains(ref->second.nativeID)) {
      track.platformRefs.erase(ref);
      changed = true;
    }
    if (const auto updated = result.updatedRefs.find(track.id); updated != result.updatedRefs.end()) {
      track.platformRefs.insert_or_assign(platform, updated->second);
      changed = true;
    }
  }
  for (Playlist& playlist : state_.library.playlists) {
    if (const auto updated = result.updatedPlaylistIDs.find(playlist.id);
        updated != result.updatedPlaylistIDs.end()) {
      playlist.platformIDs.insert_or_assign(platform, updated->second);
      changed = true;
    }
  }
  if (changed) Q_EMIT stateChanged();
}

}  // namespace mervane
