#include "app/views/library/song_playback.h"

#include "app/playback/playback_controller.h"

namespace mervane {

std::optional<std::string> ControllerPlayback::currentTrackID() const {
  if (const auto& current = controller_.currentTrack()) return current->id;
  return std::nullopt;
}

bool ControllerPlayback::isPlayingTrack(const std::string&) const {
  return false;
}

void ControllerPlayback::togglePlay(const Track&, bool) {}

void ControllerPlayback::togglePauseResume() {}

}  // namespace mervane
