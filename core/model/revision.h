#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/date.h"
#include "core/model/json_codec.h"
#include "core/model/music_library.h"

namespace mervane {

// A saved library version without its library, as the history index lists it.
struct RevisionInfo {
  std::string id;  // 64 lower-case hexadecimal digits
  std::optional<std::string> parent;
  Date createdAt{};
  std::string message;
  std::int64_t changes = 0;  // change lines against the library it replaced

  friend bool operator==(const RevisionInfo&, const RevisionInfo&) = default;
};

// A saved library version: the complete working library after a change.
struct Revision {
  std::string id;
  std::optional<std::string> parent;
  Date createdAt{};
  std::string message;
  MusicLibrary library;
  std::int64_t changes = 0;

  RevisionInfo info() const { return RevisionInfo{id, parent, createdAt, message, changes}; }
};

// JSON: every field but "parent" is required; a revision file also reads as its info.
MERVANE_JSON_CODEC(RevisionInfo);
MERVANE_JSON_CODEC(Revision);

}  // namespace mervane
