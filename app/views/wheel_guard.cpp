#include "app/views/wheel_guard.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QWheelEvent>
#include <QWidget>

namespace mervane {

namespace {

QWidget* guardedBox(QObject* object) {
  if (auto* combo = qobject_cast<QComboBox*>(object)) return combo;
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(object)) return spin;
  return nullptr;
}

// Offers the wheel to each widget around `box` in turn, outwards, until one takes it: the path Qt gives an
// event the box left, taken here step by step so that it holds for a wheel sent by the program (which Qt
// hands to its receiver alone) as well as for one from the window system. A scroll area takes it at its
// viewport, which lies on that path.
void passOn(QWidget& box, const QWheelEvent& wheel) {
  QPointF at = wheel.position();
  for (QWidget* from = &box; !from->isWindow() && !from->testAttribute(Qt::WA_NoMousePropagation);) {
    QWidget* to = from->parentWidget();
    if (to == nullptr) return;
    at = from->mapToParent(at);
    QWheelEvent passed(at, wheel.globalPosition(), wheel.pixelDelta(), wheel.angleDelta(), wheel.buttons(),
                       wheel.modifiers(), wheel.phase(), wheel.inverted(), wheel.source(),
                       wheel.pointingDevice());
    passed.setTimestamp(wheel.timestamp());
    if (QCoreApplication::sendEvent(to, &passed) && passed.isAccepted()) return;
    from = to;
  }
}

}  // namespace

WheelGuard::WheelGuard(QCoreApplication& application) : application_(application) {
  application_.installEventFilter(this);
}

WheelGuard::~WheelGuard() {
  application_.removeEventFilter(this);
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::Wheel && type != QEvent::Polish) return false;
  QWidget* box = guardedBox(watched);
  if (box == nullptr) return false;
  if (type == QEvent::Polish) {
    // Qt gives the focus to a box with the wheel policy before any filter sees the wheel.
    if (box->focusPolicy() == Qt::WheelFocus) box->setFocusPolicy(Qt::StrongFocus);
    return false;
  }
  if (box->hasFocus()) return false;
  passOn(*box, static_cast<const QWheelEvent&>(*event));
  // Taken here whatever became of it, so that Qt does not offer it to the same widgets again.
  event->accept();
  return true;
}

}  // namespace mervane
