#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/cancellation_error.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "tests/fakes/fake_youtube_music_service.h"
#include "tests/support/failure_message.h"
#include "tests/support/youtube_music_connector_fixture.h"

using namespace mervane;
using mervane::test::failureMessage;

namespace MERVANE_TEST_FILE_ID {

using YouTubeMusicReading = YouTubeMusicConnectorFixture;

std::map<std::string, PlatformTrackSnapshot> byID(const PlatformSnapshot& snapshot) {
  std::map<std::string, PlatformTrackSnapshot> tracks;
  for (const PlatformTrackSnapshot& track : snapshot.tracks)
    EXPECT_TRUE(tracks.emplace(track.nativeID, track).second) << track.nativeID << " is listed twice";
  return tracks;
}

std::string browseTarget(const RecordedHttpRequest& request) {
  if (const std::optional<std::string> token = request.queryValue("ctoken")) return "next " + *token;
  const boost::json::value body = boost::json::parse(request.body);
  return std::string(body.at("browseId").as_string());
}

TEST_F(YouTubeMusicReading, LikedSongsAndPlaylistsBecomeOneSnapshotWithEachSongOnce) {
  storeSession();
  service_.addFixtureSongs();
  service_.setPageSizes({.likedRows = 4, .tiles = 1, .playlistRows = 2});
  for (std::size_t i = 0; i < 6; ++i)
    service_.like(FakeYouTubeMusicService::fixtureVideoID(i));
  service_.like(FakeYouTubeMusicService::fixtureVideoID(1));  // again, on the second page
  const auto id = [](std::size_t i) { return FakeYouTubeMusicService::fixtureVideoID(i); };
  service_.addPlaylist(
      {.id = "PLmine", .title = "Mine", .owned = true, .videoIDs = {id(2), id(10), id(10), id(11)}});
  service_.addPlaylist({.id = "PLsaved", .title = "Saved", .owned = false, .videoIDs = {id(11), id(12)}});

  PlatformSettings settings;
  const PlatformSnapshot snapshot = connector_.fetchSnapshot(settings, {});

  EXPECT_EQ(snapshot.platform, MusicPlatform::youtubeMusic);
  EXPECT_EQ(snapshot.accountID, "ytm-session-2");
  EXPECT_EQ(snapshot.accountName, "YouTube Music (Session)");
  EXPECT_EQ(snapshot.capturedAt, Date{std::chrono::seconds{kStartSeconds}});
  const std::map<std::string, PlatformTrackSnapshot> tracks = byID(snapshot);
  ASSERT_EQ(tracks.size(), 9u);
  for (std::size_t i : {0, 1, 2, 3, 4, 5}) {
    EXPECT_TRUE(tracks.at(id(i)).inLibrary) << i;
    EXPECT_TRUE(tracks.at(id(i)).isFavorite) << i;
  }
  for (std::size_t i : {10, 11, 12}) {
    EXPECT_FALSE(tracks.at(id(i)).inLibrary) << i;
    EXPECT_FALSE(tracks.at(id(i)).isFavorite) << i;
  }
  EXPECT_EQ(tracks.at(id(0)), (PlatformTrackSnapshot{.nativeID = "ytv01",
                                                     .uri = service_.origin() + "/watch?v=ytv01",
                                                     .title = "Amber Harbor",
                                                     .artist = "Lena Brook",
                                                     .album = "Harbor Sessions",
                                                     .durationMs = 180000,
                                                     .inLibrary = true,
                                                     .isFavorite = true}));
  // 184,321 ms is shown as 3:04.
  EXPECT_EQ(tracks.at(id(1)).durationMs, 184000);

  const Date readAt{std::chrono::seconds{kStartSeconds}};
  const std::vector<PlatformPlaylistSnapshot> expected = {
      {.nativeID = "PLmine",
       .name = "Mine",
       .trackNativeIDs = {id(2), id(10), id(10), id(11)},
       .isOwned = true,
       .updatedAt = readAt},
      {.nativeID = "PLsaved",
       .name = "Saved",
       .trackNativeIDs = {id(11), id(12)},
       .isOwned = false,
       .updatedAt = readAt},
  };
  EXPECT_EQ(snapshot.playlists, expected);

  std::vector<std::string> targets;
  for (const RecordedHttpRequest& request : service_.browseRequests())
    targets.push_back(browseTarget(request));
  const std::vector<std::string> expectedTargets = {
      "FEmusic_liked_videos",
      "next 4qmF%3DFEmusic_liked_videos_4+/=",
      "FEmusic_liked_playlists",
      "next 4qmF%3DFEmusic_liked_playlists_1+/=",
      "VLPLmine",
      "next 4qmF%3DVLPLmine_2+/=",
      "VLPLsaved",
  };
  EXPECT_EQ(targets, expectedTargets);
  EXPECT_EQ(limiterTurns(), expectedTargets.size());

  settings.accountName = "Ann";
  EXPECT_EQ(connector_.fetchSnapshot(settings, {}).accountName, "Ann");
}

TEST_F(YouTubeMusicReading, FirstRecordWinsAcrossPagesAndListsAndRepeatsStayInPlaylists) {
  storeSession();
  const auto rowsPage = [](std::vector<std::pair<std::string, std::string>> rows, const std::string& token) {
    boost::json::array contents;
    for (const auto& [videoID, title] : rows)
      contents.push_back(FakeYouTubeMusicService::songRow({videoID, title, "Artist", "Album", 60000}, false));
    boost::json::object shelf{{"contents", std::move(contents)}};
    if (!token.empty())
      shelf["continuations"] = boost::json::array{
          boost::json::object{{"nextContinuationData", boost::json::object{{"continuation", token}}}}};
    return FakeHttpResponse::json(boost::json::serialize(boost::json::object{{"musicShelfRenderer", shelf}}));
  };
  const auto tilesPage = [](std::vector<std::string> ids, const std::string& token) {
    std::string items;
    for (const std::string& id : ids) {
      if (!items.empty()) items += ",";
      items += R"({"musicTwoRowItemRenderer":{"title":{"runs":[{"text":"List )" + id +
               R"("}]},"navigationEndpoint":{"browseEndpoint":{"browseId":"VL)" + id + R"("}}}})";
    }
    std::string reply = R"({"items":[)" + items + "]";
    if (!token.empty()) reply += R"(,"next":{"continuationCommand":{"token":")" + token + R"("}})";
    return FakeHttpResponse::json(reply + "}");
  };
  FakeHttpService& http = service_.http();
  const std::string path(FakeYouTubeMusicService::kBrowsePath);
  http.enqueue("POST", path, rowsPage({{"v1", "First"}}, "L2"));
  http.enqueue("POST", path, rowsPage({{"v1", "Second"}, {"v2", "Two"}}, ""));
  http.enqueue("POST", path, tilesPage({"P1"}, "T2"));
  http.enqueue("POST", path, tilesPage({"P1", "P2"}, ""));
  http.enqueue("POST", path, rowsPage({{"v2", "Two in a list"}, {"v3", "Three"}}, ""));
  http.enqueue("POST", path, rowsPage({{"v3", "Three again"}, {"v3", "Three again"}}, ""));

  const PlatformSnapshot snapshot = connector_.fetchSnapshot({}, {});
  const std::map<std::string, PlatformTrackSnapshot> tracks = byID(snapshot);
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks.at("v1").title, "First");
  EXPECT_EQ(tracks.at("v2").title, "Two");
  EXPECT_TRUE(tracks.at("v2").inLibrary);
  EXPECT_EQ(tracks.at("v3").title, "Three");
  EXPECT_FALSE(tracks.at("v3").isFavorite);
  ASSERT_EQ(snapshot.playlists.size(), 2u);
  EXPECT_EQ(snapshot.playlists[0].name, "List P1");
  EXPECT_EQ(snapshot.playlists[0].trackNativeIDs, (std::vector<std::string>{"v2", "v3"}));
  EXPECT_EQ(snapshot.playlists[1].trackNativeIDs, (std::vector<std::string>{"v3", "v3"}));
  EXPECT_FALSE(snapshot.playlists[1].isOwned);

  std::vector<std::string> targets;
  for (const RecordedHttpRequest& request : service_.browseRequests())
    targets.push_back(browseTarget(request));
  EXPECT_EQ(targets, (std::vector<std::string>{"FEmusic_liked_videos", "next L2", "FEmusic_liked_playlists",
                                               "next T2", "VLP1", "VLP2"}));
  EXPECT_EQ(boost::json::parse(service_.browseRequests()[1].body).as_object().size(), 1u);  // context only
}

