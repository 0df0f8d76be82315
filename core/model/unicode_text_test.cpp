#include "core/model/unicode_text.h"
#include "tests/support/scoped_icu_locale.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <compare>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

using namespace std::string_literals;

constexpr std::string_view kReplacement = "\uFFFD";

int sign(std::weak_ordering order) {
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int sign(std::strong_ordering order) {
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

TEST(UnicodeText, RecognisesWellFormedUTF8) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"ascii", "Plain text 123", true},
      {"embedded NUL", "a\0b"s, true},
      {"two-byte", "\xC3\xA9", true},
      {"three-byte", "\xE2\x82\xAC", true},
      {"four-byte", "\xF0\x9D\x84\x9E", true},
      {"noncharacter U+FFFF", "\xEF\xBF\xBF", true},
      {"highest scalar U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"lone continuation byte", "\x80", false},
      {"truncated two-byte at end", "abc\xC3", false},
      {"truncated three-byte", "\xE2\x82x", false},
      {"lead byte followed by ASCII", "\xC3\x28", false},
      {"overlong NUL", "\xC0\x80", false},
      {"overlong slash", "\xE0\x80\xAF", false},
      {"encoded surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"invalid lead F5", "\xF5\x80\x80\x80", false},
      {"byte FF", "ok\xFF", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidUTF8(c.bytes), c.valid) << c.name;
  }
}

TEST(UnicodeText, ToNFCComposesCanonicallyAndLeavesComposedTextAlone) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ascii", "Hello, World!", "Hello, World!"},
      {"empty", "", ""},
      {"decomposed e acute", "Cafe\u0301", "Caf\u00E9"},
      {"already composed", "Caf\u00E9 \u65E5\u672C", "Caf\u00E9 \u65E5\u672C"},
      {"ring above", "A\u030Angstr\u00F6m", "\u00C5ngstr\u00F6m"},
      {"angstrom sign singleton", "\u212B", "\u00C5"},
      {"hangul jamo", "\u1100\u1161\u11A8", "\uAC01"},
      {"marks in non-canonical order", "a\u0302\u0323", "\u1EAD"},
      {"marks reordered without composite", "q\u0307\u0323", "q\u0323\u0307"},
      {"composition exclusion stays decomposed", "\u0958", "\u0915\u093C"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toNFC(c.input), c.expected) << c.name;
  }
}

TEST(UnicodeText, ToNFCReplacesIllFormedSequences) {
  EXPECT_EQ(toNFC("a\xFF"
                  "b"),
            "a"s + std::string(kReplacement) + "b");
  EXPECT_EQ(toNFC("\xC3"), std::string(kReplacement));
  EXPECT_EQ(toNFC("\xC3\x28"), std::string(kReplacement) + "(");
  // The repair happens before composition, so a decomposed letter next to bad bytes still composes.
  EXPECT_EQ(toNFC("e\u0301\xFF"), "\u00E9"s + std::string(kReplacement));

  for (const std::string& bad : {"\xED\xA0\x80"s, "\xC0\x80"s, "x\xF4\x90\x80\x80y"s, "\x80\x80\x80"s}) {
    const std::string repaired = toNFC(bad);
    EXPECT_TRUE(isValidUTF8(repaired)) << repaired;
    EXPECT_NE(repaired.find(kReplacement), std::string::npos) << repaired;
  }
}

// ICU's own composition, for texts short enough that its time does not matter.
std::string icuNFC(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  std::string out;
  nfc->normalize(icu::UnicodeString::fromUTF8(text), status).toUTF8String(out);
  EXPECT_TRUE(U_SUCCESS(status));
  return out;
}

