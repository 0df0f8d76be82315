// One sync through the app model in Demo mode, from the preview to the report: the live reads of five
// destinations, the plan, each destination's apply on its simulated account, the fold-back of every result
// into the working library and the end of the run (match cache and state saved, caches rebuilt), on a
// working library of 50,000 and of 100,000 songs. The fixture is the matcher's worst case: no song has an
// ISRC, and a tenth of the library is one artist's songs sharing one title, told apart only by their
// lengths. Each destination holds half the library already linked, three tenths unlinked (found again by
// title, artist and length) and lacks the rest. The library has one playlist of 50 songs per 100 songs and
// ten large ones of a twentieth of the library each (1,000 of 50 and ten of 5,000 at 100,000 songs); each
// destination's playlists differ from the library's.
//
// Each iteration starts from the same saved workspace and Demo accounts, with a new model, outside the
// timing. The table gives the wall time of the road (it runs on the main thread and worker threads and
// waits for the disk) and, as counters, the peak resident memory during the road and its rise over the
// memory held before it, and the CPU time of every thread of the process during the road. The program heap
// is counted by replacing operator new: what the model holds at rest after start, and the most it holds at
// once during the road, both over what the benchmark's own fixture holds and per song. The lines at the end
// give the growth from 50,000 to 100,000 songs in wall time, in CPU time and in memory, and the heap's
// targets: at most 8 KB per song at the road's peak, and a growth of at most 2.3 from 50,000 to 100,000.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "bench/counting_heap.h"
#include "bench/ratio_reporter.h"
#include "bench/skewed_group.h"
#include "core/engine/match_text.h"
#include "core/model/vault.h"
#include "tests/fakes/in_memory_keychain_backend.h"

namespace {

using mervane::bench::liveBytes;
using mervane::bench::peakBytes;

using namespace mervane;
namespace fs = std::filesystem;

constexpr int kSizes[] = {50000, 100000};
constexpr MusicPlatform kMaster = MusicPlatform::appleMusic;
constexpr MusicPlatform kDestinations[] = {MusicPlatform::spotify, MusicPlatform::youtubeMusic,
                                           MusicPlatform::tidal, MusicPlatform::qobuz, MusicPlatform::deezer};
constexpr int kPlaylistSize = 50;
constexpr int kLargePlaylists = 10;

// The resident memory figures of this process from /proc, in bytes.
std::int64_t statusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size())) * 1024;
  }
  return 0;
}

double processCPUSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Starts the peak resident memory over from the current figure.
void resetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string nativeID(MusicPlatform platform, int song) {
  return std::string(shortCode(platform)) + "-" + std::to_string(song);
}

PlatformTrackSnapshot accountSong(const Track& track, std::string id, bool favorite) {
  PlatformTrackSnapshot song;
  song.nativeID = std::move(id);
  song.title = track.title;
  song.artist = track.artist;
  song.album = track.album;
  song.albumArtist = track.albumArtist;
  song.durationMs = track.durationMs;
  song.year = track.year;
  song.genre = track.genre;
  song.inLibrary = true;
  song.isFavorite = favorite;
  song.dateAdded = track.dateAdded;
  return song;
}

PlatformTrackRef linkTo(const Track& track, MusicPlatform platform, std::string id, Date when) {
  PlatformTrackRef ref;
  ref.platform = platform;
  ref.nativeID = std::move(id);
  ref.title = track.title;
  ref.artist = track.artist;
  ref.album = track.album;
  ref.durationMs = track.durationMs;
  ref.inLibrary = true;
  ref.isFavorite = track.isFavorite;
  ref.confidence = MatchConfidence::exactID;
  ref.matchedAt = when;
  return ref;
}

// The saved workspace state and the Demo accounts of one library size.
struct Road {
  AppState state;
  std::map<MusicPlatform, PlatformSnapshot> accounts;
};

