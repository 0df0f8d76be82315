#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/platform_snapshot.h"

// How YouTubeMusicConnector reads the replies of the web client's API, and the texts of the Data API's
// search snippets. The place of the display objects it understands (song rows, playlist tiles, continuation
// tokens) differs between pages, so each reader walks the whole tree depth first, members in the order of
// the reply, an object's own test before its members, and also into the objects it matched. A member of
// another JSON kind than expected counts as absent. The readers touch nothing but their arguments and never
// fail. Each reader of a whole reply takes the reply's value or its top-level object alike.

namespace mervane {

// One library playlist tile: its browse id without the leading "VL", its title, and whether the account
// may edit or delete it.
struct YouTubeMusicPlaylistTile {
  std::string id;
  std::string title;
  bool isOwned = false;

  friend bool operator==(const YouTubeMusicPlaylistTile&, const YouTubeMusicPlaylistTile&) = default;
};

// The token of the next page: at the first object (in walk order) holding "nextContinuationData" with a
// non-empty text "continuation", or else "continuationCommand" with a non-empty text "token". Nothing when
// there is none.
std::optional<std::string> extractNextContinuationToken(const boost::json::value& reply);
std::optional<std::string> extractNextContinuationToken(const boost::json::object& reply);

// Every readable song row ("musicResponsiveListItemRenderer") of the reply, in walk order, up to the first
// `most` (the walk stops there); with `deduplicate` only the first row of each video id.
std::vector<PlatformTrackSnapshot> extractMusicResponsiveItems(
    const boost::json::value& reply, std::string_view webClientOrigin, bool inLibrary, bool isFavorite,
    bool deduplicate, std::size_t most = std::numeric_limits<std::size_t>::max());
std::vector<PlatformTrackSnapshot> extractMusicResponsiveItems(
    const boost::json::object& reply, std::string_view webClientOrigin, bool inLibrary, bool isFavorite,
    bool deduplicate, std::size_t most = std::numeric_limits<std::size_t>::max());

// One page of a playlist's songs: its rows (every readable one, repeats kept, neither in the library nor
// favourites) and the token of its next page. Both come from the page's song shelf, the first object (in
// walk order) under "musicPlaylistShelfRenderer" or "musicPlaylistShelfContinuation": the section list
// around it continues into suggestions, which are not the playlist's songs. A first page (the answer to
// the playlist's browse id) without a song shelf is an empty playlist: no rows and no token, whatever the
// section list offers. A later page without a song shelf (the appended items of a continuation) is read
// whole.
struct YouTubeMusicPlaylistPage {
  std::vector<PlatformTrackSnapshot> rows;
  std::optional<std::string> nextToken;
};
enum class PlaylistPageKind { first, continuation };
YouTubeMusicPlaylistPage readPlaylistPage(const boost::json::object& page, std::string_view webClientOrigin,
                                          PlaylistPageKind kind);

// One song row. The video id is "playlistItemData.videoId", or, only when that path is missing, the one of
// the overlay's play button; nothing when neither exists or the id is empty. The texts of the flex columns
// (runs joined) close up over columns without text runs; nothing without a first, non-empty one (the
// title). The artist is the first segment of the second text, split at " • " and trimmed of blanks and
// tabs. The album is the text (trimmed) of the first run after the title column that links to an album
// page (its browse endpoint's page type is "MUSIC_PAGE_TYPE_ALBUM"), in whichever column it stands; a
// column of plays or other unlinked text is never an album. The duration is the last fixed column that
// reads as one; a row without such a fixed column takes the last segment of its flex columns after the
// title that reads as one. The song's address is the web client's origin + "/watch?v=" + the id.
std::optional<PlatformTrackSnapshot> parseResponsiveItem(const boost::json::object& row,
                                                         std::string_view webClientOrigin, bool inLibrary,
                                                         bool isFavorite);

// Every playlist tile ("musicTwoRowItemRenderer") of the reply whose browse id begins with "VL" and is
// neither "VLLM" nor "VLSE" and whose first title run has a text, each browse id once, in walk order.
std::vector<YouTubeMusicPlaylistTile> extractTwoRowPlaylists(const boost::json::value& reply);
std::vector<YouTubeMusicPlaylistTile> extractTwoRowPlaylists(const boost::json::object& reply);

// Whether the value holds, at any depth, a "deletePlaylistEndpoint" or "playlistEditEndpoint" key.
bool containsDeletePlaylistAction(const boost::json::value& value);

// "m:ss" or "h:mm:ss" in milliseconds: the text trimmed of blanks and tabs, split at ":", empty fields
// dropped, fields that are not whole decimal numbers (an optional sign, then digits, within 64 bits)
// dropped; two or three numbers remaining give the length, any other count (or an overflow) nothing.
std::optional<std::int64_t> parseColonDuration(std::string_view text);

// The text with its HTML character references decoded: "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and
// numeric ones ("&#39;", "&#x27;") that name a Unicode scalar value other than 0. Any other "&" stays as
// written.
std::string decodeHTMLReferences(std::string_view text);

// One result of the Data API's video search as a candidate song in the library and not a favourite, its
// title and channel decoded of HTML references and split by YouTubeMusicConnector::splitYouTubeTitle;
// nothing when it lacks "id"."videoId" or "snippet"."title".
std::optional<PlatformTrackSnapshot> searchResultSnapshot(const boost::json::object& entry,
                                                          std::string_view webClientOrigin);

}  // namespace mervane
