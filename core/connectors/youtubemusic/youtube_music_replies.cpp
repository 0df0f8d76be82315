/*
 * Turns parsed JSON replies into track and playlist records. Two shapes of reply are handled:
 * nested renderer trees, which are walked depth first to pick out rows, tiles and continuation
 * tokens wherever they stand, and Data API entries, whose fields have fixed places and are read
 * directly. Both ways treat a missing or mistyped field as absent: a record without its ID or
 * title is dropped, and lesser fields fall back to defaults. The helpers pass pointers and views
 * into the caller's JSON, and text is copied into the records before they are returned.
 */
#include "core/connectors/youtubemusic/youtube_music_replies.h"

#include <boost/json.hpp>

#include <initializer_list>
#include <unordered_set>
#include <utility>

#include "core/connectors/loose_json.h"
#include "core/connectors/youtubemusic/youtube_music_common.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

// The bullet takes three bytes in UTF-8, so the separator is five bytes long; segmentsOf steps
// over it by this size.
constexpr std::string_view kBulletSeparator = " \xE2\x80\xA2 ";
// Larger digit runs in a duration are held at this value, so that no sum of them overflows.
constexpr std::int64_t kMaxDurationNumber = 1'000'000'000'000;

// The object at the end of a chain of object members, or nullptr when a step is missing or not an object.
const boost::json::object* objectAt(const boost::json::object* object,
                                    std::initializer_list<std::string_view> path) {
  for (std::string_view key : path) {
    // A null start or a step that failed before ends here, so callers can hand over a result
    // unchecked.
    if (object == nullptr) return nullptr;
    const boost::json::value* member = object->if_contains(key);
    object = member != nullptr ? member->if_object() : nullptr;
  }
  return object;
}

// The object may be null, so that the result of objectAt can be passed straight in. A member that
// is not a string counts as missing.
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
  // The object is offered before its members, so an outer match is found before one nested in it,
  // and a true result leaves the members unread.
  if (visit(object)) return true;
  for (const auto& member : object) {
    if (walkObjects(member.value(), visit)) return true;
  }
  return false;
}

template <class Visit>
bool walkObjects(const boost::json::value& value, Visit& visit) {
  // Strings, numbers, booleans and nulls have nothing to visit and end the descent. The depth of
  // the recursion follows the nesting of the reply.
  if (const boost::json::object* object = value.if_object()) {
    return walkObject(*object, visit);
  } else if (const boost::json::array* array = value.if_array()) {
    for (const boost::json::value& element : *array) {
      if (walkObjects(element, visit)) return true;
    }
  }
  return false;
}

// Together with the overload below, this lets the templates take either a whole value or a single
// object as their root. The root object itself is visited too.
template <class Visit>
bool walk(const boost::json::value& root, Visit& visit) {
  return walkObjects(root, visit);
}

template <class Visit>
bool walk(const boost::json::object& root, Visit& visit) {
  return walkObject(root, visit);
}

using youtube_music::watchURL;

std::string_view trimmingSpacesAndTabs(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // A character that is not blank exists at this point, so the search from the end finds one as
  // well and the length is at least 1.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Accepts an optional sign followed by digits only. An empty field, a lone sign, any other
// character or a number beyond 64 bits gives no value.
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
    // For "12" the value runs 0, -1, -12 and is turned positive at the end. The checked operations
    // leave as soon as a step does not fit.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value))
      return std::nullopt;
  }
  // The most negative value has no positive counterpart, so its digits without a minus sign are
  // refused here.
  if (!negative && __builtin_mul_overflow(value, -1, &value)) return std::nullopt;
  return value;
}

// Looks only at the object's own keys; callers pass it to a walk to cover everything below.
bool hasEditAction(const boost::json::object& object) {
  return object.contains("deletePlaylistEndpoint") || object.contains("playlistEditEndpoint");
}

// Adds up the parts with a check at each step, because the numbers come from text and may be of
// any size. Parts are not held below 60: 75 minutes and 30 seconds give 4,530,000.
std::optional<std::int64_t> millisecondsOf(std::int64_t hours, std::int64_t minutes, std::int64_t seconds) {
  std::int64_t total = 0;
  std::int64_t segment = 0;
  if (__builtin_mul_overflow(hours, 3600, &total) || __builtin_mul_overflow(minutes, 60, &segment) ||
      __builtin_add_overflow(total, segment, &total) || __builtin_add_overflow(total, seconds, &total) ||
      __builtin_mul_overflow(total, 1000, &total))
    return std::nullopt;
  return total;
}

