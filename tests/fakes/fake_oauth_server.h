#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/connectors/oauth_token_bundle.h"
#include "core/model/date.h"
#include "tests/fakes/fake_http_service.h"

namespace mervane {

// The one client a FakeOAuthServer knows.
struct FakeOAuthClient {
  std::string clientID;
  // When set, every token request must carry it as "client_secret"; when not, none may.
  std::optional<std::string> clientSecret;
  std::string redirectURI;
};

// A stand-in for a service's OAuth server, serving two routes of a FakeHttpService.
//
// The authorization page (GET, visited by a browser) checks that "response_type" is "code", that
// "client_id" and "redirect_uri" are the client's, that "code_challenge_method" is "S256" and that a code
// challenge and a state are present. It answers 302 to the redirect address with a new code bound to the
// challenge (or with the error scripted by denyNextAuthorization) and the state; anything amiss gets 400.
//
// The token endpoint (POST, form body) takes "authorization_code" with exactly the fields grant_type, code,
// redirect_uri, client_id and code_verifier (plus client_secret for a client that has one): the code must be
// one issued here and not used yet, for the same client and redirect address, and the verifier's S256
// challenge the bound one. It takes "refresh_token" with grant_type, refresh_token and client_id (plus the
// secret) for a refresh token issued here. Both answer a JSON token reply with a new access token; refused
// requests get 400 {"error":"invalid_grant"} (or "invalid_request"). Each refusal is noted in problems(),
// without the values of codes, tokens or secrets.
//
// Codes and tokens hold "/", "+" and "=", so a form or a redirect that is not encoded shows. The server
// issues access tokens that expire by its clock; requiringBearer() guards the routes of the service's API
// with them. All members may be called from any thread.
class FakeOAuthServer {
 public:
  // Whether refresh replies carry a refresh token.
  enum class RefreshReplies {
    // Each refresh reply carries a new refresh token, and the one it replaces stops working.
    rotate,
    // Refresh replies carry none; the refresh token issued at sign-in keeps working.
    omit,
  };

  struct Options {
    std::string authorizePath = "/authorize";
    std::string tokenPath;
    FakeOAuthClient client;
    std::function<Date()> clock = &now;
  };

  // Serves the two routes of `service`, which must outlive this object.
  FakeOAuthServer(FakeHttpService& service, Options options);
  FakeOAuthServer(const FakeOAuthServer&) = delete;
  FakeOAuthServer& operator=(const FakeOAuthServer&) = delete;

  // The "expires_in" of the token replies from now on; absent leaves it out of the replies (the tokens
  // then live 3600 s). 3600 to begin with.
  void setTokenLifetime(std::optional<std::int64_t> seconds);
  void setRefreshReplies(RefreshReplies replies);
  // The next authorization redirects with this "error" (and "error_description" when given) and no code.
  void denyNextAuthorization(std::string error, std::optional<std::string> description = std::nullopt);

  // Issues tokens as a sign-in would, without a request, and returns them as the bundle a client stores
  // (expiring after the token lifetime, type "Bearer").
  OAuthTokenBundle issueTokens();
  // Every access token issued so far stops working.
  void revokeAccessTokens();

  // Whether the request carries "Authorization: Bearer <token>" with an access token issued here that has
  // not expired or been revoked.
  bool acceptsBearer(const RecordedHttpRequest& request) const;
  // The position (1, 2, ...) in issue order of the access token the request carries, valid or not; absent
  // when it carries none issued here. Lets a test name the token sent without printing it.
  std::optional<std::size_t> bearerNumber(const RecordedHttpRequest& request) const;
  // The position in issue order of an access token, such as one a client stored; absent when it was not
  // issued here.
  std::optional<std::size_t> accessTokenNumber(std::string_view accessToken) const;
  // `handler` behind a bearer check: a request that acceptsBearer() refuses gets 401 with a JSON error.
  FakeHttpHandler requiringBearer(FakeHttpHandler handler) const;

  // Requests to the token endpoint so far, of one grant type or (empty) of any.
  std::size_t tokenRequestCount(std::string_view grantType = {}) const;
  // The problems found in requests so far, in order; empty when every request was as expected.
  std::vector<std::string> problems() const;

 private:
  struct BoundCode {
    std::string challenge;
    std::string clientID;
    std::string redirectURI;
  };
  struct IssuedAccessToken {
    std::size_t number;
    Date expiresAt;
    bool revoked = false;
  };

  FakeHttpResponse authorize(const RecordedHttpRequest& request);
  FakeHttpResponse token(const RecordedHttpRequest& request);
  FakeHttpResponse refuse(std::string problem, std::string_view error = "invalid_grant");
  // Issues an access token and, when asked, a refresh token; returns the token reply. Called locked.
  std::string issueLocked(bool withRefreshToken, std::optional<std::string>* refreshToken = nullptr);
  bool clientSecretMatchesLocked(const std::map<std::string, std::string>& fields,
                                 std::string& problem) const;

  FakeHttpService& service_;
  const Options options_;

  mutable std::mutex mutex_;
  std::optional<std::int64_t> lifetime_ = 3600;
  RefreshReplies refreshReplies_ = RefreshReplies::rotate;
  std::optional<std::pair<std::string, std::optional<std::string>>> denial_;
  std::size_t issued_ = 0;
  std::map<std::string, BoundCode> codes_;
  std::map<std::string, IssuedAccessToken> accessTokens_;
  std::set<std::string> refreshTokens_;  // the ones that still work
  std::vector<std::string> grantTypes_;
  std::vector<std::string> problems_;
};

}  // namespace mervane
