#pragma once

#include <QIcon>
#include <QString>
#include <string_view>

namespace mervane {

// The icon-theme name (freedesktop naming) that stands for a symbol name the views use ("plus",
// "arrow.clockwise", ...); empty for a symbol without one.
QString themeIconName(std::string_view symbol);

// The theme's icon for the symbol, or a small one drawn in code when the theme lacks it. Main thread.
QIcon symbolIcon(std::string_view symbol);

// Makes the symbol icons come from the Adwaita theme when the desktop names no icon theme of its own (as
// without a desktop session); a desktop's own theme stays in use. Call once after the application exists.
void useFallbackIconTheme();

// The icon drawn in code for the symbol (a neutral dot for a symbol it does not know).
QIcon drawnSymbolIcon(std::string_view symbol);

}  // namespace mervane
