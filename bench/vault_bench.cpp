// Save and load of a workspace's state for a 50,000-song library with references on three services and
// their stored snapshots, beside a bare Boost.JSON serialize-plus-write and read-plus-parse of the same
// file; backup creation and verification of the same libraries. Prints at the end:
//   load / bare parse, save / bare serialize + write, and the peak heap of one load over the file's size.
// The peak is measured by counting what operator new hands out, in this process, around a single load.
// scripts/run passes --benchmark_repetitions=5 so the ratios are taken between medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "bench/ratio_reporter.h"
#include "bench/synthetic_library.h"
#include "core/model/atomic_file.h"
#include "core/model/json.h"
#include "core/model/vault.h"

namespace {

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void countAllocation(void* pointer) {
  if (pointer == nullptr) return;
  const long long now = liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(pointer))) +
                        static_cast<long long>(malloc_usable_size(pointer));
  long long peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

void* allocate(std::size_t size) {
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) throw std::bad_alloc();
  countAllocation(pointer);
  return pointer;
}

void release(void* pointer) {
  if (pointer == nullptr) return;
  liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(pointer)));
  std::free(pointer);
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* pointer) noexcept {
  release(pointer);
}
void operator delete[](void* pointer) noexcept {
  release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  release(pointer);
}

namespace {

using namespace mervane;
namespace fs = std::filesystem;

constexpr int kSongs = 50000;

struct Fixture {
  fs::path root;
  AppState state;
  PlatformMap<PlatformSnapshot> snapshots;
  std::string text;  // the saved state's bytes
  std::string backupID;

  Fixture() {
    char folder[] = "/tmp/mervane-vault-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    root = folder;
    state.library = syntheticLibrary(kSongs);
    for (const MusicPlatform platform : kSyntheticPlatforms) {
      snapshots.emplace(platform, syntheticSnapshot(state.library, platform));
    }
    state.lastSnapshots = snapshots;
    state.lastImportedSnapshots = snapshots;
    Vault vault(root);
    vault.save(state);
    text = readFile(root / "state.json");
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Fixture& fixture() {
  static Fixture value;
  return value;
}

void BM_VaultSave(benchmark::State& state) {
  Fixture& f = fixture();
  const Vault vault(f.root);
  for (auto _ : state)
    vault.save(f.state);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.text.size()));
}

void BM_BareSerializeAndWrite(benchmark::State& state) {
  Fixture& f = fixture();
  const boost::json::value document = boost::json::parse(f.text);
  const fs::path path = f.root / "bare.json";
  for (auto _ : state) {
    const std::string text = boost::json::serialize(document);
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) std::abort();
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
      if (written <= 0) std::abort();
      done += static_cast<std::size_t>(written);
    }
    ::fsync(descriptor);
    ::close(descriptor);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.text.size()));
}

void BM_VaultLoad(benchmark::State& state) {
  Fixture& f = fixture();
  const Vault vault(f.root);
  for (auto _ : state)
    benchmark::DoNotOptimize(vault.load());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.text.size()));
}

void BM_BareReadAndParse(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(boost::json::parse(readFile(f.root / "state.json")));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.text.size()));
}

void BM_BackupCreate(benchmark::State& state) {
  Fixture& f = fixture();
  const Vault vault(f.root);
  for (auto _ : state) {
    const BackupManifest manifest =
        vault.createBackup(f.snapshots, f.state.library, MusicPlatform::appleMusic, "Benchmark");
    state.PauseTiming();
    std::error_code ignored;
    fs::remove_all(vault.backupsURL() / manifest.id, ignored);
    state.ResumeTiming();
  }
}

void BM_BackupVerify(benchmark::State& state) {
  Fixture& f = fixture();
  const Vault vault(f.root);
  if (f.backupID.empty()) {
    f.backupID = vault.createBackup(f.snapshots, f.state.library, MusicPlatform::appleMusic, "Benchmark").id;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(vault.verifyBackup(
        f.backupID, {MusicPlatform::appleMusic, MusicPlatform::spotify, MusicPlatform::youtubeMusic}));
  }
}

BENCHMARK(BM_VaultSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSerializeAndWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VaultLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReadAndParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupCreate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupVerify)->Unit(benchmark::kMillisecond);

// The most heap in use at once during one load, above what was in use before it.
long long peakHeapOfOneLoad() {
  Fixture& f = fixture();
  const Vault vault(f.root);
  const long long before = liveBytes.load();
  peakBytes.store(before);
  {
    const AppState loaded = vault.load();
    benchmark::DoNotOptimize(loaded.library.tracks.data());
  }
  return peakBytes.load() - before;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(RatioReporter::Clock::real);  // saving and loading wait for the disk
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double fileMB = static_cast<double>(fixture().text.size()) / 1e6;
  const double peakMB = static_cast<double>(peakHeapOfOneLoad()) / 1e6;
  std::printf("state file %.1f MB (%d songs, 3 services, stored snapshots)\n", fileMB, kSongs);
  reporter.printRatio("load/bare parse", "BM_VaultLoad", "BM_BareReadAndParse", 2);
  reporter.printRatio("save/bare serialize+write", "BM_VaultSave", "BM_BareSerializeAndWrite", 2);
  std::printf("peak heap of one load %.1f MB\n", peakMB);
  printTarget("peak heap of one load / file size", peakMB / fileMB, 3);
  benchmark::Shutdown();
  return 0;
}
