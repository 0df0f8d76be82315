#include "core/connectors/subprocess_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/connectors/unique_descriptor.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = 64 * 1024;
// About 31 years: longer limits are cut to this so that the deadline stays representable.
constexpr double kLongestLimitSeconds = 1e9;

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

struct Pipe {
  UniqueDescriptor read;
  UniqueDescriptor write;
};

// Our descriptors stay above 0..2 (the caller may have closed its standard streams), so that placing the
// child's pipe ends on 0..2 can never overwrite another of them.
UniqueDescriptor aboveStandardStreams(UniqueDescriptor fd) {
  if (fd.get() > 2) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) throwErrno("fcntl");
  return UniqueDescriptor(moved);
}

// Close-on-exec from the start: a child that another thread launches meanwhile must not inherit our ends,
// or our reads would wait for that child too.
Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno("pipe2");
  UniqueDescriptor readEnd(fds[0]);
  UniqueDescriptor writeEnd(fds[1]);
  return Pipe{aboveStandardStreams(std::move(readEnd)), aboveStandardStreams(std::move(writeEnd))};
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throwErrno("fcntl");
}

void nudge(int wakeFd) {
  const char byte = 0;
  // A full pipe already holds a wake-up.
  if (::write(wakeFd, &byte, 1) < 0) return;
}

pid_t launch(const std::string& executable, const std::vector<std::string>& arguments, int stdinFd,
             int stdoutFd, int stderrFd) {
  posix_spawn_file_actions_t actions;
  if (const int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "posix_spawn_file_actions_init");
  }
  std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> actionsGuard(
      &actions, &::posix_spawn_file_actions_destroy);
  posix_spawnattr_t attributes;
  if (const int rc = ::posix_spawnattr_init(&attributes); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "posix_spawnattr_init");
  }
  std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attributesGuard(&attributes,
                                                                                  &::posix_spawnattr_destroy);

  int rc = 0;
  if (stdinFd >= 0) rc = ::posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
  // Descriptors that other code in this process opened without close-on-exec stay out of the child too.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The child starts with no blocked signals and default handling, whatever this thread or process set up,
  // so that SIGTERM reaches it.
  sigset_t noSignals;
  sigset_t allSignals;
  ::sigemptyset(&noSignals);
  ::sigfillset(&allSignals);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attributes, &noSignals);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attributes, &allSignals);
  if (rc == 0) rc = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn");

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), executable);
  return pid;
}

// A launched child and the thread that waits for it to exit and reaps it. Signals go only to a child that
// has not been reaped, whose id therefore cannot belong to another process yet.
class ChildProcess {
 public:
  // Takes over the child; if the waiting thread cannot start, the child is killed and reaped.
  ChildProcess(pid_t pid, int wakeFd) : pid_(pid), wakeFd_(wakeFd) {
    try {
      waiter_ = std::thread([this] { waitForExit(); });
    } catch (...) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      throw;
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    signalIfRunning(SIGKILL);
    waiter_.join();
  }

  bool hasExited() {
    std::lock_guard lock(mutex_);
    return exited_;
  }

  // The exit code, or the number of the signal that ended the child; -1 when the child was reaped by
  // someone else (a process that ignores SIGCHLD has its children reaped by the system).
  std::int32_t status() {
    std::lock_guard lock(mutex_);
    return status_;
  }

  // Sends `signal` unless the child has already exited; returns whether it was sent.
  bool signalIfRunning(int signal) {
    std::lock_guard lock(mutex_);
    if (exited_) return false;
    siginfo_t info{};
    if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) return false;
    ::kill(pid_, signal);
    return true;
  }

 private:
  void waitForExit() {
    // Wait without reaping, then reap under the lock, so that signalIfRunning never sees a reaped id.
    siginfo_t info{};
    while (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
      std::lock_guard lock(mutex_);
      int waitStatus = 0;
      pid_t reaped = -1;
      do {
        reaped = ::waitpid(pid_, &waitStatus, 0);
      } while (reaped < 0 && errno == EINTR);
      if (reaped == pid_ && WIFEXITED(waitStatus)) status_ = WEXITSTATUS(waitStatus);
      if (reaped == pid_ && WIFSIGNALED(waitStatus)) status_ = WTERMSIG(waitStatus);
      exited_ = true;
    }
    nudge(wakeFd_);
  }

  const pid_t pid_;
  const int wakeFd_;
  std::mutex mutex_;
  bool exited_ = false;
  std::int32_t status_ = -1;
  std::thread waiter_;
};

// Blocks SIGPIPE on the calling thread while it writes to a child's input, so that a child that stops
// reading cannot end the whole program; a SIGPIPE raised by our own write is taken off the thread again.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    ::sigemptyset(&sigpipe_);
    ::sigaddset(&sigpipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &sigpipe_, &previousMask_);
    sigset_t pending;
    ::sigpending(&pending);
    wasPending_ = ::sigismember(&pending, SIGPIPE) == 1;
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
    if (raised_ && !wasPending_) {
      const timespec noWait{};
      while (::sigtimedwait(&sigpipe_, nullptr, &noWait) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }

  void raised() { raised_ = true; }

 private:
  sigset_t sigpipe_;
  sigset_t previousMask_;
  bool wasPending_ = false;
  bool raised_ = false;
};

