#pragma once

#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>

namespace mervane {

// How much room a form leaves around its parts: `regular` on a page, `compact` in a window of a fixed size
// that shows its whole form without scrolling.
enum class FormDensity { regular, compact };

// A section of a grouped form: a header (none when empty), a rounded box of rows with hairlines between the
// rows shown, and a footer that wraps. Main thread.
class FormSection final : public QWidget {
  Q_OBJECT

 public:
  FormSection(const QString& header, QWidget* parent = nullptr);

  // A row whose whole width is `content`.
  QWidget* addRow(QWidget* content);
  // A row of a label at the leading edge and `value` at the trailing edge; the label names the value for
  // assistive technology.
  QWidget* addLabelledRow(const QString& label, QWidget* value);
  // Replaces the header with a widget of its own (a label with a symbol and a badge).
  void setHeaderWidget(QWidget* header);
  void setFooter(const QString& footer);
  QLabel* footerLabel() const { return footer_; }
  // The room between its parts and around each row's content, for the rows there are and those to come.
  void setDensity(FormDensity density);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Box;
  QVBoxLayout* layout_;
  QWidget* header_;
  Box* box_;
  QLabel* footer_;
  FormDensity density_ = FormDensity::regular;
};

// The page of a grouped form in a scroll area: its sections in a column at most kColumnWidth wide, centred,
// and never closer than kLeastMargin to either side; the sections take the form's density. Main thread.
class PageForm final : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr int kColumnWidth = 680;
  static constexpr int kLeastMargin = 20;

  explicit PageForm(QWidget* parent = nullptr, FormDensity density = FormDensity::regular);

  // The margin on each side for a page `width` wide: max((width − kColumnWidth) / 2, kLeastMargin).
  static int sideMargin(int width);
  void addSection(FormSection* section);
  QWidget* column() const { return column_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* column_;
  QVBoxLayout* sections_;
  FormDensity density_;
};

}  // namespace mervane
