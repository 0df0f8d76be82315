// Saves pictures of the main window's error alert and each confirmation dialog over the Demo window into the
// folder given as the only argument; the two clean-up confirmations are asked for with the Duplicates page's
// buttons, in a Demo workspace imported from a Music app that holds one song twice. Drawn offscreen at a
// fixed size. Fails when a dialog does not show or a
// picture cannot be made or saved. HOME and the XDG folders point at a throw-away folder, so nothing of the
// user's is read.
#include <QCoreApplication>
#include <QDialog>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QTest>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/presentations/presentations.h"
#include "app/views/library/duplicates_header.h"
#include "app/views/library/library_view.h"
#include "tests/screenshots/screenshot_program.h"

MERVANE_SCREENSHOT_PROGRAM(presentation_screenshots) {
  using namespace mervane;
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program(
      "presentation_screenshots", argc, argv,
      test::ScreenshotSetup{.screen = QSize(1920, 1080), .musicAppDuplicates = true});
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
  return saved ? 0 : 1;
}
