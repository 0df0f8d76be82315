#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/model/platform_snapshot.h"

namespace mervane {

// The songs of one read, each native id once, in the order they were first met.
class SongCollection {
 public:
  // Adds the song; when one of its id is there already, replaces it if `replace` is set and keeps it
  // otherwise.
  void put(PlatformTrackSnapshot song, bool replace) {
    const auto [found, added] = positions_.try_emplace(song.nativeID, songs_.size());
    if (added) {
      songs_.push_back(std::move(song));
    } else if (replace) {
      songs_[found->second] = std::move(song);
    }
  }

  bool contains(const std::string& nativeID) const { return positions_.contains(nativeID); }
  // The song of this id, or nullptr. A song moved out of the collection keeps its place and id here.
  PlatformTrackSnapshot* find(const std::string& nativeID) {
    const auto found = positions_.find(nativeID);
    return found == positions_.end() ? nullptr : &songs_[found->second];
  }

  // Adds every song of `other` in its order as put(song, false) would.
  void putAll(SongCollection&& other) {
    for (PlatformTrackSnapshot& song : other.songs_)
      put(std::move(song), false);
    other = SongCollection();
  }

  std::vector<PlatformTrackSnapshot> take() && { return std::move(songs_); }

 private:
  std::vector<PlatformTrackSnapshot> songs_;
  std::unordered_map<std::string, std::size_t> positions_;
};

// The songs of one playlist while it is read, kept apart from the read's collection until the playlist is
// read whole: every entry's native id, and a record only for songs that neither the collection nor an
// earlier entry holds, so that a long playlist of songs met before costs an id per entry.
struct PlaylistSongs {
  std::vector<std::string> nativeIDs;  // in playlist order, repeats kept
  SongCollection newSongs;

  void add(PlatformTrackSnapshot song, const SongCollection& known) {
    nativeIDs.push_back(song.nativeID);
    if (!known.contains(song.nativeID)) newSongs.put(std::move(song), false);
  }
};

}  // namespace mervane
