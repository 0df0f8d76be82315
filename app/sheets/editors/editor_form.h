#pragma once

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <initializer_list>
#include <optional>
#include <string>

#include "core/model/text_bounds.h"

namespace mervane {

// A text field of the sheets that edit stored values, which never cuts a value it was loaded with. A line
// edit can hold only so much: a longer value shows cut, but while the field's text is still what loading put
// there its value is the whole loaded one, so that an unchanged save keeps it. A text typed or pasted beyond
// the limit is not cut short either: the field takes one character more than the limit, and the sheet
// refuses the text (see tooLongMessage). Main thread.
class EditorTextField final : public QLineEdit {
  Q_OBJECT

 public:
  // The most characters (UTF-16 code units) an edited text may hold: a line edit's own default limit, and
  // the most that a text read from a service or a playlist file keeps.
  static constexpr int kMostCharacters = static_cast<int>(kMostTextCharacters);

  // `label` names the field in the message about a text that is too long.
  explicit EditorTextField(const QString& label, QWidget* parent = nullptr);

  const QString& label() const { return label_; }
  // Shows the value (cut when it is too long for the field) and keeps it whole as the field's value.
  void load(const std::string& value);
  // Whether the text differs from what load() put there (an empty text for a field never loaded).
  bool edited() const { return text() != loadedText_; }
  // The loaded value while the text is unedited, else the text.
  std::string value() const;
  // The text was edited to more characters than the field may hold.
  bool tooLong() const { return edited() && text().size() > kMostCharacters; }

 private:
  QString label_;
  std::string loaded_;
  QString loadedText_;
};

// "<label> is longer than 32,767 characters." for the first field whose text is too long, in the order
// given, or none.
std::optional<QString> tooLongMessage(std::initializer_list<const EditorTextField*> fields);

// The two-column form of the editor sheets: a visible label at the trailing edge of the first column and
// its control in the second, 12 apart across and down. A control carries no label of its own; its hidden
// label is its accessible name. Main thread.
class EditorForm final : public QWidget {
  Q_OBJECT

 public:
  explicit EditorForm(QWidget* parent = nullptr);

  // A text field whose prompt, shown while it is empty, is also its hidden label.
  EditorTextField* addTextField(const QString& label, const QString& prompt);
  // A check box without a text of its own.
  QCheckBox* addCheckBox(const QString& label, const QString& hiddenLabel);

 private:
  void addRow(const QString& label, QWidget* control, Qt::Alignment alignment);

  QGridLayout* grid_;
  int rows_ = 0;
};

// The field's value without white space and line breaks at either end, as the editors save it.
std::string trimmedText(const EditorTextField& field);

}  // namespace mervane
