#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/connectors/http_client.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/oauth_token_bundle.h"
#include "core/connectors/url_encoding.h"
#include "core/model/date.h"
#include "core/model/platform_settings.h"

namespace mervane {

// Which members of a token reply besides the tokens and "expires_in" a service's bundle takes.
enum class TokenReplyDetails {
  // "token_type" (else "Bearer") and "scope" (else none), as the service reports them.
  asReported,
  // Always "Bearer" and no scope.
  bearerOnly,
};

// One service's token endpoint and how its tokens are kept.
struct OAuthTokenService {
  // The complete URL of the token endpoint.
  std::string tokenURL;
  // The keychain account of the stored OAuthTokenBundle.
  std::string keychainAccount;
  // The client id that refreshes use, read from the settings as stored (not trimmed).
  std::function<std::string(const PlatformSettings&)> clientID;
  // The failure when a token is needed and no bundle is stored.
  std::string notSignedInMessage;
  // Fields added to every refresh after the standard three, read when the refresh is made; none when unset.
  std::function<QueryItems()> extraRefreshFields;
  TokenReplyDetails replyDetails = TokenReplyDetails::asReported;
  // Starts every token endpoint failure, e.g. "Spotify token exchange failed: ".
  std::string failurePrefix;
  // What follows the prefix when the endpoint answers with a status outside 200...399; a redirect is
  // followed by "HTTP <status>, " and its target (see replyDetail).
  std::function<std::string(int status, std::string_view body)> failureDetail;
};

// Gets, keeps and renews the OAuth tokens of one service. Every call reads the keychain afresh; no token is
// held in memory. Refreshes are not serialised: two callers that find the token expiring at the same time
// both refresh it, and the later store wins. Copies share the keychain and the HTTP client; every member may
// be called from any thread and blocks it. Failures are MervaneError, keychain write errors and the HTTP
// client's errors (HttpTransportError; CancellationError when `stop` is requested), passed through.
class OAuthTokenKeeper {
 public:
  using Clock = std::function<Date()>;

  OAuthTokenKeeper(OAuthTokenService service, KeychainStore keychain, std::shared_ptr<HttpClient> httpClient,
                   Clock clock = &now);

  const OAuthTokenService& service() const { return service_; }

  // The stored bundle; absent when there is none or it does not decode.
  std::optional<OAuthTokenBundle> storedBundle() const;
  // Stores the bundle, replacing any earlier one.
  void store(const OAuthTokenBundle& bundle) const;

  // POSTs the form fields to the token endpoint (60 s limit, no rate limit, no authorization header) and
  // returns the bundle of the reply without storing it. A 2xx reply whose body is a JSON object holding
  // "access_token" as text free of CR, LF and NUL gives a bundle: "refresh_token" when it is text, else
  // `fallbackRefreshToken`; the expiry the arrival time plus "expires_in" seconds when that is a number (kept
  // within about 300 years either way), else plus 3600 s; the details as the service takes them. Any other
  // 2xx reply fails with the failure prefix alone, so no token of the body reaches a message; any other
  // status with the prefix followed by the service's failure detail.
  OAuthTokenBundle requestTokens(const QueryItems& fields,
                                 const std::optional<std::string>& fallbackRefreshToken,
                                 std::stop_token stop) const;

  // Sends "grant_type" = "refresh_token", "refresh_token", "client_id" and the service's extra fields, with
  // the given refresh token as the fallback, stores the new bundle and returns it. A failure leaves the
  // stored bundle as it was.
  OAuthTokenBundle refresh(const std::string& refreshToken, const std::string& clientID,
                           std::stop_token stop) const;

  // The access token to send. Fails with the not-signed-in message when no bundle is stored. The stored token
  // comes back as it is unless `forceRefresh` is set or it expires within 90 s; then, when the bundle has a
  // refresh token and the settings' client id is not empty, the bundle is refreshed and the new token
  // returned; otherwise the stored token comes back even when it has expired.
  std::string validAccessToken(const PlatformSettings& settings, bool forceRefresh,
                               std::stop_token stop) const;

 private:
  OAuthTokenService service_;
  KeychainStore keychain_;
  std::shared_ptr<HttpClient> httpClient_;
  Clock clock_;
};

}  // namespace mervane
