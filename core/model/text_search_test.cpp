/*
 * Checks the linear-time searches against the standard library's find, first on chosen texts and
 * then on generated ones. Single parts go through both the one-off search and a prepared searcher,
 * so the walk along the borders and the table of steps must give the same answer; lists of parts
 * are compared with one plain search per part. The seeds are fixed, so a failing round comes back
 * when the same build runs again.
 */
#include "core/model/text_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

TEST(TextSearch, FindsWhatAPlainSearchFinds) {
  struct Case {
    std::string_view text;
    std::string_view part;
  };
  // Several parts overlap themselves, so a mismatch must fall back to a shorter match, not to
  // zero. For "ababac" in "abababac", five bytes match, then "b" comes instead of "c"; the border
  // of "ababa" is 3, "b" extends it to 4, and the match ends at the last byte. The text with a
  // zero byte needs explicit lengths, as a plain literal would end there.
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", ""},
      {"", "a"},
      {"a", "a"},
      {"a", "ab"},
      {"ab", "b"},
      {"aaaaaaab", "aab"},
      {"aaaaaaaa", "aab"},
      {"abababac", "ababac"},
      {"abababab", "ababac"},
      {"abcabcabd", "abcabd"},
      {"xxabcab", "abcabc"},
      {"song number 12", "number 12"},
      {"song number 1", "number 12"},
      {"caf\xC3\xA9", "\xC3\xA9"},
      {"caf\xC3\xA9", "\xA9"},
      {std::string_view("a\0b", 3), std::string_view("\0b", 2)},
  };
  for (const Case& c : cases) {
    const bool expected = c.text.find(c.part) != std::string_view::npos;
    EXPECT_EQ(containsBytes(c.text, c.part), expected) << c.text << " / " << c.part;
    EXPECT_EQ(TextSearcher(std::string(c.part)).foundIn(c.text), expected) << c.text << " / " << c.part;
  }
}

TEST(TextSearch, AgreesWithAPlainSearchOnGeneratedTexts) {
  // Two letters make parts that overlap themselves in every way; one searcher serves many texts. Parts longer
  // than 255 bytes are searched another way than short ones: both are made, the long ones as repeats of a
  // short word with a few letters changed, in texts of repeats of the same word.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> letter(0, 1);
  std::uniform_int_distribution<int> length(0, 12);
  const auto word = [&](int size) {
    std::string out;
    for (int i = 0; i < size; ++i)
      out.push_back(letter(random) ? 'a' : 'b');
    return out;
  };
  const auto repeats = [&](const std::string& unit, std::size_t size, int changes) {
    std::string out;
    // Needs a non-empty unit, or this would never end; the caller's units have 1 to 3 letters.
    while (out.size() < size)
      out += unit;
    out.resize(size);
    // The xor turns "a" into "b" and back, so a position drawn twice is restored: `changes` is the
    // most letters that differ.
    for (int i = 0; i < changes && !out.empty(); ++i)
      out[std::uniform_int_distribution<std::size_t>(0, out.size() - 1)(random)] ^= 'a' ^ 'b';
    return out;
  };
  for (int round = 0; round < 2000; ++round) {
    const bool longPart = round % 4 == 0;
    const std::string unit = word(1 + length(random) % 3);
    // Long parts have 250 to 262 bytes, on both sides of the 255 up to which a table is used.
    // Their texts have 200 to 680, so some are shorter than the part.
    const TextSearcher searcher(
        longPart ? repeats(unit, 250 + static_cast<std::size_t>(length(random)), length(random) % 3)
                 : word(length(random) / 2 + 1));
    for (int text = 0; text < 10; ++text) {
      const std::string haystack =
          longPart ? repeats(unit, 200 + static_cast<std::size_t>(length(random)) * 40, length(random) % 4)
                   : word(length(random) * 2);
      const bool expected = haystack.find(searcher.part()) != std::string::npos;
      EXPECT_EQ(searcher.foundIn(haystack), expected) << haystack << " / " << searcher.part();
      EXPECT_EQ(containsBytes(haystack, searcher.part()), expected) << haystack << " / " << searcher.part();
    }
  }
}

TEST(TextSearch, FindsSeveralPartsAtOnceAsSeparateSearchesWould) {
  // Parts that are starts, ends and middles of one another, repeated parts and an empty one.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> letter(0, 2);
  std::uniform_int_distribution<int> length(0, 6);
  std::uniform_int_distribution<int> count(0, 5);
  const auto word = [&](int size) {
    std::string out;
    for (int i = 0; i < size; ++i)
      out.push_back(static_cast<char>('a' + letter(random)));
    return out;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> parts;
    for (int i = count(random); i > 0; --i)
      parts.push_back(word(length(random)));
    // A repeated part must be counted once: it is found only once, so a second count would keep
    // the number of missing parts above zero.
    if (!parts.empty() && round % 5 == 0) parts.push_back(parts.front());
    const PartsSearcher searcher(parts);
    for (int text = 0; text < 5; ++text) {
      const std::string haystack = word(length(random) * 4);
      const bool expected = std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
        return haystack.find(part) != std::string::npos;
      });
      std::string shown;
      for (const std::string& part : parts)
        shown += "\"" + part + "\" ";
      EXPECT_EQ(searcher.allFoundIn(haystack), expected) << haystack << " / " << shown;
    }
  }
  EXPECT_TRUE(PartsSearcher({}).allFoundIn("anything"));
  EXPECT_TRUE(PartsSearcher({"", "an"}).allFoundIn("anything"));
  // "any" and "thing" are both found, which leaves one part missing at the end of the text.
  EXPECT_FALSE(PartsSearcher({"thing", "any", "tiny"}).allFoundIn("anything"));
}

}  // namespace MERVANE_TEST_FILE_ID
