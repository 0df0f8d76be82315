#pragma once

#include <QListView>

#include "app/views/sidebar/sidebar_model.h"

class QMenu;

namespace mervane {

class AppModel;
class Navigator;

// The sidebar's list of pages and playlists. Its selected line is the navigator's route: a click on a
// line (also on the one already selected) or a keyboard move to it goes through `Navigator::navigate`,
// while a route changed anywhere else only moves the selection. A click never leaves no line selected.
// The presets line works as a button (click, Return, Enter or Space). Smart playlists and playlists have
// context menus; playlists take drops of song ids. Main thread; the
// model and navigator outlive it.
class SidebarList final : public QListView {
  Q_OBJECT

 public:
  SidebarList(AppModel& model, Navigator& ui, QWidget* parent = nullptr);

  SidebarModel& lines() const { return *lines_; }
  // The selected line; -1 when none.
  int selectedRow() const;

  // Fills `menu` with the context menu of the line; nothing for a line without one.
  void populateMenu(QMenu& menu, int row);

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event = nullptr) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Shows the navigator's route as the selected line.
  void applyRoute();
  void viewSelectionChanged();
  // What a click on the line does.
  void activate(int row);

  AppModel& model_;
  Navigator& ui_;
  SidebarModel* lines_;
  bool mirroring_ = false;
  int pressedRow_ = -1;
};

}  // namespace mervane
