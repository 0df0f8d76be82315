/*
 * Pins down the JSON text that records are written as and the texts that the reader accepts or
 * refuses. richLibrary and richSnapshot supply records with known contents, which the tests
 * encode, alter and decode again. Boost.JSON serves as a second, independent parser: withKey and
 * several tests use it to change one part of an encoded text, and others use it to look at the
 * structure that was written. Further tests drive JsonWriter directly, where the order of calls
 * matters, and check the hash, MervaneError and the wording of decode errors. The tests share no
 * mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/app_state.h"
#include "core/model/change.h"
#include "core/model/json.h"
#include "core/model/mervane_error.h"
#include "core/model/music_library.h"
#include "core/model/platform_snapshot.h"
#include "core/model/sync_scope.h"

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// Performs no validity check: a day past the end of its month runs on into the next, so 2025-02-30
// would silently become 2 March. Impossible dates therefore have to be tested as text. The year
// may lie outside 0 to 9999, which the encoding failure test uses.
Date at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

PlatformTrackRef fullRef(MusicPlatform platform, std::string nativeID) {
  // Two calls with the same arguments give equal refs, as the remaining fields are constants or
  // follow from the platform.
  return PlatformTrackRef{.platform = platform,
                          .nativeID = std::move(nativeID),
                          .uri = "uri:" + std::string(rawValue(platform)),
                          .title = "Ref Title",
                          .artist = "Ref Artist",
                          .album = "Ref Album",
                          .durationMs = 201000,
                          .isrc = "QZDEF2400002",
                          .inLibrary = true,
                          .isFavorite = false,
                          .confidence = MatchConfidence::isrc,
                          .matchedAt = at(2025, 1, 2, 3, 4, 5)};
}

MusicLibrary richLibrary() {
  // Tests rely on positions here. Track 0 and playlist 0 have their optional fields filled in,
  // while track 1 has just an id and playlist 1 just an id and a name. The first playlist lists
  // t-1 twice, so a round trip that dropped repeats or sorted the IDs would not compare equal.
  MusicLibrary library;
  library.tracks.push_back(
      Track{.id = "t-1",
            .title = "Title",
            .artist = "Artist",
            .album = "Album",
            .albumArtist = "Album Artist",
            .durationMs = 180500,
            .year = 1999,
            .genre = "Rock",
            .trackNumber = 3,
            .discNumber = 1,
            .isrc = "QZABC2500001",
            .inLibrary = true,
            .isFavorite = true,
            .dateAdded = at(2024, 2, 29, 23, 59, 59),
            .platformRefs = {{MusicPlatform::spotify, fullRef(MusicPlatform::spotify, "sp-1")},
                             {MusicPlatform::appleMusic, fullRef(MusicPlatform::appleMusic, "am-1")}}});
  library.tracks.push_back(Track{.id = "t-2"});
  library.playlists.push_back(
      Playlist{.id = "pl-1",
               .name = "Road",
               .summary = "For the car",
               .trackIDs = {"t-1", "t-2", "t-1"},
               .platformIDs = {{MusicPlatform::deezer, "dz-9"}, {MusicPlatform::tidal, "td-3"}},
               .updatedAt = at(2025, 3, 1, 9, 30, 0),
               .isPublic = true,
               .isCollaborative = false,
               .artworkURL = "https://img/1.jpg"});
  library.playlists.push_back(Playlist{.id = "pl-2", .name = "Empty"});
  return library;
}

PlatformSnapshot richSnapshot() {
  // isFavorite and isOwned are false while their neighbours are true, so a round trip that swapped
  // two of these flags would show up.
  PlatformSnapshot snapshot;
  snapshot.platform = MusicPlatform::qobuz;
  snapshot.accountID = "acc";
  snapshot.accountName = "Someone";
  snapshot.capturedAt = at(2025, 3, 1, 9, 30, 0);
  snapshot.tracks.push_back(PlatformTrackSnapshot{.nativeID = "n1",
                                                  .uri = "uri:n1",
                                                  .title = "T",
                                                  .artist = "A",
                                                  .album = "Al",
                                                  .albumArtist = "AA",
                                                  .durationMs = 1000,
                                                  .year = 2001,
                                                  .genre = "Pop",
                                                  .trackNumber = 1,
                                                  .discNumber = 2,
                                                  .isrc = "ISRC",
                                                  .inLibrary = true,
                                                  .isFavorite = false,
                                                  .dateAdded = at(2020, 1, 1, 0, 0, 0)});
  snapshot.playlists.push_back(PlatformPlaylistSnapshot{.nativeID = "p1",
                                                        .name = "P",
                                                        .summary = "S",
                                                        .trackNativeIDs = {"n1"},
                                                        .isOwned = false,
                                                        .updatedAt = at(2021, 1, 1, 0, 0, 0),
                                                        .isPublic = true,
                                                        .isCollaborative = true,
                                                        .artworkURL = "https://img/p1"});
  return snapshot;
}

// Object keys in document order, checked at every depth.
void expectKeysAscending(const boost::json::value& value, const std::string& path) {
  if (value.is_object()) {
    const boost::json::object& object = value.get_object();
    // Boost keeps members in document order, so comparing each key with the one before it is
    // enough. The comparison goes by bytes: isFavorite comes before isrc because F is 0x46 and r
    // is 0x72, and album comes before albumArtist because it is a prefix of it.
    std::string previous;
    bool first = true;
    for (const auto& entry : object) {
      const std::string key(entry.key());
      if (!first) {
        EXPECT_LT(previous, key) << "at " << path;
      }
      first = false;
      previous = key;
      expectKeysAscending(entry.value(), path + "." + key);
    }
  } else if (value.is_array()) {
    const boost::json::array& array = value.get_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
      expectKeysAscending(array[i], path + "[" + std::to_string(i) + "]");
    }
  }
}

// True when a whitespace byte occurs between tokens (outside every string).
bool hasWhitespaceBetweenTokens(std::string_view text) {
  // Two flags follow the text, one for being inside a string and one for the character after a
  // backslash. In "a\" b" the escaped quote does not close the string, so the space after it is
  // content and not layout.
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      // The flag covers exactly one character, so in "a\\" the second backslash uses it up and the
      // quote that follows closes the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      return true;
    }
  }
  return false;
}

std::string withKey(std::string_view json, std::string_view key, std::string_view valueJson) {
  boost::json::object object = boost::json::parse(json).as_object();
  // A key that exists gets its new value in place, and a new key goes to the end, whatever its
  // name. The result can therefore break the ascending order that the writer keeps, and the reader
  // has to cope with that. The value must itself be valid JSON, or the parse throws.
  object[key] = boost::json::parse(valueJson);
  return boost::json::serialize(object);
}

std::string errorText(const std::function<void()>& read) {
  try {
    // Other exception types pass through and fail the calling test. When nothing is thrown the
    // result is empty, so the caller's searches in the message fail as well.
    read();
  } catch (const JsonDecodeError& error) {
    return error.what();
  }
  ADD_FAILURE() << "the read succeeded";
  return {};
}

TEST(Json, EveryObjectHasItsKeysInAscendingOrder) {
  const std::string documents[] = {
      JSON::encode(richLibrary(), false),
      JSON::encode(richLibrary(), true),
      JSON::encode(richSnapshot(), false),
      JSON::encode(richSnapshot(), true),
      JSON::encode(Change{"c", Change::Kind::wiped, "t", "d"}, false),
      JSON::encode(SyncScope{.libraryTracks = true, .playlists = true, .favorites = true}, false),
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    // Parsed with Boost and not with JSON::decode, because a decoded record no longer shows the
    // order its keys were written in.
    expectKeysAscending(boost::json::parse(document), "$");
  }
}

TEST(Json, CompactOutputHasNoWhitespaceBetweenTokens) {
  MusicLibrary library = richLibrary();
  // The line breaks are in the data on purpose: they must come out as escapes, so the search for a
  // raw newline below covers string contents as well as layout.
  library.tracks[0].title = "Line one\nLine two\r\n\tend";
  const std::string compact = JSON::encode(library, false);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_FALSE(hasWhitespaceBetweenTokens(compact));
  EXPECT_FALSE(hasWhitespaceBetweenTokens(JSON::encode(richSnapshot(), false)));
}

TEST(Json, EncodedTextSplicesInAsTheValueItWasWrittenFrom) {
  const MusicLibrary library = richLibrary();
  // value() and encoded() must be interchangeable inside an array. The comparison with a
  // two-element vector also shows that the writer itself puts the comma in front of the spliced
  // text.
  JsonWriter spliced(false);
  spliced.beginArray();
  spliced.value(library);
  spliced.encoded(JSON::encode(library, false));
  spliced.endArray();
  EXPECT_EQ(std::move(spliced).take(), JSON::encode(std::vector<MusicLibrary>{library, library}, false));

  // The array is opened first so that a value would be in place here; what is refused is
  // ready-made text in a pretty document.
  JsonWriter pretty(true);
  pretty.beginArray();
  EXPECT_THROW(pretty.encoded("{}"), std::logic_error);
}

TEST(Json, StartValueGivesWhereEachValueBeginsAndTextSentElsewhereIsCounted) {
  const PlatformSnapshot snapshot = richSnapshot();
  const std::string encoded = JSON::encode(snapshot, false);
  // A sink with small chunks, so that offsets count what was handed over as well as what is held.
  std::string text;
  // text is declared before the writer, so the reference held by the sink outlives it. Chunks of
  // 16 are far smaller than one encoded snapshot, which makes the writer hand over output in the
  // middle of values.
  JsonWriter writer(
      false, [&text](std::string_view chunk) { text.append(chunk); }, 16);
  writer.beginArray();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (int i = 0; i < 4; ++i) {
    // The returned offset lies behind the bracket or comma. With an encoded length of L the four
    // values start at 1, L + 2, 2L + 3 and 3L + 4. A following value() must not add a second
    // separator.
    const std::uint64_t start = writer.startValue();
    if (i == 1 || i == 2) {
      // Pushes out what the writer still holds, above all the comma. Without it the text appended
      // next would land in front of bytes that belong before it.
      writer.finish();
      text.append(encoded);  // what the sink's destination got from elsewhere
      // Tells the writer that a value of this length has reached the destination by another way.
      // The byte count then includes it, and the next value gets its comma.
      writer.encodedBySink(encoded.size());
    } else {
      writer.value(snapshot);
    }
    ranges.emplace_back(start, writer.bytesWritten() - start);
  }
  writer.endArray();
  writer.finish();
  // Two values went through the writer and two past it, yet the result must be the text of an
  // ordinary four-element array, byte for byte.
  EXPECT_EQ(text, JSON::encode(std::vector<PlatformSnapshot>(4, snapshot), false));
  for (const auto& [start, length] : ranges)
    EXPECT_EQ(text.substr(start, length), encoded);

  JsonWriter pretty(true);
  pretty.beginArray();
  pretty.startValue();
  EXPECT_THROW(pretty.encodedBySink(2), std::logic_error);
}

TEST(Json, PrettyOutputIsMultiLineAndReadsAsTheSameValue) {
  const MusicLibrary library = richLibrary();
  const std::string pretty = JSON::encode(library, true);
  EXPECT_NE(pretty.find('\n'), std::string::npos);
  EXPECT_NE(pretty, JSON::encode(library, false));
  EXPECT_EQ(JSON::decode<MusicLibrary>(pretty), library);
  // Boost compares the two layouts without going through the record codecs, so an error that the
  // encoder and decoder had in common could not hide a difference.
  EXPECT_EQ(boost::json::parse(pretty), boost::json::parse(JSON::encode(library, false)));

  const PlatformSnapshot snapshot = richSnapshot();
  EXPECT_EQ(JSON::decode<PlatformSnapshot>(JSON::encode(snapshot, true)), snapshot);
}

TEST(Json, DatesAreWrittenInWholeSecondsWithZ) {
  EXPECT_EQ(JSON::encode(at(2025, 3, 1, 9, 30, 0), false), R"("2025-03-01T09:30:00Z")");
  EXPECT_EQ(JSON::encode(at(1970, 1, 1, 0, 0, 0), false), R"("1970-01-01T00:00:00Z")");
  EXPECT_EQ(JSON::encode(at(2024, 12, 31, 23, 59, 59), false), R"("2024-12-31T23:59:59Z")");
  // Before 1970 the count of seconds is negative, here -14182940. The day has to be rounded down:
  // day -165 is 20 July, with 73060 seconds left for 20:17:40. Cutting towards zero would give day
  // -164 and a negative time.
  EXPECT_EQ(JSON::encode(at(1969, 7, 20, 20, 17, 40), false), R"("1969-07-20T20:17:40Z")");
}

TEST(Json, DateThatCannotBeWrittenFailsTheEncoding) {
  // The date text has four digits for the year, which neither 10000 nor -1 fits. The playlist
  // shows that such a date inside a record stops the whole encoding and is not left out like an
  // absent optional.
  EXPECT_THROW(JSON::encode(at(10000, 1, 1, 0, 0, 0), false), JsonEncodeError);
  const Playlist playlist{.id = "p", .name = "n", .updatedAt = at(-1, 1, 1, 0, 0, 0)};
  EXPECT_THROW(JSON::encode(playlist, false), JsonEncodeError);
}

TEST(Json, ReadsWholeSecondUtcDates) {
  const struct {
    // 2000 is a leap year, being divisible by 400, and 2024 is one by the rule of four; the
    // refused dates below include 1900, which is not.
    std::string_view text;
    Date expected;
  } cases[] = {
      {R"("2025-03-01T09:30:00Z")", at(2025, 3, 1, 9, 30, 0)},
      {R"("2024-02-29T23:59:59Z")", at(2024, 2, 29, 23, 59, 59)},
      {R"("2000-02-29T00:00:00Z")", at(2000, 2, 29, 0, 0, 0)},
      {R"("1970-01-01T00:00:00Z")", at(1970, 1, 1, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JSON::decode<Date>(c.text), c.expected) << c.text;
  }
}

TEST(Json, RejectsDatesThatAreNotWholeSecondUtcText) {
  // Near misses of the one accepted form. A fraction is refused even when it is zero, 24:00:00 and
  // a 60th second are refused, and so are lower-case letters and missing padding. The number
  // 1740821400 is 2025-03-01T09:30:00Z in seconds since 1970, but a date has to be a string.
  for (std::string_view text : {
           R"("2025-03-01T09:30:00.500Z")",
           R"("2025-03-01T09:30:00.000Z")",
           R"("2025-02-30T09:30:00Z")",
           R"("2025-02-29T09:30:00Z")",
           R"("1900-02-29T09:30:00Z")",
           R"("2025-04-31T09:30:00Z")",
           R"("2025-13-01T09:30:00Z")",
           R"("2025-00-01T09:30:00Z")",
           R"("2025-03-00T09:30:00Z")",
           R"("2025-03-01T24:00:00Z")",
           R"("2025-03-01T09:60:00Z")",
           R"("2025-03-01T09:30:60Z")",
           R"("2025-03-01T09:30:00")",
           R"("2025-03-01T09:30:00z")",
           R"("2025-03-01t09:30:00Z")",
           R"("2025-03-01 09:30:00Z")",
           R"("2025-03-01T09:30Z")",
           R"("2025-3-1T09:30:00Z")",
           R"("2025-03-01T09:30:00ZZ")",
           R"(" 2025-03-01T09:30:00Z")",
           R"("2025-03-01")",
           R"("")",
           "1740821400",
           "null",
       }) {
    EXPECT_THROW(JSON::decode<Date>(text), JsonDecodeError) << text;
  }
}

// Only the "Z" form is written, so only the "Z" form is read; an offset is text of another form.
TEST(Json, RejectsDatesWithANumericOffset) {
  // The three texts name the same instant, 09:30 UTC on 1 March 2025, so the refusal rests on the
  // form and not on the time.
  for (std::string_view text : {R"("2025-03-01T10:30:00+01:00")", R"("2025-03-01T09:30:00+00:00")",
                                R"("2025-03-01T04:30:00-05:00")"}) {
    EXPECT_THROW(JSON::decode<Date>(text), JsonDecodeError) << text;
  }
}

TEST(Json, ADateInsideARecordThatIsMalformedFailsTheRecord) {
  // updatedAt is optional, but that covers a missing key or null. A text that is present and wrong
  // must not be read as absent, which would drop the date without notice.
  const std::string valid = JSON::encode(richLibrary().playlists[0], false);
  EXPECT_THROW(JSON::decode<Playlist>(withKey(valid, "updatedAt", R"("2025-03-01T09:30:00.500Z")")),
               JsonDecodeError);
  EXPECT_THROW(JSON::decode<Playlist>(withKey(valid, "updatedAt", R"("2025-02-30T09:30:00Z")")),
               JsonDecodeError);
}

TEST(Json, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent) {
  // The exact texts below set the rule: plain strings, numbers, flags and the platform array are
  // written even at their defaults, while optional fields without a value get no key at all.
  const Track bare = richLibrary().tracks[1];
  const std::string encoded = JSON::encode(bare, false);
  EXPECT_EQ(
      encoded,
      R"({"album":"","albumArtist":"","artist":"","durationMs":0,"genre":"","id":"t-2","inLibrary":false,)"
      R"("isFavorite":false,"platformRefs":[],"title":""})");
  EXPECT_EQ(JSON::encode(richLibrary().playlists[1], false),
            R"({"id":"pl-2","name":"Empty","platformIDs":[],"summary":"","trackIDs":[]})");

  std::string withNulls = encoded;
  // The keys go in one after another behind "title", so this also reads a record whose keys are
  // out of order.
  for (std::string_view key : {"year", "trackNumber", "discNumber", "isrc", "dateAdded"}) {
    withNulls = withKey(withNulls, key, "null");
  }
  EXPECT_EQ(JSON::decode<Track>(withNulls), bare);
}

TEST(Json, PlatformKeyedDictionaryIsAFlatArrayOfPairs) {
  Playlist playlist{.id = "p", .name = "n", .platformIDs = {{MusicPlatform::spotify, "sp-playlist-1"}}};
  // Each pair takes two neighbouring elements, the platform's name and then its value, so the
  // three pairs written below must give six elements.
  const boost::json::value written = boost::json::parse(JSON::encode(playlist, false));
  EXPECT_EQ(written.at("platformIDs"), boost::json::parse(R"(["spotify","sp-playlist-1"])"));

  playlist.platformIDs = {
      {MusicPlatform::deezer, "d"}, {MusicPlatform::appleMusic, "a"}, {MusicPlatform::youtubeMusic, "y"}};
  const boost::json::value rewritten = boost::json::parse(JSON::encode(playlist, false));
  ASSERT_EQ(rewritten.at("platformIDs").as_array().size(), 6u);
  EXPECT_EQ(JSON::decode<Playlist>(JSON::encode(playlist, false)), playlist);
}

TEST(Json, ReadsPlatformKeyedPairsInAnyOrderAndKeepsTheLaterDuplicate) {
  // An id and a name are enough to read a playlist, so tests can add one key to this text and know
  // that a failure comes from that key.
  const std::string base = R"({"id":"p","name":"n"})";
  const Playlist read = JSON::decode<Playlist>(
      withKey(base, "platformIDs", R"(["tidal","t1","appleMusic","a1","deezer","d1"])"));
  const PlatformMap<std::string> expected = {
      {MusicPlatform::tidal, "t1"}, {MusicPlatform::appleMusic, "a1"}, {MusicPlatform::deezer, "d1"}};
  EXPECT_EQ(read.platformIDs, expected);

  // The array is taken pair by pair and a later pair overwrites an earlier one, so these three
  // pairs leave two entries. An object key that is written twice behaves the other way round and
  // keeps its first value.
  const Playlist twice = JSON::decode<Playlist>(
      withKey(base, "platformIDs", R"(["deezer","first","qobuz","q","deezer","second"])"));
  EXPECT_EQ(twice.platformIDs.at(MusicPlatform::deezer), "second");
  EXPECT_EQ(twice.platformIDs.at(MusicPlatform::qobuz), "q");
  EXPECT_EQ(twice.platformIDs.size(), 2u);
}

TEST(Json, RejectsMalformedPlatformKeyedArrays) {
  const std::string playlist = R"({"id":"p","name":"n"})";
  const std::string track = JSON::encode(richLibrary().tracks[1], false);
  const std::string ref = JSON::encode(fullRef(MusicPlatform::spotify, "x"), false);
  // The cases cover a name without its value, names in another spelling or unknown, keys and
  // values of the wrong kind, and the object form that might be expected for a map. Platform names
  // are matched exactly, so "Spotify" is not "spotify".
  for (std::string_view ids : {
           R"(["spotify"])",
           R"(["spotify","a","deezer"])",
           R"(["Spotify","a"])",
           R"(["Apple Music","a"])",
           R"(["napster","a"])",
           R"(["","a"])",
           R"([1,"a"])",
           R"([null,"a"])",
           R"(["spotify",1])",
           R"(["spotify",["a"]])",
           R"({"spotify":"a"})",
           R"("spotify")",
       }) {
    EXPECT_THROW(JSON::decode<Playlist>(withKey(playlist, "platformIDs", ids)), JsonDecodeError) << ids;
  }
  for (const std::string& refs : {
           "[\"spotify\"," + ref + ",\"deezer\"]",
           "[\"Spotify\"," + ref + "]",
           "[\"spotify\",\"" + std::string("not a ref") + "\"]",
           "{\"spotify\":" + ref + "}",
       }) {
    EXPECT_THROW(JSON::decode<Track>(withKey(track, "platformRefs", refs)), JsonDecodeError) << refs;
  }
  // The same ref in a well-formed array is accepted, which shows that the refusals above come from
  // the shape of the array and not from the ref.
  const std::string good = "[\"spotify\"," + ref + "]";
  EXPECT_EQ(JSON::decode<Track>(withKey(track, "platformRefs", good)).platformRefs.size(), 1u);
}

// Decoded arrays are sized once from their element count: the count must see through strings holding
// separators, brackets and escaped quotes, nested values and whitespace.
TEST(Json, DecodedArraysHoldExactlyTheirElements) {
  using Strings = std::vector<std::string>;
  using Case = std::pair<std::string, std::vector<Strings>>;
  // In the fifth case a plain count of commas would find three elements in the first inner array
  // instead of two, because "a,b" holds one. In the last case the string ends in an escaped
  // backslash; taking the quote after it as escaped would misplace the end of the string.
  const std::vector<Case> cases = {
      Case{"[]", {}},
      Case{" [ ] ", {}},
      Case{"[[]]", {Strings{}}},
      Case{"[[\"a\"],[\"b\",\"c\"]]", {Strings{"a"}, Strings{"b", "c"}}},
      Case{"[ [ \"a,b\" , \"]\" ] , [ \"[{\" ] , [ ] ]", {Strings{"a,b", "]"}, Strings{"[{"}, Strings{}}},
      Case{"[[\"say \\\"hi\\\", then ]\"],[\"back\\\\\",\",\"]]",
           {Strings{"say \"hi\", then ]"}, Strings{"back\\", ","}}},
  };
  for (const auto& [text, expected] : cases) {
    const std::vector<Strings> read = JSON::decode<std::vector<Strings>>(text);
    EXPECT_EQ(read, expected) << text;
    // An estimate above the true count would leave spare capacity. The check leans on reserve()
    // giving exactly the amount asked for, which the standard permits to be more.
    EXPECT_EQ(read.capacity(), read.size()) << text;
    for (const Strings& inner : read)
      EXPECT_EQ(inner.capacity(), inner.size()) << text;
  }

  const MusicLibrary library = richLibrary();
  const MusicLibrary decoded = JSON::decode<MusicLibrary>(JSON::encode(library, false));
  ASSERT_EQ(decoded, library);
  EXPECT_EQ(decoded.tracks.capacity(), decoded.tracks.size());
  EXPECT_EQ(decoded.playlists.capacity(), decoded.playlists.size());
  for (const Track& track : decoded.tracks)
    EXPECT_EQ(track.platformRefs.capacity(), track.platformRefs.size()) << track.id;
  for (const Playlist& playlist : decoded.playlists)
    EXPECT_EQ(playlist.trackIDs.capacity(), playlist.trackIDs.size()) << playlist.id;
}

TEST(Json, HashIsLowerCaseSha256Hex) {
  EXPECT_EQ(JSON::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(JSON::hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The length is given explicitly, as a view made from the bare literal would stop at the NUL and
  // hash no bytes.
  EXPECT_EQ(JSON::hash(std::string_view("\0", 1)),
            "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

TEST(MervaneError, ComparesByMessageAndDescribesItselfWithIt) {
  const MervaneError a("The workspace is locked.");
  EXPECT_EQ(a, MervaneError("The workspace is locked."));
  // Just the full stop differs, so equality goes by the exact text.
  EXPECT_FALSE(a == MervaneError("The workspace is locked"));
  EXPECT_STREQ(a.what(), "The workspace is locked.");
  EXPECT_EQ(a.message(), "The workspace is locked.");
  try {
    throw MervaneError("Something failed.");
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Something failed.");
  }
}

TEST(JsonDecodeError, NamesTheRecordTheKeyAndThePath) {
  boost::json::object library = boost::json::parse(JSON::encode(richLibrary(), false)).as_object();
  // Empty texts are still written, so a missing "genre" is an error and not a default. Track 1 is
  // used to show that the path counts from zero and names the element that failed, not the first.
  library["tracks"].as_array()[1].as_object().erase("genre");
  const std::string missingGenre =
      errorText([&] { JSON::decode<MusicLibrary>(boost::json::serialize(library)); });
  EXPECT_NE(missingGenre.find("Track"), std::string::npos) << missingGenre;
  EXPECT_NE(missingGenre.find("\"genre\""), std::string::npos) << missingGenre;
  EXPECT_NE(missingGenre.find("tracks[1]"), std::string::npos) << missingGenre;

  library = boost::json::parse(JSON::encode(richLibrary(), false)).as_object();
  // Element 0 of the platform array is the name and element 1 its ref, so index 1 reaches the
  // record of the first pair. The message must name the inner record, the key and the refused
  // value.
  library["tracks"].as_array()[0].at("platformRefs").as_array()[1].as_object()["confidence"] = "certain";
  const std::string badConfidence =
      errorText([&] { JSON::decode<MusicLibrary>(boost::json::serialize(library)); });
  EXPECT_NE(badConfidence.find("PlatformTrackRef"), std::string::npos) << badConfidence;
  EXPECT_NE(badConfidence.find("\"confidence\""), std::string::npos) << badConfidence;
  EXPECT_NE(badConfidence.find("certain"), std::string::npos) << badConfidence;
  EXPECT_NE(badConfidence.find("platformRefs"), std::string::npos) << badConfidence;

  const std::string wrongKind =
      errorText([] { JSON::decode<Change>(R"({"detail":"","id":7,"kind":"Added","title":""})"); });
  EXPECT_NE(wrongKind.find("Change"), std::string::npos) << wrongKind;
  EXPECT_NE(wrongKind.find("\"id\""), std::string::npos) << wrongKind;

  // A text that breaks off has no key or path to blame, but the message still says which record
  // was being read.
  const std::string malformed = errorText([] { JSON::decode<Playlist>(R"({"id":"p",)"); });
  EXPECT_NE(malformed.find("Playlist"), std::string::npos) << malformed;
}

TEST(Json, RejectsTextThatIsNotOneJsonDocument) {
  // An id and a name make a readable playlist, so the longer cases fail for what is wrong round
  // them: text or a second document behind the end, a trailing comma, single quotes. The last
  // three are valid JSON but not objects.
  for (std::string_view text :
       {"", " ", R"({"id":"p","name":"n"} x)", R"({"id":"p","name":"n"}{})", R"({"id":"p","name":"n",})",
        R"({'id':'p','name':'n'})", R"({"id":"p")", "[]", "null", R"("p")"}) {
    EXPECT_THROW(JSON::decode<Playlist>(text), JsonDecodeError) << text;
  }
}

TEST(Json, UnknownKeysAreIgnored) {
  const Change change{"c1", Change::Kind::playlistCreated, "Road", "3 songs"};
  std::string text = JSON::encode(change, false);
  // The reader must step over the nested value as a whole and find the end of the record behind
  // it. The second key, "aaa", sorts before the known keys but is appended at the end.
  text = withKey(text, "extra", R"({"nested":[1,2,{"a":null}]})");
  text = withKey(text, "aaa", "true");
  EXPECT_EQ(JSON::decode<Change>(text), change);
}

TEST(Json, EscapedTextRoundTrips) {
  std::string awkward;
  // Takes in the 32 control characters including NUL, which a std::string can hold but a C string
  // could not carry.
  for (char c = 0; c < 0x20; ++c)
    awkward.push_back(c);
  awkward += "\"quoted\" back\\slash \\\" /slash/ \x7f caf\xC3\xA9 \xF0\x9F\x8E\xB5 \xE2\x80\xA8";
  const Change change{awkward, Change::Kind::added, "\\", "\""};
  const std::string encoded = JSON::encode(change, false);
  for (const char c : encoded) {
    // The cast matters where char is signed: the bytes of multi-byte characters would otherwise be
    // negative and fail the comparison.
    EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << "a raw control character was written";
  }
  EXPECT_EQ(JSON::decode<Change>(encoded), change);
  EXPECT_EQ(JSON::decode<Change>(JSON::encode(change, true)), change);
  // Read by Boost as well, so the escapes must be right for another parser and not just match this
  // reader.
  EXPECT_EQ(boost::json::parse(encoded).at("id").as_string(), awkward);
}

TEST(Json, KeysAndTextsAreWrittenEscapedExactlyWhereTheyNeedIt) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text 0123 ~", R"("plain text 0123 ~")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {std::string("a\0b\x1f\n\r\t\b\f", 9), R"("a\u0000b\u001f\n\r\t\b\f")"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "\"caf\xC3\xA9 \xF0\x9F\x8E\xB5\""},
      {"bad \xFF end", "\"bad \xEF\xBF\xBD end\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    // The same text goes through key() and string(), so both must escape alike in either layout.
    for (const bool pretty : {false, true}) {
      JsonWriter writer(pretty);
      writer.beginObject();
      writer.key(c.text);
      writer.string(c.text);
      writer.endObject();
      const std::string member = c.written + (pretty ? ": " : ":") + c.written;
      EXPECT_EQ(std::move(writer).take(), pretty ? "{\n  " + member + "\n}" : "{" + member + "}");
    }
  }
}

TEST(Json, IllFormedUtf8IsWrittenAsReplacementCharacters) {
  // The literal is split because b is a hex digit and would be taken into the escape before it.
  // The four bytes are a, 0xFF, b and 0xC3, the last being the start of a character that never
  // ends. Each bad byte gives one replacement character, so the title does not read back as it
  // was.
  const Change change{"id", Change::Kind::added,
                      std::string("a\xFF"
                                  "b\xC3",
                                  4),
                      ""};
  const std::string encoded = JSON::encode(change, false);
  EXPECT_EQ(JSON::decode<Change>(encoded).title,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(Json, TextIsReadInComposedForm) {
  const std::string composed = "Caf\xC3\xA9";
  // An e followed by the combining accent U+0301, three bytes that look like the two-byte é but do
  // not compare equal to it. Reading joins them, whether they arrive as raw bytes or as an escape.
  const std::string decomposedRaw = "Cafe\xCC\x81";

  const Change escaped =
      JSON::decode<Change>(R"({"detail":"Cafe\u0301","id":"x","kind":"Added","title":"e\u0301"})");
  EXPECT_EQ(escaped.detail, composed);
  EXPECT_EQ(escaped.title, "\xC3\xA9");

  const Change raw = JSON::decode<Change>("{\"detail\":\"\",\"id\":\"" + decomposedRaw +
                                          "\",\"kind\":\"Added\",\"title\":\"\"}");
  EXPECT_EQ(raw.id, composed);

  const Playlist playlist = JSON::decode<Playlist>(
      R"({"id":"p","name":"n","trackIDs":["Cafe\u0301"],"platformIDs":["spotify","Cafe\u0301"]})");
  // IDs are composed as well as titles, in lists and in platform maps.
  EXPECT_EQ(playlist.trackIDs, std::vector<std::string>{composed});
  EXPECT_EQ(playlist.platformIDs.at(MusicPlatform::spotify), composed);

  boost::json::object track = boost::json::parse(JSON::encode(richLibrary().tracks[0], false)).as_object();
  // Index 1 is the ref of the first pair. The check below finds the change under appleMusic,
  // although richLibrary names spotify first, so the test depends on the order in which the pairs
  // are written.
  track["platformRefs"].as_array()[1].as_object()["artist"] = decomposedRaw;
  track["title"] = decomposedRaw;
  const Track read = JSON::decode<Track>(boost::json::serialize(track));
  EXPECT_EQ(read.title, composed);
  EXPECT_EQ(read.platformRefs.at(MusicPlatform::appleMusic).artist, composed);
}

// Writes the value back with every object's keys reversed, whitespace between all tokens and the first
// letter of every key spelled as a \u escape: the same document in a layout this writer never produces.
std::string scrambledLayout(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::object: {
      const boost::json::object& object = value.get_object();
      std::vector<const boost::json::key_value_pair*> members;
      for (const auto& member : object)
        members.push_back(&member);
      std::string out = "{ \n";
      for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it != members.rbegin()) out += " ,\t";
        const std::string key((*it)->key());
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(key[0]));
        out += "\"" + std::string(escaped) + key.substr(1) + "\" :\r\n " + scrambledLayout((*it)->value());
      }
      return out + " \n}";
    }
    case boost::json::kind::array: {
      std::string out = "[ ";
      const boost::json::array& array = value.get_array();
      for (std::size_t i = 0; i < array.size(); ++i)
        out += (i == 0 ? "" : " , ") + scrambledLayout(array[i]);
      return out + " ]";
    }
    default:
      return boost::json::serialize(value);
  }
}

TEST(Json, ReadsTheSameRecordsFromAnyLayoutOfTheText) {
  MusicLibrary library = richLibrary();
  // Brackets and quotes inside the strings would lead a reader astray that looks for the end of a
  // value without keeping track of strings. With the keys reversed, it has to pass over such
  // values to reach the ones it wants.
  library.tracks[0].title = R"(Brackets ]} in "quotes" {[ and a back\slash)";
  library.playlists[0].name = "\\\"";
  const std::string scrambled = scrambledLayout(boost::json::parse(JSON::encode(library, false)));
  EXPECT_EQ(JSON::decode<MusicLibrary>(scrambled), library);

  PlatformSnapshot snapshot = richSnapshot();
  EXPECT_EQ(
      JSON::decode<PlatformSnapshot>(scrambledLayout(boost::json::parse(JSON::encode(snapshot, false)))),
      snapshot);
}

TEST(Json, AKeyWrittenTwiceReadsAsItsFirstValue) {
  // The repeated key is written out by hand because withKey would replace the existing value and
  // leave a single key.
  const Change change =
      JSON::decode<Change>(R"({"detail":"d","id":"first","kind":"Added","title":"t","id":"second"})");
  EXPECT_EQ(change.id, "first");
  // The state asks for "schema" before the keys written ahead of it.
  EXPECT_FALSE(JSON::decode<AppState>(R"({"hasCompletedSync":false,"schema":2,"hasCompletedSync":true})")
                   .hasCompletedSync);
}

TEST(Json, IntegersBeyondSixtyFourBitsAreRefusedAtBothEnds) {
  const auto readSchema = [](const std::string& number) {
    return errorText([&] { JSON::decode<AppState>(R"({"schema":)" + number + "}"); });
  };
  // The two ends of the signed 64-bit range must be read exactly. The refused numbers begin one
  // step outside it, at -9223372036854775809 and 9223372036854775808. 18446744073709551616 is 2 to
  // the power of 64, which would come out as 0 if the digits were summed with wrap-around.
  EXPECT_EQ(JSON::decode<AppState>(R"({"schema":-9223372036854775808})").schema,
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(JSON::decode<AppState>(R"({"schema":9223372036854775807})").schema,
            std::numeric_limits<std::int64_t>::max());
  for (const char* number :
       {"-9223372036854775809", "9223372036854775808", "-100000000000000000000", "18446744073709551616"}) {
    EXPECT_NE(readSchema(number).find("is out of range"), std::string::npos) << number;
  }
  // Numbers with an exponent get a message of their own. The form alone is no reason to refuse
  // one, for 2.0e0 is a whole number and reads as 2.
  EXPECT_NE(readSchema("1e400").find("must be a whole number in range"), std::string::npos);
  EXPECT_EQ(JSON::decode<AppState>(R"({"schema":2.0e0})").schema, 2);
}

}  // namespace MERVANE_TEST_FILE_ID
