#pragma once

// What the YouTube Music benchmarks share: the connector's surroundings against the fakes of the tests.
#include <limits>
#include <memory>
#include <stop_token>
#include <string>

#include "core/connectors/http_client.h"
#include "core/connectors/request_rate_limiter.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"

namespace mervane::youtube_music_bench {

// The browser session of the benchmarks' accounts.
inline constexpr const char* kCookie = "SID=bench; SAPISID=bench-sapisid";

// The web client at `webClientOrigin` and Google's sign-in and Data API at `googleBaseURL`, with a limiter
// that never waits and resends that never sleep.
inline YouTubeMusicConnector::Environment environment(std::string webClientOrigin,
                                                      std::string googleBaseURL) {
  return YouTubeMusicConnector::Environment{
      .webClientOrigin = std::move(webClientOrigin),
      .googleAuthorizationBaseURL = googleBaseURL,
      .googleTokenBaseURL = googleBaseURL,
      .dataAPIBaseURL = googleBaseURL,
      .httpClient = std::make_shared<CurlHttpClient>(),
      .clock = &now,
      .sleeper = [](std::uint64_t, std::stop_token) { return true; },
      .rateLimiter = std::make_shared<RequestRateLimiter>(std::numeric_limits<double>::infinity()),
  };
}

}  // namespace mervane::youtube_music_bench
