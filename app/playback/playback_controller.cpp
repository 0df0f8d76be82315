#include "app/playback/playback_controller.h"

namespace mervane {

PlaybackController::PlaybackController(QObject* parent) : QObject(parent) {}

void PlaybackController::stop() {
  if (!currentTrack_) return;
  currentTrack_.reset();
  Q_EMIT currentTrackChanged();
}

}  // namespace mervane