// Reads one chunk of what the pipe holds now and returns its size; closes the pipe at end of file or on an
// error.
std::size_t readAvailable(UniqueDescriptor& pipe, std::string& into, std::vector<char>& chunk) {
  const ssize_t count = ::read(pipe.get(), chunk.data(), chunk.size());
  if (count > 0) {
    into.append(chunk.data(), static_cast<std::size_t>(count));
    return static_cast<std::size_t>(count);
  }
  if (count == 0 || (errno != EAGAIN && errno != EINTR)) pipe.reset();
  return 0;
}

// Takes what an exited child left in the pipe without waiting for more. At most one pipe's capacity is
// read, so a descendant that keeps writing cannot hold the caller here.
void takeWhatIsBuffered(UniqueDescriptor& pipe, std::string& into, std::vector<char>& chunk) {
  if (!pipe.isOpen()) return;
  const int capacity = ::fcntl(pipe.get(), F_GETPIPE_SZ);
  const std::size_t limit = capacity > 0 ? static_cast<std::size_t>(capacity) : chunk.size();
  std::size_t taken = 0;
  while (pipe.isOpen() && taken < limit) {
    const std::size_t count = readAvailable(pipe, into, chunk);
    if (count == 0) break;
    taken += count;
  }
}

Clock::duration limitDuration(double seconds) {
  const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, kLongestLimitSeconds);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(clamped));
}

std::string timeoutMessage(double seconds) {
  // Adding 0.0 turns the -0 of a limit between -1 and 0 into 0.
  const double whole = std::trunc(seconds) + 0.0;
  char digits[400];
  const auto written = std::to_chars(digits, digits + sizeof digits, whole, std::chars_format::fixed, 0);
  return "Subprocess timed out after " + std::string(digits, written.ptr) + "s.";
}

int pollTimeoutMs(std::optional<Clock::time_point> wakeAt, Clock::time_point now) {
  if (!wakeAt) return -1;
  if (*wakeAt <= now) return 0;
  // Rounded up, so that the loop never wakes just before the moment it waits for.
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(milliseconds, INT_MAX));
}

// 64 MiB as "64 MB", 1,024 bytes as "1 KB", in units of 1,024.
std::string outputBoundMessage(std::size_t bytes) {
  std::string size = std::to_string(bytes) + " bytes";
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) {
    size = std::to_string(bytes / (1024 * 1024)) + " MB";
  } else if (bytes >= 1024 && bytes % 1024 == 0) {
    size = std::to_string(bytes / 1024) + " KB";
  }
  return "Subprocess wrote more than " + size + " of output and was stopped.";
}

std::string textOf(const std::string& bytes) {
  if (!isValidUTF8(bytes)) return {};
  return std::string(trimmingWhitespaceAndNewlines(bytes));
}

}  // namespace

std::string SubprocessOutput::stdoutString() const {
  return textOf(stdout);
}

std::string SubprocessOutput::stderrString() const {
  return textOf(stderr);
}

