/*
 * Draws a song row by hand and answers the mouse over it. To paint or explain a row, the delegate
 * asks the model for a fresh TrackRow by row number, and layoutRow splits the row's rectangle into
 * columns. Painting and tooltips share that layout, and clicks share thumbnailRect, so what is
 * drawn and what reacts stay in step. The delegate starts no playback itself: a click is handed to
 * the callback given at construction, and artwork comes from an optional source set later.
 */
#include "app/views/library/track_row_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "app/views/contrast.h"
#include "app/views/library/row_artwork.h"
#include "app/views/library/song_list_model.h"
#include "app/views/named_colors.h"
#include "app/views/platform_presence_strip.h"
#include "app/views/symbol_icon.h"
#include "app/views/track_glyph.h"

namespace mervane {
namespace {

constexpr int kCellSpacing = 10;
constexpr int kTagWidth = 64;
constexpr int kLengthWidth = 44;

struct RowLayout {
  QRect thumbnail;
  QRect text;
  QRect tag;
  QPointF strip;
  QRect length;
};

// Columns are placed from the right: length, strip, then the tag if there is one, and the text
// takes what is left after the thumbnail. In a row from x 0, 600 wide, with a strip 100 wide, the
// length starts at 547, the strip at 437 and the tag at 363; the text runs from 52 to 353, or to
// 427 without a tag.
RowLayout layoutRow(const QRect& row, const QFont& font, bool withTag) {
  RowLayout layout;
  layout.thumbnail = TrackRowDelegate::thumbnailRect(row);
  layout.length = QRect(row.right() - 8 - kLengthWidth, row.top(), kLengthWidth, row.height());
  const double stripWidth = PlatformPresenceStrip::sizeHint(font).width();
  const double stripLeft = layout.length.left() - kCellSpacing - stripWidth;
  layout.strip = QPointF(stripLeft, row.center().y() + 0.5);
  int textRight = static_cast<int>(stripLeft) - kCellSpacing;
  if (withTag) {
    layout.tag = QRect(textRight - kTagWidth, row.top(), kTagWidth, row.height());
    textRight = layout.tag.left() - kCellSpacing;
  }
  const int textLeft = layout.thumbnail.right() + 1 + kCellSpacing;
  // A narrow row gives the text width 0 rather than a negative one, which would make the rectangle
  // invalid.
  layout.text = QRect(textLeft, row.top() + 3, std::max(0, textRight - textLeft), row.height() - 6);
  return layout;
}

}  // namespace

QColor TrackRowDelegate::removeTagColor(const QStyleOptionViewItem& option) {
  if (!(option.state & QStyle::State_Selected)) return NamedColors::orange();
  // On the selection the orange is lightened (or darkened) until it stands out from the fill.
  const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                     : option.state & QStyle::State_Active   ? QPalette::Active
                                                                             : QPalette::Inactive;
  // The fill is read from the group the row's state names, since a palette may colour the
  // selection differently in an inactive or disabled window. Disabled is tested first and wins
  // over active.
  return withContrast(NamedColors::orange(), option.palette.color(group, QPalette::Highlight),
                      kRemoveTagContrast);
}

// The model is kept by reference and must outlive the delegate. The callback is called without a
// test, so it must not be empty.
TrackRowDelegate::TrackRowDelegate(const SongListModel& model, std::function<void(int row)> onTogglePlay,
                                   QObject* parent)
    : QStyledItemDelegate(parent), model_(model), onTogglePlay_(std::move(onTogglePlay)) {}

QRect TrackRowDelegate::thumbnailRect(const QRect& row) {
  return QRect(row.left() + 8, row.top() + (row.height() - kThumbnail) / 2, kThumbnail, kThumbnail);
}

QSize TrackRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return QSize(200, kRowHeight + 6);
}

void TrackRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QStyleOptionViewItem base = option;
  initStyleOption(&base, index);
  base.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &base, painter, widget);

  // Row numbers go straight to this model, so the view must show it without a proxy that reorders
  // rows.
  const TrackRow row = model_.rowAt(index.row());
  const bool selected = option.state & QStyle::State_Selected;
  const bool hovering = option.state & QStyle::State_MouseOver;
  QPalette palette = option.palette;
  if (selected) palette.setColor(QPalette::WindowText, option.palette.color(QPalette::HighlightedText));
  const QColor primary = palette.color(QPalette::WindowText);
  QColor secondary = primary;
  secondary.setAlphaF(0.6f);
  const RowLayout layout = layoutRow(option.rect, option.font, row.duplicateMark.has_value());

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  QImage artwork;
  if (artwork_) {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Artwork is asked for in device pixels to stay sharp: 34 at a ratio of 1.5 is 51. Without a
    // source the image stays null.
    artwork = artwork_->thumbnail(index.row(), static_cast<int>(std::lround(kThumbnail * ratio)));
  }
  paintTrackGlyph(*painter, QRectF(layout.thumbnail), row.track, artwork, palette);
  if (row.showsThumbnailOverlay(hovering)) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 115));
    painter->drawRoundedRect(QRectF(layout.thumbnail), 6, 6);
    painter->setPen(Qt::white);
    painter->setBrush(Qt::white);
    const QPointF c = QRectF(layout.thumbnail).center();
    // The face shows what a click would do: two bars to pause, a triangle to play. Both are 10
    // wide and 12 high around the centre.
    if (row.isPlaying) {
      painter->drawRect(QRectF(c.x() - 5, c.y() - 6, 3.5, 12));
      painter->drawRect(QRectF(c.x() + 1.5, c.y() - 6, 3.5, 12));
    } else {
      const QPointF triangle[] = {{c.x() - 4, c.y() - 6}, {c.x() + 6, c.y()}, {c.x() - 4, c.y() + 6}};
      painter->drawPolygon(triangle, 3);
    }
  }

  QFont titleFont = option.font;
  titleFont.setWeight(row.isCurrent ? QFont::DemiBold : QFont::Normal);
  const QFontMetrics titleMetrics(titleFont);
  QFont small = option.font;
  small.setPointSizeF(option.font.pointSizeF() * 0.9);
  const QFontMetrics smallMetrics(small);
  // Centres title and second line as one block with a gap of 1. For a text height of 40, a title
  // of 17 and a small line of 15, (40 - 33) / 2 puts it 3 down.
  const int lineTop =
      layout.text.top() + (layout.text.height() - titleMetrics.height() - 1 - smallMetrics.height()) / 2;

  // Marks after the title (symbols of the caption size) take their room first, so the title is the part
  // that is cut.
  std::vector<std::pair<std::string_view, QColor>> marks;
  // On a selected row the highlight colour would vanish into the fill, so marks take the text
  // colour there.
  if (row.isPlaying)
    marks.emplace_back("waveform", selected ? primary : option.palette.color(QPalette::Highlight));
  if (row.track.isFavorite) marks.emplace_back("heart.fill", selected ? primary : NamedColors::pink());
  const int markSide = smallMetrics.ascent();
  // Two marks of side 12 take 36, so a text 301 wide leaves 265 for the title.
  const int marksWidth = static_cast<int>(marks.size()) * (markSide + 6);
  const QString title =
      titleMetrics.elidedText(row.title(), Qt::ElideRight, std::max(0, layout.text.width() - marksWidth));
  painter->setFont(titleFont);
  painter->setPen(primary);
  const QRect titleRect(layout.text.left(), lineTop, layout.text.width(), titleMetrics.height());
  painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);
  int markX = layout.text.left() + titleMetrics.horizontalAdvance(title) + 6;
  for (const auto& [symbol, color] : marks) {
    const QRect markRect(markX, titleRect.center().y() - markSide / 2, markSide, markSide);
    painter->drawImage(markRect, symbolImage(symbol, markSide, color));
    markX += markSide + 6;
  }
  painter->setFont(small);
  painter->setPen(secondary);
  const QRect secondRect(layout.text.left(), titleRect.bottom() + 2, layout.text.width(),
                         smallMetrics.height());
  painter->drawText(secondRect, Qt::AlignLeft | Qt::AlignVCenter,
                    smallMetrics.elidedText(row.secondLine(), Qt::ElideRight, layout.text.width()));

  if (row.duplicateMark) {
    QFont tagFont = small;
    tagFont.setWeight(QFont::Medium);
    painter->setFont(tagFont);
    painter->setPen(*row.duplicateMark == DuplicateMark::remove ? removeTagColor(option) : secondary);
    painter->drawText(layout.tag, Qt::AlignLeft | Qt::AlignVCenter, row.duplicateTag());
  }

  // The strip call takes no font; the painter goes back to the row's font, with which layoutRow
  // measured the strip and helpEvent places its chips.
  painter->setFont(option.font);
  paintPresenceStrip(*painter, layout.strip, PlatformPresenceStrip::chips(row.track, row.masterPlatform),
                     palette, selected);
  QFont lengthFont = small;
  // Equal digit widths keep the lengths aligned from row to row; the style hint picks a substitute
  // if no family has this name.
  lengthFont.setFamily(QStringLiteral("monospace"));
  lengthFont.setStyleHint(QFont::Monospace);
  painter->setFont(lengthFont);
  painter->setPen(secondary);
  painter->drawText(layout.length, Qt::AlignRight | Qt::AlignVCenter, row.length());
  painter->restore();
}

bool TrackRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton &&
        thumbnailRect(option.rect).contains(mouse->position().toPoint())) {
      onTogglePlay_(index.row());
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool TrackRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || !index.isValid()) return false;
  const TrackRow row = model_.rowAt(index.row());
  QString text;
  if (thumbnailRect(option.rect).contains(event->pos())) {
    text = row.thumbnailToolTip();
  } else {
    const RowLayout layout = layoutRow(option.rect, option.font, row.duplicateMark.has_value());
    const auto chips = PlatformPresenceStrip::chips(row.track, row.masterPlatform);
    // Rectangles and chips run in the same order, so one index serves both.
    const auto rects = presenceChipRects(option.font, layout.strip, chips);
    for (std::size_t i = 0; i < rects.size(); ++i) {
      if (rects[i].contains(event->pos())) text = chips[i].toolTip;
    }
  }
  // No text under the pointer: an older tooltip is taken away, so it does not linger from a
  // neighbouring part.
  if (text.isEmpty()) {
    QToolTip::hideText();
    return false;
  }
  QToolTip::showText(event->globalPos(), text, view);
  return true;
}

}  // namespace mervane
