// One local edit (a song's new title) through the app model on a 50,000- and a 100,000-song library with
// three services' snapshots stored in the state, from the call to the saved state and committed revision,
// beside a bare Boost.JSON serialize-and-write with fsync of the same two files (the revision and the
// state) as the floor. The table gives the times; the lines at the end the growth from 50,000 to 100,000
// songs and the edit over the bare write at each size.
// Each iteration writes a revision file of the whole library; it is removed again, with the history index
// put back, while the timer is paused, so the history stays the same size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "bench/bare_write.h"
#include "bench/ratio_reporter.h"
#include "bench/size_fixtures.h"
#include "bench/synthetic_library.h"
#include "core/model/atomic_file.h"
#include "core/model/json.h"
#include "core/model/vault.h"
#include "tests/fakes/in_memory_keychain_backend.h"

namespace {

using namespace mervane;
namespace fs = std::filesystem;

constexpr int kSizes[] = {50000, 100000};

struct Fixture {
  fs::path root;
  std::unique_ptr<AppModel> model;
  std::string editedID;
  std::string historyIndex;  // the index file's bytes before any timed edit
  std::string revisionText;  // what one edit writes: the revision and the state
  std::string stateText;

  explicit Fixture(int songCount) {
    char folder[] = "/tmp/mervane-local-edit-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    root = folder;
    AppState state;
    state.library = syntheticLibrary(songCount);
    for (const MusicPlatform platform : kSyntheticPlatforms)
      state.lastSnapshots.emplace(platform, syntheticSnapshot(state.library, platform));
    state.lastImportedSnapshots = state.lastSnapshots;
    editedID = state.library->tracks[songCount / 2].id;
    Vault(root / "Workspace").save(state);

    AppModelOptions options;
    options.root = root / "Workspace";
    options.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
    options.connectorFactory = [](const KeychainStore&) { return StoredConnectors(); };
    options.artworkCacheFolder = root / "Artwork";
    model = std::make_unique<AppModel>(std::move(options));
    model->bootstrap();
    if (!model->workspaceLoaded()) std::abort();
    while (!model->isIdle())
      QCoreApplication::processEvents();

    // One edit outside the timing gives the revision and state files the timed edits write.
    edit(0);
    revisionText = readFile(root / "Workspace" / "History" / (*model->state().revisionHead + ".json"));
    stateText = readFile(root / "Workspace" / "state.json");
    historyIndex = readFile(root / "Workspace" / "history-index.json");
  }
  ~Fixture() {
    model.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  void edit(std::int64_t round) const {
    const Track& track = *model->index().track(editedID);
    if (!model->saveTrack(track.id, "Edited title " + std::to_string(round), track.artist, track.album,
                          track.genre, track.year, track.isrc, track.isFavorite, std::nullopt))
      std::abort();
  }

  // Removes the newest revision file and puts the history index back as it was.
  void forgetNewestRevision() const {
    fs::remove(root / "Workspace" / "History" / (*model->state().revisionHead + ".json"));
    writeFileAtomically(root / "Workspace" / "history-index.json", historyIndex);
  }
};

Fixture& fixtureOf(const benchmark::State& state) {
  return bench::SizeFixtures<Fixture>::of(state);
}

using mervane::bench::writeWithFsync;

void BM_LocalEdit(benchmark::State& state) {
  const Fixture& f = fixtureOf(state);
  std::int64_t round = 1;
  for (auto _ : state) {
    f.edit(round++);
    state.PauseTiming();
    f.forgetNewestRevision();
    state.ResumeTiming();
  }
}

void BM_BareSerializeAndWrite(benchmark::State& state) {
  const Fixture& f = fixtureOf(state);
  const boost::json::value revision = boost::json::parse(f.revisionText);
  const boost::json::value saved = boost::json::parse(f.stateText);
  const fs::path folder = f.root / "Bare";
  fs::create_directories(folder);
  for (auto _ : state) {
    writeWithFsync(boost::json::serialize(revision), folder / "revision.json");
    writeWithFsync(boost::json::serialize(saved), folder / "state.json");
  }
}

BENCHMARK(BM_LocalEdit)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSerializeAndWrite)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(RatioReporter::Clock::real);  // the edit waits for the disk
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string small = "/" + std::to_string(kSizes[0]);
  const std::string large = "/" + std::to_string(kSizes[1]);
  reporter.printRatio("local edit 100000/50000", "BM_LocalEdit" + large, "BM_LocalEdit" + small, 2.3);
  for (const std::string& size : {small, large}) {
    reporter.printRatio("local edit / bare serialize+write at " + size.substr(1), "BM_LocalEdit" + size,
                        "BM_BareSerializeAndWrite" + size, 1.5);
  }
  bench::SizeFixtures<Fixture>::clear();  // the models go while the application object still exists
  benchmark::Shutdown();
  return 0;
}
