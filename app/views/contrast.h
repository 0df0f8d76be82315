#pragma once

#include <QColor>

namespace mervane {

// Relative luminance of an opaque colour, 0 (black) to 1 (white), from its linearised sRGB components.
double relativeLuminance(const QColor& color);

// The contrast ratio of two opaque colours, from 1 (equal luminance) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

// `color` itself when it stands at least `ratio` against `background`; otherwise `color` blended step by
// step towards white or black (whichever lies farther from the background) until it does.
QColor withContrast(const QColor& color, const QColor& background, double ratio);

}  // namespace mervane
