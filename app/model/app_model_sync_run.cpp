#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "core/engine/track_matcher.h"
#include "core/model/count_text.h"

namespace mervane {

namespace {

constexpr const char* kLibraryChanged =
    "Your working library changed while the preview was open. Close and re-open Review Sync to refresh the "
    "plan.";
constexpr const char* kBackupFailed = "Safety backup failed. Sync was aborted before changing any platform.";
constexpr const char* kCancelledInBackup = "Sync cancelled before changing any platform.";

std::string grouped(std::int64_t count) {
  return QLocale().toString(static_cast<qlonglong>(count)).toStdString();
}

std::string backupReason(const SyncPlan& plan) {
  if (plan.isRollback)
    return "Pre-rollback safety backup (restoring " + plan.rollbackBackupID.value_or("backup") + ")";
  if (plan.hasDestructiveWipe()) return "Pre-wipe & sync verified backup";
  return "Pre-sync verified backup";
}

// What the report keeps of a result: its counts and texts. The ids it resolved go to the working library and
// its refreshed snapshot to the state, so the report holds no second copy of either.
PlatformSyncExecutionResult reportedPart(PlatformSyncExecutionResult result) {
  result.updatedRefs.clear();
  result.updatedPlaylistIDs.clear();
  result.removedNativeTrackIDs.clear();
  result.refreshedSnapshot.reset();
  return result;
}

std::string outcomeText(const SyncExecutionReport& report) {
  if (report.cancelled) return "Sync cancelled";
  if (!report.allSucceeded()) return "Sync completed with errors";
  std::int64_t added = 0;
  std::int64_t wiped = 0;
  for (const PlatformSyncExecutionResult& result : report.platformResults) {
    added += result.addedToLibrary;
    wiped += result.wipedTracks;
  }
  const std::string songs = countTextWith(grouped(added), added, "song", "songs") + " across " +
                            std::to_string(report.platformResults.size()) + " platform(s)";
  if (wiped <= 0) return "Synced " + songs;
  return "Wiped " + grouped(wiped) + " and synced " + songs;
}

}  // namespace

void AppModel::executeActiveSyncPlan() {
  // A drift check still reading would store its pre-sync reads over the run's.
  if (!syncPlan_ || isSyncing_ || driftCheckRunning_) return;
  if (!syncPlan_->isRollback && !syncPlan_->libraryFingerprint.empty() &&
      state_.library->fingerprint() != syncPlan_->libraryFingerprint) {
    setError(kLibraryChanged);
    return;
  }
  startSyncRun();
}

void AppModel::startSyncRun() {
  ++syncRunsStarted_;
  SyncPlan plan = std::move(*syncPlan_);
  setSyncPlan(std::nullopt);
  setIsSyncing(true);
  setLastSyncReport(std::nullopt);
  const MusicPlatform first =
      plan.targetPlans.empty() ? MusicPlatform::appleMusic : plan.targetPlans.front().platform;
  // Demo's services are simulated and the run takes no backup of them, so its first words say so.
  const std::int64_t steps = std::max<std::int64_t>(1, plan.totalOperations());
  setSyncProgress(
      demo_ ? SyncProgressUpdate(first, "Preparing simulated sync",
                                 "Demo mode takes no backup: its services are simulated", 0, steps)
            : SyncProgressUpdate(first, "Creating verified safety backup",
                                 "Backing up target platform(s) before applying changes", 0, steps));
  // A stop source of its own per run: cancelling one run can never stop the next.
  const TaskHandle run;
  setActiveSyncTask(run);
  runSyncPlan(std::move(plan), run.token());
}

void AppModel::cancelActiveSync() {
  if (activeSyncTask_) activeSyncTask_->cancel();
}

std::shared_ptr<SyncProgressCoalescer> AppModel::makeSyncProgress() {
  return SyncProgressCoalescer::make(
      [self = QPointer<AppModel>(this)](const SyncProgressUpdate& update) {
        // Applied only where the model is still alive and still syncing; otherwise dropped.
        if (self && self->isSyncing_) self->setSyncProgress(update);
      },
      [](std::chrono::milliseconds delay, std::function<void()> task) {
        if (delay.count() <= 0)
          QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
        else
          QTimer::singleShot(delay, QCoreApplication::instance(), std::move(task));
      },
      progressClock_);
}

std::shared_ptr<const MusicLibrary> AppModel::sharedLibrary() const {
  assert(&index_.library() == &*state_.library);
  return state_.library.shared();
}

QCoro::Task<> AppModel::rereadAfterApply(MusicPlatform platform) {
  const QPointer<AppModel> self(this);
  // The run's own token may be stopped already; this read must still see what the service holds now.
  auto reading = readSnapshot(platform);
  WorkOutcome<PlatformSnapshot> read = co_await reading;
  if (!self || !read.succeeded()) co_return;
  state_.lastSnapshots.insert_or_assign(platform, std::move(read.value()));
  Q_EMIT stateChanged();
}

QCoro::Task<> AppModel::runSyncPlan(SyncPlan plan, std::stop_token stop) {
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  const Date startedAt = clock_();
  std::set<MusicPlatform> targets;
  for (const PlatformSyncPlan& target : plan.targetPlans)
    targets.insert(target.platform);

  std::optional<std::string> backupID;
  if (!demo_) {
    auto backingUp = takeBackup(backupReason(plan), targets, stop);
    SafetyBackup backup = co_await backingUp;
    if (!self) co_return;
    if (!backup.manifest) {
      setIsSyncing(false);
      setSyncProgress(std::nullopt);
      if (backup.stopped)
        setStatus(kCancelledInBackup);
      else
        setError(kBackupFailed);
      co_return;
    }
    backupID = backup.manifest->id;
  }

  // Every destination works from the library as it stood before the first one: an earlier destination's
  // fold-back is not seen by a later one.
  std::shared_ptr<const MusicLibrary> library =
      plan.rollbackSourceLibrary
          ? std::make_shared<const MusicLibrary>(std::move(*plan.rollbackSourceLibrary))
          : sharedLibrary();
  // Each destination's plan is moved into its apply, which lets go of it as it ends: a plan can refer to
  // every song, and the applies run one after another, so the plans of the destinations done are not held
  // beside the one running.
  std::vector<PlatformSyncPlan> targetPlans = std::move(plan.targetPlans);
  // Each apply takes a copy of its own platform's entries of the model's cache (all that its lookups and
  // stores touch), and a successful one's updated entries replace that platform's, so the model's and the
  // one in flight are the only copies: a failed or cancelled destination leaves the cache as the
  // destinations before it left it. Observers hear of the change once, at the end of the run.
  bool cacheChanged = false;
  std::vector<PlatformSyncExecutionResult> results;
  // What the succeeded destinations resolved, in run order, written into the working library once the run
  // lets go of the library it works from: changing it earlier would copy it while the run still holds it.
  std::vector<FoldBack> folds;
  bool cancelled = false;
  const std::shared_ptr<SyncProgressCoalescer> progress = makeSyncProgress();
  const SyncProgressHandler onProgress = [progress](const SyncProgressUpdate& update) {
    progress->offer(update);
  };

  for (PlatformSyncPlan& target : targetPlans) {
    if (stop.stop_requested()) {
      cancelled = true;
      break;
    }
    const MusicPlatform platform = target.platform;
    const TrackMatcher matcher(state_.durationToleranceMs());
    auto applying = runner_.onIO(
        [writer = connector(platform), target = std::move(target), library,
         settings = state_.settings(platform), matcher, cache = matchCache_.entriesOf(platform),
         onProgress](std::stop_token token) mutable {
          // Goes when the apply ends (also when it throws), not whenever the pool lets go of the task.
          const PlatformSyncPlan applied = std::move(target);
          return writer->apply(applied, *library, settings, matcher, std::move(cache), onProgress, token);
        },
        stop);
    WorkOutcome<PlatformApplyOutcome> outcome = co_await applying;
    if (!self) co_return;
    progress->flush();

    if (outcome.succeeded()) {
      PlatformApplyOutcome& applied = outcome.value();
      PlatformSyncExecutionResult& result = applied.result;
      if (!plan.isRollback) folds.push_back(FoldBack::takenFrom(result));
      if (result.refreshedSnapshot) {
        state_.lastSnapshots.insert_or_assign(platform, std::move(*result.refreshedSnapshot));
        Q_EMIT stateChanged();
      }
      results.push_back(reportedPart(std::move(result)));
      PlatformSettings settings = state_.settings(platform);
      settings.lastSyncedAt = clock_();
      setPlatformSettings(platform, std::move(settings));
      if (matchCache_.replaceEntriesOf(platform, std::move(applied.updatedCache))) cacheChanged = true;
      continue;
    }

    if (outcome.cancelled()) {
      auto rereading = rereadAfterApply(platform);
      co_await rereading;
      if (!self) co_return;
      cancelled = true;
      break;
    }

    PlatformSyncExecutionResult failed{.platform = platform};
    failed.succeeded = false;
    failed.errorMessage = outcome.failureMessage();
    auto rereading = rereadAfterApply(platform);
    co_await rereading;
    if (!self) co_return;
    results.push_back(std::move(failed));
  }

  // Let go of the run's library and plans before the destinations' ids are written, the index rebuilt and
  // the state saved, the steps that need the most memory.
  library.reset();
  targetPlans.clear();
  // The cache's text is written before the library is changed and indexed again.
  if (vault_) {
    try {
      vault_->saveMatchCache(matchCache_);
    } catch (...) {
      // The cache is rebuilt by later runs; losing its save is not worth failing the run's end over.
    }
  }
  if (!folds.empty()) applyExecutionUpdatesToWorkingLibrary(std::move(folds));
  if (cacheChanged) Q_EMIT matchCacheChanged();
  const bool everySucceeded =
      std::all_of(results.begin(), results.end(), [](const auto& result) { return result.succeeded; });
  if (!cancelled && !results.empty() && everySucceeded) {
    state_.hasCompletedSync = true;
    Q_EMIT stateChanged();
  }
  // The run's state save follows the writes of edits made during the run.
  if (writesPending()) {
    auto settling = writesSettled();
    co_await settling;
    if (!self) co_return;
  }
  if (undoManager_) undoManager_->clear();
  // The duplicate groups of the library the run leaves are worked out while the state is saved, which holds
  // the main thread as long or longer.
  const std::shared_ptr<const MusicLibrary> grouped = sharedLibrary();
  auto grouping = runner_.onCPU(
      [grouped](std::stop_token) { return TrackMatcher::duplicateGroups(*grouped, kDuplicateToleranceMs); });
  persistState();
  WorkOutcome<std::vector<DuplicateGroup>> groups = co_await grouping;
  if (!self) co_return;
  // An edit made meanwhile has changed the library they were worked out from.
  if (groups.succeeded() && state_.library.shared() == grouped) {
    setBaseDuplicateGroups(std::move(groups.value()));
    recomputeDuplicateCache(false);
  } else {
    recomputeDuplicateCache(true);
  }
  if (vault_) {
    setHistory(vault_->historyIndex().revisions);
    setBackups(vault_->listBackups());
  }

  SyncExecutionReport report{.startedAt = startedAt,
                             .finishedAt = clock_(),
                             .backupID = std::move(backupID),
                             .platformResults = std::move(results),
                             .cancelled = cancelled};
  std::string status = outcomeText(report);
  std::vector<UnmatchedTrackReport> unmatched = report.allUnmatched();
  setLastSyncReport(std::move(report));
  setUnmatchedReports(std::move(unmatched));
  setIsSyncing(false);
  setSyncProgress(std::nullopt);
  setStatus(std::move(status));
}

}  // namespace mervane
