/*
 * Connects the model to the music services: browser sign-ins, pasted credentials, and disconnects.
 * Secrets go to the connectors, while the platform settings take the account's description and the
 * client or app ids. A browser sign-in is a coroutine that builds a work function, hands it to
 * signInWith for the IO runner, and ends in finishSignIn, which writes the settings and the
 * status. Pasted credentials other than Deezer's are stored synchronously, before any settings
 * change, so a refusal leaves the settings as they were. Disconnects share disconnectAccount,
 * which deletes first and forgets the account afterwards.
 */
#include <QCoreApplication>
#include <QMetaObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "app/model/app_model.h"
#include "app/words/platform_words.h"
#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/connectors/deezer/deezer_connector.h"
#include "core/connectors/qobuz/qobuz_connector.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "core/connectors/tidal/tidal_connector.h"
#include "core/model/mervane_error.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

// The result is a string of its own, so it stays valid whatever becomes of the text passed in: "
// tidal-client " gives "tidal-client", and a blank text gives "".
std::string trimmedClientID(const std::string& text) {
  return std::string(trimmingWhitespaceAndNewlines(text));
}

// The stored connector as the service's own type; none when this build stores another kind for it.
template <class Connector>
std::shared_ptr<const Connector> storedAs(const StoredConnectors& connectors, MusicPlatform platform) {
  // A platform with no entry at all makes at() throw std::out_of_range; only an entry of another
  // type, or a null one, gives an empty pointer.
  return std::dynamic_pointer_cast<const Connector>(connectors.at(platform));
}

// For sign-ins and saves, which have nowhere to put a credential without the connector. Deletes
// and queries use storedAs instead and take an empty pointer as nothing to do.
template <class Connector>
std::shared_ptr<const Connector> requireStored(const StoredConnectors& connectors, MusicPlatform platform) {
  std::shared_ptr<const Connector> connector = storedAs<Connector>(connectors, platform);
  if (!connector)
    throw MervaneError(std::string(displayName(platform)) + " is not available in this version of Mervane.");
  return connector;
}

}  // namespace

// Falls back to the model's own connector when the stored one is of another type, so callers need
// no null check. The reference points into the model or its connector map and must not be kept
// beyond them.
const YouTubeMusicConnector& AppModel::youtubeCredentials() const {
  const auto* stored =
      dynamic_cast<const YouTubeMusicConnector*>(storedConnectors_.at(MusicPlatform::youtubeMusic).get());
  return stored != nullptr ? *stored : youtubeConnector_;
}

std::function<void(const std::string&)> AppModel::browserOpener(SignInPageReport page) const {
  // Called on the sign-in's listener thread: the desktop is only ever asked from the main thread, and it
  // reports its failure there too. The address is told before the desktop is asked, so that the user has it
  // whatever the desktop makes of it.
  return [services = desktopServices_, page = std::move(page)](const std::string& url) {
    // Without desktop services the whole step is skipped, so the page is not told the address
    // either.
    if (!services) return;
    // The inner function runs after this call has returned, so it holds copies of the address and
    // the page callback rather than references.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [services, url, page] {
          // Stays empty when there is no page to tell. With a page, a failed open makes a second
          // call: first the address with no reason, then the same address with the reason.
          DesktopServices::OpenFailed failed;
          if (page) {
            page(url, std::nullopt);
            failed = [page, url](const std::string& reason) { page(url, reason); };
          }
          services->openURL(url, std::move(failed));
        },
        Qt::QueuedConnection);
  };
}

// Last step of a successful sign-in. The account is stored and persisted before the first
// suspension, so it is kept even if the model goes away during the probe pass.
QCoro::Task<> AppModel::finishSignIn(MusicPlatform platform, std::string accountID, std::string accountName) {
  const QPointer<AppModel> self(this);
  PlatformSettings settings = state_.settings(platform);
  settings.accountID = std::move(accountID);
  // Copied, not moved, because the status text below still needs the name.
  settings.accountName = accountName;
  if (platform == MusicPlatform::youtubeMusic) settings.youtubeAuthMode = YouTubeAuthMode::oauth;
  setPlatformSettings(platform, std::move(settings));
  persistState();
  co_await refreshConnectionStates();
  // The model may have been destroyed while the probes ran; the QPointer is then null and no
  // member may be touched.
  if (!self) co_return;
  setStatus("Connected " + std::string(displayName(platform)) + " (" + accountName + ")");
}

