#pragma once

#include <QImage>
#include <QPalette>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "app/playback/artwork_store.h"
#include "core/model/track.h"

class QPainter;

namespace mervane {

// A square thumbnail of a song: its album artwork when an image is given, otherwise a letter on a faint
// rounded square. Painted by `paintTrackGlyph` so that list delegates draw it without a widget per row;
// `TrackGlyph` is the widget for places that show one song; given the artwork store, it shows an image in
// memory at once and otherwise loads the song's artwork while it is shown. Main thread.
class TrackGlyph final : public QWidget {
  Q_OBJECT

 public:
  explicit TrackGlyph(double size, QWidget* parent = nullptr);

  // Where the glyph takes its artwork from; none: it shows the image it is given. The store outlives the
  // glyph.
  void setArtworkStore(ArtworkStore* store);
  // A song under another artwork key drops the image (the letter shows until the new one arrives) and the
  // load of the old key.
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
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Takes the image from memory, or starts its load, unless it is already shown or loading.
  void requestArtwork();

  double size_;
  Track track_;
  QImage image_;
  // The image scaled and cropped to the glyph's pixels, made once per image.
  QImage scaled_;
  ArtworkStore* store_ = nullptr;
  std::string key_;
  // The running load; none while nothing loads.
  std::unique_ptr<ArtworkLoad> load_;
};

// The part of `image` a glyph of `pixelSide` device pixels shows: scaled to fill the square, the overflow
// cut off evenly on both sides. Kept by those who paint one image often, so that painting does not scale.
QImage glyphImage(const QImage& image, int pixelSide);

// Draws the thumbnail into the square `rect` with the colours of `palette`. An image already of the square's
// device pixels (see `glyphImage`) is drawn as it is; any other is scaled first.
void paintTrackGlyph(QPainter& painter, const QRectF& rect, const Track& track, const QImage& image,
                     const QPalette& palette);

}  // namespace mervane
