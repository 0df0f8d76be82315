/*
 * Runs YouTube Music searches through the connector against two fake services, a web one for
 * browser sessions and a Data API one for OAuth, and checks both the requests sent and the songs
 * read back. The parameterised tests state one expectation for both modes and branch on isOAuth
 * where requests or replies differ. The plain tests pick a mode per call through settingsFor.
 * Where a test needs an odd reply, it queues one on the fake's http() just before the search that
 * is to receive it, so the order of queueing and calling matters.
 */
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "tests/fakes/song_fixture.h"
#include "tests/support/failure_message.h"
#include "tests/support/youtube_music_both_modes_fixture.h"

using namespace mervane;
using mervane::test::failureMessage;

namespace MERVANE_TEST_FILE_ID {

// Compared as raw text with the "params" of the JSON body, so the percent escapes must reach the
// body exactly as written here.
constexpr std::string_view kSongsOnlyFilter = "EgWKAQIIAWoKEAkQBRAKEAMQBA%3D%3D";

// Keeps order and repeats, so comparing the result with an expected list also checks ranking and
// the dropping of duplicates.
std::vector<std::string> idsOf(const std::vector<PlatformTrackSnapshot>& songs) {
  std::vector<std::string> ids;
  for (const PlatformTrackSnapshot& song : songs)
    ids.push_back(song.nativeID);
  return ids;
}

// Serves the browser-session searches, which carry their query in a JSON body; OAuth searches
// carry it in the URL. Parsing throws on invalid JSON, which fails the calling test.
boost::json::object bodyOf(const RecordedHttpRequest& request) {
  return boost::json::parse(request.body).as_object();
}

// For tests tied to one mode or comparing ids for a stated mode: they build their settings with
// settingsFor instead of taking the mode from a test parameter.
class YouTubeMusicSearchTest : public YouTubeMusicBothModesFixture {
 protected:
  // The fixture songs of one artist, by their ids on the side of `mode`.
  static std::vector<std::string> songsBy(YouTubeAuthMode mode, std::string_view artist) {
    // Ids come out in kSongs order. Tests that compare this list with search results therefore
    // also rely on the results arriving in that order.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < song_fixture::kSongs.size(); ++i) {
      if (song_fixture::kSongs[i].artist == artist) ids.push_back(videoID(mode, i));
    }
    return ids;
  }

  TrackMatcher matcher_{2000};
};

// Here the mode is the test parameter, so settings(), searches() and videoID(i) need no mode
// argument.
class YouTubeMusicSearchEachModeTest : public YouTubeMusicEachModeFixture {
 protected:
  TrackMatcher matcher_{2000};
};

TEST_P(YouTubeMusicSearchEachModeTest, BlankQueryGivesNoCandidatesWithoutARequest) {
  // Spaces and a newline trim down to nothing, so this counts as an empty query although the
  // string is not empty.
  EXPECT_TRUE(connector_.searchCandidates("  \n", 10, settings(), {}).empty());
  EXPECT_TRUE(web_.http().requests().empty());
  EXPECT_TRUE(data_.http().requests().empty());
  // The limiter still stands at zero: the early return comes before a request slot is reserved,
  // not merely before the request is sent.
  EXPECT_EQ(limiter_->nextAvailableNs(), 0u);
}

// Unlike a blank query, a blank song is still searched. Title and artist are replaced separately,
// and the query is artist first: "Unknown Artist" plus "Untitled Track".
TEST_P(YouTubeMusicSearchEachModeTest, BlankSongIsSearchedWithTheDefaultNames) {
  const Track blank{.id = "blank", .title = " \t", .artist = "\n"};
  EXPECT_EQ(connector_.searchTrack(blank, settings(), matcher_, {}), std::nullopt);
  ASSERT_EQ(searches().size(), 1u);
  const RecordedHttpRequest request = searches().front();
  if (isOAuth(mode())) {
    EXPECT_EQ(request.queryValue("q"), "Unknown Artist Untitled Track");
  } else {
    EXPECT_EQ(bodyOf(request).at("query"), "Unknown Artist Untitled Track");
  }
}

