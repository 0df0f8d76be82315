/*
 * Pins down the path of a playlist file from the disk into a library: readImportFile gives the
 * bytes, parseImport turns them into a matched preview, and applyImport writes that preview into a
 * library. Most inputs come from bundleFile, the exporters or short literals, and tables of cases
 * go through importing() or failure(), which turn a MervaneError into its message.
 * workingLibrary() supplies the songs to match, and several expectations rest on their order. The
 * cancellation tests give ImportStop an observer, which is called at each check with the current
 * step, and use it both to count checks and to request the stop at a chosen one.
 */
#include "core/engine/imported_playlist_preview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/playlist_transfer.h"
#include "core/model/cancellation_error.h"
#include "core/model/json.h"
#include "core/model/mervane_error.h"
#include "core/model/text_bounds.h"
#include "core/model/unicode_text.h"
#include "tests/support/sample_records.h"
#include "tests/support/temporary_folder.h"

using namespace mervane;
using PlaylistTransfer::applyImport;
using PlaylistTransfer::parseImport;

namespace MERVANE_TEST_FILE_ID {

// A fixed time, so that a bundle encodes to the same text on each run.
const Date kExportedAt = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1};
// Allows lengths to differ by 2000 ms. "Green Field" lasts 180000 ms in the working library, so an
// entry of 181500 matches it and one of 240000 does not.
const TrackMatcher kMatcher(2000);

Track song(std::string id, std::string title, std::string artist, std::int64_t durationMs,
           std::optional<std::string> isrc = std::nullopt) {
  Track track = test::song(std::move(id), std::move(title), std::move(artist), durationMs, std::move(isrc));
  track.inLibrary = true;
  return track;
}

// The ISRC normalised, as a playlist file reader stores it.
PortableTrackEntry entry(std::string title, std::string artist, std::int64_t durationMs,
                         std::optional<std::string> isrc = std::nullopt) {
  return PortableTrackEntry::normalized({.title = std::move(title),
                                         .artist = std::move(artist),
                                         .durationMs = durationMs,
                                         .isrc = std::move(isrc)});
}

// Sets both flags and the artwork, with different values for the flags, so that a test can see
// each of them arrive. The entries go in unchanged, which lets a test write lengths and years that
// are out of range.
std::string bundleFile(std::vector<PortableTrackEntry> entries, std::string name = "Bundle") {
  return JSON::encode(PortablePlaylistBundle{.formatVersion = 1,
                                             .name = std::move(name),
                                             .summary = "About",
                                             .isPublic = true,
                                             .isCollaborative = false,
                                             .artworkURL = "https://img.example/c.jpg",
                                             .exportedAt = kExportedAt,
                                             .tracks = std::move(entries)},
                      true);
}

// The working library of the matching tests. Two songs share an ISRC; the first has an artist with
// surrounding blanks.
MusicLibrary workingLibrary() {
  // Tests index these songs by position and count on there being four, so that the first song
  // created by applying is tracks[4]. The two "Blue Sky" songs lie 45 seconds apart, far enough
  // for the length alone to decide between them.
  return MusicLibrary{{song("t-owls", "Blue Sky", "  The Owls ", 215000, "GBABC1900001"),
                       song("t-owls-live", "Blue Sky", "The Owls", 260000, "GBABC1900001"),
                       song("t-sun", "Red Sun", "Band", 200000, "USXYZ2000001"),
                       song("t-field", "Green Field", "Solo", 180000)},
                      {}};
}

// The preview, or the message of the MervaneError.
std::variant<ImportedPlaylistPreview, std::string> importing(std::string_view data, std::string_view filename,
                                                             const MusicLibrary& library = {}) {
  // Turns just the expected kind of failure into a value. Any other exception leaves the function
  // and fails the test that called it.
  try {
    return parseImport(data, filename, library, kMatcher);
  } catch (const MervaneError& error) {
    return error.message();
  }
}

std::string failure(std::string_view data, std::string_view filename, const MusicLibrary& library = {}) {
  const auto result = importing(data, filename, library);
  // Gives a placeholder when the import succeeds, so that the comparison in the test fails with a
  // readable text instead of std::get throwing.
  return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "(no failure)";
}

// Drops the item ids, which are drawn at random. Two readings of one file differ in those ids, so
// tests compare the entries.
std::vector<PortableTrackEntry> entriesOf(const ImportedPlaylistPreview& preview) {
  std::vector<PortableTrackEntry> entries;
  for (const ImportedTrackPreview& item : preview.items)
    entries.push_back(item.entry);
  return entries;
}

// Checks the form 8-4-4-4-12: 32 hexadecimal digits and four dashes, 36 characters in all. `upper`
// says which case the letters must have; a text with digits alone would pass for either. The
// version digits are not looked at.
bool isUUID(std::string_view text, bool upper) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f'));
    if (dash ? c != '-' : !hex) return false;
  }
  return true;
}

// A file of zero bytes that takes no room on disk, mapped privately: a page costs memory only once it is
// read or changed, and changes do not reach the file.
class SparseFile {
 public:
  explicit SparseFile(std::size_t size) : size_(size) {
    // ftruncate extends the empty file to the wanted size, and the added part reads as zeros
    // without being written.
    std::FILE* file = std::tmpfile();
    if (file == nullptr || ::ftruncate(::fileno(file), static_cast<off_t>(size)) != 0) {
      throw std::runtime_error("cannot make a sparse file");
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, ::fileno(file), 0);
    // The mapping outlives the file handle, and a file from tmpfile() is deleted when it is
    // closed. After this the mapping is all that the destructor has to release.
    std::fclose(file);
    if (mapped == MAP_FAILED) throw std::runtime_error("cannot map a sparse file");
    data_ = static_cast<char*>(mapped);
  }
  ~SparseFile() { ::munmap(data_, size_); }
  // A copy would unmap the same pages a second time.
  SparseFile(const SparseFile&) = delete;
  SparseFile& operator=(const SparseFile&) = delete;

  // The view points into the mapping, so it must not outlive this object.
  std::string_view bytes() const { return {data_, size_}; }
  char& operator[](std::size_t at) { return data_[at]; }

 private:
  char* data_ = nullptr;
  std::size_t size_;
};

constexpr std::string_view kCSV = "Title,Artist\nSong,Band\n";
// Has no #EXTINF line, so the reader has to take artist and title from the file name: "Band -
// Song.mp3" gives "Band" and "Song".
constexpr std::string_view kM3U = "#EXTM3U\nBand - Song.mp3\n";

TEST(PlaylistImport, ChoosesTheReaderByExtensionAndFirstByte) {
  const std::string bundle = bundleFile({entry("Song", "Band", 0)});
  struct Case {
    std::string filename;
    std::string data;
    std::optional<PlaylistTransferFormat> format;  // nothing: the JSON failure
    std::string name;
  };
  // Content that starts with "{" goes to the JSON reader whatever the extension, so the row with
  // "{Title,Artist" fails although it would read as CSV. The extension is compared without regard
  // to case, and just the last one is taken off for the name: "archive.tar.csv" gives
  // "archive.tar". Where nothing is left, as with ".csv" or an empty file name, the playlist gets
  // the default name.
  const std::vector<Case> cases = {
      {"mix.json", bundle, PlaylistTransferFormat::json, "Bundle"},
      {"mix", bundle, PlaylistTransferFormat::json, "Bundle"},
      {"mix.csv", bundle, PlaylistTransferFormat::json, "Bundle"},
      {"mix.m3u", bundle, PlaylistTransferFormat::json, "Bundle"},
      {"mix.csv", "{Title,Artist\nSong,Band\n", std::nullopt, ""},
      {"mix.JSON", std::string(kCSV), std::nullopt, ""},
      {"MIX.M3U", std::string(kM3U), PlaylistTransferFormat::m3u8, "MIX"},
      {"mix.m3u8", std::string(kM3U), PlaylistTransferFormat::m3u8, "mix"},
      {"Road Trip.csv", std::string(kCSV), PlaylistTransferFormat::csv, "Road Trip"},
      {"Road Trip.txt", std::string(kCSV), PlaylistTransferFormat::csv, "Road Trip"},
      {"Road Trip", std::string(kCSV), PlaylistTransferFormat::csv, "Road Trip"},
      {"/home/me/lists/archive.tar.csv", std::string(kCSV), PlaylistTransferFormat::csv, "archive.tar"},
      {".csv", std::string(kCSV), PlaylistTransferFormat::csv, "Imported Playlist"},
      {"", std::string(kCSV), PlaylistTransferFormat::csv, "Imported Playlist"},
  };
  for (const Case& c : cases) {
    const auto result = importing(c.data, c.filename);
    if (!c.format) {
      EXPECT_EQ(failure(c.data, c.filename), "Could not parse JSON playlist file.") << c.filename;
      continue;
    }
    // Has to be an ASSERT: std::get on the next line throws if the import ended in a message.
    ASSERT_TRUE(std::holds_alternative<ImportedPlaylistPreview>(result)) << c.filename;
    const auto& preview = std::get<ImportedPlaylistPreview>(result);
    EXPECT_EQ(preview.format, *c.format) << c.filename;
    EXPECT_EQ(preview.playlistName, c.name) << c.filename;
    EXPECT_EQ(entriesOf(preview).size(), 1u) << c.filename;
    EXPECT_EQ(preview.items.front().entry.title, "Song") << c.filename;
  }
}

