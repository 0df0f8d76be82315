/*
 * Turns song titles and artist names into plain comparison keys and measures how alike two texts
 * are. Both normalisations fold the text first, then cut credits and notes while punctuation is
 * still there to find them by, and reduce what is left to words separated by single spaces.
 * PreparedText does the work on one text once: it sorts the words and the packed character pairs,
 * so that comparing two prepared texts is a linear merge. Texts with a cluster too long to pack
 * are compared through their characters, with the same result. The functions share no state except
 * a break iterator kept per thread.
 */
#include "core/engine/match_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

#include "core/engine/title_patterns.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

using icu::UnicodeString;

// Words that mark an edition, a format or a video rather than another song; matched as plain substrings.
const std::array<UnicodeString, 25>& noiseTerms() {
  static const std::array<UnicodeString, 25> terms = {u"remastered",
                                                      u"remaster",
                                                      u"deluxe",
                                                      u"edition",
                                                      u"version",
                                                      u"explicit",
                                                      u"clean",
                                                      u"single",
                                                      u"radio edit",
                                                      u"album version",
                                                      u"bonus track",
                                                      u"mono",
                                                      u"stereo",
                                                      u"anniversary",
                                                      u"expanded",
                                                      u"official audio",
                                                      u"official video",
                                                      u"official music video",
                                                      u"lyric video",
                                                      u"lyrics",
                                                      u"audio",
                                                      u"hd",
                                                      u"hq",
                                                      u"4k",
                                                      u"visualizer"};
  return terms;
}

// Expects text already in lower case, as the terms are. A term also counts inside a longer word,
// so "cleaner" is caught by "clean".
bool containsNoiseTerm(const UnicodeString& lowered) {
  for (const UnicodeString& term : noiseTerms()) {
    if (lowered.indexOf(term) >= 0) return true;
  }
  return false;
}

// The text without every occurrence of `found` (left to right, each searched for after the one before), built
// in one pass.
UnicodeString withoutEach(const UnicodeString& text, const UnicodeString& found) {
  UnicodeString out;
  // Everything before `copied` has been dealt with. The search resumes there in the source text,
  // so an occurrence formed only by joining two kept pieces is not removed.
  std::int32_t copied = 0;
  for (std::int32_t at = text.indexOf(found); at >= 0; at = text.indexOf(found, copied)) {
    out.append(text, copied, at - copied);
    copied = at + found.length();
  }
  // A match moves `copied` past the end of `found`, so zero here means that nothing was found.
  if (copied == 0) return text;
  out.append(text, copied, text.length() - copied);
  return out;
}

// Names the root locale because the default one may have its own case rules, such as the Turkish
// dotless i, and the result would then depend on the machine.
UnicodeString lowercasedRoot(const UnicodeString& text) {
  UnicodeString lowered(text);
  lowered.toLower(icu::Locale::getRoot());
  return lowered;
}

// The normaliser is a shared instance owned by ICU; callers must not delete it.
const icu::Normalizer2& composition() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation is not available");
  return *n;
}

// Case and diacritic folding, the same on every machine: decompose, drop the non-spacing marks, apply
// full case folding, compose again. The decomposition puts runs of marks in order in linear time however
// long they are, so that ICU's composition only ever appends to an ordered run.
UnicodeString fold(std::string_view text) {
  const std::string decomposedUTF8 = toNFD(text);
  const UnicodeString decomposed = UnicodeString::fromUTF8(
      icu::StringPiece(decomposedUTF8.data(), static_cast<int32_t>(decomposedUTF8.size())));
  UErrorCode status = U_ZERO_ERROR;
  UnicodeString stripped;
  // Reserves room for the whole text while leaving the string empty; dropping marks can only
  // shorten it.
  stripped.getBuffer(decomposed.length());
  stripped.releaseBuffer(0);
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    // Only non-spacing marks go. Vowel signs that take up space and enclosing marks stay, so the
    // Hindi "गाना" keeps its long vowels and a keycap digit its frame.
    if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    i += U16_LENGTH(c);
  }
  // Full folding may lengthen the text: "ß" becomes "ss". It comes after the marks are gone, so
  // "İ" has already been reduced to a plain "I" and folds to "i".
  stripped.foldCase(U_FOLD_CASE_DEFAULT);
  // Composing also puts Hangul syllables back together, which the decomposition had split into
  // their letters.
  return composition().normalize(stripped, status);
}

