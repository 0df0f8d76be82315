#pragma once

#include <stop_token>
#include <vector>

#include "core/connectors/applemusic/apple_music_duplicate_removal.h"

namespace mervane {

// Removes extra copies of songs from the Music app on this computer, moving each copy's favourite mark and
// playlist memberships to the copy that stays. Blocks its calling worker thread; ends with
// CancellationError when `stop` is requested, and fails with MervaneError or the script runner's error.
class MusicAppDuplicateRemover {
 public:
  virtual ~MusicAppDuplicateRemover() = default;

  virtual AppleMusicDuplicateRemovalReport removeDuplicates(
      const std::vector<AppleMusicDuplicateRemovalItem>& items, std::stop_token stop) const = 0;

 protected:
  MusicAppDuplicateRemover() = default;
  MusicAppDuplicateRemover(const MusicAppDuplicateRemover&) = default;
  MusicAppDuplicateRemover(MusicAppDuplicateRemover&&) = default;
  MusicAppDuplicateRemover& operator=(const MusicAppDuplicateRemover&) = default;
  MusicAppDuplicateRemover& operator=(MusicAppDuplicateRemover&&) = default;
};

}  // namespace mervane
