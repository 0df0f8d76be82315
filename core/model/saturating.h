#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>

namespace mervane {

// Adds 64-bit counts exactly and clamps the total once to the int64 range, so that counts of any size or
// sign (records can be built by hand) never wrap, and the total does not depend on the order of the terms.
class SaturatingSum {
 public:
  SaturatingSum& operator+=(std::int64_t term) {
    if (__builtin_add_overflow(low_, term, &low_)) wraps_ += term > 0 ? 1 : -1;
    return *this;
  }

  std::int64_t value() const {
    if (wraps_ > 0) return std::numeric_limits<std::int64_t>::max();
    if (wraps_ < 0) return std::numeric_limits<std::int64_t>::min();
    return low_;
  }

 private:
  // The exact total is low_ + wraps_ * 2^64; any wrap puts it beyond the int64 range in its direction.
  std::int64_t low_ = 0;
  std::int64_t wraps_ = 0;
};

inline std::int64_t saturatingSum(std::initializer_list<std::int64_t> terms) {
  SaturatingSum sum;
  for (const std::int64_t term : terms)
    sum += term;
  return sum.value();
}

// A size as a count, clamped at the int64 maximum.
inline std::int64_t saturatingCount(std::size_t size) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(size < kMax ? size : kMax);
}

}  // namespace mervane
