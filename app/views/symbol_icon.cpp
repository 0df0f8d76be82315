/*
 * Turns a symbol name and a colour into a picture for icons and labels. The picture comes from the
 * theme's symbolic icon if there is one, otherwise from shapes on a 16 by 16 grid, and symbolImage
 * then keeps its alpha and replaces its colour. Icons go through an engine that works out the
 * colour at each request from mode, palette and background. Labels hold a finished pixmap instead,
 * so a child object listens for palette and enabled changes and redraws it. drawnSymbolIcon stands
 * apart: it skips the theme and fixes its colour when called.
 */
#include "app/views/symbol_icon.h"

#include <QEvent>
#include <QGuiApplication>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPen>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QPolygonF>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringList>
#include <QToolButton>
#include <QTransform>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/views/contrast.h"

namespace mervane {

namespace {

// Only the symbolic icons of the theme are used: they are monochrome like the drawn ones, and are tinted
// like them. The theme's full-colour icons of the same names would break the one style.
constexpr std::array<std::pair<std::string_view, const char*>, 27> kThemeNames{{
    {"arrow.clockwise", "view-refresh"},
    {"plus", "list-add"},
    {"sidebar.trailing", "sidebar-show-right"},
    {"music.note", "audio-x-generic"},
    {"gearshape.2", "emblem-system"},
    {"square.and.arrow.down", "document-open"},
    {"square.and.arrow.up", "send-to"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"play.fill", "media-playback-start"},
    {"pause.fill", "media-playback-pause"},
    {"pencil", "document-edit"},
    {"trash", "user-trash"},
    {"checkmark.circle", "emblem-ok"},
    {"xmark", "window-close"},
    {"magnifyingglass", "edit-find"},
    {"info.circle", "dialog-information"},
    {"externaldrive.badge.plus", "drive-harddisk"},
    {"arrow.triangle.2.circlepath.circle", "emblem-synchronizing"},
    {"square.on.square", "edit-copy"},
    {"questionmark.circle", "dialog-question"},
    {"point.3.connected.trianglepath.dotted", "preferences-system-network"},
    {"clock.arrow.circlepath", "document-open-recent"},
    {"checklist", "checkbox-checked"},
    {"checkmark.shield", "security-high"},
    {"exclamationmark.shield", "security-low"},
    {"shield", "security-low"},
    {"testtube.2", "applications-science"},
}};

// The names drawSymbol has a picture for. hasDrawnSymbol answers from this list alone, so a new
// branch there needs an entry here and a larger count. Too many entries for the count do not
// compile; too few leave empty names at the end, which an empty symbol would match.
constexpr std::array<std::string_view, 54> kDrawnSymbols{
    "plus",
    "arrow.clockwise",
    "sidebar.trailing",
    "music.note",
    "music.note.list",
    "gearshape.2",
    "square.and.arrow.down",
    "dot.radiowaves.left.and.right",
    "play.circle",
    "waveform.circle",
    "hifispeaker",
    "equalizer",
    "crown.fill",
    "heart",
    "heart.fill",
    "heart.slash",
    "plus.circle.fill",
    "minus.circle.fill",
    "pencil.circle.fill",
    "heart.circle.fill",
    "heart.slash.circle.fill",
    "text.badge.plus",
    "waveform",
    "wand.and.stars",
    "slider.horizontal.3",
    "trash",
    "pencil",
    "xmark",
    "play.fill",
    "pause.fill",
    "exclamationmark.triangle.fill",
    "checkmark.circle",
    "info.circle",
    "questionmark.circle",
    "minus.circle",
    "arrow.up.right.square",
    "square.stack",
    "square.and.arrow.up",
    "tablecells",
    "curlybraces",
    "shield",
    "checkmark.shield.fill",
    "exclamationmark.shield.fill",
    "tray.full",
    "gobackward.10",
    "goforward.10",
    "play.circle.fill",
    "pause.circle.fill",
    "checkmark.circle.fill",
    "plus.circle",
    "1.circle",
    "2.circle",
    "3.circle",
    "4.circle",
};

// A heart on the 16 by 16 grid, scaled by `scale` about the grid's centre.
QPainterPath heartPath(qreal scale = 1.0) {
  QPainterPath heart;
  heart.moveTo(8, 14);
  heart.cubicTo(4.5, 11.5, 1.5, 9, 1.5, 5.8);
  heart.cubicTo(1.5, 3.7, 3.1, 2.2, 5, 2.2);
  heart.cubicTo(6.3, 2.2, 7.4, 2.9, 8, 4);
  heart.cubicTo(8.6, 2.9, 9.7, 2.2, 11, 2.2);
  heart.cubicTo(12.9, 2.2, 14.5, 3.7, 14.5, 5.8);
  heart.cubicTo(14.5, 9, 11.5, 11.5, 8, 14);
  heart.closeSubpath();
  QTransform transform;
  // The call written last acts on the points first: the centre moves to the origin, the heart is
  // scaled, then moved back. With a scale of 0.55 the tip at y 14 lands on 8.4 + 5.6 * 0.55 =
  // 11.48.
  transform.translate(8, 8.4);
  transform.scale(scale, scale);
  transform.translate(-8, -8.4);
  return transform.map(heart);
}

// A shield on the 16 by 16 grid: a gently raised top and sides that meet in a point at the bottom.
QPainterPath shieldPath() {
  // The outline is symmetric about x = 8: a point at x on the right has its partner at 16 - x,
  // such as 13.5 and 2.5, so a change on one side needs its mirror on the other.
  QPainterPath shield;
  shield.moveTo(8, 1.3);
  shield.cubicTo(9.8, 2.4, 11.7, 2.9, 13.5, 3);
  shield.lineTo(13.5, 7.6);
  shield.cubicTo(13.5, 11, 11.2, 13.3, 8, 14.7);
  shield.cubicTo(4.8, 13.3, 2.5, 11, 2.5, 7.6);
  shield.lineTo(2.5, 3);
  shield.cubicTo(4.3, 2.9, 6.2, 2.4, 8, 1.3);
  shield.closeSubpath();
  return shield;
}

// Cuts `path` out of what is drawn so far (stroked with `width`, or filled when width is 0).
void cutOut(QPainter& painter, const QPainterPath& path, qreal width = 0) {
  painter.save();
  // Clear mode erases to transparency whatever the colour, so black only gives the shape here. The
  // target needs an alpha channel. Saving and restoring around it gives the caller back its pen,
  // brush and normal drawing mode.
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  if (width > 0) {
    painter.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
  } else {
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
  }
  painter.drawPath(path);
  painter.restore();
}

QPainterPath line(QPointF from, QPointF to) {
  QPainterPath path(from);
  path.lineTo(to);
  return path;
}

// A filled disc with the glyph of a change cut out of it.
void drawFilledCircleSymbol(QPainter& painter, std::string_view symbol) {
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  if (symbol == "plus.circle.fill") {
    QPainterPath plus = line({8, 4.5}, {8, 11.5});
    plus.addPath(line({4.5, 8}, {11.5, 8}));
    cutOut(painter, plus, 1.9);
  } else if (symbol == "minus.circle.fill") {
    cutOut(painter, line({4.5, 8}, {11.5, 8}), 1.9);
  } else if (symbol == "checkmark.circle.fill") {
    QPainterPath check(QPointF(4.8, 8.3));
    check.lineTo(7.1, 10.6);
    check.lineTo(11.2, 5.8);
    cutOut(painter, check, 1.9);
  } else if (symbol == "pencil.circle.fill") {
    // The shaft is an open line and needs a width to leave a mark, while the tip is a closed
    // triangle that is filled, hence two cuts.
    cutOut(painter, line({6.2, 9.8}, {10.8, 5.2}), 2.4);
    QPainterPath tip;
    tip.moveTo(4.4, 11.6);
    tip.lineTo(5, 9.4);
    tip.lineTo(6.6, 11);
    tip.closeSubpath();
    cutOut(painter, tip);
  } else if (symbol == "heart.circle.fill") {
    cutOut(painter, heartPath(0.55));
  } else if (symbol == "play.circle.fill") {
    QPainterPath play;
    play.addPolygon(QPolygonF({QPointF(6.3, 4.8), QPointF(11.4, 8), QPointF(6.3, 11.2)}));
    play.closeSubpath();
    cutOut(painter, play);
  } else if (symbol == "pause.circle.fill") {
    QPainterPath bars;
    bars.addRoundedRect(QRectF(5.2, 4.9, 2, 6.2), 0.5, 0.5);
    bars.addRoundedRect(QRectF(8.8, 4.9, 2, 6.2), 0.5, 0.5);
    cutOut(painter, bars);
  } else {
    // Reached by heart.slash.circle.fill and by any other name with this ending that is not listed
    // above. The slash is drawn in ink after the heart is erased, so it shows as a bar across the
    // hole and merges with the disc beyond it.
    cutOut(painter, heartPath(0.55));
    painter.setPen(QPen(Qt::black, 1.3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(4.6, 4.6), QPointF(11.4, 11.4));
  }
}

// The digit 1 to 4 as one stroke (or two) inside the circle of the 16 by 16 grid.
QPainterPath digitPath(char digit) {
  // The paths are open strokes for the pen; with a brush set, drawPath would fill them as well.
  // Any other character gives an empty path, which draws nothing.
  QPainterPath path;
  switch (digit) {
    case '1':
      path.moveTo(6.4, 5.9);
      path.lineTo(8.3, 4.4);
      path.lineTo(8.3, 11.6);
      break;
    case '2':
      path.moveTo(5.9, 6.3);
      path.cubicTo(6.1, 5, 7, 4.4, 8.1, 4.4);
      path.cubicTo(9.4, 4.4, 10.2, 5.2, 10.2, 6.3);
      path.cubicTo(10.2, 7.4, 9.4, 8.1, 8.4, 8.9);
      path.lineTo(5.9, 11.6);
      path.lineTo(10.4, 11.6);
      break;
    case '3':
      path.moveTo(5.9, 5.4);
      path.cubicTo(6.4, 4.7, 7.2, 4.4, 8, 4.4);
      path.cubicTo(9.3, 4.4, 10.1, 5.1, 10.1, 6.1);
      path.cubicTo(10.1, 7.2, 9.2, 7.9, 7.7, 7.9);
      path.cubicTo(9.4, 7.9, 10.3, 8.7, 10.3, 9.8);
      path.cubicTo(10.3, 10.9, 9.3, 11.6, 8, 11.6);
      path.cubicTo(7, 11.6, 6.2, 11.2, 5.7, 10.5);
      break;
    case '4':
      path.moveTo(9.4, 11.6);
      path.lineTo(9.4, 4.4);
      path.lineTo(5.5, 9.6);
      path.lineTo(10.8, 9.6);
      break;
    default:
      break;
  }
  return path;
}

// Draws the symbol on a 16 by 16 grid in black; the caller tints it.
void drawSymbol(QPainter& painter, std::string_view symbol) {
  // Each branch starts from a round 1.6 pen and no brush, and sets what else it needs. It need not
  // put pen or brush back, as the callers use neither afterwards, but it must leave the transform
  // and the composition mode as they were.
  const QColor ink(Qt::black);
  QPen pen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  if (symbol == "plus") {
    painter.drawLine(QPointF(8, 3), QPointF(8, 13));
    painter.drawLine(QPointF(3, 8), QPointF(13, 8));
  } else if (symbol == "arrow.clockwise") {
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. From 60
    // degrees the arc runs 290 to end at 350, which leaves a gap of 70 at the upper right for the
    // arrowhead.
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
    painter.setBrush(ink);
    painter.drawEllipse(QRectF(8.5, 10.5, 3.5, 3));
    painter.drawLine(QPointF(12, 12), QPointF(12, 3));
    painter.drawLine(QPointF(12, 3), QPointF(14, 4.5));
  } else if (symbol == "gearshape.2") {
    painter.drawEllipse(QRectF(3, 3, 10, 10));
    painter.drawEllipse(QRectF(6, 6, 4, 4));
  } else if (symbol == "square.and.arrow.down") {
    // The temporary array lives until the call ends, so its pointer holds for the drawing. The
    // count passed after it must match the number of points, here 4.
    painter.drawPolyline(
        std::array{QPointF(3, 9), QPointF(3, 13.5), QPointF(13, 13.5), QPointF(13, 9)}.data(), 4);
    painter.drawLine(QPointF(8, 2.5), QPointF(8, 10));
    painter.drawLine(QPointF(5, 7.5), QPointF(8, 10.5));
    painter.drawLine(QPointF(11, 7.5), QPointF(8, 10.5));
  } else if (symbol == "square.and.arrow.up") {
    painter.drawPolyline(std::array{QPointF(5.5, 6.5), QPointF(3, 6.5), QPointF(3, 14), QPointF(13, 14),
                                    QPointF(13, 6.5), QPointF(10.5, 6.5)}
                             .data(),
                         6);
    painter.drawLine(QPointF(8, 2), QPointF(8, 10));
    painter.drawPolyline(std::array{QPointF(5, 5), QPointF(8, 2), QPointF(11, 5)}.data(), 3);
  } else if (symbol == "arrow.up.right.square") {
    painter.drawRoundedRect(QRectF(2, 2, 12, 12), 2.5, 2.5);
    painter.drawLine(QPointF(5.5, 10.5), QPointF(10.5, 5.5));
    painter.drawPolyline(std::array{QPointF(6.5, 5.5), QPointF(10.5, 5.5), QPointF(10.5, 9.5)}.data(), 3);
  } else if (symbol == "square.stack") {
    painter.drawRoundedRect(QRectF(2, 6.5, 12, 7.5), 1.5, 1.5);
    painter.drawLine(QPointF(3.5, 4), QPointF(12.5, 4));
    painter.drawLine(QPointF(5, 1.6), QPointF(11, 1.6));
  } else if (symbol == "tablecells") {
    painter.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
    pen.setWidthF(1.2);
    painter.setPen(pen);
    painter.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
    for (const qreal y : {6.2, 9.8})
      painter.drawLine(QPointF(1.5, y), QPointF(14.5, y));
  } else if (symbol == "curlybraces") {
    QPainterPath brace;
    brace.moveTo(6.5, 2.5);
    brace.cubicTo(5, 2.5, 4.5, 3, 4.5, 4.5);
    brace.lineTo(4.5, 6.5);
    brace.cubicTo(4.5, 7.5, 4, 8, 2.5, 8);
    brace.cubicTo(4, 8, 4.5, 8.5, 4.5, 9.5);
    brace.lineTo(4.5, 11.5);
    brace.cubicTo(4.5, 13, 5, 13.5, 6.5, 13.5);
    painter.drawPath(brace);
    // The matrix maps x to 16 - x, so the right brace mirrors the left one: the point at 2.5 lands
    // on 13.5.
    painter.drawPath(QTransform(-1, 0, 0, 1, 16, 0).map(brace));
  } else if (symbol == "dot.radiowaves.left.and.right") {
    painter.setBrush(ink);
    painter.drawEllipse(QRectF(6.75, 6.75, 2.5, 2.5));
    painter.setBrush(Qt::NoBrush);
    for (const qreal inset : {4.0, 1.5}) {
      // An inset of 4 gives a ring 8 wide and one of 1.5 a ring 13 wide, both centred on (8, 8).
      // The arcs cover 135 to 225 degrees on the left and -45 to 45 on the right.
      const QRectF ring(inset, inset, 16 - 2 * inset, 16 - 2 * inset);
      painter.drawArc(ring, 135 * 16, 90 * 16);
      painter.drawArc(ring, -45 * 16, 90 * 16);
    }
  } else if (symbol == "play.circle") {
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    painter.setBrush(ink);
    painter.drawPolygon(std::array{QPointF(6.5, 5), QPointF(11, 8), QPointF(6.5, 11)}.data(), 3);
  } else if (symbol == "waveform.circle") {
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    // Each pair is a bar's x and half its height about y = 8, so {7, 3.5} runs from 4.5 to 11.5.
    const std::array<std::pair<qreal, qreal>, 4> bars{{{5, 1.5}, {7, 3.5}, {9, 2.5}, {11, 1}}};
    for (const auto& [x, half] : bars)
      painter.drawLine(QPointF(x, 8 - half), QPointF(x, 8 + half));
  } else if (symbol == "hifispeaker") {
    painter.drawRoundedRect(QRectF(3.5, 1.5, 9, 13), 1.5, 1.5);
    painter.drawEllipse(QRectF(6.75, 3.5, 2.5, 2.5));
    painter.drawEllipse(QRectF(5.5, 7.5, 5, 5));
  } else if (symbol == "equalizer") {
    // The second number is the bar's top, not its height: {6.3, 3} stands 11 tall on the base line
    // at 14, {9.7, 9} only 5.
    const std::array<std::pair<qreal, qreal>, 4> bars{{{3, 7}, {6.3, 3}, {9.7, 9}, {13, 5}}};
    for (const auto& [x, top] : bars)
      painter.drawLine(QPointF(x, top), QPointF(x, 14));
  } else if (symbol == "crown.fill") {
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPolygon(std::array{QPointF(3, 11), QPointF(2, 5), QPointF(5.5, 8), QPointF(8, 3),
                                   QPointF(10.5, 8), QPointF(14, 5), QPointF(13, 11)}
                            .data(),
                        7);
    painter.drawRoundedRect(QRectF(3, 12, 10, 2), 0.6, 0.6);
    for (const QPointF tip : {QPointF(2, 4.6), QPointF(8, 2.6), QPointF(14, 4.6)})
      painter.drawEllipse(tip, 1.2, 1.2);
  } else if (symbol == "heart") {
    pen.setWidthF(1.5);
    painter.setPen(pen);
    painter.drawPath(heartPath(0.95));
  } else if (symbol == "heart.fill") {
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPath(heartPath());
  } else if (symbol == "heart.slash") {
    pen.setWidthF(1.5);
    painter.setPen(pen);
    painter.drawPath(heartPath(0.95));
    // A band 3.4 wide is erased first and the 1.5 slash then drawn along its middle, leaving a gap
    // of 0.95 on either side. In the other order the slash would be erased too.
    cutOut(painter, line({2, 2}, {14, 14}), 3.4);
    painter.setPen(pen);
    painter.drawLine(QPointF(2, 2), QPointF(14, 14));
  } else if (symbol.ends_with(".circle.fill")) {
    painter.setBrush(ink);
    drawFilledCircleSymbol(painter, symbol);
  } else if (symbol == "text.badge.plus") {
    painter.drawLine(QPointF(2, 4), QPointF(10, 4));
    painter.drawLine(QPointF(2, 7.5), QPointF(10, 7.5));
    painter.drawLine(QPointF(2, 11), QPointF(6.5, 11));
    painter.drawLine(QPointF(12, 8.5), QPointF(12, 14.5));
    painter.drawLine(QPointF(9, 11.5), QPointF(15, 11.5));
  } else if (symbol == "waveform") {
    const std::array<std::pair<qreal, qreal>, 6> bars{
        {{2, 1.5}, {4.4, 4}, {6.8, 6}, {9.2, 3}, {11.6, 5}, {14, 2}}};
    for (const auto& [x, half] : bars)
      painter.drawLine(QPointF(x, 8 - half), QPointF(x, 8 + half));
  } else if (symbol == "wand.and.stars") {
    pen.setWidthF(1.9);
    painter.setPen(pen);
    painter.drawLine(QPointF(2.5, 13.5), QPointF(10, 6));
    pen.setWidthF(1.2);
    painter.setPen(pen);
    // Each row is a sparkle's centre and arm length: {12.5, 3, 1.8} is a cross from 10.7 to 14.3
    // in x and from 1.2 to 4.8 in y.
    for (const auto& [x, y, r] :
         std::array<std::array<qreal, 3>, 3>{{{12.5, 3, 1.8}, {5.5, 3, 1.2}, {13, 9.5, 1.2}}}) {
      painter.drawLine(QPointF(x - r, y), QPointF(x + r, y));
      painter.drawLine(QPointF(x, y - r), QPointF(x, y + r));
    }
  } else if (symbol == "slider.horizontal.3") {
    for (const auto& [y, knob] : std::array<std::pair<qreal, qreal>, 3>{{{3.5, 10}, {8, 5}, {12.5, 9}}}) {
      painter.drawLine(QPointF(2, y), QPointF(14, y));
      painter.setBrush(ink);
      painter.drawEllipse(QPointF(knob, y), 1.6, 1.6);
      painter.setBrush(Qt::NoBrush);
    }
  } else if (symbol == "trash") {
    painter.drawLine(QPointF(2.5, 4), QPointF(13.5, 4));
    painter.drawPolyline(std::array{QPointF(6, 4), QPointF(6, 2), QPointF(10, 2), QPointF(10, 4)}.data(), 4);
    painter.drawPolygon(
        std::array{QPointF(4, 5.5), QPointF(4.8, 14), QPointF(11.2, 14), QPointF(12, 5.5)}.data(), 4);
    painter.drawLine(QPointF(7, 7.5), QPointF(7, 12));
    painter.drawLine(QPointF(9, 7.5), QPointF(9, 12));
  } else if (symbol == "pencil") {
    painter.drawPolygon(std::array{QPointF(2.5, 13.5), QPointF(3.3, 10.2), QPointF(10.8, 2.7),
                                   QPointF(13.3, 5.2), QPointF(5.8, 12.7)}
                            .data(),
                        5);
    painter.drawLine(QPointF(9.3, 4.2), QPointF(11.8, 6.7));
  } else if (symbol == "gobackward.10" || symbol == "goforward.10") {
    // A circling arrow with "10" inside; forward is the mirror image of back, its digits kept readable.
    painter.save();
    // Passing true combines the mirror with the painter's present scale. Replacing that scale
    // would draw the arrow at 16 pixels whatever the image's size. The tip at x 7.6 moves to 8.4.
    // The restore below drops the mirror before the digits are drawn.
    if (symbol == "goforward.10") painter.setTransform(QTransform(-1, 0, 0, 1, 16, 0), true);
    pen.setWidthF(1.4);
    painter.setPen(pen);
    // The negative span runs clockwise: from the top, 290 degrees round to 160, so the gap of 70
    // lies at the upper left, where the arrowhead points.
    painter.drawArc(QRectF(1.5, 2, 13, 13), 90 * 16, -290 * 16);
    painter.drawPolyline(std::array{QPointF(9.6, 0.6), QPointF(7.6, 2), QPointF(9.6, 3.4)}.data(), 3);
    painter.restore();
    pen.setWidthF(1.2);
    painter.setPen(pen);
    painter.drawLine(QPointF(5.9, 6.4), QPointF(5.9, 11.1));
    painter.drawLine(QPointF(5.9, 6.4), QPointF(5, 7.2));
    painter.drawEllipse(QRectF(7.7, 6.4, 2.9, 4.7));
  } else if (symbol == "xmark") {
    painter.drawLine(QPointF(4, 4), QPointF(12, 12));
    painter.drawLine(QPointF(12, 4), QPointF(4, 12));
  } else if (symbol == "play.fill") {
    painter.setBrush(ink);
    painter.drawPolygon(std::array{QPointF(4.5, 2.5), QPointF(13.5, 8), QPointF(4.5, 13.5)}.data(), 3);
  } else if (symbol == "pause.fill") {
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawRoundedRect(QRectF(3.5, 2.5, 3.2, 11), 0.8, 0.8);
    painter.drawRoundedRect(QRectF(9.3, 2.5, 3.2, 11), 0.8, 0.8);
  } else if (symbol == "exclamationmark.triangle.fill") {
    // The pen stays on along with the brush: its round joins soften the corners, and half its
    // width adds 0.8 all round.
    painter.setBrush(ink);
    painter.drawPolygon(std::array{QPointF(8, 1.5), QPointF(14.8, 14), QPointF(1.2, 14)}.data(), 3);
    cutOut(painter, line({8, 6}, {8, 9.5}), 1.7);
    QPainterPath dot;
    dot.addEllipse(QPointF(8, 11.8), 1, 1);
    cutOut(painter, dot);
  } else if (symbol == "shield") {
    pen.setWidthF(1.4);
    painter.setPen(pen);
    painter.drawPath(shieldPath());
  } else if (symbol == "checkmark.shield.fill" || symbol == "exclamationmark.shield.fill") {
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPath(shieldPath());
    if (symbol == "checkmark.shield.fill") {
      QPainterPath check(QPointF(5.2, 8.1));
      check.lineTo(7.2, 10.1);
      check.lineTo(10.8, 6.1);
      cutOut(painter, check, 1.7);
    } else {
      cutOut(painter, line({8, 4.7}, {8, 8.4}), 1.7);
      QPainterPath dot;
      dot.addEllipse(QPointF(8, 10.9), 1, 1);
      cutOut(painter, dot);
    }
  } else if (symbol == "tray.full") {
    // An open tray seen from the front, with sheets lying in it.
    QPainterPath tray(QPointF(1.5, 8));
    tray.lineTo(5, 8);
    tray.lineTo(6, 10);
    tray.lineTo(10, 10);
    tray.lineTo(11, 8);
    tray.lineTo(14.5, 8);
    tray.lineTo(14.5, 12.5);
    tray.quadTo(14.5, 14, 13, 14);
    tray.lineTo(3, 14);
    tray.quadTo(1.5, 14, 1.5, 12.5);
    tray.closeSubpath();
    painter.drawPath(tray);
    painter.drawLine(QPointF(4, 2.5), QPointF(12, 2.5));
    painter.drawLine(QPointF(4, 5.2), QPointF(12, 5.2));
  } else if (symbol.size() == 8 && symbol.ends_with(".circle") && symbol[0] >= '1' && symbol[0] <= '4') {
    // A numbered step: the digit in a ring.
    pen.setWidthF(1.4);
    painter.setPen(pen);
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    pen.setWidthF(1.3);
    painter.setPen(pen);
    // The branch has checked for a length of 8, one digit plus ".circle", so symbol[0] exists and
    // is '1' to '4'; a name such as 12.circle does not get here.
    painter.drawPath(digitPath(symbol[0]));
  } else if (symbol == "checkmark.circle" || symbol == "info.circle" || symbol == "questionmark.circle" ||
             symbol == "plus.circle" || symbol == "minus.circle") {
    pen.setWidthF(1.4);
    painter.setPen(pen);
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    if (symbol == "checkmark.circle") {
      painter.drawPolyline(std::array{QPointF(5, 8.3), QPointF(7.2, 10.5), QPointF(11, 6)}.data(), 3);
    } else if (symbol == "plus.circle") {
      painter.drawLine(QPointF(8, 4.8), QPointF(8, 11.2));
      painter.drawLine(QPointF(4.8, 8), QPointF(11.2, 8));
    } else if (symbol == "minus.circle") {
      painter.drawLine(QPointF(5, 8), QPointF(11, 8));
    } else if (symbol == "info.circle") {
      painter.drawLine(QPointF(8, 7.5), QPointF(8, 11.5));
      painter.setBrush(ink);
      painter.drawEllipse(QPointF(8, 5), 0.5, 0.5);
    } else {
      // Running 250 degrees clockwise from 160, the hook ends at -90, the bottom of its circle at
      // (8, 8.6), where the short stem takes over at 8.7.
      painter.drawArc(QRectF(5.7, 4, 4.6, 4.6), 160 * 16, -250 * 16);
      painter.drawLine(QPointF(8, 8.7), QPointF(8, 9.3));
      painter.setBrush(ink);
      painter.drawEllipse(QPointF(8, 11.6), 0.5, 0.5);
    }
  } else {
    // The fallback for a name without a branch is a plain dot, so an unknown symbol still shows
    // something. A name found only in the theme table, such as magnifyingglass, ends here when the
    // theme has no icon for it.
    painter.setBrush(ink);
    painter.drawEllipse(QRectF(5, 5, 6, 6));
  }
}

// The theme's symbolic icon for the symbol, when the current theme has one.
std::optional<QIcon> themeSymbol(std::string_view symbol) {
  // For "plus" this finds list-add and asks for list-add-symbolic. A name outside the table, or an
  // icon the theme lacks, gives nullopt, and symbolImage then draws the symbol itself.
  const QString name = themeIconName(symbol);
  if (name.isEmpty()) return std::nullopt;
  const QString symbolic = name + QStringLiteral("-symbolic");
  if (!QIcon::hasThemeIcon(symbolic)) return std::nullopt;
  return QIcon::fromTheme(symbolic);
}

// The palette a symbol of `host` is drawn with: the host's while it lives, else the application's.
QPalette hostPalette(const QPointer<const QWidget>& host) {
  return host ? host->palette() : QGuiApplication::palette();
}

// Holds the symbol's name and the rule for its colour rather than finished pixels, and settles the
// colour when it is painted or asked for a pixmap. The rule is fixed at construction: a role tint
// resolved for a host, a plain tint, or neither, which means the window text colour.
class SymbolIconEngine final : public QIconEngine {
 public:
  SymbolIconEngine(std::string symbol, std::optional<QColor> tint, bool activeIsHighlighted)
      : symbol_(std::move(symbol)), tint_(tint), activeIsHighlighted_(activeIsHighlighted) {}
  SymbolIconEngine(std::string symbol, const QWidget& host, SymbolTint roleTint, bool activeIsHighlighted)
      : symbol_(std::move(symbol)),
        host_(&host),
        hosted_(true),
        roleTint_(roleTint),
        activeIsHighlighted_(activeIsHighlighted) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    // Item views paint straight onto their viewport: its palette is the one the text is drawn with.
    const QPaintDevice* device = painter->device();
    const auto* widget =
        device && device->devType() == QInternal::Widget ? static_cast<const QWidget*>(device) : nullptr;
    // A living host comes first, even if the icon is painted onto another widget. Without one the
    // widget painted on counts, and with neither the application's palette.
    const QWidget* shownOn = hosted_ && host_ ? host_.data() : widget;
    const QPalette palette = shownOn ? shownOn->palette() : QGuiApplication::palette();
    const QColor background =
        shownOn ? backgroundBehind(*shownOn) : palette.color(QPalette::Active, QPalette::Window);
    const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
    // Rendered in device pixels to stay sharp: a rect of 16 by 20 at ratio 1.5 gives a side of 24.
    // Divided by the ratio again it shows 16 wide, centred with 2 above and below.
    const int side = qRound(std::min(rect.width(), rect.height()) * ratio);
    QImage image = symbolImage(symbol_, side, modeColor(mode, palette, background));
    image.setDevicePixelRatio(ratio);
    const QSizeF shown = QSizeF(image.size()) / ratio;
    painter->drawImage(QRectF(rect.x() + (rect.width() - shown.width()) / 2,
                              rect.y() + (rect.height() - shown.height()) / 2, shown.width(), shown.height()),
                       image);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    const QPalette palette = hostPalette(host_);
    const QColor background =
        host_ ? backgroundBehind(*host_) : palette.color(QPalette::Active, QPalette::Window);
    const QColor color = modeColor(mode, palette, background);
    // Taken as pixels as they come: unlike paint, no device pixel ratio is applied here.
    const int side = std::min(size.width(), size.height());
    // The theme is part of the key: the same symbol looks different under another theme.
    const QString key = QStringLiteral("mervane-symbol:%1:%2:%3:%4")
                            .arg(QIcon::themeName(), QString::fromStdString(symbol_))
                            .arg(color.rgba())
                            .arg(side);
    QPixmap cached;
    // The key holds the final colour instead of the mode, so modes that come to the same colour
    // share a pixmap, and a changed palette leads to another key rather than to an outdated
    // picture.
    if (QPixmapCache::find(key, &cached)) return cached;
    cached = QPixmap::fromImage(symbolImage(symbol_, side, color));
    QPixmapCache::insert(key, cached);
    return cached;
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = std::min(size.width(), size.height());
    return QSize(side, side);
  }

  QIconEngine* clone() const override { return new SymbolIconEngine(*this); }
  QString key() const override { return QStringLiteral("mervane-symbol"); }

 private:
  // The colour the symbol takes in `mode`: its tint normally, the highlighted text colour on a highlight,
  // the disabled text colour when disabled.
  QColor modeColor(QIcon::Mode mode, const QPalette& palette, const QColor& background) const {
    // Disabled and selected win over any tint. Active counts as a highlight only for engines made
    // by menuSymbolIcon; for the others it breaks out and takes the normal colour below.
    switch (mode) {
      case QIcon::Disabled:
        return palette.color(QPalette::Disabled, QPalette::WindowText);
      case QIcon::Selected:
        return palette.color(QPalette::Active, QPalette::HighlightedText);
      case QIcon::Active:
        if (activeIsHighlighted_) return palette.color(QPalette::Active, QPalette::HighlightedText);
        break;
      case QIcon::Normal:
        break;
    }
    // Asked before tint_, which a hosted engine never sets. It holds after the host is gone too,
    // with the palette and background that the caller found instead.
    if (hosted_) return roleTint_.resolve(palette, background);
    return tint_ ? *tint_ : palette.color(QPalette::Active, QPalette::WindowText);
  }

  std::string symbol_;
  std::optional<QColor> tint_;
  // Turns null when the widget is destroyed, since the engine does not own it and an icon may
  // outlive it. paint then looks to the widget it draws on, pixmap to the application's palette.
  QPointer<const QWidget> host_;
  // Made for a host (which may be gone by now): the tint is roleTint_.
  bool hosted_ = false;
  SymbolTint roleTint_;
  bool activeIsHighlighted_;
};

// Keeps a label's picture drawn in the label's current colours.
class LabelPicture final : public QObject {
 public:
  // The label is the parent and deletes this object along with itself, so the reference stays
  // valid. Events reach the filter from now on and need draw_, so show must follow before any of
  // them arrives.
  explicit LabelPicture(QLabel& label) : QObject(&label), label_(label) { label.installEventFilter(this); }

