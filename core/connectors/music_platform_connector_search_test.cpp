/*
 * Runs the candidate searches of three connectors against fake HTTP services and checks both the
 * limit each one sends and the song ids it returns. Every search function points a connector at
 * its fake, stores credentials in an in-memory keychain, queues one oversized reply, searches, and
 * then reads the recorded request back. The reply has to be queued before the search, and the
 * request can be read only after it. A single table-driven test runs these functions and compares
 * the outcome with ids generated by the same numbering.
 */
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connectors/deezer/deezer_connector.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/qobuz/qobuz_connector.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "tests/fakes/fake_deezer_service.h"
#include "tests/fakes/fake_qobuz_service.h"
#include "tests/fakes/fake_spotify_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/song_fixture.h"

using namespace mervane;

// The catalogue searches of the services whose replies may list more songs than were asked for: each keeps
// to its own limit rule whatever the reply lists.

namespace MERVANE_TEST_FILE_ID {

// Larger than each positive limit in the case table, so a result of this size means nothing was
// cut off.
constexpr std::size_t kListed = 1000;

// What one candidate search sent and found.
struct Searched {
  // Kept as the text of the query parameter; an absent parameter compares unequal to every
  // expected string.
  std::optional<std::string> sentLimit;
  std::vector<std::string> ids;
};

std::vector<std::string> idsOf(const std::vector<PlatformTrackSnapshot>& songs) {
  std::vector<std::string> ids;
  for (const PlatformTrackSnapshot& song : songs)
    ids.push_back(song.nativeID);
  return ids;
}

// The ids of the first `count` songs a reply lists, "<prefix><number>" from 1.
std::vector<std::string> listedIDs(const std::string& prefix, std::size_t count) {
  // With prefix "sp" and count 3 this gives sp1, sp2, sp3; with an empty prefix it gives 1, 2, 3.
  std::vector<std::string> ids;
  for (std::size_t i = 1; i <= count; ++i)
    ids.push_back(prefix + std::to_string(i));
  return ids;
}

// A list of kListed songs of the service after one entry its parser rejects (no title), the song objects
// made from `song` (fixture song index, id number from 1).
boost::json::array listing(boost::json::object rejected,
                           const std::function<boost::json::object(std::size_t, std::size_t)>& song) {
  // The rejected entry comes first so that cutting the reply before parsing would show: a limit of
  // 12 would then leave only 11 songs.
  boost::json::array items{std::move(rejected)};
  // The remainder keeps the index inside the fixture table, so its songs may repeat, while the
  // rising number gives every listed song its own id.
  for (std::size_t i = 1; i <= kListed; ++i)
    items.push_back(song(i % song_fixture::kSongs.size(), i));
  return items;
}

KeychainStore keychainWith(const std::string& record, std::string_view account) {
  // Each call gets a new backend, so no credential carries over from one search to the next.
  KeychainStore keychain("test-service", std::make_shared<InMemoryKeychainBackend>());
  keychain.set(record, account);
  return keychain;
}

Searched deezerSearch(std::int64_t limit) {
  FakeDeezerService service;
  DeezerConnector::Environment environment;
  environment.apiBaseURL = service.baseURL();
  const DeezerConnector connector(
      keychainWith(R"({"accessToken":"deezer-token"})", DeezerConnector::kKeychainAccount), environment);
  // The rejected entry shares id 1 with the first good song. Were it accepted, the ids would begin
  // 1, 1, 2 and the comparison would fail.
  const boost::json::array data =
      listing(boost::json::object{{"id", 1}}, [](std::size_t fixture, std::size_t number) {
        boost::json::object song = FakeDeezerService::trackObject(fixture);
        // Replaces the fixture's own id with a JSON number; the ids are compared as text, which is
        // why Deezer and Qobuz cases use an empty prefix.
        song["id"] = number;
        return song;
      });
  service.http().enqueue("GET", "/search",
                         FakeHttpResponse::json(boost::json::serialize(boost::json::object{{"data", data}})));
  const std::vector<PlatformTrackSnapshot> found = connector.searchCandidates("Amber Harbor", limit, {}, {});
  // Taking the last request relies on the search above having sent at least one.
  return {service.http().requests("GET", "/search").back().queryValue("limit"), idsOf(found)};
}

Searched qobuzSearch(std::int64_t limit) {
  FakeQobuzService service;
  QobuzConnector::Environment environment;
  environment.apiBaseURL = service.baseURL();
  const QobuzConnector connector(keychainWith(R"({"appID":"qobuz-app","userAuthToken":"qobuz-token"})",
                                              QobuzConnector::kKeychainAccount),
                                 environment);
  const boost::json::array items =
      listing(boost::json::object{{"id", 1}}, [](std::size_t fixture, std::size_t number) {
        boost::json::object song = FakeQobuzService::trackObject(fixture);
        song["id"] = number;
        return song;
      });
  // One string serves both to queue the reply and to look up the request, so the two cannot drift
  // apart.
  const std::string path = FakeQobuzService::path("track/search");
  service.http().enqueue("GET", path,
                         FakeHttpResponse::json(boost::json::serialize(
                             boost::json::object{{"tracks", boost::json::object{{"items", items}}}})));
  const std::vector<PlatformTrackSnapshot> found = connector.searchCandidates("Amber Harbor", limit, {}, {});
  return {service.http().requests("GET", path).back().queryValue("limit"), idsOf(found)};
}

Searched spotifySearch(std::int64_t limit) {
  FakeSpotifyService service;
  SpotifyConnector::Environment environment;
  // A single fake stands in for both the accounts host and the web API host.
  environment.accountsBaseURL = environment.webAPIBaseURL = service.baseURL();
  KeychainStore keychain("test-service", std::make_shared<InMemoryKeychainBackend>());
  // The tokens come from the fake's own accounts part, unlike the fixed records used for the other
  // two services.
  keychain.setCodable(service.accounts().issueTokens(), SpotifyConnector::kKeychainAccount);
  const SpotifyConnector connector(keychain, environment);
  PlatformSettings settings;
  settings.spotifyClientID = "spotify-client";
  const boost::json::array items =
      listing(boost::json::object{{"id", "sp0"}}, [](std::size_t fixture, std::size_t number) {
        const song_fixture::FixtureSong& song = song_fixture::kSongs[fixture];
        // Ids here are strings with a prefix, so the rejected entry "sp0" would stand out at the
        // front of the result if it were let through.
        return FakeSpotifyService::trackObject("sp" + std::to_string(number), std::string(song.title),
                                               std::string(song.artist), std::string(song.album),
                                               song.durationMs, std::string(song.isrc));
      });
  service.http().enqueue("GET", "/v1/search",
                         FakeHttpResponse::json(boost::json::serialize(
                             boost::json::object{{"tracks", boost::json::object{{"items", items}}}})));
  const std::vector<PlatformTrackSnapshot> found =
      connector.searchCandidates("Amber Harbor", limit, settings, {});
  return {service.http().requests("GET", "/v1/search").back().queryValue("limit"), idsOf(found)};
}

TEST(MusicPlatformConnectorSearch, CandidatesStopAtTheLimitHoweverManyTheReplyLists) {
  const struct {
    std::string service;
    std::function<Searched(std::int64_t)> search;
    std::string idPrefix;
    std::int64_t limit;
    // Listed apart from the limit because the two can differ: the Spotify rows expect 0 to go out
    // as 1 and 50 as 20.
    std::string sentLimit;
    // Also independent of the limit: for Deezer, 0 is sent unchanged and all 1000 good songs are
    // expected back.
    std::size_t kept;
  } cases[] = {
      {"Deezer", deezerSearch, "", 12, "12", 12},
      // A limit below 1 goes out as given and asks for no particular number.
      {"Deezer", deezerSearch, "", 0, "0", kListed},
      {"Qobuz", qobuzSearch, "", 12, "12", 12},
      {"Qobuz", qobuzSearch, "", -1, "-1", kListed},
      {"Spotify", spotifySearch, "sp", 12, "12", 12},
      {"Spotify", spotifySearch, "sp", 0, "1", 1},
      {"Spotify", spotifySearch, "sp", 50, "20", 20},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share the same two checks.
    SCOPED_TRACE(c.service + ", limit " + std::to_string(c.limit));
    const Searched searched = c.search(c.limit);
    EXPECT_EQ(searched.sentLimit, c.sentLimit);
    // The entry the parser rejects does not count: the songs kept are the first listed that parse.
    EXPECT_EQ(searched.ids, listedIDs(c.idPrefix, c.kept));
  }
}

}  // namespace MERVANE_TEST_FILE_ID
