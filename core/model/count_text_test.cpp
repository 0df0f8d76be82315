/*
 * Checks singular and plural wording with plain and ready-written counts, using one table of cases
 * for both functions.
 */
#include "core/model/count_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

TEST(CountText, OneIsSingularAndEveryOtherCountPlural) {
  struct Case {
    std::int64_t n;
    std::string plain;
    std::string written;
  };
  const std::vector<Case> cases = {
      {0, "0 extra copies", "no extra copies"},          {1, "1 extra copy", "one extra copy"},
      {2, "2 extra copies", "two extra copies"},         {-1, "-1 extra copies", "minus one extra copies"},
      {1234, "1234 extra copies", "1,234 extra copies"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(countText(c.n, "extra copy", "extra copies"), c.plain) << c.n;
    // Cuts the count out of the expected text, so "1,234 extra copies" yields "1,234". Passing it
    // back in must rebuild the whole text.
    const std::string written = c.written.substr(0, c.written.rfind(" extra"));
    EXPECT_EQ(countTextWith(written, c.n, "extra copy", "extra copies"), c.written) << c.n;
  }
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