  void show(std::function<QPixmap(const QLabel&)> draw) {
    // Stored before redraw, which calls it at once. It must not be empty, as calling an empty
    // std::function throws.
    draw_ = std::move(draw);
    redraw();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The pixmap has its colour baked in, so a new palette or enabled state needs a new picture.
    // Returning false lets the label handle the event as usual.
    if (watched == &label_ &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange))
      redraw();
    return false;
  }

 private:
  void redraw() { label_.setPixmap(draw_(label_)); }

  QLabel& label_;
  std::function<QPixmap(const QLabel&)> draw_;
};

// A colour as it shows over `background`: its alpha blended away.
QColor opaqueOver(const QColor& color, const QColor& background) {
  const QColor rgb = color.toRgb();
  const float alpha = rgb.alphaF();
  if (alpha >= 1) return rgb;
  const QColor under = background.toRgb();
  // Each channel moves from below towards over by alpha: black at 0.25 over white gives 1 + (0 -
  // 1) * 0.25 = 0.75. The alpha of `background` is ignored, so it should be opaque already.
  const auto mix = [alpha](float over, float below) { return below + (over - below) * alpha; };
  return QColor::fromRgbF(mix(rgb.redF(), under.redF()), mix(rgb.greenF(), under.greenF()),
                          mix(rgb.blueF(), under.blueF()));
}

}  // namespace

