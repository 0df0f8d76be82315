/*
 * Tests the Spotify connector after sign-in: connection probe, disconnect, profile lookup, token
 * refresh, and the request loop with its retries and cancellation. Most tests put a token bundle
 * straight into an in-memory keychain, script replies on a fake HTTP service, call the connector
 * and compare the result with the recorded requests, waits and limiter slots. The connector reads
 * its token from the keychain for each attempt, so the keychain is the state that links one call
 * to the next. Time is faked throughout except in the last test, which interrupts a real wait.
 */
#include "core/connectors/spotify/spotify_connector.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "core/connectors/http_client.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_spotify_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/support/failure_message.h"
#include "tests/support/printers.h"

using namespace mervane;
using mervane::test::failureMessage;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// The connector and the fake service both read a clock that starts here, so they agree on when a
// token expires.
const Date kStart = Date{sys_days{2030y / January / 1}};
constexpr std::uint64_t kSecond = 1'000'000'000;

// The connector against a FakeSpotifyService, with a clock the test sets, waits that are recorded instead of
// slept, and a limiter whose clock stands still, so that every slot after the first is a recorded sleep.
class SpotifyConnectorTest : public ::testing::Test {
 protected:
  // Called while connector_ is being initialized, so service_ and limiter_, whose values it copies
  // out, must be declared before connector_. The lambdas keep the fixture's this pointer and read
  // clock_ and waits_ when they run.
  SpotifyConnector::Environment environment() {
    return SpotifyConnector::Environment{
        .accountsBaseURL = service_.baseURL(),
        .webAPIBaseURL = service_.baseURL(),
        .httpClient = std::make_shared<CurlHttpClient>(),
        .clock = [this] { return clock_.load(); },
        .sleeper =
            [this](std::uint64_t nanoseconds, std::stop_token) {
              std::lock_guard lock(mutex_);
              waits_.push_back(nanoseconds);
              // True tells the connector that the wait ran to its end; false would make it throw
              // CancellationError.
              return true;
            },
        .rateLimiter = limiter_,
    };
  }

  // Skips the browser by storing a freshly issued bundle directly. On a new service its access
  // token is number 1, the number the bearer checks expect.
  void signIn() {
    keychain_.setCodable(service_.accounts().issueTokens(), SpotifyConnector::kKeychainAccount);
  }
  std::optional<OAuthTokenBundle> stored() const {
    return keychain_.getCodable<OAuthTokenBundle>(SpotifyConnector::kKeychainAccount);
  }
  std::vector<std::uint64_t> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  // With the limiter's clock fixed at 0, each slot taken moves the next free time on by one
  // interval. After three slots it stands at 3 × 166,666,666 ns, and the division gives 3.
  std::uint64_t limiterSlots() const { return limiter_->nextAvailableNs() / limiter_->minIntervalNs(); }

  std::atomic<Date> clock_{kStart};
  FakeSpotifyService service_{"spotify-client", [this] { return clock_.load(); }};
  // Kept beside the store so that tests can delete items behind its back or make removals fail.
  std::shared_ptr<InMemoryKeychainBackend> backend_ = std::make_shared<InMemoryKeychainBackend>();
  KeychainStore keychain_{"test-service", backend_};
  std::shared_ptr<RequestRateLimiter> limiter_ = std::make_shared<RequestRateLimiter>(
      SpotifyConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
      [](std::uint64_t, std::stop_token) { return true; });
  std::mutex mutex_;
  std::vector<std::uint64_t> waits_;
  SpotifyConnector connector_{keychain_, environment()};
  // The client ID must equal the one service_ was built with, since it is sent along when a token
  // is refreshed.
  PlatformSettings settings_ = [] {
    PlatformSettings settings;
    settings.spotifyClientID = "spotify-client";
    return settings;
  }();
};

