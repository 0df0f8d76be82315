#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <functional>
#include <optional>
#include <string_view>

class QLabel;
class QWidget;

namespace mervane {

// Symbols are monochrome pictures, tinted by the role they play: a role of the palette they are shown with
// (the text colour by default, the secondary text colour, the accent, ...), or a fixed tint that means the
// same in every theme (green for an addition, orange for a warning, ...). Each comes from the icon theme's
// symbolic icon of the same meaning (freedesktop naming) when the theme has one, and is drawn in code
// otherwise. All functions run on the main thread.

// The least contrast a symbol tinted by a palette role keeps against what it is drawn on (as asked of
// graphics that carry meaning), so that no theme draws one too faint to see.
inline constexpr double kSymbolContrast = 3.0;

// What colours a symbol: a role of the palette it is shown with, read whenever it is drawn so that it
// follows a change of theme, or a fixed colour. Made implicitly from either.
class SymbolTint {
 public:
  SymbolTint(QPalette::ColorRole role = QPalette::WindowText) : role_(role) {}
  SymbolTint(const QColor& color) : color_(color) {}
  SymbolTint(Qt::GlobalColor color) : color_(QColor(color)) {}

  // The colour of an enabled symbol drawn on `background` with `palette`: a fixed colour as it is; a role's
  // colour (blended over the background when translucent) moved towards white or black until it stands
  // kSymbolContrast against the background.
  QColor resolve(const QPalette& palette, const QColor& background) const;

 private:
  QPalette::ColorRole role_ = QPalette::WindowText;
  std::optional<QColor> color_;
};

// The colour `widget` is drawn on: the face of a push button (or of a tool button with a frame), otherwise
// the background of the nearest widget, from `widget` outwards, that fills its own (the window's at the
// latest).
QColor backgroundBehind(const QWidget& widget);

// The colour of a symbol shown by `widget` in `tint`, as symbolIcon(symbol, widget, tint) draws it: the
// disabled text colour while the widget is disabled, else the tint resolved against backgroundBehind.
QColor symbolColor(const QWidget& widget, const SymbolTint& tint);

// The icon theme's symbolic icon name (without the "-symbolic" suffix) that stands for a symbol name the
// views use ("plus", "trash", ...); empty for a symbol that is always drawn in code.
QString themeIconName(std::string_view symbol);

// The symbol in the palette's text colour: the highlighted text colour where the view draws it selected,
// the disabled text colour where disabled.
QIcon symbolIcon(std::string_view symbol);

// The symbol in `tint`; the highlighted text colour where selected, the disabled text colour where
// disabled.
QIcon symbolIcon(std::string_view symbol, const QColor& tint);

// The symbol for a widget showing it (a button, a toolbar for its actions): in `tint` resolved with the
// host's palette against backgroundBehind(host) each time it is drawn, so that it follows the host's
// palette and a change of theme; the host's disabled text colour where disabled, its highlighted text
// colour where selected. Once the host is gone, the application's palette stands in.
QIcon symbolIcon(std::string_view symbol, const QWidget& host, const SymbolTint& tint = {});

// The symbol for a menu item: as symbolIcon(symbol), and in the highlighted text colour on the item under
// the pointer, which menus draw on the highlight.
QIcon menuSymbolIcon(std::string_view symbol);
// The same in the palette of `host` (the menu showing it), read whenever it is drawn.
QIcon menuSymbolIcon(std::string_view symbol, const QWidget& host);

// Shows the picture `draw` makes for `label` and draws it again whenever the label's palette (its theme) or
// enabled state changes, so that it keeps the label's colours. A later call replaces the drawing.
void keepLabelPicture(QLabel& label, std::function<QPixmap(const QLabel&)> draw);

// Shows the symbol as the picture of `label`, `side` pixels square, in symbolColor(label, tint), and draws
// it again whenever the label's palette (its theme) or enabled state changes. The symbol's name is kept in
// the label's property "symbol".
void showSymbol(QLabel& label, std::string_view symbol, int side, const SymbolTint& tint = {});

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
