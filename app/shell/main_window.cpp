#include "app/shell/main_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <utility>

#include "app/navigation/window_state/command_context.h"
#include "app/navigation/window_state/toolbar_state.h"
#include "app/navigation/window_state/visible_tracks.h"
#include "app/navigation/window_state/window_titles.h"
#include "app/sheets/connections/connections_view.h"
#include "app/sheets/setup/setup_view.h"
#include "app/shell/presentations/presentations.h"
#include "app/views/app_brand.h"
#include "app/views/display_prefix.h"
#include "app/views/inspector/inspector_view.h"
#include "app/views/now_playing_bar.h"
#include "app/views/placeholder_view.h"
#include "app/views/plain_text.h"
#include "app/views/primary_button.h"
#include "app/views/sidebar/sidebar_view.h"
#include "app/views/status_bar.h"
#include "app/views/symbol_icon.h"
#include "app/views/window_placement.h"

namespace mervane {

namespace {

constexpr int kSidebarMinimum = 215;
constexpr int kSidebarIdeal = 244;
constexpr int kSidebarMaximum = 320;
constexpr int kInspectorMinimum = 240;
// The most the page's title and subtitle take of the toolbar.
constexpr int kTitleMaximumWidth = 480;
constexpr int kInspectorIdeal = 280;
constexpr int kInspectorMaximum = 360;
constexpr int kFixedSpace = 12;
// What the page keeps of the content's width while the side panes can give way: as much as it has with both
// panes at their least in a window at its least width.
constexpr int kPageRoom = 460;
// On each side of the toolbar's brand mark.
constexpr int kMarkMargin = 6;

const QString kImportToolTip =
    QStringLiteral("Read current songs, playlists, and favorites from connected platforms");
const QString kReviewSyncToolTip =
    QStringLiteral("Review changes, clean-slate wipe options, and backup plan before syncing");

enum Page { kLibraryPage, kConnectionsPage, kHistoryPage, kSetupPage };

Page pageOf(const Route& route) {
  switch (route.kind()) {
    case Route::Kind::connections:
      return kConnectionsPage;
    case Route::Kind::history:
      return kHistoryPage;
    case Route::Kind::setup:
      return kSetupPage;
    default:
      return kLibraryPage;
  }
}

// The three columns, which share their width out again after each resize (see MainWindow::shareWidth).
class Columns final : public QSplitter {
 public:
  Columns(std::function<void()> resized, QWidget* parent)
      : QSplitter(Qt::Horizontal, parent), resized_(std::move(resized)) {}

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QSplitter::resizeEvent(event);
    resized_();
  }

 private:
  std::function<void()> resized_;
};

QWidget* fixedSpace(QWidget* parent) {
  auto* space = new QWidget(parent);
  space->setFixedWidth(kFixedSpace);
  return space;
}

}  // namespace

MainWindow::MainWindow(AppModel& model, Navigator& ui, QWidget* parent)
    : QMainWindow(parent),
      model_(model),
      ui_(ui),
      refresh_([this](Aspects aspects) { refresh(aspects); }),
      seenRevisionHead_(model.state().revisionHead),
      preferredSidebarWidth_(kSidebarIdeal),
      preferredInspectorWidth_(kInspectorIdeal) {
  setWindowIcon(AppBrand::icon());

  splitter_ = new Columns([this] { shareWidth(); }, this);
  splitter_->setObjectName(QStringLiteral("columns"));
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(buildSidebarColumn());
  splitter_->addWidget(buildDetailColumn());
  inspector_ = new InspectorView(model_, ui_, libraryPage_->playback(), this);
  inspector_->setObjectName(QStringLiteral("inspector"));
  inspector_->setMinimumWidth(kInspectorMinimum);
  inspector_->setMaximumWidth(kInspectorMaximum);
  splitter_->addWidget(inspector_);
  splitter_->setCollapsible(0, true);
  splitter_->setCollapsible(2, true);
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setStretchFactor(2, 0);
  splitter_->setSizes({kSidebarIdeal, 1220 - kSidebarIdeal - kInspectorIdeal, kInspectorIdeal});
  splitter_->setMinimumSize(kMinimumContentWidth, kMinimumContentHeight);
  setCentralWidget(splitter_);
  connect(splitter_, &QSplitter::splitterMoved, this, &MainWindow::splitterMoved);

  buildToolbar();

  connect(&ui_, &Navigator::findRequestsChanged, this, &MainWindow::findRequested);
  connect(&ui_, &Navigator::queryChanged, this, &MainWindow::queryChanged);
  connect(&ui_, &Navigator::routeChanged, this, &MainWindow::followHistoryRoute);
  followHistoryRoute();
  connect(&model_, &AppModel::stateChanged, this, &MainWindow::scheduleRevisionCheck);
  followSignals();
  connect(&model_, &AppModel::workspaceLoadingChanged, this, &MainWindow::showLoading);
  showLoading();
  refresh(Aspect::visibleSongs | Aspect::titles | Aspect::commands | Aspect::status);

  new Presentations(model_, ui_, *this);
}

