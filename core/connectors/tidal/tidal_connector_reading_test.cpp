/*
 * Checks how TidalConnector reads an account and searches the catalogue, using a fake Tidal
 * service over HTTP. The snapshot tests follow a read from the user lookup through the collection
 * and the playlist listing to the items of each playlist, and cover paging, incomplete entries,
 * failing pages, cancellation and the encoding of ids. The search tests cover free-text candidates
 * and the matching of a library song by ISRC and then by text. Replies enqueued on the service are
 * used up one per request, after which the fake answers from its own content; the tests depend on
 * this order.
 */
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/http_client.h"
#include "core/connectors/tidal/tidal_connector.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_tidal_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/song_fixture.h"
#include "tests/support/failure_message.h"
#include "tests/support/printers.h"

using namespace mervane;
using mervane::test::failureMessage;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// The same frozen time drives the service and the connector, so the times stamped on snapshots and
// matches can be compared exactly.
const Date kStart = Date{sys_days{2030y / January / 1}};

// The connector, signed in, against a FakeTidalService whose catalogue holds the song fixture; the limiter
// never sleeps.
class TidalReadingTest : public ::testing::Test {
 protected:
  // connector_ is already constructed when the tokens are stored here, so the tests count on it
  // fetching them from the keychain when it first needs them.
  TidalReadingTest() {
    keychain_.setCodable(service_.accounts().issueTokens(), TidalConnector::kKeychainAccount);
    settings_.tidalClientID = "tidal-client";
    service_.addFixtureSongs();
  }

  // Besides building connector_, this is called by a test that needs a second connector with one
  // setting changed. It reads service_, which therefore has to be constructed earlier. The
  // limiter's clock stands still and its wait returns at once.
  TidalConnector::Environment environment() {
    return TidalConnector::Environment{
        .authorizationBaseURL = service_.baseURL(),
        .tokenBaseURL = service_.baseURL(),
        .apiBaseURL = service_.baseURL(),
        .httpClient = std::make_shared<CurlHttpClient>(),
        .clock = [] { return kStart; },
        .rateLimiter = std::make_shared<RequestRateLimiter>(
            TidalConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
            [](std::uint64_t, std::stop_token) { return true; }),
    };
  }

  static std::string id(std::size_t index) { return FakeTidalService::fixtureID(index); }
  // Returns a pointer into the snapshot, valid as long as the snapshot lives, or null when the
  // song is missing. Callers assert that it is not null before they use it.
  static const PlatformTrackSnapshot* find(const PlatformSnapshot& snapshot, const std::string& nativeID) {
    const auto found = std::find_if(snapshot.tracks.begin(), snapshot.tracks.end(),
                                    [&](const PlatformTrackSnapshot& t) { return t.nativeID == nativeID; });
    return found == snapshot.tracks.end() ? nullptr : &*found;
  }
  // Lists every request since the fixture was built, reads included, in sending order and without
  // the query.
  std::vector<std::string> paths() const {
    std::vector<std::string> sent;
    for (const RecordedHttpRequest& request : service_.http().requests())
      sent.push_back(request.method + " " + request.path);
    return sent;
  }

  // These are constructed in this order, and connector_ needs both members above it.
  FakeTidalService service_{"tidal-client", [] { return kStart; }};
  KeychainStore keychain_{"test-service", std::make_shared<InMemoryKeychainBackend>()};
  TidalConnector connector_{keychain_, environment()};
  PlatformSettings settings_;
  TrackMatcher matcher_{2000};
};

