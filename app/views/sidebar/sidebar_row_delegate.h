#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QStyledItemDelegate>

namespace mervane {

// Draws the sidebar's lines: section headings in small bold type, pages and playlists as a symbol and a
// text with the count at the trailing edge (none for 0), and the presets button and the empty-playlists
// note in the secondary colour and the smaller type. Main thread.
class SidebarRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 28;

  using QStyledItemDelegate::QStyledItemDelegate;

  // The smaller type of notes and the footer.
  static QFont calloutFont(const QFont& font);
  // Where the count of a line drawn in `row` goes; empty for a count of 0.
  static QRect badgeRect(const QRect& row, const QFontMetrics& metrics, qlonglong badge);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace mervane
