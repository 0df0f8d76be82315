#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

namespace mervane {

// Hashing and equality for text keys that also accept string views, so lookups need no temporary string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// Hash tables keyed by text.
template <class V>
using TextMap = boost::unordered_flat_map<std::string, V, TextHash, TextEqual>;
using TextSet = boost::unordered_flat_set<std::string, TextHash, TextEqual>;

}  // namespace mervane
