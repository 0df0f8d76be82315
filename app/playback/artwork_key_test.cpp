/*
 * Feeds artist, album and title combinations to artworkCacheKey and compares each result with a
 * digest written out in a table. Rows that share a digest state that their songs must share one
 * artwork key, while a differing digest keeps songs apart. The expected values are literals, not
 * computed here, so a change to the key text or the hash has to be matched by new digests in the
 * table.
 */
#include "app/playback/artwork_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/track.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

// Sets just the three fields the table varies; the rest of the Track keeps its initial state.
Track song(const std::string& artist, const std::string& album, const std::string& title) {
  Track track;
  track.artist = artist;
  track.album = album;
  track.title = title;
  return track;
}

// One table row: `what` labels it in failure messages.
struct KeyCase {
  const char* what;
  Track track;
  // The first 16 bytes of the SHA-256 of the key text, as lower-case hexadecimal.
  std::string key;
};

TEST(ArtworkCacheKey, HashesTheNormalisedArtistWithTheAlbumOrElseTheTitle) {
  // Named because several rows expect it: the titles "Opening", "Other Song" and "" must not
  // affect the key while the album is the same.
  const std::string someBandFirstRecord = "0973039b4e0450cd1fa528bef5967830";  // a::some band::first record
  const std::string untitled = "d99e62aadc103e631bbbea9e5d5d2ec1";  // t::unknown artist::untitled track
  const std::vector<KeyCase> cases{
      {"plain", song("Some Band", "First Record", "Opening"), someBandFirstRecord},
      {"case and blanks", song(" Some BAND ", "First Record ", "Other Song"), someBandFirstRecord},
      {"line breaks and wide spaces", song("\u2003some band\n", "\tFIRST RECORD\r\n", ""),
       someBandFirstRecord},
      {"no artist, album or title", song("", "", ""), untitled},
      {"blank artist and title", song(" \n", "", "\t "), untitled},
      {"album of spaces: keyed by title", song("Some Band", "   ", "Song"),
       "06d8f4ac283fb856776fe7dc800f952b"},
      {"no album, title trimmed", song("Some Band", "", " SONG\n"), "06d8f4ac283fb856776fe7dc800f952b"},
      {"blank artist on an album", song("  ", "X", "Song"), "ebe11e12fd18253348fc2fab37584a7d"},
      {"blank artist without album", song("", "", "Song"), "d6965dcfbd3d81c5c0ff2e96ee2671af"},
      {"letters beyond ASCII", song("ÉCLAT", "ÄRGER", "Song"), "9c7625a8739ad49dc2d0538f148569b9"},
      {"another album", song("Some Band", "Second Record", "Opening"), "a5e12c718e4bfd5b4620cf8222b5c06a"},
  };
  for (const KeyCase& keyCase : cases) {
    const std::string key = artworkCacheKey(keyCase.track);
    // EXPECT rather than ASSERT, so a mismatch in one row still lets the shape checks and later
    // rows run.
    EXPECT_EQ(key, keyCase.key) << keyCase.what;
    // 16 bytes at two hexadecimal digits each give 32 characters.
    EXPECT_EQ(key.size(), 32u) << keyCase.what;
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << keyCase.what;
  }
}

}  // namespace MERVANE_TEST_FILE_ID
