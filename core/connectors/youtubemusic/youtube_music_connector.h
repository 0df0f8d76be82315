#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/connectors/http_client.h"
#include "core/connectors/keychain_accounts.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/music_platform_connector.h"
#include "core/connectors/request_rate_limiter.h"
#include "core/connectors/youtubemusic/youtube_web_session_credentials.h"
#include "core/model/date.h"

namespace mervane {

// The connector of YouTube Music. It works in one of two modes, chosen afresh on every call from the
// settings' `youtubeAuthMode`: a browser session the user pastes (a Cookie header and an account index),
// used on the web client's own API with a signature per request, or the user's own Google OAuth client on
// the Data API. Credentials live in the keychain and are read afresh by every operation. Copies share the
// rate limiter (250 ms between requests), the HTTP client and the keychain; every operation may run on any
// thread, blocks it, and ends with CancellationError when its `stop` is requested during a wait or a request.
class YouTubeMusicConnector final : public MusicPlatformConnector {
 public:
  static constexpr std::string_view kOAuthKeychainAccount = kYouTubeOAuthKeychainAccount;
  static constexpr std::string_view kOAuthClientSecretAccount = kYouTubeOAuthClientSecretKeychainAccount;
  static constexpr std::string_view kWebSessionKeychainAccount = kYouTubeWebSessionKeychainAccount;
  static constexpr std::uint16_t kLoopbackPort = 43822;
  static constexpr std::string_view kRedirectURI = "http://127.0.0.1:43822/callback";
  // Scheme and host of the web client, without a path or a trailing "/".
  static constexpr std::string_view kWebClientOrigin = "https://music.youtube.com";
  // Four requests a second at most (250,000,000 ns apart), across all copies of one connector.
  static constexpr double kRequestsPerSecond = 4;

  // Sleeps the given nanoseconds; false when it ended early because `stop` was requested.
  using Sleeper = RequestRateLimiter::Sleeper;
  using Clock = std::function<Date()>;

  // Where and how the connector reaches the service. The defaults are the real web client, the process's
  // shared HTTP client, the system clock, a real cancellable sleep and a new limiter of four requests a
  // second.
  struct Environment {
    // Signed as the requests' origin, sent as Origin, X-Origin and the base of Referer and of the API
    // address, and the base of the songs' watch addresses; scheme included.
    std::string webClientOrigin{kWebClientOrigin};
    std::shared_ptr<HttpClient> httpClient = sharedHttpClient();
    Clock clock = &now;
    Sleeper sleeper = &RequestRateLimiter::sleepUnlessStopped;
    std::shared_ptr<RequestRateLimiter> rateLimiter =
        std::make_shared<RequestRateLimiter>(kRequestsPerSecond);
  };

  // The connector of the real service; fails only when the process's shared HTTP client cannot be made.
  explicit YouTubeMusicConnector(KeychainStore keychain);
  YouTubeMusicConnector(KeychainStore keychain, Environment environment);

  MusicPlatform platform() const override { return MusicPlatform::youtubeMusic; }
  const KeychainStore& keychain() const { return keychain_; }
  const std::shared_ptr<RequestRateLimiter>& rateLimiter() const { return rateLimiter_; }
  const std::string& webClientOrigin() const { return webClientOrigin_; }

  // Stores the Google OAuth client secret, trimmed of white space and line breaks, as UTF-8 text under
  // "youtube.oauth.client_secret"; a secret that is blank after trimming deletes that item instead (a
  // refused delete is ignored). A refused write throws the keychain store's MervaneError.
  void saveClientSecret(std::string_view secret) const;
  // The stored client secret as stored; "" when none is stored or it is not UTF-8.
  std::string storedClientSecret() const;

  // Stores the browser session as compact JSON under "youtube.websession". Refuses, storing nothing and
  // keeping an earlier session, a cookie header or account index holding CR, LF or NUL ("Credentials must
  // not contain line breaks."), and a session whose cookie header is empty or holds no session cookie
  // ("Cookie header must include SAPISID or __Secure-3PAPISID from <web client host>."). A refused write
  // throws the keychain store's MervaneError.
  void saveWebSession(const YouTubeWebSessionCredentials& session) const;

