#include "app/views/line_clamped_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>

#include "app/views/display_prefix.h"

namespace mervane {

LineClampedLabel::LineClampedLabel(int maximumLines, QWidget* parent)
    : QLabel(parent), maximumLines_(std::max(1, maximumLines)) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setMaximumHeight(fontMetrics().lineSpacing() * maximumLines_ + 2);
}

void LineClampedLabel::setFullText(const QString& text) {
  full_ = text;
  // No more than its lines can show at any width.
  shown_ = displayPrefix(text, maximumLines_ * kDisplayLineLength);
  setToolTip(shown_);
  updateGeometry();
  refit();
}

QSize LineClampedLabel::sizeHint() const {
  const QSize hint = QLabel::sizeHint();
  return {std::min(hint.width(), roomyWidth()), hint.height()};
}

// Its lines break anywhere when a word does not fit, so a word longer than the room never widens it.
QSize LineClampedLabel::minimumSizeHint() const {
  const QSize hint = QLabel::minimumSizeHint();
  const QMargins margins = contentsMargins();
  const int least = fontMetrics().horizontalAdvance(QStringLiteral("M\u2026")) + margins.left() +
                    margins.right() + 2 * std::max(0, indent());
  return {std::min(hint.width(), least), hint.height()};
}

// The width a wrapped label takes at most by its own accord (the text's lines are cut to any width it gets):
// eighty average characters and its margins, as a word-wrapped label with breaks between its words asks.
int LineClampedLabel::roomyWidth() const {
  const QMargins margins = contentsMargins();
  const int character =
      std::max(fontMetrics().averageCharWidth(), fontMetrics().horizontalAdvance(QLatin1Char('x')));
  return character * 80 + margins.left() + margins.right() + 2 * std::max(0, indent());
}

QString LineClampedLabel::clamped(const QString& whole, const QFont& font, int width, int maximumLines) {
  if (width <= 0 || whole.isEmpty()) return displayPrefix(whole);
  // No more characters than the lines hold at this width even of the narrowest ones, so that laying out
  // costs the same for any length of text.
  const QFontMetrics metrics(font);
  int narrowest = metrics.horizontalAdvance(QLatin1Char(' '));
  for (const char16_t character : u"il.,'|!")
    if (character != 0) narrowest = std::min(narrowest, metrics.horizontalAdvance(QChar(character)));
  const qsizetype perLine = width / std::max(1, narrowest) + 2;
  const QString text =
      displayPrefix(whole, std::min<qsizetype>(kDisplayPrefixLength, maximumLines * perLine));
  QString prepared = text;
  prepared.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(prepared, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  int lastStart = 0;
  int lastLength = 0;
  int count = 0;
  bool more = false;
  bool insideWord = false;
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, prepared);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (count == maximumLines) {
      more = true;
      break;
    }
    if (count > 0) {
      breaks.setPosition(line.textStart());
      insideWord = insideWord || !breaks.isAtBoundary();
    }
    lastStart = line.textStart();
    lastLength = line.textLength();
    lines << prepared.mid(line.textStart(), line.textLength()).trimmed();
    ++count;
  }
  layout.endLayout();
  // The label wraps only between words: a word wider than the line is broken where the lines broke it.
  if (!more) return insideWord ? lines.join(QLatin1Char('\n')) : text;
  // The last line and a little of what follows it: enough to end in "…", however long the rest.
  QString last = prepared.mid(lastStart, 2 * lastLength + 16);
  last.replace(QChar::LineSeparator, QLatin1Char(' '));
  lines.last() = QFontMetrics(font).elidedText(last.trimmed(), Qt::ElideRight, width);
  return lines.join(QLatin1Char('\n'));
}

void LineClampedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refit();
}

void LineClampedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    setMaximumHeight(fontMetrics().lineSpacing() * maximumLines_ + 2);
    refit();
  }
}

void LineClampedLabel::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  refit();
}

// Until the label is shown its width is a placeholder, so the text stands as its lines would show at the
// width it asks for: the whole of one that fits them, and no more than those lines of a longer one, which
// keeps the measuring of its height while it is laid out to a few lines.
void LineClampedLabel::refit() {
  if (!isVisible()) {
    const QMargins margins = contentsMargins();
    const QString shown =
        clamped(shown_, font(), roomyWidth() - margins.left() - margins.right() - 2 * std::max(0, indent()),
                maximumLines_);
    if (text() != shown) setText(shown);
    return;
  }
  const int width = contentsRect().width() - 2 * std::max(0, indent());
  const QString shown = clamped(shown_, font(), width, maximumLines_);
  if (shown != text()) setText(shown);
}

}  // namespace mervane
