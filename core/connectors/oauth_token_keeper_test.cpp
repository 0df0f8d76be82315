/*
 * Drives the keeper through a real HTTP client against a local fake service, with an in-memory
 * keychain and a clock that the tests set. Tests of single replies queue a response for the token
 * path; the others let the fake OAuth server answer, issue tokens and count requests. Between them
 * they cover how replies become bundles or messages, what a refresh sends and stores, when a
 * stored token is renewed, and what is left in the keychain after a failure or a stop.
 */
#include "core/connectors/oauth_token_keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "core/connectors/body_excerpt.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_http_service.h"
#include "tests/fakes/fake_oauth_server.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/support/printers.h"

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

constexpr std::string_view kAccount = "example.oauth";
constexpr std::string_view kPrefix = "Example token exchange failed: ";
// A fixed start lets expiries be compared exactly: nothing moves the clock except the tests
// themselves.
const Date kStart = Date{sys_days{2030y / January / 1}};

class OAuthTokenKeeperTest : public ::testing::Test {
 protected:
  // Builds a service whose token URL points at the fixture's fake server. The client id comes from
  // the settings, so a test can change or empty it without touching the service. A test that runs
  // its own server must replace tokenURL.
  OAuthTokenService serviceConfig(TokenReplyDetails details = TokenReplyDetails::asReported) {
    return OAuthTokenService{
        .tokenURL = http_.baseURL() + "/oauth/token",
        .keychainAccount = std::string(kAccount),
        .clientID = [](const PlatformSettings& settings) { return settings.tidalClientID; },
        .notSignedInMessage = "Example is not signed in.",
        .extraRefreshFields = nullptr,
        .replyDetails = details,
        .failurePrefix = std::string(kPrefix),
        // Shows what the keeper passed on, so a test sees both.
        .failureDetail =
            [](int status, std::string_view body) {
              // The limit of 30 leaves the bodies quoted in these tests whole; the longest,
              // {"error":"invalid_grant"}, has 25 characters. Bytes that are not UTF-8 give no
              // excerpt and show as the fixed words instead.
              return "[" + std::to_string(status) + "|" +
                     std::string(utf8Excerpt(body, 30).value_or("not UTF-8")) + "]";
            },
    };
  }

  // Each keeper gets a copy of keychain_ over the same backend, so whatever it stores is visible
  // to stored(). Its clock reads clock_ at every call, so a later advance reaches keepers already
  // made. The keeper must not outlive the fixture, whose address the lambda holds.
  OAuthTokenKeeper keeper(OAuthTokenService config) {
    return OAuthTokenKeeper(std::move(config), keychain_, std::make_shared<CurlHttpClient>(),
                            [this] { return clock_.load(); });
  }

  std::optional<OAuthTokenBundle> stored() const { return keychain_.getCodable<OAuthTokenBundle>(kAccount); }

  // The load and the assignment are two separate steps, so only one thread may move the clock even
  // though it is atomic.
  void advance(seconds by) { clock_ = clock_.load() + by; }

  // Declaration order matters from here on: members are constructed from top to bottom, and oauth_
  // takes http_ and a lambda reading clock_, while keychain_ takes backend_. Destruction runs in
  // reverse, so what is used outlives its user.
  std::atomic<Date> clock_{kStart};
  FakeHttpService http_;
  FakeOAuthServer oauth_{http_,
                         FakeOAuthServer::Options{.authorizePath = "/oauth/authorize",
                                                  .tokenPath = "/oauth/token",
                                                  .client = {.clientID = "client-7",
                                                             .clientSecret = std::nullopt,
                                                             .redirectURI = "http://127.0.0.1:1/callback"},
                                                  .clock = [this] { return clock_.load(); }}};
  std::shared_ptr<InMemoryKeychainBackend> backend_ = std::make_shared<InMemoryKeychainBackend>();
  KeychainStore keychain_{"test-service", backend_};
  PlatformSettings settings_ = [] {
    PlatformSettings settings;
    // Must equal the client id given to oauth_ above, since refreshes against that server send
    // this one.
    settings.tidalClientID = "client-7";
    return settings;
  }();
};

