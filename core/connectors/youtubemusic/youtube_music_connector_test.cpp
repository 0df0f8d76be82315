/*
 * Checks how the connector stores credentials in the keychain, derives its connection state from
 * them, and signs and sends browser-session requests. The first group of tests works on a bare
 * in-memory keychain. The later ones use a fixture whose connector talks to a fake HTTP service,
 * takes turns from a limiter and waits on a clock the test can read. A typical test stores a
 * session, makes one call, then compares the recorded requests, the limiter turns and the text of
 * any failure. A session has to be stored before a post can succeed, because signing reads it from
 * the keychain.
 */
#include "core/connectors/youtubemusic/youtube_music_connector.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connectors/keychain_accounts.h"
#include "core/connectors/oauth_token_bundle.h"
#include "core/model/cancellation_error.h"
#include "core/model/json.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/support/failure_message.h"
#include "tests/support/printers.h"
#include "tests/support/youtube_music_connector_fixture.h"

using namespace mervane;
using mervane::test::failureMessage;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// The test and the connector share one backend, so a test can look at stored items directly or
// make the backend refuse an operation underneath the connector.
class YouTubeMusicClientSecret : public ::testing::Test {
 protected:
  // Must stay declared before connector_: members are initialised in declaration order, and
  // connector_'s initialiser passes this pointer on.
  std::shared_ptr<InMemoryKeychainBackend> backend_ = std::make_shared<InMemoryKeychainBackend>();
  YouTubeMusicConnector connector_{KeychainStore(std::string(kAppKeychainService), backend_)};

  // Reads through the backend and not through storedClientSecret(), so a mistake in the
  // connector's own reading cannot hide a mistake in its writing.
  std::optional<std::string> stored() const {
    return backend_->read(kAppKeychainService, kYouTubeOAuthClientSecretKeychainAccount);
  }
};

TEST_F(YouTubeMusicClientSecret, StoresTheTrimmedSecretUnderItsOwnAccount) {
  // Trimming touches the two ends and nothing else: the third row keeps its inner spaces, and the
  // last keeps the two-byte UTF-8 letters at its start and end, which a byte-wise trim that
  // misjudged bytes above 0x7F could cut.
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"GOCSPX-abc", "GOCSPX-abc"},
      {" \t\nGOCSPX-abc\r\n ", "GOCSPX-abc"},
      {"  inner space kept  ", "inner space kept"},
      {"\xC3\xA9t\xC3\xA9\n", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    connector_.saveClientSecret(c.given);
    EXPECT_EQ(stored(), c.stored) << c.given;
  }
  // Four saves leave one item, so a later save replaces the earlier secret and does not add a
  // second entry.
  EXPECT_EQ(backend_->itemCount(), 1u);
  // The same account name under the demo service stays empty: the service given to the
  // KeychainStore decides where the secret lands.
  EXPECT_EQ(backend_->read(kDemoKeychainService, kYouTubeOAuthClientSecretKeychainAccount), std::nullopt);
}

TEST_F(YouTubeMusicClientSecret, BlankSecretDeletesTheItemAndARefusedDeleteIsThrown) {
  connector_.saveClientSecret("secret");
  // A neighbouring account in the same service, put there to show that deleting the secret leaves
  // the sign-in tokens alone.
  backend_->add(kAppKeychainService, kYouTubeOAuthKeychainAccount, "token");
  // Whitespace alone trims to an empty string, and saving an empty secret means deleting the item.
  connector_.saveClientSecret(" \n\t ");
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(backend_->read(kAppKeychainService, kYouTubeOAuthKeychainAccount), "token");

  connector_.saveClientSecret("");  // nothing stored
  connector_.saveClientSecret("secret");
  // Set only after the secret is stored again, so the next blank save has something to delete and
  // runs into the refusal.
  backend_->failRemovesWith(kKeychainLocked);
  EXPECT_EQ(failureMessage([&] { connector_.saveClientSecret(""); }),
            "Could not remove YouTube Music credentials from the system keyring (the keyring is locked).");
  // A refused delete must leave the old secret readable, otherwise the thrown message would
  // contradict the keychain.
  EXPECT_EQ(stored(), "secret");
}

