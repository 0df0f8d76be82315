#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/platform_snapshot.h"

// How YouTubeMusicConnector reads the replies of the web client's API. The place of the display objects it
// understands (song rows, playlist tiles, continuation tokens) differs between pages, so each reader walks
// the whole tree depth first, members in the order of the reply, an object's own test before its members,
// and also into the objects it matched. A member of another JSON kind than expected counts as absent. The
// readers touch nothing but their arguments and never fail.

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

// Every readable song row ("musicResponsiveListItemRenderer") of the reply, in walk order; with
// `deduplicate` only the first row of each video id.
std::vector<PlatformTrackSnapshot> extractMusicResponsiveItems(const boost::json::value& reply,
                                                               std::string_view webClientOrigin,
                                                               bool inLibrary, bool isFavorite,
                                                               bool deduplicate);

// One song row. The video id is "playlistItemData.videoId", or, only when that path is missing, the one of
// the overlay's play button; nothing when neither exists or the id is empty. The texts of the flex columns
// (runs joined) close up over columns without text runs; nothing without a first, non-empty one (the
// title). The second text, split at " • " and each segment trimmed of blanks and tabs, gives the artist (its
// first segment), the album (its second segment unless that holds ":") and a duration (the last segment that
// reads as one); each fixed column that reads as a duration overrides it. The song's address is the web
// client's origin + "/watch?v=" + the id.
std::optional<PlatformTrackSnapshot> parseResponsiveItem(const boost::json::object& row,
                                                         std::string_view webClientOrigin, bool inLibrary,
                                                         bool isFavorite);

// Every playlist tile ("musicTwoRowItemRenderer") of the reply whose browse id begins with "VL" and is
// neither "VLLM" nor "VLSE" and whose first title run has a text, each browse id once, in walk order.
std::vector<YouTubeMusicPlaylistTile> extractTwoRowPlaylists(const boost::json::value& reply);

// Whether the value holds, at any depth, a "deletePlaylistEndpoint" or "playlistEditEndpoint" key.
bool containsDeletePlaylistAction(const boost::json::value& value);

// "m:ss" or "h:mm:ss" in milliseconds: the text trimmed of blanks and tabs, split at ":", empty fields
// dropped, fields that are not whole decimal numbers (an optional sign, then digits, within 64 bits)
// dropped; two or three numbers remaining give the length, any other count (or an overflow) nothing.
std::optional<std::int64_t> parseColonDuration(std::string_view text);

}  // namespace mervane
