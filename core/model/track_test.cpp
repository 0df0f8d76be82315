/*
 * Checks the music library's value types: normalising, display text, JSON form and equality. The
 * JSON tests mostly encode a filled value, change or drop one key of the text with withKey or
 * withoutKey, and decode the result, so a failure points at that key. The equality tests apply one
 * edit at a time to a copy of a filled value. The builder functions return a fresh value on each
 * call, so no test depends on what another one changed.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/json.h"
#include "core/model/music_library.h"
#include "core/model/platform_track_ref.h"
#include "core/model/playlist.h"
#include "core/model/track.h"

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// Both instants fall on whole seconds because the JSON dates expected below carry no fraction:
// kMatchedAt reads as 2025-01-15T08:00:00Z and kAdded as 2023-06-30T22:01:02Z.
const Date kMatchedAt = sys_days{year{2025} / 1 / 15} + hours{8};
const Date kAdded = sys_days{year{2023} / 6 / 30} + hours{22} + minutes{1} + seconds{2};

// Only the platform, the native id and the uri depend on the arguments. Two calls with the same
// arguments therefore give equal references, which the equality test relies on.
PlatformTrackRef ref(MusicPlatform platform, std::string nativeID) {
  return PlatformTrackRef{.platform = platform,
                          .nativeID = std::move(nativeID),
                          .uri = "uri-" + std::string(rawValue(platform)),
                          .title = "Ref Title",
                          .artist = "Ref Artist",
                          .album = "Ref Album",
                          .durationMs = 215000,
                          .isrc = "QZABC2500001",
                          .inLibrary = true,
                          .isFavorite = true,
                          .confidence = MatchConfidence::exactID,
                          .matchedAt = kMatchedAt};
}

// Every field holds a value that no other field holds, so a field read into the wrong place shows.
Track fullTrack() {
  // isFavorite is left at its default of false while inLibrary is true, so swapping the two flags
  // in the codec would show. The Apple Music reference comes first in the JSON array, and tests
  // that index into that array count on it.
  return Track{
      .id = "t-1",
      .title = "Title",
      .artist = "Artist",
      .album = "Album",
      .albumArtist = "Album Artist",
      .durationMs = 215432,
      .year = 1998,
      .genre = "Genre",
      .trackNumber = 7,
      .discNumber = 2,
      .isrc = "QZDEF2400002",
      .inLibrary = true,
      .dateAdded = kAdded,
      .platformRefs = {{MusicPlatform::appleMusic, ref(MusicPlatform::appleMusic, "0123456789ABCDEF")},
                       {MusicPlatform::deezer, ref(MusicPlatform::deezer, "dz-77")}}};
}

// Leaves everything but the id at its default: empty texts, a duration of 0, no optional values
// and no references. It stands for the smallest track that must survive encoding.
Track bareTrack(std::string id) {
  return Track{.id = std::move(id)};
}

// "t-1" appears twice in trackIDs, so losing duplicates or order would break the round trip.
// isCollaborative holds false rather than nothing, because a stored false and an absent value must
// stay distinct.
Playlist fullPlaylist() {
  return Playlist{.id = "pl-1",
                  .name = "Name",
                  .summary = "Summary",
                  .trackIDs = {"t-1", "t-2", "t-1"},
                  .platformIDs = {{MusicPlatform::spotify, "sp"}, {MusicPlatform::qobuz, "qb"}},
                  .updatedAt = kAdded,
                  .isPublic = true,
                  .isCollaborative = false,
                  .artworkURL = "https://example.invalid/a.jpg"};
}

// Sets one key of a JSON object, replacing the value or adding the key. The value is parsed as
// JSON too, so a string must bring its own quotes: "\"1998\"" stores a text, "1998" a number.
std::string withKey(std::string_view json, std::string_view key, std::string_view valueJson) {
  boost::json::object object = boost::json::parse(json).as_object();
  object[key] = boost::json::parse(valueJson);
  return boost::json::serialize(object);
}

std::string withoutKey(std::string_view json, std::string_view key) {
  boost::json::object object = boost::json::parse(json).as_object();
  // Boost.JSON fills the gap left by erase with the object's last key, so the order of keys can
  // change. Callers may only decode the result, not compare it as text.
  object.erase(key);
  return boost::json::serialize(object);
}

TEST(Track, NormalizedFactoryNormalisesTheISRCAndPlainConstructionKeepsIt) {
  // Outer white space goes, including line breaks and the no-break space (bytes C2 A0), and
  // letters become capitals. Inner white space stays, as in "us rc1" to "US RC1". A blank ISRC
  // becomes an empty string, not an absent one; only an absent one stays absent.
  const struct {
    std::optional<std::string> given;
    std::optional<std::string> stored;
  } cases[] = {
      {"qzabc2500001\n", "QZABC2500001"},
      {"  qzabc2500001  \r\n", "QZABC2500001"},
      {"\t qzDEF2400002\xC2\xA0", "QZDEF2400002"},
      {"us rc1", "US RC1"},
      {"   ", ""},
      {"\n", ""},
      {"", ""},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.value_or("<absent>"));
    EXPECT_EQ(Track::normalized({.id = "t", .isrc = c.given}).isrc, c.stored);
    EXPECT_EQ(
        PlatformTrackRef::normalized({.platform = MusicPlatform::tidal, .nativeID = "n", .isrc = c.given})
            .isrc,
        c.stored);
    // Building the struct directly bypasses the factory, so the ISRC must come back exactly as
    // given, stray white space included.
    EXPECT_EQ((Track{.id = "t", .isrc = c.given}.isrc), c.given);
    EXPECT_EQ((PlatformTrackRef{.platform = MusicPlatform::tidal, .nativeID = "n", .isrc = c.given}.isrc),
              c.given);
  }
}

TEST(Track, NormalizedFactoryStoresOtherFieldsUnchanged) {
  // The padded texts, the negative duration and the zero year show that the factory neither trims
  // other fields nor forces numbers into a range.
  const Track track = Track::normalized({.id = "  id ",
                                         .title = " Title\n",
                                         .artist = " Artist ",
                                         .album = "Album ",
                                         .albumArtist = " AA",
                                         .durationMs = -5,
                                         .year = 0,
                                         .genre = " g ",
                                         .trackNumber = -1,
                                         .discNumber = 0,
                                         .inLibrary = true,
                                         .isFavorite = true,
                                         .dateAdded = kAdded});
  EXPECT_EQ(track.id, "  id ");
  EXPECT_EQ(track.title, " Title\n");
  EXPECT_EQ(track.artist, " Artist ");
  EXPECT_EQ(track.album, "Album ");
  EXPECT_EQ(track.albumArtist, " AA");
  EXPECT_EQ(track.durationMs, -5);
  EXPECT_EQ(track.year, 0);
  EXPECT_EQ(track.genre, " g ");
  EXPECT_EQ(track.trackNumber, -1);
  EXPECT_EQ(track.discNumber, 0);
  EXPECT_EQ(track.dateAdded, kAdded);
}

TEST(Track, ReadsISRCExactlyAsStored) {
  Track track = fullTrack();
  std::string text = JSON::encode(track, false);
  // In this raw string the \n is a JSON escape, which parsing turns into a real line break inside
  // the ISRC.
  text = withKey(text, "isrc", R"(" qzabc2500001\n")");
  boost::json::object object = boost::json::parse(text).as_object();
  // platformRefs is an array that alternates key and value, so index 1 is the reference stored
  // under the first key, appleMusic.
  object["platformRefs"].as_array()[1].as_object()["isrc"] = " gb-aye \t";
  const Track read = JSON::decode<Track>(boost::json::serialize(object));
  EXPECT_EQ(read.isrc, " qzabc2500001\n");
  EXPECT_EQ(read.platformRefs.at(MusicPlatform::appleMusic).isrc, " gb-aye \t");
  // An empty ISRC in the JSON must be read as a present, empty string; an absent optional would
  // not compare equal to "".
  EXPECT_EQ(JSON::decode<Track>(withKey(text, "isrc", R"("")")).isrc, "");
}

TEST(Track, DisplayArtistAndTitleTrimOrFallBack) {
  // The fourth text is a no-break space followed by a line separator (E2 80 A8), so trimming has
  // to know Unicode white space and not just ASCII. "A  B" keeps both inner spaces, as only the
  // ends are trimmed.
  const struct {
    std::string_view text;
    std::string_view shown;  // empty: the placeholder
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" \n\t\r\n ", ""},
      {"\xC2\xA0\xE2\x80\xA8", ""},
      {"  The Band \n", "The Band"},
      {"A  B", "A  B"},
      {" Bj\xC3\xB6rn ", "Bj\xC3\xB6rn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Track track = bareTrack("t");
    track.artist = std::string(c.text);
    track.title = std::string(c.text);
    EXPECT_EQ(track.displayArtist(), c.shown.empty() ? "Unknown Artist" : c.shown);
    EXPECT_EQ(track.displayTitle(), c.shown.empty() ? "Untitled Track" : c.shown);
    // The playlist name goes through the same cases, so the three display texts are held to one
    // trimming rule and differ only in their placeholder.
    Playlist playlist;
    playlist.name = std::string(c.text);
    EXPECT_EQ(playlist.displayName(), c.shown.empty() ? "Untitled Playlist" : c.shown);
  }
}

TEST(Track, FormattedDurationCountsMinutesPastTheHour) {
  // The values sit on both sides of each change. Fractions are cut, not rounded: 59999 ms is 59
  // whole seconds, "0:59". 3599999 ms gives 59 minutes and 3599 % 60 = 59 seconds, and one
  // millisecond more gives "60:00", not an hour field. 1 ms counts as a known duration and shows
  // "0:00", unlike 0.
  const struct {
    std::int64_t ms;
    std::string_view shown;
  } cases[] = {
      {0, "--:--"},          {-1, "--:--"},           {-60000, "--:--"},  {1, "0:00"},
      {999, "0:00"},         {1000, "0:01"},          {59999, "0:59"},    {60000, "1:00"},
      {61500, "1:01"},       {215432, "3:35"},        {3599999, "59:59"}, {3600000, "60:00"},
      {61 * 60000, "61:00"}, {600000000, "10000:00"},
  };
  for (const auto& c : cases) {
    Track track = bareTrack("t");
    track.durationMs = c.ms;
    EXPECT_EQ(track.formattedDuration(), c.shown) << c.ms;
  }
}

TEST(Track, IsPresentNeedsAReferenceWithANativeID) {
  Track track = bareTrack("t");
  EXPECT_FALSE(track.isPresent(MusicPlatform::spotify));
  // An entry alone is not enough: with an empty native id the track still counts as absent from
  // the platform.
  track.platformRefs[MusicPlatform::spotify] = ref(MusicPlatform::spotify, "");
  EXPECT_FALSE(track.isPresent(MusicPlatform::spotify));
  track.platformRefs[MusicPlatform::spotify] = ref(MusicPlatform::spotify, "sp-track-1");
  EXPECT_TRUE(track.isPresent(MusicPlatform::spotify));
  EXPECT_FALSE(track.isPresent(MusicPlatform::deezer));
  // The native id is tested for emptiness without trimming, so a single space counts as present.
  track.platformRefs[MusicPlatform::deezer] = ref(MusicPlatform::deezer, " ");
  EXPECT_TRUE(track.isPresent(MusicPlatform::deezer));
}

TEST(Track, ApplePersistentIDIsSixteenAsciiHexDigits) {
  // Capitals, small letters and a mix of both pass. The digits carry no further rule, so sixteen
  // zeros pass as well.
  for (std::string_view text :
       {"0123456789ABCDEF", "0123456789abcdef", "a1B2c3D4e5F6a7B8", "0000000000000000"}) {
    EXPECT_TRUE(isValidApplePersistentID(text)) << text;
  }
  // The length is counted in bytes. The eight Arabic-Indic digits take two bytes each, so they
  // reach 16 and must fail on the digit check, while the two texts after them come to 17 bytes and
  // fail on length. "0x23456789abcdef" has the right length but fails on the x.
  for (std::string_view text : {
           "", "0123456789ABCDE", "0123456789ABCDEF0", "0123456789ABCDEG", "g123456789abcdef",
           "0123456789abcde ", " 123456789abcdef", "0x23456789abcdef", "0123456789abcd-f",
           "\xD9\xA0\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7",  // eight Arabic-Indic digits
           "0123456789abcde\xD9\xA1",                                           // fifteen plus one
           "0123456789abcd\xEF\xBC\xA1",                                        // fullwidth A
       }) {
    EXPECT_FALSE(isValidApplePersistentID(text)) << text;
  }
  // The explicit length of 16 keeps the zero byte in the view. Built from the literal alone, the
  // view would stop at 15 characters and test only the length.
  EXPECT_FALSE(isValidApplePersistentID(std::string_view("0123456789abcde\0", 16)));
}

TEST(Track, JsonRoundTripsEveryField) {
  // The full track covers optionals that hold a value, the bare one optionals that are empty. Both
  // settings of the encoder's flag must decode to the same track.
  for (const Track& track : {fullTrack(), bareTrack("t-2")}) {
    EXPECT_EQ(JSON::decode<Track>(JSON::encode(track, false)), track);
    EXPECT_EQ(JSON::decode<Track>(JSON::encode(track, true)), track);
  }
}

TEST(Track, JsonUsesTheFieldNamesAsKeys) {
  const boost::json::object object = boost::json::parse(JSON::encode(fullTrack(), false)).as_object();
  const std::vector<std::string_view> keys = {
      "album",     "albumArtist", "artist", "dateAdded",    "discNumber", "durationMs",  "genre", "id",
      "inLibrary", "isFavorite",  "isrc",   "platformRefs", "title",      "trackNumber", "year"};
  // The expected list has no repeats, so equal sizes together with finding each listed key prove
  // that no other key is written.
  ASSERT_EQ(object.size(), keys.size());
  for (std::string_view key : keys)
    EXPECT_TRUE(object.contains(key)) << key;
  EXPECT_EQ(object.at("albumArtist"), "Album Artist");
  EXPECT_EQ(object.at("durationMs"), 215432);
  EXPECT_EQ(object.at("year"), 1998);
  EXPECT_EQ(object.at("trackNumber"), 7);
  EXPECT_EQ(object.at("discNumber"), 2);
  EXPECT_EQ(object.at("dateAdded"), "2023-06-30T22:01:02Z");
  EXPECT_EQ(object.at("inLibrary"), true);
  EXPECT_EQ(object.at("isFavorite"), false);

  // Index 0 holds the platform key and index 1 its reference.
  const boost::json::object r = object.at("platformRefs").as_array()[1].as_object();
  const std::vector<std::string_view> refKeys = {"album",     "artist",     "confidence", "durationMs",
                                                 "inLibrary", "isFavorite", "isrc",       "matchedAt",
                                                 "nativeID",  "platform",   "title",      "uri"};
  ASSERT_EQ(r.size(), refKeys.size());
  for (std::string_view key : refKeys)
    EXPECT_TRUE(r.contains(key)) << key;
  EXPECT_EQ(r.at("platform"), "appleMusic");
  EXPECT_EQ(r.at("confidence"), "exactID");
  EXPECT_EQ(r.at("matchedAt"), "2025-01-15T08:00:00Z");
}

TEST(Track, JsonRequiresEveryNonOptionalKey) {
  const std::string text = JSON::encode(fullTrack(), false);
  for (std::string_view key : {"id", "title", "artist", "album", "albumArtist", "durationMs", "genre",
                               "inLibrary", "isFavorite", "platformRefs"}) {
    EXPECT_THROW(JSON::decode<Track>(withoutKey(text, key)), JsonDecodeError) << key;
    // For a required key, null is refused just like a missing key; it is not read as an empty
    // text, zero or false.
    EXPECT_THROW(JSON::decode<Track>(withKey(text, key, "null")), JsonDecodeError) << key;
  }
  for (std::string_view key : {"year", "trackNumber", "discNumber", "isrc", "dateAdded"}) {
    const Track read = JSON::decode<Track>(withoutKey(text, key));
    // For an optional key, null and a missing key must give equal tracks. This comparison alone
    // would not show what was read, so the year is checked by value below, along with a neighbour
    // that must keep its 7.
    EXPECT_EQ(JSON::decode<Track>(withKey(text, key, "null")), read) << key;
  }
  const Track noYear = JSON::decode<Track>(withKey(text, "year", "null"));
  EXPECT_EQ(noYear.year, std::nullopt);
  EXPECT_EQ(noYear.trackNumber, 7);
}

TEST(Track, JsonRejectsValuesOfTheWrongKind) {
  const std::string text = JSON::encode(fullTrack(), false);
  // Nothing is converted between kinds: 1 is not true, a quoted number is not a number, and 1.5 is
  // not cut to 1. 9223372036854775808 is one more than the largest 64-bit signed value and must be
  // refused rather than wrap. platformRefs fails as an object because its JSON form is an array.
  const struct {
    std::string_view key;
    std::string_view value;
  } cases[] = {
      {"id", "1"},
      {"title", "true"},
      {"artist", "[]"},
      {"genre", "{}"},
      {"durationMs", "\"215432\""},
      {"durationMs", "1.5"},
      {"durationMs", "true"},
      {"durationMs", "9223372036854775808"},
      {"year", "\"1998\""},
      {"trackNumber", "2.5"},
      {"discNumber", "false"},
      {"isrc", "12"},
      {"inLibrary", "1"},
      {"isFavorite", "\"false\""},
      {"dateAdded", "0"},
      {"platformRefs", "{}"},
      {"platformRefs", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(JSON::decode<Track>(withKey(text, c.key, c.value)), JsonDecodeError) << c.key << c.value;
  }
  // The smallest 64-bit value is still read as it stands: decoding checks that a duration fits the
  // type, not that it makes sense.
  EXPECT_EQ(JSON::decode<Track>(withKey(text, "durationMs", "-9223372036854775808")).durationMs,
            std::numeric_limits<std::int64_t>::min());
}

TEST(PlatformTrackRef, JsonRoundTripsAndRequiresItsKeys) {
  const PlatformTrackRef full = ref(MusicPlatform::youtubeMusic, "yt-track-1");
  // uri and isrc are left empty here. The exact text expected below shows that such optionals
  // write no key at all, while empty texts, zero and false are still written.
  const PlatformTrackRef bare{.platform = MusicPlatform::qobuz,
                              .nativeID = "1",
                              .confidence = MatchConfidence::fuzzy,
                              .matchedAt = kMatchedAt};
  EXPECT_EQ(JSON::decode<PlatformTrackRef>(JSON::encode(full, false)), full);
  EXPECT_EQ(JSON::decode<PlatformTrackRef>(JSON::encode(bare, false)), bare);
  EXPECT_EQ(
      JSON::encode(bare, false),
      R"({"album":"","artist":"","confidence":"fuzzy","durationMs":0,"inLibrary":false,"isFavorite":false,)"
      R"("matchedAt":"2025-01-15T08:00:00Z","nativeID":"1","platform":"qobuz","title":""})");

  const std::string text = JSON::encode(full, false);
  for (std::string_view key : {"platform", "nativeID", "title", "artist", "album", "durationMs", "inLibrary",
                               "isFavorite", "confidence", "matchedAt"}) {
    EXPECT_THROW(JSON::decode<PlatformTrackRef>(withoutKey(text, key)), JsonDecodeError) << key;
  }
  for (std::string_view key : {"uri", "isrc"}) {
    // Comparing the two reads with each other ties null to the missing key without spelling out
    // the rest of the reference.
    EXPECT_EQ(JSON::decode<PlatformTrackRef>(withKey(text, key, "null")),
              JSON::decode<PlatformTrackRef>(withoutKey(text, key)));
  }
  // Platform names must match the stored spelling exactly, including case, and neither a display
  // name nor a number is accepted. The same goes for the confidence below, where null fails too
  // because the key is required.
  for (std::string_view value : {R"("YouTube Music")", R"("youtubemusic")", "3"}) {
    EXPECT_THROW(JSON::decode<PlatformTrackRef>(withKey(text, "platform", value)), JsonDecodeError) << value;
  }
  for (std::string_view value : {R"("Exact ID")", R"("EXACTID")", "4", "null"}) {
    EXPECT_THROW(JSON::decode<PlatformTrackRef>(withKey(text, "confidence", value)), JsonDecodeError)
        << value;
  }
}

TEST(PlatformTrackRef, EqualityComparesEveryField) {
  const PlatformTrackRef base = ref(MusicPlatform::spotify, "n");
  // Each entry changes one field and leaves the others alone. The list is kept by hand, so a new
  // field needs a new entry here or its comparison goes untested. The ISRC entry differs from the
  // base only in case, which shows that equality does not normalise.
  const std::vector<std::function<void(PlatformTrackRef&)>> changes = {
      [](PlatformTrackRef& r) { r.platform = MusicPlatform::deezer; },
      [](PlatformTrackRef& r) { r.nativeID = "m"; },
      [](PlatformTrackRef& r) { r.uri = std::nullopt; },
      [](PlatformTrackRef& r) { r.title += "x"; },
      [](PlatformTrackRef& r) { r.artist += "x"; },
      [](PlatformTrackRef& r) { r.album += "x"; },
      [](PlatformTrackRef& r) { r.durationMs += 1; },
      [](PlatformTrackRef& r) { r.isrc = "qzabc2500001"; },
      [](PlatformTrackRef& r) { r.inLibrary = !r.inLibrary; },
      [](PlatformTrackRef& r) { r.isFavorite = !r.isFavorite; },
      [](PlatformTrackRef& r) { r.confidence = MatchConfidence::isrc; },
      [](PlatformTrackRef& r) { r.matchedAt += seconds{1}; },
  };
  // Two values built separately must be equal first; otherwise the inequality checks in the loop
  // would pass for the wrong reason.
  EXPECT_EQ(base, ref(MusicPlatform::spotify, "n"));
  for (std::size_t i = 0; i < changes.size(); ++i) {
    PlatformTrackRef changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base) << "change " << i;
  }
}

TEST(Track, EqualityComparesEveryFieldAndTheReferences) {
  const Track base = fullTrack();
  // Several edits are small on purpose: a changed capital, one trailing space, and an empty ISRC
  // in place of a filled one. Equality must see the raw fields, without trimming or folding. The
  // edits to platformRefs cover a missing entry and a change inside one.
  const std::vector<std::function<void(Track&)>> changes = {
      [](Track& t) { t.id = "t-9"; },
      [](Track& t) { t.title = "title"; },
      [](Track& t) { t.artist += " "; },
      [](Track& t) { t.album.clear(); },
      [](Track& t) { t.albumArtist = "Artist"; },
      [](Track& t) { t.durationMs = 0; },
      [](Track& t) { t.year = std::nullopt; },
      [](Track& t) { t.genre = "genre"; },
      [](Track& t) { t.trackNumber = 8; },
      [](Track& t) { t.discNumber = std::nullopt; },
      [](Track& t) { t.isrc = ""; },
      [](Track& t) { t.inLibrary = false; },
      [](Track& t) { t.isFavorite = true; },
      [](Track& t) { t.dateAdded = std::nullopt; },
      [](Track& t) { t.platformRefs.erase(MusicPlatform::deezer); },
      [](Track& t) { t.platformRefs.at(MusicPlatform::deezer).isFavorite = false; },
      [](Track& t) {
        // Same reference under another key.
        const PlatformTrackRef moved = t.platformRefs.at(MusicPlatform::deezer);
        // The reference was copied out first, so it does not depend on the map while entries are
        // added and erased. Its own platform field still says deezer; only the key changes, and
        // that must be enough to make the tracks unequal.
        t.platformRefs[MusicPlatform::tidal] = moved;
        t.platformRefs.erase(MusicPlatform::deezer);
      },
  };
  EXPECT_EQ(base, fullTrack());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Track changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base) << "change " << i;
  }
}

TEST(Playlist, JsonRoundTripsAndAlwaysWritesItsCollections) {
  const Playlist full = fullPlaylist();
  EXPECT_EQ(JSON::decode<Playlist>(JSON::encode(full, false)), full);
  // The exact text fixes the stored form: keys in alphabetical order, and platformIDs as one flat
  // array of alternating platform and id. The repeated "t-1" stays in place.
  EXPECT_EQ(
      JSON::encode(full, false),
      R"({"artworkURL":"https://example.invalid/a.jpg","id":"pl-1","isCollaborative":false,"isPublic":true,)"
      R"("name":"Name","platformIDs":["spotify","sp","qobuz","qb"],"summary":"Summary",)"
      R"("trackIDs":["t-1","t-2","t-1"],"updatedAt":"2023-06-30T22:01:02Z"})");

  const Playlist bare{.id = "p", .name = "n"};
  // Empty lists are written as [] and the empty summary as "", while the four unset optional
  // fields leave no key.
  EXPECT_EQ(JSON::encode(bare, false),
            R"({"id":"p","name":"n","platformIDs":[],"summary":"","trackIDs":[]})");
  EXPECT_EQ(JSON::decode<Playlist>(JSON::encode(bare, false)), bare);
}

TEST(Playlist, ReadingFillsDefaultsForMissingOrNullKeys) {
  // Only id and name are required of a playlist. This differs from Track, where a missing list or
  // text is an error.
  const Playlist expected{.id = "p", .name = "n"};
  EXPECT_EQ(JSON::decode<Playlist>(R"({"id":"p","name":"n"})"), expected);
  EXPECT_EQ(
      JSON::decode<Playlist>(R"({"id":"p","name":"n","summary":null,"trackIDs":null,"platformIDs":null,)"
                             R"("updatedAt":null,"isPublic":null,"isCollaborative":null,"artworkURL":null})"),
      expected);
  EXPECT_THROW(JSON::decode<Playlist>(R"({"name":"n"})"), JsonDecodeError);
  EXPECT_THROW(JSON::decode<Playlist>(R"({"id":"p"})"), JsonDecodeError);
  EXPECT_THROW(JSON::decode<Playlist>(R"({"id":null,"name":"n"})"), JsonDecodeError);
}

TEST(Playlist, ToleranceDoesNotCoverValuesOfTheWrongKind) {
  const std::string base = R"({"id":"p","name":"n"})";
  // Falling back to a default applies to null or missing keys only. A value of another kind still
  // fails, and so does null inside a list: trackIDs may be null, but [null] may not. "now" is a
  // string, yet not a date.
  const struct {
    std::string_view key;
    std::string_view value;
  } cases[] = {
      {"summary", "0"},
      {"trackIDs", "\"t-1\""},
      {"trackIDs", "[1]"},
      {"trackIDs", "[null]"},
      {"platformIDs", "{}"},
      {"updatedAt", "\"now\""},
      {"isPublic", "\"yes\""},
      {"isCollaborative", "0"},
      {"artworkURL", "false"},
      {"name", "[]"},
      {"id", "{}"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(JSON::decode<Playlist>(withKey(base, c.key, c.value)), JsonDecodeError) << c.key << c.value;
  }
}

TEST(Playlist, EqualityComparesEveryField) {
  const Playlist base = fullPlaylist();
  // Swapping the first two ids turns t-1, t-2, t-1 into t-2, t-1, t-1, so order counts. pop_back
  // removes only the repeated t-1, so the number of occurrences counts as well. Clearing
  // isCollaborative shows that unset differs from false.
  const std::vector<std::function<void(Playlist&)>> changes = {
      [](Playlist& p) { p.id = "pl-2"; },
      [](Playlist& p) { p.name = "name"; },
      [](Playlist& p) { p.summary.clear(); },
      [](Playlist& p) { std::swap(p.trackIDs[0], p.trackIDs[1]); },
      [](Playlist& p) { p.trackIDs.pop_back(); },
      [](Playlist& p) { p.platformIDs[MusicPlatform::spotify] = "other"; },
      [](Playlist& p) { p.updatedAt = std::nullopt; },
      [](Playlist& p) { p.isPublic = false; },
      [](Playlist& p) { p.isCollaborative = std::nullopt; },
      [](Playlist& p) { p.artworkURL = std::nullopt; },
  };
  EXPECT_EQ(base, fullPlaylist());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Playlist changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base) << "change " << i;
  }
}

TEST(MusicLibrary, JsonRoundTripsAndRequiresBothLists) {
  const MusicLibrary library{{fullTrack(), bareTrack("t-2")}, {fullPlaylist()}};
  EXPECT_EQ(JSON::decode<MusicLibrary>(JSON::encode(library, false)), library);
  EXPECT_EQ(JSON::encode(MusicLibrary{}, false), R"({"playlists":[],"tracks":[]})");
  EXPECT_TRUE(JSON::decode<MusicLibrary>(R"({"playlists":[],"tracks":[]})").isEmpty());
  // Both lists must be present even when empty, and null does not stand in for an empty list.
  EXPECT_THROW(JSON::decode<MusicLibrary>(R"({"tracks":[]})"), JsonDecodeError);
  EXPECT_THROW(JSON::decode<MusicLibrary>(R"({"playlists":[]})"), JsonDecodeError);
  EXPECT_THROW(JSON::decode<MusicLibrary>(R"({"playlists":null,"tracks":[]})"), JsonDecodeError);
  // One track without its required keys fails the whole library; it is not skipped.
  EXPECT_THROW(JSON::decode<MusicLibrary>(R"({"playlists":[],"tracks":[{}]})"), JsonDecodeError);
}

TEST(MusicLibrary, IsEmptyOnlyWithoutTracksAndPlaylists) {
  EXPECT_TRUE(MusicLibrary{}.isEmpty());
  // One filled list is enough to make the library non-empty, so each list is tried with the other
  // left empty.
  EXPECT_FALSE((MusicLibrary{{bareTrack("a")}, {}}.isEmpty()));
  EXPECT_FALSE((MusicLibrary{{}, {fullPlaylist()}}.isEmpty()));
}

}  // namespace MERVANE_TEST_FILE_ID
