#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/demo/demo_platform_store.h"
#include "core/connectors/music_platform_connector.h"
#include "core/model/date.h"

namespace mervane {

// The connector of every platform in Demo mode: it reads and writes its platform's simulated account in
// the shared DemoPlatformStore, needs no credentials or network, and answers searches with made-up songs
// whose ids follow from the song, query or playlist alone. Copies share the store. Only apply can fail:
// when `stop` is requested before a song to add or a playlist operation, it throws CancellationError and
// leaves the store untouched. Every operation runs on the calling thread.
class DemoPlatformConnector final : public MusicPlatformConnector {
 public:
  // The current time, as the simulated service stamps matches, added songs, playlists and snapshots.
  using Clock = std::function<Date()>;

  DemoPlatformConnector(MusicPlatform platform, std::shared_ptr<DemoPlatformStore> store, Clock clock = &now);

  MusicPlatform platform() const override { return platform_; }
  const std::shared_ptr<DemoPlatformStore>& store() const { return store_; }

  // Always connected, as "Demo " followed by the platform's display name.
  PlatformConnectionState connectionState(const PlatformSettings& settings,
                                          std::stop_token stop) const override;

  // The store's snapshot of this platform (or its empty default).
  PlatformSnapshot fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const override;

  // Always a made-up copy of the song with the id "<code>-" + 12 hex digits of its id's digest.
  std::optional<PlatformTrackRef> searchTrack(const Track& track, const PlatformSettings& settings,
                                              const TrackMatcher& matcher,
                                              std::stop_token stop) const override;

  // The stored songs whose title, artist or album contain the trimmed query, then two made-up songs
  // guessed from the query; at most max(limit, 1). A blank query finds nothing.
  std::vector<PlatformTrackSnapshot> searchCandidates(const std::string& query, std::int64_t limit,
                                                      const PlatformSettings& settings,
                                                      std::stop_token stop) const override;

  // Simulates the plan on a copy of the stored snapshot and writes the copy back at the end. An overwrite
  // wipes only the songs and playlists the plan lists; empty lists wipe nothing.
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                             const PlatformSettings& settings, const TrackMatcher& matcher,
                             MatchCache matchCache, const SyncProgressHandler& onProgress,
                             std::stop_token stop) const override;

 private:
  MusicPlatform platform_;
  std::shared_ptr<DemoPlatformStore> store_;
  Clock clock_;
};

}  // namespace mervane
