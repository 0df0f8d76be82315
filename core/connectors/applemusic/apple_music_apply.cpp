#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/model/mervane_error.h"

namespace mervane {

PlatformApplyOutcome AppleMusicConnector::apply(const PlatformSyncPlan&, const MusicLibrary&,
                                                const PlatformSettings&, const TrackMatcher&, MatchCache,
                                                const SyncProgressHandler&, std::stop_token) const {
  throw MervaneError("Apple Music search and sync are not available yet.");
}

}  // namespace mervane
