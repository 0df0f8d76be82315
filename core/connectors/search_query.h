#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/track.h"

// The text a catalogue search sends. A song's texts may be tens of thousands of characters long, while a
// search service (and the front servers before it) refuse a request line of about 8 KB or more, so every
// search text is cut before it goes out.

namespace mervane {

// The most characters (code points) one search text holds. Far more than any real "artist title" needs,
// and past what a search service weighs.
inline constexpr std::size_t kMostSearchQueryCharacters = 256;
// The most UTF-8 bytes one search text holds: 256 characters of four bytes. Percent-encoded, every byte
// takes at most three, so a search text never adds more than 3 KB to a request line.
inline constexpr std::size_t kMostSearchQueryBytes = 1024;

// The text as a search sends it: unchanged when it holds at most `mostCharacters` code points in at most
// `mostBytes` bytes; otherwise the longest start within both bounds, cut
//   - between two characters: never inside a UTF-8 sequence, nor between a letter and its combining marks
//     or the parts of an emoji sequence (a single character longer than the bound is cut between code
//     points);
//   - before the last blank among the last quarter of what it keeps (its last 32 characters at most),
//     when there is one there, so that a word is not cut in two;
// and without the blanks at its new end (unless nothing else is left).
std::string boundedSearchQuery(std::string_view text, std::size_t mostCharacters = kMostSearchQueryCharacters,
                               std::size_t mostBytes = kMostSearchQueryBytes);

// Two texts that one search sends together, with `joinCharacters` ASCII characters around or between them,
// each cut as boundedSearchQuery cuts, so that all of it stays within kMostSearchQueryCharacters and
// kMostSearchQueryBytes. When both do not fit, each keeps at least about half of the room; a part that
// needs less leaves the rest to the other.
std::pair<std::string, std::string> boundedSearchParts(std::string_view first, std::string_view second,
                                                       std::size_t joinCharacters);

// "<artist> <title>" of a library song as a text search sends it: Track::displayArtist and
// Track::displayTitle, one blank between them, the two cut by boundedSearchParts.
std::string songSearchQuery(const Track& track);

}  // namespace mervane
