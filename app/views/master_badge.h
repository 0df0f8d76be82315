#pragma once

#include <QLabel>
#include <QWidget>

namespace mervane {

// A crown with "Master" (compact) or "Master Library" in the tint colour on a faint tinted capsule; the tint
// is made to stand kTextContrast against the capsule, and follows the palette (a change of theme). Main
// thread.
class MasterBadge final : public QWidget {
  Q_OBJECT

 public:
  // The least contrast of the badge's text against its capsule.
  static constexpr double kTextContrast = 4.5;

  explicit MasterBadge(bool compact, QWidget* parent = nullptr);

  QString text() const { return label_->text(); }
  // The crown, drawn in the tint.
  QLabel* crownLabel() const { return crown_; }
  // The colour of the crown and the text: the accent, darkened or lightened as far as the capsule needs.
  QColor tint() const;

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyTint();

  QLabel* crown_;
  QLabel* label_;
};

}  // namespace mervane
