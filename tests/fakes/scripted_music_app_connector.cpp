/*
 * Passes probes, snapshots, searches and applies on to the scripted connector it was given, and
 * answers duplicate removals itself from a script the test sets. A removal records its items,
 * takes a copy of the current script and then plays that copy. The mutex guards the script and the
 * record, and the forwarded calls don't take it. A removal script has to be set before the first
 * removal, which otherwise throws.
 */
#include "tests/fakes/scripted_music_app_connector.h"

#include <utility>

#include "core/connectors/cancellation_error.h"
#include "core/model/mervane_error.h"

namespace mervane::test {

ScriptedMusicAppConnector::ScriptedMusicAppConnector(std::shared_ptr<ScriptedConnector> platform)
    : platform_(std::move(platform)) {}

void ScriptedMusicAppConnector::scriptRemoval(
    ScriptedConnector::Script<AppleMusicDuplicateRemovalReport> script) {
  const std::lock_guard lock(mutex_);
  // Affects calls that start later; a removal already waiting on its gate keeps the copy it took.
  removal_ = std::move(script);
}

std::vector<std::vector<AppleMusicDuplicateRemovalItem>> ScriptedMusicAppConnector::removals() const {
  const std::lock_guard lock(mutex_);
  return removals_;
}

PlatformConnectionState ScriptedMusicAppConnector::connectionState(const PlatformSettings& settings,
                                                                   std::stop_token stop) const {
  return platform_->connectionState(settings, std::move(stop));
}

PlatformSnapshot ScriptedMusicAppConnector::fetchSnapshot(const PlatformSettings& settings,
                                                          std::stop_token stop) const {
  return platform_->fetchSnapshot(settings, std::move(stop));
}

std::optional<PlatformTrackRef> ScriptedMusicAppConnector::searchTrack(const Track& track,
                                                                       const PlatformSettings& settings,
                                                                       const TrackMatcher& matcher,
                                                                       std::stop_token stop) const {
  return platform_->searchTrack(track, settings, matcher, std::move(stop));
}

PlatformApplyOutcome ScriptedMusicAppConnector::apply(const PlatformSyncPlan& plan,
                                                      const MusicLibrary& library,
                                                      const PlatformSettings& settings,
                                                      const TrackMatcher& matcher, MatchCache matchCache,
                                                      const SyncProgressHandler& onProgress,
                                                      std::stop_token stop) const {
  return platform_->apply(plan, library, settings, matcher, std::move(matchCache), onProgress,
                          std::move(stop));
}

AppleMusicDuplicateRemovalReport ScriptedMusicAppConnector::removeDuplicates(
    const std::vector<AppleMusicDuplicateRemovalItem>& items, std::stop_token stop) const {
  ScriptedConnector::Script<AppleMusicDuplicateRemovalReport> script;
  {
    const std::lock_guard lock(mutex_);
    // Recorded before the gate, so a call that is still held, is cancelled or fails also shows up
    // in removals().
    removals_.push_back(items);
    // The script is copied and stays in place for later calls. The wait below runs without the
    // mutex, so a test can read removals() meanwhile.
    script = removal_;
  }
  if (script.gate && !script.gate->wait(stop)) throw CancellationError();
  // A failure wins over a value when the script holds both.
  if (script.failure) std::rethrow_exception(script.failure);
  if (!script.value) throw MervaneError("The scripted connector has no script for this call.");
  return *script.value;
}

}  // namespace mervane::test