// Runs the blocking sign-in on the IO runner and resumes here with its outcome. A failure is
// thrown to the awaiting caller, and finishSignIn is not reached, so no account is recorded.
QCoro::Task<> AppModel::signInWith(MusicPlatform platform,
                                   std::function<SignedInAccount(std::stop_token)> signIn,
                                   std::stop_token stop) {
  const QPointer<AppModel> self(this);
  // A sign-in waits for the browser's answer: it ends when its caller cancels it and also when the model
  // goes, so that closing the program never waits for a browser.
  std::stop_source waiting;
  // If the caller has already cancelled, this callback runs during its construction, so the work
  // starts with a stopped token. Both callbacks refer to the stop source and are declared after
  // it, which means they are destroyed before it.
  const std::stop_callback byCaller(stop, [&waiting] { waiting.request_stop(); });
  const std::stop_callback byModel(lifetime_.get_token(), [&waiting] { waiting.request_stop(); });
  auto pending = runner_.onIO(std::move(signIn), waiting.get_token());
  WorkOutcome<SignedInAccount> outcome = co_await pending;
  // Taken before the model is checked, so that a failure reaches the caller even when the model
  // has gone.
  const SignedInAccount account = outcome.value();
  if (!self) co_return;
  auto finishing = finishSignIn(platform, account.accountID, account.displayName);
  co_await finishing;
}

QCoro::Task<> AppModel::signInSpotify(std::string clientID, SignInPageReport page, std::stop_token stop) {
  // The id is saved before anything can fail: a blank one replaces the old id and is then refused
  // by the connector, while the account name and id stay.
  updateSpotifyClientID(clientID);
  auto connector = requireStored<SpotifyConnector>(storedConnectors_, MusicPlatform::spotify);
  // The work holds the connector and copies of its inputs, not the model, because it runs on
  // another thread and may still be running when the model is destroyed.
  std::function<SignedInAccount(std::stop_token)> work =
      [connector, clientID, open = browserOpener(std::move(page))](std::stop_token token) {
        return connector->startOAuthSignIn(clientID, open, token);
      };
  auto running = signInWith(MusicPlatform::spotify, std::move(work), stop);
  co_await running;
}

QCoro::Task<> AppModel::signInYouTubeOAuth(std::string clientID, std::string clientSecret,
                                           SignInPageReport page, std::stop_token stop) {
  // The mode turns to OAuth only once the sign-in has succeeded: a browser-session account keeps working
  // after a cancelled or failed attempt.
  // A secret the keychain refuses to store or delete is reported by the connector, which saves it again
  // before the browser; the client id is kept all the same.
  storeYouTubeConfig(state_.settings(MusicPlatform::youtubeMusic).youtubeAuthMode, clientID, clientSecret,
                     true);
  std::shared_ptr<const YouTubeMusicConnector> connector =
      storedAs<YouTubeMusicConnector>(storedConnectors_, MusicPlatform::youtubeMusic);
  // A copy owned by the work, not a reference to the member as youtubeCredentials() would give:
  // the sign-in may outlast the model.
  if (!connector) connector = std::make_shared<const YouTubeMusicConnector>(youtubeConnector_);
  std::function<SignedInAccount(std::stop_token)> work =
      [connector, clientID, clientSecret, open = browserOpener(std::move(page))](std::stop_token token) {
        return connector->startGoogleOAuthSignIn(clientID, clientSecret, open, token);
      };
  auto running = signInWith(MusicPlatform::youtubeMusic, std::move(work), stop);
  co_await running;
}

