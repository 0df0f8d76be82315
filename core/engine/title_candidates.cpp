#include "core/engine/title_candidates.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace mervane {

namespace {

// The similarity measures are computed in floating point; the bounds below are loosened by this much so
// that rounding can only add titles to an answer, never drop one.
constexpr double kSlack = 1e-9;
constexpr double kFloor = kTitleSimilarityFloor - kSlack;

// Weights of the shared-word and character-pair scores in their blend.
constexpr double kWordWeight = 0.55;
constexpr double kPairWeight = 0.45;

// The least whole count not below `x` (0 for negative `x`), rounded down when `x` is within the slack of
// a whole number.
std::uint32_t countAtLeast(double x) {
  return x <= 0 ? 0 : static_cast<std::uint32_t>(std::ceil(x - kSlack));
}

std::uint32_t countAtMost(double x) {
  return x <= 0 ? 0 : static_cast<std::uint32_t>(std::floor(x + kSlack));
}

// What a title of `words` distinct words needs to reach the floor with a probe of `probeWords`.
struct Needs {
  // Shared words that reach the floor on their own; 0 when no shared-word count does.
  std::uint32_t wordsAlone = 0;
  // The least pair score the blend needs from the fewer shared words; above 1 when the blend cannot
  // reach the floor.
  double pairScore = 2.0;
};

Needs needsOf(std::size_t probeWords, std::size_t words) {
  Needs needs;
  const std::size_t most = std::min(probeWords, words);
  const double total = static_cast<double>(probeWords + words);
  std::size_t blended = most;  // the most shared words that do not reach the floor alone
  for (std::size_t common = 1; common <= most; ++common) {
    if (2.0 * static_cast<double>(common) / total >= kFloor) {
      needs.wordsAlone = static_cast<std::uint32_t>(common);
      blended = common - 1;
      break;
    }
  }
  if (blended > 0) {
    // The word score grows with the shared words, so the most of them leave the blend the least to need.
    const double wordScore = 2.0 * static_cast<double>(blended) / total;
    needs.pairScore = (kFloor - kWordWeight * wordScore) / kPairWeight;
  }
  return needs;
}

// Keeps, of the postings given, the `keep` shortest (for one group), and adds their positions to the
// answer once each; `accept` screens a position first.
template <class Accept>
void addShortest(std::vector<std::pair<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>>& runs,
                 std::size_t keep, const std::vector<std::uint32_t>& pool, std::vector<std::uint8_t>& seen,
                 std::vector<std::uint32_t>& positions, Accept&& accept) {
  if (keep < runs.size()) {
    std::nth_element(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(keep), runs.end());
    runs.resize(keep);
  }
  for (const auto& [length, range] : runs) {
    for (std::uint32_t i = range.first; i < range.second; ++i) {
      const std::uint32_t position = pool[i];
      if (seen[position] || !accept(position)) continue;
      seen[position] = 1;
      positions.push_back(position);
    }
  }
}

}  // namespace

std::size_t TitleCandidates::PairKeyHash::operator()(const PairKey& key) const {
  std::uint64_t h = key.first * 0x9E3779B97F4A7C15ULL;
  h ^= key.second + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
  h ^= static_cast<std::uint64_t>(key.repeat) * 0xC2B2AE3D27D4EB4FULL;
  h ^= h >> 29;
  return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ULL);
}

TitleCandidates::TitleCandidates(const std::vector<const PreparedText*>& titles) : size_(titles.size()) {
  std::map<std::size_t, std::uint32_t> groupOfWordCount;
  std::vector<std::uint32_t> groupOf(titles.size(), 0);
  for (std::uint32_t position = 0; position < titles.size(); ++position) {
    const std::size_t words = titles[position]->tokenCount();
    if (words == 0) continue;  // an empty title reaches nothing
    const auto [found, added] =
        groupOfWordCount.try_emplace(words, static_cast<std::uint32_t>(groupOfWordCount.size()));
    if (added) groups_.push_back(Group{.words = static_cast<std::uint32_t>(words), .members = {}, .pairsByText = {}});
    groupOf[position] = found->second;
  }

  // Gathered as (group, position) per word and pair, in position order, then laid out group by group.
  TextMap<std::vector<std::pair<std::uint32_t, std::uint32_t>>> wordHolders;
  boost::unordered_flat_map<PairKey, std::vector<std::pair<std::uint32_t, std::uint32_t>>, PairKeyHash>
      pairHolders;
  pairCounts_.assign(titles.size(), 0);
  for (std::uint32_t position = 0; position < titles.size(); ++position) {
    const PreparedText& title = *titles[position];
    if (title.tokenCount() == 0) continue;
    const std::uint32_t group = groupOf[position];
    groups_[group].members.push_back(position);
    for (std::size_t t = 0; t < title.tokenCount(); ++t) {
      auto found = wordHolders.find(title.token(t));
      if (found == wordHolders.end()) found = wordHolders.try_emplace(std::string(title.token(t))).first;
      found->second.emplace_back(group, position);
    }
    if (title.pairsComparedByText()) {
      groups_[group].pairsByText.push_back(position);
      continue;
    }
    const auto& pairs = title.pairs();
    pairCounts_[position] = static_cast<std::uint32_t>(pairs.size());
    std::uint32_t repeat = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      repeat = i > 0 && pairs[i] == pairs[i - 1] ? repeat + 1 : 0;
      pairHolders[PairKey{pairs[i].first, pairs[i].second, repeat}].emplace_back(group, position);
    }
  }

  auto layOut = [this](std::vector<std::pair<std::uint32_t, std::uint32_t>>& holders) {
    std::stable_sort(holders.begin(), holders.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Postings postings;
    for (const auto& [group, position] : holders) {
      if (postings.empty() || postings.back().group != group) {
        const auto at = static_cast<std::uint32_t>(pool_.size());
        postings.push_back(Slice{group, at, at});
      }
      pool_.push_back(position);
      ++postings.back().end;
    }
    return postings;
  };
  words_.reserve(wordHolders.size());
  for (auto& [word, holders] : wordHolders)
    words_.emplace(word, layOut(holders));
  pairs_.reserve(pairHolders.size());
  for (auto& [key, holders] : pairHolders)
    pairs_.emplace(key, layOut(holders));
}

