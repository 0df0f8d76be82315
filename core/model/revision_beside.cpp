/*
 * Passes a revision writer's progress to a save waiting on another thread. Each report changes the
 * shared state under the mutex and then wakes the waiters, which test their condition again under
 * the same mutex.
 */
#include "core/model/revision_beside.h"

#include <utility>

#include "core/model/atomic_file.h"

namespace mervane {

RevisionBeside::~RevisionBeside() {
  // The descriptor must outlast the save's copying, so this object has to live until both sides
  // are done with it.
  if (progress_.source >= 0) fileSystemCalls().close(progress_.source);
}

void RevisionBeside::libraryBegins(int source, std::uint64_t offset) {
  {
    const std::lock_guard lock(mutex_);
    progress_.source = source;
    progress_.offset = offset;
  }
  changed_.notify_all();
}

void RevisionBeside::libraryWritten(std::uint64_t length) {
  {
    const std::lock_guard lock(mutex_);
    progress_.length = length;
  }
  changed_.notify_all();
}

void RevisionBeside::textWritten(std::uint64_t length, const ContentDigest& digest, std::string id) {
  {
    const std::lock_guard lock(mutex_);
    progress_.length = length;
    progress_.digest = digest;
    progress_.id = std::move(id);
    progress_.whole = true;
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
  changed_.wait(lock, [&] {
    // With 4096 bytes copied, a length of 4096 keeps waiting and 4097 ends the wait. Without a
    // readable source, only the whole text or a failure does.
    return failed_ || progress_.whole || (progress_.source >= 0 && progress_.length > copied);
  });
  if (failed_) return std::nullopt;
  // A copy made under the lock, which later reports do not alter.
  return progress_;
}

bool RevisionBeside::awaitCommitted() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return committed_ || failed_; });
  return committed_ && !failed_;
}

}  // namespace mervane
