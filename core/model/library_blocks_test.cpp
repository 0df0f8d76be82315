#include "core/model/library_blocks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/json.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;

namespace MERVANE_TEST_FILE_ID {

// The library as the next value of an object, through a writer that hands its text over in small
// pieces, as a revision's writer does.
std::string writtenByBlocks(const MusicLibrary& library) {
  std::string text;
  const auto sink = [&text](std::string_view piece) { text.append(piece); };
  JsonWriter writer(false, sink, 4096);
  writer.beginObject();
  writer.field("before", std::string("x"));
  writer.key("library");
  const std::uint64_t start = writer.startValue();
  writer.finish();
  writeLibraryByBlocks(writer, library, sink);
  writer.finish();
  EXPECT_EQ(writer.bytesWritten() - start, JSON::encode(library, false).size());
  writer.field("message", std::string("after"));
  writer.endObject();
  writer.finish();
  return text;
}

std::string writtenByTheCodec(const MusicLibrary& library) {
  JsonWriter writer;
  writer.beginObject();
  writer.field("before", std::string("x"));
  writer.field("library", library);
  writer.field("message", std::string("after"));
  writer.endObject();
  return std::move(writer).take();
}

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
      for (int e = 0; e < c.entriesEach && c.songs > 0; ++e)
        entries.push_back(library.tracks[static_cast<std::size_t>((p + e) % c.songs)].id);
      library.playlists.push_back(playlist("pl-" + std::to_string(p), entries));
    }
    if (c.songs > 0) {
      library.tracks.back().title = "Quote \" backslash \\ tab \t é \xF0\x9F\x8E\xB5";
      library.tracks.front().isrc = "USRC17607839";
    }
    EXPECT_EQ(writtenByBlocks(library), writtenByTheCodec(library));
  }
}

TEST(LibraryBlocks, AFailingSinkEndsTheWriteWithItsError) {
  const MusicLibrary library = libraryOf(9000);
  int pieces = 0;
  const auto sink = [&pieces](std::string_view) {
    if (++pieces == 3) throw std::runtime_error("disk full");
  };
  JsonWriter writer(false, sink);
  EXPECT_THROW(writeLibraryByBlocks(writer, library, sink), std::runtime_error);
  EXPECT_EQ(pieces, 3);
}

}  // namespace MERVANE_TEST_FILE_ID