const TitleCandidates::Slice* TitleCandidates::sliceOf(const Postings* postings, std::uint32_t group) {
  if (postings == nullptr) return nullptr;
  const auto found = std::lower_bound(postings->begin(), postings->end(), group,
                                      [](const Slice& slice, std::uint32_t g) { return slice.group < g; });
  return found != postings->end() && found->group == group ? &*found : nullptr;
}

void TitleCandidates::collect(const PreparedText& probe, std::vector<std::uint32_t>& positions) const {
  positions.clear();
  const std::size_t probeWords = probe.tokenCount();
  if (probeWords == 0 || groups_.empty()) return;

  thread_local std::vector<std::uint8_t> seen;  // per position; all zero outside a call
  if (seen.size() < size_) seen.resize(size_, 0);
  struct Unmark {
    std::vector<std::uint8_t>& seen;
    const std::vector<std::uint32_t>& positions;
    ~Unmark() {
      for (const std::uint32_t position : positions)
        seen[position] = 0;
    }
  } unmark{seen, positions};

  thread_local std::vector<const Postings*> wordPostings;
  wordPostings.clear();
  for (std::size_t t = 0; t < probeWords; ++t) {
    const auto found = words_.find(probe.token(t));
    wordPostings.push_back(found == words_.end() ? nullptr : &found->second);
  }
  // Pairs are read only when the probe's pairs can be indexed at all.
  const bool probePairsByText = probe.pairsComparedByText();
  const auto& probePairs = probe.pairs();
  thread_local std::vector<const Postings*> pairPostings;
  pairPostings.clear();
  if (!probePairsByText) {
    std::uint32_t repeat = 0;
    for (std::size_t i = 0; i < probePairs.size(); ++i) {
      repeat = i > 0 && probePairs[i] == probePairs[i - 1] ? repeat + 1 : 0;
      const auto found = pairs_.find(PairKey{probePairs[i].first, probePairs[i].second, repeat});
      pairPostings.push_back(found == pairs_.end() ? nullptr : &found->second);
    }
  }
  const std::size_t probePairCount = probePairs.size();

  thread_local std::vector<std::pair<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>> runs;
  auto runsOf = [&](const std::vector<const Postings*>& postings, std::uint32_t group) {
    runs.clear();
    for (const Postings* p : postings) {
      const Slice* slice = sliceOf(p, group);
      if (slice == nullptr) {
        runs.push_back({0, {0, 0}});
      } else {
        runs.push_back({slice->end - slice->begin, {slice->begin, slice->end}});
      }
    }
  };
  auto addAll = [&](const std::vector<std::uint32_t>& members) {
    for (const std::uint32_t position : members) {
      if (seen[position]) continue;
      seen[position] = 1;
      positions.push_back(position);
    }
  };

  for (std::uint32_t g = 0; g < groups_.size(); ++g) {
    const Group& group = groups_[g];
    const Needs needs = needsOf(probeWords, group.words);
    if (needs.wordsAlone > 0) {
      runsOf(wordPostings, g);
      addShortest(runs, probeWords - needs.wordsAlone + 1, pool_, seen, positions,
                  [](std::uint32_t) { return true; });
    }
    if (needs.pairScore > 1.0 + kSlack) continue;
    if (probePairsByText) {
      addAll(group.members);
      continue;
    }
    addAll(group.pairsByText);
    // A probe of fewer than two clusters has no pairs and a pair score of 0 against any other text.
    if (probePairCount == 0) continue;
    const double score = needs.pairScore;
    const double pa = static_cast<double>(probePairCount);
    // The pair score 2 shared / (pa + pb) is at most 2 min(pa, pb) / (pa + pb).
    const std::uint32_t fewestPairs = std::max<std::uint32_t>(1, countAtLeast(score * pa / (2.0 - score)));
    const std::uint32_t mostPairs = countAtMost(pa * (2.0 - score) / score);
    const std::uint32_t sharedPairs =
        std::max<std::uint32_t>(1, countAtLeast(score * (pa + static_cast<double>(fewestPairs)) / 2.0));
    if (sharedPairs > probePairCount || fewestPairs > mostPairs) continue;
    runsOf(pairPostings, g);
    addShortest(runs, probePairCount - sharedPairs + 1, pool_, seen, positions, [&](std::uint32_t position) {
      return pairCounts_[position] >= fewestPairs && pairCounts_[position] <= mostPairs;
    });
  }

  std::sort(positions.begin(), positions.end());
}

}  // namespace mervane
