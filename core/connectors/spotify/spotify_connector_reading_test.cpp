/*
 * Checks how the connector reads a whole account into a snapshot, and how it turns a single track
 * object into a song. A read goes through the profile, the liked songs, the list of playlists and
 * then the songs of each playlist, following the next links from page to page. The tests set up
 * the fake service, spoil chosen replies, and compare the snapshot or the error text with what
 * they expect. The rule behind most of them is that a list which can't be read to its end fails
 * the whole read, so that missing songs aren't taken for deleted ones.
 */
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/spotify/spotify_connector.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_spotify_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/support/failure_message.h"

using namespace mervane;
using mervane::test::failureMessage;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// Serves as the current time for both the fake and the connector, so tokens are fresh and the
// capture time of a snapshot can be compared exactly.
const Date kStart = Date{sys_days{2030y / January / 1}};

// The connector, signed in, against a FakeSpotifyService; the limiter and the retry waits never sleep.
class SpotifyReadingTest : public ::testing::Test {
 protected:
  // Signs in by storing tokens that the fake itself issued, under the account name where the
  // connector looks for them. The connector already exists at this point and finds them on its
  // first read.
  SpotifyReadingTest() {
    keychain_.setCodable(service_.accounts().issueTokens(), SpotifyConnector::kKeychainAccount);
    settings_.spotifyClientID = "spotify-client";
  }

  // Each call builds a fresh value, so tests that need another server or a smaller page bound take
  // it, change those fields and build their own connector from it.
  SpotifyConnector::Environment environment() {
    return SpotifyConnector::Environment{
        .accountsBaseURL = service_.baseURL(),
        .webAPIBaseURL = service_.baseURL(),
        .httpClient = std::make_shared<CurlHttpClient>(),
        .clock = [] { return kStart; },
        .sleeper = [](std::uint64_t, std::stop_token) { return true; },
        .rateLimiter = std::make_shared<RequestRateLimiter>(
            SpotifyConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
            [](std::uint64_t, std::stop_token) { return true; }),
    };
  }

  // Catalogue songs "s1".."s<count>" named "Song <n>" by "Artist <n>".
  void addSongs(int count) {
    // Filling the catalogue doesn't touch the account: a song appears in a snapshot only after a
    // test likes it or puts it in a playlist.
    for (int n = 1; n <= count; ++n) {
      const std::string id = "s" + std::to_string(n);
      service_.addToCatalog(FakeSpotifyService::trackObject(id, "Song " + std::to_string(n),
                                                            "Artist " + std::to_string(n), "Album", 200'000,
                                                            "USRC" + std::to_string(n)));
    }
  }

  // The default stop token can't be triggered. The cancellation test calls the connector itself
  // for that reason.
  PlatformSnapshot read() { return connector_.fetchSnapshot(settings_, {}); }

  // Gives the paths without their queries, in the order sent, so the pages of one list appear as
  // repeats of the same path.
  std::vector<std::string> requestedPaths() const {
    std::vector<std::string> paths;
    for (const RecordedHttpRequest& request : service_.http().requests())
      paths.push_back(request.path);
    return paths;
  }

  // The pointer leads into the snapshot passed in, so that snapshot must outlive it. Callers keep
  // theirs in a named variable and don't pass the result of read() directly. An ID that isn't
  // there gives a null pointer.
  static const PlatformTrackSnapshot* song(const PlatformSnapshot& snapshot, const std::string& id) {
    const auto found = std::find_if(snapshot.tracks.begin(), snapshot.tracks.end(),
                                    [&](const PlatformTrackSnapshot& track) { return track.nativeID == id; });
    return found == snapshot.tracks.end() ? nullptr : &*found;
  }

  // Must stay ahead of connector_, whose initialiser asks this service for its address through
  // environment().
  FakeSpotifyService service_{"spotify-client", [] { return kStart; }};
  KeychainStore keychain_{"test-service", std::make_shared<InMemoryKeychainBackend>()};
  SpotifyConnector connector_{keychain_, environment()};
  PlatformSettings settings_;
};

