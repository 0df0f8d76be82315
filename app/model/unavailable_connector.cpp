/*
 * Stands in for a service that cannot be used: asking for its connection state gives a plain
 * answer, so callers can probe it like any other connector, while operations that would need the
 * service end in one shared error naming the platform.
 */
#include "app/model/unavailable_connector.h"

#include "core/model/mervane_error.h"

namespace mervane {

PlatformConnectionState UnavailableConnector::connectionState(const PlatformSettings&,
                                                              std::stop_token) const {
  return PlatformConnectionState::disconnected();
}

PlatformSnapshot UnavailableConnector::fetchSnapshot(const PlatformSettings&, std::stop_token) const {
  // No return value is needed here or in the operations below, because `fail()` is declared
  // `[[noreturn]]`; it must keep throwing on every path.
  fail();
}

std::optional<PlatformTrackRef> UnavailableConnector::searchTrack(const Track&, const PlatformSettings&,
                                                                  const TrackMatcher&,
                                                                  std::stop_token) const {
  fail();
}

PlatformApplyOutcome UnavailableConnector::apply(const PlatformSyncPlan&, const MusicLibrary&,
                                                 const PlatformSettings&, const TrackMatcher&, MatchCache,
                                                 const SyncProgressHandler&, std::stop_token) const {
  fail();
}

void UnavailableConnector::fail() const {
  throw MervaneError(std::string(displayName(platform_)) + " is not available in this version of Mervane.");
}

}  // namespace mervane
