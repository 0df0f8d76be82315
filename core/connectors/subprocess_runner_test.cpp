#include "core/connectors/subprocess_runner.h"
#include "tests/support/temporary_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

namespace fs = std::filesystem;

using SteadyClock = std::chrono::steady_clock;

// A limit that no test reaches.
constexpr double kNoLimit = 120.0;

// Script lines: the child writes its process id to "pid" (atomically) once it runs, and a polite child
// notes a termination request in "termed" before it exits. Scripts whose time limit is to pass once they
// have announced themselves then write a line, which wakes the runner to read its clock.
const std::string kAnnounce = "echo $$ > \"$1/pid.tmp\"; mv \"$1/pid.tmp\" \"$1/pid\"; ";
const std::string kPoliteChild =
    "trap 'touch \"$1/termed\"; exit 0' TERM; " + kAnnounce + "echo partial; while :; do sleep 0.05; done";

// A clock for the runner on which no time passes until `started()` holds, so that no time limit can pass
// before the child is ready however slow the machine is; from then on it runs `ahead()` beyond the steady
// clock, past any limit the tests set.
SubprocessLimits::Clock clockStartingWhen(std::function<bool()> started,
                                          std::function<SteadyClock::duration()> ahead) {
  auto standing = std::make_shared<std::optional<SteadyClock::time_point>>();
  return [standing, started = std::move(started), ahead = std::move(ahead)] {
    const SteadyClock::time_point now = SteadyClock::now();
    if (!*standing) *standing = now;
    return started() ? now + ahead() : **standing;
  };
}

bool reaped(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// How a call ended.
struct Outcome {
  std::optional<SubprocessOutput> output;
  std::string message;
  bool cancelled = false;
};

Outcome outcomeOf(const std::function<SubprocessOutput()>& call) {
  Outcome outcome;
  try {
    outcome.output = call();
  } catch (const CancellationError&) {
    outcome.cancelled = true;
  } catch (const MervaneError& error) {
    outcome.message = error.message();
  }
  return outcome;
}

// Bytes of a recognisable pattern, so that a lost, doubled or reordered chunk shows.
std::string patternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 4093) % 251);
  return bytes;
}

void expectReaped(pid_t pid) {
  EXPECT_TRUE(reaped(pid)) << "child " << pid << " not reaped";
}

// Each test gets a scratch folder, which the scripts receive as $1.
class SubprocessRunnerTest : public ::testing::Test {
 protected:
  // Runs a script on `timing_`.
  SubprocessOutput sh(const std::string& script, const std::optional<std::string>& input = std::nullopt,
                      double limit = kNoLimit, std::stop_token stop = {}) {
    return shOn(timing_, script, input, limit, stop);
  }

  SubprocessOutput shOn(const SubprocessLimits& timing, const std::string& script,
                        const std::optional<std::string>& input, double limit, std::stop_token stop) {
    return SubprocessRunner::run("/bin/sh", {"-c", script, "sh", dir_.string()}, input, limit, timing, stop);
  }

  std::future<Outcome> shInBackground(const std::string& script, std::optional<std::string> input,
                                      double limit, std::stop_token stop) {
    return std::async(std::launch::async, [this, timing = timing_, script, input, limit, stop] {
      return outcomeOf([&] { return shOn(timing, script, input, limit, stop); });
    });
  }

  // Time limits pass once the script has announced itself.
  SubprocessLimits::Clock clockStartingOnceAnnounced() const {
    return clockStartingWhen([this] { return exists("pid"); }, [] { return std::chrono::hours(1); });
  }

  bool exists(const std::string& name) const { return fs::exists(dir_ / name); }

  // Waits until a script has created `name`; a safety bound keeps a broken runner from hanging the suite.
  void waitFor(const std::string& name) const {
    for (int i = 0; i < 6000 && !exists(name); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(exists(name)) << name << " never appeared";
  }

  pid_t announcedPid(const std::string& name = "pid") const {
    std::ifstream file(dir_ / name);
    pid_t pid = 0;
    file >> pid;
    return pid;
  }

  test::TemporaryFolder folder_{"mervane-subprocess"};
  fs::path dir_ = folder_.path();
  SubprocessLimits timing_;
};

TEST(SubprocessOutput, TextsAreTrimmedUTF8AndEmptyForMalformedBytes) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"hello\n", "hello"},
      {" \t\r\n h\xC3\xA9llo  w\xC3\xB6rld \xC2\xA0\xE2\x80\xA8\n", "h\xC3\xA9llo  w\xC3\xB6rld"},
      {"", ""},
      {"\n\n", ""},
      {"ok\xFF\n", ""},
      {"cut \xC3", ""},
  };
  for (const auto& c : cases) {
    const SubprocessOutput output{0, c.bytes, c.bytes};
    EXPECT_EQ(output.stdoutString(), c.text) << c.bytes;
    EXPECT_EQ(output.stderrString(), c.text) << c.bytes;
  }
}