QWidget* MainWindow::buildSidebarColumn() {
  sidebar_ = new QWidget(this);
  sidebar_->setObjectName(QStringLiteral("sidebarColumn"));
  sidebar_->setMinimumWidth(kSidebarMinimum);
  sidebar_->setMaximumWidth(kSidebarMaximum);
  sidebar_->installEventFilter(this);
  auto* layout = new QVBoxLayout(sidebar_);
  layout->setContentsMargins(8, 8, 8, 0);
  search_ = new QLineEdit(sidebar_);
  search_->setObjectName(QStringLiteral("search"));
  search_->setPlaceholderText(QStringLiteral("Search songs, artists, ISRC"));
  search_->setClearButtonEnabled(true);
  search_->installEventFilter(this);
  connect(search_, &QLineEdit::textEdited, this,
          [this](const QString& text) { ui_.setQuery(text.toStdString()); });
  layout->addWidget(search_);
  layout->addWidget(new SidebarView(model_, ui_, sidebar_), 1);
  return sidebar_;
}

QWidget* MainWindow::buildDetailColumn() {
  auto* detail = new QWidget(this);
  detail->setObjectName(QStringLiteral("detailColumn"));
  auto* layout = new QVBoxLayout(detail);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pages_ = new QStackedWidget(detail);
  pages_->setObjectName(QStringLiteral("page"));
  libraryPage_ = new LibraryView(model_, ui_, nullptr, pages_);
  libraryPage_->setObjectName(QStringLiteral("libraryPage"));
  pages_->insertWidget(kLibraryPage, libraryPage_);
  connect(libraryPage_, &LibraryView::importLibrariesRequested, this, [this] { model_.importLibraries(); });
  connect(libraryPage_, &LibraryView::createBackupRequested, this,
          [this] { model_.createBackup("Manual verified backup"); });
  connect(libraryPage_, &LibraryView::reviewSyncRequested, this, [this] { model_.prepareSyncPlan(); });
  auto* connections = new ConnectionsView(model_, ui_, pages_);
  connections->setObjectName(QStringLiteral("connectionsPage"));
  pages_->insertWidget(kConnectionsPage, connections);
  historyHost_ = new QWidget(pages_);
  historyHost_->setObjectName(QStringLiteral("historyHost"));
  auto* historyLayout = new QVBoxLayout(historyHost_);
  historyLayout->setContentsMargins(0, 0, 0, 0);
  historyLayout->setSpacing(0);
  pages_->insertWidget(kHistoryPage, historyHost_);
  auto* setup = new SetupView(model_, ui_, pages_);
  setup->setObjectName(QStringLiteral("setupPage"));
  pages_->insertWidget(kSetupPage, setup);
  layout->addWidget(pages_, 1);
  loadingView_ = new PlaceholderView(QStringLiteral("Loading library…"), detail);
  loadingView_->setObjectName(QStringLiteral("loadingLibrary"));
  layout->addWidget(loadingView_, 1);
  statusBar_ = new StatusBar(model_, detail);
  statusBar_->setObjectName(QStringLiteral("statusBar"));
  layout->addWidget(statusBar_);
  return detail;
}

