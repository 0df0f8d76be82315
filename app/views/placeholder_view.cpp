/*
 * Sets up a label once, fixing the plain-text format before the text so that markup shows as
 * written.
 */
#include "app/views/placeholder_view.h"

#include <QPalette>

namespace mervane {

PlaceholderView::PlaceholderView(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
  setForegroundRole(QPalette::PlaceholderText);
  setMinimumSize(0, 0);
}

}  // namespace mervane
