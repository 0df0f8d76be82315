#include "core/engine/portable_playlist_bundle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/model/json.h"
#include "tests/support/sample_records.h"

using namespace mervane;

namespace {

const Date kExportedAt = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::hours{10} +
                         std::chrono::minutes{20} + std::chrono::seconds{30};

using test::ref;

}  // namespace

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
  EXPECT_EQ(fromRawValue<PlaylistTransferFormat>("csv"), std::nullopt);
  EXPECT_EQ(fromRawValue<PlaylistTransferFormat>("M3U"), std::nullopt);
}

TEST(PlaylistTransferRecords, ConstructorNormalisesAPresentISRCOnly) {
  EXPECT_EQ(PortableTrackEntry("T", "A", "", 0, std::nullopt, "", " gbabc1900001\n", false, std::nullopt).isrc,
            "GBABC1900001");
  EXPECT_EQ(PortableTrackEntry("T", "A", "", 0, std::nullopt, "", " \t", false, std::nullopt).isrc, "");
  EXPECT_EQ(PortableTrackEntry("T", "A", "", 0, std::nullopt, "", std::nullopt, false, std::nullopt).isrc,
            std::nullopt);
}

TEST(PlaylistTransferRecords, EntryOfASongCopiesItsFieldsUnchanged) {
  const Track track("t-1", " Title ", "", "Album", "Album Artist", -5, 1999, "Genre", 3, 1, " qzabc2500001 ", true,
                    true, std::nullopt, {});
  const PortableTrackEntry entry(track);
  EXPECT_EQ(entry, PortableTrackEntry(" Title ", "", "Album", -5, 1999, "Genre", "QZABC2500001", true,
                                      std::nullopt));
}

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
      {{ref(MusicPlatform::youtubeMusic, "yt", "https://yt/1"), ref(MusicPlatform::deezer, "dz", "https://dz/1"),
        ref(MusicPlatform::qobuz, "qb", "https://qb/1"), ref(MusicPlatform::tidal, "td", "https://td/1")},
       "https://td/1"},
      {{ref(MusicPlatform::youtubeMusic, "yt", "https://yt/1"), ref(MusicPlatform::appleMusic, "am", "am:uri")},
       "https://yt/1"},
      {{ref(MusicPlatform::appleMusic, "1A2B3C4D5E6F7A8B", "music://1")}, "1A2B3C4D5E6F7A8B"},
      {{ref(MusicPlatform::spotify, "sp", ""), ref(MusicPlatform::deezer, "dz", "https://dz/1")}, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Track track;
    track.id = "t";
    for (const PlatformTrackRef& r : cases[i].refs) track.platformRefs[r.platform] = r;
    EXPECT_EQ(PortableTrackEntry(track).uri, cases[i].uri) << "case " << i;
  }
}

TEST(PlaylistTransferRecords, BundleJSONHasSortedKeysAndLeavesAbsentOptionalsOut) {
  const PortablePlaylistBundle bundle{
      1,
      "Mix",
      "",
      true,
      std::nullopt,
      std::nullopt,
      kExportedAt,
      {PortableTrackEntry("T", "A", "B", 1000, std::nullopt, "G", std::nullopt, false, std::nullopt)}};
  EXPECT_EQ(JSON::encode(bundle, false),
            R"({"exportedAt":"2025-03-01T10:20:30Z","formatVersion":1,"isPublic":true,"name":"Mix","summary":"",)"
            R"("tracks":[{"album":"B","artist":"A","durationMs":1000,"genre":"G","isFavorite":false,"title":"T"}]})");
}

TEST(PlaylistTransferRecords, BundleReadsBackAndKeepsValuesAsWritten) {
  const PortablePlaylistBundle bundle{
      7,
      "Road\nTrip",
      " summary ",
      false,
      true,
      "https://img.example/a.jpg",
      kExportedAt,
      {PortableTrackEntry("T", "A", "B", -1, 2020, "G", "ISRC1", true, "uri:1"), PortableTrackEntry()}};
  EXPECT_EQ(JSON::decode<PortablePlaylistBundle>(JSON::encode(bundle, true)), bundle);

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
  EXPECT_THROW(JSON::decode<PortablePlaylistBundle>(R"({"formatVersion":1,"name":"","summary":"","tracks":[]})"),
               JsonDecodeError);  // no "exportedAt"
  EXPECT_THROW(JSON::decode<PortablePlaylistBundle>(
                   R"({"exportedAt":"2025-03-01T10:20:30.5Z","formatVersion":1,"name":"","summary":"","tracks":[]})"),
               JsonDecodeError);
}
