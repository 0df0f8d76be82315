/*
 * Drives a QobuzConnector over real HTTP, through a curl client, against a fake Qobuz service and
 * checks what it returns, which requests it sends and which message each failure carries. The
 * fixture holds the fake service, an in-memory keychain and one connector, and its constructor
 * stores a usable credential record before a test body starts. Tests then change the stored
 * record, the fake's contents or its next reply, call the connector and compare the result with
 * the requests the fake recorded. A snapshot read asks for the user first, then the favourites and
 * playlists, and then the songs of playlists whose listing did not embed them in full. Clock and
 * rate limiter are replaced by fixed ones, so times and limiter turns can be compared exactly.
 */
#include "core/connectors/qobuz/qobuz_connector.h"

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
#include "tests/fakes/fake_qobuz_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/song_fixture.h"

using namespace mervane;
using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::Ne;
using ::testing::Pair;

namespace MERVANE_TEST_FILE_ID {

// The connector's clock returns this one instant, so capturedAt, updatedAt and matchedAt can be
// tested for equality instead of for a range.
const Date kNow = Date{sys_days{2030y / January / 1}};
constexpr std::string_view kNotConnected =
    "Qobuz is not connected. Open Connections & Master to configure credentials.";

// Turns the outcome of a call into text, so that one comparison covers both the kind of error and
// its wording. A MervaneError yields its bare message, while another standard exception gets a
// prefix and so cannot pass for an expected message. A call that does not throw yields "no error",
// which fails the comparison too.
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

// The connector against a FakeQobuzService; the limiter never sleeps and its clock stands still, so
// nextAvailableNs() shows whether a turn was taken.
class QobuzConnectorTest : public ::testing::Test {
 protected:
  // The connector member is already built when this body stores the record. That works because
  // credentials are looked up when a call needs them, which is also why tests can swap the record
  // later and keep the same connector.
  QobuzConnectorTest() { storeCredentials(); }

  // Tests depend on these exact values: the header test expects both, and the failure tests search
  // error texts for the token.
  void storeCredentials() {
    keychain_.set(R"({"appID":"qobuz-app","userAuthToken":"qobuz-token"})", QobuzConnector::kKeychainAccount);
  }

  // Builds a fresh limiter on each call, so a second connector made from it does not share turns
  // with the fixture's own. The page bound is the one setting tests vary. The last limiter
  // callback stands in for the wait and reports success at once.
  QobuzConnector::Environment environment(std::size_t maxPages = ListingReader::kDefaultMaxPages) {
    return QobuzConnector::Environment{
        .apiBaseURL = service_.baseURL(),
        .httpClient = std::make_shared<CurlHttpClient>(),
        .clock = [] { return kNow; },
        .rateLimiter = std::make_shared<RequestRateLimiter>(
            QobuzConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
            [](std::uint64_t, std::stop_token) { return true; }),
        .maxPages = maxPages,
    };
  }

  // Passes an empty stop token, which can never be triggered, so reads made through this helper
  // end only by finishing or failing.
  PlatformSnapshot read(const PlatformSettings& settings = {}) {
    return connector_.fetchSnapshot(settings, {});
  }

