#pragma once

#include <filesystem>
#include <string_view>

#include "core/platform/media_library_reader.h"

namespace mervane {

// A media-library reader over the simulated Music app's library file (tools/music-app/README.md), so that
// the media-library reader and the scripts meet one library. The library playlist is the master playlist,
// listed first, when the file names its "libraryPersistentID"; without one there is no master playlist.
// Songs keep their "mediaKind" (a song when missing); their "duration" in seconds becomes the total time in
// milliseconds. Playlists are smart (kind 1), Genius (2), folders (3) or regular (0) and keep their
// "distinguishedKind". Opening throws std::runtime_error for another interface version than "1.1" or a file
// that cannot be read.
class JsonFileMediaLibraryReader final : public MediaLibraryReader {
 public:
  explicit JsonFileMediaLibraryReader(std::filesystem::path libraryPath)
      : libraryPath_(std::move(libraryPath)) {}

  MediaLibrary open(std::string_view apiVersion) const override;

 private:
  std::filesystem::path libraryPath_;
};

}  // namespace mervane
