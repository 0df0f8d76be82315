// The lengths, years and texts of songs as each service's reply parser reads them: a value out of range
// reads as none and a text is cut to what an editor takes, whatever the service sends.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/connectors/applemusic/music_app_replies.h"
#include "core/connectors/deezer/deezer_connector.h"
#include "core/connectors/qobuz/qobuz_connector.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "core/connectors/tidal/tidal_connector.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/connectors/youtubemusic/youtube_music_replies.h"
#include "core/model/text_bounds.h"
#include "tests/fakes/fake_deezer_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

// The longest length a song keeps, 24 hours: 24 * 60 * 60 * 1000. The bound itself is kept, and
// one step above it reads as none.
constexpr std::int64_t kDayMs = 86'400'000;

// A reply member as the service writes it, and the length (or year) a song keeps of it.
struct Case {
  // Pasted unchanged into a JSON text, so a row can hold a number at the edge of 64 bits or a text
  // such as PT24H; where the member is a string, the lambda that builds the reply adds the quotes.
  std::string sent;
  std::optional<std::int64_t> kept;
};

using Parse = std::function<std::optional<PlatformTrackSnapshot>(const std::string& sent)>;

// Both parse and as_object throw on text that is not a JSON object, so a badly built row fails its
// test instead of passing as a song without a length.
boost::json::object objectOf(const std::string& json) {
  return boost::json::parse(json).as_object();
}

// A row that expects no length compares with 0, which is how durationMs says it has none. The song
// must still be there: an unusable length may not cost the whole song. The ASSERT returns from
// this helper alone, so the services after it are still tested.
void expectLengths(const char* service, const Parse& parse, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::optional<PlatformTrackSnapshot> song = parse(c.sent);
    ASSERT_TRUE(song.has_value()) << service << " " << c.sent;
    EXPECT_EQ(song->durationMs, c.kept.value_or(0)) << service << " " << c.sent;
  }
}

// The year of a snapshot is optional, so it is compared directly, and a year of 0 would fail where
// none is expected.
void expectYears(const char* service, const Parse& parse, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::optional<PlatformTrackSnapshot> song = parse(c.sent);
    ASSERT_TRUE(song.has_value()) << service << " " << c.sent;
    EXPECT_EQ(song->year, c.kept) << service << " " << c.sent;
  }
}

// Whole milliseconds or years as JSON numbers.
const std::vector<Case> kNumbers = {
    {"-9223372036854775808", std::nullopt},
    {"-1", std::nullopt},
    {"0", std::nullopt},
    {"215000", 215000},
    {"86400000", kDayMs},
    {"86400001", std::nullopt},
    {"1000000000000000000", std::nullopt},
    {"9223372036854775807", std::nullopt},
};
// Whole seconds as JSON numbers.
const std::vector<Case> kSeconds = {
    {"-9223372036854775808", std::nullopt},
    {"-1", std::nullopt},
    {"0", std::nullopt},
    {"215", 215000},
    {"86400", kDayMs},
    {"86401", std::nullopt},
    {"1000000000000000", std::nullopt},
    {"1000000000000000000", std::nullopt},
};
// ISO 8601 durations.
const std::vector<Case> kISODurations = {
    {"PT0S", std::nullopt},
    {"PT3M35S", 215000},
    {"PT24H", kDayMs},
    {"PT24H0M1S", std::nullopt},
    {"PT1000000000000000S", std::nullopt},
    {"PT9223372036854775807S", std::nullopt},
    {"PT99999999999999999999H", std::nullopt},
};
// The years kept run from 1800 to 2100, both included; 1799 and 2101 are the nearest on either
// side that read as none.
const std::vector<Case> kYearNumbers = {
    {"-9223372036854775808", std::nullopt},
    {"-1", std::nullopt},
    {"0", std::nullopt},
    {"1799", std::nullopt},
    {"1800", 1800},
    {"2004", 2004},
    {"2100", 2100},
    {"2101", std::nullopt},
    {"1000000000000000000", std::nullopt},
};