// Runs of marks longer than a few dozen are put in order without ICU's insertion (whose time grows with the
// square of the run), to the same result.
TEST(UnicodeText, ToNFCOrdersLongRunsOfMarksAsICUDoes) {
  // Marks of several classes, some that compose with the letters, some that decompose into two marks
  // (U+0F73, U+0344), a letter that never composes, Hangul jamo and a bad byte.
  const std::vector<std::string> pieces = {"\u0301", "\u0316", "\u0323", "\u0302", "\u0F73",
                                           "\u0344", "\u0F71", "\u05B0", "\u093C", "e",
                                           "q",      "\u1100", "\u1161", "\u11A8", "\xFF"};
  std::mt19937 random(20261217);
  for (int round = 0; round < 200; ++round) {
    std::string text = round % 2 == 0 ? "a" : "\u0F73";
    const int length = 60 + static_cast<int>(random() % 400);
    for (int i = 0; i < length; ++i) {
      // Mostly marks, so that most texts hold a run longer than ICU is left to order.
      text += pieces[random() % 20 < 17 ? random() % 9 : random() % pieces.size()];
    }
    ASSERT_EQ(toNFC(text), icuNFC(text)) << round;
  }
  // Half a million marks: ICU alone would take hours.
  std::string huge = "e";
  for (int i = 0; i < 250'000; ++i)
    huge += "\u0F73\u0316\u0301";
  std::string expected = "\u00E9";
  for (const auto& [mark, count] :
       {std::pair{"\u0F71", 250'000}, {"\u0F72", 250'000}, {"\u0316", 250'000}, {"\u0301", 249'999}}) {
    for (int i = 0; i < count; ++i)
      expected += mark;
  }
  EXPECT_TRUE(toNFC(huge) == expected);
}

TEST(UnicodeText, ToNFCInPiecesEqualsToNFCAndCutsOnlyWhereNothingComposesAcross) {
  const std::string text =
      "Cafe\u0301 \u1100\u1161\u11A8 a\u0302\u0323 \xC3(\xFF\u0958e\u0316\u0301\u0301 \u212B";
  for (std::size_t pieceBytes = 0; pieceBytes <= text.size() + 1; ++pieceBytes) {
    int pieces = 0;
    EXPECT_EQ(toNFC(text, pieceBytes, [&] { ++pieces; }), toNFC(text)) << pieceBytes;
    EXPECT_GE(pieces, pieceBytes < text.size() / 4 ? 4 : 1) << pieceBytes;
  }
  int pieces = 0;
  EXPECT_EQ(toNFC("", 4, [&] { ++pieces; }), "");
  EXPECT_EQ(pieces, 1);
  // What the callback throws ends the work.
  EXPECT_THROW(toNFC(text, 4, [&] { throw std::runtime_error("stop"); }), std::runtime_error);
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i)
    text += piece;
  return text;
}

// Every way into the composition gives ICU's result, for texts whose runs of marks are short, long, of one
// class or of several, with starters that compose with a mark far into a long run, Hangul, letters that
// join the letter before them, and ill-formed bytes. The piece-by-piece composition is cut at every size,
// so that runs and Hangul syllables cross the cuts.
TEST(UnicodeText, ToNFCOfEveryKindOfRunEqualsICU) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"short runs", "Cafe\u0301 a\u0302\u0323 q\u0307\u0323 \u212B"},
      {"long run of one class", "a" + repeated("\u0301", 500) + "b"},
      {"two classes alternating", "e" + repeated("\u0301\u0316", 1000)},
      {"two classes alternating, the lower first", "o" + repeated("\u0316\u0301", 1000) + "x"},
      {"the mark that composes after a long run of a lower class", "e" + repeated("\u0316", 2000) + "\u0301"},
      {"the mark that composes last of a long run", "u" + repeated("\u0301\u0316", 300) + "\u0308"},
      {"three compositions into one letter inside a long run",
       "\u03B1" + repeated("\u0316", 100) + "\u0313\u0300" + repeated("\u0301\u0316", 100) +
           repeated("\u0345", 50)},
      {"a composed letter starts the run", "\u1E69" + repeated("\u0316\u0301", 200) + "\u1E69"},
      {"runs at the start of the text", repeated("\u0301\u0316", 500) + "e\u0301"},
      {"many runs just over the limit", repeated("e" + repeated("\u0301\u0316", 33) + " ", 50)},
      {"marks that decompose into two", "a" + repeated("\u0F73\u0344\u0316", 200)},
      {"Hangul", "\u1100\u1161\u11A8 \uAC00\u11A8 \u1100" + repeated("\u1161", 300) + "\u11A8"},
      {"Hangul jamo before a long run", "\u1100\u1161" + repeated("\u0301\u0316", 100) + "\u11A8"},
      {"Hangul syllable with a long run", "\uAC00" + repeated("\u0301", 100) + "\u11A8"},
      {"letters that join the letter before them",
       "\u0CC6\u0CC2\u0CD5 \u0CBF\u0CD5 " + repeated("\u0CD5", 200)},
      {"a long run before a letter that joins the one before", "\u0CC6" + repeated("\u0301", 100) + "\u0CD5"},
      {"ill-formed bytes", "\xFF" + repeated("\u0301\u0316", 300) + "e\u0301\xC3(e" +
                               repeated("\u0316", 100) + "\xC3" + repeated("\u0301", 100) + "\xED\xA0\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = icuNFC(c.text);
    EXPECT_EQ(toNFC(c.text), expected);
    for (const std::size_t pieceBytes : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7},
                                         std::size_t{64}, std::size_t{1000}}) {
      EXPECT_EQ(toNFC(c.text, pieceBytes, [] {}), expected) << pieceBytes;
    }
  }
}

