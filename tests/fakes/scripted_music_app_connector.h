#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/connectors/applemusic/music_app_duplicate_remover.h"
#include "core/connectors/music_platform_connector.h"
#include "tests/fakes/scripted_connector.h"

namespace mervane::test {

// An Apple Music connector for model tests: probes, reads and applies go to a ScriptedConnector of Apple
// Music, and duplicate removals do what the test scripted (wait on a gate, then return the report or throw
// the failure), each call's items recorded. Thread-safe.
class ScriptedMusicAppConnector final : public MusicPlatformConnector, public MusicAppDuplicateRemover {
 public:
  explicit ScriptedMusicAppConnector(std::shared_ptr<ScriptedConnector> platform);

  void scriptRemoval(ScriptedConnector::Script<AppleMusicDuplicateRemovalReport> script);
  // The items of every removal call so far, in call order.
  std::vector<std::vector<AppleMusicDuplicateRemovalItem>> removals() const;

  MusicPlatform platform() const override { return MusicPlatform::appleMusic; }
  PlatformConnectionState connectionState(const PlatformSettings& settings,
                                          std::stop_token stop) const override;
  PlatformSnapshot fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const override;
  std::optional<PlatformTrackRef> searchTrack(const Track& track, const PlatformSettings& settings,
                                              const TrackMatcher& matcher,
                                              std::stop_token stop) const override;
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                             const PlatformSettings& settings, const TrackMatcher& matcher,
                             MatchCache matchCache, const SyncProgressHandler& onProgress,
                             std::stop_token stop) const override;
  AppleMusicDuplicateRemovalReport removeDuplicates(const std::vector<AppleMusicDuplicateRemovalItem>& items,
                                                    std::stop_token stop) const override;

 private:
  const std::shared_ptr<ScriptedConnector> platform_;
  mutable std::mutex mutex_;
  ScriptedConnector::Script<AppleMusicDuplicateRemovalReport> removal_;
  mutable std::vector<std::vector<AppleMusicDuplicateRemovalItem>> removals_;
};

}  // namespace mervane::test
