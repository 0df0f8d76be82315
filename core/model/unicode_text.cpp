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

#include "core/model/text_search.h"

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
// of the run's length, and its check of whether a text is already composed orders a run the same way:
// minutes for a few hundred thousand marks, which a hostile file holds in under a megabyte. ICU is therefore
// never given a run longer than this: a text that holds one is composed a part at a time (Composer), each
// long run ordered here in linear time and only those of its marks that can compose handed to ICU.
constexpr std::size_t kLongestMarkRunLeftToICU = 64;

// In a run of marks in canonical order, a mark comes after every other mark of its class, any of which
// blocks it from the starter before the run; a starter takes at most three marks (no canonical
// decomposition is longer than four characters). So of each class only the first few marks can compose,
// and the marks after them block nothing that could: only marks of their own class, which come after them,
// and no mark of a higher class.
constexpr std::size_t kMarksOfAClassThatMayCompose = 8;

// About how much text the Composer gives ICU at once.
constexpr int32_t kComposedAtOnceBytes = 64 * 1024;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

const icu::Normalizer2& nfcNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation is not available");
  return *nfc;
}

const icu::Normalizer2& nfdNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation is not available");
  return *nfd;
}

// Appends the normalisation of well-formed UTF-8 text.
void appendNormalized(const icu::Normalizer2& normalizer, std::string_view text, std::string& out) {
  if (text.empty()) return;
  UErrorCode status = U_ZERO_ERROR;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  normalizer.normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                           status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation failed");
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

// Whether the decomposition of `c` starts with a starter, so that no mark before it is ever ordered past
// it. Every character below U+0300 does; ICU is asked about the others.
bool startsWithStarter(const icu::Normalizer2& nfd, UChar32 c) {
  return c < 0x300 || nfd.hasBoundaryBefore(c);
}

// Whether the text holds more than kLongestMarkRunLeftToICU characters in a row that decomposition may put
// into one run of marks (an ill-formed sequence, which becomes U+FFFD, ends a run).
bool hasLongMarkRun(std::string_view text) {
  const icu::Normalizer2& nfd = nfdNormalizer();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  std::size_t run = 0;
  for (int32_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      run = 0;
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    run = c < 0 || startsWithStarter(nfd, c) ? 0 : run + 1;
    if (run > kLongestMarkRunLeftToICU) return true;
  }
  return false;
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

// Calls onCodePoint with every code point of the canonical decomposition of `c`.
template <class OnCodePoint>
void forEachDecomposed(const icu::Normalizer2& nfd, UChar32 c, icu::UnicodeString& mapping,
                       OnCodePoint&& onCodePoint) {
  if (!nfd.getDecomposition(c, mapping)) {
    onCodePoint(c);
    return;
  }
  for (int32_t i = 0; i < mapping.length(); i = mapping.moveIndex32(i, 1))
    onCodePoint(mapping.char32At(i));
}

// What ordering a run of marks needs to know of a code point, from ICU's tables, kept for the code points
// met last (a long run mostly repeats a few).
class CodePointFacts {
 public:
  struct Facts {
    UChar32 c = -1;
    uint8_t combiningClass = 0;
    bool startsWithStarter = false;
    bool decomposes = false;
  };

  explicit CodePointFacts(const icu::Normalizer2& nfd) : nfd_(nfd) {}

  const Facts& of(UChar32 c) {
    Facts& facts = kept_[static_cast<uint32_t>(c) % kept_.size()];
    if (facts.c != c) {
      facts = Facts{.c = c,
                    .combiningClass = nfd_.getCombiningClass(c),
                    .startsWithStarter = startsWithStarter(nfd_, c),
                    .decomposes = nfd_.getDecomposition(c, mapping_) != 0};
    }
    return facts;
  }

 private:
  const icu::Normalizer2& nfd_;
  std::array<Facts, 64> kept_;
  icu::UnicodeString mapping_;
};

// The UTF-8 of one character after another, each appended with a few stores rather than a call to copy
// its two to four bytes.
class CharacterBytes {
 public:
  void append(std::string_view character) {
    if (size_ + 4 > capacity_) grow();
    char* to = bytes_.get() + size_;
    switch (character.size()) {
      case 4:
        to[3] = character[3];
        [[fallthrough]];
      case 3:
        to[2] = character[2];
        [[fallthrough]];
      case 2:
        to[1] = character[1];
        [[fallthrough]];
      default:
        to[0] = character[0];
    }
    size_ += character.size();
  }

  std::string_view view() const { return {bytes_.get(), size_}; }
  void clear() { size_ = 0; }

 private:
  void grow() {
    capacity_ = 2 * capacity_ + 64;
    auto grown = std::make_unique_for_overwrite<char[]>(capacity_);
    std::copy_n(bytes_.get(), size_, grown.get());
    bytes_ = std::move(grown);
  }

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A run of marks put in canonical order: sorted stably by combining class, one bucket per class, so that a
// run of any length costs linear time.
class MarksByClass {
 public:
  // Adds the mark that `utf8` spells.
  void add(std::string_view utf8, uint8_t combiningClass) {
    if (counts_[combiningClass]++ == 0) classes_.push_back(combiningClass);
    marks_[combiningClass].append(utf8);
  }

  void add(UChar32 mark, uint8_t combiningClass) {
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
    U8_APPEND_UNSAFE(buffer, length, mark);
#pragma GCC diagnostic pop
    add(std::string_view(buffer, static_cast<std::size_t>(length)), combiningClass);
  }

  bool empty() const {
    return classes_.empty();
  }

  std::size_t count(uint8_t combiningClass) const {
    return counts_[combiningClass];
  }

  // Appends the first `most` marks of each class, in canonical order.
  void appendLeading(std::string& out, std::size_t most) {
    std::sort(classes_.begin(), classes_.end());
    for (const uint8_t combiningClass : classes_) {
      const std::string_view marks = marks_[combiningClass].view();
      out.append(marks.substr(0, leadingBytes(marks, most)));
    }
  }

  // Appends the marks in canonical order, of each class all but the first skipped(class), and forgets them.
  template <class Skipped>
  void moveInto(std::string& out, Skipped&& skipped) {
    std::sort(classes_.begin(), classes_.end());
    for (const uint8_t combiningClass : classes_) {
      const std::string_view marks = marks_[combiningClass].view();
      out.append(marks.substr(leadingBytes(marks, skipped(combiningClass))));
      marks_[combiningClass].clear();
      counts_[combiningClass] = 0;
    }
    classes_.clear();
  }

  void moveInto(std::string& out) {
    moveInto(out, [](uint8_t) { return std::size_t{0}; });
  }

 private:
  // The bytes that the first `count` marks of well-formed UTF-8 take.
  static std::size_t leadingBytes(std::string_view marks, std::size_t count) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(marks.data());
    const int32_t length = static_cast<int32_t>(marks.size());
    int32_t at = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
    U8_FWD_N(bytes, at, length, static_cast<int32_t>(std::min<std::size_t>(count, marks.size())));
#pragma GCC diagnostic pop
    return static_cast<std::size_t>(at);
  }

  std::array<CharacterBytes, 256> marks_;
  std::array<std::size_t, 256> counts_{};
  std::vector<uint8_t> classes_;
};

// The canonical decomposition (NFD) of well-formed text: every character fully decomposed, and each run of
// marks in canonical order, in linear time whatever the runs.
std::string canonicallyDecomposed(std::string_view text) {
  const icu::Normalizer2& nfd = nfdNormalizer();
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  MarksByClass marks;
  icu::UnicodeString mapping;
  forEachCodePoint(text, [&](UChar32 c) {
    forEachDecomposed(nfd, c, mapping, [&](UChar32 d) {
      const uint8_t combiningClass = nfd.getCombiningClass(d);
      if (combiningClass != 0) {
        marks.add(d, combiningClass);
        return;
      }
      marks.moveInto(out);
      appendUTF8(out, d);
    });
    return true;
  });
  marks.moveInto(out);
  return out;
}

// Calls `check` each time the work has come another `interval` bytes into the text; never without one.
class Progress {
 public:
  Progress() = default;
  Progress(const std::function<void()>& check, std::size_t interval)
      : check_(&check), interval_(interval), next_(interval) {}

  void reached(std::size_t offset) {
    if (check_ == nullptr || offset < next_) return;
    next_ = offset + interval_;
    (*check_)();
  }

 private:
  const std::function<void()>* check_ = nullptr;
  std::size_t interval_ = 0;
  std::size_t next_ = 0;
};

// The canonical composition of any text (ill-formed sequences as U+FFFD), made a part at a time so that ICU
// never orders a run of more than kLongestMarkRunLeftToICU characters and is given about
// kComposedAtOnceBytes at most (with, after a long run, kMarksOfAClassThatMayCompose marks of each class).
// The text is cut before a character that decomposes to a starter first: what comes after such a cut can
// join only the last character composed before it, and only when that is a starter too, so that character
// is composed again with the next part. A long run keeps its starter and the marks that may compose for
// ICU; the other marks join the composition in canonical order. Linear in the text's length.
class Composer {
 public:
  Composer(std::string_view text, Progress progress)
      : nfc_(nfcNormalizer()),
        nfd_(nfdNormalizer()),
        text_(text),
        bytes_(reinterpret_cast<const uint8_t*>(text.data())),
        length_(static_cast<int32_t>(text.size())),
        progress_(progress) {}

  std::string composed() && {
    out_.reserve(text_.size());
    int32_t i = 0;
    while (i < length_) {
      // Plain ASCII followed by plain ASCII is a part of its own.
      const int32_t plainEnd = std::min(length_ - 1, partStart_ + kComposedAtOnceBytes);
      while (i < plainEnd && bytes_[i] < 0x80 && bytes_[i + 1] < 0x80)
        ++i;
      progress_.reached(static_cast<std::size_t>(i));
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(bytes_, i, length_, c);
      if (c < 0) {
        // U+FFFD joins nothing on either side.
        composePart(start, false);
        out_ += kReplacementCharacter;
        partStart_ = i;
        continue;
      }
      // How many characters from `start` decomposition may put into one run of marks.
      std::size_t run = facts_.of(c).startsWithStarter ? 0 : 1;
      while (i < length_ && run <= kLongestMarkRunLeftToICU) {
        int32_t next = i;
        U8_NEXT(bytes_, next, length_, c);
        if (c < 0 || facts_.of(c).startsWithStarter) break;
        ++run;
        i = next;
      }
      if (run > kLongestMarkRunLeftToICU) {
        i = composeLongRun(start);
      } else if (i - partStart_ >= kComposedAtOnceBytes) {
        composePart(i, true);
      }
    }
    composePart(length_, false);
    return std::move(out_);
  }

 private:
  // Composes the part: what was kept back and the text from partStart_ to `end`. With `keepLast`, a starter
  // that ends the composition is kept back for the next part.
  void composePart(int32_t end, bool keepLast) {
    std::string_view part =
        text_.substr(static_cast<std::size_t>(partStart_), static_cast<std::size_t>(end - partStart_));
    partStart_ = end;
    if (!keptBack_.empty()) {
      keptBack_ += part;
      part = keptBack_;
    }
    if (part.empty()) return;
    appendNormalized(nfc_, part, out_);
    keptBack_.clear();
    if (!keepLast) return;
    const auto* out = reinterpret_cast<const uint8_t*>(out_.data());
    int32_t last = static_cast<int32_t>(out_.size());
    UChar32 c;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
    U8_PREV_UNSAFE(out, last, c);
#pragma GCC diagnostic pop
    if (!startsWithStarter(nfd_, c)) return;
    keptBack_.assign(out_, static_cast<std::size_t>(last));
    out_.resize(static_cast<std::size_t>(last));
  }

  // Composes the long run from `start`: a character that decomposes to a starter first (or a mark, at the
  // start of the text or after an ill-formed sequence) and the characters after it that decomposition puts
  // into one run of marks with it. Returns where the run ends.
  int32_t composeLongRun(int32_t start) {
    std::string part = keptBack_;
    keptBack_.clear();
    part.append(
        text_.substr(static_cast<std::size_t>(partStart_), static_cast<std::size_t>(start - partStart_)));
    // The starters of the first character go to ICU as they are, its marks into the run.
    int32_t i = start;
    for (bool first = true; i < length_; first = false) {
      progress_.reached(static_cast<std::size_t>(i));
      int32_t next = i;
      UChar32 c;
      U8_NEXT(bytes_, next, length_, c);
      if (c < 0) break;
      const CodePointFacts::Facts& facts = facts_.of(c);
      if (!first && facts.startsWithStarter) break;
      if (!facts.decomposes) {
        const std::string_view utf8 =
            text_.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(next - i));
        if (facts.combiningClass != 0) {
          marks_.add(utf8, facts.combiningClass);
        } else {
          marks_.moveInto(part);
          part += utf8;
        }
      } else {
        forEachDecomposed(nfd_, c, mapping_, [&](UChar32 d) {
          const uint8_t combiningClass = nfd_.getCombiningClass(d);
          if (combiningClass != 0) {
            marks_.add(d, combiningClass);
            return;
          }
          marks_.moveInto(part);
          appendUTF8(part, d);
        });
      }
      i = next;
    }
    partStart_ = i;
    marks_.appendLeading(part, kMarksOfAClassThatMayCompose);
    const std::size_t composedStart = out_.size();
    appendNormalized(nfc_, part, out_);
    // The composition ends with the marks given to ICU that did not compose (at least one stays, as the run
    // is long, so nothing after the run joins anything before it); those that did were the first of their
    // class.
    std::array<std::size_t, 256> leftOver{};
    const auto* out = reinterpret_cast<const uint8_t*>(out_.data());
    int32_t end = static_cast<int32_t>(out_.size());
    while (static_cast<std::size_t>(end) > composedStart) {
      int32_t previous = end;
      UChar32 c;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
      U8_PREV_UNSAFE(out, previous, c);
#pragma GCC diagnostic pop
      const uint8_t combiningClass = nfd_.getCombiningClass(c);
      if (combiningClass == 0) break;
      ++leftOver[combiningClass];
      end = previous;
    }
    out_.resize(static_cast<std::size_t>(end));
    marks_.moveInto(out_, [&](uint8_t combiningClass) {
      const std::size_t given = std::min(marks_.count(combiningClass), kMarksOfAClassThatMayCompose);
      return given - std::min(given, leftOver[combiningClass]);
    });
    return i;
  }

  const icu::Normalizer2& nfc_;
  const icu::Normalizer2& nfd_;
  std::string_view text_;
  const uint8_t* bytes_;
  int32_t length_;
  Progress progress_;
  std::string out_;
  // Where the text not yet composed starts, and the end of the composition kept back to go before it.
  int32_t partStart_ = 0;
  std::string keptBack_;
  CodePointFacts facts_{nfd_};
  MarksByClass marks_;
  icu::UnicodeString mapping_;
};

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
  if (!hasLongMarkRun(text) && isValidUTF8(text)) {
    // Every run short, ICU's own check and composition take linear time.
    const icu::Normalizer2& nfc = nfcNormalizer();
    UErrorCode status = U_ZERO_ERROR;
    if (nfc.isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status) &&
        U_SUCCESS(status)) {
      return std::string(text);
    }
    std::string out;
    appendNormalized(nfc, text, out);
    return out;
  }
  return Composer(text, Progress()).composed();
}

