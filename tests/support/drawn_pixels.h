#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QStringList>
#include <algorithm>
#include <functional>

#include "app/views/contrast.h"
#include "app/views/symbol_icon.h"

// Reading what widgets and symbols drew: the colour of a symbol's ink, its shape, the contrast of text on a
// fill. Needs a QGuiApplication.

namespace mervane::test {

// The mean colour of the clearly drawn pixels of a picture (alpha above 100) and how many there are.
struct Ink {
  QColor color;
  int pixels = 0;
};

inline Ink inkOf(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  double r = 0, g = 0, b = 0;
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() <= 100) continue;
      r += pixel.red();
      g += pixel.green();
      b += pixel.blue();
      ++count;
    }
  }
  if (count == 0) return {};
  return Ink{.color = QColor(qRound(r / count), qRound(g / count), qRound(b / count)), .pixels = count};
}

// Whether the pixel at (x, y) is part of the picture's ink.
inline bool inked(const QImage& picture, int x, int y) {
  return x >= 0 && y >= 0 && x < picture.width() && y < picture.height() && qAlpha(picture.pixel(x, y)) > 128;
}

// The number of separate runs of ink along row y.
inline int inkRuns(const QImage& picture, int y) {
  int runs = 0;
  for (int x = 0; x < picture.width(); ++x) {
    if (inked(picture, x, y) && !inked(picture, x - 1, y)) ++runs;
  }
  return runs;
}

// True when the ink of a square symbol picture draws a crown: three points standing apart over one band.
inline bool drawsACrown(const QImage& picture) {
  const int side = picture.height();
  return inkRuns(picture, side * 5 / 16) == 3 && inkRuns(picture, side * 13 / 16) == 1;
}

// True when the ink of a square symbol picture draws a heart (outlined, filled or struck through): nearly all
// of it lies on a filled heart of the same size, with ink on both lobes and at the tip.
inline bool drawsAHeart(const QImage& picture) {
  const int side = picture.width();
  const QImage heart = symbolImage("heart.fill", side, Qt::black);
  const auto nearHeart = [&](int x, int y) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (inked(heart, x + dx, y + dy)) return true;
      }
    }
    return false;
  };
  int ink = 0;
  int onHeart = 0;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      if (!inked(picture, x, y)) continue;
      ++ink;
      if (nearHeart(x, y)) ++onHeart;
    }
  }
  const auto inkAround = [&](double gx, double gy) {
    const int cx = static_cast<int>(gx * side / 16);
    const int cy = static_cast<int>(gy * side / 16);
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        if (inked(picture, cx + dx, cy + dy)) return true;
      }
    }
    return false;
  };
  return ink > 0 && onHeart >= ink * 0.9 && inkAround(4, 3) && inkAround(12, 3) && inkAround(8, 13.5);
}

// The contrast of text drawn on a fill, from the pixels of `picture` inside `area`: on each row the fill is
// the colour at the area's left edge and the text's colour the pixel standing farthest from it; the ratio
// is that of the row where the text's full colour shows (the edges of glyphs are blended into the fill).
inline double drawnTextContrast(const QImage& picture, const QRect& area) {
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  double most = 1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const QColor fill = image.pixelColor(area.left(), y);
    for (int x = area.left(); x <= area.right(); ++x)
      most = std::max(most, contrastRatio(image.pixelColor(x, y), fill));
  }
  return most;
}

// Uses the icon theme the program falls back to (see useFallbackIconTheme) while it lives, so that symbols
// come from the theme as in the program, and restores the earlier theme settings afterwards.
class ProgramIconTheme {
 public:
  ProgramIconTheme()
      : name_(QIcon::themeName()), fallback_(QIcon::fallbackThemeName()), paths_(QIcon::themeSearchPaths()) {
    useFallbackIconTheme();
  }
  ~ProgramIconTheme() {
    QIcon::setThemeSearchPaths(paths_);
    QIcon::setFallbackThemeName(fallback_);
    QIcon::setThemeName(name_);
  }
  ProgramIconTheme(const ProgramIconTheme&) = delete;
  ProgramIconTheme& operator=(const ProgramIconTheme&) = delete;

 private:
  QString name_;
  QString fallback_;
  QStringList paths_;
};

}  // namespace mervane::test
