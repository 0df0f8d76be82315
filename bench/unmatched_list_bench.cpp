// The main window over a Demo model, offscreen, on the Demo workspace of demo_road.h at 10,000 songs, after
// a sync run that left 5,000 of them unmatched (one report each, on the five destinations in turn). Each
// round makes one edit, which every page of the window sees as a change of the library: measured is the
// longest stretch the main thread spends without coming back to its event loop (a zero-interval timer ticks
// once per turn of the loop; the longest gap between two ticks, the edit's own call included) until the
// edit's revision file is in the history, the state file has been replaced and the model is idle. The edits:
// a favourite toggle with the window on All Songs, where the unmatched list is hidden, and on the Unmatched
// page, where it shows its 5,000 rows; there the deletion of an unmatched song, whose row loses its buttons;
// and a match pinned by hand, whose report leaves the list, on both pages. Beside them, the longest stretch
// the main thread spends showing the run's reports on the Unmatched page, drawn, once. The table gives each
// round's time (its mean); the lines at the end the figures and their targets.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/shell/main_window.h"
#include "app/shell/menu_commands.h"
#include "app/shell/mervane_application.h"
#include "app/views/library/library_view.h"
#include "app/views/library/unmatched_list.h"
#include "app/views/symbol_icon.h"
#include "bench/demo_model_options.h"
#include "bench/demo_road.h"
#include "bench/event_loop_probe.h"
#include "bench/offscreen_arguments.h"
#include "bench/ratio_reporter.h"
#include "core/model/vault.h"

namespace {

using namespace mervane;
using namespace mervane::bench;
namespace fs = std::filesystem;

constexpr int kSongs = 10000;
constexpr int kUnmatched = 5000;
constexpr int kEditRounds = 8;

enum class Edit { favorite, deletion, pin };

// The run's reports: the first `kUnmatched` songs, each on one destination, with a reason long enough to
// wrap where the list is narrow.
std::vector<UnmatchedTrackReport> reportsOf(const MusicLibrary& library) {
  std::vector<UnmatchedTrackReport> reports;
  reports.reserve(kUnmatched);
  for (int i = 0; i < kUnmatched; ++i) {
    const Track& track = library.tracks[static_cast<std::size_t>(i)];
    reports.push_back({.platform = kDestinations[i % std::size(kDestinations)],
                       .trackID = track.id,
                       .title = track.title,
                       .artist = track.artist,
                       .album = track.album,
                       .reason = "No song with this title, artist and length was found in the catalogue; the "
                                 "closest candidate scored below the matching threshold."});
  }
  return reports;
}

// The application's parts, built in the order MervaneApplication builds them and ended in the reverse one,
// on a fresh copy of the saved workspace, with the run's reports in place.
struct Fixture {
  fs::path folder;
  Road road = makeRoad(kSongs);
  std::unique_ptr<AppModel> model;
  std::unique_ptr<Navigator> ui;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<MenuCommands> menus;
  double rowsBuilt = 0;  // seconds the window took to show the reports on the Unmatched page
  int toggled = 0;
  int deleted = 0;
  int pinned = 0;

