/*
 * Checks the playlist writers by comparing whole CSV and M3U8 texts with literals and by decoding
 * the JSON back into a bundle. One set of three awkward songs, built afresh on each call, feeds
 * the CSV, M3U8 and JSON tests, so the same track can be compared across formats. Later tests also
 * pass M3U8 text through parseM3U8, because a text can look right and still lose a song when read.
 * The tests share no mutable state and can run in any order.
 */
#include "core/engine/playlist_transfer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/engine/playlist_file_readers.h"
#include "core/model/json.h"
#include "tests/support/sample_records.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

using test::ref;
using test::song;

// A song with special characters whose Spotify reference has no address but whose Deezer one has, a song
// known only to Apple Music, and a song with nothing at all.
std::vector<Track> fixture() {
  // 215999 ms is one short of 216 seconds, so the M3U8 test sees 215 where rounding would give
  // 216, while the CSV keeps the full milliseconds.
  Track quoted = song("t-1", "Blue, \"Sky\"", "The Owls", 215999);
  quoted.album = "Night";
  quoted.year = 2019;
  quoted.genre = "Pop";
  // Expected in the CSV as GBABC1900001. appendCSVLine does nothing but escape, so the trimming
  // and the upper case must already be done in the entry it receives.
  quoted.isrc = " gbabc1900001\n";
  quoted.isFavorite = true;
  // The reference without an address must not end the search: the expected URI is the Deezer one.
  quoted.platformRefs[MusicPlatform::spotify] = ref(MusicPlatform::spotify, "sp1", std::nullopt);
  quoted.platformRefs[MusicPlatform::deezer] =
      ref(MusicPlatform::deezer, "9", "https://deezer.example/track/9");

  // The leading space survives in the CSV title but not in the M3U8 line, which takes
  // displayTitle().
  Track apple = song("t-2", " Lead Space", "Solo", 999);
  // The expected URI for this reference is the second argument, 1A2B3C4D5E6F7A8B, and not the
  // address "x:1".
  apple.platformRefs[MusicPlatform::appleMusic] = ref(MusicPlatform::appleMusic, "1A2B3C4D5E6F7A8B", "x:1");

  // The blank texts stay as they are in the CSV, two spaces for the artist, but become "Unknown
  // Artist - Untitled Track" in the M3U8.
  return {quoted, apple, song("t-3", "", "  ", 0)};
}

// Reads back the number between "#EXTINF:", which is 8 characters long, and the comma after it.
// The name and summary are empty and there is one song, so the first match is that song's line.
std::int64_t exportedSeconds(std::int64_t durationMs) {
  const std::string text = PlaylistTransfer::exportM3U8("", "", {song("t", "T", "A", durationMs)});
  const std::size_t start = text.find("#EXTINF:") + 8;
  return std::stoll(text.substr(start, text.find(',', start) - start));
}

TEST(PlaylistTransferExport, CSVEscapeQuotesSeparatorsAndMarksFormulasAsText) {
  // Marking and quoting are separate decisions. A leading tab is marked but not quoted, a leading
  // carriage return gets both, and the mark goes inside the quotes. A lone "'" has nothing after
  // it to look at and stays unchanged, and in " =x" the space comes first, so it is no formula.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {" leading space", " leading space"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\ronly", "\"cr\ronly\""},
      {"caf\xC3\xA9;tab\t", "caf\xC3\xA9;tab\t"},
      // Text a spreadsheet would take for a formula gets a leading apostrophe, also behind apostrophes of
      // its own, so that the reader can take exactly one away again.
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "'+1"},
      {"-ness", "'-ness"},
      {"@home", "'@home"},
      {"\tindent", "'\tindent"},
      {"\rreturn", "\"'\rreturn\""},
      {"'=x", "''=x"},
      {"'quoted", "'quoted"},
      {"'", "'"},
      {"a=b", "a=b"},
      {" =x", " =x"},
  };
  for (const auto& [value, escaped] : cases)
    EXPECT_EQ(PlaylistTransfer::csvEscape(value), escaped) << value;
}

