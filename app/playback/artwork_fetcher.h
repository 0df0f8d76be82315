#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <QCoro/QCoroTask>

#include "app/async/hand_back_runner.h"
#include "app/playback/artwork_sources.h"
#include "core/model/date.h"

namespace mervane {

// Fetches album artwork into a disk cache of small JPEG files, one "<key>.jpg" per cache key. Bound to the
// main thread, which is the only thread that reads or changes its state; disk reads and writes, the sources,
// downscaling and decoding run on the runner's I/O pool. At most kFetchSlots fetches ask the sources at
// once, the others wait for a slot first come, first served; a stopped fetch gives its slot back at once,
// and its work on the pool ends at its next step without decoding or writing. Every request for a key that
// is already being fetched shares that one fetch; a key whose sources found nothing is not asked again for
// kMissLifetime.
//
// Constructing it creates the cache folder (with its parents); a folder that cannot be made is ignored, and
// fetching then simply finds nothing cached and writes nothing. Destroying it cancels every fetch; what
// is running ends on its own afterwards and hands nothing to anybody who is gone.
class ArtworkFetcher {
 public:
  static constexpr int kFetchSlots = 2;
  static constexpr int kMaxPixelSize = 280;
  static constexpr std::chrono::seconds kMissLifetime{300};
  // Above this many remembered misses, the expired ones are forgotten.
  static constexpr std::size_t kMissPruneThreshold = 1000;

  ArtworkFetcher(std::filesystem::path cacheFolder, ArtworkSources sources, HandBackRunner runner,
                 std::function<Date()> clock);
  ArtworkFetcher(ArtworkFetcher&&) noexcept = default;
  ArtworkFetcher& operator=(ArtworkFetcher&&) = delete;
  ~ArtworkFetcher();

  const std::filesystem::path& cacheFolder() const;
  // How many fetches may start now.
  int freeSlots() const;
  // Fetches waiting for a slot.
  std::size_t waitingFetches() const;
  // Keys whose miss is remembered, expired ones included until they are forgotten.
  std::size_t rememberedMisses() const;
  const HandBackRunner& runner() const;

  // The JPEG bytes for the key: the cached file, else what the Music app (only for a valid persistent id)
  // or the catalogue has, downscaled and written to the cache. None when nothing is found, while a miss for
  // the key is remembered, or when `stop` is requested first. Requests for a key being fetched join that
  // fetch; stopping a joined request leaves the fetch running, stopping the request that started it stops
  // it for every request. Stop tokens are requested on the main thread. Never fails.
  QCoro::Task<std::optional<std::string>> fetchArtworkData(std::string key,
                                                           std::optional<std::string> applePersistentID,
                                                           std::string artist, std::string album,
                                                           std::string title, std::stop_token stop = {});

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mervane
