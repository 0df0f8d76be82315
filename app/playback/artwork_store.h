#pragma once

#include <QCache>
#include <QImage>
#include <QString>
#include <utility>

#include "app/playback/artwork_fetcher.h"

namespace mervane {

// Album artwork for the song glyphs: decoded images in memory, keyed by text, over the fetcher's disk
// cache. Shared by reference; main thread only.
class ArtworkStore {
 public:
  // `memoryCountLimit` is the most images kept in memory (each entry costs 1).
  ArtworkStore(qsizetype memoryCountLimit, ArtworkFetcher fetcher)
      : memory(memoryCountLimit), fetcher(std::move(fetcher)) {}

  ArtworkStore(const ArtworkStore&) = delete;
  ArtworkStore& operator=(const ArtworkStore&) = delete;

  QCache<QString, QImage> memory;
  ArtworkFetcher fetcher;
};

}  // namespace mervane