TEST_F(SubprocessRunnerTest, CollectsBothStreamsAndStatus) {
  const struct {
    std::string script;
    std::int32_t status;
    std::string out;
    std::string err;
  } cases[] = {
      {"echo hello", 0, "hello\n", ""},
      {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
      {"printf '\\377\\376'; exit 1", 1, "\xFF\xFE", ""},
      {"echo before; kill -KILL $$", SIGKILL, "before\n", ""},
      {"kill -TERM $$", SIGTERM, "", ""},
  };
  for (const auto& c : cases) {
    const SubprocessOutput output = sh(c.script);
    EXPECT_EQ(output.status, c.status) << c.script;
    EXPECT_EQ(output.stdout, c.out) << c.script;
    EXPECT_EQ(output.stderr, c.err) << c.script;
  }
  EXPECT_EQ(SubprocessRunner::run("/bin/echo", {"hello"}, std::nullopt, kNoLimit, {}).stdoutString(),
            "hello");
}

TEST_F(SubprocessRunnerTest, PassesArgumentsOneByOneWithoutAShell) {
  const SubprocessOutput echoed =
      SubprocessRunner::run("/bin/echo", {"$HOME", "*", "a;b", "`id`"}, std::nullopt, kNoLimit, {});
  EXPECT_EQ(echoed.stdout, "$HOME * a;b `id`\n");

  const SubprocessOutput listed =
      SubprocessRunner::run("/bin/sh", {"-c", "printf '[%s]' \"$0\" \"$@\"", "name", "a b", "", "  ", "x\ny"},
                            std::nullopt, kNoLimit, {});
  EXPECT_EQ(listed.stdout, "[name][a b][][  ][x\ny]");
}

TEST_F(SubprocessRunnerTest, MegabytesOnInputAndBothOutputsAtOnce) {
  // tee writes each chunk to standard output and then to standard error, so it stalls unless both pipes
  // are drained while the input is still being written.
  const std::string input = patternBytes(6 * 1024 * 1024 + 17);
  const SubprocessOutput output = sh("tee /dev/stderr", input);
  EXPECT_EQ(output.status, 0);
  EXPECT_TRUE(output.stdout == input) << output.stdout.size();
  EXPECT_TRUE(output.stderr == input) << output.stderr.size();
}

TEST_F(SubprocessRunnerTest, ChildWritingMegabytesBeforeReadingInputDoesNotStall) {
  const std::string input = patternBytes(3 * 1024 * 1024);
  const SubprocessOutput output = sh("head -c 5000000 /dev/zero; cat; echo end >&2", input);
  EXPECT_EQ(output.status, 0);
  EXPECT_TRUE(output.stdout == std::string(5000000, '\0') + input) << output.stdout.size();
  EXPECT_EQ(output.stderr, "end\n");
}

TEST_F(SubprocessRunnerTest, InputEndsWhenWrittenAndChildWithoutInputPipeSharesOurs) {
  EXPECT_EQ(sh("wc -c", std::string("abc")).stdoutString(), "3");
  EXPECT_EQ(sh("wc -c", std::string()).stdoutString(), "0");
  // Without input data the child reads the caller's standard input (none at all when ours is closed).
  std::error_code noInput;
  const std::string ours = fs::read_symlink("/proc/self/fd/0", noInput).string();
  EXPECT_EQ(sh("readlink /proc/$$/fd/0").stdoutString(), ours);
}

TEST_F(SubprocessRunnerTest, ChildThatClosesItsInputEarlyGetsLessAndNoSignalReachesUs) {
  const std::string input = patternBytes(8 * 1024 * 1024);
  const SubprocessOutput output = sh("head -c 10 >/dev/null; exec 0<&-; sleep 0.2; echo rest", input);
  EXPECT_EQ(output.status, 0);
  EXPECT_EQ(output.stdout, "rest\n");

  sigset_t pending;
  sigset_t blocked;
  ::sigpending(&pending);
  ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  EXPECT_FALSE(::sigismember(&pending, SIGPIPE));
  EXPECT_FALSE(::sigismember(&blocked, SIGPIPE));
}

TEST_F(SubprocessRunnerTest, ProgramThatCannotStartFailsWithTheLaunchError) {
  std::ofstream(dir_ / "not-executable") << "#!/bin/sh\necho hi\n";
  fs::permissions(dir_ / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    std::string path;
    std::errc error;
  } cases[] = {
      {"/nonexistent/program", std::errc::no_such_file_or_directory},
      {"", std::errc::no_such_file_or_directory},
      {(dir_ / "not-executable").string(), std::errc::permission_denied},
      {dir_.string(), std::errc::permission_denied},
  };
  for (const auto& c : cases) {
    try {
      SubprocessRunner::run(c.path, {}, std::string("input"), 0.5, {});
      ADD_FAILURE() << c.path << " started";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), c.error) << c.path << ": " << error.what();
    }
  }
}

