// Saves pictures of the main window's error alert and each confirmation dialog over the Demo window into the
// folder given as the only argument; the two clean-up confirmations are asked for with the Duplicates page's
// buttons, in a Demo workspace imported from a Music app that holds one song twice. Then, in the dark and
// the light theme, on a desktop that can open neither an address nor a folder: the alert of the settings
// window's "Show in Files" over that window, and the alert of a song with a title of 32,767 characters that
// could not be opened, and of one whose title is 10,000 characters in words, drawn as it shows over the
// window. Drawn offscreen at a fixed size. Fails when a dialog does not show or a picture cannot
// be made or saved. HOME and the XDG folders point at a throw-away folder, so nothing of the
// user's is read.
#include <QCoreApplication>
#include <QDialog>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/presentations/presentations.h"
#include "app/views/library/duplicates_header.h"
#include "app/views/library/library_view.h"
#include "tests/screenshots/screenshot_program.h"

namespace MERVANE_TEST_FILE_ID {

// A desktop that opens nothing: every address and folder fails as it does without a browser or a file
// manager.
class DesktopThatOpensNothing final : public mervane::DesktopServices {
 public:
  void openURL(const std::string&, OpenFailed failed) override {
    if (failed) failed("no web browser could be started");
  }
  void revealInFileManager(const std::filesystem::path&, OpenFailed failed) override {
    if (failed) failed("no file manager could be started");
  }
  std::optional<std::filesystem::path> chooseSaveLocation(const SaveDialog&) override { return std::nullopt; }
  std::optional<std::filesystem::path> chooseFileToOpen(const OpenDialog&) override { return std::nullopt; }
  bool notificationsAllowed() override { return false; }
  void showNotification(const std::string&, const std::string&, const std::string&) override {}
};

}  // namespace MERVANE_TEST_FILE_ID

