#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>
#include <cstddef>
#include <utility>
#include <vector>

namespace mervane {

// A word-wrapped plain-text label that shows at most `maximumLines` lines at its current width: a text
// that needs more keeps its first lines and ends the last one with "…". The whole text is the tooltip (or,
// where the label is told so, only while the label shows it cut).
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
  // With `only`, the whole text is the tooltip only while the label shows it cut, and no tooltip otherwise.
  void setToolTipOnlyWhileCut(bool only);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;

  // `text` as shown in `maximumLines` lines of `width` pixels in `font` (of a long text, its displayed
  // start); `cut`, when given, tells whether that leaves out any of `text`.
  static QString clamped(const QString& text, const QFont& font, int width, int maximumLines,
                         bool* cut = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refit();
  int roomyWidth() const;
  int heightOf(const QString& lines, int room) const;
  int roomAt(int width) const;
  int heightOfLines() const;
  void fitMaximumHeight();

  int maximumLines_;
  bool tipOnlyWhileCut_ = false;
  QString full_;
  QString shown_;
  // What the height at a width follows besides the width and the text.
  struct Look {
    QFont font;
    QMargins margins;
    int margin = 0;
    int indent = -1;
    bool selectable = false;
    bool operator==(const Look&) const = default;
  };
  // The last heights worked out, by width, until the text or the look changes.
  static constexpr std::size_t kRemembered = 6;
  mutable std::vector<std::pair<int, int>> measured_;
  mutable Look measuredLook_;
};

}  // namespace mervane