// An account with nothing in it still needs the profile, the first page of liked songs and the
// first page of playlists, in that order. With no playlists there are no song lists to ask for.
TEST_F(SpotifyReadingTest, EmptyAccountTakesThreeRequests) {
  const PlatformSnapshot snapshot = read();
  EXPECT_EQ(requestedPaths(), (std::vector<std::string>{"/v1/me", "/v1/me/tracks", "/v1/me/playlists"}));
  EXPECT_EQ(snapshot.platform, MusicPlatform::spotify);
  EXPECT_EQ(snapshot.accountID, "user-1");
  EXPECT_EQ(snapshot.accountName, "Test User");
  EXPECT_EQ(snapshot.capturedAt, kStart);
  EXPECT_TRUE(snapshot.tracks.empty());
  EXPECT_TRUE(snapshot.playlists.empty());
}

// A song has one entry in the snapshot however often it appears. Here "s1" is both liked and in a
// playlist, and "s2" is in two playlists and twice in one of them. The playlists themselves keep
// their order and their repeats.
TEST_F(SpotifyReadingTest, LikedSongsAndPlaylistSongsAreMergedOncePerSong) {
  addSongs(4);
  service_.like("s1", "2029-05-06T07:08:09Z");
  service_.addPlaylist({.id = "p1", .name = "Mine", .ownerID = "", .description = "About"});
  service_.addToPlaylist("p1", "s1");
  service_.addToPlaylist("p1", "s2");
  service_.addToPlaylist("p1", "s2");
  // A followed playlist with a null description, an unknown public flag and a picture, to show how
  // missing values differ from plain ones in the snapshot.
  service_.addPlaylist({.id = "p2",
                        .name = "Theirs",
                        .ownerID = "someone",
                        .description = nullptr,
                        .isPublic = nullptr,
                        .collaborative = true,
                        .images = boost::json::array{boost::json::object{{"url", "https://img/1"}}}});
  service_.addToPlaylist("p2", "s3");
  service_.addToPlaylist("p2", "s2");
  boost::json::object local = FakeSpotifyService::trackObject("loc", "Local", "A", "B", 1, "");
  local["is_local"] = true;
  boost::json::object episode = FakeSpotifyService::trackObject("ep", "Episode", "A", "B", 1, "");
  episode["type"] = "episode";
  // The third entry has a null under "track" and the song under "item". The reader must look at
  // both names, or the song would be lost.
  const std::vector<boost::json::value> odd = {
      boost::json::object{{"track", local}},
      boost::json::object{{"track", episode}},
      boost::json::object{
          {"track", nullptr},
          {"item", FakeSpotifyService::trackObject("s4", "Song 4", "Artist 4", "Album", 1, "")}},
  };
  {
    FakeSpotifyPlaylist p3{.id = "p3", .name = "Odd", .ownerID = ""};
    p3.entries = odd;
    service_.addPlaylist(p3);
  }

  const PlatformSnapshot snapshot = read();

  // The four are "s1" to "s4". The local file and the episode add nothing.
  ASSERT_EQ(snapshot.tracks.size(), 4u);
  const PlatformTrackSnapshot* liked = song(snapshot, "s1");
  ASSERT_NE(liked, nullptr);
  EXPECT_TRUE(liked->inLibrary);
  EXPECT_TRUE(liked->isFavorite);
  // The time a song was liked is read to the second. The date comes only from the liked list, so
  // "s2", which is just in playlists, has none.
  EXPECT_EQ(liked->dateAdded, Date{sys_days{2029y / May / 6} + 7h + 8min + 9s});
  const PlatformTrackSnapshot* playlistOnly = song(snapshot, "s2");
  ASSERT_NE(playlistOnly, nullptr);
  // Being in a playlist doesn't make a song part of the library; only liking it does.
  EXPECT_FALSE(playlistOnly->inLibrary);
  EXPECT_FALSE(playlistOnly->isFavorite);
  EXPECT_EQ(playlistOnly->dateAdded, std::nullopt);
  EXPECT_NE(song(snapshot, "s4"), nullptr);

  ASSERT_EQ(snapshot.playlists.size(), 3u);
  const PlatformPlaylistSnapshot& mine = snapshot.playlists[0];
  EXPECT_EQ(mine.nativeID, "p1");
  EXPECT_EQ(mine.summary, "About");
  EXPECT_TRUE(mine.isOwned);
  // The repeat of "s2" is kept, because a playlist written back from this list should have the
  // same items as before.
  EXPECT_EQ(mine.trackNativeIDs, (std::vector<std::string>{"s1", "s2", "s2"}));
  EXPECT_EQ(mine.isPublic, false);
  EXPECT_EQ(mine.artworkURL, std::nullopt);
  EXPECT_EQ(mine.updatedAt, kStart);
  const PlatformPlaylistSnapshot& theirs = snapshot.playlists[1];
  EXPECT_FALSE(theirs.isOwned);
  EXPECT_EQ(theirs.summary, "");
  // A null flag stays unknown and isn't turned into false, whereas a null description becomes
  // empty text.
  EXPECT_EQ(theirs.isPublic, std::nullopt);
  EXPECT_EQ(theirs.isCollaborative, true);
  EXPECT_EQ(theirs.artworkURL, "https://img/1");
  EXPECT_EQ(theirs.trackNativeIDs, (std::vector<std::string>{"s3", "s2"}));
  EXPECT_EQ(snapshot.playlists[2].trackNativeIDs, (std::vector<std::string>{"s4"}));
  // Only the playlist that lists a local file and an episode is marked as holding what was left out.
  EXPECT_FALSE(mine.holdsUnreadItems);
  EXPECT_FALSE(theirs.holdsUnreadItems);
  EXPECT_TRUE(snapshot.playlists[2].holdsUnreadItems);
}

