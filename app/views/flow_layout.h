#pragma once

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace mervane {

// Lays its widgets out left to right, each at the width it asks for, and carries on in a new line below
// when the next one does not fit, as words wrap; the widgets of a line are centred on it. A trailing widget,
// when one is set, stands at the trailing edge of the line it lands on, at least `trailingGap` more than the
// spacing after the widget before it. It asks for the room of one line and makes do with the width of its
// widest widget. Hidden widgets take no room. Main thread.
class FlowLayout final : public QLayout {
 public:
  FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  // Adds `widget` as the last one, which stands at the trailing edge of its line.
  void addTrailingWidget(QWidget* widget, int trailingGap);

  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items in `rect` (only measures them unless `apply`) and returns the height they take,
  // margins included.
  int arrange(const QRect& rect, bool apply) const;
  // The room before `item` when another stands before it on its line.
  int gapBefore(const QLayoutItem* item) const;

  QList<QLayoutItem*> items_;
  int horizontalSpacing_;
  int verticalSpacing_;
  QLayoutItem* trailing_ = nullptr;
  int trailingGap_ = 0;
};

}  // namespace mervane