namespace SubprocessRunner {

SubprocessOutput run(const std::string& executable, const std::vector<std::string>& arguments,
                     const std::optional<std::string>& stdinData, double timeoutSeconds,
                     std::stop_token stop) {
  return run(executable, arguments, stdinData, timeoutSeconds, SubprocessLimits{}, std::move(stop));
}

SubprocessOutput run(const std::string& executable, const std::vector<std::string>& arguments,
                     const std::optional<std::string>& stdinData, double timeoutSeconds,
                     const SubprocessLimits& limits, std::stop_token stop) {
  if (stop.stop_requested()) throw CancellationError();

  Pipe output = makePipe();
  Pipe error = makePipe();
  std::optional<Pipe> input;
  if (stdinData) input = makePipe();
  // The waiting thread and the stop callback wake the loop below through this pipe.
  Pipe wake = makePipe();
  setNonBlocking(wake.read.get());
  setNonBlocking(wake.write.get());
  const int wakeFd = wake.write.get();
  std::stop_callback onStop(stop, [wakeFd] { nudge(wakeFd); });

  const pid_t pid =
      launch(executable, arguments, input ? input->read.get() : -1, output.write.get(), error.write.get());
  const Clock::time_point deadline = limits.now() + limitDuration(timeoutSeconds);
  ChildProcess child(pid, wakeFd);

  output.write.reset();
  error.write.reset();
  setNonBlocking(output.read.get());
  setNonBlocking(error.read.get());
  std::optional<SigpipeBlock> sigpipeBlock;
  if (input) {
    input->read.reset();
    setNonBlocking(input->write.get());
    sigpipeBlock.emplace();
  }

  std::string outputBytes;
  std::string errorBytes;
  std::vector<char> chunk(kChunkBytes);
  std::size_t written = 0;
  const auto closeInputWhenWritten = [&] {
    if (input && written == stdinData->size()) input->write.reset();
  };
  closeInputWhenWritten();

  // One loop writes the input and drains both outputs as each becomes ready, so that a child blocked on
  // any one pipe never stalls the others. Termination (on a stop request, at the limit while the child
  // still runs, or past the output bound) is SIGTERM, then SIGKILL once the grace period has passed. A
  // failing call drops its output, so it ends as soon as the child has exited; a succeeding one reads both
  // streams to their end, but not past the limit when descendants of a child that has already exited keep
  // them open.
  bool timedOut = false;
  bool overflowed = false;
  bool limitPassedAfterExit = false;
  bool killed = false;
  std::optional<Clock::time_point> killAt;
  for (;;) {
    const bool exited = child.hasExited();
    if (exited && (timedOut || overflowed || stop.stop_requested())) break;
    if (exited && limitPassedAfterExit) {
      takeWhatIsBuffered(output.read, outputBytes, chunk);
      takeWhatIsBuffered(error.read, errorBytes, chunk);
      break;
    }
    if (exited && !output.read.isOpen() && !error.read.isOpen()) break;
    // Nobody is left to read the input.
    if (exited && input) input->write.reset();

    const Clock::time_point now = limits.now();
    if (!overflowed && outputBytes.size() + errorBytes.size() > limits.maxOutputBytes) {
      // A failing call drops the output, so it is dropped at once, and a child that keeps writing gets a
      // closed pipe besides the request to end (unless an earlier stop or time limit made that request).
      overflowed = true;
      output.read.reset();
      error.read.reset();
      outputBytes = std::string();
      errorBytes = std::string();
      if (!killAt) {
        child.signalIfRunning(SIGTERM);
        killAt = now + limits.gracePeriod;
      }
      continue;
    }
    if (!killAt && !limitPassedAfterExit) {
      if (stop.stop_requested()) {
        child.signalIfRunning(SIGTERM);
        killAt = now + limits.gracePeriod;
      } else if (now >= deadline) {
        if (child.signalIfRunning(SIGTERM)) {
          timedOut = true;
          killAt = now + limits.gracePeriod;
        } else {
          // The child exited on its own before the limit came, so the call is not timed out.
          limitPassedAfterExit = true;
          continue;
        }
      }
    }
    if (killAt && !killed && now >= *killAt) {
      child.signalIfRunning(SIGKILL);
      killed = true;
    }

    std::optional<Clock::time_point> wakeAt;
    if (killAt) {
      if (!killed) wakeAt = killAt;
    } else if (!limitPassedAfterExit) {
      wakeAt = deadline;
    }

    pollfd fds[4];
    nfds_t count = 0;
    const auto watch = [&](const UniqueDescriptor& fd, short events) {
      if (!fd.isOpen()) return -1;
      fds[count] = pollfd{fd.get(), events, 0};
      return static_cast<int>(count++);
    };
    const int wakeIndex = watch(wake.read, POLLIN);
    const int inputAt = input ? watch(input->write, POLLOUT) : -1;
    const int outputAt = watch(output.read, POLLIN);
    const int errorAt = watch(error.read, POLLIN);
    if (::poll(fds, count, pollTimeoutMs(wakeAt, now)) < 0) {
      if (errno == EINTR) continue;
      throwErrno("poll");
    }

    if (fds[wakeIndex].revents != 0) {
      while (::read(wake.read.get(), chunk.data(), chunk.size()) > 0) {
      }
    }
    if (inputAt >= 0 && fds[inputAt].revents != 0) {
      const ssize_t sent =
          ::write(input->write.get(), stdinData->data() + written, stdinData->size() - written);
      if (sent >= 0) {
        written += static_cast<std::size_t>(sent);
        closeInputWhenWritten();
      } else if (errno != EAGAIN && errno != EINTR) {
        // The child closed its input; it simply sees less of it.
        if (errno == EPIPE) sigpipeBlock->raised();
        input->write.reset();
      }
    }
    if (outputAt >= 0 && fds[outputAt].revents != 0) readAvailable(output.read, outputBytes, chunk);
    if (errorAt >= 0 && fds[errorAt].revents != 0) readAvailable(error.read, errorBytes, chunk);
  }

  // Cancellation outranks the time limit.
  if (stop.stop_requested()) throw CancellationError();
  // A time limit that passed before the output did stays the reason.
  if (timedOut) throw MervaneError(timeoutMessage(timeoutSeconds));
  if (overflowed) throw MervaneError(outputBoundMessage(limits.maxOutputBytes));
  return SubprocessOutput{child.status(), std::move(outputBytes), std::move(errorBytes)};
}

}  // namespace SubprocessRunner

}  // namespace mervane
