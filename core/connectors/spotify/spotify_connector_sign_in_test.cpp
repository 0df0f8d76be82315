/*
 * Runs the Spotify browser sign-in end to end against a fake service on a fixed clock. A
 * FakeBrowser receives the authorize URL through its opener and answers on the loopback redirect;
 * the connector then exchanges the code, stores the token bundle and looks up the profile. The
 * tests check that path from outside, through the opened URL, the recorded HTTP requests and the
 * stored bundle. Table-driven tests reuse one service and one keychain across their rows, so what
 * a row leaves behind is still there for the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/connectors/spotify/spotify_connector.h"
#include "tests/fakes/fake_browser.h"
#include "tests/fakes/fake_spotify_service.h"
#include "tests/support/browser_sign_in_fixture.h"

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

class SpotifySignInTest : public test::BrowserSignInFixture<SpotifyConnector, FakeSpotifyService> {
 protected:
  SpotifySignInTest() : BrowserSignInFixture("spotify-client") {}
  // Token requests and Web API calls go to the same fake server, so one request log covers both.
  // The sleeper returns true at once, which counts as a completed wait, so a retry would cost no
  // real time.
  void pointAtService(SpotifyConnector::Environment& env) override {
    env.accountsBaseURL = env.webAPIBaseURL = service_.baseURL();
    env.sleeper = [](std::uint64_t, std::stop_token) { return true; };
  }
};

TEST_F(SpotifySignInTest, SignInSendsTheItemsInOrderExchangesTheCodeAndStoresTheBundleBeforeTheLookup) {
  FakeBrowser browser;
  // The padding around the client ID must be gone before the URL is built: the first item below is
  // compared with the bare ID.
  const SignedInAccount account = connector().startOAuthSignIn("  spotify-client \n", browser.opener(), {});
  expectProblemFree(browser);
  EXPECT_EQ(account, (SignedInAccount{"user-1", "Test User"}));

  const std::vector<std::pair<std::string, std::string>> items = browser.openedItems();
  std::vector<std::string> names;
  for (const auto& [name, value] : items)
    names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"client_id", "response_type", "redirect_uri", "code_challenge_method",
                                      "code_challenge", "state", "scope", "show_dialog"}));
  // Stops the test here if an item is missing, since the indexed reads below would run past the
  // end.
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0].second, "spotify-client");
  EXPECT_EQ(items[1].second, "code");
  EXPECT_EQ(items[3].second, "S256");
  // An S256 challenge is a 32-byte SHA-256 digest in unpadded base64url: 256 bits at 6 bits a
  // character need 43 characters.
  EXPECT_EQ(items[4].second.size(), 43u);
  EXPECT_EQ(items[5].second.size(), 32u);
  EXPECT_EQ(items[5].second.find_first_not_of("0123456789ABCDEF"), std::string::npos) << items[5].second;
  EXPECT_EQ(items[7].second, "true");
  // The raw URL is checked as well as the items because it shows the escaping: the spaces between
  // scopes must go out as %20, not as a plus sign.
  const std::string url = browser.openedURLs().at(0);
  EXPECT_TRUE(url.starts_with(service_.baseURL() +
                              "/authorize?client_id=spotify-client&response_type=code"
                              "&redirect_uri=" +
                              redirectURI() + "&"))
      << url;
  EXPECT_NE(url.find("&scope=user-library-read%20user-library-modify%20playlist-read-private%20"
                     "playlist-read-collaborative%20playlist-modify-public%20playlist-modify-private%20"
                     "user-read-private&show_dialog=true"),
            std::string::npos)
      << url;

  // The fake token endpoint checked the five fields, the client id and the verifier against the challenge.
  EXPECT_EQ(service_.accounts().tokenRequestCount("authorization_code"), 1u);
  // One token request in total, and that one an authorization_code grant, proves that no refresh
  // took place.
  EXPECT_EQ(service_.accounts().tokenRequestCount(), 1u);
  const std::vector<RecordedHttpRequest> exchange = service_.http().requests("POST", "/api/token");
  ASSERT_EQ(exchange.size(), 1u);
  std::vector<std::string> fields;
  for (const auto& [name, value] : exchange[0].formFields())
    fields.push_back(name);
  EXPECT_EQ(fields,
            (std::vector<std::string>{"grant_type", "code", "redirect_uri", "client_id", "code_verifier"}));

  const std::optional<OAuthTokenBundle> bundle = stored();
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(bundle->refreshToken);
  EXPECT_EQ(bundle->expiresAt, kStart + 3600s);
  EXPECT_EQ(bundle->tokenType, "Bearer");
  const std::vector<RecordedHttpRequest> lookup = service_.http().requests("GET", "/v1/me");
  ASSERT_EQ(lookup.size(), 1u);
  // Number 1 is the first access token issued, so the lookup carried the token from the exchange.
  EXPECT_EQ(service_.accounts().bearerNumber(lookup[0]), 1u);
}

TEST_F(SpotifySignInTest, DisplayNameFallsBackToTheIDAndTokenReplyDefaultsApply) {
  struct Case {
    std::string name;
    // Raw JSON text rather than a string value, so that a row can send null as well as an empty
    // string.
    std::string displayNameJSON;
    // With nullopt the token reply has no expires_in, and the connector must assume 3600 seconds.
    std::optional<std::int64_t> lifetime;
    SignedInAccount account;
  };
  const Case cases[] = {
      {"display name null, no expires_in", "null", std::nullopt, {"user-1", "user-1"}},
      {"display name empty, expires_in 7200", R"("")", 7200, {"user-1", "user-1"}},
  };
  // The second row signs in over the first row's bundle. Its expiry of kStart + 7200 s, against
  // kStart + 3600 s before, shows that the new bundle replaced the old one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.setProfile("user-1", c.displayNameJSON);
    service_.accounts().setTokenLifetime(c.lifetime);
    FakeBrowser browser;
    EXPECT_EQ(connector().startOAuthSignIn("spotify-client", browser.opener(), {}), c.account);
    expectProblemFree(browser);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->expiresAt, kStart + seconds(c.lifetime.value_or(3600)));
  }
}

TEST_F(SpotifySignInTest, TokenExpiringWithinTheMarginIsRefreshedByTheLookupWithTheTrimmedClientID) {
  // A 60-second token has not expired yet but already lies inside the connector's refresh margin.
  // The lookup therefore refreshes first, giving the order exchange, store, refresh, store,
  // lookup.
  service_.accounts().setTokenLifetime(60);
  FakeBrowser browser;
  connector().startOAuthSignIn(" spotify-client ", browser.opener(), {});
  expectProblemFree(browser);
  EXPECT_EQ(service_.accounts().tokenRequestCount("authorization_code"), 1u);
  EXPECT_EQ(service_.accounts().tokenRequestCount("refresh_token"), 1u);
  const std::vector<RecordedHttpRequest> tokenRequests = service_.http().requests("POST", "/api/token");
  ASSERT_EQ(tokenRequests.size(), 2u);
  const std::vector<std::pair<std::string, std::string>> refresh = tokenRequests[1].formFields();
  ASSERT_EQ(refresh.size(), 3u);
  EXPECT_EQ(refresh[0], (std::pair<std::string, std::string>{"grant_type", "refresh_token"}));
  EXPECT_EQ(refresh[1].first, "refresh_token");
  // The ID was passed with spaces around it, so the trimmed form has to reach the refresh as well
  // as the authorize URL.
  EXPECT_EQ(refresh[2], (std::pair<std::string, std::string>{"client_id", "spotify-client"}));
  const std::vector<RecordedHttpRequest> lookup = service_.http().requests("GET", "/v1/me");
  ASSERT_EQ(lookup.size(), 1u);
  EXPECT_EQ(service_.accounts().bearerNumber(lookup[0]), 2u) << "the lookup used the refreshed token";
  ASSERT_TRUE(stored());
  EXPECT_EQ(service_.accounts().accessTokenNumber(stored()->accessToken), 2u)
      << "the refreshed bundle replaced the one stored at sign-in";
}

TEST_F(SpotifySignInTest, BlankClientIDFailsBeforeListeningOrOpeningTheBrowser) {
  // Were the listener started, it would fail on the held port with its own message instead.
  const test::HeldLoopbackPort held(port_);
  ASSERT_TRUE(held.held());
  FakeBrowser browser;
  // Three spaces trim to nothing and count as no client ID.
  EXPECT_EQ(failureOf("   ", browser), "Enter your Spotify Developer App Client ID first.");
  EXPECT_TRUE(browser.openedURLs().empty());
  EXPECT_TRUE(service_.http().requests().empty());
}

TEST_F(SpotifySignInTest, RedirectErrorsAndBadCodesEndTheSignInWithNothingStored) {
  struct Case {
    std::string name;
    // Without an error the fake grants the authorization, and the row's browser script decides
    // what goes wrong instead.
    std::optional<std::string> error;
    std::optional<std::string> description;
    FakeBrowserScript script;
    std::string message;
  };
  // A description, when present, replaces the error code in the message. An empty code is refused
  // even though the state matches, with the message used for failed validation.
  const Case cases[] = {
      {"error without description",
       "access_denied",
       std::nullopt,
       {},
       "Spotify sign-in failed: access_denied"},
      {"error with description",
       "access_denied",
       "The user declined",
       {},
       "Spotify sign-in failed: The user declined"},
      {"right state, empty code",
       std::nullopt,
       std::nullopt,
       {.emptyCode = true},
       "Spotify authorization response failed state validation."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The denial has to be set up before the sign-in starts, because it applies to the next
    // authorization the fake receives.
    if (c.error) service_.accounts().denyNextAuthorization(*c.error, c.description);
    FakeBrowser browser(c.script);
    EXPECT_EQ(failureOf("spotify-client", browser), c.message);
    EXPECT_TRUE(browser.problems().empty()) << testing::PrintToString(browser.problems());
  }
  // Checked once after the loop: a token request or a stored bundle from an earlier row would
  // still show here.
  EXPECT_EQ(service_.accounts().tokenRequestCount(), 0u);
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(SpotifySignInTest, FaviconAndWrongStateRequestsDoNotEndTheWait) {
  FakeBrowser browser({.faviconFirst = true, .wrongStateFirst = true});
  EXPECT_EQ(connector().startOAuthSignIn("spotify-client", browser.opener(), {}),
            (SignedInAccount{"user-1", "Test User"}));
  // The favicon request gets 404 and the wrong state 400, and the listener keeps waiting after
  // both. The genuine redirect then gets 200 and ends the wait.
  EXPECT_EQ(browser.listenerStatuses(), (std::vector<int>{404, 400, 200}));
  expectProblemFree(browser);
}

TEST_F(SpotifySignInTest, FailedExchangeStoresNothingAndFailedLookupKeepsTheStoredBundle) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // A 200 reply without an access token fails too, but its body is left out of the message, so the
  // refresh token in it is not shown to the user.
  const Case cases[] = {
      {400, R"({"error":"invalid_grant"})", R"(Spotify token exchange failed: {"error":"invalid_grant"})"},
      {200, R"({"refresh_token":"r"})", "Spotify token exchange failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    service_.http().enqueue("POST", "/api/token", FakeHttpResponse::json(c.body, c.status));
    FakeBrowser browser;
    EXPECT_EQ(failureOf("spotify-client", browser), c.message);
    EXPECT_EQ(stored(), std::nullopt);
  }

  // No row above stored anything, so a bundle found after this point comes from this sign-in. Its
  // exchange succeeds and only the profile lookup fails.
  service_.http().enqueue("GET", "/v1/me", FakeHttpResponse::json("down", 500));
  FakeBrowser browser;
  EXPECT_EQ(failureOf("spotify-client", browser), "Spotify API error (HTTP 500): down");
  EXPECT_TRUE(stored());
  // The stored bundle alone makes the connector connected, even with default settings and after
  // startOAuthSignIn has thrown.
  EXPECT_TRUE(connector().connectionState(PlatformSettings{}, {}).isConnected());
}

}  // namespace MERVANE_TEST_FILE_ID