void MainWindow::buildToolbar() {
  QToolBar* toolbar = addToolBar(QStringLiteral("Toolbar"));
  toolbar_ = toolbar;
  toolbar->setObjectName(QStringLiteral("toolbar"));
  toolbar->setMovable(false);
  toolbar->setFloatable(false);
  toolbar->toggleViewAction()->setVisible(false);
  toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Symbols at the size of the text beside them, as in the menus and the sidebar.
  toolbar->setIconSize(QSize(16, 16));

  brand_ = new BrandAccessory(toolbar);
  brand_->setObjectName(QStringLiteral("brandAccessory"));
  brandAction_ = toolbar->addWidget(brand_);

  // While the sidebar is collapsed: the mark at the height it has above the sidebar, so that it does not
  // jump when the sidebar comes and goes.
  auto* markBox = new QWidget(toolbar);
  markBox->setObjectName(QStringLiteral("toolbarMark"));
  markBox->setToolTip(QStringLiteral("Mervane"));
  markBox->setAccessibleName(QStringLiteral("Mervane"));
  markBox->setFixedSize(BrandAccessory::kMarkWidth + 2 * kMarkMargin, BrandAccessory::kHeight);
  auto* mark = new QLabel(markBox);
  AppBrand::showMark(*mark, QSize(BrandAccessory::kMarkWidth, BrandAccessory::kMarkHeight));
  mark->setToolTip(QStringLiteral("Mervane"));
  mark->setGeometry(kMarkMargin,
                    BrandAccessory::kHeight - BrandAccessory::kMarkBottom - BrandAccessory::kMarkHeight,
                    BrandAccessory::kMarkWidth, BrandAccessory::kMarkHeight);
  toolbarMarkAction_ = toolbar->addWidget(markBox);
  toolbarMarkAction_->setVisible(false);

  auto* titles = new QWidget(toolbar);
  titles_ = titles;
  auto* titleLayout = new QVBoxLayout(titles);
  titleLayout->setContentsMargins(10, 0, 10, 0);
  titleLayout->setSpacing(0);
  // A long name ends in "…" at the edge of its room, as the list rows do, rather than pushing the
  // toolbar's buttons out of the window.
  titleLabel_ = new ElidedLabel(titles);
  titleLabel_->setObjectName(QStringLiteral("windowTitle"));
  titleLabel_->setMaximumWidth(kTitleMaximumWidth);
  QFont titleFont = titleLabel_->font();
  titleFont.setBold(true);
  titleLabel_->setFont(titleFont);
  subtitleLabel_ = new QLabel(titles);
  subtitleLabel_->setObjectName(QStringLiteral("windowSubtitle"));
  subtitleLabel_->setTextFormat(Qt::PlainText);
  subtitleLabel_->setMaximumWidth(kTitleMaximumWidth);
  subtitleLabel_->setForegroundRole(QPalette::PlaceholderText);
  titleLayout->addWidget(titleLabel_);
  titleLayout->addWidget(subtitleLabel_);
  toolbar->addWidget(titles);

  auto* stretch = new QWidget(toolbar);
  toolbarStretch_ = stretch;
  stretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar->addWidget(stretch);

  importAction_ =
      toolbar->addAction(symbolIcon("arrow.clockwise", *toolbar), QStringLiteral("Import Libraries"));
  importAction_->setObjectName(QStringLiteral("importLibraries"));
  importAction_->setProperty("symbol", QStringLiteral("arrow.clockwise"));
  importAction_->setToolTip(kImportToolTip);
  connect(importAction_, &QAction::triggered, this, [this] { model_.importLibraries(); });

  addButton_ = new QToolButton(toolbar);
  addButton_->setObjectName(QStringLiteral("add"));
  addButton_->setText(QStringLiteral("Add"));
  addButton_->setIcon(symbolIcon("plus", *addButton_));
  addButton_->setProperty("symbol", QStringLiteral("plus"));
  addButton_->setToolTip(QStringLiteral("Add a song, playlist, smart playlist, or import file"));
  addButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  addButton_->setPopupMode(QToolButton::InstantPopup);
  auto* addMenu = new QMenu(addButton_);
  addMenu->setObjectName(QStringLiteral("addMenu"));
  const auto addItem = [addMenu](const char* symbol, const QString& text) {
    QAction* action = addMenu->addAction(menuSymbolIcon(symbol, *addMenu), text);
    action->setProperty("symbol", QString::fromLatin1(symbol));
    return action;
  };
  connect(addItem("music.note", QStringLiteral("New Song…")), &QAction::triggered, this,
          [this] { ui_.newTrack(); });
  connect(addItem("music.note.list", QStringLiteral("New Playlist…")), &QAction::triggered, this,
          [this] { ui_.setPlaylistEditor(PlaylistEditorRequest::make(std::nullopt)); });
  connect(addItem("gearshape.2", QStringLiteral("New Smart Playlist…")), &QAction::triggered, this,
          [this] { ui_.setSmartPlaylistEditor(SmartPlaylistEditorRequest::make(std::nullopt)); });
  addMenu->addSeparator();
  connect(addItem("square.and.arrow.down", QStringLiteral("Import Playlist (CSV / M3U8 / JSON)…")),
          &QAction::triggered, this, [this] { model_.beginPlaylistFileImport(); });
  addButton_->setMenu(addMenu);
  toolbar->addWidget(addButton_);

  toolbar->addWidget(fixedSpace(toolbar));

  reviewSyncButton_ = new QPushButton(QStringLiteral("Review Sync"), toolbar);
  reviewSyncButton_->setObjectName(QStringLiteral("reviewSync"));
  reviewSyncButton_->setToolTip(kReviewSyncToolTip);
  QFont medium = reviewSyncButton_->font();
  medium.setWeight(QFont::Medium);
  reviewSyncButton_->setFont(medium);
  makePrimaryButton(*reviewSyncButton_);
  reviewSyncButton_->setMinimumWidth(reviewSyncButton_->sizeHint().width() + 2 * 6);
  // Runs AppModel::prepareSyncPlan(overrideModes: none, onlyPlatforms: none) once the model offers it.
  toolbar->addWidget(reviewSyncButton_);
  connect(reviewSyncButton_, &QPushButton::clicked, this, [this] { model_.prepareSyncPlan(); });

  toolbar->addWidget(fixedSpace(toolbar));

  detailsAction_ = toolbar->addAction(symbolIcon("sidebar.trailing", *toolbar), QString());
  detailsAction_->setObjectName(QStringLiteral("details"));
  detailsAction_->setProperty("symbol", QStringLiteral("sidebar.trailing"));
  connect(detailsAction_, &QAction::triggered, this, [this] { ui_.toggleShowInspector(); });

  // The toolbar makes its action buttons unreachable by Tab; every button of it takes the focus by Tab.
  for (QAction* action : {importAction_, detailsAction_})
    toolbar->widgetForAction(action)->setFocusPolicy(Qt::TabFocus);
  toolbar->installEventFilter(this);
}

