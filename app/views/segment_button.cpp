/*
 * Lets the style draw a checkable push button, recoloured while it is checked.
 */
#include "app/views/segment_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace mervane {

SegmentButton::SegmentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setCheckable(true);
  setAutoDefault(false);
}

void SegmentButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  if (isChecked()) {
    // Only this paint's option is recoloured; changing the widget's palette here would send a
    // palette change and ask for another repaint.
    option.palette.setColor(QPalette::Button, option.palette.color(QPalette::Highlight));
    option.palette.setColor(QPalette::ButtonText, option.palette.color(QPalette::HighlightedText));
  }
  painter.drawControl(QStyle::CE_PushButton, option);
}

}  // namespace mervane
