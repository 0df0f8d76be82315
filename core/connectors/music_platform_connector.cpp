#include "core/connectors/music_platform_connector.h"

namespace mervane {

MusicPlatformConnector::~MusicPlatformConnector() = default;

std::vector<PlatformTrackSnapshot> MusicPlatformConnector::searchCandidates(
    const std::string& /*query*/, std::int64_t /*limit*/, const PlatformSettings& /*settings*/,
    std::stop_token /*stop*/) const {
  return {};
}

}  // namespace mervane
