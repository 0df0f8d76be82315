#pragma once

// Checks of how a sheet uses the room of a short screen: what of a widget is in view, whether two scroll
// areas scroll inside each other, whether a label's text is cut, and how far the header's subtitle ends above
// what follows it.
#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "app/sheets/sheet.h"
#include "app/views/sheet_header.h"

namespace mervane::test {

// Where `widget` shows inside `top`: its rectangle cut to those of its parents up to `top`; empty while it
// is hidden.
inline QRect visibleIn(const QWidget& widget, const QWidget& top) {
  QRect shown(widget.mapTo(&top, QPoint(0, 0)), widget.size());
  for (const QWidget* parent = widget.parentWidget(); parent != &top && parent != nullptr;
       parent = parent->parentWidget())
    shown &= QRect(parent->mapTo(&top, QPoint(0, 0)), parent->size());
  return widget.isVisible() ? shown & top.rect() : QRect();
}

// Whether all of `widget` is in view inside `top`.
inline bool wholeIn(const QWidget& widget, const QWidget& top) {
  return !widget.size().isEmpty() && visibleIn(widget, top).size() == widget.size();
}

inline bool scrollsVertically(const QAbstractScrollArea& area) {
  return area.isVisible() && area.verticalScrollBar()->maximum() > 0;
}

// Each shown scroll area of `root` that can scroll vertically and holds another that can, as "outer > inner"
// (class and object names); empty when nothing scrolls inside something else that scrolls.
inline std::vector<std::string> nestedVerticalScrollers(const QWidget& root) {
  const auto name = [](const QWidget& widget) {
    return std::string(widget.metaObject()->className()) + " " + widget.objectName().toStdString();
  };
  std::vector<std::string> nested;
  const QList<QAbstractScrollArea*> areas = root.findChildren<QAbstractScrollArea*>();
  for (const QAbstractScrollArea* outer : areas) {
    if (!scrollsVertically(*outer)) continue;
    for (const QAbstractScrollArea* inner : areas)
      if (inner != outer && outer->isAncestorOf(inner) && scrollsVertically(*inner))
        nested.push_back(name(*outer) + " > " + name(*inner));
  }
  return nested;
}

// Each shown label of `root` whose text is cut (class, object name and text): a wrapping label shorter than
// its lines at its width, or a one-line label too low for its line, or whose text is wider than its room
// without ending in "…" with a tooltip for the whole text. Empty when every text is whole or ends in "…".
inline std::vector<std::string> cutLabels(const QWidget& root) {
  std::vector<std::string> cut;
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    const QRect room = label->contentsRect();
    const QFontMetrics metrics = label->fontMetrics();
    bool whole = true;
    if (label->wordWrap()) {
      whole = label->height() >= label->heightForWidth(label->width());
    } else {
      const QStringList lines = label->text().split(QLatin1Char('\n'));
      int widest = 0;
      for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
      const bool ended = label->text().endsWith(QChar(0x2026)) && !label->toolTip().isEmpty();
      whole = room.height() >= metrics.height() * static_cast<int>(lines.size()) &&
              (widest <= room.width() || ended);
    }
    if (!whole)
      cut.push_back(std::string(label->metaObject()->className()) + " " + label->objectName().toStdString() +
                    ": " + label->text().toStdString());
  }
  return cut;
}

// The room between the last line of the header's subtitle and the top of the sheet's content: the sheet's
// spacing, unless the header keeps an empty band under its text.
inline int roomUnderSubtitle(const Sheet& sheet) {
  const QLabel& subtitle = *sheet.header().subtitleLabel();
  const int textBottom = subtitle.mapTo(&sheet, QPoint(0, 0)).y() + subtitle.heightForWidth(subtitle.width());
  return sheet.contentScroller().mapTo(&sheet, QPoint(0, 0)).y() - textBottom;
}

}  // namespace mervane::test
