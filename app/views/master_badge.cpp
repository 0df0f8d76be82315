/*
 * Lays out a crown and a text in one row on a faint capsule, both in one colour worked out from
 * the accent and what lies behind the badge. The constructor builds the row and applies that
 * colour, and a palette change applies it anew. The painted fill and the colour's calculation
 * share one opacity, so the contrast is measured against the capsule as it is drawn.
 */
#include "app/views/master_badge.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include "app/views/contrast.h"
#include "app/views/symbol_icon.h"

namespace mervane {

namespace {

constexpr float kFillOpacity = 0.14f;

}  // namespace

MasterBadge::MasterBadge(bool compact, QWidget* parent)
    : QWidget(parent), crown_(new QLabel(this)), label_(new QLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 3, 8, 3);
  row->setSpacing(4);
  row->addWidget(crown_);
  label_->setTextFormat(Qt::PlainText);
  label_->setText(compact ? QStringLiteral("Master") : QStringLiteral("Master Library"));
  QFont font = label_->font();
  font.setWeight(QFont::Medium);
  label_->setFont(font);
  row->addWidget(label_);
  applyTint();
}

// The translucent fill is blended by hand into an opaque colour, since contrast needs one: a
// channel of 1.0 under an accent of 0.2 gives 1.0 + (0.2 - 1.0) * 0.14 = 0.888.
QColor MasterBadge::tint() const {
  const QColor accent = palette().color(QPalette::Active, QPalette::Highlight);
  const QColor under = backgroundBehind(*this);
  const auto mix = [](float below, float over) { return below + (over - below) * kFillOpacity; };
  const QColor fill = QColor::fromRgbF(mix(under.redF(), accent.redF()), mix(under.greenF(), accent.greenF()),
                                       mix(under.blueF(), accent.blueF()));
  return withContrast(accent, fill, kTextContrast);
}

void MasterBadge::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyTint();
}

void MasterBadge::applyTint() {
  const QColor color = tint();
  showSymbol(*crown_, "crown.fill", 14, color);
  QPalette text;
  text.setColor(QPalette::WindowText, color);
  label_->setPalette(text);
}

void MasterBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = palette().color(QPalette::Highlight);
  fill.setAlphaF(kFillOpacity);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  // Half the height as radius makes both ends full half circles.
  const double radius = height() / 2.0;
  painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

}  // namespace mervane
