/*
 * Checks the connector's writes (likes, playlist creation and deletion) in both modes, against a
 * fake of the web client's service and a fake of the YouTube Data API. The settings passed with a
 * call choose which of the two it reaches. A test seeds the fakes, makes the call, and then looks
 * both at the state the fake ended up in and at the requests it recorded. Creation gets the most
 * attention because it takes several requests, so it can stop halfway with a playlist already
 * made.
 */
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/model/cancellation_error.h"
#include "tests/support/failure_message.h"
#include "tests/support/youtube_music_both_modes_fixture.h"

using namespace mervane;
using mervane::test::failureMessage;

namespace MERVANE_TEST_FILE_ID {

// Holds one settings value per mode plus helpers that turn request bodies into id lists, so
// batches can be compared with parts of the original list.
class YouTubeMusicWritesTest : public YouTubeMusicBothModesFixture {
 protected:
  // `count` catalogue songs "w000", "w001", ... on both sides.
  std::vector<std::string> addSongs(std::size_t count) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i) {
      // Pads the number to three digits, so 7 gives "w007", 42 gives "w042" and 249 gives "w249".
      std::string id = "w" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i);
      web_.addSong(
          FakeYouTubeMusicSong{.videoID = id, .title = "Song " + id, .artist = "Artist", .album = ""});
      data_.addVideo(FakeYouTubeVideo{.id = id, .title = "Song " + id, .channelTitle = "Artist - Topic"});
      // Moved only after both fakes have copied the id, because the string is left unspecified
      // afterwards.
      ids.push_back(std::move(id));
    }
    return ids;
  }

  static std::vector<std::string> idsIn(const boost::json::array& list) {
    std::vector<std::string> ids;
    for (const boost::json::value& id : list)
      ids.emplace_back(id.as_string());
    return ids;
  }
  // Also checks that each action is an addition, as a removal or move in the same request would
  // otherwise go unnoticed. The body must have an "actions" array, or at() and as_array() throw.
  static std::vector<std::string> addedIn(const RecordedHttpRequest& request) {
    std::vector<std::string> ids;
    const boost::json::value body = boost::json::parse(request.body);
    for (const boost::json::value& action : body.at("actions").as_array()) {
      EXPECT_EQ(action.at("action"), "ACTION_ADD_VIDEO");
      ids.emplace_back(action.at("addedVideoId").as_string());
    }
    return ids;
  }
  // Half-open range: from is included and to is not, so slice(ids, 100, 200) holds 100 ids. Needs
  // from <= to <= ids.size(), which is not checked.
  static std::vector<std::string> slice(const std::vector<std::string>& ids, std::size_t from,
                                        std::size_t to) {
    return {ids.begin() + static_cast<std::ptrdiff_t>(from), ids.begin() + static_cast<std::ptrdiff_t>(to)};
  }

  const PlatformSettings web = settingsFor(YouTubeAuthMode::webSession);
  const PlatformSettings oauth = settingsFor(YouTubeAuthMode::oauth);
};

TEST_F(YouTubeMusicWritesTest, LikeAndUnlikeInBothForms) {
  const std::string webSong = videoID(YouTubeAuthMode::webSession, 0);
  connector_.setLikeState(webSong, true, web, {});
  EXPECT_EQ(web_.likedVideoIDs(), std::vector<std::string>{webSong});
  connector_.setLikeState(webSong, false, web, {});
  EXPECT_TRUE(web_.likedVideoIDs().empty());
  // Removing a like is a separate endpoint in the web form, while the Data API uses one endpoint
  // for both, with rating=none to take the like back.
  ASSERT_EQ(web_.requests("like/removelike").size(), 1u);
  EXPECT_EQ(boost::json::parse(web_.requests("like/removelike")[0].body).at("target"),
            (boost::json::object{{"videoId", webSong}}));

  const std::string dataSong = videoID(YouTubeAuthMode::oauth, 0);
  connector_.setLikeState(dataSong, true, oauth, {});
  EXPECT_EQ(data_.likedVideoIDs(), std::vector<std::string>{dataSong});
  connector_.setLikeState(dataSong, false, oauth, {});
  EXPECT_TRUE(data_.likedVideoIDs().empty());
  const std::vector<RecordedHttpRequest> rates = data_.http().requests("POST", FakeYouTubeDataAPI::kRatePath);
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_EQ(rates[0].query, "id=" + dataSong + "&rating=like");
  EXPECT_EQ(rates[1].query, "id=" + dataSong + "&rating=none");
  for (const RecordedHttpRequest& rate : rates) {
    // The rating travels in the query alone, so there is no body and no Content-Type to describe
    // one.
    EXPECT_EQ(rate.header("Content-Type"), std::nullopt);
    EXPECT_EQ(rate.body, "");
  }
  EXPECT_TRUE(data_.problems().empty());
}

