#include "app/model/app_model_options.h"

#include "app/model/unavailable_connector.h"

namespace mervane {

StoredConnectors defaultConnectors(const KeychainStore&) {
  StoredConnectors connectors;
  for (const MusicPlatform platform : kAllMusicPlatforms)
    connectors.emplace(platform, std::make_shared<UnavailableConnector>(platform));
  return connectors;
}

}  // namespace mervane
