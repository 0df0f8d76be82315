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

// One video of the fake catalogue as the Data API describes it; an absent field is left out of the replies.
struct FakeYouTubeVideo {
  std::string id;
  std::string title{};
  std::string channelTitle{};
  std::optional<std::string> categoryID = "10";
  std::optional<std::string> duration{};  // ISO 8601, e.g. "PT3M45S"
};

// One playlist of the fake channel; `videoIDs` may repeat.
struct FakeYouTubeDataPlaylist {
  std::string id;
  std::string title{};
  std::string description{};
  std::vector<std::string> videoIDs{};
};

// A stand-in for Google's OAuth server and the YouTube Data API on one FakeHttpService.
//
// OAuth: the authorization page "/o/oauth2/v2/auth" and the token endpoint "/token" of a FakeOAuthServer for
// one client (redirect "http://127.0.0.1:<redirectPort>/callback"), with or without a client secret.
//
// Data API, over an in-memory channel: GET "/youtube/v3/channels" (query exactly "part=snippet&mine=true"),
// "/youtube/v3/videos" (liked videos: "myRating=like&part=snippet,contentDetails&maxResults=<n>"),
// "/youtube/v3/playlists" ("mine=true&part=snippet,contentDetails&maxResults=<n>") and
// "/youtube/v3/playlistItems" ("part=snippet&playlistId=<id>&maxResults=<n>"), each optionally followed by
// "&pageToken=<token>". The items are written literally as above (the commas unencoded); anything else, a
// "maxResults" above 50, an unknown playlist or a token not issued for that list gets 400. Lists are cut
// into pages of min("maxResults", the page size); a page with more after it carries "nextPageToken", a text
// holding "%", "=" and "/" so a client that does not encode it as a query value is caught. Every Data API
// route needs a bearer token of the OAuth server (401 otherwise). Script other replies (401, 403 quota, 503,
// bodies that are not JSON) on http(): scripted replies of a route come before its handler and skip the
// bearer check.
//
// Searches and writes change the channel, so a later read shows them: GET "/youtube/v3/search" (query
// exactly "part=snippet&type=video&videoCategoryId=10&maxResults=<1..20>&q=<text>"; the catalogue videos
// whose title the text holds or whose title or channel holds the text, by id, their titles and channels
// written with HTML character references for "&", "<", ">", '"' and "'" as the service writes them), POST
// "/youtube/v3/videos/rate"
// ("id=<video>&rating=like|none", no body and no Content-Type), POST "/youtube/v3/playlists" (query
// "part=snippet,status", a snippet with title and a description of at most 5000 bytes and "privacyStatus"
// "private"; answers the playlist with the new id "PLd<n>"), DELETE "/youtube/v3/playlists" ("id=<playlist>",
// no body and no Content-Type) and POST "/youtube/v3/playlistItems" (query "part=snippet", a snippet naming a
// playlist and a "youtube#video" of the catalogue). Anything else gets 400. All members may be called from
// any thread.
class FakeYouTubeDataAPI {
 public:
  struct Options {
    std::string clientID = "google-client";
    // When set, every token request must carry it as "client_secret"; when not, none may.
    std::optional<std::string> clientSecret{};
    std::function<Date()> clock = &now;
    std::uint16_t redirectPort = 43822;
  };

  explicit FakeYouTubeDataAPI(Options options);
  // Stops serving before the data the handlers read goes.
  ~FakeYouTubeDataAPI();
  FakeYouTubeDataAPI() : FakeYouTubeDataAPI(Options{}) {}

  // "http://127.0.0.1:<port>": the base of all three of the connector's Google addresses.
  std::string baseURL() const { return http_.baseURL(); }
  FakeHttpService& http() { return http_; }
  const FakeHttpService& http() const { return http_; }
  FakeOAuthServer& oauth() { return oauth_; }

