#pragma once

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/connectors/keychain_store.h"
#include "core/connectors/oauth_token_keeper.h"
#include "core/connectors/search_query.h"
#include "core/connectors/service_request_loop.h"
#include "core/model/track.h"

// What the source files of YouTubeMusicConnector share: its texts, limits and small helpers, and the
// request policies and token service its constructor sets up.
namespace mervane::youtube_music {

// The name the read's errors start with, in both modes.
inline constexpr std::string_view kServiceName = "YouTube Music";
inline constexpr std::string_view kNotConfigured =
    "YouTube Music browser session is not configured. Open Connections & Master.";
inline constexpr std::string_view kGoogleNotConnected =
    "Google OAuth is not connected. Open Connections & Master to sign in.";
inline constexpr std::string_view kDefaultChannelName = "YouTube Music";
inline constexpr std::size_t kErrorExcerptCodePoints = 240;
// The "params" of a web client search that asks for songs only, sent byte for byte.
inline constexpr std::string_view kSongsOnlyFilter = "EgWKAQIIAWoKEAkQBRAKEAMQBA%3D%3D";
// The Data API search returns at most this many results a request; a song search asks for fewer.
inline constexpr std::int64_t kMaxSearchResults = 20;
inline constexpr std::int64_t kSongSearchResults = 8;
// The web client takes at most this many songs in one playlist request.
inline constexpr std::size_t kPlaylistBatch = 100;
// A playlist whose description holds this word, in any letter case, is one the program made.
inline constexpr std::string_view kOwnPlaylistWord = "Mervane";
// The line that marks the description of a playlist the program makes, and what sets it off from a summary.
inline constexpr std::string_view kSyncedLine = "Synced by Mervane";
inline constexpr std::string_view kSyncedLineSeparator = "\n\n";
// The service refuses a playlist description longer than this many bytes.
inline constexpr std::size_t kMaxDescriptionBytes = 5000;

inline std::string watchURL(std::string_view origin, std::string_view videoID) {
  return std::string(origin) + "/watch?v=" + std::string(videoID);
}

// The id of a playlist without the "VL" of its browse id.
inline std::string withoutBrowsePrefix(std::string_view playlistID) {
  return std::string(playlistID.starts_with("VL") ? playlistID.substr(2) : playlistID);
}

// "<artist> <title>", each trimmed, with the defaults for blank ones, cut to what a search sends.
inline std::string searchText(const Track& track) {
  return songSearchQuery(track);
}

// A web client search that returns songs only, for the query cut to what a search sends.
inline boost::json::object songSearchBody(std::string_view query) {
  return boost::json::object{{"query", boundedSearchQuery(query)}, {"params", kSongsOnlyFilter}};
}

// The description of a playlist made from a library playlist with `summary`, so that a later read knows it
// as the program's own: the summary when it already holds the word and fits, "Synced by Mervane" for an
// empty one, else the summary (cut at a character boundary where the service's limit needs it) followed by
// a blank line and "Synced by Mervane".
std::string ownPlaylistDescription(std::string_view summary);
// The summary a playlist's description gives back: without the closing line ownPlaylistDescription() adds
// after a summary.
std::string summaryOfDescription(std::string_view description);
// Whether a playlist with this description is one the program made.
bool isOwnPlaylistDescription(std::string_view description);

// The message of an error object a 2xx page carries at its top level ("error"), cut to the excerpt length;
// nothing when the page has none.
std::optional<std::string> errorObjectMessage(const boost::json::object& page);

// The browser session's rules: 502, 503 and 504 sent again after 1 s and 2 s; any other failure ends the
// call with the session message.
RequestPolicy webClientPolicy();
// The Data API's rules: one renewal on a 401, 502, 503 and 504 sent again after 1, 2 and 4 s; failures
// read as the session-expired, quota or error-with-excerpt messages.
RequestPolicy dataAPIPolicy();
// Google's token server for the connector's keychain.
OAuthTokenService googleTokenService(const std::string& tokenBaseURL, const KeychainStore& keychain);

}  // namespace mervane::youtube_music
