/*
 * Turns a track's presence on each service into a row of small chips. The chip data is made first,
 * then one layout function measures the chips, and painting, the size hint and the tooltip lookup
 * all go through it, so the areas that answer the pointer match what is drawn. The widget keeps
 * just the chips and the look flag from the last `setTrack`, and shows no chips before that call.
 */
#include "app/views/platform_presence_strip.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace mervane {
namespace {

constexpr double kSpacing = 4;
constexpr double kMarginX = 5;
constexpr double kMarginY = 2;
constexpr double kRadius = 4;

QFont chipFont(const QFont& base, bool present) {
  QFont font = base;
  font.setStyleHint(QFont::Monospace);
  font.setFamily(QStringLiteral("monospace"));
  // A font sized in pixels reports a point size of -1, hence the fixed 9; otherwise a 12-point
  // base gives 10.2.
  font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 0.85 : 9);
  // The weight can change a text's width, so measuring and drawing must both pass the chip's own
  // `present`.
  font.setWeight(present ? QFont::DemiBold : QFont::Normal);
  return font;
}

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

}  // namespace

PlatformPresenceStrip::PlatformPresenceStrip(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_Hover);
}

void PlatformPresenceStrip::setTrack(const Track& track, std::optional<MusicPlatform> masterPlatform,
                                     bool increased) {
  chips_ = chips(track, masterPlatform);
  increased_ = increased;
  setAccessibleName(accessibilityText(track));
  // A repaint is enough here, because the size hint does not depend on the track.
  update();
}

std::vector<PresenceChip> PlatformPresenceStrip::chips(const Track& track,
                                                       std::optional<MusicPlatform> masterPlatform) {
  std::vector<PresenceChip> result;
  result.reserve(kAllMusicPlatforms.size());
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    // An empty `masterPlatform` equals no platform, so then no chip is marked as the Master.
    PresenceChip chip{.platform = platform,
                      .text = QString::fromLatin1(shortCode(platform).data(), shortCode(platform).size()),
                      .present = track.isPresent(platform),
                      .isMaster = masterPlatform == platform};
    chip.toolTip = QString::fromUtf8(displayName(platform).data(), displayName(platform).size()) +
                   (chip.present ? QStringLiteral(": Present") : QStringLiteral(": Missing"));
    // Being the Master does not depend on being present, so a tooltip can end in ": Missing
    // (Master)".
    if (chip.isMaster) chip.toolTip += QStringLiteral(" (Master)");
    result.push_back(std::move(chip));
  }
  return result;
}

QString PlatformPresenceStrip::accessibilityText(const Track& track) {
  QStringList names;
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    if (track.isPresent(platform))
      names << QString::fromUtf8(displayName(platform).data(), displayName(platform).size());
  }
  if (names.isEmpty()) return QStringLiteral("Not on any platform yet");
  return QStringLiteral("On ") + names.join(QStringLiteral(", "));
}

std::vector<QRectF> presenceChipRects(const QFont& font, QPointF origin,
                                      const std::vector<PresenceChip>& chips) {
  std::vector<QRectF> rects;
  rects.reserve(chips.size());
  double x = origin.x();
  for (const PresenceChip& chip : chips) {
    const QFontMetricsF metrics(chipFont(font, chip.present));
    // With a text 14 wide and 12 high the chip is 24 by 16. From an origin at x 0 the next chip
    // starts at 28, and each chip reaches 8 above and below the origin's y.
    const QSizeF size(metrics.horizontalAdvance(chip.text) + 2 * kMarginX, metrics.height() + 2 * kMarginY);
    rects.emplace_back(QPointF(x, origin.y() - size.height() / 2), size);
    x += size.width() + kSpacing;
  }
  return rects;
}

std::vector<QRectF> paintPresenceStrip(QPainter& painter, QPointF origin,
                                       const std::vector<PresenceChip>& chips, const QPalette& palette,
                                       bool increased) {
  const std::vector<QRectF> rects = presenceChipRects(painter.font(), origin, chips);
  // Kept because the loop changes the painter's font: scaling from the current font instead would
  // shrink a 12-point base to 10.2 for the first chip and 8.67 for the second.
  const QFont base = painter.font();
  // The painter belongs to the caller, which gets its pen, brush, font and hints back at the end.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor primary = palette.color(QPalette::WindowText);
  const QColor tint = palette.color(QPalette::Highlight);
  for (std::size_t i = 0; i < chips.size(); ++i) {
    const PresenceChip& chip = chips[i];
    const QRectF& rect = rects[i];
    QColor fill = Qt::transparent;
    if (chip.present) {
      // The stronger look fills from the text colour alone, so there the border is what sets the
      // Master apart.
      if (increased)
        fill = withAlpha(primary, 0.18);
      else
        fill = chip.isMaster ? withAlpha(tint, 0.14) : withAlpha(primary, 0.08);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, kRadius, kRadius);
    // A Master that lacks the song gets no border and looks like any other missing chip; its
    // tooltip still tells.
    if (chip.present && chip.isMaster) {
      painter.setPen(QPen(increased ? withAlpha(primary, 0.40) : withAlpha(tint, 0.55), 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    }
    QColor text = primary;
    if (!chip.present) text = withAlpha(primary, increased ? 0.5 : 0.3);
    painter.setPen(text);
    painter.setFont(chipFont(base, chip.present));
    painter.drawText(rect, Qt::AlignCenter, chip.text);
  }
  painter.restore();
  return rects;
}

// Measures every chip as present, so the size is the same for all tracks and rows line up. The
// last rectangle's right edge leaves out the spacing after it; there must be at least one
// platform.
QSizeF PlatformPresenceStrip::sizeHint(const QFont& font) {
  std::vector<PresenceChip> widest;
  for (const MusicPlatform platform : kAllMusicPlatforms)
    widest.push_back({.platform = platform,
                      .text = QString::fromLatin1(shortCode(platform).data(), shortCode(platform).size()),
                      .present = true});
  const std::vector<QRectF> rects = presenceChipRects(font, QPointF(0, 0), widest);
  return QSizeF(rects.back().right(), rects.back().height());
}

QSize PlatformPresenceStrip::sizeHint() const {
  // Rounding to whole pixels can go down, as from 100.4 to 100; the extra pixel makes up for it.
  return sizeHint(font()).toSize() + QSize(1, 1);
}

void PlatformPresenceStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintPresenceStrip(painter, QPointF(0, height() / 2.0), chips_, palette(), increased_);
}

bool PlatformPresenceStrip::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // The font and origin must be the same as in `paintEvent`, or the tooltips would drift from
    // the chips.
    const std::vector<QRectF> rects = presenceChipRects(font(), QPointF(0, height() / 2.0), chips_);
    for (std::size_t i = 0; i < rects.size(); ++i) {
      if (rects[i].contains(help->pos())) {
        QToolTip::showText(help->globalPos(), chips_[i].toolTip, this);
        return true;
      }
    }
    // Between or beyond the chips a tip left from an earlier chip is taken down, and ignoring the
    // event lets a parent widget answer it.
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  return QWidget::event(event);
}

}  // namespace mervane
