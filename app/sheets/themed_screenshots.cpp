// Saves pictures of every sheet of the main window, the error alert, a confirmation, a menu, the History
// page, the settings window with a box unticked, a combo box's pop-up and the file dialog over the Demo
// window, in the dark and then in the light theme, each chosen while the program runs, into the folder given
// as the only argument ("themed-<what>-<theme>.png"). Drawn offscreen at a fixed size. Fails when a window
// does not show or a picture cannot be made or saved.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "app/platform/file_dialogs.h"
#include "app/shell/presentations/presentations.h"
#include "core/engine/playlist_transfer.h"
#include "core/engine/track_matcher.h"
#include "tests/screenshots/screenshot_program.h"
#include "tests/support/sample_conflict.h"

// Returns 2 for wrong arguments and 1 when the Demo window does not show. Later, a window that
// fails to open or close ends the run at once, while a failed save only clears `saved`, so the
// remaining pictures are still taken.
MERVANE_SCREENSHOT_PROGRAM(themed_screenshots) {
  using namespace mervane;
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program("themed_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 800))) return 1;
  MervaneApplication& mervane = program.mervane();
  MainWindow& window = program.window();
  AppModel& model = mervane.model();
  Navigator& ui = mervane.navigator();
  auto* presentations = window.findChild<Presentations*>();
  // front() needs a non-empty list, so the Demo library must hold at least one song and one
  // playlist.
  const Track& song = *model.index().libraryTracks().front();
  const Playlist& playlist = *model.index().sortedPlaylists().front();

  const auto importPreview = [&] {
    const MusicLibrary& library = *model.state().library;
    // The first data row repeats a song of the library, which gives the matcher a row it can find.
    // Its fields are joined without quotes, so they must contain no comma.
    const std::string csv = "Title,Artist,Album\n" + song.title + "," + song.artist + "," + song.album +
                            "\nPaper Boats,Low Tide Choir,Harbour Songs\n";
    const TrackMatcher matcher(model.state().durationToleranceMs());
    return PlaylistTransfer::parseImport(csv, "Summer Roads.csv", library, matcher);
  };
  const auto report = [] {
    SyncExecutionReport made;
    made.platformResults = {{.platform = MusicPlatform::spotify,
                             .addedToLibrary = 1,
                             .favorited = 2,
                             .playlistsCreated = 1,
                             .playlistsUpdated = 0}};
    return made;
  };

  // Each presentation: its name, what asks for it, and what closes it (Escape unless given).
  struct Presented {
    const char* name;
    std::function<void()> ask;
    std::function<void()> close;
  };
  // Shown in this order, once per theme. Each `ask` runs again in the second pass and makes its
  // request afresh. The conflicts entry is closed by emptying the model's list instead of by
  // Escape.
  const std::vector<Presented> presented = {
      {"song-editor", [&] { ui.editTrack(song); }, nullptr},
      {"playlist-editor", [&] { ui.setPlaylistEditor(PlaylistEditorRequest::make(playlist)); }, nullptr},
      {"smart-playlist-editor",
       [&] { ui.setSmartPlaylistEditor(SmartPlaylistEditorRequest::make(std::nullopt)); }, nullptr},
      {"match-picker",
       [&] { ui.setManualMatchRequest(ManualMatchPickerRequest::make(song, MusicPlatform::spotify)); },
       nullptr},
      {"playlist-import", [&] { model.setPendingPlaylistImport(importPreview()); }, nullptr},
      {"add-to-playlist", [&] { ui.setAddToPlaylistRequest(AddToPlaylistRequest::make({song.id})); },
       nullptr},
      {"sign-in", [&] { ui.setAuthSheetRequest(PlatformAuthSheetRequest::make(MusicPlatform::spotify)); },
       nullptr},
      {"sync-review", [&] { model.prepareSyncPlan(); }, nullptr},
      {"sync-report", [&] { model.setLastSyncReport(report()); }, nullptr},
      {"conflicts", [&] { model.setConflicts({test::favoriteConflictWithSpotify()}); },
       [&] { model.setConflicts({}); }},
      {"alert", [&] { model.setError("Spotify did not answer in time. Try again in a few minutes."); },
       nullptr},
      {"delete-playlist", [&] { ui.setDeletePlaylistRequest(DeletePlaylistRequest::make(playlist)); },
       nullptr},
  };

  bool saved = true;
  for (const std::string theme : {"dark", "light"}) {
    QSettings().setValue(QStringLiteral("appearance"), QString::fromStdString(theme));
    mervane.applyAppearance();
    test::ScreenshotProgram::settle();
    // For example, "menu" in the dark pass becomes "themed-menu-dark.png".
    const auto name = [&](const std::string& what) { return "themed-" + what + "-" + theme + ".png"; };

    for (const Presented& item : presented) {
      item.ask();
      // Being visible is not enough: the model must be idle too, so that work started by `ask`,
      // such as preparing the sync plan, is over before the picture is taken.
      if (!QTest::qWaitFor(
              [&] {
                return presentations->current() != nullptr && presentations->current()->isVisible() &&
                       model.isIdle();
              },
              kWaitBoundMs))
        return program.fail(std::string(item.name) + " did not show in the " + theme + " theme");
      test::ScreenshotProgram::settle();
      QDialog& dialog = *presentations->current();
      // save() stands to the left of && so that it runs even after an earlier failure; the other
      // way round, one failed picture would skip all later ones.
      saved = program.save(test::ScreenshotProgram::withSheet(window, dialog, 40), name(item.name)) && saved;
      // A nullptr entry makes an empty std::function, which tests false and leads to Escape.
      if (item.close)
        item.close();
      else
        QTest::keyClick(&dialog, Qt::Key_Escape);
      // Without this wait, the next item's check could be met by the old dialog while it is still
      // visible.
      if (!QTest::qWaitFor([&] { return presentations->current() == nullptr; }, kWaitBoundMs))
        return program.fail(std::string(item.name) + " did not close in the " + theme + " theme");
    }

    QMenuBar& bar = *window.menuBar();
    QAction* top = bar.actions().at(1);
    bar.setActiveAction(top);
    if (!QTest::qWaitFor([top] { return top->menu()->isVisible(); }, kWaitBoundMs))
      return program.fail("the menu did not open in the " + theme + " theme");
    saved = program.save(test::ScreenshotProgram::withPopup(window, *top->menu()), name("menu")) && saved;
    top->menu()->hide();
    test::ScreenshotProgram::settle();

    ui.navigate(Route::history());
    test::ScreenshotProgram::settle();
    saved = program.save(window.grab(), name("history")) && saved;
    // Leaves the History page so that the file dialog and the next theme's sheets are not pictured
    // over it.
    ui.navigate(Route::allSongs());

    mervane.showSettingsWindow();
    // One scope box unticked beside two ticked ones.
    mervane.settingsView().scopeToggle(1)->click();
    test::ScreenshotProgram::settle();
    saved = program.save(mervane.settingsWindow().grab(), name("settings")) && saved;
    // Undoes the first click. Otherwise the light pass would begin with the box unticked, and its
    // click would tick it.
    mervane.settingsView().scopeToggle(1)->click();
    QComboBox& combo = *mervane.settingsView().conflictPicker();
    combo.showPopup();
    // The list view sits inside a separate top-level pop-up, so grabbing the settings window alone
    // would miss it; the picture is composed from both windows.
    QWidget& popup = *combo.view()->window();
    if (!QTest::qWaitFor([&] { return popup.isVisible(); }, kWaitBoundMs))
      return program.fail("the combo box pop-up did not open in the " + theme + " theme");
    test::ScreenshotProgram::settle();
    saved = program.save(test::ScreenshotProgram::screenPicture({&mervane.settingsWindow(), &popup}),
                         name("combo-pop-up")) &&
            saved;
    combo.hidePopup();
    mervane.settingsWindow().close();

    // The file dialog runs its own loop: its picture is taken, and it is cancelled, from inside it.
    bool dialogShown = false;
    // Must be queued before chooseFileToOpen(), which does not return until the dialog closes; the
    // timer then fires inside the dialog's own loop. Capturing locals by reference works because
    // this scope is still waiting in that call.
    QTimer::singleShot(0, &window, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      // The cast also gives null when the active modal widget is of another type. `dialogShown`
      // then stays false and the check after the call reports it.
      if (dialog == nullptr) return;
      dialogShown = true;
      test::ScreenshotProgram::settle();
      saved =
          program.save(test::ScreenshotProgram::withSheet(window, *dialog, 40), name("file-dialog")) && saved;
      // Ends the dialog's loop, which lets chooseFileToOpen() return.
      dialog->reject();
    });
    FileDialogs(&window).chooseFileToOpen(
        {.allowedExtensions = {"m3u8", "csv"}, .prompt = "", .message = ""});
    if (!dialogShown) return program.fail("the file dialog did not show in the " + theme + " theme");
  }
  // Removes the stored choice so that the light theme of the last pass does not remain in the
  // settings.
  QSettings().remove(QStringLiteral("appearance"));
  return saved ? 0 : 1;
}
