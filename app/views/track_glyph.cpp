/*
 * Paints a song's square thumbnail, from its artwork or else a letter, and fetches the artwork
 * while the widget is visible. The artwork key made from the track decides whether a new song
 * drops the image and the running load. Becoming visible, or a new key while visible, leads to
 * requestArtwork, whose callback passes the image to setImage, which asks for a repaint.
 * paintEvent keeps a scaled copy and hands it to the free painting function.
 */
#include "app/views/track_glyph.h"

#include <QHideEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

#include "app/playback/artwork_key.h"

namespace mervane {

TrackGlyph::TrackGlyph(double size, QWidget* parent) : QWidget(parent), size_(size) {
  const int edge = static_cast<int>(size);
  setFixedSize(edge, edge);
  setAccessibleName(QString());
  setFocusPolicy(Qt::NoFocus);
}

// Computes the key from the track already held, so the store may be set before or after the track.
void TrackGlyph::setArtworkStore(ArtworkStore* store) {
  store_ = store;
  key_ = store_ ? artworkCacheKey(track_) : std::string();
  if (store_ && isVisible()) requestArtwork();
}

void TrackGlyph::setTrack(const Track& track) {
  track_ = track;
  if (store_) {
    std::string key = artworkCacheKey(track_);
    if (key != key_) {
      key_ = std::move(key);
      // Load and image must both be gone before requestArtwork, which returns early while either
      // is there.
      load_.reset();
      setImage(QImage());
      if (isVisible()) requestArtwork();
    }
  }
  update();
}

void TrackGlyph::setImage(const QImage& image) {
  image_ = image;
  // paintEvent compares only the width of the scaled copy, so a stale one would go on showing the
  // old image.
  scaled_ = QImage();
  update();
}

void TrackGlyph::requestArtwork() {
  if (!store_ || load_ || !image_.isNull()) return;
  // An image in memory comes before loadImage returns (and the handle is empty); a load ends in the callback.
  std::unique_ptr<ArtworkLoad> load(new ArtworkLoad(store_->loadImage(track_, key_, [this](QImage image) {
    // Cleared even when the image is null, so that the next show can try again.
    load_.reset();
    if (!image.isNull()) setImage(image);
  })));
  if (image_.isNull()) load_ = std::move(load);
}

void TrackGlyph::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  requestArtwork();
}

void TrackGlyph::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // With the load dropped and no image held, the next showEvent starts afresh.
  load_.reset();
}

QString TrackGlyph::letter(const Track& track) {
  const QString artist = QString::fromStdString(track.displayArtist());
  // Whole graphemes, so that a letter written with a combining mark keeps it.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, artist);
  qsizetype start = 0;
  // Leading punctuation is skipped by the first code point of each grapheme: "(hed)" gives "H",
  // "!!!" gives the note.
  for (qsizetype end = finder.toNextBoundary(); end != -1; start = end, end = finder.toNextBoundary()) {
    const QString grapheme = artist.mid(start, end - start);
    const char32_t first = grapheme.toUcs4().value(0);
    if (QChar::isLetterOrNumber(first)) return grapheme.toUpper();
  }
  return QStringLiteral("\u266A");
}

double TrackGlyph::cornerRadius(double size, bool withImage) {
  // An edge of 120 gives 21.6 with artwork and 26.4 without; an edge of 20 gives 5 for both.
  return std::max(size * (withImage ? 0.18 : 0.22), 5.0);
}

void TrackGlyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!image_.isNull()) {
    const int pixels = static_cast<int>(std::lround(size_ * devicePixelRatioF()));
    if (scaled_.width() != pixels) scaled_ = glyphImage(image_, pixels);
  }
  paintTrackGlyph(painter, QRectF(0, 0, size_, size_), track_, image_.isNull() ? image_ : scaled_, palette());
}

QImage glyphImage(const QImage& image, int pixelSide) {
  if (image.isNull() || pixelSide <= 0) return QImage();
  const QImage scaled =
      image.scaled(QSize(pixelSide, pixelSide), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  // A 300 by 200 image for 60 pixels is scaled to 90 by 60, then copied from x = 15, y = 0.
  return scaled.copy((scaled.width() - pixelSide) / 2, (scaled.height() - pixelSide) / 2, pixelSide,
                     pixelSide);
}

void paintTrackGlyph(QPainter& painter, const QRectF& rect, const Track& track, const QImage& image,
                     const QPalette& palette) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double size = rect.width();
  QPainterPath shape;
  if (!image.isNull()) {
    const double radius = TrackGlyph::cornerRadius(size, true);
    shape.addRoundedRect(rect, radius, radius);
    painter.setClipPath(shape);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int pixels = static_cast<int>(std::lround(size * ratio));
    if (image.width() == pixels && image.height() == pixels)
      painter.drawImage(rect, image);
    else
      painter.drawImage(rect, glyphImage(image, pixels));
    painter.setClipping(false);
    QColor border = palette.color(QPalette::Mid);
    border.setAlphaF(0.45f);
    painter.setPen(QPen(border, 0.5));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, so the stroke stays inside the square.
    painter.drawRoundedRect(rect.adjusted(0.25, 0.25, -0.25, -0.25), radius, radius);
  } else {
    const double radius = TrackGlyph::cornerRadius(size, false);
    QColor fill = palette.color(QPalette::WindowText);
    fill.setAlphaF(0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
    QFont font = painter.font();
    // An edge of 120 gives 52 pixels; the floor of 1 keeps the size valid for tiny squares.
    font.setPixelSize(std::max(1, static_cast<int>(size * 0.44)));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(palette.color(QPalette::PlaceholderText));
    painter.drawText(rect, Qt::AlignCenter, TrackGlyph::letter(track));
  }
  painter.restore();
}

}  // namespace mervane
