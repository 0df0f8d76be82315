/*
 * Runs the connector on a stored browser session against a local fake, in simulated time. A test
 * calls storeSession, uses the connector, then checks which waits it asked for and how many
 * limiter turns it took. The sleeper advances seconds_, which the connector's clock and the fake
 * both read. The fixture itself stores no session up front.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
#include "tests/fakes/fake_youtube_music_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"

namespace mervane {

// The YouTube Music connector against a FakeYouTubeMusicService, with a clock of whole seconds that the
// test and the fake share, waits that are recorded and move that clock on instead of being slept, and a
// limiter whose clock stands still, so that every turn reserves one more slot.
class YouTubeMusicConnectorFixture : public ::testing::Test {
 protected:
  static constexpr std::int64_t kStartSeconds = 1'900'000'000;
  static constexpr std::uint64_t kSecond = 1'000'000'000;
  static constexpr const char* kCookie = "SID=s1; SAPISID=sap-1; HSID=h1";
  static constexpr const char* kSapisid = "sap-1";

  YouTubeMusicConnector::Environment environment() {
    return YouTubeMusicConnector::Environment{
        .webClientOrigin = service_.origin(),
        .httpClient = std::make_shared<CurlHttpClient>(),
        .clock = [this] { return Date{std::chrono::seconds{seconds_.load()}}; },
        .sleeper =
            [this](std::uint64_t nanoseconds, std::stop_token) {
              std::lock_guard lock(mutex_);
              waits_.push_back(nanoseconds);
              // Whole seconds only: a wait of 1,500,000,000 ns is recorded in full but moves the
              // clock by 1, and one below a second leaves it unchanged.
              seconds_ += static_cast<std::int64_t>(nanoseconds / kSecond);
              return true;
            },
        .rateLimiter = limiter_,
    };
  }

  // Changes the keychain alone; the fake keeps its session, so an authUser of "3" would differ
  // from the fake's "2".
  void storeSession(const std::string& cookieHeader = kCookie, const std::string& authUser = "2",
                    std::optional<std::string> visitorData = std::nullopt) {
    keychain_.setCodable(YouTubeWebSessionCredentials(cookieHeader, authUser, std::move(visitorData)),
                         YouTubeMusicConnector::kWebSessionKeychainAccount);
  }
  std::vector<std::uint64_t> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  // With the limiter's clock fixed at 0, three turns put the next free slot at three intervals,
  // and the division gives 3.
  std::uint64_t limiterTurns() const { return limiter_->nextAvailableNs() / limiter_->minIntervalNs(); }

  std::atomic<std::int64_t> seconds_{kStartSeconds};
  FakeYouTubeMusicService service_{FakeYouTubeMusicService::Session{kCookie, "2", kSapisid},
                                   [this] { return seconds_.load(); }};
  std::shared_ptr<InMemoryKeychainBackend> backend_ = std::make_shared<InMemoryKeychainBackend>();
  KeychainStore keychain_{"test-service", backend_};
  std::shared_ptr<RequestRateLimiter> limiter_ = std::make_shared<RequestRateLimiter>(
      YouTubeMusicConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
      [](std::uint64_t, std::stop_token) { return true; });
  std::mutex mutex_;
  std::vector<std::uint64_t> waits_;
  // Must stay last: environment() reads service_ and limiter_, and its lambdas use seconds_,
  // mutex_ and waits_ through this.
  YouTubeMusicConnector connector_{keychain_, environment()};
};

}  // namespace mervane
