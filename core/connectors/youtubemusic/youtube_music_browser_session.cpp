/*
 * Signs in to YouTube Music's web client with a stored browser cookie, and through it reads the
 * library, searches for songs and creates playlists. Every request goes through innertubeBody,
 * which loads the session, waits for its turn, builds the address and signs each attempt. Single
 * calls have the reply parsed by innertubePost, while listings go through readBrowseList, which
 * gives the raw text to a paging reader. A snapshot reads liked songs, then the playlist tiles,
 * then each playlist's songs, and all the songs land in one shared collection.
 */
#include <openssl/evp.h>

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <unordered_set>
#include <utility>

#include "core/connectors/batches.h"
#include "core/connectors/loose_json.h"
#include "core/connectors/reply_detail.h"
#include "core/connectors/song_collection.h"
#include "core/connectors/url_encoding.h"
#include "core/connectors/youtubemusic/youtube_music_common.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/connectors/youtubemusic/youtube_music_replies.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "core/model/sha256.h"
#include "core/model/text_bounds.h"

namespace mervane {

using namespace youtube_music;

namespace {

constexpr std::string_view kInvalidEndpoint = "Invalid YouTube Music endpoint.";
constexpr std::string_view kUnreadableResponse = "YouTube Music returned an unreadable response.";
// The browse ids of the two listings a snapshot starts from; each is sent only with the first page
// of its listing.
constexpr std::string_view kLikedSongs = "FEmusic_liked_videos";
constexpr std::string_view kLibraryPlaylists = "FEmusic_liked_playlists";
// Replies nest their display objects deeper than the parser's default limit allows.
constexpr std::size_t kMaxReplyDepth = 1024;

// Goes into every request body under "context"; innertubeBody adds it, so callers leave it out.
boost::json::object clientContext() {
  return boost::json::object{
      {"client",
       boost::json::object{
           {"clientName", "WEB_REMIX"}, {"clientVersion", "1.20250101.01.00"}, {"hl", "en"}, {"gl", "US"}}},
  };
}

// An endpoint goes into the address as written, so it may hold only visible ASCII outside "?" and "#".
bool isValidEndpoint(std::string_view endpoint) {
  // Slashes pass, so "browse/edit_playlist" is valid. The cast makes bytes of 0x80 and above
  // compare as large numbers even where char is signed.
  return !endpoint.empty() && std::all_of(endpoint.begin(), endpoint.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && c != '?' && c != '#';
  });
}

// Gives the raw tick count, so it relies on Date counting in whole seconds.
std::int64_t secondsSinceEpoch(Date date) {
  return date.time_since_epoch().count();
}

// Read from the keychain at each call and not cached, so a session saved between two requests is
// used by the second.
std::optional<YouTubeWebSessionCredentials> storedSession(const KeychainStore& keychain) {
  return keychain.getCodable<YouTubeWebSessionCredentials>(YouTubeMusicConnector::kWebSessionKeychainAccount);
}

}  // namespace

namespace youtube_music {

// There is nothing to renew in a cookie session, so a 401 is a plain failure, and the message
// sends the user back to the cookie.
RequestPolicy webClientPolicy() {
  return RequestPolicy{
      .retriedStatuses = {502, 503, 504},
      .retryWaits = {std::chrono::seconds(1), std::chrono::seconds(2)},
      .askedWaitStatuses = {},
      .maxAskedWaits = 0,
      .askedWait = nullptr,
      .renewOn401 = false,
      .failure =
          [](const HttpResponse& reply) {
            // The redirect note goes inside the parentheses, right after the status number.
            return "YouTube Music session request failed (HTTP " + std::to_string(reply.status) +
                   redirectNote(reply, kRedirectTargetCodePoints) +
                   "). Refresh your browser cookie in Connections.";
          },
      .timeout = std::chrono::seconds(30),
  };
}

}  // namespace youtube_music