CommandContext MainWindow::commandContext() const {
  return mervane::commandContext(model_, ui_);
}

void MainWindow::setSidebarShown(bool shown) {
  if (shown == sidebarShown_) return;
  sidebarShown_ = shown;
  sidebar_->setVisible(shown);
  if (shown) shareWidth();
  brand_->setBrandVisible(shown);
  brandAction_->setVisible(shown);
  toolbarMarkAction_->setVisible(!shown);
  Q_EMIT sidebarShownChanged();
  Q_EMIT contextChanged();
}

void MainWindow::followHistoryRoute() {
  const bool onHistory = ui_.route().kind() == Route::Kind::history;
  if (onHistory == (historyPage_ != nullptr)) return;
  if (historyPage_) {
    // Deleted later: the route may have changed from inside the page.
    historyHost_->layout()->removeWidget(historyPage_);
    historyPage_->hide();
    historyPage_->deleteLater();
    historyPage_ = nullptr;
    return;
  }
  historyPage_ = new HistoryView(model_, ui_, historyHost_);
  historyPage_->setObjectName(QStringLiteral("historyPage"));
  historyHost_->layout()->addWidget(historyPage_);
}

void MainWindow::followSignals() {
  // What the songs of the page, and so the subtitle counting them and the page's placeholder, follow.
  const Aspects songs = Aspect::visibleSongs | Aspect::titles | Aspect::commands;
  for (const auto signal : {&Navigator::routeChanged, &Navigator::queryChanged,
                            &Navigator::platformFilterChanged, &Navigator::duplicateFilterChanged})
    refresh_.follow(&ui_, signal, songs);
  for (const auto signal :
       {&AppModel::stateChanged, &AppModel::unmatchedReportsChanged, &AppModel::duplicatesChanged,
        &AppModel::sameAlbumDuplicatesChanged, &AppModel::crossAlbumDuplicatesChanged,
        &AppModel::duplicateExtraIDsChanged, &AppModel::duplicateKeepOverridesChanged,
        &AppModel::connectionStatesChanged, &AppModel::workspaceLoadedChanged, &AppModel::backupStateChanged})
    refresh_.follow(&model_, signal, songs);
  // A new index frees the songs the page points at: the page takes the new ones at once, before anything
  // queued can draw it.
  connect(&model_, &AppModel::indexChanged, this, [this] {
    songsRenewed_ = true;
    refresh_.mark(Aspect::visibleSongs | Aspect::titles | Aspect::commands);
    refresh_.runNow();
  });
  for (const auto signal : {&AppModel::backupsChanged, &AppModel::duplicateCountChanged})
    refresh_.follow(&model_, signal, Aspect::titles | Aspect::commands);
  for (const auto signal :
       {&AppModel::statusChanged, &AppModel::busyDepthChanged, &AppModel::isSyncingChanged,
        &AppModel::playlistFileImportRunningChanged, &AppModel::connectionStatesChanged})
    refresh_.follow(&model_, signal, Aspect::status);
  refresh_.follow(&model_.playback(), &PlaybackController::currentTrackChanged,
                  Aspect::status | Aspect::commands);
  // Whatever else the model or the navigator announces may change what the toolbar and the menus read.
  // Progress changes nothing the window shows (the progress sheet follows it itself).
  refresh_.followEverySignal(&model_, Aspect::commands,
                             {QMetaMethod::fromSignal(&AppModel::syncProgressChanged),
                              QMetaMethod::fromSignal(&AppModel::statusChanged)});
  refresh_.followEverySignal(&ui_, Aspect::commands, {});
}

