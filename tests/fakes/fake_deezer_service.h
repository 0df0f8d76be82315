#pragma once

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/fake_http_service.h"

namespace mervane {

// One playlist of the fake Deezer account; its songs by catalogue id, in order, repeats allowed.
struct FakeDeezerPlaylist {
  std::int64_t id = 0;
  std::string title{};
  std::string description{};
  bool isPublic = false;
  bool isCollaborative = false;
  std::optional<std::int64_t> creatorID{};  // absent: the account's user
  std::vector<std::int64_t> trackIDs{};
};

// A stand-in for the Deezer API on one FakeHttpService, over an in-memory account whose catalogue holds
// the song fixture (song i has the numeric id 2001 + i):
//   GET "/user/me"; GET "/user/me/tracks", "/user/me/playlists" and "/playlist/<id>/tracks", paged by
//   "limit" and "index" with absolute "next" links that repeat the token; GET "/search" ("q", "limit":
//   catalogue songs whose lower-cased title occurs in the lower-cased query); POST "/user/me/tracks"
//   ("track_id"), "/user/me/playlists" ("title"; answers {"id": <number>}), "/playlist/<id>" (details) and
//   "/playlist/<id>/tracks" ("songs"); DELETE "/playlist/<id>".
// Every request needs "access_token" with the configured token as its last query item. As the service
// does, a bad token, an unknown id or a missing parameter is answered with status 200 and an {"error": ...}
// object. Writes change the account, so a later read shows them. Script other replies on http() (scripted
// replies skip the checks). All members may be called from any thread.
class FakeDeezerService {
 public:
  explicit FakeDeezerService(std::string accessToken = "deezer-token");

  // The connector's API base.
  std::string baseURL() const { return http_.baseURL(); }
  FakeHttpService& http() { return http_; }
  const FakeHttpService& http() const { return http_; }

  // The catalogue id of fixture song `index`.
  static std::int64_t fixtureID(std::size_t index) { return 2001 + static_cast<std::int64_t>(index); }
  // Fixture song `index` as a song object.
  static boost::json::object trackObject(std::size_t index);

  // What "/user/me" answers from now on, as raw JSON. To begin with {"id":987,"name":"Test User"}; the
  // user's id stays 987 for the creators of playlists.
  void setUser(std::string json);
  // At most this many entries go out per list page, whatever "limit" asks (to begin with 1000).
  void setPageCap(std::size_t cap);

  // Adds a song (a song object with an integer "id") to the catalogue.
  void addToCatalog(boost::json::object track);
  void favorite(std::int64_t trackID);
  // Lists the playlist on the account; a playlist with id 0 gets the next free id, which is returned.
  std::int64_t addPlaylist(FakeDeezerPlaylist playlist);

  std::vector<std::int64_t> favoriteIDs() const;
  std::vector<FakeDeezerPlaylist> playlists() const;

 private:
  // Serves "/playlist/<id>" and its "/tracks" for one id.
  void servePlaylist(std::int64_t id);
  FakeHttpResponse listPage(const RecordedHttpRequest& request,
                            const std::vector<boost::json::value>& entries);
  FakeDeezerPlaylist* playlistLocked(std::int64_t id);

  FakeHttpService http_;
  std::string accessToken_;
  // Registers a route behind the token and body checks.
  std::function<void(const std::string& method, const std::string& path, FakeHttpHandler handler)> serve_;
  mutable std::mutex mutex_;
  std::string user_;
  std::size_t pageCap_ = 1000;
  std::map<std::int64_t, boost::json::object> catalog_;
  std::vector<std::int64_t> favorites_;
  std::vector<FakeDeezerPlaylist> playlists_;
  std::int64_t nextPlaylistID_ = 7001;
};

}  // namespace mervane
