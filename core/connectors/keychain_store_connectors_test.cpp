/*
 * Runs the streaming-service connectors against a KeychainStore whose keyring is locked or refuses
 * writes, and checks the states and messages that come out. Two fixtures share the helpers at the
 * top: one locks and unlocks a keyring of either kind around the same calls, the other makes an
 * in-memory backend refuse updates and adds. Credentials are stored while the keyring is open,
 * then it is locked, the connector is called, and after unlocking the same items are looked at
 * again. Sign-ins get a browser that records the URL and requests a stop, so one that goes too far
 * shows up as a CancellationError or a recorded URL.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/applemusic/apple_music_api_credentials.h"
#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/connectors/deezer/deezer_connector.h"
#include "core/connectors/deezer/deezer_credentials.h"
#include "core/connectors/keychain_accounts.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/oauth_token_bundle.h"
#include "core/connectors/qobuz/qobuz_connector.h"
#include "core/connectors/qobuz/qobuz_credentials.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "core/connectors/tidal/tidal_connector.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/connectors/youtubemusic/youtube_web_session_credentials.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "core/model/uuid.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/script_runner_stub.h"
#include "tests/support/free_loopback_port.h"
#include "tests/support/lockable_keyring.h"
#include "tests/support/temporary_folder.h"

using namespace mervane;
using namespace mervane::test;

// What the connectors make of a keyring that is locked: an error, never "not signed in", and no browser
// opened for a sign-in whose tokens could not be kept. And what they say when it refuses a write for a
// reason of its own: its words, never a status number.

namespace MERVANE_TEST_FILE_ID {

// The full text expected of KeychainUnavailableError, repeated here word for word, so a change to
// that message has to be made here as well.
constexpr const char* kUnavailable =
    "The system keyring is locked or unavailable. Start or unlock a Secret Service keyring, such as GNOME "
    "Keyring or KWallet, then try again.";
// Nothing listens here; no test reaches a service.
constexpr const char* kNowhere = "http://127.0.0.1:9";

// A browser that notes each URL it is given and ends the sign-in there instead of visiting it.
class StoppingBrowser {
 public:
  // The returned function holds a pointer to this object, so the browser has to outlive every copy
  // of the opener. Calling it records the URL and then requests a stop; a sign-in holding token()
  // then ends in CancellationError, which the tests report as having reached the browser.
  URLOpener opener() {
    return [this](const std::string& url) {
      const std::lock_guard lock(mutex_);
      opened_.push_back(url);
      stop_.request_stop();
    };
  }
  // Has to go to the same sign-in as opener(), or the stop requested on opening a URL would not
  // reach that sign-in.
  std::stop_token token() const { return stop_.get_token(); }
  std::vector<std::string> opened() const {
    const std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  // Mutable because opened() is const and still has to lock; the lock lets the opener run on
  // another thread than the one reading the list.
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  // A stop source cannot be reset: after one opened URL, later sign-ins given this browser's token
  // start out already stopped.
  std::stop_source stop_;
};

// The connectors of the services with sign-ins, their addresses where nothing listens.
std::unique_ptr<SpotifyConnector> spotifyGoingNowhere(const KeychainStore& store) {
  SpotifyConnector::Environment spotify;
  // Both addresses must be replaced, since one left out would keep the default of the Environment.
  spotify.accountsBaseURL = spotify.webAPIBaseURL = kNowhere;
  spotify.loopbackPort = freeLoopbackPort();
  return std::make_unique<SpotifyConnector>(store, spotify);
}

// Tidal has three base addresses to replace, authorization, token and API; as with Spotify, a
// field added to the Environment later needs the same treatment here.
std::unique_ptr<TidalConnector> tidalGoingNowhere(const KeychainStore& store) {
  TidalConnector::Environment tidal;
  tidal.authorizationBaseURL = tidal.tokenBaseURL = tidal.apiBaseURL = kNowhere;
  tidal.loopbackPort = freeLoopbackPort();
  return std::make_unique<TidalConnector>(store, tidal);
}

std::unique_ptr<YouTubeMusicConnector> youtubeGoingNowhere(const KeychainStore& store) {
  YouTubeMusicConnector::Environment youtube;
  youtube.googleAuthorizationBaseURL = youtube.googleTokenBaseURL = youtube.dataAPIBaseURL = kNowhere;
  youtube.loopbackPort = freeLoopbackPort();
  return std::make_unique<YouTubeMusicConnector>(store, youtube);
}

// Each TEST_P below runs once for every kind of keyring it is instantiated with. The order of the
// members matters: they are built from top to bottom, the store needs the keyring's backend, the
// connectors need the store, and the Apple Music connector needs the stub's path. Destruction runs
// the other way, so the keyring goes last.
class ConnectorsOnALockedKeyring : public ::testing::TestWithParam<LockableKeyring::Kind> {
 protected:
  // Credentials of every service, as their sign-ins leave them.
  void signInEverywhere() const {
    // Expires an hour from now, far beyond the length of a test, so the bundle is still current
    // when the states are read after unlocking.
    const OAuthTokenBundle bundle{"access", "refresh", now() + std::chrono::hours(1), "Bearer", std::nullopt};
    // The three OAuth bundles are written straight to the store, because no real sign-in can
    // finish against an address where nothing listens.
    store_.setCodable(bundle, kSpotifyOAuthKeychainAccount);
    store_.setCodable(bundle, kTidalOAuthKeychainAccount);
    store_.setCodable(bundle, kYouTubeOAuthKeychainAccount);
    youtube_->saveWebSession(YouTubeWebSessionCredentials("SAPISID=abc", "0", std::nullopt));
    qobuz_.saveCredentials(QobuzCredentials::make("app", "user-token"));
    store_.setCodable(DeezerCredentials::make("deezer-token"), kDeezerOAuthKeychainAccount);
    apple_.saveWebAPICredentials(AppleMusicAPICredentials("developer", "music-user"));
    // The client secret is an item of its own beside the YouTube tokens and web session, which is
    // why the deletion test has a separate row for it.
    youtube_->saveClientSecret("google-secret");
  }

  LockableKeyring keyring_{GetParam()};
  // Items are found by service and account, so a random service name for each test keeps its items
  // apart from those of other tests and runs on the same keyring.
  const KeychainStore store_{"com.mervane.test." + randomUUID(), keyring_.backend()};
  TemporaryFolder temporary_{"mervane-locked-keyring"};
  std::unique_ptr<SpotifyConnector> spotify_ = spotifyGoingNowhere(store_);
  std::unique_ptr<TidalConnector> tidal_ = tidalGoingNowhere(store_);
  std::unique_ptr<YouTubeMusicConnector> youtube_ = youtubeGoingNowhere(store_);
  const QobuzConnector qobuz_{store_};
  const DeezerConnector deezer_{store_};
  // A computer with the Music app, whose count the Web API's tokens make unnecessary.
  const ScriptRunnerStub musicApp_{temporary_.path(), "0"};
  const AppleMusicConnector apple_{store_, musicApp_.path()};
};

// A locked keyring must give the error state carrying the keyring's message. The second pass,
// after unlocking, shows that the credentials were there all along and that the lock alone caused
// the error.
TEST_P(ConnectorsOnALockedKeyring, ConnectionStatesReportTheKeyringRatherThanASignedOutAccount) {
  signInEverywhere();
  PlatformSettings oauth;
  oauth.youtubeAuthMode = YouTubeAuthMode::oauth;
  oauth.appleMusicUseWebAPI = true;
  // Differs from the first settings only in the YouTube mode, so the one YouTube connector is
  // asked about each of its two kinds of credentials.
  PlatformSettings webSession = oauth;
  webSession.youtubeAuthMode = YouTubeAuthMode::webSession;
  struct Case {
    std::string name;
    // A reference to a connector owned by the fixture, which outlives the table.
    const MusicPlatformConnector& connector;
    PlatformSettings settings;
  };
  const std::vector<Case> cases = {
      {"Spotify", *spotify_, oauth},
      {"Tidal", *tidal_, oauth},
      {"YouTube Music (OAuth)", *youtube_, oauth},
      {"YouTube Music (browser session)", *youtube_, webSession},
      {"Qobuz", qobuz_, oauth},
      {"Deezer", deezer_, oauth},
      {"Apple Music Web API", apple_, oauth},
  };
  keyring_.lock();
  for (const Case& c : cases)
    EXPECT_EQ(c.connector.connectionState(c.settings, {}), PlatformConnectionState::error(kUnavailable))
        << c.name;
  keyring_.unlock();
  for (const Case& c : cases)
    EXPECT_TRUE(c.connector.connectionState(c.settings, {}).isConnected()) << c.name;
}

// Removals do not go through KeychainUnavailableError: removeCredentials() builds its own message,
// so a locked keyring appears as the reason in parentheses, after the name of the service.
TEST_P(ConnectorsOnALockedKeyring, CredentialDeletesFailNamingTheServiceAndLeaveTheCredentials) {
  signInEverywhere();
  struct Case {
    std::string service;
    std::function<void()> disconnect;
    std::string_view account;
  };
  // Disconnecting YouTube is listed twice, once for each item it has to remove. The last row
  // deletes by saving: a client secret of nothing but whitespace removes the stored one.
  const std::vector<Case> cases = {
      {"Spotify", [&] { spotify_->disconnect(); }, kSpotifyOAuthKeychainAccount},
      {"Tidal", [&] { tidal_->disconnect(); }, kTidalOAuthKeychainAccount},
      {"YouTube Music", [&] { youtube_->disconnect(); }, kYouTubeOAuthKeychainAccount},
      {"YouTube Music", [&] { youtube_->disconnect(); }, kYouTubeWebSessionKeychainAccount},
      {"Qobuz", [&] { qobuz_.disconnect(); }, kQobuzCredentialsKeychainAccount},
      {"Deezer", [&] { deezer_.disconnect(); }, kDeezerOAuthKeychainAccount},
      {"Apple Music", [&] { apple_.clearWebAPICredentials(); }, kAppleMusicAPIKeychainAccount},
      {"YouTube Music", [&] { youtube_->saveClientSecret(" \n"); }, kYouTubeOAuthClientSecretKeychainAccount},
  };
  keyring_.lock();
  for (const Case& c : cases) {
    try {
      c.disconnect();
      ADD_FAILURE() << c.service << " disconnected";
    } catch (const MervaneError& error) {
      EXPECT_EQ(error.message(), "Could not remove " + c.service +
                                     " credentials from the system keyring (the keyring is locked).");
    }
  }
  keyring_.unlock();
  // Checks every item before the first disconnect below, because one YouTube disconnect may take
  // away the items of two rows.
  for (const Case& c : cases)
    EXPECT_TRUE(store_.get(c.account).has_value()) << c.account;
  for (const Case& c : cases) {
    // The second YouTube row may find its items already gone. That must not throw, since
    // removeCredentials() counts a missing item as removed.
    EXPECT_NO_THROW(c.disconnect()) << c.service;
    EXPECT_EQ(store_.get(c.account), std::nullopt) << c.account;
  }
}

// The keyring is asked before the browser opens, so nobody approves access for tokens that could
// not be kept. The order of the checks is covered too: a missing client id is reported even though
// the keyring is locked.
TEST_P(ConnectorsOnALockedKeyring, BrowserSignInsFailBeforeAnyBrowserOpens) {
  struct Case {
    std::string name;
    std::function<SignedInAccount(const URLOpener&, std::stop_token)> signIn;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Spotify",
       [&](const URLOpener& open, std::stop_token stop) {
         return spotify_->startOAuthSignIn("id", open, stop);
       },
       kUnavailable},
      {"Tidal",
       [&](const URLOpener& open, std::stop_token stop) {
         return tidal_->startOAuthSignIn("id", open, stop);
       },
       kUnavailable},
      {"Google without a secret",
       [&](const URLOpener& open, std::stop_token stop) {
         return youtube_->startGoogleOAuthSignIn("id", "", open, stop);
       },
       kUnavailable},
      {"Google with a secret",
       [&](const URLOpener& open, std::stop_token stop) {
         return youtube_->startGoogleOAuthSignIn("id", "secret", open, stop);
       },
       kUnavailable},
      // A missing client id is told first.
      {"Tidal without a client id",
       [&](const URLOpener& open, std::stop_token stop) {
         // Whitespace alone counts as no client id.
         return tidal_->startOAuthSignIn(" \n", open, stop);
       },
       "Enter your Tidal Developer App Client ID first."},
      {"Google without a client id",
       [&](const URLOpener& open, std::stop_token stop) {
         return youtube_->startGoogleOAuthSignIn(" ", "secret", open, stop);
       },
       "Enter your Google OAuth Client ID first."},
  };
  keyring_.lock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new browser for each case, so that a stop or a URL left by one sign-in cannot affect the
    // next.
    StoppingBrowser browser;
    try {
      c.signIn(browser.opener(), browser.token());
      ADD_FAILURE() << "signed in";
    } catch (const CancellationError&) {
      ADD_FAILURE() << "the sign-in reached the browser";
    } catch (const MervaneError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
    // Checked apart from the exception, as a sign-in could open the browser and still end with the
    // expected message.
    EXPECT_TRUE(browser.opened().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(InMemory, ConnectorsOnALockedKeyring,
                         ::testing::Values(LockableKeyring::Kind::inMemory));
INSTANTIATE_TEST_SUITE_P(SecretService, ConnectorsOnALockedKeyring,
                         ::testing::Values(LockableKeyring::Kind::secretService));

// A keyring that refuses writes for a reason of its own: it is reachable and unlocked, but changes nothing.
class ConnectorsOnARefusingKeyring : public ::testing::Test {
 protected:
  // Has no closing full stop, which reasonOf() would strip, so it appears unchanged in the
  // expected messages.
  static inline const std::string kRefusal =
      "No such secret collection at path: /org/freedesktop/secrets/collection/gone";

  // The fixture keeps its own pointer to the backend it shares with the store, so a test can
  // switch refusals on after the connectors are built.
  std::shared_ptr<InMemoryKeychainBackend> backend_ = std::make_shared<InMemoryKeychainBackend>();
  const KeychainStore store_{"com.mervane.test", backend_};
  TemporaryFolder temporary_{"mervane-refusing-keyring"};
  std::unique_ptr<SpotifyConnector> spotify_ = spotifyGoingNowhere(store_);
  std::unique_ptr<TidalConnector> tidal_ = tidalGoingNowhere(store_);
  std::unique_ptr<YouTubeMusicConnector> youtube_ = youtubeGoingNowhere(store_);
  const QobuzConnector qobuz_{store_};
  // Deezer gets the dead address here too, since the test saves its token through the connector
  // instead of writing the item directly.
  const DeezerConnector deezer_{store_, DeezerConnector::Environment{.apiBaseURL = kNowhere}};
  // A path inside the temporary folder where the fixture puts nothing, so there is no script
  // runner to start.
  const AppleMusicConnector apple_{store_, (temporary_.path() / "no-runner").string()};
};

// The store is empty throughout, so set() first tries an update and goes on to an add only when
// the update reports a missing item. Which of the two is refused decides whether the message says
// update or store.
TEST_F(ConnectorsOnARefusingKeyring, EveryCredentialWriteFailsInTheKeyringsWords) {
  const std::string updateRefused = "Could not update credentials in the system keyring (" + kRefusal + ").";
  const std::string storeRefused = "Could not store credentials in the system keyring (" + kRefusal + ").";
  struct Case {
    std::string name;
    std::function<void()> write;
    // The messages when the keyring refuses every write, and when it refuses only new items; a sign-in
    // asks whether a new item could be stored before anything else.
    std::string whenEverythingIsRefused;
    std::string whenNewItemsAreRefused;
  };
  // One browser serves both sign-ins in both passes, as none may open it; a single URL from any of
  // them fails the check at the end.
  StoppingBrowser browser;
  const std::vector<Case> cases = {
      {"YouTube Music browser session",
       [&] { youtube_->saveWebSession(YouTubeWebSessionCredentials("SAPISID=abc", "0", std::nullopt)); },
       updateRefused, storeRefused},
      {"Tidal access token", [&] { tidal_->saveAccessToken("tidal-token"); }, updateRefused, storeRefused},
      {"Tidal sign-in", [&] { tidal_->startOAuthSignIn("id", browser.opener(), browser.token()); },
       storeRefused, storeRefused},
      {"Spotify sign-in", [&] { spotify_->startOAuthSignIn("id", browser.opener(), browser.token()); },
       storeRefused, storeRefused},
      {"Qobuz", [&] { qobuz_.saveCredentials(QobuzCredentials::make("app", "user-token")); }, updateRefused,
       storeRefused},
      {"Deezer", [&] { deezer_.saveAccessToken("deezer-token", {}); }, updateRefused, storeRefused},
      {"Apple Music Web API",
       [&] { apple_.saveWebAPICredentials(AppleMusicAPICredentials("developer", "music-user")); },
       updateRefused, storeRefused},
  };
  for (const bool updatesRefused : {true, false}) {
    // In the first pass the update itself is refused, so set() stops there with the update
    // message. In the second, success means no forced failure: the update finds no item and set()
    // moves on to the refused add.
    backend_->failUpdatesWith(updatesRefused ? KeychainResult(kKeychainFailed, kRefusal) : kKeychainSuccess);
    // Refused in both passes. The sign-ins ask checkCanStore() first, which meets this refusal, so
    // their message is the store one each time.
    backend_->failAddsWith({kKeychainFailed, kRefusal});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (updatesRefused ? ", every write refused" : ", new items refused"));
      try {
        c.write();
        ADD_FAILURE() << "the write was not refused";
      } catch (const CancellationError&) {
        ADD_FAILURE() << "the sign-in reached the browser";
      } catch (const MervaneError& error) {
        EXPECT_EQ(error.message(), updatesRefused ? c.whenEverythingIsRefused : c.whenNewItemsAreRefused);
      }
    }
  }
  EXPECT_TRUE(browser.opened().empty());
  // No write left anything behind, which also confirms that every case met a missing item.
  EXPECT_EQ(backend_->itemCount(), 0u);
}

}  // namespace MERVANE_TEST_FILE_ID
