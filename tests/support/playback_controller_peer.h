/*
 * Lets tests read a PlaybackController's inner state and set parts of it without going through
 * playback itself. The class holds nothing of its own: its static functions work directly on the
 * controller passed in, which must befriend it for this to compile.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "app/playback/playback_controller.h"

namespace mervane::test {

// Reaches the playback controller's private state.
class PlaybackControllerTestPeer {
 public:
  // Makes the song current without playing it.
  static void makeCurrent(PlaybackController& playback, Track track) {
    // Only the current track changes; the backend and the polling flag keep their values.
    playback.currentTrack_ = std::move(track);
  }

  // "none", "musicApp" or "avPlayer".
  static std::string backend(const PlaybackController& playback) {
    switch (playback.backend_) {
      case PlaybackController::Backend::none:
        return "none";
      case PlaybackController::Backend::musicApp:
        return "musicApp";
      case PlaybackController::Backend::avPlayer:
        return "avPlayer";
    }
    return "?";
  }
  static bool polling(const PlaybackController& playback) { return playback.polling_; }
  static const std::optional<std::string>& activeApplePID(const PlaybackController& playback) {
    // This is a reference into the controller, so it shows later changes and must not outlive it.
    return playback.activeApplePID_;
  }
  static std::size_t cachedPreviewCount(const PlaybackController& playback) {
    return playback.previewURLCache_.size();
  }
  static std::optional<std::string> cachedPreview(const PlaybackController& playback, const std::string& id) {
    const auto found = playback.previewURLCache_.find(id);
    if (found == playback.previewURLCache_.end()) return std::nullopt;
    return found->second;
  }
  static void cachePreview(PlaybackController& playback, const std::string& id, const std::string& url) {
    // An id already cached gets the new URL, so the count grows only for a new id.
    playback.previewURLCache_.insert_or_assign(id, url);
  }
};

}  // namespace mervane::test