std::string YouTubeMusicConnector::sapisidHashHeader(std::string_view sapisid, std::string_view origin,
                                                     std::int64_t timestamp) {
  const std::string time = std::to_string(timestamp);
  std::string message;
  // The 2 is for the two spaces.
  message.reserve(time.size() + sapisid.size() + origin.size() + 2);
  message.append(time).append(" ").append(sapisid).append(" ").append(origin);
  std::array<std::uint8_t, 20> digest{};
  unsigned int length = 0;
  // EVP_Digest returns 1 on success. The length must also fill the 20-byte array, or the hex text
  // would include bytes the digest never wrote.
  if (EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-1 is not available");
  }
  return "SAPISIDHASH " + time + "_" + lowerHex(digest.data(), digest.size());
}

// Sends one signed POST and returns the reply's text unparsed. The session is checked before the
// wait, so a call without one fails at once and takes no turn from the rate limiter.
std::string YouTubeMusicConnector::innertubeBody(std::string_view endpoint, boost::json::object body,
                                                 const std::optional<std::string>& continuation,
                                                 std::stop_token stop) const {
  const std::optional<YouTubeWebSessionCredentials> session = storedSession(keychain_);
  const std::optional<std::string> sapisid = session ? session->sapisid() : std::nullopt;
  if (!sapisid) throw MervaneError(std::string(kNotConfigured));
  // One turn per call: the loop's resends do not queue again.
  rateLimiter_->waitTurn(stop);

  if (!isValidEndpoint(endpoint)) throw MervaneError(std::string(kInvalidEndpoint));
  // The address always has one query parameter already, so the continuation can be added with "&".
  std::string url = webClientOrigin_ + "/youtubei/v1/" + std::string(endpoint) + "?prettyPrint=false";
  // An empty token counts as no token. The token is sent under two names, and encoded because
  // characters such as "+", "=" and "&" would otherwise change the query: "a+b=" becomes
  // "a%2Bb%3D".
  if (continuation && !continuation->empty()) {
    const std::string token = percentEncodeQueryValue(*continuation);
    url += "&ctoken=" + token + "&continuation=" + token + "&type=next";
  }
  // Replaces any "context" the caller put in the body.
  body["context"] = clientContext();

  // The Authorization header is left out here because it depends on the time of the attempt; the
  // signing step below adds it. Origin has to be the same string that is hashed there.
  HttpRequest request{.method = "POST",
                      .url = std::move(url),
                      .headers = {{"Content-Type", "application/json"},
                                  {"Origin", webClientOrigin_},
                                  {"Referer", webClientOrigin_ + "/"},
                                  {"Cookie", session->cookieHeader},
                                  {"X-Goog-AuthUser", session->authUser},
                                  {"X-Origin", webClientOrigin_}},
                      .body = boost::json::serialize(body)};
  // Every attempt is signed over its own time.
  const auto sign = [&](HttpRequest& attempt, bool, std::stop_token) {
    attempt.headers.push_back(
        {"Authorization", sapisidHashHeader(*sapisid, webClientOrigin_, secondsSinceEpoch(clock_()))});
  };
  return webClientLoop_.send(std::move(request), sign, std::move(stop)).body;
}

// Parses with an error code instead of exceptions, so broken JSON and a valid reply that is not an
// object end in the same error.
boost::json::object YouTubeMusicConnector::innertubePost(std::string_view endpoint, boost::json::object body,
                                                         const std::optional<std::string>& continuation,
                                                         std::stop_token stop) const {
  const std::string reply = innertubeBody(endpoint, std::move(body), continuation, std::move(stop));
  boost::json::parse_options options;
  options.max_depth = kMaxReplyDepth;
  boost::system::error_code error;
  boost::json::value parsed = boost::json::parse(reply, error, {}, options);
  if (error || !parsed.is_object()) throw MervaneError(std::string(kUnreadableResponse));
  // Moved out, since a copy would duplicate the whole reply tree.
  return std::move(parsed.get_object());
}

// Reads one listing page by page, handing each page to onPage, which returns the token of the page
// after it. That token is parked in next, where the later callback picks it up, so onPage has to
// run before that callback for every page.
void YouTubeMusicConnector::readBrowseList(
    const ListingReader& reader, std::string_view list, std::string_view browseID, std::stop_token stop,
    const std::function<std::optional<std::string>(const boost::json::object& page)>& onPage) const {
  std::optional<std::string> next;
  reader.readTokens(
      list,
      [&](const std::optional<std::string>& token) {
        // Only the first request names the list; later ones are identified by their token alone
        // and send no browse id.
        if (!token)
          return innertubeBody("browse", boost::json::object{{"browseId", browseID}}, std::nullopt, stop);
        return innertubeBody("browse", boost::json::object{}, token, stop);
      },
      ListingReader::Shape{.entries = {},
                           .errorOf = errorObjectMessage,
                           .onPage = [&](const boost::json::object& page) { next = onPage(page); }},
      [&](const boost::json::object&) { return next; }, [](const boost::json::object&) {});
}

