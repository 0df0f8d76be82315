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

  std::vector<PlatformTrackSnapshot> take() && { return std::move(songs_); }

 private:
  std::vector<PlatformTrackSnapshot> songs_;
  std::unordered_map<std::string, std::size_t> positions_;
};

}  // namespace mervane