// The numbers are chosen to go just over a page: 120 liked songs at 50 a page take 3 requests, 51
// playlists at 50 take 2, and 101 playlist songs at 100 take 2.
TEST_F(SpotifyReadingTest, EveryPageIsFollowedThroughItsOpaqueNextLink) {
  addSongs(120);
  for (int n = 1; n <= 120; ++n)
    service_.like("s" + std::to_string(n));
  for (int p = 1; p <= 51; ++p)
    service_.addPlaylist({.id = "p" + std::to_string(p), .name = "P", .ownerID = ""});
  for (int n = 1; n <= 101; ++n)
    service_.addToPlaylist("p1", "s" + std::to_string(n));

  const PlatformSnapshot snapshot = read();

  EXPECT_EQ(snapshot.tracks.size(), 120u);
  EXPECT_EQ(snapshot.playlists.size(), 51u);
  EXPECT_EQ(snapshot.playlists[0].trackNativeIDs.size(), 101u);
  EXPECT_EQ(service_.http().requests("GET", "/v1/me/tracks").size(), 3u);
  EXPECT_EQ(service_.http().requests("GET", "/v1/me/playlists").size(), 2u);
  EXPECT_EQ(service_.http().requests("GET", "/v1/playlists/p1/tracks").size(), 2u);
  // 1 user + 3 liked pages + 2 listing pages + 52 playlist pages, and no endpoint switch.
  EXPECT_EQ(service_.http().requests().size(), 58u);
}

TEST_F(SpotifyReadingTest, PlaylistSongsFallBackToTheItemsEndpointOnce) {
  addSongs(3);
  service_.addPlaylist({.id = "owned", .name = "Owned", .ownerID = ""});
  service_.addToPlaylist("owned", "s1");
  service_.addToPlaylist("owned", "s2");
  service_.addPlaylist({.id = "followed", .name = "Followed", .ownerID = "other"});
  service_.addToPlaylist("followed", "s3");
  // Each refusal is queued for one request, so it affects the first try at "/tracks" and nothing
  // after it.
  service_.http().enqueue("GET", "/v1/playlists/owned/tracks", FakeHttpResponse::json("{}", 403));
  service_.http().enqueue("GET", "/v1/playlists/followed/tracks", FakeHttpResponse::json("{}", 403));
  // The followed playlist is refused at both addresses. It is then listed with no songs, and "s3",
  // which is nowhere else in the account, doesn't appear in the snapshot at all.
  service_.http().enqueue("GET", "/v1/playlists/followed/items", FakeHttpResponse::json("{}", 404));

  const PlatformSnapshot snapshot = read();

  ASSERT_EQ(snapshot.playlists.size(), 2u);
  EXPECT_EQ(snapshot.playlists[0].trackNativeIDs, (std::vector<std::string>{"s1", "s2"}));
  // The move to "/items" happens once, and its reply is used.
  EXPECT_EQ(service_.http().requests("GET", "/v1/playlists/owned/items").size(), 1u);
  EXPECT_TRUE(snapshot.playlists[1].trackNativeIDs.empty());
  EXPECT_EQ(song(snapshot, "s3"), nullptr);
}

