#include "core/model/text_search.h"

#include <cstring>
#include <utility>

namespace mervane {

namespace {

// The longest part whose matcher is a table of steps: the counts must fit a byte, and the table (256 bytes
// for each count) stays small.
constexpr std::size_t kLongestTabledPart = 255;

std::size_t byteValue(char byte) {
  return static_cast<unsigned char>(byte);
}

// For each prefix of the part, the length of its longest proper prefix that also ends it.
std::vector<std::size_t> bordersOf(std::string_view part) {
  std::vector<std::size_t> borders(part.size(), 0);
  std::size_t border = 0;
  for (std::size_t i = 1; i < part.size(); ++i) {
    while (border > 0 && part[i] != part[border])
      border = borders[border - 1];
    if (part[i] == part[border]) ++border;
    borders[i] = border;
  }
  return borders;
}

// Whether `text` holds the non-empty `part`: through its table of steps when it has one, else through its
// borders. Every byte of the text is stepped over once, or skipped where no match is under way.
bool holds(std::string_view text, std::string_view part, const std::vector<std::uint8_t>& steps,
           const std::vector<std::size_t>& borders) {
  const std::size_t length = part.size();
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;        // the next byte of the text to look at
  std::size_t matched = 0;  // how much of the part ends right before it
  for (;;) {
    if (matched == 0) {
      // Nothing under way: skip straight to the next place the part could start.
      if (size - i < length) return false;
      const void* next = std::memchr(data + i, part[0], size - length + 1 - i);
      if (next == nullptr) return false;
      i = static_cast<std::size_t>(static_cast<const char*>(next) - data) + 1;
      matched = 1;
    }
    if (!steps.empty()) {
      const std::uint8_t* const step = steps.data();
      while (matched != 0 && matched != length && i < size)
        matched = step[matched * 256 + byteValue(data[i++])];
    } else {
      while (matched < length && i < size && data[i] == part[matched]) {
        ++i;
        ++matched;
      }
      if (matched < length && i < size) {
        // The byte at i breaks the match: go on from the longest shorter match that it extends, if any.
        do {
          matched = borders[matched - 1];
        } while (matched > 0 && data[i] != part[matched]);
        if (data[i] == part[matched]) ++matched;
        ++i;
      }
    }
    if (matched == length) return true;
    if (i == size) return false;
  }
}

}  // namespace

TextSearcher::TextSearcher(std::string part) : part_(std::move(part)), borders_(bordersOf(part_)) {
  if (part_.empty() || part_.size() > kLongestTabledPart) return;
  // After `matched` bytes a byte that does not continue the part leads where it leads from the border of
  // what was matched.
  steps_.assign(part_.size() * 256, 0);
  steps_[byteValue(part_[0])] = 1;
  for (std::size_t matched = 1; matched < part_.size(); ++matched) {
    std::memcpy(&steps_[matched * 256], &steps_[borders_[matched - 1] * 256], 256);
    steps_[matched * 256 + byteValue(part_[matched])] = static_cast<std::uint8_t>(matched + 1);
  }
}

bool TextSearcher::foundIn(std::string_view text) const {
  return part_.empty() || holds(text, part_, steps_, borders_);
}

PartsSearcher::PartsSearcher(const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    for (const char byte : part) {
      std::uint32_t& column = classOf_[byteValue(byte)];
      if (column == 0) column = columns_++;
    }
  }
  // The starts of the parts as a tree first: a row per state, kNone where no part goes on.
  std::vector<bool> spellsPart;
  const auto addState = [&] {
    steps_.insert(steps_.end(), columns_, kNone);
    spellsPart.push_back(false);
    return static_cast<std::uint32_t>(spellsPart.size() - 1);
  };
  addState();
  for (const std::string& part : parts) {
    std::uint32_t state = 0;
    for (const char byte : part) {
      const std::size_t at = std::size_t{state} * columns_ + classOf_[byteValue(byte)];
      if (steps_[at] == kNone) {
        const std::uint32_t made = addState();
        steps_[at] = made;
      }
      state = steps_[at];
    }
    // The empty part is in every text; a part given twice counts once.
    if (state != 0 && !spellsPart[state]) {
      spellsPart[state] = true;
      ++partCount_;
    }
  }
  // Then, shorter states before longer ones, every missing step becomes the step from the state's fallback
  // (the longest shorter start that it ends with), which comes earlier, so that each byte takes one step.
  const std::size_t stateCount = spellsPart.size();
  std::vector<std::uint32_t> fallback(stateCount, 0);
  endingPart_.assign(stateCount, kNone);
  shorterPart_.assign(stateCount, kNone);
  std::vector<std::uint32_t> order{0};
  for (std::size_t next = 0; next < order.size(); ++next) {
    const std::uint32_t state = order[next];
    for (std::uint32_t column = 0; column < columns_; ++column) {
      std::uint32_t& step = steps_[std::size_t{state} * columns_ + column];
      const std::uint32_t fromFallback =
          state == 0 ? 0 : steps_[std::size_t{fallback[state]} * columns_ + column];
      if (step == kNone) {
        step = fromFallback;
        continue;
      }
      const std::uint32_t child = step;
      fallback[child] = fromFallback;
      shorterPart_[child] = endingPart_[fromFallback];
      endingPart_[child] = spellsPart[child] ? child : shorterPart_[child];
      order.push_back(child);
    }
  }
}

bool PartsSearcher::allFoundIn(std::string_view text) const {
  if (partCount_ == 0) return true;
  // The states that end with a part not yet found; a state's parts are all found once it is reached.
  std::vector<char> reporting(endingPart_.size());
  for (std::size_t state = 0; state < reporting.size(); ++state)
    reporting[state] = endingPart_[state] != kNone ? 1 : 0;
  std::uint32_t missing = partCount_;
  std::uint32_t state = 0;
  for (const char byte : text) {
    state = steps_[std::size_t{state} * columns_ + classOf_[byteValue(byte)]];
    if (reporting[state] == 0) continue;
    // The parts it ends with, longest first, down to one found before (and with it all shorter ones).
    for (std::uint32_t at = endingPart_[state]; at != kNone && reporting[at] != 0; at = shorterPart_[at]) {
      reporting[at] = 0;
      if (--missing == 0) return true;
    }
    reporting[state] = 0;
  }
  return false;
}

bool containsBytes(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  // A single search goes through the borders: filling a table of steps would cost more than it saves.
  return holds(text, part, {}, bordersOf(part));
}

}  // namespace mervane
