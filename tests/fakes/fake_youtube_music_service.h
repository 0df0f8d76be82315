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

#include "tests/fakes/fake_http_service.h"

namespace mervane {

// One song of the fake account's catalogue.
struct FakeYouTubeMusicSong {
  std::string videoID;
  std::string title{};
  std::string artist;
  std::string album;
  std::int64_t durationMs = 0;
};

// One library playlist of the fake account: owned ones carry an edit action in their tile's menu, followed
// ones a save toggle. `videoIDs` may repeat.
struct FakeYouTubeMusicPlaylist {
  std::string id{};  // without the "VL" of its browse id
  std::string title{};
  bool owned = true;
  std::vector<std::string> videoIDs{};
  std::string description{};
};

// A stand-in for the YouTube Music web client's API on one FakeHttpService: POST "/youtubei/v1/browse"
// over an in-memory account, for "FEmusic_liked_videos" (liked songs), "FEmusic_liked_playlists" (library
// playlist tiles) and "VL<playlist id>" (a playlist's songs). Lists are cut into pages of the configured
// sizes; a page that has more after it offers a continuation token, alternately in the two shapes the
// service uses ("nextContinuationData" and a "continuationCommand" item), and the token holds "%", "=",
// "+" and "/", so a client that does not encode it as a query value is caught. Rows are rendered as the
// service renders them: the title, the artist and the album each in a flex column of its own, the artist
// and album runs linking to their pages, the length in a fixed column, and a menu that links the album
// too; another's (followed) playlist shows a column of plays between artist and album; some rows are
// nested in unrelated renderers and some have their video id only under the play button. A playlist's
// first page holds its song shelf ("musicPlaylistShelfRenderer", continued as
// "musicPlaylistShelfContinuation") inside a section list that, for an owned playlist, continues into a
// shelf of suggested songs that are not the playlist's (its token listed before the shelf); an empty
// playlist's first page has no song shelf, only that section list (and, when owned, its continuation). The
// first tile page also shows the tiles a reader must pass over (the liked-music and episodes lists and an
// album). Every request is checked as the service would: the Cookie and X-Goog-AuthUser of the configured
// session, Origin and X-Origin equal to origin(), Referer origin() + "/", and an Authorization signature that
// the fake computes itself over the session's SAPISID, the origin and a timestamp within 300 s of its clock
// (401 otherwise); a JSON body whose context.client is exactly the web client's identity, "prettyPrint"
// "false" first in the query, continuation items that agree, no visitor data sent, and a known browse id
// or token (400 otherwise). The fake masks Cookie and Authorization when a test prints a request.
// Searches and writes pass the same checks and change the account, so a later read shows them:
// "search" (songs only: "params" must be the songs filter; the catalogue songs whose title the query holds
// or whose title or artist holds the query, as rows with artist, album and length in one column and no
// fixed column, the first hit listed again as the top result above the shelf), "like/like" and
// "like/removelike" ("target"."videoId" of a catalogue song), "playlist/create" (a title, a description,
// "privacyStatus" "PRIVATE" and at most 100 catalogue "videoIds"; answers the new id "PLnew<n>", or its
// browse form "VLPLnew<n>" when so set), "playlist/delete" (the id of a playlist, not its browse id) and
// "browse/edit_playlist" (a playlist id without "VL" and at most 100 "ACTION_ADD_VIDEO" actions of
// catalogue songs). Anything else gets 400. All members may be called from any thread.
class FakeYouTubeMusicService {
 public:
  struct Session {
    std::string cookieHeader;
    std::string authUser;
    std::string sapisid;  // the cookie value the signature must be made from
  };
  struct PageSizes {
    std::size_t likedRows = 25;
    std::size_t tiles = 5;
    std::size_t playlistRows = 20;
  };
  // Seconds since 1970.
  using Clock = std::function<std::int64_t()>;

  explicit FakeYouTubeMusicService(Session session, Clock clock = systemSeconds);
  // Stops serving before the data the handlers read goes.
  ~FakeYouTubeMusicService();

  // "http://127.0.0.1:<port>": the web client origin to give the connector.
  std::string origin() const { return http_.baseURL(); }
  FakeHttpService& http() { return http_; }
  const FakeHttpService& http() const { return http_; }