  // The order of these three members matters. The connector's initialiser uses the keychain and,
  // through environment(), the service's base URL, so both must be constructed before it.
  // Destruction runs in reverse, so the connector is gone before the service it talks to.
  FakeQobuzService service_;
  KeychainStore keychain_{"test-service", std::make_shared<InMemoryKeychainBackend>()};
  QobuzConnector connector_{keychain_, environment()};
};

TEST(QobuzCredentials, MakeTrimsTheEndsOnlyAndTheCodecKeepsBothKeysVerbatim) {
  // Only outer whitespace goes: the tab before and the space after "t b" are dropped, while the
  // space inside it stays.
  EXPECT_EQ(QobuzCredentials::make(" a\n", "\tt b "),
            (QobuzCredentials{.appID = "a", .userAuthToken = "t b"}));
  EXPECT_FALSE((QobuzCredentials{.appID = "a", .userAuthToken = ""}).isComplete());
  EXPECT_NE((QobuzCredentials{.appID = "a", .userAuthToken = "t"}),
            (QobuzCredentials{.appID = "a", .userAuthToken = "u"}));

  // Decoding does not trim as make does: " a " comes back with its spaces. The unknown key "other"
  // is ignored rather than making the record unreadable.
  KeychainStore keychain("test-service", std::make_shared<InMemoryKeychainBackend>());
  keychain.set(R"({"appID":" a ","userAuthToken":"t","other":1})", "record");
  EXPECT_EQ(keychain.getCodable<QobuzCredentials>("record"),
            (QobuzCredentials{.appID = " a ", .userAuthToken = "t"}));
  // A missing key, a null, a number in place of a string and text that is not JSON all give an
  // empty optional. None of them throws or yields a half-filled record.
  for (const std::string_view json : {R"({"appID":"a"})", R"({"appID":"a","userAuthToken":null})",
                                      R"({"appID":"a","userAuthToken":5})", "not json"}) {
    keychain.set(json, "record");
    EXPECT_EQ(keychain.getCodable<QobuzCredentials>("record"), std::nullopt) << json;
  }
}

TEST_F(QobuzConnectorTest, SaveStoresTheCompactRecordAndRefusesBlankOrBrokenValues) {
  // The record is compared as text, so key order and the absence of spaces count as well as the
  // values.
  connector_.saveCredentials(QobuzCredentials::make(" a\n", "t"));
  EXPECT_EQ(keychain_.get(QobuzConnector::kKeychainAccount), R"({"appID":"a","userAuthToken":"t"})");

  struct Case {
    QobuzCredentials credentials;
    std::string_view message;
  };
  // Blank values fail the completeness check, since make has reduced "   " to an empty string.
  // Breaks inside a value survive trimming at the ends and need their own check, because both
  // values are sent as HTTP headers, where a line break would start another header. The NUL case
  // passes its length of 3 explicitly, as the literal would otherwise end after "t".
  for (const Case& c : {
           Case{QobuzCredentials::make("   ", "t"), "Enter both Qobuz App ID and User Auth Token."},
           Case{QobuzCredentials::make("a", ""), "Enter both Qobuz App ID and User Auth Token."},
           Case{QobuzCredentials{.appID = "a\nb", .userAuthToken = "t"},
                "Credentials must not contain line breaks."},
           Case{QobuzCredentials{.appID = "a", .userAuthToken = "t\rX-Other: 1"},
                "Credentials must not contain line breaks."},
           Case{QobuzCredentials{.appID = "a", .userAuthToken = std::string("t\0u", 3)},
                "Credentials must not contain line breaks."},
       }) {
    EXPECT_EQ(messageOf([&] { connector_.saveCredentials(c.credentials); }), c.message);
    // A refused save leaves the earlier record as it was, so a typing mistake does not cost the
    // user a working login.
    EXPECT_EQ(keychain_.get(QobuzConnector::kKeychainAccount), R"({"appID":"a","userAuthToken":"t"})");
  }
  // Saving does not try the credentials out against the service.
  EXPECT_TRUE(service_.http().requests().empty());
}

TEST_F(QobuzConnectorTest, ConnectionStateComesFromTheStoredRecordAlone) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> accountName;
    PlatformConnectionState state;
  };
  const PlatformConnectionState setup = PlatformConnectionState::needsSetup("Add Qobuz App ID & Auth Token");
  // The account name is used as given once it is set, even when empty; only an absent name falls
  // back to "Qobuz". A name does not help when the record is incomplete, unreadable or absent: the
  // state is then the set-up prompt.
  for (const Case& c : {
           Case{R"({"appID":"a","userAuthToken":"t"})", std::nullopt,
                PlatformConnectionState::connected("Qobuz")},
           Case{R"({"appID":"a","userAuthToken":"t"})", "", PlatformConnectionState::connected("")},
           Case{R"({"appID":"a","userAuthToken":"t"})", "Ann", PlatformConnectionState::connected("Ann")},
           Case{R"({"appID":"a","userAuthToken":""})", "Ann", setup},
           Case{"garbage", std::nullopt, setup},
           Case{std::nullopt, std::nullopt, setup},
       }) {
    // Clears the record of the previous case, so that the case without a stored value really
    // starts with none.
    keychain_.remove(QobuzConnector::kKeychainAccount);
    if (c.stored) keychain_.set(*c.stored, QobuzConnector::kKeychainAccount);
    PlatformSettings settings;
    settings.accountName = c.accountName;
    EXPECT_EQ(connector_.connectionState(settings, {}), c.state) << c.stored.value_or("(none)");
  }
  EXPECT_TRUE(service_.http().requests().empty());
  EXPECT_EQ(connector_.rateLimiter()->nextAvailableNs(), 0u);

  // The second call finds nothing to remove and must still succeed, so disconnecting can be
  // repeated.
  connector_.disconnect();
  connector_.disconnect();
  EXPECT_EQ(keychain_.get(QobuzConnector::kKeychainAccount), std::nullopt);
}

TEST_F(QobuzConnectorTest, WithoutUsableCredentialsNothingIsSentAndNoTurnTaken) {
  // Covers both ways of being unusable, no record at all and a record with an empty app ID. The
  // raw request, the search and the snapshot read must give the same message for each.
  for (const std::optional<std::string>& stored :
       {std::optional<std::string>(), std::optional<std::string>(R"({"appID":"","userAuthToken":"t"})")}) {
    keychain_.remove(QobuzConnector::kKeychainAccount);
    if (stored) keychain_.set(*stored, QobuzConnector::kKeychainAccount);
    EXPECT_EQ(messageOf([&] { connector_.apiRequest("user/get", {}, "GET", {}); }), kNotConnected);
    EXPECT_EQ(messageOf([&] { connector_.searchCandidates("x", 5, {}, {}); }), kNotConnected);
    EXPECT_EQ(messageOf([&] { read(); }), kNotConnected);
  }
  EXPECT_TRUE(service_.http().requests().empty());
  // A value of 0 means the limiter was not asked for a turn, so the credential check has to come
  // before it. Otherwise calls that send nothing would delay later real ones.
  EXPECT_EQ(connector_.rateLimiter()->nextAvailableNs(), 0u);
}

