#pragma once

// Finds the texts a window shows cut: a label, check box, radio button or push button whose text does not
// get the room it is drawn in. A word-wrapped label must be as tall as its lines at its width; a one-line
// label's text must fit its width and height, or end in "…" where it does not (and a label that cut its own
// text that way must carry the whole text in its tooltip); no label may reach past a widget it lies in (up to
// the viewport of a list it scrolls in, which may hide it on purpose); a button's text must fit between its
// frame's edges. Needs a QApplication; main thread.
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <cmath>
#include <string>
#include <vector>

#include "app/views/elided_label.h"
#include "app/views/line_clamped_label.h"

namespace mervane::test {

namespace cut_texts_detail {

inline const QChar kEllipsis(0x2026);

inline std::string describe(const QWidget& widget, const QString& text) {
  QString name = widget.objectName().isEmpty() ? QString::fromLatin1(widget.metaObject()->className())
                                               : widget.objectName();
  for (const QWidget* up = widget.parentWidget(); up != nullptr && !up->isWindow(); up = up->parentWidget())
    if (!up->objectName().isEmpty() && !up->objectName().startsWith(QLatin1String("qt_"))) {
      name = up->objectName() + QLatin1Char('/') + name;
      break;
    }
  QString shown = text.left(48);
  shown.replace(QLatin1Char('\n'), QStringLiteral("\u23CE"));
  return (name + QStringLiteral(" \u201C") + shown + (text.size() > 48 ? QStringLiteral("…") : QString()) +
          QStringLiteral("\u201D"))
      .toStdString();
}

inline bool isRichText(const QLabel& label) {
  return label.textFormat() == Qt::RichText ||
         (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
}

// The size of the label's text laid out without wrapping.
inline QSize unwrappedSize(const QLabel& label) {
  if (isRichText(label)) {
    QTextDocument document;
    document.setDefaultFont(label.font());
    document.setDocumentMargin(0);
    document.setHtml(label.text());
    return {static_cast<int>(std::ceil(document.idealWidth())),
            static_cast<int>(std::ceil(document.size().height()))};
  }
  // A label with a buddy shows "&&" as "&" and underlines the letter after a lone "&".
  return label.fontMetrics().size(label.buddy() != nullptr ? Qt::TextShowMnemonic : 0, label.text());
}

// The room the label draws its text in: its contents less the indent it keeps from its aligned edge.
inline QRect textRoom(const QLabel& label) {
  QRect room = label.contentsRect();
  int indent = label.indent();
  if (indent < 0 && label.frameWidth() > 0)
    indent = label.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - label.margin();
  if (indent > 0) {
    const Qt::Alignment align = label.alignment();
    if (align & Qt::AlignLeft) room.setLeft(room.left() + indent);
    if (align & Qt::AlignRight) room.setRight(room.right() - indent);
    if (align & Qt::AlignTop) room.setTop(room.top() + indent);
    if (align & Qt::AlignBottom) room.setBottom(room.bottom() - indent);
  }
  return room;
}

// A button's text as drawn: "&&" shows as "&", a lone "&" marks the next letter.
inline QString drawnText(const QString& text) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

inline void checkLabel(const QLabel& label, std::vector<std::string>& found) {
  const QString text = label.text();
  if (text.isEmpty()) return;
  const std::string what = describe(label, text);
  if (label.wordWrap()) {
    const int needed = label.heightForWidth(label.width());
    if (label.height() < needed)
      found.push_back(what + " is " + std::to_string(label.height()) + " high at a width of " +
                      std::to_string(label.width()) + ", its lines need " + std::to_string(needed));
  } else {
    const QSize needed = unwrappedSize(label);
    const QRect room = textRoom(label);
    if (needed.width() > room.width() && !text.endsWith(kEllipsis))
      found.push_back(what + " needs a width of " + std::to_string(needed.width()) + " and has " +
                      std::to_string(room.width()));
    if (needed.height() > room.height())
      found.push_back(what + " needs a height of " + std::to_string(needed.height()) + " and has " +
                      std::to_string(room.height()));
  }
  QString whole;
  if (const auto* elided = qobject_cast<const ElidedLabel*>(&label)) whole = elided->fullText();
  if (const auto* clamped = qobject_cast<const LineClampedLabel*>(&label)) whole = clamped->fullText();
  if (!whole.isEmpty() && text.endsWith(kEllipsis) && !whole.endsWith(kEllipsis) && label.toolTip().isEmpty())
    found.push_back(what + " ends in \u2026 without its whole text in a tooltip");

  // Nor may it reach past what it lies in, which would cut it off there; a list may scroll it out of view
  // upwards and downwards, and sideways where it scrolls that way.
  for (const QWidget* up = label.parentWidget(); up != nullptr; up = up->parentWidget()) {
    const QRect inUp(label.mapTo(up, QPoint(0, 0)), label.size());
    const auto* area = qobject_cast<const QAbstractScrollArea*>(up->parentWidget());
    const bool viewport = area != nullptr && area->viewport() == up;
    const bool past = viewport ? (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                                  (inUp.left() < 0 || inUp.right() > up->rect().right()))
                               : !up->rect().contains(inUp);
    if (past) {
      found.push_back(what + " spans " + std::to_string(inUp.left()) + ".." + std::to_string(inUp.right()) +
                      " × " + std::to_string(inUp.top()) + ".." + std::to_string(inUp.bottom()) + " of " +
                      (up->objectName().isEmpty() ? std::string(up->metaObject()->className())
                                                  : up->objectName().toStdString()) +
                      ", which is " + std::to_string(up->width()) + " × " + std::to_string(up->height()));
      break;
    }
    if (up->isWindow() || viewport) break;
  }
}

inline void checkButton(const QAbstractButton& button, std::vector<std::string>& found) {
  const QString text = drawnText(button.text());
  if (text.isEmpty()) return;
  QStyleOptionButton option;
  option.initFrom(&button);
  option.text = button.text();
  option.icon = button.icon();
  option.iconSize = button.iconSize();
  QStyle::SubElement contents = QStyle::SE_PushButtonContents;
  int needed = button.fontMetrics().horizontalAdvance(text);
  if (const auto* push = qobject_cast<const QPushButton*>(&button)) {
    if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
    if (push->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
    if (push->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
    if (push->menu() != nullptr) option.features |= QStyleOptionButton::HasMenu;
    if (!button.icon().isNull()) needed += button.iconSize().width() + 4;
  } else if (qobject_cast<const QCheckBox*>(&button) != nullptr) {
    contents = QStyle::SE_CheckBoxContents;
  } else if (qobject_cast<const QRadioButton*>(&button) != nullptr) {
    contents = QStyle::SE_RadioButtonContents;
  } else {
    return;
  }
  const QRect room = button.style()->subElementRect(contents, &option, &button);
  if (needed > room.width())
    found.push_back(describe(button, text) + " needs a width of " + std::to_string(needed) + " and has " +
                    std::to_string(room.width()));
  if (button.fontMetrics().height() > button.height())
    found.push_back(describe(button, text) + " is lower than its text");
}

}  // namespace cut_texts_detail

// What of `root`'s window (`root` and the widgets in it, not other windows) shows a text cut; empty when
// every text is whole or ends in "…".
inline std::vector<std::string> cutTexts(const QWidget& root) {
  std::vector<std::string> found;
  const QWidget* window = root.window();
  for (const QWidget* widget : root.findChildren<QWidget*>()) {
    if (widget->window() != window || !widget->isVisible()) continue;
    if (const auto* label = qobject_cast<const QLabel*>(widget))
      cut_texts_detail::checkLabel(*label, found);
    else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
      cut_texts_detail::checkButton(*button, found);
  }
  return found;
}

}  // namespace mervane::test
