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
  // The least shared words with which the blend can reach the floor at all (with a pair score of 1).
  std::uint32_t blendWords = 0;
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
    for (std::size_t common = 1; common <= blended; ++common) {
      if (kWordWeight * 2.0 * static_cast<double>(common) / total + kPairWeight >= kFloor) {
        needs.blendWords = static_cast<std::uint32_t>(common);
        break;
      }
    }
  }
  return needs;
}

// The least pair score with which a title sharing `words` of the words (`totalWords` in the two titles)
// reaches the floor through the blend; at most 0 when the shared words reach it alone.
double pairScoreNeeded(std::size_t words, std::size_t totalWords) {
  const double wordScore = 2.0 * static_cast<double>(words) / static_cast<double>(totalWords);
  return wordScore >= kFloor ? 0.0 : (kFloor - kWordWeight * wordScore) / kPairWeight;
}

// A run of the posting pool: [begin, end).
struct Run {
  std::uint32_t begin;
  std::uint32_t end;
  std::uint32_t length() const { return end - begin; }
};

// Sets the marks of a call back to zero on every way out.
struct ClearMarks {
  std::vector<std::uint32_t>& marks;
  const std::vector<std::uint32_t>& marked;
  ~ClearMarks() {
    for (const std::uint32_t position : marked)
      marks[position] = 0;
  }
};

}  // namespace

std::size_t TitleCandidates::PairKeyHash::operator()(const PairKey& key) const {
  std::uint64_t h = key.first * 0x9E3779B97F4A7C15ULL;
  h ^= key.second + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
  h ^= static_cast<std::uint64_t>(key.repeat) * 0xC2B2AE3D27D4EB4FULL;
  h ^= h >> 29;
  return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ULL);
}

std::size_t TitleCandidates::IDLists::shared(std::uint32_t position,
                                             const std::vector<std::uint32_t>& sortedIDs) const {
  std::size_t count = 0;
  const std::uint32_t* mine = ids.data() + start[position];
  const std::uint32_t* mineEnd = ids.data() + start[position + 1];
  auto other = sortedIDs.begin();
  while (mine != mineEnd && other != sortedIDs.end()) {
    if (*mine < *other) {
      ++mine;
    } else if (*other < *mine) {
      ++other;
    } else {
      ++count;
      ++mine;
      ++other;
    }
  }
  return count;
}

TitleCandidates::TitleCandidates(const std::vector<const PreparedText*>& titles) : size_(titles.size()) {
  std::map<std::size_t, std::uint32_t> groupOfWordCount;
  std::vector<std::uint32_t> groupOf(titles.size(), 0);
  for (std::uint32_t position = 0; position < titles.size(); ++position) {
    const std::size_t words = titles[position]->tokenCount();
    if (words == 0) continue;  // an empty title reaches nothing
    const auto [found, added] =
        groupOfWordCount.try_emplace(words, static_cast<std::uint32_t>(groupOfWordCount.size()));
    if (added)
      groups_.push_back(Group{.words = static_cast<std::uint32_t>(words), .members = {}, .pairsByText = {}});
    groupOf[position] = found->second;
  }

  // The holders of each word and pair, by number, as (group, position) in position order; laid out group
  // by group afterwards.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> wordHolders;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> pairHolders;
  titleWords_.start.reserve(titles.size() + 1);
  titlePairs_.start.reserve(titles.size() + 1);
  titleWords_.start.push_back(0);
  titlePairs_.start.push_back(0);
  for (std::uint32_t position = 0; position < titles.size(); ++position) {
    const PreparedText& title = *titles[position];
    const auto wordsFrom = static_cast<std::ptrdiff_t>(titleWords_.ids.size());
    const auto pairsFrom = static_cast<std::ptrdiff_t>(titlePairs_.ids.size());
    if (title.tokenCount() > 0) {
      const std::uint32_t group = groupOf[position];
      groups_[group].members.push_back(position);
      for (std::size_t t = 0; t < title.tokenCount(); ++t) {
        auto found = words_.find(title.token(t));
        if (found == words_.end()) {
          found = words_.try_emplace(std::string(title.token(t))).first;
          found->second.id = static_cast<std::uint32_t>(wordHolders.size());
          wordHolders.emplace_back();
        }
        wordHolders[found->second.id].emplace_back(group, position);
        titleWords_.ids.push_back(found->second.id);
      }
      if (title.pairsComparedByText()) {
        groups_[group].pairsByText.push_back(position);
      } else {
        const auto& pairs = title.pairs();
        std::uint32_t repeat = 0;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
          repeat = i > 0 && pairs[i] == pairs[i - 1] ? repeat + 1 : 0;
          auto [found, added] = pairs_.try_emplace(PairKey{pairs[i].first, pairs[i].second, repeat});
          if (added) {
            found->second.id = static_cast<std::uint32_t>(pairHolders.size());
            pairHolders.emplace_back();
          }
          pairHolders[found->second.id].emplace_back(group, position);
          titlePairs_.ids.push_back(found->second.id);
        }
      }
    }
    std::sort(titleWords_.ids.begin() + wordsFrom, titleWords_.ids.end());
    std::sort(titlePairs_.ids.begin() + pairsFrom, titlePairs_.ids.end());
    titleWords_.start.push_back(static_cast<std::uint32_t>(titleWords_.ids.size()));
    titlePairs_.start.push_back(static_cast<std::uint32_t>(titlePairs_.ids.size()));
  }

  auto layOut = [this](std::vector<std::pair<std::uint32_t, std::uint32_t>>& holders, Entry& entry) {
    std::stable_sort(holders.begin(), holders.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [group, position] : holders) {
      if (entry.slices.empty() || entry.slices.back().group != group) {
        const auto at = static_cast<std::uint32_t>(pool_.size());
        entry.slices.push_back(Slice{group, at, at});
      }
      pool_.push_back(position);
      ++entry.slices.back().end;
    }
  };
  for (auto& [word, entry] : words_)
    layOut(wordHolders[entry.id], entry);
  for (auto& [key, entry] : pairs_)
    layOut(pairHolders[entry.id], entry);
}

