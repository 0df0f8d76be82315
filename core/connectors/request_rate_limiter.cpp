#include "core/connectors/request_rate_limiter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>

#include "core/model/cancellation_error.h"

namespace mervane {

namespace {

std::uint64_t intervalFor(double requestsPerSecond) {
  // fmax ignores a NaN argument, so NaN counts as the slowest rate.
  return static_cast<std::uint64_t>(1'000'000'000.0 / std::fmax(requestsPerSecond, 0.5));
}

}  // namespace

RequestRateLimiter::RequestRateLimiter(double requestsPerSecond)
    : RequestRateLimiter(requestsPerSecond, &monotonicUptimeNs, &sleepUnlessStopped) {}

RequestRateLimiter::RequestRateLimiter(double requestsPerSecond, Clock clock, Sleeper sleeper)
    : minIntervalNs_(intervalFor(requestsPerSecond)),
      clock_(std::move(clock)),
      sleeper_(std::move(sleeper)) {}

void RequestRateLimiter::waitTurn(std::stop_token stop) {
  std::uint64_t now = 0;
  std::uint64_t previous = 0;
  std::uint64_t slot = 0;
  {
    std::lock_guard lock(mutex_);
    now = clock_();
    previous = nextAvailableNs_;
    slot = std::max(now, previous);
    nextAvailableNs_ = slot + minIntervalNs_;
  }
  if (previous <= now) return;
  // The reservation stands even when the wait is abandoned: later callers queue behind it.
  if (stop.stop_requested() || !sleeper_(slot - now, stop)) throw CancellationError();
}

std::uint64_t RequestRateLimiter::nextAvailableNs() const {
  std::lock_guard lock(mutex_);
  return nextAvailableNs_;
}

std::uint64_t RequestRateLimiter::monotonicUptimeNs() {
  const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceBoot).count());
}

bool RequestRateLimiter::sleepUnlessStopped(std::uint64_t nanoseconds, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wakeUp;
  std::unique_lock lock(mutex);
  // Only a stop request notifies, and the predicate never holds, so the wait ends at the deadline or on stop.
  wakeUp.wait_for(lock, stop, std::chrono::nanoseconds(nanoseconds), [] { return false; });
  return !stop.stop_requested();
}

}  // namespace mervane
