#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

namespace mervane {

// Spaces the requests that one connector sends to its service. Each caller reserves the next free slot
// at once and then sleeps, outside the limiter, until the slot comes: callers go at least the minimum
// interval apart however many threads call at the same time. There is no history and no burst: after a
// quiet period the next caller goes at once. Copies of a connector share one limiter through
// std::shared_ptr; every member function may be called from any thread.
class RequestRateLimiter {
 public:
  // Nanoseconds of monotonic uptime.
  using Clock = std::function<std::uint64_t()>;
  // Sleeps for the given nanoseconds; returns false when it ended early because `stop` was requested.
  using Sleeper = std::function<bool(std::uint64_t nanoseconds, std::stop_token stop)>;

  // The interval is 1,000,000,000 ns / max(requestsPerSecond, 0.5), truncated: at most 2 s (for rates of
  // 0.5 or less and for NaN) and 0 for an infinite rate. Uses the monotonic clock and a cancellable sleep.
  explicit RequestRateLimiter(double requestsPerSecond);
  RequestRateLimiter(double requestsPerSecond, Clock clock, Sleeper sleeper);

  RequestRateLimiter(const RequestRateLimiter&) = delete;
  RequestRateLimiter& operator=(const RequestRateLimiter&) = delete;

  // Returns when the caller may send its request. A caller that has to wait and is stopped before or while
  // it waits throws CancellationError; its slot stays taken. A caller whose slot is due does not look at
  // `stop`.
  void waitTurn(std::stop_token stop);

  std::uint64_t minIntervalNs() const { return minIntervalNs_; }
  // The earliest uptime at which the next slot may be reserved; 0 for a new limiter, and it only grows.
  std::uint64_t nextAvailableNs() const;

  // The default clock: std::chrono::steady_clock (monotonic uptime) in nanoseconds.
  static std::uint64_t monotonicUptimeNs();
  // The default sleeper: a timed wait on the monotonic clock that `stop` ends early.
  static bool sleepUnlessStopped(std::uint64_t nanoseconds, std::stop_token stop);

 private:
  const std::uint64_t minIntervalNs_;
  const Clock clock_;
  const Sleeper sleeper_;
  mutable std::mutex mutex_;
  std::uint64_t nextAvailableNs_ = 0;
};

}  // namespace mervane
