// Artwork in two parts: (a) one screen of the song list painted with the images of all its rows in memory,
// on a 50,000- and a 100,000-song library, beside the same screen painted with the letters; (b) the artwork
// fetcher under many requests: 10,000 and 20,000 keys, each asked by three callers at once, against an
// instant source, from the first request to the last answer, with the disk cache starting empty each time.
// The lines at the end give the growth of the painted screen from 50,000 to 100,000 songs and its cost over
// the letters, the growth from 10,000 to 20,000 keys and whether the source was asked exactly once per key.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/async/hand_back_runner.h"
#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/navigation/window_state/visible_tracks.h"
#include "app/playback/artwork_fetcher.h"
#include "app/playback/artwork_key.h"
#include "app/views/library/row_artwork.h"
#include "app/views/library/song_list_view.h"
#include "app/views/library/song_playback.h"
#include "app/views/library/track_row_delegate.h"
#include "bench/offscreen_arguments.h"
#include "bench/ratio_reporter.h"
#include "bench/silent_playback.h"
#include "bench/size_fixtures.h"
#include "bench/synthetic_library.h"

namespace {

using namespace mervane;
namespace fs = std::filesystem;

constexpr int kSongCounts[] = {50000, 100000};
constexpr int kKeyCounts[] = {10000, 20000};
constexpr int kCallersPerKey = 3;
constexpr int kRepetitions = 3;

using bench::SilentPlayback;

// The All Songs list of a synthetic library, shown at 800 by 600 on its first screen, with an image of 280
// pixels in the store's memory for every row of that screen.
struct ListFixture {
  fs::path root;
  MusicLibrary library;
  std::unique_ptr<AppModel> model;
  Navigator ui;
  SilentPlayback playback;
  std::unique_ptr<SongListView> view;
  QImage canvas;

  explicit ListFixture(int songCount) : library(syntheticLibrary(songCount)) {
    char folder[] = "/tmp/mervane-artwork-list-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    root = folder;
    AppModelOptions options;
    options.root = root / "Workspace";
    options.artworkCacheFolder = root / "Artwork";
    model = std::make_unique<AppModel>(std::move(options));
    model->setIndex(LibraryIndex(library));
    view = std::make_unique<SongListView>(*model, ui, playback);
    view->resize(800, 600);
    view->setPage(SongPage(visibleTracks(*model, ui), ui.route(), ui.query()));
    view->show();
    QCoreApplication::processEvents();
    const QRect area = view->viewport()->rect();
    for (int row = view->indexAt(QPoint(1, 1)).row(); row >= 0 && row < view->songs().rowCount(); ++row) {
      if (view->visualRect(view->songs().index(row)).top() > area.bottom()) break;
      QImage image(280, 280, QImage::Format_RGB32);
      image.fill(QColor::fromHsv((row * 37) % 360, 160, 200));
      model->artworkStore().memory.insert(QString::fromStdString(artworkCacheKey(view->songs().trackAt(row))),
                                          new QImage(image));
    }
    canvas = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
  }
  ~ListFixture() {
    view.reset();
    model.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  void paint() {
    canvas.fill(Qt::white);
    view->viewport()->render(&canvas);
  }
  // Paints the letters only, or the artwork again.
  void showArtwork(bool show) const {
    auto* delegate = static_cast<TrackRowDelegate*>(view->itemDelegate());
    delegate->setArtwork(show ? view->findChild<RowArtwork*>() : nullptr);
  }
};

void BM_ScreenWithArtwork(benchmark::State& state) {
  ListFixture& f = bench::SizeFixtures<ListFixture>::of(state);
  f.showArtwork(true);
  f.paint();  // the first paint keeps the scaled images
  for (auto _ : state)
    f.paint();
}

void BM_ScreenWithLetters(benchmark::State& state) {
  ListFixture& f = bench::SizeFixtures<ListFixture>::of(state);
  f.showArtwork(false);
  f.paint();
  for (auto _ : state)
    f.paint();
  f.showArtwork(true);
}

BENCHMARK(BM_ScreenWithArtwork)->Arg(kSongCounts[0])->Arg(kSongCounts[1])->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScreenWithLetters)->Arg(kSongCounts[0])->Arg(kSongCounts[1])->Unit(benchmark::kMicrosecond);

std::string smallJPEG() {
  QImage image(100, 100, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 82);
  return bytes.toStdString();
}

// The benchmark's folders, removed at the end.
std::vector<fs::path> createdFolders;

// Source calls of the last run at each key count.
std::map<int, long> sourceCallsAt;

QCoro::Task<> askOnce(ArtworkFetcher& fetcher, std::string key, int& unanswered) {
  auto fetching = fetcher.fetchArtworkData(key, std::nullopt, "Artist", "Album", key);
  co_await fetching;
  unanswered -= 1;
}

void BM_FetchEveryKeyThrice(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  char folder[] = "/tmp/mervane-artwork-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) std::abort();
  const fs::path root = folder;
  const std::string jpeg = smallJPEG();
  auto calls = std::make_shared<std::atomic<long>>(0);
  ArtworkSources sources;
  sources.catalogue = [jpeg, calls](const std::string&, const std::string&, const std::string&,
                                    std::stop_token) {
    calls->fetch_add(1);
    return std::optional<std::string>(jpeg);
  };
  auto pools = std::make_shared<WorkerPools>();

  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    calls->store(0);
    // A new, empty cache folder per run; the folders go only once every run has ended, since files deleted
    // just before slow down the file system's next creations.
    const fs::path cache = root / ("Artwork" + std::to_string(++run));
    auto fetcher = std::make_unique<ArtworkFetcher>(cache, sources, HandBackRunner(pools), &now);
    char name[40];
    state.ResumeTiming();

    int unanswered = keys * kCallersPerKey;
    for (int caller = 0; caller < kCallersPerKey; ++caller) {
      for (int key = 0; key < keys; ++key) {
        std::snprintf(name, sizeof name, "%032x", key);
        askOnce(*fetcher, name, unanswered);
      }
    }
    while (unanswered > 0)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    state.PauseTiming();
    fetcher.reset();
    pools->waitForDone();
    QCoreApplication::processEvents();
    sourceCallsAt[keys] = calls->load();
    state.ResumeTiming();
  }
  createdFolders.push_back(root);
}

