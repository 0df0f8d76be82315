#pragma once

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/shell/navigator/navigator.h"
#include "app/shell/window_state/command_context.h"
#include "app/views/brand_accessory.h"
#include "app/views/library/library_view.h"

namespace mervane {

// The window the user lives in: one horizontal splitter of the sidebar column (search field on top), the
// detail column (the page of the route over the now-playing bar and the status line) and the inspector
// pane, under a toolbar that leads with the brand and the page's title and subtitle. Everything shown is
// derived from the model and the navigator again whenever either changes. At its first showing the
// window hands its undo stack to the model and opens the workspace. Main thread.
class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kMinimumContentWidth = 920;
  static constexpr int kMinimumContentHeight = 580;

  MainWindow(AppModel& model, Navigator& ui, QWidget* parent = nullptr);

  AppModel& model() const { return model_; }
  Navigator& navigator() const { return ui_; }
  QUndoStack& undoStack() { return undoStack_; }

  // The context the menus read while this window (or one of its dialogs) is focused.
  CommandContext commandContext() const;

  bool sidebarShown() const { return sidebarShown_; }
  void setSidebarShown(bool shown);

  QSplitter& splitter() const { return *splitter_; }
  QWidget& sidebarColumn() const { return *sidebar_; }
  QWidget& inspectorPane() const { return *inspector_; }
  QLineEdit& searchField() const { return *search_; }
  BrandAccessory& brandAccessory() const { return *brand_; }

 Q_SIGNALS:
  // Something the window shows or the menus read may have changed.
  void contextChanged();
  void sidebarShownChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private Q_SLOTS:
  // Shows what the model and the navigator hold now.
  void refresh();

 private:
  void buildToolbar();
  QWidget* buildSidebarColumn();
  QWidget* buildDetailColumn();
  void splitterMoved();
  // Hooks.
  void findRequested();
  void queryChanged();
  void scheduleRevisionCheck();
  void revisionCheck();

  AppModel& model_;
  Navigator& ui_;
  QUndoStack undoStack_;
  bool sidebarShown_ = true;
  bool firstShown_ = false;
  bool revisionCheckPending_ = false;
  std::optional<std::string> seenRevisionHead_;

  QSplitter* splitter_ = nullptr;
  QWidget* sidebar_ = nullptr;
  QWidget* inspector_ = nullptr;
  QLineEdit* search_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  LibraryView* libraryPage_ = nullptr;
  QWidget* nowPlaying_ = nullptr;
  QLabel* statusLine_ = nullptr;

  BrandAccessory* brand_ = nullptr;
  QAction* brandAction_ = nullptr;
  QAction* toolbarMarkAction_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QLabel* subtitleLabel_ = nullptr;
  QAction* importAction_ = nullptr;
  QToolButton* addButton_ = nullptr;
  QPushButton* reviewSyncButton_ = nullptr;
  QAction* detailsAction_ = nullptr;
};

}  // namespace mervane
