/*
 * Drives the coalescer on one thread with a clock moved by hand, so that its timing can be checked
 * exactly and without waiting. Offers post tasks to a small loop, the tests advance the time and
 * let the loop run, and what reaches the sink is collected for comparison. Time stands still while
 * tasks run, so each delivery happens at a moment the test has chosen.
 */
#include "app/model/sync_progress_coalescer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace mervane;
using namespace std::chrono_literals;

namespace MERVANE_TEST_FILE_ID {

// A main thread in miniature: a clock the test moves, and the tasks the coalescer schedules, run in the
// order they fall due once the test lets the loop run.
class ManualLoop {
 public:
  SyncProgressCoalescer::TimePoint now{};
  std::int64_t scheduled = 0;

  SyncProgressCoalescer::Clock clock() {
    // The clock and the scheduler point back at this loop, which must therefore outlive the
    // coalescer and stay in place.
    return [this] { return now; };
  }
  SyncProgressCoalescer::Scheduler scheduler() {
    return [this](std::chrono::milliseconds delay, std::function<void()> task) {
      ++scheduled;
      tasks_.emplace(now + delay, std::move(task));
    };
  }
  // Runs every task that is due, also those that fall due while they run.
  void run() {
    // This ends because a coalescer task that schedules itself again asks for a positive delay,
    // which is not due while `now` stands still. Tasks due at the same time run in the order they
    // were added.
    while (!tasks_.empty() && tasks_.begin()->first <= now) {
      std::function<void()> task = std::move(tasks_.begin()->second);
      tasks_.erase(tasks_.begin());
      task();
    }
  }

 private:
  std::multimap<SyncProgressCoalescer::TimePoint, std::function<void()>> tasks_;
};

SyncProgressUpdate step(std::int64_t done, std::int64_t total) {
  return SyncProgressUpdate(MusicPlatform::spotify, "Syncing library",
                            "Artist - Song " + std::to_string(done), done, total);
}

struct Fixture {
  ManualLoop loop;
  std::vector<SyncProgressUpdate> delivered;
  // Declared last because it uses the loop while being made; its sink holds `this`, so a fixture
  // must not be copied or moved.
  std::shared_ptr<SyncProgressCoalescer> coalescer =
      SyncProgressCoalescer::make([this](const SyncProgressUpdate& update) { delivered.push_back(update); },
                                  loop.scheduler(), loop.clock());
};

TEST(SyncProgressCoalescer, AFloodReachesTheMainThreadAtABoundedRateWithItsFirstAndLastUpdate) {
  struct Case {
    const char* name;
    std::int64_t updates;
    std::chrono::microseconds apart;  // between two offers
    std::int64_t loopEvery;           // offers between two turns of the main loop
  };
  const Case cases[] = {
      {"a song every quarter millisecond, the loop turning after each", 100000, 250us, 1},
      {"half a million songs, the loop busy for a thousand at a time", 500000, 50us, 1000},
      {"all at one instant", 20000, 0us, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (std::int64_t i = 0; i < c.updates; ++i) {
      f.coalescer->offer(step(i + 1, c.updates));
      f.loop.now += c.apart;
      if ((i + 1) % c.loopEvery == 0) f.loop.run();
    }
    // The apply has ended: the run flushes before it handles the result.
    f.coalescer->flush();

    const auto seconds = std::chrono::duration<double>(c.apart * c.updates).count();
    // Twenty deliveries a second, plus the first update and the final flush. The first two cases
    // each span 25 s, which gives 502; the last spans no time, which gives exactly 2.
    const auto bound = static_cast<std::size_t>(seconds * 20) + 2;
    EXPECT_LE(f.delivered.size(), bound);
    // A delivery can take two tasks: the immediate one posted by an offer, and the one it
    // schedules when it finds the interval still running.
    EXPECT_LE(f.loop.scheduled, 2 * static_cast<std::int64_t>(bound) + 1)
        << "events posted to the main thread";
    ASSERT_GE(f.delivered.size(), 2u);
    EXPECT_EQ(f.delivered.front(), step(1, c.updates));
    EXPECT_EQ(f.delivered.back(), step(c.updates, c.updates));
    for (std::size_t i = 1; i < f.delivered.size(); ++i)
      ASSERT_LT(f.delivered[i - 1].completedSteps, f.delivered[i].completedSteps) << "in the order offered";
    if (c.apart > 0us) {
      EXPECT_GE(f.delivered.size(), bound / 2) << "the latest keeps arriving meanwhile";
    }
  }
}

TEST(SyncProgressCoalescer, AnUpdateHeldBackByTheIntervalArrivesWhenItEndsWithoutAnotherOffer) {
  Fixture f;
  f.coalescer->offer(step(1, 3));
  f.loop.run();
  ASSERT_EQ(f.delivered.size(), 1u) << "the first arrives at once";

  f.loop.now += 10ms;
  // The immediate task finds 10 of the 50 ms gone and schedules itself 40 ms ahead: nothing may
  // arrive at 49 ms, and the update must arrive at 50 ms.
  f.coalescer->offer(step(2, 3));
  f.loop.run();
  EXPECT_EQ(f.delivered.size(), 1u) << "too soon after the first";
  f.loop.now += 39ms;
  f.loop.run();
  EXPECT_EQ(f.delivered.size(), 1u);
  f.loop.now += 1ms;
  f.loop.run();
  ASSERT_EQ(f.delivered.size(), 2u);
  EXPECT_EQ(f.delivered.back(), step(2, 3));
}

TEST(SyncProgressCoalescer, AFlushDeliversTheWaitingUpdateAtOnceAndNeverTwice) {
  Fixture f;
  f.coalescer->flush();
  EXPECT_TRUE(f.delivered.empty()) << "nothing offered, nothing delivered";

  f.coalescer->offer(step(1, 3));
  f.loop.run();
  f.coalescer->offer(step(2, 3));
  // No time has passed since the first delivery, so this run only schedules a later task, which is
  // still pending when the flush takes the update.
  f.loop.run();
  f.coalescer->flush();
  ASSERT_EQ(f.delivered.size(), 2u);
  EXPECT_EQ(f.delivered.back(), step(2, 3));

  f.loop.now += 1s;
  // Running the leftover task also clears the scheduled mark; while that is set, an offer posts no
  // task of its own.
  f.loop.run();
  f.coalescer->flush();
  EXPECT_EQ(f.delivered.size(), 2u) << "the task scheduled before the flush finds nothing left";

  f.coalescer->offer(step(3, 3));
  f.loop.run();
  // The third update has already arrived, as the interval was long over; the extra second shows
  // that it does not come again.
  f.loop.now += 1s;
  f.loop.run();
  ASSERT_EQ(f.delivered.size(), 3u);
  EXPECT_EQ(f.delivered.back(), step(3, 3));
}

}  // namespace MERVANE_TEST_FILE_ID
