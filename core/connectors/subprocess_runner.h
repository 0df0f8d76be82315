#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace mervane {

// What a finished child process left behind. `stdout` and `stderr` hold the bytes exactly as written.
struct SubprocessOutput {
  // The exit code of a child that exited, or the number of the signal that ended it.
  std::int32_t status = 0;
  std::string stdout;
  std::string stderr;

  // The bytes as UTF-8 text trimmed of white space and line breaks at both ends; empty when the bytes are
  // not well-formed UTF-8.
  std::string stdoutString() const;
  std::string stderrString() const;

  friend bool operator==(const SubprocessOutput&, const SubprocessOutput&) = default;
};

// The bounds of a run. How it counts time: the clock that the time limit and the grace period are measured
// on, and the grace period between asking a child to terminate (SIGTERM) and killing it (SIGKILL). The
// clock is read on the calling thread only. The run waits in real time for the spans it computes on the
// clock, so a clock that jumps takes effect when the run next wakes: on output, on the child's exit, on a
// stop request, or when such a span ends. And how much output it keeps: standard output and standard error
// together hold at most `maxOutputBytes`.
struct SubprocessLimits {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Far beyond what the Music app's scripts print for a heavy library (a few hundred bytes a song).
  static constexpr std::size_t kDefaultMaxOutputBytes = 64 * 1024 * 1024;

  std::chrono::steady_clock::duration gracePeriod = std::chrono::seconds(5);
  Clock now = [] { return std::chrono::steady_clock::now(); };
  std::size_t maxOutputBytes = kDefaultMaxOutputBytes;
};

namespace SubprocessRunner {

// Runs `executable` (a file path used as given: no shell, no search path) with `arguments` as its argv
// after the program name, hands it `stdinData` on a pipe of its own (absent: the child shares the caller's
// standard input) and collects both output streams until they end. The child gets only its three standard
// streams and default signal handling. A non-zero status is returned, not thrown.
//
// When `timeoutSeconds` (counted from the launch) passes while the child runs, when `stop` is requested, or
// when the child's output passes the limits' maxOutputBytes (64 MiB by default), the child gets SIGTERM,
// and SIGKILL if it is still running once the grace period has passed (`limits` sets the grace period and
// the clock both are counted on: by default 5 s on the steady clock); past the output bound our ends of its
// output pipes are closed as well. Once it has exited the call throws, dropping the output:
// CancellationError when `stop` was requested (before the call, too: then nothing is started), otherwise
// MervaneError "Subprocess timed out after <whole seconds>s." or "Subprocess wrote more than <bound> of
// output and was stopped." (the bound as "64 MB", "1 KB" or "100 bytes", in units of 1,024), whichever came
// first. A
// child that exits on its own is never timed out; should descendants it left running keep its output streams
// open past the limit, the call returns with what the streams hold by then. A launch failure throws
// std::system_error with the platform's error code. Blocks the calling thread; calls on different threads
// are independent.
SubprocessOutput run(const std::string& executable, const std::vector<std::string>& arguments,
                     const std::optional<std::string>& stdinData, double timeoutSeconds,
                     std::stop_token stop);
SubprocessOutput run(const std::string& executable, const std::vector<std::string>& arguments,
                     const std::optional<std::string>& stdinData, double timeoutSeconds,
                     const SubprocessLimits& limits, std::stop_token stop);

}  // namespace SubprocessRunner

}  // namespace mervane
