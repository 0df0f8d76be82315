#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <string_view>

namespace mervane {

// Symbols are monochrome pictures, tinted by the role they play: the text colour of the palette by default,
// or a fixed tint (green for an addition, orange for a warning, the accent, ...). Each comes from the icon
// theme's symbolic icon of the same meaning (freedesktop naming) when the theme has one, and is drawn in
// code otherwise. All functions run on the main thread.

// The icon theme's symbolic icon name (without the "-symbolic" suffix) that stands for a symbol name the
// views use ("plus", "trash", ...); empty for a symbol that is always drawn in code.
QString themeIconName(std::string_view symbol);

// The symbol in the palette's text colour: the highlighted text colour where the view draws it selected,
// the disabled text colour where disabled.
QIcon symbolIcon(std::string_view symbol);

// The symbol in `tint`; the highlighted text colour where selected, the disabled text colour where
// disabled.
QIcon symbolIcon(std::string_view symbol, const QColor& tint);

// The symbol for a menu item: as symbolIcon(symbol), and in the highlighted text colour on the item under
// the pointer, which menus draw on the highlight.
QIcon menuSymbolIcon(std::string_view symbol);

// The symbol drawn `side` pixels square in `color`, from the theme or from code as symbolIcon does.
QImage symbolImage(std::string_view symbol, int side, const QColor& color);

// True for the symbols drawn in code (which the theme icon takes precedence over).
bool hasDrawnSymbol(std::string_view symbol);

// The symbol as drawn in code, in the palette's text colour (a neutral dot for a symbol it does not know).
QIcon drawnSymbolIcon(std::string_view symbol);

// Makes the symbol icons come from the Adwaita theme when the desktop names no icon theme of its own (as
// without a desktop session); a desktop's own theme stays in use. Call once after the application exists.
void useFallbackIconTheme();

}  // namespace mervane