TEST(PlaylistImport, PlaylistJSONReadsBackWithEveryEntryAndThePlaylistDetails) {
  std::vector<Track> tracks = workingLibrary().tracks;
  // Sets the platform reference, the year and the favourite mark on some songs and leaves them
  // unset on others, so that the comparison covers both.
  tracks[2].platformRefs[MusicPlatform::qobuz].uri = "https://qobuz.example/t/1";
  tracks[3].year = 1999;
  tracks[3].isFavorite = true;
  // Lists no track ids. The entries come from the songs passed to exportJSON next to the playlist.
  Playlist playlist{.id = "pl-1",
                    .name = " Road Trip ",
                    .summary = " Long\ndrive",
                    .isPublic = false,
                    .isCollaborative = true,
                    .artworkURL = "https://img.example/cover.jpg"};
  const auto preview =
      parseImport(PlaylistTransfer::exportJSON(playlist, tracks), "export.json", {}, kMatcher);

  std::vector<PortableTrackEntry> expected;
  for (const Track& track : tracks)
    expected.push_back(PortableTrackEntry::fromTrack(track));
  EXPECT_EQ(entriesOf(preview), expected);
  EXPECT_EQ(preview.format, PlaylistTransferFormat::json);
  // The name loses its outer blanks on the way through the file, while the summary keeps its
  // leading blank and its line break.
  EXPECT_EQ(preview.playlistName, "Road Trip");
  EXPECT_EQ(preview.summary, " Long\ndrive");
  EXPECT_EQ(preview.isPublic, false);
  EXPECT_EQ(preview.isCollaborative, true);
  EXPECT_EQ(preview.artworkURL, "https://img.example/cover.jpg");
}

TEST(PlaylistImport, BundleKeepsEntriesAsWrittenAndAnEmptyNameFallsBackToTheFileName) {
  // A format version of 99 is read like any other. The bundle also has no name, so the preview is
  // called after the file.
  PortablePlaylistBundle bundle{.formatVersion = 99, .exportedAt = kExportedAt};
  PortableTrackEntry raw = entry(" Spaced ", "", -3);
  // Set after entry() has run, because entry() would normalise it. The reading has to hand back "
  // gb1 " with its blanks.
  raw.isrc = " gb1 ";
  bundle.tracks = {raw};
  const auto preview = parseImport(JSON::encode(bundle, false), "Saved Mix.json", {}, kMatcher);
  EXPECT_EQ(preview.playlistName, "Saved Mix");
  PortableTrackEntry kept = raw;
  kept.durationMs = 0;  // a length below zero is none
  EXPECT_EQ(entriesOf(preview), std::vector<PortableTrackEntry>{kept});

  // A blank is a name. The fallback to the file name applies to the empty text alone, so this
  // stays " ".
  bundle.name = " ";
  EXPECT_EQ(parseImport(JSON::encode(bundle, false), "Saved Mix.json", {}, kMatcher).playlistName, " ");
}

TEST(PlaylistImport, LibraryJSONGivesItsFirstPlaylistsExistingSongsInOrder) {
  // Of the first playlist's ids t-sun, gone, t-owls, t-sun, the one that no song has is left out
  // and the repeated one is kept, which gives three entries in list order. The second playlist
  // plays no part. The flag that was never set stays unset in the preview instead of turning into
  // false.
  MusicLibrary library = workingLibrary();
  library.playlists = {
      Playlist{.id = "p-1",
               .name = "  Favourites  ",
               .summary = "first",
               .trackIDs = {"t-sun", "gone", "t-owls", "t-sun"},
               .isPublic = true,
               .artworkURL = "https://img.example/f.jpg"},
      Playlist{.id = "p-2", .name = "Other", .trackIDs = {"t-field"}},
  };
  const auto preview = parseImport(JSON::encode(library, true), "library.json", {}, kMatcher);
  EXPECT_EQ(preview.playlistName, "Favourites");
  EXPECT_EQ(preview.summary, "first");
  EXPECT_EQ(preview.isPublic, true);
  EXPECT_EQ(preview.isCollaborative, std::nullopt);
  EXPECT_EQ(preview.artworkURL, "https://img.example/f.jpg");
  EXPECT_EQ(entriesOf(preview),
            (std::vector<PortableTrackEntry>{PortableTrackEntry::fromTrack(library.tracks[2]),
                                             PortableTrackEntry::fromTrack(library.tracks[0]),
                                             PortableTrackEntry::fromTrack(library.tracks[2])}));

  // Without playlists the file stands for all of its songs in library order, and the name comes
  // from the file.
  library.playlists.clear();
  const auto allSongs = parseImport(JSON::encode(library, false), "Everything.json", {}, kMatcher);
  EXPECT_EQ(allSongs.playlistName, "Everything");
  EXPECT_EQ(allSongs.summary, "");
  EXPECT_EQ(allSongs.artworkURL, std::nullopt);
  EXPECT_EQ(allSongs.items.size(), library.tracks.size());
  EXPECT_EQ(allSongs.items.back().entry, PortableTrackEntry::fromTrack(library.tracks.back()));
}

TEST(PlaylistImport, FilesWithoutSongsOrUnreadableJSONFail) {
  // The first playlist lists no song that exists, and the second one would give a song. The import
  // must still report no tracks, since it does not move on to the next playlist.
  MusicLibrary orphans = workingLibrary();
  orphans.playlists = {Playlist{.id = "p-1", .name = "Gone", .trackIDs = {"x", "y"}},
                       Playlist{.id = "p-2", .name = "Full", .trackIDs = {"t-sun"}}};
  // Covers the ways to have no song while the text itself reads well: a header alone, nothing at
  // all, rows of blanks, a row with an artist but no title, and an #EXTINF line that no location
  // follows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Road Trip.csv", "Title,Artist,Album\n"},
      {"Road Trip.csv", ""},
      {"Road Trip.csv", "\n,,,\n \n"},
      {"Road Trip.csv", "Title,Artist\n,Band\n"},
      {"mix.m3u", "#EXTM3U\n#PLAYLIST:Mix\n# only comments\n#EXTINF:10,A - B\n"},
      {"b.json", bundleFile({})},
      {"orphans.json", JSON::encode(orphans, false)},
      {"empty.json", JSON::encode(MusicLibrary{}, false)},
  };
  for (const auto& [filename, data] : cases) {
    EXPECT_EQ(failure(data, filename), "No tracks were found in " + filename + ".") << data;
  }

  // The first text lacks exportedAt, without which it is no bundle, and the second has an object
  // where a library has its list of playlists. 1e400 is beyond a double and 99999999999999999999
  // beyond 64 bits. The texts with 100,000 nested brackets must end in the same message and not
  // exhaust the stack.
  const std::vector<std::string> unreadable = {
      R"({"formatVersion":1,"name":"","summary":"","tracks":[]})",
      R"({"tracks":[],"playlists":{}})",
      "[1,2]",
      "{",
      "\xEF\xBB\xBF{}",
      R"({"exportedAt":"2025-03-01T00:00:00Z","formatVersion":1e400,"name":"","summary":"","tracks":[]})",
      R"({"exportedAt":"2025-03-01T00:00:00Z","formatVersion":1,"name":"","summary":"","tracks":[)"
      R"({"album":"","artist":"","durationMs":99999999999999999999,"genre":"","isFavorite":false,"title":""}]})",
      std::string(100000, '[') + std::string(100000, ']'),
      "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
  };
  for (const std::string& data : unreadable) {
    // Prints the first 80 characters, since the nested texts run to 200,000.
    EXPECT_EQ(failure(data, "x.json"), "Could not parse JSON playlist file.") << data.substr(0, 80);
  }
}