TEST_F(QobuzConnectorTest, RequestsCarryTheTwoHeadersAndEveryItemInTheQuery) {
  // An empty 204 reply counts as success, and its body is returned as an empty string instead of
  // being parsed.
  service_.http().enqueue("POST", "/api.json/0.2/playlist/update",
                          FakeHttpResponse{.status = 204, .headers = {}, .body = ""});
  EXPECT_EQ(connector_.apiRequest("playlist/update",
                                  {{.name = "playlist_id", .values = {"7"}, .identifiers = true},
                                   {.name = "name", .values = {"R&B / Soul=1+2 ü"}},
                                   {.name = "track_ids", .values = {"1,2", "3"}, .identifiers = true}},
                                  "POST", {}),
            "");
  const RecordedHttpRequest sent = service_.requests("POST", "playlist/update").at(0);
  // Spaces become %20 and a literal plus becomes %2B, so neither can be mistaken for the other,
  // and ü is escaped as its two UTF-8 bytes. Several values under one name are joined by a bare
  // comma, while a comma inside a value is escaped: "1,2" and "3" give 1%2C2,3.
  EXPECT_EQ(sent.query, "playlist_id=7&name=R%26B%20%2F%20Soul%3D1%2B2%20%C3%BC&track_ids=1%2C2,3");
  // Even a POST carries its parameters in the query alone, so there is neither a body nor a
  // content type to describe one.
  EXPECT_TRUE(sent.body.empty());
  EXPECT_EQ(sent.header("Content-Type"), std::nullopt);
  EXPECT_EQ(sent.header("Accept"), std::nullopt);
  EXPECT_EQ(sent.header("X-App-Id"), "qobuz-app");
  EXPECT_EQ(sent.header("X-User-Auth-Token"), "qobuz-token");
  EXPECT_EQ(connector_.rateLimiter()->minIntervalNs(), 200'000'000u);
  // The clock stands at 0, so one request moves the next free turn to exactly one interval,
  // 200,000,000 ns or a fifth of a second. A larger value would mean that the call took more than
  // one turn.
  EXPECT_EQ(connector_.rateLimiter()->nextAvailableNs(), 200'000'000u);

  // A parameter marked as an identifier may not be empty or a dot segment. The check runs before
  // sending, which is why the request count below is still 1 from the update above.
  for (const std::string_view id : {"", ".", ".."}) {
    EXPECT_EQ(messageOf([&] {
                connector_.apiRequest(
                    "playlist/delete",
                    {{.name = "playlist_id", .values = {std::string(id)}, .identifiers = true}}, "POST", {});
              }),
              "Invalid Qobuz identifier.");
  }
  EXPECT_EQ(service_.http().requests().size(), 1u);
}

TEST_F(QobuzConnectorTest, FailedRepliesAreNeverRepeatedAndNeverQuoteTheToken) {
  // The reply body quotes the token on purpose. The expected message holds the status alone, which
  // shows that the server's text is not passed on here. The count rises by exactly one each time,
  // so even 429 and 503 are not retried.
  for (const int status : {401, 429, 500, 503}) {
    service_.http().enqueue("GET", "/api.json/0.2/track/search",
                            FakeHttpResponse::json(R"({"message":"qobuz-token"})", status));
    const std::size_t before = service_.http().requests().size();
    EXPECT_EQ(messageOf([&] { connector_.searchCandidates("x", 1, {}, {}); }),
              "Qobuz API error (HTTP " + std::to_string(status) + ").");
    EXPECT_EQ(service_.http().requests().size(), before + 1);
  }

  // No reply is queued here: the fake itself answers 401 to a token it does not know. The changed
  // record takes effect on the existing connector without a reconnect.
  keychain_.set(R"({"appID":"qobuz-app","userAuthToken":"revoked"})", QobuzConnector::kKeychainAccount);
  EXPECT_EQ(messageOf([&] { connector_.apiRequest("user/get", {}, "GET", {}); }),
            "Qobuz API error (HTTP 401).");
  EXPECT_EQ(service_.requests("GET", "user/get").size(), 1u);

  // A port nobody listens on: the transport's own error, which names the host only.
  std::string closedBase;
  {
    // Starting a service and letting it go out of scope gives an address that was valid a moment
    // ago but has no listener left.
    FakeHttpService closed;
    closedBase = closed.baseURL();
  }
  QobuzConnector unreachable(keychain_,
                             QobuzConnector::Environment{.apiBaseURL = closedBase,
                                                         .httpClient = std::make_shared<CurlHttpClient>()});
  // The type of the error matters here, so messageOf is not used. Success is reported explicitly
  // because it would otherwise skip the checks in the handler, and an error of another type
  // escapes and fails the test.
  try {
    unreachable.apiRequest("user/get", {{.name = "q", .values = {"secret-query"}}}, "GET", {});
    ADD_FAILURE() << "no error";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(std::string(error.what()).find("qobuz-token"), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find("secret-query"), std::string::npos);
  }
}

