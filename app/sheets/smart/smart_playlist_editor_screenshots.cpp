// Saves pictures of the smart playlist editor over the Demo window into the folder given as the only
// argument: a new smart playlist as it opens, and a playlist being edited with three rules (a genre, a year
// and a service) under "Match Any Rule". Drawn offscreen at a fixed size. Fails when the sheet does not show
// or a picture cannot be made or saved.
#include <QCoreApplication>
#include <QPixmap>
#include <QTest>
#include <optional>
#include <string>

#include "app/sheets/smart/smart_playlist_editor_sheet.h"
#include "app/shell/presentations/presentations.h"
#include "tests/screenshots/screenshot_program.h"

namespace MERVANE_TEST_FILE_ID {

using namespace mervane;

SmartPlaylistRule rule(const std::string& id, SmartRuleField field) {
  SmartPlaylistRule made;
  made.id = id;
  made.field = field;
  return made;
}

}  // namespace MERVANE_TEST_FILE_ID

MERVANE_SCREENSHOT_PROGRAM(smart_playlist_editor_screenshots) {
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program("smart_playlist_editor_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 800))) return 1;
  MainWindow& window = program.window();
  Navigator& ui = program.mervane().navigator();
  auto* presentations = window.findChild<Presentations*>();

  const auto present = [&](std::optional<SmartPlaylist> playlist) -> SmartPlaylistEditorSheet* {
    ui.setSmartPlaylistEditor(SmartPlaylistEditorRequest::make(std::move(playlist)));
    if (!QTest::qWaitFor(
            [&] {
              auto* sheet = qobject_cast<SmartPlaylistEditorSheet*>(presentations->current());
              return sheet != nullptr && sheet->isVisible() &&
                     sheet->request().id == ui.smartPlaylistEditor()->id;
            },
            kWaitBoundMs))
      return nullptr;
    return qobject_cast<SmartPlaylistEditorSheet*>(presentations->current());
  };

  SmartPlaylistEditorSheet* fresh = present(std::nullopt);
  if (fresh == nullptr) return program.fail("the smart playlist editor did not show");
  bool saved = program.save(test::ScreenshotProgram::withSheet(window, *fresh), "smart-editor-new.png");
  fresh->cancelButton().click();

  SmartPlaylistRule genre = rule("rule-genre", SmartRuleField::genre);
  genre.textValue = "Electronic";
  SmartPlaylistRule year = rule("rule-year", SmartRuleField::yearMin);
  year.intValue = 2015;
  SmartPlaylistRule service = rule("rule-service", SmartRuleField::missingOn);
  service.platformValue = MusicPlatform::tidal;
  SmartPlaylist edited;
  edited.id = "smart-screenshot";
  edited.name = "Recent Electronic";
  edited.matchAll = false;
  edited.rules = {genre, year, service};
  SmartPlaylistEditorSheet* three = present(edited);
  if (three == nullptr) return program.fail("the smart playlist editor did not show again");
  saved = program.save(test::ScreenshotProgram::withSheet(window, *three), "smart-editor-three-rules.png") &&
          saved;
  return saved ? 0 : 1;
}
