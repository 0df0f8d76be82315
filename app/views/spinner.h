#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>

namespace mervane {

// An indeterminate progress indicator drawn in place: a ring of short spokes, the brightest of which steps
// round every kSpinnerStepMs. Views that show one repaint it on a timer of that interval.
inline constexpr int kSpinnerStepMs = 90;

// Draws the spinner centred in `area` (square: the smaller side) in `color`, its brightest spoke chosen by
// the current time. Main thread.
void paintSpinner(QPainter& painter, const QRectF& area, const QColor& color);

}  // namespace mervane