TEST(PlaylistTransferExport, CSVHasTheHeaderAndOneLinePerSong) {
  // A missing year, genre or ISRC leaves an empty cell, so each row keeps eight commas and its
  // columns stay under the header.
  EXPECT_EQ(PlaylistTransfer::exportCSV(fixture()),
            "Title,Artist,Album,DurationMs,Year,Genre,ISRC,Favorite,URI\n"
            "\"Blue, \"\"Sky\"\"\",The "
            "Owls,Night,215999,2019,Pop,GBABC1900001,true,https://deezer.example/track/9\n"
            " Lead Space,Solo,,999,,,,false,1A2B3C4D5E6F7A8B\n"
            ",  ,,0,,,,false,\n");
  EXPECT_EQ(PlaylistTransfer::exportCSV({}), "Title,Artist,Album,DurationMs,Year,Genre,ISRC,Favorite,URI\n");
}

TEST(PlaylistTransferExport, M3U8HasNameSummaryAndTwoLinesPerSong) {
  // "\r\n" turns into one space, not two, and the final "\r" leaves a trailing space. The summary
  // keeps its leading spaces because trimming serves just to decide whether it is blank.
  EXPECT_EQ(PlaylistTransfer::exportM3U8("Road\r\nTrip\nMix\r", "  Long drive", fixture()),
            "#EXTM3U\n"
            "#PLAYLIST:Road Trip Mix \n"
            "#EXT-X-DESCRIPTION:  Long drive\n"
            "#EXTINF:215,The Owls - Blue, \"Sky\"\n"
            "https://deezer.example/track/9\n"
            "#EXTINF:0,Solo - Lead Space\n"
            "# 1A2B3C4D5E6F7A8B\n"
            "Solo - Lead Space\n"
            "#EXTINF:0,Unknown Artist - Untitled Track\n"
            "Unknown Artist - Untitled Track\n");
}

TEST(PlaylistTransferExport, M3U8WithoutSongsOrSummaryKeepsThePlaylistLine) {
  EXPECT_EQ(PlaylistTransfer::exportM3U8("", " \n\t", {}), "#EXTM3U\n#PLAYLIST:\n");
}

TEST(PlaylistTransferExport, M3U8MakesSongTextsAndAddressesOneLine) {
  Track track = song("t", "Two\r\nLines", "Band\rName", 0);
  // The line break inside the address has to become a space; otherwise "1" would stand on a line
  // of its own and read as another location.
  track.platformRefs[MusicPlatform::tidal] = ref(MusicPlatform::tidal, "1", "https://x/\n1");
  EXPECT_EQ(PlaylistTransfer::exportM3U8("P", "", {track}),
            "#EXTM3U\n#PLAYLIST:P\n#EXTINF:0,Band Name - Two Lines\nhttps://x/ 1\n");
}

TEST(PlaylistTransferExport, M3U8SecondsAreTruncatedAndNeverBelowMinusOne) {
  // Division truncates toward zero, so -999 gives 0 and -1000 gives -1; -5000 would give -5 and is
  // raised to -1.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {0, 0},
      {999, 0},
      {1000, 1},
      {1999, 1},
      {-1, 0},
      {-999, 0},
      {-1000, -1},
      {-5000, -1},
      {std::numeric_limits<std::int64_t>::min(), -1},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() / 1000},
  };
  for (const auto& [durationMs, seconds] : cases)
    EXPECT_EQ(exportedSeconds(durationMs), seconds) << durationMs;
}

