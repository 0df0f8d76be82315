/*
 * Checks how the connector reads an account through the YouTube Data API, from single strings up
 * to a full snapshot. Two table tests cover the static helpers that split video titles and parse
 * durations. The remaining tests set up videos, likes and playlists in service_, sign in and call
 * read(), then compare the snapshot and the recorded requests. A failed channel lookup is
 * tolerated, while a later page that can't be read, a repeated page token or too many pages fails
 * the whole read. Sign-in has to come before read(), or the liked request fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "tests/fakes/fake_youtube_data_api.h"
#include "tests/support/failure_message.h"
#include "tests/support/youtube_data_api_connector_fixture.h"

using namespace mervane;
using mervane::test::failureMessage;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

using ArtistAndTitle = YouTubeMusicConnector::ArtistAndTitle;

// The title is cut at its first " - " when text stands on both sides, and the two parts are
// trimmed: "A - B - C" gives "A" and "B - C". Otherwise the artist is the channel title, trimmed
// and without " - Topic", and the video title is kept untouched, spaces included. The separator
// needs both of its spaces and a plain hyphen, and " - Topic" is matched case by case, so "Artist
// - topic" stays whole.
TEST(YouTubeDataAPIText, SplitsVideoTitlesIntoArtistAndTitle) {
  struct Case {
    std::string videoTitle;
    std::string channelTitle;
    ArtistAndTitle expected;
  };
  const Case cases[] = {
      {"Song", "Artist - Topic", {"Artist", "Song"}},
      {"Lena Brook - Amber Harbor", "Vlogger", {"Lena Brook", "Amber Harbor"}},
      {"A - B - C", "X", {"A", "B - C"}},
      {" - Song", "X - Topic", {"X", " - Song"}},
      {"A - ", "Ch", {"Ch", "A - "}},
      {"  A \t -  B\t", "Ch", {"A", "B"}},
      {"A -B", "Ch", {"Ch", "A -B"}},
      {"A\u2013B", "Ch", {"Ch", "A\u2013B"}},
      {" Song ", "\tArtist - Topic - Topic ", {"Artist", " Song "}},
      {"Song", "Artist - topic", {"Artist - topic", "Song"}},
      // What is left around a " - Topic" taken out is not looked at again.
      {"Song", "X - To - Topicpic", {"X - Topic", "Song"}},
      {"Song", "", {"", "Song"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.videoTitle + " / " + c.channelTitle);
    EXPECT_EQ(YouTubeMusicConnector::splitYouTubeTitle(c.videoTitle, c.channelTitle), c.expected);
  }
}

// The text must start with "PT", and digits count only once H, M or S follows them, so "PT1M45" is
// one minute. A unit given twice takes the later value rather than the sum: "PT1M2M" is 120,000
// ms. "PT1H2M3S" is 3,600 + 120 + 3 seconds, or 3,723,000 ms. Text that doesn't fit gives 0 and no
// error.
TEST(YouTubeDataAPIText, ReadsDurationsWithEachDesignatorSettingItsUnit) {
  struct Case {
    std::string text;
    std::int64_t milliseconds;
  };
  // The last row shows that a huge number is capped and doesn't overflow: 3.6 × 10^18 ms is 10^12
  // hours of 3,600,000 ms, still below the 64-bit limit of about 9.2 × 10^18.
  const Case cases[] = {
      {"PT3M45S", 225'000},
      {"PT1H", 3'600'000},
      {"PT1H2M3S", 3'723'000},
      {"PT0S", 0},
      {"P1DT2H", 0},
      {"", 0},
      {"PT", 0},
      {"PT45", 0},
      {"PT1M45", 60'000},
      {"PTM5S", 5'000},
      {"PT1M2M", 120'000},
      {"PT2S3S", 3'000},
      {"PT2.5S", 2'000},
      {"pt3m", 0},
      {"PT99999999999999999999999H", 3'600'000'000'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(YouTubeMusicConnector::parseISO8601DurationMs(c.text), c.milliseconds);
  }
}

// Adds the read itself, a lookup by video id and a check of the fake's own findings to the shared
// connector fixture.
class YouTubeGoogleReadTest : public YouTubeDataAPIConnectorFixture {
 protected:
  PlatformSnapshot read() { return connector().fetchSnapshot(settings(), {}); }

  // Returns a pointer into the snapshot's own track list, so the snapshot must outlive it: keep
  // the result of read() in a variable first. An absent id gives nullptr, which the tests use to
  // show that a video was left out.
  static const PlatformTrackSnapshot* track(const PlatformSnapshot& snapshot, std::string_view id) {
    const auto found = std::find_if(snapshot.tracks.begin(), snapshot.tracks.end(),
                                    [&](const PlatformTrackSnapshot& track) { return track.nativeID == id; });
    return found == snapshot.tracks.end() ? nullptr : &*found;
  }

  // The service and its sign-in part keep separate problem lists, so both are checked and printed.
  void expectNoProblems() {
    EXPECT_TRUE(service_.problems().empty()) << testing::PrintToString(service_.problems());
    EXPECT_TRUE(service_.oauth().problems().empty()) << testing::PrintToString(service_.oauth().problems());
  }
};

// A liked video is kept if its category is "10" or its channel title ends in " - Topic". So
// "v22topic" stays despite category "22", and "vnocattopic" stays with no category at all, while
// the same song on the channel "Vlogger" is dropped.
TEST_F(YouTubeGoogleReadTest, LikedVideosAreKeptWhenTheyAreMusic) {
  struct Case {
    FakeYouTubeVideo video;
    // Unset means that the video must be missing from the snapshot; durationMs is then not looked
    // at.
    std::optional<ArtistAndTitle> kept;
    std::int64_t durationMs;
  };
  const Case cases[] = {
      {{"v10", "Artist X - Track", "Vlogger", "10", "PT3M45S"}, ArtistAndTitle{"Artist X", "Track"}, 225'000},
      {{"v22topic", "Song", "Artist - Topic", "22", "P1DT2H"}, ArtistAndTitle{"Artist", "Song"}, 0},
      {{"v22vlog", "Song", "Vlogger", "22", "PT1M"}, std::nullopt, 0},
      {{"vnocat", "Song", "Vlogger", std::nullopt, "PT1M"}, std::nullopt, 0},
      {{"vnocattopic", "Song", "B - Topic", std::nullopt, std::nullopt}, ArtistAndTitle{"B", "Song"}, 0},
      {{"vsplit", "A - B - C", "Label", "10", "PTM5S"}, ArtistAndTitle{"A", "B - C"}, 5'000},
      {{"vdash", " - Song", "X - Topic", "10", "PT45"}, ArtistAndTitle{"X", " - Song"}, 0},
  };
  for (const Case& c : cases) {
    service_.addVideo(c.video);
    service_.like(c.video.id);
  }
  signInWithoutBrowser();
  const PlatformSnapshot snapshot = read();
  expectNoProblems();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video.id);
    const PlatformTrackSnapshot* song = track(snapshot, c.video.id);
    // A dropped video has no record to compare, so the rest of the loop body would dereference a
    // null pointer.
    if (!c.kept) {
      EXPECT_EQ(song, nullptr);
      continue;
    }
    ASSERT_NE(song, nullptr);
    EXPECT_EQ((ArtistAndTitle{song->artist, song->title}), *c.kept);
    EXPECT_EQ(song->durationMs, c.durationMs);
    EXPECT_EQ(song->uri, "https://music.example/watch?v=" + c.video.id);
    EXPECT_TRUE(song->inLibrary);
    EXPECT_TRUE(song->isFavorite);
    EXPECT_EQ(song->album, "");
    EXPECT_EQ(song->isrc, std::nullopt);
  }
}

// Reads an account big enough to need several pages per list and checks records, order and
// requests together. Pages hold four entries, so 10 likes take 3 pages (4 + 4 + 2) and 6 playlists
// take 2.
TEST_F(YouTubeGoogleReadTest, ReadsTheFixtureAccountPageByPage) {
  service_.addFixtureVideos();
  service_.addVideo({"vlog1", "My Day", "Vlogger", "22", "PT10M"});
  service_.setChannel("UC-ann", "Ann");
  service_.setPageSize(4);
  for (std::size_t i = 0; i < 10; ++i)
    service_.like(FakeYouTubeDataAPI::fixtureVideo(i).id);
  // The program's name in the description, here in capitals, is what makes the playlist isOwned.
  // "a list" and an empty description don't. The repeated ytd20 stays twice in the playlist but
  // becomes one track of the snapshot.
  service_.addPlaylist({"PL-road", "Road Trip", "made with MERVANE", {"ytd01", "vlog1", "ytd20", "ytd20"}});
  service_.addPlaylist({"PL-chill", "Chill", "", {"ytd11", "ytd12", "ytd13", "ytd14", "ytd15"}});
  for (int i = 0; i < 4; ++i)
    service_.addPlaylist({"PL-more" + std::to_string(i), "More " + std::to_string(i), "a list", {}});
  signInWithoutBrowser();
  // Moved on after sign-in, so capturedAt and updatedAt must come from the time of the read and
  // not from an earlier moment.
  clock_ = kStart + 10s;

  const PlatformSnapshot snapshot = read();
  expectNoProblems();
  EXPECT_EQ(snapshot.platform, MusicPlatform::youtubeMusic);
  EXPECT_EQ(snapshot.accountID, "UC-ann");
  EXPECT_EQ(snapshot.accountName, "Ann");
  EXPECT_EQ(snapshot.capturedAt, kStart + 10s);

  // 10 liked, then the playlists' vlog1, ytd20 and ytd11...ytd15.
  EXPECT_EQ(snapshot.tracks.size(), 17u);
  // ytd01 is liked and also in Road Trip. The playlist's view of it would have no duration and no
  // favourite flag, so it must not replace the liked record.
  const PlatformTrackSnapshot* liked = track(snapshot, "ytd01");
  ASSERT_NE(liked, nullptr);
  EXPECT_EQ(*liked, (PlatformTrackSnapshot{.nativeID = "ytd01",
                                           .uri = "https://music.example/watch?v=ytd01",
                                           .title = "Amber Harbor",
                                           .artist = "Lena Brook",
                                           .durationMs = 180'000,
                                           .inLibrary = true,
                                           .isFavorite = true}))
      << "a liked video keeps its liked record";
  const PlatformTrackSnapshot* vlog = track(snapshot, "vlog1");
  ASSERT_NE(vlog, nullptr);
  EXPECT_EQ(*vlog, (PlatformTrackSnapshot{.nativeID = "vlog1",
                                          .uri = "https://music.example/watch?v=vlog1",
                                          .title = "My Day",
                                          .artist = "Vlogger"}))
      << "a playlist's video is taken whether or not it is music, with no duration";
  const PlatformTrackSnapshot* fromPlaylist = track(snapshot, "ytd20");
  ASSERT_NE(fromPlaylist, nullptr);
  EXPECT_EQ(fromPlaylist->artist, "The Marrow Set");
  EXPECT_EQ(fromPlaylist->durationMs, 0);
  EXPECT_FALSE(fromPlaylist->inLibrary);

  ASSERT_EQ(snapshot.playlists.size(), 6u);
  const PlatformPlaylistSnapshot& road = snapshot.playlists[0];
  EXPECT_EQ(road.nativeID, "PL-road");
  EXPECT_EQ(road.name, "Road Trip");
  EXPECT_EQ(road.summary, "made with MERVANE");
  EXPECT_TRUE(road.isOwned);
  EXPECT_EQ(road.trackNativeIDs, (std::vector<std::string>{"ytd01", "vlog1", "ytd20", "ytd20"}));
  EXPECT_EQ(road.updatedAt, kStart + 10s);
  EXPECT_EQ(road.isPublic, std::nullopt);
  const PlatformPlaylistSnapshot& chill = snapshot.playlists[1];
  EXPECT_FALSE(chill.isOwned);
  EXPECT_EQ(chill.trackNativeIDs, (std::vector<std::string>{"ytd11", "ytd12", "ytd13", "ytd14", "ytd15"}));
  EXPECT_EQ(snapshot.playlists[5].name, "More 3");
  EXPECT_FALSE(snapshot.playlists[5].isOwned);

  // One request for the channel and one per page of each list, in reading order, the page tokens sent as
  // query values.
  EXPECT_EQ(service_.requests(FakeYouTubeDataAPI::kChannelsPath).size(), 1u);
  const std::vector<RecordedHttpRequest> likedPages = service_.requests(FakeYouTubeDataAPI::kVideosPath);
  ASSERT_EQ(likedPages.size(), 3u);
  EXPECT_EQ(likedPages[0].query, "myRating=like&part=snippet,contentDetails&maxResults=50");
  // The fake's token carries the index of the next entry: 4 after the first page, 8 after the
  // second.
  EXPECT_EQ(likedPages[1].queryValue("pageToken"), FakeYouTubeDataAPI::pageToken("liked", 4));
  // The token itself reads "pg%2Fliked_8=/=". Its percent sign has to be encoded again as %25, or
  // the server would decode "%2F" to a slash and get a different token back.
  EXPECT_EQ(likedPages[2].query,
            "myRating=like&part=snippet,contentDetails&maxResults=50&pageToken=pg%252Fliked_8%3D%2F%3D");
  EXPECT_EQ(service_.requests(FakeYouTubeDataAPI::kPlaylistsPath).size(), 2u);
  const std::vector<RecordedHttpRequest> itemPages =
      service_.requests(FakeYouTubeDataAPI::kPlaylistItemsPath);
  // Road Trip 1, Chill 2, the four empty ones 1 each.
  ASSERT_EQ(itemPages.size(), 7u);
  EXPECT_EQ(itemPages[0].query, "part=snippet&playlistId=PL-road&maxResults=50");
  // One limiter turn per request: 1 for the channel, 3 for liked pages, 2 for playlist pages and 7
  // for playlist items, 13 in all.
  EXPECT_EQ(limiterTurns(), 1u + 3u + 2u + 7u);
}

// The account id and name are the only things lost when the channel request fails. The id is left
// empty and the name falls back to "YouTube Music", while the songs are read as usual.
TEST_F(YouTubeGoogleReadTest, FailedChannelLookupIsDroppedAndTheRestIsRead) {
  service_.addFixtureVideos();
  service_.like("ytd02");
  signInWithoutBrowser();
  service_.http().enqueue("GET", std::string(FakeYouTubeDataAPI::kChannelsPath),
                          FakeHttpResponse::json("{}", 500));
  const PlatformSnapshot snapshot = read();
  EXPECT_EQ(snapshot.accountID, "");
  EXPECT_EQ(snapshot.accountName, "YouTube Music");
  ASSERT_EQ(snapshot.tracks.size(), 1u);
  EXPECT_EQ(snapshot.tracks[0].nativeID, "ytd02");
}

// Nothing signs in here, and the read fails before a request leaves, as the empty request list
// shows.
TEST_F(YouTubeGoogleReadTest, WithoutTokensTheLikedRequestFailsTheRead) {
  EXPECT_EQ(failureMessage([&] { read(); }),
            "Google OAuth is not connected. Open Connections & Master to sign in.");
  EXPECT_TRUE(service_.http().requests().empty());
}

// A later page that fails, is no JSON object, carries an error object, holds a list that is no list or
// repeats a token fails the read, whichever list it belongs to.
TEST_F(YouTubeGoogleReadTest, AnUnreadableLaterPageOfAnyListFailsTheRead) {
  // With one entry per page, two likes, two playlists and two songs in PL-a give each of the three
  // lists a second page that can be spoiled.
  service_.addFixtureVideos();
  service_.like("ytd01");
  service_.like("ytd02");
  service_.addPlaylist({"PL-a", "A", "", {"ytd05", "ytd06"}});
  service_.addPlaylist({"PL-b", "B", "", {}});
  service_.setPageSize(1);
  signInWithoutBrowser();
  // Shows that the setup reads without failure, so the failures below come from the replaced page.
  ASSERT_NO_THROW(read());

  // key names the list to the fake, name is the wording expected in the error, and entry is a
  // valid item for a page that is well formed except for its token.
  struct List {
    std::string key;
    std::string name;
    boost::json::object entry;
  };
  const List lists[] = {
      {"liked", "liked songs", FakeYouTubeDataAPI::videoResource(FakeYouTubeDataAPI::fixtureVideo(0))},
      {"playlists", "playlists", boost::json::object{{"id", "PL-a"}, {"snippet", {{"title", "A"}}}}},
      {"items:PL-a", "the songs of playlist “A”",
       FakeYouTubeDataAPI::playlistItemResource(FakeYouTubeDataAPI::fixtureVideo(4))},
  };
  const std::string incomplete = "YouTube Music could not be read completely: ";
  const std::string tryAgain = ". Nothing was changed; try again.";
  for (const List& list : lists) {
    struct Case {
      std::string name;
      FakeHttpResponse reply;
      std::string failure;
      std::optional<int> status;
    };
    // Built anew for each list because the expected messages contain its name. Only an HTTP error
    // carries a status: the error object's code 403 arrives in an ordinary reply and leaves the
    // status unset. That object's message also loses its final full stop, since the sentence goes
    // on with one.
    const Case cases[] = {
        {"500", FakeHttpResponse::json(R"({"error":"backend"})", 500),
         incomplete + list.name + R"(: YouTube Data API error (HTTP 500): {"error":"backend"})" + tryAgain,
         500},
        {"not JSON", FakeHttpResponse::json("<html>not json</html>"),
         incomplete + list.name + ": the reply is not JSON" + tryAgain, std::nullopt},
        {"an error object",
         FakeHttpResponse::json(
             R"({"error":{"code":403,"message":"The request is not allowed.","errors":[]}})"),
         incomplete + list.name + ": the service answered with an error: The request is not allowed" +
             tryAgain,
         std::nullopt},
        {"items that are no list", FakeHttpResponse::json(R"({"items":{"id":"x"}})"),
         incomplete + list.name + ": the reply's list is not a list" + tryAgain, std::nullopt},
        {"the token that led there",
         FakeHttpResponse::json(
             FakeYouTubeDataAPI::listPage({list.entry}, FakeYouTubeDataAPI::pageToken(list.key, 1))),
         "YouTube Music repeated a page of " + list.name + "; reading stopped.", std::nullopt},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(list.name + ", " + c.name);
      // Index 1 is the second page, counted from zero. The reply set here takes the place of the
      // one from the previous case.
      service_.setPageReply(list.key, 1, c.reply);
      try {
        read();
        ADD_FAILURE() << "the read succeeded";
      } catch (const IncompleteReadError& error) {
        // Catching IncompleteReadError by type is part of the check: a different exception would
        // escape and fail the test.
        EXPECT_EQ(error.message(), c.failure);
        EXPECT_EQ(error.status(), c.status);
      }
    }
    // Must be undone before the next list. A liked page left broken would stop the read before it
    // got to the playlists.
    service_.clearPageReplies();
  }
}

// A null between two valid entries is skipped by itself, so the video after it is still read. This
// differs from a list that is no list at all, which fails the read.
TEST_F(YouTubeGoogleReadTest, ANullEntryLosesOnlyItself) {
  service_.addFixtureVideos();
  signInWithoutBrowser();
  boost::json::array entries{FakeYouTubeDataAPI::videoResource(FakeYouTubeDataAPI::fixtureVideo(0)), nullptr,
                             FakeYouTubeDataAPI::videoResource(FakeYouTubeDataAPI::fixtureVideo(1))};
  // Replaces the first page with all three entries and gives no next token, so the liked list ends
  // here.
  service_.setPageReply("liked", 0,
                        FakeHttpResponse::json(FakeYouTubeDataAPI::listPage(entries, std::nullopt)));
  const PlatformSnapshot snapshot = read();
  EXPECT_NE(track(snapshot, "ytd01"), nullptr);
  EXPECT_NE(track(snapshot, "ytd02"), nullptr);
  EXPECT_EQ(snapshot.tracks.size(), 2u);
}

// Both queued pages hand out the same token. The first request carries none and receives it; the
// second sends it and gets it back, which would lead to the same page again. Reading stops after
// these two requests.
TEST_F(YouTubeGoogleReadTest, RepeatedPageTokenFailsTheRead) {
  service_.addFixtureVideos();
  signInWithoutBrowser();
  const std::string videos(FakeYouTubeDataAPI::kVideosPath);
  const std::string token = FakeYouTubeDataAPI::pageToken("liked", 1);
  for (std::size_t i = 0; i < 2; ++i) {
    service_.http().enqueue(
        "GET", videos,
        FakeHttpResponse::json(FakeYouTubeDataAPI::listPage(
            {FakeYouTubeDataAPI::videoResource(FakeYouTubeDataAPI::fixtureVideo(i))}, token)));
  }
  EXPECT_EQ(failureMessage([&] { read(); }),
            "YouTube Music repeated a page of liked songs; reading stopped.");
  EXPECT_EQ(service_.requests(FakeYouTubeDataAPI::kVideosPath).size(), 2u);
}

// The connector is built with a bound of 2 pages. Five likes at two per page need 3, so it gives
// up after the second request and doesn't return a shortened list.
TEST_F(YouTubeGoogleReadTest, AListLongerThanTheBoundFailsTheRead) {
  service_.addFixtureVideos();
  service_.setPageSize(2);
  for (std::size_t i = 0; i < 5; ++i)
    service_.like(FakeYouTubeDataAPI::fixtureVideo(i).id);
  service_.addPlaylist({"PL-long", "Long", "", {"ytd06", "ytd07", "ytd08", "ytd09", "ytd10"}});
  signInWithoutBrowser();
  EXPECT_EQ(failureMessage([&] { connector(2).fetchSnapshot(settings(), {}); }),
            "YouTube Music listed more than 2 pages of liked songs; reading stopped.");
  EXPECT_EQ(service_.requests(FakeYouTubeDataAPI::kVideosPath).size(), 2u);
  // At three per page the likes and the long playlist take 2 pages each. That is exactly the bound
  // and passes, which also shows that the bound holds per list and not for the pages of the read
  // added up.
  service_.setPageSize(3);
  EXPECT_EQ(failureMessage([&] { connector(2).fetchSnapshot(settings(), {}); }), "(no failure)");
}

}  // namespace MERVANE_TEST_FILE_ID
