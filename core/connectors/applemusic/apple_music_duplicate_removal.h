#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mervane {

// One extra copy of a song to remove from the Music app, and the copy that stays in its place.
struct AppleMusicDuplicateRemovalItem {
  std::string removePersistentID{};
  std::string keepPersistentID{};
  // The caller's wish to mark the kept copy as favourite (the removed copy's mark as the caller knows it).
  bool transferFavorite = false;
  // A display label of the song; starts the item's error line.
  std::string title{};

  friend bool operator==(const AppleMusicDuplicateRemovalItem&,
                         const AppleMusicDuplicateRemovalItem&) = default;
};

// What one duplicate removal did in the Music app.
struct AppleMusicDuplicateRemovalReport {
  // Track objects deleted.
  std::int64_t removedCount = 0;
  // The remove id of every item whose copies were deleted, in item order.
  std::vector<std::string> removedPersistentIDs{};
  // Kept copies newly marked as favourite.
  std::int64_t transferredFavorites = 0;
  // Times a kept copy was added to a user playlist (once per playlist and item).
  std::int64_t updatedPlaylists = 0;
  // One line per item whose kept copy was missing or whose processing failed, in item order.
  std::vector<std::string> errors{};

  friend bool operator==(const AppleMusicDuplicateRemovalReport&,
                         const AppleMusicDuplicateRemovalReport&) = default;
};

}  // namespace mervane