TEST(PlaylistTransferExport, JSONOfAPlaylistCarriesItsDisplayNameFlagsArtworkAndEntries) {
  Playlist playlist;
  playlist.id = "pl-1";
  playlist.name = "  Road\nTrip  ";
  playlist.summary = " as is ";
  // Set to false while isPublic stays unset, to show that a false flag is written and an unset one
  // decodes as nullopt.
  playlist.isCollaborative = false;
  playlist.artworkURL = "https://img.example/cover.jpg";
  // The export time is not fixed, so it is bracketed by two clock readings. This also needs the
  // JSON date to keep the precision of now(): a value rounded down could fall before the first
  // reading.
  const Date before = now();
  const auto bundle = JSON::decode<PortablePlaylistBundle>(PlaylistTransfer::exportJSON(playlist, fixture()));
  const Date after = now();

  EXPECT_EQ(bundle.formatVersion, 1);
  EXPECT_EQ(bundle.name, "Road\nTrip");
  EXPECT_EQ(bundle.summary, " as is ");
  EXPECT_EQ(bundle.isPublic, std::nullopt);
  EXPECT_EQ(bundle.isCollaborative, false);
  EXPECT_EQ(bundle.artworkURL, "https://img.example/cover.jpg");
  EXPECT_GE(bundle.exportedAt, before);
  EXPECT_LE(bundle.exportedAt, after);
  // The expected entries come from the same fromTrack the writer uses, so this checks order and
  // the JSON round trip; the conversion itself is pinned by the CSV literals.
  std::vector<PortableTrackEntry> entries;
  for (const Track& track : fixture())
    entries.push_back(PortableTrackEntry::fromTrack(track));
  EXPECT_EQ(bundle.tracks, entries);

  Playlist unnamed = playlist;
  // A name of nothing but whitespace falls back to the display name's placeholder.
  unnamed.name = " \n";
  EXPECT_EQ(JSON::decode<PortablePlaylistBundle>(PlaylistTransfer::exportJSON(unnamed, {})).name,
            "Untitled Playlist");
}

