#pragma once

#include <QButtonGroup>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>
#include <set>
#include <string>

#include "app/views/history/history_caches.h"
#include "core/model/revision.h"

namespace mervane {

class AppModel;
class BackupRows;
class EmptyStateView;
class HistoryList;
class Navigator;
class VersionRows;

// The history page: a header with the tab picker, "Create Backup" and "Show in Files", over the verified
// backups (checked against their manifests when expanded, restored or rolled back from) or the library
// versions by day (their changes loaded when expanded, restored on request). Expansion lives in the
// navigator; the tab and what the page has loaded or verified live as long as the page. Main thread.
class HistoryView final : public QWidget {
  Q_OBJECT

 public:
  enum class Tab { backups, versions };

  // The tab's label, which is also its raw value.
  static QString tabText(Tab tab);
  // The tab of a label; none for any other text.
  static std::optional<Tab> tabFromText(const QString& text);

  HistoryView(AppModel& model, Navigator& ui, QWidget* parent = nullptr);
  ~HistoryView() override;

  Tab tab() const { return tab_; }
  void setTab(Tab tab);

  QPushButton* tabButton(Tab tab) const;
  QPushButton* createBackupButton() const { return create_; }
  QPushButton* showInFilesButton() const { return reveal_; }
  // The shown tab's list; null while the tab shows its placeholder.
  HistoryList* list() const { return list_; }
  VersionRows* versionRows() const { return versions_; }
  BackupRows* backupRows() const { return backups_; }
  // The shown tab's placeholder; null while it shows its list.
  EmptyStateView* placeholder() const { return placeholder_; }
  const HistoryCaches& caches() const { return caches_; }

 private:
  enum class Content { none, versions, noVersions, backups, noBackups };

  // Brings the content in line with the tab and the model: the placeholder or the list, its rows rebuilt
  // keeping the scroll position; then starts the loads and verifications the shown rows ask for.
  void updateContent();
  void updateContentOnce();
  void replaceContent(Content content);
  // Redraws what follows the model's flags without rebuilding anything.
  void refreshShown();
  void startLoads();
  void startVerifications();

  static QCoro::Task<> loadChanges(QPointer<HistoryView> page, AppModel* model, RevisionInfo revision);
  static QCoro::Task<> verify(QPointer<HistoryView> page, AppModel* model, std::string backupID);

  AppModel& model_;
  Navigator& ui_;
  Tab tab_ = Tab::backups;
  HistoryCaches caches_;
  QButtonGroup* tabs_;
  QPushButton* create_;
  QPushButton* reveal_;
  QVBoxLayout* layout_;
  Content content_ = Content::none;
  QWidget* shown_ = nullptr;
  HistoryList* list_ = nullptr;
  VersionRows* versions_ = nullptr;
  BackupRows* backups_ = nullptr;
  EmptyStateView* placeholder_ = nullptr;
  // The expanded backups whose rows were shown at the last update; a backup joining them is verified.
  std::set<std::string> openBackups_;
  bool updating_ = false;
  bool updateAgain_ = false;
};

}  // namespace mervane
