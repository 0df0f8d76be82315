#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/engine/track_matcher.h"
#include "core/model/json_codec.h"
#include "core/model/platform_track_ref.h"
#include "core/model/track.h"

namespace mervane {

// Remembers, per service, which service song a library song was matched to, including the user's pinned
// matches. Keys start with the platform's raw value:
//   "<platform>::pinned::<track id>"
//   "<platform>::isrc::<ISRC upper-cased>"
//   "<platform>::key::<canonical key>::<duration bucket>"
//   "<platform>::key::<canonical key>"
// A plain value: whoever holds a copy changes only that copy.
struct MatchCache {
  std::map<std::string, PlatformTrackRef> entries;

  // The remembered service song for the library song on the platform: pinned, then ISRC (both trusted),
  // then the bucketed or else the plain key, checked against the song's ISRC and duration.
  std::optional<PlatformTrackRef> lookup(const Track& track, MusicPlatform platform,
                                         const TrackMatcher& matcher) const;
  // Records an automatic match under the ISRC and key entries of the reference's platform.
  void store(const PlatformTrackRef& ref, const Track& track);
  // Records a manual match: the pinned entry, then everything store writes.
  void pin(const PlatformTrackRef& ref, const Track& track);
  // Forgets every entry of the platform.
  void removeAll(MusicPlatform platform);
  // The platform's entries alone: all that lookup, store and pin touch for that platform.
  MatchCache entriesOf(MusicPlatform platform) const;
  // Takes `cache`'s entries in place of the platform's (the platform's entries it lacks go; the others
  // stay). Whether anything changed.
  bool replaceEntriesOf(MusicPlatform platform, MatchCache cache);

  friend bool operator==(const MatchCache&, const MatchCache&) = default;
};

// JSON: {"entries": {key: PlatformTrackRef, ...}}; "entries" is required.
MERVANE_JSON_CODEC(MatchCache);

}  // namespace mervane
