#pragma once

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fakes/fake_credentials_api_service.h"

namespace mervane {

// One playlist of the fake Qobuz account; its songs by catalogue id, in order, repeats allowed.
struct FakeQobuzPlaylist {
  std::int64_t id = 0;
  std::string name{};
  std::string description{};
  bool isPublic = false;
  bool isCollaborative = false;
  std::vector<std::int64_t> trackIDs{};
  std::optional<std::int64_t> ownerID{};  // absent: the account's user
};

// A stand-in for Qobuz's "api.json" interface version 0.2, over an in-memory account whose catalogue holds
// the song fixture (song i has the numeric id 1001 + i):
//   GET "user/get"; GET "favorite/getUserFavorites" ("type" "tracks") and "playlist/getUserPlaylists", paged
//   by "limit" (1 to 500) and "offset" and reporting "total"; as the service does, the playlists listing
//   embeds no songs (whatever "extra" asks) and names each playlist's "owner"; GET "playlist/get"
//   ("playlist_id"; with "extra" "tracks" its songs under "tracks", paged by "limit" and "offset");
//   GET "track/search" ("query", "limit": catalogue songs whose lower-cased title occurs in the lower-cased
//   query); POST "favorite/create" ("track_ids"), "playlist/create" (answers the new playlist with a numeric
//   "id"), "playlist/update", "playlist/delete" and "playlist/addTracks".
// A request line of 8 KB or more gets 414, as the front servers refuse it (FakeHttpService). Every request
// needs both "X-App-Id" and "X-User-Auth-Token" with the configured values, else 401; a body that is not
// form-encoded, an unknown id or a bad limit gets 400 or 404, with the service's {"status":"error",...}
// body. Parameters are read from the query, else from a form-encoded body. Writes change the account, so a
// later read shows them.
// Script other replies on http() or replacePage() (scripted replies skip the checks).
class FakeQobuzService : public FakeCredentialsAPIService {
 public:
  static constexpr std::string_view kRoot = "/api.json/0.2/";
  // The account's user id, which owns the playlists added without an owner.
  static constexpr std::int64_t kUserID = 12345;

  // To begin with "user/get" answers {"id":12345,"display_name":"Test User","login":"tester"} (see setUser)
  // and a page holds at most 500 entries (see setPageCap).
  explicit FakeQobuzService(std::string appID = "qobuz-app", std::string userAuthToken = "qobuz-token");
  // Stops serving before the data the handlers read goes.
  ~FakeQobuzService();

  // The request path of `endpoint` ("favorite/getUserFavorites"), for replacePage() and http().
  static std::string path(std::string_view endpoint) { return std::string(kRoot) + std::string(endpoint); }
  // The recorded requests of one endpoint ("user/get", ...).
  std::vector<RecordedHttpRequest> requests(std::string_view method, std::string_view endpoint) const;

  // The request line as the client sent it: "<method> <path>[?<query>] HTTP/1.1".
  static std::string requestLine(const RecordedHttpRequest& request);

  // The catalogue id of fixture song `index`.
  static std::int64_t fixtureID(std::size_t index) { return 1001 + static_cast<std::int64_t>(index); }
  // Fixture song `index` as a track object.
  static boost::json::object trackObject(std::size_t index);

  // Lists the playlist on the account; a playlist with id 0 gets the next free id, which is returned.
  std::int64_t addPlaylist(FakeQobuzPlaylist playlist);
  std::vector<FakeQobuzPlaylist> playlists() const;

 private:
  FakeHttpResponse listPage(const RecordedHttpRequest& request, std::string_view key,
                            const std::vector<boost::json::value>& entries, boost::json::object page = {});
  FakeQobuzPlaylist* playlistLocked(const std::optional<std::string>& id);
  boost::json::object playlistObject(const FakeQobuzPlaylist& playlist) const;

  std::string appID_;
  std::string userAuthToken_;
  std::vector<FakeQobuzPlaylist> playlists_;
  std::int64_t nextPlaylistID_ = 5001;
};

}  // namespace mervane
