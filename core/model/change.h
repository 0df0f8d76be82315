#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/model/json_codec.h"
#include "core/model/raw_value_enum.h"

namespace mervane {

// One line of a human-readable change list. Equality compares all four fields, not the id alone.
struct Change {
  // What happened; the raw value of each case is also its display text.
  enum class Kind {
    added,
    removed,
    updated,
    favorited,
    unfavorited,
    playlistCreated,
    playlistUpdated,
    playlistDeleted,
    wiped
  };

  std::string id;
  Kind kind = Kind::updated;
  std::string title;
  std::string detail;

  friend bool operator==(const Change&, const Change&) = default;
};

template <>
struct RawValues<Change::Kind> {
  static constexpr std::string_view kTypeName = "Change.Kind";
  static constexpr std::array<std::pair<Change::Kind, std::string_view>, 9> kTable{{
      {Change::Kind::added, "Added"},
      {Change::Kind::removed, "Removed"},
      {Change::Kind::updated, "Updated"},
      {Change::Kind::favorited, "Favorited"},
      {Change::Kind::unfavorited, "Unfavorited"},
      {Change::Kind::playlistCreated, "Playlist Created"},
      {Change::Kind::playlistUpdated, "Playlist Updated"},
      {Change::Kind::playlistDeleted, "Playlist Deleted"},
      {Change::Kind::wiped, "Wiped"},
  }};
};

// JSON: "detail", "id", "kind" (the display text) and "title", all required.
MERVANE_JSON_CODEC(Change);

}  // namespace mervane
