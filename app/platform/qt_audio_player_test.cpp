/*
 * Plays real files through the player that qtAudioPlayerFactory() makes and watches what it
 * reports. Each test writes a file into its temporary folder, hands the factory a file URL, sets
 * an end handler and calls play(). From then on waitUntil turns the event loop on the test's own
 * thread, so the player's state can move on while the test samples it. One test follows a
 * decodable sine to its end handler; the other expects undecodable bytes to read as paused with no
 * end reported.
 */
#include "app/platform/qt_audio_player.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>

#include "tests/support/temporary_folder.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

constexpr int kSampleRate = 44100;

// A bound for machines under load, not a measure: the sound plays for 1.5 s.
constexpr std::chrono::seconds kWaitBound(60);

// Runs the event loop until `condition` holds; false when the bound passed first.
bool waitUntil(const std::function<bool()>& condition, const std::function<void()>& eachTurn = {}) {
  const QDeadlineTimer deadline(kWaitBound);
  while (!condition()) {
    // Looked at after the condition has failed, so a condition that came true in the last turn
    // still counts even if the bound has passed.
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Also runs in the turn that makes the condition true, so it must cope with whatever the
    // events have just changed or destroyed.
    if (eachTurn) eachTurn();
  }
  return true;
}

// Lowest byte first: 44100 is 0xAC44, so size 4 appends 44 AC 00 00. Higher bytes are dropped
// without notice, and `size` may be at most 4, the width of the value.
void appendLittleEndian(std::string& bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i)
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes `seconds` of a 440 Hz sine as a mono 16-bit PCM WAV file.
void writeSineWav(const std::filesystem::path& path, double seconds) {
  const auto frames = static_cast<std::uint32_t>(seconds * kSampleRate);
  const std::uint32_t dataBytes = frames * 2;
  std::string bytes = "RIFF";
  // The RIFF size leaves out its own 8 leading bytes: 1.5 s gives 66150 frames, 132300 data bytes
  // and 132336 here.
  appendLittleEndian(bytes, 36 + dataBytes, 4);
  bytes += "WAVEfmt ";
  appendLittleEndian(bytes, 16, 4);
  appendLittleEndian(bytes, 1, 2);  // PCM
  appendLittleEndian(bytes, 1, 2);  // one channel
  appendLittleEndian(bytes, kSampleRate, 4);
  appendLittleEndian(bytes, kSampleRate * 2, 4);
  appendLittleEndian(bytes, 2, 2);
  appendLittleEndian(bytes, 16, 2);
  bytes += "data";
  appendLittleEndian(bytes, dataBytes, 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double sample = 0.3 * std::sin(2 * std::numbers::pi * 440.0 * i / kSampleRate);
    // Going through the signed type keeps the two's complement pattern: -1 becomes 0xFFFF. The
    // peak is about 9830, well inside 16 bits.
    appendLittleEndian(bytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(sample * 32767)), 2);
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string fileURL(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString().toStdString();
}

// Plays through the desktop's sound server; scripts/test starts one with a null sink and names it in
// PULSE_SERVER. Without a server the player would sit "playing" at 0:00 for ever, so the tests refuse to run.
class QtAudioPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no player is created.
    ASSERT_NE(::getenv("PULSE_SERVER"), nullptr)
        << "PULSE_SERVER is not set: these tests need a sound server (scripts/test starts one; locally run "
           "them through a session that starts `pulseaudio` with a null sink and exports PULSE_SERVER)";
  }

  test::TemporaryFolder folder_{"mervane-audio"};
};

TEST_F(QtAudioPlayerTest, PlaysAFileToItsEndThenReadsPausedAndMayBeDestroyedByTheEndHandler) {
  const auto wav = folder_.path() / "sine.wav";
  writeSineWav(wav, 1.5);
  std::unique_ptr<AudioPlayer> player = qtAudioPlayerFactory()(fileURL(wav));
  EXPECT_TRUE(player->isPaused()) << "a new player waits at the start";

  int ends = 0;
  std::optional<bool> pausedAtEnd;
  player->setEndOfItemHandler([&] {
    ++ends;
    // Read before the reset below, which leaves `player` null.
    pausedAtEnd = player->isPaused();
    // Destroys the player from inside its own handler, so nothing may use it after this statement.
    player.reset();
  });
  player->play();
  EXPECT_FALSE(player->isPaused());

  double furthest = 0;
  std::optional<double> duration;
  bool readPlaying = false;
  ASSERT_TRUE(waitUntil([&] { return ends > 0; },
                        [&] {
                          // The turn that delivers the end comes through here once more, with the
                          // player already gone.
                          if (!player) return;
                          furthest = std::max(furthest, player->currentTime());
                          if (!duration) duration = player->itemDuration();
                          readPlaying = readPlaying || !player->isPaused();
                        }))
      << "the end of the item was never reported; furthest time " << furthest << " s";

  EXPECT_EQ(pausedAtEnd, true);
  EXPECT_TRUE(readPlaying);
  EXPECT_GT(furthest, 0.5) << "the playhead never moved far";
  ASSERT_TRUE(duration.has_value());
  EXPECT_NEAR(*duration, 1.5, 0.05);
  // One more turn lets a second end report that is already queued arrive and be counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(ends, 1);
}

TEST_F(QtAudioPlayerTest, AFileThatCannotBeDecodedReadsPausedWithoutEnding) {
  const auto broken = folder_.path() / "broken.wav";
  std::ofstream(broken, std::ios::binary) << std::string(4096, '\x5A') << "not a sound";
  const std::unique_ptr<AudioPlayer> player = qtAudioPlayerFactory()(fileURL(broken));
  int ends = 0;
  player->setEndOfItemHandler([&] { ++ends; });
  player->play();

  EXPECT_TRUE(waitUntil([&] { return player->isPaused(); })) << "the broken file kept reading as playing";
  QCoreApplication::processEvents();
  EXPECT_EQ(ends, 0);
  EXPECT_FALSE(player->itemDuration().has_value());
}

}  // namespace MERVANE_TEST_FILE_ID
