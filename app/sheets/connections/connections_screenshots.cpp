// Saves pictures of the Connections page into the folder given as the only argument: on the Demo window
// (and its end, Safety & Privacy, in the dark and the light theme); in a fresh normal workspace; and in a
// normal workspace whose services answer through scripted connectors, Spotify connected as the Master with
// stored snapshots and a last sync, and a probe error on Deezer (both also narrow, in a larger font); and, as
// a new user first meets it, in the window at its least width over a fresh workspace whose keyring cannot be
// reached and over one whose keyring answers, in the dark and the light theme, its top and its end. The
// normal workspaces keep their keychain in memory. Drawn offscreen. Fails when a picture cannot be made or
// saved. HOME and the XDG folders point at a throw-away folder.
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>

#include "app/sheets/connections/connections_view.h"
#include "app/shell/main_window.h"
#include "app/views/page_form.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/scripted_connector.h"
#include "tests/screenshots/screenshot_program.h"
#include "tests/support/temporary_folder.h"

namespace MERVANE_TEST_FILE_ID {

using namespace mervane;

// The whole page, however long: the column drawn at the page's width, top to bottom.
QPixmap wholePage(ConnectionsView& page) {
  QWidget& column = *page.form().column();
  column.adjustSize();
  column.resize(page.form().viewport()->width(), column.sizeHint().height());
  return column.grab();
}

// The window with its Connections page scrolled to the end, then back to the top.
bool saveEnd(test::ScreenshotProgram& program, QWidget& window, const std::string& name) {
  auto* page = window.findChild<ConnectionsView*>();
  if (page == nullptr || !page->isVisible()) {
    program.fail(name + ": no Connections page is shown");
    return false;
  }
  QScrollBar& scroll = *page->form().verticalScrollBar();
  scroll.setValue(scroll.maximum());
  test::ScreenshotProgram::settle();
  const bool saved = program.save(window.grab(), name);
  scroll.setValue(0);
  test::ScreenshotProgram::settle();
  return saved;
}

}  // namespace MERVANE_TEST_FILE_ID