// Sets up lists that are each longer than one page and counts the requests needed to read them.
// Songs 0 to 24 are in the collection and songs 5 to 29 on playlist "Mix", so the snapshot must
// join them into 30 distinct songs.
TEST_F(TidalReadingTest, ReadsEveryPageOfTheCollectionThePlaylistsAndTheirItems) {
  for (std::size_t i = 0; i < 25; ++i)
    service_.collect(id(i));
  service_.addVideo("v1", "Clip");
  service_.collect("v1");
  std::vector<std::string> mix;
  for (std::size_t i = 5; i < 30; ++i)
    mix.push_back(id(i));
  // The video sits among the songs, at position 3, so leaving it out must not disturb the order of
  // those around it.
  mix.insert(mix.begin() + 3, "v1");
  service_.addPlaylist(
      {.id = "p-mix", .name = "Mix", .description = "d", .accessType = "public", .items = mix});
  // The first of these playlists has no access type, the rest are unlisted. That gives the three
  // possible readings of isPublic together with "Mix".
  for (int i = 0; i < 20; ++i) {
    service_.addPlaylist({.id = "p" + std::to_string(i),
                          .name = "P" + std::to_string(i),
                          .accessType = i == 0 ? std::optional<std::string>() : "UNLISTED",
                          .items = {id(0)}});
  }

  const PlatformSnapshot snapshot = connector_.fetchSnapshot(settings_, {});
  EXPECT_EQ(snapshot.platform, MusicPlatform::tidal);
  EXPECT_EQ(snapshot.accountID, "user-1");
  EXPECT_EQ(snapshot.accountName, "tester");
  EXPECT_EQ(snapshot.capturedAt, kStart);
  ASSERT_EQ(snapshot.tracks.size(), 30u) << "the video is left out";
  for (std::size_t i = 0; i < 30; ++i) {
    SCOPED_TRACE(id(i));
    const PlatformTrackSnapshot* track = find(snapshot, id(i));
    ASSERT_NE(track, nullptr);
    // Songs 25 to 29 come from the playlist alone. Membership of the collection is the single
    // source for both marks, so they change together at 25.
    EXPECT_EQ(track->inLibrary, i < 25);
    EXPECT_EQ(track->isFavorite, i < 25);
    EXPECT_EQ(track->title, song_fixture::kSongs[i].title);
    EXPECT_EQ(track->artist, song_fixture::kSongs[i].artist);
    EXPECT_EQ(track->album, song_fixture::kSongs[i].album);
    EXPECT_EQ(track->durationMs, song_fixture::kSongs[i].durationMs);
    EXPECT_EQ(track->isrc, song_fixture::kSongs[i].isrc);
    EXPECT_EQ(track->uri, "https://tidal.com/track/" + id(i));
  }

  ASSERT_EQ(snapshot.playlists.size(), 21u);
  const PlatformPlaylistSnapshot& first = snapshot.playlists[0];
  EXPECT_EQ(first.nativeID, "p-mix");
  EXPECT_EQ(first.name, "Mix");
  EXPECT_EQ(first.summary, "d");
  // The access type is written in lower case here and must still be read as public.
  EXPECT_EQ(first.isPublic, true);
  EXPECT_TRUE(first.isOwned);
  EXPECT_EQ(first.updatedAt, kStart);
  // Removing the video from the list that was sent gives the expected ids, 25 songs in their
  // original order.
  std::erase(mix, "v1");
  EXPECT_EQ(first.trackNativeIDs, mix) << "both pages, without the video";
  // Index 1 is P0, without an access type: the value stays unknown instead of being taken as not
  // public. Index 2 is P1, which is unlisted.
  EXPECT_EQ(snapshot.playlists[1].isPublic, std::nullopt);
  EXPECT_EQ(snapshot.playlists[2].isPublic, false);
  EXPECT_EQ(snapshot.playlists[20].name, "P19") << "the second page of the listing";

  // The user, two collection pages, two listing pages, two pages of Mix and one of each other playlist.
  EXPECT_EQ(service_.http().requests().size(), 1u + 2 + 2 + 2 + 20);
  const std::vector<RecordedHttpRequest> listing = service_.http().requests("GET", "/v2/playlists");
  ASSERT_EQ(listing.size(), 2u);
  // The brackets of the filter are percent-encoded, while the commas of the include list below are
  // sent as they are. The queries are compared as text, so the order of the parameters counts as
  // well.
  EXPECT_EQ(listing[0].query, "filter%5Bowners.id%5D=user-1&countryCode=US");
  const RecordedHttpRequest collection =
      service_.http().requests("GET", "/v2/userCollections/user-1/relationships/tracks").at(0);
  EXPECT_EQ(collection.query, "countryCode=US&include=tracks,tracks.artists,tracks.albums");
  EXPECT_EQ(service_.http().requests("GET", "/v2/playlists/p-mix/relationships/items").at(0).query,
            "countryCode=US&include=items,items.artists,items.albums");
}

