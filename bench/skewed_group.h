#pragma once

// The one-artist group of the skewed benchmark fixtures: a tenth of the library by one artist, without
// ISRCs, so that every lookup of those songs falls through to titles, artists and lengths.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace mervane {

enum class Skew {
  none = 0,
  // The group's titles differ slightly between the two sides.
  slightTitles = 1,
  // The group's songs all share one title; only their lengths tell them apart.
  oneTitle = 2,
};

// The benchmark argument values of the three kinds, and the labels of their target lines.
inline constexpr int kSkewKinds[] = {0, 1, 2};
inline const char* skewLabel(int kind) {
  return kind == 2 ? "one title" : kind == 1 ? "skewed" : "plain";
}

inline constexpr const char* kSkewedArtist = "The Skewed Ensemble";
inline constexpr const char* kSharedTitle = "Untitled";

// How many of `songCount` songs the one artist holds.
inline int skewedGroupSize(int songCount, Skew skew) {
  return skew == Skew::none ? 0 : songCount / 10;
}

// The length of group member `member` when the group shares one title: every member has its own length,
// 5 s from the nearest other, in an order unrelated to the members' positions (7919 is prime, so the
// multiplication permutes the members of any group whose size is not a multiple of it).
inline std::int64_t oneTitleDurationMs(int member, int groupSize) {
  const std::int64_t slot = static_cast<std::int64_t>(member) * 7919 % groupSize;
  return 60000 + 5000 * slot;
}

// The fixture of a benchmark's arguments (song count, skew kind), made by `make(songCount, skew)` the first
// time a benchmark of the program asks for it and kept for the rest of the run.
template <class Fixture, class Make>
const Fixture& fixtureFor(const benchmark::State& state, Make make) {
  static std::map<std::pair<std::int64_t, std::int64_t>, Fixture> made;
  const std::pair key{state.range(0), state.range(1)};
  auto found = made.find(key);
  if (found == made.end())
    found = made.emplace(key, make(static_cast<int>(key.first), static_cast<Skew>(key.second))).first;
  return found->second;
}

}  // namespace mervane
