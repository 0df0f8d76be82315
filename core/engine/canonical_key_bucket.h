#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/text_hash.h"

namespace mervane {

// The library song ids filed under one canonical key: each id once, in the order it was first added, with
// the length (milliseconds; below 1 means unknown) it had when last added. A large bucket also keeps its
// ids ordered by length, so that a lookup can visit only the ids whose length lies near the probe's.
class CanonicalKeyBucket {
 public:
  // Buckets of at least this many ids keep the length order.
  static constexpr std::size_t kScreenedSize = 32;

  CanonicalKeyBucket() = default;
  CanonicalKeyBucket(const CanonicalKeyBucket& other);
  CanonicalKeyBucket& operator=(const CanonicalKeyBucket& other);
  CanonicalKeyBucket(CanonicalKeyBucket&&) noexcept = default;
  CanonicalKeyBucket& operator=(CanonicalKeyBucket&&) noexcept = default;
  ~CanonicalKeyBucket();

  // Appends the id unless it is present; either way records `durationMs` as its length.
  void add(std::string_view id, std::int64_t durationMs);

  const std::vector<std::string>& ids() const { return ids_; }
  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }

  // The number of nodes on the longest path down the length order; 0 for a bucket that keeps none. Walks
  // the whole order: for tests of its shape.
  std::size_t lengthOrderDepth() const;

  // The ids for which `keep(id)` is true, in bucket order, with their recorded lengths. The result screens
  // by length whenever this bucket does, whatever its own size, so that its forEachNear visits exactly
  // the ids this bucket's would visit that `keep` accepts.
  template <class Keep>
  CanonicalKeyBucket filtered(Keep&& keep) const {
    CanonicalKeyBucket kept;
    for (std::size_t position = 0; position < ids_.size(); ++position) {
      if (!keep(ids_[position])) continue;
      kept.ids_.push_back(ids_[position]);
      kept.lengths_.push_back(lengths_[position]);
    }
    if (screen_) kept.buildScreen();
    return kept;
  }

  // Calls `visit(id)` in bucket order for every id whose recorded length is unknown or at most `limit`
  // (not negative) away from `durationMs`, and for no other id, except that a bucket of fewer than
  // kScreenedSize ids, or an unknown `durationMs`, visits every id. Stops at the first call that returns
  // false. In a screened bucket each visit costs a few searches of the length order, however many ids lie
  // near the probe, so a walk that stops early costs little even when most of the bucket is near.
  template <class Visit>
  void forEachNear(std::int64_t durationMs, std::int64_t limit, Visit&& visit) const {
    if (!screen_ || durationMs < 1) {
      for (const std::string& id : ids_) {
        if (!visit(id)) return;
      }
      return;
    }
    NearWalk walk(*this, durationMs, limit);
    for (std::size_t position = 0; walk.next(position);) {
      if (!visit(ids_[position])) return;
    }
  }

 private:
  // A place in the length order: (recorded length, position).
  struct LengthKey {
    std::int64_t length;
    std::size_t position;
    friend auto operator<=>(const LengthKey&, const LengthKey&) = default;
  };

  // The length order: a treap over the positions keyed by LengthKey, whose priorities scramble the
  // positions with a seed drawn once per process. Nothing visits ids in an order that depends on the
  // treap's shape, so what a bucket hands out does not depend on the seed. Each node knows the lowest
  // position in its subtree, so the lowest position of any key range is found in one descent. Node p stands
  // for position p (positions fit in 32 bits: a bucket holds far fewer ids).
  struct Screen {
    struct Node {
      std::uint32_t left;
      std::uint32_t right;
      std::uint32_t least;  // lowest position in the subtree
      std::uint32_t priority;
    };
    TextMap<std::size_t> positionOf;
    std::vector<Node> nodes;                                         // by position
    std::uint32_t root = std::numeric_limits<std::uint32_t>::max();  // none while empty
  };

  // The positions forEachNear visits for a known length, one at a time in ascending order: the key ranges
  // still to visit wait in a heap by their lowest position; taking the lowest splits its range around it.
  class NearWalk {
   public:
    NearWalk(const CanonicalKeyBucket& bucket, std::int64_t durationMs, std::int64_t limit);
    // Sets `position` to the next position and returns true, or returns false when none is left.
    bool next(std::size_t& position);

   private:
    struct Range {
      std::uint32_t least;
      LengthKey from;  // inclusive
      LengthKey to;    // exclusive
    };
    void push(LengthKey from, LengthKey to);

    const CanonicalKeyBucket& bucket_;
    std::vector<Range> ranges_;     // a heap, lowest position first
    std::optional<Range> visited_;  // the range whose lowest position was handed out last, not split yet
  };

  LengthKey keyOf(std::uint32_t position) const { return {lengths_[position], position}; }
  std::uint32_t leastOf(std::uint32_t node) const;
  std::uint32_t leastIn(LengthKey from, LengthKey to) const;
  void update(std::uint32_t node);
  void split(std::uint32_t node, LengthKey key, std::uint32_t& below, std::uint32_t& rest);
  std::uint32_t merge(std::uint32_t below, std::uint32_t rest);
  std::uint32_t insert(std::uint32_t node, std::uint32_t position);
  std::uint32_t erase(std::uint32_t node, std::uint32_t position);
  void enter(std::size_t position);
  void record(std::size_t position, std::int64_t length);
  void buildScreen();

  std::vector<std::string> ids_;
  std::vector<std::int64_t> lengths_;  // by position; unknown lengths as 0
  std::unique_ptr<Screen> screen_;     // from kScreenedSize ids on, or filtered from a screened bucket
};

}  // namespace mervane
