/*
 * Exercises the Deezer connector end to end over local HTTP: credential storage, connection state,
 * single requests, song parsing, whole-library reads, paging and search. The fixture owns a fake
 * service, an in-memory keychain and a connector joined to both, and the token reaches the
 * connector through the keychain record. Tests arrange data or queue raw replies on the fake, call
 * the connector, then check both the result and the requests the fake recorded. Queued replies and
 * recorded requests build up within one test, so several tests compare counts taken before and
 * after a call.
 */
#include "core/connectors/deezer/deezer_connector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/connectors/listing_reader.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_deezer_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/song_fixture.h"

using namespace mervane;
using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

namespace MERVANE_TEST_FILE_ID {

// Handed to the connector as its clock, so no result can depend on the day the tests run.
const Date kNow = Date{sys_days{2030y / January / 1}};
// Compared as a whole message, for a single request and for a full read alike, once the stored
// record has been removed.
constexpr std::string_view kNotConnected = "Deezer is not connected. Open Connections & Master to connect.";
// An error reported in the reply body instead of by an HTTP status. The callers treat it
// differently: saving a token falls back to a generic account, a library read fails, and a search
// gives an empty list.
constexpr std::string_view kErrorObject =
    R"({"error":{"type":"OAuthException","message":"Invalid OAuth access token.","code":300}})";

// Turns the outcome of a call into text, so that one EXPECT_EQ checks both that it threw and what
// it said. Another std::exception comes back with the prefix "other error: " and a call that
// returns normally gives "no error", so neither can pass for the expected message, and the failure
// output shows what happened.
template <class Call>
std::string messageOf(Call&& call) {
  try {
    call();
  } catch (const MervaneError& error) {
    return error.message();
  } catch (const std::exception& error) {
    return std::string("other error: ") + error.what();
  }
  return "no error";
}

// Snapshots hold native IDs as strings while the fake numbers its songs, hence the conversion.
std::string deezerID(std::size_t index) {
  return std::to_string(FakeDeezerService::fixtureID(index));
}

// The connector against a FakeDeezerService, with its token stored; the limiter never sleeps and its clock
// stands still, so nextAvailableNs() shows whether a turn was taken.
class DeezerConnectorTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the connector exists before its token is stored.
  // That works because the connector looks the record up when it is used, which is also why tests
  // can replace or remove the record later and see the effect at once.
  DeezerConnectorTest() {
    keychain_.set(R"({"accessToken":"deezer-token"})", DeezerConnector::kKeychainAccount);
  }

  // Each call makes a new HTTP client and a new limiter, so a connector built inside a test does
  // not share turns with connector_. Passing a small maxPages lets a test reach the page bound
  // with a handful of songs.
  static DeezerConnector::Environment environmentFor(const std::string& base,
                                                     std::size_t maxPages = ListingReader::kDefaultMaxPages) {
    return DeezerConnector::Environment{
        .apiBaseURL = base,
        .httpClient = std::make_shared<CurlHttpClient>(),
        .clock = [] { return kNow; },
        .rateLimiter = std::make_shared<RequestRateLimiter>(
            DeezerConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
            [](std::uint64_t, std::stop_token) { return true; }),
        .maxPages = maxPages,
    };
  }

  // Reads with default settings and an empty stop token, so this read cannot be cancelled; the
  // cancellation test calls fetchSnapshot itself.
  PlatformSnapshot read() { return connector_.fetchSnapshot({}, {}); }

  // The order of these three members matters: they are initialised top to bottom, and connector_
  // needs both the service's address and the keychain. Destruction runs the other way, so the
  // connector goes before the things it was built from.
  FakeDeezerService service_;
  KeychainStore keychain_{"test-service", std::make_shared<InMemoryKeychainBackend>()};
  DeezerConnector connector_{keychain_, environmentFor(service_.baseURL())};
};

