/*
 * Shows the songs that found no match in the last sync as a painted list, or a placeholder when
 * there are none. The app model's signal leads to UnmatchedList::showReports, which refills the
 * list model and restores the reader's place. The row buttons are not widgets: the delegate draws
 * them and tests clicks against rectangles worked out the same way, while the view answers the
 * keyboard. Both ways end in pickMatch, which hands a request to the navigator, or in search,
 * which has the app model open the song. Songs are looked up by ID when needed, so one gone from
 * the library yields no action.
 */
#include "app/views/library/unmatched_list.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QVBoxLayout>
#include <utility>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/display_prefix.h"
#include "app/views/empty_state_view.h"
#include "app/views/focus_ring.h"
#include "app/views/named_colors.h"
#include "app/views/plain_text.h"
#include "app/views/primary_button.h"
#include "app/views/symbol_icon.h"

namespace mervane {
namespace {

constexpr int kRowSpacing = 12;
constexpr int kSymbolWidth = 22;
constexpr int kSymbolSide = 16;

QFont smallerFont(const QFont& font) {
  QFont small = font;
  small.setPointSizeF(font.pointSizeF() * 0.9);
  return small;
}

// The room a small push button with `text` takes in `style`.
QSize buttonSize(const QString& text, const QFont& font, const QStyle& style) {
  QStyleOptionButton option;
  option.fontMetrics = QFontMetrics(font);
  option.text = text;
  const QSize content(option.fontMetrics.horizontalAdvance(text), option.fontMetrics.height());
  // A width of 0 in `expandedTo` leaves the style's width alone and only lifts the height to the
  // text's plus 8: with text 15 high, an answer of 80 by 20 becomes 80 by 23.
  return style.sizeFromContents(QStyle::CT_PushButton, &option, content, nullptr)
      .expandedTo(QSize(0, option.fontMetrics.height() + 8));
}

// The reason in `rect`, wrapped onto at most two lines; the second is cut with an ellipsis when more follows.
void drawReason(QPainter& painter, const QRect& rect, const QString& text) {
  const QFontMetrics metrics(painter.font());
  QTextLayout layout(text, painter.font());
  QTextOption wrap;
  wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(wrap);
  layout.beginLayout();
  QTextLine first = layout.createLine();
  if (!first.isValid()) {
    layout.endLayout();
    return;
  }
  // The layout is used only to find where the first line breaks and never draws. Setting the width
  // is what breaks the text, so the line's length can be read only afterwards.
  first.setLineWidth(rect.width());
  // For "No match found here" with a first line of "No match ", `firstEnd` is 9: "No match" is
  // painted and `rest` becomes "found here", the space at the break trimmed away.
  const int firstEnd = first.textStart() + first.textLength();
  layout.endLayout();
  painter.drawText(QRect(rect.left(), rect.top(), rect.width(), metrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text.left(firstEnd).trimmed());
  const QString rest = text.mid(firstEnd).trimmed();
  if (rest.isEmpty()) return;
  painter.drawText(QRect(rect.left(), rect.top() + metrics.lineSpacing(), rect.width(), metrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(rest, Qt::ElideRight, rect.width()));
}

}  // namespace

// The model.

UnmatchedListModel::UnmatchedListModel(const AppModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {}

// The reset makes attached views drop their indexes, the current one included;
// UnmatchedList::showReports therefore saves the current row before calling this.
void UnmatchedListModel::showReports() {
  beginResetModel();
  reports_ = model_.unmatchedReports();
  endResetModel();
}

// Asked of the library index on each call and not stored, so a row loses its buttons when its song
// leaves the library and gets them back if the song returns. The row number is not checked here,
// so it must exist.
bool UnmatchedListModel::offersButtons(int row) const {
  return model_.index().track(reportAt(row).trackID) != nullptr;
}

int UnmatchedListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(reports_.size());
}

QVariant UnmatchedListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const UnmatchedTrackReport& report = reportAt(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return displayPrefix(report.title);
    case Qt::AccessibleTextRole: {
      return displayPrefix(report.title) + QStringLiteral(", ") + UnmatchedList::secondLine(report) +
             QStringLiteral(", ") + UnmatchedList::reasonLine(report);
    }
    default:
      return {};
  }
}

Qt::ItemFlags UnmatchedListModel::flags(const QModelIndex& index) const {
  // Rows take the keyboard's focus but are never selected.
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// The delegate.

UnmatchedRowDelegate::UnmatchedRowDelegate(const UnmatchedListModel& rows,
                                           std::function<void(int)> onPickMatch,
                                           std::function<void(int)> onSearch, QObject* parent)
    : QStyledItemDelegate(parent),
      rows_(rows),
      onPickMatch_(std::move(onPickMatch)),
      onSearch_(std::move(onSearch)) {}

// The column is 22 wide for a picture of 16, so paint moves the picture in by 3; the text starts
// after the full column.
QRect UnmatchedRowDelegate::symbolRect(const QRect& row) {
  return QRect(row.left() + UnmatchedList::kRowInset, row.top() + (row.height() - kSymbolSide) / 2,
               kSymbolWidth, kSymbolSide);
}

// Laid out from the right edge. With `right` at 580, a search button 90 wide covers 491 to 580,
// and a pick button 80 wide starts at 491 - 12 - 80 = 399. The search label depends on the
// service, so widths can differ between rows. Painting and hit testing both call this, which keeps
// the two in step.
UnmatchedRowDelegate::Buttons UnmatchedRowDelegate::buttonRects(const QRect& row, const QFont& font,
                                                                const QStyle& style, MusicPlatform platform) {
  const QFont small = smallerFont(font);
  const QSize search = buttonSize(UnmatchedList::searchLabel(platform), small, style);
  const QSize pick = buttonSize(QStringLiteral("Pick Match\u2026"), small, style);
  const int right = row.right() - UnmatchedList::kRowInset;
  Buttons buttons;
  buttons.search = QRect(right - search.width() + 1, row.center().y() - search.height() / 2, search.width(),
                         search.height());
  buttons.pickMatch = QRect(buttons.search.left() - kRowSpacing - pick.width(),
                            row.center().y() - pick.height() / 2, pick.width(), pick.height());
  return buttons;
}

QSize UnmatchedRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // Every row keeps room for two lines of reason, so all rows are of one height.
  const QFontMetrics title(option.font);
  const QFontMetrics small(smallerFont(option.font));
  // The same sum as the steps of `y` in paint: margin, title, gap, second line, gap, two lines of
  // reason, margin. A title of 18 and small lines of 15 with spacing 15 give 73. A change in one
  // needs the same change in the other.
  return QSize(200, 3 + title.height() + 2 + small.height() + 2 + small.lineSpacing() + small.height() + 3);
}

void UnmatchedRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QStyleOptionViewItem base = option;
  initStyleOption(&base, index);
  base.text.clear();
  base.state &= ~QStyle::State_Selected;
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &base, painter, widget);

