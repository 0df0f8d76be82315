#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include "app/sheets/smart/integer_field.h"
#include "core/engine/smart_playlist.h"

namespace mervane {

// One rule of the smart playlist editor: the field picker, the value editor of the rule's field and a
// remove button. The row holds the rule as edited. It keeps an editor for each kind of value, showing only
// the one its field reads, so a change of field keeps every value the rule holds (a number survives a
// switch to a text field and back). Texts are taken in their composed form (NFC) and untrimmed.
// Main thread.
class SmartRuleRow final : public QWidget {
  Q_OBJECT

 public:
  explicit SmartRuleRow(SmartPlaylistRule rule, QWidget* parent = nullptr);

  const SmartPlaylistRule& rule() const { return rule_; }

  QComboBox& fieldPicker() const { return *field_; }
  QLineEdit& textField() const { return *text_; }
  IntegerField& numberField() const { return *number_; }
  QComboBox& servicePicker() const { return *service_; }
  QComboBox& statePicker() const { return *state_; }
  QToolButton& removeButton() const { return *remove_; }
  // The editor the rule's field shows (one of the four above).
  QWidget& valueEditor() const;

 Q_SIGNALS:
  // The rule's field or one of its values changed.
  void ruleChanged();
  // The remove button was clicked.
  void removeRequested();

 private:
  void showEditorOfField();

  SmartPlaylistRule rule_;
  QComboBox* field_;
  QLineEdit* text_;
  IntegerField* number_;
  QComboBox* service_;
  QComboBox* state_;
  QToolButton* remove_;
};

}  // namespace mervane