Road makeRoad(int songCount) {
  std::mt19937 random(29);
  const Date when{std::chrono::seconds{1760000000}};
  const int skewCount = skewedGroupSize(songCount, Skew::oneTitle);
  Road road;
  MusicLibrary& library = road.state.library;
  library.tracks.reserve(static_cast<std::size_t>(songCount));
  for (int i = 0; i < songCount; ++i) {
    const bool inSkew = i < skewCount;
    Track track;
    track.id = "t-" + std::to_string(100000000 + i);
    track.artist = inSkew ? kSkewedArtist : "Artist " + std::to_string(i % (songCount / 12 + 1));
    track.title = inSkew ? std::string(kSharedTitle) : "Song " + std::to_string(i);
    track.album = "Album " + std::to_string(i / 12);
    track.albumArtist = track.artist;
    track.durationMs = inSkew ? oneTitleDurationMs(i, skewCount) : 150000 + i % 90000;
    track.year = 1990 + i % 30;
    track.genre = "Pop";
    track.inLibrary = true;
    track.isFavorite = i % 4 == 0;
    track.dateAdded = when;
    track.platformRefs.emplace(kMaster, linkTo(track, kMaster, nativeID(kMaster, i), when));
    library.tracks.push_back(std::move(track));
  }

  std::map<MusicPlatform, PlatformSnapshot>& accounts = road.accounts;
  for (const MusicPlatform platform : kDestinations) {
    PlatformSnapshot& account = accounts[platform];
    account.platform = platform;
    account.accountID = "demo-" + std::string(rawValue(platform));
    account.accountName = "Demo";
    account.capturedAt = when;
    account.tracks.reserve(static_cast<std::size_t>(songCount));
    for (int i = 0; i < songCount; ++i) {
      Track& track = library.tracks[static_cast<std::size_t>(i)];
      // The skewed group is never linked: every one of its songs is found by title, artist and length.
      const int kind = i < skewCount ? 5 + static_cast<int>(random() % 5) : static_cast<int>(random() % 10);
      if (kind >= 8) continue;
      const std::string id = nativeID(platform, i);
      if (kind < 5) track.platformRefs.emplace(platform, linkTo(track, platform, id, when));
      account.tracks.push_back(accountSong(track, id, track.isFavorite != (i % 7 == 0)));
    }
  }

  const int smallPlaylists = songCount / 100;
  for (int p = 0; p < smallPlaylists + kLargePlaylists; ++p) {
    // The large playlists come last, each a twentieth of the library long.
    const bool large = p >= smallPlaylists;
    const int size = large ? songCount / 20 : kPlaylistSize;
    const int firstSong = large ? (p - smallPlaylists) * size : 100 * p;
    Playlist playlist;
    playlist.id = "pl-" + std::to_string(p);
    playlist.name = (large ? "Collection " : "Mix ") + std::to_string(p);
    playlist.updatedAt = when;
    for (int k = 0; k < size; ++k)
      playlist.trackIDs.push_back(
          library.tracks[static_cast<std::size_t>(random()) % library.tracks.size()].id);
    for (const MusicPlatform platform : kDestinations) {
      // A quarter of the playlists are missing on each destination; the rest lack their last song there.
      if ((p + static_cast<int>(platform)) % 4 == 0) continue;
      PlatformPlaylistSnapshot copy;
      copy.nativeID = std::string(shortCode(platform)) + "-pl-" + std::to_string(p);
      copy.name = playlist.name;
      copy.updatedAt = when;
      for (int k = 0; k + 1 < size; ++k)
        copy.trackNativeIDs.push_back(nativeID(platform, (firstSong + k) % songCount));
      playlist.platformIDs.emplace(platform, copy.nativeID);
      accounts[platform].playlists.push_back(std::move(copy));
    }
    library.playlists.push_back(std::move(playlist));
  }
  for (const auto& [platform, account] : accounts) {
    road.state.lastSnapshots.emplace(platform, account);
    road.state.lastImportedSnapshots.emplace(platform, account);
  }
  return road;
}

// One library size: a saved workspace kept pristine, and a model on a fresh copy of it per run.
struct Fixture {
  fs::path folder;
  Road road;
  std::unique_ptr<AppModel> model;
  std::int64_t operations = 0;

