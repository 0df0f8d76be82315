/*
 * Checks the portable playlist records from three sides: the names of the file formats, the making
 * of an entry from a song, and the JSON text of entries and bundles. The entry tests compare whole
 * records, so an unexpected change in a field that is not under test also fails. The JSON tests
 * pin the exact text once, then rely on a round trip and on texts that must be refused.
 */
#include "core/engine/portable_playlist_bundle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/model/json.h"
#include "tests/support/sample_records.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

// A time in whole seconds, written as 2025-03-01T10:20:30Z in the expected JSON below. The date
// form read here has no fractions, so a finer value could not be expected to survive the round
// trip.
const Date kExportedAt = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::hours{10} +
                         std::chrono::minutes{20} + std::chrono::seconds{30};

using test::ref;

// Collects the names by walking kAllPlaylistTransferFormats, so the test also fixes the order of
// that array.
TEST(PlaylistTransferRecords, FormatsHaveTheirRawValuesAndExtensionsInOrder) {
  std::vector<std::string> raw;
  std::vector<std::string> extensions;
  for (const PlaylistTransferFormat format : kAllPlaylistTransferFormats) {
    raw.emplace_back(rawValue(format));
    extensions.emplace_back(fileExtension(format));
  }
  EXPECT_EQ(raw, (std::vector<std::string>{"M3U8", "CSV", "JSON"}));
  EXPECT_EQ(extensions, (std::vector<std::string>{"m3u8", "csv", "json"}));
  EXPECT_EQ(fromRawValue<PlaylistTransferFormat>("CSV"), PlaylistTransferFormat::csv);
  // Raw values are matched exactly: the extension "csv" is not accepted in place of "CSV".
  EXPECT_EQ(fromRawValue<PlaylistTransferFormat>("csv"), std::nullopt);
  EXPECT_EQ(fromRawValue<PlaylistTransferFormat>("M3U"), std::nullopt);
}

// The three cases separate a present ISRC, a blank one that turns into an empty string, and an
// absent one that must not turn into an empty string.
TEST(PlaylistTransferRecords, NormalizedFactoryNormalisesAPresentISRCOnly) {
  const struct {
    std::optional<std::string> given;
    std::optional<std::string> stored;
  } cases[] = {
      {" gbabc1900001\n", "GBABC1900001"},
      {" \t", ""},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const PortableTrackEntry given{.title = " T ", .artist = "A", .isrc = c.given, .uri = " u "};
    // Starting from a copy of the input and replacing the ISRC alone proves that the spaces in the
    // title and the address are left in place.
    PortableTrackEntry expected = given;
    expected.isrc = c.stored;
    EXPECT_EQ(PortableTrackEntry::normalized(given), expected);
  }
}

// The song has an album artist but no artist, and the expected entry has an empty artist, so the
// album artist must not be used as a substitute. The negative length must come through without
// being raised to 0, and a song without references gets no address.
TEST(PlaylistTransferRecords, EntryOfASongCopiesItsFieldsUnchanged) {
  const Track track{.id = "t-1",
                    .title = " Title ",
                    .album = "Album",
                    .albumArtist = "Album Artist",
                    .durationMs = -5,
                    .year = 1999,
                    .genre = "Genre",
                    .trackNumber = 3,
                    .discNumber = 1,
                    .isrc = " qzabc2500001 ",
                    .inLibrary = true,
                    .isFavorite = true};
  EXPECT_EQ(PortableTrackEntry::fromTrack(track), (PortableTrackEntry{.title = " Title ",
                                                                      .album = "Album",
                                                                      .durationMs = -5,
                                                                      .year = 1999,
                                                                      .genre = "Genre",
                                                                      .isrc = "QZABC2500001",
                                                                      .isFavorite = true}));
}