void MainWindow::refresh(Aspects aspects) {
  if (aspects.testFlag(Aspect::visibleSongs)) {
    visible_ = visibleTracks(model_, ui_);
    aspects |= Aspect::titles;
  }
  if (aspects.testFlag(Aspect::titles)) {
    const QString title = displayPrefix(mervane::windowTitle(model_, ui_));
    const QString subtitle = displayPrefix(windowSubtitle(model_, ui_, visible_));
    // A lone "[*]" would be read as the unsaved-changes mark; doubled it shows as written.
    setWindowTitle(QString(title).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")));
    titleLabel_->setFullText(title);
    subtitleLabel_->setText(subtitle);
    subtitleLabel_->setVisible(!subtitle.isEmpty());
    // The toolbar lays the title out now rather than at the next turn, so that what the title shows already
    // fits its new room.
    QWidget* titles = titleLabel_->parentWidget();
    QCoreApplication::sendPostedEvents(titles, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(titles->parentWidget(), QEvent::LayoutRequest);
    pages_->setCurrentIndex(pageOf(ui_.route()));
    const QString query = qText(ui_.query());
    if (search_->text() != query) search_->setText(query);
  }
  if (aspects.testFlag(Aspect::visibleSongs) && ui_.route().isLibrary())
    libraryPage_->setTracks(visible_, std::exchange(songsRenewed_, false));
  if (aspects.testFlag(Aspect::status)) {
    statusBar_->refresh();
    showNowPlaying();
  }
  if (!aspects.testFlag(Aspect::commands)) return;

  const ToolbarState toolbar = toolbarState(model_, ui_);
  importAction_->setEnabled(toolbar.startsWorkEnabled);
  reviewSyncButton_->setEnabled(toolbar.reviewSyncEnabled);
  // Held back for want of the verified backup, both say so instead of what they do.
  const std::optional<std::string> heldBack = heldBackForBackup(model_);
  importAction_->setToolTip(heldBack ? qText(*heldBack) : kImportToolTip);
  reviewSyncButton_->setToolTip(heldBack ? qText(*heldBack) : kReviewSyncToolTip);
  detailsAction_->setText(qText(toolbar.detailsText));
  detailsAction_->setToolTip(qText(toolbar.detailsToolTip));
  detailsAction_->setEnabled(toolbar.detailsEnabled);
  if (toolbar.inspectorVisible != inspector_->isVisibleTo(this)) {
    inspector_->setVisible(toolbar.inspectorVisible);
    if (toolbar.inspectorVisible) shareWidth();
  }
  Q_EMIT contextChanged();
}

void MainWindow::showNowPlaying() {
  const std::optional<Track>& current = model_.playback().currentTrack();
  if (nowPlaying_ && current && nowPlaying_->track().id == current->id) return;
  if (nowPlaying_) {
    // Deleted later: its Stop button may be what cleared the song.
    nowPlaying_->hide();
    nowPlaying_->deleteLater();
    nowPlaying_ = nullptr;
  }
  if (!current) return;
  nowPlaying_ = new NowPlayingBar(*current, model_, statusBar_->parentWidget());
  nowPlaying_->setObjectName(QStringLiteral("nowPlaying"));
  auto* column = static_cast<QVBoxLayout*>(statusBar_->parentWidget()->layout());
  column->insertWidget(column->indexOf(statusBar_), nowPlaying_);
}

void MainWindow::shareWidth() {
  const QList<int> sizes = splitter_->sizes();
  int side = sidebar_->isHidden() ? 0 : preferredSidebarWidth_;
  int pane = inspector_->isHidden() ? 0 : preferredInspectorWidth_;
  const int total = sizes[0] + sizes[1] + sizes[2];
  const int lacking = kPageRoom - (total - side - pane);
  if (lacking > 0) {
    const int sideSpare = side > 0 ? std::max(side - sidebar_->minimumWidth(), 0) : 0;
    const int paneSpare = pane > 0 ? std::max(pane - inspector_->minimumWidth(), 0) : 0;
    const int spare = sideSpare + paneSpare;
    if (spare > 0) {
      const int taken = std::min(lacking, spare);
      const int fromSide = taken * sideSpare / spare;
      side -= fromSide;
      pane -= taken - fromSide;
    }
  }
  const QList<int> shared{side, total - side - pane, pane};
  if (shared != sizes) splitter_->setSizes(shared);
}

void MainWindow::splitterMoved() {
  const QList<int> sizes = splitter_->sizes();
  // What the user sets is what the panes come back to when the window has room again.
  if (sizes[0] > 0) preferredSidebarWidth_ = sizes[0];
  if (sizes[2] > 0) preferredInspectorWidth_ = sizes[2];
  if (sidebarShown_ && sizes[0] == 0) setSidebarShown(false);
  // Dragging the pane closed is the one way the window writes the flag; only a change is written.
  if (inspector_->isVisibleTo(this) && sizes[2] == 0 && ui_.showInspector()) ui_.setShowInspector(false);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == sidebar_ && event->type() == QEvent::Resize) brand_->setSidebarWidth(sidebar_->width());
  if (watched == toolbar_ && event->type() == QEvent::Resize) fitToolbarLabels();
  if (watched == search_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !search_->text().isEmpty()) {
    search_->clear();
    ui_.setQuery("");
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

QRect MainWindow::screenArea() const {
  return screenArea_ ? *screenArea_ : usableScreenArea(*this);
}

void MainWindow::setScreenArea(std::optional<QRect> area) {
  screenArea_ = area;
  if (fitted_) fitToScreen();
}

void MainWindow::setVisible(bool visible) {
  // Fitted before it first shows, so the window never opens larger than the screen.
  if (visible && !fitted_) {
    fitted_ = true;
    fitToScreen();
  }
  QMainWindow::setVisible(visible);
}

QSize MainWindow::roomOnScreen(const QRect& area) const {
  const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
  return {area.width() - frame.width(), area.height() - std::max(frame.height(), kTitleBarRoom)};
}

void MainWindow::fitContentMinimum() {
  int width = kMinimumContentWidth;
  int height = kMinimumContentHeight;
  const QRect area = screenArea();
  if (area.isValid()) {
    // The menu bar and the toolbar take their height above the content whatever its size.
    const QSize chrome = (layout()->totalMinimumSize() - splitter_->minimumSize()).expandedTo(QSize(0, 0));
    const QSize room = roomOnScreen(area) - chrome;
    width = std::min(width, room.width());
    height = std::min(height, room.height());
  }
  const double share = std::min(1.0, static_cast<double>(width) / kMinimumContentWidth);
  const auto givenWay = [share](const QWidget& pane, int least) {
    return std::max(pane.minimumSizeHint().width(), static_cast<int>(std::lround(least * share)));
  };
  sidebar_->setMinimumWidth(givenWay(*sidebar_, kSidebarMinimum));
  inspector_->setMinimumWidth(givenWay(*inspector_, kInspectorMinimum));
  // Never less than the columns need at their least, which a screen smaller still cannot change.
  const QSize columns = splitter_->minimumSizeHint();
  splitter_->setMinimumSize(std::max(width, columns.width()), std::max(height, columns.height()));
  // The window takes its new least size now, so that it can be resized to it at once.
  layout()->activate();
}

void MainWindow::followScreen() {
  disconnect(screenAreaFollowed_);
  if (const QScreen* shownOn = screen())
    screenAreaFollowed_ =
        connect(shownOn, &QScreen::availableGeometryChanged, this, &MainWindow::fitContentMinimum);
}

int MainWindow::labelledToolbarWidth() const {
  int width = 0;
  int items = 0;
  for (QAction* action : toolbar_->actions()) {
    QWidget* item = toolbar_->widgetForAction(action);
    if (item == nullptr || !action->isVisible()) continue;
    ++items;
    if (item == toolbarStretch_) continue;
    // The title gives way to the buttons, down to its least; a fixed space has no size hint, only its width.
    width += item == titles_ ? item->minimumSizeHint().width()
                             : std::max(item->sizeHint().width(), item->minimumWidth());
  }
  const QMargins margins = toolbar_->layout()->contentsMargins();
  return width + std::max(items - 1, 0) * toolbar_->layout()->spacing() + margins.left() + margins.right();
}

void MainWindow::fitToolbarLabels() {
  const bool labelled = toolbar_->toolButtonStyle() == Qt::ToolButtonTextBesideIcon;
  if (labelled) labelledToolbarWidth_ = labelledToolbarWidth();
  const bool room = toolbar_->width() >= labelledToolbarWidth_;
  if (room == labelled) return;
  const Qt::ToolButtonStyle style = room ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
  toolbar_->setToolButtonStyle(style);
  addButton_->setToolButtonStyle(style);
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::FontChange && event->type() != QEvent::StyleChange) return;
  if (addButton_ == nullptr) return;
  // Measured again with the labels, and then fitted to the room again.
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  addButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  fitToolbarLabels();
  if (fitted_) fitContentMinimum();
}

void MainWindow::fitToScreen() {
  const QRect area = screenArea();
  if (!area.isValid()) return;
  fitContentMinimum();
  resize(size().boundedTo(roomOnScreen(area)));
  // A window not placed yet is left to the window manager, which places it within the area.
  if (!isVisible() && !testAttribute(Qt::WA_Moved)) return;
  const QRect placed = frameGeometry();
  const int x = std::clamp(placed.x(), area.left(), std::max(area.left(), area.right() + 1 - placed.width()));
  const int y = std::clamp(placed.y(), area.top(), std::max(area.top(), area.bottom() + 1 - placed.height()));
  if (x != placed.x() || y != placed.y()) move(x, y);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (firstShown_) return;
  firstShown_ = true;
  // Fitted to its screen already (setVisible); from now on to every change of it.
  if (QWindow* shown = windowHandle())
    connect(shown, &QWindow::screenChanged, this, [this] {
      followScreen();
      fitContentMinimum();
    });
  followScreen();
  model_.setUndoManager(&undoStack_);
  model_.loadWorkspace();
}

void MainWindow::showLoading() {
  const bool loading = model_.workspaceLoading();
  loadingView_->setVisible(loading);
  pages_->setVisible(!loading);
  // Its items make songs and playlists, which wait for the workspace like the other commands.
  addButton_->setEnabled(!loading);
}

void MainWindow::findRequested() {
  setSidebarShown(true);
  search_->setFocus(Qt::ShortcutFocusReason);
}

void MainWindow::queryChanged() {
  if (ui_.query().empty() || ui_.route().isLibrary()) return;
  // Not a route change through navigate(), which would clear the text being typed.
  ui_.setRoute(Route::allSongs());
  ui_.setSelection({});
}

void MainWindow::scheduleRevisionCheck() {
  if (model_.state().revisionHead == seenRevisionHead_ || revisionCheckPending_) return;
  revisionCheckPending_ = true;
  // The model rebuilds its index after storing the new state; the check reads the rebuilt one.
  QMetaObject::invokeMethod(this, &MainWindow::revisionCheck, Qt::QueuedConnection);
}

void MainWindow::revisionCheck() {
  revisionCheckPending_ = false;
  if (model_.state().revisionHead == seenRevisionHead_) return;
  seenRevisionHead_ = model_.state().revisionHead;
  std::set<std::string> kept;
  for (const std::string& id : ui_.selection()) {
    if (model_.index().track(id)) kept.insert(id);
  }
  if (kept.size() != ui_.selection().size()) ui_.setSelection(std::move(kept));
  const Route& route = ui_.route();
  if (route.kind() == Route::Kind::playlist && !model_.index().playlist(route.id()))
    ui_.navigate(Route::allSongs());
}

}  // namespace mervane
