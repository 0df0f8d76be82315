#pragma once

#include <QPalette>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "core/model/music_platform.h"
#include "core/model/track.h"

class QPainter;

namespace mervane {

// One service chip of the strip: its short code, whether the song is there and whether the service is
// the Master, with the chip's tooltip.
struct PresenceChip {
  MusicPlatform platform = MusicPlatform::appleMusic;
  QString text{};
  bool present = false;
  bool isMaster = false;
  QString toolTip{};
};

// One two-letter chip per service, in the services' fixed order, telling where the song is present and
// which service is the Master. `paintPresenceStrip` draws it for list delegates; the widget shows it
// alone. Main thread.
class PlatformPresenceStrip final : public QWidget {
  Q_OBJECT

 public:
  explicit PlatformPresenceStrip(QWidget* parent = nullptr);

  // `increased` is the stronger look of a selected row.
  void setTrack(const Track& track, std::optional<MusicPlatform> masterPlatform, bool increased = false);

  static std::vector<PresenceChip> chips(const Track& track, std::optional<MusicPlatform> masterPlatform);
  // "On " and the services where the song is present, or "Not on any platform yet"; the Master is not
  // mentioned.
  static QString accessibilityText(const Track& track);
  // The strip's size in the given font.
  static QSizeF sizeHint(const QFont& font);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::vector<PresenceChip> chips_;
  bool increased_ = false;
};

// Draws the chips from `origin` (left edge, vertical centre) and returns each chip's rectangle, in
// chip order.
std::vector<QRectF> paintPresenceStrip(QPainter& painter, QPointF origin,
                                       const std::vector<PresenceChip>& chips, const QPalette& palette,
                                       bool increased);

// The chips' rectangles as `paintPresenceStrip` lays them out, without drawing.
std::vector<QRectF> presenceChipRects(const QFont& font, QPointF origin,
                                      const std::vector<PresenceChip>& chips);

}  // namespace mervane
