// Saves pictures of the now-playing and status bars into the folder given as the only argument, on the Demo
// window: a preview playing part way and a song whose preview was not found, each in the light and the dark
// theme at the window's default width and at its least width of 920 with the details shown (the window, and
// the bar alone at twice the size); a song playing in
// the simulated Music app; the status bar during an import with its spinner; and the status bar while a
// playlist file is read, with its Cancel, in both themes (the window, and the bar alone at twice the size).
// Playback goes through a fake catalogue, fake preview players and the simulated Music app; nothing reaches a
// service or the sound card.
// Fails when a picture cannot be made or saved. HOME and the XDG folders point at a throw-away folder.
#include <QCoreApplication>
#include <QSettings>
#include <QTest>
#include <fstream>
#include <memory>
#include <string>

#include "app/model/desktop_services.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/now_playing_bar.h"
#include "app/views/spinner.h"
#include "app/views/status_bar.h"
#include "tests/fakes/music_app_simulator.h"
#include "tests/screenshots/screenshot_program.h"
#include "tests/support/held_worker.h"
#include "tests/support/music_app_library.h"
#include "tests/support/playback_fakes.h"
#include "tests/support/sample_records.h"
#include "tests/support/temporary_folder.h"

namespace MERVANE_TEST_FILE_ID {

constexpr const char* kPersistentID = "5E1D0C6A00000001";

// Answers the open dialog with one file; nothing else of the desktop is used.
class OneFileDesktop final : public mervane::DesktopServices {
 public:
  explicit OneFileDesktop(std::filesystem::path file) : file_(std::move(file)) {}

  void openURL(const std::string&, OpenFailed) override {}
  void revealInFileManager(const std::filesystem::path&, OpenFailed) override {}
  std::optional<std::filesystem::path> chooseSaveLocation(const SaveDialog&) override { return std::nullopt; }
  std::optional<std::filesystem::path> chooseFileToOpen(const OpenDialog&) override { return file_; }
  bool notificationsAllowed() override { return false; }
  void showNotification(const std::string&, const std::string&, const std::string&) override {}

 private:
  std::filesystem::path file_;
};

}  // namespace MERVANE_TEST_FILE_ID