// The runs of a column that holds `renderer` → "text" → "runs" as an array; nullptr otherwise.
const boost::json::array* columnRuns(const boost::json::value& column, std::string_view renderer) {
  return arrayAt(objectAt(column.if_object(), {renderer, "text"}), "runs");
}

// Tells the album's run from others in the same column by the type of page that its link opens. A
// run without a link is no album.
bool linksToAlbum(const boost::json::object* run) {
  const boost::json::string* pageType =
      textAt(objectAt(run, {"navigationEndpoint", "browseEndpoint", "browseEndpointContextSupportedConfigs",
                            "browseEndpointContextMusicConfig"}),
             "pageType");
  return pageType != nullptr && *pageType == "MUSIC_PAGE_TYPE_ALBUM";
}

// The segments of a column's text between " • " separators, each trimmed of blanks and tabs.
std::vector<std::string_view> segmentsOf(std::string_view text) {
  std::vector<std::string_view> segments;
  // A segment is added before the end is tested, so even an empty text gives one segment, and
  // callers may take front() without a check. "A • B" gives "A" and "B".
  while (true) {
    const std::size_t at = text.find(kBulletSeparator);
    segments.push_back(trimmingSpacesAndTabs(text.substr(0, at)));
    if (at == std::string_view::npos) return segments;
    text.remove_prefix(at + kBulletSeparator.size());
  }
}

// Finds the first token that leads to the next page, in depth-first order. The template serves
// both a whole reply and a single object such as a playlist's shelf.
template <class Root>
std::optional<std::string> firstContinuationToken(const Root& reply) {
  std::optional<std::string> token;
  auto visit = [&token](const boost::json::object& object) {
    // Two forms of token are known. Within one object the first pair is tried first, but a match
    // in an earlier object wins over both.
    for (const auto& [holder, key] :
         {std::pair<std::string_view, std::string_view>{"nextContinuationData", "continuation"},
          {"continuationCommand", "token"}}) {
      const boost::json::string* text = textAt(objectAt(&object, {holder}), key);
      // An empty token is passed over and the walk goes on, so that a later usable one can still
      // be found.
      if (text != nullptr && !text->empty()) {
        token = std::string(*text);
        return true;
      }
    }
    return false;
  };
  walk(reply, visit);
  return token;
}

// Collects the song rows of a reply in the order of the walk. With `deduplicate`, the first row of
// a video stays and later ones are dropped; without it, repeats are kept, as a playlist needs. At
// most `most` rows are returned.
template <class Root>
std::vector<PlatformTrackSnapshot> responsiveItems(
    const Root& reply, std::string_view webClientOrigin, bool inLibrary, bool isFavorite, bool deduplicate,
    std::size_t most = std::numeric_limits<std::size_t>::max()) {
  std::vector<PlatformTrackSnapshot> rows;
  // The walk tests for the limit only after a row has been handled, so a limit of zero has to be
  // met here.
  if (most == 0) return rows;
  std::unordered_set<std::string> seen;
  auto visit = [&](const boost::json::object& object) {
    const boost::json::object* row = objectAt(&object, {"musicResponsiveListItemRenderer"});
    // The match is made on the object that holds the row, so the walk goes on into everything
    // else.
    if (row == nullptr) return false;
    std::optional<PlatformTrackSnapshot> song =
        parseResponsiveItem(*row, webClientOrigin, inLibrary, isFavorite);
    // The ID is recorded only when deduplication is asked for. Rows that could not be parsed count
    // neither as seen nor toward the limit.
    if (song && (!deduplicate || seen.insert(song->nativeID).second)) rows.push_back(std::move(*song));
    return rows.size() == most;
  };
  walk(reply, visit);
  return rows;
}

// Collects the playlist tiles of a reply, each ID once and in the order of the walk. The visitor
// returns false throughout, so the whole tree is read.
template <class Root>
std::vector<YouTubeMusicPlaylistTile> twoRowPlaylists(const Root& reply) {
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
    // Only IDs that start with "VL" are taken as playlists, and two of these are left out by name.
    if (!id.starts_with("VL") || id == "VLLM" || id == "VLSE") return false;
    const boost::json::array* runs = arrayAt(objectAt(tile, {"title"}), "runs");
    if (runs == nullptr || runs->empty()) return false;
    const boost::json::string* title = textAt(runs->front().if_object(), "text");
    if (title == nullptr) return false;
    // The ID is marked as seen only after the title was found, so a tile without a title does not
    // hide a complete one that follows.
    if (!seen.emplace(id).second) return false;
    // The two-letter prefix is removed, so "VLPL123" becomes "PL123". A tile counts as owned when
    // an edit or delete action stands anywhere inside it.
    tiles.push_back(YouTubeMusicPlaylistTile{.id = std::string(id.substr(2)),
                                             .title = toNFC(std::string_view(*title)),
                                             .isOwned = walkObject(*tile, hasEditActionRef)});
    return false;
  };
  walk(reply, visit);
  return tiles;
}