// Long texts are composed a part at a time: wherever the parts end (inside Hangul syllables, before letters
// that join the one before them, next to long runs), the result is ICU's.
TEST(UnicodeText, ToNFCOfLongTextsEqualsICUWhereverThePartsEnd) {
  const std::vector<std::string> pieces = {"\u1100", "\u1161", "\u11A8", "\uAC00", "\u0CC6", "\u0CC2",
                                           "\u0CD5", "e",      "\u03B1", "\u0301", "\u0316", "\u0313",
                                           "\u0345", " ",      "\xFF",   "\u1E69", "\u0F73"};
  std::mt19937 random(20260512);
  for (int round = 0; round < 3; ++round) {
    std::string text;
    while (text.size() < 200'000) {
      if (random() % 40 == 0) {
        // A long run, now and then with the mark that composes after it.
        text += "e" + repeated(round == 0 ? "\u0316" : "\u0301\u0316", 40 + random() % 120);
        if (random() % 2 == 0) text += "\u0301";
      } else {
        text += pieces[random() % pieces.size()];
      }
    }
    const std::string expected = icuNFC(text);
    EXPECT_TRUE(toNFC(text) == expected) << round;
    EXPECT_TRUE(toNFC(text, 4096, [] {}) == expected) << round;
  }
}

// A run of marks is composed in linear time whatever the order of its marks: the result of a huge one is
// that of the same marks already in order, which ICU composes without ordering anything.
TEST(UnicodeText, ToNFCOfAHugeRunEqualsICUOnTheSameMarksInOrder) {
  constexpr std::size_t kPairs = 250'000;
  const std::string alternating = "e" + repeated("\u0301\u0316", kPairs) + "e";
  const std::string ordered = "e" + repeated("\u0316", kPairs) + repeated("\u0301", kPairs) + "e";
  const std::string expected = icuNFC(ordered);
  EXPECT_TRUE(expected.starts_with("\u00E9\u0316"));
  EXPECT_TRUE(toNFC(alternating) == expected);
  EXPECT_TRUE(toNFC(ordered) == expected);
  EXPECT_TRUE(toNFC(alternating, 1 << 20, [] {}) == expected);
}

// One run of marks several pieces long is still checked piece by piece, and the check that throws ends
// the work.
TEST(UnicodeText, ToNFCInPiecesChecksInsideOneLongRunOfMarks) {
  constexpr std::size_t kPieceBytes = 64 * 1024;
  constexpr std::size_t kPairs = 5 * kPieceBytes / 4;
  const std::string text = "e" + repeated("\u0301\u0316", kPairs);
  std::size_t checks = 0;
  const std::string composed = toNFC(text, kPieceBytes, [&] { ++checks; });
  EXPECT_TRUE(composed == "\u00E9" + repeated("\u0316", kPairs) + repeated("\u0301", kPairs - 1));
  EXPECT_GE(checks, text.size() / kPieceBytes);

  checks = 0;
  EXPECT_THROW(toNFC(text, kPieceBytes,
                     [&] {
                       if (++checks == 2) throw std::runtime_error("stop");
                     }),
               std::runtime_error);
  EXPECT_EQ(checks, 2u);
}