// Covers the credentials alone, without a connector: which fields are trimmed on creation, and
// which keys the JSON form writes, tolerates or demands.
TEST(DeezerCredentials, MakeTrimsTheTokenOnlyAndTheCodecWritesPresentKeysOnly) {
  EXPECT_EQ(DeezerCredentials::make(" t o\n", " id ", " name "),
            (DeezerCredentials{.accessToken = "t o", .userID = " id ", .userName = " name "}));
  // Shows that the user name takes part in equality; otherwise the comparisons in this test could
  // pass with a wrong name.
  EXPECT_NE(DeezerCredentials::make("t", "1", "A"), DeezerCredentials::make("t", "1", "B"));

  KeychainStore keychain("test-service", std::make_shared<InMemoryKeychainBackend>());
  keychain.setCodable(DeezerCredentials::make("t"), "record");
  EXPECT_EQ(keychain.get("record"), R"({"accessToken":"t"})");
  keychain.setCodable(DeezerCredentials::make("t", "1", "A"), "record");
  EXPECT_EQ(keychain.get("record"), R"({"accessToken":"t","userID":"1","userName":"A"})");
  // Decoding does not trim: " t " comes back with its spaces, since trimming belongs to make. A
  // null name reads the same as a missing one.
  keychain.set(R"({"accessToken":" t ","userName":null})", "record");
  EXPECT_EQ(keychain.getCodable<DeezerCredentials>("record"), (DeezerCredentials{.accessToken = " t "}));
  // The access token is the one required key, so a record holding just a user ID decodes to
  // nothing instead of to credentials with an empty token.
  keychain.set(R"({"userID":"1"})", "record");
  EXPECT_EQ(keychain.getCodable<DeezerCredentials>("record"), std::nullopt);
}

// The keychain still holds "deezer-token" when saving starts, so the recorded query
// access_token=tok proves that the lookup uses the new token, already trimmed, and not the stored
// one.
TEST_F(DeezerConnectorTest, SavingATokenLooksUpItsAccountWithIt) {
  FakeDeezerService service("tok");
  const DeezerConnector connector(keychain_, environmentFor(service.baseURL()));
  EXPECT_EQ(connector.saveAccessToken(" tok ", {}),
            (SignedInAccount{.accountID = "987", .displayName = "Test User"}));
  EXPECT_EQ(service.http().requests("GET", "/user/me").at(0).query, "access_token=tok");
  EXPECT_EQ(keychain_.get(DeezerConnector::kKeychainAccount),
            R"({"accessToken":"tok","userID":"987","userName":"Test User"})");

  // The lookup's reply body, the account that saving returns for it, and the exact record left in
  // the keychain.
  struct Case {
    std::string user;
    SignedInAccount account;
    std::string stored;
  };
  // A missing name becomes "Deezer" and is stored as such, while an empty name is kept empty. When
  // the reply is an error object, or the ID is a fraction such as 1.5, the caller gets the
  // placeholder account and the record holds the token alone: a failed lookup does not stop the
  // token from being saved.
  for (const Case& c : {
           Case{R"({"id":987})",
                {"987", "Deezer"},
                R"({"accessToken":"tok","userID":"987","userName":"Deezer"})"},
           Case{R"({"id":"u1","name":""})",
                {"u1", ""},
                R"({"accessToken":"tok","userID":"u1","userName":""})"},
           Case{std::string(kErrorObject), {"deezer-user", "Deezer"}, R"({"accessToken":"tok"})"},
           Case{R"({"id":1.5,"name":"A"})", {"deezer-user", "Deezer"}, R"({"accessToken":"tok"})"},
       }) {
    service.setUser(c.user);
    EXPECT_EQ(connector.saveAccessToken("tok\n", {}), c.account) << c.user;
    EXPECT_EQ(keychain_.get(DeezerConnector::kKeychainAccount), c.stored) << c.user;
  }

  // Trimming "  \n" leaves nothing, so saving is refused before the keychain is touched; the
  // record from the last case is still there.
  EXPECT_EQ(messageOf([&] { connector.saveAccessToken("  \n", {}); }), "Enter a Deezer OAuth access token.");
  EXPECT_EQ(keychain_.get(DeezerConnector::kKeychainAccount), R"({"accessToken":"tok"})");
}

