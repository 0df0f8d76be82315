#pragma once

#include <QLineEdit>
#include <QString>
#include <cstdint>
#include <optional>

namespace mervane {

// A line edit for a whole number over the full 64-bit range, written in the default QLocale's format
// (digit grouping accepted but not required). The field keeps the last number its text stood for: text
// that does not read as a number (empty, letters, out of range) leaves the value as it was, and when
// editing ends such text gives way to that value again. Text that reads as a number stays as typed.
// Main thread.
class IntegerField final : public QLineEdit {
  Q_OBJECT

 public:
  explicit IntegerField(std::int64_t value, QWidget* parent = nullptr);

  std::int64_t value() const { return value_; }
  // Shows the number and makes it the value, without `valueEdited`.
  void setValue(std::int64_t value);

  // The number the text stands for in the default QLocale's format, or none.
  static std::optional<std::int64_t> parse(const QString& text);
  // The number as the field shows it: the locale's digits and sign, without grouping.
  static QString format(std::int64_t value);

 Q_SIGNALS:
  // The text now stands for another number than before.
  void valueEdited(std::int64_t value);

 private:
  void takeText(const QString& text);
  void restoreUnreadText();

  std::int64_t value_;
};

}  // namespace mervane