  // Deletes the Google token bundle and the browser session, whatever the mode, and ignores the outcome;
  // the client secret stays.
  void disconnect() const;

  // From the keychain alone, without a request or a limiter turn. Browser-session mode: connected (the
  // settings' account name, else "YouTube Music (Web Session)") when a session with a non-empty cookie
  // header and a session cookie is stored, else needsSetup "Paste YouTube Music Cookie or Switch to OAuth".
  // OAuth mode: connected (the account name, else "YouTube Music (OAuth)") when a token bundle is stored,
  // whatever its expiry, else needsSetup "Add Google OAuth Client ID & Sign In". Never throws.
  PlatformConnectionState connectionState(const PlatformSettings& settings,
                                          std::stop_token stop) const override;

  // Browser-session mode: the liked songs ("FEmusic_liked_videos"; in the library and favourites) and the
  // library playlists ("FEmusic_liked_playlists") with their songs, each list read page by page while the
  // service offers a continuation that this list has not followed yet. Each song once: a liked record wins,
  // then the first playlist that lists it (a playlist-only song is neither in the library nor a favourite).
  // The account id is "ytm-session-" + the stored account index ("0" without a readable session), the
  // account name the settings' one, else "YouTube Music (Session)". Any request error ends the read and is
  // thrown unchanged; a list of more than 2,000 pages fails it with "YouTube Music returned more pages than
  // Mervane can read." OAuth mode is not available yet and throws.
  PlatformSnapshot fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const override;

  // Not available yet: throws MervaneError.
  std::optional<PlatformTrackRef> searchTrack(const Track& track, const PlatformSettings& settings,
                                              const TrackMatcher& matcher,
                                              std::stop_token stop) const override;
  // Not available yet: throws MervaneError.
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                             const PlatformSettings& settings, const TrackMatcher& matcher,
                             MatchCache matchCache, const SyncProgressHandler& onProgress,
                             std::stop_token stop) const override;

  // The Authorization value of a browser-session request: "SAPISIDHASH <timestamp>_" followed by the SHA-1,
  // in 40 lower-case hexadecimal digits, of "<timestamp> <sapisid> <origin>". `timestamp` is in whole
  // seconds since 1970.
  static std::string sapisidHashHeader(std::string_view sapisid, std::string_view origin,
                                       std::int64_t timestamp);

  // The one path to the web client's API: POSTs `body` with its "context" set to the web client's identity
  // to origin + "/youtubei/v1/" + `endpoint` + "?prettyPrint=false" (and, for a non-empty `continuation`,
  // "&ctoken=<token>&continuation=<token>&type=next", the token percent-encoded), with the stored session's
  // cookie and account index and a signature over the current time, after one limiter turn. 502, 503 and
  // 504 are sent again after 1 s and after 2 s, each time signed anew. Returns the reply's top-level
  // object. Failures: "YouTube Music browser session is not configured. Open Connections & Master." (no
  // usable session; nothing sent, no limiter turn), "Invalid YouTube Music endpoint.", "YouTube Music
  // session request failed (HTTP <status>). Refresh your browser cookie in Connections." (any other
  // status outside 2xx), "YouTube Music returned an unreadable response." (a 2xx body that is not a JSON
  // object), and the HTTP client's errors, unchanged and not retried.
  boost::json::object innertubePost(std::string_view endpoint, boost::json::object body,
                                    const std::optional<std::string>& continuation,
                                    std::stop_token stop) const;

 private:
  // Reads one paged "browse" list: the first page for `browseID`, then every continuation the pages
  // offer, calling `each` with every page in order.
  void forEachBrowsePage(std::string_view browseID, std::stop_token stop,
                         const std::function<void(const boost::json::value& page)>& each) const;
  PlatformSnapshot fetchInnertubeSnapshot(const PlatformSettings& settings, std::stop_token stop) const;
  void sleep(std::uint64_t nanoseconds, std::stop_token stop) const;

  KeychainStore keychain_;
  std::string webClientOrigin_;
  std::shared_ptr<HttpClient> httpClient_;
  Clock clock_;
  Sleeper sleeper_;
  std::shared_ptr<RequestRateLimiter> rateLimiter_;
};

}  // namespace mervane