  static constexpr std::string_view kChannelsPath = "/youtube/v3/channels";
  static constexpr std::string_view kVideosPath = "/youtube/v3/videos";
  static constexpr std::string_view kPlaylistsPath = "/youtube/v3/playlists";
  static constexpr std::string_view kPlaylistItemsPath = "/youtube/v3/playlistItems";
  static constexpr std::string_view kSearchPath = "/youtube/v3/search";
  static constexpr std::string_view kRatePath = "/youtube/v3/videos/rate";
  // The longest playlist description the service takes, in bytes.
  static constexpr std::size_t kMaxDescriptionBytes = 5000;

  // Fixture song `index` (0-based) as a music video: id "ytd" and the song's number in two digits, its
  // title, channel "<artist> - Topic", category "10" and its length in whole seconds.
  static FakeYouTubeVideo fixtureVideo(std::size_t index);
  // The token of the page of list `listKey` ("liked", "playlists" or "items:<playlist id>") from `offset` on.
  static std::string pageToken(std::string_view listKey, std::size_t offset);

  // A liked video and a playlist item as the fake renders them, and a page of such entries, for tests that
  // script pages of their own.
  static boost::json::object videoResource(const FakeYouTubeVideo& video);
  static boost::json::object playlistItemResource(const FakeYouTubeVideo& video);
  static std::string listPage(boost::json::array entries, std::optional<std::string> nextPageToken);

  // The channel "/youtube/v3/channels" reports; "UC-fake-channel", "Fake Channel" to begin with.
  void setChannel(std::string id, std::string title);
  // Answers the page of list `listKey` (as in pageToken()) from `offset` on with `reply` instead of the
  // fake's own, every time a request for it passes the checks. A test scripts a failing, unreadable or
  // repeating page with it.
  void setPageReply(std::string_view listKey, std::size_t offset, FakeHttpResponse reply);
  // Lets the fake answer every page itself again.
  void clearPageReplies();
  // Entries a page at most (below "maxResults" when smaller); 50 to begin with.
  void setPageSize(std::size_t size);
  void addVideo(FakeYouTubeVideo video);
  void addFixtureVideos();
  // Appends a catalogue video to the liked videos.
  void like(const std::string& videoID);
  void addPlaylist(FakeYouTubeDataPlaylist playlist);

  // The GET requests of one Data API route so far.
  std::vector<RecordedHttpRequest> requests(std::string_view path) const {
    return http_.requests("GET", path);
  }
  // The channel as it stands: liked video ids (each once, in the order liked) and playlists.
  std::vector<std::string> likedVideoIDs() const;
  std::vector<FakeYouTubeDataPlaylist> playlists() const;
  // The problems found in Data API requests so far, in order (the OAuth server notes its own).
  std::vector<std::string> problems() const;

 private:
  // The page of `entries` from the request's token on, or the refusal of a request that is not as expected.
  FakeHttpResponse page(const RecordedHttpRequest& request, std::string_view listKey,
                        const std::vector<std::string>& expectedItems,
                        const std::function<boost::json::value(std::size_t)>& entry, std::size_t count);
  FakeHttpResponse refuse(std::string problem);
  FakeHttpResponse search(const RecordedHttpRequest& request);
  FakeHttpResponse rate(const RecordedHttpRequest& request);
  FakeHttpResponse insertPlaylist(const RecordedHttpRequest& request);
  FakeHttpResponse deletePlaylist(const RecordedHttpRequest& request);
  FakeHttpResponse insertPlaylistItem(const RecordedHttpRequest& request);

  FakeHttpService http_;
  FakeOAuthServer oauth_;
  mutable std::mutex mutex_;
  std::string channelID_ = "UC-fake-channel";
  std::string channelTitle_ = "Fake Channel";
  std::size_t pageSize_ = 50;
  std::map<std::string, FakeYouTubeVideo> catalog_;
  std::vector<std::string> liked_;
  std::vector<FakeYouTubeDataPlaylist> playlists_;
  std::vector<std::string> problems_;
  std::map<std::pair<std::string, std::size_t>, FakeHttpResponse> scriptedPages_;
  std::size_t createdPlaylists_ = 0;
};

}  // namespace mervane