// Asking for the state must stay cheap: it neither contacts the service nor takes a turn from the
// limiter.
TEST_F(DeezerConnectorTest, ConnectionStateComesFromTheStoredRecordAlone) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> accountName;
    PlatformConnectionState state;
  };
  const PlatformConnectionState setup = PlatformConnectionState::needsSetup("Add Deezer Access Token");
  // The display name is chosen in order: the stored user name, even when empty, then the account
  // name from the settings, then "Deezer". So a record naming "Ann" wins over "Bob" in the
  // settings, and "Bob" shows when the record has no name. An empty token, unreadable JSON and a
  // missing record all lead to setup.
  for (const Case& c : {
           Case{R"({"accessToken":"t","userName":"Ann"})", "Bob", PlatformConnectionState::connected("Ann")},
           Case{R"({"accessToken":"t","userName":""})", "Bob", PlatformConnectionState::connected("")},
           Case{R"({"accessToken":"t"})", "Bob", PlatformConnectionState::connected("Bob")},
           Case{R"({"accessToken":"t"})", std::nullopt, PlatformConnectionState::connected("Deezer")},
           Case{R"({"accessToken":""})", "Bob", setup},
           Case{"not json", std::nullopt, setup},
           Case{std::nullopt, std::nullopt, setup},
       }) {
    // Clears the previous case's record first; without this, the case that stores nothing would
    // see the one before it.
    keychain_.remove(DeezerConnector::kKeychainAccount);
    if (c.stored) keychain_.set(*c.stored, DeezerConnector::kKeychainAccount);
    PlatformSettings settings;
    settings.accountName = c.accountName;
    EXPECT_EQ(connector_.connectionState(settings, {}), c.state) << c.stored.value_or("(none)");
  }
  connector_.disconnect();
  EXPECT_EQ(keychain_.get(DeezerConnector::kKeychainAccount), std::nullopt);
  // Checked after the loop, so it covers every case above as well as the disconnect.
  EXPECT_TRUE(service_.http().requests().empty());
  EXPECT_EQ(connector_.rateLimiter()->nextAvailableNs(), 0u);
}

// Covers the request path the other calls build on: token placement, pacing, error text, and what
// happens with no token at all.
TEST_F(DeezerConnectorTest, RequestsPutTheTokenLastAndFailOnceWithTheStatusOnly) {
  connector_.apiRequest("user/me/tracks", {ServiceQueryItem::text("limit", "500")}, "GET", {});
  EXPECT_EQ(service_.http().requests("GET", "/user/me/tracks").at(0).query,
            "limit=500&access_token=deezer-token");
  // One second in nanoseconds divided by six with the fraction dropped: 1,000,000,000 / 6 =
  // 166,666,666.
  EXPECT_EQ(connector_.rateLimiter()->minIntervalNs(), 166'666'666u);

  // A 204 with no body counts as success and yields an empty string, not an error.
  service_.http().enqueue("GET", "/user/me", FakeHttpResponse{.status = 204, .headers = {}, .body = ""});
  EXPECT_EQ(connector_.apiRequest("user/me", {}, "GET", {}), "");
  // One failing reply is queued per status, and the request count may grow by exactly one, so even
  // 429 and 503 are not retried. The reply body contains the token on purpose: the message must
  // carry the status and nothing from the body.
  for (const int status : {404, 429, 503}) {
    service_.http().enqueue("GET", "/user/me", FakeHttpResponse::json(R"({"token":"deezer-token"})", status));
    const std::size_t before = service_.http().requests().size();
    EXPECT_EQ(messageOf([&] { connector_.apiRequest("user/me", {}, "GET", {}); }),
              "Deezer API error (HTTP " + std::to_string(status) + ").");
    EXPECT_EQ(service_.http().requests().size(), before + 1);
  }
  // A POST hands over its parameters the same way as a GET, so its body stays empty and it has no
  // Content-Type header.
  connector_.apiRequest("user/me/tracks", {ServiceQueryItem::ids("track_id", {"2001"})}, "POST", {});
  const RecordedHttpRequest post = service_.http().requests("POST", "/user/me/tracks").at(0);
  EXPECT_TRUE(post.body.empty());
  EXPECT_EQ(post.header("Content-Type"), std::nullopt);

  keychain_.remove(DeezerConnector::kKeychainAccount);
  // Earlier requests in this test have already moved the limiter on, so its position is compared
  // with a saved value and not with zero. A missing token must be noticed before a turn is taken
  // or anything is sent.
  const std::size_t sent = service_.http().requests().size();
  const std::uint64_t next = connector_.rateLimiter()->nextAvailableNs();
  EXPECT_EQ(messageOf([&] { connector_.apiRequest("user/me", {}, "GET", {}); }), kNotConnected);
  EXPECT_EQ(messageOf([&] { read(); }), kNotConnected);
  EXPECT_EQ(service_.http().requests().size(), sent);
  EXPECT_EQ(connector_.rateLimiter()->nextAvailableNs(), next);
}

