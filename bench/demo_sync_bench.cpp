// One sync through the app model in Demo mode, from the preview to the report: the live reads of five
// destinations, the plan, each destination's apply on its simulated account, the fold-back of every result
// into the working library and the end of the run (match cache and state saved, caches rebuilt), on a
// working library of 50,000 and of 100,000 songs, over the Demo workspace of demo_road.h (the matcher's
// worst case, 1,000 playlists of 50 songs and ten of 5,000 at 100,000 songs).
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
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "bench/counting_heap.h"
#include "bench/demo_model_options.h"
#include "bench/demo_road.h"
#include "bench/ratio_reporter.h"
#include "core/engine/match_text.h"
#include "core/model/vault.h"

namespace {

using namespace mervane;
using namespace mervane::bench;
namespace fs = std::filesystem;

constexpr int kSizes[] = {50000, 100000};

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
    model =
        std::make_unique<AppModel>(demoModelOptions(road, folder / "Workspace", folder / "Artwork", false));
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
