/*
 * Drives whole sign-ins over real loopback sockets: the builder points the authorization URL at a
 * fake OAuth server, a fake browser follows it, and the redirect comes back to the listener that
 * runPKCESignIn starts. The fixture records each request given to the builder, so tests can
 * compare what was sent with what the grant returns. Failures are told apart by message, and the
 * browser's record shows whether it was opened and which statuses the listener gave it.
 */
#include "core/connectors/pkce_sign_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/http_client.h"
#include "core/connectors/pkce_pair.h"
#include "core/connectors/url_encoding.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_browser.h"
#include "tests/fakes/fake_http_service.h"
#include "tests/fakes/fake_oauth_server.h"
#include "tests/support/free_loopback_port.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

// Each text is different, so a message identifies the check that failed.
const PKCESignInTexts kTexts{
    .missingClientID = "Enter the client id.",
    .cannotBuildURL = "No authorization URL.",
    .failedPrefix = "Sign-in failed: ",
    .stateMismatch = "The state did not match.",
};

// Holds a port of 127.0.0.1 bound and listening, so that any other listener on it fails.
class HeldPort {
 public:
  // The port in the zeroed address is 0, which lets the system pick a free one, and the loopback
  // address keeps it off other interfaces.
  HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    // Reads the address back, since bind does not report which port the system picked. The port is
    // in network byte order and needs ntohs.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  // A copy would close the same descriptor a second time, perhaps after the number had been
  // reused.
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

using test::freeLoopbackPort;

// Members are initialised in the order they are declared, and later ones use earlier ones: the
// redirect address needs the port, and the OAuth server needs both the HTTP service and the
// redirect address. Keep that order when adding members.
class PKCESignInTest : public ::testing::Test {
 protected:
  // The returned function captures the fixture and appends to built_, so it must not outlive the
  // test. The size of built_ tells how many times a URL was asked for.
  AuthorizationURLBuilder builder() {
    return [this](const PKCEAuthorizationRequest& request) {
      built_.push_back(request);
      return urlWithQueryItems(http_.baseURL(), "/authorize",
                               {{"client_id", request.clientID},
                                {"response_type", "code"},
                                {"redirect_uri", request.redirectURI},
                                {"code_challenge_method", "S256"},
                                {"code_challenge", request.codeChallenge},
                                {"state", request.state}});
    };
  }

  // The default stop token has no stop source, so such a sign-in cannot be cancelled.
  PKCEAuthorizationGrant signIn(std::string_view clientID, FakeBrowser& browser, std::stop_token stop = {}) {
    return runPKCESignIn(clientID, port_, builder(), kTexts, browser.opener(), std::move(stop));
  }

  // Returns the error's message, or a fixed text when the sign-in succeeds, so that success and
  // failure can share one table of expected messages. Exceptions that are not a MervaneError pass
  // through and fail the test.
  std::string failureOf(std::string_view clientID, FakeBrowser& browser) {
    try {
      signIn(clientID, browser);
    } catch (const MervaneError& error) {
      return error.message();
    }
    return "(no failure)";
  }

