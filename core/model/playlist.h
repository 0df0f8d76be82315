#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/model/date.h"
#include "core/model/json_codec.h"
#include "core/model/music_platform.h"

namespace mervane {

// A user playlist: its songs by working-library id in playback order (an id may repeat), and its native
// id on each platform.
struct Playlist {
  std::string id{};
  std::string name{};
  std::string summary{};
  std::vector<std::string> trackIDs{};
  PlatformMap<std::string> platformIDs{};
  std::optional<Date> updatedAt{};
  std::optional<bool> isPublic{};
  std::optional<bool> isCollaborative{};
  std::optional<std::string> artworkURL{};

  // The name trimmed of white space and line breaks; "Untitled Playlist" when nothing is left.
  std::string displayName() const;

  friend bool operator==(const Playlist&, const Playlist&) = default;
};

// JSON: "id" and "name" are required; a missing "summary", "trackIDs" or "platformIDs" reads as empty.
// Writing always writes those three. While a StoredTextBound lives, the texts read are cut to the bound.
MERVANE_JSON_CODEC(Playlist);

}  // namespace mervane
