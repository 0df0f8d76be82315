#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

namespace mervane {

// Calls `each` with consecutive slices of `all`, each `size` long but the last, in order; nothing for an
// empty list. A size of 0 is taken as 1.
template <class T, class Each>
void forEachBatch(std::span<const T> all, std::size_t size, Each&& each) {
  size = std::max<std::size_t>(size, 1);
  for (std::size_t start = 0; start < all.size(); start += size)
    each(all.subspan(start, std::min(size, all.size() - start)));
}

}  // namespace mervane
