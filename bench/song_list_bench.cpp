// The song list on a 50,000- and a 100,000-song library, in one run: (a) building the library index with
// its display order and the All Songs list model; (b) one search keystroke, the page's songs for a query
// one letter longer and the list model's update; (c) select-all in the list mirrored into the navigator.
// Beside them one plain pass over the 100,000 titles as the floor of the keystroke. The lines at the end
// give the growth of each from 50,000 to 100,000 songs and the keystroke over the plain pass.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/navigation/window_state/visible_tracks.h"
#include "app/views/library/song_list_view.h"
#include "app/views/library/song_playback.h"
#include "bench/offscreen_arguments.h"
#include "bench/ratio_reporter.h"
#include "bench/silent_playback.h"
#include "bench/size_fixtures.h"
#include "bench/synthetic_library.h"

namespace {

using namespace mervane;
namespace fs = std::filesystem;

constexpr int kSizes[] = {50000, 100000};

using bench::SilentPlayback;

struct Fixture {
  fs::path root;
  MusicLibrary library;
  std::unique_ptr<AppModel> model;
  Navigator ui;
  SilentPlayback playback;
  std::unique_ptr<SongListView> view;

  explicit Fixture(int songCount) : library(syntheticLibrary(songCount)) {
    char folder[] = "/tmp/mervane-song-list-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    root = folder;
    AppModelOptions options;
    options.root = root / "Workspace";
    options.artworkCacheFolder = root / "Artwork";
    model = std::make_unique<AppModel>(std::move(options));
    model->setIndex(LibraryIndex(library));
    view = std::make_unique<SongListView>(*model, ui, playback);
    view->resize(800, 600);
    showPage();
  }
  ~Fixture() {
    view.reset();
    model.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  void showPage() const { view->setPage(SongPage(visibleTracks(*model, ui), ui.route(), ui.query())); }
};

Fixture& fixtureOf(const benchmark::State& state) {
  return bench::SizeFixtures<Fixture>::of(state);
}

void BM_BuildAllSongs(benchmark::State& state) {
  Fixture& f = fixtureOf(state);
  f.ui.setQuery("");
  for (auto _ : state) {
    f.model->setIndex(LibraryIndex(f.library));
    f.showPage();
  }
  state.counters["rows"] = static_cast<double>(f.view->songs().rowCount());
}

// "song number 1" narrowed to "song number 12": most songs match the shorter query.
void BM_SearchKeystroke(benchmark::State& state) {
  Fixture& f = fixtureOf(state);
  for (auto _ : state) {
    state.PauseTiming();
    f.ui.setQuery("song number 1");
    f.showPage();
    state.ResumeTiming();
    f.ui.setQuery("song number 12");
    f.showPage();
  }
  state.counters["rows"] = static_cast<double>(f.view->songs().rowCount());
}

void BM_PlainTitlePass(benchmark::State& state) {
  Fixture& f = fixtureOf(state);
  const std::string needle = "12";
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const Track& track : f.library.tracks)
      hits += track.title.find(needle) != std::string::npos;
    benchmark::DoNotOptimize(hits);
  }
}

void BM_SelectAllMirrored(benchmark::State& state) {
  Fixture& f = fixtureOf(state);
  f.ui.setQuery("");
  f.showPage();
  for (auto _ : state) {
    state.PauseTiming();
    f.ui.setSelection({});
    state.ResumeTiming();
    f.view->selectAll();
  }
  if (f.ui.selection().size() != f.library.tracks.size()) std::abort();
}

BENCHMARK(BM_BuildAllSongs)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTitlePass)->Arg(kSizes[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAllMirrored)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Drawn nowhere: the list is measured without a display.
  OffscreenArguments arguments(argc, argv);
  QApplication application(arguments.count(), arguments.values());
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string small = "/" + std::to_string(kSizes[0]);
  const std::string large = "/" + std::to_string(kSizes[1]);
  for (const std::string name : {"BM_BuildAllSongs", "BM_SearchKeystroke", "BM_SelectAllMirrored"})
    reporter.printRatio(name + " 100000/50000", name + large, name + small, 2.3);
  reporter.printRatio("search keystroke / plain title pass at 100000", "BM_SearchKeystroke" + large,
                      "BM_PlainTitlePass" + large, 10);
  bench::SizeFixtures<Fixture>::clear();  // the views and models go while the application object still exists
  benchmark::Shutdown();
  return 0;
}