TEST_F(QobuzConnectorTest, ParsesTrackObjectsStrictlyByKind) {
  struct Case {
    std::string_view json;
    std::optional<PlatformTrackSnapshot> expected;
  };
  // Fills in what the accepted cases share. The two flags match the true and false given to the
  // parser below, since a track object does not carry them itself.
  const auto song = [](std::string id, std::string artist, std::string album, std::int64_t durationMs,
                       std::optional<std::string> isrc) {
    return PlatformTrackSnapshot{.nativeID = id,
                                 .uri = "https://play.qobuz.com/track/" + id,
                                 .title = "T",
                                 .artist = std::move(artist),
                                 .album = std::move(album),
                                 .durationMs = durationMs,
                                 .isrc = std::move(isrc),
                                 .inLibrary = true,
                                 .isFavorite = false};
  };
  // Values are taken by JSON kind and not converted. An integer duration of 215 seconds becomes
  // 215000 ms, but "215", 215.5 and even 215.0 give 0. IDs may be strings or integers, negative or
  // up to the unsigned 64-bit maximum, while 1.5 and null reject the track, as does a title that
  // is missing or not a string. An empty performer name falls back to the album's artist. The ISRC
  // is trimmed and upper-cased, and an empty one stays distinct from an absent one.
  for (const Case& c : {
           Case{R"({"id":215,"title":"T","duration":215,"isrc":" usabc1234567 ",
                    "performer":{"name":"P"},"album":{"title":"Al","artist":{"name":"A"}}})",
                song("215", "P", "Al", 215000, "USABC1234567")},
           Case{R"({"id":"x1","title":"T","duration":"215","performer":{"name":""},
                    "album":{"artist":{"name":"Artist X"}}})",
                song("x1", "Artist X", "", 0, std::nullopt)},
           Case{R"({"id":18446744073709551615,"title":"T","duration":215.5})",
                song("18446744073709551615", "", "", 0, std::nullopt)},
           Case{R"({"id":-3,"title":"T","duration":215.0,"isrc":""})", song("-3", "", "", 0, "")},
           Case{R"({"id":1.5,"title":"T"})", std::nullopt},
           Case{R"({"id":null,"title":"T"})", std::nullopt},
           Case{R"({"id":1,"title":5})", std::nullopt},
           Case{R"({"title":"T"})", std::nullopt},
       }) {
    EXPECT_EQ(QobuzConnector::parseQobuzTrack(boost::json::parse(c.json).as_object(), true, false),
              c.expected)
        << c.json;
  }
}

TEST_F(QobuzConnectorTest, ReadsTheAccountFromUserGetWithItsDefaults) {
  struct Case {
    std::string user;
    std::optional<std::string> settingsName;
    std::string accountID;
    std::string accountName;
  };
  // A name in the settings wins over the profile. Without it, display_name is used, and login only
  // when display_name is absent: an empty display_name leads to "Qobuz" and not to "jdoe". An ID
  // that is neither text nor a number becomes "qobuz-user" instead of failing the read.
  for (const Case& c : {
           Case{R"({"id":12345,"display_name":"","login":"jdoe"})", std::nullopt, "12345", "Qobuz"},
           Case{R"({"id":12345,"display_name":"","login":"jdoe"})", "Mine", "12345", "Mine"},
           Case{R"({"id":"u-9","login":"jdoe"})", std::nullopt, "u-9", "jdoe"},
           Case{R"({"id":true,"display_name":"Ann"})", std::nullopt, "qobuz-user", "Ann"},
       }) {
    service_.setUser(c.user);
    PlatformSettings settings;
    settings.accountName = c.settingsName;
    const PlatformSnapshot snapshot = read(settings);
    EXPECT_EQ(snapshot.accountID, c.accountID) << c.user;
    EXPECT_EQ(snapshot.accountName, c.accountName) << c.user;
    EXPECT_EQ(snapshot.platform, MusicPlatform::qobuz);
    EXPECT_EQ(snapshot.capturedAt, kNow);
  }
}