// ASCII is decided by ranges, the rest by general category. Number signs such as "½" count as
// numbers, whereas a zero-width joiner is a format character and so separates.
bool isAlphanumeric(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// cleanAlphanumeric of the text; with `ampersandAsAnd`, of the text with every "&" replaced by " and ",
// without making that longer text first.
std::string cleanAlphanumericUTF16(const UnicodeString& text, bool ampersandAsAnd = false) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.length()) * 3);
  // A separator is only noted here and written when the next kept character arrives. That
  // collapses runs and leaves no space at the end; the checks for an empty `out` leave none at the
  // start.
  bool separatorPending = false;
  const auto appendAlphanumeric = [&](std::string_view bytes) {
    if (!out.empty() && separatorPending) out.push_back(' ');
    out.append(bytes);
    separatorPending = false;
  };
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (isAlphanumeric(c)) {
      char buffer[4];
      int32_t length = 0;
      // The macro does not check the buffer's size; four bytes hold any code point. An unpaired
      // surrogate cannot get here, since its category is neither letter, mark nor number.
      U8_APPEND_UNSAFE(buffer, length, c);
      appendAlphanumeric(std::string_view(buffer, static_cast<std::size_t>(length)));
    } else if (ampersandAsAnd && c == u'&') {
      // " and ": a separator, the word, a separator.
      if (!out.empty()) separatorPending = true;
      // The word is set apart even without spaces around the sign: "a&b" gives "a and b", and "&"
      // alone gives "and".
      appendAlphanumeric("and");
      separatorPending = true;
    } else if (!out.empty()) {
      separatorPending = true;
    }
  }
  return toNFC(out);
}

// Grapheme clusters as views into the text.
std::vector<std::string_view> clustersOf(std::string_view text) {
  std::vector<std::string_view> clusters;
  // In ASCII the only cluster of more than one character is CR LF, so without a CR every byte is a
  // cluster and ICU is not needed.
  bool simple = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') {
      simple = false;
      break;
    }
  }
  if (simple) {
    clusters.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
      clusters.push_back(text.substr(i, 1));
    return clusters;
  }
  // A break iterator carries its text and position, so threads cannot share one. Keeping one per
  // thread avoids building it for each text.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) throw std::runtime_error("Unicode segmentation is not available");
    return made;
  }();
  UErrorCode status = U_ZERO_ERROR;
  // Over UTF-8 text the iterator's positions are byte offsets, so they can cut `text` directly.
  // The returned views are valid only as long as the caller's bytes.
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  iterator->setText(utext, status);
  int32_t start = iterator->first();
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
    clusters.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    start = end;
  }
  utext_close(utext);
  return clusters;
}

// Size of the intersection of two sorted multisets.
template <class T>
std::size_t sortedOverlap(const std::vector<T>& a, const std::vector<T>& b) {
  // Both inputs must be sorted ascending by the same order. Equal elements pair off one to one:
  // two copies against three count as two.
  std::size_t matches = 0;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++matches;
      ++i;
      ++j;
    }
  }
  return matches;
}

double diceOfClusters(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                      std::string_view textA, std::string_view textB) {
  // Fewer than two clusters give no pair and could make the divisor zero, so the whole texts
  // decide. Two empty texts score 1 here.
  if (a.size() < 2 || b.size() < 2) return textA == textB ? 1.0 : 0.0;
  auto pairsOf = [](const std::vector<std::string_view>& clusters) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    pairs.reserve(clusters.size() - 1);
    for (std::size_t i = 0; i + 1 < clusters.size(); ++i)
      pairs.emplace_back(clusters[i], clusters[i + 1]);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
  };
  const std::size_t matches = sortedOverlap(pairsOf(a), pairsOf(b));
  // "night" and "nacht" have four pairs each and share only "ht": 2 x 1 / (4 + 4) = 0.25.
  return 2.0 * static_cast<double>(matches) / static_cast<double>((a.size() - 1) + (b.size() - 1));
}

// A cluster of up to eight bytes packed big-endian into 64 bits; distinct clusters give distinct values
// because no cluster of more than one byte holds a zero byte.
std::uint64_t packed(std::string_view cluster) {
  std::uint64_t value = 0;
  for (const char c : cluster)
    value = (value << 8) | static_cast<unsigned char>(c);
  // Moves the bytes to the top, so "a" becomes 0x61 followed by seven zero bytes. The length must
  // be 1 to 8; an empty cluster would ask for a shift by the full 64 bits.
  return value << (8 * (8 - cluster.size()));
}

}  // namespace

