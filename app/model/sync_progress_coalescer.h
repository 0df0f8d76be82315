#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/connectors/sync_progress_update.h"

namespace mervane {

// Carries a sync run's progress from the threads that run its applies to the main thread without a flood:
// of all the updates offered, the main thread receives the first as soon as it can and afterwards at most
// one per interval, always the latest offered by then; an update offered after the last delivery is never
// dropped (it arrives once the interval has passed, or at a flush). So a run of any length costs the main
// thread a bounded number of events per second. Shared by the run and the tasks it schedules; offer() may be
// called from any thread, everything else runs on the main thread.
class SyncProgressCoalescer : public std::enable_shared_from_this<SyncProgressCoalescer> {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;
  // Runs `task` on the main thread after at least `delay`. Called with a zero delay from any thread, with a
  // positive delay from the main thread only.
  using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;
  // Receives the delivered updates, in the order they were offered, on the main thread.
  using Sink = std::function<void(const SyncProgressUpdate&)>;

  // About twenty deliveries a second.
  static constexpr std::chrono::milliseconds kInterval{50};

  static std::shared_ptr<SyncProgressCoalescer> make(Sink sink, Scheduler schedule, Clock clock,
                                                     std::chrono::milliseconds interval = kInterval);

  // Keeps the update as the latest, replacing an undelivered one, and schedules a delivery unless one is
  // scheduled already. Any thread.
  void offer(const SyncProgressUpdate& update);
  // Delivers the undelivered update, if any, now, whatever the interval says. Main thread.
  void flush();

 private:
  SyncProgressCoalescer(Sink sink, Scheduler schedule, Clock clock, std::chrono::milliseconds interval);
  // The scheduled task: delivers the latest update when the interval since the last delivery has passed,
  // otherwise schedules itself again for when it will have.
  void deliverWhenDue();

  const Sink sink_;
  const Scheduler schedule_;
  const Clock clock_;
  const std::chrono::milliseconds interval_;

  std::mutex mutex_;
  bool offeredAny_ = false;
  std::optional<SyncProgressUpdate> first_;   // the first update offered, until it is delivered
  std::optional<SyncProgressUpdate> latest_;  // a later update offered and not yet delivered
  bool scheduled_ = false;                    // a deliverWhenDue() task is pending
  std::optional<TimePoint> lastDelivery_;
};

}  // namespace mervane
