#include "app/views/master_badge.h"

#include <QHBoxLayout>
#include <QPainter>

#include "app/views/symbol_icon.h"

namespace mervane {

MasterBadge::MasterBadge(bool compact, QWidget* parent)
    : QWidget(parent), crown_(new QLabel(this)), label_(new QLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 3, 8, 3);
  row->setSpacing(4);
  crown_->setPixmap(symbolIcon("crown.fill", palette().color(QPalette::Highlight)).pixmap(14, 14));
  row->addWidget(crown_);
  label_->setTextFormat(Qt::PlainText);
  label_->setText(compact ? QStringLiteral("Master") : QStringLiteral("Master Library"));
  QFont font = label_->font();
  font.setWeight(QFont::Medium);
  label_->setFont(font);
  QPalette tinted = label_->palette();
  tinted.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
  label_->setPalette(tinted);
  row->addWidget(label_);
}

void MasterBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = palette().color(QPalette::Highlight);
  fill.setAlphaF(0.14f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  const double radius = height() / 2.0;
  painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

}  // namespace mervane