  Fixture() {
    char made[] = "/tmp/mervane-unmatched-list-bench-XXXXXX";
    if (::mkdtemp(made) == nullptr) std::abort();
    folder = made;
    Vault(folder / "Workspace").save(road.state);
    model =
        std::make_unique<AppModel>(demoModelOptions(road, folder / "Workspace", folder / "Artwork", true));
    ui = std::make_unique<Navigator>();
    window = std::make_unique<MainWindow>(*model, *ui);
    menus = std::make_unique<MenuCommands>(*window);
    window->resize(MervaneApplication::kMainWindowWidth, MervaneApplication::kMainWindowHeight);
    window->show();
    turnUntil([this] {
      const QWindow* handle = window->windowHandle();
      return handle != nullptr && handle->isExposed() && model->workspaceLoaded() && model->isIdle();
    });
    QCoreApplication::sendPostedEvents();
    if (model->state().library->tracks.size() != static_cast<std::size_t>(kSongs)) {
      std::fprintf(stderr, "the window did not load the workspace: %s\n", model->status().c_str());
      std::abort();
    }

    ui->navigate(Route::unmatched());
    QCoreApplication::sendPostedEvents();
    std::vector<UnmatchedTrackReport> reports = reportsOf(*model->state().library);
    // The reports arrive as a sync run's end delivers them, in one turn of the loop, and the window is drawn
    // with them at once: measured is the longest stretch the main thread is away from its loop meanwhile.
    Heartbeat heartbeat;
    bool shown = false;
    heartbeat.start();
    QTimer::singleShot(0, model.get(), [&] {
      model->setUnmatchedReports(std::move(reports));
      window->repaint();
      shown = true;
    });
    turnUntil([&] { return shown; });
    turnOnce();
    rowsBuilt = heartbeat.stop();
    const auto* page = window->findChild<LibraryView*>();
    if (page == nullptr || page->unmatchedList() == nullptr ||
        page->unmatchedList()->rowCount() != kUnmatched)
      std::abort();
  }
  ~Fixture() {
    menus.reset();
    window.reset();
    ui.reset();
    model.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  fs::path workspace() const { return folder / "Workspace"; }

  // Toggles the favourite mark of the next of the unmatched songs from the first one on, or deletes the next
  // of them from the last one back (its row keeps its texts and loses its buttons); gives the longest stretch
  // the main thread was away from its event loop until the edit's files are written and the model is idle.
  double edit(Edit kind) {
    const int song = kind == Edit::favorite   ? toggled++ % kUnmatched
                     : kind == Edit::deletion ? kUnmatched - 1 - deleted++
                                              : kUnmatched / 2 + pinned++;
    const std::string id = road.state.library->tracks[static_cast<std::size_t>(song)].id;
    const std::size_t reportsBefore = model->unmatchedReports().size();
    const bool wasFavorite = model->index().track(id)->isFavorite;
    const std::optional<std::string> headBefore = model->state().revisionHead;
    const FileMark stateBefore = markOf(workspace() / "state.json");
    Heartbeat heartbeat;
    bool started = false;
    heartbeat.start();
    QTimer::singleShot(0, model.get(), [&] {
      started = true;
      switch (kind) {
        case Edit::favorite:
          model->toggleFavorite({id});
          return;
        case Edit::deletion:
          model->deleteTracks({id}, std::nullopt);
          return;
        case Edit::pin: {
          const Track& track = *model->index().track(id);
          model->pinManualMatch({.nativeID = "pinned-" + id,
                                 .title = track.title,
                                 .artist = track.artist,
                                 .durationMs = track.durationMs,
                                 .inLibrary = true},
                                track, kDestinations[song % std::size(kDestinations)]);
          return;
        }
      }
    });
    const auto written = [&] {
      const std::optional<std::string>& head = model->state().revisionHead;
      return head && head != headBefore && fs::exists(workspace() / "History" / (*head + ".json")) &&
             markOf(workspace() / "state.json") != stateBefore && model->isIdle();
    };
    while (!started || !written())
      turnOnce();
    const double blocked = heartbeat.stop();
    const Track* after = model->index().track(id);
    const bool done = kind == Edit::favorite   ? after != nullptr && after->isFavorite != wasFavorite
                      : kind == Edit::deletion ? after == nullptr
                                               : model->unmatchedReports().size() == reportsBefore - 1;
    if (!done) std::abort();
    return blocked;
  }
};

std::unique_ptr<Fixture>& fixtureSlot() {
  static std::unique_ptr<Fixture> made;
  return made;
}
Fixture& fixture() {
  std::unique_ptr<Fixture>& made = fixtureSlot();
  if (!made) made = std::make_unique<Fixture>();
  return *made;
}

std::vector<double>& blockedOn(const std::string& figure) {
  static std::map<std::string, std::vector<double>> figures;
  return figures[figure];
}

void editOn(benchmark::State& state, const Route& route, Edit kind, const std::string& figure) {
  Fixture& f = fixture();
  f.ui->navigate(route);
  QCoreApplication::sendPostedEvents();
  f.edit(kind);  // the first edit outside the measure
  std::vector<double>& blocked = blockedOn(figure);
  for (auto _ : state) {
    const double took = f.edit(kind);
    state.SetIterationTime(took);
    blocked.push_back(took);
  }
  state.counters["blocked_ms"] = median(blocked) * 1000;
}

// The edits with a target, then the pins, which are figures only: a pin saves the match cache as well, which
// takes its own time whatever the list shows, so the pin with the list hidden stands beside the other.
constexpr const char* kFigures[] = {"a favourite toggle on All Songs",
                                    "a favourite toggle on the Unmatched page",
                                    "a deletion of an unmatched song on the Unmatched page"};
constexpr const char* kPinFigures[] = {"a pinned match on All Songs", "a pinned match on the Unmatched page"};

void BM_ToggleOnAllSongs(benchmark::State& state) {
  editOn(state, Route::allSongs(), Edit::favorite, kFigures[0]);
}
void BM_ToggleOnUnmatched(benchmark::State& state) {
  editOn(state, Route::unmatched(), Edit::favorite, kFigures[1]);
}
void BM_DeleteOnUnmatched(benchmark::State& state) {
  editOn(state, Route::unmatched(), Edit::deletion, kFigures[2]);
}

void BM_PinOnAllSongs(benchmark::State& state) {
  editOn(state, Route::allSongs(), Edit::pin, kPinFigures[0]);
}
void BM_PinOnUnmatched(benchmark::State& state) {
  editOn(state, Route::unmatched(), Edit::pin, kPinFigures[1]);
}

BENCHMARK(BM_ToggleOnAllSongs)->Iterations(kEditRounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToggleOnUnmatched)->Iterations(kEditRounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteOnUnmatched)->Iterations(kEditRounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PinOnAllSongs)->Iterations(kEditRounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PinOnUnmatched)->Iterations(kEditRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

void printFigures() {
  if (!fixtureSlot()) return;
  printTarget("showing " + std::to_string(kUnmatched) + " unmatched songs of " + std::to_string(kSongs) +
                  " delivered by a sync blocks the main thread, ms",
              fixtureSlot()->rowsBuilt * 1000, 100);
  for (const char* figure : kFigures) {
    const std::vector<double>& blocked = blockedOn(figure);
    if (blocked.empty()) continue;
    printTarget(std::string(figure) + " with " + std::to_string(kUnmatched) +
                    " unmatched songs blocks the main thread, ms",
                median(blocked) * 1000, 100);
  }
  for (const char* figure : kPinFigures) {
    const std::vector<double>& blocked = blockedOn(figure);
    if (blocked.empty()) continue;
    std::printf("%s with %d unmatched songs blocks the main thread for %.0f ms\n", figure, kUnmatched,
                median(blocked) * 1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Drawn nowhere: the window is measured without a display.
  OffscreenArguments arguments(argc, argv);
  qInstallMessageHandler(quietOffscreenHints);
  QApplication application(arguments.count(), arguments.values());
  QApplication::setOrganizationName(QStringLiteral("Mervane Unmatched List Bench"));
  QApplication::setApplicationName(QStringLiteral("Mervane Unmatched List Bench"));
  useFallbackIconTheme();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(RatioReporter::Clock::real);  // the edit waits for workers and the disk
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printFigures();
  fixtureSlot().reset();  // the window goes while the application object still exists
  benchmark::Shutdown();
  return 0;
}
