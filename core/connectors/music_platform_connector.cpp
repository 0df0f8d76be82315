/*
 * Supplies the connector base's shared behaviour: a snapshot read that bounds its texts, and a
 * candidate search that finds nothing unless overridden.
 */
#include "core/connectors/music_platform_connector.h"

#include "core/model/text_bounds.h"

namespace mervane {

MusicPlatformConnector::~MusicPlatformConnector() = default;

BoundedSnapshot MusicPlatformConnector::readSnapshot(const PlatformSettings& settings,
                                                     std::stop_token stop) const {
  // Created before the fetch because song texts are already cut while fetchSnapshot builds their
  // records.
  const ShortenedTextTally tally;
  PlatformSnapshot snapshot = fetchSnapshot(settings, std::move(stop));
  const std::int64_t shortened = boundTexts(snapshot, tally);
  return {std::move(snapshot), shortened};
}

std::vector<PlatformTrackSnapshot> MusicPlatformConnector::searchCandidates(
    const std::string& /*query*/, std::int64_t /*limit*/, const PlatformSettings& /*settings*/,
    std::stop_token /*stop*/) const {
  return {};
}

}  // namespace mervane
