// Saves pictures of the settings window of the Demo application into the folder given as the only argument:
// in the light and the dark theme, each as the window shows it, as its whole form, top to bottom, and as the
// whole 1280×720 screen with the window where it opens over the main window. Drawn offscreen. Fails when a
// picture cannot be made or saved. HOME and the XDG folders point at a throw-away folder, so the stored
// theme is the program's own.
#include <QSettings>
#include <QTest>
#include <string>

#include "app/sheets/settings/settings_view.h"
#include "app/views/page_form.h"
#include "tests/screenshots/screenshot_program.h"

namespace MERVANE_TEST_FILE_ID {

using namespace mervane;

// The whole form, however long: the column drawn at the viewport's width, top to bottom.
QPixmap wholeForm(SettingsView& view) {
  QWidget& column = *view.form().column();
  const QSize shown = column.size();
  column.resize(view.form().viewport()->width(), column.sizeHint().height());
  const QPixmap picture = column.grab();
  column.resize(shown);
  return picture;
}

}  // namespace MERVANE_TEST_FILE_ID

MERVANE_SCREENSHOT_PROGRAM(settings_screenshots) {
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program(
      "settings_screenshots", argc, argv,
      test::ScreenshotSetup{.screen = QSize(1280, 720), .musicAppDuplicates = false});
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 660))) return 1;
  MervaneApplication& mervane = program.mervane();
  QWidget& window = mervane.settingsWindow();
  SettingsView& view = mervane.settingsView();
  mervane.showSettingsWindow();
  if (!QTest::qWaitForWindowExposed(&window, kWaitBoundMs)) return program.fail("the window did not show");

  bool saved = true;
  for (const int segment : {1, 2}) {
    view.themeSegment(segment)->click();
    test::ScreenshotProgram::settle();
    const std::string name = QSettings().value(QStringLiteral("appearance")).toString().toStdString();
    saved = program.save(window.grab(), "settings-" + name + ".png") && saved;
    saved = program.save(wholeForm(view), "settings-" + name + "-whole.png") && saved;
    saved = program.save(test::ScreenshotProgram::screenPicture({&program.window(), &window}),
                         "settings-" + name + "-screen.png") &&
            saved;
  }
  return saved ? 0 : 1;
}