TEST_F(YouTubeMusicClientSecret, RefusedWriteIsThrownAndLeavesTheStoredSecret) {
  // An item has to exist first: the second save then changes it through the backend's update, the
  // operation made to fail on the next line.
  connector_.saveClientSecret("old");
  backend_->failUpdatesWith(-25308);
  // Catching MervaneError alone also pins the type, since any other exception escapes and fails
  // the test. FAIL() returns at once, so the final check runs only after a reported refusal.
  try {
    connector_.saveClientSecret("new");
    FAIL() << "the refused write was not reported";
  } catch (const MervaneError& error) {
    EXPECT_EQ(error.message(),
              "The system keyring is locked or unavailable. Start or unlock a Secret Service keyring, such "
              "as GNOME Keyring or KWallet, then try again.");
  }
  EXPECT_EQ(stored(), "old");
}

TEST_F(YouTubeMusicClientSecret, StoredSecretReadsBackAsStoredOrEmpty) {
  EXPECT_EQ(connector_.storedClientSecret(), "");
  connector_.saveClientSecret("  GOCSPX-abc \n");
  EXPECT_EQ(connector_.storedClientSecret(), "GOCSPX-abc");
  // Bytes 0xFF 0xFE cannot occur in valid UTF-8. They are written past the connector to imitate a
  // damaged item, which must read back as empty, just like a missing one, and not throw.
  backend_->update(kAppKeychainService, kYouTubeOAuthClientSecretKeychainAccount, "\xFF\xFE");
  EXPECT_EQ(connector_.storedClientSecret(), "");
}

TEST(YouTubeMusicConnectorValues, ConstantsAndTheSharedLimiterOfTheRealConnector) {
  // The account names are keys of items already in users' keychains, so changing one would leave
  // the stored credentials unfound.
  EXPECT_EQ(YouTubeMusicConnector::kOAuthKeychainAccount, "youtube.oauth");
  EXPECT_EQ(YouTubeMusicConnector::kOAuthClientSecretAccount, "youtube.oauth.client_secret");
  EXPECT_EQ(YouTubeMusicConnector::kWebSessionKeychainAccount, "youtube.websession");
  EXPECT_EQ(YouTubeMusicConnector::kLoopbackPort, 43822);
  // The redirect address repeats the loopback port as text, so the two constants have to change
  // together.
  EXPECT_EQ(YouTubeMusicConnector::kRedirectURI, "http://127.0.0.1:43822/callback");
  EXPECT_EQ(YouTubeMusicConnector::Environment{}.loopbackPort, YouTubeMusicConnector::kLoopbackPort)
      << "the real sign-in's port";

  const YouTubeMusicConnector connector(
      KeychainStore("test-service", std::make_shared<InMemoryKeychainBackend>()));
  EXPECT_EQ(connector.platform(), MusicPlatform::youtubeMusic);
  EXPECT_EQ(connector.webClientOrigin(), YouTubeMusicConnector::kWebClientOrigin);
  // 250,000,000 ns is a quarter of a second between turns, or four turns per second at most.
  EXPECT_EQ(connector.rateLimiter()->minIntervalNs(), 250'000'000u);
  // Zero means that no turn has been taken: constructing a connector must not use one up.
  EXPECT_EQ(connector.rateLimiter()->nextAvailableNs(), 0u);
  const YouTubeMusicConnector copy = connector;
  // Copies hold the same limiter, so calls made through different copies are still spaced as one
  // stream. A connector built separately gets its own, even with the same service name.
  EXPECT_EQ(copy.rateLimiter(), connector.rateLimiter());
  const YouTubeMusicConnector other(
      KeychainStore("test-service", std::make_shared<InMemoryKeychainBackend>()));
  EXPECT_NE(other.rateLimiter(), connector.rateLimiter());
}

TEST(YouTubeMusicConnectorValues, SignatureIsTheSha1OfTimeCookieAndOriginAfterTheTime) {
  // Signatures are compared without printing them.
  EXPECT_TRUE(YouTubeMusicConnector::sapisidHashHeader("AbCdEf/123", "https://music.test", 1700000000) ==
              "SAPISIDHASH 1700000000_b1ffd65feb6ff2ac4503381f042e1b88be39c730");
  // SHA-1 of "0  " (an empty cookie value and origin).
  EXPECT_TRUE(YouTubeMusicConnector::sapisidHashHeader("", "", 0) ==
              "SAPISIDHASH 0_fa53fbb1f728d3217f64fb29eb8134d85855a973");
}

using YouTubeMusicConnectorTest = YouTubeMusicConnectorFixture;

