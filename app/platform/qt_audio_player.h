#pragma once

#include "app/playback/audio_player.h"

namespace mervane {

// Makes preview players over Qt Multimedia: a QMediaPlayer streaming the address to the default audio
// output. A player reads paused unless it is playing, and also once the media player has stopped or reported
// an error, so a stream that breaks halts instead of playing on silently. The end of the media is the end
// of the item. Main thread of a QGuiApplication.
AudioPlayerFactory qtAudioPlayerFactory();

}  // namespace mervane
