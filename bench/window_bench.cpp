// The main window over a Demo model, offscreen, on the Demo workspace of demo_road.h at 50,000 and 100,000
// songs (1,000 playlists of 50 songs and ten of 5,000 at 100,000 songs, five destination accounts), built
// the way the windowed application builds it: the app model, the navigator, the main window and its menus.
// Each measure of every benchmark but the favourite toggles starts from the same saved workspace, copied
// anew, with a new window (or model) built outside the timing. Every figure is a ratio (or has one), and the
// sides of each ratio are measured alternately in one run: a round measures each side once, one right
// after the other, the next round in the reverse order, so that a change of the machine's speed during the
// run falls on both sides alike. A ratio's figure is the median of its rounds' ratios, printed with their
// spread. Measured:
// - map (each round: an empty workspace, 50,000 and 100,000 songs): from building the application's parts
//   to the main window exposed on the screen, and ready: until the workspace it shows is loaded and the
//   model idle;
// - a favourite toggle (each round: one on the open window of each size), the longest stretch the main
//   thread spends without coming back to its event loop (a timer due every millisecond ticks when the loop
//   comes back to it; the longest gap between two ticks, the toggle's own call included, is that stretch
//   plus at most the millisecond the loop may wait idle; a timer due at once would keep the main thread
//   busy and take a core from the edit's writer; the loop turns a little longer after the edit is written,
//   so that what the edit leaves behind is counted with it and not with the next toggle), and end to end:
//   until the edit's revision file is in the history, the state file has been replaced and the model is
//   idle; beside two bare writes of the bytes an edit writes, already encoded, each to a new file and
//   timed right after each toggle: its revision alone with an fsync (a figure: the state file holds the
//   library and the snapshots besides), and every byte it must write, its revision and the state file,
//   each flushed as the workspace flushes a file (the file, then its folder); and the heap an edit keeps
//   for good (the median edit's);
// - a Demo sync of the five destinations in the window (Review Sync, the review sheet's apply, until the
//   report shows) beside the same sync through the model alone, with no window (each round: both at each
//   size);
// - the program heap, counted by replacing operator new, over what the benchmark's own fixtures hold and
//   over the simulated services' accounts the Demo model is given (a real service keeps those on its
//   servers): at rest once the window is ready, at the window sync's peak and after it, per song.
// The table gives each round's time (its mean); the lines at the end the figures and their targets. The
// rounds are the program's own repetitions, so each benchmark runs once whatever repetitions are asked.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/async/hand_back_runner.h"
#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/sheets/sync/sync_preview_sheet.h"
#include "app/sheets/sync/sync_progress_sheet.h"
#include "app/sheets/sync/wrapping_check_box.h"
#include "app/shell/main_window.h"
#include "app/shell/menu_commands.h"
#include "app/shell/mervane_application.h"
#include "app/shell/presentations/presentations.h"
#include "app/views/symbol_icon.h"
#include "bench/bare_write.h"
#include "bench/counting_heap.h"
#include "bench/demo_model_options.h"
#include "bench/demo_road.h"
#include "bench/event_loop_probe.h"
#include "bench/offscreen_arguments.h"
#include "bench/ratio_reporter.h"
#include "core/engine/match_text.h"
#include "core/model/vault.h"

namespace {

using namespace mervane;
using namespace mervane::bench;
namespace fs = std::filesystem;

constexpr int kSizes[] = {50000, 100000};
constexpr int kMapRounds = 9;
constexpr int kToggleRounds = 15;
constexpr int kSyncRounds = 7;
// How long the loop turns on after a toggle's edit is written, the heartbeat still running.
constexpr auto kAfterToggle = std::chrono::milliseconds(50);

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

using mervane::bench::writeWithFolderFsync;
using mervane::bench::writeWithFsync;

// What each size measured, in seconds (one entry per round, in round order) and KB per song, for the lines
// at the end.
struct Figures {
  std::vector<double> map, ready;
  std::vector<double> toggleBlocked, toggleEndToEnd, bareWrite, bareWriteAll;
  double revisionMB = 0, stateMB = 0;
  std::vector<double> syncInWindow, syncHeadless;
  std::vector<double> kept;   // MiB, the heap each measured toggle kept
  double keptPerEditMiB = 0;  // their median
  long long mostAtRest = 0, mostAtSyncPeak = 0, mostAfterSync = 0, mostHeadlessPeak = 0;  // bytes
  double heapAtRest = 0;        // KB per song, the window ready and idle
  double heapAtSyncPeak = 0;    // KB per song, the most held at once during the window's sync
  double heapAfterSync = 0;     // KB per song, the window idle after its sync
  double heapHeadlessPeak = 0;  // KB per song, the most held at once during the model's sync alone
};
std::map<int, Figures>& figuresOf() {
  static std::map<int, Figures> measured;
  return measured;
}

// The application's parts, built in the order MervaneApplication builds them and ended in the reverse one.
struct WindowParts {
  std::unique_ptr<AppModel> model;
  std::unique_ptr<Navigator> ui;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<MenuCommands> menus;

