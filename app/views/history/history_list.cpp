/*
 * Turns mouse and keyboard input on a flat list of rows into calls on the row model, and offers
 * delegates the shared shapes they draw with. A disclosure row is toggled through the model, which
 * decides what is listed next. A button takes two events: the press on it is remembered in
 * pressed_, and the release runs it only if it still lies on the button. Both events measure the
 * button with the same function that is offered to delegates for placing it. A timer repaints the
 * viewport for as long as the model reports a spinner.
 */
#include "app/views/history/history_list.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>

#include "app/views/plain_text.h"
#include "app/views/spinner.h"

namespace mervane {

HistoryList::HistoryList(HistoryRows* rows, QAbstractItemDelegate* delegate, QWidget* parent)
    : QListView(parent), rows_(rows) {
  // The list becomes the parent of both objects, so they are deleted with it and the caller must
  // not delete them or hand them to a second list.
  rows_->setParent(this);
  delegate->setParent(this);
  // The modes first: a model set before them is laid out once more for nothing.
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(false);
  setItemDelegate(delegate);
  setModel(rows_);
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  viewport()->setBackgroundRole(QPalette::Window);
  spin_.setInterval(kSpinnerStepMs);
  // A tick only repaints; the model is not told, so turning a spinner emits no dataChanged.
  connect(&spin_, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
  connect(rows_, &QAbstractItemModel::modelReset, this, &HistoryList::followSpinners);
  connect(rows_, &QAbstractItemModel::dataChanged, this, &HistoryList::followSpinners);
  // Rows filled before the list was made sent their signals to nobody, so their spinners are
  // looked up once here.
  followSpinners();
}

void HistoryList::followSpinners() {
  if (rows_->hasSpinner()) {
    // Starting a running QTimer restarts its interval, so a quick series of dataChanged signals
    // would keep putting off the next tick.
    if (!spin_.isActive()) spin_.start();
  } else {
    spin_.stop();
  }
}

QRect HistoryList::buttonRect(const QRect& row, const QString& text, const QWidget* widget) {
  QStyle* style = widget ? widget->style() : QApplication::style();
  QStyleOptionButton option;
  if (widget) option.initFrom(widget);
  option.text = withLiteralAmpersands(text);
  // The width comes from the plain text, since a doubled ampersand is drawn as a single one.
  const QFontMetrics metrics(widget ? widget->font() : QApplication::font());
  const QSize content(metrics.horizontalAdvance(text), metrics.height());
  QSize size = style->sizeFromContents(QStyle::CT_PushButton, &option, content, widget);
  size.setHeight(std::min(size.height(), row.height()));
  // QRect::right() is the last pixel inside, hence the + 1. For a row from 0 to 399 and a button
  // 100 wide, the left edge is 399 - 22 - 100 + 1 = 278, the button ends at 377 and 22 pixels stay
  // free.
  return QRect(row.right() - kInset - size.width() + 1, row.top() + (row.height() - size.height()) / 2,
               size.width(), size.height());
}

// Gives an empty rectangle for an invalid index or a row without a button. It contains no point,
// so callers can test a click against it directly.
QRect HistoryList::buttonRect(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  const std::optional<RowButton> button = rows_->button(index.row());
  if (!button) return {};
  return buttonRect(visualRect(index), button->text, viewport());
}

void HistoryList::paintButton(QPainter* painter, const QRect& rect, const RowButton& button, bool pressed,
                              const QStyleOptionViewItem& option, const QWidget* widget) {
  QStyleOptionButton face;
  face.rect = rect;
  face.palette = option.palette;
  face.fontMetrics = option.fontMetrics;
  face.direction = option.direction;
  face.text = withLiteralAmpersands(button.text);
  face.state = QStyle::State_Raised;
  if (button.enabled) face.state |= QStyle::State_Enabled;
  if (button.enabled && pressed) face.state = (face.state & ~QStyle::State_Raised) | QStyle::State_Sunken;
  // The option's hover flag covers the whole row, so the cursor is also tested against the
  // button's own rectangle.
  if (button.enabled && (option.state & QStyle::State_MouseOver) && widget &&
      rect.contains(widget->mapFromGlobal(QCursor::pos())))
    face.state |= QStyle::State_MouseOver;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_PushButton, &face, painter, widget);
}

void HistoryList::paintCard(QPainter* painter, const QRect& row, bool first, bool last,
                            const QPalette& palette) {
  constexpr double kRadius = 8;
  const QRectF card = QRectF(row).adjusted(kCardMargin, 0, -kCardMargin, 0);
  QPainterPath path;
  // The squared half added below overlaps the rounded shape. With the default odd-even rule that
  // overlap would be left as a hole.
  path.setFillRule(Qt::WindingFill);
  // The rounded ends of the section, squared where the card goes on into the next or last row.
  path.addRoundedRect(card, first || last ? kRadius : 0, first || last ? kRadius : 0);
  if (!first) path.addRect(card.adjusted(0, 0, 0, -card.height() / 2));
  if (!last) path.addRect(card.adjusted(0, card.height() / 2, 0, 0));
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->fillPath(path, palette.color(QPalette::Base));
  if (!last) {
    QColor line = palette.color(QPalette::Mid);
    line.setAlphaF(0.35);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(line);
    painter->drawLine(row.left() + kInset, row.bottom(), row.right() - kInset, row.bottom());
  }
  painter->restore();
}

void HistoryList::paintDisclosure(QPainter* painter, const QRect& row, bool expanded,
                                  const QStyleOptionViewItem& option, const QWidget* widget) {
  QStyleOption arrow;
  arrow.rect = QRect(row.left() + kInset, row.top(), kDisclosure, row.height());
  arrow.palette = option.palette;
  arrow.state = QStyle::State_Enabled;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawPrimitive(expanded ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowRight, &arrow,
                       painter, widget);
}

// The current row is kept by its number, not by what it shows: if rows are added above it, another
// entry becomes current.
void HistoryList::keepingScroll(const std::function<void()>& change) {
  const int value = verticalScrollBar()->value();
  const int current = currentIndex().row();
  change();
  // Laid out at once, because the scroll bar clamps a value to its range and that range must
  // already fit the changed rows.
  doItemsLayout();
  verticalScrollBar()->setValue(value);
  // The number is -1 when no row was current, and can lie past the end when the list became
  // shorter.
  if (current >= 0 && current < rows_->rowCount()) setCurrentIndex(rows_->index(current));
}

void HistoryList::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QListView::mousePressEvent(event);
  const QPoint point = event->position().toPoint();
  const QModelIndex index = indexAt(point);
  if (!index.isValid()) return QListView::mousePressEvent(event);
  setCurrentIndex(index);
  if (buttonRect(index).contains(point)) {
    // Only a row with a button has a rectangle that can contain the point, so the optional holds a
    // value here. A press on a disabled button is swallowed and does not toggle the row.
    if (rows_->button(index.row())->enabled) {
      pressed_ = index;
      viewport()->update(visualRect(index));
    }
    event->accept();
    return;
  }
  if (rows_->isDisclosure(index.row())) rows_->setExpanded(index.row(), !rows_->isExpanded(index.row()));
  event->accept();
}