TEST(PlaylistImport, MatchesByISRCFirstThenByCanonicalKeyAndScore) {
  struct Case {
    std::string what;
    PortableTrackEntry entry;
    std::optional<std::string> matchedID;
    std::optional<std::string> label;
  };
  // The third case shows that an ISRC counts against a match too: title, artist and length equal
  // those of t-sun, but the two ISRCs differ, so the entry stays new. In the sixth, "blue sky!" by
  // "Owls" has the same key as both Blue Sky songs; t-owls comes first but is 45 seconds off, so
  // t-owls-live is taken. The blank ISRC case also has no length, which does not prevent a match.
  // The labels show the artist without the blanks stored around it.
  const std::vector<Case> cases = {
      {"ISRC held by two songs", entry("Anything", "Anyone", 1, "gbabc1900001"), "t-owls",
       "The Owls \u2013 Blue Sky"},
      {"ISRC written loosely in the file",
       PortableTrackEntry{
           .title = "Anything", .artist = "Anyone", .durationMs = 1, .isrc = " gbabc1900001\n"},
       "t-owls", "The Owls \u2013 Blue Sky"},
      {"ISRC no song has, same song carries another", entry("Red Sun", "Band", 200000, "ZZZZZ9999999"),
       std::nullopt, std::nullopt},
      {"same artist and title within tolerance", entry("Green Field", "Solo", 181500), "t-field",
       "Solo \u2013 Green Field"},
      {"same artist and title a minute longer", entry("Green Field", "Solo", 240000), std::nullopt,
       std::nullopt},
      {"canonical key, first song of the bucket that scores", entry("blue sky!", "Owls", 260000),
       "t-owls-live", "The Owls \u2013 Blue Sky"},
      {"blank ISRC is no ISRC", entry("Green Field", "Solo", 0, " "), "t-field", "Solo \u2013 Green Field"},
      {"unknown song", entry("Nothing Like It", "Nobody", 100000), std::nullopt, std::nullopt},
  };
  // The entries share one bundle, and the preview keeps their order, so item i answers case i.
  std::vector<PortableTrackEntry> entries;
  for (const Case& c : cases)
    entries.push_back(c.entry);
  const auto preview = parseImport(bundleFile(entries), "m.json", workingLibrary(), kMatcher);
  ASSERT_EQ(preview.items.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(preview.items[i].matchedTrackID, cases[i].matchedID) << cases[i].what;
    EXPECT_EQ(preview.items[i].matchedLabel, cases[i].label) << cases[i].what;
  }
  // Five of the eight cases name a song: the two loosely written ISRCs, the two Green Field
  // entries within reach, and the live Blue Sky.
  EXPECT_EQ(preview.matchedCount(), 5);
  EXPECT_EQ(preview.newTrackCount(), 3);
}

// The song an entry should match, with every song of its canonical key scored in full: the first holder
// of its ISRC, else the first song of its key, in library order, that grades above unmatched.
std::optional<std::string> referenceChoice(const TrackMatcher& matcher, const MusicLibrary& library,
                                           const PortableTrackEntry& entry) {
  // Plain scans over the library state the rule in its simplest form, to hold against whatever
  // parseImport chooses. The cost is entries times songs, which the sizes used by the test below
  // allow.
  const PlatformTrackSnapshot probe = PlatformTrackSnapshot::normalized({.nativeID = "import-probe",
                                                                         .title = entry.title,
                                                                         .artist = entry.artist,
                                                                         .album = entry.album,
                                                                         .durationMs = entry.durationMs,
                                                                         .isrc = entry.isrc,
                                                                         .inLibrary = true});
  // An ISRC that no song has does not end the search. It goes on to the key, and score() still
  // sees the ISRC, so it can turn down songs that carry a different one.
  if (probe.isrc && !probe.isrc->empty()) {
    for (const Track& track : library.tracks) {
      if (track.isrc && uppercased(*track.isrc) == uppercased(*probe.isrc)) return track.id;
    }
  }
  const std::string key = TrackMatcher::canonicalKey(probe.title, probe.artist);
  for (const Track& track : library.tracks) {
    // Both conditions are needed: the key picks out the songs of one title and artist, and the
    // score then turns down those whose length or ISRC does not fit.
    if (TrackMatcher::canonicalKey(track.title, track.artist) == key &&
        matcher.score(track, probe, MusicPlatform::appleMusic).confidence != MatchConfidence::unmatched) {
      return track.id;
    }
  }
  return std::nullopt;
}

TEST(PlaylistImport, SongsOfOneTitleAndArtistMatchTheFirstThatGradesWhateverTheirNumber) {
  // Many songs of one artist share one title (written several ways that normalise alike), with lengths on a
  // grid so that entries land on either side of every duration limit of several songs at once. Some songs
  // carry ISRCs, shared or their own, and entries carry those or ISRCs no song has; some titles and
  // artists normalise to nothing.
  const std::vector<std::string> titles = {"Untitled", "UNTITLED!", "Untitled (feat. Anna)", "!?!"};
  const std::vector<std::string> artists = {"The Skewed Ensemble", "skewed ensemble", "", "?"};
  // Two ISRCs spelt out and forty numbered ones, from GBBBB2510000 to GBBBB2510039. With about 40
  // of the 120 songs drawing from these 42, some songs come to share one.
  std::vector<std::string> isrcs = {"GBAAA2500001", "GBAAA2500002"};
  for (int i = 0; i < 40; ++i)
    isrcs.push_back("GBBBB25" + std::to_string(10000 + i));
  // Counts the matches over all three tolerances. Without this count the test would also pass if
  // neither side ever matched anything.
  std::size_t chosen = 0;
  for (const std::int64_t tolerance : {1000, 2000, 15000}) {
    const TrackMatcher matcher(tolerance);
    // The widest gap that the test steps around: 20000 for the tolerances 1000 and 2000, and 30000
    // for 15000. The list holds limits together with the value one above, since an error of one
    // millisecond shows there and nowhere else.
    const std::int64_t widest = std::max<std::int64_t>({tolerance, 2 * tolerance, 20000});
    const std::vector<std::int64_t> gaps = {0,     tolerance, tolerance + 1, 2 * tolerance + 1, 20000,
                                            20001, widest,    widest + 1,    3 * widest};
    // Seeded with the tolerance, so each of the three rounds has its own data and repeats it on
    // the next run.
    std::mt19937 random(static_cast<std::uint32_t>(tolerance));
    auto pick = [&](const auto& from) { return from[random() % from.size()]; };
    // One song in eight has no length. The rest lie on a grid of three seconds from 180000 to
    // 297000, so several songs share a length and others are close neighbours.
    auto length = [&]() -> std::int64_t {
      return random() % 8 == 0 ? 0 : 180000 + 3000 * static_cast<std::int64_t>(random() % 40);
    };

    MusicLibrary library;
    for (int i = 0; i < 120; ++i) {
      // The language leaves open in which order these arguments are evaluated, so another compiler
      // may build a different library from the same seed. The test holds for any library, so it
      // does not rely on particular songs.
      library.tracks.push_back(
          song("t-" + std::to_string(i), pick(titles), pick(artists), length(),
               random() % 3 == 0 ? std::optional<std::string>(pick(isrcs)) : std::nullopt));
      library.tracks.back().album = random() % 2 ? "First Light" : "";
    }
    std::vector<PortableTrackEntry> entries;
    for (int i = 0; i < 300; ++i) {
      const std::int64_t around = library.tracks[random() % library.tracks.size()].durationMs;
      const std::int64_t gap = pick(gaps);
      // Places the entry a chosen gap above or below the length of a random song. The lower side
      // stops at 1, because 0 means that the length is unknown, and that case has its own share of
      // one in ten.
      const std::int64_t durationMs = random() % 10 == 0 ? 0
                                      : random() % 2     ? around + gap
                                                         : std::max<std::int64_t>(around - gap, 1);
      std::optional<std::string> isrc;
      // A third of the entries carry an ISRC. Three quarters of those begin with GBZZZ, which no
      // library song has, so the fall back to title and artist gets exercised as well.
      if (random() % 3 == 0)
        isrc = random() % 4 == 0 ? pick(isrcs) : "GBZZZ25" + std::to_string(random() % 99999);
      entries.push_back(entry(pick(titles), pick(artists), durationMs, std::move(isrc)));
      entries.back().album = random() % 2 ? "First Light" : "";
    }
    const auto preview = parseImport(bundleFile(entries), "m.json", library, matcher);
    ASSERT_EQ(preview.items.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // The reference gets the entry as it was read and not as it was written, so this test judges
      // the matching alone and leaves changes made by the reading to other tests.
      const PortableTrackEntry& read = preview.items[i].entry;
      ASSERT_EQ(preview.items[i].matchedTrackID, referenceChoice(matcher, library, read))
          << "tolerance " << tolerance << ", entry " << i << " " << read.title << " " << read.durationMs;
      chosen += preview.items[i].matchedTrackID.has_value();
    }
  }
  // There are 900 entries in all, so more than a third of them have to find a song.
  EXPECT_GT(chosen, 300u);
}

TEST(PlaylistImport, AStopRequestedEndsTheImportWithCancellation) {
  const std::string csv = "Title,Artist\nBlue Sky,The Owls\n";
  std::stop_source stop;
  // A token whose stop has not been requested must leave the import unaffected. The same source is
  // then stopped, so the request is the one difference between the two calls.
  EXPECT_EQ(parseImport(csv, "m.csv", workingLibrary(), kMatcher, stop.get_token()).items.size(), 1u);
  stop.request_stop();
  EXPECT_THROW(parseImport(csv, "m.csv", workingLibrary(), kMatcher, stop.get_token()), CancellationError);
}