TEST(UnicodeText, ToNFDDecomposesAndOrdersAsICUDoes) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  for (const std::string& text :
       {"plain"s, "Caf\u00E9 \uAC01 \u1E69"s, "\u1E69" + repeated("\u0301\u0316", 300) + "\u00E9\xFF"}) {
    std::string expected;
    nfd->normalize(icu::UnicodeString::fromUTF8(text), status).toUTF8String(expected);
    EXPECT_EQ(toNFD(text), expected) << text;
  }
}

TEST(UnicodeText, TrimmingWhitespaceKeepsLineBreaksButTheNewlineVariantDoesNot) {
  struct Case {
    const char* name;
    std::string input;
    std::string whitespace;
    std::string whitespaceAndNewlines;
  };
  const std::vector<Case> cases = {
      {"empty", "", "", ""},
      {"nothing to trim", "x", "x", "x"},
      {"spaces, inner space kept", "  a b  ", "a b", "a b"},
      {"tabs", "\t x \t", "x", "x"},
      {"no-break and ideographic space", "\u00A0x\u3000", "x", "x"},
      {"em and narrow no-break space", "\u2003\u00E9\u202F", "\u00E9", "\u00E9"},
      {"only space separators", " \u00A0\t\u3000", "", ""},
      {"line feeds", "\nx\n", "\nx\n", "x"},
      {"carriage return and line feed", "\r\nx\r\n", "\r\nx\r\n", "x"},
      {"vertical tab and form feed", "\v\fx\v\f", "\v\fx\v\f", "x"},
      {"next line U+0085", "\u0085x\u0085", "\u0085x\u0085", "x"},
      {"line and paragraph separators", "\u2028x\u2029", "\u2028x\u2029", "x"},
      {"spaces around line feeds", " \n x \n ", "\n x \n", "x"},
      {"only a line feed between spaces", " \n ", "\n", ""},
      {"inner line break kept", " a\nb ", "a\nb", "a\nb"},
      {"zero-width space is not white space", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"byte order mark is not white space", "\uFEFFx", "\uFEFFx", "\uFEFFx"},
      {"ill-formed bytes are kept", " \xFF ", "\xFF", "\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimmingWhitespace(c.input), c.whitespace) << c.name;
    EXPECT_EQ(trimmingWhitespaceAndNewlines(c.input), c.whitespaceAndNewlines) << c.name;
  }
}

TEST(UnicodeText, TrimmingReturnsAViewIntoTheInput) {
  const std::string text = "\u3000 core \n";
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(text);
  ASSERT_EQ(trimmed, "core");
  EXPECT_EQ(trimmed.data(), text.data() + 4);
}

TEST(UnicodeText, CaseMappingIsFullAndLocaleIndependent) {
  struct Case {
    const char* name;
    std::string input;
    std::string upper;
    std::string lower;
  };
  const std::vector<Case> cases = {
      {"empty", "", "", ""},
      {"ascii", "Hello World 42!", "HELLO WORLD 42!", "hello world 42!"},
      {"sharp s expands", "Stra\u00DFe", "STRASSE", "stra\u00DFe"},
      {"accented letters", "\u00C9mile Zola", "\u00C9MILE ZOLA", "\u00E9mile zola"},
      {"dotted and dotless i the root way", "Istanbul iI", "ISTANBUL II", "istanbul ii"},
      {"dotless i", "\u0131", "I", "\u0131"},
      {"capital dotted I", "\u0130", "\u0130", "i\u0307"},
      {"ligature expands", "\uFB01n", "FIN", "\uFB01n"},
      {"final sigma", "\u039F\u0394\u039F\u03A3", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
      {"titlecase digraph", "\u01C5", "\u01C4", "\u01C6"},
      {"iota with dialytika and tonos", "\u0390", "\u0399\u0308\u0301", "\u0390"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uppercased(c.input), c.upper) << c.name;
    EXPECT_EQ(lowercased(c.input), c.lower) << c.name;
  }

  // The mappings above must not follow the process locale.
  const test::ScopedICULocale turkish(icu::Locale("tr", "TR"));
  for (const Case& c : cases) {
    EXPECT_EQ(uppercased(c.input), c.upper) << c.name << " under a Turkish default locale";
    EXPECT_EQ(lowercased(c.input), c.lower) << c.name << " under a Turkish default locale";
  }
}

TEST(UnicodeText, UppercasingHandlesTextThatGrowsSeveralFold) {
  // Each of these two-byte letters upper-cases to three (U+0390) or two (U+0149) code points.
  std::string input;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    input += "\u0390\u0149";
    expected += "\u0399\u0308\u0301\u02BCN";
  }
  EXPECT_EQ(uppercased(input), expected);
}

TEST(UnicodeText, CaseMappingRepairsIllFormedInput) {
  EXPECT_EQ(uppercased("a\xFF"), "A"s + std::string(kReplacement));
  EXPECT_EQ(lowercased("\xC3\x28"
                       "A"),
            std::string(kReplacement) + "(a");
}

TEST(UnicodeText, LocalizedCompareIgnoresLetterCaseOnly) {
  struct Case {
    std::string a;
    std::string b;
    int expected;  // -1: a sorts first, 0: equivalent, 1: b sorts first
  };
  const std::vector<Case> cases = {
      {"Alpha", "alpha", 0},
      {"ALPHA", "alpha", 0},
      {"\u00C9lan", "\u00E9LAN", 0},
      {"Caf\u00E9", "CAFE\u0301", 0},  // canonically equivalent once case is ignored
      {"resume", "r\u00E9sum\u00E9", -1},
      {"naive", "na\u00EFve", -1},
      {"Zoe", "Zo\u00EB", -1},
      {"a", "B", -1},  // byte order would put "B" first
      {"apple", "Banana", -1},
      {"Banana", "cherry", -1},
      {"", "a", -1},
      {"abc", "abcd", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(localizedCaseInsensitiveCompare(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(localizedCaseInsensitiveCompare(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(UnicodeText, SortKeysOrderLikeTheLocalizedCompare) {
  // Groups in display order; the words inside a group are equivalent.
  const std::vector<std::vector<std::string>> groups = {
      {""},
      {"apple", "Apple", "APPLE"},
      {"Banana"},
      {"cherry"},
      {"Elan", "ELAN"},
      {"\u00C9lan", "\u00E9lan", "E\u0301LAN"},
      {"Elba"},
      {"resume", "Resume"},
      {"r\u00E9sum\u00E9", "R\u00C9SUM\u00C9"},
      {"zebra"},
      {"Zulu"},
  };
  struct Word {
    std::string text;
    int group;
  };
  std::vector<Word> words;
  for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
    for (const std::string& text : groups[static_cast<std::size_t>(g)]) {
      words.push_back({text, g});
    }
  }
  for (const Word& a : words) {
    for (const Word& b : words) {
      const int expected = sign(a.group <=> b.group);
      EXPECT_EQ(sign(localizedCaseInsensitiveCompare(a.text, b.text)), expected)
          << a.text << " vs " << b.text;
      EXPECT_EQ(sign(displaySortKey(a.text) <=> displaySortKey(b.text)), expected)
          << "sort keys of " << a.text << " vs " << b.text;
    }
  }
}

TEST(UnicodeText, SortKeysOfLongTextsKeepTheirLastDifference) {
  // Ideographs and accents give keys longer than any size guessed from the text length, and accent
  // weights come after all letter weights, so a final accent is the last thing in the key.
  std::string prefix;
  for (int i = 0; i < 300; ++i) {
    prefix += "\u6F22\u00E9";
  }
  const std::string plain = prefix + "e";
  const std::string accented = prefix + "\u00E9";
  const std::string upper = prefix + "E";
  EXPECT_EQ(sign(localizedCaseInsensitiveCompare(plain, accented)), -1);
  EXPECT_LT(displaySortKey(plain), displaySortKey(accented));
  EXPECT_EQ(displaySortKey(plain), displaySortKey(upper));
}

TEST(UnicodeText, LocalizedCompareReadsIllFormedBytesAsReplacementCharacters) {
  const std::string bad = "a\xFF";
  const std::string replaced = "a"s + std::string(kReplacement);
  EXPECT_EQ(sign(localizedCaseInsensitiveCompare(bad, replaced)), 0);
  EXPECT_EQ(displaySortKey(bad), displaySortKey(replaced));
}

}  // namespace MERVANE_TEST_FILE_ID
