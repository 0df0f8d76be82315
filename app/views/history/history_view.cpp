/*
 * Shows the history page: a header with a tab picker and buttons, and below it either a list or a
 * placeholder for the chosen tab. Signals that change which rows exist lead to updateContent,
 * which picks or rebuilds the content and then starts the work that newly opened rows need.
 * Signals that change only badges or buttons lead to refreshShown. Loads and verifications are
 * coroutines that write their results to the caches, which the row models read, and then ask the
 * page to update. They hold the page by a guarded pointer, as it may be deleted while they wait.
 */
#include "app/views/history/history_view.h"

#include <QHBoxLayout>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/divider.h"
#include "app/views/empty_state_view.h"
#include "app/views/history/backup_rows.h"
#include "app/views/history/history_list.h"
#include "app/views/history/version_rows.h"
#include "app/views/segment_button.h"
#include "app/words/platform_words.h"

namespace mervane {

namespace {

// Both the header's button and the placeholder's button pass this reason, so their backups are
// labelled alike.
constexpr const char* kManualBackupReason = "Manual verified backup";
constexpr int kTabPickerMaxWidth = 420;

}  // namespace

QString HistoryView::tabText(Tab tab) {
  return tab == Tab::backups ? QStringLiteral("Verified Backups & Rollback")
                             : QStringLiteral("Library Versions");
}

// Expects exactly the text of tabText, with a single ampersand and not the doubled one on the
// button; any other text gives nullopt.
std::optional<HistoryView::Tab> HistoryView::tabFromText(const QString& text) {
  for (const Tab tab : {Tab::backups, Tab::versions})
    if (text == tabText(tab)) return tab;
  return std::nullopt;
}

HistoryView::HistoryView(AppModel& model, Navigator& ui, QWidget* parent)
    : QWidget(parent),
      model_(model),
      ui_(ui),
      tabs_(new QButtonGroup(this)),
      create_(new QPushButton(QStringLiteral("Create Backup"), this)),
      reveal_(new QPushButton(QStringLiteral("Show in ") + QString::fromUtf8(kFileManagerName), this)),
      layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);

  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("historyHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(18, 10, 18, 10);
  row->setSpacing(12);
  auto* picker = new QWidget(header);
  picker->setObjectName(QStringLiteral("historyTabs"));
  picker->setAccessibleName(QStringLiteral("History View"));
  picker->setMaximumWidth(kTabPickerMaxWidth);
  auto* segments = new QHBoxLayout(picker);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(0);
  for (const Tab tab : {Tab::backups, Tab::versions}) {
    // A button reads a single ampersand as a shortcut marker, so it is doubled for display. The
    // accessible name keeps the plain text.
    auto* segment =
        new SegmentButton(tabText(tab).replace(QStringLiteral("&"), QStringLiteral("&&")), picker);
    segment->setChecked(tab == tab_);
    segment->setAccessibleName(tabText(tab));
    // The tab's number serves as the button's id, which idClicked and tabButton turn back into a
    // tab.
    tabs_->addButton(segment, static_cast<int>(tab));
    segments->addWidget(segment);
  }
  tabs_->setExclusive(true);
  row->addWidget(picker);
  row->addStretch(1);
  row->addWidget(create_);
  row->addWidget(reveal_);
  layout_->addWidget(header);
  layout_->addWidget(horizontalDivider(this));

  // idClicked comes only from a click, not from setChecked, so setTab can check the button without
  // being called again.
  connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) { setTab(static_cast<Tab>(id)); });
  connect(create_, &QPushButton::clicked, this, [this] { model_.createBackup(kManualBackupReason); });
  connect(reveal_, &QPushButton::clicked, this, [this] { model_.revealBackups(); });

  // Changes to the tab that is not shown are skipped without loss: setTab builds the content anew
  // from the model when that tab is chosen.
  connect(&model_, &AppModel::historyChanged, this, [this] {
    if (tab_ == Tab::versions) updateContent();
  });
  connect(&ui_, &Navigator::expandedRevisionsChanged, this, [this] {
    if (tab_ == Tab::versions) updateContent();
  });
  connect(&model_, &AppModel::backupsChanged, this, [this] {
    if (tab_ == Tab::backups) updateContent();
  });
  connect(&ui_, &Navigator::expandedBackupsChanged, this, [this] {
    if (tab_ == Tab::backups) updateContent();
  });
  // The loop deduces one type for the whole list, so a signal with a different signature needs its
  // own connect.
  for (const auto signal :
       {&AppModel::verifiedBackupIDsChanged, &AppModel::stateChanged, &AppModel::busyDepthChanged,
        &AppModel::isSyncingChanged, &AppModel::conflictsChanged, &AppModel::pendingRemovalWarningChanged,
        &AppModel::connectionStatesChanged})
    connect(&model_, signal, this, &HistoryView::refreshShown);
  updateContent();
  refreshShown();
}

