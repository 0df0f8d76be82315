/*
 * Builds the sync, wipe and rollback plans a user reviews. The entry methods check that a plan may
 * be built and start a coroutine, which reads live snapshots where needed, lets MergeEngine
 * compute the plan and hands it to showPlanForReview. Each build takes a number from
 * beginPlanBuild and, after waiting, gives up if the model is gone or the build is no longer
 * current. The status line from before the plan is remembered along the way, so dismissSyncPlan
 * can bring it back.
 */
#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "app/model/app_model.h"
#include "core/engine/merge_engine.h"
#include "core/engine/track_matcher.h"

namespace mervane {

namespace {

constexpr const char* kNeedsBackupBeforePlan = "Create a verified backup first.";
constexpr const char* kEmptyLibrary = "Your working library is empty. Import your Master library first.";
constexpr const char* kNoDestinationWithoutMaster =
    "Connect and enable at least one platform in Connections.";
constexpr const char* kPreviewFailed = "Preview failed";
constexpr const char* kWipePreviewFailed = "Wipe preview failed";
constexpr const char* kRollbackPreviewFailed = "Rollback preview failed";

}  // namespace

// The checks run from the general to the particular, and the first that fails decides what the
// user sees. With no overrides, earlier preview choices are cleared.
void AppModel::prepareSyncPlan(std::optional<PlatformMap<PlatformSyncMode>> overrideModes,
                               std::optional<std::vector<MusicPlatform>> onlyPlatforms) {
  // Checked before the busy test, so that the reason shows even while other work runs.
  if (!canSync()) {
    setError(kNeedsBackupBeforePlan);
    return;
  }
  if (syncHeldBack()) return;
  if (state_.library->isEmpty()) {
    setError(kEmptyLibrary);
    return;
  }

  // A given list is used as it stands, without the tests for connection, enabled setting and
  // Master that syncDestinations applies.
  std::vector<MusicPlatform> destinations = onlyPlatforms ? std::move(*onlyPlatforms) : syncDestinations();
  if (destinations.empty()) {
    if (state_.masterPlatform)
      setError("Connect at least one destination platform besides your Master (" +
               std::string(displayName(*state_.masterPlatform)) + ") in Connections.");
    else
      setError(kNoDestinationWithoutMaster);
    return;
  }

  // Has to come before previewModes, which reads the overrides set here.
  setPreviewModeOverrides(overrideModes.value_or(PlatformMap<PlatformSyncMode>{}));
  PlatformMap<PlatformSyncMode> modes = previewModes(destinations);
  buildSyncPlanAsync(std::move(destinations), std::move(modes), true);
}

// Rebuilds the shown plan after a change of mode, from the stored snapshots and without reading
// the services again. A rollback plan is left alone.
void AppModel::updateModeInActivePlan(PlatformSyncMode mode, MusicPlatform platform) {
  if (!syncPlan_ || syncPlan_->isRollback) return;
  previewModeOverrides_.insert_or_assign(platform, mode);
  Q_EMIT previewModeOverridesChanged();
  std::vector<MusicPlatform> destinations;
  // Taken from the plan and not from the current connections, so the same platforms stay in it.
  for (const PlatformSyncPlan& target : syncPlan_->targetPlans)
    destinations.push_back(target.platform);
  PlatformMap<PlatformSyncMode> modes = previewModes(destinations);
  buildSyncPlanAsync(std::move(destinations), std::move(modes), false);
}

void AppModel::prepareWipePlatformPlan(MusicPlatform platform) {
  if (!canSync() || busyDepth_ > 0 || isSyncing_) return;
  buildWipePlan(platform);
}

void AppModel::prepareRollbackPlan(const std::string& backupID, MusicPlatform platform) {
  // Needs an open vault but not canSync, unlike the other plans.
  if (!vault_ || busyDepth_ > 0 || isSyncing_) return;
  buildRollbackPlan(*vault_, backupID, platform);
}

std::vector<MusicPlatform> AppModel::syncDestinations() const {
  std::vector<MusicPlatform> destinations;
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    const auto connection = connectionStates_.find(platform);
    // A platform without an entry counts as not connected.
    if (connection == connectionStates_.end() || !connection->second.isConnected()) continue;
    // With no Master set, the comparison is false for every platform, so none is left out on that
    // account.
    if (!state_.settings(platform).enabled || state_.masterPlatform == platform) continue;
    destinations.push_back(platform);
  }
  return destinations;
}