TEST(ServiceSongValues, EveryServiceReadsLengthsBeyondADayOrBelowZeroAsNone) {
  // duration_ms is already in milliseconds, so 86400000 is kept as sent and 86400001 is the first
  // value dropped.
  expectLengths(
      "Spotify",
      [](const std::string& sent) {
        return SpotifyConnector::parseSpotifyTrack(
            objectOf(R"({"id":"s1","name":"T","duration_ms":)" + sent + "}"), true, false);
      },
      kNumbers);
  // Whole seconds become milliseconds: 215 gives 215000. Of the large rows, 10^15 seconds still
  // fit 64 bits after multiplying by 1000 while 10^18 do not, so a wrapped product must not come
  // out as a plausible length.
  expectLengths(
      "Deezer",
      [](const std::string& sent) {
        return DeezerConnector::parseDeezerTrack(objectOf(R"({"id":1,"title":"T","duration":)" + sent + "}"),
                                                 true, false);
      },
      kSeconds);
  expectLengths(
      "Qobuz",
      [](const std::string& sent) {
        return QobuzConnector::parseQobuzTrack(objectOf(R"({"id":1,"title":"T","duration":)" + sent + "}"),
                                               true, false);
      },
      kSeconds);
  // The duration is a quoted text here: PT3M35S is 3 * 60 + 35 = 215 seconds.
  // PT9223372036854775807S fits 64 bits as seconds but not as milliseconds, and the hours of
  // PT99999999999999999999H do not fit even as written.
  expectLengths(
      "Tidal",
      [](const std::string& sent) {
        return TidalConnector::parseTidalTrack(
            objectOf(R"({"id":"1","type":"tracks","attributes":{"title":"T","duration":")" + sent + R"("}})"),
            true, false);
      },
      kISODurations);
  expectLengths(
      "YouTube Data API",
      [](const std::string& sent) {
        return YouTubeMusicConnector::likedVideoSnapshot(
            objectOf(R"({"id":"v1","snippet":{"title":"A - T","categoryId":"10"},)"
                     R"("contentDetails":{"duration":")" +
                     sent + R"("}})"),
            "https://music.test");
      },
      kISODurations);
  // This reply carries the length as clock text in a fixed column, so its rows stand here:
  // 24:00:00 is 86400 seconds and is kept, one second more is not, and a length with a minus sign
  // reads as none.
  expectLengths(
      "YouTube Music session",
      [](const std::string& sent) {
        return parseResponsiveItem(
            objectOf(
                R"({"playlistItemData":{"videoId":"v1"},"flexColumns":[)"
                R"({"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":[{"text":"T"}]}}}],)"
                R"("fixedColumns":[{"musicResponsiveListItemFixedColumnRenderer":{"text":{"runs":[{"text":")" +
                sent + R"("}]}}}]})"),
            "https://music.test", true, false);
      },
      {{"3:35", 215000},
       {"24:00:00", kDayMs},
       {"24:00:01", std::nullopt},
       {"-1:00", std::nullopt},
       {"999999999999:00:00", std::nullopt}});
  // The same number goes in as length and as year. No row of kNumbers lies between 1800 and 2100,
  // so an unusable year has to leave the song and its length in place.
  const Parse musicApp = [](const std::string& sent) -> std::optional<PlatformTrackSnapshot> {
    const PlatformSnapshot read = parseMusicAppLibraryOutput(
        R"({"tracks":[{"nativeID":"0000000000000001","durationMs":)" + sent + R"(,"year":)" + sent + "}]}",
        {});
    // An absent result makes the helper's ASSERT fail, so a song dropped for its values is not
    // mistaken for one without a length.
    if (read.tracks.size() != 1) return std::nullopt;
    return read.tracks.front();
  };
  expectLengths("Music app", musicApp, kNumbers);
}

TEST(ServiceSongValues, EveryServiceThatSendsAYearReadsOneOutOfRangeAsNone) {
  // The release date is a text whose leading part is the year: 2004-05-01 gives 2004, and 1800
  // alone is enough. The years 0000 and 9999 are well formed but out of range.
  expectYears("Spotify",
              [](const std::string& sent) {
                return SpotifyConnector::parseSpotifyTrack(
                    objectOf(R"({"id":"s1","name":"T","album":{"release_date":")" + sent + R"("}})"), true,
                    false);
              },
              {{"0000-01-01", std::nullopt},
               {"1799", std::nullopt},
               {"1800", 1800},
               {"2004-05-01", 2004},
               {"2100", 2100},
               {"2101", std::nullopt},
               {"9999-12-31", std::nullopt}});
  // The year is a JSON number here, and durationMs is left out so that the year is read on its
  // own.
  expectYears(
      "Music app",
      [](const std::string& sent) -> std::optional<PlatformTrackSnapshot> {
        const PlatformSnapshot read = parseMusicAppLibraryOutput(
            R"({"tracks":[{"nativeID":"0000000000000001","year":)" + sent + "}]}", {});
        if (read.tracks.size() != 1) return std::nullopt;
        return read.tracks.front();
      },
      kYearNumbers);
}

