#include <QLocale>
#include <QString>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "core/model/count_text.h"

namespace mervane {

namespace {

// The songs of the platforms' files; the working library's copy does not count.
std::int64_t platformSongCount(const BackupManifest& manifest) {
  std::int64_t songs = 0;
  for (const BackupItem& item : manifest.items)
    if (item.platform) songs += item.trackCount;
  return songs;
}

std::string songCount(std::int64_t songs) {
  return countTextWith(QLocale().toString(static_cast<qlonglong>(songs)).toStdString(), songs, "song",
                       "songs");
}

// What a verified backup holds, as its status tells it: the platforms and their songs, or, where no
// platform was read, the working library's copy and its songs.
std::string savedBackupStatus(const BackupManifest& manifest) {
  const std::vector<MusicPlatform> platforms = manifest.platforms();
  if (platforms.empty()) {
    std::int64_t songs = 0;
    for (const BackupItem& item : manifest.items)
      if (!item.platform) songs += item.trackCount;
    return "Verified backup saved (working library only, " + songCount(songs) + ")";
  }
  return "Verified backup saved (" +
         countText(static_cast<std::int64_t>(platforms.size()), "platform", "platforms") + ", " +
         songCount(platformSongCount(manifest)) + ")";
}

}  // namespace

void AppModel::createBackup(const std::string& reason) {
  if (busyDepth_ > 0 || isSyncing_) return;
  createBackupAsync(reason, {});
}

QCoro::Task<std::optional<BackupManifest>> AppModel::createBackupAsync(
    std::string reason, std::set<MusicPlatform> requiredFresh, std::optional<std::stop_token> readsStop) {
  auto taking = takeBackup(std::move(reason), std::move(requiredFresh), readsStop);
  SafetyBackup backup = co_await taking;
  co_return std::move(backup.manifest);
}

QCoro::Task<AppModel::SafetyBackup> AppModel::takeBackup(std::string reason,
                                                         std::set<MusicPlatform> requiredFresh,
                                                         std::optional<std::stop_token> readsStop) {
  if (!workspaceLoaded_ || !vault_) co_return SafetyBackup{};
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  const BusyScope busy(*this);
  setStatus("Reading connected libraries for verified backup…");
  co_await refreshConnectionStates();
  if (!self) co_return SafetyBackup{};
  // A read that fails once the stop is requested has most likely failed because of it: its message is no
  // news to whoever asked for the stop.
  const auto stopped = [&readsStop] { return readsStop && readsStop->stop_requested(); };

  const auto fail = [this](std::string message) {
    setError(std::move(message));
    setStatus("Backup failed");
  };

  PlatformMap<PlatformSnapshot> snapshots;
  // "<Name>: <description>" of each optional read that failed, in platform order.
  std::vector<std::string> failedReads;
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    const bool required = requiredFresh.contains(platform);
    if (!required && !connectionStates_.at(platform).isConnected()) continue;
    if (stopped()) co_return SafetyBackup{.manifest = std::nullopt, .stopped = true};
    auto pending = readSnapshot(platform, readsStop);
    WorkOutcome<PlatformSnapshot> outcome = co_await pending;
    if (!self) co_return SafetyBackup{};
    const std::string name(displayName(platform));
    if (!outcome.succeeded() && stopped()) co_return SafetyBackup{.manifest = std::nullopt, .stopped = true};
    if (outcome.succeeded()) {
      snapshots.insert_or_assign(platform, outcome.value());
      state_.lastSnapshots.insert_or_assign(platform, std::move(outcome.value()));
      Q_EMIT stateChanged();
    } else if (required) {
      fail("Could not back up " + name + " before writing: " + outcome.failureMessage());
      co_return SafetyBackup{};
    } else {
      // Also a sync's or a clean-up's safety backup says "manual backup" here.
      appendMergeNote("Skipped live read of " + name + " during manual backup: " + outcome.failureMessage());
      failedReads.push_back(name + ": " + outcome.failureMessage());
    }
  }

  const bool libraryEmpty = state_.library->isEmpty();
  if (snapshots.empty() && libraryEmpty) {
    // The vault would refuse too; the model knows whether anything was read and can say what to do.
    if (failedReads.empty()) {
      fail("No music libraries were found to back up. Connect a service on Connections & Master first.");
    } else {
      std::string message = "No music libraries could be read to back up.";
      for (const std::string& failure : failedReads)
        message += "\n" + failure;
      fail(std::move(message));
    }
    co_return SafetyBackup{};
  }

  BackupManifest manifest;
  try {
    const std::optional<MusicLibrary> workingLibrary =
        libraryEmpty ? std::nullopt : std::optional<MusicLibrary>(state_.library);
    manifest = vault_->createBackup(snapshots, workingLibrary, state_.masterPlatform, reason);
    vault_->verifyBackup(manifest.id, requiredFresh);
  } catch (...) {
    fail(describeFailure(std::current_exception()));
    co_return SafetyBackup{};
  }

  insertVerifiedBackupID(manifest.id);
  if (!state_.initialBackupID || backupState_ != BackupState::verified) {
    state_.initialBackupID = manifest.id;
    Q_EMIT stateChanged();
  }
  persistState();
  if (vault_) {
    setHistory(vault_->historyIndex().revisions);
    setBackups(vault_->listBackups());
  }
  refreshBackupState();
  setStatus(savedBackupStatus(manifest));
  co_return SafetyBackup{.manifest = std::move(manifest), .stopped = false};
}

QCoro::Task<bool> AppModel::verifyBackupAsync(std::string backupID) {
  if (!vault_) co_return false;
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  auto pending =
      runner_.onIO([vault = *vault_, backupID](std::stop_token) { vault.verifyBackup(backupID, {}); });
  const WorkOutcome<std::monostate> outcome = co_await pending;
  const bool verified = outcome.succeeded();
  if (verified && self) insertVerifiedBackupID(backupID);
  co_return verified;
}

}  // namespace mervane
