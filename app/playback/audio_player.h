#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mervane {

// The player of one preview: a single item streamed from an address. Main thread only.
class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;

  virtual void play() = 0;
  virtual void pause() = 0;
  // Moves the playhead to `seconds` (finite, 0 or more) without waiting for the move.
  virtual void seek(double seconds) = 0;
  // The playhead in seconds; may be non-finite while the player knows nothing yet.
  virtual double currentTime() const = 0;
  // The item's length in seconds; none while it is not known.
  virtual std::optional<double> itemDuration() const = 0;
  // True while playback stands still: before play(), after pause(), once the item has stopped or failed.
  // Waiting for data (buffering) while asked to play reads false.
  virtual bool isPaused() const = 0;
  // Registers `handler`, called on the main thread whenever the item has played to its end; an empty
  // function removes the registration.
  virtual void setEndOfItemHandler(std::function<void()> handler) = 0;
};

// Makes a player for the item at `url`. The player waits at the start, reading paused, until play().
using AudioPlayerFactory = std::function<std::unique_ptr<AudioPlayer>(const std::string& url)>;

// A player that makes no sound, stays at 0 and always reads paused.
std::unique_ptr<AudioPlayer> makeSilentAudioPlayer();

}  // namespace mervane
