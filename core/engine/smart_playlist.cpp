/*
 * Decides which songs a smart playlist selects, describes its rules in words and stores playlists
 * as JSON. The evaluate overloads share one loop, which asks matches about each song and rule; the
 * overload for song values wraps the one for pointers. A rule's field chooses the test in matches,
 * the wording in summary and the label in displayName, so a new field needs a case in all three.
 * The set of unmatched song ids comes from the caller and is handed through unchanged.
 */
#include "core/engine/smart_playlist.h"

#include <limits>

#include "core/model/json.h"
#include "core/model/text_bounds.h"
#include "core/model/unicode_text.h"
#include "core/model/uuid.h"

namespace mervane {

std::string_view displayName(SmartRuleField field) {
  switch (field) {
    case SmartRuleField::genre:
      return "Genre contains";
    case SmartRuleField::artist:
      return "Artist contains";
    case SmartRuleField::album:
      return "Album contains";
    case SmartRuleField::yearMin:
      return "Year is at least";
    case SmartRuleField::yearMax:
      return "Year is at most";
    case SmartRuleField::durationMinSeconds:
      return "Duration at least (sec)";
    case SmartRuleField::durationMaxSeconds:
      return "Duration at most (sec)";
    case SmartRuleField::presentOn:
      return "Available on service";
    case SmartRuleField::missingOn:
      return "Missing from service";
    case SmartRuleField::isFavorite:
      return "Favorite status";
    case SmartRuleField::unmatched:
      return "Unmatched in last sync";
  }
  // Reached just for a value outside the enumeration, since each named field returns above.
  return {};
}

namespace {

// Compares with the limit before multiplying, because signed overflow is undefined. The largest
// value converted exactly is 9223372036854775 seconds, giving 9223372036854775000 ms; one second
// more returns the maximum instead.
std::int64_t millisecondsOf(std::int64_t seconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (seconds > kMax / 1000) return kMax;
  if (seconds < kMin / 1000) return kMin;
  return seconds * 1000;
}

// Trims the rule text but not the song's value. The check for empty text comes first, so a blank
// rule also passes a song whose field is empty.
bool containsText(const std::string& value, const std::string& wanted) {
  const std::string_view text = trimmingWhitespaceAndNewlines(wanted);
  return text.empty() || localizedCaseInsensitiveContains(value, text);
}

}  // namespace

bool SmartPlaylistRule::matches(const Track& track, const TextSet& unmatchedTrackIDs) const {
  switch (field) {
    case SmartRuleField::genre:
      return containsText(track.genre, textValue);
    case SmartRuleField::artist:
      return containsText(track.artist, textValue);
    case SmartRuleField::album:
      return containsText(track.album, textValue);
    case SmartRuleField::yearMin:
      // A song without a year fails both year rules, however wide the limit is.
      return track.year && *track.year >= intValue;
    case SmartRuleField::yearMax:
      return track.year && *track.year <= intValue;
    case SmartRuleField::durationMinSeconds:
      // A missing length counts as 0 here, so it passes when the limit is 0 or negative and fails
      // from 1 second up.
      return track.durationMs >= millisecondsOf(intValue);
    case SmartRuleField::durationMaxSeconds:
      // The lower bound of 1 keeps songs of missing length out of "at most" rules. With 180
      // seconds the accepted range is 1 to 180000 ms, and with 0 seconds nothing passes.
      return track.durationMs >= 1 && track.durationMs <= millisecondsOf(intValue);
    case SmartRuleField::presentOn:
      return track.isPresent(platformValue);
    case SmartRuleField::missingOn:
      return !track.isPresent(platformValue);
    case SmartRuleField::isFavorite:
      return track.isFavorite == boolValue;
    case SmartRuleField::unmatched:
      // Comparing with boolValue lets one field serve both ways: true selects the ids in the set,
      // false selects the rest.
      return unmatchedTrackIDs.contains(track.id) == boolValue;
  }
  return false;
}

// Shows the stored values as they are: the text is not trimmed and seconds are not limited, unlike
// in matches.
std::string SmartPlaylistRule::summary() const {
  const std::string number = std::to_string(intValue);
  switch (field) {
    case SmartRuleField::genre:
      return "Genre contains \u201C" + textValue + "\u201D";
    case SmartRuleField::artist:
      return "Artist contains \u201C" + textValue + "\u201D";
    case SmartRuleField::album:
      return "Album contains \u201C" + textValue + "\u201D";
    case SmartRuleField::yearMin:
      return "Year \u2265 " + number;
    case SmartRuleField::yearMax:
      return "Year \u2264 " + number;
    case SmartRuleField::durationMinSeconds:
      return "Duration \u2265 " + number + "s";
    case SmartRuleField::durationMaxSeconds:
      return "Duration \u2264 " + number + "s";
    case SmartRuleField::presentOn:
      return "On " + std::string(mervane::displayName(platformValue));
    case SmartRuleField::missingOn:
      return "Missing on " + std::string(mervane::displayName(platformValue));
    case SmartRuleField::isFavorite:
      return boolValue ? "Is Favorite" : "Not Favorite";
    case SmartRuleField::unmatched:
      return boolValue ? "Unmatched in Sync" : "Matched in Sync";
  }
  return {};
}

std::string SmartPlaylist::displayName() const {
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(name);
  return std::string(trimmed.empty() ? std::string_view("Untitled Smart Playlist") : trimmed);
}

// The result points at the caller's songs, so they must outlive it. With rules present each
// pointer is dereferenced and must not be null.
std::vector<const Track*> SmartPlaylist::evaluate(const std::vector<const Track*>& tracks,
                                                  const TextSet& unmatchedTrackIDs) const {
  // Needed for match-any playlists, where the loop below would otherwise select nothing when there
  // are no rules.
  if (rules.empty()) return tracks;
  std::vector<const Track*> selected;
  for (const Track* track : tracks) {
    // One loop serves both modes by looking for the first rule that settles the result. With
    // matchAll the song starts as passing and the first failing rule drops it; without it the song
    // starts as failing and the first passing rule lets it in.
    bool passes = matchAll;
    for (const SmartPlaylistRule& rule : rules) {
      if (rule.matches(*track, unmatchedTrackIDs) != matchAll) {
        passes = !matchAll;
        break;
      }
    }
    if (passes) selected.push_back(track);
  }
  return selected;
}

std::vector<Track> SmartPlaylist::evaluate(const std::vector<Track>& tracks,
                                           const TextSet& unmatchedTrackIDs) const {
  std::vector<const Track*> all;
  all.reserve(tracks.size());
  for (const Track& track : tracks)
    all.push_back(&track);
  std::vector<Track> selected;
  // The argument is a vector of pointers, so this calls the other overload and not itself. The
  // pointers refer to the unchanged input while the selected songs are copied.
  for (const Track* track : evaluate(all, unmatchedTrackIDs))
    selected.push_back(*track);
  return selected;
}

std::vector<SmartPlaylist> SmartPlaylist::builtInPresets() {
  // Gives each rule a new id and neutral values, so a preset sets just the slots that matter to
  // it. The values are positional and must follow the member order of SmartPlaylistRule.
  auto rule = [](SmartRuleField field) {
    return SmartPlaylistRule{lowercased(randomUUID()), field, "", 0, true, MusicPlatform::spotify};
  };
  SmartPlaylistRule missing = rule(SmartRuleField::missingOn);
  missing.platformValue = MusicPlatform::spotify;
  SmartPlaylistRule electronic = rule(SmartRuleField::genre);
  electronic.textValue = "Electronic";
  SmartPlaylistRule favorite = rule(SmartRuleField::isFavorite);
  favorite.boolValue = true;
  SmartPlaylistRule recent = rule(SmartRuleField::yearMin);
  recent.intValue = 2010;
  // These ids are fixed, so every call returns playlists with the same identity although their
  // rule ids differ.
  return {SmartPlaylist{"smart-missing-spotify", "Missing on Spotify", true, {missing}},
          SmartPlaylist{"smart-electronic-favs", "Electronic Favorites", true, {electronic, favorite}},
          SmartPlaylist{"smart-2010s-plus", "2010 and Newer", true, {recent}}};
}

void JsonCodec<SmartPlaylistRule>::encode(JsonWriter& w, const SmartPlaylistRule& rule) {
  w.beginObject();
  w.field("boolValue", rule.boolValue);
  w.field("field", rule.field);
  w.field("id", rule.id);
  w.field("intValue", rule.intValue);
  w.field("platformValue", rule.platformValue);
  w.field("textValue", rule.textValue);
  w.endObject();
}

SmartPlaylistRule JsonCodec<SmartPlaylistRule>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  SmartPlaylistRule rule;
  rule.boolValue = r.required<bool>("boolValue");
  rule.field = r.required<SmartRuleField>("field");
  rule.id = r.required<std::string>("id");
  rule.intValue = r.required<std::int64_t>("intValue");
  rule.platformValue = r.required<MusicPlatform>("platformValue");
  rule.textValue = r.required<std::string>("textValue");
  // Applied to the text alone; the id is kept in full.
  StoredTextBound::apply(rule.textValue);
  return rule;
}

void JsonCodec<SmartPlaylist>::encode(JsonWriter& w, const SmartPlaylist& playlist) {
  w.beginObject();
  w.field("id", playlist.id);
  w.field("matchAll", playlist.matchAll);
  w.field("name", playlist.name);
  w.field("rules", playlist.rules);
  w.endObject();
}

SmartPlaylist JsonCodec<SmartPlaylist>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  SmartPlaylist playlist;
  playlist.id = r.required<std::string>("id");
  playlist.matchAll = r.required<bool>("matchAll");
  playlist.name = r.required<std::string>("name");
  StoredTextBound::apply(playlist.name);
  // The rules are read within this call, so a bound that is active for the name also covers their
  // texts.
  playlist.rules = r.required<std::vector<SmartPlaylistRule>>("rules");
  return playlist;
}

}  // namespace mervane
