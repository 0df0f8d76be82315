#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/music_platform_connector.h"

namespace mervane {

// The connector of a service that this build cannot reach yet: its probe reports `disconnected`, and every
// other operation throws MervaneError "<Name> is not available in this version of Mervane.".
class UnavailableConnector final : public MusicPlatformConnector {
 public:
  explicit UnavailableConnector(MusicPlatform platform) : platform_(platform) {}

  MusicPlatform platform() const override { return platform_; }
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

 private:
  [[noreturn]] void fail() const;

  MusicPlatform platform_;
};

}  // namespace mervane