TEST_F(YouTubeMusicConnectorTest, SavedSessionIsStoredAsCompactJsonOnlyWithASessionCookie) {
  const std::string host = "127.0.0.1";
  // One session to save, with the exact failure text expected. The refused rows break one rule at
  // a time, so the message shows which check spoke.
  struct Case {
    std::string cookieHeader;
    std::string authUser;
    std::string expectedFailure;  // empty: stored
  };
  const std::string cookieMissing =
      "Cookie header must include SAPISID or __Secure-3PAPISID from " + host + ".";
  const std::string lineBreaks = "Credentials must not contain line breaks.";
  // __Secure-1PAPISID is accepted although the failure text names only the two other cookies. A
  // NUL byte is refused with the line-break message. The NUL rows pass explicit lengths because a
  // plain literal would end at the NUL, and the last one appends "2" separately because "\02"
  // would be read as a single octal escape.
  const Case cases[] = {
      {"x=1; SAPISID=aaa; __Secure-3PAPISID=bbb", "  ", ""},
      {"__Secure-1PAPISID=ccc", "1", ""},
      {"a=1; b=2", "0", cookieMissing},
      {"", "0", cookieMissing},
      {"a=1;\r\nSAPISID=x", "0", lineBreaks},
      {"a=1;\nSAPISID=x", "0", lineBreaks},
      {std::string("a=1; SAPISID=x\0y", 16), "0", lineBreaks},
      {"SAPISID=x", "1\n2", lineBreaks},
      {"SAPISID=x", std::string("1\0", 2) + "2", lineBreaks},
  };
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE("case " + std::to_string(index));  // the cookies themselves are never printed
    // Saved anew in each round, so a refused save can be seen to leave the earlier session in
    // place and an accepted one to replace it.
    const YouTubeWebSessionCredentials earlier("SAPISID=earlier", "5", std::nullopt);
    connector_.saveWebSession(earlier);
    // Refused texts are set as they are: the record's own trimming would only take the line breaks at the
    // ends.
    YouTubeWebSessionCredentials session;
    if (c.expectedFailure.empty()) {
      session = YouTubeWebSessionCredentials(c.cookieHeader, c.authUser, std::nullopt);
    } else {
      session.cookieHeader = c.cookieHeader;
      session.authUser = c.authUser;
    }
    EXPECT_EQ(failureMessage([&] { connector_.saveWebSession(session); }),
              c.expectedFailure.empty() ? "(no failure)" : c.expectedFailure);
    // Compared with EXPECT_TRUE and ==, as EXPECT_EQ would print both cookie headers on failure.
    const std::optional<std::string> stored =
        keychain_.get(YouTubeMusicConnector::kWebSessionKeychainAccount);
    EXPECT_TRUE(stored == JSON::encode(c.expectedFailure.empty() ? session : earlier, false));
  }
  // The last row was refused, so the earlier session is what remains. The literal fixes the stored
  // form: no spaces, authUser before cookieHeader, and the absent third value left out, not
  // written as null.
  EXPECT_TRUE(keychain_.get(YouTubeMusicConnector::kWebSessionKeychainAccount) ==
              R"({"authUser":"5","cookieHeader":"SAPISID=earlier"})");
  // Saving checks the cookie text locally and does not try it out against the service.
  EXPECT_TRUE(service_.http().requests().empty());
}

