#include "app/views/sheet_header.h"

#include <QVBoxLayout>

#include "app/views/display_prefix.h"

namespace mervane {

SheetHeader::SheetHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent)
    : QWidget(parent), title_(new QLabel(this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  title_->setTextFormat(Qt::PlainText);
  title_->setText(displayPrefix(title));
  title_->setWordWrap(true);
  QFont font = title_->font();
  font.setPointSizeF(font.pointSizeF() * 1.4);
  font.setWeight(QFont::DemiBold);
  title_->setFont(font);
  title_->setMaximumHeight(QFontMetrics(font).lineSpacing() * 2 + 2);
  column->addWidget(title_);
  QString accessible = title_->text();
  if (subtitle) {
    subtitle_ = new QLabel(this);
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setText(displayPrefix(*subtitle));
    subtitle_->setWordWrap(true);
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    subtitle_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    column->addWidget(subtitle_);
    accessible += QStringLiteral(", ") + subtitle_->text();
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setAccessibleName(accessible);
}

}  // namespace mervane
