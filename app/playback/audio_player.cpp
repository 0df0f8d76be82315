/*
 * Answers for an AudioPlayer where none can be made: commands do nothing, and reading paused ends
 * the controller's polling at its first look.
 */
#include "app/playback/audio_player.h"

namespace mervane {

namespace {

class SilentAudioPlayer final : public AudioPlayer {
 public:
  void play() override {}
  void pause() override {}
  void seek(double) override {}
  double currentTime() const override { return 0; }
  std::optional<double> itemDuration() const override { return std::nullopt; }
  bool isPaused() const override { return true; }
  // The handler is not kept, so it never runs.
  void setEndOfItemHandler(std::function<void()>) override {}
};

}  // namespace

std::unique_ptr<AudioPlayer> makeSilentAudioPlayer() {
  return std::make_unique<SilentAudioPlayer>();
}

}  // namespace mervane