TEST(SpotifyConnectorValues, ConstantsAndTheSharedLimiterOfTheRealConnector) {
  EXPECT_EQ(SpotifyConnector::scopes(),
            "user-library-read user-library-modify playlist-read-private playlist-read-collaborative "
            "playlist-modify-public playlist-modify-private user-read-private");
  EXPECT_EQ(SpotifyConnector::kKeychainAccount, "spotify.oauth");
  EXPECT_EQ(SpotifyConnector::kLoopbackPort, 43821);
  EXPECT_EQ(SpotifyConnector::kRedirectURI, "http://127.0.0.1:43821/callback");
  EXPECT_EQ(SpotifyConnector::Environment{}.loopbackPort, SpotifyConnector::kLoopbackPort)
      << "the real sign-in's port";

  const SpotifyConnector connector(
      KeychainStore("test-service", std::make_shared<InMemoryKeychainBackend>()));
  EXPECT_EQ(connector.platform(), MusicPlatform::spotify);
  // A sixth of a second in nanoseconds, rounded down, which allows six requests a second.
  EXPECT_EQ(connector.rateLimiter()->minIntervalNs(), 166'666'666u);
  EXPECT_EQ(connector.rateLimiter()->nextAvailableNs(), 0u);
  // Copies share one limiter and so one request budget, while a connector built separately starts
  // its own.
  const SpotifyConnector copy = connector;
  EXPECT_EQ(copy.rateLimiter(), connector.rateLimiter());
  const SpotifyConnector other(KeychainStore("test-service", std::make_shared<InMemoryKeychainBackend>()));
  EXPECT_NE(other.rateLimiter(), connector.rateLimiter());
}

TEST_F(SpotifyConnectorTest, ProbeAnswersFromTheStoredBundleAloneWithoutARequest) {
  // The undecodable item is JSON cut off in the middle: an entry exists in the keychain but yields
  // no bundle.
  enum class Item { none, bundle, undecodable };
  struct Case {
    Item item;
    std::optional<std::string> accountName;
    std::string clientID;
    PlatformConnectionState expected;
  };
  // A readable bundle wins whatever the client ID is, and the account name only labels that
  // connection. Without one, only an empty client ID gives needsSetup; two spaces already give
  // disconnected, as the probe does not trim.
  const Case cases[] = {
      {Item::bundle, std::nullopt, "spotify-client", PlatformConnectionState::connected("Spotify")},
      {Item::bundle, "Ann", "", PlatformConnectionState::connected("Ann")},
      {Item::none, std::nullopt, "", PlatformConnectionState::needsSetup("Add Spotify Client ID & Sign In")},
      {Item::none, "Ann", "  ", PlatformConnectionState::disconnected()},
      {Item::none, std::nullopt, "spotify-client", PlatformConnectionState::disconnected()},
      {Item::undecodable, "Ann", "", PlatformConnectionState::needsSetup("Add Spotify Client ID & Sign In")},
      {Item::undecodable, std::nullopt, "spotify-client", PlatformConnectionState::disconnected()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.label() + " / \"" + c.clientID + "\"");
    // The rows share one keychain, so the previous row's item has to go before a none row can mean
    // anything.
    backend_->remove(keychain_.service(), SpotifyConnector::kKeychainAccount);
    OAuthTokenBundle expired = service_.accounts().issueTokens();
    // The bundle expired an hour ago and still counts as connected: the probe neither checks the
    // expiry nor refreshes.
    expired.expiresAt = kStart - hours(1);
    if (c.item == Item::bundle) keychain_.setCodable(expired, SpotifyConnector::kKeychainAccount);
    if (c.item == Item::undecodable) keychain_.set("{\"accessToken\":", SpotifyConnector::kKeychainAccount);
    PlatformSettings settings;
    settings.accountName = c.accountName;
    settings.spotifyClientID = c.clientID;
    EXPECT_EQ(connector_.connectionState(settings, {}), c.expected);
  }
  EXPECT_TRUE(service_.http().requests().empty());
}

TEST_F(SpotifyConnectorTest, DisconnectDeletesTheBundleSendsNothingAndReportsARefusal) {
  signIn();
  // An item under another account in the same store, to show that disconnect removes only its own.
  keychain_.set("other", "youtube.oauth");
  connector_.disconnect();
  EXPECT_EQ(keychain_.get(SpotifyConnector::kKeychainAccount), std::nullopt);
  EXPECT_EQ(keychain_.get("youtube.oauth"), "other");
  // Disconnecting with nothing stored must pass quietly; an exception here would fail the test.
  connector_.disconnect();
  signIn();
  backend_->failRemovesWith(-25308);
  try {
    connector_.disconnect();
    ADD_FAILURE() << "the refusal was not reported";
  } catch (const MervaneError& error) {
    EXPECT_EQ(error.message(),
              "Could not remove Spotify credentials from the system keyring (the keyring is locked).");
  }
  // After a refused removal the credentials are still there, so the error must reach the caller
  // rather than look like a successful disconnect.
  EXPECT_NE(keychain_.get(SpotifyConnector::kKeychainAccount), std::nullopt);
  EXPECT_TRUE(service_.http().requests().empty());
}

