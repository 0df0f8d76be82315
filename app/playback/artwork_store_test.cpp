/*
 * Follows an artwork load from memory to the disk file to the sources, with fake sources, a
 * settable clock and a temporary folder around a real ArtworkStore. Results that are not in memory
 * come back through the main thread's event loop, so a test has to turn that loop before it reads
 * a Delivery. A gate holds back a source's answer, which lets a test cancel a load or destroy the
 * store while a fetch is open. The last test does the same through a whole AppModel.
 */
#include "app/playback/artwork_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/playback/artwork_key.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/fake_artwork_sources.h"
#include "tests/support/temporary_folder.h"

using namespace mervane;
using namespace mervane::test;

namespace MERVANE_TEST_FILE_ID {

// The id comes from the title alone: song("Opening") has the id "t-Opening", whatever the artist
// or album.
Track song(const std::string& title, const std::string& artist = "Some Band",
           const std::string& album = "First Record") {
  Track track;
  track.id = "t-" + title;
  track.title = title;
  track.artist = artist;
  track.album = album;
  return track;
}

// What a load handed to its callback, and how often.
struct Delivery {
  int calls = 0;
  QImage image;
};

class ArtworkStoreTest : public ::testing::Test {
 protected:
  // The gates open first, since waitForDone() would otherwise block on a worker held at one. With
  // the store gone, the second round covers work that the first round's events may have put on the
  // pools.
  ~ArtworkStoreTest() override {
    sources_.openAllGates();
    store_.reset();
    pools_->waitForDone();
    QCoreApplication::processEvents();
    pools_->waitForDone();
    QCoreApplication::processEvents();
  }

  // The callback shares ownership of the delivery, so a late call is still counted. Callers must
  // keep the returned handle: dropping it gives the load up.
  ArtworkLoad load(const Track& track, const std::shared_ptr<Delivery>& delivery) {
    return store_->loadImage(track, [delivery](QImage image) {
      delivery->calls += 1;
      delivery->image = std::move(image);
    });
  }

  // Waits until no worker has anything left to do and the main thread has taken what they handed back.
  void settle() const {
    // One round covers a single hop from worker to main thread. An event may start new work that
    // hands back again, so the rounds repeat, up to a fixed number.
    for (int round = 0; round < 20; ++round) {
      pools_->waitForDone();
      QCoreApplication::processEvents();
    }
  }

  std::filesystem::path fileOf(const Track& track) const {
    return folder_ / (artworkCacheKey(track) + ".jpg");
  }