TEST_F(YouTubeMusicConnectorTest, ConnectionStateComesFromTheKeychainAloneInEitherMode) {
  // What the keychain holds for the browser session. The two middle-ground states, a cookie header
  // lacking a session cookie and JSON that breaks off, must count as not set up and must not
  // throw.
  enum class Session { none, valid, noSessionCookie, undecodable };
  struct Case {
    YouTubeAuthMode mode;
    Session session;
    bool bundle;
    std::optional<std::string> accountName;
    PlatformConnectionState expected;
  };
  const auto pasteCookie =
      PlatformConnectionState::needsSetup("Paste YouTube Music Cookie or Switch to OAuth");
  const auto signIn = PlatformConnectionState::needsSetup("Add Google OAuth Client ID & Sign In");
  // The mode decides which credential counts: tokens do not help in web session mode, nor a
  // session in OAuth mode. An account name replaces the default label only when connected, so
  // "Ann" with an unusable session still gets the setup prompt.
  const Case cases[] = {
      {YouTubeAuthMode::webSession, Session::valid, false, std::nullopt,
       PlatformConnectionState::connected("YouTube Music (Web Session)")},
      {YouTubeAuthMode::webSession, Session::valid, false, "Ann", PlatformConnectionState::connected("Ann")},
      {YouTubeAuthMode::webSession, Session::none, true, std::nullopt, pasteCookie},
      {YouTubeAuthMode::webSession, Session::noSessionCookie, false, "Ann", pasteCookie},
      {YouTubeAuthMode::webSession, Session::undecodable, false, std::nullopt, pasteCookie},
      {YouTubeAuthMode::oauth, Session::valid, false, std::nullopt, signIn},
      {YouTubeAuthMode::oauth, Session::none, true, std::nullopt,
       PlatformConnectionState::connected("YouTube Music (OAuth)")},
      {YouTubeAuthMode::oauth, Session::none, true, "Ann", PlatformConnectionState::connected("Ann")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.label());
    // Both items are cleared because the keychain outlives a round. A bundle left from one row
    // would make a later OAuth row look connected.
    backend_->remove(keychain_.service(), YouTubeMusicConnector::kWebSessionKeychainAccount);
    backend_->remove(keychain_.service(), YouTubeMusicConnector::kOAuthKeychainAccount);
    if (c.session == Session::valid) storeSession();
    if (c.session == Session::noSessionCookie) storeSession("SID=a; HSID=b");
    if (c.session == Session::undecodable)
      keychain_.set("{\"cookieHeader\":", YouTubeMusicConnector::kWebSessionKeychainAccount);
    if (c.bundle) {
      // Long expired, and no client id in the settings: neither is looked at.
      keychain_.setCodable(OAuthTokenBundle{.accessToken = "old",
                                            .refreshToken = std::nullopt,
                                            .expiresAt = Date{sys_days{2001y / January / 1}},
                                            .tokenType = "Bearer",
                                            .scope = std::nullopt},
                           YouTubeMusicConnector::kOAuthKeychainAccount);
    }
    PlatformSettings settings;
    settings.youtubeAuthMode = c.mode;
    settings.accountName = c.accountName;
    // Answered without decoding trouble surfacing as an exception, so a caller can ask for the
    // state whatever the keychain contains.
    EXPECT_EQ(connector_.connectionState(settings, {}), c.expected);
  }
  // Neither a request nor a limiter turn is spent on asking for the state, so asking often does
  // not delay real calls.
  EXPECT_TRUE(service_.http().requests().empty());
  EXPECT_EQ(limiter_->nextAvailableNs(), 0u);
}

TEST_F(YouTubeMusicConnectorTest, DisconnectRemovesTokensAndSessionButKeepsTheClientSecret) {
  // disconnect() takes no mode and must clear both credentials. Each round therefore stores
  // everything again and asks for the state in one mode.
  for (const YouTubeAuthMode mode : kAllYouTubeAuthModes) {
    storeSession();
    // An empty object is enough here, since the item only has to exist in order to be removed.
    keychain_.set("{}", YouTubeMusicConnector::kOAuthKeychainAccount);
    connector_.saveClientSecret("secret");
    connector_.disconnect();
    EXPECT_EQ(keychain_.get(YouTubeMusicConnector::kWebSessionKeychainAccount), std::nullopt);
    EXPECT_EQ(keychain_.get(YouTubeMusicConnector::kOAuthKeychainAccount), std::nullopt);
    EXPECT_EQ(connector_.storedClientSecret(), "secret");
    PlatformSettings settings;
    settings.youtubeAuthMode = mode;
    EXPECT_EQ(connector_.connectionState(settings, {}),
              PlatformConnectionState::needsSetup(mode == YouTubeAuthMode::oauth
                                                      ? "Add Google OAuth Client ID & Sign In"
                                                      : "Paste YouTube Music Cookie or Switch to OAuth"));
  }
  // The last round already removed both credentials, yet a refused removal still throws: a refusal
  // by the keyring is not mistaken for an item that is absent.
  backend_->failRemovesWith(-25308);
  EXPECT_THROW(connector_.disconnect(), MervaneError);
}

// The seven headers the transport sends, by name, in the order sent (HTTP's own left out).
std::vector<HttpHeader> sentHeaders(const RecordedHttpRequest& request) {
  std::vector<HttpHeader> headers;
  for (const HttpHeader& header : request.headers) {
    // Filters by exclusion, so a header the transport should not send stays in the list and breaks
    // the comparison. The order is kept because the expected list is compared in order.
    if (header.name != "Host" && header.name != "Content-Length" && header.name != "Accept")
      headers.push_back(header);
  }
  return headers;
}

