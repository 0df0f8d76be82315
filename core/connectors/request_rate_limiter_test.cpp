#include "core/connectors/request_rate_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/model/cancellation_error.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

constexpr std::uint64_t kMs = 1'000'000;

// A clock that moves only when the test moves it, and a sleeper that returns at once, recording how long
// it was asked to sleep. `duringSleep` runs inside the sleep, e.g. to request a stop.
class FakeTime {
 public:
  explicit FakeTime(std::uint64_t now) : now_(now) {}

  void set(std::uint64_t now) { now_ = now; }

  RequestRateLimiter::Clock clock() {
    return [this] { return now_.load(); };
  }
  RequestRateLimiter::Sleeper sleeper() {
    return [this](std::uint64_t nanoseconds, std::stop_token stop) {
      {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(nanoseconds);
      }
      if (duringSleep) duringSleep();
      return !stop.stop_requested();
    };
  }

  std::vector<std::uint64_t> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  std::function<void()> duringSleep;

 private:
  std::atomic<std::uint64_t> now_;
  mutable std::mutex mutex_;
  std::vector<std::uint64_t> sleeps_;
};

// Stands for a connector value: its copies share the one limiter.
struct ConnectorCopy {
  std::shared_ptr<RequestRateLimiter> limiter;
};

TEST(RequestRateLimiter, IntervalIsOneSecondOverTheRateTruncatedAndBounded) {
  struct Case {
    double requestsPerSecond;
    std::uint64_t intervalNs;
  };
  const std::vector<Case> cases = {
      {6, 166'666'666},
      {5, 200'000'000},
      {4, 250'000'000},
      {3, 333'333'333},
      {0.5, 2'000'000'000},
      {0.25, 2'000'000'000},
      {0, 2'000'000'000},
      {-3, 2'000'000'000},
      {std::nan(""), 2'000'000'000},
      {-std::numeric_limits<double>::infinity(), 2'000'000'000},
      {std::numeric_limits<double>::infinity(), 0},
  };
  for (const Case& c : cases) {
    const RequestRateLimiter limiter(c.requestsPerSecond);
    EXPECT_EQ(limiter.minIntervalNs(), c.intervalNs) << c.requestsPerSecond;
    EXPECT_EQ(limiter.nextAvailableNs(), 0u);
  }
}

TEST(RequestRateLimiter, ReservesSlotsAtOnceAndGrantsNoBurstAfterAPause) {
  FakeTime time(10'000 * kMs);
  RequestRateLimiter limiter(5, time.clock(), time.sleeper());

  limiter.waitTurn({});
  EXPECT_EQ(limiter.nextAvailableNs(), 10'200 * kMs);
  time.set(10'050 * kMs);
  limiter.waitTurn({});
  EXPECT_EQ(limiter.nextAvailableNs(), 10'400 * kMs);
  time.set(10'060 * kMs);
  limiter.waitTurn({});
  EXPECT_EQ(limiter.nextAvailableNs(), 10'600 * kMs);
  time.set(11'000 * kMs);
  limiter.waitTurn({});
  EXPECT_EQ(limiter.nextAvailableNs(), 11'200 * kMs);
  limiter.waitTurn({});
  EXPECT_EQ(limiter.nextAvailableNs(), 11'400 * kMs);

  EXPECT_EQ(time.sleeps(), (std::vector<std::uint64_t>{150 * kMs, 340 * kMs, 200 * kMs}));
}

TEST(RequestRateLimiter, CallerStoppedWhileWaitingFailsAndKeepsItsSlotTaken) {
  FakeTime time(1'000 * kMs);
  RequestRateLimiter limiter(5, time.clock(), time.sleeper());
  limiter.waitTurn({});

  std::stop_source stopDuringWait;
  time.duringSleep = [&] { stopDuringWait.request_stop(); };
  EXPECT_THROW(limiter.waitTurn(stopDuringWait.get_token()), CancellationError);
  time.duringSleep = nullptr;

  std::stop_source stoppedBefore;
  stoppedBefore.request_stop();
  EXPECT_THROW(limiter.waitTurn(stoppedBefore.get_token()), CancellationError);

  limiter.waitTurn({});
  // The third caller waits behind both abandoned slots.
  EXPECT_EQ(time.sleeps(), (std::vector<std::uint64_t>{200 * kMs, 600 * kMs}));
  EXPECT_EQ(limiter.nextAvailableNs(), 1'800 * kMs);
}

TEST(RequestRateLimiter, StoppedCallerWhoseSlotIsDueGoesAtOnce) {
  FakeTime time(1'000 * kMs);
  RequestRateLimiter limiter(5, time.clock(), time.sleeper());
  std::stop_source stopped;
  stopped.request_stop();

  EXPECT_NO_THROW(limiter.waitTurn(stopped.get_token()));
  time.set(1'200 * kMs);
  EXPECT_NO_THROW(limiter.waitTurn(stopped.get_token()));
  EXPECT_TRUE(time.sleeps().empty());
}

TEST(RequestRateLimiter, ZeroIntervalNeverMakesACallerWait) {
  FakeTime time(5'000 * kMs);
  RequestRateLimiter limiter(std::numeric_limits<double>::infinity(), time.clock(), time.sleeper());
  std::stop_source stopped;
  stopped.request_stop();

  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        limiter.waitTurn(stopped.get_token());
    });
  }
  threads.clear();

  EXPECT_TRUE(time.sleeps().empty());
  EXPECT_EQ(limiter.nextAvailableNs(), 5'000 * kMs);
}

TEST(RequestRateLimiter, CallersOnManyThreadsAndCopiesGetOneSlotEachAnIntervalApart) {
  FakeTime time(7'000 * kMs);
  const ConnectorCopy original{std::make_shared<RequestRateLimiter>(4, time.clock(), time.sleeper())};
  const ConnectorCopy copy = original;
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 25;
  constexpr std::uint64_t kInterval = 250 * kMs;

  std::latch start(kThreads);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    const ConnectorCopy connector = t % 2 == 0 ? original : copy;
    threads.emplace_back([&start, connector] {
      start.arrive_and_wait();
      for (int i = 0; i < kCallsPerThread; ++i)
        connector.limiter->waitTurn({});
    });
  }
  threads.clear();

  // With the clock standing still, the first caller goes at once and caller k sleeps k intervals: every
  // slot is handed out exactly once, none skipped.
  std::vector<std::uint64_t> sleeps = time.sleeps();
  std::sort(sleeps.begin(), sleeps.end());
  std::vector<std::uint64_t> expected;
  for (std::uint64_t k = 1; k < kThreads * kCallsPerThread; ++k)
    expected.push_back(k * kInterval);
  EXPECT_EQ(sleeps, expected);
  EXPECT_EQ(copy.limiter->nextAvailableNs(), 7'000 * kMs + kThreads * kCallsPerThread * kInterval);
}

TEST(RequestRateLimiter, OnTheSystemClockCallersReturnNoSoonerThanTheirSlots) {
  constexpr std::uint64_t kInterval = 25 * kMs;
  constexpr int kThreads = 4;
  RequestRateLimiter limiter(40);
  ASSERT_EQ(limiter.minIntervalNs(), kInterval);

  const std::uint64_t before = RequestRateLimiter::monotonicUptimeNs();
  std::vector<std::uint64_t> returnedAt(kThreads);
  std::latch start(kThreads);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      limiter.waitTurn({});
      returnedAt[t] = RequestRateLimiter::monotonicUptimeNs();
    });
  }
  threads.clear();

  // Caller k holds a slot at least k intervals after the first, and no caller returns before its slot.
  std::sort(returnedAt.begin(), returnedAt.end());
  for (int k = 0; k < kThreads; ++k) {
    EXPECT_GE(returnedAt[k] - before, k * kInterval) << "caller " << k;
  }
}

// A clock that moves only when the test moves it, and a sleeper that, like the system's, blocks until the
// clock has reached the end of the sleep or the stop is requested: the test decides when each sleeper wakes,
// however fast the machine. It notes the order in which callers reach the limiter (which reads the clock
// once per reservation, while it holds its lock) and how long each sleep was asked to be.
class SteppedTime {
 public:
  explicit SteppedTime(std::uint64_t now) : now_(now) {}

  RequestRateLimiter::Clock clock() {
    return [this] {
      std::lock_guard lock(mutex_);
      reachOrder_.push_back(std::this_thread::get_id());
      return now_;
    };
  }
  RequestRateLimiter::Sleeper sleeper() {
    return [this](std::uint64_t nanoseconds, std::stop_token stop) {
      std::unique_lock lock(mutex_);
      const std::uint64_t until = now_ + nanoseconds;
      sleeps_.push_back(nanoseconds);
      ++sleeping_;
      changed_.notify_all();
      const bool ranItsCourse = changed_.wait(lock, stop, [&] { return now_ >= until; });
      --sleeping_;
      changed_.notify_all();
      return ranItsCourse;
    };
  }

  void advanceTo(std::uint64_t now) {
    std::lock_guard lock(mutex_);
    now_ = now;
    changed_.notify_all();
  }

  // Waits until exactly `count` callers sleep; false if that does not happen within a generous bound.
  bool awaitSleeping(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return sleeping_ == count; });
  }

  std::vector<std::thread::id> reachOrder() const {
    std::lock_guard lock(mutex_);
    return reachOrder_;
  }
  std::vector<std::uint64_t> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t now_;
  std::size_t sleeping_ = 0;
  std::vector<std::thread::id> reachOrder_;
  std::vector<std::uint64_t> sleeps_;
};

// Lets every sleep run its course when it goes out of scope, so that a test that ends early can still join
// its threads.
struct EndAllSleeps {
  SteppedTime& time;
  ~EndAllSleeps() { time.advanceTo(std::numeric_limits<std::uint64_t>::max()); }
};

TEST(RequestRateLimiter, CallersWakeInTheOrderTheyReachedTheLimiterEachAtItsSlot) {
  constexpr int kCallers = 4;
  constexpr std::uint64_t kStart = 3'000 * kMs;
  constexpr std::uint64_t kInterval = 200 * kMs;
  SteppedTime time(kStart);
  RequestRateLimiter limiter(5, time.clock(), time.sleeper());

  std::mutex mutex;
  std::condition_variable woke;
  std::vector<std::thread::id> wokeOrder;
  const auto awaitWoken = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return woke.wait_for(lock, std::chrono::seconds(30), [&] { return wokeOrder.size() == count; });
  };
  std::latch start(kCallers);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kCallers; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      limiter.waitTurn({});
      std::lock_guard lock(mutex);
      wokeOrder.push_back(std::this_thread::get_id());
      woke.notify_all();
    });
  }
  const EndAllSleeps endAllSleeps{time};

  // The first caller goes at once; each later one wakes when the clock reaches its slot, and no other does.
  ASSERT_TRUE(time.awaitSleeping(kCallers - 1));
  ASSERT_TRUE(awaitWoken(1));
  for (int k = 1; k < kCallers; ++k) {
    time.advanceTo(kStart + k * kInterval);
    ASSERT_TRUE(awaitWoken(k + 1)) << "caller " << k;
    EXPECT_TRUE(time.awaitSleeping(kCallers - 1 - k)) << "caller " << k;
  }
  threads.clear();

  EXPECT_EQ(wokeOrder, time.reachOrder());
  std::vector<std::uint64_t> sleeps = time.sleeps();
  std::sort(sleeps.begin(), sleeps.end());
  EXPECT_EQ(sleeps, (std::vector<std::uint64_t>{kInterval, 2 * kInterval, 3 * kInterval}));
}

TEST(RequestRateLimiter, StoppingOneWaitingCallerLeavesTheOthersAsleepUntilTheirSlots) {
  constexpr std::uint64_t kStart = 1'000 * kMs;
  constexpr std::uint64_t kInterval = 2000 * kMs;
  SteppedTime time(kStart);
  RequestRateLimiter limiter(0.5, time.clock(), time.sleeper());
  limiter.waitTurn({});

  std::atomic<bool> stoppedCallerCancelled = false;
  std::jthread stoppedCaller([&](std::stop_token stop) {
    try {
      limiter.waitTurn(stop);
    } catch (const CancellationError&) {
      stoppedCallerCancelled = true;
    }
  });
  ASSERT_TRUE(time.awaitSleeping(1));
  std::atomic<bool> laterCallerWoke = false;
  std::jthread laterCaller([&] {
    limiter.waitTurn({});
    laterCallerWoke = true;
  });
  const EndAllSleeps endAllSleeps{time};
  ASSERT_TRUE(time.awaitSleeping(2));

  stoppedCaller.request_stop();
  ASSERT_TRUE(time.awaitSleeping(1));
  stoppedCaller.join();
  EXPECT_TRUE(stoppedCallerCancelled);
  EXPECT_FALSE(laterCallerWoke);

  // The later caller keeps its own slot, two intervals after the first caller, behind the abandoned one.
  time.advanceTo(kStart + 2 * kInterval);
  laterCaller.join();
  EXPECT_TRUE(laterCallerWoke);
  EXPECT_EQ(time.sleeps(), (std::vector<std::uint64_t>{kInterval, 2 * kInterval}));
  EXPECT_EQ(limiter.nextAvailableNs(), kStart + 3 * kInterval);
}

TEST(RequestRateLimiter, SystemSleepEndsWhenStopIsRequested) {
  // A frozen clock and a stack of abandoned slots put the next slot about 1,000 s away.
  RequestRateLimiter limiter(
      0.5, [] { return std::uint64_t{0}; }, &RequestRateLimiter::sleepUnlessStopped);
  limiter.waitTurn({});
  std::stop_source stopped;
  stopped.request_stop();
  for (int i = 0; i < 500; ++i)
    EXPECT_THROW(limiter.waitTurn(stopped.get_token()), CancellationError);
  const std::uint64_t reservedBefore = limiter.nextAvailableNs();

  bool cancelled = false;
  std::jthread waiter([&](std::stop_token stop) {
    try {
      limiter.waitTurn(stop);
    } catch (const CancellationError&) {
      cancelled = true;
    }
  });
  while (limiter.nextAvailableNs() == reservedBefore)
    std::this_thread::yield();
  waiter.request_stop();
  waiter.join();
  EXPECT_TRUE(cancelled);
}

TEST(RequestRateLimiter, SystemSleepReportsWhetherItRanItsCourse) {
  EXPECT_TRUE(RequestRateLimiter::sleepUnlessStopped(1 * kMs, {}));
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(RequestRateLimiter::sleepUnlessStopped(3'600'000 * kMs, stopped.get_token()));
}

}  // namespace MERVANE_TEST_FILE_ID
