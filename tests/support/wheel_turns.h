#pragma once

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QCoreApplication>
#include <QPointF>
#include <QRectF>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

// Mouse wheel turns sent to a widget as the window system's would arrive at it.

namespace mervane::test {

// One notch of a mouse wheel, in eighths of a degree.
constexpr int kWheelNotch = 120;

// Turns the wheel by `notches` over the middle of `widget`: positive turns away from the user (up, to the
// previous item of a drop-down), negative towards the user (down). Returns whether a widget took the turn.
inline bool turnWheel(QWidget& widget, int notches) {
  const QPointF at = QRectF(widget.rect()).center();
  QWheelEvent wheel(at, widget.mapToGlobal(at), QPoint(), QPoint(0, notches * kWheelNotch), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&widget, &wheel);
  return wheel.isAccepted();
}

// What one notch over a drop-down did.
struct PickerTurn {
  int indexBefore = -1;
  int indexAfter = -1;
  // How far the scroll area's vertical bar moved, in the direction of the turn.
  int scrolled = 0;
};

// Turns the wheel one notch over `picker` in a direction both could move: down while the picker has an item
// after its current one, otherwise up, with `scroller` first put at the end that turn moves it away from.
// The picker is expected to be inside `scroller` (or inside what `scroller` scrolls).
inline PickerTurn turnWheelOver(QComboBox& picker, QAbstractScrollArea& scroller) {
  QScrollBar& bar = *scroller.verticalScrollBar();
  const bool down = picker.currentIndex() + 1 < picker.count();
  bar.setValue(down ? bar.minimum() : bar.maximum());
  PickerTurn turn;
  turn.indexBefore = picker.currentIndex();
  const int from = bar.value();
  turnWheel(picker, down ? -1 : 1);
  turn.indexAfter = picker.currentIndex();
  turn.scrolled = down ? bar.value() - from : from - bar.value();
  return turn;
}

}  // namespace mervane::test
