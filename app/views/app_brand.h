#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

class QLabel;

namespace mervane {

// The program's two brand images. The mark is three vertical capsules on a 24 by 22 design grid, drawn in
// code in white with alpha only, so that it can be tinted; the icon is the bundled image, else the theme's
// playlist icon, else one drawn in code, so it is never null. Main thread (needs a QGuiApplication).
class AppBrand {
 public:
  static constexpr int kMarkWidth = 24;
  static constexpr int kMarkHeight = 22;
  static constexpr const char* kIconResource = ":/mervane/AppIcon.png";

  // The mark drawn into `size` device-independent pixels at the device pixel ratio `ratio`, in `tint`
  // (the template's alpha times the tint's).
  static QPixmap mark(QSize size, const QColor& tint, qreal ratio = 1.0);
  // The mark's alpha drawn to fill `image` (white, 55 % for the side capsules).
  static void drawMark(QImage& image);
  // Shows the mark as the picture of `label`, drawn into `size` in the label's text colour (its disabled
  // text colour while disabled), and draws it again whenever the label's palette (its theme) changes.
  static void showMark(QLabel& label, QSize size);

  // The application icon, made once.
  static const QIcon& icon();
  // The icon from a bundled image path, with the fallbacks used when it is missing or unreadable.
  static QIcon iconFrom(const QString& path);
};

}  // namespace mervane