TEST_F(YouTubeMusicConnectorTest, RequestIsSignedWithTheSessionAndCarriesTheWebClientIdentity) {
  storeSession(kCookie, "2", "VISITOR-DATA");
  // The caller passes a context of its own with clientName "X". The body checked below shows that
  // the connector replaces it, so a caller cannot change the client identity.
  const boost::json::object reply = connector_.innertubePost(
      "browse",
      boost::json::object{
          {"browseId", "FEmusic_liked_videos"},
          {"context", boost::json::object{{"client", boost::json::object{{"clientName", "X"}}}}}},
      std::nullopt, {});
  EXPECT_TRUE(reply.contains("contents"));

  const std::vector<RecordedHttpRequest> requests = service_.browseRequests();
  // Stops the test here if the count is wrong, since requests[0] below would otherwise read past
  // the end.
  ASSERT_EQ(requests.size(), 1u);
  const RecordedHttpRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.query, "prettyPrint=false");
  const std::string origin = service_.origin();
  // The signature covers the same origin that goes out in Origin and X-Origin and the fixture's
  // start second. Signing with another origin or time would change the hash.
  const std::vector<HttpHeader> expected = {
      {"Content-Type", "application/json"},
      {"Origin", origin},
      {"Referer", origin + "/"},
      {"Cookie", kCookie},
      {"X-Goog-AuthUser", "2"},
      {"X-Origin", origin},
      {"Authorization", YouTubeMusicConnector::sapisidHashHeader(kSapisid, origin, kStartSeconds)},
  };
  EXPECT_EQ(sentHeaders(request), expected);
  // Compared as parsed JSON, where the order of object keys does not matter, so only names and
  // values are fixed.
  const boost::json::value body = boost::json::parse(request.body);
  EXPECT_EQ(body, boost::json::parse(R"({"browseId":"FEmusic_liked_videos","context":{"client":{
      "clientName":"WEB_REMIX","clientVersion":"1.20250101.01.00","hl":"en","gl":"US"}}})"));
  // The session was stored with this third value, but it must appear neither in a header nor in
  // the body.
  for (const HttpHeader& header : request.headers)
    EXPECT_EQ(header.value.find("VISITOR-DATA"), std::string::npos) << header.name;
  EXPECT_EQ(request.body.find("VISITOR-DATA"), std::string::npos);
  EXPECT_EQ(limiterTurns(), 1u);
}

TEST_F(YouTubeMusicConnectorTest, SessionCookiePreferenceAndBlankAccountIndexReachTheService) {
  // The cookie header holds two usable session cookies. The fake is set up with "bbb", the value
  // of __Secure-3PAPISID, which is preferred for signing over the "aaa" of SAPISID even though
  // SAPISID comes first.
  service_.setSession({"x=1; SAPISID=aaa; __Secure-3PAPISID=bbb", "0", "bbb"});
  connector_.saveWebSession(
      YouTubeWebSessionCredentials("x=1; SAPISID=aaa; __Secure-3PAPISID=bbb", "  ", std::nullopt));
  EXPECT_NO_THROW(
      connector_.innertubePost("browse", {{"browseId", "FEmusic_liked_videos"}}, std::nullopt, {}));
  // The blank account index "  " given above goes out as "0".
  EXPECT_EQ(service_.browseRequests().back().header("X-Goog-AuthUser"), "0");

  // A refused save in between must not disturb the stored session, which the next post relies on.
  EXPECT_EQ(failureMessage([&] {
              connector_.saveWebSession(YouTubeWebSessionCredentials("a=1; b=2", "0", std::nullopt));
            }),
            "Cookie header must include SAPISID or __Secure-3PAPISID from 127.0.0.1.");
  EXPECT_NO_THROW(
      connector_.innertubePost("browse", {{"browseId", "FEmusic_liked_videos"}}, std::nullopt, {}));

  PlatformSettings settings;
  // Settings left at their defaults use the browser session here, and the account id ends in the
  // account index, again "0" for the blank one.
  EXPECT_EQ(connector_.fetchSnapshot(settings, {}).accountID, "ytm-session-0");
}

