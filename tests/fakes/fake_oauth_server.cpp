/*
 * Plays the OAuth server for one client, from the authorization redirect to the check of bearer
 * tokens. authorize() stores a code with the challenge it was asked for, token() trades that code
 * or a refresh token for new tokens, and acceptsBearer() looks access tokens up in the same
 * records. One mutex guards all changing state and is not recursive, so issueLocked(),
 * clientSecretMatchesLocked() and refuse() expect the caller to hold it. A first sign-in yields
 * "code/1+=", then "access/1+=" with "refresh/2+="; a rotating refresh yields "access/2+=" with
 * "refresh/3+=".
 */
#include "tests/fakes/fake_oauth_server.h"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "core/connectors/pkce_pair.h"
#include "core/connectors/url_encoding.h"

namespace mervane {

namespace {

constexpr std::int64_t kDefaultLifetimeSeconds = 3600;

// The fields of a form body by name; false when a name repeats.
bool uniqueFields(const RecordedHttpRequest& request, std::map<std::string, std::string>& fields) {
  // Stops at the first repeat, leaving in `fields` what was read up to then.
  for (auto& [name, value] : request.formFields()) {
    if (!fields.emplace(name, value).second) return false;
  }
  return true;
}

// The map is sorted by name, so the result can be compared with a fixed alphabetical list,
// whatever order the fields were sent in. Values are left out, which keeps secrets and tokens out
// of the problems.
std::string namesOf(const std::map<std::string, std::string>& fields) {
  std::string names;
  for (const auto& [name, value] : fields)
    names += (names.empty() ? "" : ", ") + name;
  return names;
}

FakeHttpResponse badRequestPage(std::string text) {
  FakeHttpResponse response;
  response.status = 400;
  response.body = std::move(text);
  return response;
}

}  // namespace

FakeOAuthServer::FakeOAuthServer(FakeHttpService& service, Options options)
    : service_(service), options_(std::move(options)) {
  service_.handle("GET", options_.authorizePath,
                  [this](const RecordedHttpRequest& request) { return authorize(request); });
  service_.handle("POST", options_.tokenPath,
                  [this](const RecordedHttpRequest& request) { return token(request); });
}

void FakeOAuthServer::setTokenLifetime(std::optional<std::int64_t> seconds) {
  std::lock_guard lock(mutex_);
  lifetime_ = seconds;
}

void FakeOAuthServer::setRefreshReplies(RefreshReplies replies) {
  std::lock_guard lock(mutex_);
  refreshReplies_ = replies;
}

void FakeOAuthServer::denyNextAuthorization(std::string error, std::optional<std::string> description) {
  std::lock_guard lock(mutex_);
  // A denial that has not been used yet is replaced, not queued.
  denial_.emplace(std::move(error), std::move(description));
}

FakeHttpResponse FakeOAuthServer::authorize(const RecordedHttpRequest& request) {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> items;
  for (auto& [name, value] : request.queryItems()) {
    if (!items.emplace(name, value).second) {
      problems_.push_back("authorization item " + name + " given twice");
      return badRequestPage("repeated item");
    }
  }
  // A missing item reads as empty, the same as one sent without a value, so "state=" counts as no
  // state. Looking first keeps items[] from adding entries.
  const auto item = [&](const std::string& name) {
    return items.contains(name) ? items[name] : std::string();
  };
  std::string problem;
  if (item("response_type") != "code") {
    problem = "response_type is not code";
  } else if (item("client_id") != options_.client.clientID) {
    problem = "unknown client_id";
  } else if (item("redirect_uri") != options_.client.redirectURI) {
    problem = "redirect_uri is not the registered one";
  } else if (item("code_challenge_method") != "S256") {
    problem = "code_challenge_method is not S256";
  } else if (item("code_challenge").empty()) {
    problem = "no code_challenge";
  } else if (item("state").empty()) {
    problem = "no state";
  }
  if (!problem.empty()) {
    problems_.push_back("authorization: " + problem);
    return badRequestPage(problem);
  }

  std::string location = options_.client.redirectURI + "?";
  // Reached only by a request that passed the checks, so a malformed one does not use up the
  // denial. The reset below makes it apply once.
  if (denial_) {
    location += "error=" + percentEncodeQueryValue(denial_->first);
    if (denial_->second) location += "&error_description=" + percentEncodeQueryValue(*denial_->second);
    denial_.reset();
  } else {
    // issued_ also numbers the refresh tokens, so a code and a refresh token never share a number.
    const std::string code = "code/" + std::to_string(++issued_) + "+=";
    codes_[code] = BoundCode{item("code_challenge"), item("client_id"), item("redirect_uri")};
    location += "code=" + percentEncodeQueryValue(code);
  }
  location += "&state=" + percentEncodeQueryValue(item("state"));
  FakeHttpResponse response;
  response.status = 302;
  response.headers = {{"Location", location}};
  return response;
}

// Must be called with the mutex held, as it writes problems_. The detailed problem stays on the
// server's side; the reply carries just `error`, which goes into the JSON unescaped and so must be
// plain text.
FakeHttpResponse FakeOAuthServer::refuse(std::string problem, std::string_view error) {
  problems_.push_back("token request: " + std::move(problem));
  return FakeHttpResponse::json(R"({"error":")" + std::string(error) + R"("})", 400);
}

// `problem` must be empty on entry, because the result is whether it is still empty at the end.
bool FakeOAuthServer::clientSecretMatchesLocked(const std::map<std::string, std::string>& fields,
                                                std::string& problem) const {
  const auto secret = fields.find("client_secret");
  if (!options_.client.clientSecret) {
    if (secret != fields.end()) problem = "client_secret sent for a client without one";
  } else if (secret == fields.end() || secret->second != *options_.client.clientSecret) {
    problem = "client_secret missing or wrong";
  }
  return problem.empty();
}

std::string FakeOAuthServer::issueLocked(bool withRefreshToken, std::optional<std::string>* refreshToken) {
  // The numbering relies on entries never being removed from accessTokens_: erasing one would give
  // the next token a number already in use.
  const std::size_t number = accessTokens_.size() + 1;
  const std::string accessToken = "access/" + std::to_string(number) + "+=";
  // The expiry is fixed here, so a later setTokenLifetime() does not touch tokens already issued.
  // The clock runs with the mutex held and must not call back into this object.
  accessTokens_[accessToken] = IssuedAccessToken{
      number, options_.clock() + std::chrono::seconds(lifetime_.value_or(kDefaultLifetimeSeconds))};
  boost::json::object reply{{"access_token", accessToken}, {"token_type", "Bearer"}};
  if (lifetime_) reply["expires_in"] = *lifetime_;
  if (withRefreshToken) {
    const std::string refresh = "refresh/" + std::to_string(++issued_) + "+=";
    refreshTokens_.insert(refresh);
    reply["refresh_token"] = refresh;
    if (refreshToken != nullptr) *refreshToken = refresh;
  }
  return boost::json::serialize(reply);
}

FakeHttpResponse FakeOAuthServer::token(const RecordedHttpRequest& request) {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> fields;
  const bool unique = uniqueFields(request, fields);
  // Recorded before the checks, so refused requests count too. When a field repeats ahead of
  // grant_type, reading stopped before it and an empty type is recorded.
  grantTypes_.push_back(fields.contains("grant_type") ? fields["grant_type"] : std::string());
  if (!unique) return refuse("a field is given twice", "invalid_request");
  if (request.header("Content-Type") != "application/x-www-form-urlencoded") {
    return refuse("Content-Type is not application/x-www-form-urlencoded", "invalid_request");
  }
  if (request.header("Authorization")) return refuse("an Authorization header was sent", "invalid_request");
  std::string problem;
  if (!clientSecretMatchesLocked(fields, problem)) return refuse(problem, "invalid_client");
  // Once checked, the secret is dropped, so the field lists below fit clients with and without
  // one.
  fields.erase("client_secret");
  if (fields["client_id"] != options_.client.clientID) return refuse("unknown client_id", "invalid_client");

  if (fields["grant_type"] == "authorization_code") {
    if (namesOf(fields) != "client_id, code, code_verifier, grant_type, redirect_uri") {
      return refuse("fields are " + namesOf(fields), "invalid_request");
    }
    const auto bound = codes_.find(fields["code"]);
    if (bound == codes_.end()) return refuse("the code was not issued or was used already");
    const BoundCode code = bound->second;
    // The code is spent before the remaining checks, so an attempt with a wrong verifier uses it
    // up as well. The copy above is needed because erasing destroys the entry. A request refused
    // for its field names does not get this far and leaves the code usable.
    codes_.erase(bound);
    if (code.clientID != fields["client_id"]) return refuse("the code belongs to another client");
    if (code.redirectURI != fields["redirect_uri"])
      return refuse("redirect_uri differs from the authorization's");
    // The authorization sent only the hash, so matching it shows that the caller holds the
    // verifier it was made from.
    if (PKCEPair::s256Challenge(fields["code_verifier"]) != code.challenge) {
      return refuse("the S256 challenge of code_verifier is not the authorization's code_challenge");
    }
    return FakeHttpResponse::json(issueLocked(true));
  }
  if (fields["grant_type"] == "refresh_token") {
    if (namesOf(fields) != "client_id, grant_type, refresh_token") {
      return refuse("fields are " + namesOf(fields), "invalid_request");
    }
    if (!refreshTokens_.contains(fields["refresh_token"])) return refuse("unknown or replaced refresh_token");
    // When rotating, the old token is erased before a new one is issued, and using it again is
    // refused. Otherwise it stays in the set and can be used repeatedly.
    if (refreshReplies_ == RefreshReplies::rotate) {
      refreshTokens_.erase(fields["refresh_token"]);
      return FakeHttpResponse::json(issueLocked(true));
    }
    return FakeHttpResponse::json(issueLocked(false));
  }
  // A request without a grant_type also ends here, as its type reads as empty.
  return refuse("unsupported grant_type", "unsupported_grant_type");
}

OAuthTokenBundle FakeOAuthServer::issueTokens() {
  std::lock_guard lock(mutex_);
  std::optional<std::string> refreshToken;
  // issueLocked() returns the finished JSON text, so the access token is read back out of it. The
  // expiry comes from the stored record, which makes the bundle agree with acceptsBearer() even
  // when replies leave out "expires_in". No grant type is recorded, so tokenRequestCount() does
  // not change.
  const boost::json::value reply = boost::json::parse(issueLocked(true, &refreshToken));
  const std::string accessToken(std::string_view(reply.at("access_token").get_string()));
  return OAuthTokenBundle{.accessToken = accessToken,
                          .refreshToken = refreshToken,
                          .expiresAt = accessTokens_.at(accessToken).expiresAt,
                          .tokenType = "Bearer",
                          .scope = std::nullopt};
}

void FakeOAuthServer::revokeAccessTokens() {
  std::lock_guard lock(mutex_);
  // Tokens are marked, not erased, so bearerNumber() can still tell which one was sent. Refresh
  // tokens are untouched, so a client can still refresh.
  for (auto& [token, issued] : accessTokens_)
    issued.revoked = true;
}

bool FakeOAuthServer::acceptsBearer(const RecordedHttpRequest& request) const {
  const std::optional<std::string> authorization = request.header("Authorization");
  if (!authorization || !authorization->starts_with("Bearer ")) return false;
  std::lock_guard lock(mutex_);
  // The 7 skips "Bearer ". A token issued at T for 60 seconds is refused from exactly T + 60 on,
  // since the comparison below is strict.
  const auto issued = accessTokens_.find(authorization->substr(7));
  return issued != accessTokens_.end() && !issued->second.revoked &&
         options_.clock() < issued->second.expiresAt;
}

std::optional<std::size_t> FakeOAuthServer::bearerNumber(const RecordedHttpRequest& request) const {
  const std::optional<std::string> authorization = request.header("Authorization");
  if (!authorization || !authorization->starts_with("Bearer ")) return std::nullopt;
  // Takes no lock here, because accessTokenNumber() locks the same mutex and locking it twice in
  // one thread would hang.
  return accessTokenNumber(std::string_view(*authorization).substr(7));
}

std::optional<std::size_t> FakeOAuthServer::accessTokenNumber(std::string_view accessToken) const {
  std::lock_guard lock(mutex_);
  const auto issued = accessTokens_.find(std::string(accessToken));
  if (issued == accessTokens_.end()) return std::nullopt;
  return issued->second.number;
}

FakeHttpHandler FakeOAuthServer::requiringBearer(FakeHttpHandler handler) const {
  // The returned handler points to this server, which must outlive its use. acceptsBearer() has
  // let go of the mutex by the time `handler` runs, so `handler` may call members such as
  // bearerNumber().
  return [this, handler = std::move(handler)](const RecordedHttpRequest& request) {
    if (!acceptsBearer(request)) {
      return FakeHttpResponse::json(R"({"error":{"status":401,"message":"Invalid access token"}})", 401);
    }
    return handler(request);
  };
}

std::size_t FakeOAuthServer::tokenRequestCount(std::string_view grantType) const {
  std::lock_guard lock(mutex_);
  if (grantType.empty()) return grantTypes_.size();
  return static_cast<std::size_t>(std::count(grantTypes_.begin(), grantTypes_.end(), grantType));
}

std::vector<std::string> FakeOAuthServer::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

}  // namespace mervane
