#include "core/model/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace mervane {

namespace {

bool isASCII(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Replaces every ill-formed sequence with U+FFFD.
std::string repairedUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

bool isSeparator(UChar32 c) {
  const int8_t type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isWhitespace(UChar32 c) {
  return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(UChar32 c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x85 || isSeparator(c);
}

template <class Predicate>
std::string_view trimming(std::string_view text, Predicate inSet) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !inSet(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    // ICU's macro casts its argument in C style.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
    U8_PREV(bytes, begin, previous, c);
#pragma GCC diagnostic pop
    if (c < 0 || !inSet(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

using CaseMapFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

int32_t foldCaseUTF8(const UCaseMap* caseMap, char* dest, int32_t destCapacity, const char* src,
                     int32_t srcLength, UErrorCode* status) {
  return ucasemap_utf8FoldCase(caseMap, dest, destCapacity, src, srcLength, status);
}

std::string mapCase(std::string_view text, CaseMapFunction map, bool upper) {
  if (isASCII(text)) {
    std::string out(text);
    for (char& c : out) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  const std::string source = isValidUTF8(text) ? std::string(text) : repairedUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> caseMap(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode case mapping is not available");
  std::string out(source.size() + source.size() / 2 + 4, '\0');
  int32_t length = map(caseMap.get(), out.data(), static_cast<int32_t>(out.size()), source.data(),
                       static_cast<int32_t>(source.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<size_t>(length), '\0');
    length = map(caseMap.get(), out.data(), static_cast<int32_t>(out.size()), source.data(),
                 static_cast<int32_t>(source.size()), &status);
  }
  if (U_FAILURE(status)) throw std::runtime_error("Unicode case mapping failed");
  out.resize(static_cast<size_t>(length));
  return out;
}

// ICU maps the "C"/"POSIX" process locale to en_US_POSIX, whose collation orders capitals apart from
// small letters; with no real locale chosen, the root collation serves instead.
icu::Locale displayLocale() {
  const icu::Locale& locale = icu::Locale::getDefault();
  if (std::strcmp(locale.getName(), "en_US_POSIX") == 0 || std::strlen(locale.getLanguage()) == 0) {
    return icu::Locale::getRoot();
  }
  return locale;
}

icu::Collator& displayCollator() {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(displayLocale(), status));
    if (U_FAILURE(status) || !made) {
      status = U_ZERO_ERROR;
      made.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !made) throw std::runtime_error("Unicode collation is not available");
    made->setStrength(icu::Collator::SECONDARY);
    return made;
  }();
  return *collator;
}

// ICU brings a run of combining marks into canonical order by insertion, in time that grows with the square
// of the run's length: minutes for a few hundred thousand marks, which a hostile file holds in under a
// megabyte. A text with a run longer than this is decomposed and ordered here first, in linear time, and
// ICU then only appends while it composes.
constexpr std::size_t kLongestMarkRunLeftToICU = 64;

const icu::Normalizer2& nfdNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation is not available");
  return *nfd;
}

// Calls onCodePoint with every code point of well-formed UTF-8 text.
template <class OnCodePoint>
void forEachCodePoint(std::string_view text, OnCodePoint&& onCodePoint) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
    U8_NEXT_UNSAFE(bytes, i, c);
#pragma GCC diagnostic pop
    if (!onCodePoint(c)) return;
  }
}

// Whether the text holds more than kLongestMarkRunLeftToICU characters in a row that decomposition may put
// into one run of marks.
bool hasLongMarkRun(std::string_view text) {
  const icu::Normalizer2& nfd = nfdNormalizer();
  std::size_t run = 0;
  bool found = false;
  forEachCodePoint(text, [&](UChar32 c) {
    run = nfd.hasBoundaryBefore(c) ? 0 : run + 1;
    found = run > kLongestMarkRunLeftToICU;
    return !found;
  });
  return found;
}

void appendUTF8(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  // ICU's macro casts its argument in C style.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
  U8_APPEND_UNSAFE(buffer, length, c);
#pragma GCC diagnostic pop
  out.append(buffer, static_cast<size_t>(length));
}

// The canonical decomposition (NFD) of well-formed text: every character fully decomposed, and each run of
// marks sorted stably by combining class, one bucket per class, so a run of any length costs linear time.
std::string canonicallyDecomposed(std::string_view text) {
  const icu::Normalizer2& nfd = nfdNormalizer();
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::array<std::string, 256> marksByClass;
  std::array<bool, 256> classUsed{};
  bool inRun = false;
  auto endRun = [&] {
    for (std::size_t combiningClass = 0; combiningClass < marksByClass.size(); ++combiningClass) {
      if (!classUsed[combiningClass]) continue;
      out += marksByClass[combiningClass];
      marksByClass[combiningClass].clear();
      classUsed[combiningClass] = false;
    }
    inRun = false;
  };
  auto place = [&](UChar32 c) {
    const uint8_t combiningClass = u_getCombiningClass(c);
    if (combiningClass == 0) {
      if (inRun) endRun();
      appendUTF8(out, c);
      return;
    }
    inRun = true;
    classUsed[combiningClass] = true;
    appendUTF8(marksByClass[combiningClass], c);
  };
  icu::UnicodeString mapping;
  forEachCodePoint(text, [&](UChar32 c) {
    if (!nfd.getDecomposition(c, mapping)) {
      place(c);
      return true;
    }
    for (int32_t i = 0; i < mapping.length(); i = mapping.moveIndex32(i, 1))
      place(mapping.char32At(i));
    return true;
  });
  if (inRun) endRun();
  return out;
}

// Where a piece of the text that starts at `start` can end: the first character at or after `start +
// pieceBytes` that composition never joins to what comes before it, or the end of the text.
std::size_t pieceEnd(std::string_view text, std::size_t start, std::size_t pieceBytes,
                     const icu::Normalizer2& nfc) {
  std::size_t at = start + std::max<std::size_t>(pieceBytes, 1);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  // No UTF-8 sequence, well-formed or not, goes on past a byte that is not a continuation byte.
  while (at < text.size() && (bytes[at] & 0xC0) == 0x80)
    ++at;
  while (at < text.size()) {
    int32_t next = static_cast<int32_t>(at);
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || nfc.hasBoundaryBefore(c)) return at;
    at = static_cast<std::size_t>(next);
  }
  return text.size();
}

}  // namespace

bool isValidUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string toNFC(std::string_view text) {
  if (isASCII(text)) return std::string(text);
  std::string repaired;
  if (!isValidUTF8(text)) {
    repaired = repairedUTF8(text);
    text = repaired;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation is not available");
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
  status = U_ZERO_ERROR;
  std::string ordered;
  if (hasLongMarkRun(text)) {
    ordered = canonicallyDecomposed(text);
    text = ordered;
  }
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  nfc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                     status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation failed");
  return out;
}

std::string toNFC(std::string_view text, std::size_t pieceBytes, const std::function<void()>& beforePiece) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation is not available");
  beforePiece();
  std::size_t end = pieceEnd(text, 0, pieceBytes, *nfc);
  if (end == text.size()) return toNFC(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    out += toNFC(text.substr(start, end - start));
    start = end;
    if (start == text.size()) return out;
    beforePiece();
    end = pieceEnd(text, start, pieceBytes, *nfc);
  }
}

std::string_view trimmingWhitespace(std::string_view text) {
  return trimming(text, isWhitespace);
}

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
  return trimming(text, isWhitespaceOrNewline);
}

std::string uppercased(std::string_view text) {
  return mapCase(text, ucasemap_utf8ToUpper, true);
}

std::string lowercased(std::string_view text) {
  return mapCase(text, ucasemap_utf8ToLower, false);
}

std::string caseFolded(std::string_view text) {
  return mapCase(text, foldCaseUTF8, false);
}

bool turkicCaseFolding() {
  const std::string_view language = icu::Locale::getDefault().getLanguage();
  return language == "tr" || language == "az";
}

std::string searchFolded(std::string_view text) {
  // Case folding is the same everywhere except that Turkic languages pair dotted and dotless i.
  if (!turkicCaseFolding()) return toNFC(caseFolded(text));
  const std::string source = toNFC(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> caseMap(
      ucasemap_open("tr", U_FOLD_CASE_EXCLUDE_SPECIAL_I, &status), ucasemap_close);
  std::string out(source.size() * 3 + 4, '\0');
  const int32_t length = ucasemap_utf8FoldCase(caseMap.get(), out.data(), static_cast<int32_t>(out.size()),
                                               source.data(), static_cast<int32_t>(source.size()), &status);
  if (U_FAILURE(status)) return toNFC(caseFolded(text));
  out.resize(static_cast<std::size_t>(length));
  return toNFC(out);
}

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  return searchFolded(text).find(searchFolded(part)) != std::string::npos;
}

std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result =
      displayCollator().compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                    icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (result == UCOL_LESS) return std::weak_ordering::less;
  if (result == UCOL_GREATER) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::string displaySortKey(std::string_view text) {
  const icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::Collator& collator = displayCollator();
  std::string key(unicode.length() * 2 + 16, '\0');
  int32_t length =
      collator.getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
  if (length > static_cast<int32_t>(key.size())) {
    key.assign(static_cast<size_t>(length), '\0');
    length = collator.getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), length);
  }
  // The key ends with a zero byte that plain byte order does not need.
  key.resize(length > 0 ? static_cast<size_t>(length - 1) : 0);
  return key;
}

std::string_view leadingCharacters(std::string_view text, std::size_t count) {
  // Up to the byte after the last one wanted, ASCII other than a carriage return is one character per
  // byte: no such byte joins the one before it.
  bool oneBytePerCharacter = true;
  for (std::size_t i = 0; i < text.size() && i <= count; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 || c == '\r') {
      oneBytePerCharacter = false;
      break;
    }
  }
  if (oneBytePerCharacter) return text.substr(0, count);
  thread_local const std::unique_ptr<icu::BreakIterator> characters = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) throw std::runtime_error("Unicode segmentation is not available");
    return made;
  }();
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  characters->setText(utext, status);
  std::int32_t end = characters->first();
  for (std::size_t taken = 0; taken < count; ++taken) {
    const std::int32_t next = characters->next();
    if (next == icu::BreakIterator::DONE) break;
    end = next;
  }
  utext_close(utext);
  return U_FAILURE(status) ? text.substr(0, count) : text.substr(0, static_cast<std::size_t>(end));
}

}  // namespace mervane
