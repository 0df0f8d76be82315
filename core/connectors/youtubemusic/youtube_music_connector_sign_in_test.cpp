/*
 * Takes the connector through a complete Google sign-in with a fake browser and a fake service
 * that acts as both OAuth server and Data API. The client ID is checked first, then the secret is
 * stored or deleted, the browser is sent to the authorization page, the returned code is exchanged
 * for tokens and the channel is looked up with the new token. The tests stop this chain at
 * different points and use the keychain, the stored bundle and the recorded requests to show how
 * far it got.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "tests/fakes/fake_browser.h"
#include "tests/fakes/fake_youtube_data_api.h"
#include "tests/support/failure_message.h"
#include "tests/support/free_loopback_port.h"
#include "tests/support/youtube_data_api_connector_fixture.h"

using namespace mervane;
using mervane::test::failureMessage;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

class YouTubeGoogleSignInTest : public YouTubeDataAPIConnectorFixture {
 protected:
  // The secret is the one the fake client is registered with; nullopt means it has none. TEST_F
  // builds fixtures without arguments, hence the default here and the subclass below for a client
  // with a secret.
  explicit YouTubeGoogleSignInTest(std::optional<std::string> secret = std::nullopt)
      : YouTubeDataAPIConnectorFixture(std::move(secret)) {}

  // Gives the text of the thrown error, or "(no failure)" when the sign-in succeeds, so it also
  // serves for the success case. The signed-in account is discarded.
  std::string failureOf(const std::string& clientID, const std::string& secret, FakeBrowser& browser) {
    return failureMessage(
        [&] { connector().startGoogleOAuthSignIn(clientID, secret, browser.opener(), {}); });
  }
  std::optional<std::string> storedSecret() const {
    return keychain_.getString(YouTubeMusicConnector::kOAuthClientSecretAccount);
  }
  // Problems are recorded by the fakes while the sign-in runs, so this has to be called after it.
  void expectProblemFree(FakeBrowser& browser) {
    EXPECT_TRUE(browser.problems().empty()) << testing::PrintToString(browser.problems());
    EXPECT_TRUE(service_.oauth().problems().empty()) << testing::PrintToString(service_.oauth().problems());
    EXPECT_TRUE(service_.problems().empty()) << testing::PrintToString(service_.problems());
  }
  // Names are in the order sent, from the latest token request. An empty list means that no
  // exchange was made.
  std::vector<std::string> exchangeFieldNames() const {
    std::vector<std::string> names;
    const std::vector<RecordedHttpRequest> exchange = service_.http().requests("POST", "/token");
    if (exchange.empty()) return names;
    for (const auto& [name, value] : exchange.back().formFields())
      names.push_back(name);
    return names;
  }
};

// The fake client has the secret "s3cret", so the token endpoint refuses an exchange without it.
class YouTubeGoogleSignInWithSecretTest : public YouTubeGoogleSignInTest {
 protected:
  YouTubeGoogleSignInWithSecretTest() : YouTubeGoogleSignInTest("s3cret") {}
};

TEST_F(YouTubeGoogleSignInTest, SignInSendsGooglesItemsExchangesTheCodeAndLooksUpTheChannel) {
  service_.setChannel("UC-ann", "Ann's Channel");
  // An earlier secret is planted so that its removal by the blank one can be seen below.
  keychain_.setString("old secret", YouTubeMusicConnector::kOAuthClientSecretAccount);
  FakeBrowser browser;
  EXPECT_EQ(connector().startGoogleOAuthSignIn(" google-client \n", "  ", browser.opener(), {}),
            (SignedInAccount{"UC-ann", "Ann's Channel"}));
  expectProblemFree(browser);

  const std::vector<std::pair<std::string, std::string>> items = browser.openedItems();
  std::vector<std::string> names;
  for (const auto& [name, value] : items)
    names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "access_type",
                                      "prompt", "state", "code_challenge", "code_challenge_method"}));
  // Fatal, unlike the name check above, because the lines below index into the list.
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[0].second, "google-client");
  EXPECT_EQ(items[1].second, redirectURI());
  EXPECT_EQ(items[2].second, "code");
  EXPECT_EQ(items[3].second, "https://www.googleapis.com/auth/youtube");
  // Offline access is what makes Google issue a refresh token, and forcing the consent prompt
  // makes it do so again for an account that has already agreed. The stored bundle is checked for
  // that token below.
  EXPECT_EQ(items[4].second, "offline");
  EXPECT_EQ(items[5].second, "consent");
  // 32 hexadecimal digits of 4 bits hold 128 bits of state.
  EXPECT_EQ(items[6].second.size(), 32u);
  EXPECT_EQ(items[6].second.find_first_not_of("0123456789ABCDEF"), std::string::npos) << items[6].second;
  // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character, unpadded base64url needs 43
  // characters.
  EXPECT_EQ(items[7].second.size(), 43u);
  EXPECT_EQ(items[8].second, "S256");
  EXPECT_TRUE(browser.openedURLs().at(0).starts_with(service_.baseURL() + "/o/oauth2/v2/auth?client_id="));

  // The fake checked the verifier against the S256 challenge; a blank secret was deleted and not sent.
  EXPECT_EQ(service_.oauth().tokenRequestCount("authorization_code"), 1u);
  EXPECT_EQ(exchangeFieldNames(),
            (std::vector<std::string>{"grant_type", "code", "redirect_uri", "client_id", "code_verifier"}));
  EXPECT_EQ(storedSecret(), std::nullopt);
  const std::optional<OAuthTokenBundle> bundle = storedBundle();
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(bundle->refreshToken);
  // Expiry is kept as a point in time, one hour after kStart, not as a remaining lifetime.
  EXPECT_EQ(bundle->expiresAt, kStart + 3600s);
  EXPECT_EQ(bundle->tokenType, "Bearer");
  const std::vector<RecordedHttpRequest> lookup = service_.requests(FakeYouTubeDataAPI::kChannelsPath);
  ASSERT_EQ(lookup.size(), 1u);
  // The lookup carries the first token the fake issued, so it can only have followed the exchange.
  EXPECT_EQ(service_.oauth().bearerNumber(lookup[0]), 1u);
}

TEST_F(YouTubeGoogleSignInWithSecretTest, SecretIsStoredTrimmedBeforeTheListenerStartsAndSent) {
  FakeBrowser browser;
  EXPECT_EQ(failureOf("google-client", " s3cret \n", browser), "(no failure)");
  expectProblemFree(browser);
  EXPECT_EQ(storedSecret(), "s3cret");
  // Compared with the sign-in without a secret, the one difference is the added client_secret
  // field.
  EXPECT_EQ(exchangeFieldNames(), (std::vector<std::string>{"grant_type", "code", "redirect_uri", "client_id",
                                                            "code_verifier", "client_secret"}));
}

TEST_F(YouTubeGoogleSignInTest, BlankClientIDFailsBeforeTheSecretIsTouchedOrTheListenerStarts) {
  keychain_.setString("kept", YouTubeMusicConnector::kOAuthClientSecretAccount);
  // Were the listener started, it would fail on the held port with its own message instead.
  const test::HeldLoopbackPort held(port_);
  // Fatal, because with the port free the test would no longer tell an early check from a late
  // one.
  ASSERT_TRUE(held.held());
  FakeBrowser browser;
  EXPECT_EQ(failureOf("  \n", "new secret", browser), "Enter your Google OAuth Client ID first.");
  EXPECT_TRUE(browser.openedURLs().empty());
  EXPECT_TRUE(service_.http().requests().empty());
  // "new secret" was passed in but the old value stays, so a rejected client ID leaves the
  // keychain as it was.
  EXPECT_EQ(storedSecret(), "kept");
}

TEST_F(YouTubeGoogleSignInTest, RedirectErrorsAndBadCodesEndTheSignInWithNoTokens) {
  struct Case {
    std::string name;
    std::optional<std::string> error;
    std::optional<std::string> description;
    FakeBrowserScript script;
    std::string message;
  };
  // The description is shown when the redirect has one, otherwise the bare error code. An empty
  // code is refused with the state verification message even though the state is right.
  const Case cases[] = {
      {"error with description", "access_denied", "User denied", {}, "Google sign-in failed: User denied"},
      {"error without description",
       "access_denied",
       std::nullopt,
       {},
       "Google sign-in failed: access_denied"},
      {"right state, empty code",
       std::nullopt,
       std::nullopt,
       {.emptyCode = true},
       "Google authorization callback failed state verification."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The denial applies to the next authorization only, so the third case, which sets none,
    // reaches its empty code undisturbed.
    if (c.error) service_.oauth().denyNextAuthorization(*c.error, c.description);
    FakeBrowser browser(c.script);
    EXPECT_EQ(failureOf("google-client", "", browser), c.message);
    EXPECT_TRUE(browser.problems().empty()) << testing::PrintToString(browser.problems());
  }
  // Counted over all three cases: none of them got as far as asking for a token.
  EXPECT_EQ(service_.oauth().tokenRequestCount(), 0u);
  EXPECT_EQ(storedBundle(), std::nullopt);
}

TEST_F(YouTubeGoogleSignInTest, FailedExchangeStoresNothingAndFailedLookupGivesTheDefaultName) {
  std::string longBody;
  // "ß" takes two bytes in UTF-8, so the body is 300 characters but 600 bytes.
  for (int i = 0; i < 300; ++i)
    longBody += "ß";
  FakeHttpResponse refused;
  refused.status = 400;
  refused.body = longBody;
  service_.http().enqueue("POST", "/token", refused);
  FakeBrowser first;
  // The quoted body is cut to 240 characters, here 480 bytes. Counting bytes instead would keep
  // only 120 of them, and could split a character in other texts.
  EXPECT_EQ(failureOf("google-client", "", first),
            "Google OAuth token exchange failed: " + longBody.substr(0, 2 * 240));
  EXPECT_EQ(storedBundle(), std::nullopt);

  service_.http().enqueue("GET", std::string(FakeYouTubeDataAPI::kChannelsPath),
                          FakeHttpResponse::json(R"({"error":"forbidden"})", 403));
  FakeBrowser second;
  // The exchange works this time and only the channel lookup is refused. That does not fail the
  // sign-in: the account comes back with an empty id and a default name, and the tokens are kept.
  EXPECT_EQ(connector().startGoogleOAuthSignIn("google-client", "", second.opener(), {}),
            (SignedInAccount{"", "YouTube Music"}));
  EXPECT_TRUE(storedBundle());
}

}  // namespace MERVANE_TEST_FILE_ID
