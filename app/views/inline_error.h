#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

namespace mervane {

// A red warning line (a triangle and the message, up to five lines) stretched to the full width.
// Main thread.
class InlineError final : public QWidget {
  Q_OBJECT

 public:
  explicit InlineError(const QString& message, QWidget* parent = nullptr);

  QLabel* messageLabel() const { return message_; }

 private:
  QLabel* message_;
};

}  // namespace mervane