BENCHMARK(BM_FetchEveryKeyThrice)
    ->Arg(kKeyCounts[0])
    ->Arg(kKeyCounts[1])
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Drawn nowhere: the list is measured without a display.
  OffscreenArguments arguments(argc, argv);
  QApplication application(arguments.count(), arguments.values());
  benchmark::Initialize(&argc, argv);
  // Real time: the fetches run on the I/O pool and wait for the disk; the painting runs on this thread.
  RatioReporter reporter(RatioReporter::Clock::real);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string small = "/" + std::to_string(kSongCounts[0]);
  const std::string large = "/" + std::to_string(kSongCounts[1]);
  reporter.printRatio("screen with artwork 100000/50000 songs", "BM_ScreenWithArtwork" + large,
                      "BM_ScreenWithArtwork" + small, 1.3);
  reporter.printRatio("screen with artwork / letters at 100000 songs", "BM_ScreenWithArtwork" + large,
                      "BM_ScreenWithLetters" + large, 2);
  const auto run = [](int keys) {
    return "BM_FetchEveryKeyThrice/" + std::to_string(keys) +
           "/iterations:1/repeats:" + std::to_string(kRepetitions) + "/real_time";
  };
  reporter.printRatio("three callers per key, 20000/10000 keys", run(kKeyCounts[1]), run(kKeyCounts[0]), 2.3);
  for (const int keys : kKeyCounts) {
    if (const auto found = sourceCallsAt.find(keys); found != sourceCallsAt.end())
      std::printf("source calls at %d keys: %ld (target = %d) %s\n", keys, found->second, keys,
                  found->second == keys ? "met" : "missed");
  }
  bench::SizeFixtures<ListFixture>::clear();  // the views and models go while the application object exists
  benchmark::Shutdown();
  for (const fs::path& folder : createdFolders) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  return 0;
}
