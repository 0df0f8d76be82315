/*
 * Checks how song, playlist and snapshot records are normalised, written to JSON, read back,
 * counted and compared. The builders give records with nearly every field set, and the tests
 * encode these, alter one key of the text with the helpers, and decode the result. A failure then
 * points to that key alone. The equality tests work the same way on the records: they copy a base,
 * change one thing and expect a difference. Texts in these tests are short; the cutting of long
 * ones is not exercised here.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/json.h"
#include "core/model/platform_snapshot.h"
#include "core/model/track_value_ranges.h"

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// Both times are whole seconds, because the stored form has no fraction and the decoder refuses
// one; a time with milliseconds could not make the round trip. This one is written as
// 2025-03-01T09:30:00Z, which the tests below compare literally.
const Date kCaptured = sys_days{year{2025} / 3 / 1} + hours{9} + minutes{30};
const Date kAdded = sys_days{year{2022} / 11 / 5} + hours{4} + seconds{7};

// Every optional is set, so the encoded song shows all fifteen keys. The texts differ from one
// another, as do the two flags and the numbers, so a codec that mixed up two keys would fail the
// round trip.
PlatformTrackSnapshot fullSong() {
  return PlatformTrackSnapshot{.nativeID = "n-1",
                               .uri = "spotify:track:n-1",
                               .title = "Title",
                               .artist = "Artist",
                               .album = "Album",
                               .albumArtist = "Album Artist",
                               .durationMs = 215000,
                               .year = 2004,
                               .genre = "Genre",
                               .trackNumber = 5,
                               .discNumber = 2,
                               .isrc = "QZABC2500001",
                               .inLibrary = true,
                               .isFavorite = false,
                               .dateAdded = kAdded};
}

// The repeated "n-1" checks that order and duplicates in the song list survive. isOwned is false
// because the default is true, so a lost key would show. holdsUnreadItems stays at false, which
// keeps its key out of the encoded text.
PlatformPlaylistSnapshot fullList() {
  return PlatformPlaylistSnapshot{.nativeID = "p-1",
                                  .name = "Name",
                                  .summary = "Summary",
                                  .trackNativeIDs = {"n-1", "n-2", "n-1"},
                                  .isOwned = false,
                                  .updatedAt = kAdded,
                                  .isPublic = true,
                                  .isCollaborative = false,
                                  .artworkURL = "https://example.invalid/p.jpg"};
}

// The second song sets little more than its id, so the snapshot covers both a full and a sparse
// record, and swapping the two makes a real difference in the equality test.
PlatformSnapshot fullSnapshot() {
  return PlatformSnapshot{
      .platform = MusicPlatform::deezer,
      .accountID = "acc-1",
      .accountName = "Account",
      .capturedAt = kCaptured,
      .tracks = {fullSong(), PlatformTrackSnapshot{.nativeID = "n-2", .isFavorite = true}},
      .playlists = {fullList()}};
}

// Adds the key or replaces its value. The value is itself JSON text, so a string needs its own
// quotes: null gives a JSON null, while "\"true\"" gives the string true.
std::string withKey(std::string_view json, std::string_view key, std::string_view valueJson) {
  boost::json::object object = boost::json::parse(json).as_object();
  object[key] = boost::json::parse(valueJson);
  return boost::json::serialize(object);
}

// Erasing a key that is not there does nothing, so a misspelt key would leave the text as it was.
// Boost.JSON may also move the last entry into the gap, so use the result for decoding and not for
// checks of key order.
std::string withoutKey(std::string_view json, std::string_view key) {
  boost::json::object object = boost::json::parse(json).as_object();
  object.erase(key);
  return boost::json::serialize(object);
}

std::vector<std::string> keysOf(std::string_view json) {
  std::vector<std::string> keys;
  // The parsed document needs a name of its own: the loop walks an object inside it, and a
  // temporary would be gone before the first step. Boost.JSON keeps entries in the order they were
  // read, so the keys come back as written.
  const boost::json::value document = boost::json::parse(json);
  for (const auto& entry : document.as_object())
    keys.emplace_back(entry.key());
  return keys;
}

TEST(PlatformTrackSnapshot, NormalizedFactoryNormalisesTheISRCAndLeavesTheTextsAsGiven) {
  // Normalising trims the ISRC and turns it to upper case. A blank one becomes an empty text
  // rather than an absent one, while an absent one stays absent.
  const struct {
    std::optional<std::string> given;
    std::optional<std::string> stored;
  } cases[] = {
      {" qzabc2500001 \n", "QZABC2500001"},
      {"   ", ""},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const PlatformTrackSnapshot t = PlatformTrackSnapshot::normalized({.nativeID = " n ",
                                                                       .uri = " u ",
                                                                       .title = " T ",
                                                                       .artist = " A ",
                                                                       .album = " Al ",
                                                                       .albumArtist = " AA ",
                                                                       .durationMs = -1,
                                                                       .year = 0,
                                                                       .genre = " G ",
                                                                       .trackNumber = 0,
                                                                       .discNumber = 0,
                                                                       .isrc = c.given,
                                                                       .isFavorite = true,
                                                                       .dateAdded = kAdded});
    EXPECT_EQ(t.isrc, c.stored);
    // The blanks around these values must survive, since only the ISRC is trimmed.
    EXPECT_EQ(t.nativeID, " n ");
    EXPECT_EQ(t.uri, " u ");
    EXPECT_EQ(t.title, " T ");
    EXPECT_EQ(t.albumArtist, " AA ");
    EXPECT_EQ(t.genre, " G ");
  }
}

// Lengths and years as services and files have been seen to send them, and what a song keeps of them.
TEST(PlatformTrackSnapshot, NormalizedFactoryReadsLengthsAndYearsOutOfRangeAsNone) {
  // A day in milliseconds, 24 * 60 * 60 * 1000, is the longest length kept; one millisecond more
  // reads as 0, the value for a missing length. The smallest length kept as such is 1.
  constexpr std::int64_t kDay = 86'400'000;
  const struct {
    std::int64_t given;
    std::int64_t kept;
  } lengths[] = {
      {INT64_MIN, 0},     {-1, 0},      {0, 0},        {1, 1},
      {215'000, 215'000}, {kDay, kDay}, {kDay + 1, 0}, {1'000'000'000'000'000'000, 0},
      {INT64_MAX, 0},
  };
  for (const auto& c : lengths) {
    // Each value goes through the factory and through the range function directly, so a failure
    // tells whether the rule itself or its use in the factory is wrong.
    EXPECT_EQ(PlatformTrackSnapshot::normalized({.durationMs = c.given}).durationMs, c.kept) << c.given;
    EXPECT_EQ(durationInRange(c.given), c.kept) << c.given;
  }
  // Both ends, 1800 and 2100, are kept, and their outer neighbours 1799 and 2101 are not. Unlike a
  // length, a year out of range becomes absent, not 0.
  const struct {
    std::optional<std::int64_t> given;
    std::optional<std::int64_t> kept;
  } years[] = {
      {INT64_MIN, std::nullopt},
      {-1, std::nullopt},
      {0, std::nullopt},
      {1799, std::nullopt},
      {1800, 1800},
      {2004, 2004},
      {2100, 2100},
      {2101, std::nullopt},
      {1'000'000'000'000'000'000, std::nullopt},
      {INT64_MAX, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : years) {
    // The -42 only fills the failure message when the given year is absent; it is not among the
    // cases, so it cannot be mistaken for one.
    EXPECT_EQ(PlatformTrackSnapshot::normalized({.year = c.given}).year, c.kept) << c.given.value_or(-42);
    EXPECT_EQ(yearInRange(c.given), c.kept) << c.given.value_or(-42);
  }
}

TEST(PlatformTrackSnapshot, ReadsISRCExactlyAsStored) {
  // Inside the raw literal, \n is a JSON escape, so the decoded ISRC ends in a real line break.
  // Lower case and blanks must come back untouched, which shows that decoding does not normalise.
  const std::string text = withKey(JSON::encode(fullSong(), false), "isrc", R"(" qzabc2500001 \n")");
  EXPECT_EQ(JSON::decode<PlatformTrackSnapshot>(text).isrc, " qzabc2500001 \n");
}

TEST(PlatformTrackSnapshot, JsonRoundTripsAndLeavesOutAbsentOptionals) {
  EXPECT_EQ(JSON::decode<PlatformTrackSnapshot>(JSON::encode(fullSong(), false)), fullSong());
  // The order counts here as well as the set of keys: the encoder writes them alphabetically.
  EXPECT_EQ(keysOf(JSON::encode(fullSong(), false)),
            (std::vector<std::string>{"album", "albumArtist", "artist", "dateAdded", "discNumber",
                                      "durationMs", "genre", "inLibrary", "isFavorite", "isrc", "nativeID",
                                      "title", "trackNumber", "uri", "year"}));
  // Empty texts, a length of 0 and false flags are written even though they equal the defaults,
  // because the decoder requires those nine keys. Only the absent optionals leave no trace.
  const PlatformTrackSnapshot bare{.nativeID = "n"};
  EXPECT_EQ(JSON::encode(bare, false),
            R"({"album":"","albumArtist":"","artist":"","durationMs":0,"genre":"","inLibrary":false,)"
            R"("isFavorite":false,"nativeID":"n","title":""})");
  EXPECT_EQ(JSON::decode<PlatformTrackSnapshot>(JSON::encode(bare, false)), bare);
}

TEST(PlatformTrackSnapshot, JsonRequiresItsNineKeys) {
  const std::string text = JSON::encode(fullSong(), false);
  for (std::string_view key : {"nativeID", "title", "artist", "album", "albumArtist", "durationMs", "genre",
                               "inLibrary", "isFavorite"}) {
    // A required key set to null fails just like a missing one, so both forms are tried for each
    // key.
    EXPECT_THROW(JSON::decode<PlatformTrackSnapshot>(withoutKey(text, key)), JsonDecodeError) << key;
    EXPECT_THROW(JSON::decode<PlatformTrackSnapshot>(withKey(text, key, "null")), JsonDecodeError) << key;
  }
  // For optional keys, null and missing must give the same record.
  for (std::string_view key : {"uri", "year", "trackNumber", "discNumber", "isrc", "dateAdded"}) {
    EXPECT_EQ(JSON::decode<PlatformTrackSnapshot>(withKey(text, key, "null")),
              JSON::decode<PlatformTrackSnapshot>(withoutKey(text, key)))
        << key;
  }
  // A null clears its own field and no other, hence the look at the track number. The two checks
  // after it show that values are not converted: the text "2004" is no year and 0 is no false.
  const PlatformTrackSnapshot noYear = JSON::decode<PlatformTrackSnapshot>(withKey(text, "year", "null"));
  EXPECT_EQ(noYear.year, std::nullopt);
  EXPECT_EQ(noYear.trackNumber, 5);
  EXPECT_THROW(JSON::decode<PlatformTrackSnapshot>(withKey(text, "year", R"("2004")")), JsonDecodeError);
  EXPECT_THROW(JSON::decode<PlatformTrackSnapshot>(withKey(text, "inLibrary", "0")), JsonDecodeError);
}

TEST(PlatformPlaylistSnapshot, ReadingFillsDefaults) {
  const PlatformPlaylistSnapshot expected{.nativeID = "p", .name = "n", .isOwned = true};
  const PlatformPlaylistSnapshot read =
      JSON::decode<PlatformPlaylistSnapshot>(R"({"nativeID":"p","name":"n"})");
  EXPECT_EQ(read, expected);
  // Writing the record again shows which defaults become explicit: isOwned, summary and the song
  // list appear, while the absent optionals and the unset holdsUnreadItems stay out.
  EXPECT_EQ(JSON::encode(read, false),
            R"({"isOwned":true,"name":"n","nativeID":"p","summary":"","trackNativeIDs":[]})");
  EXPECT_EQ(JSON::decode<PlatformPlaylistSnapshot>(
                R"({"nativeID":"p","name":"n","summary":null,"trackNativeIDs":null,"isOwned":null,)"
                R"("updatedAt":null,"isPublic":null,"isCollaborative":null,"artworkURL":null})"),
            expected);
  // Null falls back to true, so a stored false needs its own check; a decoder that ignored the key
  // would pass the first test and fail the second.
  EXPECT_TRUE(
      JSON::decode<PlatformPlaylistSnapshot>(R"({"nativeID":"p","name":"n","isOwned":null})").isOwned);
  EXPECT_FALSE(
      JSON::decode<PlatformPlaylistSnapshot>(R"({"nativeID":"p","name":"n","isOwned":false})").isOwned);
}

TEST(PlatformPlaylistSnapshot, RequiredKeysAndWrongKindsFail) {
  // This is the smallest text that decodes, so each failure below comes from the one key that is
  // changed or left out.
  const std::string base = R"({"nativeID":"p","name":"n"})";
  EXPECT_THROW(JSON::decode<PlatformPlaylistSnapshot>(R"({"name":"n"})"), JsonDecodeError);
  EXPECT_THROW(JSON::decode<PlatformPlaylistSnapshot>(R"({"nativeID":"p"})"), JsonDecodeError);
  EXPECT_THROW(JSON::decode<PlatformPlaylistSnapshot>(R"({"nativeID":"p","name":null})"), JsonDecodeError);
  // A value of the wrong kind fails even for keys that may be missing; the default covers only
  // missing and null. The list [1] checks the elements as well, and the date fails because of its
  // fraction of a second.
  const struct {
    std::string_view key;
    std::string_view value;
  } cases[] = {
      {"summary", "[]"},         {"trackNativeIDs", "{}"},
      {"trackNativeIDs", "[1]"}, {"isOwned", "\"true\""},
      {"isOwned", "1"},          {"updatedAt", "\"2025-03-01T09:30:00.5Z\""},
      {"isPublic", "0"},         {"isCollaborative", "\"no\""},
      {"artworkURL", "{}"},      {"nativeID", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(JSON::decode<PlatformPlaylistSnapshot>(withKey(base, c.key, c.value)), JsonDecodeError)
        << c.key << c.value;
  }
}

TEST(PlatformPlaylistSnapshot, JsonRoundTripsEveryField) {
  EXPECT_EQ(JSON::decode<PlatformPlaylistSnapshot>(JSON::encode(fullList(), false)), fullList());
  // Nine keys, not ten: the flag for unread items is false in this playlist and so is not written.
  EXPECT_EQ(keysOf(JSON::encode(fullList(), false)),
            (std::vector<std::string>{"artworkURL", "isCollaborative", "isOwned", "isPublic", "name",
                                      "nativeID", "summary", "trackNativeIDs", "updatedAt"}));
}

TEST(PlatformPlaylistSnapshot, UnreadItemsAreWrittenOnlyWhenHeld) {
  PlatformPlaylistSnapshot holding = fullList();
  holding.holdsUnreadItems = true;
  const std::string text = JSON::encode(holding, false);
  EXPECT_EQ(boost::json::parse(text).at("holdsUnreadItems"), true);
  EXPECT_EQ(JSON::decode<PlatformPlaylistSnapshot>(text), holding);
  // Files written before the flag existed, and lists without such items, read as holding none.
  EXPECT_FALSE(JSON::decode<PlatformPlaylistSnapshot>(withoutKey(text, "holdsUnreadItems")).holdsUnreadItems);
  EXPECT_FALSE(
      JSON::decode<PlatformPlaylistSnapshot>(withKey(text, "holdsUnreadItems", "null")).holdsUnreadItems);
  EXPECT_THROW(JSON::decode<PlatformPlaylistSnapshot>(withKey(text, "holdsUnreadItems", "\"yes\"")),
               JsonDecodeError);
}

TEST(PlatformSnapshot, JsonRoundTripsWithAllSixKeys) {
  const PlatformSnapshot snapshot = fullSnapshot();
  const std::string text = JSON::encode(snapshot, false);
  EXPECT_EQ(keysOf(text), (std::vector<std::string>{"accountID", "accountName", "capturedAt", "platform",
                                                    "playlists", "tracks"}));
  // The round trip alone would pass if both directions shared the same wrong form, so the stored
  // platform and time are checked as text too.
  EXPECT_EQ(boost::json::parse(text).at("platform"), "deezer");
  EXPECT_EQ(boost::json::parse(text).at("capturedAt"), "2025-03-01T09:30:00Z");
  EXPECT_EQ(JSON::decode<PlatformSnapshot>(text), snapshot);

  const PlatformSnapshot empty{.platform = MusicPlatform::tidal, .capturedAt = kCaptured};
  EXPECT_EQ(JSON::encode(empty, false),
            R"({"accountID":"","accountName":"","capturedAt":"2025-03-01T09:30:00Z","platform":"tidal",)"
            R"("playlists":[],"tracks":[]})");
  EXPECT_EQ(JSON::decode<PlatformSnapshot>(JSON::encode(empty, false)), empty);
}

TEST(PlatformSnapshot, ReadingFillsDefaultsAndStampsTheTimeOfReading) {
  // The clock values are cut to whole seconds to match the stamp. With the clock at 10.7 s the
  // stamp is 10 s, and an uncut lower limit of 10.7 s would reject it.
  const Date before = floor<seconds>(system_clock::now());
  const PlatformSnapshot read = JSON::decode<PlatformSnapshot>(R"({"platform":"appleMusic"})");
  const Date after = floor<seconds>(system_clock::now());
  EXPECT_EQ(read.platform, MusicPlatform::appleMusic);
  EXPECT_EQ(read.accountID, "");
  EXPECT_EQ(read.accountName, "");
  EXPECT_TRUE(read.tracks.empty());
  EXPECT_TRUE(read.playlists.empty());
  EXPECT_GE(read.capturedAt, before);
  EXPECT_LE(read.capturedAt, after);

  const PlatformSnapshot nulls = JSON::decode<PlatformSnapshot>(
      R"({"platform":"spotify","accountID":null,"accountName":null,"capturedAt":null,"tracks":null,)"
      R"("playlists":null})");
  EXPECT_EQ(nulls.accountID, "");
  EXPECT_TRUE(nulls.tracks.empty());
  // Only the lower limit applies, because this read happens after the upper one was taken and may
  // fall in a later second.
  EXPECT_GE(nulls.capturedAt, before);
}

TEST(PlatformSnapshot, PlatformMustBeARawValue) {
  for (std::string_view platform : {"appleMusic", "spotify", "youtubeMusic", "tidal", "qobuz", "deezer"}) {
    const std::string text = "{\"platform\":\"" + std::string(platform) + "\"}";
    EXPECT_EQ(rawValue(JSON::decode<PlatformSnapshot>(text).platform), platform);
  }
  // The spelling must match exactly, case and blanks included. Null, a missing key and a number
  // fail too, since a platform has no fallback when read, although the struct has a default.
  for (std::string_view text :
       {R"({"platform":"AppleMusic"})", R"({"platform":"applemusic"})", R"({"platform":"Apple Music"})",
        R"({"platform":null})", R"({})", R"({"platform":0})"}) {
    EXPECT_THROW(JSON::decode<PlatformSnapshot>(text), JsonDecodeError) << text;
  }
}

TEST(PlatformSnapshot, WrongKindsAndBadNestedRecordsFailTheWholeRead) {
  const std::string text = JSON::encode(fullSnapshot(), false);
  // Nested records are not skipped when they are bad: one faulty song or playlist fails the whole
  // snapshot. The longer song case has every required key except "genre", so a single missing key
  // is enough.
  const struct {
    std::string_view key;
    std::string_view value;
  } cases[] = {
      {"accountID", "7"},
      {"accountName", "false"},
      {"capturedAt", "\"yesterday\""},
      {"capturedAt", "\"2025-03-01T09:30:00.250Z\""},
      {"tracks", "{}"},
      {"tracks", R"([{"nativeID":"x"}])"},
      {"tracks", R"([{"album":"","albumArtist":"","artist":"","durationMs":0,"inLibrary":true,)"
                 R"("isFavorite":false,"nativeID":"x","title":""}])"},
      {"playlists", R"([{"name":"no id"}])"},
      {"playlists", R"([{"nativeID":"p","name":"n","isOwned":"yes"}])"},
      {"playlists", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(JSON::decode<PlatformSnapshot>(withKey(text, c.key, c.value)), JsonDecodeError)
        << c.key << c.value;
  }
}

TEST(PlatformSnapshot, CountsLibrarySongsAndFavouritesOverTheTrackList) {
  const PlatformSnapshot empty{.platform = MusicPlatform::spotify, .capturedAt = kCaptured};
  EXPECT_EQ(empty.libraryTrackCount(), 0);
  EXPECT_EQ(empty.favoriteCount(), 0);

  // Songs "a" and "c" are in the library and "b" and "c" are favourites, so both counts are 2 and
  // "c" counts in each. A favourite need not be saved.
  PlatformSnapshot snapshot{
      .platform = MusicPlatform::spotify,
      .capturedAt = kCaptured,
      .tracks = {PlatformTrackSnapshot{.nativeID = "a", .inLibrary = true},
                 PlatformTrackSnapshot{.nativeID = "b", .isFavorite = true},
                 PlatformTrackSnapshot{.nativeID = "c", .inLibrary = true, .isFavorite = true}}};
  EXPECT_EQ(snapshot.libraryTrackCount(), 2);
  EXPECT_EQ(snapshot.favoriteCount(), 2);

  // The second "a" raises the library count from 2 to 3, because entries are counted and not
  // distinct ids. "d" has neither flag and changes nothing.
  snapshot.tracks.push_back(PlatformTrackSnapshot{.nativeID = "a", .inLibrary = true});
  snapshot.tracks.push_back(PlatformTrackSnapshot{.nativeID = "d"});
  EXPECT_EQ(snapshot.libraryTrackCount(), 3);
  EXPECT_EQ(snapshot.favoriteCount(), 2);
}

TEST(PlatformSnapshot, EqualityComparesEveryFieldInOrder) {
  const PlatformSnapshot base = fullSnapshot();
  // Each entry makes one change, reaching into nested songs and playlists as well. Swapping the
  // two songs keeps the same contents, so it shows that order matters.
  const std::vector<std::function<void(PlatformSnapshot&)>> changes = {
      [](PlatformSnapshot& s) { s.platform = MusicPlatform::qobuz; },
      [](PlatformSnapshot& s) { s.accountID.clear(); },
      [](PlatformSnapshot& s) { s.accountName = "account"; },
      [](PlatformSnapshot& s) { s.capturedAt += seconds{1}; },
      [](PlatformSnapshot& s) { std::swap(s.tracks[0], s.tracks[1]); },
      [](PlatformSnapshot& s) { s.tracks[1].isFavorite = false; },
      [](PlatformSnapshot& s) { s.playlists.clear(); },
      [](PlatformSnapshot& s) { s.playlists[0].isOwned = true; },
  };
  EXPECT_EQ(base, fullSnapshot());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Every change starts from a fresh copy, so changes do not add up and cannot cancel one
    // another. The number in the message is the position in the list, counted from 0.
    PlatformSnapshot changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base) << "change " << i;
  }
}

TEST(PlatformTrackSnapshot, EqualityComparesEveryField) {
  const PlatformTrackSnapshot base = fullSong();
  // One change for each of the fifteen fields; a field added to the struct needs an entry here to
  // be covered. Several differ only in case, such as "title" for "Title", because texts are
  // compared exactly.
  const std::vector<std::function<void(PlatformTrackSnapshot&)>> changes = {
      [](PlatformTrackSnapshot& t) { t.nativeID = "n-2"; },
      [](PlatformTrackSnapshot& t) { t.uri = std::nullopt; },
      [](PlatformTrackSnapshot& t) { t.title = "title"; },
      [](PlatformTrackSnapshot& t) { t.artist = "artist"; },
      [](PlatformTrackSnapshot& t) { t.album = "album"; },
      [](PlatformTrackSnapshot& t) { t.albumArtist = "Artist"; },
      [](PlatformTrackSnapshot& t) { t.durationMs = 0; },
      [](PlatformTrackSnapshot& t) { t.year = 2005; },
      [](PlatformTrackSnapshot& t) { t.genre.clear(); },
      [](PlatformTrackSnapshot& t) { t.trackNumber = std::nullopt; },
      [](PlatformTrackSnapshot& t) { t.discNumber = 1; },
      [](PlatformTrackSnapshot& t) { t.isrc = "qzabc2500001"; },
      [](PlatformTrackSnapshot& t) { t.inLibrary = false; },
      [](PlatformTrackSnapshot& t) { t.isFavorite = true; },
      [](PlatformTrackSnapshot& t) { t.dateAdded = std::nullopt; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    PlatformTrackSnapshot changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base) << "change " << i;
  }
}

TEST(PlatformPlaylistSnapshot, EqualityComparesEveryField) {
  const PlatformPlaylistSnapshot base = fullList();
  // One change for each of the ten fields. The swap takes the first two ids, turning n-1, n-2, n-1
  // into n-2, n-1, n-1; swapping the first and last would leave the list equal. An artwork address
  // that is empty must also differ from one that is set.
  const std::vector<std::function<void(PlatformPlaylistSnapshot&)>> changes = {
      [](PlatformPlaylistSnapshot& p) { p.nativeID = "p-2"; },
      [](PlatformPlaylistSnapshot& p) { p.name = "name"; },
      [](PlatformPlaylistSnapshot& p) { p.summary.clear(); },
      [](PlatformPlaylistSnapshot& p) { std::swap(p.trackNativeIDs[0], p.trackNativeIDs[1]); },
      [](PlatformPlaylistSnapshot& p) { p.isOwned = true; },
      [](PlatformPlaylistSnapshot& p) { p.updatedAt = std::nullopt; },
      [](PlatformPlaylistSnapshot& p) { p.isPublic = std::nullopt; },
      [](PlatformPlaylistSnapshot& p) { p.isCollaborative = true; },
      [](PlatformPlaylistSnapshot& p) { p.artworkURL = ""; },
      [](PlatformPlaylistSnapshot& p) { p.holdsUnreadItems = true; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    PlatformPlaylistSnapshot changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base) << "change " << i;
  }
}

}  // namespace MERVANE_TEST_FILE_ID