void HistoryList::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_.isValid()) return QListView::mouseReleaseEvent(event);
  const QModelIndex index = pressed_;
  // Cleared before the click runs, since that may change the rows. A model reset while the button
  // was held has already made the index invalid, and the release then goes to the base class.
  pressed_ = QPersistentModelIndex();
  viewport()->update(visualRect(index));
  event->accept();
  // Asked again because the button may have gone or been disabled since the press.
  const std::optional<RowButton> button = rows_->button(index.row());
  if (button && button->enabled && buttonRect(index).contains(event->position().toPoint()))
    rows_->clickButton(index.row());
}

void HistoryList::mouseDoubleClickEvent(QMouseEvent* event) {
  // A second click on a row toggles it again, as the first did; nothing opens an editor.
  mousePressEvent(event);
}

// On a disclosure row Right only opens and Left only closes; both are consumed even when there is
// nothing to do. Other keys and other rows keep the base class's navigation.
void HistoryList::keyPressEvent(QKeyEvent* event) {
  const QModelIndex index = currentIndex();
  if (index.isValid() && rows_->isDisclosure(index.row())) {
    const int row = index.row();
    const bool expanded = rows_->isExpanded(row);
    switch (event->key()) {
      case Qt::Key_Space:
      case Qt::Key_Return:
      case Qt::Key_Enter:
        rows_->setExpanded(row, !expanded);
        return event->accept();
      case Qt::Key_Right:
        if (!expanded) rows_->setExpanded(row, true);
        return event->accept();
      case Qt::Key_Left:
        if (expanded) rows_->setExpanded(row, false);
        return event->accept();
      default:
        break;
    }
  }
  QListView::keyPressEvent(event);
}

}  // namespace mervane
