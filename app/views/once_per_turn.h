#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <utility>

namespace mervane {

// Runs an action once in a later event-loop turn however often it is asked for before then, so that values
// changed together are seen together and a burst of changes costs one run. Nothing runs once `context` is
// gone. Main thread.
class OncePerTurn {
 public:
  OncePerTurn(QObject* context, std::function<void()> action)
      : context_(context), action_(std::move(action)) {}

  void request() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        context_,
        [this] {
          pending_ = false;
          action_();
        },
        Qt::QueuedConnection);
  }
  bool pending() const { return pending_; }

 private:
  QObject* context_;
  std::function<void()> action_;
  bool pending_ = false;
};

}  // namespace mervane
