/*
 * Turns the text that Music app scripts print into an integer, a library snapshot or a
 * duplicate-removal report. Both JSON entry points take the same path: parsedObject insists on an
 * object at the root, then small readers fetch each member and fall back to a default when it is
 * absent or of another kind. A bad root is therefore the one content error that throws. The parsed
 * document lives in an arena local to the entry point, so readers may pass pointers into it, while
 * the returned structs must own their texts.
 */
#include "core/connectors/applemusic/music_app_replies.h"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/model/mervane_error.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

namespace json = boost::json;

// Gives null for an absent key. The readers below accept null, so lookups can be nested without a
// check in between.
const json::value* member(const json::object& object, std::string_view key) {
  return object.if_contains(key);
}

// Ids pass through here as well as titles, so two spellings of one text that differ only in
// composition compare equal afterwards.
std::optional<std::string> textOf(const json::value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const json::string& text = value->get_string();
  return toNFC(std::string_view(text.data(), text.size()));
}

std::string textOr(const json::object& object, std::string_view key) {
  return textOf(member(object, key)).value_or(std::string());
}

// A JSON number that is a whole number within 64 bits; 215400.0 counts, 215400.5 and true do not.
std::optional<std::int64_t> integerOf(const json::value* value) {
  if (value == nullptr) return std::nullopt;
  if (const std::int64_t* number = value->if_int64()) return *number;
  // Boost.JSON's parser falls back to the unsigned form when a whole number is too large for the
  // signed one, so 9223372036854775808 arrives here and yields nothing instead of wrapping to a
  // negative value.
  if (const std::uint64_t* number = value->if_uint64()) {
    if (*number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(*number);
    return std::nullopt;
  }
  // The range test must come before the cast, because converting an out-of-range double to an
  // integer is undefined. The lower bound is inclusive since -2^63 is exactly representable in
  // both types.
  if (const double* number = value->if_double()) {
    // 2^63 itself is out of range, so the upper bound is exclusive.
    if (std::isfinite(*number) && std::trunc(*number) == *number && *number >= -9223372036854775808.0 &&
        *number < 9223372036854775808.0)
      return static_cast<std::int64_t>(*number);
  }
  return std::nullopt;
}

bool booleanOr(const json::object& object, std::string_view key, bool fallback) {
  const json::value* value = member(object, key);
  if (value == nullptr || !value->is_bool()) return fallback;
  return value->get_bool();
}

// The array when it holds objects only; otherwise nothing.
const json::array* arrayOfObjects(const json::object& root, std::string_view key) {
  const json::value* value = member(root, key);
  if (value == nullptr || !value->is_array()) return nullptr;
  const json::array& array = value->get_array();
  // One element of another kind rejects the whole list. Callers rely on this when they call
  // get_object on each element without checking it.
  if (!std::all_of(array.begin(), array.end(),
                   [](const json::value& element) { return element.is_object(); }))
    return nullptr;
  return &array;
}

std::vector<std::string> textsOf(const json::value* value) {
  std::vector<std::string> texts;
  if (value == nullptr || !value->is_array()) return texts;
  const json::array& array = value->get_array();
  texts.reserve(array.size());
  for (const json::value& element : array) {
    std::optional<std::string> text = textOf(&element);
    // All or nothing: ["A", 2] gives an empty list, not ["A"], so a caller never gets a partly
    // read list. Order and repeats are kept.
    if (!text) return {};
    texts.push_back(std::move(*text));
  }
  return texts;
}

// The returned value keeps its storage in `arena`, so the caller must declare the arena first and
// let it outlive the value.
json::value parsedObject(std::string_view text, json::monotonic_resource& arena, const char* failure) {
  json::error_code error;
  // This overload reports malformed, empty or truncated text through `error` rather than by
  // throwing, which lets both kinds of failure end in the same MervaneError.
  json::value document = json::parse(text, error, &arena);
  if (error || !document.is_object()) throw MervaneError(failure);
  return document;
}

std::vector<PlatformTrackSnapshot> tracksOf(const json::object& root) {
  std::vector<PlatformTrackSnapshot> tracks;
  const json::array* objects = arrayOfObjects(root, "tracks");
  if (objects == nullptr) return tracks;
  tracks.reserve(objects->size());
  std::unordered_set<std::string> taken;
  taken.reserve(objects->size());
  for (const json::value& element : *objects) {
    const json::object& object = element.get_object();
    std::optional<std::string> id = textOf(member(object, "nativeID"));
    // The null test has to come first because insert dereferences the id. The set stores its own
    // copy, so the id can still be moved into the snapshot below.
    if (!id || !taken.insert(*id).second) continue;
    tracks.push_back(PlatformTrackSnapshot::normalized({
        .nativeID = std::move(*id),
        .title = textOr(object, "title"),
        .artist = textOr(object, "artist"),
        .album = textOr(object, "album"),
        .albumArtist = textOr(object, "albumArtist"),
        .durationMs = integerOf(member(object, "durationMs")).value_or(0),
        .year = integerOf(member(object, "year")),
        .genre = textOr(object, "genre"),
        .inLibrary = booleanOr(object, "inLibrary", true),
        .isFavorite = booleanOr(object, "isFavorite", false),
    }));
  }
  return tracks;
}

// Unlike tracks, playlists with a repeated id are all kept, and their track ids are not checked
// against the track list.
std::vector<PlatformPlaylistSnapshot> playlistsOf(const json::object& root, Date readAt) {
  std::vector<PlatformPlaylistSnapshot> playlists;
  const json::array* objects = arrayOfObjects(root, "playlists");
  if (objects == nullptr) return playlists;
  playlists.reserve(objects->size());
  for (const json::value& element : *objects) {
    const json::object& object = element.get_object();
    std::optional<std::string> id = textOf(member(object, "nativeID"));
    std::optional<std::string> name = textOf(member(object, "name"));
    if (!id || !name) continue;
    playlists.push_back(PlatformPlaylistSnapshot{
        .nativeID = std::move(*id),
        .name = std::move(*name),
        .trackNativeIDs = textsOf(member(object, "trackNativeIDs")),
        .isOwned = true,
        .updatedAt = readAt,
    });
  }
  return playlists;
}

}  // namespace

