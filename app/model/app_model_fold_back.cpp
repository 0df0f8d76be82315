#include "app/model/app_model.h"

namespace mervane {

void AppModel::applyExecutionUpdatesToWorkingLibrary(const PlatformSyncExecutionResult& result) {
  const MusicPlatform platform = result.platform;
  bool changed = false;
  // Changed in place rather than on a copy: nothing here can fail half-way, and a library can hold a
  // hundred thousand songs. The library is taken for changing at the first change only (a copy when the
  // index or a run still holds it), so a destination that changed nothing copies nothing.
  MusicLibrary* editable = nullptr;
  const auto library = [&]() -> MusicLibrary& {
    if (editable == nullptr) editable = &state_.library.edit();
    changed = true;
    return *editable;
  };
  for (std::size_t at = 0; at < state_.library->tracks.size(); ++at) {
    const Track& track = state_.library->tracks[at];
    if (const auto ref = track.platformRefs.find(platform);
        ref != track.platformRefs.end() && result.removedNativeTrackIDs.contains(ref->second.nativeID))
      library().tracks[at].platformRefs.erase(platform);
    if (const auto updated = result.updatedRefs.find(state_.library->tracks[at].id);
        updated != result.updatedRefs.end())
      library().tracks[at].platformRefs.insert_or_assign(platform, updated->second);
  }
  for (std::size_t at = 0; at < state_.library->playlists.size(); ++at) {
    const Playlist& playlist = state_.library->playlists[at];
    if (const auto updated = result.updatedPlaylistIDs.find(playlist.id);
        updated != result.updatedPlaylistIDs.end()) {
      library().playlists[at].platformIDs.insert_or_assign(platform, updated->second);
    }
  }
  if (changed) Q_EMIT stateChanged();
}

}  // namespace mervane
