#include "core/engine/title_patterns.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <string_view>

namespace mervane {

namespace {

using icu::UnicodeString;

bool isLeadSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isTrailSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point starting at `at`; `next` becomes where the one after it starts. A surrogate without its
// partner stands for itself, as in ICU.
UChar32 codePointFrom(const char16_t* text, std::int32_t length, std::int32_t at, std::int32_t& next) {
  const char16_t unit = text[at];
  if (isLeadSurrogate(unit) && at + 1 < length && isTrailSurrogate(text[at + 1])) {
    next = at + 2;
    return 0x10000 + ((static_cast<UChar32>(unit) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
  }
  next = at + 1;
  return unit;
}

// The code point ending at `end`; `start` becomes where it starts.
UChar32 codePointBefore(const char16_t* text, std::int32_t end, std::int32_t& start) {
  const char16_t unit = text[end - 1];
  if (isTrailSurrogate(unit) && end >= 2 && isLeadSurrogate(text[end - 2])) {
    start = end - 2;
    return 0x10000 + ((static_cast<UChar32>(text[end - 2]) - 0xD800) << 10) + (unit - 0xDC00);
  }
  start = end - 1;
  return unit;
}

// `\s`: the White_Space property. Every such character is in the BMP.
bool isPatternSpace(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(c);
}

// What `.` does not match, and what `$` may stand before at the end.
bool isLineTerminator(UChar32 c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// `\d`: a decimal digit.
bool isPatternDigit(UChar32 c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

// The word characters of `\b`: Alphabetic, marks, decimal digits, connector punctuation, ZWNJ and ZWJ.
bool isPatternWordCharacter(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0 || c == 0x200C || c == 0x200D;
}

// Characters a word boundary looks past: no boundary falls right before one, and the character before a
// boundary is the last one before it that is not one of these.
bool isBoundaryTransparent(UChar32 c) {
  if (c < 0x80) return false;
  return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR;
}

// `\b` at `at`. Looks back only over the transparent characters right before `at`.
bool atWordBoundary(const char16_t* text, std::int32_t length, std::int32_t at) {
  bool nextIsWord = false;
  if (at < length) {
    std::int32_t next = 0;
    const UChar32 c = codePointFrom(text, length, at, next);
    if (isBoundaryTransparent(c)) return false;
    nextIsWord = isPatternWordCharacter(c);
  }
  bool previousIsWord = false;
  for (std::int32_t end = at; end > 0;) {
    const UChar32 c = codePointBefore(text, end, end);
    if (!isBoundaryTransparent(c)) {
      previousIsWord = isPatternWordCharacter(c);
      break;
    }
  }
  return nextIsWord != previousIsWord;
}

// Where a case-insensitive literal ends that matches from `at`, or -1: the text's code points, each fully
// case folded, must spell `folded` (a case-folded literal) and end with it, as ICU compares such literals.
std::int32_t caselessLiteralEnd(const char16_t* text, std::int32_t length, std::int32_t at,
                                std::u16string_view folded) {
  std::size_t matched = 0;
  std::int32_t i = at;
  while (matched < folded.size()) {
    if (i >= length) return -1;
    UChar32 c = codePointFrom(text, length, i, i);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      if (c != folded[matched]) return -1;
      ++matched;
      continue;
    }
    std::array<char16_t, 2> source{};
    std::int32_t sourceLength = 1;
    if (c > 0xFFFF) {
      source = {static_cast<char16_t>(0xD7C0 + (c >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
      sourceLength = 2;
    } else {
      source[0] = static_cast<char16_t>(c);
    }
    std::array<char16_t, 8> folding{};
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t foldedLength =
        u_strFoldCase(folding.data(), static_cast<std::int32_t>(folding.size()), source.data(), sourceLength,
                      U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status) || static_cast<std::size_t>(foldedLength) > folded.size() - matched ||
        folded.substr(matched, static_cast<std::size_t>(foldedLength)) !=
            std::u16string_view(folding.data(), static_cast<std::size_t>(foldedLength))) {
      return -1;
    }
    matched += static_cast<std::size_t>(foldedLength);
  }
  return i;
}

// Whether "(?:feat\.?|ft\.?|featuring)\b" (case-insensitive) matches from `at`.
bool featuringCreditAt(const char16_t* text, std::int32_t length, std::int32_t at) {
  for (const std::u16string_view form : {std::u16string_view(u"feat"), std::u16string_view(u"ft")}) {
    const std::int32_t end = caselessLiteralEnd(text, length, at, form);
    if (end < 0) continue;
    if (end < length && text[end] == u'.' && atWordBoundary(text, length, end + 1)) return true;
    if (atWordBoundary(text, length, end)) return true;
  }
  const std::int32_t end = caselessLiteralEnd(text, length, at, u"featuring");
  return end >= 0 && atWordBoundary(text, length, end);
}

bool isOpeningBracket(char16_t unit) {
  return unit == u'(' || unit == u'[';
}

bool isClosingBracket(char16_t unit) {
  return unit == u')' || unit == u']';
}

// The first closing bracket at or after a place, for places that only move forward: each unit is looked
// at once however many places ask.
class ClosingBracketFinder {
 public:
  ClosingBracketFinder(const char16_t* text, std::int32_t length) : text_(text), length_(length) {}

  // The first closing bracket at or after `place`; the length when there is none.
  std::int32_t from(std::int32_t place) {
    if (found_ < place) {
      found_ = place;
      while (found_ < length_ && !isClosingBracket(text_[found_]))
        ++found_;
    }
    return found_;
  }

 private:
  const char16_t* text_;
  std::int32_t length_;
  std::int32_t found_ = -1;
};

// Where `.*$` may end on the text: the end, or before a line terminator (or CR LF) that ends the text.
std::int32_t lastLineEnd(const char16_t* text, std::int32_t length) {
  if (length >= 2 && text[length - 2] == u'\r' && text[length - 1] == u'\n') return length - 2;
  if (length >= 1 && isLineTerminator(text[length - 1])) return length - 1;
  return length;
}

// Where the line ending at `lineEnd` starts: `.*$` matches from a place exactly when it is at or after this
// (and not after `lineEnd`).
std::int32_t lastLineStart(const char16_t* text, std::int32_t lineEnd) {
  for (std::int32_t i = lineEnd; i > 0; --i) {
    if (isLineTerminator(text[i - 1])) return i;
  }
  return 0;
}

}  // namespace

UnicodeString withoutFeaturingBracket(const UnicodeString& text) {
  const char16_t* s = text.getBuffer();
  const std::int32_t length = text.length();
  ClosingBracketFinder closing(s, length);
  UnicodeString out;
  std::int32_t copied = 0;
  std::int32_t spaceStart = -1;  // where the run of white space before `i` starts, -1 when there is none
  for (std::int32_t i = 0; i < length;) {
    const char16_t unit = s[i];
    if (isOpeningBracket(unit) && featuringCreditAt(s, length, i + 1)) {
      // A credit contains no closing bracket, so the first one after the opening bracket closes the match.
      // Without one, no later bracket can close a match either.
      const std::int32_t close = closing.from(i + 1);
      if (close == length) break;
      out.append(text, copied, (spaceStart >= 0 ? spaceStart : i) - copied);
      copied = close + 1;
      i = close + 1;
      spaceStart = -1;
      continue;
    }
    if (isPatternSpace(unit)) {
      if (spaceStart < 0) spaceStart = i;
    } else {
      spaceStart = -1;
    }
    ++i;
  }
  if (copied == 0) return text;
  out.append(text, copied, length - copied);
  return out;
}

UnicodeString withoutFeaturingTrailing(const UnicodeString& text) {
  const char16_t* s = text.getBuffer();
  const std::int32_t length = text.length();
  const std::int32_t lineEnd = lastLineEnd(s, length);
  const std::int32_t lineStart = lastLineStart(s, lineEnd);
  // The credit must stand on the last line, right after white space (which may reach back over earlier
  // lines); the first one that does starts the only match, which runs to the end of that line.
  // A credit starts with a letter, never with white space, so only the end of a run of white space can
  // start one.
  std::int32_t spaceStart = -1;
  for (std::int32_t i = 0; i < lineEnd; ++i) {
    if (isPatternSpace(s[i])) {
      if (spaceStart < 0) spaceStart = i;
      continue;
    }
    if (spaceStart >= 0 && i >= lineStart && featuringCreditAt(s, length, i)) {
      UnicodeString out(text, 0, spaceStart);
      out.append(text, lineEnd, length - lineEnd);
      return out;
    }
    spaceStart = -1;
  }
  return text;
}

std::vector<ParentheticalMatch> parentheticalMatches(const UnicodeString& text) {
  const char16_t* s = text.getBuffer();
  const std::int32_t length = text.length();
  ClosingBracketFinder closing(s, length);
  std::vector<ParentheticalMatch> matches;
  std::int32_t spaceStart = -1;
  for (std::int32_t i = 0; i < length;) {
    const char16_t unit = s[i];
    if (isOpeningBracket(unit) && i + 1 < length && !isClosingBracket(s[i + 1])) {
      const std::int32_t close = closing.from(i + 2);
      if (close == length) break;
      matches.push_back({spaceStart >= 0 ? spaceStart : i, close + 1, i + 1, close});
      i = close + 1;
      spaceStart = -1;
      continue;
    }
    if (isPatternSpace(unit)) {
      if (spaceStart < 0) spaceStart = i;
    } else {
      spaceStart = -1;
    }
    ++i;
  }
  return matches;
}

bool matchesYearRemaster(const UnicodeString& text) {
  const char16_t* s = text.getBuffer();
  const std::int32_t length = text.length();
  std::int32_t i = 0;
  for (int digits = 0; digits < 4; ++digits) {
    if (i >= length || !isPatternDigit(codePointFrom(s, length, i, i))) return false;
  }
  const std::int32_t lineEnd = lastLineEnd(s, length);
  // With the note: white space, "remaster", then the rest of the last line.
  std::int32_t note = i;
  while (note < length && isPatternSpace(s[note]))
    ++note;
  if (note > i && text.compare(note, 8, u"remaster", 0, 8) == 0 && note + 8 <= lineEnd &&
      note + 8 >= lastLineStart(s, lineEnd)) {
    return true;
  }
  // Without it, `$` right after the digits.
  return i == lineEnd || i == length;
}

bool findsYearInSuffix(const UnicodeString& text) {
  const char16_t* s = text.getBuffer();
  const std::int32_t length = text.length();
  for (std::int32_t i = 0; i + 4 <= length; ++i) {
    if (!((s[i] == u'1' && s[i + 1] == u'9') || (s[i] == u'2' && s[i + 1] == u'0'))) continue;
    std::int32_t end = i + 2;
    if (!isPatternDigit(codePointFrom(s, length, end, end)) || end >= length ||
        !isPatternDigit(codePointFrom(s, length, end, end))) {
      continue;
    }
    // Each start looks back only over the transparent characters between it and the character before, so
    // the starts together look at each character at most once more.
    if (atWordBoundary(s, length, i) && atWordBoundary(s, length, end)) return true;
  }
  return false;
}

}  // namespace mervane
