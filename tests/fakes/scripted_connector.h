#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/applemusic/music_app_duplicate_remover.h"
#include "core/connectors/music_platform_connector.h"

namespace mervane::test {

// A latch that operations wait on until the test opens it, or until their stop token is requested.
// Thread-safe; shared between the test and the operations.
class Gate {
 public:
  // Lets every waiter through, now and later.
  void open();
  // Blocks until the gate is open or `stop` is requested; false when `stop` is requested (also when it was
  // before the call, or the gate opened too).
  bool wait(std::stop_token stop);
  // How many callers are blocked in wait() now.
  int waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool open_ = false;
  int waiting_ = 0;
};

// A connector whose operations do what the test scripted. Each script applies to every later call until
// replaced (a call takes the script in force when it starts): a probe returns its state, a read, a catalogue
// search or an apply returns its value or throws its failure; any of them may first wait on a gate (a
// cancelled wait makes a probe return `disconnected` and the others throw CancellationError). Counts the
// calls of each operation and the calls still running, and keeps what the latest apply was handed. Duplicate
// removals in the Music app are scripted the same way, each call's items recorded. Thread-safe.
class ScriptedConnector final : public MusicPlatformConnector, public MusicAppDuplicateRemover {
 public:
  template <class T>
  struct Script {
    std::optional<T> value;
    std::exception_ptr failure;  // thrown instead of returning `value` when set
    std::shared_ptr<Gate> gate;  // waited on first when set
    bool ignoresStop = false;    // the wait on the gate does not notice a stop request
  };

  // What an apply was handed.
  struct ApplyCall {
    PlatformSyncPlan plan;
    MusicLibrary library;
    MatchCache matchCache;
    SyncProgressHandler onProgress;
  };

  explicit ScriptedConnector(MusicPlatform platform);

  void scriptProbe(PlatformConnectionState state, std::shared_ptr<Gate> gate = nullptr);
  void scriptFetch(Script<PlatformSnapshot> script);
  void scriptApply(Script<PlatformApplyOutcome> script);
  void scriptSearch(Script<std::vector<PlatformTrackSnapshot>> script);
  void scriptRemoval(Script<AppleMusicDuplicateRemovalReport> script);

  int probeCalls() const { return probeCalls_; }
  int fetchCalls() const { return fetchCalls_; }
  int applyCalls() const { return applyCalls_; }
  // The queries of every catalogue search so far, in call order.
  std::vector<std::string> searchQueries() const;
  // Calls that have started and not yet returned or thrown.
  int running() const { return running_; }
  std::optional<ApplyCall> lastApply() const;
  // Lets go of what the last apply was handed.
  void forgetLastApply();
  // The items of every duplicate removal so far, in call order.
  std::vector<std::vector<AppleMusicDuplicateRemovalItem>> removals() const;

  MusicPlatform platform() const override { return platform_; }
  PlatformConnectionState connectionState(const PlatformSettings& settings,
                                          std::stop_token stop) const override;
  PlatformSnapshot fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const override;
  std::optional<PlatformTrackRef> searchTrack(const Track& track, const PlatformSettings& settings,
                                              const TrackMatcher& matcher,
                                              std::stop_token stop) const override;
  std::vector<PlatformTrackSnapshot> searchCandidates(const std::string& query, std::int64_t limit,
                                                      const PlatformSettings& settings,
                                                      std::stop_token stop) const override;
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                             const PlatformSettings& settings, const TrackMatcher& matcher,
                             MatchCache matchCache, const SyncProgressHandler& onProgress,
                             std::stop_token stop) const override;
  AppleMusicDuplicateRemovalReport removeDuplicates(const std::vector<AppleMusicDuplicateRemovalItem>& items,
                                                    std::stop_token stop) const override;

 private:
  template <class T>
  T play(Script<T> script, std::stop_token stop) const;

  const MusicPlatform platform_;
  mutable std::mutex mutex_;
  PlatformConnectionState probeState_ = PlatformConnectionState::disconnected();
  std::shared_ptr<Gate> probeGate_;
  Script<PlatformSnapshot> fetch_;
  Script<PlatformApplyOutcome> apply_;
  // Unscripted, a search finds nothing.
  Script<std::vector<PlatformTrackSnapshot>> search_{.value = std::vector<PlatformTrackSnapshot>(),
                                                     .failure = nullptr,
                                                     .gate = nullptr,
                                                     .ignoresStop = false};
  mutable std::vector<std::string> searchQueries_;
  Script<AppleMusicDuplicateRemovalReport> removal_;
  mutable std::vector<std::vector<AppleMusicDuplicateRemovalItem>> removals_;
  mutable std::optional<ApplyCall> lastApply_;
  mutable std::atomic<int> probeCalls_ = 0;
  mutable std::atomic<int> fetchCalls_ = 0;
  mutable std::atomic<int> applyCalls_ = 0;
  mutable std::atomic<int> running_ = 0;
};

}  // namespace mervane::test