std::string toNFC(std::string_view text, std::size_t pieceBytes, const std::function<void()>& beforePiece) {
  beforePiece();
  return Composer(text, Progress(beforePiece, pieceBytes)).composed();
}

std::string toNFD(std::string_view text) {
  if (isASCII(text)) return std::string(text);
  std::string repaired;
  if (!isValidUTF8(text)) {
    repaired = repairedUTF8(text);
    text = repaired;
  }
  if (hasLongMarkRun(text)) return canonicallyDecomposed(text);
  std::string out;
  appendNormalized(nfdNormalizer(), text, out);
  return out;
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
  return containsBytes(searchFolded(text), searchFolded(part));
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

namespace {

// This thread's character (grapheme cluster) segmentation.
icu::BreakIterator& characterBreaks() {
  thread_local const std::unique_ptr<icu::BreakIterator> characters = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) throw std::runtime_error("Unicode segmentation is not available");
    return made;
  }();
  return *characters;
}

// Bytes after a cut that the character segmentation looks at: the character after the cut whole.
constexpr std::size_t kSegmentationLookahead = 64;

}  // namespace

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
  icu::BreakIterator* characters = &characterBreaks();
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

std::size_t characterBoundaryAtOrBefore(std::string_view text, std::size_t end) {
  if (end == 0 || end >= text.size()) return end;
  // Two ASCII characters other than a carriage return and a line feed never join.
  const auto before = static_cast<unsigned char>(text[end - 1]);
  const auto after = static_cast<unsigned char>(text[end]);
  if (before < 0x80 && after < 0x80 && !(before == '\r' && after == '\n')) return end;

  icu::BreakIterator* characters = &characterBreaks();
  // Whether a character ends at the cut depends on what comes before it and on the character after it.
  const std::string_view window = text.substr(0, std::min(text.size(), end + kSegmentationLookahead));
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, window.data(), static_cast<std::int64_t>(window.size()), &status);
  characters->setText(utext, status);
  std::size_t boundary = end;
  if (U_SUCCESS(status) && !characters->isBoundary(static_cast<std::int32_t>(end))) {
    const std::int32_t start = characters->preceding(static_cast<std::int32_t>(end));
    if (start > 0) boundary = static_cast<std::size_t>(start);
  }
  utext_close(utext);
  return boundary;
}

}  // namespace mervane
