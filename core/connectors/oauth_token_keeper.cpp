/*
 * Obtains tokens from a service's token endpoint and renews the stored bundle when it is due.
 * validAccessToken reads the keychain and decides; refresh builds the form fields, requestTokens
 * sends them, and bundleFromReply turns the body into a bundle that refresh then stores. The
 * keychain is written only after the reply has been accepted, so a failed request cannot replace a
 * usable bundle.
 */
#include "core/connectors/oauth_token_keeper.h"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/connectors/reply_detail.h"
#include "core/model/mervane_error.h"

namespace mervane {

namespace {

constexpr std::chrono::seconds kTokenRequestTimeout{60};
constexpr double kDefaultLifetimeSeconds = 3600;
// About 317 years: far enough for any lifetime a service grants, near enough that the expiry stays a date
// the keychain record can hold and that no conversion overflows.
constexpr double kLifetimeLimitSeconds = 1e10;

// Boost.JSON keeps numbers in three forms: 120 parses as int64, 59.9 as double, and an integer too
// large for int64 as uint64. All three have to be tried; text such as "60" gives nothing.
std::optional<double> numberOf(const boost::json::value* value) {
  if (value == nullptr) return std::nullopt;
  if (const double* d = value->if_double()) return *d;
  if (const std::int64_t* i = value->if_int64()) return static_cast<double>(*i);
  if (const std::uint64_t* u = value->if_uint64()) return static_cast<double>(*u);
  return std::nullopt;
}

std::optional<std::string> textOf(const boost::json::value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  // Copying by length keeps an embedded NUL, which fitsInAHeader must be able to see.
  const boost::json::string& text = value->get_string();
  return std::string(text.data(), text.size());
}

// A token holding a line break or NUL would break the header line it is sent in.
bool fitsInAHeader(std::string_view token) {
  // The explicit length 3 puts the NUL into the searched set; without it the view would end before
  // that character.
  return token.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::optional<OAuthTokenBundle> bundleFromReply(std::string_view body, Date receivedAt,
                                                const std::optional<std::string>& fallbackRefreshToken,
                                                TokenReplyDetails details) {
  // With an error code, malformed or empty text comes back as an error instead of an exception,
  // and the caller reports it like any other unusable reply.
  boost::system::error_code error;
  const boost::json::value reply = boost::json::parse(body, error);
  if (error || !reply.is_object()) return std::nullopt;
  const boost::json::object& members = reply.get_object();
  std::optional<std::string> accessToken = textOf(members.if_contains("access_token"));
  if (!accessToken || !fitsInAHeader(*accessToken)) return std::nullopt;

  // The clamp has to come before the cast, because converting a double such as 1e300 to int64 is
  // undefined. Rounding down then means a fraction never lengthens the life: 59.9 becomes 59 and
  // -0.5 becomes -1.
  const double lifetime =
      std::clamp(numberOf(members.if_contains("expires_in")).value_or(kDefaultLifetimeSeconds),
                 -kLifetimeLimitSeconds, kLifetimeLimitSeconds);
  OAuthTokenBundle bundle{
      .accessToken = std::move(*accessToken),
      .refreshToken = textOf(members.if_contains("refresh_token")),
      .expiresAt = receivedAt + std::chrono::seconds(static_cast<std::int64_t>(std::floor(lifetime))),
      .tokenType = "Bearer",
      .scope = std::nullopt,
  };
  // A service may omit the refresh token when the old one stays valid. Without this step the new
  // bundle would replace the stored one and lose the means to refresh again.
  if (!bundle.refreshToken) bundle.refreshToken = fallbackRefreshToken;
  if (details == TokenReplyDetails::asReported) {
    if (std::optional<std::string> type = textOf(members.if_contains("token_type"))) {
      bundle.tokenType = std::move(*type);
    }
    bundle.scope = textOf(members.if_contains("scope"));
  }
  return bundle;
}

}  // namespace

OAuthTokenKeeper::OAuthTokenKeeper(OAuthTokenService service, KeychainStore keychain,
                                   std::shared_ptr<HttpClient> httpClient, Clock clock)
    : service_(std::move(service)),
      keychain_(std::move(keychain)),
      httpClient_(std::move(httpClient)),
      clock_(std::move(clock)) {}

std::optional<OAuthTokenBundle> OAuthTokenKeeper::storedBundle() const {
  return keychain_.getCodable<OAuthTokenBundle>(service_.keychainAccount);
}

void OAuthTokenKeeper::store(const OAuthTokenBundle& bundle) const {
  keychain_.setCodable(bundle, service_.keychainAccount);
}

OAuthTokenBundle OAuthTokenKeeper::requestTokens(const QueryItems& fields,
                                                 const std::optional<std::string>& fallbackRefreshToken,
                                                 std::stop_token stop) const {
  const HttpRequest request{
      .method = "POST",
      .url = service_.tokenURL,
      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
      .body = formEncode(fields),
      .timeout = kTokenRequestTimeout,
  };
  const HttpResponse response = httpClient_->send(request, std::move(stop));
  const Date receivedAt = clock_();
  // Redirects are handled ahead of the general failure so that the message can name the target.
  // The form fields, which may include a refresh token, are not sent on to it.
  if (response.status >= 300 && response.status <= 399) {
    throw MervaneError(service_.failurePrefix + "HTTP " + std::to_string(response.status) + ", " +
                       replyDetail(response, kRedirectTargetCodePoints));
  }
  if (response.status < 200 || response.status > 299) {
    throw MervaneError(service_.failurePrefix + service_.failureDetail(response.status, response.body));
  }
  std::optional<OAuthTokenBundle> bundle =
      bundleFromReply(response.body, receivedAt, fallbackRefreshToken, service_.replyDetails);
  if (!bundle) throw MervaneError(service_.failurePrefix);
  return std::move(*bundle);
}

OAuthTokenBundle OAuthTokenKeeper::refresh(const std::string& refreshToken, const std::string& clientID,
                                           std::stop_token stop) const {
  QueryItems fields{
      {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}, {"client_id", clientID}};
  // Calling an unset std::function throws std::bad_function_call, hence the check.
  if (service_.extraRefreshFields) {
    for (auto& field : service_.extraRefreshFields())
      fields.push_back(std::move(field));
  }
  OAuthTokenBundle bundle = requestTokens(fields, refreshToken, std::move(stop));
  store(bundle);
  return bundle;
}

std::string OAuthTokenKeeper::validAccessToken(const PlatformSettings& settings, bool forceRefresh,
                                               std::stop_token stop) const {
  std::optional<OAuthTokenBundle> bundle = storedBundle();
  if (!bundle) throw MervaneError(service_.notSignedInMessage);
  // The injected clock is used here, the same one that dates new bundles. With 91 s left the
  // stored token is returned; with 90 s left it is due.
  if (!forceRefresh && !bundle->isExpiredOrExpiringSoon(clock_())) return std::move(bundle->accessToken);
  const std::string clientID = service_.clientID(settings);
  if (bundle->refreshToken && !clientID.empty()) {
    return refresh(*bundle->refreshToken, clientID, std::move(stop)).accessToken;
  }
  // The move is explicit because a member of a local object is not moved from implicitly on
  // return.
  return std::move(bundle->accessToken);
}

}  // namespace mervane
