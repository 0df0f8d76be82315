#pragma once

#include <QCache>
#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <QCoro/QCoroTask>

#include "app/async/hand_back_runner.h"
#include "app/playback/artwork_fetcher.h"
#include "core/model/track.h"

namespace mervane {

// A running image load of the artwork store. Cancelling it, destroying it or assigning another load to it
// means its callback is never called; what the fetch writes to disk stays there. An empty handle (default,
// moved from, or from a memory hit) cancels nothing. Main thread only.
class ArtworkLoad {
 public:
  ArtworkLoad() = default;
  ArtworkLoad(ArtworkLoad&& other) noexcept = default;
  ArtworkLoad& operator=(ArtworkLoad&& other) noexcept {
    if (this != &other) {
      cancel();
      stop_ = std::move(other.stop_);
    }
    return *this;
  }
  ArtworkLoad(const ArtworkLoad&) = delete;
  ArtworkLoad& operator=(const ArtworkLoad&) = delete;
  ~ArtworkLoad() { cancel(); }

  void cancel() {
    if (stop_) stop_->request_stop();
    stop_.reset();
  }

 private:
  friend class ArtworkStore;
  explicit ArtworkLoad(std::stop_source stop) : stop_(std::move(stop)) {}

  std::optional<std::stop_source> stop_;
};

// Album artwork for the song glyphs: decoded images in memory, keyed by the songs' artwork cache keys, over
// the fetcher's disk cache. Shared by reference; main thread only.
class ArtworkStore {
 public:
  // Called with the song's image, or a null image when it has none.
  using ImageHandler = std::function<void(QImage image)>;

  // `memoryCountLimit` is the most images kept in memory (each entry costs 1).
  ArtworkStore(qsizetype memoryCountLimit, ArtworkFetcher fetcher);
  ~ArtworkStore();

  ArtworkStore(const ArtworkStore&) = delete;
  ArtworkStore& operator=(const ArtworkStore&) = delete;

  // The song's artwork. An image in memory is handed to `done` at once, before this returns, and the
  // handle is empty. Otherwise the fetcher is asked (with the artist and title as shown, the album as
  // stored, and the song's Music app persistent id), the JPEG is decoded on the I/O pool and kept in
  // memory, and `done` gets the image later on the main thread, unless the load was cancelled or the
  // store is gone by then.
  [[nodiscard]] ArtworkLoad loadImage(const Track& track, ImageHandler done);
  // The same for a caller that holds the song's artworkCacheKey() already (`key` must be that key), which
  // then is not worked out again: for a long album that takes longer than the rest of the load.
  [[nodiscard]] ArtworkLoad loadImage(const Track& track, const std::string& key, ImageHandler done);

  QCache<QString, QImage> memory;
  ArtworkFetcher fetcher;

 private:
  static QCoro::Task<> finishLoad(std::weak_ptr<ArtworkStore*> store, HandBackRunner runner,
                                  QCoro::Task<std::optional<std::string>> fetching, QString key,
                                  std::stop_token stop, ImageHandler done);

  // Read by loads that outlive the store: expired once it is gone.
  std::shared_ptr<ArtworkStore*> self_;
};

}  // namespace mervane
