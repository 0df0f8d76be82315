#include "app/views/symbol_icon.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QStandardPaths>
#include <QStringList>
#include <array>
#include <utility>

namespace mervane {

namespace {

constexpr std::array<std::pair<std::string_view, const char*>, 37> kThemeNames{{
    {"arrow.clockwise", "view-refresh"},
    {"plus", "list-add"},
    {"sidebar.trailing", "sidebar-show-right"},
    {"music.note", "audio-x-generic"},
    {"music.note.list", "view-list"},
    {"gearshape.2", "emblem-system"},
    {"square.and.arrow.down", "document-open"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"plus.circle.fill", "list-add"},
    {"minus.circle.fill", "list-remove"},
    {"pencil.circle.fill", "document-properties"},
    {"heart.circle.fill", "emblem-favorite"},
    {"heart.slash.circle.fill", "emblem-unreadable"},
    {"crown.fill", "emblem-important"},
    {"play.fill", "media-playback-start"},
    {"pause.fill", "media-playback-pause"},
    {"heart", "emblem-favorite"},
    {"heart.slash", "non-starred"},
    {"text.badge.plus", "list-add"},
    {"pencil", "document-edit"},
    {"trash", "user-trash"},
    {"checkmark.circle", "emblem-ok"},
    {"xmark", "window-close"},
    {"magnifyingglass", "edit-find"},
    {"info.circle", "dialog-information"},
    {"externaldrive.badge.plus", "drive-harddisk"},
    {"arrow.triangle.2.circlepath.circle", "view-refresh"},
    {"square.on.square", "edit-copy"},
    {"questionmark.circle", "dialog-question"},
    {"point.3.connected.trianglepath.dotted", "preferences-system-network"},
    {"clock.arrow.circlepath", "document-open-recent"},
    {"checklist", "checkbox-checked"},
    {"wand.and.stars", "starred"},
    {"slider.horizontal.3", "preferences-other"},
    {"checkmark.shield", "security-high"},
    {"exclamationmark.shield", "security-low"},
    {"testtube.2", "applications-science"},
}};

// Draws the symbol on a 16 by 16 grid.
void drawSymbol(QPainter& painter, std::string_view symbol) {
  QPen pen(QColor(90, 90, 96), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  if (symbol == "plus") {
    painter.drawLine(QPointF(8, 3), QPointF(8, 13));
    painter.drawLine(QPointF(3, 8), QPointF(13, 8));
  } else if (symbol == "arrow.clockwise") {
    painter.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 290 * 16);
    painter.drawLine(QPointF(10.5, 2.5), QPointF(12.5, 4.5));
    painter.drawLine(QPointF(12.5, 4.5), QPointF(10, 6));
  } else if (symbol == "sidebar.trailing") {
    painter.drawRoundedRect(QRectF(2, 3, 12, 10), 1.5, 1.5);
    painter.drawLine(QPointF(10, 3), QPointF(10, 13));
  } else if (symbol == "music.note" || symbol == "music.note.list") {
    if (symbol == "music.note.list") {
      painter.drawLine(QPointF(2, 4), QPointF(8, 4));
      painter.drawLine(QPointF(2, 7), QPointF(8, 7));
      painter.drawLine(QPointF(2, 10), QPointF(6, 10));
    }
    painter.setBrush(pen.color());
    painter.drawEllipse(QRectF(8.5, 10.5, 3.5, 3));
    painter.drawLine(QPointF(12, 12), QPointF(12, 3));
    painter.drawLine(QPointF(12, 3), QPointF(14, 4.5));
  } else if (symbol == "gearshape.2") {
    painter.drawEllipse(QRectF(3, 3, 10, 10));
    painter.drawEllipse(QRectF(6, 6, 4, 4));
  } else if (symbol == "square.and.arrow.down") {
    painter.drawPolyline(
        std::array{QPointF(3, 9), QPointF(3, 13.5), QPointF(13, 13.5), QPointF(13, 9)}.data(), 4);
    painter.drawLine(QPointF(8, 2.5), QPointF(8, 10));
    painter.drawLine(QPointF(5, 7.5), QPointF(8, 10.5));
    painter.drawLine(QPointF(11, 7.5), QPointF(8, 10.5));
  } else if (symbol == "dot.radiowaves.left.and.right") {
    painter.setBrush(pen.color());
    painter.drawEllipse(QRectF(6.75, 6.75, 2.5, 2.5));
    painter.setBrush(Qt::NoBrush);
    for (const qreal inset : {4.0, 1.5}) {
      const QRectF ring(inset, inset, 16 - 2 * inset, 16 - 2 * inset);
      painter.drawArc(ring, 135 * 16, 90 * 16);
      painter.drawArc(ring, -45 * 16, 90 * 16);
    }
  } else if (symbol == "play.circle") {
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    painter.setBrush(pen.color());
    painter.drawPolygon(std::array{QPointF(6.5, 5), QPointF(11, 8), QPointF(6.5, 11)}.data(), 3);
  } else if (symbol == "waveform.circle") {
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    const std::array<std::pair<qreal, qreal>, 4> bars{{{5, 1.5}, {7, 3.5}, {9, 2.5}, {11, 1}}};
    for (const auto& [x, half] : bars)
      painter.drawLine(QPointF(x, 8 - half), QPointF(x, 8 + half));
  } else if (symbol == "hifispeaker") {
    painter.drawRoundedRect(QRectF(3.5, 1.5, 9, 13), 1.5, 1.5);
    painter.drawEllipse(QRectF(6.75, 3.5, 2.5, 2.5));
    painter.drawEllipse(QRectF(5.5, 7.5, 5, 5));
  } else if (symbol == "equalizer") {
    const std::array<std::pair<qreal, qreal>, 4> bars{{{3, 7}, {6.3, 3}, {9.7, 9}, {13, 5}}};
    for (const auto& [x, top] : bars)
      painter.drawLine(QPointF(x, top), QPointF(x, 14));
  } else {
    painter.setBrush(pen.color());
    painter.drawEllipse(QRectF(5, 5, 6, 6));
  }
}

}  // namespace

QString themeIconName(std::string_view symbol) {
  for (const auto& [name, theme] : kThemeNames) {
    if (name == symbol) return QString::fromLatin1(theme);
  }
  return {};
}

QIcon drawnSymbolIcon(std::string_view symbol) {
  QIcon icon;
  for (const int side : {16, 32}) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 16.0, side / 16.0);
    drawSymbol(painter, symbol);
    painter.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

void useFallbackIconTheme() {
  // Platforms without a desktop theme (offscreen, minimal) search only the resources; add the XDG icon
  // folders that desktop platforms search.
  QStringList paths = QIcon::themeSearchPaths();
  for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    const QString icons = folder + QStringLiteral("/icons");
    if (!paths.contains(icons)) paths.append(icons);
  }
  QIcon::setThemeSearchPaths(paths);
  const QString fallback = QStringLiteral("Adwaita");
  QIcon::setFallbackThemeName(fallback);
  const QString current = QIcon::themeName();
  if (current.isEmpty() || current == QStringLiteral("hicolor")) QIcon::setThemeName(fallback);
}

QIcon symbolIcon(std::string_view symbol) {
  const QString name = themeIconName(symbol);
  // Current themes often ship only the symbolic variant of a name.
  for (const QString& candidate : {name, name + QStringLiteral("-symbolic")}) {
    if (!name.isEmpty() && QIcon::hasThemeIcon(candidate)) return QIcon::fromTheme(candidate);
  }
  return drawnSymbolIcon(symbol);
}

}  // namespace mervane