// Each case lists the references of one song and the address expected from them. The fourth lists
// YouTube Music, Deezer, Qobuz and Tidal in that order and expects Tidal, so the service
// preference decides and not the order of the list. The last case has an empty Spotify address,
// which still wins over a filled Deezer one.
TEST(PlaylistTransferRecords, EntryAddressIsTheFirstServiceURIThenTheAppleMusicNativeID) {
  struct Case {
    std::vector<PlatformTrackRef> refs;
    std::optional<std::string> uri;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{ref(MusicPlatform::spotify, "sp", std::nullopt)}, std::nullopt},
      {{ref(MusicPlatform::spotify, "sp", "spotify:track:1")}, "spotify:track:1"},
      {{ref(MusicPlatform::spotify, "sp", std::nullopt), ref(MusicPlatform::deezer, "dz", "https://dz/1")},
       "https://dz/1"},
      {{ref(MusicPlatform::youtubeMusic, "yt", "https://yt/1"),
        ref(MusicPlatform::deezer, "dz", "https://dz/1"), ref(MusicPlatform::qobuz, "qb", "https://qb/1"),
        ref(MusicPlatform::tidal, "td", "https://td/1")},
       "https://td/1"},
      {{ref(MusicPlatform::youtubeMusic, "yt", "https://yt/1"),
        ref(MusicPlatform::appleMusic, "am", "am:uri")},
       "https://yt/1"},
      {{ref(MusicPlatform::appleMusic, "1A2B3C4D5E6F7A8B", "music://1")}, "1A2B3C4D5E6F7A8B"},
      {{ref(MusicPlatform::spotify, "sp", ""), ref(MusicPlatform::deezer, "dz", "https://dz/1")}, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Track track;
    track.id = "t";
    // Stored under its own platform, so two references to one platform in a case would leave just
    // the later one.
    for (const PlatformTrackRef& r : cases[i].refs)
      track.platformRefs[r.platform] = r;
    EXPECT_EQ(PortableTrackEntry::fromTrack(track).uri, cases[i].uri) << "case " << i;
  }
}

// The summary is empty and isFavorite is false, yet both are written because they are not
// optional. The unset isCollaborative, artworkURL, year, isrc and uri must leave no key, not a
// null.
TEST(PlaylistTransferRecords, BundleJSONHasSortedKeysAndLeavesAbsentOptionalsOut) {
  const PortablePlaylistBundle bundle{
      .formatVersion = 1,
      .name = "Mix",
      .isPublic = true,
      .exportedAt = kExportedAt,
      .tracks = {
          PortableTrackEntry{.title = "T", .artist = "A", .album = "B", .durationMs = 1000, .genre = "G"}}};
  EXPECT_EQ(
      JSON::encode(bundle, false),
      R"({"exportedAt":"2025-03-01T10:20:30Z","formatVersion":1,"isPublic":true,"name":"Mix","summary":"",)"
      R"("tracks":[{"album":"B","artist":"A","durationMs":1000,"genre":"G","isFavorite":false,"title":"T"}]})");
}

// Version 7, a length of -1 and a line break in the name must all survive, as must a second entry
// that holds nothing but defaults.
TEST(PlaylistTransferRecords, BundleReadsBackAndKeepsValuesAsWritten) {
  const PortablePlaylistBundle bundle{.formatVersion = 7,
                                      .name = "Road\nTrip",
                                      .summary = " summary ",
                                      .isPublic = false,
                                      .isCollaborative = true,
                                      .artworkURL = "https://img.example/a.jpg",
                                      .exportedAt = kExportedAt,
                                      .tracks = {PortableTrackEntry{.title = "T",
                                                                    .artist = "A",
                                                                    .album = "B",
                                                                    .durationMs = -1,
                                                                    .year = 2020,
                                                                    .genre = "G",
                                                                    .isrc = "ISRC1",
                                                                    .isFavorite = true,
                                                                    .uri = "uri:1"},
                                                 PortableTrackEntry{}}};
  EXPECT_EQ(JSON::decode<PortablePlaylistBundle>(JSON::encode(bundle, true)), bundle);

  // Covers what a file from elsewhere may hold: null for an optional key, an unknown key, which is
  // skipped, and an ISRC with spaces, which is kept as written.
  const auto read = JSON::decode<PortableTrackEntry>(
      R"({"album":"","artist":"","durationMs":0,"genre":"","isFavorite":false,"title":"","isrc":" ab1 ",)"
      R"("year":null,"uri":null,"extra":[1,2]})");
  EXPECT_EQ(read.isrc, " ab1 ");
  EXPECT_EQ(read.year, std::nullopt);
  EXPECT_EQ(read.uri, std::nullopt);
}

TEST(PlaylistTransferRecords, ReadingFailsWithoutARequiredKey) {
  const std::string entry = R"({"album":"","artist":"","durationMs":0,"isFavorite":false,"title":""})";
  EXPECT_THROW(JSON::decode<PortableTrackEntry>(entry), JsonDecodeError);  // no "genre"
  EXPECT_THROW(
      JSON::decode<PortablePlaylistBundle>(R"({"formatVersion":1,"name":"","summary":"","tracks":[]})"),
      JsonDecodeError);  // no "exportedAt"
  // Every required key is present here, so the failure comes from the half second in the date.
  EXPECT_THROW(
      JSON::decode<PortablePlaylistBundle>(
          R"({"exportedAt":"2025-03-01T10:20:30.5Z","formatVersion":1,"name":"","summary":"","tracks":[]})"),
      JsonDecodeError);
}

}  // namespace MERVANE_TEST_FILE_ID
