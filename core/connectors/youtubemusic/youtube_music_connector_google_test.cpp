/*
 * Checks how the connector's Data API requests are sent and how their failures are told to the
 * user, with a fake service, a fake OAuth server and a clock the tests can set. A request reads
 * the stored token, refreshes it first if it is about to expire, takes a limiter turn and is sent;
 * a 401 leads to one more attempt, and some server errors to waits and retries. Replies queued on
 * the fake are used up before it answers by itself. Request and wait records grow through a test,
 * so tests that loop over cases compare against counts taken at the start of each case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "tests/fakes/fake_youtube_data_api.h"
#include "tests/support/failure_message.h"
#include "tests/support/youtube_data_api_connector_fixture.h"

using namespace mervane;
using mervane::test::failureMessage;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

constexpr const char* kSessionExpired =
    "Google OAuth session expired. Sign in again in Connections & Master.";
constexpr const char* kQuotaExceeded =
    "YouTube Data API daily quota exceeded. Switch to YouTube Music Browser Session in Connections for "
    "quota-free syncing.";

// Repeats the piece as a whole, so a multi-byte character stays intact and the count is one of
// characters when the piece is a single one.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i)
    text += piece;
  return text;
}

class YouTubeGoogleTransportTest : public YouTubeDataAPIConnectorFixture {
 protected:
  // For tests that call googleAPIRequest directly; the others reach the same path through
  // fetchGoogleChannel.
  std::string channelsURL() const {
    return service_.baseURL() + "/youtube/v3/channels?part=snippet&mine=true";
  }
  // Holds all requests to this path since the test began, oldest first, including those answered
  // by queued replies.
  std::vector<RecordedHttpRequest> channelRequests() const {
    return service_.requests(FakeYouTubeDataAPI::kChannelsPath);
  }
};

TEST_F(YouTubeGoogleTransportTest, SendsTheBearerTokenAfterALimiterTurnAndReturnsTheBody) {
  signInWithoutBrowser();
  service_.setChannel("UC-1", "Ann");
  EXPECT_EQ(connector().fetchGoogleChannel(settings(), {}), (SignedInAccount{"UC-1", "Ann"}));
  const std::vector<RecordedHttpRequest> sent = channelRequests();
  ASSERT_EQ(sent.size(), 1u);
  // Tokens are numbered in the order of issue: 1 is the one from the sign-in, 2 the first one a
  // refresh brings.
  EXPECT_EQ(service_.oauth().bearerNumber(sent[0]), 1u);
  EXPECT_EQ(sent[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(limiterTurns(), 1u);
  EXPECT_TRUE(service_.problems().empty()) << testing::PrintToString(service_.problems());
}

TEST_F(YouTubeGoogleTransportTest, JSONBodyGoesWithItsContentTypeAndNoBodyWithout) {
  signInWithoutBrowser();
  // Replies are queued by method and path alone; the query "?id=1" of the request plays no part in
  // the match. The empty 204 reply must count as a success too.
  service_.http().enqueue("POST", "/youtube/v3/things", FakeHttpResponse::json("{}"));
  service_.http().enqueue("DELETE", "/youtube/v3/things", FakeHttpResponse::json("", 204));
  const std::string url = service_.baseURL() + "/youtube/v3/things?id=1";
  // The optional body decides the header: a value is serialized and sent as JSON, while nullopt
  // sends neither a body nor a Content-Type.
  connector().googleAPIRequest("POST", url, boost::json::value(boost::json::object{{"a", 1}}), settings(),
                               {});
  connector().googleAPIRequest("DELETE", url, std::nullopt, settings(), {});
  const std::vector<RecordedHttpRequest> posted = service_.http().requests("POST", "/youtube/v3/things");
  const std::vector<RecordedHttpRequest> deleted = service_.http().requests("DELETE", "/youtube/v3/things");
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(posted[0].header("Content-Type"), "application/json");
  EXPECT_EQ(posted[0].body, R"({"a":1})");
  EXPECT_EQ(deleted[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(deleted[0].body, "");
}

// A 401 forces one refresh; a second 401 ends the call, whether or not a refresh was possible.
TEST_F(YouTubeGoogleTransportTest, UnauthorizedRefreshesOnceThenGivesUp) {
  struct Case {
    std::string name;
    bool withRefreshToken;
    std::string clientID;
    int unauthorizedReplies;  // scripted ahead of the fake's own answer
    std::string message;
    std::size_t refreshes;
  };
  // In the first case the queued 401 causes a refresh and the second request gets the fake's own
  // good answer. The last two cases cannot refresh, one for want of a refresh token and the other
  // of a client id, yet the request is still sent a second time before the call gives up.
  const Case cases[] = {
      {"401 then 200", true, "google-client", 1, "(no failure)", 1},
      {"401 twice", true, "google-client", 2, kSessionExpired, 1},
      {"no refresh token", false, "google-client", 2, kSessionExpired, 0},
      {"no client id", true, "", 2, kSessionExpired, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through all cases, so both counts are taken here and subtracted later.
    const std::size_t before = channelRequests().size();
    const std::size_t refreshesBefore = service_.oauth().tokenRequestCount();
    // Signs in anew for each case, which replaces the bundle that the case before may have
    // refreshed.
    const OAuthTokenBundle signedIn = signInWithoutBrowser(c.withRefreshToken);
    for (int i = 0; i < c.unauthorizedReplies; ++i)
      service_.http().enqueue("GET", "/youtube/v3/channels", FakeHttpResponse::json(R"({"error":{}})", 401));
    EXPECT_EQ(failureMessage([&] {
                connector().googleAPIRequest("GET", channelsURL(), std::nullopt, settings(c.clientID), {});
              }),
              c.message);
    const std::vector<RecordedHttpRequest> sent = channelRequests();
    // Two sends in every case: the retry after a 401 does not depend on a refresh having worked,
    // and there is never a third.
    ASSERT_EQ(sent.size() - before, 2u);
    EXPECT_EQ(service_.oauth().tokenRequestCount() - refreshesBefore, c.refreshes);
    // Shows that the sign-in helper makes no token request, so the count above holds refreshes
    // only.
    EXPECT_EQ(service_.oauth().tokenRequestCount("authorization_code"), 0u);
    // Each send reads the token from the keychain: the second carries the refreshed one, if any.
    ASSERT_TRUE(storedBundle());
    EXPECT_EQ(service_.oauth().bearerNumber(sent.back()),
              service_.oauth().accessTokenNumber(storedBundle()->accessToken));
    // The stored token changes exactly when a refresh took place.
    EXPECT_EQ(storedBundle()->accessToken == signedIn.accessToken, c.refreshes == 0);
  }
  EXPECT_TRUE(service_.oauth().problems().empty()) << testing::PrintToString(service_.oauth().problems());
}

TEST_F(YouTubeGoogleTransportTest, FailingRepliesBecomeOneMessage) {
  struct Reply {
    int status;
    std::string body;
  };
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::string message;
    std::size_t requests;
    std::vector<std::uint64_t> waits;
  };
  // 300 characters but 600 bytes, which tells a limit in characters from one in bytes: 240
  // characters are expected to remain, with none cut in half.
  const std::string longBody = repeated("é", 300);
  // Retried replies wait 1, 2 and 4 seconds, so four failures mean four requests and three waits,
  // and the last body is the one quoted. In the 502 and 504 case only two replies are queued, so
  // the third request gets the fake's good answer. The quota reason is looked for in the final
  // body whatever the status, and in its exact letter case. A body that is not UTF-8 counts as
  // empty, so even the reason inside it is not found.
  const Case cases[] = {
      {"503 four times",
       {{503, "busy"}, {503, "busy"}, {503, "busy"}, {503, "gateway busy"}},
       "YouTube Data API error (HTTP 503): gateway busy",
       4,
       {kSecond, 2 * kSecond, 4 * kSecond}},
      {"502 then 504 then success", {{502, "x"}, {504, "y"}}, "(no failure)", 3, {kSecond, 2 * kSecond}},
      {"403 quota", {{403, R"({"error":{"errors":[{"reason":"quotaExceeded"}]}})"}}, kQuotaExceeded, 1, {}},
      {"503 four times, quota in the last body",
       {{503, ""}, {503, ""}, {503, ""}, {503, "quotaExceeded"}},
       kQuotaExceeded,
       4,
       {kSecond, 2 * kSecond, 4 * kSecond}},
      {"quota in another letter case",
       {{403, "QuotaExceeded"}},
       "YouTube Data API error (HTTP 403): QuotaExceeded",
       1,
       {}},
      {"404 with an empty body", {{404, ""}}, "YouTube Data API error (HTTP 404): ", 1, {}},
      {"429 is not retried", {{429, "slow down"}}, "YouTube Data API error (HTTP 429): slow down", 1, {}},
      {"302 names its target",
       {{302, ""}},
       "YouTube Data API error (HTTP 302): redirected to https://accounts.example/signin",
       1,
       {}},
      {"300 multi-byte characters",
       {{400, longBody}},
       "YouTube Data API error (HTTP 400): " + repeated("é", 240),
       1,
       {}},
      {"body that is not UTF-8",
       {{500, "\xFF\xFE quotaExceeded"}},
       "YouTube Data API error (HTTP 500): ",
       1,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = channelRequests().size();
    const std::size_t waitsBefore = waits().size();
    signInWithoutBrowser();
    for (const Reply& reply : c.replies) {
      FakeHttpResponse response;
      response.status = reply.status;
      response.body = reply.body;
      // Only redirects get a Location header, which the message is expected to name; the connector
      // does not follow it.
      if (reply.status / 100 == 3)
        response.headers.push_back({"Location", "https://accounts.example/signin"});
      service_.http().enqueue("GET", "/youtube/v3/channels", response);
    }
    EXPECT_EQ(failureMessage(
                  [&] { connector().googleAPIRequest("GET", channelsURL(), std::nullopt, settings(), {}); }),
              c.message);
    EXPECT_EQ(channelRequests().size() - before, c.requests);
    const std::vector<std::uint64_t> all = waits();
    // Compares only the waits added by this case. An empty list thus proves that the failure was
    // reported at once.
    EXPECT_EQ(std::vector<std::uint64_t>(all.begin() + static_cast<std::ptrdiff_t>(waitsBefore), all.end()),
              c.waits);
  }
  // None of these statuses is taken for an expired session, so no refresh is tried.
  EXPECT_EQ(service_.oauth().tokenRequestCount(), 0u);
}

TEST_F(YouTubeGoogleTransportTest, TokenIsRefreshedBeforeARequestWhenItExpiresWithinTheMargin) {
  // expires_in 60 lies within the 90 s margin: the next request refreshes first.
  service_.oauth().setTokenLifetime(60);
  // Must be set before the refresh, as must the missing lifetime below. The 60 seconds apply to
  // the sign-in alone; clearing them afterwards leaves expires_in out of the refresh reply, so the
  // default lifetime is what gets stored.
  service_.oauth().setRefreshReplies(FakeOAuthServer::RefreshReplies::omit);
  const OAuthTokenBundle signedIn = signInWithoutBrowser();
  service_.oauth().setTokenLifetime(std::nullopt);
  connector().fetchGoogleChannel(settings(), {});

  const std::vector<RecordedHttpRequest> tokenRequests = service_.http().requests("POST", "/token");
  ASSERT_EQ(tokenRequests.size(), 1u);
  std::vector<std::string> names;
  for (const auto& [name, value] : tokenRequests[0].formFields())
    names.push_back(name);
  // No client secret is stored here, so the form has three fields and no empty fourth.
  EXPECT_EQ(names, (std::vector<std::string>{"grant_type", "refresh_token", "client_id"}));
  EXPECT_EQ(tokenRequests[0].formFields()[2].second, "google-client");
  const std::vector<RecordedHttpRequest> sent = channelRequests();
  ASSERT_EQ(sent.size(), 1u);
  // The only channel request already carries the new token: the refresh came first and not as an
  // answer to a 401.
  EXPECT_EQ(service_.oauth().bearerNumber(sent[0]), 2u);

  // The reply had no refresh token and no expires_in: the old refresh token stays, the new token lives an
  // hour from the reply, and it is of type Bearer with no scope.
  const std::optional<OAuthTokenBundle> refreshed = storedBundle();
  ASSERT_TRUE(refreshed);
  EXPECT_TRUE(refreshed->refreshToken == signedIn.refreshToken);
  EXPECT_EQ(refreshed->expiresAt, kStart + 3600s);
  EXPECT_EQ(refreshed->tokenType, "Bearer");
  EXPECT_EQ(refreshed->scope, std::nullopt);
}

TEST_F(YouTubeGoogleTransportTest, ExpiredTokenIsSentAsItIsWhenNoClientIDIsSet) {
  signInWithoutBrowser();
  // Moves the clock past the token's end. With an empty client id no refresh can be made, so the
  // old token goes out, is refused, and goes out once more.
  clock_ = kStart + 2h;
  EXPECT_EQ(failureMessage([&] { connector().fetchGoogleChannel(settings(""), {}); }), kSessionExpired);
  const std::vector<RecordedHttpRequest> sent = channelRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(service_.oauth().bearerNumber(sent[0]), 1u);
  EXPECT_EQ(service_.oauth().bearerNumber(sent[1]), 1u);
  EXPECT_EQ(service_.oauth().tokenRequestCount(), 0u);
}

TEST_F(YouTubeGoogleTransportTest, WithoutABundleNothingIsSent) {
  EXPECT_EQ(failureMessage([&] { connector().fetchGoogleChannel(settings(), {}); }),
            "Google OAuth is not connected. Open Connections & Master to sign in.");
  EXPECT_TRUE(service_.http().requests().empty());
  // The missing bundle is noticed before the limiter is asked, so a signed-out user uses up no
  // turn.
  EXPECT_EQ(limiterTurns(), 0u);
}

TEST_F(YouTubeGoogleTransportTest, FailedRefreshQuotesOnlyANon2xxBodyAndKeepsTheStoredBundle) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string message;
  };
  // The body of a refused request is quoted, cut to 240 characters, or left out if it is not
  // UTF-8. The body of a 200 reply is not quoted, since it can hold tokens, as "kept-private"
  // shows. A token with a line break is refused because it would end up in a header line.
  const Case cases[] = {
      {"400 of 300 multi-byte characters", 400, repeated("ü", 300),
       "Google OAuth token exchange failed: " + repeated("ü", 240)},
      {"400 not UTF-8", 400, "\xC3(", "Google OAuth token exchange failed: "},
      {"200 without access_token", 200, R"({"refresh_token":"kept-private"})",
       "Google OAuth token exchange failed: "},
      {"200 not JSON", 200, "access_token", "Google OAuth token exchange failed: "},
      {"200 with a line break in the token", 200, R"({"access_token":"a\r\nb"})",
       "Google OAuth token exchange failed: "},
  };
  const OAuthTokenBundle signedIn = signInWithoutBrowser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpResponse response;
    response.status = c.status;
    response.body = c.body;
    service_.http().enqueue("POST", "/token", response);
    // The argument true asks for a refresh though the stored token is still good, so each case
    // uses up the reply just queued.
    EXPECT_EQ(failureMessage([&] { connector().validGoogleToken(settings(), true, {}); }), c.message);
    // Checked after every case: a failed refresh must leave the old bundle whole, or the user
    // would have to sign in again after a passing error.
    EXPECT_TRUE(storedBundle() == signedIn);
  }
  EXPECT_TRUE(channelRequests().empty());
}

// The fake's client has a secret: a token request without it, or with another, is refused.
class YouTubeGoogleClientSecretTest : public YouTubeDataAPIConnectorFixture {
 protected:
  YouTubeGoogleClientSecretTest() : YouTubeDataAPIConnectorFixture("s3cret") {}
};

TEST_F(YouTubeGoogleClientSecretTest, RefreshSendsTheStoredSecretOnlyWhenItIsNotEmpty) {
  signInWithoutBrowser();
  // Blanks are trimmed before saving, so this leaves an empty secret and the refresh goes out
  // without that field. The fake refuses it, and the message quotes its JSON reply.
  connector().saveClientSecret("  ");
  EXPECT_TRUE(failureMessage([&] {
                connector().validGoogleToken(settings(), true, {});
              }).starts_with("Google OAuth token exchange failed: {"));
  // The blanks and the line break around the secret are dropped; otherwise the fake would refuse
  // it as a different one.
  connector().saveClientSecret(" s3cret \n");
  EXPECT_EQ(failureMessage([&] { connector().validGoogleToken(settings(), true, {}); }), "(no failure)");
  const std::vector<RecordedHttpRequest> tokenRequests = service_.http().requests("POST", "/token");
  ASSERT_EQ(tokenRequests.size(), 2u);
  EXPECT_EQ(tokenRequests[0].formFields().size(), 3u);
  const std::vector<std::pair<std::string, std::string>> withSecret = tokenRequests[1].formFields();
  // Checked before index 3 is used. The secret comes last, after the three fields that are sent
  // without it.
  ASSERT_EQ(withSecret.size(), 4u);
  EXPECT_EQ(withSecret[3].first, "client_secret");
}

}  // namespace MERVANE_TEST_FILE_ID
