#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

// Things a reader of a file may find in the file's place, and a way to tell whether it read them: for tests
// of readers that must refuse what is not a regular file of a sensible size without reading it.

namespace mervane::test {

// Tells whether anyone read from the file (or named pipe) at the path after the watch began: the system
// records every read that returns bytes, as it happens, so the answer is complete once the reads returned.
class ReadWatch {
 public:
  explicit ReadWatch(const std::filesystem::path& path) {
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0 || ::inotify_add_watch(watch_, path.c_str(), IN_ACCESS) < 0)
      throw std::system_error(errno, std::generic_category(), "Watching " + path.string());
  }
  virtual ~ReadWatch() { ::close(watch_); }
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;

  bool wasRead() {
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = ::read(watch_, events, sizeof events)) > 0;) {
      // Besides reads, the watch reports its own end when the file goes (IN_IGNORED).
      for (ssize_t at = 0; at < got;) {
        inotify_event event;
        std::memcpy(&event, events + at, sizeof event);
        read_ = read_ || (event.mask & IN_ACCESS) != 0;
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
    return read_;
  }

 private:
  int watch_ = -1;
  bool read_ = false;
};

// A named pipe made at the path, whose writer answers the first open of it by handing over `bytes` and
// closing. A reader that waits on a pipe (in its open, for a writer, or in its reads, for the end) would
// otherwise wait for good and the test never finish; this way it gets the bytes and an end at once, and
// a test can fail on what such a reader accepted. A reader that refuses the pipe never reads it: the
// bytes go with the pipe. The bytes must fit in the pipe's buffer.
class FedPipe : public ReadWatch {
 public:
  FedPipe(const std::filesystem::path& path, std::string bytes)
      : ReadWatch(madePipe(path)), bytes_(std::move(bytes)) {
    // Open for reading and writing, the pipe has a writer from the start (so a reader's open returns at
    // once) and the write below never waits for a reader.
    writer_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (writer_ < 0) throw std::system_error(errno, std::generic_category(), "Opening " + path.string());
    if (bytes_.size() > 65536) ::fcntl(writer_, F_SETPIPE_SZ, static_cast<int>(bytes_.size()));
    if (::fcntl(writer_, F_GETPIPE_SZ) < static_cast<int>(bytes_.size()))
      throw std::system_error(EFBIG, std::generic_category(), "Sizing " + path.string());
    opens_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (opens_ < 0 || stop_ < 0 || ::inotify_add_watch(opens_, path.c_str(), IN_OPEN) < 0)
      throw std::system_error(errno, std::generic_category(), "Watching " + path.string());
    feeder_ = std::thread([this] { feed(); });
  }
  ~FedPipe() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_, &one, sizeof one);
    feeder_.join();
    if (writer_ >= 0) ::close(writer_);
    ::close(opens_);
    ::close(stop_);
  }

 private:
  static const std::filesystem::path& madePipe(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0)
      throw std::system_error(errno, std::generic_category(), "Making the pipe " + path.string());
    return path;
  }

  void feed() {
    for (;;) {
      pollfd waits[2] = {{.fd = opens_, .events = POLLIN, .revents = 0},
                         {.fd = stop_, .events = POLLIN, .revents = 0}};
      if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
      if (waits[1].revents != 0) return;
      alignas(inotify_event) char events[4096];
      if (waits[0].revents == 0 || ::read(opens_, events, sizeof events) <= 0) continue;
      [[maybe_unused]] const ssize_t written = ::write(writer_, bytes_.data(), bytes_.size());
      ::close(writer_);
      writer_ = -1;
      return;
    }
  }

  std::string bytes_;
  int writer_ = -1;
  int opens_ = -1;
  int stop_ = -1;
  std::thread feeder_;
};

// Makes a regular file of `size` bytes at the path that takes no room on disk (a hole throughout).
inline void makeSparseFile(const std::filesystem::path& path, std::uint64_t size) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0 || ::ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
    const int error = errno;
    if (descriptor >= 0) ::close(descriptor);
    throw std::system_error(error, std::generic_category(), "Making " + path.string());
  }
  ::close(descriptor);
}

}  // namespace mervane::test
