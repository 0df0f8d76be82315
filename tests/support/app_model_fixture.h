#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "core/connectors/keychain_store.h"
#include "core/model/date.h"
#include "core/model/vault.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/recording_desktop_services.h"
#include "tests/fakes/scripted_connector.h"
#include "tests/support/temporary_folder.h"

// The harness of the app model tests: a model over a temporary workspace, an in-memory keychain, recording
// desktop services, a settable clock and scripted connectors, and the means to wait for its work.

namespace mervane::test {

// Reaches the model's private state and operations.
class AppModelTestPeer {
 public:
  static std::int64_t busyDepth(const AppModel& model) { return model.busyDepth(); }
  static void setBusyDepth(AppModel& model, std::int64_t value) { model.setBusyDepth(value); }
  static bool persistState(AppModel& model) { return model.persistState(); }
  static bool holdsVault(const AppModel& model) { return model.vault().has_value(); }
  static bool holdsWorkspaceLock(const AppModel& model) { return model.workspaceLock() != nullptr; }
  static void recomputeDuplicateCache(AppModel& model, bool recomputeBase) {
    model.recomputeDuplicateCache(recomputeBase);
  }
  static bool applyLocalEdit(AppModel& model, const std::string& actionName, bool registerUndoStep,
                             const std::function<void(MusicLibrary&)>& mutation) {
    return model.applyLocalEdit(actionName, registerUndoStep, mutation);
  }
  static const std::vector<DuplicateGroup>& baseDuplicateGroups(const AppModel& model) {
    return model.baseDuplicateGroups();
  }
  static void setPendingImport(AppModel& model, std::optional<PendingImport> value) {
    model.setPendingImport(std::move(value));
  }
  static bool holdsImport(const AppModel& model) { return model.pendingImport().has_value(); }
  static void setVault(AppModel& model, std::optional<Vault> value) { model.setVault(std::move(value)); }
  static void setWorkspaceLock(AppModel& model, std::shared_ptr<WorkspaceLock> value) {
    model.setWorkspaceLock(std::move(value));
  }
  static void setActiveSyncTask(AppModel& model, std::optional<TaskHandle> value) {
    model.setActiveSyncTask(std::move(value));
  }
  // Starts a run of the plan under review without the checks executeActiveSyncPlan() makes first.
  static void startSyncRun(AppModel& model) { model.startSyncRun(); }
  using FoldBack = AppModel::FoldBack;
  static void applyExecutionUpdates(AppModel& model, PlatformSyncExecutionResult result) {
    std::vector<FoldBack> folds;
    folds.push_back(AppModel::FoldBack::takenFrom(result));
    model.applyExecutionUpdatesToWorkingLibrary(std::move(folds));
  }
  static void applyExecutionUpdates(AppModel& model, std::vector<FoldBack> folds) {
    model.applyExecutionUpdatesToWorkingLibrary(std::move(folds));
  }
  static const std::optional<TaskHandle>& driftMonitorTask(const AppModel& model) {
    return model.driftMonitorTask();
  }
  // How many times the running drift monitor has woken; none when no monitor runs.
  static std::optional<std::int64_t> driftMonitorPasses(const AppModel& model) {
    if (!model.driftMonitor_) return std::nullopt;
    return model.driftMonitor_->passes();
  }
};

// A clock that reads the time the test set; copies share it. Any thread.
class SettableClock {
 public:
  explicit SettableClock(Date start = Date{std::chrono::seconds{1767225600}})
      : seconds_(std::make_shared<std::atomic<std::int64_t>>(start.time_since_epoch().count())) {}

  Date now() const { return Date{std::chrono::seconds{seconds_->load()}}; }
  void set(Date date) const { seconds_->store(date.time_since_epoch().count()); }
  std::function<Date()> function() const {
    return [seconds = seconds_] { return Date{std::chrono::seconds{seconds->load()}}; };
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> seconds_;
};

// Records the names of the model's signals in the order they are emitted.
class SignalLog : public QObject {
  Q_OBJECT

 public:
  explicit SignalLog(AppModel& model);

  const std::vector<std::string>& names() const { return names_; }
  // How often the signal `<name>` was emitted.
  int count(const std::string& name) const;
  void clear() { names_.clear(); }

 private Q_SLOTS:
  void record();

 private:
  std::vector<std::string> names_;
};

// Processes events until the condition holds; false when it still does not after a generous bound.
bool waitUntil(const std::function<bool()>& condition);

class AppModelTest : public ::testing::Test {
 protected:
  AppModelTest();
  void TearDown() override;

  // Every seam set for a test: the workspace folder (not made yet), the fixture's keychain, desktop
  // services, clock, scripted connectors and worker pools, the artwork folder inside the temporary folder.
  AppModelOptions options(bool demo = false) const;
  // The options with the program's own Apple Music connector on a computer without the Music app (no script
  // runner, and the system's media-library reader, which this system lacks) in place of the scripted one.
  AppModelOptions withoutMusicApp(AppModelOptions options) const;
  // A model kept until destroyModel() or the end of the test.
  AppModel& makeModel(AppModelOptions options);
  AppModel& makeModel() { return makeModel(options()); }
  // A model started on a workspace whose saved state (written with the vault first) holds the library.
  AppModel& openWorkspace(MusicLibrary library);
  // Waits until the model is idle, then destroys it.
  void destroyModel(AppModel& model);
  // Waits until the model has no operation in flight; fails the test when it never gets there.
  void waitForIdle(const AppModel& model);

  ScriptedConnector& scripted(MusicPlatform platform) const { return *connectors_.at(platform); }
  // The fixture's keychain under the program's service name, as the model's connectors use it.
  KeychainStore keychain() const { return KeychainStore(std::string(kAppKeychainService), keychain_); }
  // A service's settings as the workspace has saved them.
  PlatformSettings saved(MusicPlatform platform) const { return Vault(root_).load().settings(platform); }
  // The scripted connectors' probe calls, all six together.
  int probeCalls() const;

  TemporaryFolder temporary_{"mervane-app-model"};
  std::filesystem::path root_ = temporary_.path() / "Workspace";
  std::shared_ptr<InMemoryKeychainBackend> keychain_ = std::make_shared<InMemoryKeychainBackend>();
  std::shared_ptr<RecordingDesktopServices> desktop_ = std::make_shared<RecordingDesktopServices>();
  SettableClock clock_;
  PlatformMap<std::shared_ptr<ScriptedConnector>> connectors_;
  // The test's own pools, so that a test can tell when their work has ended.
  std::shared_ptr<WorkerPools> pools_ = std::make_shared<WorkerPools>();

 private:
  std::vector<std::unique_ptr<AppModel>> models_;
};

}  // namespace mervane::test
