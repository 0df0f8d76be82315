#pragma once

// Small records the tests build again and again: a song with only the fields matching looks at, a
// service reference with an id and a link, a set of service reads keyed by platform, a duplicate group,
// and the two flags of a song on its account for builders that take both.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/duplicate_group.h"
#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"
#include "core/model/platform_track_ref.h"
#include "core/model/track.h"

namespace mervane::test {

// Saved in the library, marked favourite, both or neither (a song held only because a playlist lists it),
// so that call sites name the flags they set: `{.inLibrary = true}`.
struct SongFlags {
  bool inLibrary = false;
  bool isFavorite = false;
};

// Not normalised, so that an ISRC keeps the letter case a decoded file may hold.
inline Track song(std::string id, std::string title, std::string artist, std::int64_t durationMs,
                  std::optional<std::string> isrc = std::nullopt) {
  return Track{.id = std::move(id),
               .title = std::move(title),
               .artist = std::move(artist),
               .durationMs = durationMs,
               .isrc = std::move(isrc)};
}

inline PlatformTrackRef ref(MusicPlatform platform, std::string nativeID, std::optional<std::string> uri) {
  return PlatformTrackRef{.platform = platform, .nativeID = std::move(nativeID), .uri = std::move(uri)};
}

// The reads keyed by their platform; a later read of the same platform replaces an earlier one.
inline PlatformMap<PlatformSnapshot> snapshotsOf(std::vector<PlatformSnapshot> reads) {
  PlatformMap<PlatformSnapshot> map;
  for (PlatformSnapshot& read : reads)
    map.insert_or_assign(read.platform, std::move(read));
  return map;
}

// A group of copies of one song: `keepID` is the copy kept, `members` every copy (the kept one too).
inline DuplicateGroup groupOf(std::string id, std::string keepID, std::vector<std::string> members) {
  DuplicateGroup group;
  group.id = std::move(id);
  group.keepID = std::move(keepID);
  group.trackIDs = std::move(members);
  return group;
}

}  // namespace mervane::test
