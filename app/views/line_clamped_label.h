#pragma once

#include <QLabel>
#include <QString>

namespace mervane {

// A word-wrapped plain-text label that shows at most `maximumLines` lines at its current width: a text
// that needs more keeps its first lines and ends the last one with "…". The whole text is the tooltip.
// A text that fits is shown exactly as given (while the label is hidden: one that fits at the width it asks
// for, otherwise its lines at that width); of a text longer than
// displayPrefix() keeps, only that start is ever laid out, shown or given as the tooltip. It asks for no more
// width than a wrapped text of eighty characters, however long its text, and makes do with the width of a
// letter and "…" (a word longer than its width breaks anywhere). Main thread.
class LineClampedLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit LineClampedLabel(int maximumLines, QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // `text` as shown in `maximumLines` lines of `width` pixels in `font` (of a long text, its displayed
  // start).
  static QString clamped(const QString& text, const QFont& font, int width, int maximumLines);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refit();
  int roomyWidth() const;

  int maximumLines_;
  QString full_;
  QString shown_;
};

}  // namespace mervane
