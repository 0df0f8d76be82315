#pragma once

#include <memory>
#include <string>

#include "app/model/app_model_options.h"
#include "core/connectors/http_client.h"
#include "tests/fakes/fake_audio_player.h"
#include "tests/fakes/fake_music_catalogue.h"

namespace mervane::test {

// Keeps a model's playback away from every service and the sound card: it has no catalogue client (no
// preview is found), a script runner that cannot start (no Music app) and silent players.
inline void keepPlaybackOffline(AppModelOptions& options) {
  options.previewHttpClient = nullptr;
  options.musicScriptRunner = "/nonexistent/mervane-script-runner";
  options.audioPlayerFactory = nullptr;
}

// A model's playback on fakes: the fake catalogue, fake players, a poll timer the test fires, and the script
// runner at `runnerPath` (by default none that can start).
class PlaybackFakes {
 public:
  FakeMusicCatalogue catalogue;
  FakeAudioPlayers players;
  ManualPollTimer pollTimer;
  std::string runnerPath = "/nonexistent/mervane-script-runner";

  // Points the options at these fakes; they must outlive the model.
  void applyTo(AppModelOptions& options) const {
    options.musicScriptRunner = runnerPath;
    options.previewCatalogueBase = catalogue.base();
    options.previewHttpClient = std::make_shared<CurlHttpClient>();
    options.audioPlayerFactory = players.factory();
    options.playbackPollTimer = pollTimer.factory();
  }
  std::function<void(AppModelOptions&)> adjuster() const {
    return [this](AppModelOptions& options) { applyTo(options); };
  }
};

}  // namespace mervane::test
