#pragma once

#include <QWidget>

namespace mervane {

// The keyboard focus ring of a list: while `target` holds the keyboard focus, a rounded line in the
// highlight colour runs just inside its edge. The ring is a child of the target drawn over it; clicks,
// wheel turns and drops pass through to what lies under it. Main thread; owned by the target.
class FocusRing final : public QWidget {
 public:
  static constexpr int kWidth = 2;

  explicit FocusRing(QWidget& target);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();

  QWidget& target_;
};

}  // namespace mervane