TEST_F(DeezerConnectorTest, ATransportFailureNamesNeitherTheTokenNorTheAddress) {
  // The service lives just long enough to supply an address. Once the inner scope ends it is gone,
  // so the connector is left with an address where the connection should fail.
  std::string closedBase;
  {
    FakeHttpService closed;
    closedBase = closed.baseURL();
  }
  DeezerConnector unreachable(keychain_, environmentFor(closedBase));
  try {
    unreachable.apiRequest("playlist/secret-id/tracks", {}, "GET", {});
    // Reached if the request unexpectedly succeeds. ADD_FAILURE records the failure without
    // throwing, and an exception of another type escapes the catch below and fails the test too.
    ADD_FAILURE() << "no error";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(std::string(error.what()).find("deezer-token"), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find("secret-id"), std::string::npos);
  }
}

// A field of the wrong JSON kind is not converted. For an optional field that means a default; for
// the ID or title it means no song at all.
TEST_F(DeezerConnectorTest, ParsesSongObjectsStrictlyByKind) {
  struct Case {
    std::string_view json;
    std::optional<PlatformTrackSnapshot> expected;
  };
  // Builds the expected song; the title and both flags are fixed, the flags matching the two true
  // arguments passed to the parser below.
  const auto song = [](std::string id, std::string uri, std::string artist, std::string album,
                       std::int64_t durationMs, std::optional<std::string> isrc) {
    return PlatformTrackSnapshot{.nativeID = id,
                                 .uri = std::move(uri),
                                 .title = "T",
                                 .artist = std::move(artist),
                                 .album = std::move(album),
                                 .durationMs = durationMs,
                                 .isrc = std::move(isrc),
                                 .inLibrary = true,
                                 .isFavorite = true};
  };
  // An integer duration is in seconds and becomes milliseconds, 215 to 215000, while "215" and
  // 215.0 both give 0. The ISRC is trimmed and upper-cased. Without a link, the address is built
  // from the ID, and an artist given as a bare string leaves the name empty. An ID may be a number
  // or a string, but an array, or a null title, yields nothing.
  for (const Case& c : {
           Case{R"({"id":215,"title":"T","duration":215,"isrc":" usabc1234567 ","link":"https://l/215",
                    "artist":{"name":"A"},"album":{"title":"Al"}})",
                song("215", "https://l/215", "A", "Al", 215000, "USABC1234567")},
           Case{R"({"id":"x","title":"T","duration":"215","artist":"A"})",
                song("x", "https://www.deezer.com/track/x", "", "", 0, std::nullopt)},
           Case{R"({"id":7,"title":"T","duration":215.0})",
                song("7", "https://www.deezer.com/track/7", "", "", 0, std::nullopt)},
           Case{R"({"id":[7],"title":"T"})", std::nullopt},
           Case{R"({"id":7,"title":null})", std::nullopt},
       }) {
    EXPECT_EQ(DeezerConnector::parseDeezerTrack(boost::json::parse(c.json).as_object(), true, true),
              c.expected)
        << c.json;
  }
}