TEST_F(SpotifyConnectorTest, CurrentUserIsTheProfileIDWithTheDisplayNameOrElseTheID) {
  signIn();
  struct Case {
    std::string id;
    std::string displayNameJSON;
    SignedInAccount expected;
  };
  const Case cases[] = {
      {"user-1", R"("Ann Example")", {"user-1", "Ann Example"}},
      {"user-1", R"("Zoe\u0308")", {"user-1", "Zoë"}},
      {"user-1", "null", {"user-1", "user-1"}},
      {"user-1", R"("")", {"user-1", "user-1"}},
      {"user-1", "5", {"user-1", "user-1"}},
      {"", R"("Ann")", {"", "Ann"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.displayNameJSON);
    service_.setProfile(c.id, c.displayNameJSON);
    EXPECT_EQ(connector_.fetchCurrentUser(settings_, {}), c.expected);
  }
  const std::vector<RecordedHttpRequest> sent = service_.http().requests("GET", "/v1/me");
  // One request per call shows that the profile is not cached between calls.
  ASSERT_EQ(sent.size(), std::size(cases));
  EXPECT_EQ(service_.accounts().bearerNumber(sent.back()), 1u);
  EXPECT_EQ(sent.back().header("Content-Type"), std::nullopt);
  EXPECT_EQ(sent.back().body, "");
}

TEST_F(SpotifyConnectorTest, ProfileWithoutATextIDCannotBeRead) {
  signIn();
  // Invalid JSON, a value that is not an object, a missing id and a numeric id end in the same
  // message. The number 5 is not converted to text.
  for (const std::string body : {"not json", "[]", R"({"id":5,"display_name":"Ann"})",
                                 R"({"display_name":"Ann"})", R"("user-1")", ""}) {
    SCOPED_TRACE(body);
    service_.http().enqueue("GET", "/v1/me", FakeHttpResponse::json(body));
    EXPECT_EQ(failureMessage([&] { connector_.fetchCurrentUser(settings_, {}); }),
              "Could not read Spotify user profile.");
  }
}

TEST_F(SpotifyConnectorTest, WithoutABundleEveryRequestFailsAsNotSignedInBeforeSending) {
  // A bundle that cannot be decoded is treated like a missing one, so the user is told to sign in.
  keychain_.set("not a bundle", SpotifyConnector::kKeychainAccount);
  EXPECT_EQ(failureMessage([&] { connector_.fetchCurrentUser(settings_, {}); }),
            "Spotify is not signed in. Open Connections & Master to sign in.");
  EXPECT_TRUE(service_.http().requests().empty());
  // The token is looked up before a limiter slot is taken, so a signed-out call uses up none of
  // the request budget.
  EXPECT_EQ(limiterSlots(), 0u);
}

TEST_F(SpotifyConnectorTest, RequestCarriesTheBearerTokenAndAJSONBodyOnlyWhenGiven) {
  signIn();
  service_.http().enqueue("PUT", "/v1/me/tracks", FakeHttpResponse::json("", 200));
  service_.http().enqueue("DELETE", "/v1/me/tracks", FakeHttpResponse::json("", 200));
  const boost::json::value body = boost::json::parse(R"({"ids":["a","b"],"n":1.5,"ok":true,"none":null})");
  connector_.apiRequest("PUT", service_.baseURL() + "/v1/me/tracks?x=1", body, settings_, {});
  connector_.apiRequest("DELETE", service_.baseURL() + "/v1/me/tracks", std::nullopt, settings_, {});

  const std::vector<RecordedHttpRequest> sent = service_.http().requests();
  ASSERT_EQ(sent.size(), 2u);
  const auto headerNames = [](const RecordedHttpRequest& request) {
    std::vector<std::string> names;
    for (const HttpHeader& header : request.headers) {
      // Host and Content-Length come from the HTTP transport. With them filtered out, any other
      // header the connector adds would break the exact lists below.
      if (header.name != "Host" && header.name != "Content-Length") names.push_back(header.name);
    }
    return names;
  };
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].query, "x=1");
  EXPECT_EQ(headerNames(sent[0]), (std::vector<std::string>{"Authorization", "Content-Type"}));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // Compared as parsed values, because member order and the spelling of 1.5 may differ in the text
  // without changing its meaning.
  EXPECT_EQ(boost::json::parse(sent[0].body), body);
  // The search is valid because no key or string in this body contains a space or a line break
  // itself.
  EXPECT_EQ(sent[0].body.find_first_of(" \n"), std::string::npos) << "compact JSON";
  EXPECT_EQ(sent[1].method, "DELETE");
  EXPECT_EQ(headerNames(sent[1]), std::vector<std::string>{"Authorization"});
  EXPECT_EQ(sent[1].body, "");
  for (const RecordedHttpRequest& request : sent) {
    EXPECT_TRUE(service_.accounts().acceptsBearer(request)) << testing::PrintToString(request);
    EXPECT_EQ(service_.accounts().bearerNumber(request), 1u);
  }
}

