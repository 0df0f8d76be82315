#pragma once

#include <QColor>

namespace mervane {

// The named colours the views use for meaning (success, danger, warning, love).
struct NamedColors {
  static QColor green() { return QColor(0x34, 0xA8, 0x53); }
  static QColor red() { return QColor(0xE0, 0x3A, 0x3A); }
  static QColor orange() { return QColor(0xF0, 0x8A, 0x00); }
  static QColor pink() { return QColor(0xE8, 0x4A, 0x8A); }
};

}  // namespace mervane
