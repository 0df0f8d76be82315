#pragma once

#include <QFont>

namespace mervane {

// The text styles of the views, as sizes relative to the body text (13 points of the desktop's font).

inline QFont scaledFont(const QFont& base, double factor, QFont::Weight weight = QFont::Normal) {
  QFont font = base;
  font.setPointSizeF(base.pointSizeF() * factor);
  font.setWeight(weight);
  return font;
}
inline QFont calloutFont(const QFont& base, QFont::Weight weight = QFont::Normal) {
  return scaledFont(base, 12.0 / 13.0, weight);
}
inline QFont captionFont(const QFont& base) {
  return scaledFont(base, 10.0 / 13.0);
}
inline QFont title3Font(const QFont& base, QFont::Weight weight = QFont::Normal) {
  return scaledFont(base, 15.0 / 13.0, weight);
}

}  // namespace mervane
