#pragma once

#include <optional>
#include <string>

#include "core/model/track.h"

namespace mervane {

class PlaybackController;

// What the song list asks of playback: which song is current and playing, and the two toggles. Main
// thread.
class SongPlayback {
 public:
  virtual ~SongPlayback() = default;

  virtual std::optional<std::string> currentTrackID() const = 0;
  virtual bool isPlayingTrack(const std::string& trackID) const = 0;
  // Pauses or resumes the song when it is current, else starts it.
  virtual void togglePlay(const Track& track, bool demo) = 0;
  virtual void togglePauseResume() = 0;
};

// Playback through the model's controller. The controller does not play yet: nothing is ever playing and
// the toggles do nothing.
class ControllerPlayback final : public SongPlayback {
 public:
  explicit ControllerPlayback(PlaybackController& controller) : controller_(controller) {}

  std::optional<std::string> currentTrackID() const override;
  bool isPlayingTrack(const std::string& trackID) const override;
  void togglePlay(const Track& track, bool demo) override;
  void togglePauseResume() override;

 private:
  PlaybackController& controller_;
};

}  // namespace mervane
