#pragma once

#include "core/model/json_codec.h"

namespace mervane {

// Which parts of a library a sync or an import touches.
struct SyncScope {
  bool libraryTracks = false;
  bool playlists = false;
  bool favorites = false;

  // True exactly when all three flags are false.
  bool isEmpty() const { return !libraryTracks && !playlists && !favorites; }

  friend bool operator==(const SyncScope&, const SyncScope&) = default;
};

// JSON: an object with exactly "favorites", "libraryTracks" and "playlists"; all three are required.
MERVANE_JSON_CODEC(SyncScope);

}  // namespace mervane
