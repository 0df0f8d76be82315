#pragma once

#include <filesystem>

namespace mervane {

// Fetches album artwork into a cache folder on disk. Constructing it creates the cache folder (with its
// parents); a folder that cannot be made is ignored, and fetching then simply finds nothing cached.
class ArtworkFetcher {
 public:
  static constexpr int kFetchSlots = 2;

  explicit ArtworkFetcher(std::filesystem::path cacheFolder);

  const std::filesystem::path& cacheFolder() const { return cacheFolder_; }
  // How many fetches may start now.
  int freeSlots() const { return freeSlots_; }

 private:
  std::filesystem::path cacheFolder_;
  int freeSlots_ = kFetchSlots;
};

}  // namespace mervane
