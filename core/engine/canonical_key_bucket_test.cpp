#include "core/engine/canonical_key_bucket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max();

// What a bucket should hold: ids in first-added order with their last recorded lengths.
struct Model {
  std::vector<std::pair<std::string, std::int64_t>> entries;

  void add(const std::string& id, std::int64_t length) {
    for (auto& [knownID, knownLength] : entries) {
      if (knownID == id) {
        knownLength = length;
        return;
      }
    }
    entries.emplace_back(id, length);
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& entry : entries)
      out.push_back(entry.first);
    return out;
  }

  // A bucket below the screened size is walked whole.
  std::vector<std::string> near(std::int64_t durationMs, std::int64_t limit) const {
    const bool whole = entries.size() < CanonicalKeyBucket::kScreenedSize || durationMs < 1;
    std::vector<std::string> out;
    for (const auto& [id, length] : entries) {
      if (whole || length < 1 || std::llabs(length - durationMs) <= limit) out.push_back(id);
    }
    return out;
  }
};

std::vector<std::string> visited(const CanonicalKeyBucket& bucket, std::int64_t durationMs,
                                 std::int64_t limit,
                                 std::size_t stopAfter = std::numeric_limits<std::size_t>::max()) {
  std::vector<std::string> out;
  bucket.forEachNear(durationMs, limit, [&](const std::string& id) {
    out.push_back(id);
    return out.size() < stopAfter;
  });
  return out;
}

TEST(CanonicalKeyBucket, VisitsExactlyTheIDsNearTheProbeInBucketOrderAsIDsAreAddedAndReAdded) {
  // Lengths cluster around a few centres, so that windows hold several ids and gaps fall on either side
  // of each limit; some are unknown and some sit at the far end of the range.
  const std::vector<std::int64_t> centres = {1, 180000, 200000, kLongest};
  const std::vector<std::int64_t> limits = {0, 1000, 20000, 40000, kLongest};
  const std::vector<std::int64_t> offsets = {0, 1, 999, 1000, 1001, 19999, 20000, 20001, 40000, 40001};
  std::mt19937 random(20261214);
  auto length = [&]() -> std::int64_t {
    if (random() % 6 == 0) return random() % 2 ? 0 : -5;
    const std::int64_t centre = centres[random() % centres.size()];
    const std::int64_t offset = offsets[random() % offsets.size()];
    if (random() % 2) return centre - offset;
    return centre > kLongest - offset ? kLongest : centre + offset;
  };
  auto check = [&](const CanonicalKeyBucket& bucket, const Model& model, const std::string& when) {
    ASSERT_EQ(bucket.ids(), model.ids()) << when;
    for (int probe = 0; probe < 40; ++probe) {
      const std::int64_t durationMs = length();
      const std::int64_t limit = limits[random() % limits.size()];
      const std::vector<std::string> expected = model.near(durationMs, limit);
      ASSERT_EQ(visited(bucket, durationMs, limit), expected)
          << when << ", probe " << durationMs << " within " << limit;
      // Stopping early ends the walk at the same id.
      if (expected.size() > 1) {
        const std::size_t stop = 1 + random() % (expected.size() - 1);
        ASSERT_EQ(
            visited(bucket, durationMs, limit, stop),
            std::vector<std::string>(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(stop)))
            << when << ", stopped after " << stop;
      }
    }
  };

  CanonicalKeyBucket bucket;
  Model model;
  for (int step = 0; step < 300; ++step) {
    // New ids until the bucket is well past the size that turns the length order on, then mostly
    // re-adds of known ids with a new length (or the same one).
    const bool reAdd = !model.entries.empty() && random() % 100 < (step < 50 ? 20u : 70u);
    const std::string id =
        reAdd ? model.entries[random() % model.entries.size()].first : "t-" + std::to_string(step);
    const std::int64_t added = reAdd && random() % 4 == 0 ? model.entries.front().second : length();
    bucket.add(id, added);
    model.add(id, added);
    if (step % 7 == 0 || (step >= 28 && step <= 36)) check(bucket, model, "step " + std::to_string(step));
    if (HasFatalFailure()) return;
  }
  ASSERT_GE(bucket.size(), CanonicalKeyBucket::kScreenedSize * 3);

  // A copy goes its own way.
  CanonicalKeyBucket copy = bucket;
  Model copyModel = model;
  for (int step = 0; step < 40; ++step) {
    const std::string id = copyModel.entries[random() % copyModel.entries.size()].first;
    const std::int64_t added = length();
    copy.add(id, added);
    copyModel.add(id, added);
  }
  copy.add("t-new", 180000);
  copyModel.add("t-new", 180000);
  check(copy, copyModel, "copy");
  check(bucket, model, "original after the copy changed");
  bucket = copy;
  check(bucket, copyModel, "assigned");
}