  const std::uint16_t port_ = freeLoopbackPort();
  const std::string redirectURI_ = "http://127.0.0.1:" + std::to_string(port_) + "/callback";
  FakeHttpService http_;
  // The client has no secret, and the exchange below sends none: the code verifier is what proves
  // that the caller began the sign-in.
  FakeOAuthServer oauth_{http_, FakeOAuthServer::Options{.authorizePath = "/authorize",
                                                         .tokenPath = "/token",
                                                         .client = {.clientID = "client-7",
                                                                    .clientSecret = std::nullopt,
                                                                    .redirectURI = redirectURI_},
                                                         .clock = &now}};
  std::vector<PKCEAuthorizationRequest> built_;
};

// Follows one sign-in to the end. The blanks around the client id must be gone from both the
// request and the grant, and the grant must then be good enough for a real token exchange.
TEST_F(PKCESignInTest, BrowserRedirectGivesTheCodeAndAVerifierOfTheSentChallenge) {
  FakeBrowser browser;
  const PKCEAuthorizationGrant grant = signIn(" \tclient-7 \n", browser);

  ASSERT_EQ(built_.size(), 1u);
  EXPECT_EQ(built_[0].clientID, "client-7");
  EXPECT_EQ(built_[0].redirectURI, redirectURI_);
  // A UUID without its hyphens: 32 hexadecimal digits, checked as upper-case on the next line.
  EXPECT_EQ(built_[0].state.size(), 32u);
  EXPECT_EQ(built_[0].state.find_first_not_of("0123456789ABCDEF"), std::string::npos) << built_[0].state;
  EXPECT_EQ(browser.openedURLs().size(), 1u);
  EXPECT_TRUE(browser.problems().empty()) << testing::PrintToString(browser.problems());
  EXPECT_EQ(browser.listenerStatuses(), std::vector<int>{200});

  EXPECT_EQ(grant.clientID, "client-7");
  EXPECT_EQ(grant.redirectURI, redirectURI_);
  EXPECT_TRUE(PKCEPair::s256Challenge(grant.codeVerifier) == built_[0].codeChallenge);
  // The fake token endpoint takes the code only with the verifier of the challenge it was bound to.
  CurlHttpClient client;
  const HttpResponse exchange =
      client.send(HttpRequest{.method = "POST",
                              .url = http_.baseURL() + "/token",
                              .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                              .body = formEncode({{"grant_type", "authorization_code"},
                                                  {"code", grant.code},
                                                  {"redirect_uri", grant.redirectURI},
                                                  {"client_id", grant.clientID},
                                                  {"code_verifier", grant.codeVerifier}})},
                  {});
  EXPECT_EQ(exchange.status, 200);
  EXPECT_TRUE(oauth_.problems().empty()) << testing::PrintToString(oauth_.problems());
}

// Both rounds use the fixture's one port, so the second also depends on the first call having
// released it.
TEST_F(PKCESignInTest, EachSignInHasItsOwnStateAndChallenge) {
  for (int round = 0; round < 2; ++round) {
    FakeBrowser browser;
    signIn("client-7", browser);
  }
  ASSERT_EQ(built_.size(), 2u);
  EXPECT_NE(built_[0].state, built_[1].state);
  EXPECT_FALSE(built_[0].codeChallenge == built_[1].codeChallenge);
}

TEST_F(PKCESignInTest, RedirectOutcomesEndTheSignInWithTheServiceTexts) {
  struct Case {
    std::string name;
    // The outer optional is absent when the server should grant the request; the inner one is
    // absent when the denial carries no description.
    std::optional<std::pair<std::string, std::optional<std::string>>> denial;
    FakeBrowserScript script;
    std::string message;
    // The replies the browser got from the listener, in order. A denial or an empty code still
    // gets 200, because the redirect itself was received; the failure is raised to the caller
    // instead.
    std::vector<int> listenerStatuses;
  };
  // In the last row the listener must outlast two stray requests: the favicon gets 404, the wrong
  // state gets 400, and the real redirect then completes the sign-in with 200.
  const Case cases[] = {
      {"error with description",
       std::pair{"access_denied", std::optional<std::string>("The user said no")},
       {},
       "Sign-in failed: The user said no",
       {200}},
      {"error without description",
       std::pair{"access_denied", std::optional<std::string>()},
       {},
       "Sign-in failed: access_denied",
       {200}},
      {"empty code", std::nullopt, {.emptyCode = true}, "The state did not match.", {200}},
      {"favicon and wrong state first, then the code",
       std::nullopt,
       {.faviconFirst = true, .wrongStateFirst = true},
       "(no failure)",
       {404, 400, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the sign-in starts, because the browser asks for authorization while signIn is
    // running.
    if (c.denial) oauth_.denyNextAuthorization(c.denial->first, c.denial->second);
    FakeBrowser browser(c.script);
    EXPECT_EQ(failureOf("client-7", browser), c.message);
    EXPECT_TRUE(browser.problems().empty()) << testing::PrintToString(browser.problems());
    EXPECT_EQ(browser.listenerStatuses(), c.listenerStatuses);
  }
}

TEST_F(PKCESignInTest, BlankClientIDOrNoURLFailsBeforeListeningOrOpeningTheBrowser) {
  // Were a listener started on the held port, the sign-in would fail with the listener's message instead.
  HeldPort held;
  // Each row brings its own builder, since the last one needs a builder that gives no URL.
  struct Case {
    std::string clientID;
    AuthorizationURLBuilder builder;
    std::string message;
  };
  // The first row mixes ASCII blanks with a no-break space and a line separator, so trimming that
  // knew only ASCII would leave text behind and miss the expected failure.
  const Case cases[] = {
      {" \t\n\u00A0\u2028 ", builder(), kTexts.missingClientID},
      {"", builder(), kTexts.missingClientID},
      {"client-7", [](const PKCEAuthorizationRequest&) { return std::optional<std::string>(); },
       kTexts.cannotBuildURL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeBrowser browser;
    try {
      runPKCESignIn(c.clientID, held.port(), c.builder, kTexts, browser.opener(), {});
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "no failure";
    } catch (const MervaneError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
    EXPECT_TRUE(browser.openedURLs().empty());
  }
  // Covers all rows at once: none of them sent the fake service a request.
  EXPECT_TRUE(http_.requests().empty());
}

// Stop is requested before the call, so the wait must notice it before it runs the callback that
// opens the browser.
TEST_F(PKCESignInTest, StoppedCallerEndsWithCancellationWithoutOpeningTheBrowser) {
  std::stop_source stop;
  stop.request_stop();
  FakeBrowser browser;
  EXPECT_THROW(signIn("client-7", browser, stop.get_token()), CancellationError);
  EXPECT_TRUE(browser.openedURLs().empty());
}

}  // namespace MERVANE_TEST_FILE_ID