TEST_F(YouTubeMusicWritesTest, DataAPIIdsTravelAsEncodedQueryValues) {
  // Sent unencoded, "a&b=c d" would be read as id "a" plus a second parameter b, and the like
  // would miss this video.
  data_.addVideo(FakeYouTubeVideo{.id = "a&b=c d", .title = "Odd"});
  connector_.setLikeState("a&b=c d", true, oauth, {});
  EXPECT_EQ(data_.likedVideoIDs(), std::vector<std::string>{"a&b=c d"});
  addPlaylist(YouTubeAuthMode::oauth, "PL&x");
  connector_.deletePlaylist("PL&x", oauth, {});
  EXPECT_TRUE(playlists(YouTubeAuthMode::oauth).empty());
  EXPECT_TRUE(data_.problems().empty());
}

TEST_F(YouTubeMusicWritesTest, DeletingStripsTheBrowsePrefixOnlyInTheBrowserSessionForm) {
  struct Case {
    YouTubeAuthMode mode;
    std::string given;
    std::string sent;
  };
  // The "VL" prefix is removed in web session mode, so "VLPLx" is sent as "PLx". In OAuth mode the
  // id goes out exactly as given.
  for (const Case& each :
       {Case{YouTubeAuthMode::webSession, "VLPLx", "PLx"}, Case{YouTubeAuthMode::webSession, "PLy", "PLy"},
        Case{YouTubeAuthMode::oauth, "VLPLx", "VLPLx"}, Case{YouTubeAuthMode::oauth, "PLy", "PLy"}}) {
    // The playlist is seeded under the id expected on the wire, so it disappears only if the
    // connector sends that form.
    addPlaylist(each.mode, each.sent);
    connector_.deletePlaylist(each.given, settingsFor(each.mode), {});
    EXPECT_FALSE(playlists(each.mode).contains(each.sent)) << each.given;
    EXPECT_EQ(writes(each.mode).back(), "delete " + each.sent) << each.given;
  }
  for (const RecordedHttpRequest& request :
       data_.http().requests("DELETE", FakeYouTubeDataAPI::kPlaylistsPath)) {
    EXPECT_EQ(request.header("Content-Type"), std::nullopt);
    EXPECT_EQ(request.body, "");
  }
  EXPECT_TRUE(data_.problems().empty());
}

