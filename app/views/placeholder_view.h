#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

namespace mervane {

// Stands where a view that is not built yet will be: a centred, dimmed line naming it. The text is shown
// as plain text.
class PlaceholderView final : public QLabel {
  Q_OBJECT

 public:
  explicit PlaceholderView(const QString& text, QWidget* parent = nullptr);
};

}  // namespace mervane
