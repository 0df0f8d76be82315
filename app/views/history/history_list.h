#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPersistentModelIndex>
#include <QRect>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

class QStyleOptionViewItem;

namespace mervane {

// A push button drawn at the trailing edge of a row.
struct RowButton {
  QString text{};
  bool enabled = true;
};

// The rows of one list of the history page, flat: disclosure rows and, under each expanded one, the rows of
// its content. The list asks it what each row discloses and which button it carries.
class HistoryRows : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;

  // A row that opens and closes the rows under it.
  virtual bool isDisclosure(int row) const = 0;
  virtual bool isExpanded(int row) const = 0;
  virtual void setExpanded(int row, bool expanded) = 0;
  virtual std::optional<RowButton> button(int row) const = 0;
  virtual void clickButton(int row) = 0;
  // Whether any row shows a progress spinner now.
  virtual bool hasSpinner() const = 0;
};

// A list of history rows in the inset style: rows drawn by `delegate`, a click on a disclosure row opens or
// closes it (as do Space, Return and the arrow keys on the current row), a click on a row's button runs it
// while it is enabled. Spinners turn while the rows show one. Main thread.
class HistoryList final : public QListView {
  Q_OBJECT

 public:
  // Rows stand on cards this far from the list's edges; contents start kInset from the edges.
  static constexpr int kCardMargin = 10;
  static constexpr int kInset = 22;
  // Width of the disclosure triangle and the gap after it.
  static constexpr int kDisclosure = 12;
  static constexpr int kDisclosureGap = 6;
  // Where a row's own content starts: past the inset and the disclosure triangle.
  static constexpr int kContentLeft = kInset + kDisclosure + kDisclosureGap;

  HistoryList(HistoryRows* rows, QAbstractItemDelegate* delegate, QWidget* parent = nullptr);

  HistoryRows* rows() const { return rows_; }

  // Where a row of rectangle `row` draws its button: at the trailing edge, vertically centred.
  static QRect buttonRect(const QRect& row, const QString& text, const QWidget* widget);
  // The button of the row at `index` on the viewport; empty when the row has none.
  QRect buttonRect(const QModelIndex& index) const;
  // Draws a row's button as the style draws a push button, sunk while `pressed`.
  static void paintButton(QPainter* painter, const QRect& rect, const RowButton& button, bool pressed,
                          const QStyleOptionViewItem& option, const QWidget* widget);
  // Draws the card under a row: the base colour across the list, its corners rounded at the top of the
  // section's first row and at the bottom of its last, and a hairline under every other row.
  static void paintCard(QPainter* painter, const QRect& row, bool first, bool last, const QPalette& palette);
  // Draws the disclosure triangle of a row at its leading edge.
  static void paintDisclosure(QPainter* painter, const QRect& row, bool expanded,
                              const QStyleOptionViewItem& option, const QWidget* widget);
  // The row whose button is held down, for drawing it sunk.
  QPersistentModelIndex pressedButton() const { return pressed_; }

  // Runs `change` (which may reset the rows) and keeps the scroll position and the current row as they were.
  void keepingScroll(const std::function<void()>& change);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void followSpinners();

  HistoryRows* rows_;
  QPersistentModelIndex pressed_;
  QTimer spin_;
};

}  // namespace mervane
