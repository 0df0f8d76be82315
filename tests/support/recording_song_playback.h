#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/views/library/song_playback.h"

// Playback that plays nothing: the test sets the current and playing song (`set` tells of it), and every
// toggle is written down as "play <id> demo|normal" or "pauseResume".

namespace mervane::test {

class RecordingSongPlayback final : public SongPlayback {
 public:
  std::optional<std::string> currentTrackID() const override { return current; }
  bool isPlayingTrack(const std::string& trackID) const override { return playing && current == trackID; }
  void togglePlay(const Track& track, bool demo) override {
    calls.push_back("play " + track.id + (demo ? " demo" : " normal"));
  }
  void togglePauseResume() override { calls.push_back("pauseResume"); }
  // Makes `id` current, playing or not, and tells of the change.
  void set(std::optional<std::string> id, bool isPlaying) {
    current = std::move(id);
    playing = isPlaying;
    Q_EMIT changed();
  }

  std::optional<std::string> current;
  bool playing = false;
  std::vector<std::string> calls;
};

}  // namespace mervane::test
