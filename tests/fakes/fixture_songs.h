#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mervane {

// The songs every fake music service offers in its catalogue, each fake in its own reply shape, so that
// one library song finds the same recording on every service. `number` is unique and stable; each fake
// derives its own ids from it.
struct FixtureSong {
  int number = 0;
  std::string title;
  std::string artist;
  std::string album;
  std::int64_t durationMs = 0;
  std::string isrc;
};

const std::vector<FixtureSong>& fixtureSongs();

}  // namespace mervane
