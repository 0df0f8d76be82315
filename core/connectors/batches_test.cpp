#include "core/connectors/batches.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

// Each entry is its own cost; the batches come back as their entries, so that order and cuts both show.
TEST(BoundedBatches, CutsAtTheCountOrTheBudgetKeepingOrder) {
  struct Case {
    std::vector<std::size_t> costs;
    std::size_t most;
    std::size_t budget;
    std::vector<std::vector<std::size_t>> expected;
  };
  for (const Case& c : {
           Case{{}, 3, 10, {}},
           Case{{1, 1, 1, 1, 1, 1, 1}, 3, 100, {{1, 1, 1}, {1, 1, 1}, {1}}},
           Case{{4, 4, 4, 4, 3}, 10, 8, {{4, 4}, {4, 4}, {3}}},
           Case{{3, 2, 1}, 10, 5, {{3, 2}, {1}}},
           // An entry dearer than the whole budget goes alone, and the next batch starts afresh.
           Case{{2, 20, 2, 2, 30}, 10, 5, {{2}, {20}, {2, 2}, {30}}},
           Case{{1, 1}, 0, 10, {{1}, {1}}},
       }) {
    std::vector<std::vector<std::size_t>> batches;
    for (const std::span<const std::size_t> batch : boundedBatches(
             std::span<const std::size_t>(c.costs), c.most, c.budget, [](std::size_t cost) { return cost; }))
      batches.emplace_back(batch.begin(), batch.end());
    EXPECT_EQ(batches, c.expected) << "most " << c.most << ", budget " << c.budget;
  }
}

// A line of ids fills up to its limit exactly, the ids counted as sent (percent-encoded) with a comma
// between two.
TEST(RequestLineBatches, FillTheLineToItsLimitWithTheIdsAsSent) {
  struct Case {
    std::vector<std::string> ids;
    std::size_t most;
    std::size_t fixed;
    std::vector<std::size_t> sizes;
  };
  for (const Case& c : {
           // 10 fixed + "aaa,bbb" = 17.
           Case{{"aaa", "bbb", "ccc"}, 10, 10, {2, 1}},
           Case{{"aaa", "bbb", "ccc"}, 2, 0, {2, 1}},
           // "a b" goes out as "a%20b": 10 + 5 + 1 + 3 is past 17.
           Case{{"a b", "bbb"}, 10, 10, {1, 1}},
           // A line that holds no id at all still sends each id, alone.
           Case{{"aaa", "bbb"}, 10, 40, {1, 1}},
           Case{{}, 10, 10, {}},
       }) {
    std::vector<std::size_t> sizes;
    for (const std::span<const std::string> batch : requestLineBatches(c.ids, c.most, c.fixed, 17))
      sizes.push_back(batch.size());
    EXPECT_EQ(sizes, c.sizes) << c.fixed;
  }
}

}  // namespace MERVANE_TEST_FILE_ID