QString themeIconName(std::string_view symbol) {
  for (const auto& [name, theme] : kThemeNames) {
    if (name == symbol) return QString::fromLatin1(theme);
  }
  return {};
}

bool hasDrawnSymbol(std::string_view symbol) {
  // False does not mean that nothing shows: symbolImage may still find a theme icon, and
  // drawSymbol falls back to its dot.
  for (const std::string_view drawn : kDrawnSymbols) {
    if (drawn == symbol) return true;
  }
  return false;
}

QImage symbolImage(std::string_view symbol, int side, const QColor& color) {
  // A side of 0 or less becomes 1, because a QImage without an area is null and cannot be painted
  // on.
  QImage image(std::max(side, 1), std::max(side, 1), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  if (const std::optional<QIcon> themed = themeSymbol(symbol)) {
    themed->paint(&painter, image.rect());
  } else {
    painter.save();
    // One grid unit becomes side / 16 pixels, so 1.5 at a side of 24. The restore afterwards puts
    // the fill below back into pixel coordinates.
    painter.scale(image.width() / 16.0, image.height() / 16.0);
    drawSymbol(painter, symbol);
    painter.restore();
  }
  // Only the picture's alpha counts: the tint replaces its colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  // SourceIn multiplies the tint by the alpha already there: a half covered edge pixel gets the
  // tint at half strength and an empty one stays empty. A translucent tint thins the picture
  // further.
  painter.fillRect(image.rect(), color);
  painter.end();
  return image;
}

QIcon symbolIcon(std::string_view symbol) {
  // The QIcon takes ownership of the engine. Without a tint the symbol follows the window text
  // colour of the palette at hand.
  return QIcon(new SymbolIconEngine(std::string(symbol), std::nullopt, false));
}

QIcon symbolIcon(std::string_view symbol, const QColor& tint) {
  return QIcon(new SymbolIconEngine(std::string(symbol), tint, false));
}

QIcon symbolIcon(std::string_view symbol, const QWidget& host, const SymbolTint& tint) {
  return QIcon(new SymbolIconEngine(std::string(symbol), host, tint, false));
}

QIcon menuSymbolIcon(std::string_view symbol) {
  // The last argument turns the active mode into a highlight, for menus that draw the item under
  // the pointer on the highlight colour.
  return QIcon(new SymbolIconEngine(std::string(symbol), std::nullopt, true));
}

QIcon menuSymbolIcon(std::string_view symbol, const QWidget& host) {
  return QIcon(new SymbolIconEngine(std::string(symbol), host, SymbolTint(), true));
}

QColor SymbolTint::resolve(const QPalette& palette, const QColor& background) const {
  // A fixed colour is returned as it is, without any contrast adjustment.
  if (color_) return *color_;
  // Flattening goes from the bottom up: the background over white first, since opaqueOver ignores
  // the alpha of what lies below, then the role's colour over the result. withContrast thus
  // receives two opaque colours.
  const QColor under = opaqueOver(background, Qt::white);
  return withContrast(opaqueOver(palette.color(QPalette::Active, role_), under), under, kSymbolContrast);
}

QColor backgroundBehind(const QWidget& widget) {
  const QPalette& palette = widget.palette();
  // A raised button paints its own face, so the button colour lies behind its symbol. Flat and
  // auto-raise buttons are taken to show what is beneath them and go on to the search below.
  if (const auto* push = qobject_cast<const QPushButton*>(&widget); push && !push->isFlat())
    return palette.color(QPalette::Active, QPalette::Button);
  if (const auto* tool = qobject_cast<const QToolButton*>(&widget); tool && !tool->autoRaise())
    return palette.color(QPalette::Active, QPalette::Button);
  // Climbs to the nearest widget that fills its background, or to the window, and uses that
  // widget's own palette and role. A label that fills nothing inside a filled panel thus gets the
  // panel's colour.
  for (const QWidget* shown = &widget; shown; shown = shown->parentWidget()) {
    if (shown->autoFillBackground() || shown->isWindow())
      return shown->palette().color(QPalette::Active, shown->backgroundRole());
  }
  return palette.color(QPalette::Active, QPalette::Window);
}

QColor symbolColor(const QWidget& widget, const SymbolTint& tint) {
  // The same colour modeColor gives in disabled mode, so labels and icons dim alike; tint and
  // contrast play no part in it.
  if (!widget.isEnabled()) return widget.palette().color(QPalette::Disabled, QPalette::WindowText);
  return tint.resolve(widget.palette(), backgroundBehind(widget));
}

// `draw` runs at once and again after palette or enabled changes, so it must not refer to anything
// that may die before the label.
void keepLabelPicture(QLabel& label, std::function<QPixmap(const QLabel&)> draw) {
  auto* shown = label.findChild<LabelPicture*>(QString(), Qt::FindDirectChildrenOnly);
  if (!shown) shown = new LabelPicture(label);
  shown->show(std::move(draw));
}

void showSymbol(QLabel& label, std::string_view symbol, int side, const SymbolTint& tint) {
  label.setProperty("symbol", QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
  // The name is copied into the closure, because the text behind the view may be gone by the next
  // redraw. Ratio and colour are read inside, so a redraw uses the label's present ones.
  keepLabelPicture(label, [symbol = std::string(symbol), side, tint](const QLabel& shown) {
    const qreal ratio = shown.devicePixelRatioF();
    QImage image = symbolImage(symbol, qRound(side * ratio), symbolColor(shown, tint));
    // With the ratio set, a side of 16 at ratio 2 is 32 pixels but still takes up 16 in the label.
    image.setDevicePixelRatio(ratio);
    return QPixmap::fromImage(image);
  });
}

QIcon drawnSymbolIcon(std::string_view symbol) {
  // Read once, so unlike the engine's icons this one keeps its colour when the palette changes
  // later.
  const QColor color = QGuiApplication::palette().color(QPalette::WindowText);
  QIcon icon;
  // Draws the symbol at 1 and at 2 pixels per grid unit, giving QIcon two sizes to choose from.
  for (const int side : {16, 32}) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 16.0, side / 16.0);
    drawSymbol(painter, symbol);
    painter.resetTransform();
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

void useFallbackIconTheme() {
  // Platforms without a desktop theme (offscreen, minimal) search only the resources; add the XDG icon
  // folders that desktop platforms search.
  QStringList paths = QIcon::themeSearchPaths();
  // Appended behind the present paths, which therefore keep their priority in the search; the
  // check keeps a folder from being listed twice.
  for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    const QString icons = folder + QStringLiteral("/icons");
    if (!paths.contains(icons)) paths.append(icons);
  }
  QIcon::setThemeSearchPaths(paths);
  const QString fallback = QStringLiteral("Adwaita");
  // Serves icons that the current theme lacks and leaves the current theme itself unchanged.
  QIcon::setFallbackThemeName(fallback);
  const QString current = QIcon::themeName();
  // A desktop theme that is already set stays in place. hicolor is the base theme that others fall
  // back on, so it is treated like having none.
  if (current.isEmpty() || current == QStringLiteral("hicolor")) QIcon::setThemeName(fallback);
}

}  // namespace mervane