// Appends one code point as one to four bytes. U+00E9 takes the second branch and becomes C3 A9:
// the upper bits 3 go into C0, the lower six, 29 in hexadecimal, into 80. The value must be a
// Unicode scalar value, which numericReference sees to.
void appendUTF8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// The code point of a numeric reference's body ("#39", "#x27"), when it names a Unicode scalar value
// other than 0.
std::optional<std::uint32_t> numericReference(std::string_view body) {
  if (!body.starts_with('#')) return std::nullopt;
  body.remove_prefix(1);
  std::uint32_t base = 10;
  if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
    base = 16;
    body.remove_prefix(1);
  }
  // Eight digits at most keep the value within 32 bits: FFFFFFFF is the largest in hexadecimal and
  // 99999999 in decimal, so the loop needs no overflow check.
  if (body.empty() || body.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : body) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
  }
  // Surrogates and values past the end of Unicode have no valid UTF-8 form. Such a reference is
  // refused, and the caller then leaves its text as it stands.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> extractNextContinuationToken(const boost::json::value& reply) {
  return firstContinuationToken(reply);
}

std::optional<std::string> extractNextContinuationToken(const boost::json::object& reply) {
  return firstContinuationToken(reply);
}

std::vector<PlatformTrackSnapshot> extractMusicResponsiveItems(const boost::json::value& reply,
                                                               std::string_view webClientOrigin,
                                                               bool inLibrary, bool isFavorite,
                                                               bool deduplicate, std::size_t most) {
  return responsiveItems(reply, webClientOrigin, inLibrary, isFavorite, deduplicate, most);
}

std::vector<PlatformTrackSnapshot> extractMusicResponsiveItems(const boost::json::object& reply,
                                                               std::string_view webClientOrigin,
                                                               bool inLibrary, bool isFavorite,
                                                               bool deduplicate, std::size_t most) {
  return responsiveItems(reply, webClientOrigin, inLibrary, isFavorite, deduplicate, most);
}

// Reads the songs of one page of a playlist and the token of the page after it. Both come from the
// playlist's own shelf when there is one, so that rows and tokens elsewhere on the page, such as
// suggestions, are not mixed in.
YouTubeMusicPlaylistPage readPlaylistPage(const boost::json::object& page, std::string_view webClientOrigin,
                                          PlaylistPageKind kind) {
  const boost::json::object* shelf = nullptr;
  auto findShelf = [&shelf](const boost::json::object& object) {
    // The first page and the later ones name the shelf differently, so both keys are tried on each
    // object.
    for (const std::string_view key : {"musicPlaylistShelfRenderer", "musicPlaylistShelfContinuation"}) {
      if (const boost::json::object* found = objectAt(&object, {key})) {
        shelf = found;
        return true;
      }
    }
    return false;
  };
  walkObject(page, findShelf);
  // Whatever else the first page of an empty playlist holds or continues into is not its songs.
  if (shelf == nullptr && kind == PlaylistPageKind::first) return {};
  // Only a later page gets here without a shelf, and it is then searched as a whole. Rows are not
  // deduplicated, since a playlist may hold a song more than once.
  const boost::json::object& scope = shelf != nullptr ? *shelf : page;
  return YouTubeMusicPlaylistPage{.rows = responsiveItems(scope, webClientOrigin, false, false, false),
                                  .nextToken = firstContinuationToken(scope)};
}

