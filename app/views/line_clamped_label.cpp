#include "app/views/line_clamped_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "app/views/display_prefix.h"

namespace mervane {

LineClampedLabel::LineClampedLabel(int maximumLines, QWidget* parent)
    : QLabel(parent), maximumLines_(std::max(1, maximumLines)) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  fitMaximumHeight();
}

// The height of `lines` laid out `room` wide as the label lays them out, margins included: by the font's
// metrics, or by a text document once the text can be selected, which in some fonts takes a little more.
int LineClampedLabel::heightOf(const QString& lines, int room) const {
  const QFontMetrics metrics = fontMetrics();
  int height =
      metrics.boundingRect(QRect(0, 0, room, 1 << 20), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, lines)
          .height();
  if (textInteractionFlags() != Qt::NoTextInteraction) {
    QTextDocument document;
    document.setDefaultFont(font());
    document.setDocumentMargin(0);
    document.setPlainText(lines);
    document.setTextWidth(room);
    height = std::max(height, static_cast<int>(std::ceil(document.size().height())));
  }
  const QMargins margins = contentsMargins();
  return height + margins.top() + margins.bottom() + 2 * margin();
}

// The room its text is laid out in at a width of `width`.
int LineClampedLabel::roomAt(int width) const {
  const QMargins margins = contentsMargins();
  return width - margins.left() - margins.right() - 2 * margin() - 2 * std::max(0, indent());
}

// As tall as its lines at most, whichever way they are laid out.
int LineClampedLabel::heightOfLines() const {
  const QString lines = QStringLiteral("Mg\n").repeated(maximumLines_ - 1) + QStringLiteral("Mg");
  const QMargins margins = contentsMargins();
  const int spaced = fontMetrics().lineSpacing() * maximumLines_ + 2 + margins.top() + margins.bottom();
  QTextDocument document;
  document.setDefaultFont(font());
  document.setDocumentMargin(0);
  document.setPlainText(lines);
  const int byDocument =
      static_cast<int>(std::ceil(document.size().height())) + margins.top() + margins.bottom() + 2 * margin();
  return std::max({spaced, heightOf(lines, 4000), byDocument});
}

// The height of the lines it shows at `width`, whatever width it has now: so that a layout that tries
// several widths sees the same height for each whatever the label showed before.
// A list of many rows asks each row for its height at the same few widths on every layout pass, so the
// last few are remembered.
int LineClampedLabel::heightForWidth(int width) const {
  if (shown_.isEmpty()) return QLabel::heightForWidth(width);
  Look look{.font = font(),
            .margins = contentsMargins(),
            .margin = margin(),
            .indent = indent(),
            .selectable = textInteractionFlags() != Qt::NoTextInteraction};
  if (!(look == measuredLook_)) {
    measured_.clear();
    measuredLook_ = std::move(look);
  }
  for (const auto& [measuredWidth, height] : measured_)
    if (measuredWidth == width) return height;
  const int room = std::max(1, roomAt(width));
  const int height = heightOf(clamped(shown_, font(), room, maximumLines_), room);
  if (measured_.size() == kRemembered) measured_.erase(measured_.begin());
  measured_.emplace_back(width, height);
  return height;
}

void LineClampedLabel::fitMaximumHeight() {
  setMaximumHeight(heightOfLines());
}

void LineClampedLabel::setToolTipOnlyWhileCut(bool only) {
  tipOnlyWhileCut_ = only;
  setToolTip(only ? QString() : shown_);
  refit();
}

void LineClampedLabel::setFullText(const QString& text) {
  full_ = text;
  measured_.clear();
  // No more than its lines can show at any width.
  shown_ = displayPrefix(text, maximumLines_ * kDisplayLineLength);
  if (!tipOnlyWhileCut_) setToolTip(shown_);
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

QString LineClampedLabel::clamped(const QString& whole, const QFont& font, int width, int maximumLines,
                                  bool* cut) {
  if (width <= 0 || whole.isEmpty()) {
    const QString prefix = displayPrefix(whole);
    if (cut != nullptr) *cut = prefix != whole;
    return prefix;
  }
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
  if (cut != nullptr) *cut = more || text != whole;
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
    measured_.clear();
    fitMaximumHeight();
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
    bool cut = false;
    const QString shown =
        clamped(shown_, font(), roomyWidth() - margins.left() - margins.right() - 2 * std::max(0, indent()),
                maximumLines_, &cut);
    if (text() != shown) setText(shown);
    if (tipOnlyWhileCut_) setToolTip(cut ? shown_ : QString());
    return;
  }
  const int width = roomAt(this->width());
  bool cut = false;
  const QString shown = clamped(shown_, font(), width, maximumLines_, &cut);
  if (shown != text()) setText(shown);
  if (tipOnlyWhileCut_) setToolTip(cut ? shown_ : QString());
  // Letters of another font (a fallback for a script the label's font lacks) may make its lines taller.
  const int needed = heightForWidth(this->width());
  if (needed > maximumHeight()) setMaximumHeight(needed);
}

}  // namespace mervane
