/*
 * Compares the two lists as multisets: the current songs are counted, each desired song uses up
 * one of them, and those that find none left are to be appended. Counts left over at the end mean
 * that the playlist keeps extra songs.
 */
#include "core/connectors/replace_difference.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>

namespace mervane {

ReplaceDifference replaceDifference(const std::vector<std::string>& current,
                                    const std::vector<std::string>& desired) {
  // The keys are views into the strings of `current`, which outlive this local map.
  std::unordered_map<std::string_view, std::size_t> held;
  for (const std::string& id : current)
    ++held[id];
  ReplaceDifference difference;
  for (const std::string& id : desired) {
    const auto found = held.find(id);
    // A used-up song stays in the map with count 0, so finding it is not enough.
    if (found != held.end() && found->second > 0) {
      --found->second;
    } else {
      difference.toAppend.push_back(id);
    }
  }
  difference.keepsUnlisted =
      std::any_of(held.begin(), held.end(), [](const auto& entry) { return entry.second > 0; });
  return difference;
}

}  // namespace mervane
