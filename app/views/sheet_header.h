#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>
#include <optional>

namespace mervane {

// The title (large, semibold, up to two lines) and optional subtitle (dimmed, wrapping to its full height)
// at the top of a sheet, stretched to the full width; of a long text only the start displayPrefix() keeps.
// Main thread.
class SheetHeader final : public QWidget {
  Q_OBJECT

 public:
  SheetHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent = nullptr);

  QLabel* titleLabel() const { return title_; }
  // Null when there is no subtitle.
  QLabel* subtitleLabel() const { return subtitle_; }

 private:
  QLabel* title_;
  QLabel* subtitle_ = nullptr;
};

}  // namespace mervane