const TitleCandidates::Slice* TitleCandidates::sliceOf(const Entry* entry, std::uint32_t group) {
  if (entry == nullptr) return nullptr;
  const auto found = std::lower_bound(entry->slices.begin(), entry->slices.end(), group,
                                      [](const Slice& slice, std::uint32_t g) { return slice.group < g; });
  return found != entry->slices.end() && found->group == group ? &*found : nullptr;
}

void TitleCandidates::collect(const PreparedText& probe, std::vector<std::uint32_t>& positions) const {
  positions.clear();
  const std::size_t probeWords = probe.tokenCount();
  if (probeWords == 0 || groups_.empty()) return;

  // Per position and all zero outside a call: whether it is in the answer, and whether a posting read
  // for the current group held it.
  thread_local std::vector<std::uint32_t> seen;
  thread_local std::vector<std::uint32_t> touchedMark;
  if (seen.size() < size_) seen.resize(size_, 0);
  if (touchedMark.size() < size_) touchedMark.resize(size_, 0);
  const ClearMarks clearSeen{seen, positions};
  thread_local std::vector<std::uint32_t> touched;
  touched.clear();
  const ClearMarks clearTouched{touchedMark, touched};
  auto add = [&](std::uint32_t position) {
    if (seen[position]) return;
    seen[position] = 1;
    positions.push_back(position);
  };

  // The probe's words and pairs: their index entries (none for one the index lacks) and the sorted
  // numbers of those it has.
  thread_local std::vector<const Entry*> wordEntries;
  thread_local std::vector<std::uint32_t> wordIDs;
  wordEntries.clear();
  wordIDs.clear();
  for (std::size_t t = 0; t < probeWords; ++t) {
    const auto found = words_.find(probe.token(t));
    wordEntries.push_back(found == words_.end() ? nullptr : &found->second);
    if (found != words_.end()) wordIDs.push_back(found->second.id);
  }
  std::sort(wordIDs.begin(), wordIDs.end());
  const bool probePairsByText = probe.pairsComparedByText();
  const auto& probePairs = probe.pairs();
  const std::size_t probePairCount = probePairs.size();
  thread_local std::vector<const Entry*> pairEntries;
  thread_local std::vector<std::uint32_t> pairIDs;
  pairEntries.clear();
  pairIDs.clear();
  std::uint32_t repeat = 0;
  for (std::size_t i = 0; i < probePairCount; ++i) {
    repeat = i > 0 && probePairs[i] == probePairs[i - 1] ? repeat + 1 : 0;
    const auto found = pairs_.find(PairKey{probePairs[i].first, probePairs[i].second, repeat});
    pairEntries.push_back(found == pairs_.end() ? nullptr : &found->second);
    if (found != pairs_.end()) pairIDs.push_back(found->second.id);
  }
  std::sort(pairIDs.begin(), pairIDs.end());

  // One group's runs of the given entries, shortest first (an entry the index lacks is an empty run).
  auto runsOf = [](const std::vector<const Entry*>& entries, std::uint32_t group, std::vector<Run>& runs) {
    runs.clear();
    for (const Entry* entry : entries) {
      const Slice* slice = sliceOf(entry, group);
      runs.push_back(slice == nullptr ? Run{0, 0} : Run{slice->begin, slice->end});
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.length() < b.length(); });
  };
  // Calls `check` once with every position not yet in the answer that one of the first `keep` runs holds.
  auto eachHolder = [&](const std::vector<Run>& runs, std::size_t keep, auto&& check) {
    for (std::size_t r = 0; r < keep && r < runs.size(); ++r) {
      for (std::uint32_t i = runs[r].begin; i < runs[r].end; ++i) {
        const std::uint32_t position = pool_[i];
        if (seen[position] || touchedMark[position]) continue;
        touchedMark[position] = 1;
        touched.push_back(position);
      }
    }
    for (const std::uint32_t position : touched) {
      if (check(position)) add(position);
    }
    for (const std::uint32_t position : touched)
      touchedMark[position] = 0;
    touched.clear();
  };

  thread_local std::vector<Run> wordRuns;
  thread_local std::vector<Run> pairRuns;
  for (std::uint32_t g = 0; g < groups_.size(); ++g) {
    const Group& group = groups_[g];
    const std::size_t totalWords = probeWords + group.words;
    const Needs needs = needsOf(probeWords, group.words);
    const bool blendPossible = needs.pairScore <= 1.0 + kSlack;
    if (needs.wordsAlone == 0 && !blendPossible) continue;
    runsOf(wordEntries, g, wordRuns);
    if (needs.wordsAlone > 0) {
      eachHolder(wordRuns, probeWords - needs.wordsAlone + 1, [&](std::uint32_t position) {
        return titleWords_.shared(position, wordIDs) >= needs.wordsAlone;
      });
    }
    if (!blendPossible) continue;

    // Whether a title can reach the floor through the blend, from its shared words and, when both
    // titles' pairs are indexed, its shared pairs.
    auto blendReaches = [&](std::uint32_t position, bool byText) {
      const std::size_t words = titleWords_.shared(position, wordIDs);
      if (words < needs.blendWords) return false;
      const double score = pairScoreNeeded(words, totalWords);
      if (score > 1.0 + kSlack) return false;
      if (score <= 0.0 || byText || probePairsByText) return true;
      const std::size_t pairs = titlePairs_.countIn(position);
      const double total = static_cast<double>(probePairCount + pairs);
      return pairs > 0 && titlePairs_.shared(position, pairIDs) >= countAtLeast(score * total / 2.0);
    };
    if (probePairsByText) {
      for (const std::uint32_t position : group.members) {
        if (!seen[position] && blendReaches(position, false)) add(position);
      }
      continue;
    }
    for (const std::uint32_t position : group.pairsByText) {
      if (!seen[position] && blendReaches(position, true)) add(position);
    }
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
    // Both the shared words and the shared pairs bound the titles the blend can reach; the candidates
    // are read from whichever needs the fewer postings.
    runsOf(pairEntries, g, pairRuns);
    const std::size_t keepWords = probeWords - needs.blendWords + 1;
    const std::size_t keepPairs = probePairCount - sharedPairs + 1;
    std::size_t wordCost = 0;
    std::size_t pairCost = 0;
    for (std::size_t r = 0; r < keepWords; ++r)
      wordCost += wordRuns[r].length();
    for (std::size_t r = 0; r < keepPairs; ++r)
      pairCost += pairRuns[r].length();
    auto check = [&](std::uint32_t position) {
      const std::size_t pairs = titlePairs_.countIn(position);
      return pairs >= fewestPairs && pairs <= mostPairs && blendReaches(position, false);
    };
    if (wordCost <= pairCost) {
      eachHolder(wordRuns, keepWords, check);
    } else {
      eachHolder(pairRuns, keepPairs, check);
    }
  }
  std::sort(positions.begin(), positions.end());
}

}  // namespace mervane
