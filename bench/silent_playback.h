#pragma once

#include <optional>
#include <string>

#include "app/views/library/song_playback.h"

namespace mervane::bench {

// Playback for benchmarks of the song views: nothing is ever current or playing, and the toggles do nothing.
class SilentPlayback final : public SongPlayback {
 public:
  std::optional<std::string> currentTrackID() const override { return std::nullopt; }
  bool isPlayingTrack(const std::string&) const override { return false; }
  void togglePlay(const Track&, bool) override {}
  void togglePauseResume() override {}
};

}  // namespace mervane::bench
