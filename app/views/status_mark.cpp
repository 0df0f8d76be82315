/*
 * Draws a small dot at the left edge of a widget and keeps a line-clamped label to its right. The
 * label holds the text, while the dot's colour lives here and is read at each paint. The size hint
 * measures the text with the label's own font, so the hint follows what the label shows.
 */
#include "app/views/status_mark.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>

#include "app/views/display_prefix.h"

namespace mervane {

StatusMark::StatusMark(const QString& text, const QColor& color, QWidget* parent)
    : QWidget(parent), color_(color), label_(new LineClampedLabel(kMaximumLines, this)) {
  auto* row = new QHBoxLayout(this);
  // Leaves 8 for the dot and 6 as a gap, so the label does not cover what paintEvent draws.
  row->setContentsMargins(8 + 6, 0, 0, 0);
  row->setSpacing(0);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label_->setFullText(text);
  row->addWidget(label_);
}

void StatusMark::set(const QString& text, const QColor& color) {
  if (label_->fullText() != text) label_->setFullText(text);
  if (color_ != color) {
    color_ = color;
    update();
  }
}

QSize StatusMark::sizeHint() const {
  const QFontMetrics metrics = label_->fontMetrics();
  const int roomy = std::max(metrics.averageCharWidth(), metrics.horizontalAdvance(QLatin1Char('x'))) * 80;
  // Measured as the label wraps it, so that a text given this width keeps to one line.
  const QString start = displayPrefix(label_->fullText(), kDisplayLineLength);
  // A single long word can measure wider than the box it is wrapped in, so the width is capped at
  // `roomy` again.
  const int width = std::min(
      roomy, metrics.boundingRect(0, 0, roomy, 2000, Qt::AlignLeft | Qt::TextWordWrap, start).width());
  const QMargins margins = layout()->contentsMargins();
  const int labelWidth = width + label_->contentsMargins().left() + label_->contentsMargins().right();
  return {margins.left() + labelWidth + margins.right(),
          std::min(label_->heightForWidth(labelWidth), label_->maximumHeight())};
}

void StatusMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color_);
  painter.drawEllipse(QRectF(0, height() / 2.0 - 4, 8, 8));
}

}  // namespace mervane
