#pragma once

#include <QLabel>
#include <QString>

namespace mervane {

// A plain-text label on one line: line breaks show as spaces, and what does not fit the label's width ends
// in "…" (the whole text while it is hidden), or, told so, is left out of its middle with "…" in its place,
// so that the start and the end show. While its text is cut, the whole of it is the label's tooltip, unless
// the label was given a tooltip of its own. Of a text longer than displayPrefix() keeps, only that start (or
// that much of its start and its end) is kept and laid out. It asks for the width of the text it keeps and
// makes do with much less. Main thread.
class ElidedLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  // Qt::ElideRight (the default) or Qt::ElideMiddle, for the texts set from now on.
  void setElideMode(Qt::TextElideMode mode);
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refit();

  Qt::TextElideMode mode_ = Qt::ElideRight;
  QString full_;
  // The tooltip the label set itself (the whole text while it is cut), empty when none.
  QString ownTip_;
};

}  // namespace mervane
