#include "tests/fakes/fake_spotify_service.h"

#include <boost/json.hpp>

#include <utility>

namespace mervane {

FakeSpotifyService::FakeSpotifyService(std::string clientID, std::function<Date()> clock)
    : accounts_(http_, FakeOAuthServer::Options{.authorizePath = "/authorize",
                                                .tokenPath = "/api/token",
                                                .client = {.clientID = std::move(clientID),
                                                           .clientSecret = std::nullopt,
                                                           .redirectURI = "http://127.0.0.1:43821/callback"},
                                                .clock = std::move(clock)}) {
  setProfile("user-1", R"("Test User")");
  http_.handle("GET", "/v1/me", accounts_.requiringBearer([this](const RecordedHttpRequest&) {
    std::lock_guard lock(mutex_);
    return FakeHttpResponse::json(profile_);
  }));
}

void FakeSpotifyService::setProfile(std::string id, std::string displayNameJSON) {
  std::lock_guard lock(mutex_);
  profile_ = R"({"id":)" + boost::json::serialize(boost::json::value(id)) + R"(,"display_name":)" +
             displayNameJSON + "}";
}

}  // namespace mervane