// Reads one song row. The video ID and the title are required; artist, album and duration are
// taken from the other columns as far as they are found.
std::optional<PlatformTrackSnapshot> parseResponsiveItem(const boost::json::object& row,
                                                         std::string_view webClientOrigin, bool inLibrary,
                                                         bool isFavorite) {
  const boost::json::string* videoID = textAt(objectAt(&row, {"playlistItemData"}), "videoId");
  // The play button's link is tried only when the row has no ID of its own. An ID that is present
  // but empty does not lead there, and the row is dropped below.
  if (videoID == nullptr) {
    videoID = textAt(objectAt(&row, {"overlay", "musicItemThumbnailOverlayRenderer", "content",
                                     "musicPlayButtonRenderer", "playNavigationEndpoint", "watchEndpoint"}),
                     "videoId");
  }
  if (videoID == nullptr || videoID->empty()) return std::nullopt;

  // The texts of the columns that have runs, with the runs themselves for the album's link.
  std::vector<std::string> texts;
  std::vector<const boost::json::array*> textRuns;
  if (const boost::json::array* columns = arrayAt(&row, "flexColumns")) {
    for (const boost::json::value& column : *columns) {
      const boost::json::array* runs = columnRuns(column, "musicResponsiveListItemFlexColumnRenderer");
      // Columns without runs are skipped in both vectors, which keeps texts[i] and textRuns[i] on
      // the same column. Index 1 is therefore the second column that has runs.
      if (runs == nullptr) continue;
      std::string text;
      // One column's text may be split over several runs, for example to link a part of it, so the
      // pieces are joined before they are read.
      for (const boost::json::value& run : *runs) {
        if (const boost::json::string* runText = textAt(run.if_object(), "text"))
          text += std::string_view(*runText);
      }
      texts.push_back(std::move(text));
      textRuns.push_back(runs);
    }
  }
  if (texts.empty() || texts.front().empty()) return std::nullopt;

  PlatformTrackSnapshot song;
  song.nativeID = std::string(*videoID);
  song.uri = std::string(webClientOrigin) + "/watch?v=" + song.nativeID;
  song.title = toNFC(texts.front());
  // The artist is what stands before the first bullet: "Artist • Album • 3:45" gives "Artist".
  if (texts.size() >= 2) song.artist = toNFC(segmentsOf(texts[1]).front());
  bool albumFound = false;
  std::optional<std::int64_t> flexDuration;
  // Starts after the title's column, so that a song called "4:33" does not lend its title as a
  // duration.
  for (std::size_t column = 1; column < texts.size(); ++column) {
    for (const boost::json::value& run : *textRuns[column]) {
      // The first run that links to an album and has a text decides; later ones are ignored.
      if (albumFound || !linksToAlbum(run.if_object())) continue;
      if (const boost::json::string* runText = textAt(run.if_object(), "text")) {
        song.album = toNFC(trimmingSpacesAndTabs(*runText));
        albumFound = true;
      }
    }
    for (std::string_view segment : segmentsOf(texts[column])) {
      // Segments that are not durations give no value and change nothing. If several can be read,
      // the last one stays.
      if (std::optional<std::int64_t> duration = parseColonDuration(segment)) flexDuration = duration;
    }
  }
  std::optional<std::int64_t> fixedDuration;
  if (const boost::json::array* columns = arrayAt(&row, "fixedColumns")) {
    for (const boost::json::value& column : *columns) {
      const boost::json::array* runs = columnRuns(column, "musicResponsiveListItemFixedColumnRenderer");
      if (runs == nullptr) continue;
      std::string text;
      for (const boost::json::value& run : *runs) {
        if (const boost::json::string* runText = textAt(run.if_object(), "text"))
          text += std::string_view(*runText);
      }
      if (std::optional<std::int64_t> duration = parseColonDuration(text)) fixedDuration = duration;
    }
  }
  // A duration from a fixed column goes before one found among the other texts; 0 stands for an
  // unknown duration.
  song.durationMs = fixedDuration.value_or(flexDuration.value_or(0));
  song.inLibrary = inLibrary;
  song.isFavorite = isFavorite;
  return PlatformTrackSnapshot::normalized(std::move(song));
}

std::vector<YouTubeMusicPlaylistTile> extractTwoRowPlaylists(const boost::json::value& reply) {
  return twoRowPlaylists(reply);
}

std::vector<YouTubeMusicPlaylistTile> extractTwoRowPlaylists(const boost::json::object& reply) {
  return twoRowPlaylists(reply);
}

// True when the value or anything nested in it has an edit or delete action for a playlist; the
// walk ends at the first one.
bool containsDeletePlaylistAction(const boost::json::value& value) {
  auto visit = hasEditAction;
  return walkObjects(value, visit);
}