MERVANE_SCREENSHOT_PROGRAM(playback_screenshots) {
  using namespace mervane;
  const test::TemporaryFolder musicApp("playback_screenshots-music-app");
  const MusicAppSimulator simulator(
      musicApp.path(),
      test::musicAppLibrary("AAAA000000000001",
                            {test::musicAppSong(kPersistentID, "Northern Lights",
                                                {{"artist", "Aurora Fields"}, {"duration", 245.0}})},
                            {kPersistentID}, {}));
  test::PlaybackFakes fakes;
  fakes.runnerPath = simulator.runnerPath();
  const std::filesystem::path playlistFile = musicApp.path() / "Road Trip.csv";
  std::ofstream(playlistFile) << "Title,Artist\nHarbour Lights,The Pilots\n";
  // Pools of the model's own, whose one I/O worker is held while the playlist file is shown being read.
  const auto pools = std::make_shared<WorkerPools>();
  test::ScreenshotProgram program(
      "playback_screenshots", argc, argv,
      test::ScreenshotSetup{.screen = QSize(1920, 1080),
                            .musicAppDuplicates = false,
                            .desktopServices = std::make_shared<OneFileDesktop>(playlistFile)},
      [adjust = fakes.adjuster(), pools](AppModelOptions& options) {
        adjust(options);
        options.workerPools = pools;
      });
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 800))) return 1;
  AppModel& model = program.mervane().model();
  MainWindow& window = program.window();
  PlaybackController& playback = model.playback();
  const auto waitFor = [](const std::function<bool()>& ready) {
    return QTest::qWaitFor(ready, test::ScreenshotProgram::kWaitBoundMs);
  };
  const auto barFor = [&](const std::string& id) -> NowPlayingBar* {
    for (NowPlayingBar* bar : window.findChildren<NowPlayingBar*>()) {
      if (bar->isVisible() && bar->track().id == id) return bar;
    }
    return nullptr;
  };
  const auto shot = [&](const std::string& id, const std::string& name) {
    test::ScreenshotProgram::settle();
    if (!waitFor([&] { return barFor(id) != nullptr; })) return program.fail("no bar shows for " + name) == 0;
    test::ScreenshotProgram::settle();
    return program.save(window.grab(), name + ".png");
  };
  // The window, and the bar alone, drawn twice as large so that its parts can be told apart.
  const auto shotWithBar = [&](const std::string& id, const std::string& name) {
    if (!shot(id, name)) return false;
    NowPlayingBar& bar = *barFor(id);
    QPixmap picture(bar.size() * 2);
    picture.setDevicePixelRatio(2);
    bar.render(&picture);
    return program.save(picture, name + "-bar.png");
  };

  const std::vector<const Track*>& songs = model.index().libraryTracks();
  if (songs.size() < 2) return program.fail("the Demo library has too few songs");
  const Track& first = *songs[0];
  const Track& second = *songs[1];
  fakes.catalogue.answer(first.displayArtist() + " " + first.displayTitle(),
                         {{.previewUrl = "https://previews.test/first.m4a",
                           .trackName = first.displayTitle(),
                           .artistName = first.displayArtist()}});
  program.mervane().navigator().setShowInspector(true);
  const QSize defaultSize = window.size();
  // The window at its default size and at its least width, the details shown beside the song list.
  const auto shotsAtBothWidths = [&](const std::string& id, const std::string& name) {
    bool made = shotWithBar(id, name);
    window.resize(920, defaultSize.height());
    made = shotWithBar(id, name + "-920") && made;
    window.resize(defaultSize);
    return made;
  };
  bool saved = true;
  for (const char* theme : {"light", "dark"}) {
    QSettings().setValue(QStringLiteral("appearance"), QString::fromLatin1(theme));
    program.mervane().applyAppearance();
    const std::size_t before = fakes.players.count();
    playback.play(first, model.demo());
    if (!waitFor([&] { return fakes.players.count() > before && playback.isPlaying(); }))
      return program.fail("the preview did not play");
    fakes.players.last().itemDuration = 30;
    fakes.players.last().time = 12.4;
    fakes.pollTimer.fire();
    saved = shotsAtBothWidths(first.id, std::string("preview-playing-") + theme) && saved;

    playback.play(second, model.demo());
    if (!waitFor([&] { return playback.playbackError().has_value(); }))
      return program.fail("no preview message came");
    saved = shotsAtBothWidths(second.id, std::string("no-preview-") + theme) && saved;
  }
  QSettings().setValue(QStringLiteral("appearance"), QStringLiteral("light"));
  program.mervane().applyAppearance();

  // A song of the user's Music app library, as a workspace that is not the Demo plays it.
  Track northern = test::song("northern", "Northern Lights", "Aurora Fields", 245000);
  northern.album = "Polar Nights";
  northern.platformRefs.insert_or_assign(MusicPlatform::appleMusic,
                                         test::ref(MusicPlatform::appleMusic, kPersistentID, std::nullopt));
  playback.play(northern, false);
  if (!waitFor([&] {
        return playback.isPlaying() && playback.sourceLabel() == PlaybackController::kMusicAppLabel;
      }))
    return program.fail("the song did not play in the Music app");
  // The app plays it from the start; the picture shows it part way.
  if (!waitFor([&] { return fakes.pollTimer.armed() && simulator.player().state == "playing"; }))
    return program.fail("the Music app did not start the song");
  simulator.setPlayer({.state = "playing", .position = 83.5, .currentTrack = kPersistentID});
  fakes.pollTimer.fire();
  if (!waitFor([&] { return playback.currentTime() > 80; }))
    return program.fail("the Music app's position did not come");
  saved = shot(northern.id, "music-app-playing") && saved;

  playback.stop();
  test::ScreenshotProgram::settle();
  const int ioThreads = pools->io().maxThreadCount();
  {
    // The import waits for its first read until the picture is taken, however soon it would end.
    test::HeldWorker held(pools->io());
    model.importLibraries();
    test::ScreenshotProgram::settle();
    auto* spinner = window.findChild<StatusBar*>()->findChild<SpinnerView*>();
    if (model.busyDepth() == 0 || spinner == nullptr || !spinner->isVisible())
      return program.fail("the import did not show its spinner");
    saved = program.save(window.grab(), "status-bar-importing.png") && saved;
  }
  pools->io().setMaxThreadCount(ioThreads);
  if (!waitFor([&] { return model.isIdle(); })) return program.fail("the import did not end");

  // A playlist file being read, held unread while the pictures are taken, then cancelled.
  {
    test::HeldWorker held(pools->io());
    model.beginPlaylistFileImport();
    auto& bar = *window.findChild<StatusBar*>();
    for (const char* theme : {"light", "dark"}) {
      QSettings().setValue(QStringLiteral("appearance"), QString::fromLatin1(theme));
      program.mervane().applyAppearance();
      test::ScreenshotProgram::settle();
      if (!bar.cancelImportButton().isVisible()) return program.fail("the file being read shows no Cancel");
      saved =
          program.save(window.grab(), std::string("status-bar-reading-playlist-") + theme + ".png") && saved;
      QPixmap picture(bar.size() * 2);
      picture.setDevicePixelRatio(2);
      bar.render(&picture);
      saved =
          program.save(picture, std::string("status-bar-reading-playlist-") + theme + "-bar.png") && saved;
    }
    bar.cancelImportButton().click();
    test::ScreenshotProgram::settle();
    if (bar.cancelImportButton().isVisible() || model.busyDepth() != 0)
      return program.fail("Cancel did not stop the file being read");
  }
  pools->io().setMaxThreadCount(ioThreads);
  QSettings().setValue(QStringLiteral("appearance"), QStringLiteral("light"));
  program.mervane().applyAppearance();
  if (!waitFor([&] { return model.isIdle(); })) return program.fail("the cancelled file did not end");
  return saved ? 0 : 1;
}
