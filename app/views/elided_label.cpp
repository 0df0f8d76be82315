/*
 * Keeps a bounded, single-line copy of a text and shows as much of it as the label's width allows.
 * setFullText() stores the copy in full_, and refit() derives the shown text and the tooltip from
 * it after each change of text, width, font or visibility. The size hints measure full_ and not
 * the shown text, so the setText() in refit() cannot change them and start another round of
 * layout.
 */
#include "app/views/elided_label.h"

#include <QEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "app/views/display_prefix.h"

namespace mervane {

namespace {

// Each break becomes one space, so the length stays the same and "\r\n" gives two spaces.
QString oneLine(QString text) {
  for (const QChar lineBreak : {QChar(u'\n'), QChar(u'\r'), QChar(u'\u2028'), QChar(u'\u2029')})
    text.replace(lineBreak, QLatin1Char(' '));
  return text;
}

// The start and the end of a text longer than `length`, `length` units in all with "…" between them, cut
// between graphemes.
QString startAndEnd(const QString& text, qsizetype length) {
  if (text.size() <= length) return text;
  const QString start = displayPrefix(text, length / 2);
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  // start already counts its "…": with a length of 10 and 100 plain letters it holds 6 units, so
  // the end begins at 96 and adds 4. Inside a grapheme the cut moves on, which makes the result
  // shorter, not longer.
  graphemes.setPosition(text.size() - (length - start.size()));
  if (!graphemes.isAtBoundary()) graphemes.toNextBoundary();
  return start + text.mid(graphemes.position());
}

}  // namespace

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
  mode_ = mode;
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
  // The text is cut before its breaks are replaced, so a huge text is not copied and searched in
  // full.
  const QString line = oneLine(mode_ == Qt::ElideMiddle ? startAndEnd(text, kDisplayLineLength)
                                                        : displayPrefix(text, kDisplayLineLength));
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
  const QString shown = fontMetrics().elidedText(full_, mode_, std::max(contentsRect().width(), 0));
  setText(shown);
  // A tooltip that is neither empty nor the one set here came from outside and stays.
  if (toolTip().isEmpty() || toolTip() == ownTip_) {
    ownTip_ = shown == full_ ? QString() : full_;
    setToolTip(ownTip_);
  }
}

}  // namespace mervane
