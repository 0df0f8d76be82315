#include "app/views/status_mark.h"

#include <QHBoxLayout>
#include <QPainter>

namespace mervane {

StatusMark::StatusMark(const QString& text, const QColor& color, QWidget* parent)
    : QWidget(parent), color_(color), label_(new QLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8 + 6, 0, 0, 0);
  row->setSpacing(0);
  label_->setTextFormat(Qt::PlainText);
  label_->setText(text);
  row->addWidget(label_);
}

void StatusMark::set(const QString& text, const QColor& color) {
  if (label_->text() != text) label_->setText(text);
  if (color_ != color) {
    color_ = color;
    update();
  }
}

void StatusMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color_);
  painter.drawEllipse(QRectF(0, height() / 2.0 - 4, 8, 8));
}

}  // namespace mervane
