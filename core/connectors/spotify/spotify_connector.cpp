#include "core/connectors/spotify/spotify_connector.h"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "core/connectors/body_excerpt.h"
#include "core/connectors/cancellation_error.h"
#include "core/connectors/url_encoding.h"
#include "core/model/mervane_error.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

constexpr std::string_view kNotSignedIn = "Spotify is not signed in. Open Connections & Master to sign in.";
constexpr std::string_view kSessionExpired =
    "Spotify session expired. Sign in again in Connections & Master.";
constexpr std::string_view kUnreadableProfile = "Could not read Spotify user profile.";
constexpr std::chrono::seconds kRequestTimeout{60};
constexpr std::size_t kErrorExcerptCodePoints = 240;
// Waits of one call, 429 and gateway replies together; gateway replies get only the first three.
constexpr int kMaxRateLimitWaits = 4;
constexpr int kMaxGatewayWaits = 3;
constexpr double kMaxRetryAfterSeconds = 60;

const PKCESignInTexts kSignInTexts{
    .missingClientID = "Enter your Spotify Developer App Client ID first.",
    .cannotBuildURL = "Could not construct Spotify authorization URL.",
    .failedPrefix = "Spotify sign-in failed: ",
    .stateMismatch = "Spotify authorization response failed state validation.",
};

OAuthTokenService tokenService(const std::string& accountsBaseURL) {
  return OAuthTokenService{
      .tokenURL = accountsBaseURL + "/api/token",
      .keychainAccount = std::string(SpotifyConnector::kKeychainAccount),
      .clientID = [](const PlatformSettings& settings) { return settings.spotifyClientID; },
      .notSignedInMessage = std::string(kNotSignedIn),
      .extraRefreshFields = nullptr,
      .replyDetails = TokenReplyDetails::asReported,
      .failurePrefix = "Spotify token exchange failed: ",
      .failureDetail =
          [](int status, std::string_view body) {
            return isValidUTF8(body) ? std::string(body) : "HTTP " + std::to_string(status);
          },
  };
}

// from_chars leaves the value unset when the number lies beyond the range of double; whether it overflowed
// or underflowed follows from the decimal exponent of its first significant digit.
double outOfRangeValue(std::string_view number) {
  const bool negative = !number.empty() && number.front() == '-';
  if (negative) number.remove_prefix(1);
  std::int64_t exponent = 0;
  bool significant = false;
  bool fraction = false;
  std::size_t i = 0;
  for (; i < number.size(); ++i) {
    const char c = number[i];
    if (c == '.') {
      fraction = true;
    } else if (c < '0' || c > '9') {
      break;
    } else if (!significant) {
      if (fraction) --exponent;
      significant = c != '0';
    } else if (!fraction) {
      ++exponent;
    }
  }
  if (i < number.size()) {
    std::int64_t written = 0;
    const bool negativeExponent = i + 1 < number.size() && number[i + 1] == '-';
    for (++i; i < number.size(); ++i) {
      if (number[i] >= '0' && number[i] <= '9')
        written = std::min<std::int64_t>(written * 10 + (number[i] - '0'), 1'000'000'000'000);
    }
    exponent += negativeExponent ? -written : written;
  }
  const double magnitude = exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

std::optional<double> parseRetryAfterSeconds(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const std::from_chars_result result =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (result.ptr != text.data() + text.size()) return std::nullopt;
  if (result.ec == std::errc::result_out_of_range) return outOfRangeValue(text);
  if (result.ec != std::errc()) return std::nullopt;
  return value;
}

std::uint64_t nanosecondsOf(double seconds) {
  return static_cast<std::uint64_t>(seconds * 1e9);
}

}  // namespace

const std::string& SpotifyConnector::scopes() {
  static const std::string joined =
      "user-library-read user-library-modify playlist-read-private playlist-read-collaborative "
      "playlist-modify-public playlist-modify-private user-read-private";
  return joined;
}