  const UnmatchedTrackReport& report = rows_.reportAt(index.row());
  const bool buttons = rows_.offersButtons(index.row());
  const QColor primary = option.palette.color(QPalette::Text);
  QColor secondary = primary;
  secondary.setAlphaF(0.6f);
  const QColor orange = NamedColors::orange();

  painter->save();
  const QRect symbol = symbolRect(option.rect);
  painter->drawImage(
      QRect(symbol.left() + (kSymbolWidth - kSymbolSide) / 2, symbol.top(), kSymbolSide, kSymbolSide),
      symbolImage(symbolName(report.platform), kSymbolSide, orange));

  const Buttons rects = buttonRects(option.rect, option.font, *style, report.platform);
  const int textLeft = symbol.right() + 1 + kRowSpacing;
  // Without buttons the text may run to the row's inset; with them it stops 12 before the left
  // one.
  const int textRight =
      buttons ? rects.pickMatch.left() - kRowSpacing : option.rect.right() - UnmatchedList::kRowInset;
  const int width = std::max(0, textRight - textLeft);
  const QFontMetrics titleMetrics(option.font);
  const QFont small = smallerFont(option.font);
  const QFontMetrics smallMetrics(small);
  int y = option.rect.top() + 3;
  painter->setFont(option.font);
  painter->setPen(primary);
  painter->drawText(QRect(textLeft, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    titleMetrics.elidedText(displayPrefix(report.title), Qt::ElideRight, width));
  y += titleMetrics.height() + 2;
  painter->setFont(small);
  painter->setPen(secondary);
  painter->drawText(QRect(textLeft, y, width, smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    smallMetrics.elidedText(UnmatchedList::secondLine(report), Qt::ElideRight, width));
  y += smallMetrics.height() + 2;
  painter->setPen(orange);
  // The rectangle has one line's spacing and one line's height, just what the two lines of
  // drawReason take up.
  drawReason(*painter, QRect(textLeft, y, width, smallMetrics.lineSpacing() + smallMetrics.height()),
             UnmatchedList::reasonLine(report));

  if (buttons) {
    // The buttons are style drawings, not widgets: the one for picking takes the primary palette,
    // the other the row's own.
    const QPalette primaryPalette = primaryButtonPalette(option.palette, *style);
    const auto drawButton = [&](const QRect& rect, const QString& text, const QPalette& palette) {
      QStyleOptionButton face;
      face.rect = rect;
      face.text = text;
      face.palette = palette;
      face.fontMetrics = smallMetrics;
      face.state = QStyle::State_Enabled | QStyle::State_Raised;
      if (option.state & QStyle::State_Active) face.state |= QStyle::State_Active;
      if ((option.state & QStyle::State_MouseOver) && widget) {
        const QPoint pointer = widget->mapFromGlobal(QCursor::pos());
        if (rect.contains(pointer)) face.state |= QStyle::State_MouseOver;
      }
      style->drawControl(QStyle::CE_PushButton, &face, painter, widget);
    };
    drawButton(rects.pickMatch, QStringLiteral("Pick Match\u2026"), primaryPalette);
    drawButton(rects.search, UnmatchedList::searchLabel(report.platform), option.palette);
  }
  painter->restore();
}

bool UnmatchedRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                       const QStyleOptionViewItem& option, const QModelIndex& index) {
  // Qt sends a double click in place of the second press of a quick pair, so it has to count as a
  // press or the second click would be lost.
  const bool press =
      event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
  if ((press || event->type() == QEvent::MouseButtonRelease) && index.isValid()) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !rows_.offersButtons(index.row()))
      return QStyledItemDelegate::editorEvent(event, model, option, index);
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    const Buttons rects = buttonRects(option.rect, option.font, *style, rows_.reportAt(index.row()).platform);
    const QPoint at = mouse->position().toPoint();
    if (press) {
      // A press that ends on the same button clicks it, as a push button does.
      pressed_ = rects.pickMatch.contains(at) || rects.search.contains(at) ? index.row() : -1;
      return pressed_ >= 0;
    }
    const bool ours = pressed_ == index.row();
    // The press is forgotten on this release whether or not it hits a button, and before a
    // callback runs, so the callback starts with no press pending.
    pressed_ = -1;
    if (ours && rects.pickMatch.contains(at)) {
      onPickMatch_(index.row());
      return true;
    }
    if (ours && rects.search.contains(at)) {
      onSearch_(index.row());
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// The list.

namespace {

// The rows' view: Return on the current row picks its match, Space searches for it on its service.
class UnmatchedView final : public QListView {
 public:
  UnmatchedView(std::function<void(int)> onPickMatch, std::function<void(int)> onSearch, QWidget* parent)
      : QListView(parent), onPickMatch_(std::move(onPickMatch)), onSearch_(std::move(onSearch)) {}

 protected:
  // Keys with modifiers, and keys pressed while no row is current, go on to QListView, as do those
  // for moving around. The callbacks get rows without buttons too; pickMatch and search do nothing
  // when the song is gone.
  void keyPressEvent(QKeyEvent* event) override {
    const QModelIndex current = currentIndex();
    if (current.isValid() && event->modifiers() == Qt::NoModifier) {
      if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        onPickMatch_(current.row());
        event->accept();
        return;
      }
      if (event->key() == Qt::Key_Space) {
        onSearch_(current.row());
        event->accept();
        return;
      }
    }
    QListView::keyPressEvent(event);
  }

 private:
  std::function<void(int)> onPickMatch_;
  std::function<void(int)> onSearch_;
};

}  // namespace

UnmatchedList::UnmatchedList(AppModel& model, Navigator& ui, QWidget* parent)
    : QWidget(parent),
      model_(model),
      ui_(ui),
      layout_(new QVBoxLayout(this)),
      rows_(new UnmatchedListModel(model, this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  // Mouse and keyboard share these two functions, so both ways reach the same checks.
  const auto pick = [this](int row) { pickMatch(row); };
  const auto find = [this](int row) { search(row); };
  view_ = new UnmatchedView(pick, find, this);
  // Framed and on the base colour, its rows inset from the frame, as the song list of the other pages.
  view_->setObjectName(QStringLiteral("unmatchedList"));
  view_->setFrameShape(QFrame::StyledPanel);
  view_->viewport()->setBackgroundRole(QPalette::Base);
  view_->setModel(rows_);
  view_->setItemDelegate(new UnmatchedRowDelegate(*rows_, pick, find, view_));
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Holds because the delegate's sizeHint ignores the index; it lets the view measure one row for
  // all.
  view_->setUniformItemSizes(true);
  view_->setMouseTracking(true);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setAccessibleName(QStringLiteral("Unmatched Songs"));
  new FocusRing(*view_);
  placeholder_ = new EmptyStateView(
      "checkmark.circle", QStringLiteral("All Synced Tracks Matched"),
      QStringLiteral(
          "Songs that could not be matched on Apple Music, Spotify, YouTube Music, Tidal, Qobuz, or "
          "Deezer during your last sync appear here."),
      {}, this);
  layout_->addWidget(view_);
  layout_->addWidget(placeholder_);
  connect(&model_, &AppModel::unmatchedReportsChanged, this, &UnmatchedList::showReports);
  // The rows look their songs up as they are drawn: a change of the library only repaints them.
  connect(&model_, &AppModel::indexChanged, view_->viewport(), qOverload<>(&QWidget::update));
  // The signal tells only of later changes, so the reports already there are loaded here, once the
  // view and the placeholder exist.
  showReports();
}

QString UnmatchedList::secondLine(const UnmatchedTrackReport& report) {
  QString result = displayPrefix(report.artist);
  // An empty album adds no separator: "Ann" stays "Ann", and with the album "Blue" it becomes "Ann
  // · Blue".
  if (!report.album.empty()) result += QStringLiteral(" \u00B7 ") + displayPrefix(report.album);
  return result;
}

QString UnmatchedList::reasonLine(const UnmatchedTrackReport& report) {
  return qText(displayName(report.platform)) + QStringLiteral(": ") + displayPrefix(report.reason);
}

QString UnmatchedList::searchLabel(MusicPlatform platform) {
  return QStringLiteral("Search on ") + qText(shortCode(platform));
}

UnmatchedList::Row UnmatchedList::row(int index) const {
  const UnmatchedTrackReport& report = rows_->reportAt(index);
  return {.title = displayPrefix(report.title),
          .secondLine = secondLine(report),
          .reasonLine = reasonLine(report),
          .searchLabel = searchLabel(report.platform),
          .showsButtons = rows_->offersButtons(index)};
}

UnmatchedRowDelegate::Buttons UnmatchedList::buttonRects(int index) const {
  // visualRect answers in viewport coordinates and follows scrolling, so the result holds only
  // until the list moves or changes.
  const QRect rect = view_->visualRect(rows_->index(index));
  return UnmatchedRowDelegate::buttonRects(rect, view_->font(), *view_->style(),
                                           rows_->reportAt(index).platform);
}

void UnmatchedList::showReports() {
  // A new list (a pinned match takes one report away) keeps the reader where they were.
  const int scrolled = view_->verticalScrollBar()->value();
  // This is -1 when no row is current, which the last step tests for.
  const int current = view_->currentIndex().row();
  rows_->showReports();
  const bool empty = rows_->rowCount() == 0;
  view_->setVisible(!empty);
  placeholder_->setVisible(empty);
  // Nothing is left to scroll or make current, and the clamp below would ask for row -1.
  if (empty) return;
  // A reset only schedules the layout, so it is done now; otherwise the scroll bar could still
  // have an outdated range and clamp the saved value.
  view_->doItemsLayout();
  view_->verticalScrollBar()->setValue(scrolled);
  // If the last of five rows was current and its report went away, min(4, 3) moves the current row
  // to 3, the new last one.
  if (current >= 0) view_->setCurrentIndex(rows_->index(std::min(current, rows_->rowCount() - 1)));
}

void UnmatchedList::pickMatch(int row) {
  if (!rows_->offersButtons(row)) return;
  // The song is looked up again on the click, so the request carries it as it stands then.
  const UnmatchedTrackReport& report = rows_->reportAt(row);
  if (const Track* song = model_.index().track(report.trackID))
    ui_.setManualMatchRequest(ManualMatchPickerRequest::make(*song, report.platform));
}

void UnmatchedList::search(int row) {
  const UnmatchedTrackReport& report = rows_->reportAt(row);
  // The lookup is the only check needed here: without the song in the library nothing is opened.
  if (const Track* song = model_.index().track(report.trackID)) model_.openTrack(*song, report.platform);
}

}  // namespace mervane
