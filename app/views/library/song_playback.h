#pragma once

#include <QObject>
#include <optional>
#include <string>

#include "core/model/track.h"

namespace mervane {

class PlaybackController;

// What the song list and the inspector ask of playback: which song is current and playing, and the two
// toggles. `changed` tells of a new current song or a new playing flag, never of the playhead moving. Main
// thread.
class SongPlayback : public QObject {
  Q_OBJECT

 public:
  ~SongPlayback() override = default;

  virtual std::optional<std::string> currentTrackID() const = 0;
  virtual bool isPlayingTrack(const std::string& trackID) const = 0;
  // Pauses or resumes the song when it is current, else starts it.
  virtual void togglePlay(const Track& track, bool demo) = 0;
  virtual void togglePauseResume() = 0;

 Q_SIGNALS:
  void changed();
};

// Playback through the model's controller, which outlives it.
class ControllerPlayback final : public SongPlayback {
  Q_OBJECT

 public:
  explicit ControllerPlayback(PlaybackController& controller);

  std::optional<std::string> currentTrackID() const override;
  bool isPlayingTrack(const std::string& trackID) const override;
  void togglePlay(const Track& track, bool demo) override;
  void togglePauseResume() override;

 private:
  PlaybackController& controller_;
};

}  // namespace mervane