TEST_F(YouTubeMusicConnectorTest, ContinuationTokensGoOutAsEncodedQueryValues) {
  storeSession();
  struct Case {
    std::optional<std::string> continuation;
    std::string query;
  };
  // An empty token counts as no token. The last row looks encoded already but is treated as opaque
  // text: its "%" becomes %25, "+" becomes %2B, "/" becomes %2F and "=" becomes %3D, so "a%3Db"
  // goes out as "a%253Db".
  const Case cases[] = {
      {std::nullopt, "prettyPrint=false"},
      {"", "prettyPrint=false"},
      {"T", "prettyPrint=false&ctoken=T&continuation=T&type=next"},
      {"a%3Db+c/=", "prettyPrint=false&ctoken=a%253Db%2Bc%2F%3D&continuation=a%253Db%2Bc%2F%3D&type=next"},
  };
  for (const Case& c : cases) {
    // One reply is queued per round, so the answer does not depend on what the fake knows about
    // searching.
    service_.http().enqueue("POST", "/youtubei/v1/search", FakeHttpResponse::json("{}"));
    connector_.innertubePost("search", {{"query", "q"}}, c.continuation, {});
    const RecordedHttpRequest request = service_.http().requests("POST", "/youtubei/v1/search").back();
    EXPECT_EQ(request.query, c.query);
    // Decoding the query must return the token unchanged. A token encoded once too few or once too
    // often would fail here.
    if (c.continuation && !c.continuation->empty()) {
      EXPECT_EQ(request.queryValue("ctoken"), c.continuation);
      EXPECT_EQ(request.queryValue("continuation"), c.continuation);
    }
  }
}

TEST_F(YouTubeMusicConnectorTest, GatewayFailuresAreSentAgainSignedAnewAndOtherFailuresEndTheCall) {
  const std::string sessionFailed = " Refresh your browser cookie in Connections.";
  // The replies are served in order and their number is also the number of requests expected. A
  // row with several replies needs one wait fewer than replies, because the signature check below
  // reads waits[i - 1].
  struct Case {
    std::string name;
    std::vector<FakeHttpResponse> replies;
    std::vector<std::uint64_t> waits;
    std::string failure;
  };
  // 502, 503 and 504 are tried up to three times, after waits of one and then two seconds. 500,
  // 429, 401 and redirects end the call at the first reply, as does a successful status whose body
  // is not a JSON object.
  const Case cases[] = {
      {"503 then 200",
       {FakeHttpResponse::json("", 503), FakeHttpResponse::json("{\"ok\":1}")},
       {kSecond},
       ""},
      {"504, 502, 200",
       {FakeHttpResponse::json("", 504), FakeHttpResponse::json("", 502), FakeHttpResponse::json("{}")},
       {kSecond, 2 * kSecond},
       ""},
      {"502 three times",
       {FakeHttpResponse::json("", 502), FakeHttpResponse::json("", 502), FakeHttpResponse::json("", 502)},
       {kSecond, 2 * kSecond},
       "YouTube Music session request failed (HTTP 502)." + sessionFailed},
      {"302, not followed",
       {FakeHttpResponse{.status = 302, .headers = {{"Location", "/"}}, .body = ""}},
       {},
       "YouTube Music session request failed (HTTP 302, redirected to /)." + sessionFailed},
      {"401",
       {FakeHttpResponse::json("{}", 401)},
       {},
       "YouTube Music session request failed (HTTP 401)." + sessionFailed},
      {"429",
       {FakeHttpResponse::json("{}", 429)},
       {},
       "YouTube Music session request failed (HTTP 429)." + sessionFailed},
      {"500",
       {FakeHttpResponse::json("{}", 500)},
       {},
       "YouTube Music session request failed (HTTP 500)." + sessionFailed},
      {"array", {FakeHttpResponse::json("[]")}, {}, "YouTube Music returned an unreadable response."},
      {"scalar", {FakeHttpResponse::json("42")}, {}, "YouTube Music returned an unreadable response."},
      {"not JSON", {FakeHttpResponse::json("<html>")}, {}, "YouTube Music returned an unreadable response."},
      {"empty 204", {FakeHttpResponse::json("", 204)}, {}, "YouTube Music returned an unreadable response."},
  };
  storeSession();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpService& http = service_.http();
    // Requests and turns accumulate over the rounds, so each round compares against the counts at
    // its own start.
    const std::size_t before = http.requests().size();
    const std::uint64_t turnsBefore = limiterTurns();
    waits_.clear();
    const std::int64_t startSeconds = seconds_.load();
    for (const FakeHttpResponse& reply : c.replies)
      http.enqueue("POST", "/youtubei/v1/browse", reply);
    const std::string failure = failureMessage([&] {
      connector_.innertubePost("browse", {{"browseId", "x"}}, std::nullopt, {});
    });
    EXPECT_EQ(failure, c.failure.empty() ? "(no failure)" : c.failure);
    EXPECT_EQ(failure.find("sap-1"), std::string::npos);
    EXPECT_EQ(waits(), c.waits);
    // A call takes one limiter turn however many attempts it needs; the spacing between attempts
    // comes from the waits alone.
    EXPECT_EQ(limiterTurns(), turnsBefore + 1);
    const std::vector<RecordedHttpRequest> all = http.requests();
    ASSERT_EQ(all.size() - before, c.replies.size());
    // Each attempt is signed with the time at which it is sent. For 504, 502, 200 the waits are 1
    // s and 2 s, so the three signatures use start, start + 1 and start + 3. Reusing the first
    // header would fail from the second request on.
    std::int64_t elapsed = 0;
    for (std::size_t i = 0; i < c.replies.size(); ++i) {
      if (i > 0) elapsed += static_cast<std::int64_t>(c.waits[i - 1] / kSecond);
      EXPECT_TRUE(
          all[before + i].header("Authorization") ==
          YouTubeMusicConnector::sapisidHashHeader(kSapisid, service_.origin(), startSeconds + elapsed))
          << "request " << i;
      // Only the signature is renewed; the body sent again is the same text.
      EXPECT_EQ(all[before + i].body, all[before].body);
    }
  }
}

