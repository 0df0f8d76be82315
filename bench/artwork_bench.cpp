// The artwork fetcher under many requests: 10,000 and 20,000 keys, each asked by three callers at once,
// against an instant source, from the first request to the last answer, with the disk cache starting empty
// each time. The lines at the end give the growth from 10,000 to 20,000 keys and whether the source was
// asked exactly once per key.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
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

#include "app/model/hand_back_runner.h"
#include "app/playback/artwork_fetcher.h"
#include "bench/ratio_reporter.h"

namespace {

using namespace mervane;
namespace fs = std::filesystem;

constexpr int kKeyCounts[] = {10000, 20000};
constexpr int kCallersPerKey = 3;
constexpr int kRepetitions = 3;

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
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(
      RatioReporter::Clock::real);  // the fetches run on the I/O pool and wait for the disk
  benchmark::RunSpecifiedBenchmarks(&reporter);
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
  benchmark::Shutdown();
  for (const fs::path& folder : createdFolders) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  return 0;
}