TEST(PlaylistImport, CSVExportOfTheLibraryMatchesEverySongAndApplyingAddsOnlyThePlaylist) {
  MusicLibrary library = workingLibrary();
  // Gives the song without an ISRC one of its own, so that all the exported songs carry one. t-sun
  // is exported twice, to see a repeated song come back twice.
  library.tracks[3].isrc = "QZABC2500001";
  const std::vector<Track> songs = {library.tracks[2], library.tracks[3], library.tracks[2]};
  const auto preview = parseImport(PlaylistTransfer::exportCSV(songs), "Export.csv", library, kMatcher);
  EXPECT_EQ(preview.matchedCount(), 3);
  EXPECT_EQ(preview.newTrackCount(), 0);

  // The copy lets the comparison show that matched songs are neither changed nor added again. The
  // new playlist repeats t-sun, so its list follows the rows of the file and not the set of songs.
  const MusicLibrary before = library;
  const Playlist added = applyImport(preview, library);
  EXPECT_EQ(library.tracks, before.tracks);
  ASSERT_EQ(library.playlists.size(), 1u);
  EXPECT_EQ(library.playlists.back(), added);
  EXPECT_EQ(added.trackIDs, (std::vector<std::string>{"t-sun", "t-field", "t-sun"}));
  EXPECT_EQ(added.name, "Export");
}

TEST(PlaylistImport, ApplyingCreatesSongsForUnmatchedItemsAndAFreshPlaylist) {
  MusicLibrary library = workingLibrary();
  library.playlists = {Playlist{.id = "p-old", .name = "Old"}};
  // The ISRC travels through the file as written; the song made from it holds it normalised.
  const PortableTrackEntry fresh{.title = "New Song",
                                 .artist = "New Band",
                                 .album = "New Album",
                                 .durationMs = 123000,
                                 .year = 2024,
                                 .genre = "Jazz",
                                 .isrc = " gbnew2400001 ",
                                 .isFavorite = true,
                                 .uri = "https://elsewhere.example/1"};
  // The same unmatched entry appears twice. Items are not merged, so two songs with ids of their
  // own are created, and the library grows from four songs to six.
  auto preview =
      parseImport(bundleFile({entry("Red Sun", "Band", 200000), fresh, fresh}), "m.json", library, kMatcher);
  // A preview may be edited before it is applied. The name is stored with its blanks as given, and
  // the emptied summary stays empty and does not return to the bundle's "About".
  preview.playlistName = " Edited ";
  preview.summary = "";

  // Taken on both sides of the call, so the times that applyImport sets can be checked against a
  // range without a fixed clock.
  const Date before = now();
  const Playlist added = applyImport(preview, library);
  const Date after = now();

  ASSERT_EQ(library.tracks.size(), 6u);
  ASSERT_EQ(library.playlists.size(), 2u);
  EXPECT_EQ(library.playlists.back(), added);
  // Ids stored in the library are in lower case, while those of previews and their items are in
  // upper case.
  EXPECT_TRUE(isUUID(added.id, false)) << added.id;
  EXPECT_EQ(added.name, " Edited ");
  EXPECT_EQ(added.summary, "");
  EXPECT_TRUE(added.platformIDs.empty());
  EXPECT_EQ(added.isPublic, true);
  EXPECT_EQ(added.isCollaborative, false);
  EXPECT_EQ(added.artworkURL, "https://img.example/c.jpg");
  ASSERT_TRUE(added.updatedAt);
  EXPECT_GE(*added.updatedAt, before);
  EXPECT_LE(*added.updatedAt, after);
  ASSERT_EQ(added.trackIDs.size(), 3u);
  EXPECT_EQ(added.trackIDs[0], "t-sun");
  EXPECT_EQ(added.trackIDs[1], library.tracks[4].id);
  EXPECT_EQ(added.trackIDs[2], library.tracks[5].id);
  EXPECT_NE(library.tracks[4].id, library.tracks[5].id);

  // The id and the date differ on each run, so they are checked first and then replaced by fixed
  // values; the rest can be compared as a whole song. The expected song has no platform reference
  // although the entry carried a uri, and its ISRC is trimmed and in upper case.
  Track created = library.tracks[4];
  EXPECT_TRUE(isUUID(created.id, false)) << created.id;
  ASSERT_TRUE(created.dateAdded);
  EXPECT_GE(*created.dateAdded, before);
  EXPECT_LE(*created.dateAdded, after);
  created.id = "x";
  created.dateAdded.reset();
  EXPECT_EQ(created, (Track{.id = "x",
                            .title = "New Song",
                            .artist = "New Band",
                            .album = "New Album",
                            .durationMs = 123000,
                            .year = 2024,
                            .genre = "Jazz",
                            .isrc = "GBNEW2400001",
                            .inLibrary = true,
                            .isFavorite = true}));
}

TEST(PlaylistImport, ApplyingAgainOrAfterTheMatchedSongWasRemovedCreatesSongs) {
  MusicLibrary library = workingLibrary();
  const auto preview =
      parseImport(bundleFile({entry("Red Sun", "Band", 200000), entry("Unknown", "Nobody", 0, " ")}),
                  "m.json", library, kMatcher);
  ASSERT_EQ(preview.matchedCount(), 1);
  // In the entry a blank ISRC is present but empty. The song made from it has none at all, as
  // checked further down, so later comparisons of ISRCs do not see an empty one.
  ASSERT_EQ(preview.items[1].entry.isrc, "");

  // The preview is not changed by applying, so it can be applied again. Its matches date from the
  // parsing: the second round does not find the "Unknown" song created by the first and creates
  // another, which takes the library from four songs to six.
  const Playlist first = applyImport(preview, library);
  const Playlist second = applyImport(preview, library);
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(library.playlists.size(), 2u);
  EXPECT_EQ(library.tracks.size(), 6u);
  EXPECT_EQ(first.trackIDs[0], "t-sun");
  EXPECT_NE(first.trackIDs[1], second.trackIDs[1]);
  EXPECT_EQ(library.tracks.back().isrc, std::nullopt);  // a blank ISRC is none

  // The preview still names t-sun, which is gone now. The item is then treated like an unmatched
  // one, so the playlist never lists a song that does not exist. New songs are appended in item
  // order, hence "Red Sun" before "Unknown".
  std::erase_if(library.tracks, [](const Track& track) { return track.id == "t-sun"; });
  const Playlist third = applyImport(preview, library);
  EXPECT_NE(third.trackIDs[0], "t-sun");
  EXPECT_EQ(library.tracks.back().title, "Unknown");
  EXPECT_EQ(library.tracks[library.tracks.size() - 2].title, "Red Sun");
}

TEST(PlaylistImport, PreviewAndItemIDsAreFreshUpperCaseUUIDs) {
  const auto a = parseImport(kCSV, "a.csv", {}, kMatcher);
  const auto b = parseImport(kCSV, "a.csv", {}, kMatcher);
  EXPECT_TRUE(isUUID(a.id, true)) << a.id;
  EXPECT_TRUE(isUUID(a.items.front().id, true)) << a.items.front().id;
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.items.front().id, b.items.front().id);
  // The ids take part in the comparison, so two previews of the same file are not equal.
  EXPECT_NE(a, b);
}

TEST(PlaylistImport, TextEntersComposedAndIllFormedUTF8BecomesReplacementCharacters) {
  // The first form is an "e" followed by the combining accent U+0301, the second the single
  // character U+00E9. \xFF can occur in no UTF-8 text and becomes U+FFFD, which is the three bytes
  // of `replacement`.
  const std::string decomposed = "Cafe\xCC\x81";
  const std::string composed = "Caf\xC3\xA9";
  const std::string replacement = "\xEF\xBF\xBD";
  for (const std::string& filename : {decomposed + ".csv", decomposed + ".m3u"}) {
    const auto preview = parseImport("\xEF\xBB\xBF" + decomposed + " - Band\xFF\n", filename, {}, kMatcher);
    EXPECT_EQ(preview.playlistName, composed) << filename;
    ASSERT_EQ(preview.items.size(), 1u) << filename;
    const PortableTrackEntry& read = preview.items.front().entry;
    // Title and artist are searched together, because the readers need not divide "Café - Band"
    // between the two fields in the same way.
    EXPECT_TRUE((read.title + read.artist).find(composed) != std::string::npos) << filename;
    EXPECT_TRUE((read.title + read.artist).find(replacement) != std::string::npos) << filename;
  }
  // The file name is brought to composed form in messages too, not just where it becomes the
  // playlist's name.
  EXPECT_EQ(failure("", decomposed + ".csv"), "No tracks were found in " + composed + ".csv.");

  PortablePlaylistBundle bundle{.formatVersion = 1,
                                .name = decomposed,
                                .summary = decomposed,
                                .exportedAt = kExportedAt,
                                .tracks = {entry(decomposed, "A", 0)}};
  const auto fromJSON = parseImport(JSON::encode(bundle, false), "b.json", {}, kMatcher);
  EXPECT_EQ(fromJSON.playlistName, composed);
  EXPECT_EQ(fromJSON.items.front().entry.title, composed);
}

