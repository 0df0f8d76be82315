/*
 * Signs in to Spotify, YouTube Music and Tidal with the real connectors against fake services,
 * with a fake browser following the page address to the redirect. The fixture saves an empty
 * workspace, builds the model with connectors aimed at the fakes, and waits for it to settle; a
 * test then sets the desktop's browser and starts a sign-in. Results are checked in the model's
 * status, the saved platform settings and the stored credentials. The tests also cover secrets
 * staying out of workspace files, cancelling midway, and finishing by hand when no browser starts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QThread>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "core/connectors/http_client.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/oauth_token_bundle.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "core/connectors/tidal/tidal_connector.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/model/atomic_file.h"
#include "core/model/cancellation_error.h"
#include "core/model/vault.h"
#include "tests/fakes/fake_browser.h"
#include "tests/fakes/fake_spotify_service.h"
#include "tests/fakes/fake_tidal_service.h"
#include "tests/fakes/fake_youtube_data_api.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/free_loopback_port.h"
#include "tests/support/sign_in_connectors.h"
#include "tests/support/task_failure.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::SizeIs;

namespace MERVANE_TEST_FILE_ID {

// Gives success a text of its own, so a test can compare with "(no failure)" and a mismatch prints
// the real message. Only types derived from std::exception are caught; anything else passes on to
// the caller.
std::string messageOf(const std::exception_ptr& failure) {
  if (!failure) return "(no failure)";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  }
}

// False for a null pointer as well as for other exceptions, so a sign-in that succeeds does not
// pass for a cancelled one.
bool isCancellationError(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
  }
  return false;
}

// A model whose Spotify, YouTube Music and Tidal connectors are the real ones, signing in against fake
// services on the loopback address; the sign-ins listen on ports of the test's own, since the real ones may
// be busy on a shared machine.
class AppModelBrowserSignIn : public AppModelTest {
 protected:
  // The empty state is saved first so that bootstrap() has a workspace to open.
  AppModel& openModel() {
    Vault(root_).save(AppState{});
    AppModelOptions withServices = options();
    // Captures the fixture by pointer and reads the fakes' addresses and ports when it is called,
    // so the fixture has to outlive the model's construction. Each connector gets the same port as
    // its fake service, which lets the redirect reach the listener.
    withServices.connectorFactory = [this](const KeychainStore& keychain) {
      StoredConnectors stored;
      stored.emplace(MusicPlatform::spotify, spotifySigningInAt(keychain, spotify_.baseURL(), spotifyPort_));
      stored.emplace(MusicPlatform::youtubeMusic,
                     youtubeSigningInAt(keychain, google_.baseURL(), googlePort_));
      stored.emplace(MusicPlatform::tidal, tidalSigningInAt(keychain, tidal_.baseURL(), tidalPort_));
      // These three have no sign-in under test and keep the fixture's connectors.
      for (const MusicPlatform platform :
           {MusicPlatform::appleMusic, MusicPlatform::qobuz, MusicPlatform::deezer})
        stored.emplace(platform, connectors_.at(platform));
      return stored;
    };
    AppModel& model = makeModel(std::move(withServices));
    model.bootstrap();
    waitForIdle(model);
    return model;
  }

  void expectNowhereInWorkspace(const std::string& secret) {
    // An empty string is found at position 0 of any text, so every file would seem to hold the
    // secret. The assertion leaves only this helper; the calling test goes on.
    ASSERT_FALSE(secret.empty());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(readFile(entry.path()).find(secret), std::string::npos) << entry.path();
      }
    }
  }

  // The ports stand before the services because members are initialised in order of declaration,
  // and each service takes its port in its initialiser.
  const std::uint16_t spotifyPort_ = freeLoopbackPort();
  const std::uint16_t googlePort_ = freeLoopbackPort();
  const std::uint16_t tidalPort_ = freeLoopbackPort();
  FakeSpotifyService spotify_{"spotify-client", &now, spotifyPort_};
  FakeYouTubeDataAPI google_{FakeYouTubeDataAPI::Options{
      .clientID = "google-client", .clientSecret = "s3cret", .redirectPort = googlePort_}};
  FakeTidalService tidal_{"tidal-client", &now, tidalPort_};
};

TEST_F(AppModelBrowserSignIn, ASpotifySignInRunsEndToEndThroughTheDesktopsBrowser) {
  AppModel& model = openModel();
  FakeBrowser browser;
  desktop_->browser = browser.opener();

  // The spaces and line break around the client ID are there on purpose: the saved setting below
  // must be the trimmed text.
  EXPECT_EQ(messageOf(failureOf(model.signInSpotify(" spotify-client \n"))), "(no failure)");
  EXPECT_TRUE(browser.problems().empty()) << testing::PrintToString(browser.problems());
  EXPECT_THAT(desktop_->openedURLs, SizeIs(1));
  EXPECT_TRUE(desktop_->openedURLs.at(0).starts_with(spotify_.baseURL() + "/authorize?"));
  EXPECT_EQ(model.status(), "Connected Spotify (Test User)");
  EXPECT_TRUE(model.connectionStates().at(MusicPlatform::spotify).isConnected());
  const PlatformSettings settings = saved(MusicPlatform::spotify);
  EXPECT_EQ(settings.spotifyClientID, "spotify-client");
  EXPECT_EQ(settings.accountID, "user-1");
  EXPECT_EQ(settings.accountName, "Test User");

  const std::optional<OAuthTokenBundle> bundle =
      keychain().getCodable<OAuthTokenBundle>(SpotifyConnector::kKeychainAccount);
  // The tokens belong in the keychain, and the checks after this make sure they appear in neither
  // the workspace files nor the status.
  ASSERT_TRUE(bundle);
  expectNowhereInWorkspace(bundle->accessToken);
  expectNowhereInWorkspace(bundle->refreshToken.value_or("missing"));
  EXPECT_EQ(model.status().find(bundle->accessToken), std::string::npos);
}

TEST_F(AppModelBrowserSignIn, AGoogleSignInTurnsOnTheOAuthModeOnlyOnceItSucceeded) {
  google_.setChannel("UC-ann", "Ann's Channel");
  AppModel& model = openModel();
  // Starts from a saved web session, so the OAuth mode found at the end must come from the
  // sign-in.
  model.saveYouTubeWebSession("SAPISID=abc", "0");
  FakeBrowser browser;
  desktop_->browser = browser.opener();

  EXPECT_EQ(messageOf(failureOf(model.signInYouTubeOAuth(" google-client ", " s3cret "))), "(no failure)");
  EXPECT_TRUE(browser.problems().empty()) << testing::PrintToString(browser.problems());
  EXPECT_EQ(model.status(), "Connected YouTube Music (Ann's Channel)");
  const PlatformSettings settings = saved(MusicPlatform::youtubeMusic);
  EXPECT_EQ(settings.youtubeAuthMode, YouTubeAuthMode::oauth);
  EXPECT_EQ(settings.youtubeClientID, "google-client");
  EXPECT_EQ(settings.accountID, "UC-ann");
  // The client secret is trimmed like the ID, but it is kept with the connector instead of in the
  // settings, so no workspace file may contain it.
  EXPECT_EQ(model.youtubeConnector().storedClientSecret(), "s3cret");
  expectNowhereInWorkspace("s3cret");
}

TEST_F(AppModelBrowserSignIn, CancellingABrowserSignInEndsItWithCancellationAndKeepsOnlyTheClientId) {
  AppModel& model = openModel();
  struct Case {
    std::string name;
    // Wraps three calls with different arguments in one shape, so the loop can treat the services
    // alike. The empty braces in the calls stand for the page report, which this test does not
    // need.
    std::function<QCoro::Task<>(std::stop_token)> signIn;
    MusicPlatform platform;
    std::function<std::string(const PlatformSettings&)> clientID;
  };
  const std::vector<Case> cases = {
      {"spotify", [&](std::stop_token stop) { return model.signInSpotify(" spotify-client ", {}, stop); },
       MusicPlatform::spotify, [](const PlatformSettings& s) { return s.spotifyClientID; }},
      {"google",
       [&](std::stop_token stop) { return model.signInYouTubeOAuth(" google-client ", "s3cret", {}, stop); },
       MusicPlatform::youtubeMusic, [](const PlatformSettings& s) { return s.youtubeClientID; }},
      {"tidal", [&](std::stop_token stop) { return model.signInTidal(" tidal-client ", {}, stop); },
       MusicPlatform::tidal, [](const PlatformSettings& s) { return s.tidalClientID; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string status = model.status();
    // Opened addresses pile up across the cases, so the wait below looks for growth past this
    // number rather than for a fixed count.
    const std::size_t opened = desktop_->openedURLs.size();
    std::stop_source sheet;
    // Hands back the failure as a value instead of throwing it, so the test can stop the sign-in
    // halfway and inspect the outcome afterwards.
    QCoro::Task<TaskEnd> running = ending(c.signIn(sheet.get_token()));
    // The page is opened once the listener waits for the redirect; nobody visits it.
    ASSERT_TRUE(waitUntil([&] { return desktop_->openedURLs.size() > opened; }));
    sheet.request_stop();
    EXPECT_TRUE(isCancellationError(QCoro::waitFor(running).failure));

    const PlatformSettings settings = saved(c.platform);
    // Built from the case name: "google" gives "google-client". A case's name therefore has to
    // match the ID it signs in with. The ID is saved, trimmed, even though the sign-in did not
    // finish.
    EXPECT_EQ(c.clientID(settings), c.name + "-client");
    EXPECT_EQ(settings.accountID, std::nullopt);
    // Matters most for Google, where switching to OAuth before the sign-in succeeds would leave
    // the user in a mode without tokens.
    EXPECT_EQ(settings.youtubeAuthMode, YouTubeAuthMode::webSession);
    EXPECT_EQ(model.status(), status);
    EXPECT_EQ(model.error(), std::nullopt);
  }
  // The Google client secret also survives the cancellation, held by the connector.
  EXPECT_EQ(model.youtubeConnector().storedClientSecret(), "s3cret");
}

TEST_F(AppModelBrowserSignIn, ThePageAddressIsToldAsItOpensAndAgainWithoutABrowserAndOpenedByHandItSignsIn) {
  google_.setChannel("UC-ann", "Ann's Channel");
  AppModel& model = openModel();
  struct Case {
    std::string name;
    std::function<QCoro::Task<>(AppModel::SignInPageReport)> signIn;
    std::string authorizeEndpoint;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"spotify",
       [&](AppModel::SignInPageReport page) {
         return model.signInSpotify("spotify-client", std::move(page));
       },
       spotify_.baseURL() + "/authorize?", "Connected Spotify (Test User)"},
      {"google",
       [&](AppModel::SignInPageReport page) {
         return model.signInYouTubeOAuth("google-client", "s3cret", std::move(page));
       },
       google_.baseURL() + "/o/oauth2/v2/auth?", "Connected YouTube Music (Ann's Channel)"},
      {"tidal",
       [&](AppModel::SignInPageReport page) { return model.signInTidal("tidal-client", std::move(page)); },
       tidal_.baseURL() + "/authorize?", "Connected Tidal (tester)"},
  };
  for (const Case& c : cases) {
    // Both rounds use one model, so the second signs in again over an account that is already
    // connected.
    for (const bool browserStarts : {false, true}) {
      SCOPED_TRACE(c.name + (browserStarts ? " with a browser" : " without a browser"));
      // Both rounds end with the same status text. Clearing it first proves that the current round
      // set it.
      model.setStatus("");
      FakeBrowser browser;
      // With a null opener the desktop still records the address, but starting a browser fails.
      desktop_->useBrowser(browserStarts ? browser.opener() : nullptr);
      const std::size_t opened = desktop_->openedURLs.size();
      // Each report: the address, and the failure or "(opening)".
      std::vector<std::pair<std::string, std::string>> told;
      bool toldOnTheMainThread = true;
      // Holds the number of opened addresses at the first report. If it equals the number from
      // before the sign-in, the report came before the desktop was asked.
      std::size_t openedWhenFirstTold = 0;
      QCoro::Task<TaskEnd> running =
          ending(c.signIn([&](const std::string& address, const std::optional<std::string>& failure) {
            if (told.empty()) openedWhenFirstTold = desktop_->openedURLs.size();
            told.emplace_back(address, failure.value_or("(opening)"));
            // Once a report arrives on another thread this stays false, whatever later reports do.
            toldOnTheMainThread = toldOnTheMainThread && QThread::currentThread() == qApp->thread();
          }));

      if (!browserStarts) {
        // Both reports have to be in before the address is opened by hand: first the opening, then
        // the failure to start a browser, each with the same address.
        ASSERT_TRUE(waitUntil([&] { return told.size() == 2; })) << "no failure told";
        ASSERT_THAT(desktop_->openedURLs, SizeIs(opened + 1));
        const std::string address = desktop_->openedURLs.back();
        EXPECT_THAT(told, ElementsAre(std::pair(address, std::string("(opening)")),
                                      std::pair(address, std::string("no web browser could be started"))));
        EXPECT_TRUE(address.starts_with(c.authorizeEndpoint)) << address;
        // The user opens the address by hand; the sign-in still waits for its redirect.
        browser.opener()(address);
      }
      EXPECT_EQ(messageOf(QCoro::waitFor(running).failure), "(no failure)");
      EXPECT_TRUE(browser.problems().empty()) << testing::PrintToString(browser.problems());
      const std::vector<std::pair<std::string, std::string>> items = browser.openedItems();
      // The address told to the user must be complete, including a non-empty state parameter, or
      // opening it by hand could not finish this sign-in.
      EXPECT_TRUE(std::ranges::any_of(items, [](const auto& item) {
        return item.first == "state" && !item.second.empty();
      })) << "the told address carries the state";
      ASSERT_THAT(told, SizeIs(browserStarts ? 1 : 2));
      EXPECT_EQ(told.at(0).second, "(opening)");
      EXPECT_EQ(told.at(0).first, desktop_->openedURLs.back());
      EXPECT_EQ(openedWhenFirstTold, opened) << "told only after the desktop was asked";
      EXPECT_TRUE(toldOnTheMainThread);
      EXPECT_EQ(model.status(), c.status);
      // A browser that does not start is told through the page report alone and leaves no error on
      // the model.
      EXPECT_EQ(model.error(), std::nullopt);
    }
  }
}

}  // namespace MERVANE_TEST_FILE_ID