TEST_F(SubprocessRunnerTest, TimeLimitAsksTheChildToTerminateAndNamesWholeSeconds) {
  timing_.now = clockStartingOnceAnnounced();
  const Outcome outcome = outcomeOf([&] { return sh(kPoliteChild, std::nullopt, 1.5); });
  EXPECT_FALSE(outcome.output.has_value());
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(outcome.message, "Subprocess timed out after 1s.");
  EXPECT_TRUE(exists("termed"));
  expectReaped(announcedPid());
}

TEST_F(SubprocessRunnerTest, OutputPastTheBoundStopsTheChildAndFails) {
  // Endless writers on either stream or both, one of them deaf to SIGTERM: each is stopped once the two
  // streams together pass the bound, the output dropped, and the child reaped.
  const std::string line = "echo 0123456789012345678901234567890123456789012345678901234567890123456789";
  const struct {
    const char* name;
    std::size_t bound;
    std::string script;
    std::string message;
  } cases[] = {
      {"the default bound", SubprocessLimits::kDefaultMaxOutputBytes, kAnnounce + "exec cat /dev/zero",
       "Subprocess wrote more than 64 MB of output and was stopped."},
      {"standard output", 1024 * 1024, kAnnounce + "while :; do " + line + "; done",
       "Subprocess wrote more than 1 MB of output and was stopped."},
      {"standard error", 1024 * 1024, kAnnounce + "while :; do " + line + " >&2; done",
       "Subprocess wrote more than 1 MB of output and was stopped."},
      {"both, ignoring SIGTERM", 100 * 1024,
       "trap '' TERM; " + kAnnounce + "while :; do " + line + "; " + line + " >&2; done",
       "Subprocess wrote more than 100 KB of output and was stopped."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "pid");
    timing_.maxOutputBytes = c.bound;
    const Outcome outcome = outcomeOf([&] { return sh(c.script); });
    EXPECT_FALSE(outcome.output.has_value());
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.message, c.message);
    expectReaped(announcedPid());
  }
}

TEST_F(SubprocessRunnerTest, OutputUpToTheBoundIsKeptWhole) {
  timing_.maxOutputBytes = 1024 * 1024;
  const SubprocessOutput output = sh("head -c 600000 /dev/zero; head -c 448576 /dev/zero >&2");
  EXPECT_EQ(output.status, 0);
  EXPECT_EQ(output.stdout.size(), 600000u);
  EXPECT_EQ(output.stderr.size(), 448576u);
  EXPECT_EQ(outcomeOf([&] { return sh("head -c 600000 /dev/zero; head -c 448577 /dev/zero >&2"); }).message,
            "Subprocess wrote more than 1 MB of output and was stopped.");
}