TEST_F(DeezerConnectorTest, ReadsFavouritesAndPlaylistsWithTheirSongs) {
  service_.favorite(FakeDeezerService::fixtureID(0));
  // Song 1 appears twice and around song 0, to show that a playlist keeps both its order and its
  // repeats.
  service_.addPlaylist({.id = 11,
                        .title = "Mine",
                        .description = "d",
                        .isPublic = true,
                        .trackIDs = {FakeDeezerService::fixtureID(1), FakeDeezerService::fixtureID(0),
                                     FakeDeezerService::fixtureID(1)}});
  // The creator, 5, differs from the signed-in account, 987, so this playlist must come back as
  // not owned.
  service_.addPlaylist(
      {.id = 12, .title = "Theirs", .creatorID = 5, .trackIDs = {FakeDeezerService::fixtureID(1)}});
  const PlatformSnapshot snapshot = read();

  EXPECT_EQ(snapshot.platform, MusicPlatform::deezer);
  EXPECT_EQ(snapshot.accountID, "987");
  EXPECT_EQ(snapshot.accountName, "Test User");
  // Four playlist entries and one favourite reduce to two distinct songs. The favourite comes
  // first with both flags set; song 1 is known only through playlists, so it has neither.
  ASSERT_EQ(snapshot.tracks.size(), 2u);
  EXPECT_EQ(snapshot.tracks[0].nativeID, deezerID(0));
  EXPECT_TRUE(snapshot.tracks[0].inLibrary && snapshot.tracks[0].isFavorite);
  EXPECT_FALSE(snapshot.tracks[1].inLibrary || snapshot.tracks[1].isFavorite);
  ASSERT_EQ(snapshot.playlists.size(), 2u);
  EXPECT_THAT(snapshot.playlists[0].trackNativeIDs, ElementsAre(deezerID(1), deezerID(0), deezerID(1)));
  EXPECT_TRUE(snapshot.playlists[0].isOwned);
  EXPECT_EQ(snapshot.playlists[0].isPublic, true);
  EXPECT_EQ(snapshot.playlists[0].artworkURL, "https://cdn.example/playlist/11");
  EXPECT_FALSE(snapshot.playlists[1].isOwned);
  EXPECT_THAT(service_.http().requests("GET", "/user/me/playlists").at(0).queryItems(),
              ElementsAre(Pair("limit", "200"), Pair("access_token", "deezer-token")));
}

// The favourites must come from their own list, so the loved-tracks playlist is left out of the
// snapshot and its songs are not requested a second time.
TEST_F(DeezerConnectorTest, TheLovedTracksPlaylistIsTheFavouritesAndNotAPlaylist) {
  service_.favorite(FakeDeezerService::fixtureID(0));
  service_.favorite(FakeDeezerService::fixtureID(1));
  service_.addPlaylist({.title = "Mix", .trackIDs = {FakeDeezerService::fixtureID(1)}});
  const PlatformSnapshot snapshot = read();

  ASSERT_EQ(snapshot.playlists.size(), 1u);
  EXPECT_EQ(snapshot.playlists[0].name, "Mix");
  ASSERT_EQ(snapshot.tracks.size(), 2u);
  EXPECT_TRUE(snapshot.tracks[0].isFavorite && snapshot.tracks[1].isFavorite);
  EXPECT_TRUE(
      service_.http()
          .requests("GET", "/playlist/" + std::to_string(FakeDeezerService::kLovedTracksID) + "/tracks")
          .empty());
}

TEST_F(DeezerConnectorTest, ReadsPlaylistEntriesByKindAndOwnership) {
  // The null entry, the one without a title and the one without an ID are skipped, leaving three
  // playlists. An entry with no creator, or a creator without an ID, counts as owned; the creator
  // "5" does not match the account.
  service_.http().enqueue("GET", "/user/me/playlists", FakeHttpResponse::json(R"({"data":[
      {"id":"../user/me","title":"Odd"},
      null,
      {"id":2,"title":"Other","creator":{"id":"5"}},
      {"id":3,"title":"Creator without id","creator":{}},
      {"id":4},
      {"title":"No id"}]})"));
  // The playlist ID is percent-encoded into a single path segment. Put in raw, its "../" would
  // lead the request out of /playlist/ to another endpoint. Of the three entries here, the null
  // and the one without a title are dropped.
  service_.http().enqueue("GET", "/playlist/..%2Fuser%2Fme/tracks",
                          FakeHttpResponse::json(R"({"data":[{"id":1,"title":"A"},null,{"id":2}]})"));
  for (const std::string_view id : {"2", "3"})
    service_.http().enqueue("GET", "/playlist/" + std::string(id) + "/tracks",
                            FakeHttpResponse::json(R"({"data":[]})"));
  const PlatformSnapshot snapshot = read();
  ASSERT_EQ(snapshot.playlists.size(), 3u);
  EXPECT_EQ(snapshot.playlists[0].nativeID, "../user/me");
  EXPECT_THAT(snapshot.playlists[0].trackNativeIDs, ElementsAre("1"));
  EXPECT_TRUE(snapshot.playlists[0].isOwned);
  EXPECT_EQ(snapshot.playlists[0].summary, "");
  // When the entry does not state its visibility, the value stays unknown instead of turning into
  // false.
  EXPECT_EQ(snapshot.playlists[0].isPublic, std::nullopt);
  EXPECT_FALSE(snapshot.playlists[1].isOwned);
  EXPECT_TRUE(snapshot.playlists[1].trackNativeIDs.empty());
  EXPECT_TRUE(snapshot.playlists[2].isOwned);
  EXPECT_EQ(service_.http().requests("GET", "/user/me").size(), 1u);
}