  // Order matters here: folder_ is built from temporary_, and store_ from the members before it,
  // so store_ comes last and is destroyed first.
  TemporaryFolder temporary_{"mervane-artwork-store"};
  std::filesystem::path folder_ = temporary_.path() / "Artwork";
  SettableClock clock_;
  FakeArtworkSources sources_;
  std::shared_ptr<WorkerPools> pools_ = std::make_shared<WorkerPools>();
  std::unique_ptr<ArtworkStore> store_ = std::make_unique<ArtworkStore>(
      400, ArtworkFetcher(folder_, sources_.sources(), HandBackRunner(pools_), clock_.function()));
};

TEST_F(ArtworkStoreTest, ImageInMemoryIsHandedOverAtOnce) {
  const Track track = song("Opening");
  QImage held(10, 10, QImage::Format_RGB32);
  held.fill(Qt::yellow);
  store_->memory.insert(QString::fromStdString(artworkCacheKey(track)), new QImage(held));
  auto delivery = std::make_shared<Delivery>();
  const ArtworkLoad handle = load(track, delivery);
  // No event loop has turned since load(), so the callback ran inside the call itself.
  EXPECT_EQ(delivery->calls, 1);
  EXPECT_EQ(delivery->image, held);
  settle();
  EXPECT_TRUE(sources_.calls().empty());
}

TEST_F(ArtworkStoreTest, LoadedImageComesLaterAndIsKeptInMemory) {
  const Track track = song("Opening");
  sources_.answer("Opening", jpegBytes(600, 300));
  auto delivery = std::make_shared<Delivery>();
  const ArtworkLoad handle = load(track, delivery);
  EXPECT_EQ(delivery->calls, 0);
  ASSERT_TRUE(waitUntil([&] { return delivery->calls == 1; }));
  // The 600 by 300 picture is scaled by 280/600, which keeps its 2:1 shape: 300 becomes 140.
  EXPECT_EQ(delivery->image.size(), QSize(280, 140));
  EXPECT_TRUE(store_->memory.contains(QString::fromStdString(artworkCacheKey(track))));

  auto again = std::make_shared<Delivery>();
  const ArtworkLoad second = load(track, again);
  EXPECT_EQ(again->calls, 1);
  // Still the one call of the first load, so the second was served from memory.
  EXPECT_EQ(sources_.calls().size(), 1u);
}

TEST_F(ArtworkStoreTest, SourcesAreAskedWithTheShownArtistAndTitleAndTheStoredAlbum) {
  Track apple = song("  Song  ", " \n", "  Album ");
  apple.platformRefs[MusicPlatform::appleMusic] =
      PlatformTrackRef{.platform = MusicPlatform::appleMusic, .nativeID = "0123456789abcdef"};
  sources_.answer("0123456789abcdef", std::nullopt);
  auto delivery = std::make_shared<Delivery>();
  const ArtworkLoad handle = load(apple, delivery);
  ASSERT_TRUE(waitUntil([&] { return delivery->calls == 1; }));
  // The order counts: the music app is asked by its id and, having nothing, is followed by the
  // catalogue. "  Song  " is trimmed and the blank artist becomes "Unknown Artist", while the
  // album keeps its spaces.
  EXPECT_EQ(sources_.calls(), (std::vector<FakeArtworkSources::Call>{
                                  {"music app", "0123456789abcdef", "", ""},
                                  {"catalogue", "Song", "Unknown Artist", "  Album "},
                              }));
  const Track untitled = song("", "Band", "");
  sources_.answer("Untitled Track", std::nullopt);
  auto none = std::make_shared<Delivery>();
  const ArtworkLoad nothing = load(untitled, none);
  ASSERT_TRUE(waitUntil([&] { return none->calls == 1; }));
  // Finding nothing still calls back once, with a null image.
  EXPECT_TRUE(none->image.isNull());
  EXPECT_EQ(sources_.calls().back(), (FakeArtworkSources::Call{"catalogue", "Untitled Track", "Band", ""}));
}

TEST_F(ArtworkStoreTest, CancelledLoadGetsNothingAndTheNextReadsTheDiskFile) {
  const Track track = song("Opening");
  const auto gate = sources_.gate("Opening");
  auto cancelled = std::make_shared<Delivery>();
  auto dropped = std::make_shared<Delivery>();
  ArtworkLoad handle = load(track, cancelled);
  {
    // A second caller joins the fetch and goes before it ends.
    const ArtworkLoad gone = load(track, dropped);
    ASSERT_TRUE(waitUntil([&] { return sources_.calls().size() == 1; }));
  }
  ArtworkLoad replaced = load(track, dropped);
  // Assigning an empty handle gives the load up, just as leaving the scope did above.
  replaced = ArtworkLoad();
  // The source has its answer before the only caller left gives up: the file is still written. The wait
  // turns no event loop, so the answer cannot have been handed back before the cancel.
  gate->open();
  for (int tries = 0; tries < 60000 && !std::filesystem::exists(fileOf(track)); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(std::filesystem::exists(fileOf(track)));
  handle.cancel();
  settle();
  EXPECT_EQ(cancelled->calls, 0);
  EXPECT_EQ(dropped->calls, 0);
  // A cancelled load leaves nothing in memory, so the next one has to go to the file; the source
  // count below stays at 1.
  EXPECT_FALSE(store_->memory.contains(QString::fromStdString(artworkCacheKey(track))));

  auto next = std::make_shared<Delivery>();
  const ArtworkLoad again = load(track, next);
  ASSERT_TRUE(waitUntil([&] { return next->calls == 1; }));
  EXPECT_FALSE(next->image.isNull());
  EXPECT_EQ(sources_.calls().size(), 1u);
}

TEST_F(ArtworkStoreTest, UndecodableCacheFileIsReplacedAndNeverShown) {
  const Track track = song("Opening");
  // The first bytes look like a JPEG, so it takes a full decode to find the file unusable.
  std::ofstream(fileOf(track), std::ios::binary) << "\xFF\xD8\xFF garbage that only starts like a JPEG";
  sources_.answer("Opening", jpegBytes(40, 40, Qt::green));
  auto delivery = std::make_shared<Delivery>();
  const ArtworkLoad handle = load(track, delivery);
  ASSERT_TRUE(waitUntil([&] { return delivery->calls == 1; }));
  ASSERT_FALSE(delivery->image.isNull());
  EXPECT_EQ(delivery->image.size(), QSize(40, 40));
  EXPECT_EQ(sources_.calls().size(), 1u);
  EXPECT_FALSE(QImage(QString::fromStdString(fileOf(track).string())).isNull());
}

TEST_F(ArtworkStoreTest, StoreDestroyedMidFetchHandsNothingOut) {
  const auto gate = sources_.gate("Opening");
  auto delivery = std::make_shared<Delivery>();
  ArtworkLoad handle = load(song("Opening"), delivery);
  ASSERT_TRUE(waitUntil([&] { return sources_.calls().size() == 1; }));
  store_.reset();
  gate->open();
  settle();
  EXPECT_EQ(delivery->calls, 0);
  // The handle has outlived its store, and cancelling it must still work.
  handle.cancel();
}

using ArtworkStoreOfTheModel = AppModelTest;

TEST_F(ArtworkStoreOfTheModel, ModelDestroyedWhileALoadRunsLeavesNothingBehind) {
  AppModel& model = makeModel();
  auto delivery = std::make_shared<Delivery>();
  ArtworkLoad handle = model.artworkStore().loadImage(song("Opening"), [delivery](QImage image) {
    delivery->calls += 1;
    delivery->image = std::move(image);
  });
  destroyModel(model);
  // Same rounds as settle(), which this fixture does not have.
  for (int round = 0; round < 20; ++round) {
    pools_->waitForDone();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(delivery->calls, 0);
  handle.cancel();
}

}  // namespace MERVANE_TEST_FILE_ID
