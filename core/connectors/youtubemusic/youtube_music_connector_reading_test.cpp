/*
 * Checks how the connector reads a whole YouTube Music account through its web session: liked
 * songs first, then the list of playlists, then the songs of each playlist, each list page by page
 * through continuation tokens. The fake service cuts its lists into pages of a set size and
 * records the requests, so the tests can compare both the snapshot and the exact path of the read.
 * A song found in several places becomes one track, while playlists keep their order and repeats.
 * A page that cannot be read ends the whole read with an error instead of giving a shorter
 * snapshot.
 */
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/model/cancellation_error.h"
#include "tests/fakes/fake_youtube_music_service.h"
#include "tests/support/failure_message.h"
#include "tests/support/youtube_music_connector_fixture.h"
#include "tests/support/youtube_music_recorded_playlist_fixture.h"

using namespace mervane;
using mervane::test::failureMessage;

namespace MERVANE_TEST_FILE_ID {

using YouTubeMusicReading = YouTubeMusicConnectorFixture;

// Indexes the tracks by id and checks on the way that no id occurs twice: emplace reports false
// for a second one. That is a failure of the test but does not stop it, and the first track stays
// in the map.
std::map<std::string, PlatformTrackSnapshot> byID(const PlatformSnapshot& snapshot) {
  std::map<std::string, PlatformTrackSnapshot> tracks;
  for (const PlatformTrackSnapshot& track : snapshot.tracks)
    EXPECT_TRUE(tracks.emplace(track.nativeID, track).second) << track.nativeID << " is listed twice";
  return tracks;
}

// Turns a request into a short text for comparing the path of a read. A continuation carries its
// token in the query and no browseId in the body, so the token must be looked for first; at()
// would throw on such a body.
std::string browseTarget(const RecordedHttpRequest& request) {
  if (const std::optional<std::string> token = request.queryValue("ctoken")) return "next " + *token;
  const boost::json::value body = boost::json::parse(request.body);
  return std::string(body.at("browseId").as_string());
}

TEST_F(YouTubeMusicReading, LikedSongsAndPlaylistsBecomeOneSnapshotWithEachSongOnce) {
  storeSession();
  service_.addFixtureSongs();
  // Makes most lists span pages: 7 liked rows at 4 a page give two, 2 playlists at 1 a page give
  // two, the 4 songs of PLmine at 2 a page give two, and PLsaved fits on one. That is the seven
  // requests expected below.
  service_.setPageSizes({.likedRows = 4, .tiles = 1, .playlistRows = 2});
  for (std::size_t i = 0; i < 6; ++i)
    service_.like(FakeYouTubeMusicService::fixtureVideoID(i));
  service_.like(FakeYouTubeMusicService::fixtureVideoID(1));  // again, on the second page
  const auto id = [](std::size_t i) { return FakeYouTubeMusicService::fixtureVideoID(i); };
  // Song 2 is liked as well, song 10 stands twice in this list, and song 11 is in both playlists,
  // so each kind of repeat occurs.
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
  // Six liked songs and the three that are only in playlists; the repeats add nothing.
  ASSERT_EQ(tracks.size(), 9u);
  for (std::size_t i : {0, 1, 2, 3, 4, 5}) {
    EXPECT_TRUE(tracks.at(id(i)).inLibrary) << i;
    EXPECT_TRUE(tracks.at(id(i)).isFavorite) << i;
  }
  // Being in a playlist alone makes a song neither part of the library nor a favorite. Song 2,
  // which is both liked and in a playlist, is covered by the loop above.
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

  // Playlists take the time of the read as their update time, the same as capturedAt.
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
  // Each list is followed to its end before the next one starts, and the playlists come in the
  // order of their tiles. The fake's tokens end in the offset of the page they lead to, such as _4
  // after four liked rows. The percent sign, plus, slash and equals sign in them must come through
  // the query unchanged.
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
  // Each page takes a limiter turn of its own, continuations included.
  EXPECT_EQ(limiterTurns(), expectedTargets.size());

  // A name in the settings takes the place of the general session name.
  settings.accountName = "Ann";
  EXPECT_EQ(connector_.fetchSnapshot(settings, {}).accountName, "Ann");
}

// Rows as the service sends them: the album is the column run that links to an album page, the length the
// fixed column; the section list's continuation (suggestions) is not followed.
TEST_F(YouTubeMusicReading, RecordedPlaylistPageGivesEachRowItsAlbumAndLength) {
  storeSession();
  const std::string playlistID(test::kRecordedPlaylistID);
  // The playlist is given no songs of its own, so those in the snapshot can only come from the
  // recorded page set below.
  service_.addPlaylist({.id = playlistID, .title = "03 Jan 12:09", .owned = true, .videoIDs = {}});
  service_.setPageReply("VL" + playlistID, 0,
                        FakeHttpResponse::json(std::string(test::kRecordedPlaylistPage)));

  const PlatformSnapshot snapshot = connector_.fetchSnapshot({}, {});
  ASSERT_EQ(snapshot.playlists.size(), 1u);
  EXPECT_EQ(snapshot.playlists[0].trackNativeIDs,
            (std::vector<std::string>{"3_R4ulvg8OY", "8Y8fDsU0hX8", "TNPmfBrmlxc"}));
  EXPECT_TRUE(snapshot.playlists[0].isOwned);
  const std::map<std::string, PlatformTrackSnapshot> tracks = byID(snapshot);
  // Lengths are whole seconds turned into milliseconds: 1:23 gives 83,000, 4:56 gives 296,000 and
  // 3:02 gives 182,000. The last row has no album, which must give an empty text and not some
  // other column.
  const struct {
    const char* id;
    const char* title;
    const char* artist;
    const char* album;
    std::int64_t durationMs;
  } expected[] = {
      {"3_R4ulvg8OY", "I Hate Everything (feat. Action Bronson)", "The Alchemist", "The Food Villain",
       83'000},
      {"8Y8fDsU0hX8", "Uncle Albert / Admiral Halsey (Medley)", "Paul McCartney & Linda McCartney", "RAM",
       296'000},
      {"TNPmfBrmlxc", "Big Big Sesh - Seshlehem", "Seshlehem", "", 182'000},
  };
  ASSERT_EQ(tracks.size(), std::size(expected));
  for (const auto& row : expected) {
    SCOPED_TRACE(row.id);
    const PlatformTrackSnapshot& song = tracks.at(row.id);
    EXPECT_EQ(song.title, row.title);
    EXPECT_EQ(song.artist, row.artist);
    EXPECT_EQ(song.album, row.album);
    EXPECT_EQ(song.durationMs, row.durationMs);
    EXPECT_FALSE(song.inLibrary);
  }
  // One request each for liked songs, playlists and this playlist. A fourth would mean that the
  // suggestions were followed.
  EXPECT_EQ(service_.browseRequests().size(), 3u);
}

TEST_F(YouTubeMusicReading, PlaylistsGiveOnlyTheirOwnSongsAndNoPlaysForAlbums) {
  storeSession();
  service_.addFixtureSongs();
  // A song without an album, placed among rows that show plays: its album must stay empty and not
  // become the number of plays.
  service_.addSong({"ytvsingle", "Loose Single", "Solo Act", "", 61'000});
  const auto id = [](std::size_t i) { return FakeYouTubeMusicService::fixtureVideoID(i); };
  // The owned playlist's page continues into suggested songs; the followed one shows plays before albums.
  service_.addPlaylist({.id = "PLmine", .title = "Mine", .owned = true, .videoIDs = {id(0), id(1), id(2)}});
  service_.addPlaylist(
      {.id = "PLpublic", .title = "Top Hits", .owned = false, .videoIDs = {id(3), "ytvsingle", id(4)}});
  // With two rows a page each playlist of three songs needs a second page, so a true continuation
  // must be followed while the one for suggestions is left alone.
  service_.setPageSizes({.likedRows = 25, .tiles = 5, .playlistRows = 2});

  const PlatformSnapshot snapshot = connector_.fetchSnapshot({}, {});
  ASSERT_EQ(snapshot.playlists.size(), 2u);
  EXPECT_EQ(snapshot.playlists[0].trackNativeIDs, (std::vector<std::string>{id(0), id(1), id(2)}));
  EXPECT_EQ(snapshot.playlists[1].trackNativeIDs, (std::vector<std::string>{id(3), "ytvsingle", id(4)}));
  const std::map<std::string, PlatformTrackSnapshot> tracks = byID(snapshot);
  // Five fixture songs and the single. A suggested song would raise the count.
  EXPECT_EQ(tracks.size(), 6u) << "no suggested song is among the songs";
  for (std::size_t i : {0, 1, 2, 3, 4}) {
    const FakeYouTubeMusicSong song = FakeYouTubeMusicService::fixtureSong(i);
    EXPECT_EQ(tracks.at(song.videoID).album, song.album) << song.videoID;
    EXPECT_EQ(tracks.at(song.videoID).artist, song.artist) << song.videoID;
  }
  EXPECT_EQ(tracks.at("ytvsingle").album, "");
  EXPECT_EQ(tracks.at("ytvsingle").durationMs, 61'000);

  std::vector<std::string> targets;
  for (const RecordedHttpRequest& request : service_.browseRequests())
    targets.push_back(browseTarget(request));
  // Each playlist has one continuation and no more: after its last song nothing further is asked
  // for, though the page still offers suggestions.
  EXPECT_EQ(targets, (std::vector<std::string>{"FEmusic_liked_videos", "FEmusic_liked_playlists", "VLPLmine",
                                               "next 4qmF%3DVLPLmine_2+/=", "VLPLpublic",
                                               "next 4qmF%3DVLPLpublic_2+/="}));
}

TEST_F(YouTubeMusicReading, AnEmptyPlaylistIsReadEmptyWithoutAskingForItsSuggestions) {
  storeSession();
  service_.addFixtureSongs();
  // The service answers an empty playlist without a song shelf; its section list still continues into
  // suggested songs.
  service_.addPlaylist({.id = "PLempty", .title = "Empty", .owned = true, .videoIDs = {}});
  // Makes sure that the fake really serves the awkward page, with no song shelf but with a
  // continuation. If it did not, the checks below would pass without showing anything.
  const std::optional<boost::json::object> first = service_.servedPage("VLPLempty", 0);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(boost::json::serialize(*first).find("musicPlaylistShelfRenderer"), std::string::npos);
  ASSERT_NE(boost::json::serialize(*first).find("nextContinuationData"), std::string::npos);

  const PlatformSnapshot snapshot = connector_.fetchSnapshot({}, {});
  ASSERT_EQ(snapshot.playlists.size(), 1u);
  EXPECT_EQ(snapshot.playlists[0].nativeID, "PLempty");
  EXPECT_TRUE(snapshot.playlists[0].isOwned);
  EXPECT_TRUE(snapshot.playlists[0].trackNativeIDs.empty());
  EXPECT_TRUE(snapshot.tracks.empty()) << "no suggested song is among the songs";

  std::vector<std::string> targets;
  for (const RecordedHttpRequest& request : service_.browseRequests())
    targets.push_back(browseTarget(request));
  // No request follows the playlist's first page, so the continuation outside a song shelf was not
  // taken for more songs.
  EXPECT_EQ(targets,
            (std::vector<std::string>{"FEmusic_liked_videos", "FEmusic_liked_playlists", "VLPLempty"}));
}

TEST_F(YouTubeMusicReading, FirstRecordWinsAcrossPagesAndListsAndRepeatsStayInPlaylists) {
  storeSession();
  // Liked songs come in a plain shelf, a playlist's songs in its song shelf.
  const auto rowsPage = [](std::vector<std::pair<std::string, std::string>> rows, const std::string& token,
                           std::string_view shelfKey = "musicShelfRenderer") {
    boost::json::array contents;
    for (const auto& [videoID, title] : rows)
      contents.push_back(FakeYouTubeMusicService::songRow({videoID, title, "Artist", "Album", 60000}, false));
    boost::json::object shelf{{"contents", std::move(contents)}};
    if (!token.empty())
      shelf["continuations"] = boost::json::array{
          boost::json::object{{"nextContinuationData", boost::json::object{{"continuation", token}}}}};
    return FakeHttpResponse::json(boost::json::serialize(boost::json::object{{shelfKey, shelf}}));
  };
  // Builds a page of playlist tiles, with the token in another form than in rowsPage: a
  // continuationCommand beside the items. So the reader has to know both forms. A tile's browseId
  // is the playlist id with VL before it.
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
  // The replies are handed out in this order whatever the request asks for, so it must follow the
  // path of the read: two pages of liked songs, two of playlists, then P1 and P2. A changed order
  // of reading would give lists the wrong pages.
  http.enqueue("POST", path, rowsPage({{"v1", "First"}}, "L2"));
  http.enqueue("POST", path, rowsPage({{"v1", "Second"}, {"v2", "Two"}}, ""));
  http.enqueue("POST", path, tilesPage({"P1"}, "T2"));
  http.enqueue("POST", path, tilesPage({"P1", "P2"}, ""));
  http.enqueue("POST", path,
               rowsPage({{"v2", "Two in a list"}, {"v3", "Three"}}, "", "musicPlaylistShelfRenderer"));
  http.enqueue("POST", path,
               rowsPage({{"v3", "Three again"}, {"v3", "Three again"}}, "", "musicPlaylistShelfRenderer"));

  const PlatformSnapshot snapshot = connector_.fetchSnapshot({}, {});
  const std::map<std::string, PlatformTrackSnapshot> tracks = byID(snapshot);
  ASSERT_EQ(tracks.size(), 3u);
  // The earliest record decides the title: v1 keeps the one from the first page of liked songs, v2
  // the liked one over the one in P1, and v3 the one in P1 over the one in P2.
  EXPECT_EQ(tracks.at("v1").title, "First");
  EXPECT_EQ(tracks.at("v2").title, "Two");
  EXPECT_TRUE(tracks.at("v2").inLibrary);
  EXPECT_EQ(tracks.at("v3").title, "Three");
  EXPECT_FALSE(tracks.at("v3").isFavorite);
  // P1 is on both pages of tiles but becomes one playlist.
  ASSERT_EQ(snapshot.playlists.size(), 2u);
  EXPECT_EQ(snapshot.playlists[0].name, "List P1");
  EXPECT_EQ(snapshot.playlists[0].trackNativeIDs, (std::vector<std::string>{"v2", "v3"}));
  // A song that stands twice in a playlist stays twice in its ids, though it is one track in the
  // snapshot.
  EXPECT_EQ(snapshot.playlists[1].trackNativeIDs, (std::vector<std::string>{"v3", "v3"}));
  EXPECT_FALSE(snapshot.playlists[1].isOwned);

  std::vector<std::string> targets;
  for (const RecordedHttpRequest& request : service_.browseRequests())
    targets.push_back(browseTarget(request));
  // P1 is read once, although it was listed twice.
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
  // 240 songs at two a page take 120 requests, and one more asks for the playlists, of which there
  // are none. The usual page bound must leave room for such a list.
  EXPECT_EQ(service_.browseRequests().size(), 121u);
}

TEST_F(YouTubeMusicReading, AFailingPageEndsTheReadWithItsError) {
  storeSession();
  service_.addFixtureSongs();
  service_.setPageSizes({.likedRows = 25, .tiles = 5, .playlistRows = 2});
  // Four playlists of three songs at two a page, so that each has a second page and one more
  // playlist follows the one that fails.
  for (const char* name : {"P1", "P2", "P3", "P4"}) {
    FakeYouTubeMusicPlaylist playlist{.id = name, .title = name, .owned = true, .videoIDs = {}};
    for (std::size_t i = 0; i < 3; ++i)
      playlist.videoIDs.push_back(FakeYouTubeMusicService::fixtureVideoID(i));
    service_.addPlaylist(std::move(playlist));
  }
  // Refuses only the second page of P3, known by the playlist id inside its token, and passes all
  // other requests on to the fake's normal answer.
  service_.http().handle("POST", std::string(FakeYouTubeMusicService::kBrowsePath),
                         [this](const RecordedHttpRequest& request) {
                           if (request.queryValue("ctoken").value_or("").find("VLP3_") != std::string::npos)
                             return FakeHttpResponse::json("{}", 403);
                           return service_.answer(request);
                         });
  // The message names the list that failed, gives the cause, and says that nothing was changed.
  // The songs of P1 and P2, read before, are dropped with the rest.
  EXPECT_EQ(failureMessage([&] { connector_.fetchSnapshot({}, {}); }),
            "YouTube Music could not be read completely: the songs of playlist “P3”: YouTube Music session "
            "request failed (HTTP 403). Refresh your browser cookie in Connections. Nothing was changed; try "
            "again.");
  // The failed page was the last request: P4 was not asked for.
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
                           // Cancels while the page of P1 is being answered. That page still
                           // arrives in full, so the stop must be noticed by the reader afterwards
                           // and not by a broken request.
                           if (request.body.find("VLP1") != std::string::npos) stop.request_stop();
                           return service_.answer(request);
                         });
  EXPECT_THROW(connector_.fetchSnapshot({}, stop.get_token()), CancellationError);
  // P2 was listed already, but no request for it was sent.
  EXPECT_EQ(browseTarget(service_.browseRequests().back()), "VLP1");
}

// A later page that fails, is no JSON object, carries an error object or repeats a token fails the read,
// whichever list it belongs to; so does a list longer than the page bound.
TEST_F(YouTubeMusicReading, AnUnreadableLaterPageOfAnyListFailsTheRead) {
  storeSession();
  service_.addFixtureSongs();
  const auto id = [](std::size_t i) { return FakeYouTubeMusicService::fixtureVideoID(i); };
  for (std::size_t i = 0; i < 5; ++i)
    service_.like(id(i));
  service_.addPlaylist(
      {.id = "PLmine", .title = "Mine", .owned = true, .videoIDs = {id(5), id(6), id(7), id(8)}});
  service_.addPlaylist({.id = "PLsaved", .title = "Saved", .owned = false, .videoIDs = {id(9)}});
  service_.addPlaylist({.id = "PLmore", .title = "More", .owned = true, .videoIDs = {}});
  // Five liked songs at 2 a page give three pages, three playlists at 1 a page give three, and the
  // four songs of PLmine at 2 a page give two. Each list thus has a later page to spoil.
  service_.setPageSizes({.likedRows = 2, .tiles = 1, .playlistRows = 2});
  // The same account reads without error while nothing is spoiled, so each failure below comes
  // from the replaced page.
  ASSERT_NO_THROW(connector_.fetchSnapshot({}, {}));

  // laterOffset is where the second page starts, which equals the page size of that list. The name
  // is the wording used for the list in messages.
  struct List {
    std::string id;
    std::size_t laterOffset;
    std::string name;
  };
  const List lists[] = {
      {"FEmusic_liked_videos", 2, "liked songs"},
      {"FEmusic_liked_playlists", 1, "playlists"},
      {"VLPLmine", 2, "the songs of playlist “Mine”"},
  };
  const std::string incomplete = "YouTube Music could not be read completely: ";
  const std::string tryAgain = ". Nothing was changed; try again.";
  for (const List& list : lists) {
    // The first page as the fake serves it. Sent in place of the second, it offers a token that
    // was already followed, and without a check the read would go round forever.
    const std::string repeated = boost::json::serialize(*service_.servedPage(list.id, 0));
    struct Case {
      std::string name;
      FakeHttpResponse reply;
      std::string failure;
      std::optional<int> status;
    };
    // Only a refusal by HTTP status carries a status in the error; the others came with 200 and
    // leave it empty. The message inside an error object loses its closing full stop, because the
    // sentence that follows brings one.
    const Case cases[] = {
        {"500", FakeHttpResponse::json("{}", 500),
         incomplete + list.name +
             ": YouTube Music session request failed (HTTP 500). Refresh your browser cookie in Connections" +
             tryAgain,
         500},
        {"not JSON", FakeHttpResponse::json("<html>busy</html>"),
         incomplete + list.name + ": the reply is not JSON" + tryAgain, std::nullopt},
        {"an array", FakeHttpResponse::json("[]"),
         incomplete + list.name + ": the reply is not a JSON object" + tryAgain, std::nullopt},
        {"an error object",
         FakeHttpResponse::json(
             R"({"error":{"code":500,"message":"Internal error encountered.","status":"INTERNAL"}})"),
         incomplete + list.name + ": the service answered with an error: Internal error encountered" +
             tryAgain,
         std::nullopt},
        {"the first page again", FakeHttpResponse::json(repeated),
         "YouTube Music repeated a page of " + list.name + "; reading stopped.", std::nullopt},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(list.name + ", " + c.name);
      // Replaces the reply of the case before at the same place, while the first page stays good.
      service_.setPageReply(list.id, list.laterOffset, c.reply);
      try {
        connector_.fetchSnapshot({}, {});
        ADD_FAILURE() << "the read succeeded";
      } catch (const IncompleteReadError& error) {
        EXPECT_EQ(error.message(), c.failure);
        EXPECT_EQ(error.status(), c.status);
      }
    }
    // Without this the spoiled page of liked songs would still fail first when the next list has
    // its turn.
    service_.clearPageReplies();
  }

  // Each list, in turn the only one of three pages, against a bound of two pages.
  YouTubeMusicConnector::Environment bounded = environment();
  bounded.maxPages = 2;
  const YouTubeMusicConnector connector(keychain_, bounded);
  // Each of the first three rows makes pages small for one list and big enough for the others to
  // stay within two pages. Five liked songs at 2 a page need three, and three playlists at 1 a
  // page need three. The last row stands exactly at the bound, with 3 + 2 liked songs, 2 + 1
  // playlists and 2 + 2 songs, and must pass: two pages are allowed, and only a further one is an
  // error.
  const struct {
    FakeYouTubeMusicService::PageSizes sizes;
    std::string failure;
  } bounds[] = {
      {{.likedRows = 2, .tiles = 5, .playlistRows = 5},
       "YouTube Music listed more than 2 pages of liked songs; reading stopped."},
      {{.likedRows = 5, .tiles = 1, .playlistRows = 5},
       "YouTube Music listed more than 2 pages of playlists; reading stopped."},
      {{.likedRows = 5, .tiles = 5, .playlistRows = 1},
       "YouTube Music listed more than 2 pages of the songs of playlist “Mine”; reading stopped."},
      {{.likedRows = 3, .tiles = 2, .playlistRows = 2}, "(no failure)"},
  };
  for (const auto& bound : bounds) {
    SCOPED_TRACE(bound.failure);
    service_.setPageSizes(bound.sizes);
    EXPECT_EQ(failureMessage([&] { connector.fetchSnapshot({}, {}); }), bound.failure);
  }
}

}  // namespace MERVANE_TEST_FILE_ID