// One scripted reply of the Web API.
struct Reply {
  int status;
  std::string body = {};
  // When absent, the reply carries no Retry-After header at all, which is a different case from an
  // empty one.
  std::optional<std::string> retryAfter = std::nullopt;
};

// One run of the request loop: the replies it meets, the bundle it starts from, and the waits,
// refreshes and result it must produce.
struct LoopCase {
  std::string name;
  std::vector<Reply> replies;
  // Which stored bundle the call starts with.
  enum class Start { refreshable, withoutRefreshToken, withoutClientID, unknownRefreshToken } start;
  // Waits in order, in seconds. A 429 wait includes the extra half second, so Retry-After 3
  // appears as 3.5.
  std::vector<double> waitSeconds;
  // Counts requests to the token endpoint, including a refresh that is refused.
  std::size_t refreshes;
  // The returned body, or the failure message.
  std::variant<std::string, MervaneError> outcome;
};

// A first 401 leads to one more attempt, after a refresh if a refresh token and client ID are
// available; a second 401 means the session has expired. 429 and gateway errors share four waits:
// 502, 502, 429, 429 use them up with 1, 2, 1.5 and 1.5 s, and the next 429 is final. The retry
// after a 401 is not counted among them, so the longest row has six requests.
TEST_F(SpotifyConnectorTest, RequestLoopRetriesRefusedTokensRateLimitsAndGatewayFailuresWithinItsBudget) {
  using Start = LoopCase::Start;
  const MervaneError expired("Spotify session expired. Sign in again in Connections & Master.");
  // Cycles through characters of two, three and four UTF-8 bytes. The excerpt is cut after 240
  // characters, which here are 80 × (2 + 3 + 4) = 720 bytes, so a limit counted in bytes would
  // give a different text.
  std::string longBody;
  for (int i = 0; i < 1000; ++i)
    longBody += i % 3 == 0 ? "é" : (i % 3 == 1 ? "€" : "😀");
  std::string longExcerpt;
  for (int i = 0; i < 240; ++i)
    longExcerpt += i % 3 == 0 ? "é" : (i % 3 == 1 ? "€" : "😀");
  const std::vector<Reply> fiveRateLimits(5, Reply{429, "slow down", "1"});

  // Gateway errors back off by 1, 2 and 4 s and a fourth in a row is final, while a 500 is not
  // retried at all. Above 60 s a 429 is reported instead of waited out, with long times put in
  // larger units: 7000 / 60 is 116.7, hence about 117 minutes. An error body that is not UTF-8 is
  // left out, and a redirect is reported by its target in place of its body.
  const LoopCase cases[] = {
      {"401 then 200", {{401}, {200, "second"}}, Start::refreshable, {}, 1, std::string("second")},
      {"401 twice", {{401}, {401}}, Start::refreshable, {}, 1, expired},
      {"401 twice without refresh token", {{401}, {401}}, Start::withoutRefreshToken, {}, 0, expired},
      {"401 twice without client id", {{401}, {401}}, Start::withoutClientID, {}, 0, expired},
      {"401 whose refresh fails",
       {{401}},
       Start::unknownRefreshToken,
       {},
       1,
       MervaneError(R"(Spotify token exchange failed: {"error":"invalid_grant"})")},
      {"429 Retry-After 3", {{429, "", "3"}, {200, "ok"}}, Start::refreshable, {3.5}, 0, std::string("ok")},
      {"429 Retry-After +3", {{429, "", "+3"}, {200, "ok"}}, Start::refreshable, {3.5}, 0, std::string("ok")},
      {"429 Retry-After 61",
       {{429, "", "61"}},
       Start::refreshable,
       {},
       0,
       MervaneError("Spotify rate-limited requests for 61 seconds. Try again once that time has passed.")},
      {"429 Retry-After 61.9",
       {{429, "", "61.9"}},
       Start::refreshable,
       {},
       0,
       MervaneError("Spotify rate-limited requests for 61 seconds. Try again once that time has passed.")},
      {"429 Retry-After 1e9",
       {{429, "", "1000000000"}},
       Start::refreshable,
       {},
       0,
       MervaneError("Spotify rate-limited requests for about 32 years (1000000000 seconds). Try again once "
                    "that time has passed.")},
      {"429 Retry-After 7000",
       {{429, "", "7000"}},
       Start::refreshable,
       {},
       0,
       MervaneError("Spotify rate-limited requests for about 117 minutes (7000 seconds). Try again once that "
                    "time has passed.")},
      {"429 Retry-After inf",
       {{429, "", "inf"}},
       Start::refreshable,
       {},
       0,
       MervaneError("Spotify rate-limited requests for more than 1,000 years. Try again once that time has "
                    "passed.")},
      {"429 without Retry-After", {{429}, {200, "ok"}}, Start::refreshable, {2.5}, 0, std::string("ok")},
      {"429 with a date",
       {{429, "", "Wed, 21 Oct 2015 07:28:00 GMT"}, {200, "ok"}},
       Start::refreshable,
       {2.5},
       0,
       std::string("ok")},
      {"five 429",
       fiveRateLimits,
       Start::refreshable,
       {1.5, 1.5, 1.5, 1.5},
       0,
       MervaneError("Spotify API error (HTTP 429): slow down")},
      {"503 503 503 200",
       {{503}, {503}, {503}, {200, "ok"}},
       Start::refreshable,
       {1, 2, 4},
       0,
       std::string("ok")},
      {"four 504",
       {{504}, {504}, {504}, {504, "gateway"}},
       Start::refreshable,
       {1, 2, 4},
       0,
       MervaneError("Spotify API error (HTTP 504): gateway")},
      {"502 502 then 429s",
       {{502}, {502}, {429, "", "1"}, {429, "", "1"}, {429, "limited", "1"}},
       Start::refreshable,
       {1, 2, 1.5, 1.5},
       0,
       MervaneError("Spotify API error (HTTP 429): limited")},
      {"401 then five 429: six requests",
       {{401}, {429}, {429}, {429}, {429}, {429, "still"}},
       Start::refreshable,
       {2.5, 2.5, 2.5, 2.5},
       1,
       MervaneError("Spotify API error (HTTP 429): still")},
      {"401 after the waits is still refreshed once",
       {{503}, {401}, {401}},
       Start::refreshable,
       {1},
       1,
       expired},
      {"500", {{500, "boom"}}, Start::refreshable, {}, 0, MervaneError("Spotify API error (HTTP 500): boom")},
      {"204", {{204}}, Start::refreshable, {}, 0, std::string()},
      {"404 with a long body",
       {{404, longBody}},
       Start::refreshable,
       {},
       0,
       MervaneError("Spotify API error (HTTP 404): " + longExcerpt)},
      {"404 not UTF-8",
       {{404, "caf\xE9"}},
       Start::refreshable,
       {},
       0,
       MervaneError("Spotify API error (HTTP 404): ")},
      {"302 is not followed and names its target",
       {{302, "moved"}},
       Start::refreshable,
       {},
       0,
       MervaneError("Spotify API error (HTTP 302): redirected to {base}/v1/elsewhere")},
      {"307 without a body",
       {{307}},
       Start::refreshable,
       {},
       0,
       MervaneError("Spotify API error (HTTP 307): redirected to {base}/v1/elsewhere")},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own service and limiter, so token numbers, request counts and slots start
    // from zero.
    FakeSpotifyService service("spotify-client", [this] { return clock_.load(); });
    const auto limiter = std::make_shared<RequestRateLimiter>(
        SpotifyConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
        [](std::uint64_t, std::stop_token) { return true; });
    SpotifyConnector::Environment env = environment();
    env.accountsBaseURL = env.webAPIBaseURL = service.baseURL();
    env.rateLimiter = limiter;
    const SpotifyConnector connector(keychain_, env);
    // The keychain and the recorded waits are still the fixture's. The waits are cleared here and
    // the bundle is overwritten below.
    waits_.clear();

    OAuthTokenBundle bundle = service.accounts().issueTokens();
    if (c.start == Start::withoutRefreshToken) bundle.refreshToken.reset();
    // The fake never issued this token and answers invalid_grant, which makes the refresh itself
    // fail.
    if (c.start == Start::unknownRefreshToken) bundle.refreshToken = "not issued";
    keychain_.setCodable(bundle, SpotifyConnector::kKeychainAccount);
    PlatformSettings settings = settings_;
    if (c.start == Start::withoutClientID) settings.spotifyClientID.clear();
    for (const Reply& reply : c.replies) {
      FakeHttpResponse scripted = FakeHttpResponse::json(reply.body, reply.status);
      if (reply.retryAfter) scripted.headers.push_back({"Retry-After", *reply.retryAfter});
      // The target lies on the same fake server, so a redirect that was followed would show up in
      // its request log.
      if (reply.status / 100 == 3)
        scripted.headers.push_back({"Location", service.baseURL() + "/v1/elsewhere"});
      service.http().enqueue("GET", "/v1/me/tracks", scripted);
    }

    std::variant<std::string, MervaneError> outcome;
    // Only MervaneError counts as an outcome; any other exception leaves the test body and fails
    // it.
    try {
      outcome = connector.apiRequest("GET", service.baseURL() + "/v1/me/tracks?limit=50", std::nullopt,
                                     settings, {});
    } catch (const MervaneError& error) {
      outcome = error;
    }
    if (const auto* body = std::get_if<std::string>(&c.outcome)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << std::get<MervaneError>(outcome).message();
      EXPECT_EQ(std::get<std::string>(outcome), *body);
    } else {
      ASSERT_TRUE(std::holds_alternative<MervaneError>(outcome)) << "returned a body";
      std::string expected = std::get<MervaneError>(c.outcome).message();
      // The address is known only once the row's service exists, so the table holds a
      // six-character marker that is replaced here.
      if (const std::size_t at = expected.find("{base}"); at != std::string::npos)
        expected.replace(at, 6, service.baseURL());
      EXPECT_EQ(std::get<MervaneError>(outcome).message(), expected);
    }
    // The table's waits are whole or half seconds, which a double holds exactly: 3.5 becomes
    // 3,500,000,000 ns with no rounding.
    std::vector<std::uint64_t> expectedWaits;
    for (const double seconds : c.waitSeconds)
      expectedWaits.push_back(static_cast<std::uint64_t>(seconds * 1e9));
    EXPECT_EQ(waits(), expectedWaits);

    const std::vector<RecordedHttpRequest> sent = service.http().requests("GET", "/v1/me/tracks");
    // The replies are scripted to be used up exactly. Giving up early would send fewer requests,
    // and one retry too many would send more.
    EXPECT_EQ(sent.size(), std::min(c.replies.size(), std::size_t{6}));
    EXPECT_EQ(limiter->nextAvailableNs() / limiter->minIntervalNs(), sent.size())
        << "a limiter slot per attempt";
    EXPECT_EQ(service.accounts().tokenRequestCount(), c.refreshes);
    EXPECT_TRUE(service.http().requests("GET", "/v1/elsewhere").empty());
    // Each attempt reads the keychain afresh: after a refresh the new token goes out.
    std::size_t expectedBearer = 1;
    // The number moves to 2 only after a 401 that was followed by a successful refresh. For 503,
    // 401, 401 the attempts carry tokens 1, 1 and 2; without a refresh token the second attempt
    // repeats token 1.
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(service.accounts().bearerNumber(sent[i]), expectedBearer) << "attempt " << i + 1;
      if (c.replies[i].status == 401 && c.refreshes == 1 && c.start == Start::refreshable) expectedBearer = 2;
    }
  }
}

