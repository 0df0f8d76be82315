#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>

namespace mervane::bench {

// The fixtures of one benchmark program, one per size (the benchmark's first argument), each made the first
// time a benchmark asks for it and kept until clear(), which a Qt program calls while its application
// object still exists.
template <class Fixture>
class SizeFixtures {
 public:
  static Fixture& of(const benchmark::State& state) {
    std::unique_ptr<Fixture>& fixture = made()[state.range(0)];
    if (!fixture) fixture = std::make_unique<Fixture>(static_cast<int>(state.range(0)));
    return *fixture;
  }
  static void clear() { made().clear(); }

 private:
  static std::map<std::int64_t, std::unique_ptr<Fixture>>& made() {
    static std::map<std::int64_t, std::unique_ptr<Fixture>> fixtures;
    return fixtures;
  }
};

}  // namespace mervane::bench
