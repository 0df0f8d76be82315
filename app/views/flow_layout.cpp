/*
 * Wraps items into lines, with one routine, arrange(), for both measuring and placing, so that
 * heightForWidth() and setGeometry() agree on where lines break. items_ owns the layout items, and
 * trailing_ points to the one among them that is pushed to the trailing edge. Adding keeps that
 * item last, and taking it out clears the pointer.
 */
#include "app/views/flow_layout.h"

#include <QGuiApplication>
#include <QLayoutItem>
#include <QStyle>
#include <algorithm>
#include <vector>

namespace mervane {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), horizontalSpacing_(horizontalSpacing), verticalSpacing_(verticalSpacing) {}

FlowLayout::~FlowLayout() {
  // takeAt() returns null once the list is empty, which ends the loop.
  while (QLayoutItem* item = takeAt(0))
    delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
  // The trailing widget stays last.
  if (trailing_ != nullptr)
    items_.insert(items_.size() - 1, item);
  else
    items_.append(item);
  invalidate();
}

void FlowLayout::addTrailingWidget(QWidget* widget, int trailingGap) {
  addChildWidget(widget);
  trailing_ = new QWidgetItemV2(widget);
  trailingGap_ = trailingGap;
  items_.append(trailing_);
  invalidate();
}

int FlowLayout::count() const {
  return static_cast<int>(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  QLayoutItem* item = items_.takeAt(index);
  // Otherwise addItem() would go on inserting before an item that has left the list.
  if (item == trailing_) trailing_ = nullptr;
  invalidate();
  return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
  return {};
}

bool FlowLayout::hasHeightForWidth() const {
  return true;
}

int FlowLayout::heightForWidth(int width) const {
  return arrange(QRect(0, 0, width, 0), false);
}

int FlowLayout::gapBefore(const QLayoutItem* item) const {
  return item == trailing_ ? horizontalSpacing_ + trailingGap_ : horizontalSpacing_;
}

QSize FlowLayout::minimumSize() const {
  QSize least;
  for (const QLayoutItem* item : items_)
    if (!item->isEmpty()) least = least.expandedTo(item->minimumSize());
  const QMargins margins = contentsMargins();
  return least + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  bool first = true;
  // Everything on one line: widths and gaps add up, and the tallest item gives the height.
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += hint.width() + (first ? 0 : gapBefore(item));
    height = std::max(height, hint.height());
    first = false;
  }
  const QMargins margins = contentsMargins();
  return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QMargins margins = contentsMargins();
  const QRect room = rect.marginsRemoved(margins);
  struct Placed {
    QLayoutItem* item;
    QRect at;
  };
  const Qt::LayoutDirection direction =
      parentWidget() != nullptr ? parentWidget()->layoutDirection() : QGuiApplication::layoutDirection();
  std::vector<Placed> line;
  int y = room.top();
  int x = room.left();
  int lineHeight = 0;
  bool any = false;
  // Centres the line's widgets on it and starts the next line below.
  const auto endLine = [&] {
    if (apply) {
      for (Placed& placed : line) {
        placed.at.moveTop(y + (lineHeight - placed.at.height()) / 2);
        // Mirrored where text runs from right to left.
        placed.item->setGeometry(QStyle::visualRect(direction, rect, placed.at));
      }
    }
    y += lineHeight + verticalSpacing_;
    line.clear();
    x = room.left();
    lineHeight = 0;
  };
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    any = true;
    const QSize hint = item->sizeHint();
    // An item wider than the room is narrowed to it, but not below its minimum: with a hint of 140
    // and a room of 100 it gets 100, or 120 if that is its minimum.
    const int width = std::min(hint.width(), std::max(room.width(), item->minimumSize().width()));
    // QRect::right() is the last pixel inside, hence the + 1. In a room of 100 from 0, with x at
    // 60 and a gap of 10, a width of 30 still fits and 31 wraps. The first item of a line is
    // placed even if too wide, since a new line would not help.
    if (!line.empty() && x + gapBefore(item) + width > room.right() + 1) endLine();
    if (!line.empty()) x += gapBefore(item);
    // The trailing widget keeps to the trailing edge of its line.
    if (item == trailing_) x = std::max(x, room.right() + 1 - width);
    // The y here is provisional, as endLine() centres the item once the line's height is known.
    line.push_back({item, QRect(x, y, width, hint.height())});
    x += width;
    lineHeight = std::max(lineHeight, hint.height());
  }
  if (!any) return margins.top() + margins.bottom();
  endLine();
  // endLine() also added a spacing after the last line: two lines of 20 with a spacing of 8 leave
  // y 56 below the top, so the lines take 48.
  return y - verticalSpacing_ - room.top() + margins.top() + margins.bottom();
}

}  // namespace mervane
