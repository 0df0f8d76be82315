#pragma once

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRect>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/navigation/window_state/command_context.h"
#include "app/navigation/window_state/refresh_scheduler.h"
#include "app/views/brand_accessory.h"
#include "app/views/elided_label.h"
#include "app/views/history/history_view.h"
#include "app/views/library/library_view.h"
#include "app/views/now_playing_bar.h"
#include "app/views/status_bar.h"

namespace mervane {

// The window the user lives in: one horizontal splitter of the sidebar column (search field on top), the
// detail column (the page of the route over the now-playing bar and the status bar) and the inspector
// pane, under a toolbar that leads with the brand and the page's title (ending in "…" where its room ends)
// and subtitle. The status line keeps to one line and elides what does not fit (its tooltip holds the whole
// text), so it never widens a column; Escape in the search field clears it; Tab reaches every toolbar button.
// Everything shown is derived from the model and the navigator: each signal marks the parts it changes, and
// the marked parts are derived again once, at the next event-loop turn (see RefreshScheduler). At its first
// showing the window hands its undo stack to the model and starts loading the workspace, showing that it
// loads until it is open. Main thread.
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

  // The screen area the window keeps within when it opens: the available geometry of its screen, unless
  // `setScreenArea` gave one, as tests do to stand for another screen.
  QRect screenArea() const;
  // None goes back to the screen's own area. An open window is fitted into the new area at once.
  void setScreenArea(std::optional<QRect> area);
  // The least size of the content (the three columns): 920 × 580, or as much as the screen area holds under
  // the window's title bar, menu bar and toolbar where it holds less. A desktop's larger text enlarges all
  // the window draws, so a small screen may hold less: then the sidebar and the inspector give way too.
  QSize contentMinimum() const { return splitter_->minimumSize(); }
  void setVisible(bool visible) override;

  QSplitter& splitter() const { return *splitter_; }
  QWidget& sidebarColumn() const { return *sidebar_; }
  QWidget& inspectorPane() const { return *inspector_; }
  QLineEdit& searchField() const { return *search_; }
  BrandAccessory& brandAccessory() const { return *brand_; }
  // The history page while the route is history; each visit makes a new one.
  HistoryView* historyPage() const { return historyPage_; }
  const RefreshScheduler& refreshScheduler() const { return refresh_; }

 Q_SIGNALS:
  // Something the window shows or the menus read may have changed.
  void contextChanged();
  void sidebarShownChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using Aspect = RefreshScheduler::Aspect;
  using Aspects = RefreshScheduler::Aspects;

  // Connects the model's and the navigator's signals to the aspects they change.
  void followSignals();
  // Shows what the model and the navigator hold now, for `aspects`.
  void refresh(Aspects aspects);
  void buildToolbar();
  QWidget* buildSidebarColumn();
  QWidget* buildDetailColumn();
  void splitterMoved();
  // After the columns' width changed: the side panes take the widths the user gave them (or their ideal
  // ones), narrower (down to their least) where the page would otherwise have less than its room.
  void shareWidth();
  // Shrinks the window to the screen area (keeping room for a title bar) and moves it inside when it was
  // placed already.
  void fitToScreen();
  // What the screen area leaves for the window's own area: the area less the frame, or less room for a
  // title bar while the frame is not known.
  QSize roomOnScreen(const QRect& area) const;
  // Sets the content's least size, and the side panes' least widths, from the room the screen area gives.
  void fitContentMinimum();
  // Refits the content's least size whenever the free area of the window's screen changes (a panel, a new
  // text scale).
  void followScreen();
  // Where the toolbar is narrower than its buttons need with their labels, they show their symbols only
  // (their help texts and accessible names still carry the labels); the labels come back when there is room.
  void fitToolbarLabels();
  // The toolbar's width with every button labelled and the page's title at its least.
  int labelledToolbarWidth() const;
  // Hooks.
  void findRequested();
  void queryChanged();
  void scheduleRevisionCheck();
  void revisionCheck();
  // Makes a new history page when the route becomes history and drops it when the route leaves.
  void followHistoryRoute();
  // While the workspace loads, the page area shows that it does, and nothing that acts on it is offered.
  void showLoading();
  // Builds the now-playing bar for the controller's song when it has a new one, and removes the bar when it
  // has none.
  void showNowPlaying();

  AppModel& model_;
  Navigator& ui_;
  QUndoStack undoStack_;
  RefreshScheduler refresh_;
  // The songs of the page as last derived; their count stands in the subtitle.
  std::vector<const Track*> visible_;
  // A new index came since the library page last took its songs: a library changed in place keeps its
  // songs where they lie, so the page cannot tell the change from the pointers alone.
  bool songsRenewed_ = false;
  bool sidebarShown_ = true;
  bool firstShown_ = false;
  bool revisionCheckPending_ = false;
  std::optional<std::string> seenRevisionHead_;
  std::optional<QRect> screenArea_;
  bool fitted_ = false;
  QMetaObject::Connection screenAreaFollowed_;
  int preferredSidebarWidth_;
  int preferredInspectorWidth_;
  // The toolbar's width with its labels, as measured when they last showed.
  int labelledToolbarWidth_ = 0;

  QSplitter* splitter_ = nullptr;
  QWidget* sidebar_ = nullptr;
  QWidget* inspector_ = nullptr;
  QLineEdit* search_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* loadingView_ = nullptr;
  LibraryView* libraryPage_ = nullptr;
  QWidget* historyHost_ = nullptr;
  HistoryView* historyPage_ = nullptr;
  // While the controller holds a song: the bar built for it.
  NowPlayingBar* nowPlaying_ = nullptr;
  StatusBar* statusBar_ = nullptr;

  BrandAccessory* brand_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QAction* brandAction_ = nullptr;
  QAction* toolbarMarkAction_ = nullptr;
  QWidget* titles_ = nullptr;
  QWidget* toolbarStretch_ = nullptr;
  ElidedLabel* titleLabel_ = nullptr;
  QLabel* subtitleLabel_ = nullptr;
  QAction* importAction_ = nullptr;
  QToolButton* addButton_ = nullptr;
  QPushButton* reviewSyncButton_ = nullptr;
  QAction* detailsAction_ = nullptr;
};

}  // namespace mervane
