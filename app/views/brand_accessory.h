#pragma once

#include <QLabel>
#include <QWidget>

namespace mervane {

// The brand mark at the leading end of the main window's toolbar while the sidebar is shown. Its width
// follows the sidebar: max(sidebar width - 156, 28), with the mark (22 by 20, in the text colour of the
// theme) at its trailing edge, 15 above its bottom edge, so the mark sits above the sidebar's trailing
// side. Width changes under 1 point leave the layout alone; hiding the brand drops the applied width, so
// showing it again always lays out anew. Main thread.
class BrandAccessory final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kInitialSidebarWidth = 236;
  static constexpr int kHeight = 38;
  static constexpr int kMarkWidth = 22;
  static constexpr int kMarkHeight = 20;
  // From the mark's bottom edge to the accessory's.
  static constexpr int kMarkBottom = 15;

  explicit BrandAccessory(QWidget* parent = nullptr);

  void setSidebarWidth(double width);
  void setBrandVisible(bool visible);
  bool brandVisible() const { return brandVisible_; }
  // -1 while nothing is applied.
  double lastAppliedWidth() const { return lastAppliedWidth_; }
  const QLabel& markView() const { return *mark_; }

 private:
  void updateAccessory();

  double sidebarWidth_ = kInitialSidebarWidth;
  bool brandVisible_ = true;
  double lastAppliedWidth_ = -1;
  QLabel* mark_;
};

}  // namespace mervane
