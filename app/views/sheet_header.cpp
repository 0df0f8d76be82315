#include "app/views/sheet_header.h"

#include <QVBoxLayout>

#include "app/views/display_prefix.h"

namespace mervane {

SheetHeader::SheetHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent)
    : QWidget(parent), title_(new LineClampedLabel(2, this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  QFont font = title_->font();
  font.setPointSizeF(font.pointSizeF() * 1.4);
  font.setWeight(QFont::DemiBold);
  title_->setFont(font);
  title_->setFullText(displayPrefix(title));
  column->addWidget(title_);
  QString accessible = title_->fullText();
  if (subtitle) {
    subtitle_ = new LineClampedLabel(kSubtitleLines, this);
    subtitle_->setFullText(displayPrefix(*subtitle));
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    // As tall as its lines at the header's width: a policy without height-for-width would ask for the
    // height of its text wrapped at a narrower guess, leaving an empty band under it.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    policy.setHeightForWidth(true);
    subtitle_->setSizePolicy(policy);
    column->addWidget(subtitle_);
    accessible += QStringLiteral(", ") + subtitle_->fullText();
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setAccessibleName(accessible);
}

}  // namespace mervane
