// Saves pictures of the Demo program on a 1280 × 720 screen whose desktop sets a larger text (QT_FONT_DPI,
// as the desktop's text scale does, which Qt turns into a scale of all it draws), into the folder given as
// the only argument, each file name starting with the scale ("text-150-…"): All Songs with a song in the
// inspector, the sidebar collapsed, All Songs under its notices, a playlist in the inspector, the Connections
// page, the Setup Guide, the review sheet, the match picker for a long title, an alert with a long text and
// the settings window, in the dark and the light theme. Fails when the main window, a sheet,
// an alert or the settings window reaches past the screen's free area, when the status line, the sidebar's
// foot or a toolbar button is not within the window, or when a picture cannot be made or saved.
#include <QDialog>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QToolBar>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/navigation/navigator/navigator_requests.h"
#include "app/shell/presentations/presentations.h"
#include "app/views/sidebar/sidebar_footer.h"
#include "tests/screenshots/screenshot_program.h"

namespace MERVANE_TEST_FILE_ID {

using mervane::test::ScreenshotProgram;

// What of `window` reaches past the screen's free area or is hidden from the user: empty when all is well.
std::string outOfView(QWidget& window, QWidget* shown) {
  const QRect area = window.screen()->availableGeometry();
  if (!area.contains(shown->frameGeometry()))
    return shown->objectName().toStdString() + " reaches past the screen";
  if (shown != &window) return {};
  std::vector<QWidget*> parts = {window.findChild<QWidget*>(QStringLiteral("statusLine")),
                                 window.findChild<mervane::SidebarFooter*>()};
  auto* toolbar = window.findChild<QToolBar*>(QStringLiteral("toolbar"));
  for (QAction* action : toolbar->actions())
    if (action->isVisible()) parts.push_back(toolbar->widgetForAction(action));
  for (QWidget* part : parts) {
    if (part == nullptr || !part->isVisibleTo(&window)) continue;
    const QRect inWindow(part->mapTo(&window, QPoint(0, 0)), part->size());
    if (!window.rect().contains(inWindow))
      return std::string(part->metaObject()->className()) + " " + part->objectName().toStdString() +
             " is not within the window";
  }
  // The toolbar's overflow button shows only when an item did not fit.
  for (const QWidget* child : toolbar->findChildren<QWidget*>(QStringLiteral("qt_toolbar_ext_button")))
    if (child->isVisible()) return "a toolbar item did not fit";
  return {};
}

}  // namespace MERVANE_TEST_FILE_ID

MERVANE_SCREENSHOT_PROGRAM(larger_text_screenshots) {
  using namespace mervane;
  test::ScreenshotProgram program("larger_text_screenshots", argc, argv, {.screen = {1280, 720}});
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow()) return 1;
  MainWindow& window = program.window();
  AppModel& model = program.mervane().model();
  Navigator& ui = program.mervane().navigator();
  auto& presentations = *window.findChild<Presentations*>();
  const std::string scale =
      "text-" + std::to_string(std::lround(window.screen()->devicePixelRatio() * 100)) + "-";

  bool saved = true;
  const auto check = [&](QWidget* shown) {
    const std::string wrong = MERVANE_TEST_FILE_ID::outOfView(window, shown);
    if (wrong.empty()) return true;
    program.fail(wrong);
    return false;
  };
  // Waits for what `ask` presents, saves it over the window as `name` and closes it; false when it does not
  // come, does not fit or cannot be saved.
  const auto savePresented = [&](const std::function<void()>& ask, const std::string& name) {
    ask();
    if (!QTest::qWaitFor(
            [&] { return presentations.current() != nullptr && presentations.current()->isVisible(); },
            test::ScreenshotProgram::kWaitBoundMs)) {
      program.fail(name + " did not open");
      return false;
    }
    program.settle();
    QDialog* shown = presentations.current();
    const bool done =
        check(shown) && program.save(ScreenshotProgram::screenPicture({&window, shown}), scale + name);
    shown->reject();
    program.settle();
    return done;
  };
  std::string words;
  while (words.size() < 2000)
    words += "hotel midnight ";

  for (const char* appearance : {"dark", "light"}) {
    const std::string theme = appearance;
    QSettings().setValue(QStringLiteral("appearance"), QString::fromLatin1(appearance));
    program.mervane().applyAppearance();
    ui.navigate(Route::allSongs());
    ui.setSelection({model.index().libraryTracks().front()->id});
    program.settle();
    saved = check(&window) && program.save(window.grab(), scale + "all-songs-" + theme + ".png") && saved;
    window.setSidebarShown(false);
    program.settle();
    saved =
        check(&window) && program.save(window.grab(), scale + "sidebar-collapsed-" + theme + ".png") && saved;
    window.setSidebarShown(true);
    PlatformDriftDelta delta;
    delta.platform = MusicPlatform::youtubeMusic;
    delta.tracksToAdd = 12;
    DriftCheckReport drift;
    drift.deltas = {delta};
    model.setDriftReport(drift);
    model.setMergeNotes({words.substr(0, 400)});
    program.settle();
    saved = check(&window) && program.save(window.grab(), scale + "notices-" + theme + ".png") && saved;
    model.setDriftReport(std::nullopt);
    model.setMergeNotes({});
    ui.navigate(Route::playlist(model.index().library().playlists.front().id));
    program.settle();
    saved = check(&window) && program.save(window.grab(), scale + "playlist-inspector-" + theme + ".png") &&
            saved;
    for (const auto& [route, name] :
         {std::pair{Route::connections(), "connections"}, std::pair{Route::setup(), "setup"}}) {
      ui.navigate(route);
      program.settle();
      saved = check(&window) && program.save(window.grab(), scale + name + "-" + theme + ".png") && saved;
    }
    ui.navigate(Route::allSongs());
    program.settle();

    saved = savePresented([&] { model.prepareSyncPlan(); }, "review-" + theme + ".png") && saved;
    saved = savePresented(
                [&] {
                  Track song = *model.index().libraryTracks().front();
                  song.title += " (feat. " + words.substr(0, 600) + ")";
                  ui.setManualMatchRequest(ManualMatchPickerRequest::make(song, MusicPlatform::deezer));
                  // Taken once the candidates show.
                  const bool found = QTest::qWaitFor(
                      [&] {
                        const QDialog* shown = presentations.current();
                        const auto* list =
                            shown ? shown->findChild<QWidget*>(QStringLiteral("candidateList")) : nullptr;
                        return list != nullptr && list->isVisible();
                      },
                      test::ScreenshotProgram::kWaitBoundMs);
                  if (!found) program.fail("the match picker found no candidates");
                },
                "match-picker-" + theme + ".png") &&
            saved;
    saved = savePresented([&] { model.setError(words); }, "long-alert-" + theme + ".png") && saved;

    program.mervane().showSettingsWindow();
    program.settle();
    QWidget& settings = program.mervane().settingsWindow();
    saved = check(&settings) &&
            program.save(ScreenshotProgram::screenPicture({&window, &settings}),
                         scale + "settings-" + theme + ".png") &&
            saved;
    settings.close();
    program.settle();
  }
  QSettings().remove(QStringLiteral("appearance"));
  program.mervane().applyAppearance();
  return saved ? 0 : 1;
}
