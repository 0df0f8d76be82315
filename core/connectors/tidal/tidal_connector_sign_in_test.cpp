/*
 * Drives the browser sign-in of TidalConnector from the client ID to the stored token bundle. The
 * connector opens an authorization URL in a FakeBrowser, exchanges the returned code at a
 * FakeTidalService and then looks up the user. The tests compare the account or failure it reports
 * with the URL the browser saw, the requests the service recorded and the bundle that stored()
 * reads back. Replies come from the fake itself unless a test enqueues one for a method and path,
 * which has to happen before the sign-in starts.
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

#include "core/connectors/tidal/tidal_connector.h"
#include "tests/fakes/fake_browser.h"
#include "tests/fakes/fake_tidal_service.h"
#include "tests/support/browser_sign_in_fixture.h"

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// Ties the shared sign-in fixture to Tidal. The client ID handed to the base matches the one the
// tests sign in with.
class TidalSignInTest : public test::BrowserSignInFixture<TidalConnector, FakeTidalService> {
 protected:
  TidalSignInTest() : BrowserSignInFixture("tidal-client") {}
  // Authorization, token and API requests all go to the one fake, so a single record holds the
  // whole exchange.
  void pointAtService(TidalConnector::Environment& env) override {
    env.authorizationBaseURL = env.tokenBaseURL = env.apiBaseURL = service_.baseURL();
  }
};

TEST_F(TidalSignInTest, SignInSendsTheItemsInOrderExchangesTheCodeWithPKCEAndStoresTheBundle) {
  FakeBrowser browser;
  // The ID is padded with a space and a newline; the client_id item checked below has neither, so
  // trimming must come before the URL is built.
  const SignedInAccount account = connector().startOAuthSignIn(" tidal-client\n", browser.opener(), {});
  expectProblemFree(browser);
  EXPECT_EQ(account, (SignedInAccount{"user-1", "tester"}));

  const std::vector<std::pair<std::string, std::string>> items = browser.openedItems();
  std::vector<std::string> names;
  for (const auto& [name, value] : items)
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope",
                                             "code_challenge_method", "code_challenge", "state"}));
  // The name check above lets the test go on after a mismatch, so this assertion guards the
  // indexing that follows.
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0].second, "code");
  EXPECT_EQ(items[1].second, "tidal-client");
  EXPECT_EQ(items[2].second, redirectURI());
  EXPECT_EQ(items[4].second, "S256");
  // An S256 challenge is a 32-byte SHA-256 digest in unpadded base64url: 256 bits at 6 bits a
  // character need 43 characters.
  EXPECT_EQ(items[5].second.size(), 43u);
  EXPECT_EQ(items[6].second.size(), 32u);
  const std::string url = browser.openedURLs().at(0);
  // The prefix stops before the challenge and the state, which are checked by length alone. It
  // also pins the encoding: spaces in the scope become %20, while the redirect URI appears
  // unescaped.
  EXPECT_TRUE(
      url.starts_with(service_.baseURL() +
                      "/authorize?response_type=code&client_id=tidal-client&redirect_uri=" + redirectURI() +
                      "&scope=user.read%20collection.read%20"
                      "collection.write%20playlists.read%20playlists.write&code_challenge_method=S256&"))
      << url;

  // The fake token endpoint checked the fields, the client (no secret) and the verifier against the
  // challenge.
  EXPECT_EQ(service_.accounts().tokenRequestCount("authorization_code"), 1u);
  const std::vector<RecordedHttpRequest> exchange = service_.http().requests("POST", "/v1/oauth2/token");
  ASSERT_EQ(exchange.size(), 1u);
  std::vector<std::string> fields;
  for (const auto& [name, value] : exchange[0].formFields())
    fields.push_back(name);
  EXPECT_EQ(fields,
            (std::vector<std::string>{"grant_type", "client_id", "code", "redirect_uri", "code_verifier"}));
  // The client identifies itself by the client_id form field alone, so no Authorization header may
  // be sent.
  EXPECT_EQ(exchange[0].header("Authorization"), std::nullopt);

  const std::optional<OAuthTokenBundle> bundle = stored();
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(bundle->refreshToken);
  // The expiry is an absolute time: the fake's 3600 s lifetime added to the fixture's start time.
  EXPECT_EQ(bundle->expiresAt, kStart + 3600s);
  EXPECT_EQ(bundle->tokenType, "Bearer");
  EXPECT_EQ(bundle->scope, std::nullopt);
  const std::vector<RecordedHttpRequest> lookup = service_.http().requests("GET", "/v2/users/me");
  ASSERT_EQ(lookup.size(), 1u);
  EXPECT_EQ(service_.accounts().bearerNumber(lookup[0]), 1u);
}

// Each row signs in again on the same fixture, so a later bundle replaces the earlier one. The
// display name is the username if it is text, even empty, then the first name, then the user ID. A
// lifetime that is missing or not a number becomes 3600 s.
TEST_F(TidalSignInTest, DisplayNameAndExpiryFollowTheReplies) {
  struct Case {
    std::string name;
    std::optional<std::string> attributesJSON;
    // A token reply scripted in place of the fake's own; none lets the fake answer with 3600 s.
    std::optional<std::string> tokenReply;
    SignedInAccount account;
    seconds lifetime;
  };
  const Case cases[] = {
      {"empty username", R"({"username":"","firstName":"Ann"})", std::nullopt, {"user-1", ""}, 3600s},
      {"first name only", R"({"firstName":"Ann"})", std::nullopt, {"user-1", "Ann"}, 3600s},
      {"no attributes", std::nullopt, std::nullopt, {"user-1", "user-1"}, 3600s},
      {"non-text username", R"({"username":5})", std::nullopt, {"user-1", "user-1"}, 3600s},
      {"no expires_in",
       R"({"username":"tester"})",
       R"({"access_token":"a","refresh_token":"r"})",
       {"user-1", "tester"},
       3600s},
      // Dates hold whole seconds: the half second is dropped, never rounded up past the real expiry.
      {"expires_in 7200.5",
       R"({"username":"tester"})",
       R"({"access_token":"a","expires_in":7200.5})",
       {"user-1", "tester"},
       7200s},
      {"expires_in as text",
       R"({"username":"tester"})",
       R"({"access_token":"a","expires_in":"60"})",
       {"user-1", "tester"},
       3600s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.setUser("user-1", c.attributesJSON);
    if (c.tokenReply) {
      // The scripted token is not one the fake issued, so the lookup is scripted too.
      service_.http().enqueue("POST", "/v1/oauth2/token", FakeHttpResponse::json(*c.tokenReply));
      // Absent attributes become an empty object here, which keeps the spliced JSON well formed.
      service_.http().enqueue("GET", "/v2/users/me",
                              FakeHttpResponse::json(R"({"data":{"id":"user-1","attributes":)" +
                                                     c.attributesJSON.value_or("{}") + "}}"));
    }
    FakeBrowser browser;
    EXPECT_EQ(connector().startOAuthSignIn("tidal-client", browser.opener(), {}), c.account);
    EXPECT_TRUE(browser.problems().empty()) << testing::PrintToString(browser.problems());
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->expiresAt, kStart + c.lifetime);
    if (c.tokenReply) {
      // The row with "r" runs before the two scripted replies without a refresh token, so this
      // also shows that an old refresh token is not carried over into a new bundle.
      EXPECT_EQ(stored()->refreshToken.has_value(), c.tokenReply->find("refresh") != std::string::npos);
    }
  }
}

// The refused exchanges have to run first: they expect an empty store, and the failed lookup at
// the end leaves a bundle behind.
TEST_F(TidalSignInTest, FailedExchangeQuotesTheBodyAndStoresNothingAndFailedLookupKeepsTheBundle) {
  const std::string longBody(300, 'x');
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string message;
  };
  // The quoted body is cut to 200 characters, so 300 letters shrink to 200. A body that is not
  // valid UTF-8 is replaced by "HTTP error".
  const Case cases[] = {
      {"300 characters", 400, longBody, "Tidal token exchange failed: " + std::string(200, 'x')},
      {"not UTF-8", 400, "bad \xff\xfe body", "Tidal token exchange failed: HTTP error"},
      {"short", 401, R"({"error":"invalid_client"})",
       R"(Tidal token exchange failed: {"error":"invalid_client"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpResponse refusal;
    refusal.status = c.status;
    refusal.body = c.body;
    service_.http().enqueue("POST", "/v1/oauth2/token", refusal);
    FakeBrowser browser;
    EXPECT_EQ(failureOf("tidal-client", browser), c.message);
    EXPECT_EQ(stored(), std::nullopt);
  }

  // With only the lookup scripted, the fake answers the code exchange normally and the failure
  // comes after the tokens have arrived.
  service_.http().enqueue("GET", "/v2/users/me", FakeHttpResponse::json("down", 500));
  FakeBrowser browser;
  EXPECT_EQ(failureOf("tidal-client", browser), "Tidal API error (HTTP 500): down");
  // The bundle is saved before the lookup's result is known, so a failing profile request does not
  // lose the tokens.
  EXPECT_TRUE(stored());
}

TEST_F(TidalSignInTest, RedirectErrorsAndBadCodesEndTheSignInWithNothingStored) {
  struct Case {
    std::string name;
    std::optional<std::string> error;
    std::optional<std::string> description;
    FakeBrowserScript script;
    std::string message;
  };
  // A description, when present, replaces the error code in the message. An empty code is reported
  // as failed state validation, not as a failed exchange.
  const Case cases[] = {
      {"error without description", "access_denied", std::nullopt, {}, "Tidal sign-in failed: access_denied"},
      {"error with description", "access_denied", "Declined", {}, "Tidal sign-in failed: Declined"},
      {"empty code",
       std::nullopt,
       std::nullopt,
       {.emptyCode = true},
       "Tidal authorization failed state validation."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The denial applies to the next authorization, so it must be set before this row's sign-in
    // begins.
    if (c.error) service_.accounts().denyNextAuthorization(*c.error, c.description);
    FakeBrowser browser(c.script);
    EXPECT_EQ(failureOf("tidal-client", browser), c.message);
  }
  // A client ID of whitespace alone is empty once trimmed and is refused before a browser opens.
  FakeBrowser browser;
  EXPECT_EQ(failureOf(" \n ", browser), "Enter your Tidal Developer App Client ID first.");
  EXPECT_TRUE(browser.openedURLs().empty());
  // The count covers the whole test, so it also proves that none of the rows above reached the
  // token endpoint.
  EXPECT_EQ(service_.accounts().tokenRequestCount(), 0u);
  EXPECT_EQ(stored(), std::nullopt);
}

}  // namespace MERVANE_TEST_FILE_ID
