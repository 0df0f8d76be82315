// Saves pictures of the Setup Guide into the folder given as the only argument: in a fresh normal workspace
// (its keychain in memory), nothing done yet; and on the Demo window, whose workspace holds the seeded Demo
// library, with the first three steps done. Drawn offscreen. Fails when a picture cannot be made or saved.
// HOME and the XDG folders point at a throw-away folder.
#include <QTest>
#include <memory>

#include "app/sheets/setup/setup_view.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/screenshots/screenshot_program.h"
#include "tests/support/temporary_folder.h"

int main(int argc, char** argv) {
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
  return saved ? 0 : 1;
}
