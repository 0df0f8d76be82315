#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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
  // false.
  template <class Visit>
  void forEachNear(std::int64_t durationMs, std::int64_t limit, Visit&& visit) const {
    if (!screen_ || durationMs < 1) {
      for (const std::string& id : ids_) {
        if (!visit(id)) return;
      }
      return;
    }
    for (const std::size_t position : positionsNear(durationMs, limit)) {
      if (!visit(ids_[position])) return;
    }
  }

 private:
  struct Screen {
    TextMap<std::size_t> positionOf;
    // (recorded length, position); unknown lengths are recorded as 0.
    std::set<std::pair<std::int64_t, std::size_t>> byLength;
  };

  // The positions forEachNear visits for a known length, ascending.
  std::vector<std::size_t> positionsNear(std::int64_t durationMs, std::int64_t limit) const;
  void record(std::size_t position, std::int64_t length);
  void buildScreen();

  std::vector<std::string> ids_;
  std::vector<std::int64_t> lengths_;  // by position; unknown lengths as 0
  std::unique_ptr<Screen> screen_;     // from kScreenedSize ids on, or filtered from a screened bucket
};

}  // namespace mervane