SpotifyConnector::SpotifyConnector(KeychainStore keychain)
    : SpotifyConnector(std::move(keychain), Environment{}) {}

SpotifyConnector::SpotifyConnector(KeychainStore keychain, Environment environment)
    : keychain_(std::move(keychain)),
      accountsBaseURL_(std::move(environment.accountsBaseURL)),
      webAPIBaseURL_(std::move(environment.webAPIBaseURL)),
      httpClient_(std::move(environment.httpClient)),
      sleeper_(std::move(environment.sleeper)),
      rateLimiter_(std::move(environment.rateLimiter)),
      tokens_(tokenService(accountsBaseURL_), keychain_, httpClient_, std::move(environment.clock)) {}

PlatformConnectionState SpotifyConnector::connectionState(const PlatformSettings& settings,
                                                          std::stop_token) const {
  if (tokens_.storedBundle())
    return PlatformConnectionState::connected(settings.accountName.value_or("Spotify"));
  if (settings.spotifyClientID.empty()) {
    return PlatformConnectionState::needsSetup("Add Spotify Client ID & Sign In");
  }
  return PlatformConnectionState::disconnected();
}

PlatformSnapshot SpotifyConnector::fetchSnapshot(const PlatformSettings&, std::stop_token) const {
  failNotBuilt();
}

std::optional<PlatformTrackRef> SpotifyConnector::searchTrack(const Track&, const PlatformSettings&,
                                                              const TrackMatcher&, std::stop_token) const {
  failNotBuilt();
}

PlatformApplyOutcome SpotifyConnector::apply(const PlatformSyncPlan&, const MusicLibrary&,
                                             const PlatformSettings&, const TrackMatcher&, MatchCache,
                                             const SyncProgressHandler&, std::stop_token) const {
  failNotBuilt();
}

void SpotifyConnector::failNotBuilt() const {
  throw MervaneError("Spotify is not available in this version of Mervane.");
}

SignedInAccount SpotifyConnector::startOAuthSignIn(const std::string& clientID, const URLOpener& openURL,
                                                   std::stop_token stop) const {
  const AuthorizationURLBuilder buildURL = [this](const PKCEAuthorizationRequest& request) {
    return urlWithQueryItems(accountsBaseURL_, "/authorize",
                             {{"client_id", request.clientID},
                              {"response_type", "code"},
                              {"redirect_uri", request.redirectURI},
                              {"code_challenge_method", "S256"},
                              {"code_challenge", request.codeChallenge},
                              {"state", request.state},
                              {"scope", scopes()},
                              {"show_dialog", "true"}});
  };
  const PKCEAuthorizationGrant grant =
      runPKCESignIn(clientID, kLoopbackPort, buildURL, kSignInTexts, openURL, stop);
  const OAuthTokenBundle bundle = tokens_.requestTokens({{"grant_type", "authorization_code"},
                                                         {"code", grant.code},
                                                         {"redirect_uri", std::string(kRedirectURI)},
                                                         {"client_id", grant.clientID},
                                                         {"code_verifier", grant.codeVerifier}},
                                                        std::nullopt, stop);
  tokens_.store(bundle);
  PlatformSettings settings;
  settings.spotifyClientID = grant.clientID;
  return fetchCurrentUser(settings, std::move(stop));
}

void SpotifyConnector::disconnect() const {
  keychain_.remove(kKeychainAccount);
}

SignedInAccount SpotifyConnector::fetchCurrentUser(const PlatformSettings& settings,
                                                   std::stop_token stop) const {
  const std::string body =
      apiRequest("GET", webAPIBaseURL_ + "/v1/me", std::nullopt, settings, std::move(stop));
  boost::system::error_code error;
  const boost::json::value reply = boost::json::parse(body, error);
  const boost::json::object* profile = error ? nullptr : reply.if_object();
  const boost::json::value* id = profile != nullptr ? profile->if_contains("id") : nullptr;
  if (id == nullptr || !id->is_string()) throw MervaneError(std::string(kUnreadableProfile));

  SignedInAccount account{.accountID = std::string(std::string_view(id->get_string())), .displayName = {}};
  const boost::json::value* name = profile->if_contains("display_name");
  if (name != nullptr && name->is_string() && !name->get_string().empty()) {
    account.displayName = toNFC(std::string_view(name->get_string()));
  } else {
    account.displayName = account.accountID;
  }
  return account;
}

