/*
 * Removes a list's own frame and lays a see-through child over it that paints the border. The
 * child filters the list's events to keep to its size, and the list owns it as its parent.
 */
#include "app/views/panel_list.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace mervane {
namespace {

// Drawn by a transparent child on top of the list, so that the list's own painting stays untouched.
class PanelBorder final : public QWidget {
 public:
  explicit PanelBorder(QAbstractScrollArea* list) : QWidget(list) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(list->rect());
    list->installEventFilter(this);
    raise();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      setGeometry(static_cast<QWidget*>(watched)->rect());
      // Raised again so that the border stays above the list's other children.
      raise();
    }
    // The event is not consumed, so the list still handles its own resize.
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

}  // namespace

void applyPanelListLook(QAbstractScrollArea* list) {
  list->setFrameShape(QFrame::NoFrame);
  new PanelBorder(list);
}

}  // namespace mervane
