// The main window over a Demo model of 2,000 songs, offscreen, in which one song's title and another song's
// album are a mebibyte long, and a playlist holding both is named with a mebibyte: selecting each of the two
// songs on All Songs. Measured per round: the longest stretch the main thread spends away from its event
// loop from the selection until the inspector shows the song and the window has been laid out and drawn
// (a timer due every millisecond ticks when the loop comes back to it; the longest gap between two ticks).
// Each round starts from no selection, reached outside the timing. The table gives each round's block; the
// lines at the end its median and the target.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/shell/main_window.h"
#include "app/shell/mervane_application.h"
#include "app/views/inspector/inspector_view.h"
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

constexpr int kSongs = 2000;
constexpr int kRounds = 7;
constexpr std::size_t kMebibyte = std::size_t{1} << 20;
// How long the loop keeps turning after the inspector shows the song, so that the layout and the drawing the
// new page asks for fall inside the measured stretch.
constexpr int kAfterglowMs = 100;
constexpr double kTargetMs = 50;

// Words to break at, as a title has them.
std::string longWords() {
  std::string text;
  while (text.size() < kMebibyte)
    text += "Harbour Lights ";
  return text;
}

struct Fixture {
  fs::path folder;
  Road road;
  std::string titleSong, albumSong, plainSong;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<Navigator> ui;
  std::unique_ptr<MainWindow> window;

  Fixture() : road(makeRoad(kSongs)) {
    char made[] = "/tmp/mervane-long-text-bench-XXXXXX";
    if (::mkdtemp(made) == nullptr) std::abort();
    folder = made;
    MusicLibrary& library = road.state.library.edit();
    library.tracks[0].title = longWords();
    library.tracks[1].album = std::string(kMebibyte, 'x');
    titleSong = library.tracks[0].id;
    albumSong = library.tracks[1].id;
    plainSong = library.tracks[2].id;
    if (library.playlists.empty()) std::abort();
    library.playlists[0].name = longWords();
    library.playlists[0].trackIDs.push_back(titleSong);
    library.playlists[0].trackIDs.push_back(albumSong);
    Vault(folder / "Workspace").save(road.state);

    model =
        std::make_unique<AppModel>(demoModelOptions(road, folder / "Workspace", folder / "Artwork", true));
    ui = std::make_unique<Navigator>();
    window = std::make_unique<MainWindow>(*model, *ui);
    window->resize(MervaneApplication::kMainWindowWidth, MervaneApplication::kMainWindowHeight);
    window->show();
    turnUntil([this] { return window->windowHandle() != nullptr && window->windowHandle()->isExposed(); });
    turnUntil([this] { return model->workspaceLoaded() && model->isIdle(); });
    ui->navigate(Route::allSongs());
    linger();
  }
  ~Fixture() {
    window.reset();
    ui.reset();
    model.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  InspectorView& inspector() const { return *window->findChild<InspectorView*>(); }

  // Turns the loop for a while, as the program's loop would while the user looks.
  static void linger() {
    bool done = false;
    QTimer::singleShot(kAfterglowMs, [&done] { done = true; });
    turnUntil([&done] { return done; });
  }

  // Selects `id`; gives the longest stretch, in seconds, the main thread was away from its loop until the
  // inspector shows it and the window has settled.
  double select(const std::string& id) {
    ui->setSelection({});
    turnUntil([this] { return inspector().kind() == InspectorContent::Kind::noSelection; });
    linger();
    Heartbeat heartbeat;
    heartbeat.start();
    QTimer::singleShot(0, ui.get(), [this, id] { ui->setSelection({id}); });
    turnUntil([this] { return inspector().kind() == InspectorContent::Kind::singleTrack; });
    linger();
    return heartbeat.stop();
  }
};

std::unique_ptr<Fixture>& fixture() {
  static std::unique_ptr<Fixture> made;
  if (!made) made = std::make_unique<Fixture>();
  return made;
}

std::map<std::string, std::vector<double>>& blocks() {
  static std::map<std::string, std::vector<double>> measured;
  return measured;
}

void selectSong(benchmark::State& state, const std::string& name, const std::string Fixture::*song) {
  Fixture& f = *fixture();
  const std::string& id = f.*song;
  for (auto _ : state) {
    const double blocked = f.select(id);
    state.SetIterationTime(blocked);
    blocks()[name].push_back(blocked * 1000);
  }
}

void BM_SelectSongWithMebibyteTitle(benchmark::State& state) {
  selectSong(state, "selecting a song with a 1 MiB title blocks the main thread (ms)", &Fixture::titleSong);
}
void BM_SelectSongWithMebibyteAlbum(benchmark::State& state) {
  selectSong(state, "selecting a song with a 1 MiB album blocks the main thread (ms)", &Fixture::albumSong);
}
// Beside them, a song of short texts in the same window.
void BM_SelectPlainSong(benchmark::State& state) {
  selectSong(state, "selecting a song of short texts blocks the main thread (ms)", &Fixture::plainSong);
}
BENCHMARK(BM_SelectSongWithMebibyteTitle)
    ->Iterations(kRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectSongWithMebibyteAlbum)
    ->Iterations(kRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectPlainSong)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Drawn nowhere: the window is measured without a display.
  OffscreenArguments arguments(argc, argv);
  qInstallMessageHandler(quietOffscreenHints);
  QApplication application(arguments.count(), arguments.values());
  QApplication::setOrganizationName(QStringLiteral("Mervane Long Text Bench"));
  QApplication::setApplicationName(QStringLiteral("Mervane Long Text Bench"));
  useFallbackIconTheme();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& [name, values] : blocks())
    printTarget(name + ", median", median(values), kTargetMs);
  fixture().reset();  // the window goes while the application object still exists
  benchmark::Shutdown();
  return 0;
}