std::string SpotifyConnector::validAccessToken(const PlatformSettings& settings, bool forceRefresh,
                                               std::stop_token stop) const {
  return tokens_.validAccessToken(settings, forceRefresh, std::move(stop));
}

SpotifyConnector::RetryAfterWait SpotifyConnector::retryAfterWait(
    const std::optional<std::string>& retryAfter) {
  const std::optional<double> seconds = parseRetryAfterSeconds(retryAfter.value_or("2"));
  if (!seconds) return RetryAfterWait{.nanoseconds = nanosecondsOf(2.5), .refusedSeconds = std::nullopt};
  if (*seconds > kMaxRetryAfterSeconds) {
    // 2^63 and beyond, infinity included, do not fit the integer the message shows.
    constexpr double kBeyondInt64 = 9223372036854775808.0;
    const std::int64_t shown = *seconds >= kBeyondInt64 ? std::numeric_limits<std::int64_t>::max()
                                                        : static_cast<std::int64_t>(*seconds);
    return RetryAfterWait{.nanoseconds = 0, .refusedSeconds = shown};
  }
  const double clamped =
      std::isnan(*seconds) ? kMaxRetryAfterSeconds : std::clamp(*seconds, 1.0, kMaxRetryAfterSeconds);
  return RetryAfterWait{.nanoseconds = nanosecondsOf(clamped + 0.5), .refusedSeconds = std::nullopt};
}

void SpotifyConnector::sleep(std::uint64_t nanoseconds, std::stop_token stop) const {
  if (stop.stop_requested() || !sleeper_(nanoseconds, stop)) throw CancellationError();
}

std::string SpotifyConnector::apiRequest(std::string_view method, const std::string& url,
                                         const std::optional<boost::json::value>& jsonBody,
                                         const PlatformSettings& settings, std::stop_token stop) const {
  HttpRequest request{
      .method = std::string(method), .url = url, .headers = {}, .body = {}, .timeout = kRequestTimeout};
  if (jsonBody) request.body = boost::json::serialize(*jsonBody);

  int waits = 0;
  bool refreshed = false;
  while (true) {
    if (stop.stop_requested()) throw CancellationError();
    const std::string token = tokens_.validAccessToken(settings, false, stop);
    rateLimiter_->waitTurn(stop);
    request.headers = {{"Authorization", "Bearer " + token}};
    if (jsonBody) request.headers.push_back({"Content-Type", "application/json"});
    const HttpResponse response = httpClient_->send(request, stop);
    const int status = response.status;

    if (status == 401 && !refreshed) {
      tokens_.validAccessToken(settings, true, stop);
      refreshed = true;
      continue;
    }
    if (status == 429 && waits < kMaxRateLimitWaits) {
      const RetryAfterWait wait = retryAfterWait(response.header("Retry-After"));
      if (wait.refusedSeconds) {
        throw MervaneError("Spotify rate-limited requests for " + std::to_string(*wait.refusedSeconds) +
                           "s. Pause and try again shortly.");
      }
      sleep(wait.nanoseconds, stop);
      ++waits;
      continue;
    }
    if ((status == 502 || status == 503 || status == 504) && waits < kMaxGatewayWaits) {
      sleep(std::uint64_t{1'000'000'000} << waits, stop);
      ++waits;
      continue;
    }
    if (status == 401) throw MervaneError(std::string(kSessionExpired));
    if (status >= 200 && status <= 299) return response.body;
    throw MervaneError("Spotify API error (HTTP " + std::to_string(status) +
                       "): " + std::string(utf8Excerpt(response.body, kErrorExcerptCodePoints).value_or("")));
  }
}

}  // namespace mervane