MERVANE_SCREENSHOT_PROGRAM(connections_screenshots) {
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program("connections_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 800))) return 1;
  const auto settle = &test::ScreenshotProgram::settle;
  MervaneApplication& mervane = program.mervane();
  mervane.navigator().navigate(Route::connections());
  settle();
  bool saved = program.save(program.window().grab(), "connections-demo.png");
  // Its end, Safety & Privacy, in both themes.
  for (const char* appearance : {"dark", "light"}) {
    QSettings().setValue(QStringLiteral("appearance"), QString::fromLatin1(appearance));
    mervane.applyAppearance();
    settle();
    saved = MERVANE_TEST_FILE_ID::saveEnd(program, program.window(),
                                          std::string("connections-demo-end-") + appearance + ".png") &&
            saved;
  }
  QSettings().remove(QStringLiteral("appearance"));
  mervane.applyAppearance();
  settle();

  const auto normalPage = [&](const std::string& name, AppModelOptions options,
                              const std::function<void(AppModel&)>& prepare) {
    AppModel model(std::move(options));
    model.bootstrap();
    if (!QTest::qWaitFor([&] { return model.workspaceLoaded() && model.isIdle(); }, kWaitBoundMs)) {
      program.fail(name + ": the workspace did not open");
      return false;
    }
    if (prepare) prepare(model);
    Navigator ui;
    ConnectionsView page(model, ui);
    page.resize(900, 760);
    page.show();
    if (!QTest::qWaitForWindowExposed(&page, kWaitBoundMs)) return false;
    settle();
    const bool top = program.save(page.grab(), name + ".png");
    const bool whole = program.save(wholePage(page), name + "-whole.png");
    // As narrow as the window lets the page be, with a desktop font larger by half: the statuses wrap and
    // the buttons go on in a second line.
    QFont larger = page.font();
    larger.setPointSizeF(larger.pointSizeF() * 1.5);
    page.setFont(larger);
    page.resize(560, 760);
    settle();
    return program.save(wholePage(page), name + "-narrow-whole.png") && top && whole;
  };

  test::TemporaryFolder fresh("mervane-connections-fresh");
  AppModelOptions freshOptions;
  freshOptions.root = fresh.path() / "Workspace";
  freshOptions.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
  freshOptions.artworkCacheFolder = fresh.path() / "Artwork";
  saved = normalPage("connections-fresh", std::move(freshOptions), nullptr) && saved;

  test::TemporaryFolder scripted("mervane-connections-scripted");
  AppModelOptions scriptedOptions;
  scriptedOptions.root = scripted.path() / "Workspace";
  scriptedOptions.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
  scriptedOptions.artworkCacheFolder = scripted.path() / "Artwork";
  scriptedOptions.connectorFactory = [](const KeychainStore&) {
    StoredConnectors stored;
    for (const MusicPlatform platform : kAllMusicPlatforms) {
      auto connector = std::make_shared<test::ScriptedConnector>(platform);
      connector->scriptProbe(PlatformConnectionState::disconnected());
      stored.emplace(platform, std::move(connector));
    }
    std::const_pointer_cast<test::ScriptedConnector>(
        std::static_pointer_cast<const test::ScriptedConnector>(stored.at(MusicPlatform::spotify)))
        ->scriptProbe(PlatformConnectionState::connected("Ann Listener"));
    std::const_pointer_cast<test::ScriptedConnector>(
        std::static_pointer_cast<const test::ScriptedConnector>(stored.at(MusicPlatform::deezer)))
        ->scriptProbe(PlatformConnectionState::error("Deezer answered 503 Service Unavailable."));
    std::const_pointer_cast<test::ScriptedConnector>(
        std::static_pointer_cast<const test::ScriptedConnector>(stored.at(MusicPlatform::appleMusic)))
        ->scriptProbe(PlatformConnectionState::needsSetup("Allow Mervane to read the Music library."));
    return stored;
  };
  saved = normalPage("connections-scripted", std::move(scriptedOptions),
                     [&](AppModel& model) {
                       model.setMasterPlatform(MusicPlatform::spotify);
                       AppState state = model.state();
                       PlatformSnapshot snapshot;
                       snapshot.platform = MusicPlatform::spotify;
                       for (int i = 0; i < 1234; ++i) {
                         PlatformTrackSnapshot track;
                         track.nativeID = "sp-" + std::to_string(i);
                         track.inLibrary = true;
                         track.isFavorite = i < 56;
                         snapshot.tracks.push_back(std::move(track));
                       }
                       snapshot.playlists.resize(1500);
                       state.lastSnapshots.insert_or_assign(MusicPlatform::spotify, SharedSnapshot(snapshot));
                       PlatformSettings spotify = state.settings(MusicPlatform::spotify);
                       spotify.lastSyncedAt = now() - std::chrono::hours(26);
                       state.platformSettings[MusicPlatform::spotify] = spotify;
                       model.setState(std::move(state));
                       model.refreshConnectionStates();
                       if (!QTest::qWaitFor([&] { return model.isIdle(); }, kWaitBoundMs))
                         program.fail("the probes did not end");
                     }) &&
          saved;

  // The first page a new user is sent to, in the narrowest window.
  const auto leastWidth = [&](const std::string& name, bool keyringLocked) {
    test::TemporaryFolder folder("mervane-" + name);
    auto keyring = std::make_shared<InMemoryKeychainBackend>();
    keyring->setLocked(keyringLocked);
    AppModelOptions options;
    options.root = folder.path() / "Workspace";
    options.keychainBackend = keyring;
    options.artworkCacheFolder = folder.path() / "Artwork";
    AppModel model(std::move(options));
    model.bootstrap();
    if (!QTest::qWaitFor([&] { return model.workspaceLoaded() && model.isIdle(); }, kWaitBoundMs)) {
      program.fail(name + ": the workspace did not open");
      return false;
    }
    Navigator ui;
    MainWindow window(model, ui);
    window.resize(MainWindow::kMinimumContentWidth, 760);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, kWaitBoundMs) ||
        !QTest::qWaitFor([&] { return model.isIdle(); }, kWaitBoundMs)) {
      program.fail(name + ": the window did not show");
      return false;
    }
    ui.navigate(Route::connections());
    bool taken = true;
    for (const char* appearance : {"dark", "light"}) {
      QSettings().setValue(QStringLiteral("appearance"), QString::fromLatin1(appearance));
      mervane.applyAppearance();
      settle();
      taken = program.save(window.grab(), name + "-" + appearance + ".png") && taken;
      taken = MERVANE_TEST_FILE_ID::saveEnd(program, window, name + "-end-" + appearance + ".png") && taken;
    }
    QSettings().remove(QStringLiteral("appearance"));
    mervane.applyAppearance();
    return taken;
  };
  saved = leastWidth("connections-no-keyring-least-width", true) && saved;
  saved = leastWidth("connections-keyring-least-width", false) && saved;
  return saved ? 0 : 1;
}