// A whole read, reply to snapshot: the favourites of a fake Deezer account whose songs carry the lengths.
TEST(ServiceSongValues, AReadSnapshotKeepsNoLengthOutOfRange) {
  FakeDeezerService service;
  // The seconds the service sends, then the milliseconds the snapshot must hold, 0 for none.
  const std::vector<std::pair<std::int64_t, std::int64_t>> lengths = {{INT64_MIN, 0},
                                                                      {-1, 0},
                                                                      {0, 0},
                                                                      {215, 215000},
                                                                      {86400, kDayMs},
                                                                      {86401, 0},
                                                                      {1'000'000'000'000'000, 0}};
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    boost::json::object song = FakeDeezerService::trackObject(i);
    // Set before the song moves into the catalogue. The index into lengths also picks the fixture
    // id, by which the loop below finds the song again.
    song["duration"] = lengths[i].first;
    service.addToCatalog(std::move(song));
    service.favorite(FakeDeezerService::fixtureID(i));
  }
  KeychainStore keychain("test-service", std::make_shared<InMemoryKeychainBackend>());
  keychain.set(R"({"accessToken":"deezer-token"})", DeezerConnector::kKeychainAccount);
  // The limiter's clock stands at zero and its sleeper returns at once, so the read goes through
  // the limiter without real waiting.
  const DeezerConnector connector(
      keychain,
      DeezerConnector::Environment{.apiBaseURL = service.baseURL(),
                                   .rateLimiter = std::make_shared<RequestRateLimiter>(
                                       DeezerConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
                                       [](std::uint64_t, std::stop_token) { return true; })});
  const PlatformSnapshot snapshot = connector.fetchSnapshot({}, {});
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const std::string id = std::to_string(FakeDeezerService::fixtureID(i));
    // Looked up by id, so the order of the snapshot does not matter, and asserted present before
    // it is read, since a bad length must not remove the song.
    const auto song = std::find_if(snapshot.tracks.begin(), snapshot.tracks.end(),
                                   [&](const PlatformTrackSnapshot& track) { return track.nativeID == id; });
    ASSERT_NE(song, snapshot.tracks.end()) << id;
    EXPECT_EQ(song->durationMs, lengths[i].second) << lengths[i].first;
  }
}

// A whole read of a fake Deezer account whose favourite, also in a playlist, and whose playlist have texts
// a mebibyte long: the read keeps no more of each than an editor takes, and counts each text cut once.
TEST(ServiceSongValues, AReadSnapshotKeepsNoTextLongerThanTheEditorsTake) {
  // 1 << 20 is 1048576 characters. They are ASCII, one byte each, so the expected text is exactly
  // the first kMostTextCharacters of them.
  const std::string longText(std::size_t{1} << 20, 'x');
  const std::string kept(kMostTextCharacters, 'x');
  FakeDeezerService service;
  boost::json::object song = FakeDeezerService::trackObject(0);
  song["title"] = longText;
  song["artist"].as_object()["name"] = longText;
  song["album"].as_object()["title"] = longText;
  service.addToCatalog(song);
  service.favorite(FakeDeezerService::fixtureID(0));
  // The playlist names the long song again, so the read meets it both as a favourite and here;
  // this test sets no long text on the second song.
  service.addPlaylist(
      FakeDeezerPlaylist{.id = 7001,
                         .title = longText,
                         .description = longText,
                         .trackIDs = {FakeDeezerService::fixtureID(0), FakeDeezerService::fixtureID(1)}});
  KeychainStore keychain("test-service", std::make_shared<InMemoryKeychainBackend>());
  keychain.set(R"({"accessToken":"deezer-token"})", DeezerConnector::kKeychainAccount);
  const DeezerConnector connector(
      keychain,
      DeezerConnector::Environment{.apiBaseURL = service.baseURL(),
                                   .rateLimiter = std::make_shared<RequestRateLimiter>(
                                       DeezerConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
                                       [](std::uint64_t, std::stop_token) { return true; })});

  const BoundedSnapshot read = connector.readSnapshot({}, {});
  const std::string id = std::to_string(FakeDeezerService::fixtureID(0));
  const auto found = std::find_if(read.snapshot.tracks.begin(), read.snapshot.tracks.end(),
                                  [&](const PlatformTrackSnapshot& track) { return track.nativeID == id; });
  ASSERT_NE(found, read.snapshot.tracks.end());
  EXPECT_EQ(found->title, kept);
  EXPECT_EQ(found->artist, kept);
  EXPECT_EQ(found->album, kept);
  // Meeting the song in the playlist as well must not lose its favourite mark.
  EXPECT_TRUE(found->isFavorite);
  const auto playlist = std::find_if(read.snapshot.playlists.begin(), read.snapshot.playlists.end(),
                                     [](const PlatformPlaylistSnapshot& p) { return p.nativeID == "7001"; });
  ASSERT_NE(playlist, read.snapshot.playlists.end());
  EXPECT_EQ(playlist->name, kept);
  EXPECT_EQ(playlist->summary, kept);
  // Cutting the playlist's texts leaves its list of songs whole.
  EXPECT_EQ(playlist->trackNativeIDs.size(), 2u);
  // The song's three texts once, though the read met it twice, and the playlist's two.
  EXPECT_EQ(read.shortenedTexts, 5);
}

}  // namespace MERVANE_TEST_FILE_ID