TEST_F(YouTubeMusicWritesTest,
       BrowserSessionCreatesWithTheFirstHundredThenAddsBatchesWithoutTheBrowsePrefix) {
  // 250 songs need both a full and a partial batch: 100 go with the creation, then 100 and 50
  // follow in two edits.
  const std::vector<std::string> ids = addSongs(250);
  web_.setCreateAnswersBrowseID(true);
  // The id is kept as a read gives it, without the browse prefix the reply may carry.
  EXPECT_EQ(connector_.createPlaylist("Mix", "Mine", ids, web, {}), "PLnew1");
  // Reads the playlist back to show that the id returned by creation equals the one a snapshot
  // reports. If they differed, a playlist just created would look like a different one on the next
  // read.
  std::vector<std::string> readIDs;
  for (const PlatformPlaylistSnapshot& playlist : connector_.fetchSnapshot(web, {}).playlists)
    readIDs.push_back(playlist.nativeID);
  EXPECT_EQ(readIDs, (std::vector<std::string>{"PLnew1"}));

  const std::vector<RecordedHttpRequest> creates = web_.requests("playlist/create");
  ASSERT_EQ(creates.size(), 1u);
  const boost::json::value create = boost::json::parse(creates[0].body);
  EXPECT_EQ(create.at("title"), "Mix");
  EXPECT_EQ(create.at("description"), "Mine");
  EXPECT_EQ(create.at("privacyStatus"), "PRIVATE");
  EXPECT_EQ(idsIn(create.at("videoIds").as_array()), slice(ids, 0, 100));

  const std::vector<RecordedHttpRequest> edits = web_.requests("browse/edit_playlist");
  ASSERT_EQ(edits.size(), 2u);
  // The follow-up edits must use the stripped id too, although the creation reply carried the
  // prefix.
  for (const RecordedHttpRequest& edit : edits)
    EXPECT_EQ(boost::json::parse(edit.body).at("playlistId"), "PLnew1");
  EXPECT_EQ(addedIn(edits[0]), slice(ids, 100, 200));
  EXPECT_EQ(addedIn(edits[1]), slice(ids, 200, 250));
  // Comparing the whole list also proves that no song is lost, repeated or reordered where batches
  // meet.
  EXPECT_EQ(playlists(YouTubeAuthMode::webSession).at("PLnew1"), ids);
}

TEST_F(YouTubeMusicWritesTest, BrowserSessionCreatesUpToAHundredSongsInOneRequest) {
  const std::vector<std::string> ids = addSongs(101);
  struct Case {
    std::size_t count;
    std::size_t edits;
  };
  // The edges of the batch size: 100 songs fit into the creation and must not cause an empty edit,
  // while the 101st needs one.
  for (const Case& each : {Case{0, 0}, Case{100, 0}, Case{101, 1}}) {
    const std::size_t editsBefore = web_.requests("browse/edit_playlist").size();
    const std::vector<std::string> songs = slice(ids, 0, each.count);
    const std::string id = connector_.createPlaylist("Mix", "", songs, web, {});
    EXPECT_EQ(web_.requests("browse/edit_playlist").size() - editsBefore, each.edits) << each.count;
    EXPECT_EQ(playlists(YouTubeAuthMode::webSession).at(id), songs) << each.count;
  }
  // The first creation had no songs, and its body still carries "videoIds" as an empty array; at()
  // would throw if the key were left out.
  EXPECT_TRUE(
      boost::json::parse(web_.requests("playlist/create").at(0).body).at("videoIds").as_array().empty());
}

