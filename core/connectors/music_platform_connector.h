#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/platform_connection_state.h"
#include "core/connectors/platform_sync_execution_result.h"
#include "core/connectors/sync_progress_update.h"
#include "core/engine/match_cache.h"
#include "core/engine/sync_plan.h"
#include "core/engine/track_matcher.h"
#include "core/model/music_library.h"
#include "core/model/music_platform.h"
#include "core/model/platform_settings.h"
#include "core/model/platform_snapshot.h"
#include "core/model/platform_track_ref.h"
#include "core/model/track.h"

namespace mervane {

// Receives the progress of an apply, in order, on the thread that runs the apply.
using SyncProgressHandler = std::function<void(const SyncProgressUpdate&)>;

// What a completed apply hands back: what the run did and the match cache after it.
struct PlatformApplyOutcome {
  PlatformSyncExecutionResult result;
  MatchCache updatedCache;
};

// One read of an account with every text within kMostTextCharacters, and how many of its texts were cut to
// get there.
struct BoundedSnapshot {
  PlatformSnapshot snapshot;
  std::int64_t shortenedTexts = 0;
};

// The one way the system reaches a music service. A connector is a small value that knows one service; its
// copies share whatever thread-safe objects it holds (its request-rate limiter), so any number of
// operations of one connector and its copies may run at the same time on different threads. Every
// operation blocks its calling worker thread; when `stop` is requested, an operation that can fail ends
// with CancellationError, never wrapped. Failures are MervaneError with a text for the user, or a system
// error passed through.
class MusicPlatformConnector {
 public:
  virtual ~MusicPlatformConnector();

  // The service this connector serves.
  virtual MusicPlatform platform() const = 0;

  // Probes whether the service is usable. Never throws: every problem, cancellation included, becomes
  // needsSetup, error or disconnected with a text for the user.
  virtual PlatformConnectionState connectionState(const PlatformSettings& settings,
                                                  std::stop_token stop) const = 0;

  // Reads the account's songs, favourites and playlists.
  virtual PlatformSnapshot fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const = 0;

  // fetchSnapshot with every text of the read cut to kMostTextCharacters: the songs' texts as their records
  // are made (PlatformTrackSnapshot::normalized), the rest afterwards (boundTexts). What a read keeps goes
  // through here. Runs the read on the calling thread, as fetchSnapshot does.
  BoundedSnapshot readSnapshot(const PlatformSettings& settings, std::stop_token stop) const;

  // The service's copy of one library song, or nothing when there is no confident match.
  virtual std::optional<PlatformTrackRef> searchTrack(const Track& track, const PlatformSettings& settings,
                                                      const TrackMatcher& matcher,
                                                      std::stop_token stop) const = 0;

  // Free-text catalogue search for manual matching, at most `limit` results. A connector that does not
  // override it answers with an empty list at once.
  virtual std::vector<PlatformTrackSnapshot> searchCandidates(const std::string& query, std::int64_t limit,
                                                              const PlatformSettings& settings,
                                                              std::stop_token stop) const;

  // Carries out this platform's share of a reviewed plan and returns what it did with the match cache it
  // was given, updated. Unmatched songs and problems that do not stop the run are reported in the result;
  // anything else ends the run with an error, and what was written to the service before it stays
  // written. `onProgress` is called in order on the thread that runs the apply, alongside whatever the
  // caller does meanwhile; its last call of a completed run has the phase "Completed" and reports every
  // step done.
  virtual PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                                     const PlatformSettings& settings, const TrackMatcher& matcher,
                                     MatchCache matchCache, const SyncProgressHandler& onProgress,
                                     std::stop_token stop) const = 0;

 protected:
  MusicPlatformConnector() = default;
  MusicPlatformConnector(const MusicPlatformConnector&) = default;
  MusicPlatformConnector(MusicPlatformConnector&&) = default;
  MusicPlatformConnector& operator=(const MusicPlatformConnector&) = default;
  MusicPlatformConnector& operator=(MusicPlatformConnector&&) = default;
};

}  // namespace mervane
