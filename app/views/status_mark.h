#pragma once

#include <QColor>
#include <QSize>
#include <QString>
#include <QWidget>

#include "app/views/line_clamped_label.h"

namespace mervane {

// A coloured dot of 8 points followed by a text. The text wraps to the width the mark is given, a word too
// long for a line breaking anywhere, and shows at most kMaximumLines lines (the whole text is its tooltip),
// so a long status never widens what holds the mark. Main thread.
class StatusMark final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaximumLines = 4;

  StatusMark(const QString& text, const QColor& color, QWidget* parent = nullptr);

  QString text() const { return label_->fullText(); }
  QColor color() const { return color_; }
  // Shows another text and colour in place.
  void set(const QString& text, const QColor& color);

  // As wide as the text on one line, up to the width of eighty characters; a narrower room wraps it.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  LineClampedLabel* label_;
};

}  // namespace mervane
