#pragma once

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <string>

namespace mervane {

// The two-column form of the editor sheets: a visible label at the trailing edge of the first column and
// its control in the second, 12 apart across and down. A control carries no label of its own; its hidden
// label is its accessible name. Main thread.
class EditorForm final : public QWidget {
  Q_OBJECT

 public:
  explicit EditorForm(QWidget* parent = nullptr);

  // A text field whose prompt, shown while it is empty, is also its hidden label.
  QLineEdit* addTextField(const QString& label, const QString& prompt);
  // A check box without a text of its own.
  QCheckBox* addCheckBox(const QString& label, const QString& hiddenLabel);

 private:
  void addRow(const QString& label, QWidget* control, Qt::Alignment alignment);

  QGridLayout* grid_;
  int rows_ = 0;
};

// The field's text without white space and line breaks at either end, as the editors save it.
std::string trimmedText(const QLineEdit& field);

}  // namespace mervane
