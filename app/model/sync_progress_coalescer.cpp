#include "app/model/sync_progress_coalescer.h"

#include <algorithm>
#include <utility>

namespace mervane {

std::shared_ptr<SyncProgressCoalescer> SyncProgressCoalescer::make(Sink sink, Scheduler schedule, Clock clock,
                                                                   std::chrono::milliseconds interval) {
  return std::shared_ptr<SyncProgressCoalescer>(
      new SyncProgressCoalescer(std::move(sink), std::move(schedule), std::move(clock), interval));
}

SyncProgressCoalescer::SyncProgressCoalescer(Sink sink, Scheduler schedule, Clock clock,
                                             std::chrono::milliseconds interval)
    : sink_(std::move(sink)), schedule_(std::move(schedule)), clock_(std::move(clock)), interval_(interval) {}

void SyncProgressCoalescer::offer(const SyncProgressUpdate& update) {
  {
    const std::lock_guard lock(mutex_);
    // The very first update is kept apart, so that it arrives even when later ones come before the main
    // thread gets to it.
    if (!offeredAny_) {
      offeredAny_ = true;
      first_ = update;
    } else {
      latest_ = update;
    }
    if (scheduled_) return;
    scheduled_ = true;
  }
  schedule_(std::chrono::milliseconds(0), [self = shared_from_this()] { self->deliverWhenDue(); });
}

void SyncProgressCoalescer::flush() {
  std::unique_lock lock(mutex_);
  std::optional<SyncProgressUpdate> first = std::exchange(first_, std::nullopt);
  std::optional<SyncProgressUpdate> latest = std::exchange(latest_, std::nullopt);
  if (first || latest) lastDelivery_ = clock_();
  lock.unlock();
  if (first) sink_(*first);
  if (latest) sink_(*latest);
}

void SyncProgressCoalescer::deliverWhenDue() {
  std::unique_lock lock(mutex_);
  if (!first_ && !latest_) {
    // A flush took it first.
    scheduled_ = false;
    return;
  }
  const TimePoint now = clock_();
  if (!first_ && lastDelivery_ && now - *lastDelivery_ < interval_) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(interval_ - (now - *lastDelivery_));
    lock.unlock();
    // Still scheduled: offers meanwhile only replace the latest update.
    schedule_(std::max(wait, std::chrono::milliseconds(1)),
              [self = shared_from_this()] { self->deliverWhenDue(); });
    return;
  }
  std::optional<SyncProgressUpdate> update = std::exchange(first_ ? first_ : latest_, std::nullopt);
  lastDelivery_ = now;
  // After the first, a later update waits for the interval.
  const bool more = latest_.has_value();
  scheduled_ = more;
  lock.unlock();
  if (more) schedule_(interval_, [self = shared_from_this()] { self->deliverWhenDue(); });
  sink_(*update);
}

}  // namespace mervane
