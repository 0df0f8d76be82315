#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace mervane {

// A checkbox whose text wraps onto as many lines as it needs, for confirmations longer than a sheet is
// wide. A click on the text toggles the box as a click on the box does; the box carries the text as its
// accessible name. Main thread.
class WrappingCheckBox final : public QWidget {
  Q_OBJECT

 public:
  explicit WrappingCheckBox(QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return label_->text(); }

  QCheckBox& box() const { return *box_; }
  QLabel& label() const { return *label_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCheckBox* box_;
  QLabel* label_;
};

}  // namespace mervane
