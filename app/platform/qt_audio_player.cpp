#include "app/platform/qt_audio_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QMetaObject>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <utility>

namespace mervane {

namespace {

// Positions beyond this many milliseconds (about 285 years) are cut before they become an integer.
constexpr double kLongestPositionMs = 9e15;

class QtAudioPlayer final : public AudioPlayer {
 public:
  explicit QtAudioPlayer(const std::string& url) {
    player_.setAudioOutput(&output_);
    // The handler runs from the event loop, never inside the media player's own signal, so that it may
    // destroy this player; a call still queued when the player goes is dropped with it.
    QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, &player_,
                     [this](QMediaPlayer::MediaStatus status) {
                       if (status != QMediaPlayer::EndOfMedia) return;
                       QMetaObject::invokeMethod(
                           &player_,
                           [this] {
                             if (const auto handler = endOfItem_) handler();
                           },
                           Qt::QueuedConnection);
                     });
    player_.setSource(QUrl(QString::fromStdString(url)));
  }

  void play() override { player_.play(); }
  void pause() override { player_.pause(); }

  void seek(double seconds) override {
    if (!std::isfinite(seconds)) return;
    const double ms = std::clamp(seconds * 1000.0, 0.0, kLongestPositionMs);
    player_.setPosition(static_cast<qint64>(std::llround(ms)));
  }

  double currentTime() const override { return static_cast<double>(player_.position()) / 1000.0; }

  std::optional<double> itemDuration() const override {
    const qint64 ms = player_.duration();
    if (ms <= 0) return std::nullopt;
    return static_cast<double>(ms) / 1000.0;
  }

  bool isPaused() const override {
    return player_.playbackState() != QMediaPlayer::PlayingState || player_.error() != QMediaPlayer::NoError;
  }

  void setEndOfItemHandler(std::function<void()> handler) override { endOfItem_ = std::move(handler); }

 private:
  // Declared before the media player, which refers to it, so that it outlives it.
  QAudioOutput output_;
  QMediaPlayer player_;
  std::function<void()> endOfItem_;
};

}  // namespace

AudioPlayerFactory qtAudioPlayerFactory() {
  return [](const std::string& url) -> std::unique_ptr<AudioPlayer> {
    return std::make_unique<QtAudioPlayer>(url);
  };
}

}  // namespace mervane
