#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/json_codec.h"
#include "core/model/music_platform.h"
#include "core/model/raw_value_enum.h"
#include "core/model/text_hash.h"
#include "core/model/track.h"

namespace mervane {

// What a smart playlist rule tests.
enum class SmartRuleField {
  genre,
  artist,
  album,
  yearMin,
  yearMax,
  durationMinSeconds,
  durationMaxSeconds,
  presentOn,
  missingOn,
  isFavorite,
  unmatched
};

inline constexpr std::array<SmartRuleField, 11> kAllSmartRuleFields = {SmartRuleField::genre,
                                                                       SmartRuleField::artist,
                                                                       SmartRuleField::album,
                                                                       SmartRuleField::yearMin,
                                                                       SmartRuleField::yearMax,
                                                                       SmartRuleField::durationMinSeconds,
                                                                       SmartRuleField::durationMaxSeconds,
                                                                       SmartRuleField::presentOn,
                                                                       SmartRuleField::missingOn,
                                                                       SmartRuleField::isFavorite,
                                                                       SmartRuleField::unmatched};

template <>
struct RawValues<SmartRuleField> {
  static constexpr std::string_view kTypeName = "SmartRuleField";
  static constexpr std::array<std::pair<SmartRuleField, std::string_view>, 11> kTable{{
      {SmartRuleField::genre, "genre"},
      {SmartRuleField::artist, "artist"},
      {SmartRuleField::album, "album"},
      {SmartRuleField::yearMin, "yearMin"},
      {SmartRuleField::yearMax, "yearMax"},
      {SmartRuleField::durationMinSeconds, "durationMinSeconds"},
      {SmartRuleField::durationMaxSeconds, "durationMaxSeconds"},
      {SmartRuleField::presentOn, "presentOn"},
      {SmartRuleField::missingOn, "missingOn"},
      {SmartRuleField::isFavorite, "isFavorite"},
      {SmartRuleField::unmatched, "unmatched"},
  }};
};

// The label of the field in the rule editor.
std::string_view displayName(SmartRuleField field);

// One rule. Every rule carries all value slots; only the slot of its field is read.
struct SmartPlaylistRule {
  std::string id;
  SmartRuleField field = SmartRuleField::genre;
  std::string textValue;
  std::int64_t intValue = 0;
  bool boolValue = true;
  MusicPlatform platformValue = MusicPlatform::spotify;

  // Whether the song passes. Text rules are case-insensitive substring tests under the user's locale (an
  // empty or blank text passes every song); durations compare milliseconds with seconds × 1000, which
  // saturates instead of overflowing.
  bool matches(const Track& track, const TextSet& unmatchedTrackIDs) const;
  // One line describing the rule.
  std::string summary() const;

  friend bool operator==(const SmartPlaylistRule&, const SmartPlaylistRule&) = default;
};

// A named list of rules that selects songs of the working library.
struct SmartPlaylist {
  std::string id;
  std::string name;
  bool matchAll = true;
  std::vector<SmartPlaylistRule> rules;

  // The trimmed name; "Untitled Smart Playlist" when nothing is left.
  std::string displayName() const;
  // The songs that pass (every rule, or at least one), in the given order; all songs when there are no
  // rules.
  std::vector<Track> evaluate(const std::vector<Track>& tracks, const TextSet& unmatchedTrackIDs) const;
  // The same selection without copying the songs.
  std::vector<const Track*> evaluate(const std::vector<const Track*>& tracks,
                                     const TextSet& unmatchedTrackIDs) const;

  // "Missing on Spotify", "Electronic Favorites" and "2010 and Newer", with fixed ids and fresh rule ids.
  static std::vector<SmartPlaylist> builtInPresets();

  friend bool operator==(const SmartPlaylist&, const SmartPlaylist&) = default;
};

// JSON: every key is required. While a StoredTextBound lives, the name and rule texts read are cut to the
// bound.
MERVANE_JSON_CODEC(SmartPlaylistRule);
MERVANE_JSON_CODEC(SmartPlaylist);

}  // namespace mervane
