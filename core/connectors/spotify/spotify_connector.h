#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/connectors/http_client.h"
#include "core/connectors/keychain_accounts.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/music_platform_connector.h"
#include "core/connectors/oauth_token_keeper.h"
#include "core/connectors/pkce_sign_in.h"
#include "core/connectors/request_rate_limiter.h"
#include "core/model/date.h"

namespace mervane {

// The connector of Spotify, over the Spotify Web API on behalf of the user's own developer application: the
// user enters its Client ID and signs in with the OAuth authorization-code flow with PKCE, so no client
// secret is held. The token bundle lives in the keychain under "spotify.oauth" and is read afresh by every
// operation. Copies share the rate limiter, the HTTP client and the keychain; every operation may run on any
// thread, blocks it, and ends with CancellationError when its `stop` is requested during a wait or a request.
class SpotifyConnector final : public MusicPlatformConnector {
 public:
  static constexpr std::string_view kKeychainAccount = kSpotifyOAuthKeychainAccount;
  static constexpr std::uint16_t kLoopbackPort = 43821;
  static constexpr std::string_view kRedirectURI = "http://127.0.0.1:43821/callback";
  static constexpr std::string_view kAccountsBaseURL = "https://accounts.spotify.com";
  static constexpr std::string_view kWebAPIBaseURL = "https://api.spotify.com";
  // Six Web API requests a second at most, across all copies of one connector.
  static constexpr double kRequestsPerSecond = 6;

  // The seven scopes the sign-in asks for, joined by one blank.
  static const std::string& scopes();

  // Sleeps the given nanoseconds; false when it ended early because `stop` was requested.
  using Sleeper = RequestRateLimiter::Sleeper;

  // Where and how the connector reaches the service. The defaults are the real service, the process's
  // shared HTTP client, the system clock, a real cancellable sleep and a new limiter of six requests a
  // second.
  struct Environment {
    // OAuth server ("/authorize", "/api/token") and Web API base ("/v1/..."), scheme included.
    std::string accountsBaseURL{kAccountsBaseURL};
    std::string webAPIBaseURL{kWebAPIBaseURL};
    std::shared_ptr<HttpClient> httpClient = sharedHttpClient();
    OAuthTokenKeeper::Clock clock = &now;
    Sleeper sleeper = &RequestRateLimiter::sleepUnlessStopped;
    std::shared_ptr<RequestRateLimiter> rateLimiter =
        std::make_shared<RequestRateLimiter>(kRequestsPerSecond);
  };

  // The connector of the real service; fails only when the process's shared HTTP client cannot be made.
  explicit SpotifyConnector(KeychainStore keychain);
  SpotifyConnector(KeychainStore keychain, Environment environment);

  MusicPlatform platform() const override { return MusicPlatform::spotify; }
  const KeychainStore& keychain() const { return keychain_; }
  const std::shared_ptr<RequestRateLimiter>& rateLimiter() const { return rateLimiter_; }

  // From the stored bundle alone, without any request: connected (the settings' account name, else
  // "Spotify") when one is stored; otherwise needsSetup "Add Spotify Client ID & Sign In" when the settings'
  // Client ID is empty (untrimmed, so blanks count as an id), else disconnected. Never throws.
  PlatformConnectionState connectionState(const PlatformSettings& settings,
                                          std::stop_token stop) const override;

  // Reading, search and apply are not built yet: each throws MervaneError
  // "Spotify is not available in this version of Mervane.".
  PlatformSnapshot fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const override;
  std::optional<PlatformTrackRef> searchTrack(const Track& track, const PlatformSettings& settings,
                                              const TrackMatcher& matcher,
                                              std::stop_token stop) const override;
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                             const PlatformSettings& settings, const TrackMatcher& matcher,
                             MatchCache matchCache, const SyncProgressHandler& onProgress,
                             std::stop_token stop) const override;

  // Browser sign-in on 127.0.0.1:43821: exchanges the code for tokens, stores the bundle (before the user is
  // looked up, so a failed lookup leaves it stored) and returns the signed-in user. `openURL` gets the
  // authorization URL once the listener is ready. Fails with the service's sign-in texts, the token endpoint
  // failure "Spotify token exchange failed: ...", the lookup's errors, or the listener's, passed through.
  SignedInAccount startOAuthSignIn(const std::string& clientID, const URLOpener& openURL,
                                   std::stop_token stop) const;

  // Deletes the stored bundle and ignores the outcome; the service is not told.
  void disconnect() const;

  // The signed-in user from GET "/v1/me": its "id" and, as display name, its "display_name" when that is a
  // non-empty text, else the id. Fails with "Could not read Spotify user profile." when the reply has no
  // text "id", or with the request's errors.
  SignedInAccount fetchCurrentUser(const PlatformSettings& settings, std::stop_token stop) const;

  // The access token to send, refreshed when it expires within 90 s or `forceRefresh` is set (see
  // OAuthTokenKeeper::validAccessToken); "Spotify is not signed in. Open Connections & Master to sign in."
  // without a stored bundle.
  std::string validAccessToken(const PlatformSettings& settings, bool forceRefresh,
                               std::stop_token stop) const;

  // The one path to the Web API. Sends `method` to `url` (a complete address on the Web API base) with the
  // bearer token and, when given, `jsonBody` as compact JSON, one attempt after another, each after a turn
  // on the rate limiter, and returns the body of the first 2xx reply. A 401 is retried once after a forced
  // refresh; a 429 waits its "Retry-After" (up to four times) and 502, 503 and 504 wait 1, 2 and 4 s (up to
  // three times, within the same four); so at most six requests go out. Failures: "Spotify session expired.
  // Sign in again in Connections & Master." (a second 401), "Spotify rate-limited requests for <n>s. Pause
  // and try again shortly." (a wait of more than 60 s asked), "Spotify API error (HTTP <status>): " + the
  // first 240 characters of the body (any other failure), the token errors, and the HTTP client's errors.
  std::string apiRequest(std::string_view method, const std::string& url,
                         const std::optional<boost::json::value>& jsonBody, const PlatformSettings& settings,
                         std::stop_token stop) const;

  // What a 429 reply's "Retry-After" asks for: a wait, or, when it asks for more than 60 s, no wait and the
  // seconds asked (truncated toward zero; values beyond the 64-bit range give its largest value).
  struct RetryAfterWait {
    std::uint64_t nanoseconds = 0;
    std::optional<std::int64_t> refusedSeconds;

    friend bool operator==(const RetryAfterWait&, const RetryAfterWait&) = default;
  };
  // After an optional leading "+", the whole text must be a decimal floating-point number (or "inf",
  // "nan"); anything else, blanks around a number and dates included, waits 2.5 s, and an absent header
  // counts as "2". A number waits itself clamped to 1...60 s (NaN as 60) plus 0.5 s.
  static RetryAfterWait retryAfterWait(const std::optional<std::string>& retryAfter);

 private:
  [[noreturn]] void failNotBuilt() const;
  void sleep(std::uint64_t nanoseconds, std::stop_token stop) const;

  KeychainStore keychain_;
  std::string accountsBaseURL_;
  std::string webAPIBaseURL_;
  std::shared_ptr<HttpClient> httpClient_;
  Sleeper sleeper_;
  std::shared_ptr<RequestRateLimiter> rateLimiter_;
  OAuthTokenKeeper tokens_;
};

}  // namespace mervane
