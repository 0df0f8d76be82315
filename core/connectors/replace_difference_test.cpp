/*
 * Runs replaceDifference over a table of list pairs and compares the whole result, so the order of
 * toAppend and the flag are checked together.
 */
#include "core/connectors/replace_difference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

TEST(ReplaceDifference, AppendsWhatIsMissingCountingRepeatsAndNotesWhatStays) {
  struct Case {
    std::vector<std::string> current;
    std::vector<std::string> desired;
    ReplaceDifference expected;
  };
  // In the fourth case the first B uses up the only one held, so C and the two later Bs are
  // appended in that order. In the fifth, the second held B is surplus and sets the flag although
  // B is still desired.
  for (const Case& c : {
           Case{{"A", "B"}, {"B", "C"}, {.toAppend = {"C"}, .keepsUnlisted = true}},
           Case{{"A", "B", "C"}, {"B", "C"}, {.toAppend = {}, .keepsUnlisted = true}},
           Case{{"B", "C"}, {"B", "C"}, {.toAppend = {}, .keepsUnlisted = false}},
           Case{{"B"}, {"B", "C", "B", "B"}, {.toAppend = {"C", "B", "B"}, .keepsUnlisted = false}},
           Case{{"B", "B"}, {"B"}, {.toAppend = {}, .keepsUnlisted = true}},
           Case{{}, {"A", "A"}, {.toAppend = {"A", "A"}, .keepsUnlisted = false}},
       }) {
    EXPECT_EQ(replaceDifference(c.current, c.desired), c.expected);
  }
}

}  // namespace MERVANE_TEST_FILE_ID
