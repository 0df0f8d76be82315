#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <vector>

// The text patterns of the title and artist normalisations, written as scans. Each gives exactly what the
// ICU regular expression quoted with it gives (a search finds the leftmost match; matches replaced or listed
// are the leftmost ones that do not overlap), under ICU's rules: `\s` is a White_Space character, `\d` a
// decimal digit (Nd), `\b` ICU's default word boundary (letters, marks, decimal digits, connector
// punctuation, ZWNJ and ZWJ are word characters; a boundary never falls before a Grapheme_Extend or format
// character, which the character before it looks past), `.` any character but a line terminator (U+000A to
// U+000D, U+0085, U+2028, U+2029), `$` the end of the text or the place before a line terminator (or CR LF)
// that ends it, and case-insensitive literals compared under full case folding. A backtracking matcher
// tries such a pattern from every start inside a run of white space or brackets; the scans take time
// linear in the text however it is laid out. All are pure and may run on any thread.

namespace mervane {

// Deletes every match of "\s*[\(\[](?:feat\.?|ft\.?|featuring)\b[^\)\]]*[\)\]]", case-insensitive: a
// bracketed featuring credit with the white space before it.
icu::UnicodeString withoutFeaturingBracket(const icu::UnicodeString& text);

// Deletes every match of "\s+(?:feat\.?|ft\.?|featuring)\b.*$", case-insensitive: a featuring credit after
// white space, up to the end of the last line.
icu::UnicodeString withoutFeaturingTrailing(const icu::UnicodeString& text);

// A match of "\s*[\(\[]([^\)\]]+)[\)\]]" (UTF-16 offsets): the whole match, white space in front included,
// and its group 1, the text between the brackets.
struct ParentheticalMatch {
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::int32_t insideStart = 0;
  std::int32_t insideEnd = 0;
  bool operator==(const ParentheticalMatch&) const = default;
};

// Every match of "\s*[\(\[]([^\)\]]+)[\)\]]", left to right.
std::vector<ParentheticalMatch> parentheticalMatches(const icu::UnicodeString& text);

// Whether "^\d{4}(\s+remaster.*)?$" finds a match: the text is a four-digit number, alone or followed by a
// remaster note.
bool matchesYearRemaster(const icu::UnicodeString& text);

// Whether "\b(19|20)\d{2}\b" finds a match: a year from 1900 to 2099 standing as a word.
bool findsYearInSuffix(const icu::UnicodeString& text);

}  // namespace mervane
