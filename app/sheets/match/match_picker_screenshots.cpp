// Saves pictures of the manual match picker into the folder given as the only argument: three candidates
// found, a search still running, and a search that failed. The picker stands over a normal workspace whose
// Spotify answers through a scripted connector. Drawn offscreen. Fails when the sheet does not reach the
// state to show or a picture cannot be made or saved. HOME and the XDG folders point at a throw-away folder.
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/sheets/match/manual_match_picker_sheet.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/scripted_connector.h"
#include "tests/screenshots/screenshot_program.h"
#include "tests/support/temporary_folder.h"

namespace MERVANE_TEST_FILE_ID {

using namespace mervane;
using Search = test::ScriptedConnector::Script<std::vector<PlatformTrackSnapshot>>;

// Every result carries the same artist as the song being matched, so candidates differ only in
// title, album, length and ISRC. A null isrc stands for a result that came without one.
PlatformTrackSnapshot found(std::string nativeID, std::string title, std::string album,
                            std::int64_t durationMs, std::optional<std::string> isrc) {
  return PlatformTrackSnapshot{.nativeID = std::move(nativeID),
                               .uri = std::nullopt,
                               .title = std::move(title),
                               .artist = "The Night Owls",
                               .album = std::move(album),
                               .durationMs = durationMs,
                               .isrc = std::move(isrc)};
}

}  // namespace MERVANE_TEST_FILE_ID

MERVANE_SCREENSHOT_PROGRAM(match_picker_screenshots) {
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program("match_picker_screenshots", argc, argv);
  // Bad arguments exit with 2, apart from the 1 that the last line returns when a picture failed.
  if (!program.argumentsValid()) return 2;
  const auto settle = &test::ScreenshotProgram::settle;

  auto spotify = std::make_shared<test::ScriptedConnector>(MusicPlatform::spotify);
  // Declared before the model, so it is destroyed after it: the workspace and artwork paths below
  // lie inside this folder and must outlast the model that uses them.
  test::TemporaryFolder folder("mervane-match-picker");
  AppModelOptions options;
  options.root = folder.path() / "Workspace";
  options.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
  options.artworkCacheFolder = folder.path() / "Artwork";
  // The lambda holds a shared pointer to the same Spotify connector that shoot scripts later,
  // which is how a new script reaches a model that is already running.
  options.connectorFactory = [spotify](const KeychainStore&) {
    StoredConnectors stored;
    for (const MusicPlatform platform : kAllMusicPlatforms)
      stored.emplace(platform, std::make_shared<test::ScriptedConnector>(platform));
    // emplace would leave an entry already stored by the loop in place; insert_or_assign replaces
    // it with the scripted Spotify connector.
    stored.insert_or_assign(MusicPlatform::spotify, spotify);
    return stored;
  };
  AppModel model(std::move(options));
  model.bootstrap();
  // qWaitFor keeps processing events while it waits, so the start-up work can finish. The pictures
  // need both a loaded workspace and a model with nothing left to do.
  if (!QTest::qWaitFor([&] { return model.workspaceLoaded() && model.isIdle(); }, kWaitBoundMs))
    return program.fail("the workspace did not open");

  // The first candidate below repeats this title, album, length and ISRC. The second is 12 seconds
  // longer (226000 against 214000 ms) and has no ISRC; the third is 87 seconds longer with another
  // ISRC and an empty album.
  const Track song{.id = "t-1",
                   .title = "Harbour Lights",
                   .artist = "The Night Owls",
                   .album = "Night Drive",
                   .durationMs = 214000,
                   .isrc = "GBXYZ2400107",
                   .inLibrary = true};

  bool saved = true;
  // Takes one picture from script to closed sheet. A failure returns from this lambda only, so the
  // remaining pictures are still attempted and the exit code reports it at the end.
  const auto shoot = [&](const std::string& name, Search search,
                         const std::function<bool(ManualMatchPickerSheet&)>& ready) {
    // The script has to be in place before the sheet exists, because no later step here starts a
    // search explicitly.
    spotify->scriptSearch(std::move(search));
    ManualMatchPickerSheet sheet(ManualMatchPickerRequest::make(song, MusicPlatform::spotify), model);
    sheet.show();
    if (!QTest::qWaitForWindowExposed(&sheet, kWaitBoundMs) ||
        !QTest::qWaitFor([&] { return ready(sheet); }, kWaitBoundMs)) {
      program.fail(name + ": the sheet did not reach the state to show");
      saved = false;
      return;
    }
    settle();
    // The save stands on the left of && so that it runs even after an earlier picture failed; with
    // the operands swapped, one failure would skip every later save.
    saved = program.save(sheet.grab(), name + ".png") && saved;
    sheet.closeButton().click();
    settle();
  };

  shoot("match-picker-three-candidates",
        Search{.value =
                   std::vector<PlatformTrackSnapshot>{
                       found("sp-1", "Harbour Lights", "Night Drive", 214000, "GBXYZ2400107"),
                       found("sp-2", "Harbour Lights - 2024 Remaster", "Night Drive (Deluxe Edition)", 226000,
                             std::nullopt),
                       found("sp-3", "Harbour Lights (Live at the Pier)", "", 301000, "GBXYZ2500311")},
               .failure = nullptr,
               .gate = nullptr,
               .ignoresStop = false},
        [](ManualMatchPickerSheet& sheet) { return sheet.rows().size() == 3; });

  // Lives outside the call because three places share it: the script that holds the search, the
  // ready check that counts the waiting search, and the open call afterwards.
  auto gate = std::make_shared<test::Gate>();
  shoot("match-picker-searching",
        Search{.value = std::vector<PlatformTrackSnapshot>(),
               .failure = nullptr,
               .gate = gate,
               .ignoresStop = false},
        [&](ManualMatchPickerSheet& sheet) { return sheet.loading() && gate->waiting() == 1; });
  // Opened only after the picture is taken, and before the next one, so that no search stays held
  // at the gate when the model is expected to become idle.
  gate->open();

  // Here the script has an exception and no value. Ready needs both the end of loading and an
  // error text, so the picture cannot show the sheet while it is still searching.
  shoot("match-picker-failed",
        Search{.value = std::nullopt,
               .failure = std::make_exception_ptr(
                   MervaneError("Spotify answered 503 Service Unavailable. Try again in a few minutes.")),
               .gate = nullptr,
               .ignoresStop = false},
        [](ManualMatchPickerSheet& sheet) { return !sheet.loading() && sheet.searchError().has_value(); });

  // Leftover work from the closed sheets must end before the model and the folder go out of scope.
  if (!QTest::qWaitFor([&] { return model.isIdle(); }, kWaitBoundMs))
    return program.fail("the model stayed busy");
  return saved ? 0 : 1;
}
