#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Looking for one text inside another in time linear in both, however either repeats itself (a search for
// "aaa…ab" in "aaaa…" that compares the part anew from every start takes the product of the two lengths).

namespace mervane {

// A part to look for in many texts: how the part overlaps itself is worked out once.
class TextSearcher {
 public:
  explicit TextSearcher(std::string part);

  const std::string& part() const { return part_; }

  // Whether `text` holds the part byte for byte; an empty part is in every text.
  bool foundIn(std::string_view text) const;

 private:
  std::string part_;
  // A short part's matcher: for each count of the part's bytes matched so far and each next byte, the count
  // matched after it. Empty for a long part, which goes through its borders instead.
  std::vector<std::uint8_t> steps_;
  // For each prefix of the part, the length of its longest proper prefix that also ends it.
  std::vector<std::size_t> borders_;
};

// Several parts to look for together in many texts: one pass over a text finds which it holds, a step per
// byte however many parts there are and however they overlap one another. Its table takes four bytes for
// each byte of the parts and each distinct byte value in them: meant for the words of a query.
class PartsSearcher {
 public:
  explicit PartsSearcher(const std::vector<std::string>& parts);

  // Whether `text` holds every part byte for byte (true when there are none).
  bool allFoundIn(std::string_view text) const;

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  // The states are the starts of parts, 0 the empty one; a text read so far is in the state of the longest
  // start it ends with.
  std::array<std::uint32_t, 256> classOf_{};  // the column of each byte value; 0 for those in no part
  std::uint32_t columns_ = 1;
  std::vector<std::uint32_t> steps_;        // the state after each state (row) and byte column
  std::vector<std::uint32_t> endingPart_;   // the longest part the state ends with: itself or a shorter
  std::vector<std::uint32_t> shorterPart_;  // the next shorter part that state ends with, or kNone
  std::uint32_t partCount_ = 0;             // distinct non-empty parts
};

// Whether `text` holds `part` byte for byte (an empty part is in every text), in linear time.
bool containsBytes(std::string_view text, std::string_view part);

}  // namespace mervane
