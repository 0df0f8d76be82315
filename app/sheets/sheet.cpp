#include "app/sheets/sheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QShowEvent>
#include <algorithm>

#include "app/views/display_prefix.h"
#include "app/views/inline_error.h"
#include "app/views/primary_button.h"
#include "app/views/sheet_header.h"
#include "app/views/window_placement.h"
#include "core/model/count_text.h"

namespace mervane {

namespace {

constexpr int kInset = 24;
constexpr int kSpacing = 14;
// The large control size of the bottom row.
constexpr int kButtonHeight = 32;
// The least height the content keeps when it scrolls.
constexpr int kLeastContentHeight = 120;

int heightAt(QLayoutItem& item, int width) {
  return item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
}

}  // namespace

QString groupedNumber(std::int64_t n) {
  return QLocale().toString(static_cast<qlonglong>(n));
}

QString plainNumber(std::int64_t n) {
  return QString::number(static_cast<qlonglong>(n));
}

QString groupedCount(std::int64_t n, std::string_view singular, std::string_view plural) {
  return QString::fromStdString(countTextWith(groupedNumber(n).toStdString(), n, singular, plural));
}

QString plainCount(std::int64_t n, std::string_view singular, std::string_view plural) {
  return QString::fromStdString(countText(n, singular, plural));
}

Sheet::Sheet(int width, const QString& title, const std::optional<QString>& subtitle, QWidget* parent)
    : QDialog(parent),
      header_(new SheetHeader(title, subtitle, this)),
      column_(new QVBoxLayout(this)),
      scroller_(new QScrollArea(this)),
      content_(new QVBoxLayout),
      belowError_(new QVBoxLayout),
      buttons_(new QHBoxLayout) {
  setWindowModality(Qt::WindowModal);
  setWindowTitle(displayPrefix(title));
  setFixedWidth(width);
  column_->setContentsMargins(kInset, kInset, kInset, kInset);
  column_->setSpacing(kSpacing);
  column_->addWidget(header_);
  scroller_->setObjectName(QStringLiteral("sheetContent"));
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setWidgetResizable(true);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller_->viewport()->setAutoFillBackground(false);
  auto* holder = new QWidget(scroller_);
  holder->setAutoFillBackground(false);
  holder->setLayout(content_);
  content_->setContentsMargins(0, 0, 0, 0);
  content_->setSpacing(kSpacing);
  scroller_->setWidget(holder);
  // A change of the content's layout changes the height the sheet needs.
  holder->installEventFilter(this);
  column_->addWidget(scroller_);
  belowError_->setContentsMargins(0, 0, 0, 0);
  belowError_->setSpacing(kSpacing);
  column_->addLayout(belowError_);
  buttons_->setContentsMargins(0, 0, 0, 0);
  buttons_->setSpacing(10);
  column_->addLayout(buttons_);
}

void Sheet::setHeader(const QString& title, const std::optional<QString>& subtitle) {
  auto* replacement = new SheetHeader(title, subtitle, this);
  delete column_->replaceWidget(header_, replacement);
  delete header_;
  header_ = replacement;
  setWindowTitle(displayPrefix(title));
}

void Sheet::setError(const std::optional<QString>& message) {
  if (!message) {
    if (error_) {
      delete error_;
      error_ = nullptr;
      fitHeight();
    }
    return;
  }
  if (error_) {
    error_->messageLabel()->setFullText(*message);
    fitHeight();
    return;
  }
  error_ = new InlineError(*message, this);
  // Between the content and the controls under it.
  column_->insertWidget(column_->indexOf(belowError_), error_);
  // Shown now rather than by the layout later, so that the height fitted next makes room for it.
  error_->show();
  fitHeight();
}

QPushButton* Sheet::addButton(const QString& text, ButtonRole role) {
  auto* button = new QPushButton(text, this);
  button->setAutoDefault(false);
  button->setMinimumHeight(kButtonHeight);
  switch (role) {
    case ButtonRole::cancelling:
      cancelling_ = button;
      break;
    case ButtonRole::confirming:
      confirming_ = button;
      button->setDefault(true);
      makePrimaryButton(*button);
      break;
    case ButtonRole::other:
      break;
  }
  buttons_->addWidget(button);
  return button;
}

void Sheet::addButtonSpacer() {
  buttons_->addStretch(1);
}

void Sheet::addButtonRowWidget(QWidget* widget) {
  buttons_->addWidget(widget);
}

void Sheet::reject() {
  if (cancelling_ && cancelling_->isEnabled()) cancelling_->click();
}

QRect Sheet::screenArea() const {
  if (screenArea_) return *screenArea_;
  const QWidget* anchor = parentWidget() ? parentWidget()->window() : this;
  return usableScreenArea(*anchor);
}

void Sheet::setScreenArea(std::optional<QRect> area) {
  screenArea_ = area;
  fitHeight();
}

void Sheet::setGivingWay(QWidget& widget, int height, int leastHeight) {
  givingWay_ = &widget;
  givingWayHeight_ = height;
  givingWayLeast_ = std::min(leastHeight, height);
  widget.setFixedHeight(height);
  fitHeight();
}

void Sheet::setVisible(bool visible) {
  if (visible) {
    ensurePolished();
    fitHeight();
  }
  QDialog::setVisible(visible);
}

void Sheet::fitHeight() {
  const QMargins margins = column_->contentsMargins();
  const int inner = width() - margins.left() - margins.right();
  const bool hasContent = !content_->isEmpty();
  int fixedParts = margins.top() + margins.bottom();
  int shownParts = hasContent ? 1 : 0;
  for (int i = 0; i < column_->count(); ++i) {
    QLayoutItem* item = column_->itemAt(i);
    if (item->widget() == scroller_ || item->isEmpty()) continue;
    fixedParts += heightAt(*item, inner);
    ++shownParts;
  }
  fixedParts += column_->spacing() * std::max(shownParts - 1, 0);

  int contentHeight = 0;
  if (hasContent) {
    int wanted = std::max(heightAt(*content_, inner), content_->totalMinimumSize().height());
    const QRect area = screenArea();
    const bool givesWay = givingWay_ && !givingWay_->isHidden();
    if (givesWay) {
      // What the content wants with the part at its full height; the part then gives up what the area
      // lacks, down to its least height.
      const int current = givingWay_->minimumHeight();
      wanted += givingWayHeight_ - current;
      const int room = area.isValid() ? area.height() - kTitleBarRoom - fixedParts : wanted;
      const int height = std::max(givingWayHeight_ - std::max(wanted - room, 0), givingWayLeast_);
      if (height != current) givingWay_->setFixedHeight(height);
      wanted -= givingWayHeight_ - height;
    }
    const int room = area.isValid() ? area.height() - kTitleBarRoom - fixedParts : wanted;
    contentHeight = std::max(std::min(wanted, room), std::min(wanted, kLeastContentHeight));
    scroller_->setFixedHeight(contentHeight);
  }
  scroller_->setVisible(hasContent);
  const int height = fixedParts + contentHeight;
  const bool resized = height != this->height();
  setFixedHeight(height);
  // An open sheet whose height changes (the progress sheet turning into its report) is centred over its
  // window again, within the screen area; without a window it only stays on the screen.
  if (!resized || !isVisible()) return;
  if (parentWidget() != nullptr)
    placeOverParentWindow(*this, screenArea());
  else
    keepWithinArea(*this, screenArea());
}

void Sheet::showEvent(QShowEvent* event) {
  // Placed by itself once its height is final and before it is on the screen, so that the dialog's own
  // placement, which may leave the title bar above the screen, never runs.
  if (!event->spontaneous()) {
    fitHeight();
    placeOverParentWindow(*this, screenArea());
  }
  QDialog::showEvent(event);
}

bool Sheet::event(QEvent* event) {
  const bool handled = QDialog::event(event);
  if (event->type() == QEvent::LayoutRequest) fitHeight();
  return handled;
}

bool Sheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroller_->widget() && event->type() == QEvent::LayoutRequest) fitHeight();
  return QDialog::eventFilter(watched, event);
}

}  // namespace mervane
