// The inspector pane on a 50,000- and a 100,000-song library, in one run: (a) select all on All Songs, the
// navigator's selection set to every song and the several-songs page built; (b) the summary page of a
// smart playlist with one rule (year 2010 or later), evaluated over the whole library as each build does.
// The lines at the end give the growth of each from 50,000 to 100,000 songs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/navigation/window_state/visible_tracks.h"
#include "app/views/inspector/inspector_view.h"
#include "app/views/library/song_playback.h"
#include "bench/offscreen_arguments.h"
#include "bench/ratio_reporter.h"
#include "bench/silent_playback.h"
#include "bench/size_fixtures.h"
#include "bench/synthetic_library.h"
#include "core/engine/smart_playlist.h"

namespace {

using namespace mervane;
namespace fs = std::filesystem;

constexpr int kSizes[] = {50000, 100000};
constexpr double kMinSeconds = 1;
constexpr int kRepetitions = 9;
const std::string kSmartID = "smart-recent";

using bench::SilentPlayback;

// Songs of 2010 or later: a third of the synthetic library.
SmartPlaylist recentSongs() {
  SmartPlaylistRule rule;
  rule.id = "rule-recent";
  rule.field = SmartRuleField::yearMin;
  rule.intValue = 2010;
  SmartPlaylist smart;
  smart.id = kSmartID;
  smart.name = "Recent Songs";
  smart.rules = {rule};
  return smart;
}

// The queued rebuilds and the pages handed to deleteLater, dealt with as the program's own loop would.
void settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Fixture {
  fs::path root;
  std::unique_ptr<AppModel> model;
  Navigator ui;
  SilentPlayback playback;
  std::unique_ptr<InspectorView> view;
  std::set<std::string> everySong;

  explicit Fixture(int songCount) {
    char folder[] = "/tmp/mervane-inspector-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    root = folder;
    AppModelOptions options;
    options.root = root / "Workspace";
    options.artworkCacheFolder = root / "Artwork";
    model = std::make_unique<AppModel>(std::move(options));
    MusicLibrary library = syntheticLibrary(songCount);
    for (const Track& track : library.tracks)
      everySong.insert(track.id);
    model->setIndex(LibraryIndex(library));
    AppState state;
    state.library = std::move(library);
    state.smartPlaylists = {recentSongs()};
    model->setState(std::move(state));
    // The display order, sorted once on first use; the song list beside the pane has asked for it by the
    // time anything is selected.
    benchmark::DoNotOptimize(visibleTracks(*model, ui).size());
    view = std::make_unique<InspectorView>(*model, ui, playback);
    view->resize(300, 800);
    settle();
  }
  ~Fixture() {
    view.reset();
    settle();
    model.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Fixture& fixtureOf(const benchmark::State& state) {
  return bench::SizeFixtures<Fixture>::of(state);
}

void BM_SelectAll(benchmark::State& state) {
  Fixture& f = fixtureOf(state);
  f.ui.setRoute(Route::allSongs());
  f.ui.setQuery("");
  for (auto _ : state) {
    state.PauseTiming();
    f.ui.setSelection({});
    settle();
    std::set<std::string> selection = f.everySong;
    state.ResumeTiming();
    f.ui.setSelection(std::move(selection));
    f.view->rebuild();
  }
  if (f.view->kind() != InspectorContent::Kind::multipleTracks) std::abort();
  f.ui.setSelection({});
  settle();
}

void BM_SmartPlaylistSummary(benchmark::State& state) {
  Fixture& f = fixtureOf(state);
  f.ui.setSelection({});
  f.ui.setRoute(Route::smartPlaylist(kSmartID));
  settle();
  for (auto _ : state) {
    f.view->rebuild();
    state.PauseTiming();
    settle();
    state.ResumeTiming();
  }
  if (f.view->kind() != InspectorContent::Kind::smartPlaylistSummary) std::abort();
  f.ui.setRoute(Route::allSongs());
  settle();
}

BENCHMARK(BM_SelectAll)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->MinTime(kMinSeconds)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartPlaylistSummary)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->MinTime(kMinSeconds)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Drawn nowhere: the pane is measured without a display.
  OffscreenArguments arguments(argc, argv);
  QApplication application(arguments.count(), arguments.values());
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto run = [](const std::string& name, int songs) {
    return repeatedRunName(name, songs, kMinSeconds, kRepetitions);
  };
  for (const std::string name : {"BM_SelectAll", "BM_SmartPlaylistSummary"})
    reporter.printRatio(name + " 100000/50000", run(name, kSizes[1]), run(name, kSizes[0]), 2.3);
  bench::SizeFixtures<Fixture>::clear();  // the views and models go while the application object still exists
  benchmark::Shutdown();
  return 0;
}
