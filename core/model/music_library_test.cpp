/*
 * Checks MusicLibrary equality, validated() and fingerprint() against small libraries built by
 * hand. The builder functions fill records with fixed values, so expected messages and hashed
 * lines can be written out as literals. The validation cases turn a thrown error into its message,
 * while the fingerprint cases hash a hand-written text with sha256Hex and compare the digests. A
 * failed digest comparison therefore shows two hashes and the case name, not the field that
 * differs. The edit table near the end takes one base library and separates the edits that must
 * alter the fingerprint from those that must not.
 */
#include "core/model/music_library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/model/mervane_error.h"
#include "core/model/sha256.h"
#include "tests/support/sample_records.h"

using namespace mervane;
using test::SongFlags;

namespace MERVANE_TEST_FILE_ID {

// Wraps a plain count of seconds, so tests use fixed times and give the same result on each run.
Date at(std::int64_t seconds) {
  return Date{std::chrono::seconds{seconds}};
}

// Builds a reference whose descriptive fields are all filled, though the fingerprint lines
// expected below contain just the native id and the two flags. If the fingerprint began to include
// the uri, title or match time, the expected lines would no longer match. The uri depends on the
// platform, for example "uri:spotify".
PlatformTrackRef ref(MusicPlatform platform, std::string nativeID, SongFlags flags) {
  return PlatformTrackRef{.platform = platform,
                          .nativeID = std::move(nativeID),
                          .uri = "uri:" + std::string(rawValue(platform)),
                          .title = "Ref Title",
                          .artist = "Ref Artist",
                          .album = "Ref Album",
                          .durationMs = 123000,
                          .isrc = "GBAAA0000001",
                          .inLibrary = flags.inLibrary,
                          .isFavorite = flags.isFavorite,
                          .confidence = MatchConfidence::high,
                          .matchedAt = at(1'700'000'000)};
}

// Leaves the flags, ISRC and platform references at their defaults, which is why the expected line
// of such a song ends in "|1000|0|0||". Changing a value here means changing the literals in the
// fingerprint tests.
Track song(std::string id, std::string title = "Title") {
  return Track{.id = std::move(id),
               .title = std::move(title),
               .artist = "Artist",
               .album = "Album",
               .durationMs = 1000};
}

// Leaves summary, both flags, artwork and platform ids unset, so an expected line for it reads
// "P|p|List||-:-:||" when it lists no songs.
Playlist playlist(std::string id, std::vector<std::string> trackIDs = {}) {
  return Playlist{.id = std::move(id), .name = "List", .trackIDs = std::move(trackIDs)};
}

// The message of the MervaneError that validated() throws, or "" when it succeeds.
std::string validationFailure(const MusicLibrary& library) {
  // Catches MervaneError alone; an exception of another type escapes and fails the calling test
  // instead of being mistaken for a validation message.
  try {
    // The returned library is dropped on purpose here, since the cases using this helper are about
    // the error.
    library.validated();
  } catch (const MervaneError& error) {
    return error.message();
  }
  return "";
}

// Order counts for equality in both lists. The fingerprint differs in this: it sorts by id, so
// swapping entries with different ids leaves it unchanged.
TEST(MusicLibrary, EqualityDependsOnOrder) {
  const MusicLibrary ab{{song("a"), song("b")}, {playlist("p"), playlist("q")}};
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(ab, (MusicLibrary{{song("a"), song("b")}, {playlist("p"), playlist("q")}}));
  EXPECT_NE(ab, (MusicLibrary{{song("b"), song("a")}, {playlist("p"), playlist("q")}}));
  EXPECT_NE(ab, (MusicLibrary{{song("a"), song("b")}, {playlist("q"), playlist("p")}}));
}

// Songs are examined before playlists, and each list from front to back, so a library with several
// problems has one predictable message.
TEST(MusicLibrary, ValidatedReportsTheFirstProblemSongsBeforePlaylists) {
  struct Case {
    const char* name;
    MusicLibrary library;
    std::string message;
  };
  // In {"x", "x", ""} the repeat is met at the second entry, before the empty id at the third, so
  // the duplicate is reported. In {"", "y", "y"} the empty id comes first and wins. The mixed
  // cases show that a song problem hides a playlist problem of either kind.
  const std::vector<Case> cases = {
      {"empty song id", {{song("a"), song("")}, {}}, "A track has an empty identifier."},
      {"repeated song id", {{song("a"), song("b"), song("a")}, {}}, "Duplicate track identifier: a"},
      {"repeat found before a later empty id",
       {{song("x"), song("x"), song("")}, {}},
       "Duplicate track identifier: x"},
      {"empty id found before a later repeat",
       {{song(""), song("y"), song("y")}, {}},
       "A track has an empty identifier."},
      {"song repeat wins over empty playlist id",
       {{song("t"), song("t")}, {playlist("")}},
       "Duplicate track identifier: t"},
      {"empty song id wins over playlist repeat",
       {{song("")}, {playlist("p"), playlist("p")}},
       "A track has an empty identifier."},
      {"empty playlist id",
       {{song("a")}, {playlist("p"), playlist("")}},
       "A playlist has an empty identifier."},
      {"repeated playlist id",
       {{song("a")}, {playlist("p"), playlist("q"), playlist("p")}},
       "Duplicate playlist identifier: p"},
      {"playlist repeat before a later empty id",
       {{}, {playlist("p"), playlist("p"), playlist("")}},
       "Duplicate playlist identifier: p"},
      {"non-ASCII id named in full",
       {{song("\u00DCber Song"), song("\u00DCber Song")}, {}},
       "Duplicate track identifier: \u00DCber Song"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validationFailure(c.library), c.message) << c.name;
  }
}

// An id of one space is not empty, because ids are not trimmed. Song ids and playlist ids are
// checked for repeats separately, so "shared" may appear once in each list.
TEST(MusicLibrary, ValidatedAcceptsIDsMadeOfSpacesAndTheSameIDInBothLists) {
  const MusicLibrary library{{song(" "), song("shared")},
                             {playlist("  "), playlist("shared", {" ", "shared"})}};
  // Declared outside the macro because the statement given to ASSERT_NO_THROW runs in its own
  // block, and the comparison below needs the value afterwards.
  MusicLibrary result;
  ASSERT_NO_THROW(result = library.validated());
  EXPECT_EQ(result, library);
}

TEST(MusicLibrary, ValidatedDropsPlaylistEntriesWithoutASongAndKeepsEverythingElse) {
  // Mixes missing ids with near misses: "A" differs from song "a" in case, and "p2" is the id of a
  // playlist, not of a song. The other fields are filled so that losing one during cleaning would
  // be noticed.
  Playlist mixed{.id = "p1",
                 .name = "Mixed",
                 .summary = "Some gone",
                 .trackIDs = {"gone", "b", "gone", "a", "b", "A", "p2"},
                 .platformIDs = {{MusicPlatform::spotify, "sp1"}},
                 .updatedAt = at(1'600'000'000),
                 .isPublic = true,
                 .isCollaborative = false,
                 .artworkURL = "https://example.com/art.jpg"};
  const Playlist allGone = playlist("p2", {"x", "y"});
  const MusicLibrary library{{song("b"), song("a")}, {allGone, mixed}};
  // This copy lets the last check prove that validated() returns a cleaned library and leaves its
  // source as it was.
  const MusicLibrary before = library;

  const MusicLibrary result = library.validated();

  Playlist cleanedMixed = mixed;
  // Of "gone", "b", "gone", "a", "b", "A", "p2" the entries naming a song are "b", "a", "b". Their
  // order and the repeated "b" survive, so cleaning does not remove duplicates.
  cleanedMixed.trackIDs = {"b", "a", "b"};
  // Playlist "p2" stays although both of its entries are dropped, and neither list is sorted: "b"
  // still precedes "a", and "p2" still precedes "p1".
  const MusicLibrary expected{{song("b"), song("a")}, {playlist("p2"), cleanedMixed}};
  EXPECT_EQ(result, expected);
  EXPECT_EQ(library, before);
}

TEST(MusicLibrary, ValidatedEmptyLibraryIsEmpty) {
  EXPECT_TRUE(MusicLibrary{}.validated().isEmpty());
}

// Spells out the line format once with most parts filled. Genre, year and the playlist's update
// time are set as well, yet do not appear in the expected text.
TEST(MusicLibraryFingerprint, IsTheDigestOfOneLinePerSongThenPerPlaylist) {
  Track t1 = song("t1", "Song");
  t1.artist = "Band";
  t1.album = "Album";
  t1.durationMs = 60000;
  t1.inLibrary = true;
  t1.isFavorite = false;
  t1.genre = "Rock";
  t1.year = 1999;
  // Listed with Spotify first, but PlatformMap sorts by enum value, so Apple Music leads in the
  // expected line.
  t1.platformRefs = {
      {MusicPlatform::spotify, ref(MusicPlatform::spotify, "abc", {.inLibrary = true, .isFavorite = true})},
      {MusicPlatform::appleMusic, ref(MusicPlatform::appleMusic, "x1", {})}};
  const Playlist p1{.id = "p1",
                    .name = "Mix",
                    .summary = "",
                    .trackIDs = {"t1", "t1"},
                    .platformIDs = {{MusicPlatform::deezer, "42"}},
                    .updatedAt = at(1'650'000'000),
                    .isPublic = std::nullopt,
                    .isCollaborative = false,
                    .artworkURL = std::nullopt};
  const MusicLibrary library{{t1}, {p1}};

  // A song line holds id, title, artist, album, duration, in-library flag, favourite flag, ISRC
  // and references written as platform=nativeID:inLibrary:isFavorite. A playlist line holds id,
  // name, summary, public:collaborative:artwork, song ids and platform ids. Here "-:0:" means
  // public unknown, not collaborative and no artwork, and the absent ISRC leaves an empty field
  // between two bars.
  EXPECT_EQ(library.fingerprint(),
            sha256Hex("T|t1|Song|Band|Album|60000|1|0||appleMusic=x1:0:0,spotify=abc:1:1\n"
                      "P|p1|Mix||-:0:|t1,t1|deezer=42\n"));
}

TEST(MusicLibraryFingerprint, EmptyLibraryIsTheDigestOfEmptyInput) {
  // Given as a literal digest rather than through sha256Hex, so this check does not depend on the
  // helper that computes the expected values elsewhere.
  EXPECT_EQ(MusicLibrary{}.fingerprint(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Each case isolates one formatting rule, so the case name points to the rule that broke.
TEST(MusicLibraryFingerprint, HashesExactlyTheseLines) {
  Track negative = song("n", "");
  negative.artist = "";
  negative.album = "";
  negative.durationMs = -5;
  // Present but empty, unlike the ISRC left unset by song(); both must give the same empty field.
  negative.isrc = "";

  Track lowest = song("m");
  // The lowest 64-bit value has no positive counterpart, so code that printed a negative duration
  // by negating it first would overflow.
  lowest.durationMs = std::numeric_limits<std::int64_t>::min();

  Track everywhere = song("e");
  everywhere.isrc = "USRC17607839";
  everywhere.isFavorite = true;
  // Platforms are inserted in the reverse of their fixed order, so the expected order can come
  // only from the map's sorting, not from insertion.
  for (const MusicPlatform platform :
       {MusicPlatform::deezer, MusicPlatform::qobuz, MusicPlatform::tidal, MusicPlatform::youtubeMusic,
        MusicPlatform::spotify, MusicPlatform::appleMusic}) {
    // The native id is the first two letters of the raw value, such as "ap" for appleMusic, which
    // makes an id attached to the wrong platform visible in the text.
    everywhere.platformRefs[platform] =
        ref(platform, std::string(rawValue(platform)).substr(0, 2), {.inLibrary = true});
  }
  // An empty native id does not remove the reference: the line still contains "tidal=:1:0".
  everywhere.platformRefs[MusicPlatform::tidal].nativeID = "";

  // The title holds all three separators of the format: bar, comma and line break. They go into
  // the hashed text unchanged, so this one song spans two lines there.
  Track separators = song("s", "A|B,C\nD");
  separators.artist = " padded ";

  // Combines a known public flag with an unknown collaborative one, giving "1:-:", and lists the
  // platforms out of order with one empty id, which is kept as "youtubeMusic=".
  Playlist flags{.id = "p",
                 .name = " Name ",
                 .summary = "About | this",
                 .trackIDs = {"b", "a", "b"},
                 .platformIDs = {{MusicPlatform::deezer, "dz"},
                                 {MusicPlatform::appleMusic, "am"},
                                 {MusicPlatform::youtubeMusic, ""}},
                 .updatedAt = std::nullopt,
                 .isPublic = true,
                 .isCollaborative = std::nullopt,
                 .artworkURL = "https://example.com/a.jpg"};
  // Reverses the flags of the usual case, giving "0:1:", and sets the artwork to an empty string,
  // which must read the same as no artwork.
  Playlist emptyArtwork = playlist("q");
  emptyArtwork.name = "";
  emptyArtwork.isPublic = false;
  emptyArtwork.isCollaborative = true;
  emptyArtwork.artworkURL = "";

  struct Case {
    const char* name;
    MusicLibrary library;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"negative duration, empty ISRC written like an absent one", {{negative}, {}}, "T|n||||-5|0|0||\n"},
      {"lowest duration", {{lowest}, {}}, "T|m|Title|Artist|Album|-9223372036854775808|0|0||\n"},
      {"every platform in fixed order, empty native id kept",
       {{everywhere}, {}},
       "T|e|Title|Artist|Album|1000|0|1|USRC17607839|appleMusic=ap:1:0,spotify=sp:1:0,youtubeMusic=yo:1:0,"
       "tidal=:1:0,qobuz=qo:1:0,deezer=de:1:0\n"},
      {"separators and spaces are not escaped or trimmed",
       {{separators}, {}},
       "T|s|A|B,C\nD| padded |Album|1000|0|0||\n"},
      {"playlist flags, repeats and platform order",
       {{}, {flags}},
       "P|p| Name |About | this|1:-:https://example.com/a.jpg|b,a,b|appleMusic=am,youtubeMusic=,deezer=dz\n"},
      {"empty artwork address written like an absent one", {{}, {emptyArtwork}}, "P|q|||0:1:||\n"},
      {"songs by id in byte order, then playlists by id",
       {{song("b"), song("\u00E9"), song("B"), song("a")}, {playlist("2"), playlist("10")}},
       "T|B|Title|Artist|Album|1000|0|0||\n"
       "T|a|Title|Artist|Album|1000|0|0||\n"
       "T|b|Title|Artist|Album|1000|0|0||\n"
       "T|\u00E9|Title|Artist|Album|1000|0|0||\n"
       "P|10|List||-:-:||\n"
       "P|2|List||-:-:||\n"},
      {"equal ids keep library order; nothing is validated",
       {{song("z"), song("a", "second"), song("", "blank"), song("a", "first")},
        {playlist("a"), playlist("")}},
       "T||blank|Artist|Album|1000|0|0||\n"
       "T|a|second|Artist|Album|1000|0|0||\n"
       "T|a|first|Artist|Album|1000|0|0||\n"
       "T|z|Title|Artist|Album|1000|0|0||\n"
       "P||List||-:-:||\n"
       "P|a|List||-:-:||\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.library.fingerprint(), sha256Hex(c.text)) << c.name;
  }
}

// Expected lines are collected per id in insertion order while the library is filled, giving the
// result of a stable sort without sorting in the test.
TEST(MusicLibraryFingerprint, EntriesWithEqualIDsKeepLibraryOrderInLargeLibraries) {
  // Enough entries that the order of equal ids depends on the sort being stable.
  MusicLibrary library;
  std::string songLinesA;
  std::string songLinesB;
  std::string playlistLines;
  for (int i = 0; i < 64; ++i) {
    // Indexes divisible by three get "b", so of the 64 songs 22 are "b" and 42 are "a",
    // interleaved as b, a, a, b and so on. The index is also the title, which makes each entry
    // recognisable.
    const std::string id = i % 3 == 0 ? "b" : "a";
    const std::string title = std::to_string(i);
    library.tracks.push_back(song(id, title));
    (id == "a" ? songLinesA : songLinesB) += "T|" + id + "|" + title + "|Artist|Album|1000|0|0||\n";
    // All playlists share one id, so their expected order is simply the order of insertion.
    Playlist list = playlist("p");
    list.name = title;
    library.playlists.push_back(list);
    playlistLines += "P|p|" + title + "||-:-:||\n";
  }
  // The "a" lines come before the "b" lines although the first song added is a "b"; playlists
  // follow the songs.
  EXPECT_EQ(library.fingerprint(), sha256Hex(songLinesA + songLinesB + playlistLines));
}

// A field missing from the fingerprint could hide a real change, and an extra one would report a
// change where none matters. Both directions are therefore tested, one edit at a time.
TEST(MusicLibraryFingerprint, ChangesExactlyWithTheFieldsASyncActsOn) {
  // Optional fields are filled so that resetting or replacing them is a real edit.
  Track first = song("t1", "One");
  first.albumArtist = "Various";
  first.year = 2001;
  first.genre = "Jazz";
  first.trackNumber = 3;
  first.discNumber = 1;
  first.isrc = "USAAA0000001";
  first.inLibrary = true;
  first.dateAdded = at(1'500'000'000);
  first.platformRefs = {{MusicPlatform::spotify, ref(MusicPlatform::spotify, "sp1", {.inLibrary = true})},
                        {MusicPlatform::tidal, ref(MusicPlatform::tidal, "td1", {.isFavorite = true})}};
  const Track second = song("t2", "Two");
  const Playlist list{.id = "p1",
                      .name = "Evening",
                      .summary = "Quiet",
                      .trackIDs = {"t1", "t2"},
                      .platformIDs = {{MusicPlatform::qobuz, "qb1"}},
                      .updatedAt = at(1'600'000'000),
                      .isPublic = true,
                      .isCollaborative = false,
                      .artworkURL = "https://example.com/p1.jpg"};
  const MusicLibrary base{{first, second}, {list, playlist("p2", {"t2"})}};

  using Edit = std::function<void(MusicLibrary&)>;
  // The explicit reference return type matters: without it the lambda would return a copy and the
  // edits would be lost. Using at() throws if the entry is missing instead of quietly adding one.
  const auto spotifyRef = [](MusicLibrary& l) -> PlatformTrackRef& {
    return l.tracks[0].platformRefs.at(MusicPlatform::spotify);
  };
  struct Case {
    const char* name;
    Edit edit;
    bool changes;
  };
  // The first group must change the digest, even for small differences such as a trailing space in
  // "One " or a duration of 1001 instead of 1000. The second group must not: descriptive fields
  // are left out, and swapping entries with different ids is undone by the sort. Changing a
  // reference's own platform field has no effect because the line takes the platform from the map
  // key.
  const std::vector<Case> cases = {
      {"song id", [](MusicLibrary& l) { l.tracks[0].id = "t0"; }, true},
      {"song title", [](MusicLibrary& l) { l.tracks[0].title = "One "; }, true},
      {"song artist", [](MusicLibrary& l) { l.tracks[0].artist = "artist"; }, true},
      {"song album", [](MusicLibrary& l) { l.tracks[0].album = "Other"; }, true},
      {"song duration", [](MusicLibrary& l) { l.tracks[0].durationMs = 1001; }, true},
      {"song in library", [](MusicLibrary& l) { l.tracks[0].inLibrary = false; }, true},
      {"song favourite", [](MusicLibrary& l) { l.tracks[0].isFavorite = true; }, true},
      {"song ISRC value", [](MusicLibrary& l) { l.tracks[0].isrc = "USAAA0000002"; }, true},
      {"song ISRC removed", [](MusicLibrary& l) { l.tracks[0].isrc.reset(); }, true},
      {"reference added with empty native id",
       [](MusicLibrary& l) {
         // Even without a native id or flags, the new entry adds text of the form "deezer=:0:0" to
         // the line.
         l.tracks[1].platformRefs[MusicPlatform::deezer] = ref(MusicPlatform::deezer, "", {});
       },
       true},
      {"reference removed", [](MusicLibrary& l) { l.tracks[0].platformRefs.erase(MusicPlatform::tidal); },
       true},
      {"reference native id", [&](MusicLibrary& l) { spotifyRef(l).nativeID = "sp2"; }, true},
      {"reference in library", [&](MusicLibrary& l) { spotifyRef(l).inLibrary = false; }, true},
      {"reference favourite", [&](MusicLibrary& l) { spotifyRef(l).isFavorite = true; }, true},
      {"playlist id", [](MusicLibrary& l) { l.playlists[0].id = "p0"; }, true},
      {"playlist name", [](MusicLibrary& l) { l.playlists[0].name = "evening"; }, true},
      {"playlist summary", [](MusicLibrary& l) { l.playlists[0].summary = ""; }, true},
      {"playlist public to private", [](MusicLibrary& l) { l.playlists[0].isPublic = false; }, true},
      {"playlist public to unknown", [](MusicLibrary& l) { l.playlists[0].isPublic.reset(); }, true},
      {"playlist collaborative", [](MusicLibrary& l) { l.playlists[0].isCollaborative = true; }, true},
      {"playlist artwork", [](MusicLibrary& l) { l.playlists[0].artworkURL.reset(); }, true},
      {"playlist song order",
       [](MusicLibrary& l) {
         l.playlists[0].trackIDs = {"t2", "t1"};
       },
       true},
      {"playlist lists a song twice",
       [](MusicLibrary& l) {
         // Playlist "p2" goes from "t2" to "t2,t2", so the number of times a song is listed
         // counts.
         l.playlists[1].trackIDs = {"t2", "t2"};
       },
       true},
      {"playlist platform id",
       [](MusicLibrary& l) { l.playlists[0].platformIDs[MusicPlatform::qobuz] = "qb2"; }, true},
      {"playlist platform added",
       [](MusicLibrary& l) { l.playlists[1].platformIDs[MusicPlatform::tidal] = "x"; }, true},

      {"song album artist", [](MusicLibrary& l) { l.tracks[0].albumArtist = "Someone"; }, false},
      {"song year", [](MusicLibrary& l) { l.tracks[0].year.reset(); }, false},
      {"song genre", [](MusicLibrary& l) { l.tracks[0].genre = "Blues"; }, false},
      {"song track number", [](MusicLibrary& l) { l.tracks[0].trackNumber = 4; }, false},
      {"song disc number", [](MusicLibrary& l) { l.tracks[0].discNumber = 2; }, false},
      {"song date added", [](MusicLibrary& l) { l.tracks[0].dateAdded = at(1); }, false},
      {"song order", [](MusicLibrary& l) { std::swap(l.tracks[0], l.tracks[1]); }, false},
      {"reference platform field", [&](MusicLibrary& l) { spotifyRef(l).platform = MusicPlatform::deezer; },
       false},
      {"reference uri", [&](MusicLibrary& l) { spotifyRef(l).uri.reset(); }, false},
      {"reference title", [&](MusicLibrary& l) { spotifyRef(l).title = "Other"; }, false},
      {"reference artist", [&](MusicLibrary& l) { spotifyRef(l).artist = "Other"; }, false},
      {"reference album", [&](MusicLibrary& l) { spotifyRef(l).album = "Other"; }, false},
      {"reference duration", [&](MusicLibrary& l) { spotifyRef(l).durationMs = 1; }, false},
      {"reference ISRC", [&](MusicLibrary& l) { spotifyRef(l).isrc = "XX"; }, false},
      {"reference confidence", [&](MusicLibrary& l) { spotifyRef(l).confidence = MatchConfidence::exactID; },
       false},
      {"reference match time", [&](MusicLibrary& l) { spotifyRef(l).matchedAt = at(2); }, false},
      {"playlist updated at", [](MusicLibrary& l) { l.playlists[0].updatedAt.reset(); }, false},
      {"playlist order", [](MusicLibrary& l) { std::swap(l.playlists[0], l.playlists[1]); }, false},
  };

  const std::string before = base.fingerprint();
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so edits do not add up and a failure belongs to a single
    // edit.
    MusicLibrary edited = base;
    c.edit(edited);
    // Without this guard, an edit that did nothing would let a case expecting an unchanged
    // fingerprint pass without testing anything. It also shows that equality notices the fields
    // the fingerprint skips.
    ASSERT_NE(edited, base) << c.name << ": the edit must change the library";
    if (c.changes) {
      EXPECT_NE(edited.fingerprint(), before) << c.name;
    } else {
      EXPECT_EQ(edited.fingerprint(), before) << c.name;
    }
  }
}

// The three states are written as 1, 0 and -, so an unknown flag is not treated as false.
TEST(MusicLibraryFingerprint, PublicFlagTrueFalseAndUnknownAllDiffer) {
  auto withPublic = [](std::optional<bool> isPublic) {
    Playlist list = playlist("p");
    list.isPublic = isPublic;
    return MusicLibrary{{}, {list}}.fingerprint();
  };
  const std::string yes = withPublic(true);
  const std::string no = withPublic(false);
  const std::string unknown = withPublic(std::nullopt);
  // All three pairs are compared, because two differences alone would not rule out that the
  // remaining pair is equal.
  EXPECT_NE(yes, no);
  EXPECT_NE(yes, unknown);
  EXPECT_NE(no, unknown);
}

}  // namespace MERVANE_TEST_FILE_ID
