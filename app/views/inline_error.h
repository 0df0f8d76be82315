#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include "app/views/line_clamped_label.h"

namespace mervane {

// A red warning line (a triangle and the message, up to five lines, a word wider than the line broken across
// them) stretched to the full width. Main thread.
class InlineError final : public QWidget {
  Q_OBJECT

 public:
  explicit InlineError(const QString& message, QWidget* parent = nullptr);

  LineClampedLabel* messageLabel() const { return message_; }

 private:
  LineClampedLabel* message_;
};

}  // namespace mervane
