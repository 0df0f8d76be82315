#pragma once

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/navigation/window_state/command_context.h"
#include "app/navigation/window_state/menu_state.h"
#include "app/shell/main_window.h"

namespace mervane {

// The File, Edit, View, Music and Help menus of the main window's menu bar, acting on the model, the
// navigator and the window. The menus read the context of the main window while it or one of its dialogs
// is the active window, and no context otherwise; texts and enabled states follow every change of the
// window, the model and the active window, so shortcuts work with no menu open. Must be destroyed before the
// window. Main thread.
class MenuCommands final : public QObject {
  Q_OBJECT

 public:
  explicit MenuCommands(MainWindow& window);

  std::optional<CommandContext> focusedContext() const;
  // The action of an item, for the window's other controls and for tests.
  QAction& action(MenuCommand command) const { return *actions_.at(command); }
  QAction& sidebarAction() const { return *sidebar_; }

 public Q_SLOTS:
  void refresh();

 private:
  QAction* add(QMenu* menu, MenuCommand command, const QKeySequence& shortcut, std::function<void()> run);

  MainWindow& window_;
  std::map<MenuCommand, QAction*> actions_;
  QAction* sidebar_ = nullptr;
  // As they were when the menus were last refreshed.
  std::optional<CommandContext> context_;
};

// The text as a menu item shows it: every ampersand a literal one.
QString menuItemText(const std::string& shown);

}  // namespace mervane
