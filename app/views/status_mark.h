#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace mervane {

// A coloured dot of 8 points followed by a text. Main thread.
class StatusMark final : public QWidget {
  Q_OBJECT

 public:
  StatusMark(const QString& text, const QColor& color, QWidget* parent = nullptr);

  QString text() const { return label_->text(); }
  QColor color() const { return color_; }
  // Shows another text and colour in place.
  void set(const QString& text, const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  QLabel* label_;
};

}  // namespace mervane
