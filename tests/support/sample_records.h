#pragma once

// Small records the tests build again and again: a song with only the fields matching looks at, a
// service reference with an id and a link, and a set of service reads keyed by platform.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"
#include "core/model/platform_track_ref.h"
#include "core/model/track.h"

namespace mervane::test {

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

// The reads keyed by their platform; a later read of the same platform replaces an earlier one.
inline PlatformMap<PlatformSnapshot> snapshotsOf(std::vector<PlatformSnapshot> reads) {
  PlatformMap<PlatformSnapshot> map;
  for (PlatformSnapshot& read : reads) map.insert_or_assign(read.platform, std::move(read));
  return map;
}

}  // namespace mervane::test
