#include "core/connectors/youtubemusic/youtube_music_replies.h"

#include <boost/json.hpp>

#include <initializer_list>
#include <unordered_set>
#include <utility>

#include "core/model/unicode_text.h"

namespace mervane {

namespace {

constexpr std::string_view kBulletSeparator = " \xE2\x80\xA2 ";

// The object at the end of a chain of object members, or nullptr when a step is missing or not an object.
const boost::json::object* objectAt(const boost::json::object* object,
                                    std::initializer_list<std::string_view> path) {
  for (std::string_view key : path) {
    if (object == nullptr) return nullptr;
    const boost::json::value* member = object->if_contains(key);
    object = member != nullptr ? member->if_object() : nullptr;
  }
  return object;
}

const boost::json::string* textAt(const boost::json::object* object, std::string_view key) {
  const boost::json::value* member = object != nullptr ? object->if_contains(key) : nullptr;
  return member != nullptr ? member->if_string() : nullptr;
}

const boost::json::array* arrayAt(const boost::json::object* object, std::string_view key) {
  const boost::json::value* member = object != nullptr ? object->if_contains(key) : nullptr;
  return member != nullptr ? member->if_array() : nullptr;
}

// Calls `visit` on every object of the tree, depth first, an object before its members; `visit` returns
// true to stop the walk, and then so does this.
template <class Visit>
bool walkObjects(const boost::json::value& value, Visit& visit);

template <class Visit>
bool walkObject(const boost::json::object& object, Visit& visit) {
  if (visit(object)) return true;
  for (const auto& member : object) {
    if (walkObjects(member.value(), visit)) return true;
  }
  return false;
}

template <class Visit>
bool walkObjects(const boost::json::value& value, Visit& visit) {
  if (const boost::json::object* object = value.if_object()) {
    return walkObject(*object, visit);
  } else if (const boost::json::array* array = value.if_array()) {
    for (const boost::json::value& element : *array) {
      if (walkObjects(element, visit)) return true;
    }
  }
  return false;
}

std::string_view trimmingSpacesAndTabs(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The runs' texts joined, when the column holds `renderer` → "text" → "runs" as an array.
std::optional<std::string> columnText(const boost::json::value& column, std::string_view renderer) {
  const boost::json::array* runs = arrayAt(objectAt(column.if_object(), {renderer, "text"}), "runs");
  if (runs == nullptr) return std::nullopt;
  std::string text;
  for (const boost::json::value& run : *runs) {
    if (const boost::json::string* runText = textAt(run.if_object(), "text"))
      text += std::string_view(*runText);
  }
  return text;
}

std::optional<std::int64_t> parseSignedDecimal(std::string_view field) {
  bool negative = false;
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  if (field.empty()) return std::nullopt;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read as a negative number so that the most negative value fits too.
  std::int64_t value = 0;
  for (char c : field) {
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value))
      return std::nullopt;
  }
  if (!negative && __builtin_mul_overflow(value, -1, &value)) return std::nullopt;
  return value;
}

bool hasEditAction(const boost::json::object& object) {
  return object.contains("deletePlaylistEndpoint") || object.contains("playlistEditEndpoint");
}

std::optional<std::int64_t> millisecondsOf(std::int64_t hours, std::int64_t minutes, std::int64_t seconds) {
  std::int64_t total = 0;
  std::int64_t segment = 0;
  if (__builtin_mul_overflow(hours, 3600, &total) || __builtin_mul_overflow(minutes, 60, &segment) ||
      __builtin_add_overflow(total, segment, &total) || __builtin_add_overflow(total, seconds, &total) ||
      __builtin_mul_overflow(total, 1000, &total))
    return std::nullopt;
  return total;
}

}  // namespace

std::optional<std::string> extractNextContinuationToken(const boost::json::value& reply) {
  std::optional<std::string> token;
  auto visit = [&token](const boost::json::object& object) {
    for (const auto& [holder, key] :
         {std::pair<std::string_view, std::string_view>{"nextContinuationData", "continuation"},
          {"continuationCommand", "token"}}) {
      const boost::json::string* text = textAt(objectAt(&object, {holder}), key);
      if (text != nullptr && !text->empty()) {
        token = std::string(*text);
        return true;
      }
    }
    return false;
  };
  walkObjects(reply, visit);
  return token;
}

std::vector<PlatformTrackSnapshot> extractMusicResponsiveItems(const boost::json::value& reply,
                                                               std::string_view webClientOrigin,
                                                               bool inLibrary, bool isFavorite,
                                                               bool deduplicate) {
  std::vector<PlatformTrackSnapshot> rows;
  std::unordered_set<std::string> seen;
  auto visit = [&](const boost::json::object& object) {
    const boost::json::object* row = objectAt(&object, {"musicResponsiveListItemRenderer"});
    if (row == nullptr) return false;
    std::optional<PlatformTrackSnapshot> song =
        parseResponsiveItem(*row, webClientOrigin, inLibrary, isFavorite);
    if (song && (!deduplicate || seen.insert(song->nativeID).second)) rows.push_back(std::move(*song));
    return false;
  };
  walkObjects(reply, visit);
  return rows;
}