  explicit Fixture(int songCount) : road(makeRoad(songCount)) {
    char made[] = "/tmp/mervane-demo-sync-bench-XXXXXX";
    if (::mkdtemp(made) == nullptr) std::abort();
    folder = made;
    Vault(folder / "Pristine").save(road.state);
  }
  ~Fixture() {
    model.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Ends the model and forgets what the process remembers of its text, so that the heap holds only the
  // fixture.
  void close() {
    model.reset();
    forgetRememberedNormalizations();
  }

  // A model on a copy of the pristine workspace with the Demo accounts as they were, started and idle.
  void open() {
    close();
    fs::remove_all(folder / "Workspace");
    fs::copy(folder / "Pristine", folder / "Workspace", fs::copy_options::recursive);
    AppModelOptions options;
    options.demo = true;
    options.root = folder / "Workspace";
    options.demoSnapshots = road.accounts;
    options.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
    options.connectorFactory = [](const KeychainStore&) { return StoredConnectors(); };
    options.artworkCacheFolder = folder / "Artwork";
    model = std::make_unique<AppModel>(std::move(options));
    model->bootstrap();
    if (!model->workspaceLoaded()) std::abort();
    settle();
  }

  void settle() const {
    while (!model->isIdle())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

  // The road from the preview to the report.
  void sync() {
    model->prepareSyncPlan();
    settle();
    if (!model->syncPlan() || model->syncPlan()->targetPlans.size() != std::size(kDestinations)) {
      std::fprintf(stderr, "no plan: %s\n", model->error().value_or(model->status()).c_str());
      std::abort();
    }
    operations = model->syncPlan()->totalOperations();
    model->executeActiveSyncPlan();
    while (model->isSyncing() || !model->isIdle())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!model->lastSyncReport() || !model->lastSyncReport()->allSucceeded()) {
      std::fprintf(stderr, "sync failed: %s\n", model->status().c_str());
      std::abort();
    }
  }
};

// The peak and the rise of each size's runs, in MiB, their CPU time, and the program heap per song, in KB,
// for the lines at the end.
struct Figures {
  double peak = 0;
  double rise = 0;
  double cpuSeconds = 0;  // the whole process's CPU time per run, every thread counted
  double heapAtRest = 0;  // held by the started model before the road
  double heapAtPeak = 0;  // the most held at once during the road
};
std::map<std::int64_t, Figures>& figuresOf() {
  static std::map<std::int64_t, Figures> measured;
  return measured;
}

std::map<std::int64_t, std::unique_ptr<Fixture>>& fixtures() {
  static std::map<std::int64_t, std::unique_ptr<Fixture>> made;
  return made;
}

void BM_DemoSync(benchmark::State& state) {
  // One size at a time, so that the memory figures of a size hold nothing of another.
  if (!fixtures().contains(state.range(0))) {
    fixtures().clear();
    ::malloc_trim(0);
  }
  std::unique_ptr<Fixture>& fixture = fixtures()[state.range(0)];
  if (!fixture) fixture = std::make_unique<Fixture>(static_cast<int>(state.range(0)));
  std::int64_t peak = 0;
  std::int64_t rise = 0;
  double cpu = 0;
  long long heapAtRest = 0;
  long long heapAtPeak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fixture->close();
    const long long fixtureHeap = liveBytes.load();
    fixture->open();
    heapAtRest = std::max(heapAtRest, liveBytes.load() - fixtureHeap);
    peakBytes.store(liveBytes.load());
    // Memory the previous run freed goes back to the system, so the rise below is this run's own.
    ::malloc_trim(0);
    const std::int64_t before = statusBytes("VmRSS");
    resetPeakMemory();
    const double cpuBefore = processCPUSeconds();
    state.ResumeTiming();
    fixture->sync();
    state.PauseTiming();
    cpu += processCPUSeconds() - cpuBefore;
    heapAtPeak = std::max(heapAtPeak, peakBytes.load() - fixtureHeap);
    const std::int64_t high = statusBytes("VmHWM");
    peak = std::max(peak, high);
    rise = std::max(rise, high - before);
    state.ResumeTiming();
  }
  fixture->model.reset();
  state.counters["operations"] = static_cast<double>(fixture->operations);
  const double songs = static_cast<double>(state.range(0));
  const Figures memory{.peak = static_cast<double>(peak) / (1024.0 * 1024.0),
                       .rise = static_cast<double>(rise) / (1024.0 * 1024.0),
                       .cpuSeconds = cpu / static_cast<double>(state.iterations()),
                       .heapAtRest = static_cast<double>(heapAtRest) / songs / 1000.0,
                       .heapAtPeak = static_cast<double>(heapAtPeak) / songs / 1000.0};
  state.counters["peak_MiB"] = memory.peak;
  state.counters["rise_MiB"] = memory.rise;
  state.counters["cpu_s"] = memory.cpuSeconds;
  state.counters["heap_rest_KB_song"] = memory.heapAtRest;
  state.counters["heap_peak_KB_song"] = memory.heapAtPeak;
  figuresOf()[state.range(0)] = memory;
}

BENCHMARK(BM_DemoSync)->Arg(kSizes[0])->Arg(kSizes[1])->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(RatioReporter::Clock::real);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("demo sync 100000/50000", "BM_DemoSync/" + std::to_string(kSizes[1]) + "/iterations:3",
                      "BM_DemoSync/" + std::to_string(kSizes[0]) + "/iterations:3", 2.3);
  const auto small = figuresOf().find(kSizes[0]);
  const auto large = figuresOf().find(kSizes[1]);
  if (small != figuresOf().end() && large != figuresOf().end()) {
    printTarget("demo sync 100000/50000, CPU time of every thread",
                large->second.cpuSeconds / small->second.cpuSeconds, 2.3);
    std::printf(
        "demo sync peak memory: %.0f MiB at %d, %.0f MiB at %d; rise during the road %.0f / %.0f MiB "
        "(growth %.2f)\n",
        small->second.peak, kSizes[0], large->second.peak, kSizes[1], small->second.rise, large->second.rise,
        large->second.rise / small->second.rise);
    std::printf(
        "demo sync program heap per song: at rest %.2f KB at %d, %.2f KB at %d; at the road's peak "
        "%.2f KB at %d, %.2f KB at %d\n",
        small->second.heapAtRest, kSizes[0], large->second.heapAtRest, kSizes[1], small->second.heapAtPeak,
        kSizes[0], large->second.heapAtPeak, kSizes[1]);
    for (const auto& [songs, figures] : {*small, *large})
      printTarget("demo sync program heap at the road's peak at " + std::to_string(songs) + ", KB per song",
                  figures.heapAtPeak, 8);
    printTarget("demo sync program heap at the road's peak 100000/50000",
                large->second.heapAtPeak * kSizes[1] / (small->second.heapAtPeak * kSizes[0]), 2.3);
  }
  fixtures().clear();  // the models go while the application object still exists
  benchmark::Shutdown();
  return 0;
}
