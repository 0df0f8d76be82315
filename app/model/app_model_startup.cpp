#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "app/words/platform_words.h"

namespace mervane {

namespace {

constexpr const char* kRecoveredNote = "Mervane recovered your workspace from the previous clean save.";
const std::string kSecretNotMovedNote =
    std::string("Mervane could not move your saved Google client secret into the ") + kKeyringName +
    ". Enter it again under YouTube Music in Connections & Master.";

// The probe results of one pass in the order the probes finished.
class ProbeLog {
 public:
  struct Entry {
    MusicPlatform platform;
    PlatformConnectionState state;
  };

  void add(MusicPlatform platform, PlatformConnectionState state) {
    const std::lock_guard lock(mutex_);
    entries_.push_back({platform, std::move(state)});
  }
  std::vector<Entry> take() {
    const std::lock_guard lock(mutex_);
    return std::move(entries_);
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace

void AppModel::bootstrap() {
  if (workspaceLoaded_ || vault_) return;

  std::optional<Vault> vault;
  std::shared_ptr<WorkspaceLock> lock;
  Vault::LoadedState loaded;
  try {
    vault.emplace(rootURL_);
    lock = vault->lockWorkspace();
    loaded = vault->loadRecovering();
  } catch (...) {
    lock.reset();
    setError(describeFailure(std::current_exception()));
    setStatus("Workspace could not be opened");
    return;
  }

  moveLegacyClientSecret(*vault, loaded.state);
  setVault(std::move(vault));
  setWorkspaceLock(std::move(lock));
  setState(std::move(loaded.state));
  setMatchCache(vault_->loadMatchCache());
  setWorkspaceLoaded(true);
  setIndex(LibraryIndex(state_.library));
  recomputeDuplicateCache(true);
  setHistory(vault_->historyIndex().revisions);
  setBackups(vault_->listBackups());
  refreshBackupState();
  startDriftMonitor();
  if (loaded.recovered) appendMergeNote(kRecoveredNote);
  runStartupTask();
}

void AppModel::moveLegacyClientSecret(const Vault& vault, AppState& state) {
  const auto entry = state.platformSettings.find(MusicPlatform::youtubeMusic);
  if (entry == state.platformSettings.end()) return;
  const std::optional<std::string>& secret = entry->second.legacyYouTubeClientSecret;
  if (!secret || secret->empty()) return;
  try {
    youtubeConnector_.saveClientSecret(*secret);
  } catch (...) {
    // The state keeps the secret, so it is not lost; the user is asked to enter it again.
    appendMergeNote(kSecretNotMovedNote);
    return;
  }
  entry->second.legacyYouTubeClientSecret.reset();
  try {
    // A save keeps the file it replaces as the previous copy, and that copy still holds the secret; a
    // second save replaces it with the first.
    vault.save(state);
    vault.save(state);
  } catch (...) {
    // The next saves of the state write it without the secret.
  }
}

QCoro::Task<> AppModel::runStartupTask() {
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  auto probing = refreshConnectionStates();
  co_await probing;
  if (!self || !demo_ || !state_.library.isEmpty()) co_return;
  auto seeding = importFromConnectedPlatforms(std::nullopt, true);
  co_await seeding;
}

void AppModel::refreshBackupState() {
  if (demo_) {
    setBackupState(BackupState::demo);
    return;
  }
  if (!vault_ || !state_.initialBackupID) {
    setBackupState(BackupState::missing);
    return;
  }
  const std::string id = *state_.initialBackupID;
  try {
    vault_->verifyBackup(id, {});
  } catch (...) {
    setBackupState(BackupState::damaged);
    return;
  }
  insertVerifiedBackupID(id);
  setBackupState(BackupState::verified);
}

QCoro::Task<> AppModel::refreshConnectionStates() {
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  const auto log = std::make_shared<ProbeLog>();
  std::vector<QCoro::Task<WorkOutcome<std::monostate>>> probes;
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    probes.push_back(runner_.onIO(
        [platform, probed = connector(platform), settings = state_.settings(platform),
         log](std::stop_token stop) {
          // A probe never fails; one that throws all the same still gives its platform an entry.
          PlatformConnectionState state = PlatformConnectionState::disconnected();
          try {
            state = probed->connectionState(settings, stop);
          } catch (...) {
            state = PlatformConnectionState::error(describeFailure(std::current_exception()));
          }
          log->add(platform, std::move(state));
        },
        lifetime_.get_token()));
  }
  for (QCoro::Task<WorkOutcome<std::monostate>>& probe : probes) {
    co_await probe;
    if (!self) co_return;
  }
  for (ProbeLog::Entry& result : log->take()) {
    const bool named = result.state.isConnected() && !result.state.text().empty();
    setConnectionState(result.platform, result.state);
    if (named) {
      PlatformSettings settings = state_.settings(result.platform);
      settings.accountName = result.state.text();
      setPlatformSettings(result.platform, std::move(settings));
    }
  }
}

bool AppModel::persistState() {
  if (!workspaceLoaded_ || !vault_) return false;
  try {
    vault_->save(state_);
    return true;
  } catch (...) {
    setError("Could not save workspace: " + describeFailure(std::current_exception()));
    return false;
  }
}

}  // namespace mervane
