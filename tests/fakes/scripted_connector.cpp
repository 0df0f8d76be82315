/*
 * Plays back answers the test has set, one script per kind of operation, and records what it was
 * asked. A call copies its script under the mutex and releases the lock before it waits on a gate,
 * so the test can go on scripting and inspecting while calls are blocked. Reads, searches, applies
 * and removals share one helper that settles gate, failure and value; probes handle their gate
 * themselves.
 */
#include "tests/fakes/scripted_connector.h"

#include <utility>

#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"

namespace mervane::test {

namespace {

// Counts a call as running for its whole length, however it ends.
class RunningCall {
 public:
  explicit RunningCall(std::atomic<int>& running) : running_(running) { ++running_; }
  ~RunningCall() { --running_; }
  // A copy would lower the counter a second time without having raised it.
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;

 private:
  std::atomic<int>& running_;
};

}  // namespace

void Gate::open() {
  {
    // The flag changes under the lock so that a waiter between testing it and going to sleep
    // cannot miss the notification. Notifying after the lock is released lets woken threads take
    // it at once.
    const std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

bool Gate::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  // Waiting releases the mutex, which lets waiting() see this caller. When the gate is already
  // open the lock is never released in between, so a caller passing straight through does not show
  // in the count.
  changed_.wait(lock, stop, [this] { return open_; });
  --waiting_;
  // The stop request decides the result, even when the gate is open as well.
  return !stop.stop_requested();
}

int Gate::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiting_;
}

ScriptedConnector::ScriptedConnector(MusicPlatform platform) : platform_(platform) {}

// State and gate are replaced together, so a probe never pairs a new state with an old gate;
// leaving the gate out removes the earlier one.
void ScriptedConnector::scriptProbe(PlatformConnectionState state, std::shared_ptr<Gate> gate) {
  const std::lock_guard lock(mutex_);
  probeState_ = std::move(state);
  probeGate_ = std::move(gate);
}

void ScriptedConnector::scriptFetch(Script<PlatformSnapshot> script) {
  const std::lock_guard lock(mutex_);
  fetch_ = std::move(script);
}

void ScriptedConnector::scriptApply(Script<PlatformApplyOutcome> script) {
  const std::lock_guard lock(mutex_);
  apply_ = std::move(script);
}

void ScriptedConnector::scriptSearch(Script<std::vector<PlatformTrackSnapshot>> script) {
  const std::lock_guard lock(mutex_);
  search_ = std::move(script);
}

std::vector<std::string> ScriptedConnector::searchQueries() const {
  const std::lock_guard lock(mutex_);
  return searchQueries_;
}

void ScriptedConnector::scriptRemoval(Script<AppleMusicDuplicateRemovalReport> script) {
  const std::lock_guard lock(mutex_);
  removal_ = std::move(script);
}

std::vector<std::vector<AppleMusicDuplicateRemovalItem>> ScriptedConnector::removals() const {
  const std::lock_guard lock(mutex_);
  return removals_;
}

// The order matters: a cancelled wait throws before the scripted failure is looked at, and a
// failure wins over a value. The script is the call's own copy, so moving the value out leaves the
// stored script intact for later calls.
template <class T>
T ScriptedConnector::play(Script<T> script, std::stop_token stop) const {
  // A default-constructed stop token never reports a stop, so with ignoresStop the wait ends only
  // when the gate opens.
  if (script.gate && !script.gate->wait(script.ignoresStop ? std::stop_token() : stop))
    throw CancellationError();
  if (script.failure) std::rethrow_exception(script.failure);
  if (!script.value) throw MervaneError("The scripted connector has no script for this call.");
  return std::move(*script.value);
}

PlatformConnectionState ScriptedConnector::connectionState(const PlatformSettings&,
                                                           std::stop_token stop) const {
  const RunningCall running(running_);
  ++probeCalls_;
  PlatformConnectionState state = PlatformConnectionState::disconnected();
  std::shared_ptr<Gate> gate;
  {
    const std::lock_guard lock(mutex_);
    state = probeState_;
    gate = probeGate_;
  }
  // The lock is already released here; holding it while waiting would block the test's own calls
  // on this connector.
  if (gate && !gate->wait(stop)) return PlatformConnectionState::disconnected();
  return state;
}

PlatformSnapshot ScriptedConnector::fetchSnapshot(const PlatformSettings&, std::stop_token stop) const {
  const RunningCall running(running_);
  ++fetchCalls_;
  Script<PlatformSnapshot> script;
  {
    const std::lock_guard lock(mutex_);
    script = fetch_;
  }
  return play(std::move(script), stop);
}

// Finds nothing whatever is scripted, and is neither counted nor recorded.
std::optional<PlatformTrackRef> ScriptedConnector::searchTrack(const Track&, const PlatformSettings&,
                                                               const TrackMatcher&, std::stop_token) const {
  return std::nullopt;
}

std::vector<PlatformTrackSnapshot> ScriptedConnector::searchCandidates(const std::string& query,
                                                                       std::int64_t /*limit*/,
                                                                       const PlatformSettings&,
                                                                       std::stop_token stop) const {
  const RunningCall running(running_);
  Script<std::vector<PlatformTrackSnapshot>> script;
  {
    const std::lock_guard lock(mutex_);
    // Recorded before the script plays, so a search that is still blocked, or later throws, is
    // already listed.
    searchQueries_.push_back(query);
    script = search_;
  }
  return play(std::move(script), stop);
}

std::optional<ScriptedConnector::ApplyCall> ScriptedConnector::lastApply() const {
  const std::lock_guard lock(mutex_);
  return lastApply_;
}

// The kept call holds copies of the library and the progress handler, and with them whatever the
// handler captured; resetting releases those.
void ScriptedConnector::forgetLastApply() {
  const std::lock_guard lock(mutex_);
  lastApply_.reset();
}

PlatformApplyOutcome ScriptedConnector::apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                                              const PlatformSettings&, const TrackMatcher&,
                                              MatchCache matchCache, const SyncProgressHandler& onProgress,
                                              std::stop_token stop) const {
  const RunningCall running(running_);
  ++applyCalls_;
  Script<PlatformApplyOutcome> script;
  {
    const std::lock_guard lock(mutex_);
    script = apply_;
    // Stored before the script plays, so the test can read the call, or use its progress handler,
    // while the apply waits on its gate.
    lastApply_ = ApplyCall{
        .plan = plan, .library = library, .matchCache = std::move(matchCache), .onProgress = onProgress};
  }
  return play(std::move(script), stop);
}

AppleMusicDuplicateRemovalReport ScriptedConnector::removeDuplicates(
    const std::vector<AppleMusicDuplicateRemovalItem>& items, std::stop_token stop) const {
  // Unlike the other scripted operations, a removal is not included in running().
  Script<AppleMusicDuplicateRemovalReport> script;
  {
    const std::lock_guard lock(mutex_);
    removals_.push_back(items);
    script = removal_;
  }
  return play(std::move(script), stop);
}

}  // namespace mervane::test
