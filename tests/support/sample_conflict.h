#pragma once

// One conflict as the review of a merge shows it: a song a favourite here and not on Spotify.
#include "core/engine/merge_outcome.h"

namespace mervane::test {

inline MergeConflict favoriteConflictWithSpotify() {
  return MergeConflict{
      .id = "fav::t1",
      .trackID = "t1",
      .playlistID = std::nullopt,
      .title = "Night Drive",
      .reason = "Favorite state differs",
      .options = {
          ConflictOption{.id = "local", .sourceLabel = "Mervane Library", .summary = "Keep as a favorite"},
          ConflictOption{.id = "spotify",
                         .sourceLabel = "Spotify",
                         .platform = MusicPlatform::spotify,
                         .summary = "Not a favorite on Spotify"}}};
}

}  // namespace mervane::test
