#include "app/views/app_brand.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include "app/views/symbol_icon.h"

namespace mervane {

namespace {

void addCapsule(QPainterPath& path, const QRectF& rect) {
  path.addRoundedRect(rect, rect.width() / 2, rect.width() / 2);
}

// The mark on a rounded square: the last resort of the icon, so that the window always has one.
QIcon drawnIcon() {
  QIcon icon;
  for (const int side : {16, 32, 64, 128, 256}) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(38, 52, 96));
      painter.drawRoundedRect(QRectF(0, 0, side, side), side * 0.22, side * 0.22);
      const QPixmap mark = AppBrand::mark(QSize(side * 3 / 4, side * 11 / 16), Qt::white);
      painter.drawPixmap((side - mark.width()) / 2, (side - mark.height()) / 2, mark);
    }
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace

void AppBrand::showMark(QLabel& label, QSize size) {
  keepLabelPicture(label, [size](const QLabel& shown) {
    return AppBrand::mark(size, symbolColor(shown, QPalette::WindowText), shown.devicePixelRatioF());
  });
}

void AppBrand::drawMark(QImage& image) {
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.scale(static_cast<qreal>(image.width()) / kMarkWidth,
                static_cast<qreal>(image.height()) / kMarkHeight);
  QPainterPath sides;
  sides.setFillRule(Qt::WindingFill);
  addCapsule(sides, QRectF(2.5, 6.5, 4.5, 11.5));
  addCapsule(sides, QRectF(17, 5, 4.5, 13.5));
  painter.fillPath(sides, QColor::fromRgbF(1, 1, 1, 0.55));
  QPainterPath middle;
  middle.setFillRule(Qt::WindingFill);
  addCapsule(middle, QRectF(9.75, 1.5, 4.5, 19));
  painter.fillPath(middle, QColor::fromRgbF(1, 1, 1, 1));
}

QPixmap AppBrand::mark(QSize size, const QColor& tint, qreal ratio) {
  QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  drawMark(image);
  {
    // Only the template's alpha counts: the tint replaces its colour.
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
  }
  image.setDevicePixelRatio(ratio);
  return QPixmap::fromImage(image);
}

QIcon AppBrand::iconFrom(const QString& path) {
  const QImage bundled(path);
  if (!bundled.isNull()) return QIcon(QPixmap::fromImage(bundled));
  const QIcon themed = QIcon::fromTheme(themeIconName("music.note.list"));
  if (!themed.isNull()) return themed;
  return drawnIcon();
}

const QIcon& AppBrand::icon() {
  // Made once and never destroyed: a pixmap must not outlive the application, and a static one would be
  // destroyed after it, as the process ends.
  static const QIcon* const made = new QIcon(iconFrom(QString::fromLatin1(kIconResource)));
  return *made;
}

}  // namespace mervane
