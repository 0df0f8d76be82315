/*
 * Keeps one stored function beside a single-shot QTimer; starting replaces it, stopping clears it,
 * and firing takes it out before calling it.
 */
#include "app/playback/poll_timer.h"

#include <QTimer>
#include <utility>

namespace mervane {

namespace {

class EventLoopPollTimer final : public PollTimer {
 public:
  EventLoopPollTimer() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
      // The tick may start the timer again with a new function.
      const std::function<void()> tick = std::move(tick_);
      // Clear before the call: a moved-from function has no defined content, and clearing
      // afterwards would wipe one the tick had just stored.
      tick_ = nullptr;
      if (tick) tick();
    });
  }

  void start(std::chrono::milliseconds interval, std::function<void()> tick) override {
    tick_ = std::move(tick);
    timer_.start(interval);
  }

  void stop() override {
    timer_.stop();
    tick_ = nullptr;
  }

 private:
  QTimer timer_;
  std::function<void()> tick_;
};

}  // namespace

std::unique_ptr<PollTimer> makeEventLoopPollTimer() {
  return std::make_unique<EventLoopPollTimer>();
}

}  // namespace mervane
