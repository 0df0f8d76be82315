#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/connectors/url_encoding.h"

namespace mervane {

// Calls `each` with consecutive slices of `all`, each `size` long but the last, in order; nothing for an
// empty list. A size of 0 is taken as 1.
template <class T, class Each>
void forEachBatch(std::span<const T> all, std::size_t size, Each&& each) {
  size = std::max<std::size_t>(size, 1);
  for (std::size_t start = 0; start < all.size(); start += size)
    each(all.subspan(start, std::min(size, all.size() - start)));
}

// Cuts `all` into consecutive slices, in order, each as long as it can be while it holds at most `most`
// entries (a `most` of 0 is taken as 1) whose `cost` adds up to at most `budget`; an entry that costs more
// than the budget alone gets a slice of its own. None for an empty list.
template <class T, class Cost>
std::vector<std::span<const T>> boundedBatches(std::span<const T> all, std::size_t most, std::size_t budget,
                                               Cost&& cost) {
  most = std::max<std::size_t>(most, 1);
  std::vector<std::span<const T>> batches;
  std::size_t start = 0;
  std::size_t spent = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::size_t price = cost(all[i]);
    if (i > start && (i - start == most || spent + price > budget)) {
      batches.push_back(all.subspan(start, i - start));
      start = i;
      spent = 0;
    }
    spent += price;
  }
  if (start < all.size()) batches.push_back(all.subspan(start));
  return batches;
}

// Cuts `ids` into the id lists of requests that carry them joined by commas in one query value, whose
// request line takes `fixed` bytes without the ids: in order, each list at most `most` ids (0 taken as 1)
// and its line at most `maxLine` bytes once the ids are percent-encoded; an id too long for that alone goes
// alone.
inline std::vector<std::span<const std::string>> requestLineBatches(std::span<const std::string> ids,
                                                                    std::size_t most, std::size_t fixed,
                                                                    std::size_t maxLine) {
  // Each id is paid for with the comma in front of it, which the first one does not have.
  const std::size_t budget = fixed < maxLine ? maxLine - fixed + 1 : 0;
  return boundedBatches(ids, most, budget,
                        [](const std::string& id) { return percentEncodeQueryValue(id).size() + 1; });
}

// The slices forEachBatch() passes on, as a list, for callers that may stop before the last one.
template <class T>
std::vector<std::span<const T>> batchesOf(std::span<const T> all, std::size_t size) {
  return boundedBatches(all, size, std::numeric_limits<std::size_t>::max(),
                        [](const T&) { return std::size_t{0}; });
}

}  // namespace mervane
