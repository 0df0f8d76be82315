#pragma once

#include <QPushButton>
#include <QString>

namespace mervane {

// One segment of a segmented picker: a checkable button that never acts as a default button. The chosen
// segment is filled with the highlight colour and written in the highlighted-text colour, which tells it
// apart in every palette (a pressed-in button is hard to tell from the others in a dark one). Main thread.
class SegmentButton final : public QPushButton {
 public:
  SegmentButton(const QString& text, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace mervane