HistoryView::~HistoryView() = default;

QPushButton* HistoryView::tabButton(Tab tab) const {
  return static_cast<QPushButton*>(tabs_->button(static_cast<int>(tab)));
}

// The button is checked even when the tab stays the same, so the picker follows calls made from
// code too.
void HistoryView::setTab(Tab tab) {
  tabButton(tab)->setChecked(true);
  if (tab == tab_) return;
  tab_ = tab;
  updateContent();
}

// Runs one update at a time. If an expanded revision's load ends at once, the nested call only
// sets updateAgain_; the second pass then rebuilds the rows with the loaded changes, finds the
// revision in the caches and starts nothing more.
void HistoryView::updateContent() {
  if (updating_) {
    // A load that ended at once, while the rows were being built, asks again once they are.
    updateAgain_ = true;
    return;
  }
  updating_ = true;
  do {
    // Cleared before the pass, since clearing it afterwards would drop a request made during it.
    updateAgain_ = false;
    updateContentOnce();
  } while (updateAgain_);
  updating_ = false;
}

void HistoryView::updateContentOnce() {
  Content wanted;
  if (tab_ == Tab::versions)
    wanted = model_.history().empty() ? Content::noVersions : Content::versions;
  else
    wanted = model_.backups().empty() ? Content::noBackups : Content::backups;
  // A replaced list has already built its rows, so only a list that stays is rebuilt, with its
  // scroll position kept. A placeholder that stays needs nothing.
  if (wanted != content_) {
    replaceContent(wanted);
  } else if (versions_) {
    list_->keepingScroll([this] { versions_->rebuild(); });
  } else if (backups_) {
    list_->keepingScroll([this] { backups_->rebuild(); });
  }
  // Run after the content is settled, because both look at which row model exists now.
  startVerifications();
  startLoads();
}

void HistoryView::replaceContent(Content content) {
  if (shown_) {
    // Deleted later: a click inside the old content may be what led here.
    layout_->removeWidget(shown_);
    // deleteLater waits for the event loop, so the old content is hidden to keep it from showing
    // beside the new one until then.
    shown_->hide();
    shown_->deleteLater();
  }
  // The row models belong to the old list and go with it. At most one of versions_ and backups_ is
  // set afterwards, and other methods test them to learn what is shown.
  shown_ = nullptr;
  list_ = nullptr;
  versions_ = nullptr;
  backups_ = nullptr;
  placeholder_ = nullptr;
  content_ = content;
  switch (content) {
    case Content::none:
      return;
    case Content::noVersions:
      placeholder_ = new EmptyStateView("clock.arrow.circlepath", QStringLiteral("No Version History Yet"),
                                        QStringLiteral("Mervane records a local version every time you "
                                                       "import, edit, deduplicate, or restore your library."),
                                        {}, this);
      shown_ = placeholder_;
      break;
    case Content::noBackups:
      // The button gets its enabled state here because updateContent need not go on to
      // refreshShown; later changes arrive through that method.
      placeholder_ = new EmptyStateView(
          "externaldrive.badge.plus", QStringLiteral("No Verified Backups Yet"),
          // Demo takes no backup before its syncs and wipes: only the ones the user makes here.
          model_.demo()
              ? QStringLiteral("Demo mode takes no backup before a sync or wipe: its services are simulated. "
                               "Create a verified backup here to roll the simulated platforms back from it.")
              : QStringLiteral("Mervane saves a SHA-256 verified snapshot of every connected platform before "
                               "every sync or wipe so you can roll back safely."),
          {{.text = QStringLiteral("Create Verified Backup"),
            .onClick = [this] { model_.createBackup(kManualBackupReason); },
            .enabled = model_.busyDepth() == 0 && !model_.isSyncing()}},
          this);
      shown_ = placeholder_;
      break;
    case Content::versions: {
      versions_ = new VersionRows(model_, ui_, caches_);
      // Built before the list exists, so the list's constructor already finds the rows and their
      // spinners.
      versions_->rebuild();
      list_ = new HistoryList(versions_, new VersionRowDelegate(*versions_), this);
      list_->setObjectName(QStringLiteral("versionsList"));
      shown_ = list_;
      break;
    }
    case Content::backups: {
      backups_ = new BackupRows(model_, ui_, caches_);
      backups_->rebuild();
      list_ = new HistoryList(backups_, new BackupRowDelegate(*backups_), this);
      list_->setObjectName(QStringLiteral("backupsList"));
      shown_ = list_;
      break;
    }
  }
  layout_->addWidget(shown_, 1);
}

