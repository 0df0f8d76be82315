#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <memory>

#include "app/views/once_per_turn.h"
#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"

namespace mervane {

class AppModel;
class FormSection;
class MasterBadge;
class Navigator;
class PageForm;
class StatusMark;

// The Connections page: the Master, the conflict rule, the sync scope and the drift schedule; one section
// per service with its connection, last snapshot and sync, its sync settings and its actions; and where
// credentials and backups are kept. It holds no state: every control shows the model's value and every
// change goes through the model, after which the controls are set from the model again (a refused change
// springs back). Controls are updated in place, never rebuilt. Main thread.
class ConnectionsView final : public QWidget {
  Q_OBJECT

 public:
  // The widgets of one service's section.
  struct Section {
    FormSection* box = nullptr;
    MasterBadge* badge = nullptr;
    StatusMark* status = nullptr;
    QWidget* snapshotRow = nullptr;
    QLabel* snapshot = nullptr;
    QWidget* syncedRow = nullptr;
    QLabel* synced = nullptr;
    QWidget* masterRow = nullptr;
    QWidget* includeRow = nullptr;
    QCheckBox* include = nullptr;
    QWidget* modeRow = nullptr;
    QComboBox* mode = nullptr;
    QWidget* captionRow = nullptr;
    QLabel* caption = nullptr;
    QPushButton* makeMaster = nullptr;
    QPushButton* importNow = nullptr;
    QPushButton* account = nullptr;
    QPushButton* disconnect = nullptr;
    // The last read the snapshot line was written for: counting a read walks every song it holds, so the
    // line is written again only for another read.
    std::weak_ptr<const PlatformSnapshot> shownSnapshot;
    QPushButton* wipe = nullptr;
  };

  ConnectionsView(AppModel& model, Navigator& ui, QWidget* parent = nullptr);

  // The footer under a service's section; Apple Music's says what can be read where there is no Music app.
  // In a Demo workspace every service's footer says that it is simulated and that no backup is taken.
  static QString footer(MusicPlatform platform, bool musicAppAvailable = true, bool demo = false);

  PageForm& form() const { return *form_; }
  QComboBox* masterPicker() const { return master_; }
  QComboBox* conflictPicker() const { return conflict_; }
  // "Sync Library Songs", "Sync Playlists", "Sync Favorites & Liked Songs".
  QCheckBox* scopeToggle(int index) const { return scope_[static_cast<std::size_t>(index)]; }
  QComboBox* driftPicker() const { return drift_; }
  QPushButton* checkDriftButton() const { return checkDrift_; }
  // "Last checked <date>"; hidden until a drift check completed.
  QLabel* lastCheckedLabel() const { return lastChecked_; }
  QPushButton* showInFilesButton() const { return reveal_; }
  // The value of Safety & Privacy's Credentials row: where the services' credentials are kept, that Demo
  // mode keeps none, or, once the probes found the keyring locked or not running, that none can be kept.
  QLabel* credentialsLabel() const { return credentials_; }
  const Section& section(MusicPlatform platform) const {
    return sections_[static_cast<std::size_t>(platform)];
  }

 private:
  FormSection* buildRules();
  FormSection* buildSection(MusicPlatform platform);
  FormSection* buildPrivacy();
  // Sets every control from the model, signals blocked.
  void refresh();
  void refreshSection(MusicPlatform platform);
  void showCredentials();
  // Refreshes once the event loop turns, however many changes arrive before.
  void scheduleRefresh();
  // Runs a change through the model, then sets the controls from what the model holds.
  void change(const std::function<void()>& call);

  AppModel& model_;
  Navigator& ui_;
  PageForm* form_;
  QComboBox* master_ = nullptr;
  QComboBox* conflict_ = nullptr;
  std::array<QCheckBox*, 3> scope_{};
  QComboBox* drift_ = nullptr;
  QPushButton* checkDrift_ = nullptr;
  QLabel* lastChecked_ = nullptr;
  QPushButton* reveal_ = nullptr;
  QLabel* credentials_ = nullptr;
  std::array<Section, kAllMusicPlatforms.size()> sections_{};
  OncePerTurn refreshLater_{this, [this] { refresh(); }};
};

}  // namespace mervane
