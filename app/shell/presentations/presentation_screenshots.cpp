// Saves pictures of the main window's error alert and each confirmation dialog over the Demo window into the
// folder given as the only argument. Drawn offscreen at a fixed size. Fails when a dialog does not show or a
// picture cannot be made or saved. HOME and the XDG folders point at a throw-away folder, so nothing of the
// user's is read.
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QTest>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/mervane_application.h"
#include "app/shell/presentations/presentations.h"
#include "app/views/symbol_icon.h"
#include "tests/support/demo_workspace.h"
#include "tests/support/temporary_folder.h"

namespace {

constexpr int kWaitBoundMs = 120000;

bool save(const QPixmap& picture, const std::filesystem::path& file) {
  if (picture.isNull() || !picture.save(QString::fromStdString(file.string()), "PNG")) {
    std::cerr << "presentation_screenshots: could not save " << file << "\n";
    return false;
  }
  std::cout << "presentation_screenshots: " << file.string() << "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mervane;
  if (argc != 2) {
    std::cerr << "usage: mervane_presentation_screenshots <folder>\n";
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
  std::filesystem::create_directories(folder);
  const test::TemporaryFolder home("mervane-presentation-screenshots");
  const std::string root = home.path().string();
  ::setenv("HOME", root.c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
    ::setenv(name, (root + "/" + name).c_str(), 1);
  test::writeDemoWorkspace(home.path() / "Demo");

  QApplication application(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Mervane"));
  QApplication::setApplicationName(QStringLiteral("Mervane"));
  useFallbackIconTheme();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  MervaneApplication mervane(
      ApplicationSetup{.arguments = {"mervane", "--demo-root", (home.path() / "Demo").string()},
                       .currentFolder = home.path(),
                       .updateFeedConfigured = false,
                       .makeUpdateController = nullptr,
                       .desktopServices = nullptr});
  MainWindow& window = mervane.mainWindow();
  mervane.showMainWindow();
  window.resize(1220, 780);
  window.activateWindow();
  if (!QTest::qWaitForWindowActive(&window, kWaitBoundMs) ||
      !QTest::qWaitFor([&] { return mervane.model().isIdle(); }, kWaitBoundMs)) {
    std::cerr << "presentation_screenshots: the window did not open\n";
    return 1;
  }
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
      std::cerr << "presentation_screenshots: " << name << " did not show\n";
      return 1;
    }
    QDialog& dialog = *presentations->current();
    dialog.adjustSize();
    QCoreApplication::sendPostedEvents();
    QPixmap picture = window.grab();
    {
      QPainter painter(&picture);
      const QRect place(QPoint((window.width() - dialog.width()) / 2, 60), dialog.size());
      painter.drawPixmap(place.topLeft(), dialog.grab());
      painter.setPen(window.palette().color(QPalette::Mid));
      painter.drawRect(place.adjusted(-1, -1, 0, 0));
    }
    saved = save(picture, folder / (std::string(name) + ".png")) && saved;
    // Escape is each dialog's cancel (for the removals dialog, Cancel Import).
    QTest::keyClick(&dialog, Qt::Key_Escape);
    if (!QTest::qWaitFor([&] { return presentations->current() == nullptr; }, kWaitBoundMs)) {
      std::cerr << "presentation_screenshots: " << name << " did not close\n";
      return 1;
    }
  }
  return saved ? 0 : 1;
}
