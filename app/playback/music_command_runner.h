#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include <QCoro/QCoroTask>

#include "app/async/hand_back_runner.h"

namespace mervane {

// Runs the Music app player scripts through the script runner, one child process per script, on the I/O
// pool. Keeps no state and orders nothing: several runs may be alive at once.
class MusicCommandRunner {
 public:
  static constexpr const char* kDefaultRunnerPath = "/usr/bin/osascript";
  static constexpr double kDefaultTimeoutSeconds = 10;

  MusicCommandRunner(std::string runnerPath, HandBackRunner runner);

  // The script's standard output, trimmed, when the runner exited with status 0; none on every failure: the
  // runner cannot start, `timeoutSeconds` pass (the child is ended), `stop` is requested, or the status is
  // not 0. Answers on the thread that called it, from its event loop.
  QCoro::Task<std::optional<std::string>> run(std::string script, double timeoutSeconds,
                                              std::stop_token stop = {}) const;

  // The same, blocking the calling thread.
  static std::optional<std::string> runNow(const std::string& runnerPath, const std::string& script,
                                           double timeoutSeconds, std::stop_token stop = {});

  const std::string& runnerPath() const { return runnerPath_; }

 private:
  std::string runnerPath_;
  HandBackRunner runner_;
};

// The player scripts, as the runner sends them.
namespace MusicPlayerScripts {

// Answers {"state", "pos", "dur", "pid"} as one JSON object.
std::string status();
// Plays the library song with the persistent id (16 hexadecimal digits, spliced in as given); answers
// "OK", or "MISSING" when the library has no such song.
std::string playByID(const std::string& persistentID);
std::string pause();
// Resumes whatever song the player holds.
std::string resume();
// Moves the playhead to `seconds` (finite, 0 or more).
std::string position(double seconds);

// `seconds` as the shortest decimal text that reads back as the same value: "90.0", "83.25", "0.0001",
// "1e-05", "1000000.0".
std::string positionText(double seconds);

}  // namespace MusicPlayerScripts

}  // namespace mervane