void HistoryView::refreshShown() {
  const bool free = model_.busyDepth() == 0 && !model_.isSyncing();
  create_->setEnabled(free);
  // The placeholder was made with one button, so the first is the one that creates a backup. The
  // content_ test also guarantees that placeholder_ is set.
  if (content_ == Content::noBackups) placeholder_->buttons().front()->setEnabled(free);
  if (versions_) versions_->refreshShown();
  if (backups_) backups_->refreshShown();
}

// Starts a load for each expanded revision of the history that has no result, no error and no load
// running. A stored error therefore keeps a failed load from being tried again at every rebuild.
void HistoryView::startLoads() {
  if (!versions_) return;
  std::vector<RevisionInfo> wanted;
  const std::set<std::string>& expanded = ui_.expandedRevisions();
  if (expanded.empty()) return;
  for (const RevisionInfo& revision : model_.history()) {
    if (!expanded.contains(revision.id)) continue;
    if (caches_.revisionDiffs.contains(revision.id) || caches_.revisionDiffErrors.contains(revision.id) ||
        caches_.loadingRevisions.contains(revision.id))
      continue;
    // Marked before the load starts, so another pass does not start the same one twice.
    caches_.loadingRevisions.insert(revision.id);
    wanted.push_back(revision);
  }
  // Started after the walk: a load may end at once and change the history's rows.
  for (RevisionInfo& revision : wanted)
    loadChanges(QPointer<HistoryView>(this), &model_, std::move(revision));
}

// The parameters are taken by value because the coroutine's frame must keep them while it waits; a
// reference into the history could dangle by then.
QCoro::Task<> HistoryView::loadChanges(QPointer<HistoryView> page, AppModel* model, RevisionInfo revision) {
  WorkOutcome<std::vector<Change>> outcome = co_await model->loadChangesAsync(revision);
  // The page was deleted during the wait and its caches with it, so the result is dropped.
  if (!page) co_return;
  HistoryCaches& caches = page->caches_;
  caches.loadingRevisions.erase(revision.id);
  if (outcome.succeeded())
    caches.revisionDiffs[revision.id] = std::move(outcome.value());
  else
    caches.revisionDiffErrors[revision.id] = outcome.failureMessage();
  // Kept when the row was collapsed meanwhile; shown when it is open.
  if (page->versions_ && page->ui_.expandedRevisions().contains(revision.id)) page->updateContent();
}

// Verifies backups whose rows have just opened, by comparing the open rows with those of the
// previous pass. With A open before and A and B open now, only B is considered. On the versions
// tab the open set is empty, so returning to the backups counts every expanded row as newly
// opened.
void HistoryView::startVerifications() {
  std::set<std::string> open;
  if (backups_) {
    const std::set<std::string>& expanded = ui_.expandedBackups();
    for (const BackupManifest& backup : model_.backups())
      if (expanded.contains(backup.id)) open.insert(backup.id);
  }
  std::vector<std::string> wanted;
  for (const std::string& id : open) {
    // A row that stays open is not verified again; one that opens (again) is, unless it is verified.
    if (openBackups_.contains(id)) continue;
    if (model_.verifiedBackupIDs().contains(id) || caches_.verifyingBackupIDs.contains(id)) continue;
    caches_.verifyingBackupIDs.insert(id);
    wanted.push_back(id);
  }
  // Stored before the early return, so closed rows are forgotten even when nothing is to be
  // verified; otherwise opening one again would not retry it.
  openBackups_ = std::move(open);
  if (wanted.empty()) return;
  // The rows were built before these ids were marked as being verified, so they are redrawn to
  // show it.
  if (backups_) backups_->refreshShown();
  for (std::string& id : wanted)
    verify(QPointer<HistoryView>(this), &model_, std::move(id));
}

// A failure is remembered until a later verification of the same backup succeeds.
QCoro::Task<> HistoryView::verify(QPointer<HistoryView> page, AppModel* model, std::string backupID) {
  const bool verified = co_await model->verifyBackupAsync(backupID);
  if (!page) co_return;
  HistoryCaches& caches = page->caches_;
  caches.verifyingBackupIDs.erase(backupID);
  if (verified)
    caches.failedBackupIDs.erase(backupID);
  else
    caches.failedBackupIDs.insert(backupID);
  // The outcome changes a badge but not which rows exist, so a redraw is enough and no rebuild is
  // needed, unlike after loadChanges.
  page->refreshShown();
}

}  // namespace mervane
