// Saves pictures of the main window's error alert and each confirmation dialog over the Demo window into the
// folder given as the only argument. Drawn offscreen at a fixed size. Fails when a dialog does not show or a
// picture cannot be made or saved. HOME and the XDG folders point at a throw-away folder, so nothing of the
// user's is read.
#include <QCoreApplication>
#include <QDialog>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QTest>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/presentations/presentations.h"
#include "tests/screenshots/screenshot_program.h"

int main(int argc, char** argv) {
  using namespace mervane;
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program("presentation_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 780))) return 1;
  MervaneApplication& mervane = program.mervane();
  MainWindow& window = program.window();
  AppModel& model = mervane.model();
  Navigator& ui = mervane.navigator();
  auto* presentations = window.findChild<Presentations*>();
  const std::vector<const Track*>& songs = model.index().libraryTracks();
  const Playlist playlist = model.state().library.playlists.at(0);
  const DuplicateGroup group{.id = "pair",
                             .keepID = songs.at(0)->id,
                             .trackIDs = {songs.at(0)->id, songs.at(1)->id},
                             .reason = "Same title",
                             .kind = DuplicateKind::sameAlbum};
  model.setDuplicates({group});
  model.setSameAlbumDuplicates({group});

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
      {"clean-duplicates", [&] { ui.setConfirmDeduplicate(true); }},
      {"remove-duplicates-from-apple-music", [&] { ui.setConfirmAppleMusicDeduplicate(true); }},
      {"confirm-import-removals",
       [&] { model.setPendingRemovalWarning("This import removes 4 songs and 1 playlist from Mervane."); }},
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
