/*
 * Pins down where the search text functions cut. Rows of texts are compared with their exact
 * results, and the first table also checks what must hold for any cut: a start of the input, valid
 * UTF-8, both bounds. Two small helpers build the long inputs and count code points on their own.
 * The later tests take the byte bound alone, the length after percent-encoding, and two texts
 * sharing one bound.
 */
#include "core/connectors/search_query.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "core/connectors/url_encoding.h"
#include "core/model/unicode_text.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

std::string repeated(std::string_view text, std::size_t times) {
  std::string made;
  for (std::size_t i = 0; i < times; ++i)
    made += text;
  return made;
}

// Counts the bytes that are not of the form 10xxxxxx, one per code point in valid UTF-8: a
// three-byte CJK character counts as 1.
std::size_t codePoints(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text)
    count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

TEST(BoundedSearchQuery, CutsLongTextsBetweenCharactersAtAWordWhereOneIsNear) {
  const std::string family = "\U0001F469\u200D\U0001F469\u200D\U0001F467";  // five code points, one character
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // In the "harbor " row the bound of 256 falls four letters into the 37th word, so the text ends
  // before the blank at 252 and keeps 251 characters. A blank at the second character lies outside
  // the last 32 and is ignored. "x" and 127 letters with marks make 255, and one more q would lose
  // its mark. "ab" and fifty families make 252, and a 51st would reach 257.
  const Case cases[] = {
      {"short", "Lena Brook Amber Harbor", "Lena Brook Amber Harbor"},
      {"empty", "", ""},
      {"exactly the bound", repeated("a", 256), repeated("a", 256)},
      {"ASCII without blanks", repeated("a", 8000), repeated("a", 256)},
      {"ASCII words", repeated("harbor ", 1200), repeated("harbor ", 35) + "harbor"},
      {"a blank just after the cut", repeated("x", 256) + " tail", repeated("x", 256)},
      {"the only blank far from the cut", "a " + repeated("b", 300), "a " + repeated("b", 254)},
      {"blanks before the cut", "abc" + repeated(" ", 253) + "zzz", "abc"},
      {"two-byte", repeated("\u00E9", 1350), repeated("\u00E9", 256)},
      {"CJK", repeated("\u591C", 1000), repeated("\u591C", 256)},
      {"CJK with ideographic spaces", repeated("\u9577\u3044\u540D\u524D\u3000", 300),
       repeated("\u9577\u3044\u540D\u524D\u3000", 50) + "\u9577\u3044\u540D\u524D"},
      {"four-byte emoji", repeated("\U0001F3B5", 1000), repeated("\U0001F3B5", 256)},
      {"combining marks stay with their letter", "x" + repeated("q\u0301", 200),
       "x" + repeated("q\u0301", 127)},
      {"emoji sequences stay whole", "ab" + repeated(family, 60), "ab" + repeated(family, 50)},
      {"one character longer than the bound", "a" + repeated("\u0301", 300), "a" + repeated("\u0301", 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bounded = boundedSearchQuery(c.text);
    EXPECT_EQ(bounded, c.expected);
    EXPECT_TRUE(std::string_view(c.text).starts_with(bounded));
    EXPECT_TRUE(isValidUTF8(bounded));
    EXPECT_LE(codePoints(bounded), kMostSearchQueryCharacters);
    EXPECT_LE(bounded.size(), kMostSearchQueryBytes);
  }
}

TEST(BoundedSearchQuery, TheByteBoundNeverSplitsASequence) {
  // The CJK character takes three bytes, so a bound of 10 holds three of them and leaves one byte
  // unused. The emoji takes four: a bound of 4 leaves three after "a", which is too few.
  EXPECT_EQ(boundedSearchQuery("\u591C\u591C\u591C\u591C", 256, 10), "\u591C\u591C\u591C");
  EXPECT_EQ(boundedSearchQuery("a\U0001F3B5", 256, 4), "a");
  EXPECT_EQ(boundedSearchQuery("\U0001F3B5", 256, 3), "");
  // A stray continuation byte counts as part of the character before it.
  EXPECT_EQ(boundedSearchQuery("ab\x80\x80"
                               "c",
                               2, 256),
            "ab\x80\x80");
}

// Percent-encoding writes every byte as at most three: whatever the characters, a search text adds no more
// than 3 KB to a request line.
TEST(BoundedSearchQuery, EncodedQueriesStayFarBelowTheRequestLineLimit) {
  // The emoji text reaches the limit exactly: 256 characters of four bytes are 1024 bytes, and
  // three characters for each make 3072.
  for (const std::string& text : {repeated("\U0001F3B5", 32767), repeated("\u591C ", 20000),
                                  repeated("%", 32767), repeated("\u00E9", 1350)}) {
    EXPECT_LE(percentEncodeQueryValue(boundedSearchQuery(text)).size(), 3 * kMostSearchQueryBytes);
    EXPECT_LE(percentEncodePathSegment(boundedSearchQuery(text)).value_or("").size(),
              3 * kMostSearchQueryBytes);
  }
}

TEST(SongSearchQuery, ArtistAndTitleShareTheRoomWhenTogetherTheyAreTooLong) {
  const std::string longTitle = repeated("\u591C", 1000);
  const std::string longArtist = repeated("Band ", 2000);
  struct Case {
    const char* what;
    Track track;
    std::string expected;
  };
  // The joining blank takes one of the 256. Beside "Lena Brook" (10) the title keeps 245. Beside
  // "Amber Harbor" (12) the artist has 243, which ends inside a word and shrinks to 239. With both
  // long, the artist's half of 127 shrinks to 124 at a blank, and the title takes the freed room:
  // 255 - 124 = 131.
  const Case cases[] = {
      {"both short", Track{.title = " Amber Harbor ", .artist = "Lena Brook\n"}, "Lena Brook Amber Harbor"},
      {"blank texts", Track{.title = " ", .artist = ""}, "Unknown Artist Untitled Track"},
      {"a long title fills what the artist leaves", Track{.title = longTitle, .artist = "Lena Brook"},
       "Lena Brook " + repeated("\u591C", 245)},
      {"a long artist leaves the title whole", Track{.title = "Amber Harbor", .artist = longArtist},
       repeated("Band ", 48) + "Amber Harbor"},
      {"both long: about half each", Track{.title = longTitle, .artist = longArtist},
       repeated("Band ", 25) + repeated("\u591C", 131)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string query = songSearchQuery(c.track);
    EXPECT_EQ(query, c.expected);
    EXPECT_LE(codePoints(query), kMostSearchQueryCharacters);
    EXPECT_LE(query.size(), kMostSearchQueryBytes);
  }
}

TEST(BoundedSearchParts, KeepsRoomForTheTextBetweenThem) {
  // 256 less the 14 joining characters leaves 242, so 121 each; "Amber" uses 5 and passes on the
  // other 237.
  const auto [title, artist] = boundedSearchParts(repeated("t", 500), repeated("a", 500), 14);
  EXPECT_EQ(title, repeated("t", 121));
  EXPECT_EQ(artist, repeated("a", 121));
  const auto [shortTitle, longArtist] = boundedSearchParts("Amber", repeated("a", 500), 14);
  EXPECT_EQ(shortTitle, "Amber");
  EXPECT_EQ(longArtist, repeated("a", 237));
}

}  // namespace MERVANE_TEST_FILE_ID