// An empty account is read with the user lookup, one collection page and one listing page. The
// second half feeds in damaged entries and expects each to be skipped without losing its
// neighbours.
TEST_F(TidalReadingTest, AnEmptyAccountTakesThreeRequestsAndEntriesWithoutTheirFieldsAreSkippedAlone) {
  EXPECT_EQ(connector_.fetchSnapshot(settings_, {}), (PlatformSnapshot{.platform = MusicPlatform::tidal,
                                                                       .accountID = "user-1",
                                                                       .accountName = "tester",
                                                                       .capturedAt = kStart}));
  EXPECT_EQ(service_.http().requests().size(), 3u);

  // A collection with a null, an entry without id and one whose resource has no title; a listing with a
  // nameless playlist; items holding a video and a track that names its artists as an attribute.
  service_.http().enqueue(
      "GET", "/v2/userCollections/user-1/relationships/tracks",
      FakeHttpResponse::json(R"({"data":[null,{"type":"tracks"},{"id":"t1","type":"tracks"},
                                         {"id":"t2","type":"tracks"}],
                                 "included":[3,{"id":"t1","type":"tracks","attributes":{"name":"T"}},
                                             {"id":"t2","type":"tracks","attributes":{"title":"Two"}}]})"));
  // Playlist b has no name and is left out entirely. The differing case of "public" and "PRIVATE"
  // must not matter.
  service_.http().enqueue(
      "GET", "/v2/playlists",
      FakeHttpResponse::json(R"({"data":[{"id":"a","attributes":{"name":"A","accessType":"public"}},
                                         {"id":"b","attributes":{"description":"no name"}},
                                         {"id":"c","attributes":{"name":"C","accessType":"PRIVATE"}}]})"));
  // The artists stand in the track's own attributes here, not in included resources, and are
  // joined to "A, B".
  service_.http().enqueue(
      "GET", "/v2/playlists/a/relationships/items",
      FakeHttpResponse::json(R"({"data":[{"id":"x1","type":"tracks"},{"id":"v","type":"videos"}],
          "included":[{"id":"x1","type":"tracks","attributes":{"title":"X",
          "artists":[{"name":"A"},{"name":"B"}]}},{"id":"v","type":"videos","attributes":{"title":"V"}}]})"));
  service_.http().enqueue("GET", "/v2/playlists/c/relationships/items", FakeHttpResponse::json("{}"));
  const std::size_t before = service_.http().requests().size();
  const PlatformSnapshot snapshot = connector_.fetchSnapshot(settings_, {});
  ASSERT_EQ(snapshot.playlists.size(), 2u);
  EXPECT_EQ(snapshot.playlists[0].trackNativeIDs, std::vector<std::string>{"x1"});
  EXPECT_EQ(snapshot.playlists[0].isPublic, true);
  EXPECT_EQ(snapshot.playlists[1].name, "C");
  EXPECT_TRUE(snapshot.playlists[1].trackNativeIDs.empty());
  EXPECT_EQ(snapshot.playlists[1].isPublic, false);
  // The collection's song comes first and the playlist's after it. x1 is on a playlist but not in
  // the collection, hence not in the library.
  ASSERT_EQ(snapshot.tracks.size(), 2u);
  EXPECT_EQ(snapshot.tracks[0].nativeID, "t2");
  EXPECT_TRUE(snapshot.tracks[0].inLibrary);
  EXPECT_EQ(snapshot.tracks[1].artist, "A, B");
  EXPECT_FALSE(snapshot.tracks[1].inLibrary);
  // The five are the user, the collection, the listing and the items of a and c.
  EXPECT_EQ(service_.http().requests().size() - before, 5u) << "no items request for the nameless one";
  EXPECT_TRUE(service_.http().requests("GET", "/v2/playlists/b/relationships/items").empty());
}

