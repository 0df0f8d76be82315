// A playlist file chosen for import through the app model: a CSV file of 50 MB (about 190,000 songs: half
// of them songs of the library with their ISRCs, a quarter the library's titles and artists without ISRCs,
// a quarter new songs) read, parsed and matched against a working library of 20,000 songs, until the
// preview is pending and the model idle. Measured, each as the median of its rounds: the longest stretch
// the main thread spends without coming back to its event loop (a zero-interval timer ticks once per turn
// of the loop; the longest gap between two ticks, the import's own call included), and end to end. Each
// round starts with no preview pending, as after the earlier one was confirmed or cancelled.
// The table gives each round's time (end to end); the lines at the end the figures and their target.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "bench/event_loop_probe.h"
#include "bench/ratio_reporter.h"
#include "bench/synthetic_library.h"
#include "core/model/atomic_file.h"
#include "core/model/vault.h"
#include "tests/fakes/in_memory_keychain_backend.h"

namespace {

using namespace mervane;
namespace fs = std::filesystem;
using namespace mervane::bench;

constexpr int kLibrarySongs = 20000;
constexpr std::size_t kFileBytes = 50 * 1000 * 1000;
constexpr int kRounds = 5;

// Answers the open dialog with the benchmark's file; everything else does nothing.
class ChosenFile final : public DesktopServices {
 public:
  explicit ChosenFile(fs::path file) : file_(std::move(file)) {}
  void openURL(const std::string&, OpenFailed) override {}
  void revealInFileManager(const fs::path&, OpenFailed) override {}
  std::optional<fs::path> chooseSaveLocation(const SaveDialog&) override { return std::nullopt; }
  std::optional<fs::path> chooseFileToOpen(const OpenDialog&) override { return file_; }
  bool notificationsAllowed() override { return false; }
  void showNotification(const std::string&, const std::string&, const std::string&) override {}

 private:
  fs::path file_;
};

// The CSV text: rows of the library's songs with and without their ISRCs and of new songs, with long
// albums and links, up to kFileBytes.
std::string csvFile(const MusicLibrary& library, std::size_t& rows) {
  std::string text = "Title,Artist,Album,DurationMs,Year,Genre,ISRC,Favorite,URI\n";
  text.reserve(kFileBytes + 1024);
  const std::string edition = " (Deluxe Anniversary Edition, Remastered from the Original Tapes)";
  rows = 0;
  for (std::size_t i = 0; text.size() < kFileBytes; ++i, ++rows) {
    const Track& song = library.tracks[(i * 7919) % library.tracks.size()];
    const std::size_t kind = i % 4;
    const std::string title = kind == 3 ? "New song " + std::to_string(i) : song.title;
    const std::string artist = kind == 3 ? "New artist " + std::to_string(i % 5000) : song.artist;
    const std::string isrc = kind < 2 && song.isrc ? *song.isrc : std::string();
    text += title + "," + artist + "," + song.album + edition + "," + std::to_string(song.durationMs + 400) +
            ",2011,Alternative / Indie Rock," + isrc + "," + (i % 5 == 0 ? "true" : "false") +
            ",https://music.example.com/library/song/" + std::to_string(1000000000 + i) +
            "?utm_source=playlist-export&utm_medium=csv\n";
  }
  return text;
}

struct Fixture {
  fs::path root;
  fs::path file;
  std::size_t rows = 0;
  std::unique_ptr<AppModel> model;
  std::vector<double> blocked;
  std::vector<double> endToEnd;

  Fixture() {
    char folder[] = "/tmp/mervane-playlist-file-import-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    root = folder;
    AppState state;
    state.library = syntheticLibrary(kLibrarySongs);
    Vault(root / "Workspace").save(state);
    file = root / "Big Mix.csv";
    writeFileAtomically(file, csvFile(state.library, rows));

    AppModelOptions options;
    options.root = root / "Workspace";
    options.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
    options.connectorFactory = [](const KeychainStore&) { return StoredConnectors(); };
    options.artworkCacheFolder = root / "Artwork";
    options.desktopServices = std::make_shared<ChosenFile>(file);
    model = std::make_unique<AppModel>(std::move(options));
    model->bootstrap();
    if (!model->workspaceLoaded()) std::abort();
    while (!model->isIdle())
      turnOnce();
  }
  ~Fixture() {
    model.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // One import from the call to the pending preview; gives the longest stretch the main thread was away
  // from its event loop and the seconds until the preview is pending and the model idle.
  std::pair<double, double> importOnce() const {
    model->setPendingPlaylistImport(std::nullopt);
    Heartbeat heartbeat;
    Clock::time_point start;
    heartbeat.start();
    QTimer::singleShot(0, model.get(), [&] {
      start = Clock::now();
      model->beginPlaylistFileImport();
    });
    const auto ended = [&] {
      return model->error() ||
             (start != Clock::time_point() && model->isIdle() && model->pendingPlaylistImport());
    };
    while (!ended())
      turnOnce();
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    const double longest = heartbeat.stop();
    if (model->error() || model->pendingPlaylistImport()->items.size() != rows) {
      std::fprintf(stderr, "import failed: %s\n", model->error().value_or("wrong preview").c_str());
      std::abort();
    }
    return {longest, total};
  }
};

std::unique_ptr<Fixture>& madeFixture() {
  static std::unique_ptr<Fixture> made;
  return made;
}

Fixture& fixture() {
  std::unique_ptr<Fixture>& made = madeFixture();
  if (!made) made = std::make_unique<Fixture>();
  return *made;
}

void BM_PlaylistFileImport(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const auto [blocked, total] = f.importOnce();
    state.SetIterationTime(total);
    f.blocked.push_back(blocked);
    f.endToEnd.push_back(total);
  }
  state.counters["blocked_ms"] = median(f.blocked) * 1000;
  state.counters["rows"] = static_cast<double>(f.rows);
}

BENCHMARK(BM_PlaylistFileImport)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

void printFigures() {
  if (!madeFixture() || madeFixture()->blocked.empty()) return;
  const Fixture& f = *madeFixture();
  std::printf(
      "playlist file import of %.1f MB (%zu songs) into %d songs: main thread blocked %.0f ms, "
      "end to end %.0f ms\n",
      static_cast<double>(fs::file_size(f.file)) / 1e6, f.rows, kLibrarySongs, median(f.blocked) * 1000,
      median(f.endToEnd) * 1000);
  printTarget("playlist file import blocks the main thread, ms", median(f.blocked) * 1000, 100);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(RatioReporter::Clock::real);  // the import waits for its worker
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printFigures();
  madeFixture().reset();  // the model goes while the application object still exists
  benchmark::Shutdown();
  return 0;
}