// Paging restarts when the reader changes address, because a link from "/tracks" is of no use at
// "/items". The hundred songs already read must be dropped, or the list would hold 100 + 150 =
// 250.
TEST_F(SpotifyReadingTest, SwitchingEndpointsAfterAPageDoesNotListSongsTwice) {
  addSongs(150);
  service_.addPlaylist({.id = "p", .name = "Long", .ownerID = ""});
  for (int n = 1; n <= 150; ++n)
    service_.addToPlaylist("p", "s" + std::to_string(n));
  // The first page of "/tracks" comes from the handler; the second fails.
  service_.http().handle("GET", "/v1/playlists/p/tracks", [this](const RecordedHttpRequest& request) {
    if (request.queryValue("cursor")) return FakeHttpResponse::json("{}", 500);
    std::vector<boost::json::value> entries;
    // Each turn overwrites the entries, leaving those of the last playlist. The test has just one,
    // so they are the 150 songs.
    for (const FakeSpotifyPlaylist& playlist : service_.playlists())
      entries = playlist.entries;
    // Builds the first hundred entries along with a next link. The link carries the cursor that
    // the check above recognises as the second page.
    return FakeHttpResponse::json(
        boost::json::serialize(fakePage(entries, 0, 100, service_.baseURL() + "/v1/playlists/p/tracks")));
  });

  const PlatformSnapshot snapshot = read();

  ASSERT_EQ(snapshot.playlists.size(), 1u);
  ASSERT_EQ(snapshot.playlists[0].trackNativeIDs.size(), 150u);
  EXPECT_EQ(snapshot.playlists[0].trackNativeIDs.front(), "s1");
  EXPECT_EQ(snapshot.playlists[0].trackNativeIDs.back(), "s150");
}