PlatformMap<PlatformSyncMode> AppModel::previewModes(const std::vector<MusicPlatform>& destinations) const {
  PlatformMap<PlatformSyncMode> modes;
  for (const MusicPlatform platform : destinations) {
    const auto chosen = previewModeOverrides_.find(platform);
    // A choice made in the preview wins over the saved setting, which itself stays unchanged.
    modes.insert_or_assign(platform, chosen != previewModeOverrides_.end()
                                         ? chosen->second
                                         : state_.settings(platform).syncMode);
  }
  return modes;
}

// If the status line still shows the review text of an earlier plan, the text from before that
// plan is kept. With "Ready" before and "Review sync plan" shown, a rebuild remembers "Ready". The
// new number makes older builds outdated.
std::uint64_t AppModel::beginPlanBuild() {
  const bool reviewShown = planPreviewStatus_ && status_ == planPreviewStatus_->shown;
  statusBeforePlan_ = reviewShown ? planPreviewStatus_->before : status_;
  return ++planGeneration_;
}

void AppModel::showPlanForReview(SyncPlan plan, std::string status) {
  setSyncPlan(std::move(plan));
  // Copies the status, which the next line moves away.
  planPreviewStatus_ = PreviewStatus{.shown = status, .before = statusBeforePlan_};
  setStatus(std::move(status));
}

void AppModel::dismissSyncPlan() {
  setSyncPlan(std::nullopt);
  if (!planPreviewStatus_) return;
  // Taken out and cleared before the status changes, so a listener to that change finds no preview
  // left.
  const PreviewStatus preview = std::move(*planPreviewStatus_);
  planPreviewStatus_.reset();
  // A status set by other work in the meantime is newer and stays.
  if (status_ == preview.shown) setStatus(preview.before);
}

std::int64_t AppModel::planToleranceMs() const {
  return state_.durationToleranceMs();
}

// Takes its lists by value, because they must outlive the caller once the coroutine is suspended.
QCoro::Task<> AppModel::buildSyncPlanAsync(std::vector<MusicPlatform> destinations,
                                           PlatformMap<PlatformSyncMode> modes, bool refreshLive) {
  // Becomes null when the model is destroyed. It is tested first after each wait, before any
  // member is touched.
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  const BusyScope busy(*this);
  const std::uint64_t generation = beginPlanBuild();

  // The builder looks only at the destinations' snapshots, so only those are handed to it.
  PlatformMap<SharedSnapshot> snapshots;
  for (const MusicPlatform platform : destinations) {
    if (refreshLive) {
      setStatus("Reading current " + std::string(displayName(platform)) + " library for review…");
      auto reading = readSnapshot(platform);
      WorkOutcome<PlatformSnapshot> read = co_await reading;
      if (!self || !isCurrentPlanBuild(generation)) co_return;
      // One unreadable platform ends the whole build. Snapshots read before it stay in the state.
      if (!read.succeeded()) {
        setError("Could not read " + std::string(displayName(platform)) +
                 " for sync preview: " + read.failureMessage());
        setStatus(kPreviewFailed);
        co_return;
      }
      const SharedSnapshot fresh = std::move(read.value());
      snapshots.insert_or_assign(platform, fresh);
      // Kept in the state as well, where a later change of mode finds it.
      state_.lastSnapshots.insert_or_assign(platform, fresh);
      Q_EMIT stateChanged();
    } else if (const auto stored = state_.lastSnapshots.find(platform);
               stored != state_.lastSnapshots.end()) {
      // A platform that has no stored snapshot is simply not in the map given to the builder.
      snapshots.insert_or_assign(platform, stored->second);
    }
  }

  setStatus("Building sync plan…");
  // The worker gets its own values for everything it uses, since state_ may change on the model's
  // thread meanwhile.
  auto building = runner_.onCPU([library = sharedLibrary(), snapshots = std::move(snapshots),
                                 master = state_.masterPlatform, destinations = std::move(destinations),
                                 modes = std::move(modes), scope = state_.syncScope,
                                 toleranceMs = planToleranceMs()](std::stop_token) {
    return MergeEngine(TrackMatcher(toleranceMs))
        .buildSyncPlan(library, snapshots, master, destinations, modes, scope);
  });
  WorkOutcome<SyncPlan> built = co_await building;
  if (!self || !isCurrentPlanBuild(generation)) co_return;
  if (!built.succeeded()) {
    setError(built.failureMessage());
    setStatus(kPreviewFailed);
    co_return;
  }
  showPlanForReview(std::move(built.value()), "Review sync plan");
}