TEST(PlaylistImport, RefusesFilesBeyondTheSizeAndSongLimits) {
  // Read through, the zero bytes would make one long song of a CSV or M3U file and unreadable JSON, so
  // only the size check gives this message.
  for (const std::size_t size : {PlaylistTransfer::kMaximumImportBytes + 1, std::size_t{200} * 1024 * 1024}) {
    SparseFile huge(size);
    for (const std::string filename : {"big.csv", "big.m3u"}) {
      EXPECT_EQ(failure(huge.bytes(), filename),
                "The file " + filename + " is larger than 64 MB and cannot be imported as a playlist.")
          << size;
    }
    // Done after the CSV and M3U checks, because from here on the content would choose the JSON
    // reader under any name. The write touches a private copy of one page.
    huge[0] = '{';
    EXPECT_EQ(failure(huge.bytes(), "big.json"),
              "The file big.json is larger than 64 MB and cannot be imported as a playlist.")
        << size;
  }

  // The loop runs up to and including the limit and so writes 250,001 lines. At two bytes each
  // that is about half a megabyte, far below the size limit, so the message can come from the
  // number of songs alone.
  std::string many;
  for (std::size_t i = 0; i <= PlaylistTransfer::kMaximumImportEntries; ++i)
    many += "s\n";
  EXPECT_EQ(failure(many, "many.csv"),
            "The file many.csv lists more than 250,000 songs and cannot be imported as a playlist.");
  EXPECT_EQ(failure(many, "many.m3u"),
            "The file many.m3u lists more than 250,000 songs and cannot be imported as a playlist.");
}

TEST(PlaylistImport, ReadsAFileWholeUpToTheSizeLimitAndRefusesALargerOneByItsSize) {
  const test::TemporaryFolder folder("mervane-import-file");
  const auto fileOfSize = [&](const std::string& name, std::uintmax_t size) {
    const std::filesystem::path path = folder.path() / name;
    // The temporary stream is closed at the end of this statement, so the byte is in the file
    // before resize_file extends it with zeros. The "T" shows that the reading starts at the
    // beginning.
    std::ofstream(path, std::ios::binary).put('T');
    std::filesystem::resize_file(path, size);
    return path;
  };

  const std::filesystem::path small = folder.path() / "Mix.csv";
  std::ofstream(small, std::ios::binary) << kCSV;
  EXPECT_EQ(PlaylistTransfer::readImportFile(small), kCSV);

  // A file of exactly 64 MB is still read whole; the limit itself is allowed.
  const std::string atLimit =
      PlaylistTransfer::readImportFile(fileOfSize("limit.csv", PlaylistTransfer::kMaximumImportBytes));
  EXPECT_EQ(atLimit.size(), PlaylistTransfer::kMaximumImportBytes);
  EXPECT_EQ(atLimit.front(), 'T');

  // The second size, 3 GB, does not fit a signed 32-bit number. The refusal rests on the size
  // alone, so neither file is read.
  for (const std::uintmax_t size :
       {std::uintmax_t{PlaylistTransfer::kMaximumImportBytes} + 1, std::uintmax_t{3} << 30}) {
    const std::filesystem::path huge = fileOfSize("Huge Mix.csv", size);
    // A try block and not EXPECT_THROW, since the message matters as well: it gives the last path
    // component and leaves out the folder.
    try {
      PlaylistTransfer::readImportFile(huge);
      ADD_FAILURE() << "read " << size << " bytes";
    } catch (const MervaneError& error) {
      EXPECT_EQ(error.message(),
                "The file Huge Mix.csv is larger than 64 MB and cannot be imported as a playlist.");
    }
  }

  try {
    PlaylistTransfer::readImportFile(folder.path() / "missing.csv");
    ADD_FAILURE() << "read a missing file";
  } catch (const std::system_error& error) {
    // A file that cannot be opened is reported by the system's own error code, and the text gives
    // the full path, unlike the refusals above.
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_THAT(error.what(), ::testing::HasSubstr("Reading " + (folder.path() / "missing.csv").string()));
  }
}

TEST(PlaylistImport, ReadsHugeCellsAndLinesAndAbsurdNumbersWithoutHarm) {
  // Eight megabytes of a one-byte character, so the size in bytes equals the number of characters
  // when the cut is checked.
  const std::string longTitle(8u * 1024 * 1024, 'x');
  const auto csv = parseImport("Title,Artist,DurationMs,Year\n\"" + longTitle +
                                   "\",Band,-9223372036854775808," + "99999999999999999999\n",
                               "long.csv", workingLibrary(), kMatcher);
  ASSERT_EQ(csv.items.size(), 1u);
  EXPECT_EQ(csv.items.front().entry.title.size(), kMostTextCharacters);
  // The smallest 64-bit number and a year with twenty digits both read as none. Neither may spoil
  // the row, whose title is still taken.
  EXPECT_EQ(csv.items.front().entry.durationMs, 0);
  EXPECT_EQ(csv.items.front().entry.year, std::nullopt);

  // This number of seconds times 1000 does not fit 64 bits, so it must be recognised as out of
  // range and not wrap round to some plausible length.
  const auto m3u = parseImport("#EXTINF:9223372036854775807," + longTitle + "\n" + longTitle + "\n",
                               "long.m3u", workingLibrary(), kMatcher);
  ASSERT_EQ(m3u.items.size(), 1u);
  EXPECT_EQ(m3u.items.front().entry.durationMs, 0);

  // Both entries have the title and artist of t-field, so they reach the comparison with a real
  // song and do not drop out earlier for an unknown key.
  const auto json = parseImport(
      bundleFile({entry("Green Field", "Solo", INT64_MIN), entry("Green Field", "Solo", INT64_MAX)}),
      "n.json", workingLibrary(), kMatcher);
  EXPECT_EQ(json.items.size(), 2u);
}

TEST(PlaylistImport, BinaryJunkIsReadOrRefusedWithAMessage) {
  std::mt19937 random(20250301);
  for (const char* filename : {"junk.csv", "junk.m3u", "junk.json", "junk"}) {
    for (int round = 0; round < 4; ++round) {
      // A quarter of a megabyte of random bytes. In the second round the first byte is set to "{",
      // which sends the files with a CSV or M3U name, or no extension, to the JSON reader too.
      std::string junk(256 * 1024, '\0');
      for (char& c : junk)
        c = static_cast<char>(random());
      if (round == 1) junk[0] = '{';
      const auto result = importing(junk, filename, workingLibrary());
      // Either outcome is accepted: a preview, or one of three messages. An exception of another
      // kind would leave importing() and fail the test.
      if (std::holds_alternative<std::string>(result)) {
        const std::string& message = std::get<std::string>(result);
        EXPECT_TRUE(message == "Could not parse JSON playlist file." ||
                    message == "No tracks were found in " + std::string(filename) + "." ||
                    message.starts_with("The file " + std::string(filename) + " holds NUL characters"))
            << message;
      }
    }
  }
}

