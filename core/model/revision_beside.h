#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace mervane {

// A revision written beside a save of the state that holds its library as the head: the save copies the
// library's text from the revision's file as soon as it is written, and replaces "state.json" only once
// the revision is in the history. The revision's writer tells each step, or that it failed; the save waits
// for them. Owns the descriptor it is given.
class RevisionBeside {
 public:
  struct Text {
    int source = -1;  // the revision's file, open for reading; -1 where it could not be opened
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string id;
  };

  RevisionBeside() = default;
  ~RevisionBeside();
  RevisionBeside(const RevisionBeside&) = delete;
  RevisionBeside& operator=(const RevisionBeside&) = delete;

  void textWritten(Text text);
  void committed();
  void failed();

  // The library's text once written; nothing when the revision failed.
  std::optional<Text> awaitText();
  // Whether the revision is in the history; false when it failed.
  bool awaitCommitted();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Text> text_;
  bool committed_ = false;
  bool failed_ = false;
};

}  // namespace mervane