TEST_F(YouTubeMusicReading, LongListsAreReadWhole) {
  storeSession();
  service_.setPageSizes({.likedRows = 2, .tiles = 5, .playlistRows = 2});
  for (int i = 0; i < 240; ++i) {
    const std::string id = "s" + std::to_string(i);
    service_.addSong({id, "Song " + std::to_string(i), "Artist", "Album", 60000});
    service_.like(id);
  }
  const PlatformSnapshot snapshot = connector_.fetchSnapshot({}, {});
  EXPECT_EQ(snapshot.tracks.size(), 240u);
  EXPECT_EQ(service_.browseRequests().size(), 121u);
}

TEST_F(YouTubeMusicReading, AFailingPageEndsTheReadWithItsError) {
  storeSession();
  service_.addFixtureSongs();
  service_.setPageSizes({.likedRows = 25, .tiles = 5, .playlistRows = 2});
  for (const char* name : {"P1", "P2", "P3", "P4"}) {
    FakeYouTubeMusicPlaylist playlist{.id = name, .title = name, .owned = true, .videoIDs = {}};
    for (std::size_t i = 0; i < 3; ++i)
      playlist.videoIDs.push_back(FakeYouTubeMusicService::fixtureVideoID(i));
    service_.addPlaylist(std::move(playlist));
  }
  service_.http().handle("POST", std::string(FakeYouTubeMusicService::kBrowsePath),
                         [this](const RecordedHttpRequest& request) {
                           if (request.queryValue("ctoken").value_or("").find("VLP3_") != std::string::npos)
                             return FakeHttpResponse::json("{}", 403);
                           return service_.answer(request);
                         });
  EXPECT_EQ(failureMessage([&] { connector_.fetchSnapshot({}, {}); }),
            "YouTube Music session request failed (HTTP 403). Refresh your browser cookie in Connections.");
  EXPECT_EQ(browseTarget(service_.browseRequests().back()), "next 4qmF%3DVLP3_2+/=");
}