// The text as UTF-16 in the given byte order, after its byte-order mark.
std::string utf16File(std::u16string_view text, bool bigEndian) {
  // Each unit gives two bytes: "C", U+0043, becomes 43 00 in little-endian and 00 43 in big-endian
  // order. The units are not checked, so a surrogate without its partner passes through, which the
  // refused files further down need.
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

TEST(PlaylistImport, UTF16FilesWithAByteOrderMarkAreDecodedAndOthersRefusedByTheirEncoding) {
  struct Case {
    std::string filename;
    std::string data;
    PlaylistTransferFormat format;
    std::vector<std::pair<std::string, std::string>> titlesAndArtists;
  };
  const std::u16string bundle =
      uR"({"formatVersion":1,"name":"Caf\u00e9","summary":"","exportedAt":"2025-03-01T00:00:00Z",)"
      uR"("tracks":[{"title":"Caf\u00e9 \ud83c\udfb5","artist":"B\u0000and","album":"","durationMs":0,)"
      uR"("genre":"","isFavorite":false}]})";
  // Both byte orders go through each of the three readers. The last two rows are bundles with a
  // CSV name: the first character is looked at after decoding and after the mark is taken off, so
  // they are still recognised as JSON.
  const std::vector<Case> cases = {
      {"mix.csv",
       utf16File(u"Title,Artist\r\nCaf\u00e9,Band\r\nSong,\U0001F3B5\r\n", false),
       PlaylistTransferFormat::csv,
       {{"Caf\u00e9", "Band"}, {"Song", "\U0001F3B5"}}},
      {"mix.csv",
       utf16File(u"Title,Artist\nSong,Band\n", true),
       PlaylistTransferFormat::csv,
       {{"Song", "Band"}}},
      {"mix.m3u8",
       utf16File(u"#EXTM3U\n#EXTINF:215,Band - Song\nsong.mp3\n", false),
       PlaylistTransferFormat::m3u8,
       {{"Song", "Band"}}},
      {"mix.m3u",
       utf16File(u"#EXTM3U\nBand - Song.mp3\n", true),
       PlaylistTransferFormat::m3u8,
       {{"Song", "Band"}}},
      {"mix.json",
       utf16File(bundle, false),
       PlaylistTransferFormat::json,
       {{"Caf\u00e9 \U0001F3B5", "Band"}}},
      {"mix.csv", utf16File(bundle, true), PlaylistTransferFormat::json, {{"Caf\u00e9 \U0001F3B5", "Band"}}},
      {"mix.csv",
       "\xEF\xBB\xBF" + bundleFile({entry("Song", "Band", 0)}),
       PlaylistTransferFormat::json,
       {{"Song", "Band"}}},
  };
  for (const Case& c : cases) {
    const auto result = importing(c.data, c.filename);
    // The message is fetched from the variant just when the check fails, and in that case the
    // variant does hold a text.
    ASSERT_TRUE(std::holds_alternative<ImportedPlaylistPreview>(result))
        << c.filename << ": " << std::get<std::string>(result);
    const auto& preview = std::get<ImportedPlaylistPreview>(result);
    EXPECT_EQ(preview.format, c.format) << c.filename;
    std::vector<std::pair<std::string, std::string>> read;
    for (const ImportedTrackPreview& item : preview.items)
      read.emplace_back(item.entry.title, item.entry.artist);
    EXPECT_EQ(read, c.titlesAndArtists) << c.filename;
    EXPECT_EQ(preview.playlistName.find('\0'), std::string::npos) << c.filename;
  }

  const std::string csv = "Title,Artist\nSong,Band\n";
  // Little-endian UTF-16 without its mark. Nothing announces the encoding, so it counts as UTF-8
  // text in which each second byte is NUL.
  std::string bomLessUTF16;
  for (const char c : csv)
    bomLessUTF16 += std::string{c, '\0'};
  // The odd files have one byte too many or are cut short: nine bytes are the mark, three units
  // and half of a fourth. One lone file has the first half of a surrogate pair and the other the
  // second half, since either can be missing its partner. The last file is sound UTF-16 with a NUL
  // among its units, which is refused just like a NUL byte in UTF-8, whereas a NUL spelt out in
  // JSON is dropped.
  const struct {
    std::string filename;
    std::string data;
    std::string message;
  } refused[] = {
      {"odd.csv", utf16File(u"Title\nSong\n", false) + "S",
       "The file odd.csv is UTF-16LE text that ends in half a character and cannot be imported as a "
       "playlist."},
      {"odd.m3u", utf16File(u"Song.mp3\n", true).substr(0, 9),
       "The file odd.m3u is UTF-16BE text that ends in half a character and cannot be imported as a "
       "playlist."},
      {"lone.csv", utf16File(u"Title\nSong \xD83C\n", true),
       "The file lone.csv is UTF-16BE text with a broken character (a surrogate without its pair) and cannot "
       "be imported as a playlist."},
      {"lone.m3u8", utf16File(u"#EXTM3U\n\xDFB5 Song.mp3\n", false),
       "The file lone.m3u8 is UTF-16LE text with a broken character (a surrogate without its pair) and "
       "cannot "
       "be imported as a playlist."},
      {"plain.csv", bomLessUTF16,
       "The file plain.csv holds NUL characters and cannot be imported as a playlist. Save it as UTF-8 text, "
       "or as UTF-16 text with a byte-order mark."},
      {"nul.m3u", std::string("#EXTM3U\nBand - So") + '\0' + "ng.mp3\n",
       "The file nul.m3u holds NUL characters and cannot be imported as a playlist. Save it as UTF-8 text, "
       "or as UTF-16 text with a byte-order mark."},
      {"units.csv", utf16File(std::u16string(u"Title\nSo") + u'\0' + u"ng\n", false),
       "The file units.csv holds NUL characters and cannot be imported as a playlist. Save it as UTF-8 text, "
       "or as UTF-16 text with a byte-order mark."},
  };
  for (const auto& c : refused)
    EXPECT_EQ(failure(c.data, c.filename), c.message) << c.filename;
}

// Files joined with `cat` keep each one's byte-order mark: the joined header or directive is recognised,
// and a mark inside a title does not keep it from matching, in UTF-8, UTF-16 and JSON files alike.
TEST(PlaylistImport, JoinedFilesAndMarksInsideTextsReadAsIfTheMarksWereNotThere) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::u16string m3uSky = u"#EXTM3U\n#EXTINF:215,The Owls - Blue Sky\nsky.mp3\n";
  const std::u16string m3uSun = u"#EXTM3U\n#EXTINF:200,Band - Red Sun\nsun.mp3\n";
  const std::u16string csvSky = u"Title,Artist,DurationMs\nBlue Sky,The Owls,215000\n";
  const std::u16string csvSun = u"Title,Artist,DurationMs\nRed Sun,Band,200000\n";
  // Takes each unit as one byte, which is right for these texts because they are plain ASCII.
  const auto utf8 = [](std::u16string_view text) {
    std::string out;
    for (const char16_t unit : text)
      out += static_cast<char>(unit);
    return out;
  };
  // In the joined files the second mark stands directly before the second header or #EXTM3U line.
  // If it stayed there, that line would no longer be recognised, and the repeated CSV header would
  // be read as a song. The marked files carry marks at the start, in the middle and at the end of
  // single texts.
  const struct {
    std::string filename;
    std::string data;
  } cases[] = {
      {"joined.m3u", mark + utf8(m3uSky) + mark + utf8(m3uSun)},
      {"joined.csv", mark + utf8(csvSky) + mark + utf8(csvSun)},
      {"joined.m3u8", utf16File(m3uSky, false) + utf16File(m3uSun, false)},
      {"joined.csv", utf16File(csvSky, true) + utf16File(csvSun, true)},
      {"marked.csv", "Title,Artist,DurationMs\nBlue" + mark + " Sky,The Owls,215000\n\"" + mark +
                         "Red Sun\",B" + mark + "and,200000\n"},
      {"marked.json", bundleFile({entry("Blue Sky" + mark, mark + "The Owls", 215000),
                                  entry("Red" + mark + " Sun", "Band", 200000)})},
  };
  for (const auto& c : cases) {
    const auto result = importing(c.data, c.filename, workingLibrary());
    ASSERT_TRUE(std::holds_alternative<ImportedPlaylistPreview>(result))
        << c.filename << ": " << std::get<std::string>(result);
    std::vector<std::string> read;
    // One text for each song, with artist, title and the id it matched, so that a failure shows
    // the whole reading at once. A mark left in a title would show up here as a missing match too.
    for (const ImportedTrackPreview& item : std::get<ImportedPlaylistPreview>(result).items)
      read.push_back(item.entry.artist + "/" + item.entry.title + " " +
                     item.matchedTrackID.value_or("(new)"));
    EXPECT_EQ(read, (std::vector<std::string>{"The Owls/Blue Sky t-owls", "Band/Red Sun t-sun"}))
        << c.filename;
  }
  // Taking a mark out can put a letter next to its accent.
  const auto composed = parseImport("Title\nCafe" + mark + "\u0301\n", "c.csv", {}, kMatcher);
  EXPECT_EQ(composed.items.front().entry.title, "Caf\u00e9");
  const auto json =
      parseImport(bundleFile({entry("Cafe" + mark + "\u0301", "A", 0)}), "c.json", {}, kMatcher);
  EXPECT_EQ(json.items.front().entry.title, "Caf\u00e9");
}

// A text of about `megabytes` MB for each format: songs with long decomposed album names, in the file's
// encoding.
std::string fileOfManySongs(std::string_view filename, std::size_t megabytes) {
  const std::string album(240, 'a');
  std::string text = filename.ends_with(".m3u") ? "#EXTM3U\n" : "Title,Artist,Album\n";
  // Adds songs until the size is reached, so the text ends just past it and never inside a song.
  // At about 260 to 280 bytes a song, 3 MB come to some 12,000 songs, far below the limit of
  // 250,000.
  for (int i = 0; text.size() < megabytes << 20; ++i) {
    const std::string title = "Cafe\u0301 " + std::to_string(i);
    text += filename.ends_with(".m3u") ? "#EXTINF:200,Band - " + title + "\n" + album + ".mp3\n"
                                       : title + ",Band," + album + "\n";
  }
  if (!filename.starts_with("utf16")) return text;
  std::u16string units;
  for (const char c : text)
    units += static_cast<char16_t>(static_cast<unsigned char>(c));
  return utf16File(units, false);
}

