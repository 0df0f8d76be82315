#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/views/line_clamped_label.h"

namespace mervane {

// The title (large, semibold, up to two lines) and optional subtitle (dimmed, up to kSubtitleLines lines)
// at the top of a sheet, stretched to the full width; a text longer than its lines ends in "…", and a word
// wider than the sheet is broken across lines, so that no text widens the sheet. Main thread.
class SheetHeader final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSubtitleLines = 6;

  SheetHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent = nullptr);

  LineClampedLabel* titleLabel() const { return title_; }
  // Null when there is no subtitle.
  LineClampedLabel* subtitleLabel() const { return subtitle_; }

 private:
  LineClampedLabel* title_;
  LineClampedLabel* subtitle_ = nullptr;
};

}  // namespace mervane