TEST_P(YouTubeMusicSearchEachModeTest, FavouriteSongGetsAFavouriteReferenceToItsCatalogueCopy) {
  Track track = fixtureTrack(3);
  // Set here because the reference takes its favourite flag from the caller's track; plain
  // candidates report false.
  track.isFavorite = true;
  const std::optional<PlatformTrackRef> ref = connector_.searchTrack(track, settings(), matcher_, {});
  ASSERT_TRUE(ref.has_value());
  EXPECT_EQ(ref->platform, MusicPlatform::youtubeMusic);
  EXPECT_EQ(ref->nativeID, videoID(3));
  EXPECT_EQ(ref->uri, web_.origin() + "/watch?v=" + videoID(3));
  EXPECT_EQ(ref->title, "Northern Lanterns");
  EXPECT_EQ(ref->artist, "Ivy Calder");
  // The Data API search reply carries no album and no length.
  EXPECT_EQ(ref->album, isOAuth(mode()) ? "" : "Skyline Sessions");
  // 192000 ms is 3:12. In OAuth mode zero stands for an unknown length, so a match there has to be
  // made without one.
  EXPECT_EQ(ref->durationMs, isOAuth(mode()) ? 0 : 192000);
  EXPECT_EQ(ref->isrc, std::nullopt);
  EXPECT_TRUE(ref->inLibrary);
  EXPECT_TRUE(ref->isFavorite);
  EXPECT_NE(ref->confidence, MatchConfidence::unmatched);

  ASSERT_EQ(searches().size(), 1u);
  if (isOAuth(mode())) {
    // The whole query string is compared, so parameter order and "%20" for spaces are fixed too. A
    // track search asks for 8 results on its own account, as searchTrack takes no limit.
    EXPECT_EQ(searches().front().query,
              "part=snippet&type=video&videoCategoryId=10&maxResults=8&q=Ivy%20Calder%20Northern%20Lanterns");
  } else {
    const boost::json::object body = bodyOf(searches().front());
    EXPECT_EQ(body.at("query"), "Ivy Calder Northern Lanterns");
    EXPECT_EQ(body.at("params").as_string(), kSongsOnlyFilter);
  }
}

TEST_P(YouTubeMusicSearchEachModeTest, SongWithoutACatalogueCopyHasNoMatch) {
  const Track track{.id = "x", .title = "Nothing Like It", .artist = "Nobody"};
  // A failed match comes back as nullopt, not as a reference marked unmatched, so callers need
  // only test for a value.
  EXPECT_EQ(connector_.searchTrack(track, settings(), matcher_, {}), std::nullopt);
}

// Without this the TEST_P bodies above would have no parameters to run with. modeName supplies the
// suffix that tells the two runs apart.
INSTANTIATE_TEST_SUITE_P(BothModes, YouTubeMusicSearchEachModeTest,
                         ::testing::Values(YouTubeAuthMode::webSession, YouTubeAuthMode::oauth), modeName);

