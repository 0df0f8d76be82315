/*
 * Forwards the questions and toggles of SongPlayback to the playback controller and keeps no
 * playback state of its own. The constructor chains two controller signals to `changed`, so a
 * listener hears one signal whichever fired, and hears it twice when both do.
 */
#include "app/views/library/song_playback.h"

#include "app/playback/playback_controller.h"

namespace mervane {

ControllerPlayback::ControllerPlayback(PlaybackController& controller) : controller_(controller) {
  connect(&controller_, &PlaybackController::currentTrackChanged, this, &SongPlayback::changed);
  connect(&controller_, &PlaybackController::isPlayingChanged, this, &SongPlayback::changed);
}

std::optional<std::string> ControllerPlayback::currentTrackID() const {
  if (const auto& current = controller_.currentTrack()) return current->id;
  return std::nullopt;
}

bool ControllerPlayback::isPlayingTrack(const std::string& trackID) const {
  return controller_.isPlayingTrack(trackID);
}

void ControllerPlayback::togglePlay(const Track& track, bool demo) {
  controller_.togglePlay(track, demo);
}

void ControllerPlayback::togglePauseResume() {
  controller_.togglePauseResume();
}

}  // namespace mervane
