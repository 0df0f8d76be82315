/*
 * Builds a notice strip as one row: the symbol, a stretching column of texts, then a nested row
 * that stays empty until addAction fills it. The constructor does the one-time setup, and
 * paintEvent draws the background beneath the child widgets from the palette of the moment.
 * Whether a title was given decides how strongly the message is shown.
 */
#include "app/views/banner.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "app/views/symbol_icon.h"

namespace mervane {

Banner::Banner(std::string symbol, const SymbolTint& tint, const std::optional<QString>& title,
               const QString& message, QWidget* parent)
    : QFrame(parent),
      symbol_(new QLabel(this)),
      title_(new LineClampedLabel(kTitleLines, this)),
      message_(new LineClampedLabel(kMessageLines, this)),
      actions_(new QHBoxLayout),
      hasTitle_(title.has_value()) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 10, 12, 10);
  row->setSpacing(12);

  symbol_->setFixedWidth(kSymbolFrame);
  symbol_->setAlignment(Qt::AlignCenter);
  showSymbol(*symbol_, symbol, symbolSide(font()), tint);
  symbol_->setAccessibleName(QString());
  row->addWidget(symbol_, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  // A few lines at most; the tooltip keeps the whole text.
  message_->setFullText(message);
  if (title) {
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    title_->setFullText(*title);
    message_->setForegroundRole(QPalette::PlaceholderText);
  } else {
    // The label exists even without a title, so titleLabel() still has a widget to return; hidden,
    // it takes no room in the column.
    title_->hide();
  }
  texts->addWidget(title_);
  texts->addWidget(message_);
  row->addLayout(texts, 1);
  row->addSpacing(12);
  actions_->setSpacing(8);
  row->addLayout(actions_);
}

int Banner::symbolSide(const QFont& font) {
  // The symbol is set in the title 3 text style, a step above the body text.
  QFont title3 = font;
  // A 13 point font gives 15 points. A line height of 19 or more then reaches the cap of 22.
  title3.setPointSizeF(font.pointSizeF() * 15.0 / 13.0);
  return std::min(kSymbolFrame, QFontMetrics(title3).height() + 3);
}

void Banner::addAction(QWidget* action) {
  action->setParent(this);
  actions_->addWidget(action, 0, Qt::AlignVCenter);
}

void Banner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = palette().color(QPalette::WindowText);
  // Six percent of the text colour darkens a light theme slightly and lightens a dark one.
  fill.setAlphaF(0.06f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

}  // namespace mervane
