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
#include <vector>

#include "core/model/date.h"
#include "tests/fakes/fake_http_service.h"
#include "tests/fakes/fake_oauth_server.h"

namespace mervane {

// One playlist of the fake account: its items are catalogue track ids, or video ids (see addVideo).
struct FakeTidalPlaylist {
  std::string id{};
  std::string name{};
  std::string description{};
  std::optional<std::string> accessType = "UNLISTED";  // absent: the attribute is left out
  std::vector<std::string> items{};
};

// What a page of a listing answers instead of its usual reply (see FakeTidalService::scriptPage).
enum class FakeTidalPageFault {
  failing,        // HTTP 500 with a JSON:API error document
  errorDocument,  // HTTP 200 with a JSON:API error document
  notJSON,        // HTTP 200 with an HTML body
  repeatedLink,   // the usual page, but its "links.next" leads to this same page again
};

// A stand-in for Tidal on one FakeHttpService, serving the OAuth pages "/authorize" and "/v1/oauth2/token"
// for one client (redirect "http://127.0.0.1:<redirectPort>/callback", no secret, PKCE checked) and a
// JSON:API over an in-memory account, in the shapes of the service's published description:
//   GET "/v2/users/me"; GET and POST "/v2/userCollections/<user>/relationships/tracks" (adding at most 20
//   ids); GET "/v2/playlists" (the user's own, by "filter[owners.id]") and POST "/v2/playlists"; PATCH and
//   DELETE "/v2/playlists/<id>"; GET and POST "/v2/playlists/<id>/relationships/items" (adding at most 50
//   ids); GET "/v2/tracks" by "filter[isrc]"; GET "/v2/searchResults/<query>/relationships/tracks" for the
//   query "<artists> <title>" of every catalogue song.
// Track resources carry no artist or album names: they name "artists" and "albums" resources in their
// relationships. A listing's "data" holds one identifier per entry, repeats included; its "included" holds
// what the "include" query asks for ("tracks" or "items", and "<that>.artists", "<that>.albums"; on
// "/v2/tracks" "artists" and "albums"), each resource once per reply, a song's artists and album before it.
// Listings go out `pageSize()` entries a page, with a "links.next" relative to the API base without its
// "/v2" ("/userCollections/...?page[cursor]=..."). Every "/v2" route needs a bearer token of the OAuth
// server and "Accept: application/vnd.api+json", and the same Content-Type exactly when a body is sent; an
// unknown id, a malformed body, more than 20 collection ids or more than 50 playlist items get 400. Writes
// change the account, so a later read shows them. Point all three of the connector's bases at baseURL().
// Script other replies or faults on http() (scripted replies of a route come before its handler and skip
// every check). All members may be called from any thread.
class FakeTidalService {
 public:
  static constexpr std::size_t kPageSize = 20;

  explicit FakeTidalService(std::string clientID = "tidal-client", std::function<Date()> clock = &now,
                            std::uint16_t redirectPort = 43823);
  // Stops serving before the data the handlers read goes.
  ~FakeTidalService();

  std::string baseURL() const { return http_.baseURL(); }
  FakeHttpService& http() { return http_; }
  const FakeHttpService& http() const { return http_; }
  FakeOAuthServer& accounts() { return accounts_; }

  // What "/v2/users/me" answers from now on: {"data": {"id": <id>, "type": "users", "attributes":
  // <attributesJSON>}}, the attributes given as raw JSON, or left out when absent. To begin with "user-1"
  // and {"username": "tester"}.
  void setUser(std::string id, std::optional<std::string> attributesJSON);

  // The id that the fake gives the fixture song with this index (0 based): "tid" followed by index + 1.
  static std::string fixtureID(std::size_t index);
  // Adds every song of the shared song fixture to the catalogue.
  void addFixtureSongs();
  // A catalogue song as a JSON:API "tracks" resource: title, duration (written from the milliseconds, with a
  // fraction of a second when there is one) and ISRC as attributes; the artist and the album only as
  // relationships to artistID(artist) and albumID(album) (none for an empty name).
  static boost::json::object trackResource(const std::string& id, std::string_view title,
                                           std::string_view artist, std::string_view album,
                                           std::int64_t durationMs, std::string_view isrc);
  // The ids and resources of the artist and album of that name.
  static std::string artistID(std::string_view name);
  static std::string albumID(std::string_view title);
  static boost::json::object artistResource(std::string_view name);
  static boost::json::object albumResource(std::string_view title);
  // Adds a song to the catalogue: its track resource and the artist and album resources it names.
  void addSong(const std::string& id, std::string_view title, std::string_view artist, std::string_view album,
               std::int64_t durationMs, std::string_view isrc);
  // Adds a track resource (with a text "id") to the catalogue that search and writes draw from, and the
  // resources (artists, albums) its relationships name.
  void addToCatalog(boost::json::object track, std::vector<boost::json::object> related = {});
  // Adds a "videos" resource, which a collection or playlist listing lists among its resources.
  void addVideo(const std::string& id, const std::string& title);
  // Appends a catalogue song or video id to the collection.
  void collect(const std::string& id);
  // Lists the playlist on the account.
  void addPlaylist(FakeTidalPlaylist playlist);

  // Entries per listing page from now on (at least 1); kPageSize to begin with.
  void setPageSize(std::size_t size);
  std::size_t pageSize() const;
  // The next request of page `page` (0 for the first) of the listing at `path` ("/v2/playlists",
  // "/v2/playlists/<id>/relationships/items", ...) is answered with `fault`.
  void scriptPage(const std::string& path, std::size_t page, FakeTidalPageFault fault);

  // The ids of the collection, in the order added.
  std::vector<std::string> collectionIDs() const;
  // The listed playlists, in listing order.
  std::vector<FakeTidalPlaylist> playlists() const;

 private:
  void serveUser();
  void servePlaylist(const std::string& id);
  void serveSearch(const boost::json::object& track);
  // The resources of `track`'s artists and albums that `include` asks for ("artists", "albums").
  std::vector<const boost::json::object*> relatedLocked(const boost::json::object& track, bool artists,
                                                        bool albums) const;
  FakeHttpHandler guarded(FakeHttpHandler handler) const;
  // One page of `ids` as a listing reply: "data" the resource identifiers and, when `relationship` is
  // given, "included" the resources the request's "include" asks for under that name.
  FakeHttpResponse listingPage(const RecordedHttpRequest& request, const std::vector<std::string>& ids,
                               const std::string& path, std::optional<std::string_view> relationship) const;
  FakeHttpResponse createPlaylist(const RecordedHttpRequest& request);
  FakeTidalPlaylist* playlistLocked(const std::string& id);

  FakeHttpService http_;
  FakeOAuthServer accounts_;
  mutable std::mutex mutex_;
  std::string userID_;
  std::string userReply_;
  boost::json::object catalog_;                         // tracks and videos by id
  std::map<std::string, boost::json::object> related_;  // artists and albums by "<type>/<id>"
  std::size_t pageSize_ = kPageSize;
  mutable std::map<std::pair<std::string, std::size_t>, FakeTidalPageFault> faults_;
  std::vector<std::string> collection_;
  std::vector<FakeTidalPlaylist> playlists_;
  std::size_t created_ = 0;
};

}  // namespace mervane
