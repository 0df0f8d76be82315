#pragma once

#include <string>

#include "core/model/json_codec.h"
#include "core/model/music_platform.h"

namespace mervane {

// One working-library song that a connector found no copy of, or could not resolve, on its platform.
struct UnmatchedTrackReport {
  MusicPlatform platform = MusicPlatform::appleMusic;
  std::string trackID;  // the working-library song
  std::string title;    // display title at the time of the run
  std::string artist;   // display artist
  std::string album;
  std::string reason;  // in the connector's words

  // "<platform raw value>::<trackID>": the same for every report of one song on one platform.
  std::string id() const;

  friend bool operator==(const UnmatchedTrackReport&, const UnmatchedTrackReport&) = default;
};

// JSON: "platform" (raw value), "trackID", "title", "artist", "album" and "reason", all required.
MERVANE_JSON_CODEC(UnmatchedTrackReport);

}  // namespace mervane
