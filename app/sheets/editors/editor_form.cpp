/*
 * Gives the editor sheets their form rows, and text fields that can hand a stored value back
 * unchanged. A field holds the loaded value beside the text shown for it, and compares that text
 * with the line edit's present one to choose which of the two is its value. The sheets read fields
 * through trimmedText and ask tooLongMessage which edited text to refuse.
 */
#include "app/sheets/editors/editor_form.h"

#include <QLabel>

#include "app/sheets/sheet.h"
#include "app/views/plain_text.h"
#include "core/model/unicode_text.h"

namespace mervane {

EditorTextField::EditorTextField(const QString& label, QWidget* parent) : QLineEdit(parent), label_(label) {
  // One above the limit: a paste of 40,000 characters is cut to 32,768 and still counts as too
  // long, whereas a maximum of 32,767 would let the cut text pass as valid.
  setMaxLength(kMostCharacters + 1);
}

void EditorTextField::load(const std::string& value) {
  QString shown = qText(value);
  if (shown.size() > maxLength()) {
    // Cut where the line edit would, but never between the two halves of a surrogate pair.
    qsizetype length = maxLength();
    if (shown.at(length - 1).isHighSurrogate()) --length;
    shown.truncate(length);
  }
  // Known before the text changes, so that whoever follows the change finds the field unedited.
  loaded_ = value;
  // The cut text, as the line edit will keep it: the full text would differ from text() and make
  // the field look edited at once.
  loadedText_ = shown;
  setText(shown);
}

std::string EditorTextField::value() const {
  return edited() ? text().toStdString() : loaded_;
}

std::optional<QString> tooLongMessage(std::initializer_list<const EditorTextField*> fields) {
  for (const EditorTextField* field : fields) {
    if (field->tooLong())
      return field->label() + QStringLiteral(" is longer than ") +
             groupedNumber(EditorTextField::kMostCharacters) + QStringLiteral(" characters.");
  }
  return std::nullopt;
}

EditorForm::EditorForm(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)) {
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setHorizontalSpacing(12);
  grid_->setVerticalSpacing(12);
  grid_->setColumnStretch(1, 1);
}

EditorTextField* EditorForm::addTextField(const QString& label, const QString& prompt) {
  auto* field = new EditorTextField(label, this);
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

std::string trimmedText(const EditorTextField& field) {
  return std::string(trimmingWhitespaceAndNewlines(field.value()));
}

}  // namespace mervane