std::string cleanAlphanumeric(std::string_view text) {
  return cleanAlphanumericUTF16(
      UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))));
}

std::string normalizeTitleUncached(std::string_view title) {
  // Credits go first so that they cannot hide a suffix: "Song (feat. X) - Remastered" is "song -
  // remastered" when the dash is looked for. Otherwise the credit would stay in front of the cut.
  UnicodeString text = withoutFeaturingTrailing(withoutFeaturingBracket(fold(title)));

  // Bracketed notes of an edition or a year go, each with the white space before it.
  {
    UnicodeString kept;
    // The groups' offsets refer to `text` as it was scanned, so the kept pieces are gathered in a
    // second string and `text` is replaced only after the loop.
    std::int32_t copied = 0;
    for (const ParentheticalMatch& group : parentheticalMatches(text)) {
      const UnicodeString inside =
          lowercasedRoot(text.tempSubString(group.insideStart, group.insideEnd - group.insideStart));
      // Any noise term is enough, but a year must stand alone or be followed by a remaster note:
      // "(1999)" goes and "(1999 Mix)" stays.
      if (containsNoiseTerm(inside) || matchesYearRemaster(inside)) {
        kept.append(text, copied, group.start - copied);
        copied = group.end;
      }
    }
    if (copied > 0) {
      kept.append(text, copied, text.length() - copied);
      text = std::move(kept);
    }
  }

  // Looked for after the brackets, so that a dash inside a removed note is not taken for the
  // separator.
  const std::int32_t dash = text.indexOf(UnicodeString(u" - "));
  if (dash >= 0) {
    const UnicodeString suffix = lowercasedRoot(text.tempSubString(dash + 3));
    // The whole rest is judged and cut at once: in "song - live - 2011 remaster" the suffix is
    // "live - 2011 remaster", so only "song" is left.
    if (containsNoiseTerm(suffix) || findsYearInSuffix(suffix)) text.truncate(dash);
  }
  return cleanAlphanumericUTF16(text);
}

std::string normalizeArtistUncached(std::string_view artist) {
  const UnicodeString text = withoutFeaturingTrailing(withoutEach(fold(artist), UnicodeString(u" - topic")));
  std::string out = cleanAlphanumericUTF16(text, true);
  // Tested after cleaning, when any white space after the article is one plain space. Only one
  // article goes, so "The The" gives "the", and "The" alone has no space after it and stays.
  if (out.starts_with("the ")) out.erase(0, 4);
  return out;
}

double diceBigramSimilarity(std::string_view a, std::string_view b) {
  // The clusters are views into these two strings, which therefore have to outlive the comparison.
  const std::string composedA = toNFC(a);
  const std::string composedB = toNFC(b);
  return diceOfClusters(clustersOf(composedA), clustersOf(composedB), composedA, composedB);
}

PreparedText::PreparedText(std::string text) : text_(toNFC(text)) {
  const std::string_view view(text_);
  // Words are stored as offsets into `text_`, not as views, so they stay valid when the object is
  // copied or moved. Empty stretches between two spaces are skipped.
  for (std::size_t start = 0; start < view.size();) {
    std::size_t end = view.find(' ', start);
    if (end == std::string_view::npos) end = view.size();
    if (end > start)
      tokens_.emplace_back(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start));
    start = end + 1;
  }
  auto tokenText = [&view](const std::pair<std::uint32_t, std::uint32_t>& t) {
    return view.substr(t.first, t.second);
  };
  std::sort(tokens_.begin(), tokens_.end(),
            [&](const auto& a, const auto& b) { return tokenText(a) < tokenText(b); });
  // Removes repeats by comparing the words, not the offsets; the sort has put equal words side by
  // side.
  tokens_.erase(std::unique(tokens_.begin(), tokens_.end(),
                            [&](const auto& a, const auto& b) { return tokenText(a) == tokenText(b); }),
                tokens_.end());

  const std::vector<std::string_view> clusters = clustersOf(view);
  // Set before the early return below, because mayReachTokenSimilarity uses the count even for
  // texts whose pairs are not packed.
  clusters_ = static_cast<std::uint32_t>(clusters.size());
  for (const std::string_view cluster : clusters) {
    if (cluster.size() > 8) {
      longClusters_ = true;
      return;
    }
  }
  if (clusters.size() >= 2) {
    bigrams_.reserve(clusters.size() - 1);
    for (std::size_t i = 0; i + 1 < clusters.size(); ++i)
      bigrams_.emplace_back(packed(clusters[i]), packed(clusters[i + 1]));
    std::sort(bigrams_.begin(), bigrams_.end());
  }
}

