#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QTimer>
#include <QWidget>

namespace mervane {

// An indeterminate progress indicator drawn in place: a ring of short spokes, the brightest of which steps
// round every kSpinnerStepMs. Views that show one repaint it on a timer of that interval.
inline constexpr int kSpinnerStepMs = 90;

// Draws the spinner centred in `area` (square: the smaller side) in `color`, its brightest spoke chosen by
// the current time. Main thread.
void paintSpinner(QPainter& painter, const QRectF& area, const QColor& color);

// A spinner of its own, `side` pixels square, turning while it is visible, in the palette's placeholder
// text colour. Main thread.
class SpinnerView final : public QWidget {
  Q_OBJECT

 public:
  explicit SpinnerView(int side, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer turn_;
};

}  // namespace mervane
