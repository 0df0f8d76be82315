#pragma once

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// A stand-in for Tidal on one FakeHttpService, serving the OAuth pages "/authorize" and "/v1/oauth2/token"
// for one client (redirect "http://127.0.0.1:<redirectPort>/callback", no secret, PKCE checked) and a
// JSON:API over an in-memory account:
//   GET "/v2/users/me"; GET and POST "/v2/userCollections/<user>/relationships/tracks" (listing with the
//   track resources in "included"; adding at most 20 ids); GET "/v2/playlists" (the user's own, by
//   "filter[owners.id]") and POST "/v2/playlists"; PATCH and DELETE "/v2/playlists/<id>"; GET and POST
//   "/v2/playlists/<id>/relationships/items"; GET "/v2/tracks" by "filter[isrc]"; GET "/v2/searchResults/
//   <query>/relationships/tracks" for the query "<artist> <title>" of every catalogue song.
// Listings go out `pageSize()` entries a page, with a relative "links.next" holding an opaque cursor. Every
// "/v2" route needs a bearer token of the OAuth server and "Accept: application/vnd.api+json", and the same
// Content-Type exactly when a body is sent; an unknown id, a malformed body or more than 20 collection ids
// get 400. Writes change the account, so a later read shows them. Point all three of the connector's bases
// at baseURL(). Script other replies or faults on http() (scripted replies of a route come before its
// handler and skip every check). All members may be called from any thread.
class FakeTidalService {
 public:
  static constexpr std::size_t kPageSize = 20;

  explicit FakeTidalService(std::string clientID = "tidal-client", std::function<Date()> clock = &now,
                            std::uint16_t redirectPort = 43823);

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
  // A catalogue song as a JSON:API "tracks" resource; its duration is written from the milliseconds, with
  // a fraction of a second when there is one.
  static boost::json::object trackResource(const std::string& id, std::string_view title,
                                           std::string_view artist, std::string_view album,
                                           std::int64_t durationMs, std::string_view isrc);
  // Adds a track resource (with a text "id") to the catalogue that search and writes draw from.
  void addToCatalog(boost::json::object track);
  // Adds a "videos" resource, which a collection or playlist listing lists among its resources.
  void addVideo(const std::string& id, const std::string& title);
  // Appends a catalogue song or video id to the collection.
  void collect(const std::string& id);
  // Lists the playlist on the account.
  void addPlaylist(FakeTidalPlaylist playlist);

  // The ids of the collection, in the order added.
  std::vector<std::string> collectionIDs() const;
  // The listed playlists, in listing order.
  std::vector<FakeTidalPlaylist> playlists() const;

 private:
  void serveUser();
  void servePlaylist(const std::string& id);
  void serveSearch(const boost::json::object& track);
  FakeHttpHandler guarded(FakeHttpHandler handler) const;
  // One page of `ids` as a listing reply: "data" the resource identifiers, "included" their resources.
  FakeHttpResponse listingPage(const RecordedHttpRequest& request, const std::vector<std::string>& ids,
                               const std::string& path, bool withResources) const;
  FakeHttpResponse createPlaylist(const RecordedHttpRequest& request);
  FakeTidalPlaylist* playlistLocked(const std::string& id);

  FakeHttpService http_;
  FakeOAuthServer accounts_;
  mutable std::mutex mutex_;
  std::string userID_;
  std::string userReply_;
  boost::json::object catalog_;  // tracks and videos by id
  std::vector<std::string> collection_;
  std::vector<FakeTidalPlaylist> playlists_;
  std::size_t created_ = 0;
};

}  // namespace mervane
