/*
 * Presents the tracks of a playlist import as a flat, read-only list and paints each one as a
 * status symbol, two lines of text and a status word. The model turns an entry into display
 * strings, and the delegate reads them back through roles, so painting never touches the entries
 * themselves. Whether an item has a matched track id decides its symbol, color and status word
 * together. Row height and painting rely on the same fonts and spacing constants, so a change to
 * one has to be made in the other.
 */
#include "app/sheets/playlist_import/imported_track_rows.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <string_view>

#include "app/views/display_prefix.h"
#include "app/views/named_colors.h"
#include "app/views/plain_text.h"
#include "app/views/symbol_icon.h"
#include "app/views/text_styles.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

// The list's inset of every row's content from its sides.
constexpr int kSideInset = 12;
// The room above and below a row's content: the row's own margin and the list's row padding.
constexpr int kImportedRowPadding = 2 + 4;
// Used twice across a row: between the symbol and the text, and between the text and the status
// word.
constexpr int kImportedRowSpacing = 10;
constexpr int kLineSpacing = 1;

// A text of nothing but whitespace and line breaks counts as missing and gives the fallback;
// otherwise the trimmed text is shortened for display. The view points into the caller's string
// and is used only before returning.
QString shownOr(const std::string& text, const char* fallback) {
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(text);
  return trimmed.empty() ? QString::fromUtf8(fallback) : displayPrefix(trimmed);
}

QColor secondaryColor(const QPalette& palette) {
  return palette.color(QPalette::PlaceholderText);
}

}  // namespace

ImportedTrackRows::ImportedTrackRows(const std::vector<ImportedTrackPreview>& items, QObject* parent)
    : QAbstractListModel(parent), items_(items) {}

QString ImportedTrackRows::titleText(const PortableTrackEntry& entry) {
  return shownOr(entry.title, "Untitled Track");
}

// An empty album leaves the artist alone, without a dangling dot. With both present the result
// reads like "The Night Owls · Night Drive".
QString ImportedTrackRows::detailText(const PortableTrackEntry& entry) {
  if (entry.album.empty()) return displayPrefix(entry.artist);
  return displayPrefix(entry.artist) + QStringLiteral(" \u00B7 ") + displayPrefix(entry.album);
}

QString ImportedTrackRows::statusText(const ImportedTrackPreview& item) {
  return item.matchedTrackID ? QStringLiteral("Matched") : QStringLiteral("New Song");
}

// A valid parent means a view is asking for children of a row; a flat list has none.
int ImportedTrackRows::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant ImportedTrackRows::data(const QModelIndex& index, int role) const {
  // The bounds check has to come before the cast and the unchecked vector access below.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const ImportedTrackPreview& item = items_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return titleText(item.entry);
    case kDetailRole:
      return detailText(item.entry);
    case kMatchedRole:
      // Handed out as a plain bool, since the delegate reads this role with toBool.
      return item.matchedTrackID.has_value();
    case kStatusRole:
      return statusText(item);
    case Qt::AccessibleTextRole:
      // Joins everything the row shows into one phrase for assistive technology, such as "Harbour
      // Lights, The Night Owls · Night Drive, New Song".
      return titleText(item.entry) + QStringLiteral(", ") + detailText(item.entry) + QStringLiteral(", ") +
             statusText(item);
    default:
      return {};
  }
}

Qt::ItemFlags ImportedTrackRows::flags(const QModelIndex& index) const {
  // Rows to read, not to pick.
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

ImportedTrackRowDelegate::ImportedTrackRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// The taller of text block and symbol sets the height, plus 6 pixels of padding above and below.
// With line spacings of 17 and 15 the block is 17 + 1 + 15 = 33, so a symbol no taller than that
// gives a row of 45.
QSize ImportedTrackRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const int block = QFontMetrics(option.font).lineSpacing() + kLineSpacing +
                    QFontMetrics(calloutFont(option.font)).lineSpacing();
  return QSize(200, std::max(block, kSymbolSize) + 2 * kImportedRowPadding);
}

// Works inward from both sides: the symbol on the left and the status word on the right take their
// space first, and the title and detail lines share what remains.
void ImportedTrackRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  const QRect rect = option.rect;
  const QPalette& palette = option.palette;
  const bool matched = index.data(ImportedTrackRows::kMatchedRole).toBool();
  // The view uses one painter for many rows, so the font and pen set here are put back by the
  // restore at the end.
  painter->save();

  const QImage symbol = symbolImage(matched ? "checkmark.circle.fill" : "plus.circle", kSymbolSize,
                                    matched ? NamedColors::green() : palette.color(QPalette::Highlight));
  const int left = rect.left() + kSideInset;
  painter->drawImage(QPoint(left, rect.top() + (rect.height() - kSymbolSize) / 2), symbol);

  const QFont caption = captionFont(option.font);
  const QFontMetrics captionMetrics(caption);
  const QString status = index.data(ImportedTrackRows::kStatusRole).toString();
  const int statusWidth = captionMetrics.horizontalAdvance(status);
  const int right = rect.right() - kSideInset;
  painter->setFont(caption);
  painter->setPen(matched ? NamedColors::green() : secondaryColor(palette));
  // QRect counts its right edge as a pixel inside it, hence the + 1. With right at 387 and a
  // status 40 wide, the box starts at 348 and ends exactly at 387.
  painter->drawText(QRect(right - statusWidth + 1, rect.top(), statusWidth, rect.height()),
                    Qt::AlignRight | Qt::AlignVCenter, status);

  const QFontMetrics body(option.font);
  const QFont callout = calloutFont(option.font);
  const QFontMetrics calloutMetrics(callout);
  const int textLeft = left + kSymbolSize + kImportedRowSpacing;
  // In a very narrow row the subtraction goes below zero; the clamp then gives the text no width
  // instead of a negative one.
  const int width = std::max(0, right - statusWidth - kImportedRowSpacing - textLeft);
  // The same sum as in sizeHint. If the two drift apart, the centered block no longer fits the
  // height the row was given.
  const int block = body.lineSpacing() + kLineSpacing + calloutMetrics.lineSpacing();
  const int top = rect.top() + (rect.height() - block) / 2;
  painter->setFont(option.font);
  painter->setPen(palette.color(QPalette::Text));
  // The text is cut with an ellipsis to the measured width first, so a long title cannot run into
  // the status word.
  painter->drawText(QRect(textLeft, top, width, body.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                    body.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
  painter->setFont(callout);
  painter->setPen(secondaryColor(palette));
  painter->drawText(
      QRect(textLeft, top + body.lineSpacing() + kLineSpacing, width, calloutMetrics.lineSpacing()),
      // One line, whatever breaks the stored texts hold.
      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
      calloutMetrics.elidedText(index.data(ImportedTrackRows::kDetailRole).toString(), Qt::ElideRight,
                                width));
  painter->restore();
}

}  // namespace mervane
