#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/date.h"
#include "core/model/json_codec.h"
#include "core/model/raw_value_enum.h"
#include "core/model/track.h"

namespace mervane {

// The portable playlist file formats. The raw value is also the id; the file extension is the raw value
// in lower case.
enum class PlaylistTransferFormat { m3u8, csv, json };

inline constexpr std::array<PlaylistTransferFormat, 3> kAllPlaylistTransferFormats = {
    PlaylistTransferFormat::m3u8, PlaylistTransferFormat::csv, PlaylistTransferFormat::json};

template <>
struct RawValues<PlaylistTransferFormat> {
  static constexpr std::string_view kTypeName = "PlaylistTransferFormat";
  static constexpr std::array<std::pair<PlaylistTransferFormat, std::string_view>, 3> kTable{{
      {PlaylistTransferFormat::m3u8, "M3U8"},
      {PlaylistTransferFormat::csv, "CSV"},
      {PlaylistTransferFormat::json, "JSON"},
  }};
};

constexpr std::string_view fileExtension(PlaylistTransferFormat format) {
  switch (format) {
    case PlaylistTransferFormat::m3u8:
      return "m3u8";
    case PlaylistTransferFormat::csv:
      return "csv";
    case PlaylistTransferFormat::json:
      return "json";
  }
  return {};
}

// One song as it travels in a playlist file. `durationMs` is 0 when the length is missing; `uri` is a
// service's address or native id of the song, or the location line of an M3U file.
struct PortableTrackEntry {
  std::string title{};
  std::string artist{};
  std::string album{};
  std::int64_t durationMs = 0;
  std::optional<std::int64_t> year{};
  std::string genre{};
  std::optional<std::string> isrc{};
  bool isFavorite = false;
  std::optional<std::string> uri{};

  // The given fields with the ISRC normalised (normalizedISRC), everything else unchanged.
  static PortableTrackEntry normalized(PortableTrackEntry fields);
  // The entry of a working-library song: its fields copied unchanged, its ISRC normalised, and as `uri`
  // the address of its first Spotify, Tidal, Qobuz, Deezer or YouTube Music reference that has one, else
  // the native id of its Apple Music reference. Never fails.
  static PortableTrackEntry fromTrack(const Track& track);

  friend bool operator==(const PortableTrackEntry&, const PortableTrackEntry&) = default;
};

// The content of a JSON playlist file: one playlist with its songs in playlist order.
struct PortablePlaylistBundle {
  std::int64_t formatVersion = 1;
  std::string name{};
  std::string summary{};
  std::optional<bool> isPublic{};
  std::optional<bool> isCollaborative{};
  std::optional<std::string> artworkURL{};
  Date exportedAt{};
  std::vector<PortableTrackEntry> tracks{};

  friend bool operator==(const PortablePlaylistBundle&, const PortablePlaylistBundle&) = default;
};

// JSON: "year", "isrc" and "uri" may be missing or null, every other key is required. Reading keeps the
// values as written (an ISRC is not normalised).
MERVANE_JSON_CODEC(PortableTrackEntry);
// JSON: "isPublic", "isCollaborative" and "artworkURL" may be missing or null, every other key is
// required; any "formatVersion" reads.
MERVANE_JSON_CODEC(PortablePlaylistBundle);

}  // namespace mervane