TEST_F(SpotifyConnectorTest, RetryAfterTextsGiveTheirWaitOrTheRefusal) {
  using Wait = SpotifyConnector::RetryAfterWait;
  // An accepted wait has no refusal value. The durations in the table already include the added
  // half second.
  const auto wait = [](double seconds) {
    return Wait{static_cast<std::uint64_t>(seconds * 1e9), std::nullopt};
  };
  // A refusal has no wait and carries the whole seconds for the message, rounded down: 61.9 gives
  // 61.
  const auto refused = [](std::int64_t seconds) { return Wait{0, seconds}; };
  // Larger values are capped here because converting them to a 64-bit integer would overflow. The
  // row ending in 4784 is 2^63 − 1024, the largest double below 2^63, and still converts exactly.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The whole text must be a number, with at most one plus sign in front; otherwise the wait is
  // that of 2 seconds. Values below 1 are raised to 1 before the half second is added, so 0 and -3
  // give 1.5, and 2.7 gives 3.2. The limit is tested before rounding, so 60 waits but 60.01 is
  // refused. Texts beyond the range of a double keep their direction: 1e-999 counts as tiny and
  // 1e999 as huge.
  const std::pair<std::optional<std::string>, Wait> cases[] = {
      {std::nullopt, wait(2.5)},
      {"3", wait(3.5)},
      {"+3", wait(3.5)},
      {" 3", wait(2.5)},
      {"3 ", wait(2.5)},
      {"3s", wait(2.5)},
      {"", wait(2.5)},
      {"+", wait(2.5)},
      {"++3", wait(2.5)},
      {"+-3", wait(2.5)},
      {"0x10", wait(2.5)},
      {"-3", wait(1.5)},
      {"0", wait(1.5)},
      {".5", wait(1.5)},
      {"2", wait(2.5)},
      {"2.7", wait(3.2)},
      {"5e1", wait(50.5)},
      {"60", wait(60.5)},
      {"60.0", wait(60.5)},
      {"nan", wait(60.5)},
      {"-inf", wait(1.5)},
      {"1e-999", wait(1.5)},
      {"-1e999", wait(1.5)},
      {"60.01", refused(60)},
      {"61", refused(61)},
      {"61.9", refused(61)},
      {"+1e3", refused(1000)},
      {"inf", refused(kMax)},
      {"Infinity", refused(kMax)},
      {"1e300", refused(kMax)},
      {"1e999", refused(kMax)},
      {"9223372036854775807", refused(kMax)},  // rounds to 2^63 as a double
      {"9223372036854774784", refused(9223372036854774784)},
      {"Wed, 21 Oct 2015 07:28:00 GMT", wait(2.5)},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(SpotifyConnector::retryAfterWait(text), expected) << text.value_or("(absent)");
  }
}

