#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/model/content_digest.h"

namespace mervane {

// A revision written beside a save of the state that holds its library as the head: the save copies the
// library's text from the revision's file as soon as it is written, and replaces "state.json" only once
// the revision is in the history. The revision's writer tells each step, or that it failed; the save waits
// for them. Owns the descriptor it is given.
class RevisionBeside {
 public:
  RevisionBeside() = default;
  ~RevisionBeside();
  RevisionBeside(const RevisionBeside&) = delete;
  RevisionBeside& operator=(const RevisionBeside&) = delete;

  // As the library's text reaches the revision's file: where it begins, in the file open for reading
  // (-1 where it could not be opened), then how many of its bytes are there, then all of them with their
  // digest and the revision's id.
  void libraryBegins(int source, std::uint64_t offset);
  void libraryWritten(std::uint64_t length);
  void textWritten(std::uint64_t length, const ContentDigest& digest, std::string id);
  void committed();
  void failed();

  // What of the library's text is in the revision's file so far; its digest and the id once the whole
  // of it is.
  struct Progress {
    int source = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool whole = false;
    ContentDigest digest;
    std::string id;
  };
  // Waits until more than `copied` bytes of the library's text are in the file (where it could be
  // opened), or all of it; nothing when the revision failed.
  std::optional<Progress> awaitLibraryBeyond(std::uint64_t copied);
  // Whether the revision is in the history; false when it failed.
  bool awaitCommitted();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Progress progress_;
  bool committed_ = false;
  bool failed_ = false;
};

}  // namespace mervane
