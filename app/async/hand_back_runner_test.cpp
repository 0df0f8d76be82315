/*
 * Runs HandBackRunner over real worker pools and checks where work runs, how its failures come
 * back, how a stop reaches it and what happens once its owner is gone. Each test starts work
 * through onCPU() or onIO(), usually inside a small coroutine that awaits the named task, then
 * polls with waitUntil() until that task is ready, because the continuation arrives only through
 * the event loop. Shared gates keep workers blocked until a test opens them or requests a stop, so
 * the moment of a stop or of the owner's end is chosen, not raced for.
 */
#include "app/async/hand_back_runner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "tests/support/app_model_fixture.h"

using namespace mervane;
using namespace mervane::test;

namespace MERVANE_TEST_FILE_ID {

// Gives each test pools of its own, so threads blocked by one test take no room from the next.
class HandBackRunnerTest : public ::testing::Test {
 protected:
  // Declared before the runner, whose initialiser reads it: members are initialised in declaration
  // order.
  std::shared_ptr<WorkerPools> pools_ = std::make_shared<WorkerPools>();
  HandBackRunner runner_{pools_};
};

TEST_F(HandBackRunnerTest, WorkRunsOnAWorkerAndTheOutcomeArrivesOnTheMainThread) {
  QThread* const mainThread = QThread::currentThread();
  QThread* worker = nullptr;
  QThread* resumedOn = nullptr;
  std::optional<int> result;
  // The lambda is kept in a variable because its coroutine reaches the captures through the lambda
  // object, which must outlive every suspension.
  auto drive = [&]() -> QCoro::Task<> {
    auto pending = runner_.onCPU([&worker](std::stop_token) {
      worker = QThread::currentThread();
      return 42;
    });
    WorkOutcome<int> outcome = co_await pending;
    resumedOn = QThread::currentThread();
    result = outcome.value();
  };
  auto task = drive();
  ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
  EXPECT_EQ(result, 42);
  EXPECT_NE(worker, mainThread);
  EXPECT_EQ(resumedOn, mainThread);
}

TEST_F(HandBackRunnerTest, FailuresAreHeldThenRethrownAndClassifiedOnTheMainThread) {
  // The last case throws an int, which is no std::exception, and so reaches the catch-all sentence
  // of describeFailure().
  const struct {
    const char* name;
    std::function<void()> fail;
    bool cancelled;
    std::string message;
  } cases[] = {
      {"user-facing error", [] { throw MervaneError("Deezer API error (HTTP 500)."); }, false,
       "Deezer API error (HTTP 500)."},
      {"cancellation", [] { throw CancellationError(); }, true, "The operation was cancelled."},
      {"system error", [] { throw std::runtime_error("disk full"); }, false, "disk full"},
      {"not an exception", [] { throw 7; }, false, "An unexpected error occurred."},
  };
  for (const auto& c : cases) {
    // Work that returns void comes back as std::monostate, so even here there is an outcome to
    // inspect.
    std::optional<WorkOutcome<std::monostate>> outcome;
    auto drive = [&]() -> QCoro::Task<> {
      auto pending = runner_.onIO([fail = c.fail](std::stop_token) { fail(); });
      outcome = co_await pending;
    };
    auto task = drive();
    ASSERT_TRUE(waitUntil([&] { return task.isReady(); })) << c.name;
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->succeeded()) << c.name;
    EXPECT_EQ(outcome->cancelled(), c.cancelled) << c.name;
    EXPECT_EQ(outcome->failureMessage(), c.message) << c.name;
    EXPECT_EQ(isCancellation(outcome->failure()), c.cancelled) << c.name;
  }

  std::optional<WorkOutcome<int>> failed;
  auto drive = [&]() -> QCoro::Task<> {
    // The body only throws, so without the written return type the lambda would return void and
    // the outcome would hold std::monostate, not int.
    auto pending = runner_.onCPU([](std::stop_token) -> int { throw MervaneError("No."); });
    failed = co_await pending;
  };
  auto task = drive();
  ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
  EXPECT_THROW(failed->value(), MervaneError) << "the original exception, not a wrapper";
}

TEST_F(HandBackRunnerTest, StopTokenReachesTheWork) {
  const auto gate = std::make_shared<Gate>();
  std::stop_source stop;
  std::optional<WorkOutcome<bool>> outcome;
  auto drive = [&]() -> QCoro::Task<> {
    auto pending = runner_.onIO(
        [gate](std::stop_token token) {
          // A false result from the wait is how the work learns of the stop; it turns that into
          // the exception that cancelled() recognises.
          if (!gate->wait(token)) throw CancellationError();
          return true;
        },
        stop.get_token());
    outcome = co_await pending;
  };
  auto task = drive();
  // The stop is requested only once the worker is blocked, so it has to reach work that is already
  // running.
  ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
  stop.request_stop();
  ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
  EXPECT_TRUE(outcome->cancelled());
}