QCoro::Task<> AppModel::buildWipePlan(MusicPlatform platform) {
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  const BusyScope busy(*this);
  const std::uint64_t generation = beginPlanBuild();
  const std::string name(displayName(platform));

  setStatus("Reading live " + name + " library before wipe preview…");
  auto reading = readSnapshot(platform);
  WorkOutcome<PlatformSnapshot> read = co_await reading;
  if (!self || !isCurrentPlanBuild(generation)) co_return;
  if (!read.succeeded()) {
    setError("Could not read " + name + " before wipe: " + read.failureMessage());
    setStatus(kWipePreviewFailed);
    co_return;
  }
  // Must be stored before planning, because the plan reads it back with at(), which throws if the
  // entry is absent.
  state_.lastSnapshots.insert_or_assign(platform, std::move(read.value()));
  Q_EMIT stateChanged();
  // One platform's snapshot alone: small enough to plan here.
  SyncPlan plan =
      MergeEngine(TrackMatcher(planToleranceMs()))
          .buildWipeOnlyPlan(platform, state_.lastSnapshots.at(platform), state_.masterPlatform == platform);
  // Nothing was awaited since the last check, so the build is still current.
  showPlanForReview(std::move(plan), "Review clean-slate wipe plan");
}

// Vault and id are copies owned by the coroutine, so they last through its waits.
QCoro::Task<> AppModel::buildRollbackPlan(Vault vault, std::string backupID, MusicPlatform platform) {
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  const BusyScope busy(*this);
  const std::uint64_t generation = beginPlanBuild();
  // Uses this directly, so after a wait it may be called only once self has been checked.
  const auto fail = [this](std::string message) {
    setError(std::move(message));
    setStatus(kRollbackPreviewFailed);
  };

  setStatus("Verifying backup and reading current " + std::string(displayName(platform)) + " state…");
  PlatformSnapshot saved;
  try {
    // The backup is loaded before the live library, so a bad one ends the build without a read
    // from the platform.
    saved = vault.loadBackupSnapshot(backupID, platform);
  } catch (...) {
    fail(describeFailure(std::current_exception()));
    co_return;
  }
  // Loading succeeded, so the backup counts as verified even if the live read then fails.
  insertVerifiedBackupID(backupID);

  auto reading = readSnapshot(platform);
  WorkOutcome<PlatformSnapshot> read = co_await reading;
  if (!self || !isCurrentPlanBuild(generation)) co_return;
  if (!read.succeeded()) {
    fail(read.failureMessage());
    co_return;
  }
  const SharedSnapshot live = std::move(read.value());
  state_.lastSnapshots.insert_or_assign(platform, live);
  Q_EMIT stateChanged();

  // The last use of backupID and saved, so both are moved. Whether the platform is the Master is
  // settled here, before the worker starts.
  auto building = runner_.onCPU([platform, backupID = std::move(backupID), saved = std::move(saved), live,
                                 isMaster = state_.masterPlatform == platform,
                                 toleranceMs = planToleranceMs()](std::stop_token) {
    return MergeEngine(TrackMatcher(toleranceMs))
        .buildRollbackPlan(platform, backupID, saved, live, isMaster);
  });
  WorkOutcome<SyncPlan> built = co_await building;
  if (!self || !isCurrentPlanBuild(generation)) co_return;
  if (!built.succeeded()) {
    fail(built.failureMessage());
    co_return;
  }
  showPlanForReview(std::move(built.value()), "Review rollback plan");
}

}  // namespace mervane
