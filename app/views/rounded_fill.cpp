/*
 * Fills the whole widget with a rounded shape, reading the palette at each paint so that a new
 * palette shows at the next repaint.
 */
#include "app/views/rounded_fill.h"

#include <QPainter>
#include <QPainterPath>

namespace mervane {

RoundedFill::RoundedFill(QPalette::ColorRole role, qreal opacity, QWidget* parent)
    : QWidget(parent), role_(role), opacity_(opacity) {}

void RoundedFill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = palette().color(role_);
  // Replaces the palette colour's own alpha.
  fill.setAlphaF(static_cast<float>(opacity_));
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 10, 10);
  painter.fillPath(shape, fill);
}

}  // namespace mervane