std::optional<std::int64_t> parseMusicAppInteger(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Only one sign was removed, so "+-5" leaves "-5" and fails here. Passing this test also proves
  // that `text` is not empty, which the call to front() below needs.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars reads a leading "-" but not a "+".
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value, 10);
  // The digits are already known to be well formed, so what is caught here is overflow. The minus
  // sign is parsed together with the digits, which lets -9223372036854775808 through although its
  // positive counterpart does not fit.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

PlatformSnapshot parseMusicAppLibraryOutput(std::string_view output, Date readAt) {
  // Everything parsed is dropped at the end of the call, so one arena serves the whole document.
  json::monotonic_resource arena;
  const json::value document = parsedObject(output, arena, "Could not parse Music.app library output.");
  const json::object& root = document.get_object();
  // An empty "libPID" text is still a text, so it does not become "local" and the account id ends
  // after the hyphen.
  return PlatformSnapshot{
      .platform = MusicPlatform::appleMusic,
      .accountID = "local-music-" + textOf(member(root, "libPID")).value_or("local"),
      .accountName = "Music.app on this computer",
      .capturedAt = readAt,
      .tracks = tracksOf(root),
      .playlists = playlistsOf(root, readAt),
  };
}

AppleMusicDuplicateRemovalReport parseMusicAppDuplicateRemovalReply(std::string_view reply) {
  json::monotonic_resource arena;
  const json::value document =
      parsedObject(reply, arena, "Unexpected response from Music.app while removing duplicates.");
  const json::object& root = document.get_object();
  // Each member is read on its own and nothing is cross-checked: {"removedCount": 1} reports one
  // removal with an empty id list.
  return AppleMusicDuplicateRemovalReport{
      .removedCount = integerOf(member(root, "removedCount")).value_or(0),
      .removedPersistentIDs = textsOf(member(root, "removedPersistentIDs")),
      .transferredFavorites = integerOf(member(root, "transferredFavorites")).value_or(0),
      .updatedPlaylists = integerOf(member(root, "updatedPlaylists")).value_or(0),
      .errors = textsOf(member(root, "errors")),
  };
}

}  // namespace mervane
