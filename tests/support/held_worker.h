#pragma once

#include <QThreadPool>
#include <future>

namespace mervane::test {

// Holds the pool's one worker until let go (at the latest when destroyed), so that work queued meanwhile
// waits for it.
class HeldWorker {
 public:
  explicit HeldWorker(QThreadPool& pool) {
    pool.setMaxThreadCount(1);
    pool.start([held = release_.get_future().share()] { held.wait(); });
  }
  ~HeldWorker() { letGo(); }
  HeldWorker(const HeldWorker&) = delete;
  HeldWorker& operator=(const HeldWorker&) = delete;

  void letGo() {
    if (heldBack_) release_.set_value();
    heldBack_ = false;
  }

 private:
  std::promise<void> release_;
  bool heldBack_ = true;
};

}  // namespace mervane::test