  explicit WindowParts(AppModelOptions options)
      : model(std::make_unique<AppModel>(std::move(options))),
        ui(std::make_unique<Navigator>()),
        window(std::make_unique<MainWindow>(*model, *ui)),
        menus(std::make_unique<MenuCommands>(*window)) {}
  ~WindowParts() {
    menus.reset();
    window.reset();
    ui.reset();
    model.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  WindowParts(const WindowParts&) = delete;
  WindowParts& operator=(const WindowParts&) = delete;

  Presentations& presentations() const { return *window->findChild<Presentations*>(); }
};

// One library size (none: an empty workspace): a saved workspace kept pristine, and a window or a model
// alone on a fresh copy of it per round.
struct Fixture {
  int songCount;
  fs::path folder;
  Road road;
  std::unique_ptr<WindowParts> parts;
  std::unique_ptr<AppModel> headless;
  long long serviceBytes = 0;

  explicit Fixture(int songs) : songCount(songs), road(songs > 0 ? makeRoad(songs) : Road()) {
    char made[] = "/tmp/mervane-window-bench-XXXXXX";
    if (::mkdtemp(made) == nullptr) std::abort();
    folder = made;
    Vault(folder / "Pristine").save(road.state);
  }
  ~Fixture() {
    close();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  fs::path workspace() const { return folder / "Workspace"; }

  // Ends the window and the model and forgets what the process remembers of its text, so that the heap
  // holds only the fixture; then lays a fresh copy of the pristine workspace.
  void close() {
    parts.reset();
    headless.reset();
    forgetRememberedNormalizations();
  }
  void freshWorkspace() const {
    fs::remove_all(workspace());
    fs::copy(folder / "Pristine", workspace(), fs::copy_options::recursive);
  }

  AppModelOptions options(bool windowed) const {
    return demoModelOptions(road, workspace(), folder / "Artwork", windowed);
  }

  // The options, with the heap their copy of the simulated services' accounts takes noted in
  // `serviceBytes`: the Demo model keeps that copy as its services' side.
  AppModelOptions withServices(bool windowed) {
    const long long before = liveBytes.load();
    AppModelOptions made = options(windowed);
    serviceBytes = liveBytes.load() - before;
    return made;
  }

  AppModel& model() const { return parts ? *parts->model : *headless; }
  bool ready() const { return model().workspaceLoaded() && model().isIdle(); }

  // Builds and shows the window on the fresh workspace; gives the seconds until it is exposed and until it
  // is ready.
  std::pair<double, double> openWindow() {
    // The simulated services' accounts are the fixture's: copied before the clock starts.
    AppModelOptions made = withServices(true);
    const Clock::time_point start = Clock::now();
    parts = std::make_unique<WindowParts>(std::move(made));
    parts->window->resize(MervaneApplication::kMainWindowWidth, MervaneApplication::kMainWindowHeight);
    parts->window->show();
    turnUntil([this] {
      const QWindow* handle = parts->window->windowHandle();
      return handle != nullptr && handle->isExposed();
    });
    const double mapped = secondsSince(start);
    turnUntil([this] { return ready(); });
    QCoreApplication::sendPostedEvents();
    const double loaded = secondsSince(start);
    if (songCount > 0 && model().state().library->tracks.size() != static_cast<std::size_t>(songCount)) {
      std::fprintf(stderr, "the window did not load the workspace: %s\n", model().status().c_str());
      std::abort();
    }
    return {mapped, loaded};
  }

  void openHeadless() {
    headless = std::make_unique<AppModel>(withServices(false));
    headless->bootstrap();
    turnUntil([this] { return ready(); });
  }

  // Toggles one song's favourite mark on the open window; gives the longest stretch the main thread was
  // away from its event loop and the seconds until the edit's files are written and the model is idle.
  std::pair<double, double> toggle(int song) const {
    AppModel& model = this->model();
    const std::string id = road.state.library->tracks[static_cast<std::size_t>(song)].id;
    const bool wasFavorite = model.index().track(id)->isFavorite;
    const std::optional<std::string> headBefore = model.state().revisionHead;
    const FileMark stateBefore = markOf(workspace() / "state.json");
    Heartbeat heartbeat;
    Clock::time_point start;
    heartbeat.start();
    QTimer::singleShot(0, &model, [&] {
      start = Clock::now();
      model.toggleFavorite({id});
    });
    const auto written = [&] {
      const std::optional<std::string>& head = model.state().revisionHead;
      return head && head != headBefore && fs::exists(workspace() / "History" / (*head + ".json")) &&
             markOf(workspace() / "state.json") != stateBefore && model.isIdle();
    };
    while (start == Clock::time_point() || !written())
      turnOnce();
    const double endToEnd = secondsSince(start);
    bool after = false;
    QTimer::singleShot(kAfterToggle, &model, [&after] { after = true; });
    turnUntil([&after] { return after; });
    const double blocked = heartbeat.stop();
    if (model.index().track(id)->isFavorite == wasFavorite) std::abort();
    return {blocked, endToEnd};
  }

  std::string newestRevisionText() const {
    return readFile(workspace() / "History" / (*model().state().revisionHead + ".json"));
  }
  std::string stateText() const { return readFile(workspace() / "state.json"); }

  // The road from Review Sync to the report, in the window.
  void syncInWindow() const {
    AppModel& model = this->model();
    auto* reviewSync = parts->window->findChild<QPushButton*>(QStringLiteral("reviewSync"));
    if (reviewSync == nullptr || !reviewSync->isEnabled()) std::abort();
    reviewSync->click();
    SyncPreviewSheet* review = nullptr;
    turnUntil([&] {
      review = qobject_cast<SyncPreviewSheet*>(parts->presentations().current());
      return model.isIdle() && (model.syncPlan() || model.error()) && review != nullptr &&
             review->isVisible();
    });
    expectFullPlan(model);
    if (!review->primaryButton().isEnabled()) review->acknowledgementBox().box().click();
    if (!review->primaryButton().isEnabled()) std::abort();
    review->primaryButton().click();
    turnUntil([&] {
      auto* progress = qobject_cast<SyncProgressSheet*>(parts->presentations().current());
      return !model.isSyncing() && model.isIdle() && model.lastSyncReport() && progress != nullptr &&
             progress->isVisible();
    });
    QCoreApplication::sendPostedEvents();
    expectSucceeded(model);
  }

  // The same road through the model alone.
  void syncHeadless() const {
    AppModel& model = this->model();
    model.prepareSyncPlan();
    turnUntil([&] { return model.isIdle(); });
    expectFullPlan(model);
    model.executeActiveSyncPlan();
    turnUntil([&] { return !model.isSyncing() && model.isIdle(); });
    expectSucceeded(model);
  }

  static void expectFullPlan(const AppModel& model) {
    if (!model.syncPlan() || model.syncPlan()->targetPlans.size() != std::size(kDestinations)) {
      std::fprintf(stderr, "no plan: %s\n", model.error().value_or(model.status()).c_str());
      std::abort();
    }
  }
  static void expectSucceeded(const AppModel& model) {
    if (!model.lastSyncReport() || !model.lastSyncReport()->allSucceeded()) {
      std::fprintf(stderr, "sync failed: %s\n", model.status().c_str());
      std::abort();
    }
  }
};

std::map<int, std::unique_ptr<Fixture>>& fixtures() {
  static std::map<int, std::unique_ptr<Fixture>> made;
  return made;
}

// Every size's fixture is built once and kept to the end, so that the rounds can go from one size to
// another; the heap figures are taken over what they all hold.
Fixture& fixtureOf(int songs) {
  std::unique_ptr<Fixture>& fixture = fixtures()[songs];
  if (!fixture) fixture = std::make_unique<Fixture>(songs);
  return *fixture;
}

// Ends every window and model; gives the heap the fixtures hold, with nothing of the program running.
long long closeAll() {
  for (auto& [songs, fixture] : fixtures())
    fixture->close();
  ::malloc_trim(0);
  return liveBytes.load();
}

double perSongKB(long long bytes, int songs) {
  return static_cast<double>(bytes) / songs / 1000.0;
}

// The sides of a round in the order that round takes them: as given in even rounds, reversed in odd ones.
template <class T>
std::vector<T> inRoundOrder(std::vector<T> sides, int round) {
  if (round % 2 == 1) std::reverse(sides.begin(), sides.end());
  return sides;
}

void BM_MapWindow(benchmark::State& state) {
  const std::vector<int> sizes = {0, kSizes[0], kSizes[1]};
  for (const int songs : sizes)
    fixtureOf(songs);
  int round = 0;
  for (auto _ : state) {
    double mappedInRound = 0;
    for (const int songs : inRoundOrder(sizes, round)) {
      Fixture& fixture = fixtureOf(songs);
      Figures& figures = figuresOf()[songs];
      const long long base = closeAll();
      fixture.freshWorkspace();
      const auto [mapped, loaded] = fixture.openWindow();
      mappedInRound += mapped;
      figures.map.push_back(mapped);
      figures.ready.push_back(loaded);
      figures.mostAtRest = std::max(figures.mostAtRest, liveBytes.load() - base - fixture.serviceBytes);
    }
    state.SetIterationTime(mappedInRound);
    ++round;
  }
  closeAll();
  for (const int songs : kSizes) {
    Figures& figures = figuresOf()[songs];
    figures.heapAtRest = perSongKB(figures.mostAtRest, songs);
  }
}

// One size's open window for the toggles, and the bytes an edit of it writes, for the bare writes.
struct ToggleSide {
  Fixture* fixture = nullptr;
  std::string revision;
  std::string saved;
  int toggled = 0;
};

void BM_ToggleFavorite(benchmark::State& state) {
  closeAll();
  std::vector<ToggleSide> sides;
  for (const int songs : kSizes) {
    Fixture& fixture = fixtureOf(songs);
    fixture.freshWorkspace();
    fixture.openWindow();
    // The first edit outside the measure: whatever the first edit makes once is not kept per edit. Its
    // files are the bytes of the bare writes: every toggle of one song's mark writes as many.
    fixture.toggle(songs / 2);
    sides.push_back(ToggleSide{
        .fixture = &fixture, .revision = fixture.newestRevisionText(), .saved = fixture.stateText()});
  }
  const fs::path bare = fixtureOf(0).folder / "Bare";
  fs::create_directories(bare);
  // Each bare write makes new files, as the workspace's writes do; what the last one wrote goes first,
  // outside the timing.
  const auto timedWrite = [&bare](const std::function<void()>& write) {
    for (const fs::directory_entry& entry : fs::directory_iterator(bare))
      fs::remove(entry.path());
    const Clock::time_point start = Clock::now();
    write();
    return secondsSince(start);
  };
  // The heap an edit keeps is what is left of it once the workers it started are done, before the other
  // window's edit; the figure is the median edit's, so that a free of something older that happens to fall
  // in one edit does not pass for memory the edits give back.
  const auto settledHeap = [] {
    WorkerPools::shared()->waitForDone();
    QCoreApplication::sendPostedEvents();
    return liveBytes.load();
  };
  int round = 0;
  for (auto _ : state) {
    double endToEndInRound = 0;
    for (const std::size_t side : inRoundOrder<std::size_t>({0, 1}, round)) {
      ToggleSide& toggling = sides[side];
      Fixture& fixture = *toggling.fixture;
      Figures& figures = figuresOf()[fixture.songCount];
      const long long before = settledHeap();
      const auto [blocked, endToEnd] = fixture.toggle(fixture.songCount / 2 + 1 + toggling.toggled++);
      figures.kept.push_back(static_cast<double>(settledHeap() - before) / (1024.0 * 1024.0));
      endToEndInRound += endToEnd;
      figures.toggleBlocked.push_back(blocked);
      figures.toggleEndToEnd.push_back(endToEnd);
      // The bare writes right after the edit, so that a change of the machine's load falls on both.
      figures.bareWrite.push_back(
          timedWrite([&] { writeWithFsync(toggling.revision, bare / "revision.json"); }));
      figures.bareWriteAll.push_back(timedWrite([&] {
        writeWithFolderFsync(toggling.revision, bare / "revision.json");
        writeWithFolderFsync(toggling.saved, bare / "state.json");
      }));
    }
    state.SetIterationTime(endToEndInRound);
    ++round;
  }
  for (const ToggleSide& side : sides) {
    Figures& figures = figuresOf()[side.fixture->songCount];
    figures.keptPerEditMiB = median(figures.kept);
    figures.revisionMB = static_cast<double>(side.revision.size()) / 1e6;
    figures.stateMB = static_cast<double>(side.saved.size()) / 1e6;
  }
  sides.clear();
  closeAll();
  fs::remove_all(bare);
}

// One Demo sync on a fresh copy of the workspace, in the window or through the model alone; gives its
// seconds and notes its heap figures.
double syncOnce(Fixture& fixture, bool windowed) {
  Figures& figures = figuresOf()[fixture.songCount];
  const long long base = closeAll();
  fixture.freshWorkspace();
  if (windowed)
    fixture.openWindow();
  else
    fixture.openHeadless();
  peakBytes.store(liveBytes.load());
  const Clock::time_point start = Clock::now();
  if (windowed)
    fixture.syncInWindow();
  else
    fixture.syncHeadless();
  const double took = secondsSince(start);
  const long long peak = peakBytes.load() - base - fixture.serviceBytes;
  if (windowed) {
    figures.syncInWindow.push_back(took);
    figures.mostAtSyncPeak = std::max(figures.mostAtSyncPeak, peak);
    figures.mostAfterSync = std::max(figures.mostAfterSync, liveBytes.load() - base - fixture.serviceBytes);
  } else {
    figures.syncHeadless.push_back(took);
    figures.mostHeadlessPeak = std::max(figures.mostHeadlessPeak, peak);
  }
  return took;
}

void BM_Sync(benchmark::State& state) {
  // Each round: the window's sync and the model's alone at one size, then at the other; the next round
  // the other way round.
  std::vector<std::pair<int, bool>> sides;
  for (const int songs : kSizes) {
    fixtureOf(songs);
    sides.emplace_back(songs, true);
    sides.emplace_back(songs, false);
  }
  int round = 0;
  for (auto _ : state) {
    double inRound = 0;
    for (const auto& [songs, windowed] : inRoundOrder(sides, round))
      inRound += syncOnce(fixtureOf(songs), windowed);
    state.SetIterationTime(inRound);
    ++round;
  }
  closeAll();
  for (const int songs : kSizes) {
    Figures& figures = figuresOf()[songs];
    figures.heapAtSyncPeak = perSongKB(figures.mostAtSyncPeak, songs);
    figures.heapAfterSync = perSongKB(figures.mostAfterSync, songs);
    figures.heapHeadlessPeak = perSongKB(figures.mostHeadlessPeak, songs);
  }
}

void registerBenchmarks() {
  const auto add = [](const char* name, void (*function)(benchmark::State&), int rounds) {
    benchmark::RegisterBenchmark(name, function)
        ->Iterations(rounds)
        ->Repetitions(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  add("BM_MapWindow", BM_MapWindow, kMapRounds);
  add("BM_ToggleFavorite", BM_ToggleFavorite, kToggleRounds);
  add("BM_Sync", BM_Sync, kSyncRounds);
}

std::string at(int songs) {
  return " at " + std::to_string(songs);
}

void printFigures() {
  const std::map<int, Figures>& measured = figuresOf();
  const auto empty = measured.find(0);
  for (const int songs : kSizes) {
    const auto found = measured.find(songs);
    if (found == measured.end()) continue;
    const Figures& f = found->second;
    if (!f.map.empty()) {
      std::printf("window%s: maps in %.0f ms, ready (workspace loaded, model idle) in %.0f ms\n",
                  at(songs).c_str(), median(f.map) * 1000, median(f.ready) * 1000);
      if (empty != measured.end() && !empty->second.map.empty()) {
        std::printf("empty workspace: maps in %.0f ms, ready in %.0f ms\n", median(empty->second.map) * 1000,
                    median(empty->second.ready) * 1000);
        printRoundsFigure("ready" + at(songs) + " / ready empty", f.ready, empty->second.ready);
        printRoundsTarget("window maps" + at(songs) + " / empty workspace", f.map, empty->second.map, 1.5);
      }
      std::printf("program heap at rest after start%s: %.2f KB per song\n", at(songs).c_str(), f.heapAtRest);
      printTarget("program heap at rest after start" + at(songs) + ", KB per song", f.heapAtRest, 4.5);
    }
    if (!f.toggleEndToEnd.empty()) {
      std::printf(
          "favourite toggle%s: main thread blocked %.0f ms, end to end %.0f ms, bare write of the revision "
          "(%.1f MB) %.0f ms, of the revision and the state file (%.1f MB) %.0f ms, kept %.0f KiB per "
          "edit\n",
          at(songs).c_str(), median(f.toggleBlocked) * 1000, median(f.toggleEndToEnd) * 1000, f.revisionMB,
          median(f.bareWrite) * 1000, f.stateMB, median(f.bareWriteAll) * 1000, f.keptPerEditMiB * 1024);
      printTarget("favourite toggle blocks the main thread" + at(songs) + ", ms",
                  median(f.toggleBlocked) * 1000, 100);
      // The state file holds the library and the snapshots besides the revision's bytes: a figure only.
      printRoundsFigure("favourite toggle end to end / bare write of its revision" + at(songs),
                        f.toggleEndToEnd, f.bareWrite);
      printRoundsTarget("favourite toggle edit / bare write of all its bytes" + at(songs), f.toggleEndToEnd,
                        f.bareWriteAll, 1.5);
      printTarget("memory kept per edit" + at(songs) + ", MiB", f.keptPerEditMiB, 5);
    }
    if (!f.syncInWindow.empty() && !f.syncHeadless.empty()) {
      std::printf("demo sync of five destinations%s: %.1f s in the window, %.1f s headless\n",
                  at(songs).c_str(), median(f.syncInWindow), median(f.syncHeadless));
      printRoundsTarget("demo sync in the window / headless" + at(songs), f.syncInWindow, f.syncHeadless,
                        1.2);
    }
    if (!f.syncInWindow.empty()) {
      std::printf(
          "program heap per song%s: at the window sync's peak %.2f KB, after it %.2f KB (headless peak %.2f "
          "KB)\n",
          at(songs).c_str(), f.heapAtSyncPeak, f.heapAfterSync, f.heapHeadlessPeak);
      printTarget("program heap at the window sync's peak" + at(songs) + ", KB per song", f.heapAtSyncPeak,
                  8);
    }
  }

  const auto small = measured.find(kSizes[0]);
  const auto large = measured.find(kSizes[1]);
  if (small == measured.end() || large == measured.end()) return;
  const Figures& s = small->second;
  const Figures& l = large->second;
  const double sizes = static_cast<double>(kSizes[1]) / kSizes[0];
  // The times grow round by round: each round measured both sizes.
  const auto growth = [](const std::string& figure, const std::vector<double>& a,
                         const std::vector<double>& b) {
    printRoundsTarget(figure + " 100000/50000", a, b, 2.3);
  };
  const auto growthOf = [](const std::string& figure, double a, double b) {
    if (a > 0 && b > 0) printTarget(figure + " 100000/50000", a / b, 2.3);
  };
  growth("window maps", l.map, s.map);
  growth("window ready", l.ready, s.ready);
  growth("favourite toggle blocks the main thread", l.toggleBlocked, s.toggleBlocked);
  growth("favourite toggle end to end", l.toggleEndToEnd, s.toggleEndToEnd);
  growthOf("memory kept per edit", l.keptPerEditMiB, s.keptPerEditMiB);
  growth("demo sync in the window", l.syncInWindow, s.syncInWindow);
  growth("demo sync headless", l.syncHeadless, s.syncHeadless);
  growthOf("program heap at rest after start", l.heapAtRest * sizes, s.heapAtRest);
  growthOf("program heap at the window sync's peak", l.heapAtSyncPeak * sizes, s.heapAtSyncPeak);
}

}  // namespace

int main(int argc, char** argv) {
  // Drawn nowhere: the window is measured without a display.
  OffscreenArguments arguments(argc, argv);
  qInstallMessageHandler(quietOffscreenHints);
  QApplication application(arguments.count(), arguments.values());
  QApplication::setOrganizationName(QStringLiteral("Mervane Window Bench"));
  QApplication::setApplicationName(QStringLiteral("Mervane Window Bench"));
  useFallbackIconTheme();
  benchmark::Initialize(&argc, argv);
  registerBenchmarks();
  RatioReporter reporter(RatioReporter::Clock::real);  // the window waits for workers and the disk
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printFigures();
  fixtures().clear();  // the windows go while the application object still exists
  benchmark::Shutdown();
  return 0;
}
