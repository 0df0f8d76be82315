#pragma once

#include <QObject>
#include <optional>

#include "core/model/track.h"

namespace mervane {

namespace test {
class PlaybackControllerTestPeer;
}

// Plays songs and previews for the main window; bound to the main thread. It starts with nothing playing.
class PlaybackController final : public QObject {
  Q_OBJECT

 public:
  explicit PlaybackController(QObject* parent = nullptr);

  // The song being played or paused.
  const std::optional<Track>& currentTrack() const { return currentTrack_; }

  // Ends playback at once and clears the current song. Never fails.
  void stop();

 Q_SIGNALS:
  void currentTrackChanged();

 private:
  friend class test::PlaybackControllerTestPeer;

  std::optional<Track> currentTrack_;
};

}  // namespace mervane
