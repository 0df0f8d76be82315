#pragma once

#include <QImage>
#include <QPalette>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "core/model/track.h"

class QPainter;

namespace mervane {

// A square thumbnail of a song: its album artwork when an image is given, otherwise a letter on a faint
// rounded square. Painted by `paintTrackGlyph` so that list delegates draw it without a widget per row;
// `TrackGlyph` is the widget for places that show one song. Main thread.
class TrackGlyph final : public QWidget {
  Q_OBJECT

 public:
  explicit TrackGlyph(double size, QWidget* parent = nullptr);

  void setTrack(const Track& track);
  // The artwork to show; a null image shows the letter.
  void setImage(const QImage& image);

  const Track& track() const { return track_; }
  const QImage& image() const { return image_; }

  // The placeholder letter: the first letter or digit of the trimmed artist ("Unknown Artist" when
  // blank), upper-cased; "♪" when there is none.
  static QString letter(const Track& track);
  // The corner radius of the rounded square: 18 % of the edge for artwork, 22 % for the letter, never
  // under 5.
  static double cornerRadius(double size, bool withImage);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double size_;
  Track track_;
  QImage image_;
};

// Draws the thumbnail into the square `rect` with the colours of `palette`.
void paintTrackGlyph(QPainter& painter, const QRectF& rect, const Track& track, const QImage& image,
                     const QPalette& palette);

}  // namespace mervane