// A reply names its entries under "data" and describes them under "included", each resource once.
// The order and repeats of a playlist must come from the first, the titles and names from the
// second, and a description may arrive on another page than the entry it belongs to.
TEST_F(TidalReadingTest, NamesComeFromIncludedResourcesAndPlaylistEntriesFromTheirData) {
  // The items of one playlist on two pages: A's resource comes once, B's only with the second page, the
  // artists and albums before or after the tracks that name them.
  service_.addPlaylist({.id = "p1", .name = "Road Trip"});
  const std::string items = "/v2/playlists/p1/relationships/items";
  // Song A's artist is described on this page, but its album al1 is merely named; the title "First
  // Light" follows with the second page.
  service_.http().enqueue("GET", items, FakeHttpResponse::json(R"({
      "data":[{"id":"A","type":"tracks"},{"id":"B","type":"tracks"}],
      "included":[{"id":"ar1","type":"artists","attributes":{"name":"Ann"}},
                  {"id":"A","type":"tracks","attributes":{"title":"Song A"},
                   "relationships":{"artists":{"data":[{"id":"ar1","type":"artists"}]},
                                    "albums":{"data":[{"id":"al1","type":"albums"}]}}}],
      "links":{"self":"/playlists/p1/relationships/items","next":"/playlists/p1/relationships/items?page[cursor]=c2"}})"));
  // A is listed again without a second description. B names its artists as ar2, ar1, while ar1 was
  // described on the first page, so resolving them needs the resources of both pages.
  service_.http().enqueue("GET", items, FakeHttpResponse::json(R"({
      "data":[{"id":"A","type":"tracks"}],
      "included":[{"id":"B","type":"tracks","attributes":{"title":"Song B","albumTitle":"Own Album"},
                   "relationships":{"artists":{"data":[{"id":"ar2","type":"artists"},{"id":"ar1","type":"artists"}]},
                                    "albums":{"data":[{"id":"al1","type":"albums"}]}}},
                  {"id":"al1","type":"albums","attributes":{"title":"First Light"}},
                  {"id":"ar2","type":"artists","attributes":{"name":"Bo"}}],
      "links":{"self":"/playlists/p1/relationships/items"}})"));
  const PlatformSnapshot snapshot = connector_.fetchSnapshot(settings_, {});
  ASSERT_EQ(snapshot.playlists.size(), 1u);
  EXPECT_EQ(snapshot.playlists[0].trackNativeIDs, (std::vector<std::string>{"A", "B", "A"}));
  ASSERT_EQ(snapshot.tracks.size(), 2u);
  EXPECT_EQ(snapshot.tracks[0].artist, "Ann");
  // The album's title arrived after the song did, so names can be filled in only once all pages of
  // the list have been read.
  EXPECT_EQ(snapshot.tracks[0].album, "First Light");
  // The artists are joined in the order in which the track names them, not in the order their
  // resources arrived.
  EXPECT_EQ(snapshot.tracks[1].artist, "Bo, Ann");
  EXPECT_EQ(snapshot.tracks[1].album, "Own Album") << "an album attribute is kept";
  // The next link's query is sent just as the service gave it, with no country code or include
  // list added.
  EXPECT_EQ(service_.http().requests("GET", items).at(1).query, "page[cursor]=c2");

  // Through the fake, whose replies hold every resource once: a playlist listing A twice reads it twice.
  service_.addPlaylist({.id = "p2", .name = "Twice", .items = {id(0), id(1), id(0)}});
  const PlatformSnapshot twice = connector_.fetchSnapshot(settings_, {});
  ASSERT_EQ(twice.playlists.size(), 2u);
  EXPECT_EQ(twice.playlists[1].trackNativeIDs, (std::vector<std::string>{id(0), id(1), id(0)}));
  const PlatformTrackSnapshot* first = find(twice, id(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->artist, song_fixture::kSongs[0].artist);
  EXPECT_EQ(first->album, song_fixture::kSongs[0].album);
}

// A paging link comes from the service's reply, and the access token goes wherever it is followed.
// Each case scripts the collection's pages and states whether a second request goes out and with
// which query. A link that leaves the API's origin or its version path ends the read, as does one
// that leads back to a page already read.
TEST_F(TidalReadingTest, NextLinksAreFollowedOnlyBelowTheVersionPathOnTheAPIOriginAndOnlyOnce) {
  const std::string path = "/v2/userCollections/user-1/relationships/tracks";
  const std::string relative = "/userCollections/user-1/relationships/tracks";
  // Builds one page holding one song, a different one for each index, so reading two pages gives
  // two songs. An empty `next` marks the last page.
  const auto page = [&](std::size_t index, std::string next) {
    return FakeHttpResponse::json(boost::json::serialize(boost::json::object{
        {"data", boost::json::array{boost::json::object{{"id", id(index)}, {"type", "tracks"}}}},
        {"included", boost::json::array{FakeTidalService::trackResource(
                         id(index), "T" + std::to_string(index), "A", "B", 1000, "")}},
        {"links", boost::json::object{{"next", next}}}}));
  };
  // Another origin that would answer: a link there must not carry the token to it.
  FakeHttpService other;
  // Cutting off "http:" leaves a link that begins with "//" and a host, which names another server
  // without naming a scheme.
  const std::string otherHost = other.baseURL().substr(std::string_view("http:").size());
  const std::string unfollowable =
      "Tidal could not be read completely: the songs of the collection: the service gave a paging link that "
      "cannot be followed. Nothing was changed; try again.";
  const std::string repeated = "Tidal repeated a page of the songs of the collection; reading stopped.";
  struct Case {
    std::string name;
    std::vector<std::string> links;  // the "next" of each page in turn
    std::string secondQuery;         // of the second page, when it is read
    std::optional<std::string> failure;
  };
  // A case with an empty second query expects the read to stop after the first request. In
  // "relative, then repeated" the second page is read and its own link is the repeat. In "the
  // first page again" the link equals the very first request, so that request must count as read
  // too. The normalised path steps up from "tracks" and back into it, and so stays within the
  // version path.
  const Case cases[] = {
      {"relative to the version path", {relative + "?page[cursor]=c2", ""}, "page[cursor]=c2", std::nullopt},
      {"with the version path", {path + "?p=2", ""}, "p=2", std::nullopt},
      {"absolute on the API origin", {service_.baseURL() + path + "?p=3", ""}, "p=3", std::nullopt},
      {"relative, then repeated", {relative + "?p=2", relative + "?p=2"}, "p=2", repeated},
      {"the first page again",
       {path + "?countryCode=US&include=tracks,tracks.artists,tracks.albums"},
       "",
       repeated},
      {"another origin", {other.baseURL() + path + "?p=2"}, "", unfollowable},
      {"scheme-relative", {otherHost + path + "?p=2"}, "", unfollowable},
      {"with a blank", {path + "?p=2 x"}, "", unfollowable},
      {"normalised below the version path", {path + "/./..//tracks?p=4", ""}, "p=4", std::nullopt},
      {"dot segments out of the version path", {"/v2/../../../etc/passwd"}, "", unfollowable},
      {"absolute, out of the version path", {service_.baseURL() + "/v2/../etc/passwd"}, "", unfollowable},
      {"absolute, beside the version path", {service_.baseURL() + "/etc/passwd"}, "", unfollowable},
      {"encoded dots", {"/%2e%2e/%2E%2E/etc/passwd"}, "", unfollowable},
      {"encoded slashes", {relative + "/..%2f..%2f..%2f..%2f..%2fetc/passwd"}, "", unfollowable},
      {"double slashes", {"//..//..//etc/passwd"}, "", unfollowable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the same path, so the requests of earlier ones are subtracted.
    const std::size_t before = service_.http().requests("GET", path).size();
    for (std::size_t i = 0; i < c.links.size(); ++i)
      service_.http().enqueue("GET", path, page(i, c.links[i]));
    // Stays 0 if the read throws; it is compared only for the cases that expect no failure.
    std::size_t songs = 0;
    EXPECT_EQ(failureMessage([&] { songs = connector_.fetchSnapshot(settings_, {}).tracks.size(); }),
              c.failure.value_or("(no failure)"));
    const std::vector<RecordedHttpRequest> sent = service_.http().requests("GET", path);
    ASSERT_EQ(sent.size() - before, c.secondQuery.empty() ? 1u : 2u) << "sent to " << path;
    if (!c.secondQuery.empty()) {
      EXPECT_EQ(sent.back().query, c.secondQuery);
    }
    if (!c.failure) {
      EXPECT_EQ(songs, 2u);
    }
  }
  // The other server would have answered, so an empty record shows that no request was sent there.
  EXPECT_TRUE(other.requests().empty());
  // Covers every request of the test: no link with dots, encoded or not, led to a path outside the
  // version path.
  for (const RecordedHttpRequest& request : service_.http().requests())
    EXPECT_TRUE(request.path.starts_with("/v2/")) << request.path;
}

// A list that can be read only in part must not pass for the whole, so a failure on a later page
// ends the read with a message naming the list. The second half bounds the number of pages per
// list.
TEST_F(TidalReadingTest, ALaterPageThatFailsEndsTheReadWithItsList) {
  // With two entries a page, the five songs take three pages, the seven playlists four and the
  // three songs of p1 two. Each scripted list therefore has a later page that can fail.
  service_.setPageSize(2);
  for (std::size_t i = 0; i < 5; ++i)
    service_.collect(id(i));
  service_.addPlaylist({.id = "p1", .name = "Road Trip", .items = {id(5), id(6), id(7)}});
  for (int n = 2; n <= 7; ++n)
    service_.addPlaylist({.id = "p" + std::to_string(n), .name = "P" + std::to_string(n)});
  const std::string collection = "/v2/userCollections/user-1/relationships/tracks";
  const std::string tail = ". Nothing was changed; try again.";
  struct Case {
    std::string path;
    FakeTidalPageFault fault;
    std::string message;
  };
  const Case cases[] = {
      {collection, FakeTidalPageFault::failing,
       R"(Tidal could not be read completely: the songs of the collection: Tidal API error (HTTP 500): )"
       R"({"errors":[{"status":"500","detail":"Internal error"}]})" +
           tail},
      {"/v2/playlists", FakeTidalPageFault::notJSON,
       "Tidal could not be read completely: playlists: the reply is not JSON" + tail},
      {"/v2/playlists", FakeTidalPageFault::errorDocument,
       "Tidal could not be read completely: playlists: Internal error" + tail},
      {"/v2/playlists/p1/relationships/items", FakeTidalPageFault::repeatedLink,
       "Tidal repeated a page of the songs of playlist “Road Trip”; reading stopped."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A scripted fault serves one read. If it stayed, the collection's fault would also end the
    // later cases, because the collection is read before the playlists.
    service_.scriptPage(c.path, 1, c.fault);
    EXPECT_EQ(failureMessage([&] { connector_.fetchSnapshot(settings_, {}); }), c.message);
  }
  // Five songs of the collection and three others on p1.
  EXPECT_EQ(connector_.fetchSnapshot(settings_, {}).tracks.size(), 8u) << "unscripted, it reads whole";

  // Everything but the page bound is as before, and the new connector uses the same keychain, so
  // it is signed in as well.
  TidalConnector::Environment bounded = environment();
  bounded.maxPages = 2;
  const TidalConnector small(keychain_, bounded);
  // The collection needs three pages of two songs, one more than allowed.
  EXPECT_EQ(failureMessage([&] { small.fetchSnapshot(settings_, {}); }),
            "Tidal listed more than 2 pages of the songs of the collection; reading stopped.");
  const std::size_t pages = service_.http().requests("GET", collection).size();
  // At three entries a page the five songs fit into two pages, exactly the bound, while the seven
  // playlists need three. The bound thus applies to each list by itself, not to the sum.
  service_.setPageSize(3);
  EXPECT_EQ(failureMessage([&] { small.fetchSnapshot(settings_, {}); }),
            "Tidal listed more than 2 pages of playlists; reading stopped.")
      << "two pages of the collection are within the bound, three of the seven playlists are not";
  EXPECT_EQ(service_.http().requests("GET", collection).size() - pages, 2u);
}

// Errors of the first request keep their own message, without the "could not be read completely"
// of the lists. The second half stops the read between the listing and the playlists' items.
TEST_F(TidalReadingTest, TheUserLookupsErrorsPassThroughAndAStopEndsTheRead) {
  // The two replies differ in their bodies so that the message tells which one was reported: the
  // first 401 leads to another attempt, and the second one's "no" is what the caller sees.
  service_.http().enqueue("GET", "/v2/users/me", FakeHttpResponse::json("{}", 401));
  service_.http().enqueue("GET", "/v2/users/me", FakeHttpResponse::json("no", 401));
  try {
    connector_.fetchSnapshot(settings_, {});
    FAIL() << "the read went on";
  } catch (const MervaneError& error) {
    EXPECT_EQ(error.message(), "Tidal API error (HTTP 401): no");
  }

  service_.collect(id(0));
  service_.addPlaylist({.id = "p1", .name = "One", .items = {id(1)}});
  std::stop_source source;
  // The listing itself is answered properly and names a playlist, so without the stop the next
  // request would be for its items.
  service_.http().handle("GET", "/v2/playlists", [&](const RecordedHttpRequest&) {
    source.request_stop();
    return FakeHttpResponse::json(R"({"data":[{"id":"p1","attributes":{"name":"One"}}]})");
  });
  EXPECT_THROW(connector_.fetchSnapshot(settings_, source.get_token()), CancellationError);
  EXPECT_TRUE(service_.http().requests("GET", "/v2/playlists/p1/relationships/items").empty());
}

// Ids from the service become part of addresses. A slash or blank in one must be encoded so that
// it stays within its path segment, and an id made of dots, which would change the path, must end
// the read.
TEST_F(TidalReadingTest, IdentifiersGoIntoPathsAndQueriesEncodedAndDotsAreRefused) {
  service_.setUser("a/b c", R"({"username":"x"})");
  service_.collect(id(0));
  service_.addPlaylist({.id = "p/1", .name = "Slash", .items = {id(1)}});
  // The listing is scripted once, with a second playlist whose id is "..". The playlist before it
  // is read normally, so the failure is seen to come from that id.
  service_.http().enqueue("GET", "/v2/playlists",
                          FakeHttpResponse::json(R"({"data":[{"id":"p/1","attributes":{"name":"Slash"}},
                                                            {"id":"..","attributes":{"name":"Dots"}}]})"));
  EXPECT_EQ(
      failureMessage([&] { connector_.fetchSnapshot(settings_, {}); }),
      "Tidal could not be read completely: the songs of playlist “Dots”: Invalid Tidal identifier. Nothing "
      "was changed; try again.");
  // The user's "a/b c" appears as "a%2Fb%20c" and the playlist's "p/1" as "p%2F1". There is no
  // request for the playlist named by dots.
  EXPECT_EQ(paths(), (std::vector<std::string>{
                         "GET /v2/users/me", "GET /v2/userCollections/a%2Fb%20c/relationships/tracks",
                         "GET /v2/playlists", "GET /v2/playlists/p%2F1/relationships/items"}));
  EXPECT_EQ(service_.http().requests("GET", "/v2/playlists").at(0).query,
            "filter%5Bowners.id%5D=a%2Fb%20c&countryCode=US");
  // The scripted listing is used up, so this read gets the fake's own, without the dotted id, and
  // succeeds with one song from the collection and one from the playlist.
  const PlatformSnapshot snapshot = connector_.fetchSnapshot(settings_, {});
  ASSERT_EQ(snapshot.playlists.size(), 1u);
  EXPECT_EQ(snapshot.playlists[0].trackNativeIDs, std::vector<std::string>{id(1)});
  EXPECT_EQ(snapshot.tracks.size(), 2u);

  // An account whose id forms no address cannot be read at all.
  for (const std::string user : {"", ".", ".."}) {
    SCOPED_TRACE(user);
    service_.setUser(user, std::nullopt);
    const std::size_t before = service_.http().requests().size();
    EXPECT_EQ(failureMessage([&] { connector_.fetchSnapshot(settings_, {}); }),
              "Tidal could not be read completely: the songs of the collection: Invalid Tidal identifier. "
              "Nothing was changed; try again.");
    // The collection's address contains the user's id, so the read ends right after the lookup
    // that supplied it.
    EXPECT_EQ(service_.http().requests().size() - before, 1u) << "only the user lookup";
  }
}

// Free-text search returns the service's own order, cut to the limit. The text travels as a single
// path segment, which the slash in "AC/DC" puts to the test.
TEST_F(TidalReadingTest, CandidatesAreTheFirstTracksOfATextSearchSentAsOnePathSegment) {
  // The service's order is that of "data"; "included" holds the resources in any order.
  boost::json::array data;
  boost::json::array included;
  for (std::size_t i = 0; i < 25; ++i) {
    const song_fixture::FixtureSong& song = song_fixture::kSongs[i];
    data.push_back(boost::json::object{{"id", id(i)}, {"type", "tracks"}});
    included.push_back(FakeTidalService::albumResource(song.album));
    included.push_back(FakeTidalService::trackResource(id(i), song.title, song.artist, song.album,
                                                       song.durationMs, song.isrc));
    included.push_back(FakeTidalService::artistResource(song.artist));
  }
  // Reversing the resources puts them in the opposite order to "data", so results taken from the
  // resources would start with song 24 instead of song 0.
  std::reverse(included.begin(), included.end());
  const std::string reply =
      boost::json::serialize(boost::json::object{{"data", data}, {"included", included}});
  const std::string acdc = "/v2/searchResults/AC%2FDC%20Back/relationships/tracks";
  service_.http().enqueue("GET", acdc, FakeHttpResponse::json(reply));
  // Enqueued twice, since both the search with limit 10 and the one with limit 0 reach the
  // service.
  service_.http().enqueue("GET", acdc, FakeHttpResponse::json(reply));
  const std::vector<PlatformTrackSnapshot> found =
      connector_.searchCandidates("AC/DC Back", 10, settings_, {});
  ASSERT_EQ(found.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(found[i].nativeID, id(i));
    EXPECT_EQ(found[i].artist, song_fixture::kSongs[i].artist);
    EXPECT_EQ(found[i].album, song_fixture::kSongs[i].album);
    // Candidates are marked as in the library although nothing was added to the collection; they
    // are not marked as favourites.
    EXPECT_TRUE(found[i].inLibrary);
    EXPECT_FALSE(found[i].isFavorite);
  }
  EXPECT_TRUE(connector_.searchCandidates("AC/DC Back", 0, settings_, {}).empty());
  const std::vector<RecordedHttpRequest> sent = service_.http().requests("GET", acdc);
  ASSERT_EQ(sent.size(), 2u) << "a limit of 0 still sends the request";
  EXPECT_EQ(sent[0].query, "countryCode=US&include=tracks,tracks.artists,tracks.albums");

  // Two blanks still form a valid path segment and are sent. The reply is an array instead of an
  // object, which must read as no candidates and not as an error.
  service_.http().enqueue("GET", "/v2/searchResults/%20%20/relationships/tracks",
                          FakeHttpResponse::json("[]"));
  EXPECT_TRUE(connector_.searchCandidates("  ", 12, settings_, {}).empty());
  EXPECT_EQ(service_.http().requests("GET", "/v2/searchResults/%20%20/relationships/tracks").size(), 1u);

  const std::size_t before = service_.http().requests().size();
  // An empty text or one made of dots cannot stand as a path segment, so the answer is empty
  // without a request.
  for (const std::string query : {"", ".", ".."})
    EXPECT_TRUE(connector_.searchCandidates(query, 12, settings_, {}).empty()) << query;
  EXPECT_EQ(service_.http().requests().size(), before) << "nothing is sent for them";
}

// An ISRC lookup that finds the song settles the match with one request. If it fails or finds
// nothing, the text search runs, and an error there is the one that reaches the caller.
TEST_F(TidalReadingTest, SongsAreMatchedByISRCThenByTextAndOnlyTheTextSearchFails) {
  Track byISRC{.id = "s1",
               .title = std::string(song_fixture::kSongs[0].title),
               .artist = std::string(song_fixture::kSongs[0].artist),
               .durationMs = song_fixture::kSongs[0].durationMs,
               .isrc = std::string(song_fixture::kSongs[0].isrc),
               .isFavorite = true};
  const std::optional<PlatformTrackRef> ref = connector_.searchTrack(byISRC, settings_, matcher_, {});
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->platform, MusicPlatform::tidal);
  EXPECT_EQ(ref->nativeID, id(0));
  EXPECT_EQ(ref->uri, "https://tidal.com/track/" + id(0));
  EXPECT_TRUE(ref->inLibrary);
  // Carried over from the library song, which was marked as a favourite; nothing on the service
  // says so.
  EXPECT_TRUE(ref->isFavorite);
  EXPECT_EQ(ref->matchedAt, kStart);
  const std::vector<RecordedHttpRequest> lookups = service_.http().requests("GET", "/v2/tracks");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].query, "filter%5Bisrc%5D=" + std::string(song_fixture::kSongs[0].isrc) +
                                  "&countryCode=US&include=artists,albums");
  // This is the count of all requests, so no text search was sent after the ISRC had matched.
  EXPECT_EQ(service_.http().requests().size(), 1u);

  // An empty reply field means that the fake answers from its catalogue. `found` tells whether a
  // match is expected, and `failure` holds the message when the call is expected to throw.
  struct Case {
    std::string name;
    std::optional<std::string> isrc;
    std::optional<FakeHttpResponse> isrcReply;
    std::optional<FakeHttpResponse> textReply;
    std::size_t isrcRequests;
    bool found;
    std::optional<std::string> failure;
  };
  // A failed ISRC lookup is passed over, and the text search finds the song. An ISRC of dots
  // causes no lookup, but the song still carries it, so the hit's different ISRC rules the match
  // out. Without an ISRC there is no such conflict, and the same hit is accepted.
  const Case cases[] = {
      {"ISRC lookup 500", std::string(song_fixture::kSongs[1].isrc), FakeHttpResponse::json("x", 500),
       std::nullopt, 1, true, std::nullopt},
      // The text search still runs; the matcher turns down its hit, whose ISRC differs.
      {"unknown ISRC", "QZZZ99999999", std::nullopt, std::nullopt, 1, false, std::nullopt},
      {"ISRC of dots", "..", std::nullopt, std::nullopt, 0, false, std::nullopt},
      {"no ISRC", std::nullopt, std::nullopt, std::nullopt, 0, true, std::nullopt},
      {"text search 500", "QZZZ99999999", std::nullopt, FakeHttpResponse::json("down", 500), 1, false,
       "Tidal API error (HTTP 500): down"},
  };
  const std::string textPath = "/v2/searchResults/The%20Marrow%20Set%20Silver%20Meadow/relationships/tracks";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Track track{.id = "s2",
                .title = std::string(song_fixture::kSongs[1].title),
                .artist = std::string(song_fixture::kSongs[1].artist),
                .durationMs = song_fixture::kSongs[1].durationMs,
                .isrc = c.isrc};
    // A reply is enqueued only when the case has one, and each is used up by the request it is
    // meant for, so none is left for the next case.
    if (c.isrcReply) service_.http().enqueue("GET", "/v2/tracks", *c.isrcReply);
    if (c.textReply) service_.http().enqueue("GET", textPath, *c.textReply);
    const std::size_t isrcBefore = service_.http().requests("GET", "/v2/tracks").size();
    const std::size_t textBefore = service_.http().requests("GET", textPath).size();
    std::optional<PlatformTrackRef> found;
    // A case that returns must expect no failure, and one that throws must expect exactly that
    // message. `found` stays empty after a throw, so the checks below hold for both.
    try {
      found = connector_.searchTrack(track, settings_, matcher_, {});
      EXPECT_EQ(c.failure, std::nullopt);
    } catch (const MervaneError& error) {
      EXPECT_EQ(std::optional<std::string>(error.message()), c.failure);
    }
    EXPECT_EQ(service_.http().requests("GET", "/v2/tracks").size() - isrcBefore, c.isrcRequests);
    // Each case runs the text search exactly once, whether or not the ISRC was looked up before
    // it.
    EXPECT_EQ(service_.http().requests("GET", textPath).size() - textBefore, 1u);
    EXPECT_EQ(found.has_value(), c.found);
    if (found) {
      EXPECT_EQ(found->nativeID, id(1));
      EXPECT_FALSE(found->isFavorite);
    }
  }
  // The latest lookup is that of the last case. queryValue is given the plain name "filter[isrc]",
  // although the query holds it encoded.
  EXPECT_EQ(service_.http().requests("GET", "/v2/tracks").back().queryValue("filter[isrc]"), "QZZZ99999999");

  Track blank{.id = "s3", .title = " ", .isrc = " qz "};
  service_.http().enqueue("GET", "/v2/searchResults/Unknown%20Artist%20Untitled%20Track/relationships/tracks",
                          FakeHttpResponse::json("{}"));
  EXPECT_FALSE(connector_.searchTrack(blank, settings_, matcher_, {}));
  EXPECT_EQ(service_.http().requests("GET", "/v2/tracks").back().query,
            "filter%5Bisrc%5D=%20qz%20&countryCode=US&include=artists,albums")
      << "the ISRC is sent as stored";
}

}  // namespace MERVANE_TEST_FILE_ID
