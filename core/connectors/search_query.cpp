/*
 * Cuts search text to a limit in characters and one in bytes, whichever is reached first, and
 * prefers to end after a whole word. boundedSearchParts divides the common limits between two
 * texts that will be joined, cutting the first before it knows the room for the second.
 * songSearchQuery applies this to the artist and title of a track.
 */
#include "core/connectors/search_query.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "core/model/unicode_text.h"

namespace mervane {

namespace {

// How far a word boundary may lie before the cut: a quarter of what is kept, at most this many characters.
constexpr std::size_t kMostCharactersBeforeBlank = 32;

// In UTF-8 the bytes after the first of a code point have the form 10xxxxxx.
bool isContinuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

std::size_t codePointCount(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char byte) { return !isContinuation(byte); }));
}

// ICU's macros give a negative value for ill-formed bytes, which therefore never count as blank.
bool isBlank(UChar32 c) {
  return c >= 0 && u_isUWhiteSpace(c);
}

// The code point that ends at `end`; `start` becomes where it starts. An ill-formed byte counts as one.
UChar32 codePointBefore(std::string_view text, std::size_t end, std::size_t& start) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto at = static_cast<std::int32_t>(end);
  UChar32 c = 0;
  // ICU's macro casts its argument in C style.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
  U8_PREV(bytes, 0, at, c);
#pragma GCC diagnostic pop
  start = static_cast<std::size_t>(at);
  return c;
}

// `at` must lie before the end of the text, since U8_NEXT reads its first byte unchecked.
UChar32 codePointAt(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto next = static_cast<std::int32_t>(at);
  UChar32 c = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
  U8_NEXT(bytes, next, static_cast<std::int32_t>(text.size()), c);
#pragma GCC diagnostic pop
  return c;
}

}  // namespace

std::string boundedSearchQuery(std::string_view text, std::size_t mostCharacters, std::size_t mostBytes) {
  // A code point takes at least one byte.
  if (text.size() <= std::min(mostCharacters, mostBytes)) return std::string(text);
  std::size_t end = 0;
  std::size_t characters = 0;
  // `end` moves only past code points that fit both limits whole. With "aéb" and 2 bytes, "a"
  // fits, but "é" would end at byte 3, so the cut stays at 1.
  while (end < text.size()) {
    std::size_t next = end + 1;
    while (next < text.size() && next <= mostBytes && isContinuation(text[next]))
      ++next;
    if (characters == mostCharacters || next > mostBytes) break;
    end = next;
    ++characters;
  }
  if (end == text.size()) return std::string(text);

  // A blank right after the cut means that the last word is already whole. Otherwise the nearest
  // blank in the last quarter becomes the cut: of 40 characters kept, the last 10 are searched. If
  // none is found there, the word is split.
  if (!isBlank(codePointAt(text, end))) {
    std::size_t at = end;
    const std::size_t near = std::min(kMostCharactersBeforeBlank, characters / 4);
    for (std::size_t looked = 0; looked < near && at > 0; ++looked) {
      std::size_t start = 0;
      if (isBlank(codePointBefore(text, at, start))) {
        end = start;
        break;
      }
      at = start;
    }
  }
  end = characterBoundaryAtOrBefore(text, end);

  // Blanks before the cut are dropped, unless nothing else would remain; then they are kept.
  std::size_t kept = end;
  while (kept > 0) {
    std::size_t start = 0;
    if (!isBlank(codePointBefore(text, kept, start))) break;
    kept = start;
  }
  return std::string(text.substr(0, kept > 0 ? kept : end));
}

std::pair<std::string, std::string> boundedSearchParts(std::string_view first, std::string_view second,
                                                       std::size_t joinCharacters) {
  // The inner min keeps the unsigned subtraction from wrapping when the joiner is longer than the
  // limit; the room is then 0.
  const std::size_t roomCharacters =
      kMostSearchQueryCharacters - std::min(joinCharacters, kMostSearchQueryCharacters);
  const std::size_t roomBytes = kMostSearchQueryBytes - std::min(joinCharacters, kMostSearchQueryBytes);
  // The first text gives up what the second needs, but no more than half the room. With room for
  // 100 characters, texts of 80 and 30 get 70 and 30.
  std::string firstPart =
      boundedSearchQuery(first, roomCharacters - std::min(codePointCount(second), roomCharacters / 2),
                         roomBytes - std::min(second.size(), roomBytes / 2));
  // The second text gets all that the first left unused: after a first part of 20 characters, 80
  // of 100 remain.
  std::string secondPart =
      boundedSearchQuery(second, roomCharacters - codePointCount(firstPart), roomBytes - firstPart.size());
  return {std::move(firstPart), std::move(secondPart)};
}

std::string songSearchQuery(const Track& track) {
  // The 1 reserves room for the space put between the two parts below.
  auto [artist, title] = boundedSearchParts(track.displayArtist(), track.displayTitle(), 1);
  return artist + " " + title;
}

}  // namespace mervane