std::optional<PlatformTrackSnapshot> parseResponsiveItem(const boost::json::object& row,
                                                         std::string_view webClientOrigin, bool inLibrary,
                                                         bool isFavorite) {
  const boost::json::string* videoID = textAt(objectAt(&row, {"playlistItemData"}), "videoId");
  if (videoID == nullptr) {
    videoID = textAt(objectAt(&row, {"overlay", "musicItemThumbnailOverlayRenderer", "content",
                                     "musicPlayButtonRenderer", "playNavigationEndpoint", "watchEndpoint"}),
                     "videoId");
  }
  if (videoID == nullptr || videoID->empty()) return std::nullopt;

  std::vector<std::string> texts;
  if (const boost::json::array* columns = arrayAt(&row, "flexColumns")) {
    for (const boost::json::value& column : *columns) {
      if (std::optional<std::string> text = columnText(column, "musicResponsiveListItemFlexColumnRenderer")) {
        texts.push_back(std::move(*text));
        // Only the title and the second text are read.
        if (texts.size() == 2) break;
      }
    }
  }
  if (texts.empty() || texts.front().empty()) return std::nullopt;

  PlatformTrackSnapshot song;
  song.nativeID = std::string(*videoID);
  song.uri = std::string(webClientOrigin) + "/watch?v=" + song.nativeID;
  song.title = toNFC(texts.front());
  if (texts.size() >= 2) {
    std::vector<std::string_view> segments;
    std::string_view rest = texts[1];
    while (true) {
      const std::size_t at = rest.find(kBulletSeparator);
      segments.push_back(trimmingSpacesAndTabs(rest.substr(0, at)));
      if (at == std::string_view::npos) break;
      rest.remove_prefix(at + kBulletSeparator.size());
    }
    song.artist = toNFC(segments.front());
    if (segments.size() >= 2 && segments[1].find(':') == std::string_view::npos)
      song.album = toNFC(segments[1]);
    for (std::string_view segment : segments) {
      if (std::optional<std::int64_t> duration = parseColonDuration(segment)) song.durationMs = *duration;
    }
  }
  if (const boost::json::array* columns = arrayAt(&row, "fixedColumns")) {
    for (const boost::json::value& column : *columns) {
      const std::optional<std::string> text =
          columnText(column, "musicResponsiveListItemFixedColumnRenderer");
      if (!text) continue;
      if (std::optional<std::int64_t> duration = parseColonDuration(*text)) song.durationMs = *duration;
    }
  }
  song.inLibrary = inLibrary;
  song.isFavorite = isFavorite;
  return song;
}

std::vector<YouTubeMusicPlaylistTile> extractTwoRowPlaylists(const boost::json::value& reply) {
  std::vector<YouTubeMusicPlaylistTile> tiles;
  std::unordered_set<std::string> seen;
  auto hasEditActionRef = hasEditAction;
  auto visit = [&](const boost::json::object& object) {
    const boost::json::object* tile = objectAt(&object, {"musicTwoRowItemRenderer"});
    if (tile == nullptr) return false;
    const boost::json::string* browseID =
        textAt(objectAt(tile, {"navigationEndpoint", "browseEndpoint"}), "browseId");
    if (browseID == nullptr) return false;
    const std::string_view id(*browseID);
    if (!id.starts_with("VL") || id == "VLLM" || id == "VLSE") return false;
    const boost::json::array* runs = arrayAt(objectAt(tile, {"title"}), "runs");
    if (runs == nullptr || runs->empty()) return false;
    const boost::json::string* title = textAt(runs->front().if_object(), "text");
    if (title == nullptr) return false;
    if (!seen.emplace(id).second) return false;
    tiles.push_back(YouTubeMusicPlaylistTile{.id = std::string(id.substr(2)),
                                             .title = toNFC(std::string_view(*title)),
                                             .isOwned = walkObject(*tile, hasEditActionRef)});
    return false;
  };
  walkObjects(reply, visit);
  return tiles;
}

bool containsDeletePlaylistAction(const boost::json::value& value) {
  auto visit = hasEditAction;
  return walkObjects(value, visit);
}

std::optional<std::int64_t> parseColonDuration(std::string_view text) {
  text = trimmingSpacesAndTabs(text);
  std::int64_t numbers[3] = {0, 0, 0};
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      if (const std::optional<std::int64_t> number = parseSignedDecimal(text.substr(start, end - start))) {
        if (count == 3) return std::nullopt;
        numbers[count++] = *number;
      }
    }
    start = end + 1;
  }
  if (count == 2) return millisecondsOf(0, numbers[0], numbers[1]);
  if (count == 3) return millisecondsOf(numbers[0], numbers[1], numbers[2]);
  return std::nullopt;
}

}  // namespace mervane