// Reads "minutes:seconds" or "hours:minutes:seconds" as milliseconds: "3:45" gives 225 seconds and
// so 225,000, and "1:02:03" gives 3,723,000. A plain number such as "2019" has one part only and
// is no duration, which keeps years out.
std::optional<std::int64_t> parseColonDuration(std::string_view text) {
  text = trimmingSpacesAndTabs(text);
  std::int64_t numbers[3] = {0, 0, 0};
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      // Empty parts and parts that are not numbers are skipped without failing the text, so
      // "3::45" reads like "3:45".
      if (const std::optional<std::int64_t> number = parseSignedDecimal(text.substr(start, end - start))) {
        // A fourth number gives up on the text, and also keeps the write below within the array.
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

// "&#x", eight hexadecimal digits and ";": the longest reference that can name a character.
constexpr std::size_t kLongestReference = 12;

// Replaces numeric references and five named ones by their characters in a single pass. The result
// is not decoded again, so "&amp;lt;" becomes "&lt;" and not "<".
std::string decodeHTMLReferences(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
  std::string decoded;
  decoded.reserve(text.size());
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    decoded.append(text.substr(0, amp));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp);
    // A reference is short ("&#x10FFFF;" at the longest): its end is looked for only that far, not across
    // the rest of the text from every "&".
    const std::size_t semicolon = text.substr(0, kLongestReference).find(';');
    bool replaced = false;
    // The position must be above 1 so that something stands between "&" and ";"; "&;" stays as it
    // is.
    if (semicolon != std::string_view::npos && semicolon > 1) {
      const std::string_view body = text.substr(1, semicolon - 1);
      if (const std::optional<std::uint32_t> codePoint = numericReference(body)) {
        appendUTF8(decoded, *codePoint);
        replaced = true;
      } else {
        for (const auto& [name, character] : kNamed) {
          if (body == name) {
            decoded.append(character);
            replaced = true;
            break;
          }
        }
      }
    }
    if (replaced) {
      text.remove_prefix(semicolon + 1);
    } else {
      // An "&" that starts no known reference is copied, and only that one character is consumed,
      // so a reference right behind it is still found: "&&amp;" becomes "&&".
      decoded += '&';
      text.remove_prefix(1);
    }
  }
  return decoded;
}

// Makes a track from a search result, whose video ID stands in the "id" object. Results without a
// video ID or a title are dropped; no duration is set.
std::optional<PlatformTrackSnapshot> searchResultSnapshot(const boost::json::object& entry,
                                                          std::string_view webClientOrigin) {
  const std::optional<std::string_view> videoID =
      loose_json::text(loose_json::object(&entry, "id"), "videoId");
  const boost::json::object* snippet = loose_json::object(&entry, "snippet");
  const std::optional<std::string_view> title = loose_json::text(snippet, "title");
  if (!videoID || !title) return std::nullopt;
  // The search, unlike the other lists, writes its snippets' texts with HTML character references.
  YouTubeMusicConnector::ArtistAndTitle names = YouTubeMusicConnector::splitYouTubeTitle(
      decodeHTMLReferences(*title),
      decodeHTMLReferences(loose_json::text(snippet, "channelTitle").value_or("")));
  return PlatformTrackSnapshot::normalized({.nativeID = std::string(*videoID),
                                            .uri = watchURL(webClientOrigin, *videoID),
                                            .title = std::move(names.title),
                                            .artist = std::move(names.artist),
                                            .inLibrary = true,
                                            .isFavorite = false});
}

// Makes a track from an entry of the liked videos, where "id" is itself the video ID. It is marked
// as a favorite, and its duration comes from "contentDetails".
std::optional<PlatformTrackSnapshot> YouTubeMusicConnector::likedVideoSnapshot(
    const boost::json::object& entry, std::string_view webClientOrigin) {
  const std::optional<std::string_view> videoID = loose_json::text(&entry, "id");
  const boost::json::object* snippet = loose_json::object(&entry, "snippet");
  const std::optional<std::string_view> title = loose_json::text(snippet, "title");
  if (!videoID || !title) return std::nullopt;
  const std::string_view channel = loose_json::text(snippet, "channelTitle").value_or("");
  // Liked videos may be of any kind, so one is kept only if its category is "10" or its channel
  // name ends in " - Topic". Either is enough.
  if (loose_json::text(snippet, "categoryId").value_or("") != "10" && !channel.ends_with(" - Topic"))
    return std::nullopt;
  ArtistAndTitle names = splitYouTubeTitle(*title, channel);
  return PlatformTrackSnapshot::normalized({
      .nativeID = std::string(*videoID),
      .uri = watchURL(webClientOrigin, *videoID),
      .title = std::move(names.title),
      .artist = std::move(names.artist),
      .durationMs = parseISO8601DurationMs(
          loose_json::text(loose_json::object(&entry, "contentDetails"), "duration").value_or("")),
      .inLibrary = true,
      .isFavorite = true,
  });
}