TEST_F(QobuzConnectorTest, AnyFailureOfUserGetEndsTheReadBeforeTheLists) {
  // Gives the favourites something to return, so a read that went on past the failed profile would
  // have a list to fetch.
  service_.favorite(FakeQobuzService::fixtureID(0));
  struct Case {
    FakeHttpResponse reply;
    std::string message;
  };
  // A redirect is not followed; its target appears in the message. A reply with status 200 fails
  // as well when its body is an array or not JSON, and both share one message because no profile
  // can be taken from either.
  for (const Case& c : {
           Case{FakeHttpResponse::json("{}", 401), "Qobuz API error (HTTP 401)."},
           Case{FakeHttpResponse::json("{}", 403), "Qobuz API error (HTTP 403)."},
           Case{FakeHttpResponse::json("{}", 500), "Qobuz API error (HTTP 500)."},
           Case{FakeHttpResponse{
                    .status = 302, .headers = {{"Location", "https://login.example/"}}, .body = ""},
                "Qobuz API error (HTTP 302, redirected to https://login.example/)."},
           Case{FakeHttpResponse::json("[1,2]"), "Could not read Qobuz user profile."},
           Case{FakeHttpResponse{.status = 200, .headers = {}, .body = "<html>"},
                "Could not read Qobuz user profile."},
       }) {
    service_.http().enqueue("GET", FakeQobuzService::path("user/get"), c.reply);
    const std::size_t before = service_.http().requests().size();
    EXPECT_EQ(messageOf([&] { read(); }), c.message);
    // One more request means that only the profile was asked for and that no list request was sent
    // after it.
    EXPECT_EQ(service_.http().requests().size(), before + 1) << c.message;
  }
}

TEST_F(QobuzConnectorTest, MergesFavouritesAndPlaylistSongsIntoOneListOfSongs) {
  const std::string fav = std::to_string(FakeQobuzService::fixtureID(0));
  const std::string other = std::to_string(FakeQobuzService::fixtureID(1));
  service_.favorite(FakeQobuzService::fixtureID(0));
  // The song order is second, first, second, so this one playlist tests both that order is kept
  // and that repeats survive.
  service_.addPlaylist({.id = 77,
                        .name = "Twice",
                        .description = "d",
                        .isPublic = true,
                        .trackIDs = {FakeQobuzService::fixtureID(1), FakeQobuzService::fixtureID(0),
                                     FakeQobuzService::fixtureID(1)}});
  service_.addPlaylist({.id = 78, .name = "Again", .trackIDs = {FakeQobuzService::fixtureID(1)}});
  const PlatformSnapshot snapshot = read();

  // Three sources name two different songs, and each is listed once by its native ID. Favourites
  // come first and carry both flags. A song known only from playlists has neither flag, since
  // being in a playlist does not put it in the library.
  ASSERT_EQ(snapshot.tracks.size(), 2u);
  EXPECT_EQ(snapshot.tracks[0].nativeID, fav);
  EXPECT_TRUE(snapshot.tracks[0].inLibrary && snapshot.tracks[0].isFavorite);
  EXPECT_EQ(snapshot.tracks[1].nativeID, other);
  EXPECT_FALSE(snapshot.tracks[1].inLibrary || snapshot.tracks[1].isFavorite);
  // The service gives lengths in whole seconds, so the fixture's value is cut down by integer
  // division before comparing. A length of 215,500 ms, for example, would come back as 215,000.
  EXPECT_EQ(snapshot.tracks[0].durationMs, song_fixture::kSongs[0].durationMs / 1000 * 1000);

  ASSERT_EQ(snapshot.playlists.size(), 2u);
  const PlatformPlaylistSnapshot& twice = snapshot.playlists[0];
  EXPECT_EQ(twice.nativeID, "77");
  EXPECT_EQ(twice.summary, "d");
  EXPECT_THAT(twice.trackNativeIDs, ElementsAre(other, fav, other));
  EXPECT_EQ(twice.isPublic, true);
  EXPECT_EQ(twice.isCollaborative, false);
  EXPECT_EQ(twice.artworkURL, std::nullopt);
  EXPECT_TRUE(twice.isOwned);
  EXPECT_EQ(twice.updatedAt, kNow);
}

