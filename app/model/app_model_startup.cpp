#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "app/words/platform_words.h"
#include "core/connectors/keychain_backend.h"
#include "core/engine/track_matcher.h"
#include "core/model/text_bounds.h"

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

// Moves a Google client secret kept in an older state into the keychain; the state loses it (and is
// saved, together with its previous copy) only once the keychain holds it. False when the keychain refused
// it, so the user has to be told.
bool moveLegacyClientSecret(const YouTubeMusicConnector& youtube, const Vault& vault, AppState& state) {
  const auto entry = state.platformSettings.find(MusicPlatform::youtubeMusic);
  if (entry == state.platformSettings.end()) return true;
  const std::optional<std::string>& secret = entry->second.legacyYouTubeClientSecret;
  if (!secret || secret->empty()) return true;
  try {
    youtube.saveClientSecret(*secret);
  } catch (...) {
    // The state keeps the secret, so it is not lost; the user is asked to enter it again.
    return false;
  }
  entry->second.legacyYouTubeClientSecret.reset();
  try {
    // A save keeps the file it replaces as the previous copy, and that copy still holds the secret; a
    // second save replaces it with the first, and the copy it replaced in turn goes.
    vault.save(state);
    vault.save(state);
    vault.forgetReplacedCopies();
  } catch (...) {
    // The next saves of the state write it without the secret.
  }
  return true;
}

}  // namespace

struct AppModel::OpenedWorkspace {
  Vault vault;
  std::shared_ptr<WorkspaceLock> lock;
  AppState state;
  bool recovered = false;
  std::int64_t shortenedTexts = 0;
  bool secretNotMoved = false;
  MatchCache matchCache;
  LibraryIndex index;
  std::vector<DuplicateGroup> duplicateGroups;
  std::vector<RevisionInfo> history;
  std::vector<BackupManifest> backups;
  BackupState backupState = BackupState::missing;
};

AppModel::OpenedWorkspace AppModel::openWorkspace(const std::filesystem::path& root, bool demo,
                                                  bool musicAppAvailable,
                                                  const YouTubeMusicConnector& youtube,
                                                  const std::function<void()>& beforeLoad) {
  if (beforeLoad) beforeLoad();
  Vault vault(root);
  std::shared_ptr<WorkspaceLock> lock = vault.lockWorkspace();
  Vault::LoadedState loaded = vault.loadRecovering();
  // A Master that cannot be read would make every import and sync fail on it; the user chooses one instead.
  // A Master stored in the workspace stays as it was stored.
  if (loaded.created && !demo && !musicAppAvailable) loaded.state.masterPlatform.reset();
  if (loaded.shortenedTexts > 0) {
    // Saved as cut, so that the next start neither reads the long texts again nor tells of them again. The
    // state as it was stays as the previous copy, as it does in the history.
    try {
      vault.save(loaded.state);
    } catch (...) {
      // The next save writes them cut; until then each start cuts them again.
    }
  }
  const bool secretMoved = moveLegacyClientSecret(youtube, vault, loaded.state);
  MatchCache matchCache = vault.loadMatchCache();
  LibraryIndex index(loaded.state.library.shared());
  std::vector<DuplicateGroup> groups =
      TrackMatcher::duplicateGroups(loaded.state.library, kDuplicateToleranceMs);
  std::vector<RevisionInfo> history = vault.historyIndex().revisions;
  std::vector<BackupManifest> backups = vault.listBackups();
  // Worked out as refreshBackupState() does, here so that verifying the backup's files stays off the
  // main thread.
  BackupState backupState = BackupState::missing;
  if (demo) {
    backupState = BackupState::demo;
  } else if (loaded.state.initialBackupID) {
    try {
      vault.verifyBackup(*loaded.state.initialBackupID, {});
      backupState = BackupState::verified;
    } catch (...) {
      backupState = BackupState::damaged;
    }
  }
  return OpenedWorkspace{.vault = std::move(vault),
                         .lock = std::move(lock),
                         .state = std::move(loaded.state),
                         .recovered = loaded.recovered,
                         .shortenedTexts = loaded.shortenedTexts,
                         .secretNotMoved = !secretMoved,
                         .matchCache = std::move(matchCache),
                         .index = std::move(index),
                         .duplicateGroups = std::move(groups),
                         .history = std::move(history),
                         .backups = std::move(backups),
                         .backupState = backupState};
}

