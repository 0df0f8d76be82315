#include "app/views/elided_label.h"

#include <QEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <algorithm>

#include "app/views/display_prefix.h"

namespace mervane {

namespace {

QString oneLine(QString text) {
  for (const QChar lineBreak : {QChar(u'\n'), QChar(u'\r'), QChar(u'\u2028'), QChar(u'\u2029')})
    text.replace(lineBreak, QLatin1Char(' '));
  return text;
}

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
  const QString line = oneLine(displayPrefix(text, kDisplayLineLength));
  if (line == full_) return;
  full_ = line;
  updateGeometry();
  refit();
}

QSize ElidedLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  return {fontMetrics().horizontalAdvance(full_) + margins.left() + margins.right() + 1,
          fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  return {std::min(sizeHint().width(), fontMetrics().horizontalAdvance(QStringLiteral("M\u2026")) +
                                           margins.left() + margins.right()),
          sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refit();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    updateGeometry();
    refit();
  }
}

void ElidedLabel::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  refit();
}

void ElidedLabel::refit() {
  // Not laid out while hidden: the whole text until it shows at its width.
  if (!isVisible()) {
    setText(full_);
    return;
  }
  setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(contentsRect().width(), 0)));
}

}  // namespace mervane