TEST_F(QobuzConnectorTest, ReadsPlaylistEntriesByKindOfEachMember) {
  // Five raw entries match the total of 5, so the listing ends here although two of them are
  // dropped: the null and the one without a name. In the last playlist the total of 2 is likewise
  // met by raw entries, not by the single readable song.
  service_.http().enqueue("GET", FakeQobuzService::path("playlist/getUserPlaylists"),
                          FakeHttpResponse::json(R"({"playlists":{"total":5,"items":[
        {"id":1,"description":5,"tracks":{"items":[]}},
        {"id":2,"name":"Bare","tracks":{"items":[]}},
        null,
        {"id":"3","name":"Art","images300":["https://img/1","https://img/2"],"is_public":"yes",
         "tracks":{"total":0,"items":[]}},
        {"id":4,"name":"Mixed art","images300":["https://img/1",5],
         "tracks":{"total":2,"items":[{"id":1001,"title":"T"},null,{"id":1002}]}}
      ]}})"));
  const PlatformSnapshot snapshot = read();
  ASSERT_EQ(snapshot.playlists.size(), 3u);
  EXPECT_EQ(snapshot.playlists[0].name, "Bare");
  EXPECT_EQ(snapshot.playlists[0].summary, "");
  // Absent and wrongly typed values, such as "yes" further down, both mean unknown, which is kept
  // apart from false.
  EXPECT_EQ(snapshot.playlists[0].isPublic, std::nullopt);
  EXPECT_FALSE(snapshot.playlists[0].isOwned);  // no owner named
  EXPECT_TRUE(snapshot.playlists[0].trackNativeIDs.empty());
  EXPECT_EQ(snapshot.playlists[1].nativeID, "3");
  // The first image is used, but only if the whole array holds strings. The number in the last
  // playlist's array leaves that playlist without artwork, although its first entry is a usable
  // address.
  EXPECT_EQ(snapshot.playlists[1].artworkURL, "https://img/1");
  EXPECT_EQ(snapshot.playlists[1].isPublic, std::nullopt);
  EXPECT_EQ(snapshot.playlists[2].artworkURL, std::nullopt);
  // The null and the entry without a title are skipped alone.
  EXPECT_THAT(snapshot.playlists[2].trackNativeIDs, ElementsAre("1001"));
  // Every listing embeds its songs in full, so no playlist is asked for again.
  EXPECT_TRUE(service_.requests("GET", "playlist/get").empty());
}

TEST_F(QobuzConnectorTest, PlaylistsWithoutTheirSongsAreReadFromPlaylistGetByOffset) {
  // The fake returns at most two entries a page whatever limit is asked for, so a reader that
  // stepped by its own limit of 500 would miss songs.
  service_.setPageCap(2);
  std::vector<std::int64_t> five;
  for (std::size_t i = 0; i < 5; ++i)
    five.push_back(FakeQobuzService::fixtureID(i));
  const std::int64_t mine = service_.addPlaylist({.name = "Mine", .trackIDs = five});
  service_.addPlaylist({.name = "Theirs", .trackIDs = {five[0]}, .ownerID = 777});
  const PlatformSnapshot snapshot = read();

  ASSERT_EQ(snapshot.playlists.size(), 2u);
  EXPECT_EQ(snapshot.playlists[0].trackNativeIDs.size(), 5u);
  EXPECT_EQ(snapshot.playlists[0].trackNativeIDs.back(), "1005");
  EXPECT_TRUE(snapshot.playlists[0].isOwned);
  EXPECT_THAT(snapshot.playlists[1].trackNativeIDs, ElementsAre("1001"));
  EXPECT_FALSE(snapshot.playlists[1].isOwned);
  // The second playlist's only song is also in the first, so six playlist entries give five songs.
  EXPECT_EQ(snapshot.tracks.size(), 5u);

  std::vector<std::vector<std::pair<std::string, std::string>>> pages;
  for (const RecordedHttpRequest& request : service_.requests("GET", "playlist/get"))
    pages.push_back(request.queryItems());
  const std::string id = std::to_string(mine);
  // The offset grows by the number of entries received: 2, 2 and 1 songs lead to offsets of none,
  // 2 and 4. The first page leaves the offset out. The other playlist is complete after one page
  // and causes no second request.
  EXPECT_THAT(
      pages,
      ElementsAre(ElementsAre(Pair("playlist_id", id), Pair("extra", "tracks"), Pair("limit", "500")),
                  ElementsAre(Pair("playlist_id", id), Pair("extra", "tracks"), Pair("limit", "500"),
                              Pair("offset", "2")),
                  ElementsAre(Pair("playlist_id", id), Pair("extra", "tracks"), Pair("limit", "500"),
                              Pair("offset", "4")),
                  ElementsAre(Pair("playlist_id", Ne(id)), Pair("extra", "tracks"), Pair("limit", "500"))));

  // A listing that embeds only part of a playlist's songs is not taken for all of them.
  service_.http().enqueue(
      "GET", FakeQobuzService::path("playlist/getUserPlaylists"),
      FakeHttpResponse::json(R"({"playlists":{"total":1,"items":[{"id":)" + id +
                             R"(,"name":"Mine","tracks":{"total":5,"items":[{"id":1001,"title":"T"}]}}]}})"));
  const std::size_t before = service_.requests("GET", "playlist/get").size();
  EXPECT_EQ(read().playlists.at(0).trackNativeIDs.size(), 5u);
  // Three requests mean that the songs are read again from the start, at 0, 2 and 4. Continuing
  // after the one embedded song would have taken only two.
  EXPECT_EQ(service_.requests("GET", "playlist/get").size(), before + 3);
}

