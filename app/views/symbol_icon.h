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

// The icon drawn in code for the symbol (a neutral dot for a symbol it does not know).
QIcon drawnSymbolIcon(std::string_view symbol);

}  // namespace mervane
