#pragma once

#include <QLabel>
#include <QString>

namespace mervane {

// A plain-text label on one line: line breaks show as spaces, and what does not fit the label's width ends
// in "…" (the whole text while it is hidden). Of a text longer than displayPrefix() keeps, only that start is
// kept and laid out. It asks for the width of the text it keeps and makes do with much less. Main thread.
class ElidedLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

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

  QString full_;
};

}  // namespace mervane