TEST_F(YouTubeMusicSearchTest, BrowserSessionCandidatesAreSongRowsEachOnceUpToTheLimit) {
  const PlatformSettings settings = settingsFor(YouTubeAuthMode::webSession);
  const std::vector<std::string> all = songsBy(YouTubeAuthMode::webSession, "Lena Brook");
  // More than two songs are needed, or the limit of 2 further down would cut nothing off.
  ASSERT_GT(all.size(), 2u);

  // The reply lists its first hit twice, as the top result and in the shelf.
  EXPECT_EQ(idsOf(connector_.searchCandidates("  Lena Brook\n", 50, settings, {})), all);
  const boost::json::object body = bodyOf(web_.requests("search").at(0));
  EXPECT_EQ(body.at("query"), "Lena Brook");
  EXPECT_EQ(body.at("params").as_string(), kSongsOnlyFilter);

  // Limits below one are raised to one instead of giving an empty list, so 0 and -4 both return
  // just the first song.
  for (const std::int64_t limit : {0, -4, 1})
    EXPECT_EQ(idsOf(connector_.searchCandidates("Lena Brook", limit, settings, {})),
              std::vector<std::string>{all.front()})
        << limit;
  // Because the first hit is listed twice, a limit that counted repeated rows could leave only one
  // song here.
  EXPECT_EQ(connector_.searchCandidates("Lena Brook", 2, settings, {}).size(), 2u);

  const std::vector<PlatformTrackSnapshot> first =
      connector_.searchCandidates("Amber Harbor", 5, settings, {});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].artist, "Lena Brook");
  EXPECT_EQ(first[0].album, "Harbor Sessions");
  // Search hits are reported as in the library yet never as favourites in this test, since the
  // search was not given a track to take that flag from.
  EXPECT_TRUE(first[0].inLibrary);
  EXPECT_FALSE(first[0].isFavorite);
}

TEST_F(YouTubeMusicSearchTest, DataAPICandidatesAskForALimitWithinOneToTwenty) {
  const PlatformSettings settings = settingsFor(YouTubeAuthMode::oauth);
  struct Case {
    std::int64_t limit;
    std::string maxResults;
  };
  // The limit is clamped to 1..20 before it is sent: -3 becomes 1, 7 stays 7 and 50 becomes 20.
  for (const Case& each : {Case{0, "1"}, Case{-3, "1"}, Case{7, "7"}, Case{20, "20"}, Case{50, "20"}}) {
    const std::vector<PlatformTrackSnapshot> found =
        connector_.searchCandidates("Lena Brook", each.limit, settings, {});
    // Requests pile up over the loop, so the last one belongs to the current case.
    const RecordedHttpRequest request = data_.requests(FakeYouTubeDataAPI::kSearchPath).back();
    EXPECT_EQ(request.queryValue("maxResults"), each.maxResults) << each.limit;
    EXPECT_EQ(request.queryValue("q"), "Lena Brook");
    // An upper bound only, as the artist may have fewer songs than were asked for.
    EXPECT_LE(found.size(), std::stoul(each.maxResults)) << each.limit;
  }
  EXPECT_EQ(idsOf(connector_.searchCandidates("Lena Brook", 50, settings, {})),
            songsBy(YouTubeAuthMode::oauth, "Lena Brook"));
  EXPECT_TRUE(data_.problems().empty());
}

TEST_F(YouTubeMusicSearchTest, DataAPICandidatesReadEachItemAndSkipThoseWithoutAVideo) {
  const PlatformSettings settings = settingsFor(YouTubeAuthMode::oauth);
  // Four items, two of them usable. The channel has no videoId and is skipped; v2 lacks "kind" and
  // is still taken, so the videoId decides. v3 has a video but an empty snippet, and without a
  // title it is dropped as well.
  const boost::json::array items{
      boost::json::object{
          {"id", boost::json::object{{"kind", "youtube#video"}, {"videoId", "v1"}}},
          {"snippet", boost::json::object{{"title", "Ann Lee - Song One"}, {"channelTitle", "Label"}}}},
      boost::json::object{{"id", boost::json::object{{"kind", "youtube#channel"}, {"channelId", "UC1"}}},
                          {"snippet", boost::json::object{{"title", "A Channel"}}}},
      boost::json::object{{"id", boost::json::object{{"videoId", "v2"}}},
                          {"snippet", boost::json::object{{"title", "Song Two"}}}},
      boost::json::object{{"id", boost::json::object{{"videoId", "v3"}}}, {"snippet", boost::json::object{}}},
  };
  // The queued reply answers the next search in place of the fake's own results.
  data_.http().enqueue("GET", std::string(FakeYouTubeDataAPI::kSearchPath),
                       FakeHttpResponse::json(boost::json::serialize(boost::json::object{{"items", items}})));
  const std::vector<PlatformTrackSnapshot> found = connector_.searchCandidates("song", 5, settings, {});
  ASSERT_EQ(idsOf(found), (std::vector<std::string>{"v1", "v2"}));
  // "Ann Lee - Song One" is split at the dash into artist and title, and that artist wins over the
  // channel title "Label".
  EXPECT_EQ(found[0].artist, "Ann Lee");
  EXPECT_EQ(found[0].title, "Song One");
  EXPECT_EQ(found[0].uri, web_.origin() + "/watch?v=v1");
  EXPECT_EQ(found[0].durationMs, 0);
  EXPECT_TRUE(found[0].inLibrary);
  EXPECT_FALSE(found[0].isFavorite);
  // Without a channel title the split has no artist to fall back on.
  EXPECT_EQ(found[1].artist, "");
  EXPECT_EQ(found[1].title, "Song Two");
}

