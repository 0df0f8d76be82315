#include "core/model/revision_beside.h"

#include <unistd.h>

#include <utility>

namespace mervane {

RevisionBeside::~RevisionBeside() {
  if (source_ >= 0) ::close(source_);
}

void RevisionBeside::libraryBegins(int source, std::uint64_t offset) {
  {
    const std::lock_guard lock(mutex_);
    source_ = source;
    offset_ = offset;
  }
  changed_.notify_all();
}

void RevisionBeside::libraryWritten(std::uint64_t length) {
  {
    const std::lock_guard lock(mutex_);
    written_ = length;
  }
  changed_.notify_all();
}

void RevisionBeside::textWritten(Text text) {
  {
    const std::lock_guard lock(mutex_);
    text.source = source_;
    written_ = text.length;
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

std::optional<RevisionBeside::Progress> RevisionBeside::awaitLibraryBeyond(std::uint64_t copied) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failed_ || text_ || (source_ >= 0 && written_ > copied); });
  if (failed_) return std::nullopt;
  if (text_) return Progress{.text = *text_, .whole = true};
  return Progress{
      .text = Text{.source = source_, .offset = offset_.value_or(0), .length = written_, .id = {}},
      .whole = false};
}

bool RevisionBeside::awaitCommitted() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return committed_ || failed_; });
  return committed_ && !failed_;
}

}  // namespace mervane