TEST_F(SubprocessRunnerTest, ChildThatIgnoresTerminationIsKilledAfterTheGracePeriod) {
  // A fence: a second child that would end on its own only long after the grace period. It must still be
  // running, and so end cancelled, when the stubborn child's call has returned.
  std::stop_source fence;
  auto fenced = shInBackground("exec sleep 60", std::nullopt, kNoLimit, fence.get_token());

  timing_.now = clockStartingOnceAnnounced();
  timing_.gracePeriod = std::chrono::milliseconds(50);
  const Outcome outcome =
      outcomeOf([&] { return sh("trap '' TERM; " + kAnnounce + "echo running; exec sleep 60", {}, 1.0); });
  EXPECT_EQ(outcome.message, "Subprocess timed out after 1s.");
  expectReaped(announcedPid());

  fence.request_stop();
  EXPECT_TRUE(fenced.get().cancelled);
}

TEST_F(SubprocessRunnerTest, CancelledBeforeTheCallStartsNothing) {
  std::stop_source stop;
  stop.request_stop();
  const Outcome outcome =
      outcomeOf([&] { return sh("touch \"$1/started\"", {}, kNoLimit, stop.get_token()); });
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_FALSE(exists("started"));
}

TEST_F(SubprocessRunnerTest, CancellationWhileRunningTerminatesTheChild) {
  // With input the call is stuck writing it (the child never reads); without, it is waiting on output.
  for (const std::optional<std::string>& input :
       {std::optional<std::string>(patternBytes(8 * 1024 * 1024)), std::optional<std::string>()}) {
    SCOPED_TRACE(input ? "while writing input" : "while reading output");
    fs::remove(dir_ / "pid");
    fs::remove(dir_ / "termed");
    std::stop_source stop;
    auto running = shInBackground(kPoliteChild, input, kNoLimit, stop.get_token());
    waitFor("pid");
    stop.request_stop();
    const Outcome outcome = running.get();
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_TRUE(exists("termed"));
    expectReaped(announcedPid());
  }
}

TEST_F(SubprocessRunnerTest, CancellationOutranksAPassedTimeLimit) {
  // The child notes the termination that the limit brings, then waits for "go" before it exits.
  const std::string script =
      "trap 'touch \"$1/termed\"; while [ ! -e \"$1/go\" ]; do sleep 0.02; done; exit 0' TERM; " + kAnnounce +
      "echo running; while :; do sleep 0.05; done";
  // The grace period outlasts the test, so the child ends only when it has seen "go".
  timing_.now = clockStartingOnceAnnounced();
  timing_.gracePeriod = std::chrono::hours(1);
  std::stop_source stop;
  auto running = shInBackground(script, std::nullopt, 0.3, stop.get_token());
  waitFor("termed");
  stop.request_stop();
  std::ofstream(dir_ / "go").close();
  const Outcome outcome = running.get();
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(outcome.message, "");
}

TEST_F(SubprocessRunnerTest, SlowChildDoesNotDelayAFastOne) {
  // The fast child reads its input only after "go", so the fast call is still writing it when the slow
  // child is launched; had the input pipe leaked into the slow child, the fast child would never see the
  // end of its input.
  const std::string input = patternBytes(1024 * 1024);
  auto fast = shInBackground(
      "touch \"$1/fast-running\"; while [ ! -e \"$1/go\" ]; do sleep 0.02; done; wc -c", input, kNoLimit, {});
  waitFor("fast-running");
  std::stop_source slowStop;
  auto slow = shInBackground(kAnnounce + "exec sleep 60", std::nullopt, kNoLimit, slowStop.get_token());
  waitFor("pid");
  std::ofstream(dir_ / "go").close();

  const Outcome fastOutcome = fast.get();
  ASSERT_TRUE(fastOutcome.output.has_value());
  EXPECT_EQ(fastOutcome.output->stdoutString(), std::to_string(input.size()));
  slowStop.request_stop();
  EXPECT_TRUE(slow.get().cancelled) << "the slow child ended before the fast call returned";
}

TEST_F(SubprocessRunnerTest, CancellationDuringTheGracePeriodEndsCancelledOnceTheChildIsKilled) {
  // The child notes the termination request of its time limit but goes on running.
  const std::string script =
      "trap 'touch \"$1/termed\"' TERM; " + kAnnounce + "echo running; while :; do sleep 0.05; done";
  // The grace period passes on the clock only once the stop has been requested, so the stop always comes
  // during it.
  std::stop_source stop;
  timing_.gracePeriod = std::chrono::hours(1);
  timing_.now = clockStartingWhen([this] { return exists("pid"); },
                                  [stop] { return std::chrono::hours(stop.stop_requested() ? 3 : 1); });
  auto running = shInBackground(script, std::nullopt, 0.3, stop.get_token());
  waitFor("termed");
  stop.request_stop();
  const Outcome outcome = running.get();
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(outcome.message, "");
  expectReaped(announcedPid());
}

