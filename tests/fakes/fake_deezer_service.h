#pragma once

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/fake_credentials_api_service.h"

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

// A stand-in for the Deezer API, over an in-memory account whose catalogue holds the song fixture (song i
// has the numeric id 2001 + i):
//   GET "/user/me"; GET "/user/me/tracks", "/user/me/playlists" and "/playlist/<id>/tracks", paged by
//   "limit" and "index" with absolute "next" links that repeat the token; GET "/search" ("q", "limit":
//   catalogue songs whose lower-cased title occurs in the lower-cased query); POST "/user/me/tracks"
//   ("track_id"), "/user/me/playlists" ("title"; answers {"id": <number>}), "/playlist/<id>" (details) and
//   "/playlist/<id>/tracks" ("songs"); DELETE "/playlist/<id>".
// As the service does, the playlists list starts with the account's "Loved Tracks" (id kLovedTracksID,
// "is_loved_track" true), whose songs are the favourites; it is not among playlists().
// A request line of 8 KB or more is refused with 414, as by a front server (FakeHttpService). Every
// request needs "access_token" with the configured token as its last query item; the other parameters are
// read from the query, else from a form-encoded body (a body of another kind is refused). As the service
// does, a bad token, an unknown id or a missing parameter is answered with status 200 and an {"error": ...}
// object.
// Writes change the account, so a later read shows them. Script other replies on http() or
// replacePage() (scripted replies skip the checks).
class FakeDeezerService : public FakeCredentialsAPIService {
 public:
  static constexpr std::int64_t kUserID = 987;
  static constexpr std::int64_t kLovedTracksID = 6001;

  // To begin with "/user/me" answers {"id":987,"name":"Test User"} (see setUser; the creator of the
  // playlists stays 987) and a page holds at most 1000 entries (see setPageCap).
  explicit FakeDeezerService(std::string accessToken = "deezer-token");
  // Stops serving before the data the handlers read goes.
  ~FakeDeezerService();

  // "<method> <path>?<query> HTTP/1.1", as the request came.
  static std::string requestLine(const RecordedHttpRequest& request);
  // The catalogue id of fixture song `index`.
  static std::int64_t fixtureID(std::size_t index) { return 2001 + static_cast<std::int64_t>(index); }
  // Fixture song `index` as a song object.
  static boost::json::object trackObject(std::size_t index);
  // The service's error object with `message`, as the body of a status-200 reply.
  static FakeHttpResponse errorReply(std::string message);

  // Lists the playlist on the account; a playlist with id 0 gets the next free id, which is returned.
  std::int64_t addPlaylist(FakeDeezerPlaylist playlist);
  std::vector<FakeDeezerPlaylist> playlists() const;

 private:
  // Serves "/playlist/<id>" and its "/tracks" for one id.
  void servePlaylist(std::int64_t id);
  FakeHttpResponse listPage(const RecordedHttpRequest& request,
                            const std::vector<boost::json::value>& entries);
  FakeDeezerPlaylist* playlistLocked(std::int64_t id);

  std::string accessToken_;
  std::vector<FakeDeezerPlaylist> playlists_;
  std::int64_t nextPlaylistID_ = 7001;
};

}  // namespace mervane
