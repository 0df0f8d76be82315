/*
 * Drives the playback controller from outside and checks what it shows, with fakes standing in for
 * the Music app, the catalogue, the audio players and the clock. A test makes a controller, calls
 * play(), waits until the background work has come back to the main thread, and then fires the
 * poll timer by hand to let one status reading through. The fixture owns the fakes and the worker
 * pools, so several controllers made in one test share their counts and logs. A poll can be fired
 * only after it has been armed, which is why nearly every Music app test waits for that first.
 * State that has no public getter, such as the back end or the preview cache, is read through the
 * peer class.
 */
#include "app/playback/playback_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <QCoreApplication>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/connectors/http_client.h"
#include "tests/fakes/fake_audio_player.h"
#include "tests/fakes/fake_music_catalogue.h"
#include "tests/fakes/music_app_simulator.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/music_app_library.h"
#include "tests/support/playback_controller_peer.h"
#include "tests/support/temporary_folder.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;

namespace MERVANE_TEST_FILE_ID {

namespace fs = std::filesystem;
using Peer = PlaybackControllerTestPeer;

// Both have the accepted form of a persistent id, 16 hexadecimal digits. The rejected ids further
// down vary the first one: a digit less, a digit more, or a G at the end.
constexpr const char* kSongID = "0123456789ABCDEF";
constexpr const char* kOtherSongID = "FEDCBA9876543210";

// A song without `persistentID` gets no Music app reference at all, so the controller goes
// straight to a preview. The default of 200'000 ms is the 200 s that the status tests expect to
// see while no answer has changed the duration.
Track song(const std::string& id, const std::string& title, const std::string& artist = "Artist",
           std::optional<std::string> persistentID = std::nullopt, std::int64_t durationMs = 200'000) {
  Track track;
  track.id = id;
  track.title = title;
  track.artist = artist;
  track.durationMs = durationMs;
  if (persistentID) {
    PlatformTrackRef ref;
    ref.platform = MusicPlatform::appleMusic;
    ref.nativeID = *persistentID;
    track.platformRefs.insert_or_assign(MusicPlatform::appleMusic, ref);
  }
  return track;
}

// Hands the path back so that the folder can be created inside a constructor's initializer list,
// before the member that receives it is built.
fs::path madeFolder(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

// Gives each name its own address, so a player's `url` tells which lookup result it was made from.
std::string previewOf(const std::string& name) {
  return "https://audio.example/previews/" + name + ".m4a";
}

// A script runner that answers the player scripts from files the test writes and logs each run as one line:
// "status", "play <id>", "pause", "resume" or "position <seconds>".
class ScriptedRunner {
 public:
  // The shell takes the first pattern that matches, so the order of the cases matters: the status
  // and position scripts also contain "play", and `*play*` must come last to mean a plain resume.
  // The id is cut out between `persistentID: "` and the next quote. The position is what follows
  // "= " without the final semicolon, so "playerPosition = 90.0;" is logged as "position 90.0".
  explicit ScriptedRunner(const fs::path& folder) : folder_(folder) {
    path_ = (folder / "runner.sh").string();
    std::ofstream(path_)
        << "#!/bin/sh\n"
        << "dir='" << folder.string() << "'\n"
        << "script=$(cat)\n"
        << "case \"$script\" in\n"
        << "  *playerState*) echo status >> \"$dir/log\"; cat \"$dir/status\" ;;\n"
        << "  *whose*) id=${script#*persistentID: \\\"}; id=${id%%\\\"*};"
        << " echo \"play $id\" >> \"$dir/log\"; cat \"$dir/play\" ;;\n"
        << "  *pause*) echo pause >> \"$dir/log\" ;;\n"
        << "  *playerPosition*) p=${script#*= }; echo \"position ${p%;}\" >> \"$dir/log\" ;;\n"
        << "  *play*) echo resume >> \"$dir/log\" ;;\n"
        << "esac\n";
    // The controller starts this file as a program, so it needs the execute permission. The stream
    // above is a temporary, closed at the end of its statement, so the script is complete by now.
    fs::permissions(path_, fs::perms::owner_all);
    // Neutral answers for tests that set none: the start succeeds, and a status with length 0 and
    // an empty id keeps the song's own duration and does not count as another song.
    answerPlay("OK");
    answerStatus(R"({"state":"playing","pos":0,"dur":0,"pid":""})");
  }

  const std::string& path() const { return path_; }
  // The shell reads the answer file at each run, so an answer can be changed while a controller is
  // alive and takes effect with the next script.
  void answerPlay(const std::string& answer) const { std::ofstream(folder_ / "play") << answer << "\n"; }
  void answerStatus(const std::string& answer) const { std::ofstream(folder_ / "status") << answer << "\n"; }
  // Before the first run there is no log file; the stream then fails to open and the result is
  // empty, so count() gives 0.
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::ifstream file(folder_ / "log");
    for (std::string line; std::getline(file, line);)
      lines.push_back(line);
    return lines;
  }
  // Compares whole lines: "pause" is found as such, but a start must be given with its id, as in
  // "play 0123456789ABCDEF".
  int count(const std::string& line) const {
    const std::vector<std::string> lines = log();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

 private:
  fs::path folder_;
  std::string path_;
};

class PlaybackControllerTest : public ::testing::Test {
 protected:
  // The controller goes first so that nothing new is started, then the pools are drained.
  // Otherwise a script or lookup still running could outlive the folder and the fakes it uses.
  void TearDown() override {
    controller_.reset();
    pools_->waitForDone();
  }

  // Replaces the controller of an earlier call, whose reference is then dangling. The new one is
  // built before the assignment destroys the old one, so loops that make several reset
  // `controller_` first to keep two from sharing the fakes at once.
  PlaybackController& make(const std::string& runnerPath) {
    PlaybackOptions options;
    options.runnerPath = runnerPath;
    options.catalogueBase = catalogue_.base();
    options.httpClient = http_;
    options.audioPlayerFactory = players_.factory();
    options.pollTimer = timer_.factory();
    // The fixture's own pools in place of the shared ones, so that waiting for them covers just
    // this test's work.
    options.runner = HandBackRunner(pools_);
    controller_ = std::make_unique<PlaybackController>(std::move(options));
    return *controller_;
  }
  // A controller whose Music app is the scripted runner.
  PlaybackController& makeScripted() { return make(scripted_.path()); }
  // One whose script runner cannot be started.
  PlaybackController& makeWithoutMusicApp() { return make((folder_.path() / "missing-runner").string()); }

  // Waits until the preview of the current song is playing or was not found.
  void waitForPreviewOutcome(const PlaybackController& playback) const {
    // Play() clears both the back end and the message of the song before, so the condition speaks
    // of the latest song. A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(waitUntil([&] { return Peer::backend(playback) == "avPlayer" || playback.playbackError(); }));
  }
  // Waits until a poll is due: the loop runs and its status has answered.
  void waitForArmedPoll() const {
    ASSERT_TRUE(waitUntil([&] { return timer_.armed(); }));
  }
  // Lets one poll run to its end: the next is armed again or the loop has ended.
  void pollOnce(const PlaybackController& playback) const {
    // The timer must be armed, or fire() fails. A Music app poll runs a script on a worker and
    // ends later on the main thread, hence the second wait; reading a preview player is finished
    // when fire() returns, so the preview tests call that directly.
    ASSERT_TRUE(timer_.fire());
    ASSERT_TRUE(waitUntil([&] { return timer_.armed() || !Peer::polling(playback); }));
  }

  TemporaryFolder folder_;
  FakeMusicCatalogue catalogue_;
  FakeAudioPlayers players_;
  // Time does not pass by itself here: a poll happens when a test fires it, so no status script
  // turns up in a log unasked.
  ManualPollTimer timer_;
  // Built from `folder_`, which therefore has to be declared above it.
  ScriptedRunner scripted_{folder_.path()};
  std::shared_ptr<HttpClient> http_ = std::make_shared<CurlHttpClient>();
  std::shared_ptr<WorkerPools> pools_ = std::make_shared<WorkerPools>();
  std::unique_ptr<PlaybackController> controller_;
};

// --- Choosing the back end ---

class PlaybackInTheMusicApp : public PlaybackControllerTest {
 protected:
  // The base class is complete by now, so its folder can be used. The library holds just these two
  // songs; a well-formed id such as AAAABBBBCCCCDDDD is therefore asked for and not found.
  PlaybackInTheMusicApp()
      : simulator_(
            madeFolder(folder_.path() / "music"),
            musicAppLibrary("1111222233334444",
                            boost::json::array{musicAppSong(kSongID, "Song", {{"duration", 241.5}}),
                                               musicAppSong(kOtherSongID, "Other", {{"duration", 100}})},
                            {kSongID, kOtherSongID}, {})) {}

  std::string playerState() const { return simulator_.player().state; }
  // The player may have no current song, which reads as an empty string here and so differs from
  // both ids.
  std::string playerSong() const { return simulator_.player().currentTrack.value_or(""); }
  double playerPosition() const { return simulator_.player().position; }
  // Acts as the user in the Music app.
  void setPlayer(const std::string& state, double position, const std::string& song) const {
    // Changes the simulated player behind the controller's back; the controller learns of it at
    // its next poll.
    simulator_.setPlayer({.state = state, .position = position, .currentTrack = song});
  }

  // Keeps the order of the runs, so back() is the script that ran last.
  std::vector<std::string> scriptsRun() const {
    std::vector<std::string> scripts;
    for (const MusicAppSimulator::Run& run : simulator_.runs())
      scripts.push_back(run.script);
    return scripts;
  }

  MusicAppSimulator simulator_;
};

// The label, the playing flag and the duration (241'500 ms / 1000 = 241.5 s) are checked without
// waiting, because play() sets them before the script has answered.
TEST_F(PlaybackInTheMusicApp, ASongWithAValidIDPlaysThereAndIsPolled) {
  PlaybackController& playback = make(simulator_.runnerPath());
  playback.play(song("t1", "Song", "Artist", kSongID, 241'500), false);

  EXPECT_EQ(playback.sourceLabel(), "Music.app");
  EXPECT_TRUE(playback.isPlaying());
  EXPECT_EQ(playback.duration(), 241.5);
  // Polling begins once the start script has succeeded, so from here on the simulator's state can
  // be checked.
  waitForArmedPoll();
  EXPECT_EQ(timer_.interval(), std::chrono::milliseconds(750));
  EXPECT_EQ(playerState(), "playing");
  EXPECT_EQ(playerSong(), kSongID);
  // A song that starts in the Music app costs no catalogue request and creates no audio player.
  EXPECT_EQ(catalogue_.requestCount(), 0u);
  EXPECT_EQ(players_.count(), 0u);

  // The simulated player moves on; a poll reads where it is.
  setPlayer("playing", 42.25, kSongID);
  pollOnce(playback);
  EXPECT_EQ(playback.currentTime(), 42.25);
  EXPECT_EQ(playback.duration(), 241.5);
  EXPECT_TRUE(playback.isPlaying());
  EXPECT_TRUE(timer_.armed());
}

// Each case must end in a playing preview, but they differ in how they get there. An unknown id of
// the right form is noticed by the Music app itself, so a script runs; Demo mode and malformed or
// absent ids are sorted out before that, so none does.
TEST_F(PlaybackInTheMusicApp, SongsTheMusicAppCannotPlayFallBackToAPreview) {
  struct Case {
    const char* name;
    std::optional<std::string> persistentID;
    bool demo;
    bool runnerMissing;
    // Whether a script is expected to reach the simulator. With the missing runner the attempt is
    // made, but nothing arrives there.
    bool musicAppAsked;
  };
  const std::vector<Case> cases = {
      {"not in the Music app's library", "AAAABBBBCCCCDDDD", false, false, true},
      {"Demo mode", kSongID, true, false, false},
      {"15 characters", "0123456789ABCDE", false, false, false},
      {"17 characters", "0123456789ABCDEF0", false, false, false},
      {"a non-hexadecimal character", "0123456789ABCDEG", false, false, false},
      {"no persistent id", std::nullopt, false, false, false},
      {"a runner that cannot start", kSongID, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop variable is a reference into the vector, so the subtraction gives the index:
    // "case0", "case1" and so on. A different address per case shows that the player got this
    // case's result and not an earlier one.
    const std::string preview = previewOf("case" + std::to_string(&c - cases.data()));
    catalogue_.answer("Artist Song", {{preview, "Song", "Artist"}});
    // The simulator and the players are shared by the whole loop, so each case is measured against
    // the counts before it.
    const std::size_t runsBefore = simulator_.runs().size();
    const std::size_t playersBefore = players_.count();
    PlaybackController& playback = c.runnerMissing ? makeWithoutMusicApp() : make(simulator_.runnerPath());
    playback.play(song("t1", "Song", "Artist", c.persistentID), c.demo);
    waitForPreviewOutcome(playback);

    EXPECT_EQ(playback.sourceLabel(), "30s Preview");
    EXPECT_EQ(playback.playbackError(), std::nullopt);
    ASSERT_EQ(players_.count(), playersBefore + 1);
    EXPECT_EQ(players_.last().url, preview);
    EXPECT_FALSE(players_.last().paused);
    EXPECT_EQ(simulator_.runs().size() > runsBefore, c.musicAppAsked);
    EXPECT_EQ(playerState(), "stopped");
    // The preview cache belongs to the controller. The next case starts with an empty one and has
    // to look up again although it uses the same song id.
    controller_.reset();
  }
}

// Both ways fail here: the library lacks the id and the catalogue has no answer prepared. The
// label was set when the Music app was tried and would be replaced only by a preview that is
// found. The message quotes the title without its surrounding spaces and line break.
TEST_F(PlaybackInTheMusicApp, NoPreviewAfterAFailedMusicAppStartKeepsTheMusicAppLabelBesideTheMessage) {
  PlaybackController& playback = make(simulator_.runnerPath());
  playback.play(song("t1", "  Lost Song \n", "Artist", "AAAABBBBCCCCDDDD"), false);
  waitForPreviewOutcome(playback);

  EXPECT_EQ(playback.playbackError(), "No audio preview available for \u201CLost Song\u201D.");
  EXPECT_EQ(playback.sourceLabel(), "Music.app");
  EXPECT_FALSE(playback.isPlaying());
  EXPECT_EQ(Peer::backend(playback), "none");
  EXPECT_EQ(playback.currentTrack()->id, "t1");
  EXPECT_EQ(catalogue_.requestCount(), 1u);
  EXPECT_EQ(players_.count(), 0u);

  // Nothing to pause or resume, and the next play clears the message.
  playback.togglePauseResume();
  EXPECT_FALSE(playback.isPlaying());
  playback.stop();
  EXPECT_EQ(playback.playbackError(), std::nullopt);
  EXPECT_EQ(playback.sourceLabel(), "");
}

// A poll that reports a different persistent id ends the loop, yet the controller keeps its song,
// label and back end, so the song stays on show as halted.
TEST_F(PlaybackInTheMusicApp, AnotherSongPutOnInTheMusicAppHaltsOursAndKeepsItShown) {
  PlaybackController& playback = make(simulator_.runnerPath());
  playback.play(song("t1", "Song", "Artist", kSongID), false);
  waitForArmedPoll();

  setPlayer("playing", 5, kOtherSongID);
  pollOnce(playback);

  EXPECT_FALSE(playback.isPlaying());
  EXPECT_FALSE(Peer::polling(playback));
  EXPECT_FALSE(timer_.armed());
  EXPECT_EQ(playback.currentTrack()->id, "t1");
  EXPECT_EQ(playback.sourceLabel(), "Music.app");
  EXPECT_EQ(Peer::backend(playback), "musicApp");
  EXPECT_EQ(Peer::activeApplePID(playback), kSongID);
  // Position 5 belongs to the other song and must not be shown as the playhead of ours.
  EXPECT_EQ(playback.currentTime(), 0);
}

// Unlike a change of song, a pause keeps the reported position: the poll that halts playback still
// takes over the 17 s.
TEST_F(PlaybackInTheMusicApp, PausedByTheUserItHaltsAndAToggleResumesItAndPollingAgain) {
  PlaybackController& playback = make(simulator_.runnerPath());
  playback.play(song("t1", "Song", "Artist", kSongID), false);
  waitForArmedPoll();

  setPlayer("paused", 17, kSongID);
  pollOnce(playback);
  EXPECT_FALSE(playback.isPlaying());
  EXPECT_FALSE(Peer::polling(playback));
  EXPECT_EQ(playback.currentTime(), 17);
  EXPECT_FALSE(playback.isPlayingTrack("t1"));

  playback.togglePauseResume();
  // The flag changes at once, while the resume script is still on its way; the wait below covers
  // the script.
  EXPECT_TRUE(playback.isPlaying());
  waitForArmedPoll();
  EXPECT_EQ(playerState(), "playing");
  EXPECT_TRUE(playback.isPlayingTrack("t1"));
  // The new poll is armed but has not been fired, so no status script has run after the resume.
  EXPECT_EQ(scriptsRun().back(), MusicPlayerScripts::resume());

  // Pausing from here sends the pause script and ends polling at once.
  playback.togglePauseResume();
  EXPECT_FALSE(playback.isPlaying());
  EXPECT_FALSE(timer_.armed());
  // The playing flag and the timer react inside the call, whereas the pause script runs on a
  // worker and has to be waited for.
  ASSERT_TRUE(waitUntil([&] { return playerState() == "paused"; }));
}

// The shown time jumps to 90 at once and the Music app follows when the script has run. The number
// is written with a decimal point, as 90.0.
TEST_F(PlaybackInTheMusicApp, SeekingMovesTheMusicAppsPlayhead) {
  PlaybackController& playback = make(simulator_.runnerPath());
  playback.play(song("t1", "Song", "Artist", kSongID, 241'500), false);
  waitForArmedPoll();
  playback.seek(90);
  EXPECT_EQ(playback.currentTime(), 90);
  ASSERT_TRUE(waitUntil([&] { return playerPosition() == 90; }));
  EXPECT_EQ(scriptsRun().back(), "Application('Music').playerPosition = 90.0;");
}

// --- Status answers, through a scripted runner ---

TEST_F(PlaybackControllerTest, StatusAnswersChangeOnlyWhatTheyCarry) {
  struct Case {
    const char* answer;
    double time;
    double duration;
    bool playing;
  };
  // The song starts at 0 of 200 s; each answer is read from there.
  const std::vector<Case> cases = {
      {R"({"state":"playing","pos":12.5,"dur":180,"pid":"0123456789ABCDEF"})", 12.5, 180, true},
      {R"({"state":"playing","dur":180,"pid":"0123456789ABCDEF"})", 0, 180, true},
      {R"({"state":"playing","pos":12.5,"pid":"0123456789ABCDEF"})", 12.5, 200, true},
      {R"({"state":"playing","pos":12.5,"dur":0,"pid":""})", 12.5, 200, true},
      {R"({"state":"playing","pos":"12","dur":"180"})", 0, 200, true},
      {R"({"state":"playing","pos":1e999,"dur":-1e999})", 0, 200, true},
      {R"({"state":"stopped","pos":0,"dur":0,"pid":""})", 0, 200, false},
      {R"({"state":"Playing","pos":3,"dur":200,"pid":"0123456789ABCDEF"})", 3, 200, false},
      {R"({"pos":3})", 3, 200, false},
      {R"(["playing"])", 0, 200, true},
      {"not json", 0, 200, true},
      {"", 0, 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    PlaybackController& playback = makeScripted();
    playback.play(song("t1", "Song", "Artist", kSongID), false);
    waitForArmedPoll();
    // Set after the loop is armed, so the single poll below is the one that reads it.
    scripted_.answerStatus(c.answer);
    pollOnce(playback);
    EXPECT_EQ(playback.currentTime(), c.time);
    EXPECT_EQ(playback.duration(), c.duration);
    EXPECT_EQ(playback.isPlaying(), c.playing);
    // Polling lasts exactly as long as the song counts as playing; an ignored answer keeps both
    // going.
    EXPECT_EQ(Peer::polling(playback), c.playing);
    EXPECT_EQ(playback.currentTrack()->id, "t1");
    controller_.reset();
    scripted_.answerStatus(R"({"state":"playing","pos":0,"dur":0,"pid":""})");
  }
}

// The output of a failed run must not be used even when it is well formed, and one failure must
// not end the loop.
TEST_F(PlaybackControllerTest, AFailedStatusScriptChangesNothingAndPollingGoesOn) {
  PlaybackController& playback = makeScripted();
  playback.play(song("t1", "Song", "Artist", kSongID), false);
  waitForArmedPoll();
  // From now on the runner prints the status and exits with status 1.
  std::ofstream(scripted_.path(), std::ios::app) << "exit 1\n";
  // Read as a normal answer, this would halt the song and show 9 s of 100 s, so each check below
  // would notice.
  scripted_.answerStatus(R"({"state":"paused","pos":9,"dur":100,"pid":""})");
  pollOnce(playback);
  EXPECT_TRUE(playback.isPlaying());
  EXPECT_TRUE(timer_.armed());
  EXPECT_EQ(playback.currentTime(), 0);
}

// Follows the Music app through two changes of song: to another of its own songs, where starting
// the new one is enough, and to a preview, where it must fall silent before the preview is heard.
TEST_F(PlaybackControllerTest, APreviewAfterAMusicAppSongPausesTheMusicAppTwiceBeforeItSounds) {
  PlaybackController& playback = makeScripted();
  playback.play(song("t1", "Song", "Artist", kSongID), false);
  waitForArmedPoll();

  // Another Music app song replaces it there without a pause.
  playback.play(song("t2", "Other", "Artist", kOtherSongID), false);
  // The second play() cancelled the first song's poll, so an armed timer here belongs to the
  // second song.
  waitForArmedPoll();
  EXPECT_THAT(scripted_.log(),
              ElementsAre(std::string("play ") + kSongID, std::string("play ") + kOtherSongID));

  catalogue_.answer("Artist Preview Song", {{previewOf("p"), "Preview Song", "Artist"}});
  // Holding the reply keeps the controller between lookup and playback, so that the pauses can be
  // counted before a player exists.
  catalogue_.holdReplies(true);
  playback.play(song("t3", "Preview Song"), false);
  EXPECT_FALSE(timer_.armed());
  // The lookup starts once the Music app has answered the awaited pause; the other pause was fired on the
  // way.
  ASSERT_TRUE(waitUntil([&] { return catalogue_.requestCount() == 1 && scripted_.count("pause") == 2; }));
  EXPECT_EQ(players_.count(), 0u);
  catalogue_.releaseHeldReplies();
  waitForPreviewOutcome(playback);
  ASSERT_EQ(players_.count(), 1u);
  EXPECT_EQ(players_.last().plays, 1);
  EXPECT_EQ(scripted_.count("pause"), 2);
  EXPECT_EQ(playback.sourceLabel(), "30s Preview");
}

// While the fallback lookup runs, the back end is still the Music app, so a toggle is not ignored
// as it is during a plain preview lookup: it clears the playing flag and sends a pause.
TEST_F(PlaybackControllerTest, AToggleWhileAFailedMusicAppStartLooksForAPreviewSpeaksToTheMusicApp) {
  PlaybackController& playback = makeScripted();
  scripted_.answerPlay("MISSING");
  catalogue_.answer("Artist Song", {{previewOf("song"), "Song", "Artist"}});
  catalogue_.holdReplies(true);
  playback.play(song("t1", "Song", "Artist", kSongID), false);
  ASSERT_TRUE(waitUntil([&] { return catalogue_.requestCount() == 1; }));
  EXPECT_EQ(Peer::backend(playback), "musicApp");

  playback.togglePauseResume();
  EXPECT_FALSE(playback.isPlaying());
  ASSERT_TRUE(waitUntil([&] { return scripted_.count("pause") == 1; }));

  // The preview found meanwhile waits at its start.
  catalogue_.releaseHeldReplies();
  ASSERT_TRUE(waitUntil([&] { return Peer::backend(playback) == "avPlayer"; }));
  // The player is made once the address arrives, but with the playing flag off it is neither
  // started nor polled. The label changes all the same.
  EXPECT_EQ(players_.last().plays, 0);
  EXPECT_FALSE(timer_.armed());
  EXPECT_EQ(playback.sourceLabel(), "30s Preview");
}

// --- Previews ---

TEST_F(PlaybackControllerTest, TheStartingDurationComesFromTheSong) {
  struct Case {
    std::int64_t durationMs;
    double duration;
  };
  PlaybackController& playback = makeWithoutMusicApp();
  for (const Case& c : {Case{0, 30}, Case{-5, 30}, Case{1, 0.001}, Case{241'500, 241.5}}) {
    SCOPED_TRACE(c.durationMs);
    playback.play(song("t1", "Song", "Artist", std::nullopt, c.durationMs), false);
    EXPECT_EQ(playback.duration(), c.duration);
    EXPECT_EQ(playback.currentTime(), 0);
    EXPECT_TRUE(playback.isPlaying());
    EXPECT_EQ(playback.sourceLabel(), "30s Preview");
  }
}

TEST_F(PlaybackControllerTest, AFoundPreviewPlaysWithThirtySecondsAndIsPolled) {
  catalogue_.answer("Artist Song", {{previewOf("song"), "Song", "Artist"}});
  PlaybackController& playback = makeWithoutMusicApp();
  playback.play(song("t1", "Song"), false);
  waitForPreviewOutcome(playback);
  ASSERT_EQ(players_.count(), 1u);
  FakeAudioPlayerState& player = players_.last();
  EXPECT_EQ(player.url, previewOf("song"));
  EXPECT_EQ(player.plays, 1);
  // The found preview replaces the song's own 200 s with the length of a preview.
  EXPECT_EQ(playback.duration(), 30);
  EXPECT_TRUE(timer_.armed());

  struct Tick {
    const char* name;
    double time;
    std::optional<double> itemDuration;
    bool paused;
    double shownTime;
    double shownDuration;
    bool playing;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // The rows run in order on one player and build on each other: the unknown length keeps the
  // 29.98 of the first row, and the times that are not finite keep the 4 of the second. The halted
  // row has to be last, because it ends polling and leaves nothing to fire.
  const std::vector<Tick> ticks = {
      {"playing", 3.5, 29.98, false, 3.5, 29.98, true},
      {"an unknown length", 4, std::nullopt, false, 4, 29.98, true},
      {"times that are not finite", nan, infinity, false, 4, 29.98, true},
      {"a length of 0", 5, 0, false, 5, 29.98, true},
      {"buffering", 5, 29.98, false, 5, 29.98, true},
      {"halted by the player", 6, 29.98, true, 6, 29.98, false},
  };
  for (const Tick& tick : ticks) {
    SCOPED_TRACE(tick.name);
    player.time = tick.time;
    player.itemDuration = tick.itemDuration;
    player.paused = tick.paused;
    ASSERT_TRUE(timer_.fire());
    EXPECT_EQ(playback.currentTime(), tick.shownTime);
    EXPECT_EQ(playback.duration(), tick.shownDuration);
    EXPECT_EQ(playback.isPlaying(), tick.playing);
    EXPECT_EQ(timer_.armed(), tick.playing);
  }
}

// Covers the three ways a resume can go: after the end was reported, when paused just before the
// end, and when paused earlier.
TEST_F(PlaybackControllerTest, AFinishedPreviewOrOneHaltedAtItsEndStartsAgainFromTheBeginning) {
  catalogue_.answer("Artist Song", {{previewOf("song"), "Song", "Artist"}});
  PlaybackController& playback = makeWithoutMusicApp();
  playback.play(song("t1", "Song"), false);
  waitForPreviewOutcome(playback);
  FakeAudioPlayerState& player = players_.last();

  player.time = 29.5;
  player.reachEnd();
  EXPECT_FALSE(playback.isPlaying());
  // At the end the playhead is set to the full duration, not left at the 29.5 s the player last
  // had.
  EXPECT_EQ(playback.currentTime(), 30);
  EXPECT_FALSE(timer_.armed());
  EXPECT_FALSE(playback.isPlayingTrack("t1"));
  // The finished player is kept, so starting again needs a seek to 0 and no second lookup.
  EXPECT_FALSE(player.destroyed);

  playback.togglePauseResume();
  EXPECT_THAT(player.seeks, ElementsAre(0));
  EXPECT_EQ(playback.currentTime(), 0);
  EXPECT_TRUE(playback.isPlaying());
  EXPECT_EQ(player.plays, 2);
  EXPECT_TRUE(timer_.armed());

  // Paused a fifth of a second before the end: resuming starts over too; earlier, it goes on.
  player.time = 29.8;
  // The tick brings the shown time up to 29.8 before the pause, which leaves 0.2 s of the 30.
  ASSERT_TRUE(timer_.fire());
  playback.togglePauseResume();
  EXPECT_FALSE(playback.isPlaying());
  EXPECT_FALSE(playback.isPlayingTrack("t1"));
  playback.togglePauseResume();
  EXPECT_THAT(player.seeks, ElementsAre(0, 0));
  EXPECT_EQ(playback.currentTime(), 0);

  // Here 0.3 s are left, so the resume goes on from 29.7 and the list of seeks does not grow.
  player.time = 29.7;
  ASSERT_TRUE(timer_.fire());
  playback.togglePauseResume();
  playback.togglePauseResume();
  EXPECT_THAT(player.seeks, ElementsAre(0, 0));
  EXPECT_EQ(playback.currentTime(), 29.7);
  EXPECT_TRUE(playback.isPlayingTrack("t1"));

  // The end of a song that is no longer current changes nothing.
  const std::function<void()> oldEnd = player.endOfItem;
  playback.stop();
  EXPECT_TRUE(player.destroyed);
  EXPECT_FALSE(player.endOfItem);
  // The callback carries the token of its song, and stop() has moved `generation_` on, so it is
  // ignored as stale.
  oldEnd();
  EXPECT_EQ(playback.currentTime(), 0);
}

// With a duration of 30, -5 becomes 0 and 45 becomes 30. With no song the duration is 0 and sets
// no upper bound, so 100 stays 100, while -1 still becomes 0.
TEST_F(PlaybackControllerTest, SeekingClampsToTheSong) {
  struct Case {
    double to;
    double duration;  // 0: the controller's starting value, no song
    double shown;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  catalogue_.answer("Artist Song", {{previewOf("song"), "Song", "Artist"}});
  for (const Case& c : {Case{-5, 30, 0}, Case{45, 30, 30}, Case{12.5, 30, 12.5}, Case{100, 0, 100},
                        Case{-1, 0, 0}, Case{nan, 30, 7}}) {
    SCOPED_TRACE(c.to);
    PlaybackController& playback = makeWithoutMusicApp();
    if (c.duration > 0) {
      playback.play(song("t1", "Song"), false);
      waitForPreviewOutcome(playback);
      // A starting point that no clamped result equals, so the NaN case can show that the playhead
      // was left where it was.
      playback.seek(7);
    }
    playback.seek(c.to);
    EXPECT_EQ(playback.currentTime(), c.shown);
    if (c.duration > 0 && std::isfinite(c.to)) {
      // The player must receive the clamped position, not the one asked for. NaN is left out, as
      // it causes no seek.
      EXPECT_EQ(players_.last().seeks.back(), c.shown);
    }
    controller_.reset();
  }
}

// Goes through the states without a back end in turn. During the lookup the toggle is ignored, so
// the song still counts as playing; after the failed lookup the flag is off and a toggle cannot
// turn it on.
TEST_F(PlaybackControllerTest, TogglingDoesNothingWithoutASongWhileLookingUpAndWithoutAPreview) {
  PlaybackController& playback = makeWithoutMusicApp();
  playback.togglePauseResume();
  EXPECT_EQ(playback.currentTrack(), std::nullopt);
  EXPECT_FALSE(playback.isPlaying());

  catalogue_.holdReplies(true);
  playback.play(song("t1", "Song"), false);
  ASSERT_TRUE(waitUntil([&] { return catalogue_.requestCount() == 1; }));
  playback.togglePauseResume();
  EXPECT_TRUE(playback.isPlaying());
  EXPECT_TRUE(playback.isPlayingTrack("t1"));
  catalogue_.releaseHeldReplies();
  waitForPreviewOutcome(playback);

  EXPECT_EQ(playback.playbackError(), "No audio preview available for \u201CSong\u201D.");
  EXPECT_EQ(playback.sourceLabel(), "30s Preview");
  EXPECT_FALSE(playback.isPlayingTrack("t1"));
  playback.togglePauseResume();
  // The song is still current, so this acts as a pause or resume and not as a new play(): no
  // second request goes out.
  playback.togglePlay(song("t1", "Song"), false);
  EXPECT_FALSE(playback.isPlaying());
  EXPECT_EQ(players_.count(), 0u);
  EXPECT_EQ(catalogue_.requestCount(), 1u);
}

// A result is stored under its song's id before the controller checks whether the song is still
// current, so a late answer is useful later without being played now.
TEST_F(PlaybackControllerTest, AnEarlierSongsLookupIsCachedButNeverPlays) {
  catalogue_.answer("Artist A", {{previewOf("a"), "A", "Artist"}});
  catalogue_.answer("Artist B", {{previewOf("b"), "B", "Artist"}});
  catalogue_.holdReplies(true);
  PlaybackController& playback = makeWithoutMusicApp();
  playback.play(song("a", "A"), false);
  // Waits until the first request is really out; otherwise the second play() could cancel the
  // lookup before it asked anything.
  ASSERT_TRUE(waitUntil([&] { return catalogue_.requestCount() == 1; }));
  playback.play(song("b", "B"), false);
  ASSERT_TRUE(waitUntil([&] { return catalogue_.requestCount() == 2; }));
  catalogue_.releaseHeldReplies();
  ASSERT_TRUE(waitUntil([&] { return Peer::cachedPreviewCount(playback) == 2; }));
  waitForPreviewOutcome(playback);

  ASSERT_EQ(players_.count(), 1u);
  EXPECT_EQ(players_.last().url, previewOf("b"));
  EXPECT_EQ(Peer::cachedPreview(playback, "a"), previewOf("a"));
  EXPECT_EQ(playback.currentTrack()->id, "b");

  // Playing the first song now needs no request.
  playback.play(song("a", "A"), false);
  // With a cached address the player is created inside play(), so this needs no wait.
  EXPECT_EQ(players_.count(), 2u);
  EXPECT_TRUE(players_.at(0).destroyed);
  EXPECT_EQ(players_.last().url, previewOf("a"));
  EXPECT_EQ(catalogue_.requestCount(), 2u);
}

// Stop() clears the song and its label at once, but a request already sent still delivers its
// address to the cache.
TEST_F(PlaybackControllerTest, StoppingDuringALookupPlaysNothingAndKeepsWhatItFound) {
  catalogue_.answer("Artist Song", {{previewOf("song"), "Song", "Artist"}});
  catalogue_.holdReplies(true);
  PlaybackController& playback = makeWithoutMusicApp();
  playback.play(song("t1", "Song"), false);
  ASSERT_TRUE(waitUntil([&] { return catalogue_.requestCount() == 1; }));
  playback.stop();
  EXPECT_EQ(playback.currentTrack(), std::nullopt);
  EXPECT_EQ(playback.sourceLabel(), "");
  catalogue_.releaseHeldReplies();
  ASSERT_TRUE(waitUntil([&] { return Peer::cachedPreviewCount(playback) == 1; }));
  EXPECT_EQ(players_.count(), 0u);
  EXPECT_EQ(playback.currentTrack(), std::nullopt);
  EXPECT_FALSE(playback.isPlaying());

  // The kept address makes the second play() start its player before it returns, without another
  // request.
  playback.play(song("t1", "Song"), false);
  ASSERT_EQ(players_.count(), 1u);
  EXPECT_EQ(players_.last().plays, 1);
  EXPECT_EQ(catalogue_.requestCount(), 1u);
}

TEST_F(PlaybackControllerTest, AFullCacheStartsAgainWithTheNextFoundAddress) {
  PlaybackController& playback = makeWithoutMusicApp();
  // One short of the limit of 500, so the first song found fills the cache exactly and the second
  // meets a full one.
  for (int i = 0; i < 499; ++i)
    Peer::cachePreview(playback, "old" + std::to_string(i), previewOf(std::to_string(i)));
  catalogue_.answer("Artist A", {{previewOf("a"), "A", "Artist"}});
  catalogue_.answer("Artist B", {{previewOf("b"), "B", "Artist"}});

  playback.play(song("a", "A"), false);
  waitForPreviewOutcome(playback);
  EXPECT_EQ(Peer::cachedPreviewCount(playback), 500u);

  playback.play(song("b", "B"), false);
  waitForPreviewOutcome(playback);
  // A full cache is emptied as a whole before the new address goes in: 500 entries become 1, and
  // even the address of the song just played is dropped.
  EXPECT_EQ(Peer::cachedPreviewCount(playback), 1u);
  EXPECT_EQ(Peer::cachedPreview(playback, "b"), previewOf("b"));
}

TEST_F(PlaybackControllerTest, EachPropertyTellsOfItsOwnChangesOnly) {
  PlaybackController& playback = makeWithoutMusicApp();
  // An entry comes into being with a signal's first emission. Comparing the whole map therefore
  // also proves that the signals not listed were not sent.
  std::map<std::string, int> signals;
  const auto count = [&](auto signal, const char* name) {
    QObject::connect(&playback, signal, [&signals, name] { ++signals[name]; });
  };
  count(&PlaybackController::currentTrackChanged, "track");
  count(&PlaybackController::isPlayingChanged, "playing");
  count(&PlaybackController::currentTimeChanged, "time");
  count(&PlaybackController::durationChanged, "duration");
  count(&PlaybackController::sourceLabelChanged, "label");
  count(&PlaybackController::playbackErrorChanged, "error");
  using Counts = std::map<std::string, int>;

  catalogue_.answer("Artist Song", {{previewOf("song"), "Song", "Artist"}});
  playback.play(song("t1", "Song", "Artist", std::nullopt, 30'000), false);
  waitForPreviewOutcome(playback);
  // The song, playing, its label; the duration was 30 s from the start.
  EXPECT_EQ(signals, (Counts{{"track", 1}, {"playing", 1}, {"duration", 1}, {"label", 1}}));

  signals.clear();
  FakeAudioPlayerState& player = players_.last();
  player.time = 2;
  player.paused = false;
  ASSERT_TRUE(timer_.fire());
  ASSERT_TRUE(timer_.fire());
  // Two ticks read the same 2 s, and only the first one changes the value.
  EXPECT_EQ(signals, (Counts{{"time", 1}}));

  signals.clear();
  // Already at 2 s, so this seek sends no signal; the single one counted below comes from the
  // pause.
  playback.seek(2);
  playback.togglePauseResume();
  EXPECT_EQ(signals, (Counts{{"playing", 1}}));

  // Playing the same song again: it stays current and keeps its label.
  signals.clear();
  playback.play(song("t1", "Song", "Artist", std::nullopt, 30'000), false);
  // The song was paused at 2 s, so playing turns on and the time returns to 0. The cached address
  // starts the preview at once, and its 30 s equal the duration already shown.
  EXPECT_EQ(signals, (Counts{{"playing", 1}, {"time", 1}}));

  signals.clear();
  playback.stop();
  playback.stop();
  // The time is already 0 and the duration keeps its value, so neither signals. The second stop()
  // finds nothing left to change.
  EXPECT_EQ(signals, (Counts{{"track", 1}, {"playing", 1}, {"label", 1}}));
}

// --- Lifetime ---

TEST_F(PlaybackControllerTest, AControllerDestroyedWhileItsWorkRunsIsLeftAlone) {
  catalogue_.answer("Artist Song", {{previewOf("song"), "Song", "Artist"}});
  catalogue_.holdReplies(true);
  PlaybackController& playback = makeScripted();
  playback.play(song("t0", "Song", "Artist", kSongID), false);
  waitForArmedPoll();
  ASSERT_TRUE(timer_.fire());  // a status script on its way
  playback.seek(12);           // a position script too
  playback.play(song("t1", "Song"), false);
  ASSERT_TRUE(waitUntil([&] { return catalogue_.requestCount() == 1; }));
  controller_.reset();
  // Released before the wait, so that the lookup can finish while the pools are drained.
  catalogue_.releaseHeldReplies();
  pools_->waitForDone();
  // The hand-backs of the finished work reach nobody.
  for (int turn = 0; turn < 5; ++turn)
    QCoreApplication::processEvents();
  EXPECT_EQ(players_.count(), 0u);
}

// --- The model's one controller ---

class PlaybackThroughTheModel : public AppModelTest {
 protected:
  AppModelOptions playbackOptions(bool demo) const {
    // The local variable already hides the member function of the same name within its own
    // initializer, so the call needs `this->`.
    AppModelOptions options = this->options(demo);
    options.musicScriptRunner = runner_.path();
    options.previewCatalogueBase = catalogue_.base();
    options.previewHttpClient = std::make_shared<CurlHttpClient>();
    options.audioPlayerFactory = players_.factory();
    options.playbackPollTimer = timer_.factory();
    return options;
  }

  TemporaryFolder scripts_;
  // Uses the folder declared above it, so the order of these two matters.
  ScriptedRunner runner_{scripts_.path()};
  FakeMusicCatalogue catalogue_;
  FakeAudioPlayers players_;
  ManualPollTimer timer_;
};

// The same song with a valid id is played in both rounds, so Demo mode alone decides between the
// Music app and a preview.
TEST_F(PlaybackThroughTheModel, TheModelsControllerPlaysThroughTheModelsOptions) {
  catalogue_.answer("Artist Song", {{previewOf("song"), "Song", "Artist"}});
  for (const bool demo : {false, true}) {
    SCOPED_TRACE(demo);
    AppModel& model = makeModel(playbackOptions(demo));
    PlaybackController& playback = model.playback();
    playback.play(song("t1", "Song", "Artist", kSongID), model.demo());
    // Either back end arms the timer once it has started, so one condition serves both rounds.
    ASSERT_TRUE(waitUntil([&] { return timer_.armed(); }));
    if (demo) {
      EXPECT_EQ(Peer::backend(playback), "avPlayer");
      EXPECT_EQ(players_.last().url, previewOf("song"));
    } else {
      EXPECT_EQ(Peer::backend(playback), "musicApp");
      EXPECT_THAT(runner_.log(), ElementsAre(std::string("play ") + kSongID));
    }
    playback.stop();
    destroyModel(model);
  }
  // Counted over both rounds: the Music app round must have added neither a player nor a request.
  EXPECT_EQ(players_.count(), 1u);
  EXPECT_EQ(catalogue_.requestCount(), 1u);
}

}  // namespace MERVANE_TEST_FILE_ID
