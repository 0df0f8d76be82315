#include "core/engine/duplicate_group.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/engine/track_matcher.h"
#include "core/model/music_library.h"
#include "core/model/track.h"
#include "core/model/unicode_text.h"

namespace mervane {

std::vector<std::string> DuplicateGroup::extraIDs() const {
  std::vector<std::string> extras;
  extras.reserve(trackIDs.size());
  for (const std::string& trackID : trackIDs) {
    if (trackID != keepID) extras.push_back(trackID);
  }
  return extras;
}

DuplicateGroup DuplicateGroup::keeping(const std::optional<std::string>& id) const {
  DuplicateGroup copy = *this;
  if (id && *id != keepID && std::find(trackIDs.begin(), trackIDs.end(), *id) != trackIDs.end()) {
    copy.keepID = *id;
  }
  return copy;
}

namespace {

// A candidate number: the position of a song among the library songs that take part.
using Candidate = std::uint32_t;
constexpr Candidate kNone = std::numeric_limits<Candidate>::max();

// Disjoint-set forest over candidate numbers. Path halving alone keeps finds cheap enough here; a join
// hangs the second root under the first.
class DisjointSets {
 public:
  explicit DisjointSets(std::size_t count) : parent_(count) { std::iota(parent_.begin(), parent_.end(), 0); }

  Candidate find(Candidate x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }

  void join(Candidate first, Candidate second) {
    const Candidate a = find(first);
    const Candidate b = find(second);
    if (a != b) parent_[b] = a;
  }

 private:
  std::vector<Candidate> parent_;
};

// Both lengths known (non-zero) and further apart than the tolerance keeps two songs apart. The gap is
// taken in unsigned arithmetic so that extreme stored values cannot overflow.
bool durationsAgree(std::int64_t a, std::int64_t b, std::int64_t toleranceMs) {
  if (a == 0 || b == 0) return true;
  if (toleranceMs < 0) return false;
  const std::uint64_t gap = a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                   : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  return gap <= static_cast<std::uint64_t>(toleranceMs);
}

// Normalised texts hold no colon, so a key ends in its separator exactly when the title part is empty.
bool hasEmptyTitle(std::string_view canonicalKey) {
  return canonicalKey.ends_with("::");
}

// The order in which songs are preferred as the one to keep; total for unique ids.
bool isPreferred(const Track& a, const Track& b) {
  if (a.isFavorite != b.isFavorite) return a.isFavorite;
  if (a.platformRefs.size() != b.platformRefs.size()) return a.platformRefs.size() > b.platformRefs.size();
  if (a.isrc.has_value() != b.isrc.has_value()) return a.isrc.has_value();
  if (a.dateAdded != b.dateAdded) {
    // A missing date counts as the most distant future.
    if (!a.dateAdded) return false;
    if (!b.dateAdded) return true;
    return *a.dateAdded < *b.dateAdded;
  }
  return a.id < b.id;
}

class GroupBuilder {
 public:
  GroupBuilder(std::vector<const Track*> songs, std::int64_t toleranceMs)
      : songs_(std::move(songs)), keys_(songs_.size()), sets_(songs_.size()), toleranceMs_(toleranceMs) {}

  std::vector<DuplicateGroup> build() {
    joinByISRCAndKey();
    std::vector<DuplicateGroup> groups;
    for (const std::vector<Candidate>& set : collectSets())
      emitGroups(set, groups);
    std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
      const bool aSame = a.kind == DuplicateKind::sameAlbum;
      const bool bSame = b.kind == DuplicateKind::sameAlbum;
      if (aSame != bSame) return aSame;
      return a.id < b.id;
    });
    return groups;
  }

 private:
  const Track& song(Candidate c) const { return *songs_[c]; }

