#pragma once

#include <memory>
#include <stop_token>

namespace mervane {

// The handle of one cancellable operation of the model. Copies refer to the same operation and compare
// equal; handles of different operations never do. Cancelling asks the operation's work to stop through
// its stop token. Any thread.
class TaskHandle {
 public:
  TaskHandle() : source_(std::make_shared<std::stop_source>()) {}

  std::stop_token token() const { return source_->get_token(); }
  void cancel() const { source_->request_stop(); }
  bool isCancelled() const { return source_->stop_requested(); }

  friend bool operator==(const TaskHandle& a, const TaskHandle& b) { return a.source_ == b.source_; }

 private:
  std::shared_ptr<std::stop_source> source_;
};

}  // namespace mervane
