#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/json_codec.h"
#include "core/model/raw_value_enum.h"

namespace mervane {

// Copies inside one album, or one song spread over several albums or editions.
enum class DuplicateKind { sameAlbum, crossAlbum };

inline constexpr std::array<DuplicateKind, 2> kAllDuplicateKinds = {DuplicateKind::sameAlbum,
                                                                    DuplicateKind::crossAlbum};

template <>
struct RawValues<DuplicateKind> {
  static constexpr std::string_view kTypeName = "DuplicateKind";
  static constexpr std::array<std::pair<DuplicateKind, std::string_view>, 2> kTable{{
      {DuplicateKind::sameAlbum, "sameAlbum"},
      {DuplicateKind::crossAlbum, "crossAlbum"},
  }};
};

constexpr std::string_view displayName(DuplicateKind kind) {
  return kind == DuplicateKind::sameAlbum ? "Same Album" : "Cross-Album / Deluxe";
}

// One cluster of copies and the song to keep. Built by TrackMatcher::duplicateGroups.
struct DuplicateGroup {
  std::string id;
  std::string keepID;
  std::vector<std::string> trackIDs;  // when built, in preference order (the first is keepID)
  std::string reason;
  DuplicateKind kind = DuplicateKind::sameAlbum;

  // trackIDs without keepID, in order: the copies a clean-up removes.
  std::vector<std::string> extraIDs() const;
  // A copy keeping `id` instead, when it is another member; otherwise this group unchanged.
  DuplicateGroup keeping(const std::optional<std::string>& id) const;

  friend bool operator==(const DuplicateGroup&, const DuplicateGroup&) = default;
};

}  // namespace mervane
