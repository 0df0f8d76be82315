// Save and load of a workspace's state for a 50,000-song library with references on three services and
// their stored snapshots, beside a bare Boost.JSON serialize-plus-write and read-plus-parse of the same
// file; backup creation and verification of the same libraries. Prints at the end:
//   load / bare parse, save / bare serialize + write, and the peak heap of one load over the file's size.
// Then what one local edit writes, at 50,000 and 100,000 songs in 1,000 playlists of 50 songs and ten of
// 5,000, with five services' snapshots: the revision as Vault::commit streams it beside the same file
// encoded whole in memory first (time and peak heap), and the state saved after one song changed by a
// Vault that saved it before beside one that encodes everything; and start-up's load of that workspace,
// untouched for a while. Prints the growth from 50,000 to 100,000 songs of each and the streamed or
// reusing figure over the whole one.
// The peak is measured by counting what operator new hands out, in this process, around a single load.
// scripts/run passes --benchmark_repetitions=5 so the ratios are taken between medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_write.h"
#include "bench/counting_heap.h"
#include "bench/ratio_reporter.h"
#include "bench/synthetic_library.h"
#include "core/engine/diff_engine.h"
#include "core/model/atomic_file.h"
#include "core/model/json.h"
#include "core/model/sha256.h"
#include "core/model/uuid.h"
#include "core/model/vault.h"

namespace {

using mervane::bench::liveBytes;
using mervane::bench::peakBytes;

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
    state.lastSnapshots = sharedSnapshots(snapshots);
    state.lastImportedSnapshots = state.lastSnapshots;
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
    mervane::bench::writeWithFsync(text, path);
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

constexpr int kEditSizes[] = {50000, 100000};
constexpr MusicPlatform kDestinations[] = {MusicPlatform::spotify, MusicPlatform::youtubeMusic,
                                           MusicPlatform::tidal, MusicPlatform::qobuz, MusicPlatform::deezer};

// A workspace of the edit benchmarks' shape, saved once.
struct EditFixture {
  fs::path root;
  AppState state;
  std::string parent = std::string(64, 'a');

