#include "core/model/revision_beside.h"

#include <unistd.h>

#include <utility>

namespace mervane {

RevisionBeside::~RevisionBeside() {
  if (text_ && text_->source >= 0) ::close(text_->source);
}

void RevisionBeside::textWritten(Text text) {
  {
    const std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  changed_.notify_all();
}

void RevisionBeside::committed() {
  {
    const std::lock_guard lock(mutex_);
    committed_ = true;
  }
  changed_.notify_all();
}

void RevisionBeside::failed() {
  {
    const std::lock_guard lock(mutex_);
    failed_ = true;
  }
  changed_.notify_all();
}

std::optional<RevisionBeside::Text> RevisionBeside::awaitText() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return text_ || failed_; });
  if (failed_) return std::nullopt;
  return text_;
}

bool RevisionBeside::awaitCommitted() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return committed_ || failed_; });
  return committed_ && !failed_;
}

}  // namespace mervane
