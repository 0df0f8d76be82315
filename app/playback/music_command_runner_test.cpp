/*
 * Compares the script texts letter by letter, then runs scripts against a simulated Music app set
 * up with two songs in a temporary folder. A runner test typically puts the simulator into a
 * state, sends a script, and looks at the answer, the player and the recorded runs. run() answers
 * from the event loop, so the tests turn that loop until the awaiting coroutine has stored its
 * result, whereas runNow() blocks and needs none. Failures come from small shell scripts, missing
 * paths and flags in the library.
 */
#include "app/playback/music_command_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <boost/json.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/async/hand_back_runner.h"
#include "tests/fakes/music_app_simulator.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/music_app_library.h"
#include "tests/support/temporary_folder.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::musicAppLibrary;
using test::musicAppSong;
using Player = MusicAppSimulator::Player;

const std::string kAlpha = "00000000000000A1";
const std::string kBeta = "00000000000000B2";

// The lengths differ, 200 and 187.5, so a status answer shows which song it read and that
// fractions survive.
boost::json::object twoSongs() {
  return musicAppLibrary("1111222233334444",
                         {musicAppSong(kAlpha, "Alpha", {{"duration", 200}}),
                          musicAppSong(kBeta, "Beta", {{"duration", 187.5}})},
                         {kAlpha, kBeta}, {});
}