TEST_F(HandBackRunnerTest, BlockedIOWorkLeavesRoomForMoreIOAndForComputations) {
  const auto gate = std::make_shared<Gate>();
  std::vector<QCoro::Task<WorkOutcome<bool>>> blocked;
  // With 4 hardware threads the I/O pool has max(12, 8) = 12 threads, and these 12 calls fill it.
  for (int i = 0; i < WorkerPools::kMinimumIOThreads; ++i)
    blocked.push_back(runner_.onIO([gate](std::stop_token stop) { return gate->wait(stop); }));
  ASSERT_TRUE(waitUntil([&] { return gate->waiting() == WorkerPools::kMinimumIOThreads; }))
      << "every blocked call got a thread of its own";

  // The computation must finish while the gate is still closed, which it could not do if it queued
  // behind the blocked calls.
  std::optional<int> computed;
  auto drive = [&]() -> QCoro::Task<> {
    auto pending = runner_.onCPU([](std::stop_token) { return 6 * 7; });
    computed = (co_await pending).value();
  };
  auto task = drive();
  ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
  EXPECT_EQ(computed, 42);

  // A QThreadPool waits for its running work when destroyed, so the blocked calls must be let go
  // before the fixture ends.
  gate->open();
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& call : blocked)
      if (!call.isReady()) return false;
    return true;
  }));
}

// Many calls, a third of them cancelled and some failing: a first wave while their owner lives, a second
// wave blocked when the owner is destroyed. Every call ends, no continuation touches anything after the
// owner's end, and nothing leaks.
TEST_F(HandBackRunnerTest, StressWithCancellationsAndTheOwnerDestroyedMidway) {
  constexpr int kCalls = 200;
  auto owner = std::make_unique<QObject>();
  // One source per call of both waves, indexed by the call's number, so stopping one call leaves
  // the others alone.
  std::vector<std::stop_source> stops(2 * kCalls);
  int applied = 0;
  int failed = 0;
  int cancelled = 0;
  std::int64_t sum = 0;

  // The number, gate and context are parameters and so are copied into the coroutine's frame; the
  // counters and stop sources are captured by reference.
  auto call = [&](int i, std::shared_ptr<Gate> gate, QPointer<QObject> context) -> QCoro::Task<> {
    auto pending = runner_.onIO(
        [gate, i](std::stop_token stop) {
          if (!gate->wait(stop)) throw CancellationError();
          // Reached only by calls that were not stopped: call 7 fails here, while call 21, stopped
          // as a multiple of 3, has already ended as cancelled.
          if (i % 7 == 0) throw MervaneError("Scripted failure.");
          return i;
        },
        stops[i].get_token());
    WorkOutcome<int> outcome = co_await pending;
    // Checked after the await, since the owner can go while the call is suspended; the QPointer is
    // null from then on.
    if (!context) co_return;
    // Asked first because a cancelled outcome also counts as not succeeded.
    if (outcome.cancelled()) {
      ++cancelled;
    } else if (!outcome.succeeded()) {
      ++failed;
    } else {
      ++applied;
      sum += outcome.value();
    }
  };
  const auto allReady = [](const std::vector<QCoro::Task<>>& tasks) {
    for (const auto& task : tasks)
      if (!task.isReady()) return false;
    return true;
  };

  const auto firstGate = std::make_shared<Gate>();
  std::vector<QCoro::Task<>> first;
  for (int i = 0; i < kCalls; ++i)
    first.push_back(call(i, firstGate, owner.get()));
  // Requested while the gate is closed, when no call can have got through it yet.
  for (int i = 0; i < kCalls; i += 3)
    stops[i].request_stop();
  firstGate->open();
  ASSERT_TRUE(waitUntil([&] { return allReady(first); }));
  int expectedApplied = 0;
  int expectedFailed = 0;
  std::int64_t expectedSum = 0;
  for (int i = 0; i < kCalls; ++i) {
    if (i % 3 == 0) continue;
    if (i % 7 == 0) {
      ++expectedFailed;
    } else {
      ++expectedApplied;
      expectedSum += i;
    }
  }
  // Of 200 calls, 67 are multiples of 3. Of the 29 multiples of 7, 10 are also multiples of 3,
  // which leaves 19 failures and 114 applied.
  EXPECT_EQ(cancelled, (kCalls + 2) / 3);
  EXPECT_EQ(failed, expectedFailed);
  EXPECT_EQ(applied, expectedApplied);
  EXPECT_EQ(sum, expectedSum);

  const auto secondGate = std::make_shared<Gate>();
  std::vector<QCoro::Task<>> second;
  for (int i = kCalls; i < 2 * kCalls; ++i)
    second.push_back(call(i, secondGate, owner.get()));
  ASSERT_TRUE(waitUntil([&] { return secondGate->waiting() > 0; }));
  for (int i = kCalls; i < 2 * kCalls; i += 3)
    stops[i].request_stop();
  // No call of this wave has been counted yet: the gate is closed, and no event has been processed
  // since the stops.
  owner.reset();
  secondGate->open();
  ASSERT_TRUE(waitUntil([&] { return allReady(second); }));
  // The 200 counted calls are all from the first wave.
  EXPECT_EQ(applied + failed + cancelled, kCalls) << "nothing was counted after the owner's end";
}

}  // namespace MERVANE_TEST_FILE_ID