TEST_F(SpotifyConnectorTest, RefreshReplyWithoutRefreshTokenKeepsTheOldOne) {
  service_.accounts().setRefreshReplies(FakeOAuthServer::RefreshReplies::omit);
  signIn();
  const OAuthTokenBundle before = *stored();
  // The true forces a refresh although the stored token is still valid by the test's clock.
  connector_.validAccessToken(settings_, true, {});
  const std::optional<OAuthTokenBundle> after = stored();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->accessToken == before.accessToken);
  // Storing the reply as it came would lose the refresh token, and the next expiry would then
  // force the user to sign in again.
  EXPECT_TRUE(after->refreshToken == before.refreshToken);
  EXPECT_TRUE(service_.accounts().problems().empty())
      << testing::PrintToString(service_.accounts().problems());
}

TEST_F(SpotifyConnectorTest, TokenEndpointFailuresQuoteOnlyTheBodyOfAFailedStatus) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // A failed status quotes its body, or the status code if the body is not valid UTF-8. A 200
  // reply without a usable access token quotes nothing, which keeps the tokens in it out of the
  // message. In the third row the JSON escapes decode to a line break inside the token, which an
  // HTTP header value cannot carry.
  const Case cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"Refresh token revoked"})",
       R"(Spotify token exchange failed: {"error":"invalid_grant","error_description":"Refresh token revoked"})"},
      {200, R"({"refresh_token":"r"})", "Spotify token exchange failed: "},
      {200, R"({"access_token":"a\r\nb","refresh_token":"r"})", "Spotify token exchange failed: "},
      {400, "\xFF", "Spotify token exchange failed: HTTP 400"},
      {503, "", "Spotify token exchange failed: "},
  };
  signIn();
  const OAuthTokenBundle before = *stored();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    service_.http().enqueue("POST", "/api/token", FakeHttpResponse::json(c.body, c.status));
    EXPECT_EQ(failureMessage([&] { connector_.validAccessToken(settings_, true, {}); }), c.message);
    // A failed refresh must leave the old bundle untouched, so that a later attempt can still use
    // its refresh token.
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(SpotifyConnectorTest, StopBeforeARequestOrDuringAWaitEndsWithCancellation) {
  signIn();
  std::stop_source stopped;
  // Stopped before the call, which must therefore end without sending anything.
  stopped.request_stop();
  EXPECT_THROW(connector_.apiRequest("GET", service_.baseURL() + "/v1/me", std::nullopt, settings_,
                                     stopped.get_token()),
               CancellationError);
  EXPECT_TRUE(service_.http().requests().empty());

  std::stop_source duringWait;
  SpotifyConnector::Environment env = environment();
  // Plays a user who cancels during the wait: the stop is requested and false reports that the
  // wait was cut short.
  env.sleeper = [&duringWait](std::uint64_t, std::stop_token) {
    duringWait.request_stop();
    return false;
  };
  const SpotifyConnector connector(keychain_, env);
  // A 503 is retried after a wait, which is what brings the loop to the sleeper.
  service_.http().enqueue("GET", "/v1/me", FakeHttpResponse::json("", 503));
  EXPECT_THROW(connector.apiRequest("GET", service_.baseURL() + "/v1/me", std::nullopt, settings_,
                                    duringWait.get_token()),
               CancellationError);
  // The first call sent nothing, so this one request is the 503 attempt, and no retry followed the
  // stop.
  EXPECT_EQ(service_.http().requests().size(), 1u);
}