TEST(CanonicalKeyBucket, LargeBucketsVisitTheirNearIDsInBucketOrderWhateverTheLayoutOfTheirLengths) {
  // Thousands of ids whose lengths are all alike, follow their positions up or down, alternate between two
  // far values, or scatter with unknowns among them; then many ids move to other lengths. Every walk, whole
  // or stopped early, visits what a plain pass in bucket order does.
  struct Layout {
    const char* name;
    std::int64_t (*length)(int position, std::mt19937& random);
  };
  const Layout layouts[] = {
      {"one length", [](int, std::mt19937&) -> std::int64_t { return 200000; }},
      {"rising", [](int position, std::mt19937&) -> std::int64_t { return 120000 + 40 * position; }},
      {"falling", [](int position, std::mt19937&) -> std::int64_t { return 200000 - 40 * position; }},
      {"alternating",
       [](int position, std::mt19937&) -> std::int64_t { return position % 2 ? 60000 : 400000; }},
      {"scattered",
       [](int, std::mt19937& random) -> std::int64_t {
         return random() % 10 == 0 ? 0 : 150000 + 1000 * static_cast<std::int64_t>(random() % 100);
       }},
  };
  constexpr int kIDs = 2000;
  const std::vector<std::int64_t> limits = {0, 1000, 20000, 40000};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    std::mt19937 random(20261217);
    CanonicalKeyBucket bucket;
    Model model;
    for (int i = 0; i < kIDs; ++i) {
      const std::string id = "t-" + std::to_string(i);
      const std::int64_t length = layout.length(i, random);
      bucket.add(id, length);
      model.add(id, length);
    }
    auto probe = [&](const std::string& when) {
      for (int i = 0; i < 30; ++i) {
        // Around a length the layout gives, or one beside every window.
        const std::int64_t durationMs = random() % 6 == 0
                                            ? 200000 + 1000 * static_cast<std::int64_t>(random() % 60)
                                            : layout.length(static_cast<int>(random() % kIDs), random) +
                                                  static_cast<std::int64_t>(random() % 3000) - 1500;
        const std::int64_t limit = limits[random() % limits.size()];
        const std::vector<std::string> expected = model.near(durationMs, limit);
        ASSERT_EQ(visited(bucket, durationMs, limit), expected)
            << when << ", probe " << durationMs << " within " << limit;
        for (const std::size_t stop : {std::size_t{1}, std::size_t{2}, 1 + random() % kIDs}) {
          if (stop >= expected.size()) continue;
          ASSERT_EQ(visited(bucket, durationMs, limit, stop),
                    std::vector<std::string>(expected.begin(),
                                             expected.begin() + static_cast<std::ptrdiff_t>(stop)))
              << when << ", probe " << durationMs << " within " << limit << ", stopped after " << stop;
        }
      }
    };
    probe("as added");
    if (HasFatalFailure()) return;
    for (int i = 0; i < 600; ++i) {
      const std::string id = "t-" + std::to_string(random() % kIDs);
      const std::int64_t length =
          random() % 8 == 0 ? 0 : layout.length(static_cast<int>(random() % kIDs), random);
      bucket.add(id, length);
      model.add(id, length);
    }
    probe("after lengths moved");
    if (HasFatalFailure()) return;
  }
}

// A fixed scramble of a position (the SplitMix64 finaliser of position + 0x9E3779B97F4A7C15): a treap
// whose priorities were this scramble became a chain under lengths that rise in its order.
std::uint32_t fixedScramble(std::size_t position) {
  std::uint64_t x = static_cast<std::uint64_t>(position) + 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<std::uint32_t>((x ^ (x >> 31)) >> 32);
}

// For each position below `count`, its rank in the order of fixedScramble (rising, or falling).
std::vector<std::int64_t> scrambleRanks(std::size_t count, bool falling) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return falling ? fixedScramble(a) > fixedScramble(b) : fixedScramble(a) < fixedScramble(b);
  });
  std::vector<std::int64_t> rank(count);
  for (std::size_t i = 0; i < count; ++i)
    rank[order[i]] = static_cast<std::int64_t>(i);
  return rank;
}

