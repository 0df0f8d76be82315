/*
 * Measures contrast as WCAG defines it and shifts a colour until it is readable. Channels are
 * linearised, weighted into a luminance, and two luminances form the ratio that withContrast tests
 * at each step.
 */
#include "app/views/contrast.h"

#include <algorithm>
#include <cmath>

namespace mervane {

namespace {

double linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QColor blend(const QColor& from, const QColor& to, double amount) {
  const auto mix = [amount](double a, double b) { return a + (b - a) * amount; };
  return QColor::fromRgbF(static_cast<float>(mix(from.redF(), to.redF())),
                          static_cast<float>(mix(from.greenF(), to.greenF())),
                          static_cast<float>(mix(from.blueF(), to.blueF())));
}

}  // namespace

double relativeLuminance(const QColor& color) {
  const QColor rgb = color.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  // Taking the larger over the smaller makes the argument order irrelevant. White and black give
  // 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor withContrast(const QColor& color, const QColor& background, double ratio) {
  if (contrastRatio(color, background) >= ratio) return color;
  const QColor white(Qt::white);
  const QColor black(Qt::black);
  const QColor target = contrastRatio(white, background) >= contrastRatio(black, background) ? white : black;
  for (int step = 1; step <= 20; ++step) {
    // Blends from the original colour each time, 5 percent further per step, so the first match is
    // the smallest sufficient shift tried.
    const QColor candidate = blend(color, target, step / 20.0);
    if (contrastRatio(candidate, background) >= ratio) return candidate;
  }
  // Even the pure target falls short, as with any ratio above 21.
  return target;
}

}  // namespace mervane
