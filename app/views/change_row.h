#pragma once

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <string_view>

#include "app/views/elided_label.h"
#include "app/views/line_clamped_label.h"
#include "core/model/change.h"

namespace mervane {

// One change: the kind's symbol in its colour, the title ("Untitled" when empty) on one line and
// "<kind> · <detail>" on at most two (each ending in "…" with the whole text in its tooltip where it does not
// fit). Main thread.
class ChangeRow final : public QWidget {
  Q_OBJECT

 public:
  explicit ChangeRow(const Change& change, QWidget* parent = nullptr);

  // The first line: the title as is, or "Untitled" when it is empty.
  static QString titleText(const Change& change);
  // The second line: the kind's display text, " · " and the detail.
  static QString detailText(const Change& change);
  static std::string_view symbol(Change::Kind kind);
  // The kind's colour; the secondary text colour of `palette` for the update kinds.
  static QColor color(Change::Kind kind, const QPalette& palette);

  // The kind's symbol, drawn in the kind's colour, and again whenever the row's palette (its theme) changes.
  QLabel* symbolLabel() const { return symbol_; }
  ElidedLabel* titleLabel() const { return title_; }
  LineClampedLabel* detailLabel() const { return detail_; }

 private:
  static constexpr int kDetailLines = 2;

  QLabel* symbol_;
  ElidedLabel* title_;
  LineClampedLabel* detail_;
};

}  // namespace mervane