TEST(SpotifyRetryAfterWait, StoppingTheCallerEndsARealWaitWithCancellation) {
  FakeSpotifyService service;
  const KeychainStore keychain("test-service", std::make_shared<InMemoryKeychainBackend>());
  keychain.setCodable(service.accounts().issueTokens(), SpotifyConnector::kKeychainAccount);

  // The production sleeper, watched: the test learns when the wait starts and how it ended.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::uint64_t> started;
  std::optional<bool> sleptFully;
  SpotifyConnector::Environment env;
  env.accountsBaseURL = env.webAPIBaseURL = service.baseURL();
  env.httpClient = std::make_shared<CurlHttpClient>();
  // The lock is released before the sleep. Held through it, the lock would keep the test thread
  // from seeing that the wait had begun, and the stop would not be requested in time.
  env.sleeper = [&](std::uint64_t nanoseconds, std::stop_token stop) {
    {
      std::lock_guard lock(mutex);
      started = nanoseconds;
    }
    changed.notify_all();
    const bool completed = RequestRateLimiter::sleepUnlessStopped(nanoseconds, stop);
    std::lock_guard lock(mutex);
    sleptFully = completed;
    return completed;
  };
  const SpotifyConnector connector(keychain, env);
  FakeHttpResponse limited = FakeHttpResponse::json("", 429);
  // 59 stays under the 60-second limit, so the connector really waits instead of refusing, and for
  // far longer than the test needs to request the stop.
  limited.headers.push_back({"Retry-After", "59"});
  service.http().enqueue("GET", "/v1/me", limited);

  PlatformSettings settings;
  settings.spotifyClientID = "spotify-client";
  std::stop_source stop;
  // The call blocks in the sleeper, so it needs a thread of its own. The future is declared after
  // the objects the lambda refers to, and its destructor waits for the thread, so they outlive the
  // call even if an assertion returns early.
  auto call = std::async(std::launch::async, [&] {
    return connector.apiRequest("GET", service.baseURL() + "/v1/me", std::nullopt, settings,
                                stop.get_token());
  });
  {
    std::unique_lock lock(mutex);
    // The predicate covers a wait that began before this line was reached. The 30 seconds only
    // bound a failing run.
    ASSERT_TRUE(changed.wait_for(lock, seconds(30), [&] { return started.has_value(); }));
    EXPECT_EQ(*started, 59'500'000'000u);
  }
  stop.request_stop();
  // get() rethrows the call's exception here and also waits for the thread, so sleptFully has its
  // final value when it is read below.
  EXPECT_THROW(call.get(), CancellationError);
  std::lock_guard lock(mutex);
  // An empty optional does not equal false, so this also fails if the sleeper never finished.
  EXPECT_EQ(sleptFully, false) << "the wait ended on the stop, not at its end";
  EXPECT_EQ(service.http().requests().size(), 1u);
}

}  // namespace MERVANE_TEST_FILE_ID
