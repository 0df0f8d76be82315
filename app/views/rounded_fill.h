#pragma once

#include <QPalette>
#include <QWidget>

namespace mervane {

// A panel drawn as a faint rounded rectangle (radius 10) in a colour of the palette at the given opacity,
// behind whatever its layout holds. Main thread.
class RoundedFill final : public QWidget {
 public:
  RoundedFill(QPalette::ColorRole role, qreal opacity, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPalette::ColorRole role_;
  qreal opacity_;
};

}  // namespace mervane
