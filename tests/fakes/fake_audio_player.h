#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/playback/audio_player.h"
#include "app/playback/poll_timer.h"

namespace mervane::test {

// What one fake preview player was asked and what it reports; the test sets the reports.
struct FakeAudioPlayerState {
  std::string url;
  bool destroyed = false;
  int plays = 0;
  int pauses = 0;
  std::vector<double> seeks;
  // Reports.
  double time = 0;
  std::optional<double> itemDuration;
  bool paused = true;
  // The registered end-of-item handler, if any.
  std::function<void()> endOfItem;

  // Runs the end-of-item handler as the player does when the item has played to its end.
  void reachEnd() const {
    if (endOfItem) endOfItem();
  }
};

// A preview player that makes no sound: play() and pause() set `paused`, seek() sets `time`.
class FakeAudioPlayer final : public AudioPlayer {
 public:
  explicit FakeAudioPlayer(std::shared_ptr<FakeAudioPlayerState> state) : state_(std::move(state)) {}
  ~FakeAudioPlayer() override { state_->destroyed = true; }

  void play() override {
    ++state_->plays;
    state_->paused = false;
  }
  void pause() override {
    ++state_->pauses;
    state_->paused = true;
  }
  void seek(double seconds) override {
    state_->seeks.push_back(seconds);
    state_->time = seconds;
  }
  double currentTime() const override { return state_->time; }
  std::optional<double> itemDuration() const override { return state_->itemDuration; }
  bool isPaused() const override { return state_->paused; }
  void setEndOfItemHandler(std::function<void()> handler) override { state_->endOfItem = std::move(handler); }

 private:
  std::shared_ptr<FakeAudioPlayerState> state_;
};

// Makes fake players and keeps the state of each, in the order made. Copies share the record.
class FakeAudioPlayers {
 public:
  AudioPlayerFactory factory() const {
    return [made = made_](const std::string& url) {
      auto state = std::make_shared<FakeAudioPlayerState>();
      state->url = url;
      made->push_back(state);
      return std::make_unique<FakeAudioPlayer>(state);
    };
  }

  std::size_t count() const { return made_->size(); }
  FakeAudioPlayerState& at(std::size_t index) const { return *made_->at(index); }
  FakeAudioPlayerState& last() const { return *made_->back(); }

 private:
  std::shared_ptr<std::vector<std::shared_ptr<FakeAudioPlayerState>>> made_ =
      std::make_shared<std::vector<std::shared_ptr<FakeAudioPlayerState>>>();
};

// A poll timer that ticks only when the test says so. Copies of the handle share the timer's state.
class ManualPollTimer {
 public:
  PollTimerFactory factory() const {
    return [state = state_] { return std::make_unique<Timer>(state); };
  }

  bool armed() const { return static_cast<bool>(state_->tick); }
  std::chrono::milliseconds interval() const { return state_->interval; }
  // Runs the pending tick, as the timer's expiry would; false when none is pending.
  bool fire() const {
    if (!state_->tick) return false;
    const std::function<void()> tick = std::move(state_->tick);
    state_->tick = nullptr;
    tick();
    return true;
  }

 private:
  struct State {
    std::function<void()> tick;
    std::chrono::milliseconds interval{0};
  };

  class Timer final : public PollTimer {
   public:
    explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Timer() override { state_->tick = nullptr; }
    void start(std::chrono::milliseconds interval, std::function<void()> tick) override {
      state_->interval = interval;
      state_->tick = std::move(tick);
    }
    void stop() override { state_->tick = nullptr; }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace mervane::test
