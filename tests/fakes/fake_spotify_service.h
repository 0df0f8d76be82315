#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "core/model/date.h"
#include "tests/fakes/fake_http_service.h"
#include "tests/fakes/fake_oauth_server.h"

namespace mervane {

// A stand-in for Spotify on one FakeHttpService, serving both the accounts server and the Web API: the
// OAuth pages "/authorize" and "/api/token" for one client (redirect "http://127.0.0.1:43821/callback", no
// secret), and GET "/v1/me", which needs a bearer token of that server and answers the profile. Point both
// of the connector's bases at baseURL(). Script other replies on http() (scripted replies of a route come
// before its handler and skip the bearer check).
class FakeSpotifyService {
 public:
  explicit FakeSpotifyService(std::string clientID = "spotify-client", std::function<Date()> clock = &now);

  std::string baseURL() const { return http_.baseURL(); }
  FakeHttpService& http() { return http_; }
  FakeOAuthServer& accounts() { return accounts_; }

  // What "/v1/me" answers from now on: {"id": <id>, "display_name": <displayNameJSON>}, the name given as
  // raw JSON ("\"Ann\"", "null", "\"\""). To begin with "user-1" and "Test User".
  void setProfile(std::string id, std::string displayNameJSON);

 private:
  FakeHttpService http_;
  FakeOAuthServer accounts_;
  mutable std::mutex mutex_;
  std::string profile_;
};

}  // namespace mervane
