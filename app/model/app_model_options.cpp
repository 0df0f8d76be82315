/*
 * Builds the connector map that a model uses when its options name no other factory. Each platform
 * first gets an UnavailableConnector, then the real connectors replace these placeholders, all
 * built over the same keychain store.
 */
#include "app/model/app_model_options.h"

#include "app/model/unavailable_connector.h"
#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/connectors/deezer/deezer_connector.h"
#include "core/connectors/qobuz/qobuz_connector.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "core/connectors/tidal/tidal_connector.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"

namespace mervane {

StoredConnectors defaultConnectors(const KeychainStore& keychain) {
  StoredConnectors connectors;
  // Filling the map from the full platform list first means that a lookup finds a connector even
  // for a platform with no real one below.
  for (const MusicPlatform platform : kAllMusicPlatforms)
    connectors.emplace(platform, std::make_shared<UnavailableConnector>(platform));
  // insert_or_assign is needed here, because emplace would leave the placeholder in place.
  connectors.insert_or_assign(MusicPlatform::appleMusic, std::make_shared<AppleMusicConnector>(keychain));
  connectors.insert_or_assign(MusicPlatform::spotify, std::make_shared<SpotifyConnector>(keychain));
  connectors.insert_or_assign(MusicPlatform::tidal, std::make_shared<TidalConnector>(keychain));
  connectors.insert_or_assign(MusicPlatform::qobuz, std::make_shared<QobuzConnector>(keychain));
  connectors.insert_or_assign(MusicPlatform::deezer, std::make_shared<DeezerConnector>(keychain));
  connectors.insert_or_assign(MusicPlatform::youtubeMusic, std::make_shared<YouTubeMusicConnector>(keychain));
  return connectors;
}

}  // namespace mervane
