#include "app/playback/playback_controller.h"

#include <gtest/gtest.h>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

TEST(PlaybackController, StartsWithNothingPlayingAndStopIsHarmless) {
  PlaybackController playback;
  int changes = 0;
  QObject::connect(&playback, &PlaybackController::currentTrackChanged, [&] { ++changes; });
  EXPECT_EQ(playback.currentTrack(), std::nullopt);
  playback.stop();
  EXPECT_EQ(playback.currentTrack(), std::nullopt);
  EXPECT_EQ(changes, 0);
}

}  // namespace MERVANE_TEST_FILE_ID
