#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace mervane {

// A placeholder for a page with nothing to show: a symbol, a title, a description and buttons, centred in
// the space it is given. Main thread.
class EmptyStateView final : public QWidget {
  Q_OBJECT

 public:
  struct Button {
    QString text{};
    std::function<void()> onClick{};
    bool enabled = true;
  };

  // The edge of the symbol, in the secondary text colour, in pixels.
  static constexpr int kGlyphSide = 40;

  EmptyStateView(const std::string& symbol, const QString& title, const QString& description,
                 std::vector<Button> buttons = {}, QWidget* parent = nullptr);

  // The buttons in the order given.
  const std::vector<QPushButton*>& buttons() const { return buttons_; }

 private:
  std::vector<QPushButton*> buttons_;
};

}  // namespace mervane
