#include "app/shell/presentations/confirmation_dialog.h"

#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPalette>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/views/named_colors.h"
#include "app/views/plain_text.h"
#include "app/views/window_placement.h"

namespace mervane {

namespace {

constexpr int kWidth = 380;
constexpr int kTitleLines = 5;
constexpr int kMessageLines = 12;
constexpr int kCopyableLines = 3;

}  // namespace

ConfirmationDialog::ConfirmationDialog(QWidget* parent)
    : QDialog(parent),
      title_(new LineClampedLabel(kTitleLines, this)),
      message_(new LineClampedLabel(kMessageLines, this)),
      copyableRow_(new QWidget(this)),
      copyable_(new LineClampedLabel(kCopyableLines, copyableRow_)),
      copy_(new QPushButton(QStringLiteral("Copy"), copyableRow_)),
      buttonRow_(new QWidget(this)) {
  setWindowModality(Qt::WindowModal);
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(10);
  // The dialog's own texts say all there is to say, unless they are cut; then a tooltip holds the rest.
  for (LineClampedLabel* label : {title_, message_, copyable_})
    label->setToolTipOnlyWhileCut(true);
  title_->setObjectName(QStringLiteral("dialogTitle"));
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  column->addWidget(title_);
  message_->setObjectName(QStringLiteral("dialogMessage"));
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(message_);
  auto* copyRow = new QHBoxLayout(copyableRow_);
  copyRow->setContentsMargins(0, 0, 0, 0);
  copyable_->setObjectName(QStringLiteral("dialogCopyableText"));
  copyable_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(copyable_->font().pointSizeF());
  copyable_->setFont(mono);
  copyRow->addWidget(copyable_, 1);
  copy_->setAutoDefault(false);
  copyRow->addWidget(copy_, 0, Qt::AlignTop);
  connect(copy_, &QPushButton::clicked, this, [this] {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(copyableText_);
  });
  copyableRow_->hide();
  column->addWidget(copyableRow_);
  column->addSpacing(6);
  auto* row = new QHBoxLayout(buttonRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  column->addWidget(buttonRow_);
}

void ConfirmationDialog::setTitle(const QString& title) {
  title_->setFullText(title);
  setWindowTitle(title);
  fitHeight();
}

void ConfirmationDialog::setMessage(const QString& message) {
  message_->setFullText(message);
  message_->setVisible(!message.isEmpty());
  fitHeight();
}

void ConfirmationDialog::setCopyableText(const QString& text) {
  copyableText_ = text;
  copyable_->setFullText(text);
  copyableRow_->setVisible(!text.isEmpty());
  fitHeight();
}

void ConfirmationDialog::showEvent(QShowEvent* event) {
  // Until now the labels were laid out for the width they ask for, not the one they have. The height is
  // fitted before the dialog is placed over its window, so that it is centred as it shows; placed here,
  // the dialog's own placement, which may leave the title bar above the screen, never runs.
  if (!event->spontaneous()) {
    fitHeight();
    placeOverParentWindow(*this, screenArea());
  }
  QDialog::showEvent(event);
}

QRect ConfirmationDialog::screenArea() const {
  const QWidget* over = parentWidget() != nullptr ? parentWidget()->window() : this;
  return usableScreenArea(*over);
}

bool ConfirmationDialog::event(QEvent* event) {
  const bool handled = QDialog::event(event);
  // A label that took new lines at its width asks for another height.
  if (event->type() == QEvent::LayoutRequest) fitHeight();
  return handled;
}

// The height the layout needs at the dialog's own width: a wrapped label is only as tall as its lines at
// the width it has (the size hint measures the labels at the width they would like).
void ConfirmationDialog::fitHeight() {
  if (!isVisible()) return;
  layout()->activate();
  const int height = layout()->totalHeightForWidth(width());
  if (height == this->height() && minimumHeight() == maximumHeight()) return;
  const bool grows = height > this->height();
  setFixedHeight(height);
  // A dialog that grows on the screen stays on it.
  if (grows) keepWithinArea(*this, screenArea());
}

QPushButton* ConfirmationDialog::addButton(const QString& text, Role role, std::function<void()> action) {
  auto* button = new QPushButton(withLiteralAmpersands(text), buttonRow_);
  button->setAutoDefault(false);
  switch (role) {
    case Role::plain:
      button->setProperty("role", QString());
      break;
    case Role::destructive: {
      button->setProperty("role", QStringLiteral("destructive"));
      QPalette palette = button->palette();
      palette.setColor(QPalette::ButtonText, NamedColors::red());
      button->setPalette(palette);
      break;
    }
    case Role::cancel:
      button->setProperty("role", QStringLiteral("cancel"));
      cancel_ = button;
      break;
  }
  if (role != Role::cancel && default_ == nullptr) {
    default_ = button;
    button->setDefault(true);
  }
  connect(button, &QPushButton::clicked, this, [this, role, action = std::move(action)] {
    if (action) action();
    done(role == Role::cancel ? QDialog::Rejected : QDialog::Accepted);
  });
  // Cancel first in the row, the action last at the trailing edge.
  auto* row = static_cast<QHBoxLayout*>(buttonRow_->layout());
  if (role == Role::cancel)
    row->insertWidget(1, button);
  else
    row->addWidget(button);
  buttons_.append(button);
  // The keyboard starts on the cancel choice, so that a stray key press destroys nothing.
  if (role == Role::cancel || (cancel_ == nullptr && buttons_.size() == 1)) button->setFocus();
  return button;
}

QPushButton* ConfirmationDialog::addStandardCancel() {
  return addButton(QStringLiteral("Cancel"), Role::cancel);
}

QPushButton* ConfirmationDialog::button(const QString& text) const {
  const QString shown = withLiteralAmpersands(text);
  for (QPushButton* button : buttons_) {
    if (button->text() == shown) return button;
  }
  return nullptr;
}

void ConfirmationDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && cancel_ != nullptr) {
    cancel_->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace mervane
