#include <cstddef>
#include <utility>
#include <vector>

#include "app/model/app_model.h"

namespace mervane {

AppModel::FoldBack AppModel::FoldBack::takenFrom(PlatformSyncExecutionResult& result) {
  FoldBack fold;
  fold.platform = result.platform;
  fold.updatedRefs = std::exchange(result.updatedRefs, {});
  fold.updatedPlaylistIDs = std::exchange(result.updatedPlaylistIDs, {});
  fold.removedNativeTrackIDs = std::exchange(result.removedNativeTrackIDs, {});
  return fold;
}

void AppModel::applyExecutionUpdatesToWorkingLibrary(std::vector<FoldBack> folds) {
  bool changed = false;
  // Changed in place rather than on a copy: nothing here can fail half-way, and a library can hold a
  // hundred thousand songs. The library is taken for changing at the first change only, so destinations
  // that changed nothing copy nothing. The index, and every copy of it, goes first: the library is then
  // changed where it lies rather than copied (unless a write still holds it), and the new index is built
  // once the ids are in, before anything can read the index.
  MusicLibrary* editable = nullptr;
  // Only service ids change here: the display order and search texts the index made hold for the changed
  // library as well, and are taken over rather than made again.
  LibraryIndex::MadeLists made;
  const auto library = [&]() -> MusicLibrary& {
    if (editable == nullptr) {
      made = index_.madeLists();
      releaseIndex();
      editable = &state_.library.edit();
    }
    changed = true;
    return *editable;
  };
  for (FoldBack& fold : folds) {
    const MusicPlatform platform = fold.platform;
    for (std::size_t at = 0; at < state_.library->tracks.size(); ++at) {
      const Track& track = state_.library->tracks[at];
      if (const auto ref = track.platformRefs.find(platform);
          ref != track.platformRefs.end() && fold.removedNativeTrackIDs.contains(ref->second.nativeID))
        library().tracks[at].platformRefs.erase(platform);
      // Song ids are unique in the working library: each reference goes to one song at most.
      if (const auto updated = fold.updatedRefs.find(state_.library->tracks[at].id);
          updated != fold.updatedRefs.end())
        library().tracks[at].platformRefs.insert_or_assign(platform, std::move(updated->second));
    }
    for (std::size_t at = 0; at < state_.library->playlists.size(); ++at) {
      const Playlist& playlist = state_.library->playlists[at];
      if (const auto updated = fold.updatedPlaylistIDs.find(playlist.id);
          updated != fold.updatedPlaylistIDs.end())
        library().playlists[at].platformIDs.insert_or_assign(platform, updated->second);
    }
    // What is left of the destination's ids goes before the next destination's are written.
    fold = FoldBack();
  }
  if (!changed) return;
  // An edit whose write then fails is taken back out of this library, no longer the one it made.
  ++libraryGeneration_;
  setIndex(LibraryIndex(state_.library.shared(), std::move(made)));
  Q_EMIT stateChanged();
}

}  // namespace mervane