TEST_F(QobuzConnectorTest, ALaterPageThatCannotBeReadFailsTheWholeRead) {
  // With one entry a page, both lists and the songs of "Road Trip" need a second page, so each has
  // a later page that can fail.
  service_.setPageCap(1);
  service_.favorite(FakeQobuzService::fixtureID(0));
  service_.favorite(FakeQobuzService::fixtureID(1));
  service_.addPlaylist({.name = "One"});
  service_.addPlaylist(
      {.name = "Road Trip", .trackIDs = {FakeQobuzService::fixtureID(2), FakeQobuzService::fixtureID(3)}});
  // Proves that this set-up can be read in full, so the errors below come from the replaced pages
  // alone.
  ASSERT_EQ(read().playlists.size(), 2u);

  struct Failure {
    FakeHttpResponse reply;
    std::string reason;
    std::optional<int> status;
  };
  // The three kinds are an HTTP error, a body that is not JSON, and a 200 reply whose JSON reports
  // an error itself. In the last, the service's own message becomes the reason. The status is set
  // only for the HTTP error, because the other two arrived with a successful one.
  const Failure failures[] = {
      {FakeHttpResponse::json(R"({"status":"error","code":500,"message":"Internal"})", 500),
       "Qobuz API error (HTTP 500)", 500},
      {FakeHttpResponse{.status = 200, .headers = {}, .body = "<html>"}, "the reply is not JSON", {}},
      {FakeHttpResponse::json(R"({"status":"error","code":400,"message":"Invalid offset"})"),
       "Invalid offset",
       {}},
  };
  const std::pair<std::string, std::string> lists[] = {
      {"favorite/getUserFavorites", "favorites"},
      {"playlist/getUserPlaylists", "playlists"},
      {"playlist/get", "the songs of playlist “Road Trip”"},
  };
  // Each list is paired with each failure, nine reads in all. The message has to name the list
  // that broke, down to the playlist's title, and a partial snapshot is not accepted in place of
  // the error.
  for (const auto& [endpoint, list] : lists) {
    for (const Failure& failure : failures) {
      service_.replacePage(FakeQobuzService::path(endpoint), 1, failure.reply);
      try {
        read();
        ADD_FAILURE() << "no error for " << list;
      } catch (const IncompleteReadError& error) {
        EXPECT_EQ(error.message(), "Qobuz could not be read completely: " + list + ": " + failure.reason +
                                       ". Nothing was changed; try again.");
        EXPECT_EQ(error.status(), failure.status) << error.message();
      }
    }
  }
}

TEST_F(QobuzConnectorTest, AListLongerThanThePageBoundFailsTheRead) {
  // A second connector on the same keychain and service, limited to two pages. With one entry a
  // page, two favourites fill the bound exactly and still pass; the third needs another page and
  // fails the read instead of being silently left out.
  QobuzConnector bounded(keychain_, environment(2));
  service_.setPageCap(1);
  service_.favorite(FakeQobuzService::fixtureID(0));
  service_.favorite(FakeQobuzService::fixtureID(1));
  EXPECT_EQ(bounded.fetchSnapshot({}, {}).tracks.size(), 2u);
  service_.favorite(FakeQobuzService::fixtureID(2));
  EXPECT_EQ(messageOf([&] { bounded.fetchSnapshot({}, {}); }),
            "Qobuz listed more than 2 pages of favorites; reading stopped.");
}

TEST_F(QobuzConnectorTest, ReadsEveryListToItsEndByOffset) {
  // Five favourites in pages of two take three requests, and three playlists take two. A reader
  // that stopped after the first page would return two of each.
  service_.setPageCap(2);
  for (std::size_t i = 0; i < 5; ++i)
    service_.favorite(FakeQobuzService::fixtureID(i));
  for (int i = 0; i < 3; ++i)
    service_.addPlaylist({.name = "P" + std::to_string(i)});
  const PlatformSnapshot snapshot = read();
  EXPECT_EQ(snapshot.tracks.size(), 5u);
  EXPECT_EQ(snapshot.playlists.size(), 3u);

  std::vector<std::vector<std::pair<std::string, std::string>>> favoritePages;
  for (const RecordedHttpRequest& request : service_.requests("GET", "favorite/getUserFavorites"))
    favoritePages.push_back(request.queryItems());
  EXPECT_THAT(favoritePages,
              ElementsAre(ElementsAre(Pair("type", "tracks"), Pair("limit", "500")),
                          ElementsAre(Pair("type", "tracks"), Pair("limit", "500"), Pair("offset", "2")),
                          ElementsAre(Pair("type", "tracks"), Pair("limit", "500"), Pair("offset", "4"))));
  EXPECT_THAT(service_.requests("GET", "playlist/getUserPlaylists").at(0).queryItems(),
              ElementsAre(Pair("limit", "200"), Pair("extra", "tracks")));
  EXPECT_EQ(service_.requests("GET", "playlist/getUserPlaylists").size(), 2u);

  // A favourites page with a null among its songs loses only the null.
  service_.http().enqueue("GET", FakeQobuzService::path("favorite/getUserFavorites"),
                          FakeHttpResponse::json(R"({"tracks":{"total":3,"items":[
        {"id":1,"title":"A"},null,{"id":2,"title":"B"}]}})"));
  // The null still counts towards the total of 3, so the list is complete with two songs and no
  // further page is needed.
  EXPECT_EQ(read().tracks.size(), 2u);
}

