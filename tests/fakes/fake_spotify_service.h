#pragma once

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/model/date.h"
#include "tests/fakes/fake_http_service.h"
#include "tests/fakes/fake_oauth_server.h"

namespace mervane {

// A list page of a paged endpoint in the service's shape: up to `limit` of `items` from `offset` on, with
// "href" (the page itself), "limit", "offset", "total", "previous" and "next" (null at either end). "next"
// and "previous" name `pageAddress` with "limit" and an opaque "cursor" that holds "%" and "=" (encoded in
// the query), so a client that rebuilds or decodes the link instead of following it shows.
boost::json::object fakePage(const std::vector<boost::json::value>& items, std::size_t offset,
                             std::size_t limit, const std::string& pageAddress);
// The offset that a "cursor" of fakePage names, read from a request's decoded query value; nothing for a
// cursor that fakePage did not make.
std::optional<std::size_t> fakePageOffset(std::string_view cursor);

// One playlist of the fake account. `entries` are the playlist song entries as the service lists them
// ({"added_at", "added_by", "is_local", "primary_color": null, "track", "video_thumbnail"}); tests may add
// entries of any shape, null included.
struct FakeSpotifyPlaylist {
  std::string id{};
  std::string name{};
  std::string ownerID{};  // empty: owned by the profile's user
  boost::json::value description = "";
  boost::json::value isPublic = false;
  boost::json::value collaborative = false;
  boost::json::value images = boost::json::array{};
  std::vector<boost::json::value> entries{};
};

// A stand-in for Spotify on one FakeHttpService, serving both the accounts server and the Web API: the
// OAuth pages "/authorize" and "/api/token" for one client (redirect
// "http://127.0.0.1:<redirectPort>/callback", no secret), and a Web API over an in-memory account (profile,
// catalogue, Liked Songs, playlists):
//   GET "/v1/me"; GET "/v1/me/tracks" and "/v1/me/playlists" (at most 50 a page), GET "/v1/playlists/<id>/
//   tracks" and "/items" (at most 100 a page), pages with absolute "next" links; GET "/v1/search" (the
//   catalogue songs whose ISRC an "isrc:" query names, otherwise those whose lower-cased name occurs in the
//   lower-cased query, at most "limit" of at most 50); PUT and DELETE "/v1/me/tracks" ({"ids"}, at most 50);
//   DELETE "/v1/playlists/<id>/followers"; PUT "/v1/playlists/<id>"; PUT and POST "/v1/playlists/<id>/
//   tracks" ({"uris"} of catalogue songs, at most 100); POST "/v1/me/playlists" and "/v1/users/<user>/
//   playlists".
// Replies carry the members the service sends, nulls included ("preview_url", "primary_color",
// "previous"). Every Web API route needs a bearer token of the accounts server; a limit over the maximum,
// an unknown cursor, id or URI, or a malformed body gets 400. Writes change the account, so a later read
// shows them. A page of any list can be made to fail (breakPage), and the playlist listing can hold
// entries of any shape (addListingEntry).
// Point both of the connector's bases at baseURL(). Script other replies or faults on http() (scripted
// replies of a route come before its handler and skip the bearer check). All members may be called from
// any thread.
class FakeSpotifyService {
 public:
  explicit FakeSpotifyService(std::string clientID = "spotify-client", std::function<Date()> clock = &now,
                              std::uint16_t redirectPort = 43821);
  // Stops serving before the data the handlers read goes.
  ~FakeSpotifyService();

  std::string baseURL() const { return http_.baseURL(); }
  FakeHttpService& http() { return http_; }
  const FakeHttpService& http() const { return http_; }
  FakeOAuthServer& accounts() { return accounts_; }

  // What "/v1/me" answers from now on: {"id": <id>, "display_name": <displayNameJSON>}, the name given as
  // raw JSON ("\"Ann\"", "null", "\"\""). To begin with "user-1" and "Test User".
  void setProfile(std::string id, std::string displayNameJSON);

  // A catalogue song as the Web API writes a track object, with "type" "track" and its "uri".
  static boost::json::object trackObject(std::string id, std::string name, std::string artist,
                                         std::string album, std::int64_t durationMs, std::string isrc);
  // Adds a song (a track object with a text "id") to the catalogue that search and writes draw from.
  void addToCatalog(boost::json::object track);
  // Appends a liked entry {"added_at", "track": the catalogue song} to Liked Songs.
  void like(const std::string& trackID, std::string addedAt = "2030-01-01T00:00:00Z");
  // Appends a raw entry to Liked Songs.
  void addLikedEntry(boost::json::value entry);
  // Lists the playlist on the account (owned by the profile's user when its ownerID is empty).
  void addPlaylist(FakeSpotifyPlaylist playlist);
  // Appends an entry holding the catalogue song to a playlist.
  void addToPlaylist(const std::string& playlistID, const std::string& trackID);
  // Appends a raw entry (a null, an entry without "id") to the playlist listing, after the playlists
  // listed so far.
  void addListingEntry(boost::json::value entry);

  // What the page at `pageIndex` (0 the first) of the list at `path` ("/v1/me/tracks", "/v1/me/playlists",
  // "/v1/playlists/<id>/tracks" or "/items") answers from now on, whatever its limit.
  enum class PageFault {
    serverError,    // HTTP 500 with the service's error object
    notJSON,        // HTTP 200 with an HTML body
    linksToItself,  // its usual items, with a "next" naming the page itself
  };
  void breakPage(const std::string& path, std::size_t pageIndex, PageFault fault);

  // The ids of Liked Songs, newest save last.
  std::vector<std::string> likedIDs() const;
  // The listed playlists, in listing order.
  std::vector<FakeSpotifyPlaylist> playlists() const;

 private:
  // The reply to a GET of the page of the list at `path` that `request` asks for, its faults applied.
  // Called with the mutex held.
  FakeHttpResponse listPage(const RecordedHttpRequest& request, const std::string& path,
                            const std::vector<boost::json::value>& items, std::size_t maximum);
  boost::json::object playlistEntryLocked(const std::string& trackID) const;
  boost::json::object listingEntryLocked(const FakeSpotifyPlaylist& playlist) const;
  void servePlaylist(const std::string& id);
  void serveUserPlaylists(const std::string& userID);
  FakeHttpResponse createPlaylist(const RecordedHttpRequest& request);
  FakeSpotifyPlaylist* playlistLocked(const std::string& id);

  FakeHttpService http_;
  FakeOAuthServer accounts_;
  std::function<Date()> clock_;
  mutable std::mutex mutex_;
  std::string userID_;
  std::string profile_;
  boost::json::object catalog_;
  std::vector<boost::json::value> liked_;
  std::vector<FakeSpotifyPlaylist> playlists_;
  // The listing in order: a playlist by its id, or a raw entry.
  std::vector<std::variant<std::string, boost::json::value>> listing_;
  std::map<std::pair<std::string, std::size_t>, PageFault> faults_;
  std::size_t created_ = 0;
};

}  // namespace mervane
