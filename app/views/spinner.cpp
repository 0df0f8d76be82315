/*
 * Draws the ring from the clock alone, with no stored frame, so spinners painted at the same
 * moment show the same step. SpinnerView only asks for repaints at the step interval.
 */
#include "app/views/spinner.h"

#include <QDateTime>
#include <QLineF>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace mervane {

void paintSpinner(QPainter& painter, const QRectF& area, const QColor& color) {
  constexpr int kSpokes = 8;
  const double side = std::min(area.width(), area.height());
  if (side <= 0) return;
  const QPointF centre = area.center();
  const double outer = side / 2.0;
  const double inner = outer * 0.45;
  // One round takes 8 * 90 = 720 ms.
  const int lead = static_cast<int>((QDateTime::currentMSecsSinceEpoch() / kSpinnerStepMs) % kSpokes);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  for (int spoke = 0; spoke < kSpokes; ++spoke) {
    // The spokes behind the brightest fade out, a quarter of the opacity remaining for the faintest.
    const int behind = (lead - spoke + kSpokes) % kSpokes;
    QColor tint = color;
    // With the lead at 2, spoke 5 is (2 - 5 + 8) % 8 = 5 behind and keeps 1 - 0.75 * 5 / 7, about
    // 46 % of the colour's own opacity.
    tint.setAlphaF(color.alphaF() * (1.0 - 0.75 * behind / (kSpokes - 1)));
    QPen pen(tint, std::max(1.5, side / 9.0));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Spoke 0 points up; as y grows downwards, higher numbers run clockwise.
    const double angle = 2.0 * std::numbers::pi * spoke / kSpokes - std::numbers::pi / 2.0;
    const QPointF direction(std::cos(angle), std::sin(angle));
    // Half the pen's width is held back so the round cap ends at the outer radius.
    painter.drawLine(QLineF(centre + direction * inner, centre + direction * (outer - pen.widthF() / 2.0)));
  }
  painter.restore();
}

SpinnerView::SpinnerView(int side, QWidget* parent) : QWidget(parent) {
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  turn_.setInterval(kSpinnerStepMs);
  connect(&turn_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void SpinnerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSpinner(painter, QRectF(rect()), palette().color(QPalette::PlaceholderText));
}

// The timer runs only between show and hide, so a hidden spinner causes no repaints.
void SpinnerView::showEvent(QShowEvent* event) {
  turn_.start();
  QWidget::showEvent(event);
}

void SpinnerView::hideEvent(QHideEvent* event) {
  turn_.stop();
  QWidget::hideEvent(event);
}

}  // namespace mervane
