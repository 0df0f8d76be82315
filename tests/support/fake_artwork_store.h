#pragma once

#include <QCoreApplication>
#include <QImage>
#include <filesystem>
#include <memory>

#include "app/async/hand_back_runner.h"
#include "app/playback/artwork_fetcher.h"
#include "app/playback/artwork_key.h"
#include "app/playback/artwork_store.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/fake_artwork_sources.h"
#include "tests/support/temporary_folder.h"

// An artwork store over fake sources (see FakeArtworkSources), its disk cache in a temporary folder, for the
// views that show artwork. Opens every gate and lets its workers finish when destroyed. Main thread.

namespace mervane::test {

class FakeArtworkStore {
 public:
  FakeArtworkStore() = default;
  FakeArtworkStore(const FakeArtworkStore&) = delete;
  FakeArtworkStore& operator=(const FakeArtworkStore&) = delete;
  ~FakeArtworkStore() {
    sources.openAllGates();
    store.reset();
    settle();
  }

  // Waits until no worker has anything left to do and the main thread has taken what they handed back.
  void settle() const {
    for (int round = 0; round < 20; ++round) {
      pools_->waitForDone();
      QCoreApplication::processEvents();
    }
  }

  // An image of one colour put in the store's memory under the song's key.
  void remember(const Track& track, const QImage& image) {
    store->memory.insert(QString::fromStdString(artworkCacheKey(track)), new QImage(image));
  }

 private:
  TemporaryFolder temporary_{"mervane-artwork-view"};
  SettableClock clock_;
  std::shared_ptr<WorkerPools> pools_ = std::make_shared<WorkerPools>();

 public:
  FakeArtworkSources sources;
  std::unique_ptr<ArtworkStore> store =
      std::make_unique<ArtworkStore>(400, ArtworkFetcher(temporary_.path() / "Artwork", sources.sources(),
                                                         HandBackRunner(pools_), clock_.function()));
};

}  // namespace mervane::test
