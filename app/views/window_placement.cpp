#include "app/views/window_placement.h"

#include <QMargins>
#include <QScreen>
#include <algorithm>
#include <optional>

namespace mervane {

namespace {

// No window manager draws a frame edge or title bar thicker than this; a larger or negative margin is one
// read while the window manager was still framing the window.
constexpr int kLargestFrameMargin = 120;

// The window's frame margins when they are known and make sense, else none.
std::optional<QMargins> frameMargins(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect inner = window.geometry();
  const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                         frame.right() - inner.right(), frame.bottom() - inner.bottom());
  if (margins.isNull()) return std::nullopt;
  for (const int side : {margins.left(), margins.top(), margins.right(), margins.bottom()}) {
    if (side < 0 || side > kLargestFrameMargin) return std::nullopt;
  }
  return margins;
}

// The frame the dialog has, or the one it will most likely get: that of the window it opens over.
QMargins expectedFrameMargins(const QWidget& dialog) {
  if (const std::optional<QMargins> own = frameMargins(dialog)) return *own;
  const QWidget* parent = dialog.parentWidget();
  if (parent == nullptr) return {};
  return frameMargins(*parent->window()).value_or(QMargins());
}

// Moves the dialog's own area to `inner` after bringing its frame (`inner` grown by `margins`) into `area`
// as far as it fits: a frame taller or wider than the area keeps its top and left edges, and with them the
// title bar, in the area.
void moveWithin(QWidget& dialog, QRect inner, const QMargins& margins, const QRect& area) {
  QRect frame = inner.marginsAdded(margins);
  frame.moveLeft(std::max(std::min(frame.left(), area.right() + 1 - frame.width()), area.left()));
  frame.moveTop(std::max(std::min(frame.top(), area.bottom() + 1 - frame.height()), area.top()));
  inner = frame.marginsRemoved(margins);
  if (inner.topLeft() == dialog.geometry().topLeft()) return;
  if (!dialog.testAttribute(Qt::WA_WState_Created)) {
    // Not made yet: move() takes the frame's corner, and the window manager honours it as such.
    dialog.move(frame.topLeft());
    return;
  }
  // move() takes the frame's corner by the frame it knows, which is none until the window manager has
  // framed the dialog: the dialog's own area is placed, whenever that happens.
  dialog.move(inner.topLeft() - (dialog.geometry().topLeft() - dialog.pos()));
}

}  // namespace

QRect usableScreenArea(const QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) return {};
  const QRect free = screen->availableGeometry();
  return free.isEmpty() ? screen->geometry() : free;
}

void placeOverParentWindow(QWidget& dialog, const QRect& area) {
  const QWidget* parent = dialog.parentWidget();
  if (parent == nullptr || area.isEmpty()) return;
  // Centred over the parent window's own area, which is known even while its frame is being redrawn.
  QRect inner(QPoint(0, 0), dialog.size());
  inner.moveCenter(parent->window()->geometry().center());
  moveWithin(dialog, inner, expectedFrameMargins(dialog), area);
}

void keepWithinArea(QWidget& dialog, const QRect& area) {
  if (area.isEmpty()) return;
  moveWithin(dialog, dialog.geometry(), expectedFrameMargins(dialog), area);
}

}  // namespace mervane