TEST_F(YouTubeMusicReading, CancellingStopsBeforeTheNextPlaylist) {
  storeSession();
  service_.addFixtureSongs();
  service_.addPlaylist(
      {.id = "P1", .title = "One", .videoIDs = {FakeYouTubeMusicService::fixtureVideoID(0)}});
  service_.addPlaylist(
      {.id = "P2", .title = "Two", .videoIDs = {FakeYouTubeMusicService::fixtureVideoID(1)}});
  std::stop_source stop;
  service_.http().handle("POST", std::string(FakeYouTubeMusicService::kBrowsePath),
                         [&](const RecordedHttpRequest& request) {
                           if (request.body.find("VLP1") != std::string::npos) stop.request_stop();
                           return service_.answer(request);
                         });
  EXPECT_THROW(connector_.fetchSnapshot({}, stop.get_token()), CancellationError);
  EXPECT_EQ(browseTarget(service_.browseRequests().back()), "VLP1");
}

// Answers every request in the test's own thread, so that thousands of pages cost no sockets.
class ScriptedHttpClient final : public HttpClient {
 public:
  explicit ScriptedHttpClient(std::function<std::string(const HttpRequest&)> reply)
      : reply_(std::move(reply)) {}
  HttpResponse send(const HttpRequest& request, std::stop_token) override {
    ++sent;
    return HttpResponse{.status = 200, .headers = {}, .body = reply_(request)};
  }
  std::size_t sent = 0;

 private:
  std::function<std::string(const HttpRequest&)> reply_;
};

TEST_F(YouTubeMusicReading, ARepeatedTokenEndsItsListAndEndlessPagesFailTheRead) {
  storeSession();
  const auto likedPage = [](std::size_t n, const std::string& token) {
    boost::json::object reply{
        {"row", FakeYouTubeMusicService::songRow({"v" + std::to_string(n), "Song", "Artist", "Album", 60000},
                                                 false)}};
    if (!token.empty())
      reply["c"] =
          boost::json::object{{"nextContinuationData", boost::json::object{{"continuation", token}}}};
    return boost::json::serialize(reply);
  };
  struct Case {
    std::string name;
    std::function<std::string(std::size_t page)> token;  // of the liked page `page`, counted from 1
    std::size_t likedRequests;
    std::string failure;
  };
  const Case cases[] = {
      {"A, B, A", [](std::size_t page) { return page % 2 == 1 ? std::string("A") : std::string("B"); }, 3,
       ""},
      {"always the same", [](std::size_t) { return std::string("A"); }, 2, ""},
      {"1,999 fresh tokens", [](std::size_t page) { return page < 2000 ? "t" + std::to_string(page) : ""; },
       2000, ""},
      {"always fresh", [](std::size_t page) { return "t" + std::to_string(page); }, 2000,
       "YouTube Music returned more pages than Mervane can read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t likedPages = 0;
    auto client = std::make_shared<ScriptedHttpClient>([&](const HttpRequest& request) -> std::string {
      if (request.body.find("FEmusic_liked_videos") == std::string::npos &&
          request.url.find("ctoken=") == std::string::npos)
        return "{}";
      ++likedPages;
      return likedPage(likedPages, c.token(likedPages));
    });
    YouTubeMusicConnector::Environment environment = this->environment();
    environment.httpClient = client;
    const YouTubeMusicConnector connector(keychain_, environment);
    std::size_t tracks = 0;
    EXPECT_EQ(failureMessage([&] { tracks = connector.fetchSnapshot({}, {}).tracks.size(); }),
              c.failure.empty() ? "(no failure)" : c.failure);
    EXPECT_EQ(likedPages, c.likedRequests);
    if (c.failure.empty()) {
      EXPECT_EQ(tracks, std::min<std::size_t>(c.likedRequests, 2000));
      EXPECT_EQ(client->sent, c.likedRequests + 1);
    } else {
      EXPECT_EQ(client->sent, c.likedRequests);
    }
  }
}

}  // namespace MERVANE_TEST_FILE_ID