TEST_F(YouTubeMusicSearchTest, DataAPICandidatesKeepToTheLimitHoweverManyTheReplyLists) {
  const PlatformSettings settings = settingsFor(YouTubeAuthMode::oauth);
  // One channel, which does not count, then a thousand videos.
  boost::json::array items{
      boost::json::object{{"id", boost::json::object{{"kind", "youtube#channel"}, {"channelId", "UC1"}}},
                          {"snippet", boost::json::object{{"title", "A Channel"}}}}};
  for (int i = 1; i <= 1000; ++i) {
    items.push_back(
        boost::json::object{{"id", boost::json::object{{"videoId", "v" + std::to_string(i)}}},
                            {"snippet", boost::json::object{{"title", "Song " + std::to_string(i)}}}});
  }
  const std::string body = boost::json::serialize(boost::json::object{{"items", items}});
  struct Case {
    std::int64_t limit;
    std::size_t kept;
  };
  // The limit is applied to accepted videos, not to raw items. With 12, cutting the reply to its
  // first 12 items would lose one place to the channel and end at v11; the expected list runs to
  // v12. The clamp holds on the reading side too: 0 keeps v1 and 50 keeps v1 to v20.
  for (const Case& c : {Case{12, 12}, Case{0, 1}, Case{50, 20}}) {
    data_.http().enqueue("GET", std::string(FakeYouTubeDataAPI::kSearchPath), FakeHttpResponse::json(body));
    std::vector<std::string> expected;
    for (std::size_t i = 1; i <= c.kept; ++i)
      expected.push_back("v" + std::to_string(i));
    EXPECT_EQ(idsOf(connector_.searchCandidates("song", c.limit, settings, {})), expected) << c.limit;
  }
}

