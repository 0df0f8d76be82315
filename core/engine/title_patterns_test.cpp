/*
 * Checks the title scans against ICU regular expressions by running both on the same text and
 * reporting each difference as a test failure. No expected result is written down: what the
 * patterns in Reference return is the expectation, so editing a pattern changes what the scans
 * must do. agreesWithReference makes the five comparisons for one text, and the three tests feed
 * it hand-picked texts, long repetitive runs and random strings of fragments. A difference does
 * not stop a test, and texts are printed with escapes so that invisible characters show.
 */
#include "core/engine/title_patterns.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

using icu::UnicodeString;

// The regular expressions the scans stand for, run by ICU's backtracking matcher: the reference the scans
// are compared with.
class Reference {
 public:
  // The \b after the optional dot makes the matcher give the dot back when needed. In "(feat. X)"
  // the dot is taken first, but no word boundary lies between "." and the space, so it is released
  // and the boundary after "t" holds. In "feat.X" the dot stays, because a boundary lies before
  // "X". The last three patterns have no case flag, so "1999 Remaster" does not match
  // yearRemaster_.
  Reference()
      : featuringBracket_(
            compile(uR"(\s*[\(\[](?:feat\.?|ft\.?|featuring)\b[^\)\]]*[\)\]])", UREGEX_CASE_INSENSITIVE)),
        featuringTrailing_(compile(uR"(\s+(?:feat\.?|ft\.?|featuring)\b.*$)", UREGEX_CASE_INSENSITIVE)),
        parenthetical_(compile(uR"(\s*[\(\[]([^\)\]]+)[\)\]])", 0)),
        yearRemaster_(compile(uR"(^\d{4}(\s+remaster.*)?$)", 0)),
        yearInSuffix_(compile(uR"(\b(19|20)\d{2}\b)", 0)) {}

  // Deletes the matches wherever they stand, with the white space before them: "Song (feat. X)
  // (Live) [ft Y]" becomes "Song (Live)".
  UnicodeString withoutFeaturingBracket(const UnicodeString& text) const {
    return replacingAll(*featuringBracket_, text);
  }
  // The pattern's dot stops at a line terminator and $ also holds just before a final one, so
  // "Song feat. X\n" becomes "Song\n" while "Song feat. X\nmore" stays as it is.
  UnicodeString withoutFeaturingTrailing(const UnicodeString& text) const {
    return replacingAll(*featuringTrailing_, text);
  }
  // Positions count UTF-16 units, and a match takes in the white space before the bracket: "Song
  // (Live)" gives start 4, end 11 and the inside from 6 to 10.
  std::vector<ParentheticalMatch> parentheticalMatches(const UnicodeString& text) const {
    UErrorCode status = U_ZERO_ERROR;
    parenthetical_->reset(text);
    std::vector<ParentheticalMatch> matches;
    // find runs first because it sets the status that the second operand tests. A failed search
    // thus ends the loop and is reported by the expectation after it, not mistaken for the end of
    // the matches.
    while (parenthetical_->find(status) && U_SUCCESS(status)) {
      matches.push_back({parenthetical_->start(status), parenthetical_->end(status),
                         parenthetical_->start(1, status), parenthetical_->end(1, status)});
    }
    EXPECT_TRUE(U_SUCCESS(status));
    return matches;
  }
  bool matchesYearRemaster(const UnicodeString& text) const { return finds(*yearRemaster_, text); }
  bool findsYearInSuffix(const UnicodeString& text) const { return finds(*yearInSuffix_, text); }

 private:
  static std::unique_ptr<icu::RegexMatcher> compile(const char16_t* pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    auto matcher = std::make_unique<icu::RegexMatcher>(UnicodeString(pattern), flags, status);
    EXPECT_TRUE(U_SUCCESS(status));
    return matcher;
  }
  static UnicodeString replacingAll(icu::RegexMatcher& matcher, const UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher keeps a reference to the text and does not copy it, so the text has to live
    // until the search is over; here the search ends inside the call.
    matcher.reset(text);
    UnicodeString out = matcher.replaceAll(UnicodeString(), status);
    EXPECT_TRUE(U_SUCCESS(status));
    return out;
  }
  // find accepts a match anywhere, so the whole text is covered only where the pattern brings its
  // own ^ and $: "live 1999." contains a year but is no match for yearRemaster_.
  static bool finds(icu::RegexMatcher& matcher, const UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    matcher.reset(text);
    const bool found = matcher.find(status);
    EXPECT_TRUE(U_SUCCESS(status));
    return found;
  }

  // Searching changes a matcher's state, and the const methods above do so through these pointers,
  // so one Reference must not be used by two threads at once.
  std::unique_ptr<icu::RegexMatcher> featuringBracket_;
  std::unique_ptr<icu::RegexMatcher> featuringTrailing_;
  std::unique_ptr<icu::RegexMatcher> parenthetical_;
  std::unique_ptr<icu::RegexMatcher> yearRemaster_;
  std::unique_ptr<icu::RegexMatcher> yearInSuffix_;
};

