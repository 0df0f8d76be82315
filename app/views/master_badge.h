#pragma once

#include <QLabel>
#include <QWidget>

namespace mervane {

// A crown with "Master" (compact) or "Master Library" in the tint colour on a faint tinted capsule.
// Main thread.
class MasterBadge final : public QWidget {
  Q_OBJECT

 public:
  explicit MasterBadge(bool compact, QWidget* parent = nullptr);

  QString text() const { return label_->text(); }
  // The crown, drawn in the tint.
  QLabel* crownLabel() const { return crown_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* crown_;
  QLabel* label_;
};

}  // namespace mervane