TEST(PlaylistTransferExport, JSONOfAListKeepsNameAndSummaryAsGivenAndIsPrettyWithSortedKeys) {
  const std::string text = PlaylistTransfer::exportJSON(" Smart ", "", {song("t", "T", "A", 1)});
  const auto bundle = JSON::decode<PortablePlaylistBundle>(text);
  EXPECT_EQ(bundle.name, " Smart ");
  EXPECT_EQ(bundle.summary, "");
  EXPECT_EQ(bundle.isPublic, std::nullopt);
  EXPECT_EQ(bundle.artworkURL, std::nullopt);
  EXPECT_NE(text.find('\n'), std::string::npos);

  // Keys are sorted within each object. "tracks" sorts last in the bundle, so the keys of the song
  // inside it follow, starting again at "album".
  const std::vector<std::string> order = {
      "\"exportedAt\"", "\"formatVersion\"", "\"name\"",  "\"summary\"",    "\"tracks\"", "\"album\"",
      "\"artist\"",     "\"durationMs\"",    "\"genre\"", "\"isFavorite\"", "\"title\""};
  std::size_t previous = 0;
  for (const std::string& key : order) {
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, previous) << key;
    previous = at;
  }
  // Unset optionals are left out altogether, and the bare null also catches one written as a null
  // value.
  for (const char* absent : {"\"year\"", "\"isrc\"", "\"uri\"", "\"isPublic\"", "\"artworkURL\"", "null"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

TEST(PlaylistTransferExport, EveryM3U8SongReadsBackEvenWithAnEmptyAddressOrALeadingHash) {
  // Without a reference the name line is the location, and a leading "#" would make it a comment
  // and drop the song.
  Track hashArtist = song("t1", "Song", "#1 Band", 200000);
  Track emptyAddress = song("t2", "Tune", "Band", 180000);
  emptyAddress.platformRefs.emplace(MusicPlatform::spotify, ref(MusicPlatform::spotify, "sp1", ""));
  Track hashAddress = song("t3", "Air", "Crew", 60000);
  hashAddress.platformRefs.emplace(MusicPlatform::deezer, ref(MusicPlatform::deezer, "dz1", "#odd"));
  const std::string text = PlaylistTransfer::exportM3U8("Mix", "", {hashArtist, emptyAddress, hashAddress});

  const PlaylistTransfer::M3UPlaylist read = PlaylistTransfer::parseM3U8(text, "fallback");
  // Stops the test here on a wrong count, since the checks below index the entries.
  ASSERT_EQ(read.entries.size(), 3u) << text;
  EXPECT_EQ(read.entries[0].artist, "#1 Band");
  EXPECT_EQ(read.entries[0].title, "Song");
  EXPECT_EQ(read.entries[1].artist, "Band");
  EXPECT_EQ(read.entries[1].durationMs, 180000);
  EXPECT_EQ(read.entries[2].uri, std::optional<std::string>("Crew - Air"));
}

// A song called "Song" by the given artist, with a Tidal reference holding the address when there is one.
Track addressedSong(const std::string& artist, const std::optional<std::string>& address) {
  Track track = song("t", "Song", artist, 0);
  if (address) track.platformRefs[MusicPlatform::tidal] = ref(MusicPlatform::tidal, "1", *address);
  return track;
}

TEST(PlaylistTransferExport, M3U8LocationsAreOnlyWebLinksAndServiceAddresses) {
  struct Case {
    std::string artist;
    std::optional<std::string> address;
    std::string lines;
  };
  // The scheme matches in any letter case and is written as given, but "https:/one-slash" lacks
  // the second slash and is not a web address. The space after "#" matters for "EXTINF:9,Fake -
  // Song": without it the comment would become a real "#EXTINF:" line.
  const std::vector<Case> cases = {
      {"Band", "https://tidal.com/track/1", "https://tidal.com/track/1\n"},
      {"Band", "HTTP://example.com/a", "HTTP://example.com/a\n"},
      {"Band", "spotify:track:4uLU6hMCjMI75M1A2tKUQC", "spotify:track:4uLU6hMCjMI75M1A2tKUQC\n"},
      // Any other address is kept as a comment; the song's name line still ends its entry.
      {"Band", "file:///home/me/.ssh/id_rsa", "# file:///home/me/.ssh/id_rsa\nBand - Song\n"},
      {"Band", "javascript:alert(1)", "# javascript:alert(1)\nBand - Song\n"},
      {"Band", "music/song.mp3", "# music/song.mp3\nBand - Song\n"},
      {"Band", "../../etc/passwd", "# ../../etc/passwd\nBand - Song\n"},
      {"Band", "\\\\host\\share\\a.mp3", "# \\\\host\\share\\a.mp3\nBand - Song\n"},
      {"Band", "https:/one-slash", "# https:/one-slash\nBand - Song\n"},
      {"Band", "EXTINF:9,Fake - Song", "# EXTINF:9,Fake - Song\nBand - Song\n"},
      // A name line that a player would take for an address or an absolute path is made relative.
      {"AC/DC", std::nullopt, "AC/DC - Song\n"},
      {"file:///tmp/x#", std::nullopt, "./file:///tmp/x# - Song\n"},
      {"C:\\Music", std::nullopt, "./C:\\Music - Song\n"},
      {"/etc/passwd", std::nullopt, ".//etc/passwd - Song\n"},
      {"\\\\host", std::nullopt, "./\\\\host - Song\n"},
      {"~root", std::nullopt, "./~root - Song\n"},
      {"#1 Band", std::nullopt, "./#1 Band - Song\n"},
  };
  // A second song follows each case, so a location that swallowed or broke the next entry would
  // change the count or the text.
  for (const Case& c : cases) {
    const std::string text = PlaylistTransfer::exportM3U8(
        "P", "", {addressedSong(c.artist, c.address), song("u", "Next", "Band", 0)});
    EXPECT_EQ(text, "#EXTM3U\n#PLAYLIST:P\n#EXTINF:0," + c.artist + " - Song\n" + c.lines +
                        "#EXTINF:0,Band - Next\nBand - Next\n");
    // Every song still reads back, under its own name.
    const auto read = PlaylistTransfer::parseM3U8(text, "fallback");
    ASSERT_EQ(read.entries.size(), 2u) << text;
    // The artist is expected without the "./" of the location line, as the names are read from the
    // "#EXTINF:" line.
    EXPECT_EQ(read.entries[0].artist, c.artist) << text;
    EXPECT_EQ(read.entries[0].title, "Song") << text;
  }
}

}  // namespace MERVANE_TEST_FILE_ID