// The text with everything outside printable ASCII written as \u{...}, for failure messages.
std::string visible(const UnicodeString& text) {
  std::string out;
  for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%X}", static_cast<unsigned>(c));
      out += escaped;
    }
  }
  return out;
}

std::string visible(const std::vector<ParentheticalMatch>& matches) {
  std::string out;
  for (const ParentheticalMatch& m : matches) {
    out += "[" + std::to_string(m.start) + "," + std::to_string(m.end) + " inside " +
           std::to_string(m.insideStart) + "," + std::to_string(m.insideEnd) + "] ";
  }
  return out;
}

// Compares every scan with its pattern on one text; false (with the failures reported) when one differs.
bool agreesWithReference(const Reference& reference, const UnicodeString& text) {
  const std::string shown = visible(text);
  bool agrees = true;
  // Goes by the flag the caller computed on the raw results, not by the shown strings. It does not
  // leave the outer function, so one text can report up to five differences.
  const auto check = [&](bool same, const char* what, const std::string& scan, const std::string& regex) {
    if (same) return;
    agrees = false;
    ADD_FAILURE() << what << " differs on \"" << shown << "\": scan \"" << scan << "\", pattern \"" << regex
                  << "\"";
  };
  // The unqualified calls here and below reach the scans under test; those made through reference
  // run the patterns.
  const UnicodeString bracket = withoutFeaturingBracket(text);
  const UnicodeString bracketReference = reference.withoutFeaturingBracket(text);
  check(bracket == bracketReference, "featuring bracket", visible(bracket), visible(bracketReference));
  const UnicodeString trailing = withoutFeaturingTrailing(text);
  const UnicodeString trailingReference = reference.withoutFeaturingTrailing(text);
  check(trailing == trailingReference, "featuring trailing", visible(trailing), visible(trailingReference));
  const std::vector<ParentheticalMatch> groups = parentheticalMatches(text);
  const std::vector<ParentheticalMatch> groupsReference = reference.parentheticalMatches(text);
  check(groups == groupsReference, "parenthetical", visible(groups), visible(groupsReference));
  const bool year = matchesYearRemaster(text);
  const bool yearReference = reference.matchesYearRemaster(text);
  check(year == yearReference, "year remaster", year ? "match" : "none", yearReference ? "match" : "none");
  const bool suffix = findsYearInSuffix(text);
  const bool suffixReference = reference.findsYearInSuffix(text);
  check(suffix == suffixReference, "year in suffix", suffix ? "match" : "none",
        suffixReference ? "match" : "none");
  return agrees;
}

UnicodeString repeated(const UnicodeString& fragment, int times) {
  UnicodeString out;
  for (int i = 0; i < times; ++i)
    out += fragment;
  return out;
}

TEST(TitlePatterns, ScansAgreeWithThePatternsOnTrickyTexts) {
  const Reference reference;
  const std::vector<UnicodeString> texts = {
      u"",
      u"Uptown Funk (feat. Bruno Mars)",
      u"Stay [ft. Justin Bieber]",
      u"Sicko Mode ft. Drake",
      u"Empire State of Mind featuring Alicia Keys",
      u"Great Feat",
      u"Feat of Strength",
      u"Song (feat. X) (Live) [ft Y]",
      // A credit must stand as a word, "feat." ends one before a word character only.
      u"Song featured",
      u"Song feat.X",
      u"Song feat.. X",
      u"Song ft_X",
      u"Song feat\u0301 X",
      u"Song feat\u00AD X",
      u"Song feat\u200D",
      u"Song (feat\u0301 X)",
      u"Song (feature X)",
      u"Song (featuring)",
      u"Song (ft.)",
      u"Song (feat.",
      u"Song (feat. X] tail",
      u"Song ((feat. X)",
      u"Song ([feat X)",
      // Case folding: ASCII capitals fold, other letters that look alike do not.
      u"Song FEAT. X",
      u"Song FeAtUrInG X",
      u"Song \uFF26eat X",
      u"Song \uFB00eat X",
      u"Song fea\u0163 X",
      u"Song \u0130n \u017Ft \u212A",
      // The trailing credit runs to the end of the last line only.
      u"Song feat. X\n",
      u"Song feat. X\r\n",
      u"Song feat. X\n\n",
      u"Song feat. X\r",
      u"Song feat. X\n\r",
      u"Song feat. X\nmore",
      u"Song\nfeat. X",
      u"Song \n feat. X\u2028",
      u"Song feat. X\u2029",
      u"Song feat. X\u0085",
      u"Song feat. X\u000B",
      u"Song feat. X\u000C",
      u"Song\u00A0feat X",
      u"Song\u3000ft X",
      u"Song\u1680feat X",
      u"Song\u200Bfeat X",
      u"feat X",
      u" feat",
      // Brackets and groups.
      u"()",
      u"(])",
      u"( )",
      u"((x)",
      u"[x)(y]",
      u"Song (Live) (Remastered)",
      u"Song  \t (Live)",
      u"Song (\U0001F600)",
      u"(a(b(c)",
      u"Song (x",
      // Years.
      u"1999",
      u"1999 remaster",
      u"1999 remastered 2009",
      u"1999remaster",
      u"1999 Remaster",
      u"1999\nremaster",
      u"1999 remaster\n",
      u"1999 remaster\nmore",
      u"1999 remaster\r\n",
      u"1999\n",
      u"1999\r\n",
      u"1999\n\n",
      u"19999",
      u"\u0661\u0669\u0669\u0669",
      u"\U0001D7D9\U0001D7E1\U0001D7E1\U0001D7E1",
      u"live 1999",
      u"live 1999x",
      u"live x1999",
      u"live _1999",
      u"live 2100",
      u"live 20\u0661\u0662",
      u"live \u03011999",
      u"live a\u03011999",
      u"live \u200D1999",
      u"live 1999\u0301",
      u"live 1999\u00AD",
      u"live 1999.",
      u"2011 remaster - live",
  };
  // The result can be ignored because the call has already recorded its failures; the remaining
  // texts still run.
  for (const UnicodeString& text : texts)
    agreesWithReference(reference, text);
}