// What one token reply of status 200 turns into: a bundle, or the failure message.
struct ReplyCase {
  std::string name;
  std::string body;
  TokenReplyDetails details;
  std::optional<std::string> fallback;
  // The alternative held here picks the check: a bundle is compared with the return value, a
  // string with the message of the expected exception.
  std::variant<OAuthTokenBundle, std::string> outcome;
};

TEST_F(OAuthTokenKeeperTest, SuccessfulRepliesBecomeBundlesAndUnusableOnesFailWithThePrefixAlone) {
  const std::string prefix(kPrefix);
  // An empty `refresh` stands for no refresh token at all. Expiries count from kStart because the
  // clock stands still during this test, so every reply arrives at that instant.
  const auto bundle = [](std::string refresh, seconds lifetime, std::string type = "Bearer",
                         std::optional<std::string> scope = std::nullopt) {
    return OAuthTokenBundle{.accessToken = "at",
                            .refreshToken = refresh.empty() ? std::nullopt : std::optional(refresh),
                            .expiresAt = kStart + lifetime,
                            .tokenType = std::move(type),
                            .scope = std::move(scope)};
  };
  const auto asReported = TokenReplyDetails::asReported;
  const ReplyCase cases[] = {
      {"every member",
       R"({"access_token":"at","refresh_token":"rt","expires_in":120,"token_type":"bearer","scope":"a b"})",
       asReported, std::nullopt, bundle("rt", 120s, "bearer", "a b")},
      {"bearer only ignores type and scope",
       R"({"access_token":"at","refresh_token":"rt","expires_in":120,"token_type":"mac","scope":"a b"})",
       TokenReplyDetails::bearerOnly, std::nullopt, bundle("rt", 120s)},
      {"no expires_in lives an hour", R"({"access_token":"at"})", asReported, std::nullopt,
       bundle("", 3600s)},
      {"expires_in as text lives an hour", R"({"access_token":"at","expires_in":"60"})", asReported,
       std::nullopt, bundle("", 3600s)},
      {"fractions are dropped", R"({"access_token":"at","expires_in":59.9})", asReported, std::nullopt,
       bundle("", 59s)},
      {"negative lifetime has expired", R"({"access_token":"at","expires_in":-30})", asReported, std::nullopt,
       bundle("", -30s)},
      {"huge lifetime is held in range", R"({"access_token":"at","expires_in":1e300})", asReported,
       std::nullopt, bundle("", seconds(10'000'000'000))},
      {"huge negative lifetime too", R"({"access_token":"at","expires_in":-1e300})", asReported, std::nullopt,
       bundle("", seconds(-10'000'000'000))},
      {"missing refresh token takes the fallback", R"({"access_token":"at"})", asReported, "old",
       bundle("old", 3600s)},
      {"refresh token that is not text takes the fallback", R"({"access_token":"at","refresh_token":7})",
       asReported, "old", bundle("old", 3600s)},
      {"null type is Bearer", R"({"access_token":"at","token_type":null,"scope":5})", asReported,
       std::nullopt, bundle("", 3600s)},
      {"no access token", R"({"refresh_token":"r"})", asReported, std::nullopt, prefix},
      {"access token not text", R"({"access_token":5,"refresh_token":"r"})", asReported, std::nullopt,
       prefix},
      {"access token with CR LF", R"({"access_token":"at\r\nX-Injected: 1","refresh_token":"r"})", asReported,
       std::nullopt, prefix},
      {"access token with LF", R"({"access_token":"a\nt"})", asReported, std::nullopt, prefix},
      {"access token with NUL", R"({"access_token":"a\u0000t"})", asReported, std::nullopt, prefix},
      {"not JSON", "access_token=at&refresh_token=r", asReported, std::nullopt, prefix},
      {"JSON array", R"([{"access_token":"at"}])", asReported, std::nullopt, prefix},
      {"empty body", "", asReported, std::nullopt, prefix},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each turn queues exactly one reply for the one request it makes, so no reply is left over
    // for the next case.
    http_.enqueue("POST", "/oauth/token", FakeHttpResponse::json(c.body));
    const OAuthTokenKeeper subject = keeper(serviceConfig(c.details));
    if (const auto* expected = std::get_if<OAuthTokenBundle>(&c.outcome)) {
      EXPECT_EQ(subject.requestTokens({{"grant_type", "x"}}, c.fallback, {}), *expected);
    } else {
      try {
        subject.requestTokens({{"grant_type", "x"}}, c.fallback, {});
        // Without this line a call that returned normally would let the case pass unnoticed.
        ADD_FAILURE() << "no failure";
      } catch (const MervaneError& error) {
        // Comparing the whole message also proves that nothing from the body, such as the refresh
        // token "r", was added to it.
        EXPECT_EQ(error.message(), std::get<std::string>(c.outcome));
      }
    }
  }
  EXPECT_EQ(stored(), std::nullopt) << "requesting tokens stores nothing";
}

TEST_F(OAuthTokenKeeperTest, FailedStatusesQuoteTheServiceDetailOfTheirBodyAndNameARedirectsTarget) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // The 500 case carries a body that would make a valid bundle, which shows that the status is
  // judged before the body is read as tokens. The 302 case takes the other branch, where the
  // target replaces the service's own detail.
  const Case cases[] = {
      {400, R"({"error":"invalid_grant"})", R"([400|{"error":"invalid_grant"}])"},
      {500, R"({"access_token":"at"})", R"([500|{"access_token":"at"}])"},
      {401, "\xFF\xFE", "[401|not UTF-8]"},
      {302, "", "HTTP 302, redirected to {base}/elsewhere"},
  };
  const OAuthTokenKeeper subject = keeper(serviceConfig());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeHttpResponse reply = FakeHttpResponse::json(c.body, c.status);
    if (c.status == 302) reply.headers.push_back({"Location", http_.baseURL() + "/elsewhere"});
    http_.enqueue("POST", "/oauth/token", reply);
    try {
      subject.requestTokens({{"grant_type", "x"}}, std::nullopt, {});
      ADD_FAILURE() << "no failure";
    } catch (const MervaneError& error) {
      std::string expected = c.message;
      // The fake server's address is known only at run time, so the table holds {base}, six
      // characters long, and the address is filled in here.
      if (const std::size_t at = expected.find("{base}"); at != std::string::npos)
        expected.replace(at, 6, http_.baseURL());
      EXPECT_EQ(error.message(), std::string(kPrefix) + expected);
    }
  }
  // Both methods are checked because an HTTP client that follows a 302 may repeat the POST or
  // switch to GET.
  EXPECT_TRUE(http_.requests("GET", "/elsewhere").empty());
  EXPECT_TRUE(http_.requests("POST", "/elsewhere").empty());
}

TEST_F(OAuthTokenKeeperTest, TokenRequestIsAPlainFormPostWithoutAuthorization) {
  http_.enqueue("POST", "/oauth/token", FakeHttpResponse::json(R"({"access_token":"at"})"));
  keeper(serviceConfig())
      .requestTokens({{"grant_type", "authorization_code"}, {"code", "a/b+c=d"}, {"z", "1"}}, std::nullopt,
                     {});
  const std::vector<RecordedHttpRequest> sent = http_.requests("POST", "/oauth/token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  // The fields keep the order they were given in. Inside the code, "/", "+" and "=" must be
  // escaped: a form decoder would read a bare "+" as a space.
  EXPECT_EQ(sent[0].body, "grant_type=authorization_code&code=a%2Fb%2Bc%3Dd&z=1");
}

TEST_F(OAuthTokenKeeperTest, RefreshSendsItsFieldsAndTheExtrasThenStoresTheNewBundle) {
  // One turn has the server send a new refresh token, the other has it send none, which is the
  // case where the keeper must fall back on the token it sent.
  for (const auto replies :
       {FakeOAuthServer::RefreshReplies::rotate, FakeOAuthServer::RefreshReplies::omit}) {
    const bool rotates = replies == FakeOAuthServer::RefreshReplies::rotate;
    SCOPED_TRACE(rotates ? "rotating" : "omitting");
    // A server of its own for each turn keeps the request count at 1 and allows a client with
    // awkward values: spaces around the id show that it is not trimmed, and "/" and "+" in the
    // secret show that it is encoded.
    FakeHttpService http;
    FakeOAuthServer oauth(http,
                          FakeOAuthServer::Options{.authorizePath = "/authorize",
                                                   .tokenPath = "/token",
                                                   .client = {.clientID = " client 7 ",
                                                              .clientSecret = "s3cret/+",
                                                              .redirectURI = "http://127.0.0.1:1/callback"},
                                                   .clock = [this] { return clock_.load(); }});
    oauth.setRefreshReplies(replies);
    OAuthTokenService config = serviceConfig(TokenReplyDetails::bearerOnly);
    config.tokenURL = http.baseURL() + "/token";
    config.extraRefreshFields = [] { return QueryItems{{"client_secret", "s3cret/+"}}; };
    const OAuthTokenBundle first = oauth.issueTokens();
    keychain_.setCodable(first, kAccount);
    // Moving the clock between issue and refresh separates the two possible bases for the new
    // expiry: it must be 3600 s after kStart + 100 s, not after kStart.
    advance(100s);

    const OAuthTokenBundle renewed = keeper(config).refresh(*first.refreshToken, " client 7 ", {});
    EXPECT_TRUE(oauth.problems().empty()) << testing::PrintToString(oauth.problems());
    EXPECT_EQ(oauth.tokenRequestCount("refresh_token"), 1u);
    EXPECT_EQ(stored(), renewed);
    EXPECT_FALSE(renewed.accessToken == first.accessToken);
    EXPECT_EQ(renewed.expiresAt, kStart + 100s + 3600s);
    EXPECT_EQ(renewed.refreshToken == first.refreshToken, !rotates)
        << "the old refresh token is kept only when "
           "the reply has none";
    ASSERT_TRUE(renewed.refreshToken);
    // Back to the start for the second turn; otherwise its expiry would be kStart + 200 s + 3600 s
    // and the check above would fail.
    clock_ = kStart;
  }
}

struct AccessCase {
  std::string name;
  // Counted from the fixture's clock; a negative value means already expired.
  seconds untilExpiry;
  bool withRefreshToken;
  std::string clientID;
  bool force;
  bool refreshes;
};

TEST_F(OAuthTokenKeeperTest, ValidAccessTokenRefreshesOnlyWhenDueOrForcedAndPossible) {
  // The two cases around the margin fix its edge: the test is now + 90 s >= expiry, false with 91
  // s left and true with 90 s left. The last three show that neither expiry nor force leads to a
  // request when the refresh token or the client id is missing.
  const AccessCase cases[] = {
      {"fresh", 3600s, true, "client-7", false, false},
      {"91 s left", 91s, true, "client-7", false, false},
      {"90 s left", 90s, true, "client-7", false, true},
      {"expired", -10s, true, "client-7", false, true},
      {"forced while fresh", 3600s, true, "client-7", true, true},
      {"expired without refresh token", -10s, false, "client-7", false, false},
      {"forced without refresh token", 3600s, false, "client-7", true, false},
      {"expired without client id", -10s, true, "", false, false},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    OAuthTokenBundle bundle = oauth_.issueTokens();
    // Only the copy put in the keychain gets this expiry, and that copy is what the keeper judges.
    bundle.expiresAt = clock_.load() + c.untilExpiry;
    if (!c.withRefreshToken) bundle.refreshToken.reset();
    keychain_.setCodable(bundle, kAccount);
    PlatformSettings settings = settings_;
    settings.tidalClientID = c.clientID;
    // The server is shared by all cases and its count keeps growing, so each case compares the
    // difference.
    const std::size_t before = oauth_.tokenRequestCount();

    const std::string token = keeper(serviceConfig()).validAccessToken(settings, c.force, {});
    EXPECT_EQ(oauth_.tokenRequestCount() - before, c.refreshes ? 1u : 0u);
    EXPECT_EQ(token == bundle.accessToken, !c.refreshes);
    ASSERT_TRUE(stored());
    // Holds on both paths: an unrefreshed token is still the stored one, and a refreshed one must
    // have been stored before it was returned.
    EXPECT_TRUE(stored()->accessToken == token);
  }
  EXPECT_TRUE(oauth_.problems().empty()) << testing::PrintToString(oauth_.problems());
}

TEST_F(OAuthTokenKeeperTest, MissingOrUndecodableBundleIsNotSignedInAndSendsNothing) {
  // The empty keychain has to come first, since nothing removes the record that the second turn
  // writes. That record lacks "expiresAt" and "tokenType", so it cannot be decoded. Forcing a
  // refresh makes no difference, because the missing bundle is noticed before the flag is looked
  // at.
  for (const bool undecodable : {false, true}) {
    if (undecodable) keychain_.set(R"({"accessToken":"at"})", kAccount);
    try {
      keeper(serviceConfig()).validAccessToken(settings_, true, {});
      ADD_FAILURE() << "no failure";
    } catch (const MervaneError& error) {
      EXPECT_EQ(error.message(), "Example is not signed in.");
    }
  }
  EXPECT_TRUE(http_.requests().empty());
}

TEST_F(OAuthTokenKeeperTest, FailedRefreshOrRefusedStoreLeavesTheStoredBundleAsItWas) {
  const OAuthTokenBundle bundle = oauth_.issueTokens();
  keychain_.setCodable(bundle, kAccount);
  const OAuthTokenKeeper subject = keeper(serviceConfig());

  // This queued reply answers the first attempt in place of oauth_. Once it is used up, the second
  // attempt gets real tokens from the server and fails only at the store.
  http_.enqueue("POST", "/oauth/token", FakeHttpResponse::json(R"({"error":"invalid_grant"})", 400));
  try {
    subject.validAccessToken(settings_, true, {});
    ADD_FAILURE() << "no failure";
  } catch (const MervaneError& error) {
    EXPECT_EQ(error.message(), std::string(kPrefix) + R"([400|{"error":"invalid_grant"}])");
  }
  EXPECT_EQ(stored(), bundle);

  // Set after the initial bundle has been stored, as writes are refused from here on; reads still
  // work, which the last check relies on.
  backend_->failUpdatesWith(-25308);
  try {
    subject.validAccessToken(settings_, true, {});
    ADD_FAILURE() << "no failure";
  } catch (const MervaneError& error) {
    // No failure prefix here: the error comes from the keychain write and passes through the
    // keeper unchanged.
    EXPECT_EQ(error.message(),
              "The system keyring is locked or unavailable. Start or unlock a Secret Service keyring, such "
              "as GNOME Keyring or KWallet, then try again.");
  }
  EXPECT_EQ(stored(), bundle);
}

TEST_F(OAuthTokenKeeperTest, StoppedCallerSendsNoTokenRequest) {
  // A stored bundle and a forced refresh take the call past every early return, so the stop is
  // what ends it. Requesting the stop before the call keeps the outcome free of timing.
  keychain_.setCodable(oauth_.issueTokens(), kAccount);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(keeper(serviceConfig()).validAccessToken(settings_, true, stop.get_token()),
               CancellationError);
  EXPECT_TRUE(http_.requests().empty());
}

}  // namespace MERVANE_TEST_FILE_ID
