/*
 * Gets an answer out of a script by feeding it to a child process, and builds the script texts for
 * the Music app. run() moves the work to the I/O pool and awaits it there, while runNow() does it
 * on the calling thread and turns failures into none. The text builders share no state with the
 * runner.
 */
#include "app/playback/music_command_runner.h"

#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "core/connectors/subprocess_runner.h"

namespace mervane {

MusicCommandRunner::MusicCommandRunner(std::string runnerPath, HandBackRunner runner)
    : runnerPath_(std::move(runnerPath)), runner_(std::move(runner)) {}

QCoro::Task<std::optional<std::string>> MusicCommandRunner::run(std::string script, double timeoutSeconds,
                                                                std::stop_token stop) const {
  // Everything the work needs is copied in here: the runner may be gone once the work ends.
  auto pending = runner_.onIO(
      [runnerPath = runnerPath_, script = std::move(script), timeoutSeconds](std::stop_token workStop) {
        return runNow(runnerPath, script, timeoutSeconds, workStop);
      },
      stop);
  WorkOutcome<std::optional<std::string>> outcome = co_await pending;
  // Work that ended without a value looks the same to the caller as a failed script.
  if (!outcome.succeeded()) co_return std::nullopt;
  co_return std::move(outcome.value());
}

std::optional<std::string> MusicCommandRunner::runNow(const std::string& runnerPath,
                                                      const std::string& script, double timeoutSeconds,
                                                      std::stop_token stop) {
  try {
    // The final "-" makes osascript read the script from standard input, so the text needs no
    // shell quoting.
    const SubprocessOutput output =
        SubprocessRunner::run(runnerPath, {"-l", "JavaScript", "-"}, script, timeoutSeconds, std::move(stop));
    // Checked before the output is used: a script that prints "OK" and then exits with 1 gives
    // none.
    if (output.status != 0) return std::nullopt;
    return output.stdoutString();
  } catch (...) {
    return std::nullopt;
  }
}

namespace MusicPlayerScripts {

namespace {

std::string lines(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) {
    if (!joined.empty()) joined += '\n';
    joined += text;
  }
  return joined;
}

}  // namespace

// The value of the last expression is what gets printed. Id and length are asked for only while a
// song plays or is paused; otherwise they stay "" and 0.
std::string status() {
  return lines({
      R"(const m = Application("Music");)",
      R"(const st = m.playerState();)",
      R"(const pid = (st === "playing" || st === "paused") ? m.currentTrack.persistentID() : "";)",
      R"(const dur = (st === "playing" || st === "paused") ? m.currentTrack.duration() : 0;)",
      R"(JSON.stringify({ state: st, pos: m.playerPosition(), dur: dur, pid: pid });)",
  });
}

// The id lands unescaped inside a string literal, so it must hold no quote or backslash;
// playInMusicApp() checks its form first.
std::string playByID(const std::string& persistentID) {
  return lines({
      R"(const m = Application("Music");)",
      R"(const lib = m.libraryPlaylists[0];)",
      R"(let found = lib.tracks.whose({ persistentID: ")" + persistentID + R"(" })();)",
      R"(if (found && found.length > 0) {)",
      R"(    m.play(found[0]);)",
      R"(    "OK";)",
      R"(} else {)",
      R"(    "MISSING";)",
      R"(})",
  });
}

std::string pause() {
  return "Application('Music').pause();";
}

std::string resume() {
  return "Application('Music').play();";
}

std::string position(double seconds) {
  return "Application('Music').playerPosition = " + positionText(seconds) + ";";
}

std::string positionText(double seconds) {
  // Exponent form outside the range where the plain decimal reads well: below 1e-4, and from 2^53 on, where
  // doubles stop holding every whole number.
  constexpr double kSmallest = 1e-4;
  constexpr double kLargest = 9007199254740992.0;
  const double magnitude = std::fabs(seconds);
  // Zero is kept out of the exponent form, which would give "0e+00". The upper limit also keeps
  // the text within the buffer: 1e300 in fixed form needs 301 digits.
  const bool exponent =
      std::isfinite(seconds) && magnitude != 0 && (magnitude < kSmallest || magnitude >= kLargest);
  std::array<char, 64> buffer{};
  const std::to_chars_result result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buffer.data(), result.ptr);
  // Whole numbers come out bare, so 90 turns from "90" into "90.0".
  if (!exponent && std::isfinite(seconds) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace MusicPlayerScripts

}  // namespace mervane