TEST(TitlePatterns, ScansAgreeWithThePatternsOnLongRunsOfEveryShape) {
  const Reference reference;
  // Long enough for a backtracking matcher to show its work, short enough for it to finish.
  const int n = 600;
  // These runs make the patterns retry from many places. With 600 spaces and no credit after them,
  // \s+ starts at 600 positions and tries each shorter length, about 600 * 601 / 2 = 180300
  // attempts.
  const std::vector<UnicodeString> texts = {
      u"a" + repeated(u" ", n) + u"b",
      u"a" + repeated(u"\t", n) + u"feat b",
      u"a" + repeated(u"\u00A0", n) + u"ft.",
      u"a" + repeated(u"\u3000", n) + u"(feat b",
      u"a" + repeated(u"\n", n) + u"featuring b",
      u"a" + repeated(u"\r\n", n) + u"feat",
      repeated(u"(", n),
      repeated(u"[", n) + u"]",
      repeated(u"(feat ", n),
      repeated(u"(feat ", n) + u")",
      repeated(u"feat ", n),
      repeated(u" feat", n) + u"\n",
      repeated(u"feat feat\n", n),
      repeated(u"19", n),
      repeated(u"1999 ", n),
      repeated(u"1999\u0301", n) + u" 2001",
      repeated(u"\u0301", n) + u"1999",
      repeated(u" & ", n),
      repeated(u" - topic", n),
      repeated(u"( )", n),
      repeated(u" (x)", n),
  };
  for (const UnicodeString& text : texts)
    agreesWithReference(reference, text);
}

TEST(TitlePatterns, ScansAgreeWithThePatternsOnGeneratedTexts) {
  const Reference reference;
  // Fragments the patterns care about, and neighbours of them: white space of every kind and line
  // terminators, brackets, the credit words in several cases and with their dots, digits of several
  // scripts, marks and format characters, and letters with unusual case folds.
  const std::vector<UnicodeString> fragments = {
      u" ",      u"\t",     u"\n",     u"\r",         u"\r\n",      u"\u000B",    u"\u000C",     u"\u0085",
      u"\u00A0", u"\u1680", u"\u2003", u"\u2028",     u"\u2029",    u"\u202F",    u"\u205F",     u"\u3000",
      u"\u200B", u"(",      u"[",      u")",          u"]",         u"feat",      u"FEAT",       u"Feat",
      u"feat.",  u"ft",     u"Ft.",    u"fT",         u"featuring", u"FEATURING", u"featur",     u"f",
      u"t",      u"e",      u".",      u"..",         u"1",         u"2",         u"9",          u"0",
      u"19",     u"20",     u"1999",   u"2024",       u"\u0661",    u"\u0966",    u"\U0001D7D9", u"x",
      u"A",      u"_",      u"-",      u"'",          u"\u0301",    u"\u0316",    u"\u200C",     u"\u200D",
      u"\u00AD", u"\uFE0F", u"\u017F", u"\u212A",     u"\u0130",    u"\u0131",    u"\u00DF",     u"\uFB00",
      u"\uFB01", u"\uFB05", u"\uFF26", u"\U0001F600", u"remaster",  u"Remaster",  u" remaster",  u"&",
  };
  // The engine yields the same numbers everywhere, but how a distribution maps them is left to the
  // standard library, so a failing round repeats reliably only with the same library.
  std::mt19937 random(91);
  // Both bounds of the distribution are inclusive, hence the minus one. The length below may be 0,
  // which yields the empty text.
  std::uniform_int_distribution<std::size_t> fragmentOf(0, fragments.size() - 1);
  std::uniform_int_distribution<int> lengthOf(0, 24);
  int disagreements = 0;
  // Stops after 20 differing texts, so that one broken scan does not fill the log with thousands
  // of reports.
  for (int round = 0; round < 40000 && disagreements < 20; ++round) {
    UnicodeString text;
    const int length = lengthOf(random);
    for (int i = 0; i < length; ++i)
      text += fragments[fragmentOf(random)];
    if (!agreesWithReference(reference, text)) ++disagreements;
  }
}

}  // namespace MERVANE_TEST_FILE_ID
