/*
 * Turns text into a number through `parse` and announces it with `valueEdited` when it differs
 * from `value_`. Text that does not parse leaves `value_` alone, and the end of editing writes
 * `value_` back over it.
 */
#include "app/sheets/smart/integer_field.h"

#include <QLocale>

namespace mervane {

IntegerField::IntegerField(std::int64_t value, QWidget* parent) : QLineEdit(parent), value_(value) {
  // Set before the connections exist, so building the field triggers no edit.
  setText(format(value_));
  connect(this, &QLineEdit::textChanged, this, &IntegerField::takeText);
  connect(this, &QLineEdit::editingFinished, this, &IntegerField::restoreUnreadText);
}

void IntegerField::setValue(std::int64_t value) {
  value_ = value;
  // Keeps `takeText` and outside listeners of `textChanged` from taking this write for typing.
  const QSignalBlocker quiet(this);
  setText(format(value));
}

std::optional<std::int64_t> IntegerField::parse(const QString& text) {
  bool ok = false;
  const qlonglong value = QLocale().toLongLong(text.trimmed(), &ok);
  if (!ok) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

QString IntegerField::format(std::int64_t value) {
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
  return locale.toString(static_cast<qlonglong>(value));
}

void IntegerField::takeText(const QString& text) {
  const std::optional<std::int64_t> number = parse(text);
  // Typing 2,010 over 2010 gives the same number and emits nothing.
  if (!number || *number == value_) return;
  value_ = *number;
  Q_EMIT valueEdited(value_);
}

void IntegerField::restoreUnreadText() {
  if (parse(text())) return;
  const QSignalBlocker quiet(this);
  setText(format(value_));
}

}  // namespace mervane