QCoro::Task<> AppModel::signInTidal(std::string clientID, SignInPageReport page, std::stop_token stop) {
  PlatformSettings settings = state_.settings(MusicPlatform::tidal);
  // The settings get the trimmed id. The connector receives the text as typed and itself refuses a
  // blank one.
  settings.tidalClientID = trimmedClientID(clientID);
  setPlatformSettings(MusicPlatform::tidal, std::move(settings));
  persistState();
  auto connector = requireStored<TidalConnector>(storedConnectors_, MusicPlatform::tidal);
  std::function<SignedInAccount(std::stop_token)> work =
      [connector, clientID, open = browserOpener(std::move(page))](std::stop_token token) {
        return connector->startOAuthSignIn(clientID, open, token);
      };
  auto running = signInWith(MusicPlatform::tidal, std::move(work), stop);
  co_await running;
}

// Goes through signInWith although no browser is involved, because the connector looks the account
// up and that must not block the main thread. No settings are written beforehand, so a refused
// token changes nothing.
QCoro::Task<> AppModel::saveDeezerToken(std::string token, std::stop_token stop) {
  auto connector = requireStored<DeezerConnector>(storedConnectors_, MusicPlatform::deezer);
  std::function<SignedInAccount(std::stop_token)> work = [connector, token](std::stop_token cancel) {
    return connector->saveAccessToken(token, cancel);
  };
  auto running = signInWith(MusicPlatform::deezer, std::move(work), stop);
  co_await running;
}

void AppModel::savedCredentials(std::string status) {
  persistState();
  // The status comes first: the probe pass reports the new connection state later, from the event loop.
  setStatus(std::move(status));
  // The task is not awaited: it starts here and finishes on its own through the event loop.
  refreshConnectionStates();
}

void AppModel::saveYouTubeWebSession(const std::string& cookieHeader, const std::string& authUser) {
  const YouTubeWebSessionCredentials session(cookieHeader, authUser, std::nullopt);
  // Must come before the settings change: if this throws, the mode and the account stay as they
  // were.
  youtubeCredentials().saveWebSession(session);
  PlatformSettings settings = state_.settings(MusicPlatform::youtubeMusic);
  settings.youtubeAuthMode = YouTubeAuthMode::webSession;
  // Uses the session's cleaned value, not the argument: " 2 " gives "ytm-session-2" and a blank
  // one gives "ytm-session-0".
  settings.accountID = "ytm-session-" + session.authUser;
  settings.accountName = "YouTube Music Session";
  setPlatformSettings(MusicPlatform::youtubeMusic, std::move(settings));
  savedCredentials(std::string("Saved YouTube Music browser session in the ") + kKeyringName);
}

void AppModel::saveAppleMusicWebAPI(const std::string& developerToken, const std::string& musicUserToken,
                                    const std::string& storefront) {
  // Both tokens are needed; with one blank this throws, and the Web API is not switched on.
  requireStored<AppleMusicConnector>(storedConnectors_, MusicPlatform::appleMusic)
      ->saveWebAPICredentials(AppleMusicAPICredentials(developerToken, musicUserToken));
  updateAppleMusicWebAPI(true, storefront);
  setStatus(std::string("Saved Apple Music Web API tokens in the ") + kKeyringName);
  refreshConnectionStates();
}

void AppModel::clearAppleMusicWebAPI() {
  try {
    // With no connector of this type there is nothing to delete, and the Web API is still switched
    // off below.
    if (auto connector = storedAs<AppleMusicConnector>(storedConnectors_, MusicPlatform::appleMusic))
      connector->clearWebAPICredentials();
  } catch (...) {
    // The tokens are still in the keyring: the Web API stays on and the status stays as it was.
    setError(describeFailure(std::current_exception()));
    return;
  }
  // The storefront is passed back unchanged, so a later save of tokens finds the user's choice
  // still there.
  updateAppleMusicWebAPI(false, state_.settings(MusicPlatform::appleMusic).appleMusicStorefront);
  setStatus("Cleared Apple Music Web API tokens");
  refreshConnectionStates();
}

