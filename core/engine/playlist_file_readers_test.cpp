/*
 * Pins down the behaviour of the M3U and CSV playlist readers by feeding them literal texts, or
 * text that the matching writers have just produced, and comparing the resulting entries with
 * expected ones. Most tests run a table of cases through one loop, so a new rule usually needs
 * just a new row. Entries are compared whole, which means a field that a reader sets by mistake
 * fails a test as surely as one it misses. Small builders make the expected entries, and two
 * one-entry wrappers turn a wrong number of entries into an empty result. The M3U tests come first
 * and the CSV tests after them, and no state passes between tests.
 */
#include "core/engine/playlist_file_readers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/playlist_transfer.h"
#include "tests/support/sample_records.h"

using namespace mervane;
using PlaylistTransfer::ArtistAndTitle;
using PlaylistTransfer::M3UPlaylist;
using PlaylistTransfer::parseCSV;
using PlaylistTransfer::parseCSVRows;
using PlaylistTransfer::parseM3U8;
using PlaylistTransfer::splitArtistTitle;

namespace MERVANE_TEST_FILE_ID {

using Rows = std::vector<std::vector<std::string>>;

// Builds the entry expected from an M3U location. The artist comes first here, as in "Artist -
// Title", whereas named() takes the title first; both are plain strings, so a swap would still
// compile. The length is in milliseconds although "#EXTINF:" holds seconds.
PortableTrackEntry located(std::string artist, std::string title, std::int64_t durationMs, std::string uri) {
  return PortableTrackEntry{.title = std::move(title),
                            .artist = std::move(artist),
                            .durationMs = durationMs,
                            .uri = std::move(uri)};
}

// Builds an expected entry with a title and an artist only, the title first. The other fields keep
// their defaults, so comparing against it also checks that the reader left them unset.
PortableTrackEntry named(std::string title, std::string artist) {
  return PortableTrackEntry{.title = std::move(title), .artist = std::move(artist)};
}

using test::song;

// The one entry of an M3U text, or nothing when there is not exactly one.
std::optional<PortableTrackEntry> onlyM3UEntry(const std::string& text) {
  const auto entries = parseM3U8(text, "Fallback").entries;
  // Returning nothing makes a comparison with an expected entry fail with a message, where front()
  // on an empty list would be undefined behaviour. It also catches a line that should have been
  // skipped but became a second entry.
  if (entries.size() != 1) return std::nullopt;
  return entries.front();
}

// The one entry of a CSV of the given header and record, or nothing when there is not exactly one.
std::optional<PortableTrackEntry> onlyCSVEntry(const std::string& header, const std::string& record) {
  // If the header is not recognised it counts as a record itself, giving two entries and so an
  // empty result. That is how a lost header shows up in the tests that use this helper.
  const auto entries = parseCSV(header + "\n" + record + "\n");
  if (entries.size() != 1) return std::nullopt;
  return entries.front();
}

TEST(PlaylistFileM3U, SplitArtistTitleAtTheFirstSpacedHyphen) {
  // The separator is a hyphen with a space on each side, so "Hyphen-Word" stays whole, and only
  // its first occurrence counts: "A - B - C" gives "A" and "B - C". Both halves are trimmed. When
  // nothing follows the separator the title is the whole text as given, which is why "Artist - "
  // keeps its trailing space there.
  const std::vector<std::pair<std::string, ArtistAndTitle>> cases = {
      {"Artist - Song", {"Artist", "Song"}},
      {"A - B - C", {"A", "B - C"}},
      {"  Artist  -  Song ", {"Artist", "Song"}},
      {"Just A Title", {"Unknown Artist", "Just A Title"}},
      {"Hyphen-Word", {"Unknown Artist", "Hyphen-Word"}},
      {" - Song", {"Unknown Artist", "Song"}},
      {"Artist - ", {"Artist", "Artist - "}},
      {"", {"Unknown Artist", ""}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(splitArtistTitle(text), expected) << text;
}

TEST(PlaylistFileM3U, ReadsBackWhatTheWriterProduces) {
  // 215999 ms is not a whole number of seconds on purpose. The M3U line holds whole seconds,
  // rounded down, so 215 is written and 215000 is read back; the round trip through this format
  // loses up to 999 ms.
  Track withAddress = song("t-1", "Blue Sky", "The Owls", 215999);
  withAddress.platformRefs[MusicPlatform::spotify].uri = "spotify:track:1";
  // These tracks have no address, so the writer puts "Artist - Title" on the location line, and
  // that text comes back as the uri. The empty title and artist come back as placeholders, and the
  // negative length comes back as 0.
  const std::vector<Track> tracks = {withAddress, song("t-2", "", "", 0),
                                     song("t-3", "Short", "Band", -4000)};
  const auto read = parseM3U8(PlaylistTransfer::exportM3U8("Road Trip", " Long drive ", tracks), "Fallback");

  EXPECT_EQ(read.name, "Road Trip");
  // The summary was exported with a space at each end and is expected without them.
  EXPECT_EQ(read.summary, "Long drive");
  EXPECT_EQ(read.entries,
            (std::vector<PortableTrackEntry>{
                located("The Owls", "Blue Sky", 215000, "spotify:track:1"),
                located("Unknown Artist", "Untitled Track", 0, "Unknown Artist - Untitled Track"),
                located("Band", "Short", 0, "Band - Short"),
            }));
}

TEST(PlaylistFileM3U, BareLocationsAreNamedFromTheirFileName) {
  // Both kinds of slash separate folders, and a trailing one is ignored, so "/music/album/" is
  // named "album". Only the last extension comes off: "Song.v2.mp3" becomes "Song.v2". A name that
  // is nothing but an extension, such as ".mp3", is kept, since removing it would leave an empty
  // title.
  const std::vector<std::pair<std::string, ArtistAndTitle>> cases = {
      {"/home/me/Music/Artist - Song.mp3", {"Artist", "Song"}},
      {"Artist - Song.mp3", {"Artist", "Song"}},
      {"file:///music/Band - Tune.ogg", {"Band", "Tune"}},
      {"C:\\Music\\Band\\Band - Tune.flac", {"Band", "Tune"}},
      {"..\\Music\\Intro.mp3", {"Unknown Artist", "Intro"}},
      {"https://radio.example/live/stream", {"Unknown Artist", "stream"}},
      {"Band - Song.v2.mp3", {"Band", "Song.v2"}},
      {"/music/album/", {"Unknown Artist", "album"}},
      {".mp3", {"Unknown Artist", ".mp3"}},
  };
  for (const auto& [location, expected] : cases) {
    // The uri must be the location exactly as written; the shortening to a file name affects the
    // artist and title alone.
    EXPECT_EQ(onlyM3UEntry(location), located(expected.artist, expected.title, 0, location)) << location;
  }
}

TEST(PlaylistFileM3U, ExtinfDurationAndDescription) {
  // The length must be a whole number of seconds, with a sign and surrounding spaces allowed;
  // anything else, such as "12.5" or a number followed by attributes, gives 0, and so does a
  // negative one. The description after the comma is used even when the length is unusable.
  // 9223372036854775 is the largest value accepted: times 1000 it is 9223372036854775000, just
  // under the 64-bit maximum of 9223372036854775807, while one second more would overflow.
  const std::vector<std::pair<std::string, PortableTrackEntry>> cases = {
      {"#EXTINF:354,Artist - Song\nsong.mp3", located("Artist", "Song", 354000, "song.mp3")},
      {"#EXTINF:-1,Just A Title\nx", located("Unknown Artist", "Just A Title", 0, "x")},
      {"#EXTINF:12.5,A - B\nx", located("A", "B", 0, "x")},
      {"#EXTINF:+7,A - B\nx", located("A", "B", 7000, "x")},
      {"#EXTINF: 42 ,A - B\nx", located("A", "B", 42000, "x")},
      {"#EXTINF:0,A - B\nx", located("A", "B", 0, "x")},
      {"#EXTINF:123 tvg-id=\"1\" group-title=\"News\",A - B\nx", located("A", "B", 0, "x")},
      // A seconds value whose milliseconds do not fit is taken as no length.
      {"#EXTINF:9223372036854775,A - B\nx", located("A", "B", 9223372036854775000, "x")},
      {"#EXTINF:9223372036854776,A - B\nx", located("A", "B", 0, "x")},
      {"#EXTINF:99999999999999999999,A - B\nx", located("A", "B", 0, "x")},
      // A later line without a readable length keeps the one before it.
      {"#EXTINF:100,A - B\n#EXTINF:x,C - D\nloc", located("C", "D", 100000, "loc")},
      // Without a comma the line says nothing; the location is named from its file name.
      {"#EXTINF:300 Artist - Song\nBand - Tune.mp3", located("Band", "Tune", 0, "Band - Tune.mp3")},
      // Tags in other letter cases are comments.
      {"#extinf:300,Artist - Song\nBand - Tune.mp3", located("Band", "Tune", 0, "Band - Tune.mp3")},
      {"\t#EXTINF:5,A - B \t\n  spaced/location.mp3  ", located("A", "B", 5000, "spaced/location.mp3")},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(onlyM3UEntry(text), expected) << text;
}

TEST(PlaylistFileM3U, ExtinfWithoutLocationAddsNothingAndPendingSongIsClearedByItsLocation) {
  // A song description is only held until a location arrives, so one left over at the end of the
  // text is dropped.
  EXPECT_TRUE(parseM3U8("#EXTM3U\n#EXTINF:100,A - B\n", "F").entries.empty());
  // The second location has no description of its own. If the first one's were not cleared, "X -
  // two.mp3" would be listed as "A - B" with a length of 100000.
  EXPECT_EQ(parseM3U8("#EXTINF:100,A - B\none.mp3\nX - two.mp3\n", "F").entries,
            (std::vector<PortableTrackEntry>{located("A", "B", 100000, "one.mp3"),
                                             located("X", "two", 0, "X - two.mp3")}));
}

TEST(PlaylistFileM3U, NameComesFromTheLastNonEmptyPlaylistLineAndSummaryFromTheLastDescription) {
  // The two tags treat an empty value differently. The blank third "#PLAYLIST:" line leaves
  // "Second" in place, whereas the empty last "#EXT-X-DESCRIPTION:" line replaces "one" and clears
  // the summary.
  const auto read = parseM3U8(
      "#EXTM3U\n#PLAYLIST: First \n#EXT-X-DESCRIPTION:one\n#PLAYLIST:Second\n#PLAYLIST:   \n"
      "#EXT-X-DESCRIPTION:\n",
      "Fallback");
  EXPECT_EQ(read.name, "Second");
  EXPECT_EQ(read.summary, "");
  EXPECT_TRUE(read.entries.empty());
  EXPECT_EQ(parseM3U8("#EXTM3U\n#PLAYLIST:\nsong.mp3\n", "Fallback").name, "Fallback");
}

TEST(PlaylistFileM3U, PlayerFilesWithWindowsLineEndsByteOrderMarkAndBlankLinesReadAlike) {
  // Unknown tags such as "#EXTALB:" and "#EXTGRP:" stand between a description and its location
  // here, so they must be skipped without clearing the pending song. The entry's title comes from
  // the description, not from "01 First Song.flac".
  const std::string unix =
      "#EXTM3U\n"
      "#EXTENC:UTF-8\n"
      "#EXTINF:354,Artist One - First Song\n"
      "#EXTALB:Album\n"
      "#EXTGRP:Road\n"
      "/home/user/Music/Artist One/Album/01 First Song.flac\n"
      "#EXTINF:200,Second Song Without Artist\n"
      "../Music/02.mp3\n"
      "Third Band - Third Song.ogg\n";
  const std::vector<PortableTrackEntry> expected = {
      located("Artist One", "First Song", 354000, "/home/user/Music/Artist One/Album/01 First Song.flac"),
      located("Unknown Artist", "Second Song Without Artist", 200000, "../Music/02.mp3"),
      located("Third Band", "Third Song", 0, "Third Band - Third Song.ogg"),
  };
  EXPECT_EQ(parseM3U8(unix, "F").entries, expected);

  std::string windows = "\xEF\xBB\xBF";
  // Each line end becomes CR LF, a line of spaces and a tab, and another CR LF. A blank line
  // therefore also falls between every description and its location, and must not separate them.
  for (const char c : unix)
    windows += c == '\n' ? std::string("\r\n  \t \r\n") : std::string(1, c);
  EXPECT_EQ(parseM3U8(windows, "F").entries, expected);

  // Here a lone CR ends each line, with no LF anywhere in the text; a reader that split at LF
  // alone would see one long comment line and find no entries.
  std::string oldMac = unix;
  for (char& c : oldMac)
    c = c == '\n' ? '\r' : c;
  EXPECT_EQ(parseM3U8(oldMac, "F").entries, expected);
}

// Files joined with `cat` keep each one's byte-order mark at the start of its first line.
constexpr std::string_view kMark = "\xEF\xBB\xBF";

TEST(PlaylistFileM3U, ByteOrderMarksAtTheStartOfALineOrInsideATextAreDropped) {
  const std::string mark(kMark);
  const std::string first = mark + "#EXTM3U\n#PLAYLIST:First\n#EXTINF:215,Band - Song\nsong.mp3\n";
  const std::string second = mark + "#EXTM3U\n#PLAYLIST:Second\n#EXTINF:100,Other - Tune\ntune.mp3\n";
  // The second file's mark lands in the middle of the joined text. Its name must replace the first
  // one's, as the last "#PLAYLIST:" line wins, and its "#EXTM3U" line must not turn into a
  // location.
  const M3UPlaylist joined = parseM3U8(first + second, "F");
  EXPECT_EQ(joined.name, "Second");
  EXPECT_EQ(joined.entries, (std::vector<PortableTrackEntry>{located("Band", "Song", 215000, "song.mp3"),
                                                             located("Other", "Tune", 100000, "tune.mp3")}));

  // The marks are placed where they would do harm: before a tag, inside the digits of a length,
  // and inside words. The last case fixes an order of steps: the mark must go before the text is
  // composed, because until then it separates the letter from its accent and the result would not
  // equal the single composed character.
  const struct {
    std::string text;
    PortableTrackEntry entry;
  } cases[] = {
      {mark + "Band - Song.mp3\n", located("Band", "Song", 0, "Band - Song.mp3")},
      {mark + mark + "  #EXTINF:" + mark + "215,Ba" + mark + "nd - So" + mark + "ng\nsong.mp3\n",
       located("Band", "Song", 215000, "song.mp3")},
      // Without the mark the letter and the accent compose.
      {"#EXTINF:1,Band - Cafe" + mark + "\u0301\n/music/cafe.mp3\n",
       located("Band", "Caf\u00e9", 1000, "/music/cafe.mp3")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(onlyM3UEntry(c.text), c.entry) << c.text;
  // A line that holds only a mark is blank once the mark is dropped, so it must not become a
  // location.
  EXPECT_TRUE(parseM3U8(mark + "\n" + mark + "#EXTM3U\n" + mark + "\n", "F").entries.empty());
}

TEST(PlaylistFileM3U, EntryLimitStopsReading) {
  // The limit counts entries, not lines, and a text with more to give ends quietly at the limit,
  // without an error.
  EXPECT_EQ(parseM3U8("a.mp3\nb.mp3\nc.mp3\n", "F", 2).entries.size(), 2u);
}

TEST(PlaylistFileCSV, RecordsResolveQuotesAndLineBreaks) {
  // A quote may open in the middle of a cell, and commas and line breaks inside quotes belong to
  // the cell: pre"quoted,part"post is one cell. A quote that is not closed runs to the end of the
  // text. A trailing comma adds an empty cell, so "a," has two. Cells keep their spaces at this
  // level; trimming is left to parseCSV.
  const std::vector<std::pair<std::string, Rows>> cases = {
      {"a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\rc,d", {{"a", "b"}, {"c", "d"}}},
      {"\"Hello, \"\"World\"\"\",x\n", {{"Hello, \"World\"", "x"}}},
      {"\"two\r\nlines\",x\n", {{"two\r\nlines", "x"}}},
      {"pre\"quoted,part\"post,x\n", {{"prequoted,partpost", "x"}}},
      {" spaced , cells \n", {{" spaced ", " cells "}}},
      {"\n\n , ,\t\n,,,\na\n", {{"a"}}},
      {"\"\",\"\"\n", {}},
      {"\"unterminated,quote\nkeeps going", {{"unterminated,quote\nkeeps going"}}},
      {"a,", {{"a", ""}}},
      {"", {}},
  };
  for (const auto& [text, rows] : cases)
    EXPECT_EQ(parseCSVRows(text), rows) << text;
}

TEST(PlaylistFileCSV, ReadsBackAllFieldsThatTheWriterProduces) {
  // Title and album hold a quote, a comma and a line break so that the writer has to quote them.
  // Unlike M3U, CSV keeps the length to the millisecond, so 215999 comes back in full. The ISRC
  // goes in with lower-case letters and is expected in upper case.
  Track full = song("t-1", "Blue, \"Sky\"", "The Owls", 215999);
  full.album = "Night\nShift";
  full.year = 2019;
  full.genre = "Pop";
  full.isrc = "gbabc1900001";
  full.isFavorite = true;
  full.platformRefs[MusicPlatform::deezer].uri = "https://deezer.example/track/9";
  // A negative length survives CSV as it is, while the M3U round trip turns it into 0. The empty
  // artist comes back as "Unknown Artist".
  const Track bare = song("t-2", "Bare", "", -5);
  const std::vector<Track> tracks = {full, bare};

  EXPECT_EQ(parseCSV(PlaylistTransfer::exportCSV(tracks)),
            (std::vector<PortableTrackEntry>{
                PortableTrackEntry{.title = "Blue, \"Sky\"",
                                   .artist = "The Owls",
                                   .album = "Night\nShift",
                                   .durationMs = 215999,
                                   .year = 2019,
                                   .genre = "Pop",
                                   .isrc = "GBABC1900001",
                                   .isFavorite = true,
                                   .uri = "https://deezer.example/track/9"},
                PortableTrackEntry{.title = "Bare", .artist = "Unknown Artist", .durationMs = -5},
            }));
}

TEST(PlaylistFileCSV, TextMarkedAgainstFormulasReadsBackUnchanged) {
  // The list pairs texts that need a mark with ones that merely resemble marked text. "'quoted" is
  // written without an extra apostrophe, but "'=x" needs one: the reader takes one apostrophe off
  // before "=", so without the extra one it would come back as "=x".
  const std::vector<std::string> titles = {
      "=HYPERLINK(\"x\")", "+1", "-ness", "@home", "'quoted", "'=x", "''+2", "\tindent", "\rreturn", "plain"};
  std::vector<Track> tracks;
  for (const std::string& title : titles)
    tracks.push_back(song("t" + std::to_string(tracks.size()), title, "Band", 1000));
  // The first track gets such text in its other text fields too, since the mark applies to each of
  // them and not to the title alone.
  tracks[0].artist = "=cmd|' /C calc'!A0";
  tracks[0].album = "-Album";
  tracks[0].genre = "+Genre";
  tracks[0].platformRefs[MusicPlatform::deezer].uri = "@address";
  const std::string exported = PlaylistTransfer::exportCSV(tracks);
  // These fragments check the raw text, because a round trip alone would also pass if neither side
  // used the mark. The apostrophe goes inside the quotes when a cell is quoted. In the first line
  // the year and ISRC cells are empty, hence the doubled commas.
  for (const std::string_view line :
       {"\"'=HYPERLINK(\"\"x\"\")\",'=cmd|' /C calc'!A0,'-Album,1000,,'+Genre,,false,'@address\n",
        "\n'+1,Band,", "\n'-ness,Band,", "\n'@home,Band,", "\n'quoted,Band,"}) {
    EXPECT_NE(exported.find(line), std::string::npos) << line << " in\n" << exported;
  }

  const auto entries = parseCSV(exported);
  // The loop below indexes the entries by title, so a different count has to end the test here.
  ASSERT_EQ(entries.size(), titles.size()) << exported;
  // The titles that start with a tab or CR depend on the order of steps in the reader: the cell is
  // trimmed first and the apostrophe removed afterwards. The other way round, the trimming would
  // eat the leading character that the apostrophe shields.
  for (std::size_t i = 0; i < titles.size(); ++i)
    EXPECT_EQ(entries[i].title, titles[i]) << exported;
  EXPECT_EQ(entries[0].artist, "=cmd|' /C calc'!A0");
  EXPECT_EQ(entries[0].album, "-Album");
  EXPECT_EQ(entries[0].genre, "+Genre");
  EXPECT_EQ(entries[0].uri, std::optional<std::string>("@address"));

  // Files of other programs: one apostrophe comes off only where it stands before such text.
  const std::vector<std::pair<std::string, std::string>> cells = {
      {"'=1", "=1"}, {"''=1", "'=1"}, {" '@x ", "@x"}, {"'quoted", "'quoted"}, {"'", "'"}, {"'''", "'''"}};
  for (const auto& [cell, title] : cells)
    EXPECT_EQ(onlyCSVEntry("Title,Artist", cell + ",Band"), named(title, "Band")) << cell;
  // Number cells lose the mark as well; "'-5" would otherwise not parse, and the length would be
  // 0.
  EXPECT_EQ(onlyCSVEntry("Title,DurationMs", "T,'-5")->durationMs, -5);
}

TEST(PlaylistFileCSV, RecognisesHeaderAliasesInAnyLetterCase) {
  // The byte-order mark stands directly before a quoted cell. If it were not dropped, the quote
  // would no longer open the cell and "Track URI" would not match its alias. The columns are in an
  // order of their own, so each value has to be found by its header, and the date in the year
  // column must yield 2019.
  const std::string exporter =
      "\xEF\xBB\xBF\"Track URI\",\"TRACK NAME\",\"Artist Name(s)\",\"Album Name\",\"Duration (ms)\","
      "\"Release Year\",\"Genres\",\"ISRC\",\"Liked\"\r\n"
      "\"spotify:track:1\",\"Song, Part 2\",\"Band A, Band B\",\"Album\",\"215000\",\"2019-05-01\","
      "\"rock,pop\",\"usabc1900001\",\"Yes\"\r\n";
  EXPECT_EQ(parseCSV(exporter), (std::vector<PortableTrackEntry>{{.title = "Song, Part 2",
                                                                  .artist = "Band A, Band B",
                                                                  .album = "Album",
                                                                  .durationMs = 215000,
                                                                  .year = 2019,
                                                                  .genre = "rock,pop",
                                                                  .isrc = "USABC1900001",
                                                                  .isFavorite = true,
                                                                  .uri = "spotify:track:1"}}));

  // Here "Duration" means seconds, so 215 becomes 215000, while "Duration (ms)" in the text above
  // is taken as it stands.
  const std::string player =
      "Name,Artists,Album,Duration,Year,Genre,Favorite,URL\nTune,Band,LP,215,1999,Jazz,1,u\n";
  EXPECT_EQ(parseCSV(player), (std::vector<PortableTrackEntry>{{.title = "Tune",
                                                                .artist = "Band",
                                                                .album = "LP",
                                                                .durationMs = 215000,
                                                                .year = 1999,
                                                                .genre = "Jazz",
                                                                .isFavorite = true,
                                                                .uri = "u"}}));
}

TEST(PlaylistFileCSV, EveryHeaderAliasFindsItsColumnHoweverItIsWritten) {
  // A field's alias is put where the column would not be found without it: the title after an artist
  // column, the artist before a title column, every other field after both.
  struct Field {
    std::vector<std::string> aliases;
    std::string cell;
    PortableTrackEntry expected;
  };
  // Applies one change to the common "Tune" by "Band" entry, so each row below states only the
  // field its alias should fill.
  auto with = [](auto change) {
    PortableTrackEntry e = named("Tune", "Band");
    change(e);
    return e;
  };
  // The first two rows need no cell, as their header goes over the title or artist itself. The
  // millisecond value 215001 is no multiple of 1000, so it cannot be confused with a seconds
  // column, which would multiply it by 1000.
  const std::vector<Field> fields = {
      {{"title", "track", "track name", "song", "name"}, "", named("Tune", "Band")},
      {{"artist", "artist name", "artists", "artist name(s)"}, "", named("Tune", "Band")},
      {{"album", "album name"}, "LP", with([](auto& e) { e.album = "LP"; })},
      {{"durationms", "duration (ms)", "duration_ms", "lengthms"}, "215001", with([](auto& e) {
         e.durationMs = 215001;
       })},
      {{"duration", "duration_sec", "seconds"}, "215", with([](auto& e) { e.durationMs = 215000; })},
      {{"year", "release year"}, "1999", with([](auto& e) { e.year = 1999; })},
      {{"genre", "genres"}, "Jazz", with([](auto& e) { e.genre = "Jazz"; })},
      {{"isrc"}, "gb1", with([](auto& e) { e.isrc = "GB1"; })},
      {{"favorite", "liked", "isfavorite"}, "yes", with([](auto& e) { e.isFavorite = true; })},
      {{"uri", "url", "track uri"}, "u:1", with([](auto& e) { e.uri = "u:1"; })},
  };
  // Changes ASCII letters only, so the result does not depend on the locale.
  auto upper = [](std::string text) {
    for (char& c : text)
      c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
  };
  // Each alias is tried as listed, in upper case, quoted with a capital letter and surrounding
  // blanks, between no-break spaces, and quoted with a line break at its end. Header matching must
  // therefore trim more than ASCII spaces, and must do so after quotes are resolved.
  const std::vector<std::function<std::string(const std::string&)>> writings = {
      [](const std::string& alias) { return alias; },
      [&](const std::string& alias) { return upper(alias); },
      [&](const std::string& alias) { return "\" " + upper(alias.substr(0, 1)) + alias.substr(1) + "\t\""; },
      [](const std::string& alias) { return "\xC2\xA0" + alias + "\xC2\xA0"; },
      [](const std::string& alias) { return "\"" + alias + "\r\n\""; },
  };
  for (std::size_t f = 0; f < fields.size(); ++f) {
    for (const std::string& alias : fields[f].aliases) {
      for (const auto& write : writings) {
        const std::string header = write(alias);
        std::string text;
        if (f == 0) {
          // With the artist first, reading by position would give "Band" as the title, so the
          // expected entry appears only if the alias is recognised.
          text = "Artist," + header + "\nBand,Tune\n";
        } else if (f == 1) {
          text = header + ",Title\nBand,Tune\n";
        } else {
          // The tested column is the third one, which the positional reading of title and artist
          // does not reach.
          text = "Title,Artist," + header + "\nTune,Band," + fields[f].cell + "\n";
        }
        EXPECT_EQ(parseCSV(text), std::vector<PortableTrackEntry>{fields[f].expected}) << text;
      }
    }
  }

  // Header names that the table does not list, such as those of another language, make the first record
  // a song.
  EXPECT_EQ(parseCSV("Titel,K\xC3\xBCnstler,Dauer\nLied,Band,215\n"),
            (std::vector<PortableTrackEntry>{named("Titel", "K\xC3\xBCnstler"), named("Lied", "Band")}));
}

TEST(PlaylistFileCSV, AliasPriorityBeatsColumnOrder) {
  // "Name" is also an alias of the title and stands further left, yet "Title" wins. Picking the
  // first matching column would give "Label".
  EXPECT_EQ(onlyCSVEntry("ID,Name,Artist,Title", "1,Label,Band,Song"), named("Song", "Band"));
  EXPECT_EQ(onlyCSVEntry("Song,Artist Name,Artist", "Tune,Wrong,Right"), named("Tune", "Right"));
}

TEST(PlaylistFileCSV, HeaderlessFilesAndPartialHeadersUseTheFirstTwoColumns) {
  EXPECT_EQ(
      parseCSV("Blue Sky,The Owls\nRed Sun,\n"),
      (std::vector<PortableTrackEntry>{named("Blue Sky", "The Owls"), named("Red Sun", "Unknown Artist")}));
  // One recognised name is enough to make the first record a header, so "Plays,Artist" is not a
  // song. The title has no header of its own and falls back to the first column, giving "12".
  EXPECT_EQ(parseCSV("Plays,Artist\n12,Band\n"), (std::vector<PortableTrackEntry>{named("12", "Band")}));
  // In a file without a title or artist header, a first-record cell that names another field still
  // gives that field its column, and the first record is data.
  auto genreFromFirstRecord = named("Blue Sky", "The Owls");
  genreFromFirstRecord.genre = "Genre";
  auto genreOfSecond = named("Red Sun", "Band");
  genreOfSecond.genre = "Rock";
  // The two blank records are dropped before the first record is chosen, so "Blue Sky" is the one
  // examined for headers. Its third cell, once trimmed, names the genre column, and the same
  // record is still read as data, which is why its own genre is "Genre".
  EXPECT_EQ(parseCSV(" \n,\nBlue Sky,The Owls, Genre \nRed Sun,Band,Rock\n"),
            (std::vector<PortableTrackEntry>{genreFromFirstRecord, genreOfSecond}));
}

TEST(PlaylistFileCSV, RecordsWithoutTitleAreSkippedAndShortRecordsReadAsEmpty) {
  // A title of spaces and a quoted empty title both cause a skip, whatever the other cells hold.
  // The record "Song" has fewer cells than the header, and its missing ones must read as empty
  // instead of being read past the end.
  EXPECT_EQ(parseCSV("Title,Artist,Album\n  ,Band,LP\nSong\n\"\",x\nOther,Band,LP\n"),
            (std::vector<PortableTrackEntry>{
                named("Song", "Unknown Artist"),
                PortableTrackEntry{.title = "Other", .artist = "Band", .album = "LP"}}));
}

TEST(PlaylistFileCSV, DurationPrefersNonZeroMillisecondsThenWholeSeconds) {
  struct Case {
    std::string milliseconds;
    std::string seconds;
    std::int64_t durationMs;
  };
  // Milliseconds win when they are a whole number other than zero, even a negative one. With "0",
  // an unreadable value such as "1.5", or one too large for 64 bits, the seconds are used: "1.5"
  // and "3" give 3000. Seconds must be whole and not negative, and must still fit after
  // multiplying by 1000; otherwise the length is 0.
  const std::vector<Case> cases = {
      {"0", "215", 215000},
      {"-5", "215", -5},
      {"", "215", 215000},
      {"1.5", "3", 3000},
      {"abc", "0", 0},
      {"", "2.5", 0},
      {"", "-3", 0},
      {" 7 ", "", 7},
      {"+8", "", 8},
      {"", "+9", 9000},
      {"", "9223372036854776", 0},
      {"99999999999999999999", "4", 4000},
  };
  for (const Case& c : cases) {
    const auto entry = onlyCSVEntry("Title,DurationMs,Seconds", "T," + c.milliseconds + "," + c.seconds);
    // The entry is dereferenced next, so a missing one has to stop the test.
    ASSERT_TRUE(entry) << c.milliseconds << " " << c.seconds;
    EXPECT_EQ(entry->durationMs, c.durationMs) << c.milliseconds << " " << c.seconds;
  }
}

TEST(PlaylistFileCSV, YearIsTheFirstFourCharactersAndFavouriteIsTrueOneOrYes) {
  // The whole four-character prefix must be a number: "20x9" gives no year, not 20. A shorter cell
  // is used as it is, so "19" is the year 19, and a minus sign counts as one of the four
  // characters, so "-201" is accepted.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> years = {
      {"2019", 2019},
      {"2019-05-01", 2019},
      {"19", 19},
      {"", std::nullopt},
      {"abcd", std::nullopt},
      {"20x9", std::nullopt},
      {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x91\xEF\xBC\x99", std::nullopt},
      {"-201", -201},
      // Characters are what a reader sees: a digit with an accent is not a digit.
      {"2019\xCC\x81", std::nullopt},
      {"2019-\xC3\xA9t\xC3\xA9", 2019},
  };
  for (const auto& [cell, year] : years)
    EXPECT_EQ(onlyCSVEntry("Title,Year", "T," + cell)->year, year) << cell;

  // Letter case does not matter, but the whole word does: "y" is not "yes", and a number other
  // than 1 is false.
  const std::vector<std::pair<std::string, bool>> favourites = {
      {"true", true}, {"TRUE", true}, {"1", true}, {"Yes", true}, {"yEs", true},
      {"y", false},   {"no", false},  {"", false}, {"2", false},  {"false", false},
  };
  for (const auto& [cell, favourite] : favourites) {
    EXPECT_EQ(onlyCSVEntry("Title,Liked", "T," + cell)->isFavorite, favourite) << cell;
  }
}

TEST(PlaylistFileCSV, WindowsLineEndsAndByteOrderMarkReadAsPlainText) {
  const std::string plain = "Title,Artist,ISRC\nSong,\"Band\nName\",gb1\nOther,Band,\n";
  std::string windows = "\xEF\xBB\xBF";
  // The line break inside the quoted artist is changed along with the record ends. Only the record
  // ends may vanish in reading, so the two results differ in exactly that one cell.
  for (const char c : plain)
    windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const auto entries = parseCSV(plain);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].artist, "Band\nName");
  EXPECT_EQ(entries[0].isrc, "GB1");
  // An empty ISRC cell means no ISRC, not an empty one.
  EXPECT_EQ(entries[1].isrc, std::nullopt);
  auto windowsEntries = parseCSV(windows);
  ASSERT_EQ(windowsEntries.size(), 2u);
  EXPECT_EQ(windowsEntries[0].artist, "Band\r\nName");  // a quoted line break is kept as written
  // Evens out the one expected difference, so that the comparison below covers the remaining
  // fields of both entries.
  windowsEntries[0].artist = "Band\nName";
  EXPECT_EQ(windowsEntries, entries);
}

// A record that starts with a byte-order mark may start a joined file: its header is recognised (with
// columns of its own), while a record after the mark that is no header is data in the columns in force;
// marks inside cells are dropped.
TEST(PlaylistFileCSV, AJoinedFileIsReadFromItsByteOrderMarkAsIfItStoodAlone) {
  const std::string mark(kMark);
  // In "other columns" the second file puts the artist first; under the first file's columns its
  // header would become a song and "Other" a title. In "headerless second file" the third cell
  // must still reach the album, which shows that the first file's columns stay in force.
  const struct {
    const char* label;
    std::string text;
    std::vector<PortableTrackEntry> entries;
  } cases[] = {
      {"same header",
       mark + "Title,Artist\nSong,Band\n" + mark + "Title,Artist\r\nTune,Other\r\n",
       {named("Song", "Band"), named("Tune", "Other")}},
      {"other columns",
       mark + "Title,Artist,Album\nSong,Band,LP\n" + mark + "\"Artist Name(s)\",\"Track Name\"\nOther,Tune\n",
       {PortableTrackEntry{.title = "Song", .artist = "Band", .album = "LP"}, named("Tune", "Other")}},
      {"headerless second file",
       mark + "Title,Artist,Album\nSong,Band,LP\n" + mark + "Tune,Other,EP\n",
       {PortableTrackEntry{.title = "Song", .artist = "Band", .album = "LP"},
        PortableTrackEntry{.title = "Tune", .artist = "Other", .album = "EP"}}},
      {"empty first file", mark + "\n" + mark + "Title,Artist\nSong,Band\n", {named("Song", "Band")}},
      {"marks inside cells",
       "Title,Artist\nSo" + mark + "ng," + mark + "Band\nCafe" + mark + "\u0301," + mark + "\n",
       {named("Song", "Band"), named("Caf\u00e9", "Unknown Artist")}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseCSV(c.text), c.entries) << c.label;
  // A marked record with only blank cells gives no entry, and the header before it gives none
  // either.
  EXPECT_TRUE(parseCSV(mark + "Title,Artist\n" + mark + "\n" + mark + " ,\n").empty());
  // The marks are dropped at the record level too. A record that is nothing but a mark counts as
  // blank and disappears, as an empty line would.
  EXPECT_EQ(parseCSVRows("a," + mark + "b\n" + mark + "\n" + mark + "c\n"), (Rows{{"a", "b"}, {"c"}}));
}

// A mark at the start of a record switches the columns only where that record reads as a header by the
// rule for a file's first record; elsewhere the record is data in the columns already in force.
TEST(PlaylistFileCSV, AByteOrderMarkOnARecordSwitchesColumnsOnlyWhenTheRecordIsAHeader) {
  const std::string mark(kMark);
  auto full = [](std::string title, std::string artist, std::string album, std::int64_t durationMs) {
    return PortableTrackEntry{.title = std::move(title),
                              .artist = std::move(artist),
                              .album = std::move(album),
                              .durationMs = durationMs};
  };
  // The artist stands before the title, and two more columns follow. If a marked data row wrongly
  // reset the columns to title and artist, the names would swap and the album and length would be
  // lost.
  const std::string header = "Artist,Title,Album,Duration (ms)\n";
  // A marked row counts as a header only if it names a title or artist column. The data row whose
  // album is "Album" names neither, so it stays a song. A switch replaces all the columns: after
  // "Seconds,Title,Artist" the album is empty and 3 is read as seconds, giving 3000. When the
  // marked record is blank, the next record that is kept takes its place in the check.
  const struct {
    const char* label;
    std::string text;
    std::vector<PortableTrackEntry> entries;
  } cases[] = {
      {"a mark on one data row keeps the columns for it and the rows after it",
       header + "Band,Song,LP,1000\n" + mark + "Other,Tune,EP,2000\nThird,Last,CD,3000\n",
       {full("Song", "Band", "LP", 1000), full("Tune", "Other", "EP", 2000),
        full("Last", "Third", "CD", 3000)}},
      {"a quoted cell and a mark in a later cell change nothing",
       header + mark + "\"Band, The\",Tune,LP" + mark + ",1000\n" + mark + mark + "Other,Last,EP,2000\n",
       {full("Tune", "Band, The", "LP", 1000), full("Last", "Other", "EP", 2000)}},
      {"a data row naming only other fields is no header",
       header + "Band,Song,LP,1000\n" + mark + "Other,Tune,Album,2000\n",
       {full("Song", "Band", "LP", 1000), full("Tune", "Other", "Album", 2000)}},
      {"a headerless file keeps its first two columns",
       "Blue Sky,The Owls,LP\n" + mark + "Red Sun,Band,EP\n",
       {named("Blue Sky", "The Owls"), named("Red Sun", "Band")}},
      {"a joined file with another header switches the columns",
       header + "Band,Song,LP,1000\n" + mark + "Seconds,Title,Artist\n3,Tune,Other\n4,Last,Third\n",
       {full("Song", "Band", "LP", 1000), full("Tune", "Other", "", 3000), full("Last", "Third", "", 4000)}},
      {"a joined file whose header follows a blank line after its mark",
       header + "Band,Song,LP,1000\n" + mark + "\n\nTitle,Artist\nTune,Other\n",
       {full("Song", "Band", "LP", 1000), named("Tune", "Other")}},
      {"a mark on the first record",
       mark + header + "Band,Song,LP,1000\n",
       {full("Song", "Band", "LP", 1000)}},
      {"a mark on a headerless first record",
       mark + "Blue Sky,The Owls\nRed Sun,Band\n",
       {named("Blue Sky", "The Owls"), named("Red Sun", "Band")}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseCSV(c.text), c.entries) << c.label;
}

TEST(PlaylistFileCSV, FilesWithoutDataGiveNoEntries) {
  // A header alone, blank records and a lone byte-order mark are all valid input that yields an
  // empty list. The header row must not fall back to being read as a song.
  for (const std::string text : {"", "Title,Artist,Album\n", "\n\n", ",,,\n , \n", "\xEF\xBB\xBF"}) {
    EXPECT_TRUE(parseCSV(text).empty()) << text;
  }
}

TEST(PlaylistFileCSV, EntryLimitStopsReadingAndWideRecordsAreRead) {
  // None of these cells names a field, so "a" is already the first song and the limit is reached
  // at "b".
  EXPECT_EQ(parseCSV("a\nb\nc\n", 2).size(), 2u);
  std::string wide = "Title,Artist";
  // The 500000 commas put "Album" at index 500001, and the data row is padded by the same number
  // so that "LP" lands under it. The empty header cells between match no field, and a record this
  // wide must be read in full without a cap on its cells.
  wide.append(500000, ',');
  wide += "Album\nSong,Band";
  wide.append(500000, ',');
  wide += "LP\n";
  EXPECT_EQ(parseCSV(wide), (std::vector<PortableTrackEntry>{
                                PortableTrackEntry{.title = "Song", .artist = "Band", .album = "LP"}}));
}

}  // namespace MERVANE_TEST_FILE_ID
