#pragma once

// Small records the tests build again and again: a song with only the fields matching looks at, and a
// service reference with an id and a link.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/model/music_platform.h"
#include "core/model/platform_track_ref.h"
#include "core/model/track.h"

namespace mervane::samples {

// Fields are set directly so that an ISRC keeps the letter case a decoded file may hold.
inline Track song(std::string id, std::string title, std::string artist, std::int64_t durationMs,
                  std::optional<std::string> isrc = std::nullopt) {
  Track track;
  track.id = std::move(id);
  track.title = std::move(title);
  track.artist = std::move(artist);
  track.durationMs = durationMs;
  track.isrc = std::move(isrc);
  return track;
}

inline PlatformTrackRef ref(MusicPlatform platform, std::string nativeID, std::optional<std::string> uri) {
  PlatformTrackRef r;
  r.platform = platform;
  r.nativeID = std::move(nativeID);
  r.uri = std::move(uri);
  return r;
}

}  // namespace mervane::samples
