#pragma once

#include <QCoreApplication>
#include <QObject>

namespace mervane {

// Keeps a passing wheel from changing a setting. Installed on the application, it covers every drop-down
// (QComboBox) and number box or stepper (QAbstractSpinBox) of every window, those made later included:
// - such a box takes the wheel only while it holds the keyboard focus, given by a click or Tab;
// - without the focus the box is passed over, and the wheel goes on outwards to the widgets around it, as
//   Qt carries any event a widget leaves, so that the page or list the box sits in goes on scrolling (and
//   nothing happens where nothing around it scrolls);
// - the wheel never gives such a box the focus (a box whose focus policy includes the wheel gets the strong
//   policy, click and Tab, when it is polished before it first shows).
// Sliders and every other widget keep their own handling of the wheel. In force from construction until
// destruction. Main thread.
class WheelGuard final : public QObject {
 public:
  explicit WheelGuard(QCoreApplication& application);
  ~WheelGuard() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCoreApplication& application_;
};

}  // namespace mervane