void AppModel::applyOpenedWorkspace(WorkOutcome<OpenedWorkspace>& outcome) {
  if (!outcome.succeeded()) {
    setError(outcome.failureMessage());
    setStatus("Workspace could not be opened");
    return;
  }
  OpenedWorkspace& opened = outcome.value();
  if (opened.secretNotMoved) appendMergeNote(kSecretNotMovedNote);
  setVault(std::move(opened.vault));
  setWorkspaceLock(std::move(opened.lock));
  setState(std::move(opened.state));
  setMatchCache(std::move(opened.matchCache));
  setWorkspaceLoaded(true);
  setIndex(std::move(opened.index));
  setBaseDuplicateGroups(std::move(opened.duplicateGroups));
  recomputeDuplicateCache(false);
  setHistory(std::move(opened.history));
  setBackups(std::move(opened.backups));
  if (opened.backupState == BackupState::verified) insertVerifiedBackupID(*state_.initialBackupID);
  setBackupState(opened.backupState);
  startDriftMonitor();
  if (opened.recovered) appendMergeNote(kRecoveredNote);
  if (opened.shortenedTexts > 0) appendMergeNote(shortenedTextsNote(opened.shortenedTexts));
  runStartupTask();
}

void AppModel::bootstrap() {
  if (workspaceLoaded_ || vault_ || workspaceLoading_) return;
  WorkOutcome<OpenedWorkspace> outcome;
  try {
    outcome = WorkOutcome<OpenedWorkspace>::success(
        openWorkspace(rootURL_, demo_, musicAppAvailable(), youtubeConnector_, beforeWorkspaceLoad_));
  } catch (...) {
    outcome = WorkOutcome<OpenedWorkspace>::failure(std::current_exception());
  }
  applyOpenedWorkspace(outcome);
}

void AppModel::loadWorkspace() {
  if (workspaceLoaded_ || vault_ || workspaceLoading_) return;
  loadWorkspaceAsync();
}

QCoro::Task<> AppModel::loadWorkspaceAsync() {
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  std::optional<BusyScope> busy(std::in_place, *this);
  setWorkspaceLoading(true);
  // Copies only: the model may be gone before the load ends; what the load opened is then let go, the
  // lock with it.
  auto opening =
      runner_.onIO([root = rootURL_, demo = demo_, musicApp = musicAppAvailable(),
                    youtube = youtubeConnector_, beforeLoad = beforeWorkspaceLoad_](
                       std::stop_token) { return openWorkspace(root, demo, musicApp, youtube, beforeLoad); },
                   lifetime_.get_token());
  WorkOutcome<OpenedWorkspace> outcome = co_await opening;
  if (!self) co_return;
  // Out of `busyDepth` before the startup task starts: seeding a Demo workspace is an import, which does
  // not start while other work runs.
  busy.reset();
  applyOpenedWorkspace(outcome);
  setWorkspaceLoading(false);
}

void AppModel::setKeyringUnavailable(bool value) {
  assign(keyringUnavailable_, value, &AppModel::keyringUnavailableChanged);
}

void AppModel::setWorkspaceLoading(bool value) {
  assign(workspaceLoading_, value, &AppModel::workspaceLoadingChanged);
}

QCoro::Task<> AppModel::runStartupTask() {
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  auto probing = refreshConnectionStates();
  co_await probing;
  if (!self || !demo_ || !state_.library->isEmpty()) co_return;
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
  // Whether the keyring could keep a credential now; Demo's services keep none.
  std::optional<QCoro::Task<WorkOutcome<bool>>> keyringCheck;
  if (!demo_) {
    keyringCheck.emplace(runner_.onIO(
        [keychain = youtubeConnector_.keychain()](std::stop_token) {
          try {
            keychain.checkCanStore();
          } catch (const KeychainUnavailableError&) {
            return false;
          } catch (...) {
            // A refusal of the keyring's own: it is running and unlocked, and says why when asked to store.
          }
          return true;
        },
        lifetime_.get_token()));
  }
  for (QCoro::Task<WorkOutcome<std::monostate>>& probe : probes) {
    co_await probe;
    if (!self) co_return;
  }
  if (keyringCheck) {
    WorkOutcome<bool> keyring = co_await *keyringCheck;
    if (!self) co_return;
    if (keyring.succeeded()) setKeyringUnavailable(!keyring.value());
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
  if (!connectionsProbed_) {
    connectionsProbed_ = true;
    Q_EMIT connectionStatesChanged();
  }
}

bool AppModel::persistState() {
  if (!workspaceLoaded_ || !vault_) return false;
  if (writing_) {
    // Saved by the writer once its queued edits are written: saved now, the file would pair the newest
    // library with a revision head that has not been written yet.
    stateChangedWhileWriting_ = true;
    return true;
  }
  try {
    vault_->save(state_);
    return true;
  } catch (...) {
    setError("Could not save workspace: " + describeFailure(std::current_exception()));
    return false;
  }
}

}  // namespace mervane