// Any exception from a page ends the whole read, so a snapshot is returned only when every listing
// was read to its end or its limit check passed.
PlatformSnapshot YouTubeMusicConnector::fetchInnertubeSnapshot(const PlatformSettings& settings,
                                                               std::stop_token stop) const {
  const std::optional<YouTubeWebSessionCredentials> session = storedSession(keychain_);
  // Checked before the first listing, so a missing session gives the setup message and not a
  // paging error.
  if (!session || !session->sapisid()) throw MervaneError(std::string(kNotConfigured));
  if (stop.stop_requested()) throw CancellationError();
  // One reader, with the page, entry and byte limits, serves all three passes below.
  const ListingReader reader(std::string(kServiceName), maxPages_, maxEntries_, maxKeptBytes_, stop);

  // Liked records go in first, so a song that is also in a playlist keeps its liked record; within the
  // liked songs the first page that lists an id wins.
  SongCollection songs(reader);
  readBrowseList(reader, "liked songs", kLikedSongs, stop, [&](const boost::json::object& page) {
    std::vector<PlatformTrackSnapshot> rows =
        extractMusicResponsiveItems(page, webClientOrigin_, true, true, true);
    reader.countEntries(rows.size());
    for (PlatformTrackSnapshot& row : rows)
      songs.put(std::move(row), false);
    return extractNextContinuationToken(page);
  });

  std::vector<YouTubeMusicPlaylistTile> tiles;
  // Ids already taken, so a playlist listed on two pages is read once and appears once in the
  // snapshot.
  std::unordered_set<std::string> seenTiles;
  readBrowseList(reader, "playlists", kLibraryPlaylists, stop, [&](const boost::json::object& page) {
    std::vector<YouTubeMusicPlaylistTile> pageTiles = extractTwoRowPlaylists(page);
    reader.countEntries(pageTiles.size());
    for (YouTubeMusicPlaylistTile& tile : pageTiles) {
      // Comes before the title is cut, so a repeated tile is not tallied as shortened a second
      // time.
      if (!seenTiles.insert(tile.id).second) continue;
      // The title becomes the playlist's name: cut as it is read.
      if (boundText(tile.title)) ShortenedTextTally::recordPlaylist(tile.id, 1);
      // The id counts twice because it is held both in the set and in the tile. An id of 34 bytes
      // with a title of 10 counts as 78.
      reader.keepBytes(2 * tile.id.size() + tile.title.size());
      tiles.push_back(std::move(tile));
    }
    return extractNextContinuationToken(page);
  });

  std::vector<PlatformPlaylistSnapshot> playlists;
  playlists.reserve(tiles.size());
  for (YouTubeMusicPlaylistTile& tile : tiles) {
    // Browsing needs the "VL" form: "PL1" becomes "VLPL1", and an id that already has the prefix
    // is left alone. The snapshot keeps the id as the tile gave it.
    const std::string browseID = tile.id.starts_with("VL") ? tile.id : "VL" + tile.id;
    std::vector<std::string> songIDs;
    // Declared inside the loop so that each playlist starts again with a first page; it changes
    // once that page has been read.
    PlaylistPageKind kind = PlaylistPageKind::first;
    readBrowseList(reader, ListingReader::playlistSongs(tile.title), browseID, stop,
                   [&](const boost::json::object& page) {
                     YouTubeMusicPlaylistPage read = readPlaylistPage(page, webClientOrigin_, kind);
                     kind = PlaylistPageKind::continuation;
                     reader.countEntries(read.rows.size());
                     for (PlatformTrackSnapshot& row : read.rows) {
                       reader.keepBytes(row.nativeID.size());
                       // The id is copied before the row is moved into the collection on the next
                       // line; the other way round it would be read from an emptied row. Repeated
                       // songs stay in the list, in playlist order.
                       songIDs.push_back(row.nativeID);
                       songs.put(std::move(row), false);
                     }
                     return std::move(read.nextToken);
                   });
    // The title is moved only now because the reading above still needed it for its label.
    playlists.push_back(PlatformPlaylistSnapshot{.nativeID = std::move(tile.id),
                                                 .name = std::move(tile.title),
                                                 .summary = "",
                                                 .trackNativeIDs = std::move(songIDs),
                                                 .isOwned = tile.isOwned,
                                                 .updatedAt = clock_()});
  }

  // Read again after the long fetch. Index "1" gives "ytm-session-1", and "0" stands in if the
  // session has gone meanwhile. checkAccount builds its id in the same way, so the two must change
  // together.
  const std::optional<YouTubeWebSessionCredentials> current = storedSession(keychain_);
  return PlatformSnapshot{.platform = MusicPlatform::youtubeMusic,
                          .accountID = "ytm-session-" + (current ? current->authUser : std::string("0")),
                          .accountName = settings.accountName.value_or("YouTube Music (Session)"),
                          .capturedAt = clock_(),
                          .tracks = std::move(songs).take(),
                          .playlists = std::move(playlists)};
}