TEST_F(QobuzConnectorTest, AFailedListFailsTheReadAndCancellationEndsIt) {
  service_.favorite(FakeQobuzService::fixtureID(0));
  service_.addPlaylist({.name = "Mix"});
  service_.http().enqueue("GET", FakeQobuzService::path("favorite/getUserFavorites"),
                          FakeHttpResponse::json("{}", 500));
  EXPECT_EQ(messageOf([&] { read(); }),
            "Qobuz could not be read completely: favorites: Qobuz API error (HTTP 500). Nothing was changed; "
            "try again.");
  // An empty array is valid JSON but not the expected object. It must be reported as a failure and
  // not taken for a user without playlists.
  service_.http().enqueue("GET", FakeQobuzService::path("playlist/getUserPlaylists"),
                          FakeHttpResponse::json("[]"));
  EXPECT_EQ(messageOf([&] { read(); }),
            "Qobuz could not be read completely: playlists: the reply is not a JSON object. Nothing was "
            "changed; try again.");

  // The stop comes while the favourites are on their way: the read ends instead of returning less.
  std::stop_source stop;
  // The reply is held back, so the read is still waiting for it when the stop arrives.
  service_.http().enqueue("GET", FakeQobuzService::path("favorite/getUserFavorites"),
                          FakeHttpResponse{.status = 200, .headers = {}, .body = "{}", .hold = true});
  const std::size_t sentBefore = service_.http().requests().size();
  std::thread stopper([&] {
    // Waits for two more requests, the profile and then the favourites, so the stop cannot come
    // before the favourites request has been sent.
    service_.http().waitForRequests(sentBefore + 2);
    stop.request_stop();
  });
  // The non-fatal form is needed: a fatal assertion would leave the test on failure with the
  // thread still joinable, and destroying it then ends the whole process.
  EXPECT_THROW(connector_.fetchSnapshot({}, stop.get_token()), CancellationError);
  stopper.join();
  // The held reply is let go only now, so the read above must have ended without receiving it.
  service_.http().releaseHeldReplies();
}

TEST_F(QobuzConnectorTest, SearchesSendTheQueryAsGivenAndMatchOneSong) {
  // The query keeps its outer spaces, and a limit of 0 is still sent to the service instead of
  // being answered locally.
  EXPECT_TRUE(connector_.searchCandidates("  Amber Harbor ", 0, {}, {}).empty());
  EXPECT_THAT(service_.requests("GET", "track/search").back().queryItems(),
              ElementsAre(Pair("query", "  Amber Harbor "), Pair("limit", "0")));
  const std::vector<PlatformTrackSnapshot> found = connector_.searchCandidates("amber harbor", 5, {}, {});
  ASSERT_EQ(found.size(), 1u);
  // Search hits are marked as in the library but not as favourites, since the search does not look
  // up the user's own list.
  EXPECT_TRUE(found[0].inLibrary);
  EXPECT_FALSE(found[0].isFavorite);

  // A successful status with an unreadable body counts as no hits, whereas an HTTP error status
  // makes the same call throw.
  service_.http().enqueue("GET", "/api.json/0.2/track/search",
                          FakeHttpResponse{.status = 200, .headers = {}, .body = "<html>"});
  EXPECT_TRUE(connector_.searchCandidates("x", 3, {}, {}).empty());

  const TrackMatcher matcher(2000);
  const song_fixture::FixtureSong& song = song_fixture::kSongs[0];
  Track track{.id = "lib",
              .title = std::string(song.title),
              .artist = std::string(song.artist),
              .durationMs = song.durationMs,
              .isFavorite = true};
  const std::optional<PlatformTrackRef> ref = connector_.searchTrack(track, {}, matcher, {});
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->nativeID, "1001");
  EXPECT_EQ(ref->uri, "https://play.qobuz.com/track/1001");
  // The hit itself is not a favourite, so this flag is carried over from the library track that
  // was searched for.
  EXPECT_TRUE(ref->isFavorite);
  EXPECT_EQ(ref->matchedAt, kNow);
  // The query puts the artist before the title, and ten candidates are requested for the matcher
  // to choose from.
  EXPECT_THAT(service_.requests("GET", "track/search").back().queryItems(),
              ElementsAre(Pair("query", "Lena Brook Amber Harbor"), Pair("limit", "10")));

  // Blank fields are replaced by placeholder words before searching, and a title of one space
  // counts as blank. The request is still sent, and finding no match gives an empty result, not an
  // error.
  EXPECT_EQ(connector_.searchTrack(Track{.id = "blank", .title = " ", .artist = ""}, {}, matcher, {}),
            std::nullopt);
  EXPECT_EQ(service_.requests("GET", "track/search").back().queryValue("query"),
            "Unknown Artist Untitled Track");
}

}  // namespace MERVANE_TEST_FILE_ID
