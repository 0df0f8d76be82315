#include "app/sheets/sheet.h"

#include <QHBoxLayout>
#include <QLocale>

#include "app/views/inline_error.h"
#include "app/views/sheet_header.h"

namespace mervane {

namespace {

constexpr int kInset = 24;
constexpr int kSpacing = 14;
// The large control size of the bottom row.
constexpr int kButtonHeight = 32;

}  // namespace

QString groupedNumber(std::int64_t n) {
  return QLocale().toString(static_cast<qlonglong>(n));
}

QString plainNumber(std::int64_t n) {
  return QString::number(static_cast<qlonglong>(n));
}

Sheet::Sheet(int width, const QString& title, const std::optional<QString>& subtitle, QWidget* parent)
    : QDialog(parent),
      header_(new SheetHeader(title, subtitle, this)),
      column_(new QVBoxLayout(this)),
      content_(new QVBoxLayout),
      belowError_(new QVBoxLayout),
      buttons_(new QHBoxLayout) {
  setWindowModality(Qt::WindowModal);
  setWindowTitle(title);
  setFixedWidth(width);
  column_->setContentsMargins(kInset, kInset, kInset, kInset);
  column_->setSpacing(kSpacing);
  column_->addWidget(header_);
  content_->setContentsMargins(0, 0, 0, 0);
  content_->setSpacing(kSpacing);
  column_->addLayout(content_);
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
  setWindowTitle(title);
}

void Sheet::setError(const std::optional<QString>& message) {
  if (!message) {
    if (error_) {
      delete error_;
      error_ = nullptr;
    }
    return;
  }
  if (error_) {
    error_->messageLabel()->setText(*message);
    return;
  }
  error_ = new InlineError(*message, this);
  // Between the content and the controls under it.
  column_->insertWidget(column_->indexOf(belowError_), error_);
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

}  // namespace mervane
