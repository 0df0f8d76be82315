/*
 * Lays out a fixed icon beside a label that takes the remaining width; the message is set once, in
 * the constructor, and messageLabel() gives access to the label.
 */
#include "app/views/inline_error.h"

#include <QHBoxLayout>

#include "app/views/named_colors.h"
#include "app/views/symbol_icon.h"

namespace mervane {

InlineError::InlineError(const QString& message, QWidget* parent)
    : QWidget(parent), message_(new LineClampedLabel(5, this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* icon = new QLabel(this);
  icon->setPixmap(symbolIcon("exclamationmark.triangle.fill", NamedColors::red()).pixmap(14, 14));
  row->addWidget(icon, 0, Qt::AlignTop);
  message_->setFullText(message);
  // The palette is copied, changed and set back; only the text colour differs.
  QPalette red = message_->palette();
  red.setColor(QPalette::WindowText, NamedColors::red());
  message_->setPalette(red);
  row->addWidget(message_, 1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

}  // namespace mervane
