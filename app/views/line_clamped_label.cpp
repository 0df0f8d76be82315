#include "app/views/line_clamped_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QTextLayout>
#include <QTextOption>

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
  setToolTip(text);
  refit();
}

QString LineClampedLabel::clamped(const QString& text, const QFont& font, int width, int maximumLines) {
  if (width <= 0 || text.isEmpty()) return text;
  QString prepared = text;
  prepared.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(prepared, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  int lastStart = 0;
  int count = 0;
  bool more = false;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (count == maximumLines) {
      more = true;
      break;
    }
    lastStart = line.textStart();
    lines << prepared.mid(line.textStart(), line.textLength()).trimmed();
    ++count;
  }
  layout.endLayout();
  if (!more) return text;
  QString last = prepared.mid(lastStart);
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

// Until the label is shown its width is a placeholder, so the whole text stands.
void LineClampedLabel::refit() {
  if (!isVisible()) {
    if (text() != full_) setText(full_);
    return;
  }
  const int width = contentsRect().width() - 2 * std::max(0, indent());
  const QString shown = clamped(full_, font(), width, maximumLines_);
  if (shown != text()) setText(shown);
}

}  // namespace mervane