// Makes a track from a playlist's item. The video ID is taken from "resourceId", since the entry's
// own ID names the item in the playlist and not the video.
std::optional<PlatformTrackSnapshot> YouTubeMusicConnector::playlistItemSnapshot(
    const boost::json::object& entry, std::string_view webClientOrigin) {
  const boost::json::object* snippet = loose_json::object(&entry, "snippet");
  const std::optional<std::string_view> videoID =
      loose_json::text(loose_json::object(snippet, "resourceId"), "videoId");
  const std::optional<std::string_view> title = loose_json::text(snippet, "title");
  if (!videoID || !title) return std::nullopt;
  // The owner of the video is used for the artist, because "channelTitle" in such an item names
  // the playlist's side. If it is missing, the artist can only come from the title.
  ArtistAndTitle names =
      splitYouTubeTitle(*title, loose_json::text(snippet, "videoOwnerChannelTitle").value_or(""));
  return PlatformTrackSnapshot::normalized({.nativeID = std::string(*videoID),
                                            .uri = watchURL(webClientOrigin, *videoID),
                                            .title = std::move(names.title),
                                            .artist = std::move(names.artist)});
}

// Works out artist and title from a video's title, with the channel's name as the artist to fall
// back on. "Artist - Song" gives "Artist" and "Song", whatever the channel is called.
YouTubeMusicConnector::ArtistAndTitle YouTubeMusicConnector::splitYouTubeTitle(
    std::string_view videoTitle, std::string_view channelTitle) {
  // Without every " - Topic", taken out in one pass.
  constexpr std::string_view kTopic = " - Topic";
  std::string channel;
  channel.reserve(channelTitle.size());
  for (std::size_t at = 0;;) {
    const std::size_t topic = channelTitle.find(kTopic, at);
    channel.append(channelTitle.substr(at, topic == std::string_view::npos ? topic : topic - at));
    if (topic == std::string_view::npos) break;
    at = topic + kTopic.size();
  }
  // The first dash with blanks around it divides the title, so "A - B - C" gives artist "A" and
  // title "B - C". A hyphen inside a word does not count.
  if (const std::size_t dash = videoTitle.find(" - "); dash != std::string_view::npos) {
    const std::string_view artist = trimmingSpacesAndTabs(videoTitle.substr(0, dash));
    const std::string_view title = trimmingSpacesAndTabs(videoTitle.substr(dash + 3));
    // With one side blank the dash divides nothing, and the channel is used instead.
    if (!artist.empty() && !title.empty()) return ArtistAndTitle{std::string(artist), std::string(title)};
  }
  return ArtistAndTitle{std::string(trimmingSpacesAndTabs(channel)), std::string(videoTitle)};
}

// Reads a duration such as "PT4M13S", which gives 253 seconds and so 253,000. Text that does not
// start with "PT", a date part before the "T" included, gives 0.
std::int64_t YouTubeMusicConnector::parseISO8601DurationMs(std::string_view text) {
  if (!text.starts_with("PT")) return 0;
  text.remove_prefix(2);
  std::int64_t pending = 0;
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  std::int64_t seconds = 0;
  bool inFraction = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      // With each part held at 10 to the 12th, the sum at the end is at most about 3.66 times 10
      // to the 18th, which fits into 64 bits. Digits of a fraction are skipped, so "PT1.5S" gives
      // 1,000.
      if (!inFraction) pending = std::min(pending * 10 + (c - '0'), kMaxDurationNumber);
      continue;
    }
    if (c == '.' || c == ',') {
      // Whole milliseconds of whole seconds are all the callers need: a fraction is dropped.
      inFraction = true;
      continue;
    }
    // The letter comes after its number, so the digits gathered so far belong to it. "M" can only
    // mean minutes, because everything read here follows the "T". Other characters are passed
    // over.
    std::int64_t* unit = c == 'H' ? &hours : c == 'M' ? &minutes : c == 'S' ? &seconds : nullptr;
    if (unit == nullptr) continue;
    *unit = pending;
    pending = 0;
    inFraction = false;
  }
  return (hours * 3600 + minutes * 60 + seconds) * 1000;
}

}  // namespace mervane
