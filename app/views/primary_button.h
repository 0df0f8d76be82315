#pragma once

#include <QPalette>

class QPushButton;
class QStyle;

namespace mervane {

// The least contrast of a primary button's text against its fill as the style draws it.
inline constexpr double kPrimaryTextContrast = 4.5;

// `base` with the accent colour (its highlight) as the button fill and the highlighted text colour as the
// button text, for the active and inactive groups only: the fill is darkened (or lightened, for dark text)
// until the text stands at least kPrimaryTextContrast against the lightest fill `style` draws for it. The
// disabled group stays as in `base`, so a disabled primary button looks like any other disabled button.
QPalette primaryButtonPalette(const QPalette& base, const QStyle& style);

// Styles `button` as the primary (accent-filled) button with primaryButtonPalette, and again whenever its
// parent's palette or its style changes. Main thread.
void makePrimaryButton(QPushButton& button);

}  // namespace mervane