// Merges two sorted lists without repeats, so a shared word counts once however often it occurs in
// the texts.
std::size_t PreparedText::commonTokens(const PreparedText& other) const {
  std::size_t common = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < tokens_.size() && j < other.tokens_.size()) {
    const int order = token(i).compare(other.token(j));
    if (order < 0) {
      ++i;
    } else if (order > 0) {
      ++j;
    } else {
      ++common;
      ++i;
      ++j;
    }
  }
  return common;
}

double PreparedText::diceWith(const PreparedText& other) const {
  // One long cluster on either side sends both texts down the slower path, since packed pairs
  // cannot be compared with unpacked ones.
  if (longClusters_ || other.longClusters_) return diceBigramSimilarity(text_, other.text_);
  if (clusters_ < 2 || other.clusters_ < 2) return text_ == other.text_ ? 1.0 : 0.0;
  const std::size_t matches = sortedOverlap(bigrams_, other.bigrams_);
  return 2.0 * static_cast<double>(matches) / static_cast<double>((clusters_ - 1) + (other.clusters_ - 1));
}

double tokenSimilarity(const PreparedText& a, const PreparedText& b) {
  // Equal texts score 1 even if they hold only spaces, but two empty texts score 0, unlike in the
  // character-pair measure.
  if (a.text_ == b.text_) return a.text_.empty() ? 0.0 : 1.0;
  if (a.tokens_.empty() || b.tokens_.empty()) return 0.0;
  const double tokenScore =
      2.0 * static_cast<double>(a.commonTokens(b)) / static_cast<double>(a.tokens_.size() + b.tokens_.size());
  // "love song" and "love songs" share one word of two (0.5) and 8 of their 8 and 9 pairs (16/17),
  // so the blend is 0.275 + 0.424, about 0.70, and wins over the word score.
  const double blend = 0.55 * tokenScore + 0.45 * a.diceWith(b);
  return tokenScore <= blend ? blend : tokenScore;
}

bool mayReachTokenSimilarity(const PreparedText& a, const PreparedText& b, double threshold) {
  // Equal texts and texts without words are settled by the first checks of tokenSimilarity, so the
  // exact answer costs little.
  if (a.text_ == b.text_ || a.tokens_.empty() || b.tokens_.empty()) return tokenSimilarity(a, b) >= threshold;
  const double tokenScore =
      2.0 * static_cast<double>(a.commonTokens(b)) / static_cast<double>(a.tokens_.size() + b.tokens_.size());
  double diceBound = 0.0;
  if (a.clusters_ >= 2 && b.clusters_ >= 2) {
    const std::uint32_t pa = a.clusters_ - 1;
    const std::uint32_t pb = b.clusters_ - 1;
    // At best every pair of the shorter text matches. "sky" and "blue skies" have 2 and 9 pairs,
    // so at most 4/11; with no common word the bound is 0.45 x 0.364, about 0.16. With fewer than
    // two clusters on a side, differing texts have a pair score of 0, so the bound stays 0.
    diceBound = 2.0 * static_cast<double>(std::min(pa, pb)) / static_cast<double>(pa + pb);
  }
  // Must keep the weights and form of tokenSimilarity; otherwise a pair that reaches the threshold
  // could be ruled out.
  const double blendBound = 0.55 * tokenScore + 0.45 * diceBound;
  return (tokenScore <= blendBound ? blendBound : tokenScore) >= threshold;
}

// A text without words counts as contained in any other, because 0 common words equal its 0 words.
// A caller for whom that is no match has to test for empty texts first, as gradePair does.
bool wordsContained(const PreparedText& a, const PreparedText& b) {
  auto within = [](const PreparedText& small, const PreparedText& large) {
    return small.commonTokens(large) == small.tokens_.size();
  };
  return within(a, b) || within(b, a);
}

}  // namespace mervane