// The Data API's search writes "&", quotes and apostrophes in its snippets as HTML does.
TEST_F(YouTubeMusicSearchTest, DataAPISearchDecodesCharacterReferencesInTitlesAndChannels) {
  data_.addVideo({"vq1", "Don't Say \"Never\" & Go", "Tom & Jerry's Band - Topic", "10", "PT3M"});
  data_.addVideo({"vq2", "Q&A - Caf\u00E9 <Live>", "Label", "10", "PT2M"});
  const PlatformSettings settings = settingsFor(YouTubeAuthMode::oauth);
  std::vector<PlatformTrackSnapshot> found = connector_.searchCandidates("Don't Say", 5, settings, {});
  ASSERT_EQ(idsOf(found), (std::vector<std::string>{"vq1"}));
  EXPECT_EQ(found[0].title, "Don't Say \"Never\" & Go");
  // The title has no dash to split at, so the artist comes from the channel title, with its " -
  // Topic" ending removed.
  EXPECT_EQ(found[0].artist, "Tom & Jerry's Band");
  found = connector_.searchCandidates("Q&A", 5, settings, {});
  ASSERT_EQ(idsOf(found), (std::vector<std::string>{"vq2"}));
  // Here the title does split, so "Label" is ignored. The ampersand inside "Q&A" must survive as
  // part of the artist.
  EXPECT_EQ(found[0].artist, "Q&A");
  EXPECT_EQ(found[0].title, "Caf\u00E9 <Live>");

  // A numeric reference as the service may write it, and an ampersand that starts none.
  const boost::json::array items{boost::json::object{
      {"id", boost::json::object{{"videoId", "v9"}}},
      {"snippet",
       boost::json::object{{"title", "Rock &#x26; Roll &#8211; R&B"}, {"channelTitle", "A&amp;B"}}}}};
  data_.http().enqueue("GET", std::string(FakeYouTubeDataAPI::kSearchPath),
                       FakeHttpResponse::json(boost::json::serialize(boost::json::object{{"items", items}})));
  found = connector_.searchCandidates("rock", 5, settings, {});
  ASSERT_EQ(found.size(), 1u);
  // "&#x26;" is hexadecimal for "&" and "&#8211;" is decimal for U+2013, while the bare "&" in
  // "R&B" stays as it is. The decoded en dash does not split the title as a hyphen would, so the
  // artist is the channel's "A&B".
  EXPECT_EQ(found[0].title, "Rock & Roll \u2013 R&B");
  EXPECT_EQ(found[0].artist, "A&B");
}

TEST_F(YouTubeMusicSearchTest, DataAPIReplyThatIsNotAListFindsNothingWithoutFailing) {
  const PlatformSettings settings = settingsFor(YouTubeAuthMode::oauth);
  // The four bodies go wrong one level deeper at a time: not JSON, JSON but not an object, "items"
  // not a list, and a list entry that is not an object.
  for (const std::string body : {"<html>busy</html>", "[1, 2]", R"({"items": 3})", R"({"items": [1]})"}) {
    data_.http().enqueue("GET", std::string(FakeYouTubeDataAPI::kSearchPath), FakeHttpResponse::json(body));
    EXPECT_TRUE(connector_.searchCandidates("Amber Harbor", 5, settings, {}).empty()) << body;
    // A queued reply is used up by one request, so the same body is queued again for the track
    // search.
    data_.http().enqueue("GET", std::string(FakeYouTubeDataAPI::kSearchPath), FakeHttpResponse::json(body));
    EXPECT_EQ(connector_.searchTrack(fixtureTrack(0), settings, matcher_, {}), std::nullopt) << body;
  }
}

// Odd content in a reply gives an empty result, but an HTTP failure must reach the caller.
// Otherwise an expired session or spent quota would look like a song that does not exist.
TEST_F(YouTubeMusicSearchTest, RequestFailuresAreThrownUnchanged) {
  web_.http().enqueue("POST", "/youtubei/v1/search", FakeHttpResponse::json("{}", 403));
  EXPECT_EQ(failureMessage([&] {
              connector_.searchCandidates("Amber", 5, settingsFor(YouTubeAuthMode::webSession), {});
            }),
            "YouTube Music session request failed (HTTP 403). Refresh your browser cookie in Connections.");
  // The status is 403 as above; it is the "quotaExceeded" reason in the body that selects the
  // quota message. This half goes through searchTrack, so both entry points are covered.
  data_.http().enqueue("GET", std::string(FakeYouTubeDataAPI::kSearchPath),
                       FakeHttpResponse::json(R"({"error":{"errors":[{"reason":"quotaExceeded"}]}})", 403));
  EXPECT_EQ(
      failureMessage([&] {
        connector_.searchTrack(fixtureTrack(0), settingsFor(YouTubeAuthMode::oauth), matcher_, {});
      }),
      "YouTube Data API daily quota exceeded. Switch to YouTube Music Browser Session in Connections for "
      "quota-free syncing.");
}

}  // namespace MERVANE_TEST_FILE_ID
