/*
 * Checks that a library written a block at a time gives byte for byte the text of the plain codec.
 * The two helpers wrap the library in the same surrounding fields, one through the block writer
 * and a sink, the other through an ordinary JsonWriter, and the tests compare their strings. For
 * the reuse of an earlier text, a fixture writes one library to a file and keeps its block places
 * and an open descriptor, which a second write of an edited library then reads from. The last test
 * makes the sink throw partway.
 */
#include "core/model/library_blocks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/json.h"
#include "tests/support/file_system_faults.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;

namespace fs = std::filesystem;

namespace MERVANE_TEST_FILE_ID {

// The library as the next value of an object, through a writer that hands its text over in small
// pieces, as a revision's writer does.
std::string writtenByBlocks(const MusicLibrary& library, const EarlierLibraryText* earlier = nullptr,
                            LibraryBlocks* blocks = nullptr) {
  std::string text;
  const auto sink = [&text](std::string_view piece) { text.append(piece); };
  JsonWriter writer(false, sink, 4096);
  writer.beginObject();
  writer.field("before", std::string("x"));
  writer.key("library");
  // Taken after the key, so the difference checked below covers the library's value alone and not
  // the field before it.
  const std::uint64_t start = writer.startValue();
  writer.finish();
  LibraryBlocks written = writeLibraryByBlocks(writer, library, sink, earlier);
  if (blocks) *blocks = std::move(written);
  writer.finish();
  // Block texts go straight to the sink and are only reported to the writer by encodedBySink, so
  // this count catches a block left out of it. Later block offsets depend on that.
  EXPECT_EQ(writer.bytesWritten() - start, JSON::encode(library, false).size());
  writer.field("message", std::string("after"));
  writer.endObject();
  writer.finish();
  return text;
}

// The fields around the library must stay the same as in writtenByBlocks, in the same order, or
// every comparison fails.
std::string writtenByTheCodec(const MusicLibrary& library) {
  JsonWriter writer;
  writer.beginObject();
  writer.field("before", std::string("x"));
  writer.field("library", library);
  writer.field("message", std::string("after"));
  writer.endObject();
  return std::move(writer).take();
}

// With 1000 songs to a block, 999 songs leave one unfinished block, 1000 close one exactly with no
// tail, and 1001 give blocks of 1000 and 1. A playlist weighs one more than its entries, so 30
// playlists of 4999 weigh 5000 each and make three blocks of ten.
TEST(LibraryBlocks, TheTextIsTheCodecsWhereverTheBlocksEnd) {
  const struct {
    const char* what;
    int songs;
    int playlists;
    int entriesEach;
  } cases[] = {
      {"empty", 0, 0, 0},
      {"one song", 1, 1, 1},
      {"one block of songs less one", 999, 1, 0},
      {"one block of songs", 1000, 0, 0},
      {"one block of songs and one more", 1001, 2, 3},
      {"several blocks of songs", 4500, 1, 4500},
      {"playlists over several blocks", 1200, 30, 4999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MusicLibrary library = libraryOf(c.songs);
    library.playlists.clear();
    for (int p = 0; p < c.playlists; ++p) {
      std::vector<std::string> entries;
      // Entries wrap round the songs, so a playlist may be longer than the library; the test on
      // songs keeps the remainder from dividing by zero.
      for (int e = 0; e < c.entriesEach && c.songs > 0; ++e)
        entries.push_back(library.tracks[static_cast<std::size_t>((p + e) % c.songs)].id);
      library.playlists.push_back(playlist("pl-" + std::to_string(p), entries));
    }
    if (c.songs > 0) {
      // Escapes and multi-byte characters make the encoded length differ from the count of
      // characters, in the last block.
      library.tracks.back().title = "Quote \" backslash \\ tab \t é \xF0\x9F\x8E\xB5";
      library.tracks.front().isrc = "USRC17607839";
    }
    EXPECT_EQ(writtenByBlocks(library), writtenByTheCodec(library));
  }
}

// A library's text in a file, with the places of its blocks there, as a revision leaves it.
struct EarlierFile {
  // Only the file is shortened by keptBytes: `text` and `blocks` still describe the whole text, so
  // some places may lie past the file's end. The default keeps everything, as substr stops at the
  // end of the string.
  EarlierFile(const MusicLibrary& library, const std::filesystem::path& path,
              std::size_t keptBytes = SIZE_MAX)
      : library(library) {
    text = writtenByBlocks(library, nullptr, &blocks);
    std::ofstream(path, std::ios::binary) << text.substr(0, keptBytes);
    // The stream above is a temporary, closed at the end of its statement, so the bytes are in the
    // file before it is opened for reading.
    descriptor = fileSystemCalls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  }
  ~EarlierFile() { fileSystemCalls().close(descriptor); }
  // The result refers to this object's own library and blocks, so it must not outlive it.
  EarlierLibraryText earlier() const {
    return {.library = library, .blocks = blocks, .descriptor = descriptor};
  }

  MusicLibrary library;
  LibraryBlocks blocks;
  std::string text;
  int descriptor = -1;
};

// Needs at least one song when entriesEach is above zero. Playlist p starts at song p, so
// neighbouring playlists differ.
MusicLibrary withPlaylists(MusicLibrary library, int playlists, int entriesEach) {
  library.playlists.clear();
  for (int p = 0; p < playlists; ++p) {
    std::vector<std::string> entries;
    for (int e = 0; e < entriesEach; ++e)
      entries.push_back(library.tracks[static_cast<std::size_t>((p + e) % library.tracks.size())].id);
    library.playlists.push_back(playlist("pl-" + std::to_string(p), entries));
  }
  return library;
}

// Blocks match by position as well as content, so a song inserted at the front shifts all the
// later ones off their places. Taking one entry from playlist 12 drops the second block to 49999,
// so it also takes in playlist 20; the third then starts at 21, where no earlier block starts, and
// is encoded.
TEST(LibraryBlocks, AfterAnEarlierTextTheTextIsStillTheCodecs) {
  const MusicLibrary before = withPlaylists(libraryOf(4500), 30, 4999);
  const struct {
    const char* what;
    std::function<void(MusicLibrary&)> edit;
  } cases[] = {
      {"the same library", [](MusicLibrary&) {}},
      {"one song changed", [](MusicLibrary& l) { l.tracks[2500].isFavorite = !l.tracks[2500].isFavorite; }},
      {"a song put first", [](MusicLibrary& l) { l.tracks.insert(l.tracks.begin(), l.tracks.back()); }},
      {"a song taken out of the middle", [](MusicLibrary& l) { l.tracks.erase(l.tracks.begin() + 1700); }},
      {"songs added at the end",
       [](MusicLibrary& l) {
         // The last block grows from 500 songs to 800, so its count no longer matches and it is
         // encoded, while the four full blocks before it still match.
         const MusicLibrary more = libraryOf(4800);
         l.tracks.insert(l.tracks.end(), more.tracks.begin() + 4500, more.tracks.end());
       }},
      {"one playlist's entries changed", [](MusicLibrary& l) { l.playlists[12].trackIDs.pop_back(); }},
      {"a playlist renamed", [](MusicLibrary& l) { l.playlists[20].name = "Renamed \"quoted\""; }},
      {"everything gone", [](MusicLibrary& l) { l = MusicLibrary{}; }},
  };
  // Declared before the files, so their descriptors are closed before the folder goes.
  const TemporaryFolder folder;
  const EarlierFile whole(before, folder.path() / "whole.json");
  // A file that lost its end since: the blocks it no longer holds are encoded.
  const EarlierFile cut(before, folder.path() / "cut.json", whole.text.size() / 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MusicLibrary after = before;
    c.edit(after);
    for (const EarlierFile* file : {&whole, &cut}) {
      const EarlierLibraryText earlier = file->earlier();
      EXPECT_EQ(writtenByBlocks(after, &earlier), writtenByTheCodec(after));
    }
  }
}

TEST(LibraryBlocks, ABlockEqualToAnEarlierOneIsReadFromItsFileOnlyWhereItsBytesAreTheOnesWritten) {
  // Three blocks of songs and one of playlists. Only the last song changes, so the first two song
  // blocks and the playlists stay equal to the earlier ones.
  const MusicLibrary before = withPlaylists(libraryOf(3000), 2, 10);
  MusicLibrary after = before;
  after.tracks.back().title = "Changed";
  const std::string codec = writtenByTheCodec(after);
  const TemporaryFolder folder;
  // How the earlier file is damaged, and which of its blocks a write then takes from it: the first block
  // of songs is marked in the file, or one byte of the second rots as it is read.
  const struct {
    const char* what;
    std::function<void(const fs::path&, const LibraryBlocks&, WatchedFileSystem&)> damage;
    std::size_t firstSongsBlockTaken;  // the songs' blocks taken are this one up to the second
  } cases[] = {
      {"the file as written", [](const fs::path&, const LibraryBlocks&, WatchedFileSystem&) {}, 0},
      {"a block marked in the file",
       [](const fs::path& path, const LibraryBlocks& blocks, WatchedFileSystem&) {
         // The mark has the block's exact length, so the other blocks keep their places and only
         // the digest can tell that this one changed.
         const LibraryBlocks::Block block = blocks.tracks.front();
         const std::string marked(static_cast<std::size_t>(block.length), 'X');
         // Opened without truncation, so the same file changes in place under the descriptor the
         // fixture already holds.
         const int writing = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_EQ(::pwrite(writing, marked.data(), marked.size(), static_cast<off_t>(block.offset)),
                   static_cast<ssize_t>(marked.size()));
         ::close(writing);
       },
       1},
      {"a byte that rots as it is read",
       [](const fs::path& path, const LibraryBlocks& blocks, WatchedFileSystem& watched) {
         // This place lies inside the first block of songs, so that block fails its digest and the
         // second is still taken.
         watched.rot(path, blocks.tracks.front().offset + 5);
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = folder.path() / "earlier.json";
    // Set up before the fixture opens its file, and destroyed after the fixture has closed it.
    WatchedFileSystem watched;
    const EarlierFile file(before, path);
    ASSERT_EQ(file.blocks.tracks.size(), 3U);
    c.damage(path, file.blocks, watched);

    const EarlierLibraryText earlier = file.earlier();
    LibraryBlocks blocks;
    EXPECT_EQ(writtenByBlocks(after, &earlier, &blocks), codec);
    // Every block equal to one of the earlier text's was read from its file, the changed one was not.
    std::uint64_t equal = 0;
    for (const LibraryBlocks::Block& block : file.blocks.playlists)
      equal += block.length;
    for (const LibraryBlocks::Block& block : {file.blocks.tracks[0], file.blocks.tracks[1]})
      equal += block.length;
    // The sum is the same in all three cases, because a damaged block is read whole before its
    // digest turns it down. The changed third block fails the comparison of songs and is never
    // read.
    EXPECT_EQ(watched.bytesRead(path), equal);
    // The places and digests given are those of the blocks written, whichever way their text came.
    ASSERT_EQ(blocks.tracks.size(), 3U);
    for (const LibraryBlocks::Block& block : blocks.tracks) {
      // Offsets found by the block writer can index the codec's text because the two strings were
      // just found equal.
      const std::string piece =
          codec.substr(static_cast<std::size_t>(block.offset), static_cast<std::size_t>(block.length));
      EXPECT_EQ(block.digest, contentDigestOf(piece));
      EXPECT_EQ(
          JSON::decode<MusicLibrary>(R"({"playlists":[],"tracks":[)" + piece + "]}").tracks,
          std::vector<Track>(after.tracks.begin() + static_cast<std::ptrdiff_t>(block.first),
                             after.tracks.begin() + static_cast<std::ptrdiff_t>(block.first + block.count)));
    }
    // Taken from the file, a block keeps the digest it was written with; a damaged one is encoded anew.
    for (std::size_t at = c.firstSongsBlockTaken; at < 2; ++at)
      EXPECT_EQ(blocks.tracks[at].digest, file.blocks.tracks[at].digest);
    // Each case writes the path anew. The fixture's descriptor is still open here and closes as
    // the scope ends.
    fs::remove(path);
  }
}

TEST(LibraryBlocks, AFailingSinkEndsTheWriteWithItsError) {
  // Nine blocks of songs, so the third piece comes well before the end of the text.
  const MusicLibrary library = libraryOf(9000);
  int pieces = 0;
  const auto sink = [&pieces](std::string_view) {
    if (++pieces == 3) throw std::runtime_error("disk full");
  };
  JsonWriter writer(false, sink);
  // Blocks still being encoded hold spans into `library`; the futures from std::async wait for
  // them as the error unwinds.
  EXPECT_THROW(writeLibraryByBlocks(writer, library, sink), std::runtime_error);
  // A count still at three shows that nothing more was handed to the sink after it threw.
  EXPECT_EQ(pieces, 3);
}

}  // namespace MERVANE_TEST_FILE_ID
