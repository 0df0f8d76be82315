#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace mervane {

// A one-shot timer on the main thread.
class PollTimer {
 public:
  virtual ~PollTimer() = default;

  // Calls `tick` once from the event loop after `interval`, in place of any call still pending.
  virtual void start(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
  // Drops the pending call, if any.
  virtual void stop() = 0;
};

using PollTimerFactory = std::function<std::unique_ptr<PollTimer>()>;

// A PollTimer on QTimer.
std::unique_ptr<PollTimer> makeEventLoopPollTimer();

}  // namespace mervane