TEST_F(DeezerConnectorTest, TheAccountLookupAndEveryListFailTheReadButNotAMissingEntry) {
  // A failed account lookup ends the read at once with its own message, without the "could not be
  // read completely" wording. Two failed reads therefore account for just two requests in all.
  service_.http().enqueue("GET", "/user/me", FakeHttpResponse::json("{}", 500));
  EXPECT_EQ(messageOf([&] { read(); }), "Deezer API error (HTTP 500).");
  service_.http().enqueue("GET", "/user/me", FakeHttpResponse::json(std::string(kErrorObject)));
  EXPECT_EQ(messageOf([&] { read(); }), "Could not read Deezer user profile.");
  EXPECT_EQ(service_.http().requests().size(), 2u);

  service_.favorite(FakeDeezerService::fixtureID(0));
  service_.addPlaylist({.title = "Mix", .trackIDs = {FakeDeezerService::fixtureID(1)}});
  // From here on the lookup succeeds, so the failure lies in a list: the message names that list
  // and wraps the underlying reason.
  service_.http().enqueue("GET", "/user/me/tracks", FakeHttpResponse::json("{}", 500));
  EXPECT_EQ(messageOf([&] { read(); }),
            "Deezer could not be read completely: favorites: Deezer API error (HTTP 500). Nothing was "
            "changed; try again.");
  // A "data" value that is an object must not pass for an empty list, or the playlists would seem
  // to have vanished.
  service_.http().enqueue("GET", "/user/me/playlists", FakeHttpResponse::json(R"({"data":{"id":1}})"));
  EXPECT_EQ(messageOf([&] { read(); }),
            "Deezer could not be read completely: playlists: the reply's list is not a list. Nothing was "
            "changed; try again.");

  std::stop_source stop;
  service_.http().enqueue("GET", "/user/me/tracks",
                          FakeHttpResponse{.status = 200, .headers = {}, .body = "{}", .hold = true});
  // Counted before the helper thread starts. The read sends the account lookup and then the
  // favourites request, so two more requests mean it is waiting on the held reply, and the stop
  // arrives in the middle of a transfer.
  const std::size_t sentBefore = service_.http().requests().size();
  std::thread stopper([&] {
    service_.http().waitForRequests(sentBefore + 2);
    stop.request_stop();
  });
  EXPECT_THROW(connector_.fetchSnapshot({}, stop.get_token()), CancellationError);
  // A std::thread must be joined before it is destroyed, and EXPECT_THROW lets the test go on to
  // this point even when it fails. The held reply is released last, once the read has ended.
  stopper.join();
  service_.http().releaseHeldReplies();
}

TEST_F(DeezerConnectorTest, FollowsNextLinksOnTheAPIToTheEndAndKeepsTheTokenLast) {
  // Five songs at two per page make three pages, starting at index 0, 2 and 4, which is why the
  // last query carries index=4.
  service_.setPageCap(2);
  for (std::size_t i = 0; i < 5; ++i)
    service_.favorite(FakeDeezerService::fixtureID(i));
  EXPECT_EQ(read().tracks.size(), 5u);
  const std::vector<RecordedHttpRequest> pages = service_.http().requests("GET", "/user/me/tracks");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[2].query, "limit=500&index=4&access_token=deezer-token");

  // A link off the API cannot be followed, and one met before would read the same page again.
  struct Case {
    std::string next;
    std::size_t requests;
    std::string message;
  };
  // The foreign link is refused after the first page, so one request is seen. The second link
  // always points to index=1: the first page leads there, that page names the same address again,
  // and reading stops after two requests.
  for (const Case& c : {
           Case{"https://elsewhere.example/user/me/tracks?index=1", 1,
                "Deezer could not be read completely: favorites: the service gave a paging link that cannot "
                "be followed. Nothing was changed; try again."},
           Case{service_.baseURL() + "/user/me/tracks?index=1&access_token=deezer-token", 2,
                "Deezer repeated a page of favorites; reading stopped."},
       }) {
    const std::string page = boost::json::serialize(boost::json::object{
        {"data", boost::json::array{boost::json::object{{"id", 1}, {"title", "A"}}}}, {"next", c.next}});
    for (std::size_t i = 0; i < c.requests; ++i)
      service_.http().enqueue("GET", "/user/me/tracks", FakeHttpResponse::json(page));
    // The fake has already recorded the three pages read above, so the difference is what counts.
    const std::size_t before = service_.http().requests("GET", "/user/me/tracks").size();
    EXPECT_EQ(messageOf([&] { read(); }), c.message);
    EXPECT_EQ(service_.http().requests("GET", "/user/me/tracks").size() - before, c.requests) << c.next;
  }
}