  // The video id of fixture song `index` (0-based): "ytv" and the song's number in two digits.
  static std::string fixtureVideoID(std::size_t index);
  static FakeYouTubeMusicSong fixtureSong(std::size_t index);
  // How a row is laid out: in a list of the account or an owned playlist, in another's playlist (a plays
  // column before the album), or in a search (artist, album and length in the second column).
  enum class RowShape { playlist, publicPlaylist, search };
  // One song row as the service renders it; with `idOnlyUnderPlayButton` without "playlistItemData".
  static boost::json::object songRow(const FakeYouTubeMusicSong& song, bool idOnlyUnderPlayButton,
                                     RowShape shape = RowShape::playlist);
  static std::int64_t systemSeconds();

  void setSession(Session session);
  void setPageSizes(PageSizes sizes);
  // Adds songs to the catalogue that likes and playlists draw from.
  void addSong(FakeYouTubeMusicSong song);
  void addFixtureSongs();
  // Appends a catalogue song to the liked songs (repeats allowed, so a reply may list a song twice).
  void like(const std::string& videoID);
  void addPlaylist(FakeYouTubeMusicPlaylist playlist);
  // Whether "playlist/create" answers the browse form ("VL" + id) of the new playlist's id.
  void setCreateAnswersBrowseID(bool browseID);

  // The account as it stands: liked video ids (each once, in the order liked) and library playlists.
  std::vector<std::string> likedVideoIDs() const;
  std::vector<FakeYouTubeMusicPlaylist> playlists() const;
  // The requests received so far on one endpoint such as "like/like".
  std::vector<RecordedHttpRequest> requests(std::string_view endpoint) const {
    return http_.requests("POST", "/youtubei/v1/" + std::string(endpoint));
  }

  // Why the service would refuse this request, as its reply; nothing when it passes the checks above.
  std::optional<FakeHttpResponse> refusal(const RecordedHttpRequest& request) const;
  // Answers the page of a browse list from `offset` on (0: the first page, asked for by its browse id;
  // else the continuation whose token leads there; "SUGGEST" + "VL<playlist id>" at 0: the suggestions
  // after an owned playlist) with `reply` instead of the fake's own, every time it is asked for. A test
  // scripts a failing, unreadable or repeating page with it.
  void setPageReply(const std::string& listID, std::size_t offset, FakeHttpResponse reply);
  // Lets the fake answer every page itself again.
  void clearPageReplies();
  // The fake's own answer to a browse request, for a test that wraps it in a handler of its own.
  FakeHttpResponse answer(const RecordedHttpRequest& request) const;
  // The page of a browse list ("FEmusic_liked_videos", "FEmusic_liked_playlists" or "VL" + a playlist id)
  // from `offset` on, as the fake serves it; nothing for an unknown list.
  std::optional<boost::json::object> servedPage(const std::string& listID, std::size_t offset) const;
  // The browse requests received so far.
  std::vector<RecordedHttpRequest> browseRequests() const { return http_.requests("POST", kBrowsePath); }

  static constexpr std::string_view kBrowsePath = "/youtubei/v1/browse";

 private:
  // The page of `listID` from `offset` on, as the first page or a continuation; nothing for an unknown
  // list.
  std::optional<boost::json::object> page(const std::string& listID, std::size_t offset) const;
  std::optional<boost::json::object> playlistPage(const std::string& listID, std::size_t offset) const;
  std::optional<boost::json::object> suggestionsPage(const std::string& listID) const;
  // The row of the `index`-th song of a list: some without "playlistItemData", some nested.
  boost::json::object listedRow(const FakeYouTubeMusicSong& song, std::size_t index, RowShape shape) const;
  // Answers one write or search endpoint with `write` once the request has passed the checks and its body
  // is a JSON object.
  void handleEndpoint(std::string_view endpoint,
                      std::function<FakeHttpResponse(const boost::json::object& body)> write);
  FakeHttpResponse search(const boost::json::object& body) const;
  FakeHttpResponse setLike(const boost::json::object& body, bool liked);
  FakeHttpResponse createPlaylist(const boost::json::object& body);
  FakeHttpResponse deletePlaylist(const boost::json::object& body);
  FakeHttpResponse editPlaylist(const boost::json::object& body);

  FakeHttpService http_;
  Clock clock_;
  mutable std::mutex mutex_;
  Session session_;
  PageSizes sizes_;
  std::map<std::string, FakeYouTubeMusicSong> catalog_;
  std::vector<std::string> liked_;
  std::vector<FakeYouTubeMusicPlaylist> playlists_;
  std::map<std::pair<std::string, std::size_t>, FakeHttpResponse> scriptedPages_;
  bool createAnswersBrowseID_ = false;
  std::size_t createdPlaylists_ = 0;
};

}  // namespace mervane
