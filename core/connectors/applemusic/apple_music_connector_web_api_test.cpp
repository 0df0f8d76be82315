/*
 * Drives the connector's catalogue search, track matching, ratings and library additions against a
 * fake Apple Music service, with a simulated Music app beside it as the local source. The settings
 * switch and the stored tokens decide whether searchCandidates asks the catalogue, and an empty or
 * unusable answer sends it on to the local songs. searchTrack goes the other way, trying the local
 * library before the catalogue. Tests therefore check the result together with the recorded
 * requests and the number of script runs, which show which source was used. Both records grow
 * throughout a test, so loops compare them with the value taken before.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/connectors/http_client.h"
#include "core/connectors/keychain_accounts.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_apple_music_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/music_app_simulator.h"
#include "tests/support/music_app_library.h"
#include "tests/support/temporary_folder.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::musicAppLibrary;
using test::musicAppSong;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The clock handed to each connector returns this time, so matchedAt in a result can be compared
// exactly.
const Date kMatchedAt{std::chrono::seconds{1'750'000'000}};
// Local songs carry persistent IDs, while songs of the fake service get theirs from catalogID, so
// the id in a result tells which source it came from.
const std::string kLocalNorthern = "00000000000000A1";
const std::string kLocalHarbour = "00000000000000B2";
const std::string kLocalOther = "00000000000000C3";

std::string catalogID(int number) {
  return FakeAppleMusicService::catalogID(number);
}

// Keeps the order of the results, so the comparisons check the order as well as the set.
std::vector<std::string> idsOf(const std::vector<PlatformTrackSnapshot>& tracks) {
  std::vector<std::string> ids;
  for (const PlatformTrackSnapshot& track : tracks)
    ids.push_back(track.nativeID);
  return ids;
}

// Returns "(no error)" when the call completes, so one expected message covers success as well as
// failure. Other exception types pass through to the test.
std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const MervaneError& error) {
    return error.message();
  }
  return "(no error)";
}

// For replies that FakeHttpResponse::json does not suit: a body that is not JSON, and a redirect
// with its Location header.
FakeHttpResponse reply(int status, std::string body, std::vector<HttpHeader> headers = {}) {
  FakeHttpResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

// A client that never reaches a service.
class UnreachableHttpClient final : public HttpClient {
 public:
  // Throws where a reply would be returned. This is what sets a failed connection apart from a
  // status such as 500: there is no answer to judge, and the connector is not expected to fall
  // back.
  HttpResponse send(const HttpRequest&, std::stop_token) override {
    throw HttpTransportError(HttpTransportError::Kind::cannotConnect, "Could not connect to the service.");
  }
};

class AppleMusicWebAPITest : public ::testing::Test {
 protected:
  // The switch is on from the start, so a test reaches the catalogue as soon as it stores both
  // tokens.
  AppleMusicWebAPITest() { settings_.appleMusicUseWebAPI = true; }

  // Three local songs: a copy of fixture song 1 with its favourite mark, one of song 2, and one the
  // catalogue does not know.
  static boost::json::object localLibrary() {
    // Durations are given in seconds here and in milliseconds in a Track: 215.0 stands for the
    // 215000 that the local copy test asks for.
    return musicAppLibrary(
        "1111222233334444",
        {musicAppSong(kLocalNorthern, "Northern Lights",
                      {{"artist", "Aurora Lane"},
                       {"album", "Polar Nights"},
                       {"duration", 215.0},
                       {"favorited", true}}),
         musicAppSong(kLocalHarbour, "Harbour Song",
                      {{"artist", "Aurora Lane"}, {"album", "Polar Nights"}, {"duration", 187.5}}),
         musicAppSong(kLocalOther, "Backyard Tune",
                      {{"artist", "Nobody Known"}, {"album", "Home Demos"}, {"duration", 99.0}})},
        {kLocalNorthern, kLocalHarbour, kLocalOther}, {});
  }

  AppleMusicConnector connector(std::shared_ptr<HttpClient> client = sharedHttpClient()) const {
    // The base URL leads requests to the fake service, and the infinite rate asks for no pause
    // between them, so loops that send many are not slowed down. Each call builds a new connector,
    // and what persists between calls lives in the keychain, the service and the simulated app.
    return AppleMusicConnector(
        keychain_, app_.runnerPath(), std::make_shared<SystemMediaLibraryReader>(), [] { return kMatchedAt; },
        service_.baseURL(), std::move(client),
        std::make_shared<RequestRateLimiter>(std::numeric_limits<double>::infinity()));
  }

  // Goes around saveWebAPICredentials, which would refuse the empty user token that one of the
  // cases needs.
  void storeCredentials(const std::string& developerToken, const std::string& userToken) const {
    keychain_.setCodable(AppleMusicAPICredentials(developerToken, userToken), kAppleMusicAPIKeychainAccount);
  }

  // A running total for the whole test, so a loop has to compare it with the value taken before
  // the call.
  std::size_t scriptRuns() const { return app_.runs().size(); }

  test::TemporaryFolder folder_{"mervane-apple-web"};
  // Built from folder_, so it must be declared after it. Members are destroyed in reverse order,
  // which also lets the folder outlive the simulator.
  MusicAppSimulator app_{folder_.path(), localLibrary()};
  FakeAppleMusicService service_;
  std::shared_ptr<InMemoryKeychainBackend> backend_ = std::make_shared<InMemoryKeychainBackend>();
  KeychainStore keychain_{"com.mervane.test", backend_};
  AppleMusicAPICredentials credentials_{"dev-token", "user-token"};
  PlatformSettings settings_;
};

TEST_F(AppleMusicWebAPITest, ABlankQueryReadsNothingAndAsksNothing) {
  storeCredentials("dev-token", "user-token");
  // Tokens are stored and the switch is on, so the catalogue would be available. Being blank after
  // trimming ends the search before either source is tried.
  EXPECT_TRUE(connector().searchCandidates("  \n\t ", 12, settings_, {}).empty());
  EXPECT_EQ(scriptRuns(), 0u);
  EXPECT_TRUE(service_.http().requests().empty());
}

TEST_F(AppleMusicWebAPITest, CatalogueSongsComeWithOnlyTheTwoCredentialHeaders) {
  storeCredentials("dev-token", "user-token");
  // The query is trimmed but its letters are kept, so the term goes out as "northern LIGHTS", as
  // the recorded query items show.
  const std::vector<PlatformTrackSnapshot> found =
      connector().searchCandidates("  northern LIGHTS\n", 12, settings_, {});
  EXPECT_THAT(idsOf(found), ElementsAre(catalogID(1), catalogID(4)));
  EXPECT_EQ(scriptRuns(), 0u);

  const std::vector<RecordedHttpRequest> sent = service_.http().requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/catalog/us/search");
  EXPECT_EQ(sent[0].queryItems(), (std::vector<std::pair<std::string, std::string>>{
                                      {"types", "songs"}, {"limit", "12"}, {"term", "northern LIGHTS"}}));
  std::vector<HttpHeader> credentialHeaders;
  // Host names the fake service's own address and is no credential. Any other extra header would
  // stay in the list and fail the comparison below.
  for (const HttpHeader& header : sent[0].headers) {
    if (header.name != "Host") credentialHeaders.push_back(header);
  }
  EXPECT_EQ(credentialHeaders, (std::vector<HttpHeader>{{"Authorization", "Bearer dev-token"},
                                                        {"Music-User-Token", "user-token"}}));
  // Failure output of a test must not show the tokens.
  const std::string printed = ::testing::PrintToString(sent[0]);
  EXPECT_THAT(printed, Not(HasSubstr("dev-token")));
  EXPECT_THAT(printed, Not(HasSubstr("user-token")));
}

TEST_F(AppleMusicWebAPITest, LimitAndStorefrontShapeTheCatalogueRequestAndTheLocalFilter) {
  // Thirty local songs all holding the word "tune", none known to the catalogue.
  boost::json::array songs;
  std::vector<std::string> entries;
  for (int i = 0; i < 30; ++i) {
    // Sixteen hexadecimal digits and the closing NUL.
    char id[17];
    // Counts up from 0x100, so i = 29 gives 000000000000011D, and each song has an ID of its own.
    std::snprintf(id, sizeof id, "%016X", 0x100 + i);
    songs.push_back(musicAppSong(id, "Tune " + std::to_string(i), {{"artist", "Local"}}));
    entries.emplace_back(id);
  }
  // Has to come before the first search, since it replaces the three songs of the fixture.
  app_.writeLibrary(musicAppLibrary("1111222233334444", std::move(songs), entries, {}));
  storeCredentials("dev-token", "user-token");

  struct Case {
    std::int64_t limit;
    std::string storefront;
    std::string path;
    std::string catalogueLimit;
    std::size_t localSongs;
  };
  // The two sources bound the limit differently. The catalogue is asked for 1 to 20 songs, while
  // the local filter raises anything below 1 to 1 but does not stop at 20, so a limit of 50 asks
  // the catalogue for 20 and returns all 30 local songs. An empty storefront becomes us, and GB is
  // lowered to gb.
  const Case cases[] = {
      {0, "", "/v1/catalog/us/search", "1", 1},
      {-5, "us", "/v1/catalog/us/search", "1", 1},
      {12, "GB", "/v1/catalog/gb/search", "12", 12},
      {50, "gb", "/v1/catalog/gb/search", "20", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    settings_.appleMusicStorefront = c.storefront;
    const std::size_t before = service_.http().requests().size();
    // The catalogue has nothing for this word, so the songs counted here come from the local
    // filter, after exactly one request.
    EXPECT_EQ(connector().searchCandidates("tune", c.limit, settings_, {}).size(), c.localSongs);
    const std::vector<RecordedHttpRequest> sent = service_.http().requests();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().path, c.path);
    EXPECT_EQ(sent.back().queryValue("limit"), c.catalogueLimit);
  }
}

TEST_F(AppleMusicWebAPITest, ACatalogueAnswerListingMoreThanAskedKeepsToTheLimit) {
  storeCredentials("dev-token", "user-token");
  // One song without a name, which does not count, then a thousand.
  boost::json::array songs{boost::json::object{{"id", "nameless"}}};
  for (int i = 1; i <= 1000; ++i) {
    songs.push_back(
        boost::json::object{{"id", "c" + std::to_string(i)},
                            {"attributes", boost::json::object{{"name", "Song " + std::to_string(i)}}}});
  }
  const std::string body = boost::json::serialize(
      boost::json::object{{"results", boost::json::object{{"songs", boost::json::object{{"data", songs}}}}}});
  struct Case {
    std::int64_t limit;
    std::size_t kept;
  };
  // The limit is applied to the answer as well as to the request: 12 keeps c1 to c12, 0 is raised
  // to 1, and 50 is lowered to 20 although a thousand songs came back.
  for (const Case& c : {Case{12, 12}, Case{0, 1}, Case{50, 20}}) {
    SCOPED_TRACE(c.limit);
    service_.http().enqueue("GET", "/v1/catalog/us/search", FakeHttpResponse::json(body));
    std::vector<std::string> expected;
    // Starts at c1 because the nameless entry in front is dropped before counting. If it used up a
    // place, each list would be one song short.
    for (std::size_t i = 1; i <= c.kept; ++i)
      expected.push_back("c" + std::to_string(i));
    EXPECT_EQ(idsOf(connector().searchCandidates("song", c.limit, settings_, {})), expected);
  }
  // Songs from the catalogue settle the search, so the local library is not read.
  EXPECT_EQ(scriptRuns(), 0u);
}

TEST_F(AppleMusicWebAPITest, WithoutAUsableWebAPITheLocalFilterMatchesEveryWordAnywhere) {
  struct Case {
    std::string name;
    bool useWebAPI;
    std::optional<std::pair<std::string, std::string>> tokens;
  };
  // Either condition alone is enough to leave the catalogue out: the first case has good tokens
  // with the switch off, the other two have the switch on without a complete pair.
  const Case cases[] = {
      {"switched off", false, std::pair<std::string, std::string>{"dev-token", "user-token"}},
      {"no credentials", true, std::nullopt},
      {"empty user token", true, std::pair<std::string, std::string>{"dev-token", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the pair left by the previous case, so the case without credentials really starts
    // with none.
    keychain_.remove(kAppleMusicAPIKeychainAccount);
    if (c.tokens) storeCredentials(c.tokens->first, c.tokens->second);
    settings_.appleMusicUseWebAPI = c.useWebAPI;
    // One word in the album, one in the title, in either order, parts of longer words too.
    EXPECT_THAT(idsOf(connector().searchCandidates("polar HARB", 12, settings_, {})),
                ElementsAre(kLocalHarbour));
    // Two blanks in a row do not disturb the splitting into words.
    EXPECT_THAT(idsOf(connector().searchCandidates("harb  polar", 12, settings_, {})),
                ElementsAre(kLocalHarbour));
    EXPECT_THAT(idsOf(connector().searchCandidates("aurora", 12, settings_, {})),
                ElementsAre(kLocalNorthern, kLocalHarbour));
    // A tab inside the query is part of the word.
    EXPECT_TRUE(connector().searchCandidates("aurora\tlane", 12, settings_, {}).empty());
  }
  EXPECT_TRUE(service_.http().requests().empty());
}

TEST_F(AppleMusicWebAPITest, AnEmptyOrFailedCatalogueAnswerFallsBackButCredentialAndRateFaultsDoNot) {
  storeCredentials("dev-token", "user-token");
  const std::string route = "/v1/catalog/us/search";
  struct Case {
    std::string name;
    FakeHttpResponse reply;
    std::string error;  // empty: the local filter's songs
  };
  // An answer with nothing usable in it, whatever its status, sends the search to the local songs.
  // For 401, 403 and 429 the error goes to the caller instead, since a list of local songs would
  // hide an expired token or a rate limit.
  const Case cases[] = {
      {"500", FakeHttpResponse::json(R"({"errors":[]})", 500), ""},
      {"neither data nor results", FakeHttpResponse::json(R"({"meta":{}})"), ""},
      {"empty data", FakeHttpResponse::json(R"({"data":[]})"), ""},
      {"not JSON", reply(200, "<html>busy</html>"), ""},
      {"top level not an object", FakeHttpResponse::json(R"([{"id":"1"}])"), ""},
      {"data holds a non-object", FakeHttpResponse::json(R"({"data":[1]})"), ""},
      {"401", FakeHttpResponse::json("{}", 401),
       "Apple Music Cloud API credentials expired or unauthorized (HTTP 401)."},
      {"403", FakeHttpResponse::json("{}", 403),
       "Apple Music Cloud API credentials expired or unauthorized (HTTP 403)."},
      {"429", FakeHttpResponse::json("{}", 429),
       "Apple Music Cloud API rate limited (HTTP 429). Try again shortly."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The queued reply answers the next request on this route in place of the fake's own songs.
    service_.http().enqueue("GET", route, c.reply);
    const std::size_t runsBefore = scriptRuns();
    std::vector<PlatformTrackSnapshot> found;
    // The result is stored from inside the lambda because messageOf takes a call without a value.
    // It stays empty when the search throws.
    EXPECT_EQ(messageOf([&] { found = connector().searchCandidates("aurora", 12, settings_, {}); }),
              c.error.empty() ? "(no error)" : c.error);
    if (c.error.empty()) {
      EXPECT_THAT(idsOf(found), ElementsAre(kLocalNorthern, kLocalHarbour));
    } else {
      // An unchanged count shows that the local library was not read after such a fault.
      EXPECT_EQ(scriptRuns(), runsBefore);
    }
  }
}

TEST_F(AppleMusicWebAPITest, ATransportErrorPassesThroughWithoutTheLocalFilter) {
  storeCredentials("dev-token", "user-token");
  // Two local songs would match this word, and a 500 reply would have led to them. Without any
  // connection the caller gets the transport error instead.
  EXPECT_THROW(
      connector(std::make_shared<UnreachableHttpClient>()).searchCandidates("aurora", 12, settings_, {}),
      HttpTransportError);
  EXPECT_EQ(scriptRuns(), 0u);
}

TEST_F(AppleMusicWebAPITest, CatalogueResourcesAreReadLooselyFromEitherReplyShape) {
  // Two of the six entries survive. An id has to be a string and a name has to be present, so 2,
  // 3, the entry without an id and the numeric 4 are dropped. Optional fields of the wrong type
  // are merely left unset, as the text duration and the numeric isrc of entry 5 show.
  const std::string resources = R"([
      {"id":"1","attributes":{"name":"One","artistName":"Ann","albumName":"First","durationInMillis":1000,
                              "isrc":" usab1 ","url":"https://music.example/1","genreNames":["Pop"]}},
      {"id":"2","attributes":{"artistName":"No Name"}},
      {"id":"3","attributes":"text"},
      {"attributes":{"name":"No Id"}},
      {"id":4,"attributes":{"name":"Numeric Id"}},
      {"id":"5","attributes":{"name":"Five","durationInMillis":"1000","isrc":7,"artistName":null}}
    ])";
  // The ISRC " usab1 " comes out trimmed and in upper case. The null artist of entry 5 leaves the
  // field at its default, and catalogue songs are marked as in the library.
  const std::vector<PlatformTrackSnapshot> expected{
      {.nativeID = "1",
       .uri = "https://music.example/1",
       .title = "One",
       .artist = "Ann",
       .album = "First",
       .durationMs = 1000,
       .isrc = "USAB1",
       .inLibrary = true},
      {.nativeID = "5", .title = "Five", .inLibrary = true},
  };
  // Replies are queued by method and path, so the ISRC in this query has no influence on the
  // outcome.
  const std::string url = service_.baseURL() + "/v1/catalog/us/songs?filter%5Bisrc%5D=X";
  for (const std::string& body : std::vector<std::string>{
           R"({"data":)" + resources + "}", R"({"results":{"songs":{"data":)" + resources + "}}}"}) {
    service_.http().enqueue("GET", "/v1/catalog/us/songs", FakeHttpResponse::json(body));
    EXPECT_EQ(connector().fetchAppleMusicCatalogCandidates(url, credentials_, 10, {}), expected);
  }
}

TEST_F(AppleMusicWebAPITest, RatingSendsTheExactBodyOnPutAndNoneOnDelete) {
  const AppleMusicConnector music = connector();
  music.setAppleMusicWebRating(catalogID(3), true, credentials_, {});
  EXPECT_EQ(service_.ratedIDs(), (std::set<std::string>{catalogID(3)}));
  const RecordedHttpRequest put = service_.http().requests().back();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.path, "/v1/me/ratings/songs/" + catalogID(3));
  // Compared as text, so the order of the keys counts too.
  EXPECT_EQ(put.body, R"({"type":"rating","attributes":{"value":1}})");
  EXPECT_EQ(put.header("Content-Type"), "application/json");

  music.setAppleMusicWebRating(catalogID(3), false, credentials_, {});
  EXPECT_TRUE(service_.ratedIDs().empty());
  const RecordedHttpRequest removal = service_.http().requests().back();
  EXPECT_EQ(removal.method, "DELETE");
  EXPECT_EQ(removal.body, "");
  EXPECT_EQ(removal.header("Content-Type"), std::nullopt);
  // A request without a body may leave this header out or send 0, and both are accepted.
  EXPECT_EQ(removal.header("Content-Length").value_or("0"), "0");
}

TEST_F(AppleMusicWebAPITest, SongIdsStayInsideTheirPathSegment) {
  const AppleMusicConnector music = connector();
  EXPECT_EQ(messageOf([&] { music.setAppleMusicWebRating("a/../b", true, credentials_, {}); }),
            "Apple Music Web API rating failed (HTTP 404).");
  // The slashes go out as %2F, so the id remains one segment and the path still points at the
  // ratings route. The 404 is the fake's answer to an id it does not know.
  EXPECT_EQ(service_.http().requests().back().path, "/v1/me/ratings/songs/a%2F..%2Fb");

  const std::size_t sent = service_.http().requests().size();
  // Percent-encoding leaves dots as they are, so "." and ".." would be read as steps in the path,
  // and an empty id would leave no segment at all. They are refused up front, for additions too,
  // where one such id turns down the whole list although the other id is good.
  for (const std::string id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(messageOf([&] { music.setAppleMusicWebRating(id, true, credentials_, {}); }),
              "Invalid Apple Music identifier.");
    EXPECT_EQ(messageOf([&] {
                music.addCatalogSongsToAppleMusicLibrary({catalogID(1), id}, credentials_, {});
              }),
              "Invalid Apple Music identifier.");
  }
  EXPECT_EQ(service_.http().requests().size(), sent);
}

TEST_F(AppleMusicWebAPITest, AddingSongsSendsTheIdsAsOneQueryValueListAndRejectionsNameTheStatus) {
  const AppleMusicConnector music = connector();
  music.addCatalogSongsToAppleMusicLibrary({catalogID(2), catalogID(1), catalogID(2)}, credentials_, {});
  // Song 2 was sent twice but is listed once. The request itself keeps the repeat and the order,
  // as the query below shows.
  EXPECT_THAT(service_.libraryIDs(), ElementsAre(catalogID(2), catalogID(1)));
  const RecordedHttpRequest add = service_.http().requests().back();
  EXPECT_EQ(add.method, "POST");
  EXPECT_EQ(add.path, "/v1/me/library");
  // The brackets of the parameter name are encoded, while the commas between ids stay as they are.
  // A comma within an id therefore has to be written differently from a separator.
  EXPECT_EQ(add.query, "ids%5Bsongs%5D=" + catalogID(2) + "," + catalogID(1) + "," + catalogID(2));
  EXPECT_EQ(add.body, "");

  // An id with a comma or an ampersand cannot split the list or start another item.
  EXPECT_EQ(messageOf([&] { music.addCatalogSongsToAppleMusicLibrary({"x,y&z=1"}, credentials_, {}); }),
            "(no error)");
  EXPECT_EQ(service_.http().requests().back().query, "ids%5Bsongs%5D=x%2Cy%26z%3D1");

  struct Case {
    FakeHttpResponse reply;
    std::string message;
  };
  // The 301 is not followed: it counts as a rejection, and its target is named in the message so
  // the user can see where the request was sent on to.
  const Case cases[] = {
      {FakeHttpResponse::json("{}", 401), "Apple Music Web API rejected adding catalog songs (HTTP 401)."},
      {reply(301, "", {{"Location", "https://elsewhere.example/"}}),
       "Apple Music Web API rejected adding catalog songs (HTTP 301, redirected to "
       "https://elsewhere.example/)."},
      {FakeHttpResponse::json("{}", 500), "Apple Music Web API rejected adding catalog songs (HTTP 500)."},
  };
  for (const Case& c : cases) {
    service_.http().enqueue("POST", "/v1/me/library", c.reply);
    EXPECT_EQ(messageOf([&] { music.addCatalogSongsToAppleMusicLibrary({catalogID(3)}, credentials_, {}); }),
              c.message);
  }
  // Still the two songs from the first call: the odd id and the three rejected additions left no
  // entry.
  EXPECT_THAT(service_.libraryIDs(), ElementsAre(catalogID(2), catalogID(1)));
}

TEST_F(AppleMusicWebAPITest, SearchTrackPrefersTheLocalCopyWithoutAnyRequest) {
  storeCredentials("dev-token", "user-token");
  // It carries an ISRC, so a catalogue lookup would be possible. Title, artist and duration
  // already fit the local song, and that settles the search.
  const Track track{.id = "t1",
                    .title = "Northern Lights",
                    .artist = "Aurora Lane",
                    .durationMs = 215000,
                    .isrc = "USAB12400001"};
  const std::optional<PlatformTrackRef> ref =
      connector().searchTrack(track, settings_, TrackMatcher(2000), {});
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->nativeID, kLocalNorthern);
  // The local copy has neither a link nor an ISRC, and the ISRC of the track searched for is not
  // copied into the reference. The favourite mark below comes from the simulated library.
  EXPECT_EQ(ref->uri, std::nullopt);
  EXPECT_EQ(ref->isrc, std::nullopt);
  EXPECT_TRUE(ref->inLibrary);
  EXPECT_TRUE(ref->isFavorite);
  EXPECT_EQ(ref->matchedAt, kMatchedAt);
  EXPECT_TRUE(service_.http().requests().empty());
}

TEST_F(AppleMusicWebAPITest, SearchTrackFindsTheCatalogueCopyByISRCThenByText) {
  storeCredentials("dev-token", "user-token");
  settings_.appleMusicStorefront = "GB";
  const TrackMatcher matcher(2000);

  // The ISRC is in lower case on purpose. It is sent as written, while the reference carries the
  // catalogue's upper-case form.
  const Track byISRC{.id = "t3",
                     .title = "Glass & Steel",
                     .artist = "The Foundry",
                     .durationMs = 242000,
                     .isrc = "gbxy12400003"};
  const std::optional<PlatformTrackRef> found = connector().searchTrack(byISRC, settings_, matcher, {});
  ASSERT_TRUE(found);
  // The confidence is taken from the result itself, so this comparison says nothing about it. All
  // the other fields listed are fixed values.
  EXPECT_EQ(*found, (PlatformTrackRef{.platform = MusicPlatform::appleMusic,
                                      .nativeID = catalogID(3),
                                      .uri = "https://music.example/song/" + catalogID(3),
                                      .title = "Glass & Steel",
                                      .artist = "The Foundry",
                                      .album = "Alloy",
                                      .durationMs = 242000,
                                      .isrc = "GBXY12400003",
                                      .inLibrary = true,
                                      .isFavorite = false,
                                      .confidence = found->confidence,
                                      .matchedAt = kMatchedAt}));
  std::vector<RecordedHttpRequest> sent = service_.http().requests();
  // The local library has no such song, and a match by ISRC ends the search, so no text query
  // follows.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/catalog/gb/songs");
  EXPECT_EQ(sent[0].queryValue("filter[isrc]"), "gbxy12400003");

  // The ISRC lookup finds a song the matcher rejects, so the text search follows.
  service_.http().enqueue(
      "GET", "/v1/catalog/gb/songs",
      FakeHttpResponse::json(
          R"({"data":[{"id":"9","attributes":{"name":"Loud Ocean","artistName":"Other","durationInMillis":5000}}]})"));
  // The queued hit, Loud Ocean by Other at 5000 ms, differs from this track in title, artist and
  // length, so the matcher turns it down in spite of the ISRC lookup.
  const Track wrongISRC{.id = "t6",
                        .title = "Slow River",
                        .artist = "Delta Blue",
                        .durationMs = 301000,
                        .isrc = "USDB12400006"};
  const std::optional<PlatformTrackRef> byText = connector().searchTrack(wrongISRC, settings_, matcher, {});
  ASSERT_TRUE(byText);
  EXPECT_EQ(byText->nativeID, catalogID(6));
  sent = service_.http().requests();
  // One request from the first track, then the ISRC lookup and the text search for this one.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].path, "/v1/catalog/gb/search");
  // The term puts the artist before the title, and this search asks for 8 songs.
  EXPECT_EQ(sent[2].queryItems(),
            (std::vector<std::pair<std::string, std::string>>{
                {"types", "songs"}, {"limit", "8"}, {"term", "Delta Blue Slow River"}}));

  // Without artist and title the placeholders make the term; without an ISRC there is no lookup.
  const Track blank{.id = "t0", .title = " \n", .durationMs = 1000};
  EXPECT_EQ(connector().searchTrack(blank, settings_, matcher, {}), std::nullopt);
  sent = service_.http().requests();
  ASSERT_EQ(sent.size(), 4u);
  // A title made of a blank and a line feed counts as missing, just like the artist that was not
  // set.
  EXPECT_EQ(sent[3].queryValue("term"), "Unknown Artist Untitled Track");
}

TEST_F(AppleMusicWebAPITest, DotISRCsAreSearchedAsQueryValues) {
  storeCredentials("dev-token", "user-token");
  const TrackMatcher matcher(2000);
  // An ISRC travels as a query value, where dots have no special meaning, so it is sent as it is.
  // The same strings are refused as song ids because those become part of the path.
  for (const std::string isrc : {".", ".."}) {
    SCOPED_TRACE(isrc);
    const std::size_t before = service_.http().requests().size();
    const Track track{.id = "t9", .title = "Nowhere", .artist = "Nobody", .durationMs = 1000, .isrc = isrc};
    EXPECT_EQ(connector().searchTrack(track, settings_, matcher, {}), std::nullopt);
    const std::vector<RecordedHttpRequest> sent = service_.http().requests();
    // Two requests for each track: the ISRC lookup brings no match, so the text search follows,
    // and that finds nothing either.
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent[before].path, "/v1/catalog/us/songs");
    EXPECT_EQ(sent[before].queryValue("filter[isrc]"), isrc);
    EXPECT_EQ(sent[before + 1].path, "/v1/catalog/us/search");
  }
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
