#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <optional>
#include <string>

#include "app/views/line_clamped_label.h"
#include "app/views/symbol_icon.h"

class QHBoxLayout;

namespace mervane {

// A notice strip: a symbol in the tint colour at the title 3 size, an optional bold title of at most two
// lines, a message of at most three lines (each cut with "…", its full text in the tooltip) and the caller's
// action widgets at the trailing end, on a faint rounded background. Main thread.
class Banner final : public QFrame {
  Q_OBJECT

 public:
  Banner(std::string symbol, const SymbolTint& tint, const std::optional<QString>& title,
         const QString& message, QWidget* parent = nullptr);

  // Places an action (typically a button) after the others; the banner takes ownership.
  void addAction(QWidget* action);

  // The symbol's edge in pixels for a banner in `font`: the height of the title 3 style, within the
  // symbol's frame.
  static int symbolSide(const QFont& font);
  static constexpr int kSymbolFrame = 22;
  static constexpr int kTitleLines = 2;
  static constexpr int kMessageLines = 3;

  // The symbol, drawn in the tint.
  QLabel* symbolLabel() const { return symbol_; }
  LineClampedLabel* titleLabel() const { return title_; }
  LineClampedLabel* messageLabel() const { return message_; }
  // True when the message is drawn in the stronger emphasis (no title).
  bool messageIsPrimary() const { return !hasTitle_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* symbol_;
  LineClampedLabel* title_;
  LineClampedLabel* message_;
  QHBoxLayout* actions_;
  bool hasTitle_;
};

}  // namespace mervane