// Judges only the songs in the first reply and asks for no further page. No match is an empty
// result, not an error.
std::optional<PlatformTrackRef> YouTubeMusicConnector::searchInnertube(const Track& track,
                                                                       const TrackMatcher& matcher,
                                                                       std::stop_token stop) const {
  const boost::json::object reply =
      innertubePost("search", songSearchBody(searchText(track)), std::nullopt, std::move(stop));
  const std::optional<CandidateMatch> match =
      matcher.bestMatch(track, extractMusicResponsiveItems(reply, webClientOrigin_, true, false, true),
                        MusicPlatform::youtubeMusic);
  if (!match) return std::nullopt;
  return searchReference(track, *match);
}

// Sends up to 100 songs with the creation itself and the rest as later edits: 250 songs go as 100,
// then 100, then 50. If a later batch fails or is stopped, the exception leaves here and the
// playlist stays with the songs sent so far.
std::string YouTubeMusicConnector::createInnertubePlaylist(const std::string& name,
                                                           const std::string& summary,
                                                           const std::vector<std::string>& videoIDs,
                                                           std::stop_token stop) const {
  // A view over the caller's vector, so the batches copy no list of ids.
  const std::span<const std::string> all(videoIDs);
  const std::size_t firstCount = std::min(all.size(), kPlaylistBatch);
  boost::json::array firstBatch;
  firstBatch.reserve(firstCount);
  for (const std::string& videoID : all.first(firstCount))
    firstBatch.emplace_back(videoID);
  const boost::json::object reply = innertubePost("playlist/create",
                                                  boost::json::object{{"title", name},
                                                                      {"description", summary},
                                                                      {"privacyStatus", "PRIVATE"},
                                                                      {"videoIds", std::move(firstBatch)}},
                                                  std::nullopt, stop);
  const std::optional<std::string_view> id = loose_json::text(&reply, "playlistId");
  // Without an id the remaining songs could not be added and the caller would have nothing to
  // record, so an empty one is treated like a missing one.
  if (!id || id->empty())
    throw MervaneError("YouTube Music did not return a playlist ID for “" + name + "”.");
  // Reads know a playlist by its id without the browse prefix, so that is the id kept.
  std::string playlistID = withoutBrowsePrefix(*id);
  forEachBatch(all.subspan(firstCount), kPlaylistBatch, [&](std::span<const std::string> batch) {
    // Checked before each batch, so a stop does not have to wait for the whole list.
    if (stop.stop_requested()) throw CancellationError();
    boost::json::array actions;
    for (const std::string& videoID : batch)
      actions.push_back(boost::json::object{{"action", "ACTION_ADD_VIDEO"}, {"addedVideoId", videoID}});
    innertubePost("browse/edit_playlist",
                  boost::json::object{{"playlistId", playlistID}, {"actions", std::move(actions)}},
                  std::nullopt, stop);
  });
  return playlistID;
}

}  // namespace mervane