TEST_F(YouTubeMusicConnectorTest, WithoutAUsableSessionNothingIsSentAndNoTurnTaken) {
  const std::string notConfigured =
      "YouTube Music browser session is not configured. Open Connections & Master.";
  // The word "undecodable" is a marker for the branch below, which stores a JSON array where an
  // object is expected. The other two values are used as the cookie header itself, with the empty
  // one meaning that no item is stored.
  for (const std::string stored : {"", "SID=a; HSID=b", "undecodable"}) {
    // Traces the length of the text, not the text, in keeping with never printing cookies.
    SCOPED_TRACE(stored.empty() ? "nothing stored" : "stored session " + std::to_string(stored.size()));
    backend_->remove(keychain_.service(), YouTubeMusicConnector::kWebSessionKeychainAccount);
    if (stored == "undecodable")
      keychain_.set("[]", YouTubeMusicConnector::kWebSessionKeychainAccount);
    else if (!stored.empty())
      storeSession(stored);
    EXPECT_EQ(failureMessage([&] { connector_.innertubePost("browse", {}, std::nullopt, {}); }),
              notConfigured);
    PlatformSettings settings;
    EXPECT_EQ(failureMessage([&] { connector_.fetchSnapshot(settings, {}); }), notConfigured);
  }
  EXPECT_TRUE(service_.http().requests().empty());
  // The session is looked up before a turn is taken, so a call that cannot be signed does not hold
  // up later ones.
  EXPECT_EQ(limiter_->nextAvailableNs(), 0u);
}

TEST_F(YouTubeMusicConnectorTest, BadEndpointAndCancellationSendNothing) {
  // With a valid session in place, the failures below can come only from the endpoint check or the
  // stop, not from missing setup.
  storeSession();
  // An empty name, a query part, a space and a non-ASCII letter are all refused, since the
  // endpoint becomes part of the request path.
  for (const std::string endpoint : {"", "browse?x=1", "a b", "br\xC3\xA9"})
    EXPECT_EQ(failureMessage([&] { connector_.innertubePost(endpoint, {}, std::nullopt, {}); }),
              "Invalid YouTube Music endpoint.");
  std::stop_source stop;
  // The stop is requested before the calls, so both must notice it before sending anything and
  // report it as CancellationError, not as a failed request.
  stop.request_stop();
  EXPECT_THROW(connector_.innertubePost("browse", {}, std::nullopt, stop.get_token()), CancellationError);
  PlatformSettings settings;
  EXPECT_THROW(connector_.fetchSnapshot(settings, stop.get_token()), CancellationError);
  EXPECT_TRUE(service_.http().requests().empty());
}

}  // namespace MERVANE_TEST_FILE_ID
