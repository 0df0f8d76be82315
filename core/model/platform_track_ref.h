#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/date.h"
#include "core/model/json_codec.h"
#include "core/model/match_confidence.h"
#include "core/model/music_platform.h"

namespace mervane {

// An ISRC as the record initialisers store it: trimmed of white space and line breaks at both ends and
// upper-cased. A blank ISRC becomes the empty text, not an absent one.
std::optional<std::string> normalizedISRC(const std::optional<std::string>& isrc);

// A song's identity on one platform: the service's native id, what the service reports about the song,
// and how the tie to the working library was made.
struct PlatformTrackRef {
  MusicPlatform platform = MusicPlatform::appleMusic;
  std::string nativeID;
  std::optional<std::string> uri;
  std::string title;
  std::string artist;
  std::string album;
  std::int64_t durationMs = 0;
  std::optional<std::string> isrc;
  bool inLibrary = false;
  bool isFavorite = false;
  MatchConfidence confidence = MatchConfidence::unmatched;
  Date matchedAt{};

  PlatformTrackRef() = default;
  // Stores every argument unchanged except the ISRC, which is normalised (normalizedISRC).
  PlatformTrackRef(MusicPlatform platform, std::string nativeID, std::optional<std::string> uri, std::string title,
                   std::string artist, std::string album, std::int64_t durationMs, std::optional<std::string> isrc,
                   bool inLibrary, bool isFavorite, MatchConfidence confidence, Date matchedAt);

  friend bool operator==(const PlatformTrackRef&, const PlatformTrackRef&) = default;
};

// JSON: every non-optional field is required; "uri" and "isrc" may be missing. Reading stores the ISRC as
// written.
MERVANE_JSON_CODEC(PlatformTrackRef);

}  // namespace mervane