// The unnamed stream closes at the end of its statement. The file is then complete and no longer
// open for writing, which matters because a system may refuse to execute a file that is.
void writeExecutable(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The outer optional tells whether the run has answered, the inner one holds the answer, so an
// answer of none differs from no answer yet. A QCoro task starts at once, so `runner` is used
// before the first suspension and not after it.
QCoro::Task<> awaitAnswer(const MusicCommandRunner& runner, std::string script, double timeoutSeconds,
                          std::optional<std::optional<std::string>>& answer) {
  auto pending = runner.run(std::move(script), timeoutSeconds);
  answer = co_await pending;
}

class MusicCommandRunnerTest : public ::testing::Test {
 protected:
  MusicCommandRunner runnerOf(const std::string& path) const { return MusicCommandRunner(path, handBack_); }

  // The answer of run(), awaited on the event loop.
  std::optional<std::string> answerOf(const MusicCommandRunner& runner, std::string script) const {
    std::optional<std::optional<std::string>> answer;
    auto task = awaitAnswer(runner, std::move(script), MusicCommandRunner::kDefaultTimeoutSeconds, answer);
    EXPECT_TRUE(test::waitUntil([&] { return answer.has_value(); })) << "the run never answered";
    // An empty outer optional is flattened to none here; the failed expectation above tells it
    // apart from a real answer of none.
    return answer.value_or(std::nullopt);
  }

  std::optional<std::string> answerOf(const std::string& runnerPath, std::string script) const {
    return answerOf(runnerOf(runnerPath), std::move(script));
  }

  // Each later member builds on an earlier one: app_ lives in folder_, and handBack_ uses pools_.
  test::TemporaryFolder folder_{"mervane-music-commands"};
  MusicAppSimulator app_{folder_.path(), twoSongs()};
  std::shared_ptr<WorkerPools> pools_ = std::make_shared<WorkerPools>();
  HandBackRunner handBack_{pools_};
};

// A change to a script's wording, spacing or line breaks fails here, so the expected text has to
// change along with the script.
TEST(MusicPlayerScriptsTest, TextsAreExactlyTheseLines) {
  const struct {
    std::string script;
    std::string expected;
  } cases[] = {
      {MusicPlayerScripts::status(),
       "const m = Application(\"Music\");\n"
       "const st = m.playerState();\n"
       "const pid = (st === \"playing\" || st === \"paused\") ? m.currentTrack.persistentID() : \"\";\n"
       "const dur = (st === \"playing\" || st === \"paused\") ? m.currentTrack.duration() : 0;\n"
       "JSON.stringify({ state: st, pos: m.playerPosition(), dur: dur, pid: pid });"},
      {MusicPlayerScripts::playByID("0123456789ABCDEF"),
       "const m = Application(\"Music\");\n"
       "const lib = m.libraryPlaylists[0];\n"
       "let found = lib.tracks.whose({ persistentID: \"0123456789ABCDEF\" })();\n"
       "if (found && found.length > 0) {\n"
       "    m.play(found[0]);\n"
       "    \"OK\";\n"
       "} else {\n"
       "    \"MISSING\";\n"
       "}"},
      {MusicPlayerScripts::pause(), "Application('Music').pause();"},
      {MusicPlayerScripts::resume(), "Application('Music').play();"},
      {MusicPlayerScripts::position(90), "Application('Music').playerPosition = 90.0;"},
      {MusicPlayerScripts::position(83.25), "Application('Music').playerPosition = 83.25;"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.script, c.expected);
}

TEST(MusicPlayerScriptsTest, PositionsAreTheShortestTextThatReadsBackTheSameValue) {
  // The cases sit on both sides of each limit. 0.0001 stays decimal while 0.00009 becomes "9e-05";
  // 9007199254740991 still gets its ".0" while the next whole number, 2^53, takes the exponent
  // form.
  const struct {
    double seconds;
    std::string text;
  } cases[] = {
      {90, "90.0"},
      {83.25, "83.25"},
      {0, "0.0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {0.00009, "9e-05"},
      {1000000, "1000000.0"},
      {9007199254740991, "9007199254740991.0"},
      {9007199254740992, "9.007199254740992e+15"},
      {1e20, "1e+20"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MusicPlayerScripts::positionText(c.seconds), c.text) << c.seconds;
}

TEST_F(MusicCommandRunnerTest, TheStatusScriptReportsThePlayerAsItIs) {
  const struct {
    Player player;
    std::string answer;
  } cases[] = {
      {Player{}, R"({"state":"stopped","pos":0,"dur":0,"pid":""})"},
      // A stopped player that still holds a song reports no song.
      {Player{.state = "stopped", .position = 3, .currentTrack = kAlpha},
       R"({"state":"stopped","pos":3,"dur":0,"pid":""})"},
      {Player{.state = "playing", .position = 12.5, .currentTrack = kAlpha},
       R"({"state":"playing","pos":12.5,"dur":200,"pid":"00000000000000A1"})"},
      {Player{.state = "paused", .position = 90, .currentTrack = kBeta},
       R"({"state":"paused","pos":90,"dur":187.5,"pid":"00000000000000B2"})"},
  };
  const MusicCommandRunner runner = runnerOf(app_.runnerPath());
  for (const auto& c : cases) {
    app_.setPlayer(c.player);
    // Compared as text, so the order of the members and the way numbers are written count too: a
    // length of 200 has no ".0".
    EXPECT_EQ(answerOf(runner, MusicPlayerScripts::status()), c.answer) << c.player.state;
  }
  const std::vector<MusicAppSimulator::Run> runs = app_.runs();
  // One recorded run per case shows that each status call started exactly one process.
  ASSERT_EQ(runs.size(), std::size(cases));
  EXPECT_EQ(runs.back().arguments, (std::vector<std::string>{"-l", "JavaScript", "-"}));
  EXPECT_EQ(runs.back().script, MusicPlayerScripts::status());
  EXPECT_EQ(runs.back().status, 0);
}

TEST_F(MusicCommandRunnerTest, PlayingByIdStartsTheLibrarySongOrAnswersMissing) {
  // Paused, at 40 and on the other song, so that a successful play has to change all three fields.
  app_.setPlayer(Player{.state = "paused", .position = 40, .currentTrack = kAlpha});
  EXPECT_EQ(answerOf(app_.runnerPath(), MusicPlayerScripts::playByID(kBeta)), "OK");
  EXPECT_EQ(app_.player(), (Player{.state = "playing", .position = 0, .currentTrack = kBeta}));

  EXPECT_EQ(answerOf(app_.runnerPath(), MusicPlayerScripts::playByID("0000000000000FFF")), "MISSING");
  // An unknown id leaves the player alone: Beta goes on playing.
  EXPECT_EQ(app_.player(), (Player{.state = "playing", .position = 0, .currentTrack = kBeta}));
}

TEST_F(MusicCommandRunnerTest, PauseResumeAndPositionMoveThePlayer) {
  const std::string& path = app_.runnerPath();
  // With no song held, pausing and resuming change nothing.
  answerOf(path, MusicPlayerScripts::pause());
  answerOf(path, MusicPlayerScripts::resume());
  EXPECT_EQ(app_.player(), Player{});

  app_.setPlayer(Player{.state = "playing", .position = 10, .currentTrack = kAlpha});
  answerOf(path, MusicPlayerScripts::position(83.25));
  EXPECT_EQ(app_.player(), (Player{.state = "playing", .position = 83.25, .currentTrack = kAlpha}));
  answerOf(path, MusicPlayerScripts::pause());
  EXPECT_EQ(app_.player(), (Player{.state = "paused", .position = 83.25, .currentTrack = kAlpha}));
  // The exponent form must be read as a number by the script as well, not just written by
  // positionText().
  answerOf(path, MusicPlayerScripts::position(1e-05));
  answerOf(path, MusicPlayerScripts::resume());
  // Resuming keeps the position instead of starting the song over.
  EXPECT_EQ(app_.player(), (Player{.state = "playing", .position = 1e-05, .currentTrack = kAlpha}));
  // The answers above were dropped, so a script that failed would show up here by its status.
  for (const MusicAppSimulator::Run& run : app_.runs())
    EXPECT_EQ(run.status, 0) << run.script;
}

TEST_F(MusicCommandRunnerTest, TheRunnerMayGoWhileItsRunIsOn) {
  auto runner = std::make_unique<MusicCommandRunner>(app_.runnerPath(), handBack_);
  std::optional<std::optional<std::string>> answer;
  auto task = awaitAnswer(*runner, MusicPlayerScripts::playByID(kAlpha), 10, answer);
  // The run is still waiting for its answer at this point. It can finish because the work holds
  // its own copies of the path and the script.
  runner.reset();
  ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, "OK");
  EXPECT_EQ(app_.player().currentTrack, kAlpha);
}

TEST_F(MusicCommandRunnerTest, TheAnswerIsTrimmedAndEveryFailureGivesNone) {
  const std::filesystem::path trimmed = folder_.path() / "trimmed";
  // Reading the whole input first keeps the script's writer from meeting a closed pipe. The blank
  // before OK and the newline after it are there to be trimmed.
  writeExecutable(trimmed, "#!/bin/sh\ncat >/dev/null\nprintf ' OK\\n'\n");
  const std::filesystem::path failing = folder_.path() / "failing";
  // Prints "OK" and still exits with 1, which shows that the status outweighs the output.
  writeExecutable(failing, "#!/bin/sh\ncat >/dev/null\necho OK\necho refused >&2\nexit 1\n");
  EXPECT_EQ(answerOf(trimmed.string(), MusicPlayerScripts::pause()), "OK");
  EXPECT_EQ(answerOf(failing.string(), MusicPlayerScripts::pause()), std::nullopt);
  EXPECT_EQ(answerOf((folder_.path() / "missing").string(), MusicPlayerScripts::pause()), std::nullopt);
  EXPECT_EQ(MusicCommandRunner::runNow((folder_.path() / "missing").string(), "1", 10), std::nullopt);

  // The Music app refusing automation, or a script error, exits with status 1.
  boost::json::object denied = twoSongs();
  denied["automationDenied"] = true;
  app_.writeLibrary(denied);
  EXPECT_EQ(answerOf(app_.runnerPath(), MusicPlayerScripts::status()), std::nullopt);
  // The plain library comes back first, so the next none is not caused by the denied automation.
  app_.writeLibrary(twoSongs());
  EXPECT_EQ(MusicCommandRunner::runNow(app_.runnerPath(), "Application('Music').currentTrack.duration()", 10),
            std::nullopt);

  // A run asked to stop before it starts.
  std::stop_source stopped;
  stopped.request_stop();
  // This runner would otherwise answer "OK", so none has to come from the stop.
  EXPECT_EQ(MusicCommandRunner::runNow(trimmed.string(), "1", 10, stopped.get_token()), std::nullopt);
}

TEST_F(MusicCommandRunnerTest, AHangingRunTimesOutWithNoneAndLeavesNoChild) {
  boost::json::object hanging = twoSongs();
  hanging["hang"] = true;
  app_.writeLibrary(hanging);
  // The runner's process id is the simulator's: the wrapper execs it.
  const std::filesystem::path pidFile = folder_.path() / "pid";
  const std::filesystem::path wrapper = folder_.path() / "wrapper";
  // The arguments are passed on unchanged through "$@", so the simulator is started just as it
  // would be without the wrapper.
  writeExecutable(
      wrapper, "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\nexec '" + app_.runnerPath() + "' \"$@\"\n");

  // The library's flag keeps the simulator from answering, so the half second has to run out.
  EXPECT_EQ(MusicCommandRunner::runNow(wrapper.string(), MusicPlayerScripts::status(), 0.5), std::nullopt);
  std::ifstream pidText(pidFile);
  pid_t pid = 0;
  ASSERT_TRUE(pidText >> pid) << "the runner never started";
  // Cleared so that the value read below stems from kill() and not from an earlier call.
  errno = 0;
  // Signal 0 delivers nothing and merely asks whether the process exists. ESRCH means that it has
  // ended and been reaped, since a child not yet waited for would still be found.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
