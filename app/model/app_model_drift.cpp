#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "core/engine/merge_engine.h"
#include "core/engine/track_matcher.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

constexpr const char* kNothingToCheck = "Connect and import libraries before checking drift";
constexpr const char* kDriftNotificationTitle = "Mervane Sync Drift Detected";
constexpr const char* kDriftNotificationID = "mervane-drift";

// Keeps `driftCheckRunning` set while a check lives, clearing it on every way out while the model exists.
class CheckScope {
 public:
  explicit CheckScope(AppModel& model) : model_(&model) { model.setDriftCheckRunning(true); }
  ~CheckScope() {
    if (model_) model_->setDriftCheckRunning(false);
  }
  CheckScope(const CheckScope&) = delete;
  CheckScope& operator=(const CheckScope&) = delete;

 private:
  QPointer<AppModel> model_;
};

}  // namespace

AppModel::DriftMonitor::DriftMonitor(AppModel& model, std::chrono::seconds interval,
                                     std::chrono::milliseconds wakePeriod)
    : model_(&model), interval_(interval), wakePeriod_(wakePeriod) {
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { wake(); });
  // The first pass comes from the event loop, once the operation that started the monitor has returned.
  timer_.start(0);
}

void AppModel::DriftMonitor::wake() {
  ++passes_;
  if (timer_.intervalAsDuration() != wakePeriod_) timer_.start(wakePeriod_);
  if (!model_) return;
  AppModel& model = *model_;
  if (model.busyDepth_ > 0 || model.isSyncing_ || model.driftCheckRunning_) return;
  const std::optional<Date>& last = model.state_.lastDriftCheck;
  const Date now = model.clock_();
  // A last check later than now (the clock was set back) counts as due, or no check would run until the
  // clock caught up with it.
  if (last && *last <= now && now - *last < interval_) return;
  model.checkDriftNowAsync(true);
}

void AppModel::setDriftSchedule(SyncDriftSchedule schedule) {
  if (!workspaceLoaded_) return;
  state_.driftSchedule = schedule;
  Q_EMIT stateChanged();
  persistState();
  startDriftMonitor();
  setStatus(schedule == SyncDriftSchedule::off
                ? "Scheduled drift checks turned off"
                : "Sync drift checks set to " + lowercased(rawValue(schedule)));
}

void AppModel::startDriftMonitor() {
  if (driftMonitor_) {
    driftMonitor_->handle().cancel();
    driftMonitor_.reset();
  }
  setDriftMonitorTask(std::nullopt);
  if (!workspaceLoaded_) return;
  const std::optional<std::chrono::seconds> every = interval(state_.driftSchedule);
  if (!every) return;
  driftMonitor_ = std::make_unique<DriftMonitor>(*this, *every, driftWakePeriod_);
  setDriftMonitorTask(driftMonitor_->handle());
}

void AppModel::checkDriftNow(bool notify) {
  // A check during a sync would read destinations while they are being written.
  if (!workspaceLoaded_ || driftCheckRunning_ || isSyncing_) return;
  checkDriftNowAsync(notify);
}

QCoro::Task<> AppModel::checkDriftNowAsync(bool notify) {
  if (!workspaceLoaded_ || driftCheckRunning_) co_return;
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  const CheckScope checking(*this);
  // A sync started meanwhile writes the destinations and stores its own reads of them: what this check
  // read before is stale, and it ends at its next hand-back without keeping, saving or telling anything.
  const std::uint64_t runsAtStart = syncRunsStarted_;
  const auto overtaken = [&] { return !self || isSyncing_ || syncRunsStarted_ != runsAtStart; };

  auto probing = refreshConnectionStates();
  co_await probing;
  if (overtaken()) co_return;

  const std::vector<MusicPlatform> destinations = syncDestinations();
  if (destinations.empty() || state_.library->isEmpty()) {
    setDriftReport(DriftCheckReport{.checkedAt = clock_(), .deltas = {}});
    if (!notify) setStatus(kNothingToCheck);
    co_return;
  }

  setStatus("Checking sync drift across " + std::to_string(destinations.size()) + " platform(s)…");
  // The builder looks only at the destinations' snapshots, so only those read now are kept.
  PlatformMap<SharedSnapshot> snapshots;
  PlatformMap<std::string> failures;
  std::vector<MusicPlatform> planned;
  for (const MusicPlatform platform : destinations) {
    auto reading = readSnapshot(platform);
    WorkOutcome<PlatformSnapshot> read = co_await reading;
    if (overtaken()) co_return;
    if (!read.succeeded()) {
      failures.insert_or_assign(platform, read.failureMessage());
      continue;
    }
    const SharedSnapshot fresh = std::move(read.value());
    snapshots.insert_or_assign(platform, fresh);
    state_.lastSnapshots.insert_or_assign(platform, fresh);
    Q_EMIT stateChanged();
    planned.push_back(platform);
  }

  // Every destination is planned as a merge, whatever mode its settings or the preview hold: drift is what
  // is missing there, not what an overwrite would replace.
  PlatformMap<PlatformSyncMode> modes;
  for (const MusicPlatform platform : planned)
    modes.insert_or_assign(platform, PlatformSyncMode::merge);
  auto building = runner_.onCPU([library = sharedLibrary(), snapshots = std::move(snapshots),
                                 master = state_.masterPlatform, planned, modes = std::move(modes),
                                 scope = state_.syncScope, toleranceMs = planToleranceMs()](std::stop_token) {
    return MergeEngine(TrackMatcher(toleranceMs))
        .buildSyncPlan(library, snapshots, master, planned, modes, scope);
  });
  WorkOutcome<SyncPlan> built = co_await building;
  if (overtaken()) co_return;

  std::vector<PlatformDriftDelta> deltas;
  for (const MusicPlatform platform : destinations) {
    if (const auto failed = failures.find(platform); failed != failures.end()) {
      deltas.push_back(PlatformDriftDelta{.platform = platform, .errorMessage = failed->second});
      continue;
    }
    // A plan that could not be built leaves each destination read with the reason instead of counts.
    if (!built.succeeded()) {
      deltas.push_back(PlatformDriftDelta{.platform = platform, .errorMessage = built.failureMessage()});
      continue;
    }
    const std::vector<PlatformSyncPlan>& targets = built.value().targetPlans;
    const auto target =
        std::find_if(targets.begin(), targets.end(),
                     [platform](const PlatformSyncPlan& plan) { return plan.platform == platform; });
    if (target == targets.end()) continue;
    deltas.push_back(PlatformDriftDelta{
        .platform = platform,
        .tracksToAdd = static_cast<std::int64_t>(target->tracksToAddToLibrary.size()),
        .favoritesToUpdate =
            static_cast<std::int64_t>(target->tracksToFavorite.size() + target->tracksToUnfavorite.size()),
        .playlistsToUpdate = static_cast<std::int64_t>(target->playlistOps.size()),
        .errorMessage = std::nullopt});
  }

  DriftCheckReport report{.checkedAt = clock_(), .deltas = std::move(deltas)};
  setDriftReport(report);
  state_.lastDriftCheck = report.checkedAt;
  Q_EMIT stateChanged();
  persistState();
  setStatus(report.summary());
  if (notify && report.hasDrift()) postDriftNotification(report);
}

void AppModel::postDriftNotification(const DriftCheckReport& report) {
  if (!windowedProgram_ || !desktopServices_) return;
  if (!desktopServices_->notificationsAllowed()) return;
  desktopServices_->showNotification(kDriftNotificationTitle, report.summary(), kDriftNotificationID);
}

}  // namespace mervane
