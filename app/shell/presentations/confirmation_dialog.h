#pragma once

#include <QDialog>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <functional>

#include "app/views/line_clamped_label.h"

namespace mervane {

// A small window-modal question over its parent window (the main window, a sheet or the settings window): a
// title that is always shown, a message and a row of buttons. Texts are shown as plain text, wrapped between
// words and, where a word is wider than the dialog, inside it; each keeps to a few lines (the title five,
// the message twelve, a copyable text three) and ends in "…" when it needs more, so that the dialog fits on
// a screen whatever it is given. It takes the height its texts need at its width as they change, and opens
// centred over the window it is raised in, within that window's screen. A button runs its action
// and then closes the dialog; the first button that is not the cancel button is the default one, which Return
// clicks (the OK of a one-button alert, the action of a question) wherever the keyboard focus is; Escape
// runs the cancel button's action when one was given one, else only closes; the window's own close button
// only closes. Every way out ends in `finished`. Main thread.
class ConfirmationDialog final : public QDialog {
  Q_OBJECT

 public:
  enum class Role { plain, destructive, cancel };

  explicit ConfirmationDialog(QWidget* parent);

  // The texts as given; their labels show what fits of them.
  QString title() const { return title_->fullText(); }
  void setTitle(const QString& title);
  QString message() const { return message_->fullText(); }
  void setMessage(const QString& message);
  QLabel& titleLabel() const { return *title_; }
  QLabel& messageLabel() const { return *message_; }
  // An address or a path under the message, selectable and with "Copy" beside it, which copies all of it;
  // empty: none is shown.
  void setCopyableText(const QString& text);
  QString copyableText() const { return copyableText_; }
  // The copyable text's "Copy"; hidden while there is none.
  QPushButton* copyButton() const { return copy_; }

  // Adds a button; its "role" property reads "destructive", "cancel" or "" for tests and styles.
  QPushButton* addButton(const QString& text, Role role, std::function<void()> action = {});
  // The standard cancel choice, which only closes.
  QPushButton* addStandardCancel();
  // The buttons in the order they were added.
  QList<QPushButton*> buttons() const { return buttons_; }
  // The button showing this text, or null.
  QPushButton* button(const QString& text) const;
  // The button Return clicks; null while every button is the cancel button.
  QPushButton* defaultButton() const { return default_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Takes the height the texts need at the dialog's width, once it is shown.
  void fitHeight();
  // The free area of the screen of the window it opens over.
  QRect screenArea() const;

  LineClampedLabel* title_;
  LineClampedLabel* message_;
  QWidget* copyableRow_;
  LineClampedLabel* copyable_;
  QPushButton* copy_;
  QString copyableText_;
  QWidget* buttonRow_;
  QList<QPushButton*> buttons_;
  QPushButton* cancel_ = nullptr;
  QPushButton* default_ = nullptr;
};

}  // namespace mervane
