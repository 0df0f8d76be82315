/*
 * Checks what TidalConnector does once sign-in is out of the way: reading, renewing and deleting
 * the stored token, sending API requests, and parsing durations and tracks. The fixture joins the
 * connector to an in-memory keychain, a FakeTidalService, a settable clock and a rate limiter that
 * records its waits. A typical test puts a bundle in the keychain, enqueues replies, calls the
 * connector and then compares the result with the requests the service recorded. The parser tests
 * at the end call static functions on tables of input and need no fixture.
 */
#include "core/connectors/tidal/tidal_connector.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/http_client.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_tidal_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/support/failure_message.h"
#include "tests/support/printers.h"

using namespace mervane;
using mervane::test::failureMessage;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// Takes the body as raw bytes with any status and headers, so a test can send invalid UTF-8 or a
// Location header.
FakeHttpResponse reply(int status, std::string body = {}, std::vector<HttpHeader> headers = {}) {
  FakeHttpResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

// Expiries are set as offsets from this fixed instant, so the results do not depend on the real
// date.
const Date kStart = Date{sys_days{2030y / January / 1}};

// The connector against a FakeTidalService, with a clock the test sets and a limiter whose clock stands
// still and whose sleeps are recorded, so that every slot after the first is a recorded wait.
class TidalConnectorTest : public ::testing::Test {
 protected:
  TidalConnector::Environment environment() {
    // The clock is read through the fixture at each call, so assigning clock_ moves the
    // connector's time too. The service and the limiter must already exist when this runs.
    return TidalConnector::Environment{
        .authorizationBaseURL = service_.baseURL(),
        .tokenBaseURL = service_.baseURL(),
        .apiBaseURL = service_.baseURL(),
        .httpClient = std::make_shared<CurlHttpClient>(),
        .clock = [this] { return clock_.load(); },
        .rateLimiter = limiter_,
    };
  }

  // Stores a bundle issued by the fake, which stands for a finished sign-in without a browser. A
  // second call replaces it with newly issued tokens.
  void signIn() { keychain_.setCodable(service_.accounts().issueTokens(), TidalConnector::kKeychainAccount); }
  // Reads the keychain directly, so the tests see what was really saved and not what the connector
  // reports.
  std::optional<OAuthTokenBundle> stored() const {
    return keychain_.getCodable<OAuthTokenBundle>(TidalConnector::kKeychainAccount);
  }
  std::vector<std::uint64_t> waits() {
    // The limiter's sleep callback appends under the same mutex, so the copy is taken while
    // holding it.
    std::lock_guard lock(mutex_);
    return waits_;
  }
  std::string url(const std::string& path) const { return service_.baseURL() + path; }

  // Members are initialised in the order they are declared, and this order matters: the service
  // reads clock_, the limiter's callback uses mutex_ and waits_, and connector_ comes after them
  // because environment() uses service_ and limiter_.
  std::atomic<Date> clock_{kStart};
  // The fake shares the connector's clock, so both agree on when an issued token expires.
  FakeTidalService service_{"tidal-client", [this] { return clock_.load(); }};
  std::shared_ptr<InMemoryKeychainBackend> backend_ = std::make_shared<InMemoryKeychainBackend>();
  KeychainStore keychain_{"test-service", backend_};
  std::mutex mutex_;
  std::vector<std::uint64_t> waits_;
  std::shared_ptr<RequestRateLimiter> limiter_ = std::make_shared<RequestRateLimiter>(
      TidalConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
      [this](std::uint64_t nanoseconds, std::stop_token) {
        std::lock_guard lock(mutex_);
        waits_.push_back(nanoseconds);
        return true;
      });
  TidalConnector connector_{keychain_, environment()};
  // The client ID is filled in because a refresh needs one; a test that wants none builds its own
  // settings.
  PlatformSettings settings_ = [] {
    PlatformSettings settings;
    settings.tidalClientID = "tidal-client";
    return settings;
  }();
};

TEST(TidalConnectorValues, ConstantsAndTheSharedLimiterOfTheRealConnector) {
  EXPECT_EQ(TidalConnector::kScopes,
            "user.read collection.read collection.write playlists.read playlists.write");
  EXPECT_EQ(TidalConnector::kKeychainAccount, "tidal.oauth");
  EXPECT_EQ(TidalConnector::kLoopbackPort, 43823);
  EXPECT_EQ(TidalConnector::kRedirectURI, "http://127.0.0.1:43823/callback");
  EXPECT_EQ(TidalConnector::Environment{}.loopbackPort, TidalConnector::kLoopbackPort)
      << "the real sign-in's port";

  const TidalConnector connector(KeychainStore("test-service", std::make_shared<InMemoryKeychainBackend>()));
  EXPECT_EQ(connector.platform(), MusicPlatform::tidal);
  // An interval of 200,000,000 ns allows five requests a second.
  EXPECT_EQ(connector.rateLimiter()->minIntervalNs(), 200'000'000u);
  EXPECT_EQ(connector.rateLimiter()->nextAvailableNs(), 0u);
  // A copy shares the limiter, so copies draw on one request budget, while a separately built
  // connector has its own.
  const TidalConnector copy = connector;
  EXPECT_EQ(copy.rateLimiter(), connector.rateLimiter());
  const TidalConnector other(KeychainStore("test-service", std::make_shared<InMemoryKeychainBackend>()));
  EXPECT_NE(other.rateLimiter(), connector.rateLimiter());
}

// The probe looks for a readable bundle first and consults the client ID only when there is none.
TEST_F(TidalConnectorTest, ProbeAnswersFromTheStoredBundleAloneWithoutARequest) {
  enum class Item { none, bundle, undecodable };
  struct Case {
    Item item;
    std::optional<std::string> accountName;
    std::string clientID;
    PlatformConnectionState expected;
  };
  // A missing account name falls back to "Tidal", but an empty one is kept. An undecodable item
  // counts as no bundle. Without a bundle, an empty client ID asks for setup, while even a single
  // space counts as an ID and gives disconnected.
  const Case cases[] = {
      {Item::bundle, std::nullopt, "", PlatformConnectionState::connected("Tidal")},
      {Item::bundle, "", "tidal-client", PlatformConnectionState::connected("")},
      {Item::bundle, "Ann", "", PlatformConnectionState::connected("Ann")},
      {Item::none, "Ann", "", PlatformConnectionState::needsSetup("Add Tidal Client ID & Sign In")},
      {Item::none, std::nullopt, " ", PlatformConnectionState::disconnected()},
      {Item::undecodable, std::nullopt, "",
       PlatformConnectionState::needsSetup("Add Tidal Client ID & Sign In")},
      {Item::undecodable, std::nullopt, "tidal-client", PlatformConnectionState::disconnected()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.label() + " / \"" + c.clientID + "\"");
    // Clears the previous row's item; otherwise the rows without a bundle would still find one.
    backend_->remove(keychain_.service(), TidalConnector::kKeychainAccount);
    OAuthTokenBundle expired = service_.accounts().issueTokens();
    // The bundle expired an hour ago, yet the rows expect connected: the probe does not look at
    // the expiry.
    expired.expiresAt = kStart - hours(1);
    if (c.item == Item::bundle) keychain_.setCodable(expired, TidalConnector::kKeychainAccount);
    if (c.item == Item::undecodable) keychain_.set("not json", TidalConnector::kKeychainAccount);
    PlatformSettings settings;
    settings.accountName = c.accountName;
    settings.tidalClientID = c.clientID;
    EXPECT_EQ(connector_.connectionState(settings, {}), c.expected);
  }
  EXPECT_TRUE(service_.http().requests().empty());
  // Still zero, so the probe did not reserve a rate limiter slot either.
  EXPECT_EQ(limiter_->nextAvailableNs(), 0u);
}

// A pasted token arrives without a refresh token or a lifetime, so the connector assigns it one
// day, 86400 s.
TEST_F(TidalConnectorTest, PastedTokenIsTrimmedStoredForADayAndNeverRenewed) {
  connector_.saveAccessToken("  tok \n");
  const std::optional<OAuthTokenBundle> bundle = stored();
  ASSERT_TRUE(bundle);
  EXPECT_EQ(*bundle, (OAuthTokenBundle{.accessToken = "tok",
                                       .refreshToken = std::nullopt,
                                       .expiresAt = kStart + 86400s,
                                       .tokenType = "Bearer",
                                       .scope = std::nullopt}));
  EXPECT_TRUE(service_.http().requests().empty()) << "the token is not tested";

  // The time is now 25 hours after the start, one hour past the expiry. With no refresh token to
  // use, the stored token is returned as it is, even when a refresh is forced by the second
  // argument.
  clock_ = kStart + 86400s + 1h;
  EXPECT_EQ(connector_.validAccessToken(settings_, false, {}), "tok");
  EXPECT_EQ(connector_.validAccessToken(settings_, true, {}), "tok");
  EXPECT_EQ(service_.accounts().tokenRequestCount(), 0u);

  struct Case {
    std::string token;
    std::string message;
  };
  // Trimming comes before the line break check: outer breaks are dropped and a blank rest is
  // refused, while a break left inside is an error. A NUL inside the token is refused with the
  // same message; its string needs an explicit length because the literal would otherwise end at
  // the NUL.
  const Case cases[] = {
      {"   ", "Enter a valid Tidal OAuth access token."},
      {" \r\n\t", "Enter a valid Tidal OAuth access token."},
      {"a\nb", "Credentials must not contain line breaks."},
      {" a\rb ", "Credentials must not contain line breaks."},
      {std::string("a\0b", 3), "Credentials must not contain line breaks."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(failureMessage([&] { connector_.saveAccessToken(c.token); }), c.message);
    EXPECT_TRUE(stored()->accessToken == "tok") << "the earlier token stays";
  }
}

TEST_F(TidalConnectorTest, DisconnectDeletesOnlyTheBundleAndNeverFails) {
  signIn();
  // Another platform's item under the same keychain service must survive the disconnect.
  keychain_.set("other", "qobuz.credentials");
  connector_.disconnect();
  EXPECT_EQ(keychain_.get(TidalConnector::kKeychainAccount), std::nullopt);
  EXPECT_EQ(keychain_.get("qobuz.credentials"), "other");
  // The item is already gone by now, so a repeated disconnect has to accept that nothing is there
  // to delete.
  EXPECT_NO_THROW(connector_.disconnect());
  EXPECT_TRUE(service_.http().requests().empty());
}

TEST_F(TidalConnectorTest, ProfileWithoutATextDataIDCannotBeRead) {
  signIn();
  // The bodies miss the required shape in different ways: not JSON, not an object, a numeric ID,
  // an array under data, an ID outside data, and nothing at all. They share one message.
  for (const std::string body :
       {"not json", "[]", R"({"data":{"id":5}})", R"({"data":[{"id":"u"}]})", R"({"id":"user-1"})", ""}) {
    SCOPED_TRACE(body);
    service_.http().enqueue("GET", "/v2/users/me", FakeHttpResponse::json(body));
    EXPECT_EQ(failureMessage([&] { connector_.fetchCurrentUser(settings_, {}); }),
              "Could not read Tidal user profile.");
  }
}

TEST_F(TidalConnectorTest, WithoutABundleEveryRequestFailsAsNotSignedInBeforeSending) {
  EXPECT_EQ(failureMessage([&] { connector_.fetchCurrentUser(settings_, {}); }),
            "Tidal is not signed in. Open Connections & Master to sign in.");
  // This is valid JSON but holds no token fields, and it is treated like a missing bundle.
  keychain_.set("{}", TidalConnector::kKeychainAccount);
  EXPECT_EQ(failureMessage([&] { connector_.fetchSnapshot(settings_, {}); }),
            "Tidal is not signed in. Open Connections & Master to sign in.");
  EXPECT_TRUE(service_.http().requests().empty());
  // The token check comes before the limiter, so a request that cannot be sent does not use up a
  // slot.
  EXPECT_EQ(limiter_->nextAvailableNs(), 0u);
}

TEST_F(TidalConnectorTest, RequestsCarryTheMediaTypeAndAContentTypeOnlyWithABody) {
  signIn();
  // The reply is queued under the bare path, yet it answers the request with ?y=1, so the query
  // plays no part in the match.
  service_.http().enqueue("POST", "/v2/x", reply(201, "made"));
  service_.http().enqueue("DELETE", "/v2/x", reply(204));
  const boost::json::value body = boost::json::parse(R"({"data":[{"id":"a","type":"tracks"}],"n":1.5})");
  EXPECT_EQ(connector_.apiRequest("POST", url("/v2/x?y=1"), body, settings_, {}), "made");
  EXPECT_EQ(connector_.apiRequest("DELETE", url("/v2/x"), std::nullopt, settings_, {}), "");

  const std::vector<RecordedHttpRequest> sent = service_.http().requests();
  ASSERT_EQ(sent.size(), 2u);
  // Host and Content-Length are left out because the HTTP client adds them itself; what remains
  // shows the connector's own headers in the order sent.
  const auto headerNames = [](const RecordedHttpRequest& request) {
    std::vector<std::string> names;
    for (const HttpHeader& header : request.headers) {
      if (header.name != "Host" && header.name != "Content-Length") names.push_back(header.name);
    }
    return names;
  };
  EXPECT_EQ(headerNames(sent[0]), (std::vector<std::string>{"Authorization", "Accept", "Content-Type"}));
  EXPECT_EQ(sent[0].header("Accept"), "application/vnd.api+json");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/vnd.api+json");
  EXPECT_EQ(boost::json::parse(sent[0].body), body);
  // Searching the raw text works because no string in the test body contains a space or a newline.
  EXPECT_EQ(sent[0].body.find_first_of(" \n"), std::string::npos) << "compact JSON";
  EXPECT_EQ(headerNames(sent[1]), (std::vector<std::string>{"Authorization", "Accept"}));
  EXPECT_EQ(sent[1].body, "");
  for (const RecordedHttpRequest& request : sent)
    EXPECT_EQ(service_.accounts().bearerNumber(request), 1u);
  // The limiter's clock stands still at zero, so the first request goes out at once and the second
  // has to wait the full 200 ms interval.
  EXPECT_EQ(waits(), std::vector<std::uint64_t>{200'000'000}) << "the second request waited one interval";
}

// Rows share the fixture, so requests and refreshes are measured as differences from the counts
// taken before the call.
TEST_F(TidalConnectorTest, OnlyA401IsSentAgainAfterOneForcedRefresh) {
  // Mixing a two-byte and a one-byte character shows that the error excerpt is cut by characters:
  // 220 of them take 330 bytes in UTF-8, and a cut at 220 bytes would give a different text.
  std::string longBody;
  for (int i = 0; i < 500; ++i)
    longBody += i % 2 == 0 ? "é" : "x";
  std::string excerpt;
  for (int i = 0; i < 220; ++i)
    excerpt += i % 2 == 0 ? "é" : "x";
  struct Case {
    std::string name;
    std::vector<FakeHttpResponse> replies;
    bool pasted;
    std::size_t requests;
    std::size_t refreshes;
    bool fails;
    std::string outcome;  // the body, or the failure
  };
  // A 401 leads to one more attempt, and a second 401 is final. A pasted token has nothing to
  // refresh with, so the request is repeated with 0 refreshes. Other statuses, 429 and 503
  // included, fail after one request. A body that is not UTF-8 is left out of the message, and a
  // redirect is reported with its target.
  const Case cases[] = {
      {"401 then 200", {reply(401), reply(200, "second")}, false, 2, 1, false, "second"},
      {"401 twice",
       {reply(401), reply(401, "denied")},
       false,
       2,
       1,
       true,
       "Tidal API error (HTTP 401): denied"},
      {"401 twice with a pasted token",
       {reply(401), reply(401, "denied")},
       true,
       2,
       0,
       true,
       "Tidal API error (HTTP 401): denied"},
      {"429", {reply(429, "slow")}, false, 1, 0, true, "Tidal API error (HTTP 429): slow"},
      {"503", {reply(503, "busy")}, false, 1, 0, true, "Tidal API error (HTTP 503): busy"},
      {"500 with a long body",
       {reply(500, longBody)},
       false,
       1,
       0,
       true,
       "Tidal API error (HTTP 500): " + excerpt},
      {"404 not UTF-8", {reply(404, "\xff\xfe")}, false, 1, 0, true, "Tidal API error (HTTP 404): "},
      {"302 is not followed and names its target",
       {reply(302, "", {{"Location", "/v2/y"}})},
       false,
       1,
       0,
       true,
       "Tidal API error (HTTP 302): redirected to /v2/y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Either branch replaces the previous row's bundle, so a pasted token does not linger into the
    // next row.
    if (c.pasted) {
      connector_.saveAccessToken("pasted");
    } else {
      signIn();
    }
    const std::size_t before = service_.http().requests("GET", "/v2/probe").size();
    const std::size_t refreshesBefore = service_.accounts().tokenRequestCount("refresh_token");
    // Each row queues exactly as many replies as it expects requests, so none is left over for the
    // next row.
    for (const FakeHttpResponse& r : c.replies)
      service_.http().enqueue("GET", "/v2/probe", r);
    std::string body;
    const std::string failure = failureMessage(
        [&] { body = connector_.apiRequest("GET", url("/v2/probe"), std::nullopt, settings_, {}); });
    if (c.fails) {
      EXPECT_EQ(failure, c.outcome);
    } else {
      // This is the text failureMessage returns when the call does not throw.
      EXPECT_EQ(failure, "(no failure)");
      EXPECT_EQ(body, c.outcome);
    }
    EXPECT_EQ(service_.http().requests("GET", "/v2/probe").size() - before, c.requests);
    EXPECT_EQ(service_.accounts().tokenRequestCount("refresh_token") - refreshesBefore, c.refreshes);
  }
}

TEST_F(TidalConnectorTest, TokenIsRenewedWithin90SecondsOfItsExpiryAndOnlyWithAClientID) {
  struct Case {
    std::string name;
    seconds remaining;
    std::string clientID;
    bool refreshed;
  };
  // The clock stays at kStart, so the remaining time is exact: 60 s is inside the 90 s margin and
  // renews, 120 s is outside it. Without a client ID no refresh is tried, and even an expired
  // token is returned unchanged.
  const Case cases[] = {
      {"expires in 60 s", 60s, "tidal-client", true},
      {"expires in 120 s", 120s, "tidal-client", false},
      {"expired, no client id", -60s, "", false},
  };
  // Refresh replies now carry no refresh token, so the connector has to keep the one it already
  // holds or the next renewal would be impossible.
  service_.accounts().setRefreshReplies(FakeOAuthServer::RefreshReplies::omit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OAuthTokenBundle bundle = service_.accounts().issueTokens();
    bundle.expiresAt = kStart + c.remaining;
    keychain_.setCodable(bundle, TidalConnector::kKeychainAccount);
    const std::size_t before = service_.accounts().tokenRequestCount();
    PlatformSettings settings;
    settings.tidalClientID = c.clientID;
    const std::string token = connector_.validAccessToken(settings, false, {});
    EXPECT_EQ(service_.accounts().tokenRequestCount() - before, c.refreshed ? 1u : 0u);
    // A renewed token must differ from the stored one, and an unrenewed token must be the same.
    EXPECT_EQ(token == bundle.accessToken, !c.refreshed);
    if (c.refreshed) {
      EXPECT_TRUE(stored()->accessToken == token);
      EXPECT_TRUE(stored()->refreshToken == bundle.refreshToken) << "a reply without one keeps the old";
    }
  }
  EXPECT_TRUE(service_.accounts().problems().empty())
      << testing::PrintToString(service_.accounts().problems());
}

TEST(TidalDurations, UnitsAddUpFractionsCountAndOtherTextGivesZero) {
  struct Case {
    std::optional<std::string> text;
    std::int64_t milliseconds;
  };
  // Units add up, so PT3M25S is 3 × 60 + 25 = 205 s and PT1M1M is 120 s. Point and comma both mark
  // a fraction, and half a millisecond rounds up to 1. An unknown letter is skipped without ending
  // the number, so PT1X2S reads as 12 s. A number without a unit gives 0, as does text that does
  // not start with a capital PT, which rules out days.
  const Case cases[] = {
      {"PT3M25S", 205000},
      {"PT1H2M3S", 3723000},
      {"PT45S", 45000},
      {"PT1H", 3600000},
      {"PT1M1M", 120000},
      {"PT3M25.5S", 205500},
      {"PT3M25,5S", 205500},
      {"PT0.0005S", 1},
      {"PT1X2S", 12000},
      {"PT5", 0},
      {"PT", 0},
      {"P1D", 0},
      {"P1DT2H", 0},
      {"pt3m", 0},
      {"", 0},
      {std::nullopt, 0},
      {"PT1.2.3S", 0},
      {"PT\u0663S", 0},    // an Arabic-Indic digit counts 0
      {"PT1\u00bd2S", 0},  // a fraction sign spoils its number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    EXPECT_EQ(TidalConnector::parseISO8601DurationMs(c.text), c.milliseconds);
  }
  // Values too large for the result stop at the int64 maximum and do not wrap. The second input
  // fits in an int64 as seconds and overflows only when multiplied by 1000.
  const std::string huge = "PT" + std::string(400, '9') + "H";
  EXPECT_EQ(TidalConnector::parseISO8601DurationMs(huge), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(TidalConnector::parseISO8601DurationMs("PT9223372036854775807S"),
            std::numeric_limits<std::int64_t>::max());
}

TEST(TidalTrackResources, TrackResourcesBecomeSnapshotsOrNothing) {
  struct Case {
    std::string name;
    std::string json;
    std::optional<PlatformTrackSnapshot> expected;
  };
  // Builds the expected snapshot. The ID is copied, not moved, because it is needed again for the
  // URI. The library and favorite flags match the true and false passed to the parser below.
  const auto track = [](std::string id, std::string title, std::string artist, std::string album,
                        std::int64_t durationMs, std::optional<std::string> isrc) {
    return PlatformTrackSnapshot{.nativeID = id,
                                 .uri = "https://tidal.com/track/" + id,
                                 .title = std::move(title),
                                 .artist = std::move(artist),
                                 .album = std::move(album),
                                 .durationMs = durationMs,
                                 .isrc = std::move(isrc),
                                 .inLibrary = true,
                                 .isFavorite = false};
  };
  // A text artistName wins over the artists list; otherwise the text names in the list are joined,
  // skipping entries without one. The ISRC is trimmed and uppercased, so " ab12 " becomes "AB12";
  // a blank one stays as an empty string, while a missing one gives nullopt. A duration that is
  // not text counts as 0. A missing title, or an ID that is empty or not text, rejects the whole
  // resource, but the type "videos" does not.
  const Case cases[] = {
      {"whole",
       R"({"id":"7","type":"tracks","attributes":{"title":"T","artistName":"X","artists":[{"name":"A"}],
           "albumTitle":"Al","isrc":" ab12 ","duration":"PT3M25S"}})",
       track("7", "T", "X", "Al", 205000, "AB12")},
      {"artists joined",
       R"({"id":"7","attributes":{"title":"T","artistName":5,"artists":[{"name":"A"},{"x":1},3,{"name":"B"}]}})",
       track("7", "T", "A, B", "", 0, std::nullopt)},
      {"neither artist", R"({"id":"7","type":"videos","attributes":{"title":"T","isrc":"  "}})",
       track("7", "T", "", "", 0, "")},
      {"duration not text", R"({"id":"7","attributes":{"title":"T","duration":205}})",
       track("7", "T", "", "", 0, std::nullopt)},
      {"no title", R"({"id":"7","attributes":{"name":"T"}})", std::nullopt},
      {"empty id", R"({"id":"","attributes":{"title":"T"}})", std::nullopt},
      {"numeric id", R"({"id":7,"attributes":{"title":"T"}})", std::nullopt},
      {"no attributes", R"({"id":"7","title":"T"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TidalConnector::parseTidalTrack(boost::json::parse(c.json).as_object(), true, false),
              c.expected);
  }
}

}  // namespace MERVANE_TEST_FILE_ID