// Being refused or not finding a followed playlist is a normal state of an account and is
// tolerated. The same reply for an owned playlist, or any other failure for a followed one, would
// hide real songs and so fails the read.
TEST_F(SpotifyReadingTest, OnlyARefusedFollowedPlaylistIsListedWithoutSongs) {
  struct Case {
    std::string name;
    bool owned;
    // The replies of "/items" once "/tracks" was refused.
    std::vector<FakeHttpResponse> items;
    // Empty: the playlist is listed without songs.
    std::string failure;
  };
  const std::string failed = "Spotify could not be read completely: the songs of playlist “Road Trip”: ";
  const std::string retry = ". Nothing was changed; try again.";
  // A single queued 500 is enough to fail, but the 429 is queued five times: a rate limit is tried
  // again, and with fewer replies the fake could answer one of the later tries with the songs.
  const Case cases[] = {
      {"followed, refused", false, {FakeHttpResponse::json("{}", 403)}, ""},
      {"followed, gone", false, {FakeHttpResponse::json("{}", 404)}, ""},
      {"owned, refused",
       true,
       {FakeHttpResponse::json("gone", 404)},
       failed + "Spotify API error (HTTP 404): gone" + retry},
      {"followed, server error",
       false,
       {FakeHttpResponse::json("boom", 500)},
       failed + "Spotify API error (HTTP 500): boom" + retry},
      {"followed, unreadable",
       false,
       {FakeHttpResponse{200, {}, "<html>"}},
       failed + "the reply is not JSON" + retry},
      {"followed, still rate-limited", false,
       std::vector<FakeHttpResponse>(5, FakeHttpResponse::json("slow", 429)),
       failed + "Spotify API error (HTTP 429): slow" + retry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own service, so replies left in a queue and requests in a log can't reach
    // the next case.
    FakeSpotifyService service("spotify-client", [] { return kStart; });
    // Replaces the tokens stored for the fixture's service. The new service is asked with tokens
    // it issued itself.
    keychain_.setCodable(service.accounts().issueTokens(), SpotifyConnector::kKeychainAccount);
    SpotifyConnector::Environment env = environment();
    // Both addresses have to be moved, since environment() fills in those of the fixture's own
    // service.
    env.accountsBaseURL = env.webAPIBaseURL = service.baseURL();
    const SpotifyConnector connector(keychain_, env);
    service.addToCatalog(FakeSpotifyService::trackObject("s1", "Song 1", "Artist 1", "Album", 1, ""));
    service.addPlaylist({.id = "p", .name = "Road Trip", .ownerID = c.owned ? "" : "other"});
    service.addToPlaylist("p", "s1");
    // A second playlist behind the troubled one shows whether the read went on. It is read when
    // the first is merely refused, and never asked for when the read fails.
    service.addPlaylist({.id = "after", .name = "After", .ownerID = ""});
    service.addToPlaylist("after", "s1");
    // Sends each case on to "/items", where the queued replies decide the result.
    service.http().enqueue("GET", "/v1/playlists/p/tracks", FakeHttpResponse::json("{}", 403));
    for (const FakeHttpResponse& reply : c.items)
      service.http().enqueue("GET", "/v1/playlists/p/items", reply);

    if (c.failure.empty()) {
      const PlatformSnapshot snapshot = connector.fetchSnapshot(settings_, {});
      ASSERT_EQ(snapshot.playlists.size(), 2u);
      EXPECT_TRUE(snapshot.playlists[0].trackNativeIDs.empty());
      EXPECT_EQ(snapshot.playlists[1].trackNativeIDs, std::vector<std::string>{"s1"});
    } else {
      EXPECT_EQ(failureMessage([&] { connector.fetchSnapshot(settings_, {}); }), c.failure);
      EXPECT_TRUE(service.http().requests("GET", "/v1/playlists/after/tracks").empty());
    }
  }
}

// The reply that arrives with the stop is a refusal, which for a followed playlist would normally
// be forgiven. Cancellation must win over that, or the read would carry on with the next address
// and the next playlist.
TEST_F(SpotifyReadingTest, StoppingWhileAFollowedPlaylistIsReadEndsTheRead) {
  service_.addPlaylist({.id = "p", .name = "Theirs", .ownerID = "other"});
  service_.addPlaylist({.id = "after", .name = "After", .ownerID = ""});
  std::stop_source stop;
  // The stop is requested while the request is under way, so the connector can notice it only
  // after the reply, before it sends another.
  service_.http().handle("GET", "/v1/playlists/p/tracks", [&](const RecordedHttpRequest&) {
    stop.request_stop();
    return FakeHttpResponse::json("{}", 403);
  });
  EXPECT_THROW(connector_.fetchSnapshot(settings_, stop.get_token()), CancellationError);
  EXPECT_TRUE(service_.http().requests("GET", "/v1/playlists/p/items").empty());
  EXPECT_TRUE(service_.http().requests("GET", "/v1/playlists/after/tracks").empty());
}

// A bad entry costs only itself. In each of the three kinds of list, good entries stand on both
// sides of the bad ones or after them, and they must still be read.
TEST_F(SpotifyReadingTest, NullEntriesAndEntriesWithoutTheirTrackAreSkippedAlone) {
  addSongs(4);
  service_.like("s1");
  service_.addLikedEntry(nullptr);
  service_.addLikedEntry(boost::json::object{{"added_at", "2029-01-01T00:00:00Z"}, {"track", nullptr}});
  service_.like("s2");
  service_.addPlaylist({.id = "p1", .name = "First", .ownerID = ""});
  service_.addToPlaylist("p1", "s3");
  service_.addListingEntry(nullptr);
  service_.addListingEntry(boost::json::object{{"name", "No id"}});
  // An ID of ".." can't be used as part of an address, so this playlist is left out just like the
  // ones with no ID. It doesn't fail the read.
  service_.addListingEntry(boost::json::object{{"id", ".."}, {"name", "Dots"}});
  FakeSpotifyPlaylist second{.id = "p2", .name = "Second", .ownerID = ""};
  second.entries = {nullptr, boost::json::object{{"track", nullptr}, {"item", nullptr}}};
  // The playlist goes in with its two unusable entries first. The song is appended afterwards and
  // so comes last, where a reader that stops at a null would miss it.
  service_.addPlaylist(second);
  service_.addToPlaylist("p2", "s4");

  const PlatformSnapshot snapshot = read();

  std::vector<std::string> songIDs;
  for (const PlatformTrackSnapshot& track : snapshot.tracks)
    songIDs.push_back(track.nativeID);
  // Liked songs come first in their own order, followed by songs found only in playlists.
  EXPECT_EQ(songIDs, (std::vector<std::string>{"s1", "s2", "s3", "s4"}));
  ASSERT_EQ(snapshot.playlists.size(), 2u);
  EXPECT_EQ(snapshot.playlists[0].nativeID, "p1");
  EXPECT_EQ(snapshot.playlists[0].trackNativeIDs, std::vector<std::string>{"s3"});
  EXPECT_EQ(snapshot.playlists[1].nativeID, "p2");
  EXPECT_EQ(snapshot.playlists[1].trackNativeIDs, std::vector<std::string>{"s4"});
}

// Crosses the three lists with three faults: a server error, a reply that isn't JSON, and a page
// whose next link leads back to itself. Each message names the list concerned, so a user can tell
// which part failed.
TEST_F(SpotifyReadingTest, AFailedLaterPageOfAnyListFailsTheWholeRead) {
  using Fault = FakeSpotifyService::PageFault;
  struct Case {
    std::vector<std::string> brokenLists;
    Fault fault;
    std::string failure;
  };
  const std::string incomplete = "Spotify could not be read completely: ";
  const std::string retry = ". Nothing was changed; try again.";
  const std::string serverError =
      R"(Spotify API error (HTTP 500): {"error":{"status":500,"message":"Server error"}})";
  // For the playlist songs both addresses are broken, because the reader would otherwise get past
  // the fault by changing to "/items". The playlist is a followed one, which shows that these
  // faults aren't forgiven the way a refusal is.
  const Case cases[] = {
      {{"/v1/me/tracks"}, Fault::serverError, incomplete + "liked songs: " + serverError + retry},
      {{"/v1/me/tracks"}, Fault::notJSON, incomplete + "liked songs: the reply is not JSON" + retry},
      {{"/v1/me/tracks"}, Fault::linksToItself, "Spotify repeated a page of liked songs; reading stopped."},
      {{"/v1/me/playlists"}, Fault::serverError, incomplete + "playlists: " + serverError + retry},
      {{"/v1/me/playlists"}, Fault::notJSON, incomplete + "playlists: the reply is not JSON" + retry},
      {{"/v1/me/playlists"}, Fault::linksToItself, "Spotify repeated a page of playlists; reading stopped."},
      {{"/v1/playlists/road/tracks", "/v1/playlists/road/items"},
       Fault::serverError,
       incomplete + "the songs of playlist “Road Trip”: " + serverError + retry},
      {{"/v1/playlists/road/tracks", "/v1/playlists/road/items"},
       Fault::notJSON,
       incomplete + "the songs of playlist “Road Trip”: the reply is not JSON" + retry},
      {{"/v1/playlists/road/tracks", "/v1/playlists/road/items"},
       Fault::linksToItself,
       "Spotify repeated a page of the songs of playlist “Road Trip”; reading stopped."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    FakeSpotifyService service("spotify-client", [] { return kStart; });
    keychain_.setCodable(service.accounts().issueTokens(), SpotifyConnector::kKeychainAccount);
    SpotifyConnector::Environment env = environment();
    env.accountsBaseURL = env.webAPIBaseURL = service.baseURL();
    const SpotifyConnector connector(keychain_, env);
    // Two pages of each list: 51 liked songs, 51 playlists, 101 songs in the first playlist.
    for (int n = 1; n <= 101; ++n) {
      const std::string id = "s" + std::to_string(n);
      service.addToCatalog(FakeSpotifyService::trackObject(id, "Song", "Artist", "Album", 1, ""));
      // Liking stops at 51 while the catalogue goes on to 101, so the liked list runs one song
      // into its second page and the playlist does the same at 100 a page.
      if (n <= 51) service.like(id);
    }
    service.addPlaylist({.id = "road", .name = "Road Trip", .ownerID = "other"});
    for (int n = 1; n <= 101; ++n)
      service.addToPlaylist("road", "s" + std::to_string(n));
    // Starts at 2 because "road" is the first of the 51 playlists.
    for (int p = 2; p <= 51; ++p)
      service.addPlaylist({.id = "p" + std::to_string(p), .name = "P", .ownerID = ""});
    // Pages are counted from 0, so this breaks the second one. The first has been read by then,
    // and its songs must not come back as if they were the whole list.
    for (const std::string& list : c.brokenLists)
      service.breakPage(list, 1, c.fault);

    EXPECT_EQ(failureMessage([&] { connector.fetchSnapshot(settings_, {}); }), c.failure);
  }
}

// The bound keeps a list whose links never end from being read forever. With 101 songs at 50 a
// page the list needs 3 pages, one more than is allowed at first.
TEST_F(SpotifyReadingTest, AListLongerThanTheBoundFailsTheRead) {
  addSongs(101);
  for (int n = 1; n <= 101; ++n)
    service_.like("s" + std::to_string(n));
  SpotifyConnector::Environment env = environment();
  env.maxPages = 2;
  const SpotifyConnector connector(keychain_, env);
  EXPECT_EQ(failureMessage([&] { connector.fetchSnapshot(settings_, {}); }),
            "Spotify listed more than 2 pages of liked songs; reading stopped.");
  // The third page is refused before it is requested, so the log shows 2.
  EXPECT_EQ(service_.http().requests("GET", "/v1/me/tracks").size(), 2u);

  // The bound itself is allowed: a list of exactly 3 pages is read in full.
  env.maxPages = 3;
  EXPECT_EQ(SpotifyConnector(keychain_, env).fetchSnapshot(settings_, {}).tracks.size(), 101u);
}

// A next link that is present but unusable isn't the end of the list. Taking it for the end would
// silently drop the remaining songs.
TEST_F(SpotifyReadingTest, NextLinksThatCannotBeFollowedFailTheRead) {
  // A second server with a different address, there to show that a well-formed link to another
  // host isn't followed.
  FakeHttpService elsewhere;
  const std::string cannotFollow =
      "Spotify could not be read completely: liked songs: the service gave a paging link that cannot be "
      "followed. Nothing was changed; try again.";
  struct Case {
    std::string nextJSON;
    std::string failure;
  };
  // The links are raw JSON text, so the cases can include a number and an object as well as
  // strings.
  const Case cases[] = {
      {"\"" + elsewhere.baseURL() + "/v1/me/tracks?page=2\"", cannotFollow},
      {R"("not an address")", cannotFollow},
      {R"("")", cannotFollow},
      {"5", cannotFollow},
      {R"({"href":"/v1/me/tracks?page=2"})", cannotFollow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nextJSON);
    service_.http().enqueue("GET", "/v1/me/tracks",
                            FakeHttpResponse::json(R"({"items":[],"next":)" + c.nextJSON + "}"));
    EXPECT_EQ(failureMessage([&] { read(); }), c.failure);
  }
  // The other server must not have received a single request, which the error text alone wouldn't
  // prove.
  EXPECT_TRUE(elsewhere.requests().empty());
  // The liked songs come before the playlists, so a failure there ends the read before the listing
  // is asked for.
  EXPECT_TRUE(service_.http().requests("GET", "/v1/me/playlists").empty());
}

// Next links that a server would resolve to a path outside the Web API's "/v1" fail the read and are never
// sent; one that stays inside once normalised is read at its normalised address.
TEST_F(SpotifyReadingTest, NextLinksStayUnderTheWebAPIPath) {
  const std::string base = service_.baseURL();
  // The same escape is written in several ways: as a relative path, a full address, with encoded
  // dots, with encoded slashes, and with doubled slashes. For example
  // "/v1/%2e%2e/%2E%2E/etc/passwd" resolves to "/etc/passwd", so the check must decode before it
  // compares.
  const std::string hostile[] = {
      "/v1/../../../etc/passwd",
      base + "/v1/../../../etc/passwd",
      base + "/etc/passwd",
      base + "/v1/%2e%2e/%2E%2E/etc/passwd",
      base + "/v1/..%2f..%2fetc/passwd",
      base + "/v1//..//..//etc/passwd",
  };
  for (const std::string& link : hostile) {
    SCOPED_TRACE(link);
    service_.http().enqueue("GET", "/v1/me/tracks",
                            FakeHttpResponse::json(boost::json::serialize(
                                boost::json::object{{"items", boost::json::array{}}, {"next", link}})));
    EXPECT_EQ(failureMessage([&] { read(); }),
              "Spotify could not be read completely: liked songs: the service gave a paging link that cannot "
              "be followed. Nothing was changed; try again.");
  }
  // Looks at all requests of the loop together: a link that was fetched and only then rejected
  // would still show its path here.
  for (const std::string& path : requestedPaths())
    EXPECT_TRUE(path.starts_with("/v1/")) << path;

  addSongs(1);
  service_.like("s1");
  // This link resolves to "/v1/me/tracks?page=2", which lies inside the API. The queued page is
  // empty, so the one song in the result must come from the page behind the link.
  service_.http().enqueue(
      "GET", "/v1/me/tracks",
      FakeHttpResponse::json(R"({"items":[],"next":")" + base + R"(/v1/me/./albums/../tracks?page=2"})"));
  EXPECT_EQ(read().tracks.size(), 1u);
  const std::vector<RecordedHttpRequest> liked = service_.http().requests("GET", "/v1/me/tracks");
  ASSERT_FALSE(liked.empty());
  // Normalising changes the path and must leave the query alone, or the wrong page would be asked
  // for.
  EXPECT_EQ(liked.back().query, "page=2");
}

// The parser is static and needs no service, so this test works without the fixture.
TEST(SpotifyTrackParser, ReadsTrackObjectsTolerantly) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> year;
    std::optional<std::string> isrc;
    std::string uri;
  };
  // The year is taken from a full date or from a year alone, and is absent when the text has no
  // four digits at the front. An ISRC is trimmed and put in capitals, so " usrc1 " becomes
  // "USRC1". One made of blanks becomes empty text, which is different from having none. A missing
  // address is built from the ID.
  const Case cases[] = {
      {R"({"id":"a","name":"N","album":{"release_date":"1997-03-01"}})", 1997, std::nullopt,
       "spotify:track:a"},
      {R"({"id":"a","name":"N","album":{"release_date":"1997"},"uri":"u:1"})", 1997, std::nullopt, "u:1"},
      {R"({"id":"a","name":"N","album":{"release_date":""},"external_ids":{"isrc":" usrc1 "}})", std::nullopt,
       "USRC1", "spotify:track:a"},
      {R"({"id":"a","name":"N","album":{"release_date":"19x7"},"external_ids":{"isrc":"  "}})", std::nullopt,
       "", "spotify:track:a"},
  };
  for (const Case& c : cases) {
    // The two flags are passed straight into the song: the first says it is in the library, the
    // second that it is a favourite. The track object itself holds neither.
    const std::optional<PlatformTrackSnapshot> track =
        SpotifyConnector::parseSpotifyTrack(boost::json::parse(c.json).as_object(), true, false);
    ASSERT_TRUE(track) << c.json;
    EXPECT_EQ(track->year, c.year) << c.json;
    EXPECT_EQ(track->isrc, c.isrc) << c.json;
    EXPECT_EQ(track->uri, c.uri) << c.json;
    EXPECT_TRUE(track->inLibrary);
    EXPECT_FALSE(track->isFavorite);
  }

  // Fields with the wrong shape are dropped one at a time. The artist without a name is skipped,
  // giving "X, Y", and the disc number written as text is left absent while the rest of the song
  // is kept.
  const auto full = SpotifyConnector::parseSpotifyTrack(
      boost::json::parse(R"({"id":"a","name":"N","artists":[{"name":"X"},{"id":1},{"name":"Y"}],
        "album":{"name":"Al"},"duration_ms":1234,"track_number":3,"disc_number":"2"})")
          .as_object(),
      false, false);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->artist, "X, Y");
  EXPECT_EQ(full->album, "Al");
  EXPECT_EQ(full->durationMs, 1234);
  EXPECT_EQ(full->trackNumber, 3);
  EXPECT_EQ(full->discNumber, std::nullopt);

  // Without an ID or a name there is no usable song, and local files and episodes aren't catalogue
  // songs. These give no result instead of an error, which lets the readers skip them.
  for (const char* rejected :
       {R"({"id":"","name":"N"})", R"({"id":"a"})", R"({"id":"a","name":"N","is_local":true})",
        R"({"id":"a","name":"N","type":"episode"})"}) {
    EXPECT_FALSE(SpotifyConnector::parseSpotifyTrack(boost::json::parse(rejected).as_object(), true, true))
        << rejected;
  }
}

// The three songs differ only in how the time is written. A fraction of a second or a missing "Z"
// leaves the date absent instead of guessed, and the song stays in the snapshot.
TEST_F(SpotifyReadingTest, AddedDatesThatAreNotWholeSecondUTCAreAbsent) {
  addSongs(3);
  service_.like("s1", "2029-05-06T07:08:09.5Z");
  service_.like("s2", "2029-05-06T07:08:09");
  service_.like("s3", "2029-05-06T07:08:09Z");
  const PlatformSnapshot snapshot = read();
  // The pointer is used without a null check, so this also relies on the song being listed despite
  // its unreadable date.
  EXPECT_EQ(song(snapshot, "s1")->dateAdded, std::nullopt);
  EXPECT_EQ(song(snapshot, "s2")->dateAdded, std::nullopt);
  EXPECT_NE(song(snapshot, "s3")->dateAdded, std::nullopt);
}

}  // namespace MERVANE_TEST_FILE_ID
