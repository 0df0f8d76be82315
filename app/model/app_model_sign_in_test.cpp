/*
 * Tests the model's sign-ins, credential saves and disconnects against real connectors, with the
 * keyring, the desktop and the Deezer service replaced by test doubles. Each test opens a model
 * through its fixture's openModel, which prepares a vault, starts the model and waits until it is
 * idle. The tests then compare four places: the keyring, the saved settings, the status and error
 * texts, and the connection states. Saves and disconnects start a probe pass that reports later,
 * so the immediate results are checked before waitForIdle and the connection states after it. A
 * second fixture repeats the locked-keyring cases on two kinds of keyring.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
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
#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/connectors/deezer/deezer_connector.h"
#include "core/connectors/http_client.h"
#include "core/connectors/keychain_accounts.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/oauth_token_bundle.h"
#include "core/connectors/qobuz/qobuz_connector.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "core/connectors/tidal/tidal_connector.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/model/atomic_file.h"
#include "core/model/json.h"
#include "core/model/mervane_error.h"
#include "core/model/vault.h"
#include "tests/fakes/fake_deezer_service.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/free_loopback_port.h"
#include "tests/support/lockable_keyring.h"
#include "tests/support/sign_in_connectors.h"
#include "tests/support/task_failure.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

// Turns a task's failure into text that can be compared. Anything other than a MervaneError gets
// the prefix "other: ", so it cannot pass for an expected message, and a task that succeeded gives
// "(no failure)".
std::string messageOf(const std::exception_ptr& failure) {
  if (!failure) return "(no failure)";
  try {
    std::rethrow_exception(failure);
  } catch (const MervaneError& error) {
    return error.message();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
}

// Holds a SAPISID entry, without which the connector refuses the session. Its value is a
// distinctive text, so that a search of the workspace cannot hit it by chance.
constexpr const char* kCookie = "SID=abc; SAPISID=sapisid-secret-value; HSID=x";

// The real connectors of the services whose credentials are pasted, over the fixture's keychain; Deezer
// looks its account up on a fake service. Spotify, whose sign-in never starts here, is a real connector too.
class AppModelSignIn : public AppModelTest {
 protected:
  // Builds the connectors in the factory, because they need the keychain that the model hands
  // over.
  AppModel& openModel() {
    // A default state is written first, so the model starts from known settings.
    Vault(root_).save(AppState{});
    AppModelOptions withServices = options();
    withServices.connectorFactory = [this](const KeychainStore& keychain) {
      StoredConnectors stored;
      stored.emplace(MusicPlatform::deezer, deezerAt(keychain, deezer_.baseURL()));
      stored.emplace(MusicPlatform::qobuz, std::make_shared<QobuzConnector>(keychain));
      stored.emplace(MusicPlatform::tidal, std::make_shared<TidalConnector>(keychain));
      stored.emplace(MusicPlatform::spotify, std::make_shared<SpotifyConnector>(keychain));
      stored.emplace(MusicPlatform::youtubeMusic, std::make_shared<YouTubeMusicConnector>(keychain));
      // The runner path names a file that is not created here, so the Music app counts as not
      // available. The case for the Web API tokens relies on that.
      stored.emplace(MusicPlatform::appleMusic, std::make_shared<AppleMusicConnector>(
                                                    keychain, (temporary_.path() / "no-runner").string()));
      return stored;
    };
    AppModel& model = makeModel(std::move(withServices));
    model.bootstrap();
    // Lets the probe pass of the start finish, so that its signals and states do not mix with
    // those a test causes.
    waitForIdle(model);
    return model;
  }

  // Asks the keychain itself rather than the model, so a save that only changed the settings would
  // not pass.
  bool stored(std::string_view account) const { return keychain().get(account).has_value(); }

  // Every byte the workspace holds, file by file.
  std::vector<std::pair<std::filesystem::path, std::string>> workspaceFiles() const {
    std::vector<std::pair<std::filesystem::path, std::string>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file()) files.emplace_back(entry.path(), readFile(entry.path()));
    }
    return files;
  }
  // Looks for the secret as plain text in every workspace file and in the status and error texts.
  // An encoded or split copy would not be found.
  void expectNowhereInWorkspace(AppModel& model, const std::string& secret) {
    for (const auto& [path, bytes] : workspaceFiles())
      EXPECT_EQ(bytes.find(secret), std::string::npos) << path;
    EXPECT_EQ(model.status().find(secret), std::string::npos);
    EXPECT_EQ(model.error().value_or("").find(secret), std::string::npos);
  }

  // Knows the single token "deezer-token"; another one gets no account from it, which leads to the
  // connector's fallback account.
  FakeDeezerService deezer_{"deezer-token"};
};

TEST_F(AppModelSignIn, PastedCredentialsAreSavedInTheKeyringAndOnlyTheirDescriptionInTheState) {
  AppModel& model = openModel();
  struct Case {
    std::string name;
    std::function<void()> save;
    MusicPlatform platform;
    std::string keychainAccount;
    std::string status;
    std::string secret;
    // Empty: the probe finds the account connected.
    std::string needsSetup = {};
  };
  // The inputs carry blanks and line breaks on purpose: the checks after the loop expect the
  // trimmed forms in the settings.
  const std::vector<Case> cases = {
      {"browser session", [&] { model.saveYouTubeWebSession(kCookie, " 2 "); }, MusicPlatform::youtubeMusic,
       "youtube.websession", "Saved YouTube Music browser session in the system keyring",
       "sapisid-secret-value"},
      {"web api tokens",
       [&] { model.saveAppleMusicWebAPI(" dev-token-bytes ", "user-token-bytes\n", " GB "); },
       MusicPlatform::appleMusic, "applemusic.api", "Saved Apple Music Web API tokens in the system keyring",
       "dev-token-bytes",
       // Without a Music app to read, the catalogue tokens alone do not make the library connected.
       "Cloud API tokens saved; the Music app is not available on this computer"},
      {"tidal access token", [&] { model.saveTidalToken(" tidal-client ", " tidal-access-bytes "); },
       MusicPlatform::tidal, "tidal.oauth", "Saved Tidal access token in the system keyring",
       "tidal-access-bytes"},
      {"qobuz credentials", [&] { model.saveQobuzCredentials(" qobuz-app ", " qobuz-user-bytes "); },
       MusicPlatform::qobuz, "qobuz.credentials", "Saved Qobuz credentials in the system keyring",
       "qobuz-user-bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created before the save, so that a signal sent during the call itself would be counted.
    SignalLog log(model);
    c.save();
    EXPECT_EQ(model.status(), c.status);
    EXPECT_TRUE(stored(c.keychainAccount));
    expectNowhereInWorkspace(model, c.secret);
    // The event loop has not run since the save, so a count above zero would mean that the new
    // state was reported before the status.
    EXPECT_EQ(log.count("connectionStatesChanged"), 0) << "the probe pass reports later";
    waitForIdle(model);
    if (c.needsSetup.empty()) {
      EXPECT_TRUE(model.connectionStates().at(c.platform).isConnected())
          << model.connectionStates().at(c.platform).text();
    } else {
      // Compares the whole state including its text, since "not connected" alone would also accept
      // a keyring error.
      EXPECT_EQ(model.connectionStates().at(c.platform), PlatformConnectionState::needsSetup(c.needsSetup));
    }
  }

  const PlatformSettings youtube = saved(MusicPlatform::youtubeMusic);
  // From the input " 2 ": the session trims it, and the settings use the trimmed value.
  EXPECT_EQ(youtube.accountID, "ytm-session-2");
  EXPECT_EQ(youtube.accountName, "YouTube Music Session");
  EXPECT_EQ(youtube.youtubeAuthMode, YouTubeAuthMode::webSession);
  const PlatformSettings apple = saved(MusicPlatform::appleMusic);
  EXPECT_TRUE(apple.appleMusicUseWebAPI);
  // The input " GB " is stored trimmed and in lower case.
  EXPECT_EQ(apple.appleMusicStorefront, "gb");
  // Pasted Web API tokens name no account, so none is recorded.
  EXPECT_EQ(apple.accountID, std::nullopt);
  EXPECT_EQ(saved(MusicPlatform::tidal).tidalClientID, "tidal-client");
  EXPECT_EQ(saved(MusicPlatform::tidal).accountName, "Tidal");
  EXPECT_EQ(saved(MusicPlatform::qobuz).qobuzAppID, "qobuz-app");
  EXPECT_EQ(saved(MusicPlatform::qobuz).accountName, "Qobuz");

  // A blank user index stands for the first account and is stored as 0.
  model.saveYouTubeWebSession(kCookie, "  ");
  EXPECT_EQ(saved(MusicPlatform::youtubeMusic).accountID, "ytm-session-0");

  model.clearAppleMusicWebAPI();
  EXPECT_EQ(model.status(), "Cleared Apple Music Web API tokens");
  EXPECT_FALSE(stored("applemusic.api"));
  EXPECT_FALSE(saved(MusicPlatform::appleMusic).appleMusicUseWebAPI);
  // Clearing switches the Web API off but leaves the storefront as it was.
  EXPECT_EQ(saved(MusicPlatform::appleMusic).appleMusicStorefront, "gb");
}

TEST_F(AppModelSignIn, AnAccountNameAlreadyKnownIsKeptWhenATokenIsPasted) {
  AppModel& model = openModel();
  // Both platforms start with an account, as after an earlier sign-in. The names differ from the
  // fallbacks "Tidal" and "Qobuz", so an overwritten name would show.
  for (const MusicPlatform platform : {MusicPlatform::tidal, MusicPlatform::qobuz}) {
    PlatformSettings settings = model.state().settings(platform);
    settings.accountID = "acct";
    settings.accountName = "Signed In Name";
    model.setPlatformSettings(platform, settings);
  }
  model.saveTidalToken("id", "token");
  model.saveQobuzCredentials("app", "token");
  for (const MusicPlatform platform : {MusicPlatform::tidal, MusicPlatform::qobuz}) {
    EXPECT_EQ(saved(platform).accountName, "Signed In Name");
    EXPECT_EQ(saved(platform).accountID, "acct");
  }
}

TEST_F(AppModelSignIn, RefusedCredentialsReachTheCallerAndChangeNoSettings) {
  AppModel& model = openModel();
  // The whole state as text, so that a change in any encoded setting is noticed, not only in the
  // platform under test.
  const std::string before = JSON::encode(model.state(), false);
  const std::string status = model.status();
  struct Case {
    std::string name;
    std::function<void()> save;
    std::string message;
  };
  // The expected message is only a part of the full text, so for the two cookie cases it is enough
  // that SAPISID is mentioned.
  const std::vector<Case> cases = {
      {"blank cookie", [&] { model.saveYouTubeWebSession("  ", "1"); }, "SAPISID"},
      {"cookie without a session cookie", [&] { model.saveYouTubeWebSession("SID=1; HSID=2", "1"); },
       "SAPISID"},
      {"one web api token", [&] { model.saveAppleMusicWebAPI("dev", " ", "us"); },
       "Enter both an Apple Music Developer Token and a Music User Token."},
      {"blank tidal token", [&] { model.saveTidalToken("client", " \n"); },
       "Enter a valid Tidal OAuth access token."},
      {"qobuz without a token", [&] { model.saveQobuzCredentials("app", " "); },
       "Enter both Qobuz App ID and User Auth Token."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.save();
      // Reached only if the save did not throw; the comparisons below still run and show what it
      // changed.
      ADD_FAILURE() << "accepted";
    } catch (const MervaneError& error) {
      EXPECT_NE(error.message().find(c.message), std::string::npos) << error.message();
    }
    EXPECT_EQ(JSON::encode(model.state(), false), before);
    EXPECT_EQ(model.status(), status);
    // The failure went to the caller as an exception. A model error as well would report it twice.
    EXPECT_EQ(model.error(), std::nullopt);
  }
}

TEST_F(AppModelSignIn, BlankClientIdsAreStoredAndThenRefusedByTheConnector) {
  AppModel& model = openModel();
  PlatformSettings spotify = model.state().settings(MusicPlatform::spotify);
  // An old id and an account are in place, to show that the sign-in replaces the first and leaves
  // the second alone.
  spotify.spotifyClientID = "old-id";
  spotify.accountID = "user";
  spotify.accountName = "User";
  model.setPlatformSettings(MusicPlatform::spotify, spotify);

  EXPECT_EQ(messageOf(failureOf(model.signInSpotify("  "))),
            "Enter your Spotify Developer App Client ID first.");
  // The blank id was trimmed and stored before the connector refused it.
  EXPECT_EQ(saved(MusicPlatform::spotify).spotifyClientID, "");
  EXPECT_EQ(saved(MusicPlatform::spotify).accountID, "user");
  EXPECT_EQ(saved(MusicPlatform::spotify).accountName, "User");

  EXPECT_EQ(messageOf(failureOf(model.signInTidal(" \n"))),
            "Enter your Tidal Developer App Client ID first.");
  EXPECT_EQ(messageOf(failureOf(model.signInYouTubeOAuth(" ", "kept-secret"))),
            "Enter your Google OAuth Client ID first.");
  // The failed attempt has not switched the mode to OAuth, although the secret given with it is
  // already stored.
  EXPECT_EQ(saved(MusicPlatform::youtubeMusic).youtubeAuthMode, YouTubeAuthMode::webSession);
  EXPECT_EQ(model.youtubeConnector().storedClientSecret(), "kept-secret") << "stored before the sign-in";
  EXPECT_EQ(messageOf(failureOf(model.saveDeezerToken("  "))), "Enter a Deezer OAuth access token.");
  // None of the four refused attempts has touched the status set at the start.
  EXPECT_EQ(model.status(), "Ready");
}

TEST_F(AppModelSignIn, ABlankTidalClientIdIsToldBeforeTheKeyringIsAsked) {
  AppModel& model = openModel();
  // With the keyring locked, a connector that asked it first would fail with the keyring's
  // message, and the user would not learn that the id is missing.
  keychain_->setLocked(true);
  EXPECT_EQ(messageOf(failureOf(model.signInTidal(" \n"))),
            "Enter your Tidal Developer App Client ID first.");
  EXPECT_EQ(messageOf(failureOf(model.signInYouTubeOAuth(" ", ""))),
            "Enter your Google OAuth Client ID first.");
  EXPECT_THAT(desktop_->openedURLs, IsEmpty());
  keychain_->setLocked(false);
}

TEST_F(AppModelSignIn, CredentialDeletesTheKeyringRefusesAreReportedAndChangeNothing) {
  AppModel& model = openModel();
  model.saveAppleMusicWebAPI("dev-token", "user-token", "gb");
  // Gives the second case a stored secret to delete and settings that differ from the ones it
  // tries to write.
  model.updateYouTubeConfig(YouTubeAuthMode::oauth, "google-id", "google-secret");
  waitForIdle(model);
  // Sets a known status, so that a "Cleared" text written in spite of the refusal would differ
  // from it.
  model.setStatus("Saved Apple Music Web API tokens in the system keyring");
  struct Case {
    std::string name;
    std::function<void()> remove;
    std::string service;
    std::string account;
  };
  const std::vector<Case> cases = {
      {"cloud api tokens", [&] { model.clearAppleMusicWebAPI(); }, "Apple Music", "applemusic.api"},
      {"blank google secret",
       [&] { model.updateYouTubeConfig(YouTubeAuthMode::webSession, "other-id", " \n"); }, "YouTube Music",
       "youtube.oauth.client_secret"},
  };
  // The two refusals get their reason in different ways: the locked keyring has a fixed text,
  // while the general failure passes on the text it came with.
  const struct {
    KeychainResult refusal;
    std::string reason;
  } refusals[] = {
      {kKeychainLocked, "the keyring is locked"},
      {{kKeychainFailed, "Object does not exist at path"}, "Object does not exist at path"},
  };
  for (const auto& r : refusals) {
    // Only deletes are refused; reads still work, which lets the test compare the stored item
    // before and after.
    keychain_->failRemovesWith(r.refusal);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + ", " + r.reason);
      // Clears the error of the previous round, which could otherwise satisfy the check when the
      // reason is the same.
      model.setError(std::nullopt);
      const std::string state = JSON::encode(model.state(), false);
      // Read back from the vault as well, because the state in memory and the one on disk could
      // drift apart.
      const std::string savedState = JSON::encode(Vault(root_).load(), false);
      const std::string status = model.status();
      const std::optional<std::string> held = keychain().get(c.account);
      // Without a stored item the refused delete would prove nothing, so the test stops here in
      // that case.
      ASSERT_TRUE(held.has_value());
      c.remove();
      EXPECT_EQ(model.error(),
                "Could not remove " + c.service + " credentials from the system keyring (" + r.reason + ").");
      EXPECT_EQ(model.status(), status);
      EXPECT_EQ(JSON::encode(model.state(), false), state);
      EXPECT_EQ(JSON::encode(Vault(root_).load(), false), savedState);
      EXPECT_EQ(keychain().get(c.account), held);
    }
  }
  EXPECT_TRUE(saved(MusicPlatform::appleMusic).appleMusicUseWebAPI) << "the Web API stays on";
  EXPECT_EQ(saved(MusicPlatform::youtubeMusic).youtubeClientID, "google-id");
  EXPECT_EQ(saved(MusicPlatform::youtubeMusic).youtubeAuthMode, YouTubeAuthMode::oauth);
  EXPECT_TRUE(model.hasAppleMusicWebAPICredentials());
  EXPECT_EQ(model.storedYouTubeClientSecret(), "google-secret");

  // A sign-in with a blank secret meets the same refusal before any browser opens; the client id is kept.
  std::stop_source cancel;
  // If a browser were opened after all, this would cancel the sign-in instead of leaving the test
  // waiting for an answer.
  desktop_->browser = [&](const std::string&) { cancel.request_stop(); };
  model.setError(std::nullopt);
  // The second refusal of the loop is still in force, hence its reason in the message. The id is
  // given with blanks and expected without them.
  EXPECT_EQ(messageOf(failureOf(model.signInYouTubeOAuth(" signin-id ", " ", {}, cancel.get_token()))),
            "Could not remove YouTube Music credentials from the system keyring (Object does not exist at "
            "path).");
  EXPECT_THAT(desktop_->openedURLs, IsEmpty());
  EXPECT_EQ(saved(MusicPlatform::youtubeMusic).youtubeClientID, "signin-id");
  EXPECT_EQ(model.storedYouTubeClientSecret(), "google-secret");
  // A sign-in's failure goes to whoever awaits it; in contrast to the deletes above, it sets no
  // model error.
  EXPECT_EQ(model.error(), std::nullopt);

  // A success result ends the refusals, so the same two actions now go through.
  keychain_->failRemovesWith(kKeychainSuccess);
  model.setError(std::nullopt);
  for (const Case& c : cases) {
    c.remove();
    EXPECT_FALSE(stored(c.account)) << c.name;
  }
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_FALSE(saved(MusicPlatform::appleMusic).appleMusicUseWebAPI);
  EXPECT_EQ(saved(MusicPlatform::youtubeMusic).youtubeClientID, "other-id");
  // The text comes from the first case; the configuration update after it leaves the status alone.
  EXPECT_EQ(model.status(), "Cleared Apple Music Web API tokens");
  // The actions above started probe passes that nobody awaited; they finish here, while the model
  // and the fixture still exist.
  waitForIdle(model);
}

TEST_F(AppModelSignIn, DeezerTokensConnectWithTheLookedUpAccountOrTheFallback) {
  AppModel& model = openModel();
  // The blanks around the token must be removed before the lookup, or the fake service would not
  // recognise it.
  EXPECT_EQ(messageOf(failureOf(model.saveDeezerToken(" deezer-token "))), "(no failure)");
  EXPECT_EQ(model.status(), "Connected Deezer (Test User)");
  EXPECT_EQ(saved(MusicPlatform::deezer).accountID, "987");
  EXPECT_TRUE(model.connectionStates().at(MusicPlatform::deezer).isConnected());
  expectNowhereInWorkspace(model, "deezer-token");

  // A token the service does not know is accepted all the same: the connector then supplies
  // "deezer-user" and "Deezer" as the account.
  EXPECT_EQ(messageOf(failureOf(model.saveDeezerToken("unknown-token"))), "(no failure)");
  EXPECT_EQ(model.status(), "Connected Deezer (Deezer)");
  EXPECT_EQ(saved(MusicPlatform::deezer).accountID, "deezer-user");
  EXPECT_EQ(saved(MusicPlatform::deezer).accountName, "Deezer");
}

TEST_F(AppModelSignIn, DisconnectsForgetTheAccountButKeepTheConfiguration) {
  AppModel& model = openModel();
  model.updateYouTubeConfig(YouTubeAuthMode::oauth, "google-id", "google-secret");
  model.saveYouTubeWebSession(kCookie, "1");
  // Saving the browser session switched the mode to webSession. It is set back to OAuth here, so
  // that the check at the end can tell a kept mode from a reset one.
  model.updateYouTubeConfig(YouTubeAuthMode::oauth, "google-id", "google-secret");
  model.saveTidalToken("tidal-client", "tidal-token");
  model.saveQobuzCredentials("qobuz-app", "qobuz-token");
  EXPECT_EQ(messageOf(failureOf(model.saveDeezerToken("deezer-token"))), "(no failure)");
  // This and the next line choose settings whose survival is checked at the end, to show that a
  // disconnect does not reset the platform as a whole.
  model.setSyncMode(PlatformSyncMode::overwrite, MusicPlatform::tidal);
  model.setPlatformEnabled(false, MusicPlatform::qobuz);
  waitForIdle(model);

  struct Case {
    std::string name;
    std::function<void()> disconnect;
    MusicPlatform platform;
    std::vector<std::string> deletedItems;
    std::string status;
  };
  // Spotify has no stored tokens in this test: a disconnect with nothing to delete must still
  // succeed and report itself.
  const std::vector<Case> cases = {
      {"youtube",
       [&] { model.disconnectYouTube(); },
       MusicPlatform::youtubeMusic,
       {"youtube.websession", "youtube.oauth"},
       "Disconnected YouTube Music"},
      {"tidal",
       [&] { model.disconnectTidal(); },
       MusicPlatform::tidal,
       {"tidal.oauth"},
       "Disconnected Tidal"},
      {"qobuz",
       [&] { model.disconnectQobuz(); },
       MusicPlatform::qobuz,
       {"qobuz.credentials"},
       "Disconnected Qobuz"},
      {"deezer",
       [&] { model.disconnectDeezer(); },
       MusicPlatform::deezer,
       {"deezer.oauth"},
       "Disconnected Deezer"},
      {"spotify, never connected",
       [&] { model.disconnectSpotify(); },
       MusicPlatform::spotify,
       {"spotify.oauth"},
       "Disconnected Spotify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected settings are the current ones without the two account fields, so any other
    // field that a disconnect changed would make the comparison fail.
    PlatformSettings expected = model.state().settings(c.platform);
    expected.accountID.reset();
    expected.accountName.reset();
    SignalLog log(model);
    c.disconnect();
    EXPECT_EQ(model.status(), c.status);
    EXPECT_EQ(log.count("connectionStatesChanged"), 0) << "the status comes before the probe pass's result";
    for (const std::string& item : c.deletedItems)
      EXPECT_FALSE(stored(item)) << item;
    EXPECT_EQ(saved(c.platform), expected);
    waitForIdle(model);
    EXPECT_FALSE(model.connectionStates().at(c.platform).isConnected());
    // Now that the event loop has run, the probe pass must have reported. Together with the zero
    // count above, this fixes the order of status and connection state.
    EXPECT_GT(log.count("connectionStatesChanged"), 0);
  }
  // The client secret belongs to the configuration, not to the account, so it stays in the keyring
  // after the disconnect.
  EXPECT_EQ(model.youtubeConnector().storedClientSecret(), "google-secret");
  EXPECT_EQ(saved(MusicPlatform::youtubeMusic).youtubeClientID, "google-id");
  EXPECT_EQ(saved(MusicPlatform::youtubeMusic).youtubeAuthMode, YouTubeAuthMode::oauth);
  EXPECT_EQ(saved(MusicPlatform::tidal).tidalClientID, "tidal-client");
  EXPECT_EQ(saved(MusicPlatform::tidal).syncMode, PlatformSyncMode::overwrite);
  EXPECT_FALSE(saved(MusicPlatform::qobuz).enabled);
}

// The text expected when a credential cannot be read, both as a connection state and as a sign-in
// failure. A refused delete has a wording of its own.
constexpr const char* kUnavailable =
    "The system keyring is locked or unavailable. Start or unlock a Secret Service keyring, such as GNOME "
    "Keyring or KWallet, then try again.";

// A model whose Spotify connector is the real one, signed in as "Listener", over a keyring the test locks:
// the in-memory one or a collection of its own in the session's keyring daemon.
class AppModelOnALockedKeyring : public AppModelTest,
                                 public ::testing::WithParamInterface<LockableKeyring::Kind> {
 protected:
  // Writes the account to the vault and its tokens to the keyring before the model starts; the
  // connection as "Listener" needs both. The keyring must still be unlocked at this point.
  AppModel& openModel() {
    AppState state;
    PlatformSettings spotify;
    spotify.spotifyClientID = "spotify-client";
    spotify.accountID = "user-1";
    spotify.accountName = "Listener";
    state.platformSettings[MusicPlatform::spotify] = spotify;
    Vault(root_).save(state);
    // The token expires an hour from now, so the connector has no reason to renew it over the
    // network, where nothing answers.
    store_.setCodable(
        OAuthTokenBundle{"access", "refresh", now() + std::chrono::hours(1), "Bearer", std::nullopt},
        kSpotifyOAuthKeychainAccount);

    AppModelOptions withKeyring = options();
    // The model works on the same keyring as store_, so the test can lock it under the model and
    // look into it independently.
    withKeyring.keychainBackend = keyring_.backend();
    withKeyring.connectorFactory = [this](const KeychainStore& keychain) {
      StoredConnectors stored;
      // The other platforms get the fixture's connectors; the Spotify entry is then replaced by
      // the real one.
      for (const MusicPlatform platform : kAllMusicPlatforms)
        stored.emplace(platform, connectors_.at(platform));
      SpotifyConnector::Environment environment;
      // Nothing answers here: a sign-in that got as far as the browser is stopped there.
      environment.accountsBaseURL = environment.webAPIBaseURL = "http://127.0.0.1:9";
      environment.httpClient = std::make_shared<CurlHttpClient>();
      // A port that is free at this moment, so that the sign-in's listener does not clash with
      // another program or a parallel test.
      environment.loopbackPort = freeLoopbackPort();
      stored[MusicPlatform::spotify] = std::make_shared<SpotifyConnector>(keychain, environment);
      return stored;
    };
    // Opening a browser stops the sign-in that was given this source's token, so a wrongly opened
    // one ends the test quickly.
    desktop_->browser = [this](const std::string&) { browserStop_.request_stop(); };
    AppModel& model = makeModel(std::move(withKeyring));
    model.bootstrap();
    waitForIdle(model);
    return model;
  }

  LockableKeyring keyring_{GetParam()};
  // Must stay declared after keyring_: members are initialised in the order of declaration, and
  // this one asks keyring_ for its backend.
  const KeychainStore store_{std::string(kAppKeychainService), keyring_.backend()};
  std::stop_source browserStop_;
};

TEST_P(AppModelOnALockedKeyring, DisconnectReportsTheKeyringAndKeepsTheAccountAndItsTokens) {
  AppModel& model = openModel();
  ASSERT_EQ(model.connectionStates().at(MusicPlatform::spotify),
            PlatformConnectionState::connected("Listener"));
  const std::string status = model.status();
  const PlatformSettings before = model.state().settings(MusicPlatform::spotify);

  keyring_.lock();
  model.disconnectSpotify();
  // The failure arrives as a model error and not as an exception, since a disconnect has no task
  // through which a caller could receive it.
  EXPECT_EQ(model.error(),
            "Could not remove Spotify credentials from the system keyring (the keyring is locked).");
  EXPECT_EQ(model.status(), status);
  EXPECT_EQ(model.state().settings(MusicPlatform::spotify), before);
  EXPECT_EQ(saved(MusicPlatform::spotify), before);
  waitForIdle(model);
  // The refused disconnect returns before it starts a probe pass, so the state found at the start
  // still stands although the keyring is locked.
  EXPECT_EQ(model.connectionStates().at(MusicPlatform::spotify),
            PlatformConnectionState::connected("Listener"));

  keyring_.unlock();
  // Can only be asked once the keyring is unlocked again; it shows that the refused disconnect
  // left the tokens in place.
  EXPECT_TRUE(store_.get(kSpotifyOAuthKeychainAccount).has_value());
  // The same call succeeds now, so the refusal left nothing behind that would block a second
  // attempt.
  model.disconnectSpotify();
  EXPECT_EQ(model.status(), "Disconnected Spotify");
  EXPECT_EQ(store_.get(kSpotifyOAuthKeychainAccount), std::nullopt);
}

TEST_P(AppModelOnALockedKeyring, TheConnectionShowsTheKeyringErrorAndASignInFailsBeforeTheBrowser) {
  AppModel& model = openModel();
  EXPECT_FALSE(model.keyringUnavailable());
  // Written directly to the keyring and read through the model first, so that the empty answer
  // after locking can only come from the lock.
  store_.setString("google-secret", kYouTubeOAuthClientSecretKeychainAccount);
  ASSERT_EQ(model.storedYouTubeClientSecret(), "google-secret");
  keyring_.lock();
  // The sign-in forms open with an empty secret rather than fail.
  EXPECT_EQ(model.storedYouTubeClientSecret(), "");
  EXPECT_FALSE(model.hasAppleMusicWebAPICredentials());
  // The pass itself completes without a failure; the keyring's error appears in the state of the
  // platform concerned.
  EXPECT_EQ(failureOf(model.refreshConnectionStates()), nullptr);
  EXPECT_EQ(model.connectionStates().at(MusicPlatform::spotify),
            PlatformConnectionState::error(kUnavailable));
  // The same pass found that no credential can be kept now.
  EXPECT_TRUE(model.keyringUnavailable());

  // The id is valid here, so the sign-in gets past that check and fails on the keyring, still
  // before the browser.
  EXPECT_EQ(messageOf(failureOf(model.signInSpotify("spotify-client", {}, browserStop_.get_token()))),
            kUnavailable);
  EXPECT_THAT(desktop_->openedURLs, IsEmpty());
  EXPECT_EQ(saved(MusicPlatform::spotify).accountName, "Listener");

  keyring_.unlock();
  // No restart is needed: a new pass over the unlocked keyring finds the tokens and clears the
  // unavailable flag.
  EXPECT_EQ(failureOf(model.refreshConnectionStates()), nullptr);
  EXPECT_EQ(model.connectionStates().at(MusicPlatform::spotify),
            PlatformConnectionState::connected("Listener"));
  EXPECT_FALSE(model.keyringUnavailable());
}

// The same tests run on both keyrings, so the in-memory one cannot drift unnoticed from the
// behaviour of a Secret Service.
INSTANTIATE_TEST_SUITE_P(InMemory, AppModelOnALockedKeyring,
                         ::testing::Values(LockableKeyring::Kind::inMemory));
INSTANTIATE_TEST_SUITE_P(SecretService, AppModelOnALockedKeyring,
                         ::testing::Values(LockableKeyring::Kind::secretService));

TEST_F(AppModelSignIn, TheSignInFormsReadWhatTheKeyringHolds) {
  AppModel& model = openModel();
  EXPECT_FALSE(model.hasAppleMusicWebAPICredentials());
  EXPECT_EQ(model.storedYouTubeClientSecret(), "");

  model.saveAppleMusicWebAPI("dev-token", "user-token", "us");
  EXPECT_TRUE(model.hasAppleMusicWebAPICredentials());
  // Half a pair, as an older program may have left it, is not a set of tokens.
  keychain().setString(R"({"developerToken":"dev-token","musicUserToken":""})", "applemusic.api");
  EXPECT_FALSE(model.hasAppleMusicWebAPICredentials());
  // Text that cannot be parsed counts as no tokens, and no exception reaches the form.
  keychain().setString("not json", "applemusic.api");
  EXPECT_FALSE(model.hasAppleMusicWebAPICredentials());
  // Saves over the unreadable entry, so a damaged item does not stand in the way of new tokens.
  model.saveAppleMusicWebAPI("dev-token", "user-token", "us");
  model.clearAppleMusicWebAPI();
  EXPECT_FALSE(model.hasAppleMusicWebAPICredentials());

  model.updateYouTubeConfig(YouTubeAuthMode::oauth, "google-id", "google-secret");
  EXPECT_EQ(model.storedYouTubeClientSecret(), "google-secret");
  // A secret of blanks only deletes the stored one, here without a refusal, while the client id is
  // given again unchanged.
  model.updateYouTubeConfig(YouTubeAuthMode::oauth, "google-id", "  ");
  EXPECT_EQ(model.storedYouTubeClientSecret(), "");
  waitForIdle(model);
}

}  // namespace MERVANE_TEST_FILE_ID
