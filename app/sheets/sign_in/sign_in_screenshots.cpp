// Saves pictures of the service sign-in sheet into the folder given as the only argument: the form of each
// service (YouTube Music in both modes), a Spotify sign-in waiting for the browser with its address shown
// (in the dark and in the light theme too, as are YouTube Music's two modes), one for which no browser could
// be started, and a failed save with its message. The sheets stand over a normal workspace whose keychain is
// held in memory, so nothing of the session's keyring is read or written. Drawn offscreen. Fails when a
// picture cannot be made or saved. HOME and the XDG folders point at a throw-away folder.
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/model/desktop_services.h"
#include "app/sheets/sign_in/platform_auth_sheet.h"
#include "app/views/inline_error.h"
#include "core/connectors/http_client.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/screenshots/screenshot_program.h"
#include "tests/support/free_loopback_port.h"
#include "tests/support/temporary_folder.h"

namespace MERVANE_TEST_FILE_ID {

// A desktop that opens nothing: addresses seem opened, unless it is told that no browser starts.
class BrowserlessDesktop final : public mervane::DesktopServices {
 public:
  void openURL(const std::string&, OpenFailed failed) override {
    if (!browserStarts && failed) failed("no web browser could be started");
  }
  void revealInFileManager(const std::filesystem::path&, OpenFailed) override {}
  std::optional<std::filesystem::path> chooseSaveLocation(const SaveDialog&) override { return std::nullopt; }
  std::optional<std::filesystem::path> chooseFileToOpen(const OpenDialog&) override { return std::nullopt; }
  bool notificationsAllowed() override { return false; }
  void showNotification(const std::string&, const std::string&, const std::string&) override {}

  bool browserStarts = true;
};

}  // namespace MERVANE_TEST_FILE_ID

MERVANE_SCREENSHOT_PROGRAM(sign_in_screenshots) {
  using namespace mervane;
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program("sign_in_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  const auto settle = &test::ScreenshotProgram::settle;

  // A normal workspace over a desktop that opens no browser, so Spotify's sign-in, on a port of its own,
  // waits.
  test::TemporaryFolder folder("mervane-sign-in");
  const auto desktop = std::make_shared<BrowserlessDesktop>();
  AppModelOptions options;
  options.desktopServices = desktop;
  options.root = folder.path() / "Workspace";
  options.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
  options.artworkCacheFolder = folder.path() / "Artwork";
  options.connectorFactory = [](const KeychainStore& keychain) {
    StoredConnectors stored = defaultConnectors(keychain);
    SpotifyConnector::Environment spotify;
    spotify.accountsBaseURL = spotify.webAPIBaseURL = "http://127.0.0.1:9";
    spotify.httpClient = std::make_shared<CurlHttpClient>();
    spotify.loopbackPort = test::freeLoopbackPort();
    stored.insert_or_assign(MusicPlatform::spotify, std::make_shared<SpotifyConnector>(keychain, spotify));
    return stored;
  };
  AppModel model(std::move(options));
  model.bootstrap();
  if (!QTest::qWaitFor([&] { return model.workspaceLoaded() && model.isIdle(); }, kWaitBoundMs))
    return program.fail("the workspace did not open");
  model.updateSpotifyClientID("0123456789abcdef");

  bool saved = true;
  const auto shoot = [&](MusicPlatform platform, const std::string& name,
                         const std::function<bool(PlatformAuthSheet&)>& prepare) {
    PlatformAuthSheet sheet(platform, model);
    sheet.show();
    if (!QTest::qWaitForWindowExposed(&sheet, kWaitBoundMs)) {
      saved = false;
      return;
    }
    if (prepare && !prepare(sheet)) {
      program.fail(name + ": the sheet did not reach the state to show");
      saved = false;
      return;
    }
    settle();
    saved = program.save(sheet.grab(), name + ".png") && saved;
    sheet.closeButton()->click();
    settle();
  };

  shoot(MusicPlatform::appleMusic, "sign-in-apple-music", nullptr);
  shoot(MusicPlatform::spotify, "sign-in-spotify", nullptr);
  shoot(MusicPlatform::youtubeMusic, "sign-in-youtube-music-session", nullptr);
  const auto chooseGoogle = [](PlatformAuthSheet& sheet) {
    sheet.modeButton(YouTubeAuthMode::oauth)->click();
    return sheet.ytMode() == YouTubeAuthMode::oauth;
  };
  shoot(MusicPlatform::youtubeMusic, "sign-in-youtube-music-google", chooseGoogle);
  shoot(MusicPlatform::tidal, "sign-in-tidal", nullptr);
  shoot(MusicPlatform::qobuz, "sign-in-qobuz", nullptr);
  shoot(MusicPlatform::deezer, "sign-in-deezer", nullptr);
  const auto waitingWithAddress = [&](PlatformAuthSheet& sheet) {
    sheet.primaryButton()->click();
    return sheet.working() && QTest::qWaitFor([&] { return sheet.pageNotice() != nullptr; }, kWaitBoundMs);
  };
  shoot(MusicPlatform::spotify, "sign-in-spotify-waiting", waitingWithAddress);
  // The theme is chosen while the program runs, as the user does in Settings.
  for (const char* appearance : {"dark", "light"}) {
    QSettings().setValue(QStringLiteral("appearance"), QString::fromLatin1(appearance));
    program.mervane().applyAppearance();
    shoot(MusicPlatform::spotify, std::string("sign-in-spotify-waiting-") + appearance, waitingWithAddress);
    shoot(MusicPlatform::youtubeMusic, std::string("sign-in-youtube-music-session-") + appearance, nullptr);
    shoot(MusicPlatform::youtubeMusic, std::string("sign-in-youtube-music-google-") + appearance,
          chooseGoogle);
  }
  QSettings().remove(QStringLiteral("appearance"));
  program.mervane().applyAppearance();
  desktop->browserStarts = false;
  shoot(MusicPlatform::spotify, "sign-in-spotify-no-browser", [&](PlatformAuthSheet& sheet) {
    sheet.primaryButton()->click();
    return QTest::qWaitFor(
        [&] {
          const QLabel* words = sheet.pageNotice() ? sheet.pageNotice()->findChild<QLabel*>() : nullptr;
          return words != nullptr && words->text().startsWith(QStringLiteral("No web browser"));
        },
        kWaitBoundMs);
  });
  desktop->browserStarts = true;
  shoot(MusicPlatform::youtubeMusic, "sign-in-youtube-music-refused", [](PlatformAuthSheet& sheet) {
    sheet.ytCookie()->setText(QStringLiteral("PREF=f6=40000000; VISITOR_INFO1_LIVE=abc"));
    sheet.primaryButton()->click();
    return sheet.inlineError() != nullptr;
  });
  // The waiting sign-in was stopped when its sheet closed.
  if (!QTest::qWaitFor([&] { return model.isIdle(); }, kWaitBoundMs))
    return program.fail("the model stayed busy");
  return saved ? 0 : 1;
}