TEST_F(YouTubeMusicWritesTest, DataAPICreatesThePlaylistThenOneItemPerSong) {
  const std::vector<std::string> ids = addSongs(250);
  const std::size_t before = data_.http().requests().size();
  const std::string id = connector_.createPlaylist("Mix", "Mine", ids, oauth, {});
  EXPECT_EQ(id, "PLd1");
  // One request creates the playlist and one follows per song, 1 + 250, as items are not batched
  // in this mode.
  EXPECT_EQ(data_.http().requests().size() - before, 251u);
  EXPECT_EQ(playlists(YouTubeAuthMode::oauth).at(id), ids);

  const RecordedHttpRequest create = data_.http().requests("POST", FakeYouTubeDataAPI::kPlaylistsPath).at(0);
  EXPECT_EQ(create.query, "part=snippet,status");
  EXPECT_EQ(boost::json::parse(create.body),
            boost::json::parse(
                R"({"snippet":{"title":"Mix","description":"Mine"},"status":{"privacyStatus":"private"}})"));
  const RecordedHttpRequest item =
      data_.http().requests("POST", FakeYouTubeDataAPI::kPlaylistItemsPath).at(0);
  EXPECT_EQ(item.query, "part=snippet");
  EXPECT_EQ(
      boost::json::parse(item.body),
      boost::json::parse(
          R"({"snippet":{"playlistId":"PLd1","resourceId":{"kind":"youtube#video","videoId":"w000"}}})"));
  EXPECT_TRUE(data_.problems().empty());
}

TEST_F(YouTubeMusicWritesTest, CreationWithoutAPlaylistIDInTheReplyFails) {
  const std::vector<std::string> ids = addSongs(3);
  // Missing, empty and non-string ids are treated alike. The queued reply answers in place of the
  // fake's own creation.
  for (const std::string reply : {"{}", R"({"playlistId":""})", R"({"playlistId":7})"}) {
    web_.http().enqueue("POST", "/youtubei/v1/playlist/create", FakeHttpResponse::json(reply));
    EXPECT_EQ(failureMessage([&] { connector_.createPlaylist("Mix", "", ids, web, {}); }),
              "YouTube Music did not return a playlist ID for “Mix”.")
        << reply;
  }
  for (const std::string reply : {"<html>ok</html>", "{}", R"({"id":""})", R"({"id":5})", "[]"}) {
    data_.http().enqueue("POST", std::string(FakeYouTubeDataAPI::kPlaylistsPath),
                         FakeHttpResponse::json(reply));
    EXPECT_EQ(failureMessage([&] { connector_.createPlaylist("Mix", "", ids, oauth, {}); }),
              "YouTube API did not return a playlist ID for “Mix”.")
        << reply;
  }
  // Without an id there is nothing to add songs to, so no follow-up may have been sent in either
  // mode.
  EXPECT_TRUE(web_.requests("browse/edit_playlist").empty());
  EXPECT_TRUE(data_.http().requests("POST", FakeYouTubeDataAPI::kPlaylistItemsPath).empty());
}

TEST_F(YouTubeMusicWritesTest, AFailedFollowUpStopsTheCreation) {
  const std::vector<std::string> ids = addSongs(3);
  data_.http().enqueue("POST", std::string(FakeYouTubeDataAPI::kPlaylistItemsPath),
                       FakeHttpResponse::json("{}", 400));
  EXPECT_EQ(failureMessage([&] { connector_.createPlaylist("Mix", "", ids, oauth, {}); }),
            "YouTube Data API error (HTTP 400): {}");
  // Three songs were given but one item request was made: the first failure ends the loop.
  EXPECT_EQ(data_.http().requests("POST", FakeYouTubeDataAPI::kPlaylistItemsPath).size(), 1u);
  // The created playlist is not deleted again after the failure; it stays behind empty.
  EXPECT_TRUE(playlists(YouTubeAuthMode::oauth).at("PLd1").empty());
}

TEST_F(YouTubeMusicWritesTest, AStopBetweenFollowUpsEndsTheCreationAndKeepsThePartialPlaylist) {
  const std::vector<std::string> ids = addSongs(250);
  std::stop_source stop;
  // Requests the stop while answering, so the current request still succeeds and the stop has to
  // be noticed before the next one.
  const auto stopAfterwards = [&](const RecordedHttpRequest&) {
    stop.request_stop();
    return FakeHttpResponse::json("{}");
  };
  web_.http().handle("POST", "/youtubei/v1/browse/edit_playlist", stopAfterwards);
  EXPECT_THROW(connector_.createPlaylist("Mix", "", ids, web, stop.get_token()), CancellationError);
  EXPECT_EQ(web_.requests("browse/edit_playlist").size(), 1u);
  // The handler replaced the fake's own edit handling, so only the 100 songs sent with the
  // creation are in the playlist.
  EXPECT_EQ(playlists(YouTubeAuthMode::webSession).at("PLnew1"), slice(ids, 0, 100));

  // A stop source cannot be rearmed after a request, so a new one is assigned. The handler
  // captured the variable by reference and therefore stops the new source.
  stop = std::stop_source();
  data_.http().handle("POST", std::string(FakeYouTubeDataAPI::kPlaylistItemsPath), stopAfterwards);
  EXPECT_THROW(connector_.createPlaylist("Mix", "", ids, oauth, stop.get_token()), CancellationError);
  EXPECT_EQ(data_.http().requests("POST", FakeYouTubeDataAPI::kPlaylistItemsPath).size(), 1u);
  // In this mode too, the playlist outlives the cancelled creation.
  EXPECT_TRUE(playlists(YouTubeAuthMode::oauth).contains("PLd1"));
}

}  // namespace MERVANE_TEST_FILE_ID