  void sortPreferred(std::span<Candidate> candidates) const {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [this](Candidate a, Candidate b) { return isPreferred(song(a), song(b)); });
  }

  std::vector<std::string> idsOf(std::span<const Candidate> candidates) const {
    std::vector<std::string> ids;
    ids.reserve(candidates.size());
    for (const Candidate c : candidates)
      ids.push_back(song(c).id);
    return ids;
  }

  // One pass fills both tables. A shared ISRC joins at once (each later holder with the first); songs of
  // one canonical key are gathered into lists and joined afterwards by their lengths.
  void joinByISRCAndKey() {
    const std::size_t count = songs_.size();
    boost::unordered_flat_map<std::string, Candidate> firstWithISRC;
    boost::unordered_flat_map<std::string_view, Candidate> listOfKey;  // views into keys_, never resized
    firstWithISRC.reserve(count);
    listOfKey.reserve(count);
    std::vector<Candidate> listOf(count, kNone);
    std::vector<std::size_t> listStart;  // sizes for now, start offsets below

    for (Candidate c = 0; c < count; ++c) {
      const Track& track = song(c);
      if (track.isrc && !track.isrc->empty()) {
        const auto [found, inserted] = firstWithISRC.try_emplace(uppercased(*track.isrc), c);
        if (!inserted) sets_.join(found->second, c);
      }
      keys_[c] = TrackMatcher::canonicalKey(track.title, track.artist);
      // A title that normalises to nothing (punctuation, noise such as "(Official Video)") says nothing
      // about the song; joining on it would let a clean-up remove distinct songs.
      if (hasEmptyTitle(keys_[c])) continue;
      const auto [found, inserted] =
          listOfKey.try_emplace(keys_[c], static_cast<Candidate>(listStart.size()));
      if (inserted) listStart.push_back(0);
      listOf[c] = found->second;
      ++listStart[found->second];
    }

    // Lay the key lists out back to back, each in candidate order.
    std::size_t offset = 0;
    for (std::size_t& start : listStart) {
      const std::size_t size = start;
      start = offset;
      offset += size;
    }
    listStart.push_back(offset);
    std::vector<Candidate> members(offset);
    std::vector<std::size_t> fill(listStart.begin(), listStart.end() - 1);
    for (Candidate c = 0; c < count; ++c) {
      if (listOf[c] != kNone) members[fill[listOf[c]]++] = c;
    }
    for (std::size_t list = 0; list + 1 < listStart.size(); ++list) {
      const std::size_t size = listStart[list + 1] - listStart[list];
      if (size >= 2) joinKeyList(std::span(members).subspan(listStart[list], size));
    }
  }

  // Joins every pair of the list whose lengths agree. A song without a length agrees with all, so one such
  // song joins the whole list. Otherwise agreement links songs along the time line: after sorting by length,
  // a chain of neighbours each within the tolerance is exactly a connected run, so comparing neighbours
  // yields the same sets as comparing every pair, without the quadratic cost on a long list.
  void joinKeyList(std::span<Candidate> list) {
    const auto unset =
        std::find_if(list.begin(), list.end(), [this](Candidate c) { return song(c).durationMs == 0; });
    if (unset != list.end()) {
      for (const Candidate c : list)
        sets_.join(*unset, c);
      return;
    }
    std::sort(list.begin(), list.end(),
              [this](Candidate a, Candidate b) { return song(a).durationMs < song(b).durationMs; });
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (durationsAgree(song(list[i - 1]).durationMs, song(list[i]).durationMs, toleranceMs_)) {
        sets_.join(list[i - 1], list[i]);
      }
    }
  }

  // The sets of two or more songs, each in candidate order; sets come in the order of their first song.
  std::vector<std::vector<Candidate>> collectSets() {
    const std::size_t count = songs_.size();
    std::vector<Candidate> rootOf(count);
    std::vector<Candidate> sizeOfRoot(count, 0);
    for (Candidate c = 0; c < count; ++c) {
      rootOf[c] = sets_.find(c);
      ++sizeOfRoot[rootOf[c]];
    }
    std::vector<Candidate> setOfRoot(count, kNone);
    std::vector<std::vector<Candidate>> sets;
    for (Candidate c = 0; c < count; ++c) {
      const Candidate root = rootOf[c];
      if (sizeOfRoot[root] < 2) continue;
      if (setOfRoot[root] == kNone) {
        setOfRoot[root] = static_cast<Candidate>(sets.size());
        sets.emplace_back().reserve(sizeOfRoot[root]);
      }
      sets[setOfRoot[root]].push_back(c);
    }
    return sets;
  }

  void emitGroups(const std::vector<Candidate>& set, std::vector<DuplicateGroup>& groups) const {
    std::vector<std::pair<std::string, Candidate>> byAlbum;
    byAlbum.reserve(set.size());
    for (const Candidate c : set) {
      byAlbum.emplace_back(lowercased(trimmingWhitespaceAndNewlines(song(c).album)), c);
    }
    std::stable_sort(byAlbum.begin(), byAlbum.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<Candidate> heads;
    std::vector<Candidate> bucket;
    for (auto begin = byAlbum.begin(); begin != byAlbum.end();) {
      const std::string& albumKey = begin->first;
      auto end = begin;
      bucket.clear();
      for (; end != byAlbum.end() && end->first == albumKey; ++end)
        bucket.push_back(end->second);
      sortPreferred(bucket);
      const Track& head = song(bucket.front());
      heads.push_back(bucket.front());
      if (bucket.size() >= 2) {
        groups.push_back(DuplicateGroup{
            .id = "same::" + keys_[bucket.front()] + "::" + albumKey,
            .keepID = head.id,
            .trackIDs = idsOf(bucket),
            .reason = head.isrc ? "Same album & ISRC (" + *head.isrc + ")" : "Same album, artist, and title",
            .kind = DuplicateKind::sameAlbum,
        });
      }
      begin = end;
    }

    if (heads.size() < 2) return;
    sortPreferred(heads);
    const Track& best = song(heads.front());
    groups.push_back(DuplicateGroup{
        .id = "cross::" + keys_[heads.front()],
        .keepID = best.id,
        .trackIDs = idsOf(heads),
        .reason = best.isrc ? "Same ISRC (" + *best.isrc + ") across albums"
                            : "Same song across different albums/editions",
        .kind = DuplicateKind::crossAlbum,
    });
  }

  std::vector<const Track*> songs_;
  std::vector<std::string> keys_;  // canonical key per candidate, built once
  DisjointSets sets_;
  std::int64_t toleranceMs_;
};

}  // namespace

std::vector<DuplicateGroup> TrackMatcher::duplicateGroups(const MusicLibrary& library,
                                                          std::int64_t durationToleranceMs) {
  std::vector<const Track*> songs;
  for (const Track& track : library.tracks) {
    if (track.inLibrary) songs.push_back(&track);
  }
  if (songs.size() < 2) return {};
  return GroupBuilder(std::move(songs), durationToleranceMs).build();
}

}  // namespace mervane
