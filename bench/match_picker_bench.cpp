// The manual match picker, offscreen, over a model whose Spotify search answers 1,000 candidates (a service
// that lists far more than it was asked for). Measured per search, as the median of its rounds: from the
// connector handing its answer over (on the worker thread) until the picker's first candidate row has been
// painted on the main thread, the hand-back and the rows' build, layout and paint included. The line at the
// end gives the figure and its target.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QMessageLogContext>
#include <QObject>
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator_requests.h"
#include "app/sheets/match/manual_match_picker_sheet.h"
#include "app/views/symbol_icon.h"
#include "bench/event_loop_probe.h"
#include "bench/offscreen_arguments.h"
#include "bench/ratio_reporter.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/in_memory_keychain_backend.h"

namespace {

using namespace mervane;
namespace fs = std::filesystem;
using namespace mervane::bench;

constexpr int kListed = 1000;
constexpr int kRounds = 25;
constexpr double kTargetMs = 50;

// A Spotify whose catalogue search answers the same candidates whatever it is asked for, and notes when it
// hands them over. Nothing else of it is used.
class ListingConnector final : public MusicPlatformConnector {
 public:
  explicit ListingConnector(std::vector<PlatformTrackSnapshot> listed) : listed_(std::move(listed)) {}

  Clock::time_point answeredAt() const { return Clock::time_point(Clock::duration(answeredAt_.load())); }

  MusicPlatform platform() const override { return MusicPlatform::spotify; }
  PlatformConnectionState connectionState(const PlatformSettings&, std::stop_token) const override {
    return PlatformConnectionState::disconnected();
  }
  PlatformSnapshot fetchSnapshot(const PlatformSettings&, std::stop_token) const override {
    throw MervaneError("Not read in this benchmark.");
  }
  std::optional<PlatformTrackRef> searchTrack(const Track&, const PlatformSettings&, const TrackMatcher&,
                                              std::stop_token) const override {
    return std::nullopt;
  }
  std::vector<PlatformTrackSnapshot> searchCandidates(const std::string&, std::int64_t,
                                                      const PlatformSettings&,
                                                      std::stop_token) const override {
    std::vector<PlatformTrackSnapshot> answer = listed_;
    answeredAt_.store(Clock::now().time_since_epoch().count());
    return answer;
  }
  PlatformApplyOutcome apply(const PlatformSyncPlan&, const MusicLibrary&, const PlatformSettings&,
                             const TrackMatcher&, MatchCache, const SyncProgressHandler&,
                             std::stop_token) const override {
    throw MervaneError("Not applied in this benchmark.");
  }

 private:
  const std::vector<PlatformTrackSnapshot> listed_;
  mutable std::atomic<Clock::rep> answeredAt_{0};
};

std::vector<PlatformTrackSnapshot> listedCandidates() {
  std::vector<PlatformTrackSnapshot> listed;
  for (int i = 0; i < kListed; ++i) {
    const std::string id = "sp" + std::to_string(i);
    listed.push_back(PlatformTrackSnapshot{.nativeID = id,
                                           .uri = "spotify:track:" + id,
                                           .title = "Blue Sky " + std::to_string(i),
                                           .artist = "The Night Owls",
                                           .album = "Skies (Deluxe Edition)",
                                           .durationMs = 170000 + 1000 * (i % 20),
                                           .isrc = "USABC24" + std::to_string(10000 + i),
                                           .inLibrary = true});
  }
  return listed;
}

// Notes when a row the picker shows now is painted.
class RowPaints final : public QObject {
 public:
  explicit RowPaints(const ManualMatchPickerSheet& sheet) : sheet_(sheet) {}

  void reset() { paintedAt_.reset(); }
  const std::optional<Clock::time_point>& paintedAt() const { return paintedAt_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !paintedAt_ && !sheet_.loading()) {
      const std::vector<MatchCandidateRow*>& rows = sheet_.rows();
      if (std::find(rows.begin(), rows.end(), watched) != rows.end()) paintedAt_ = Clock::now();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  const ManualMatchPickerSheet& sheet_;
  std::optional<Clock::time_point> paintedAt_;
};

struct Fixture {
  fs::path root;
  std::shared_ptr<ListingConnector> spotify = std::make_shared<ListingConnector>(listedCandidates());
  std::unique_ptr<AppModel> model;
  std::unique_ptr<ManualMatchPickerSheet> sheet;
  std::unique_ptr<RowPaints> paints;

  Fixture() {
    char folder[] = "/tmp/mervane-match-picker-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    root = folder;
    AppModelOptions options;
    options.root = root / "Workspace";
    options.artworkCacheFolder = root / "Artwork";
    options.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
    options.connectorFactory = [connector = spotify](const KeychainStore&) {
      StoredConnectors stored;
      stored.insert_or_assign(MusicPlatform::spotify, connector);
      return stored;
    };
    model = std::make_unique<AppModel>(std::move(options));
    const Track song{.id = "t-1",
                     .title = "Blue Sky",
                     .artist = "The Night Owls",
                     .album = "Skies",
                     .durationMs = 180000,
                     .isrc = "USABC2410000",
                     .inLibrary = true};
    sheet = std::make_unique<ManualMatchPickerSheet>(
        ManualMatchPickerRequest::make(song, MusicPlatform::spotify), *model);
    paints = std::make_unique<RowPaints>(*sheet);
    QCoreApplication::instance()->installEventFilter(paints.get());
    // Shown, the picker runs its first search, left out of the timing.
    sheet->open();
    turnUntil([this] { return paints->paintedAt().has_value(); });
  }
  ~Fixture() {
    QCoreApplication::instance()->removeEventFilter(paints.get());
    sheet.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    turnUntil([this] { return model->isIdle(); });
    model.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

std::unique_ptr<Fixture>& fixture() {
  static std::unique_ptr<Fixture> made;
  return made;
}

std::vector<double>& shownMs() {
  static std::vector<double> measured;
  return measured;
}

void BM_PickerShowsAnswer(benchmark::State& state) {
  if (!fixture()) fixture() = std::make_unique<Fixture>();
  Fixture& f = *fixture();
  for (auto _ : state) {
    f.paints->reset();
    f.sheet->runSearch();
    turnUntil([&f] { return f.paints->paintedAt().has_value(); });
    const double seconds =
        std::chrono::duration<double>(*f.paints->paintedAt() - f.spotify->answeredAt()).count();
    state.SetIterationTime(seconds);
    shownMs().push_back(seconds * 1000);
  }
  if (f.sheet->rows().size() != static_cast<std::size_t>(AppModel::kMatchCandidateLimit)) {
    std::fprintf(stderr, "the picker shows %zu rows\n", f.sheet->rows().size());
    std::abort();
  }
  state.counters["rows"] = static_cast<double>(f.sheet->rows().size());
}

BENCHMARK(BM_PickerShowsAnswer)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Drawn nowhere: the sheet is measured without a display.
  OffscreenArguments arguments(argc, argv);
  qInstallMessageHandler(quietOffscreenHints);
  QApplication application(arguments.count(), arguments.values());
  useFallbackIconTheme();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(RatioReporter::Clock::real);  // the answer comes back from a worker thread
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (!shownMs().empty()) {
    std::printf("match picker answered %d candidates: rows shown %.1f ms after the answer (median of %zu)\n",
                kListed, median(shownMs()), shownMs().size());
    printTarget("match picker fed 1000 candidates, answer to rows shown, ms", median(shownMs()), kTargetMs);
  }
  fixture().reset();  // the sheet and the model go while the application object still exists
  benchmark::Shutdown();
  return 0;
}
