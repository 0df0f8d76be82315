// Saves pictures of the Setup Guide into the folder given as the only argument: in a fresh normal workspace
// (its keychain in memory), nothing done yet, also with the whole window's first screen, in each theme; and
// on the Demo window, whose workspace holds the seeded Demo library, with the first three steps done. Drawn
// offscreen. Fails when a picture cannot be made or saved. HOME and the XDG folders point at a throw-away
// folder.
#include <QSettings>
#include <QTest>
#include <memory>
#include <string>

#include "app/sheets/setup/setup_view.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/screenshots/screenshot_program.h"
#include "tests/support/temporary_folder.h"

MERVANE_SCREENSHOT_PROGRAM(setup_guide_screenshots) {
  using namespace mervane;
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program("setup_guide_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 800))) return 1;
  const auto settle = &test::ScreenshotProgram::settle;
  MervaneApplication& mervane = program.mervane();
  mervane.navigator().navigate(Route::setup());
  settle();
  bool saved = program.save(program.window().grab(), "setup-guide-demo.png");

  test::TemporaryFolder fresh("mervane-setup-fresh");
  AppModelOptions options;
  options.root = fresh.path() / "Workspace";
  options.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
  options.artworkCacheFolder = fresh.path() / "Artwork";
  AppModel model(std::move(options));
  model.bootstrap();
  if (!QTest::qWaitFor([&] { return model.workspaceLoaded() && model.isIdle(); }, kWaitBoundMs))
    return program.fail("the fresh workspace did not open");
  Navigator ui;
  SetupView page(model, ui);
  page.resize(900, 700);
  page.show();
  if (!QTest::qWaitForWindowExposed(&page, kWaitBoundMs)) return program.fail("the page did not show");
  settle();
  saved = program.save(page.grab(), "setup-guide-fresh.png") && saved;
  // A narrow page: the details wrap onto more lines and the column keeps its least margin.
  page.resize(560, 900);
  settle();
  saved = program.save(page.grab(), "setup-guide-fresh-narrow.png") && saved;
  page.hide();

  // The first screen of the fresh workspace, nothing connected: its banner leads to Connections. Then the
  // same and the guide in the dark and the light theme, each chosen while the program runs.
  Navigator firstUI;
  MainWindow first(model, firstUI);
  first.resize(1220, 800);
  first.show();
  if (!QTest::qWaitForWindowExposed(&first, kWaitBoundMs)) return program.fail("the window did not show");
  settle();
  saved = program.save(first.grab(), "first-screen-fresh.png") && saved;
  for (const char* appearance : {"dark", "light"}) {
    const std::string theme = appearance;
    QSettings().setValue(QStringLiteral("appearance"), QString::fromLatin1(appearance));
    mervane.applyAppearance();
    firstUI.navigate(Route::allSongs());
    settle();
    saved = program.save(first.grab(), "first-screen-fresh-" + theme + ".png") && saved;
    firstUI.navigate(Route::setup());
    settle();
    saved = program.save(first.grab(), "setup-guide-fresh-" + theme + ".png") && saved;
  }
  QSettings().remove(QStringLiteral("appearance"));
  mervane.applyAppearance();
  return saved ? 0 : 1;
}