// A descendant that the child leaves running keeps the child's output streams open. Its id is in "bg"; the
// test ends it.
const std::string kLeaveDescendant = "sleep 60 & echo $! > \"$1/bg.tmp\"; mv \"$1/bg.tmp\" \"$1/bg\"; ";

class LeftDescendant {
 public:
  explicit LeftDescendant(pid_t pid) : pid_(pid) {}
  LeftDescendant(const LeftDescendant&) = delete;
  LeftDescendant& operator=(const LeftDescendant&) = delete;
  ~LeftDescendant() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  bool running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

 private:
  pid_t pid_;
};

TEST_F(SubprocessRunnerTest, FailingCallEndsWithTheChildNotWithDescendantsHoldingItsStreams) {
  const std::string politeChildLeavingDescendant =
      kLeaveDescendant + "trap 'exit 0' TERM; " + kAnnounce + "echo running; while :; do sleep 0.05; done";
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "timed out");
    fs::remove(dir_ / "pid");
    // Only the limit of the call that is not cancelled passes.
    timing_ = SubprocessLimits{};
    if (!cancel) timing_.now = clockStartingOnceAnnounced();
    std::stop_source stop;
    auto running =
        shInBackground(politeChildLeavingDescendant, std::nullopt, cancel ? kNoLimit : 0.5, stop.get_token());
    waitFor("pid");
    const LeftDescendant descendant(announcedPid("bg"));
    if (cancel) stop.request_stop();
    const Outcome outcome = running.get();
    EXPECT_EQ(outcome.cancelled, cancel);
    EXPECT_EQ(outcome.message, cancel ? "" : "Subprocess timed out after 0s.");
    expectReaped(announcedPid());
    EXPECT_TRUE(descendant.running()) << "the call waited for the descendant";
  }
}

TEST_F(SubprocessRunnerTest, ChildThatExitedOnItsOwnReturnsAtTheLimitWhenDescendantsHoldItsStreams) {
  // The limit passes once the child has exited and been reaped.
  timing_.now = clockStartingWhen([this] { return exists("pid") && reaped(announcedPid()); },
                                  [] { return std::chrono::hours(1); });
  const Outcome outcome = outcomeOf(
      [&] { return sh(kLeaveDescendant + kAnnounce + "echo done; echo note >&2; exit 4", {}, 3.0); });
  const LeftDescendant descendant(announcedPid("bg"));
  ASSERT_TRUE(outcome.output.has_value()) << outcome.message;
  EXPECT_EQ(outcome.output->status, 4);
  EXPECT_EQ(outcome.output->stdout, "done\n");
  EXPECT_EQ(outcome.output->stderr, "note\n");
  EXPECT_TRUE(descendant.running()) << "the call waited for the descendant";
}

TEST_F(SubprocessRunnerTest, ConcurrentCallsEachGetTheirOwnStreams) {
  constexpr int kThreads = 6;
  constexpr int kCallsPerThread = 4;
  std::vector<std::future<std::string>> failures;
  for (int t = 0; t < kThreads; ++t) {
    failures.push_back(std::async(std::launch::async, [t] {
      std::string failed;
      for (int i = 0; i < kCallsPerThread; ++i) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        const std::string input = tag + ":" + patternBytes(200'000 + 1'000 * t + i);
        const SubprocessOutput output = SubprocessRunner::run(
            "/bin/sh", {"-c", "cat; printf %s \"$1\" >&2; exit $2", "sh", tag, std::to_string(t + i)}, input,
            kNoLimit, {});
        if (output.stdout != input || output.stderr != tag || output.status != t + i) failed += tag + " ";
      }
      return failed;
    }));
  }
  for (auto& failure : failures)
    EXPECT_EQ(failure.get(), "");
}

TEST_F(SubprocessRunnerTest, ChildGetsOnlyItsThreeStandardStreams) {
  // A descriptor that this process opened without close-on-exec must not reach the child either.
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  const SubprocessOutput output = sh("ls /proc/$$/fd", std::string("input"));
  ::close(inheritable);
  EXPECT_EQ(output.stdout, "0\n1\n2\n");
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
