#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/model/app_model_options.h"
#include "core/connectors/deezer/deezer_connector.h"
#include "core/connectors/http_client.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "core/connectors/tidal/tidal_connector.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"

namespace mervane::test {

// The real Spotify connector over `keychain`, signing in against a fake service at `baseURL` and listening
// for the browser on `port` (a port of the test's own: the real one may be busy on a shared machine).
inline std::shared_ptr<SpotifyConnector> spotifySigningInAt(const KeychainStore& keychain,
                                                            const std::string& baseURL, std::uint16_t port) {
  SpotifyConnector::Environment spotify;
  spotify.accountsBaseURL = spotify.webAPIBaseURL = baseURL;
  spotify.httpClient = std::make_shared<CurlHttpClient>();
  spotify.loopbackPort = port;
  return std::make_shared<SpotifyConnector>(keychain, spotify);
}

// The real YouTube Music connector over `keychain`, its Google sign-in and Data API at `baseURL`.
inline std::shared_ptr<YouTubeMusicConnector> youtubeSigningInAt(const KeychainStore& keychain,
                                                                 const std::string& baseURL,
                                                                 std::uint16_t port) {
  YouTubeMusicConnector::Environment youtube;
  youtube.googleAuthorizationBaseURL = youtube.googleTokenBaseURL = youtube.dataAPIBaseURL = baseURL;
  youtube.httpClient = std::make_shared<CurlHttpClient>();
  youtube.loopbackPort = port;
  return std::make_shared<YouTubeMusicConnector>(keychain, youtube);
}

// The real Tidal connector over `keychain`, signing in against a fake service at `baseURL` and listening for
// the browser on `port`.
inline std::shared_ptr<TidalConnector> tidalSigningInAt(const KeychainStore& keychain,
                                                        const std::string& baseURL, std::uint16_t port) {
  TidalConnector::Environment tidal;
  tidal.authorizationBaseURL = tidal.tokenBaseURL = tidal.apiBaseURL = baseURL;
  tidal.httpClient = std::make_shared<CurlHttpClient>();
  tidal.loopbackPort = port;
  return std::make_shared<TidalConnector>(keychain, tidal);
}

// The real Tidal connector over `keychain` whose services answer nowhere: its sign-ins are stopped before a
// browser would get there.
inline std::shared_ptr<TidalConnector> tidalAnsweringNowhere(const KeychainStore& keychain,
                                                             std::uint16_t port) {
  TidalConnector::Environment tidal;
  tidal.authorizationBaseURL = tidal.tokenBaseURL = tidal.apiBaseURL = "http://127.0.0.1:9";
  tidal.httpClient = std::make_shared<CurlHttpClient>();
  tidal.loopbackPort = port;
  return std::make_shared<TidalConnector>(keychain, tidal);
}

// The real Deezer connector over `keychain`, looking accounts up on a fake service at `baseURL`.
inline std::shared_ptr<DeezerConnector> deezerAt(const KeychainStore& keychain, const std::string& baseURL) {
  DeezerConnector::Environment deezer;
  deezer.apiBaseURL = baseURL;
  deezer.httpClient = std::make_shared<CurlHttpClient>();
  return std::make_shared<DeezerConnector>(keychain, deezer);
}

}  // namespace mervane::test
