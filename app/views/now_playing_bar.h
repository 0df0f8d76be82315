#pragma once

#include <QLabel>
#include <QSlider>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include "app/views/elided_label.h"
#include "core/model/track.h"

namespace mervane {

class AppModel;
class TrackGlyph;

// The bar over the status bar while the playback controller holds a song: the song's glyph, title (with the
// source capsule while there is a source) and artist line, Back 10 s, Play/Pause and Forward 10 s, the
// elapsed time, a position slider and the length, the playback error in orange, and Stop, on one row where
// the width allows; in a narrower bar the error, and then the position too, move to lines of their own under
// the row, so that nothing overlaps, the song text keeps its least width and the error stays whole where
// the bar has room for it. Built for one song; the window builds a new bar for another one. Each of the
// controller's signals updates only the widgets that show that property, so a tick of the playhead moves the
// time text and the slider and nothing else. Every value the user gives the slider (each step of a drag)
// seeks; values set from the controller never do. Main thread.
class NowPlayingBar final : public QWidget {
  Q_OBJECT

 public:
  NowPlayingBar(Track track, AppModel& model, QWidget* parent = nullptr);

  const Track& track() const { return track_; }

  // Minutes and seconds ("%d:%02d") of the whole seconds not above `seconds`, with no hour field: 61 gives
  // "1:01", 4500 gives "75:00". Negative values and values that are not finite give "0:00"; values above
  // 10⁹ s count as 10⁹ s.
  static QString formatSeconds(double seconds);
  // `seconds` as milliseconds for the slider, within 0…INT_MAX (0 for a value that is not finite).
  static int sliderMilliseconds(double seconds);

 private:
  void showTexts();
  void showSource();
  void showPlaying();
  void showTime();
  void showDuration();
  void showError();
  void sliderMoved(int milliseconds);

  Track track_;
  AppModel& model_;
  TrackGlyph* glyph_ = nullptr;
  ElidedLabel* title_ = nullptr;
  QLabel* source_ = nullptr;
  ElidedLabel* artist_ = nullptr;
  QToolButton* back_ = nullptr;
  QToolButton* playPause_ = nullptr;
  QToolButton* forward_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QSlider* position_ = nullptr;
  QLabel* length_ = nullptr;
  ElidedLabel* error_ = nullptr;
  QToolButton* stop_ = nullptr;
};

}  // namespace mervane