// Every step checks the stop from its start and at least every megabyte (each text is a few megabytes) or
// every song; a stop requested in the middle of a step ends the import at that very check, without a
// preview.
TEST(PlaylistImport, EveryStepChecksTheStopAsItGoesAndACancelledImportEndsAtTheCheck) {
  constexpr std::size_t kMegabytes = 3;
  // The steps in the order in which they must run. Decoding appears for the UTF-16 file alone; the
  // checks in UTF-8 files begin with the normalising.
  const struct {
    std::string filename;
    std::vector<ImportStep> steps;
  } cases[] = {
      {"mix.csv", {ImportStep::normalising, ImportStep::scanning, ImportStep::keeping, ImportStep::matching}},
      {"mix.m3u", {ImportStep::normalising, ImportStep::scanning, ImportStep::keeping, ImportStep::matching}},
      {"utf16.csv",
       {ImportStep::decoding, ImportStep::normalising, ImportStep::scanning, ImportStep::keeping,
        ImportStep::matching}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    const std::string data = fileOfManySongs(c.filename, kMegabytes);
    std::map<ImportStep, std::size_t> checks;
    std::vector<ImportStep> order;
    // The empty token never requests a stop, so this import runs to its end and the observer just
    // records.
    const ImportStop watched({}, [&](ImportStep step) {
      // Notes a step when it differs from the one before. The comparison with the expected list
      // therefore also shows that no step is returned to: all songs are kept before the first one
      // is matched.
      if (order.empty() || order.back() != step) order.push_back(step);
      ++checks[step];
    });
    const std::size_t songs = parseImport(data, c.filename, workingLibrary(), kMatcher, watched).items.size();
    EXPECT_EQ(order, c.steps);
    for (const ImportStep step : c.steps) {
      // Keeping and matching go song by song and need at least one check for each. The other steps
      // go through the text and need at least one for each of its three megabytes.
      const bool perSong = step == ImportStep::keeping || step == ImportStep::matching;
      EXPECT_GE(checks[step], perSong ? songs : kMegabytes) << static_cast<int>(step);
    }

    // Stops once in each step, at its second check. The first could come before the step has done
    // any work, so the second shows that the step looks again while it runs.
    for (const ImportStep step : c.steps) {
      std::stop_source source;
      std::size_t seen = 0;
      std::size_t checksAfterTheStop = 0;
      const ImportStop stopping(source.get_token(), [&](ImportStep checked) {
        // Tested before the stop is requested below, so the check that requests it is not counted.
        // A count above zero would mean that the import went on to a further check. For this to
        // hold, a check has to look at the token after it has called the observer.
        if (source.stop_requested()) ++checksAfterTheStop;
        if (checked == step && ++seen == 2) source.request_stop();
      });
      EXPECT_THROW(parseImport(data, c.filename, workingLibrary(), kMatcher, stopping), CancellationError)
          << static_cast<int>(step);
      // Shows that the step was reached and checked twice, so that the exception cannot have come
      // from somewhere earlier.
      EXPECT_EQ(seen, 2u) << static_cast<int>(step);
      EXPECT_EQ(checksAfterTheStop, 0u) << static_cast<int>(step);
    }
  }
}

TEST(PlaylistImport, AFileBeingReadChecksTheStopEveryMegabyte) {
  const test::TemporaryFolder folder("mervane-import-stop");
  const std::filesystem::path path = folder.path() / "Mix.csv";
  const std::string text = fileOfManySongs("mix.csv", 4);
  // The unnamed stream is closed at the end of the statement, so the file is complete before it is
  // read.
  std::ofstream(path, std::ios::binary) << text;

  std::size_t checks = 0;
  EXPECT_EQ(PlaylistTransfer::readImportFile(path, ImportStop({},
                                                              [&](ImportStep step) {
                                                                EXPECT_EQ(step, ImportStep::reading);
                                                                ++checks;
                                                              })),
            text);
  // A lower bound and not an exact number: further checks, such as one at the end of the file, do
  // no harm.
  EXPECT_GE(checks, text.size() / ImportStop::kImportStopBytes);

  std::stop_source source;
  std::size_t seen = 0;
  EXPECT_THROW(PlaylistTransfer::readImportFile(path, ImportStop(source.get_token(),
                                                                 [&](ImportStep) {
                                                                   if (++seen == 2) source.request_stop();
                                                                 })),
               CancellationError);
  EXPECT_EQ(seen, 2u);
  // A source that has been stopped stays stopped, so a new one takes its place. Its stop is
  // requested before the call, which covers the case where not a single part of the file should be
  // read.
  source = std::stop_source();
  source.request_stop();
  EXPECT_THROW(PlaylistTransfer::readImportFile(path, source.get_token()), CancellationError);
}

// A text that is one run of combining marks, about `megabytes` MB: a letter and pairs of marks of two
// classes, which composition has to put in order.
std::string runOfMarks(std::size_t megabytes) {
  std::string text = "e";
  // Room for the last pair, which may run past the wanted size. A pair takes four bytes, so 3 MB
  // hold 786,432 pairs.
  text.reserve((megabytes << 20) + 8);
  while (text.size() < megabytes << 20)
    text += "\u0301\u0316";
  return text;
}

// Composing one long run of marks checks the stop inside it, in every step that composes a text: the file
// as a whole, a cell or line read from it, a text kept from it. A stop requested there ends the work at
// that check.
TEST(PlaylistImport, ComposingOneLongRunOfMarksChecksTheStopInsideIt) {
  constexpr std::size_t kMegabytes = 3;
  const std::string run = runOfMarks(kMegabytes);
  // The step passed in is the label under which the checks are reported, so the same text runs
  // three times and the observer expects that label back.
  for (const ImportStep step : {ImportStep::normalising, ImportStep::scanning, ImportStep::keeping}) {
    std::size_t checks = 0;
    const std::string composed = composedCheckingStop(run,
                                                      ImportStop({},
                                                                 [&](ImportStep checked) {
                                                                   EXPECT_EQ(checked, step);
                                                                   ++checks;
                                                                 }),
                                                      step);
    // Compares inside EXPECT_TRUE, since EXPECT_EQ would print both texts of three megabytes on a
    // difference. Checking the stop along the way must not alter the result, so plain toNFC is the
    // measure.
    EXPECT_TRUE(composed == toNFC(run));
    EXPECT_GE(checks, kMegabytes) << static_cast<int>(step);

    std::stop_source source;
    std::size_t seen = 0;
    EXPECT_THROW(composedCheckingStop(run,
                                      ImportStop(source.get_token(),
                                                 [&](ImportStep) {
                                                   if (++seen == 2) source.request_stop();
                                                 }),
                                      step),
                 CancellationError);
    // The text is one run without a break, so a second check can only have come from inside it.
    EXPECT_EQ(seen, 2u);
  }

  // In an import, the file's composition checks inside the run, and so does the composition of the cell
  // that holds it: a CSV file with the run in the title column takes more checks while scanning than the
  // same file with the run in a column that is not read.
  const auto checksOf = [](const std::string& data, const std::string& filename) {
    std::map<ImportStep, std::size_t> checks;
    // Counts without ever stopping, since the token is empty.
    const ImportStop counting({}, [&](ImportStep step) { ++checks[step]; });
    const ImportedPlaylistPreview preview = parseImport(data, filename, {}, kMatcher, counting);
    EXPECT_EQ(preview.items.size(), 1u) << filename;
    return checks;
  };
  // The two files have the same size and differ in the column that holds the run. The scan of the
  // text as such costs the same in both, so the additional checks come from composing the title
  // cell. The Notes column is not read and thus not composed.
  const auto runAsTitle = checksOf("Title,Artist,Notes\n" + run + ",Band,x\n", "marks.csv");
  const auto runAsNotes = checksOf("Title,Artist,Notes\nx,Band," + run + "\n", "notes.csv");
  // at() throws when a step reported no check at all, so a missing step cannot pass as zero.
  EXPECT_GE(runAsTitle.at(ImportStep::normalising), kMegabytes);
  EXPECT_GE(runAsTitle.at(ImportStep::scanning), runAsNotes.at(ImportStep::scanning) + kMegabytes);
  EXPECT_GE(checksOf("#EXTM3U\n#EXTINF:200,Band - " + run + "\nsong.mp3\n", "marks.m3u")
                .at(ImportStep::normalising),
            kMegabytes);

  std::stop_source source;
  std::size_t seen = 0;
  // Counts the checks of the normalising step and ignores others, so the stop falls inside the
  // composition of the file as a whole.
  const ImportStop stopping(source.get_token(), [&](ImportStep step) {
    if (step == ImportStep::normalising && ++seen == 2) source.request_stop();
  });
  EXPECT_THROW(parseImport("Title\n" + run + "\n", "marks.csv", {}, kMatcher, stopping), CancellationError);
  EXPECT_EQ(seen, 2u);
}

TEST(PlaylistImport, LengthsAndYearsOutOfRangeReadAsNoneInEveryFormat) {
  // A whole day, 24 hours in milliseconds, is the longest length that is kept; one millisecond
  // more reads as none.
  constexpr std::int64_t kDay = 86'400'000;
  const struct {
    std::int64_t given;
    std::int64_t kept;
  } lengths[] = {{INT64_MIN, 0},
                 {-1, 0},
                 {0, 0},
                 {215'000, 215'000},
                 {kDay, kDay},
                 {kDay + 1, 0},
                 {1'000'000'000'000'000'000, 0},
                 {INT64_MAX, 0}};
  // The years 1800 and 2100 are both still in range, and their neighbours 1799 and 2101 are out.
  // The last row has no year to begin with.
  const struct {
    std::optional<std::int64_t> given;
    std::optional<std::int64_t> kept;
  } years[] = {{INT64_MIN, std::nullopt},
               {-1, std::nullopt},
               {0, std::nullopt},
               {1799, std::nullopt},
               {1800, 1800},
               {2004, 2004},
               {2100, 2100},
               {2101, std::nullopt},
               {1'000'000'000'000'000'000, std::nullopt},
               {std::nullopt, std::nullopt}};

  std::string csv = "Title,Artist,DurationMs,Year\n";
  std::vector<PortableTrackEntry> bundleEntries;
  MusicLibrary library;
  std::vector<std::int64_t> keptLengths;
  std::vector<std::optional<std::int64_t>> keptYears;
  // Pairs each of the 8 lengths with each of the 10 years, so 80 songs show that a bad value in
  // one field leaves the other alone. The three files are filled in the same order as the lists of
  // expected values, so one index serves them all.
  for (const auto& length : lengths) {
    for (const auto& year : years) {
      // No year gives an empty cell. With four characters read, the smallest number counts as -922
      // and the 19-digit one as 1000, both still out of range.
      const std::string yearCell = year.given ? std::to_string(*year.given) : "";
      csv += "Song,Band," + std::to_string(length.given) + "," + yearCell + "\n";
      PortableTrackEntry written = entry("Song", "Band", length.given);
      written.year = year.given;
      bundleEntries.push_back(written);
      Track track = song("t" + std::to_string(library.tracks.size()), "Song", "Band", length.given);
      track.year = year.given;
      // The library gets no playlist, so its file gives all of its songs in their order here.
      library.tracks.push_back(track);
      keptLengths.push_back(length.kept);
      // A CSV year cell is read by its first four characters, which keep every year of the table in or
      // out of range.
      keptYears.push_back(year.kept);
    }
  }
  const auto check = [&](const ImportedPlaylistPreview& preview, const char* format) {
    ASSERT_EQ(preview.items.size(), keptLengths.size()) << format;
    for (std::size_t i = 0; i < keptLengths.size(); ++i) {
      EXPECT_EQ(preview.items[i].entry.durationMs, keptLengths[i]) << format << " " << i;
      EXPECT_EQ(preview.items[i].entry.year, keptYears[i]) << format << " " << i;
    }
  };
  check(parseImport(csv, "values.csv", {}, kMatcher), "csv");
  check(parseImport(bundleFile(bundleEntries), "values.json", {}, kMatcher), "bundle");
  check(parseImport(JSON::encode(library, false), "library.json", {}, kMatcher), "library");

  std::string m3u = "#EXTM3U\n";
  // Seconds are turned into milliseconds: 86400 gives exactly the day that is still allowed, and
  // 86401 is over it. The number with 15 zeros still fits 64 bits after the multiplication and is
  // refused for its range, whereas the largest number would not fit at all.
  const struct {
    std::string seconds;
    std::int64_t kept;
  } seconds[] = {{"-9223372036854775808", 0},
                 {"-1", 0},
                 {"0", 0},
                 {"215", 215'000},
                 {"86400", kDay},
                 {"86401", 0},
                 {"1000000000000000", 0},
                 {"9223372036854775807", 0}};
  for (const auto& c : seconds)
    m3u += "#EXTINF:" + c.seconds + ",Band - Song\nsong.mp3\n";
  const auto fromM3U = parseImport(m3u, "values.m3u8", {}, kMatcher);
  ASSERT_EQ(fromM3U.items.size(), std::size(seconds));
  for (std::size_t i = 0; i < std::size(seconds); ++i)
    EXPECT_EQ(fromM3U.items[i].entry.durationMs, seconds[i].kept) << seconds[i].seconds;

  // What the preview shows is what applying stores.
  MusicLibrary into;
  // The target library is empty, so nothing matches and each entry becomes a new song in file
  // order, which lets song i be compared with value i.
  applyImport(parseImport(bundleFile(bundleEntries), "values.json", {}, kMatcher), into);
  for (std::size_t i = 0; i < into.tracks.size(); ++i) {
    EXPECT_EQ(into.tracks[i].durationMs, keptLengths[i]) << i;
    EXPECT_EQ(into.tracks[i].year, keptYears[i]) << i;
  }
}

TEST(PlaylistImport, TextsLongerThanTheEditorsTakeAreCutAndCountedInTheNotesInEveryFormat) {
  // About a million characters, all of one byte, so sizes in bytes can be compared with the limit
  // in characters.
  const std::string longText(std::size_t{1} << 20, 'x');
  const std::string kept(kMostTextCharacters, 'x');
  const std::string note = "5 texts were longer than 32,767 characters and were shortened.";

  PortableTrackEntry longEntry = entry(longText, longText, 215000);
  longEntry.album = longText;
  MusicLibrary library{{song("t1", longText, "Band", 215000)},
                       {Playlist{.id = "p1", .name = longText, .summary = "About", .trackIDs = {"t1"}}}};
  // Different fields are too long in each format, to show that the count covers the playlist's own
  // texts as well as those of its songs. A CSV file has no name inside, so that row expects the
  // short name of the file.
  const struct {
    const char* filename;
    std::string data;
    std::string name;  // the playlist's name as kept
  } files[] = {
      {"long.csv",
       "Title,Artist,Album,Genre\n" + longText + "," + longText + "," + longText + "," + longText + "\n" +
           longText + ",Band,,\n",
       "long"},
      {"long.m3u8",
       "#PLAYLIST:" + longText + "\n#EXT-X-DESCRIPTION:" + longText + "\n#EXTINF:215,Band - " + longText +
           "\nsong.mp3\n#EXTINF:215,Band - Song\n" + longText + "\n",
       kept},
      {"long.json", bundleFile({longEntry, entry("Song", "Band", 1000)}, longText), kept},
      {"library.json", JSON::encode(library, false), kept},
  };
  for (const auto& file : files) {
    const ImportedPlaylistPreview preview = parseImport(file.data, file.filename, {}, kMatcher);
    EXPECT_EQ(preview.playlistName, file.name) << file.filename;
    for (const ImportedTrackPreview& item : preview.items) {
      for (const std::string* text :
           {&item.entry.title, &item.entry.artist, &item.entry.album, &item.entry.genre})
        EXPECT_LE(text->size(), kMostTextCharacters) << file.filename;
      // In the M3U file the second song has a short title and a long location, so the cut shows up
      // in the uri there.
      EXPECT_LE(item.entry.uri.value_or("").size(), kMostTextCharacters) << file.filename;
    }
    EXPECT_EQ(preview.items.front().entry.title, kept) << file.filename;
    // The CSV's five long cells, the M3U's name, description, title and location, the bundle's name and
    // three texts of its first entry, the library's playlist name and song title.
    const std::int64_t cut = std::string_view(file.filename) == "long.csv"    ? 5
                             : std::string_view(file.filename) == "long.m3u8" ? 4
                             : std::string_view(file.filename) == "long.json" ? 4
                                                                              : 2;
    // However many texts were cut, there is one note, and it carries their number.
    EXPECT_EQ(preview.notes, std::vector{shortenedTextsNote(cut)}) << file.filename;
  }
  // Fixes the wording, because the loop above compares with the function's own result and would
  // accept any text.
  EXPECT_EQ(shortenedTextsNote(5), note);

  const ImportedPlaylistPreview plain = parseImport("Title,Artist\nSong,Band\n", "plain.csv", {}, kMatcher);
  EXPECT_TRUE(plain.notes.empty());

  // Applying keeps the texts as cut: the new songs and playlist hold no more than an editor takes.
  MusicLibrary working;
  // Index 2 is the bundle with the long entry, so the order of the table above matters here. The
  // library is empty, so that entry becomes its first song.
  ImportedPlaylistPreview preview = parseImport(files[2].data, "long.json", {}, kMatcher);
  const Playlist added = applyImport(preview, working);
  EXPECT_EQ(added.name, kept);
  EXPECT_EQ(working.tracks.front().title, kept);
  EXPECT_EQ(working.tracks.front().album, kept);
}

}  // namespace MERVANE_TEST_FILE_ID
