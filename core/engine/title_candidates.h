#pragma once

#include <cstdint>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/engine/match_text.h"
#include "core/model/text_hash.h"

namespace mervane {

// The least title similarity (TrackMatcher::tokenSimilarity) any grade above unmatched needs.
inline constexpr double kTitleSimilarityFloor = 0.72;

// An index over many prepared titles that finds, for a probe title, the few that may reach the title
// similarity floor with it without comparing the probe with every title. The answer holds every title that
// reaches the floor (and may hold some that do not), so a walk over it that grades each pair in full gives
// the same result as a walk over all titles.
//
// Titles are grouped by their number of distinct words. Within a group the two word counts fix which
// shared-word counts are possible: a title reaches the floor either on shared words alone, which needs at
// least some number of them, or through the blend with the character-pair score, which then needs at least
// some number of shared pairs and bounds the title's own pair count. A title sharing at least k of the
// probe's n words holds one of any n - k + 1 of them, so only the postings of the n - k + 1 rarest are read;
// the same for pairs, each repeat of a pair within a title counted as a pair of its own.
class TitleCandidates {
 public:
  TitleCandidates() = default;
  // Indexes the titles; the answers are positions in `titles`. Keeps no reference to them.
  explicit TitleCandidates(const std::vector<const PreparedText*>& titles);

  // Replaces `positions` with the positions, ascending, of the titles that may reach the floor with
  // `probe`. May run on several threads at once.
  void collect(const PreparedText& probe, std::vector<std::uint32_t>& positions) const;

 private:
  // A run of the posting pool: the positions, ascending, of one group's titles holding one word or pair.
  struct Slice {
    std::uint32_t group;
    std::uint32_t begin;
    std::uint32_t end;
  };
  // A word or pair with its number and its postings, ascending by group.
  struct Entry {
    std::uint32_t id = 0;
    std::vector<Slice> slices;
  };
  struct PairKey {
    std::uint64_t first;
    std::uint64_t second;
    std::uint32_t repeat;  // 0 for a pair's first occurrence in a title, 1 for its second, ...
    friend bool operator==(const PairKey&, const PairKey&) = default;
  };
  struct PairKeyHash {
    std::size_t operator()(const PairKey& key) const;
  };
  struct Group {
    std::uint32_t words = 0;
    std::vector<std::uint32_t> members;      // ascending
    std::vector<std::uint32_t> pairsByText;  // members whose pairs are compared through their text
  };
  // Per title, the numbers of its words or pairs, ascending: [start[position], start[position + 1]).
  struct IDLists {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> ids;
    std::size_t countIn(std::uint32_t position) const { return start[position + 1] - start[position]; }
    // How many of `sortedIDs` the title holds.
    std::size_t shared(std::uint32_t position, const std::vector<std::uint32_t>& sortedIDs) const;
  };

  static const Slice* sliceOf(const Entry* entry, std::uint32_t group);

  std::size_t size_ = 0;
  std::vector<Group> groups_;
  std::vector<std::uint32_t> pool_;
  TextMap<Entry> words_;
  boost::unordered_flat_map<PairKey, Entry, PairKeyHash> pairs_;
  IDLists titleWords_;
  IDLists titlePairs_;
};

}  // namespace mervane
