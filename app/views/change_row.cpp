/*
 * Turns one change into a symbol beside two lines of text. The constructor takes its content from
 * the static helpers, which need no row and can be called on their own. The change itself is not
 * kept: the labels receive finished texts, and the symbol's drawing function holds a copy of the
 * kind for later redraws.
 */
#include "app/views/change_row.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/views/display_prefix.h"
#include "app/views/elided_label.h"
#include "app/views/line_clamped_label.h"
#include "app/views/named_colors.h"
#include "app/views/symbol_icon.h"
#include "core/model/raw_value_enum.h"

namespace mervane {

ChangeRow::ChangeRow(const Change& change, QWidget* parent)
    : QWidget(parent),
      symbol_(new QLabel(this)),
      title_(new ElidedLabel(this)),
      detail_(new LineClampedLabel(kDetailLines, this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(10);
  // Wider than the 16 pixel picture and the same in each row, so the titles of stacked rows line
  // up.
  symbol_->setFixedWidth(18);
  symbol_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // Drawn again in the colours of another theme: the update kinds take the secondary text colour.
  keepLabelPicture(*symbol_, [kind = change.kind](const QLabel& shown) {
    // The kind is captured by value because `change` is a reference that may be gone by a later
    // redraw. The palette is read from the label at drawing time, which is what lets a new theme
    // take effect.
    return symbolIcon(symbol(kind), color(kind, shown.palette())).pixmap(16, 16);
  });
  row->addWidget(symbol_, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_->setFullText(titleText(change));
  detail_->setFullText(detailText(change));
  detail_->setForegroundRole(QPalette::PlaceholderText);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
  setAccessibleName(title_->fullText() + QStringLiteral(", ") + detail_->fullText());
}

QString ChangeRow::titleText(const Change& change) {
  // A title longer than displayPrefix's default of 4096 units is shortened before the label has to
  // lay it out.
  return change.title.empty() ? QStringLiteral("Untitled") : displayPrefix(change.title);
}

QString ChangeRow::detailText(const Change& change) {
  const std::string_view kind = rawValue(change.kind);
  // The size is passed along because a string_view need not end in a null byte.
  return QString::fromUtf8(kind.data(), kind.size()) + QStringLiteral(" \u00B7 ") +
         displayPrefix(change.detail);
}

std::string_view ChangeRow::symbol(Change::Kind kind) {
  switch (kind) {
    case Change::Kind::added:
    case Change::Kind::playlistCreated:
      return "plus.circle.fill";
    case Change::Kind::removed:
    case Change::Kind::playlistDeleted:
    case Change::Kind::wiped:
      return "minus.circle.fill";
    case Change::Kind::updated:
    case Change::Kind::playlistUpdated:
      return "pencil.circle.fill";
    case Change::Kind::favorited:
      return "heart.circle.fill";
    case Change::Kind::unfavorited:
      return "heart.slash.circle.fill";
  }
  // Reached only by a value that no case names; without it the function would end with no result.
  return "pencil.circle.fill";
}

QColor ChangeRow::color(Change::Kind kind, const QPalette& palette) {
  switch (kind) {
    case Change::Kind::added:
    case Change::Kind::playlistCreated:
    case Change::Kind::favorited:
      return NamedColors::green();
    case Change::Kind::removed:
    case Change::Kind::playlistDeleted:
    case Change::Kind::wiped:
      return NamedColors::red();
    case Change::Kind::unfavorited:
      return NamedColors::orange();
    // These break instead of returning, so they share the palette's colour with a value that no
    // case names.
    case Change::Kind::updated:
    case Change::Kind::playlistUpdated:
      break;
  }
  return palette.color(QPalette::PlaceholderText);
}

}  // namespace mervane