// A next link that a server would resolve above the API's root fails the read and is never sent; one that
// stays on the API once normalised is read at its normalised address, the token still last.
TEST_F(DeezerConnectorTest, NextLinksStayOnTheAPI) {
  const std::string base = service_.baseURL();
  const auto page = [](const std::string& next) {
    return FakeHttpResponse::json(boost::json::serialize(boost::json::object{
        {"data", boost::json::array{boost::json::object{{"id", 1}, {"title", "A"}}}}, {"next", next}}));
  };
  // Different spellings of the same climb: plain dot segments, a link without a host,
  // percent-encoded dots, encoded slashes and doubled slashes. Comparing the start of the raw text
  // would not catch them all, since several begin with the API's own address.
  for (const std::string& link : {
           base + "/v1/../../../etc/passwd",
           std::string("/user/me/../../../etc/passwd"),
           base + "/%2e%2e/etc/passwd",
           base + "/user/..%2f..%2f..%2fetc/passwd",
           base + "//..//..//etc/passwd",
       }) {
    SCOPED_TRACE(link);
    service_.http().enqueue("GET", "/user/me/tracks", page(link));
    EXPECT_EQ(messageOf([&] { read(); }),
              "Deezer could not be read completely: favorites: the service gave a paging link that cannot be "
              "followed. Nothing was changed; try again.");
  }
  // Account lookups and favourites requests both start with /user/me, so any other path would mean
  // that a refused link had been sent.
  for (const RecordedHttpRequest& request : service_.http().requests())
    EXPECT_TRUE(request.path.starts_with("/user/me")) << request.path;

  // The path normalises to /user/me/tracks. The link's own access_token=x must give way to the
  // stored token, while its limit and index are kept.
  service_.http().enqueue("GET", "/user/me/tracks",
                          page(base + "/user/me/playlists/../tracks?limit=500&index=1&access_token=x"));
  read();
  const std::vector<RecordedHttpRequest> pages = service_.http().requests("GET", "/user/me/tracks");
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(pages.back().query, "limit=500&index=1&access_token=deezer-token");
}

TEST_F(DeezerConnectorTest, ALaterPageThatCannotBeReadFailsTheWholeRead) {
  // With one entry per page, the two favourites and the two playlist songs each run past the first
  // page, so a failure can strike after part of a list has been read.
  service_.setPageCap(1);
  service_.favorite(FakeDeezerService::fixtureID(0));
  service_.favorite(FakeDeezerService::fixtureID(1));
  const std::int64_t road = service_.addPlaylist(
      {.title = "Road Trip", .trackIDs = {FakeDeezerService::fixtureID(2), FakeDeezerService::fixtureID(3)}});
  // Confirms that the read succeeds before any page is replaced, so the failures below come from
  // the replacements.
  ASSERT_EQ(read().playlists.size(), 1u);

  // The status is empty when the reply's HTTP status was fine and its body was the problem.
  struct Failure {
    FakeHttpResponse reply;
    std::string reason;
    std::optional<int> status;
  };
  // A redirect is reported with its target instead of being followed. An error object on a later
  // page gives its own message as the reason, so it cannot be taken for the end of the list.
  const Failure failures[] = {
      {FakeHttpResponse::json("{}", 500), "Deezer API error (HTTP 500)", 500},
      {FakeHttpResponse{.status = 301, .headers = {{"Location", "https://elsewhere.example/"}}, .body = ""},
       "Deezer API error (HTTP 301, redirected to https://elsewhere.example/)", 301},
      {FakeHttpResponse{.status = 200, .headers = {}, .body = "<html>"}, "the reply is not JSON", {}},
      {FakeHttpResponse::json(R"({"error":{"type":"Exception","message":"Quota limit exceeded","code":4}})"),
       "Quota limit exceeded",
       {}},
  };
  const std::pair<std::string, std::string> lists[] = {
      {"/user/me/tracks", "favorites"},
      {"/user/me/playlists", "playlists"},
      {"/playlist/" + std::to_string(road) + "/tracks", "the songs of playlist “Road Trip”"},
  };
  for (const auto& [path, list] : lists) {
    for (const Failure& failure : failures) {
      service_.replacePage(path, 1, failure.reply);
      // Catches the exact type instead of using messageOf, because the status has to be checked
      // along with the message.
      try {
        read();
        ADD_FAILURE() << "no error for " << list;
      } catch (const IncompleteReadError& error) {
        EXPECT_EQ(error.message(), "Deezer could not be read completely: " + list + ": " + failure.reason +
                                       ". Nothing was changed; try again.");
        EXPECT_EQ(error.status(), failure.status) << error.message();
      }
    }
  }
}