MERVANE_SCREENSHOT_PROGRAM(presentation_screenshots) {
  using namespace mervane;
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program(
      "presentation_screenshots", argc, argv,
      test::ScreenshotSetup{
          .screen = QSize(1920, 1080),
          .musicAppDuplicates = true,
          .desktopServices = std::make_shared<MERVANE_TEST_FILE_ID::DesktopThatOpensNothing>()});
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 780))) return 1;
  MervaneApplication& mervane = program.mervane();
  MainWindow& window = program.window();
  AppModel& model = mervane.model();
  Navigator& ui = mervane.navigator();
  auto* presentations = window.findChild<Presentations*>();
  const std::vector<const Track*>& songs = model.index().libraryTracks();
  const Playlist playlist = model.state().library->playlists.at(0);
  const auto duplicatesButton = [&](QPushButton* (DuplicatesHeader::*button)() const) {
    ui.navigate(Route::duplicates());
    test::ScreenshotProgram::settle();
    DuplicatesHeader* header = window.findChild<LibraryView*>()->duplicatesHeader();
    if (header != nullptr && (header->*button)() != nullptr) (header->*button)()->click();
  };

  // Each picture: what asks for the dialog, and what takes the request back afterwards.
  const std::vector<std::pair<const char*, std::function<void()>>> pictures = {
      {"alert", [&] { model.setError("Spotify did not answer in time. Try again in a few minutes."); }},
      {"delete-songs",
       [&] {
         ui.setDeleteTracksRequest(
             DeleteTracksRequest::make({songs.at(0)->id, songs.at(1)->id, songs.at(2)->id}, std::nullopt));
       }},
      {"remove-songs-from-playlist",
       [&] { ui.setDeleteTracksRequest(DeleteTracksRequest::make({songs.at(0)->id}, playlist.id)); }},
      {"delete-playlist", [&] { ui.setDeletePlaylistRequest(DeletePlaylistRequest::make(playlist)); }},
      {"restore-version", [&] { ui.setRestoreRevisionRequest(model.history().at(0)); }},
      {"clean-duplicates", [&] { duplicatesButton(&DuplicatesHeader::cleanButton); }},
      {"remove-duplicates-from-apple-music", [&] { duplicatesButton(&DuplicatesHeader::appleMusicButton); }},
      {"confirm-import-removals",
       [&] {
         ui.navigate(Route::allSongs());
         model.setPendingRemovalWarning("This import removes 4 songs and 1 playlist from Mervane.");
       }},
  };
  bool saved = true;
  for (const auto& [name, ask] : pictures) {
    ask();
    if (!QTest::qWaitFor(
            [&] { return presentations->current() != nullptr && presentations->current()->isVisible(); },
            kWaitBoundMs)) {
      return program.fail(std::string(name) + " did not show");
    }
    QDialog& dialog = *presentations->current();
    const QPixmap picture = test::ScreenshotProgram::withSheet(window, dialog, 60);
    saved = program.save(picture, std::string(name) + ".png") && saved;
    // Escape is each dialog's cancel (for the removals dialog, Cancel Import).
    QTest::keyClick(&dialog, Qt::Key_Escape);
    if (!QTest::qWaitFor([&] { return presentations->current() == nullptr; }, kWaitBoundMs)) {
      return program.fail(std::string(name) + " did not close");
    }
  }

  const Track longTitle{.id = "long-title", .title = std::string(32767, 'W'), .artist = "Nina Blue"};
  std::string words;
  while (words.size() < 10000)
    words += "Midnight hotel ";
  words.resize(10000);
  const Track wordyTitle{.id = "wordy-title", .title = words, .artist = "Nina Blue"};
  QWidget& settings = mervane.settingsWindow();
  for (const std::string theme : {"dark", "light"}) {
    QSettings().setValue(QStringLiteral("appearance"), QString::fromStdString(theme));
    mervane.applyAppearance();
    test::ScreenshotProgram::settle();
    const auto shownAlert = [&]() -> QDialog* {
      if (!QTest::qWaitFor(
              [&] { return presentations->current() != nullptr && presentations->current()->isVisible(); },
              kWaitBoundMs))
        return nullptr;
      test::ScreenshotProgram::settle();
      return presentations->current();
    };
    const auto closed = [&](QDialog& dialog) {
      QTest::keyClick(&dialog, Qt::Key_Escape);
      return QTest::qWaitFor([&] { return presentations->current() == nullptr; }, kWaitBoundMs);
    };

    mervane.showSettingsWindow();
    if (!QTest::qWaitForWindowActive(&settings, kWaitBoundMs))
      return program.fail("the settings window did not become active in the " + theme + " theme");
    mervane.settingsView().showInFilesButton()->click();
    QDialog* alert = shownAlert();
    if (alert == nullptr)
      return program.fail("the Show in Files alert did not show in the " + theme + " theme");
    saved = program.save(test::ScreenshotProgram::screenPicture({&window, &settings, alert}),
                         "show-in-files-failed-" + theme + ".png") &&
            saved;
    if (!closed(*alert))
      return program.fail("the Show in Files alert did not close in the " + theme + " theme");
    settings.close();

    model.openTrack(longTitle, MusicPlatform::spotify);
    alert = shownAlert();
    if (alert == nullptr)
      return program.fail("the long title's alert did not show in the " + theme + " theme");
    saved = program.save(test::ScreenshotProgram::withSheet(window, *alert, 60),
                         "long-title-" + theme + ".png") &&
            saved;
    if (!closed(*alert))
      return program.fail("the long title's alert did not close in the " + theme + " theme");

    // A title of 10,000 characters in words, on a service with a search address: drawn as it shows.
    model.openTrack(wordyTitle, MusicPlatform::youtubeMusic);
    alert = shownAlert();
    if (alert == nullptr)
      return program.fail("the wordy title's alert did not show in the " + theme + " theme");
    saved = program.save(test::ScreenshotProgram::screenPicture({&window, alert}),
                         "long-title-in-words-" + theme + ".png") &&
            saved;
    if (!closed(*alert))
      return program.fail("the wordy title's alert did not close in the " + theme + " theme");
  }
  QSettings().remove(QStringLiteral("appearance"));
  return saved ? 0 : 1;
}