TEST(CanonicalKeyBucket, TheLengthOrderStaysShallowWhenLengthsFollowAFixedScrambleOfThePositions) {
  // Lengths that rise or fall in the scramble's order (1 ms or 1 s apart), as added, after every id moved
  // to a length in the other direction, and in a filtered copy. A treap with random priorities over n keys
  // is deeper than 10 ln n (under 7 log2 n) with a probability below n^-6; a chain is n deep. Walks still
  // visit what a plain pass in bucket order does.
  constexpr std::size_t kIDs = 8000;
  const std::size_t depthLimit = 7 * static_cast<std::size_t>(std::bit_width(kIDs));
  for (const bool falling : {false, true}) {
    for (const std::int64_t step : {std::int64_t{1}, std::int64_t{1000}}) {
      SCOPED_TRACE(std::string(falling ? "falling" : "rising") + ", " + std::to_string(step) + " ms apart");
      const std::vector<std::int64_t> rank = scrambleRanks(kIDs, falling);
      CanonicalKeyBucket bucket;
      Model model;
      for (std::size_t i = 0; i < kIDs; ++i) {
        const std::string id = "t-" + std::to_string(i);
        bucket.add(id, 120000 + step * rank[i]);
        model.entries.emplace_back(id, 120000 + step * rank[i]);
      }
      std::mt19937 random(20261219);
      auto probe = [&](const CanonicalKeyBucket& probed, const Model& expected, const std::string& when) {
        EXPECT_LE(probed.lengthOrderDepth(), depthLimit) << when;
        for (int i = 0; i < 20; ++i) {
          const std::int64_t durationMs = 120000 + step * static_cast<std::int64_t>(random() % kIDs);
          const std::int64_t limit = i % 2 ? 2000 : 20000;
          const std::vector<std::string> near = expected.near(durationMs, limit);
          ASSERT_EQ(visited(probed, durationMs, limit), near) << when << ", probe " << durationMs;
          if (near.size() > 1) {
            ASSERT_EQ(visited(probed, durationMs, limit, 1), std::vector<std::string>{near.front()}) << when;
          }
        }
      };
      probe(bucket, model, "as added");
      if (HasFatalFailure()) return;

      for (std::size_t i = 0; i < kIDs; ++i) {
        const std::string id = "t-" + std::to_string(i);
        model.entries[i].second = 120000 + step * (static_cast<std::int64_t>(kIDs) - rank[i]);
        bucket.add(id, model.entries[i].second);
      }
      probe(bucket, model, "after every length moved");
      if (HasFatalFailure()) return;

      auto keep = [](const std::string& id) { return std::stoul(id.substr(2)) % 3 != 0; };
      Model keptModel;
      for (const auto& entry : model.entries) {
        if (keep(entry.first)) keptModel.entries.push_back(entry);
      }
      probe(bucket.filtered(keep), keptModel, "filtered");
      if (HasFatalFailure()) return;
    }
  }
}

TEST(CanonicalKeyBucket, AFilteredBucketVisitsWhatItsSourceVisitsThatTheFilterKeeps) {
  // Sources below and above the screened size, filtered to all, most, a few and none of their ids; a
  // filtered bucket smaller than the screened size screens like its source.
  std::mt19937 random(20261217);
  auto length = [&]() -> std::int64_t {
    return random() % 6 == 0 ? 0 : 150000 + 5000 * static_cast<std::int64_t>(random() % 30);
  };
  for (const int size : {10, 31, 32, 200}) {
    CanonicalKeyBucket source;
    for (int i = 0; i < size; ++i)
      source.add("t-" + std::to_string(i), length());
    for (const unsigned keepOneIn : {1u, 2u, 9u, 1000u}) {
      SCOPED_TRACE("size " + std::to_string(size) + ", keeping one in " + std::to_string(keepOneIn));
      auto keep = [&](const std::string& id) { return std::stoul(id.substr(2)) % keepOneIn == 0; };
      CanonicalKeyBucket kept = source.filtered(keep);
      std::vector<std::string> keptIDs;
      for (const std::string& id : source.ids()) {
        if (keep(id)) keptIDs.push_back(id);
      }
      ASSERT_EQ(kept.ids(), keptIDs);
      for (int probe = 0; probe < 40; ++probe) {
        const std::int64_t durationMs = length();
        const std::int64_t limit = random() % 2 ? 20000 : 1000;
        std::vector<std::string> expected;
        for (const std::string& id : visited(source, durationMs, limit)) {
          if (keep(id)) expected.push_back(id);
        }
        ASSERT_EQ(visited(kept, durationMs, limit), expected)
            << "probe " << durationMs << " within " << limit;
      }
      // It goes on as a bucket of its own.
      kept.add("t-added", 150000);
      kept.add(keptIDs.empty() ? "t-added" : keptIDs.front(), 160000);
      EXPECT_EQ(kept.ids().back(), "t-added");
      EXPECT_EQ(kept.size(), keptIDs.size() + 1);
    }
  }
}

}  // namespace MERVANE_TEST_FILE_ID
