#include "core/engine/canonical_key_bucket.h"

#include <algorithm>
#include <limits>

namespace mervane {

namespace {

std::int64_t recordedLength(std::int64_t durationMs) {
  return durationMs < 1 ? 0 : durationMs;
}

}  // namespace

CanonicalKeyBucket::CanonicalKeyBucket(const CanonicalKeyBucket& other)
    : ids_(other.ids_),
      lengths_(other.lengths_),
      screen_(other.screen_ ? std::make_unique<Screen>(*other.screen_) : nullptr) {}

CanonicalKeyBucket& CanonicalKeyBucket::operator=(const CanonicalKeyBucket& other) {
  if (this != &other) *this = CanonicalKeyBucket(other);
  return *this;
}

CanonicalKeyBucket::~CanonicalKeyBucket() = default;

void CanonicalKeyBucket::add(std::string_view id, std::int64_t durationMs) {
  const std::int64_t length = recordedLength(durationMs);
  if (screen_) {
    if (const auto found = screen_->positionOf.find(id); found != screen_->positionOf.end()) {
      record(found->second, length);
      return;
    }
  } else if (const auto found = std::find(ids_.begin(), ids_.end(), id); found != ids_.end()) {
    lengths_[static_cast<std::size_t>(found - ids_.begin())] = length;
    return;
  }

  const std::size_t position = ids_.size();
  ids_.emplace_back(id);
  lengths_.push_back(length);
  if (screen_) {
    screen_->positionOf.emplace(ids_.back(), position);
    screen_->byLength.emplace(length, position);
  } else if (ids_.size() >= kScreenedSize) {
    buildScreen();
  }
}

void CanonicalKeyBucket::buildScreen() {
  screen_ = std::make_unique<Screen>();
  screen_->positionOf.reserve(ids_.size());
  for (std::size_t p = 0; p < ids_.size(); ++p) {
    screen_->positionOf.emplace(ids_[p], p);
    screen_->byLength.emplace(lengths_[p], p);
  }
}

void CanonicalKeyBucket::record(std::size_t position, std::int64_t length) {
  std::int64_t& recorded = lengths_[position];
  if (recorded == length) return;
  screen_->byLength.erase({recorded, position});
  screen_->byLength.emplace(length, position);
  recorded = length;
}

std::vector<std::size_t> CanonicalKeyBucket::positionsNear(std::int64_t durationMs,
                                                           std::int64_t limit) const {
  constexpr std::size_t kLast = std::numeric_limits<std::size_t>::max();
  constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max();
  const auto& byLength = screen_->byLength;
  // durationMs >= 1 and limit >= 0, so the low end cannot overflow; the high end saturates.
  const std::int64_t low = std::max<std::int64_t>(1, durationMs - limit);
  const std::int64_t high = limit > kLongest - durationMs ? kLongest : durationMs + limit;
  std::vector<std::size_t> positions;
  const auto firstKnown = byLength.lower_bound({1, 0});
  for (auto entry = byLength.begin(); entry != firstKnown; ++entry)
    positions.push_back(entry->second);
  const auto end = byLength.upper_bound({high, kLast});
  for (auto entry = byLength.lower_bound({low, 0}); entry != end; ++entry)
    positions.push_back(entry->second);
  std::sort(positions.begin(), positions.end());
  return positions;
}

}  // namespace mervane
