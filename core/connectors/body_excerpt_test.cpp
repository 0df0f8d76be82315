/*
 * Checks utf8Excerpt() around the cut itself (limits of zero, of the exact length and beyond it,
 * with characters of one to four bytes) and on bodies that are not well-formed UTF-8, which give
 * no excerpt even when the bad bytes lie beyond the cut.
 */
#include "core/connectors/body_excerpt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

TEST(UTF8Excerpt, CutsAfterWholeCodePointsAndRefusesBodiesThatAreNotUTF8) {
  struct Case {
    std::string body;
    std::size_t maxCodePoints;
    std::optional<std::string> excerpt;
  };
  const Case cases[] = {
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 240, "abc"},
      {"", 5, ""},
      {"abc", 0, ""},
      {"äöü", 2, "äö"},
      {"日本語テキスト", 3, "日本語"},
      {"😀a😀", 2, "😀a"},
      {"e\xCC\x81x", 1, "e"},  // a combining accent is a code point of its own
      {"a\xFF"
       "b",
       1, std::nullopt},
      {"ab\xE6\x97", 1, std::nullopt},    // the broken sequence lies beyond the cut
      {"\xED\xA0\x80", 1, std::nullopt},  // an encoded surrogate
      {"\xC0\xAF", 1, std::nullopt},      // an overlong form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.body) + " / " + std::to_string(c.maxCodePoints));
    const std::optional<std::string_view> excerpt = utf8Excerpt(c.body, c.maxCodePoints);
    // The view is copied into an optional string, so an absent excerpt and an empty one compare as
    // different results.
    EXPECT_EQ(excerpt ? std::optional<std::string>(*excerpt) : std::nullopt, c.excerpt);
  }
}

TEST(UTF8Excerpt, LongMultiByteBodyKeepsExactlyItsFirstCodePoints) {
  std::string body;
  for (int i = 0; i < 1000; ++i)
    body += i % 2 == 0 ? "é" : "€";
  const std::optional<std::string_view> excerpt = utf8Excerpt(body, 240);
  ASSERT_TRUE(excerpt);
  // Two-byte and three-byte characters alternate, so the first 240 code points are 120 of each:
  // 240 + 360 = 600 bytes.
  EXPECT_EQ(excerpt->size(), 120 * 2 + 120 * 3);
  EXPECT_EQ(*excerpt, std::string_view(body).substr(0, 600));
}

}  // namespace MERVANE_TEST_FILE_ID
