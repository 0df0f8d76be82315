#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/date.h"
#include "core/model/json_codec.h"
#include "core/model/music_platform.h"
#include "core/model/platform_track_ref.h"

namespace mervane {

// One song of the working library, with at most one reference per platform. The key under which a
// reference is stored is expected to equal the reference's own platform; readers go by the key.
struct Track {
  std::string id{};
  std::string title{};
  std::string artist{};
  std::string album{};
  std::string albumArtist{};
  std::int64_t durationMs = 0;  // 0 or less: the duration is missing
  std::optional<std::int64_t> year{};
  std::string genre{};
  std::optional<std::int64_t> trackNumber{};
  std::optional<std::int64_t> discNumber{};
  std::optional<std::string> isrc{};
  bool inLibrary = false;
  bool isFavorite = false;
  std::optional<Date> dateAdded{};
  PlatformMap<PlatformTrackRef> platformRefs{};

  // The given fields with the ISRC normalised (normalizedISRC), everything else unchanged.
  static Track normalized(Track fields);

  // The artist trimmed of white space and line breaks; "Unknown Artist" when nothing is left.
  std::string displayArtist() const;
  // The title trimmed the same way; "Untitled Track" when nothing is left.
  std::string displayTitle() const;
  // "m:ss" with minutes counting past 59; "--:--" when the duration is missing.
  std::string formattedDuration() const;
  // True when there is a reference for the platform with a non-empty native id.
  bool isPresent(MusicPlatform on) const;

  friend bool operator==(const Track&, const Track&) = default;
};

// JSON: every non-optional field is required; "year", "trackNumber", "discNumber", "isrc" and
// "dateAdded" may be missing. Reading stores the ISRC as written; while a StoredTextBound lives, the texts
// read are cut to the bound.
MERVANE_JSON_CODEC(Track);

// True exactly when the text is 16 ASCII hexadecimal digits: the form of a Music app persistent id that
// may be handed to the Music app.
bool isValidApplePersistentID(std::string_view text);

}  // namespace mervane
