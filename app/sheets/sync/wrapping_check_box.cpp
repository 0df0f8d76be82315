/*
 * Joins a QCheckBox without text of its own to a word-wrapping QLabel, and turns left clicks on
 * the label into clicks on the box through an event filter.
 */
#include "app/sheets/sync/wrapping_check_box.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>

namespace mervane {

WrappingCheckBox::WrappingCheckBox(QWidget* parent)
    : QWidget(parent), box_(new QCheckBox(this)), label_(new QLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(box_, 0, Qt::AlignTop);
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setBuddy(box_);
  label_->installEventFilter(this);
  row->addWidget(label_, 1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void WrappingCheckBox::setText(const QString& text) {
  label_->setText(text);
  box_->setAccessibleName(text);
}

bool WrappingCheckBox::eventFilter(QObject* watched, QEvent* event) {
  // A press dragged off the label and released outside it toggles nothing. click() emits the box's
  // signals as a real click does, and leaves a disabled box alone.
  if (watched == label_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
      label_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
    box_->click();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace mervane