  explicit EditFixture(int songCount) {
    char folder[] = "/tmp/mervane-vault-edit-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    root = folder;
    state.library = syntheticLibrary(songCount);
    std::vector<Playlist>& playlists = state.library.edit().playlists;
    playlists.clear();
    std::size_t next = 0;
    const auto fill = [&](int count, int length) {
      for (int p = 0; p < count; ++p) {
        Playlist playlist;
        playlist.id = "pl-" + std::to_string(playlists.size());
        playlist.name = "Mix " + std::to_string(playlists.size());
        for (int k = 0; k < length; ++k)
          playlist.trackIDs.push_back(state.library->tracks[next++ % state.library->tracks.size()].id);
        playlists.push_back(std::move(playlist));
      }
    };
    fill(1000, 50);
    fill(10, 5000);
    const PlatformSnapshot read = syntheticSnapshot(state.library, MusicPlatform::spotify);
    for (const MusicPlatform platform : kDestinations) {
      PlatformSnapshot snapshot = read;
      snapshot.platform = platform;
      snapshot.accountID = "account-" + std::string(rawValue(platform));
      state.lastSnapshots.emplace(platform, snapshot);
      state.lastImportedSnapshots.emplace(platform, std::move(snapshot));
    }
    Vault(root).save(state);
  }
  ~EditFixture() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

EditFixture& editFixtureOf(std::int64_t songs) {
  static std::unique_ptr<EditFixture> made;
  // One size at a time, so the heap holds one workspace.
  if (!made || made->state.library->tracks.size() != static_cast<std::size_t>(songs)) {
    made.reset();
    made = std::make_unique<EditFixture>(static_cast<int>(songs));
  }
  return *made;
}

// The revision file as it was written before it was streamed: the library encoded whole, then the text.
std::string commitWithWholeText(const fs::path& root, const MusicLibrary& library,
                                const std::string& parent) {
  Revision revision;
  revision.library = library.validated();
  revision.createdAt = now();
  const std::string encodedLibrary = JSON::encode(revision.library, false);
  Sha256 digest;
  digest.update(encodedLibrary);
  digest.update(parent);
  digest.update(randomUUID());
  revision.id = digest.hexDigest();
  revision.parent = parent;
  revision.message = "Edit";
  revision.changes = static_cast<std::int64_t>(DiffEngine::diff(library, revision.library).size());
  JsonWriter text(false);
  text.beginObject();
  text.field("changes", revision.changes);
  text.field("createdAt", revision.createdAt);
  text.field("id", revision.id);
  text.key("library");
  text.encoded(encodedLibrary);
  text.field("message", revision.message);
  text.optionalField("parent", revision.parent);
  text.endObject();
  const fs::path path = root / "History" / (revision.id + ".json");
  writeFileAtomically(path, std::move(text).take());
  return revision.id;
}

void BM_RevisionWrite(benchmark::State& state) {
  EditFixture& f = editFixtureOf(state.range(0));
  const Vault vault(f.root);
  for (auto _ : state) {
    const Revision revision = vault.commit(f.state.library, "Edit", f.state.library, f.parent);
    state.PauseTiming();
    fs::remove(f.root / "History" / (revision.id + ".json"));
    state.ResumeTiming();
  }
}

void BM_RevisionWriteWholeText(benchmark::State& state) {
  EditFixture& f = editFixtureOf(state.range(0));
  for (auto _ : state) {
    const std::string id = commitWithWholeText(f.root, f.state.library, f.parent);
    state.PauseTiming();
    fs::remove(f.root / "History" / (id + ".json"));
    state.ResumeTiming();
  }
}

// One song of the library changes between saves; the snapshots stay as they were.
void saveAfterOneSongChanged(benchmark::State& state, bool sameVault) {
  EditFixture& f = editFixtureOf(state.range(0));
  const Vault kept(f.root);
  kept.save(f.state);
  Track& song = f.state.library.edit().tracks[f.state.library.edit().tracks.size() / 2];
  std::int64_t round = 0;
  for (auto _ : state) {
    song.title = "Edited " + std::to_string(round++);
    if (sameVault) {
      kept.save(f.state);
    } else {
      Vault(f.root).save(f.state);
    }
  }
}

// The load of a start-up, with repair, of a workspace no other program touches: its state file was last
// written well before the load.
void BM_StartUpLoad(benchmark::State& state) {
  EditFixture& f = editFixtureOf(state.range(0));
  const Vault vault(f.root);
  std::this_thread::sleep_for(std::chrono::seconds{1});
  for (auto _ : state)
    benchmark::DoNotOptimize(vault.loadRecovering());
}

void BM_StateSaveOneSongChanged(benchmark::State& state) {
  saveAfterOneSongChanged(state, true);
}

void BM_StateSaveEncodingEverything(benchmark::State& state) {
  saveAfterOneSongChanged(state, false);
}

BENCHMARK(BM_RevisionWrite)->Arg(kEditSizes[0])->Arg(kEditSizes[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RevisionWriteWholeText)->Arg(kEditSizes[0])->Arg(kEditSizes[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpLoad)->Arg(kEditSizes[0])->Arg(kEditSizes[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateSaveOneSongChanged)->Arg(kEditSizes[0])->Arg(kEditSizes[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateSaveEncodingEverything)
    ->Arg(kEditSizes[0])
    ->Arg(kEditSizes[1])
    ->Unit(benchmark::kMillisecond);

// The most heap in use at once while `write` runs, above what was in use before it.
template <class Write>
long long peakHeapOf(Write&& write) {
  const long long before = liveBytes.load();
  peakBytes.store(before);
  write();
  return peakBytes.load() - before;
}

// The most heap in use at once during one load, above what was in use before it.
long long peakHeapOfOneLoad() {
  Fixture& f = fixture();
  const Vault vault(f.root);
  const long long before = liveBytes.load();
  peakBytes.store(before);
  {
    const AppState loaded = vault.load();
    benchmark::DoNotOptimize(loaded.library->tracks.data());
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

  const std::string sizes[] = {"/" + std::to_string(kEditSizes[0]), "/" + std::to_string(kEditSizes[1])};
  for (const std::string name : {"BM_RevisionWrite", "BM_RevisionWriteWholeText", "BM_StartUpLoad",
                                 "BM_StateSaveOneSongChanged", "BM_StateSaveEncodingEverything"}) {
    reporter.printRatio(name.substr(3) + " 100000/50000", name + sizes[1], name + sizes[0], 2.3);
  }
  for (const std::string& size : sizes) {
    if (const auto ratio = reporter.ratio("BM_RevisionWrite" + size, "BM_RevisionWriteWholeText" + size))
      std::printf("revision streamed / encoded whole at %s: %.2f\n", size.c_str() + 1, *ratio);
    if (const auto ratio =
            reporter.ratio("BM_StateSaveOneSongChanged" + size, "BM_StateSaveEncodingEverything" + size))
      std::printf("state save reusing snapshots / encoding everything at %s: %.2f\n", size.c_str() + 1,
                  *ratio);
  }
  // Peak heap of one revision write each way, beside the library's encoded size.
  double peaks[2][2] = {};
  for (int i = 0; i < 2; ++i) {
    EditFixture& f = editFixtureOf(kEditSizes[i]);
    const Vault vault(f.root);
    const double textMB = static_cast<double>(JSON::encode(*f.state.library, false).size()) / 1e6;
    std::string id;
    peaks[i][0] = static_cast<double>(peakHeapOf(
                      [&] { id = vault.commit(f.state.library, "Edit", f.state.library, f.parent).id; })) /
                  1e6;
    fs::remove(f.root / "History" / (id + ".json"));
    peaks[i][1] = static_cast<double>(
                      peakHeapOf([&] { id = commitWithWholeText(f.root, f.state.library, f.parent); })) /
                  1e6;
    fs::remove(f.root / "History" / (id + ".json"));
    std::printf(
        "revision write at %d songs (library text %.1f MB): peak heap streamed %.1f MB, encoded whole %.1f "
        "MB\n",
        kEditSizes[i], textMB, peaks[i][0], peaks[i][1]);
  }
  printTarget("revision write peak heap streamed 100000/50000", peaks[1][0] / peaks[0][0], 2.3);
  printTarget("revision write peak heap encoded whole 100000/50000", peaks[1][1] / peaks[0][1], 2.3);
  benchmark::Shutdown();
  return 0;
}
