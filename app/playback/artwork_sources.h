#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/connectors/http_client.h"
#include "core/model/track.h"

namespace mervane {

// Where the artwork fetcher finds a song's artwork. Both are called on the I/O pool, block while they work,
// end early (with none) once `stop` is requested, and never throw; none: nothing found.
struct ArtworkSources {
  // The raw image bytes of the first artwork of the Music app's song with this persistent id.
  std::function<std::optional<std::string>(const std::string& persistentID, std::stop_token stop)> musicApp;
  // The bytes of the catalogue's 300-pixel artwork of the first search result for the song.
  std::function<std::optional<std::string>(const std::string& artist, const std::string& album,
                                           const std::string& title, std::stop_token stop)>
      catalogue;
};

// What the program's sources are built from.
struct ArtworkSourceOptions {
  // The script runner that exports artwork from the Music app.
  std::string runnerPath;
  // Where the catalogue is searched (scheme and host), and the client that asks and downloads; none: the
  // catalogue finds nothing.
  std::string catalogueBase;
  std::shared_ptr<HttpClient> httpClient;
  // Where the export's temporary files go; empty: the system's temporary folder.
  std::string temporaryFolder;
};

// The Music app export and the catalogue look-up.
ArtworkSources makeArtworkSources(ArtworkSourceOptions options);

}  // namespace mervane
