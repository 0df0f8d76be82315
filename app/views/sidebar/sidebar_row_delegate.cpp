/*
 * Reads a row's kind from the model and draws it by one of three paths: a hand-drawn heading, a
 * dimmed note, or a selectable line with an optional count. The style does most of the work, fed
 * with altered copies of the view's option. badgeRect() fixes where the count goes before the text
 * is drawn, so the text can be cut short to make room for it.
 */
#include "app/views/sidebar/sidebar_row_delegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

#include "app/views/sidebar/sidebar_model.h"
#include "app/views/symbol_icon.h"

namespace mervane {

namespace {

constexpr int kInset = 8;
constexpr int kBadgePadding = 6;

// The number is cast unchecked, so KindRole has to hold the value of a SidebarRow::Kind.
SidebarRow::Kind kindOf(const QModelIndex& index) {
  return static_cast<SidebarRow::Kind>(index.data(SidebarModel::KindRole).toInt());
}

}  // namespace

// Scales the point size, so the font must be one sized in points: 10 pt becomes 9.2 pt.
QFont SidebarRowDelegate::calloutFont(const QFont& font) {
  QFont callout = font;
  callout.setPointSizeF(font.pointSizeF() * 0.92);
  return callout;
}

// QRect::right() is the last pixel inside, not one past it. In a 200 x 28 row at the origin, a
// count 14 wide in type 15 high gives a badge 26 x 17 at x = 199 - 8 - 26 = 165, y = 5.
QRect SidebarRowDelegate::badgeRect(const QRect& row, const QFontMetrics& metrics, qlonglong badge) {
  if (badge <= 0) return {};
  const int width = metrics.horizontalAdvance(QString::number(badge)) + 2 * kBadgePadding;
  const int height = metrics.height() + 2;
  return QRect(row.right() - kInset - width, row.top() + (row.height() - height) / 2, width, height);
}

QSize SidebarRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  // Headings are 32 high, the other rows 28; paint() spends the extra height on the gap above the
  // heading.
  return QSize(160, kindOf(index) == SidebarRow::Kind::header ? kRowHeight + 4 : kRowHeight);
}

void SidebarRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  const QColor secondary = option.palette.color(QPalette::PlaceholderText);
  const SidebarRow::Kind kind = kindOf(index);

  // The view hands one painter to row after row, so font, pen and brush must be put back.
  painter->save();
  switch (kind) {
    case SidebarRow::Kind::header: {
      QFont font = calloutFont(option.font);
      font.setBold(true);
      painter->setFont(font);
      painter->setPen(secondary);
      const QRect text = option.rect.adjusted(kInset, 6, -kInset, 0);
      painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        QFontMetrics(font).elidedText(item.text, Qt::ElideRight, text.width()));
      break;
    }
    case SidebarRow::Kind::addPresets:
    case SidebarRow::Kind::noPlaylists: {
      item.font = calloutFont(option.font);
      item.palette.setColor(QPalette::Text, secondary);
      // The palette change reaches only the text, so the symbol is made again in the secondary
      // colour.
      if (!item.icon.isNull())
        item.icon = symbolIcon(index.data(SidebarModel::SymbolRole).toString().toStdString(), secondary);
      // These rows never look selected or focused; the note below loses its hover look as well.
      item.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
      if (kind == SidebarRow::Kind::noPlaylists) {
        item.state &= ~QStyle::State_MouseOver;
        item.rect.adjust(kInset, 0, 0, 0);
      }
      style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
      break;
    }
    case SidebarRow::Kind::page:
    case SidebarRow::Kind::smartPlaylist:
    case SidebarRow::Kind::playlist: {
      // The selection spans the whole line; the text stops before the count.
      style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, widget);
      const qlonglong badge = index.data(SidebarModel::BadgeRole).toLongLong();
      const QFontMetrics metrics(calloutFont(option.font));
      const QRect badgeArea = badgeRect(option.rect, metrics, badge);
      // A second copy, so that only the text is narrowed: a badge starting at x = 165 ends it at
      // 159.
      QStyleOptionViewItem text = item;
      if (!badgeArea.isEmpty()) text.rect.setRight(badgeArea.left() - kBadgePadding);
      text.state &= ~QStyle::State_HasFocus;
      style->drawControl(QStyle::CE_ItemViewItem, &text, painter, widget);
      if (!badgeArea.isEmpty()) {
        const bool selected = option.state & QStyle::State_Selected;
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        QColor fill = selected ? option.palette.color(QPalette::HighlightedText) : secondary;
        fill.setAlphaF(0.16f);
        painter->setBrush(fill);
        painter->drawRoundedRect(badgeArea, badgeArea.height() / 2.0, badgeArea.height() / 2.0);
        painter->setFont(calloutFont(option.font));
        // The pen was switched off for the outline; without a new one the number would not show.
        painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : secondary);
        painter->drawText(badgeArea, Qt::AlignCenter, QString::number(badge));
      }
      break;
    }
  }
  painter->restore();
}

}  // namespace mervane
