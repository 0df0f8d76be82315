#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/date.h"
#include "core/model/json_codec.h"
#include "core/model/match_confidence.h"
#include "core/model/music_platform.h"

namespace mervane {

// An ISRC in its normalised form: trimmed of white space and line breaks at both ends and upper-cased. A
// blank ISRC becomes the empty text, not an absent one.
//
// The records that carry an ISRC (PlatformTrackRef, PlatformTrackSnapshot, Track, PortableTrackEntry) are
// plain aggregates, built with designated initializers, that store it as given; each has one factory,
// `static T normalized(T fields)`, which is the only way to build one with the ISRC normalised. Every
// member of a record carries an initialiser (`{}` at least) so that a designated initializer may leave
// any member out without a compiler warning.
std::optional<std::string> normalizedISRC(const std::optional<std::string>& isrc);

// A song's identity on one platform: the service's native id, what the service reports about the song,
// and how the tie to the working library was made.
struct PlatformTrackRef {
  MusicPlatform platform = MusicPlatform::appleMusic;
  std::string nativeID{};
  std::optional<std::string> uri{};
  std::string title{};
  std::string artist{};
  std::string album{};
  std::int64_t durationMs = 0;
  std::optional<std::string> isrc{};
  bool inLibrary = false;
  bool isFavorite = false;
  MatchConfidence confidence = MatchConfidence::unmatched;
  Date matchedAt{};

  // The given fields with the ISRC normalised (normalizedISRC), everything else unchanged.
  static PlatformTrackRef normalized(PlatformTrackRef fields);

  friend bool operator==(const PlatformTrackRef&, const PlatformTrackRef&) = default;
};

// JSON: every non-optional field is required; "uri" and "isrc" may be missing. Reading stores the ISRC as
// written; while a StoredTextBound lives, the texts read are cut to the bound.
MERVANE_JSON_CODEC(PlatformTrackRef);

}  // namespace mervane
