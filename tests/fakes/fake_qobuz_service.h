#pragma once

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/fake_http_service.h"

namespace mervane {

// One playlist of the fake Qobuz account; its songs by catalogue id, in order, repeats allowed.
struct FakeQobuzPlaylist {
  std::int64_t id = 0;
  std::string name{};
  std::string description{};
  bool isPublic = false;
  bool isCollaborative = false;
  std::vector<std::int64_t> trackIDs{};
};

// A stand-in for Qobuz's "api.json" interface version 0.2 on one FakeHttpService, over an in-memory account
// whose catalogue holds the song fixture (song i has the numeric id 1001 + i):
//   GET "user/get"; GET "favorite/getUserFavorites" ("type" "tracks") and "playlist/getUserPlaylists"
//   (songs embedded with "extra" "tracks"), both paged by "limit" (1 to 500) and "offset" and reporting
//   "total"; GET "track/search" ("query", "limit": catalogue songs whose lower-cased title occurs in the
//   lower-cased query); POST "favorite/create" ("track_ids"), "playlist/create" (answers the new playlist
//   with a numeric "id"), "playlist/update", "playlist/delete" and "playlist/addTracks".
// Every request needs both "X-App-Id" and "X-User-Auth-Token" with the configured values, else 401; a POST
// with a body, an unknown id or a bad limit gets 400. Parameters are read from the query only. Writes change
// the account, so a later read shows them. Script other replies on http() (scripted replies skip the
// checks). All members may be called from any thread.
class FakeQobuzService {
 public:
  static constexpr std::string_view kRoot = "/api.json/0.2/";

  explicit FakeQobuzService(std::string appID = "qobuz-app", std::string userAuthToken = "qobuz-token");

  // The connector's API base: scheme and host, without the "/api.json/0.2/" root.
  std::string baseURL() const { return http_.baseURL(); }
  FakeHttpService& http() { return http_; }
  const FakeHttpService& http() const { return http_; }
  // The recorded requests of one endpoint ("user/get", ...).
  std::vector<RecordedHttpRequest> requests(std::string_view method, std::string_view endpoint) const;

  // The catalogue id of fixture song `index`.
  static std::int64_t fixtureID(std::size_t index) { return 1001 + static_cast<std::int64_t>(index); }
  // Fixture song `index` as a track object.
  static boost::json::object trackObject(std::size_t index);

  // What "user/get" answers from now on, as raw JSON. To begin with {"id":12345,"display_name":"Test
  // User","login":"tester"}.
  void setUser(std::string json);
  // At most this many entries go out per list page, whatever "limit" asks (to begin with 500).
  void setPageCap(std::size_t cap);

  // Adds a song (a track object with an integer "id") to the catalogue.
  void addToCatalog(boost::json::object track);
  void favorite(std::int64_t trackID);
  // Lists the playlist on the account; a playlist with id 0 gets the next free id, which is returned.
  std::int64_t addPlaylist(FakeQobuzPlaylist playlist);

  std::vector<std::int64_t> favoriteIDs() const;
  std::vector<FakeQobuzPlaylist> playlists() const;

 private:
  FakeHttpResponse listPage(const RecordedHttpRequest& request, std::string_view key,
                            const std::vector<boost::json::value>& entries);
  FakeQobuzPlaylist* playlistLocked(const std::optional<std::string>& id);
  bool knownTracksLocked(const std::vector<std::int64_t>& ids) const;
  boost::json::object playlistObject(const FakeQobuzPlaylist& playlist, bool withTracks) const;

  FakeHttpService http_;
  std::string appID_;
  std::string userAuthToken_;
  mutable std::mutex mutex_;
  std::string user_;
  std::size_t pageCap_ = 500;
  std::map<std::int64_t, boost::json::object> catalog_;
  std::vector<std::int64_t> favorites_;
  std::vector<FakeQobuzPlaylist> playlists_;
  std::int64_t nextPlaylistID_ = 5001;
};

}  // namespace mervane
