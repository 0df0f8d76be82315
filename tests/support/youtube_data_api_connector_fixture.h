#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_youtube_data_api.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/support/free_loopback_port.h"

namespace mervane {

// The YouTube Music connector in Google OAuth mode against a FakeYouTubeDataAPI (all three Google bases on
// it, the browser sign-in listening on a free port), with a clock that the test and the fake share, waits
// that are recorded and move that clock on instead of being slept, and a limiter whose clock stands still, so
// that every turn reserves one more slot. A connector may be given a page bound of its own.
class YouTubeDataAPIConnectorFixture : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kSecond = 1'000'000'000;
  static inline const Date kStart = Date{std::chrono::sys_days{std::chrono::year{2030} / 1 / 1}};

  explicit YouTubeDataAPIConnectorFixture(std::optional<std::string> clientSecret = std::nullopt)
      : service_(FakeYouTubeDataAPI::Options{.clientID = "google-client",
                                             .clientSecret = std::move(clientSecret),
                                             .clock = [this] { return clock_.load(); },
                                             .redirectPort = port_}) {}

  YouTubeMusicConnector connector(std::size_t maxPages = ListingReader::kDefaultMaxPages) {
    return YouTubeMusicConnector(keychain_, YouTubeMusicConnector::Environment{
                                                .webClientOrigin = "https://music.example",
                                                .googleAuthorizationBaseURL = service_.baseURL(),
                                                .googleTokenBaseURL = service_.baseURL(),
                                                .dataAPIBaseURL = service_.baseURL(),
                                                .httpClient = std::make_shared<CurlHttpClient>(),
                                                .clock = [this] { return clock_.load(); },
                                                .sleeper =
                                                    [this](std::uint64_t nanoseconds, std::stop_token) {
                                                      std::lock_guard lock(mutex_);
                                                      waits_.push_back(nanoseconds);
                                                      clock_ = clock_.load() +
                                                               std::chrono::seconds(nanoseconds / kSecond);
                                                      return true;
                                                    },
                                                .rateLimiter = limiter_,
                                                .loopbackPort = port_,
                                                .maxPages = maxPages,
                                            });
  }

  static PlatformSettings settings(std::string clientID = "google-client") {
    PlatformSettings settings;
    settings.youtubeAuthMode = YouTubeAuthMode::oauth;
    settings.youtubeClientID = std::move(clientID);
    return settings;
  }

  // Stores tokens of the fake's OAuth server as a sign-in would have.
  OAuthTokenBundle signInWithoutBrowser(bool withRefreshToken = true) {
    OAuthTokenBundle bundle = service_.oauth().issueTokens();
    if (!withRefreshToken) bundle.refreshToken.reset();
    keychain_.setCodable(bundle, YouTubeMusicConnector::kOAuthKeychainAccount);
    return bundle;
  }
  std::optional<OAuthTokenBundle> storedBundle() const {
    return keychain_.getCodable<OAuthTokenBundle>(YouTubeMusicConnector::kOAuthKeychainAccount);
  }

  std::vector<std::uint64_t> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  std::uint64_t limiterTurns() const { return limiter_->nextAvailableNs() / limiter_->minIntervalNs(); }

  std::string redirectURI() const { return "http://127.0.0.1:" + std::to_string(port_) + "/callback"; }

  std::atomic<Date> clock_{kStart};
  // A browser sign-in listens on a port of the test's own: the real one may be busy on a shared machine.
  const std::uint16_t port_ = test::freeLoopbackPort();
  FakeYouTubeDataAPI service_;
  std::shared_ptr<InMemoryKeychainBackend> backend_ = std::make_shared<InMemoryKeychainBackend>();
  KeychainStore keychain_{"test-service", backend_};
  std::shared_ptr<RequestRateLimiter> limiter_ = std::make_shared<RequestRateLimiter>(
      YouTubeMusicConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
      [](std::uint64_t, std::stop_token) { return true; });
  std::mutex mutex_;
  std::vector<std::uint64_t> waits_;
};

}  // namespace mervane
