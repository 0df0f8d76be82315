/*
 * Draws a focus outline over another widget and keeps it in place by watching that widget's
 * events. Each event that can change focus, size or stacking leads to follow(), which sets
 * geometry, order and visibility afresh.
 */
#include "app/views/focus_ring.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace mervane {

FocusRing::FocusRing(QWidget& target) : QWidget(&target), target_(target) {
  setObjectName(QStringLiteral("focusRing"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  target_.installEventFilter(this);
  follow();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &target_) {
    switch (event->type()) {
      case QEvent::FocusIn:
      case QEvent::FocusOut:
      case QEvent::Resize:
      case QEvent::Show:
      // A new child is stacked on top, so the ring has to be raised again.
      case QEvent::ChildAdded:
        follow();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FocusRing::follow() {
  setGeometry(target_.rect());
  // Over the target's viewport and scroll bars, which are its children too.
  raise();
  setVisible(target_.hasFocus());
}

void FocusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(palette().color(QPalette::Active, QPalette::Highlight), kWidth);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // A pen is centred on its path; moving the path in by half the width keeps the line inside the
  // widget.
  const qreal inset = kWidth / 2.0;
  painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 4, 4);
}

}  // namespace mervane