// At one song per page and a bound of two, two favourites just fit and are read in full. A third
// needs another page, and the read then fails instead of returning a shortened list.
TEST_F(DeezerConnectorTest, AListLongerThanThePageBoundFailsTheRead) {
  const DeezerConnector bounded(keychain_, environmentFor(service_.baseURL(), 2));
  service_.setPageCap(1);
  service_.favorite(FakeDeezerService::fixtureID(0));
  service_.favorite(FakeDeezerService::fixtureID(1));
  EXPECT_EQ(bounded.fetchSnapshot({}, {}).tracks.size(), 2u);
  service_.favorite(FakeDeezerService::fixtureID(2));
  EXPECT_EQ(messageOf([&] { bounded.fetchSnapshot({}, {}); }),
            "Deezer listed more than 2 pages of favorites; reading stopped.");
}

TEST_F(DeezerConnectorTest, SearchesSendTheQueryAsGivenAndMatchOneSong) {
  // The text is sent with its spaces and a limit of 0 is passed on unchanged, in contrast to
  // searchTrack below, which builds its own query.
  EXPECT_TRUE(connector_.searchCandidates("  Amber Harbor ", 0, {}, {}).empty());
  EXPECT_THAT(
      service_.http().requests("GET", "/search").back().queryItems(),
      ElementsAre(Pair("q", "  Amber Harbor "), Pair("limit", "0"), Pair("access_token", "deezer-token")));
  service_.http().enqueue("GET", "/search", FakeHttpResponse::json(std::string(kErrorObject)));
  EXPECT_TRUE(connector_.searchCandidates("Amber Harbor", 5, {}, {}).empty());
  // The queued error was used up by the previous search, so the fake now answers from its own
  // songs.
  ASSERT_EQ(connector_.searchCandidates("Amber Harbor", 5, {}, {}).size(), 1u);

  const song_fixture::FixtureSong& fixture = song_fixture::kSongs[0];
  // The stray newline and space are deliberate: the query checked below is "Lena Brook Amber
  // Harbor", with both parts trimmed and the artist put first.
  const Track track{.id = "lib",
                    .title = std::string(fixture.title) + "\n",
                    .artist = " " + std::string(fixture.artist),
                    .durationMs = fixture.durationMs,
                    .isFavorite = true};
  const std::optional<PlatformTrackRef> ref = connector_.searchTrack(track, {}, TrackMatcher(2000), {});
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->platform, MusicPlatform::deezer);
  EXPECT_EQ(ref->nativeID, deezerID(0));
  EXPECT_TRUE(ref->inLibrary && ref->isFavorite);
  // The track passed in sets no ISRC, so this one comes from the song that was found.
  EXPECT_EQ(ref->isrc, std::string(fixture.isrc));
  EXPECT_EQ(service_.http().requests("GET", "/search").back().queryValue("q"), "Lena Brook Amber Harbor");
  EXPECT_EQ(service_.http().requests("GET", "/search").back().queryValue("limit"), "10");
}

}  // namespace MERVANE_TEST_FILE_ID
