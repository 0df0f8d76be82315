#include "app/sheets/editors/editor_form.h"

#include <QLabel>

#include "app/views/plain_text.h"
#include "core/model/unicode_text.h"

namespace mervane {

EditorForm::EditorForm(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)) {
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setHorizontalSpacing(12);
  grid_->setVerticalSpacing(12);
  grid_->setColumnStretch(1, 1);
}

QLineEdit* EditorForm::addTextField(const QString& label, const QString& prompt) {
  auto* field = new QLineEdit(this);
  field->setPlaceholderText(prompt);
  field->setAccessibleName(prompt);
  addRow(label, field, {});
  return field;
}

QCheckBox* EditorForm::addCheckBox(const QString& label, const QString& hiddenLabel) {
  auto* box = new QCheckBox(this);
  box->setAccessibleName(hiddenLabel);
  addRow(label, box, Qt::AlignLeft | Qt::AlignVCenter);
  return box;
}

void EditorForm::addRow(const QString& label, QWidget* control, Qt::Alignment alignment) {
  QLabel* title = plainLabel(label, this);
  title->setBuddy(control);
  grid_->addWidget(title, rows_, 0, Qt::AlignRight | Qt::AlignVCenter);
  grid_->addWidget(control, rows_, 1, alignment);
  ++rows_;
}

std::string trimmedText(const QLineEdit& field) {
  return std::string(trimmingWhitespaceAndNewlines(field.text().toStdString()));
}

}  // namespace mervane