// Answers false when the keyring cannot be read, so a caller cannot tell a locked keyring from
// missing tokens.
bool AppModel::hasAppleMusicWebAPICredentials() const {
  try {
    const auto connector = storedAs<AppleMusicConnector>(storedConnectors_, MusicPlatform::appleMusic);
    return connector && connector->hasWebAPICredentials();
  } catch (const std::exception&) {
    return false;
  }
}

// An unreadable keyring gives an empty secret instead of an exception, so that a form can still
// open.
std::string AppModel::storedYouTubeClientSecret() const {
  try {
    return youtubeCredentials().storedClientSecret();
  } catch (const std::exception&) {
    return {};
  }
}

void AppModel::saveTidalToken(const std::string& clientID, const std::string& accessToken) {
  requireStored<TidalConnector>(storedConnectors_, MusicPlatform::tidal)->saveAccessToken(accessToken);
  PlatformSettings settings = state_.settings(MusicPlatform::tidal);
  settings.tidalClientID = trimmedClientID(clientID);
  // A pasted token brings no account name, so "Tidal" stands in only when none is known; a name
  // from an earlier sign-in is kept, as is the account id.
  if (!settings.accountName) settings.accountName = "Tidal";
  setPlatformSettings(MusicPlatform::tidal, std::move(settings));
  savedCredentials(std::string("Saved Tidal access token in the ") + kKeyringName);
}

void AppModel::saveQobuzCredentials(const std::string& appID, const std::string& userAuthToken) {
  // Checks both values before the keyring is touched and holds the trimmed app id, which the
  // settings take over below.
  const QobuzCredentials credentials = QobuzCredentials::make(appID, userAuthToken);
  requireStored<QobuzConnector>(storedConnectors_, MusicPlatform::qobuz)->saveCredentials(credentials);
  PlatformSettings settings = state_.settings(MusicPlatform::qobuz);
  settings.qobuzAppID = credentials.appID;
  if (!settings.accountName) settings.accountName = "Qobuz";
  setPlatformSettings(MusicPlatform::qobuz, std::move(settings));
  savedCredentials(std::string("Saved Qobuz credentials in the ") + kKeyringName);
}

// The delete must succeed before the account is forgotten. Otherwise the settings would show no
// account while its tokens were still stored.
void AppModel::disconnectAccount(MusicPlatform platform, const std::function<void()>& removeCredentials) {
  try {
    removeCredentials();
  } catch (...) {
    // The tokens are still in the keyring: the account stays connected and says so.
    setError(describeFailure(std::current_exception()));
    return;
  }
  PlatformSettings settings = state_.settings(platform);
  // Only the account's description goes. Client ids, sync mode and the enabled flag stay for the
  // next sign-in.
  settings.accountID.reset();
  settings.accountName.reset();
  setPlatformSettings(platform, std::move(settings));
  savedCredentials("Disconnected " + std::string(displayName(platform)));
}

// When no connector of this type is stored, the delete does nothing and counts as a success, so
// the account is still forgotten. The Tidal, Qobuz and Deezer versions work the same way.
void AppModel::disconnectSpotify() {
  disconnectAccount(MusicPlatform::spotify, [this] {
    if (auto connector = storedAs<SpotifyConnector>(storedConnectors_, MusicPlatform::spotify))
      connector->disconnect();
  });
}

void AppModel::disconnectYouTube() {
  disconnectAccount(MusicPlatform::youtubeMusic, [this] { youtubeCredentials().disconnect(); });
}

void AppModel::disconnectTidal() {
  disconnectAccount(MusicPlatform::tidal, [this] {
    if (auto connector = storedAs<TidalConnector>(storedConnectors_, MusicPlatform::tidal))
      connector->disconnect();
  });
}

void AppModel::disconnectQobuz() {
  disconnectAccount(MusicPlatform::qobuz, [this] {
    if (auto connector = storedAs<QobuzConnector>(storedConnectors_, MusicPlatform::qobuz))
      connector->disconnect();
  });
}

void AppModel::disconnectDeezer() {
  disconnectAccount(MusicPlatform::deezer, [this] {
    if (auto connector = storedAs<DeezerConnector>(storedConnectors_, MusicPlatform::deezer))
      connector->disconnect();
  });
}

}  // namespace mervane
