/*
 * Loads artwork images through a memory cache in front of the fetcher. A hit calls back before
 * loadImage() returns. A miss starts a fetch, and the coroutine finishLoad() waits for the bytes,
 * has them decoded on the I/O pool, keeps the image and calls back. The returned handle shares its
 * stop state with that coroutine, and `self_` tells it whether the store still exists.
 */
#include "app/playback/artwork_store.h"

#include <utility>

#include "app/playback/artwork_image.h"
#include "app/playback/artwork_key.h"
#include "core/model/music_platform.h"

namespace mervane {

ArtworkStore::ArtworkStore(qsizetype memoryCountLimit, ArtworkFetcher fetcher)
    : memory(memoryCountLimit), fetcher(std::move(fetcher)), self_(std::make_shared<ArtworkStore*>(this)) {}

ArtworkStore::~ArtworkStore() = default;

ArtworkLoad ArtworkStore::loadImage(const Track& track, ImageHandler done) {
  return loadImage(track, artworkCacheKey(track), std::move(done));
}

ArtworkLoad ArtworkStore::loadImage(const Track& track, const std::string& key, ImageHandler done) {
  const QString memoryKey = QString::fromStdString(key);
  if (const QImage* held = memory.object(memoryKey)) {
    done(*held);
    return ArtworkLoad();
  }

  std::optional<std::string> persistentID;
  if (const auto apple = track.platformRefs.find(MusicPlatform::appleMusic);
      apple != track.platformRefs.end())
    persistentID = apple->second.nativeID;

  std::stop_source stop;
  auto fetching = fetcher.fetchArtworkData(key, std::move(persistentID), track.displayArtist(), track.album,
                                           track.displayTitle(), stop.get_token());
  finishLoad(self_, fetcher.runner(), std::move(fetching), memoryKey, stop.get_token(), std::move(done));
  return ArtworkLoad(std::move(stop));
}

QCoro::Task<> ArtworkStore::finishLoad(std::weak_ptr<ArtworkStore*> store, HandBackRunner runner,
                                       QCoro::Task<std::optional<std::string>> fetching, QString key,
                                       std::stop_token stop, ImageHandler done) {
  std::optional<std::string> data = co_await fetching;
  // Repeated after the decoding too, since the load can be cancelled or the store destroyed during
  // either wait.
  if (stop.stop_requested() || store.expired()) co_return;

  QImage image;
  if (data) {
    auto decoding =
        runner.onIO([bytes = std::move(*data)](
                        std::stop_token) { return cachedJPEGImage(bytes, ArtworkFetcher::kMaxPixelSize); },
                    stop);
    WorkOutcome<QImage> decoded = co_await decoding;
    if (stop.stop_requested()) co_return;
    const std::shared_ptr<ArtworkStore*> alive = store.lock();
    if (!alive) co_return;
    if (decoded.succeeded() && !decoded.value().isNull()) {
      // The cache owns its new copy and may delete it at once, so the callback gets a separate
      // QImage.
      image = decoded.value();
      (*alive)->memory.insert(key, new QImage(image));
    }
  }
  // Missing data or a failed decoding gives a null image, which isn't cached: the next load asks
  // the fetcher again.
  done(std::move(image));
}

}  // namespace mervane
