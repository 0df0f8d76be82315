#include "app/views/track_glyph.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace mervane {

TrackGlyph::TrackGlyph(double size, QWidget* parent) : QWidget(parent), size_(size) {
  const int edge = static_cast<int>(size);
  setFixedSize(edge, edge);
  setAccessibleName(QString());
  setFocusPolicy(Qt::NoFocus);
}

void TrackGlyph::setTrack(const Track& track) {
  track_ = track;
  update();
}

void TrackGlyph::setImage(const QImage& image) {
  image_ = image;
  update();
}

QString TrackGlyph::letter(const Track& track) {
  const QString artist = QString::fromStdString(track.displayArtist());
  // Whole graphemes, so that a letter written with a combining mark keeps it.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, artist);
  qsizetype start = 0;
  for (qsizetype end = finder.toNextBoundary(); end != -1; start = end, end = finder.toNextBoundary()) {
    const QString grapheme = artist.mid(start, end - start);
    const char32_t first = grapheme.toUcs4().value(0);
    if (QChar::isLetterOrNumber(first)) return grapheme.toUpper();
  }
  return QStringLiteral("\u266A");
}

double TrackGlyph::cornerRadius(double size, bool withImage) {
  return std::max(size * (withImage ? 0.18 : 0.22), 5.0);
}

void TrackGlyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintTrackGlyph(painter, QRectF(0, 0, size_, size_), track_, image_, palette());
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
    // Scaled to fill the square, the overflow cut off evenly on both sides.
    const QImage scaled =
        image.scaled(rect.size().toSize(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QPointF offset((scaled.width() - rect.width()) / 2, (scaled.height() - rect.height()) / 2);
    painter.drawImage(rect.topLeft(), scaled, QRectF(offset, rect.size()));
    painter.setClipping(false);
    QColor border = palette.color(QPalette::Mid);
    border.setAlphaF(0.45f);
    painter.setPen(QPen(border, 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(0.25, 0.25, -0.25, -0.25), radius, radius);
  } else {
    const double radius = TrackGlyph::cornerRadius(size, false);
    QColor fill = palette.color(QPalette::WindowText);
    fill.setAlphaF(0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
    QFont font = painter.font();
    font.setPixelSize(std::max(1, static_cast<int>(size * 0.44)));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(palette.color(QPalette::PlaceholderText));
    painter.drawText(rect, Qt::AlignCenter, TrackGlyph::letter(track));
  }
  painter.restore();
}

}  // namespace mervane
