#pragma once

#include <QRect>
#include <QWidget>

namespace mervane {

// Kept free of a screen area for the window manager's title bar, whose height is not known before a window
// shows.
constexpr int kTitleBarRoom = 40;

// The part of the screen `window` is on that windows may take: the screen's free area, or the whole screen
// while the window manager gives no free area or an empty one; empty without a screen.
QRect usableScreenArea(const QWidget& window);

// Puts `dialog`, a window over its parent's window, centred over that window and, frame and all, within
// `area` (the title bar first, when the dialog is taller than the area). The position is given for the
// dialog's own area, so that it does not depend on when the window manager frames the dialog: until the
// dialog has a frame of its own, the parent window's frame stands for it. A dialog without a parent, or an
// empty area, is left where it is. Main thread.
void placeOverParentWindow(QWidget& dialog, const QRect& area);

// Moves `dialog` no more than needed to bring its frame within `area`, its title bar first.
void keepWithinArea(QWidget& dialog, const QRect& area);

}  // namespace mervane
