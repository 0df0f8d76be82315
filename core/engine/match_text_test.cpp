/*
 * Pins the results of the text normalisations and similarity measures, and checks the quick
 * implementations against slower ones written out step by step. Fixed tables hold outputs that
 * must stay as they are; they are run through the uncached functions, through TrackMatcher and
 * under a Turkish default locale. Generated texts, drawn with fixed seeds, cover combinations that
 * the tables do not name: the normalisations are compared with a recipe built on regular
 * expressions, and prepared texts with a similarity computed on the plain strings. The bound used
 * for skipping pairs is tested in one direction only, as it may let a pair through but must not
 * rule out one that reaches the threshold.
 */
#include "core/engine/match_text.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/track_matcher.h"
#include "tests/support/scoped_icu_locale.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

struct TextCase {
  std::string input;
  std::string expected;
};

// The stored match-cache keys are built from these outputs; a change to any of them orphans every key
// saved by an earlier version. Each expectation was checked by hand against the recipe before it was
// pinned. Do not update an entry to make a test pass.
const std::vector<TextCase>& frozenTitles() {
  // Built on the first call and then shared by the tests that walk it, so nothing depends on the
  // order in which global objects are initialised.
  static const std::vector<TextCase> cases = {
      // Live recordings keep their note; only edition notes go.
      {"Hotel California (Live)", "hotel california live"},
      {"Yellow - Live at Glastonbury", "yellow live at glastonbury"},
      {"Bohemian Rhapsody - Live Aid 1985", "bohemian rhapsody"},
      {"Blue Sky (Live) (Remastered)", "blue sky live"},
      // Remasters in every spelling.
      {"Paint It, Black (2011 Remaster)", "paint it black"},
      {"Here Comes the Sun - Remastered 2009", "here comes the sun"},
      {"Let It Be - 2015 Remaster", "let it be"},
      {"Fade to Black (Remastered)", "fade to black"},
      {"Whole Lotta Love [1990 Remaster]", "whole lotta love"},
      {"Don\u2019t Stop Me Now - Remastered 2011", "don t stop me now"},
      {"Song - Live - 2011 Remaster", "song"},
      // Only a space, hyphen-minus, space separates a suffix; an en dash does not.
      {"Song \u2013 2011 Remaster", "song 2011 remaster"},
      {"Song - 2100", "song 2100"},
      {"Song (20111)", "song 20111"},
      // Featuring credits, bracketed and trailing.
      {"Uptown Funk (feat. Bruno Mars)", "uptown funk"},
      {"Stay [ft. Justin Bieber]", "stay"},
      {"Sicko Mode ft. Drake", "sicko mode"},
      {"Empire State of Mind featuring Alicia Keys", "empire state of mind"},
      {"Despacito - Remix (feat. Justin Bieber)", "despacito remix"},
      {"Stay (with Justin Bieber)", "stay with justin bieber"},
      {"Great Feat", "great"},
      {"Feat of Strength", "feat of strength"},
      // Punctuation becomes a single separator; noise words outside brackets and suffixes stay.
      {"Up/Down", "up down"},
      {"Don't Stop Me Now", "don t stop me now"},
      {"Single Ladies (Put a Ring on It)", "single ladies put a ring on it"},
      {"Official Audio", "official audio"},
      // Case and diacritics.
      {"Zo\u00eb", "zoe"},
      {"Th\u00e9\u00e2tre", "theatre"},
      {"Hopp\u00edpolla", "hoppipolla"},
      {"Th\u00e9a\u0302tre", "theatre"},
      {"\u00d8", "\u00f8"},
      {"Stra\u00dfe", "strasse"},
      {"\u1e9e", "ss"},
      {"\u0130stanbul", "istanbul"},
      {"I\u015f\u0131k", "is\u0131k"},
      // Full-width letters fold their case but keep their width; full-width brackets are separators.
      {"\uff21\uff22\uff23 \uff11\uff12\uff13", "\uff41\uff42\uff43 \uff11\uff12\uff13"},
      {"Song\uff08Live\uff09", "song live"},
      // Other scripts.
      {"Группа крови", "группа крови"},
      {"Ёлка", "елка"},
      {"Μίκης Θεοδωράκης", "μικησ θεοδωρακησ"},
      {"夜に駆ける", "夜に駆ける"},
      {"봄날", "봄날"},
      {"حبيبي", "حبيبي"},
      {"שלום", "שלום"},
      {"गाना", "गाना"},
      {"เพลง", "เพลง"},
      // Emoji are separators; a keycap keeps its digit and its enclosing mark.
      {"Happy \U0001F60A", "happy"},
      {"\U0001F1EF\U0001F1F5 Tokyo", "tokyo"},
      {"Love \u2764\uFE0F You", "love you"},
      {"\U0001F525", ""},
      {"1\uFE0F\u20E3", "1\u20E3"},
      // Titles made only of noise.
      {"(Official Video)", ""},
      {"[HD]", ""},
      {"(Lyrics) [4K]", ""},
      {"", ""},
  };
  return cases;
}

// Pinned under the same rule as the titles. Some entries look odd but follow from the order of
// steps: "The&Band" is cleaned to "the and band" before the article goes, which leaves "and band",
// and "A - Topical" loses " - topic" from the middle, which joins "a" and "al".
const std::vector<TextCase>& frozenArtists() {
  static const std::vector<TextCase> cases = {
      {"The Beatles", "beatles"},
      {"THE BEATLES", "beatles"},
      {"The\u00a0Beatles", "beatles"},
      {"The The", "the"},
      {"Theory", "theory"},
      {"The&Band", "and band"},
      {"Beyonc\u00e9", "beyonce"},
      {"Beyonce\u0301", "beyonce"},
      {"Sigur R\u00f3s", "sigur ros"},
      {"Mot\u00f6rhead", "motorhead"},
      {"M\u00f6tley Cr\u00fce", "motley crue"},
      {"R\u00f8yksopp", "r\u00f8yksopp"},
      {"\u00c9dith Piaf", "edith piaf"},
      {"AC/DC", "ac dc"},
      {"Guns N' Roses", "guns n roses"},
      {"P!nk", "p nk"},
      {"will.i.am", "will i am"},
      {"Simon & Garfunkel", "simon and garfunkel"},
      {"Earth, Wind & Fire", "earth wind and fire"},
      {"Florence + The Machine", "florence the machine"},
      {"&", "and"},
      {"DJ Snake feat. Lil Jon", "dj snake"},
      {"Drake ft. Rihanna", "drake"},
      {"Artist Featuring X", "artist"},
      // The bracket pattern is not applied to artists.
      {"Ed Sheeran (feat. X)", "ed sheeran feat x"},
      {"Taylor Swift - Topic", "taylor swift"},
      {"The Weeknd - Topic", "weeknd"},
      {"Tom & Jerry - Topic feat. X", "tom and jerry"},
      // " - topic" goes wherever it stands, even inside a longer word.
      {"A - Topical", "aal"},
      {"Т.А.Т.у.", "т а т у"},
      {"Мумий Тролль", "мумии тролль"},
      {"Αλκίνος", "αλκινοσ"},
      {"방탄소년단", "방탄소년단"},
      {"ヨルシカ", "ヨルシカ"},
      {"فيروز", "فيروز"},
      {"עומר אדם", "עומר אדם"},
  };
  return cases;
}

// Token similarity written out step by step from its recipe, over the text-based character-pair measure.
double referenceTokenSimilarity(std::string_view a, std::string_view b) {
  // Compares the bytes as given and does not compose them, unlike PreparedText. Texts given to it
  // should therefore spell a character in one way throughout: "é" as one code point and as e with
  // a combining accent would be different words here.
  if (a == b) return a.empty() ? 0.0 : 1.0;
  // The set keeps each word once, whatever its number of occurrences, which matches the list
  // without repeats in PreparedText.
  auto tokens = [](std::string_view text) {
    std::set<std::string_view> out;
    std::size_t start = 0;
    // `start` may equal the size, after a final space or for an empty text. That turn adds nothing
    // and moves `start` past the end, which stops the loop.
    while (start <= text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) out.insert(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  };
  const std::set<std::string_view> ta = tokens(a);
  const std::set<std::string_view> tb = tokens(b);
  if (ta.empty() || tb.empty()) return 0.0;
  std::size_t common = 0;
  for (const std::string_view token : ta)
    common += tb.count(token);
  const double tokenScore = 2.0 * static_cast<double>(common) / static_cast<double>(ta.size() + tb.size());
  // The weights and the order of the operations repeat those of tokenSimilarity, because the
  // results are compared for exact equality and another order could round differently.
  const double blend = 0.55 * tokenScore + 0.45 * diceBigramSimilarity(a, b);
  return tokenScore <= blend ? blend : tokenScore;
}

// Words for generated texts: plain ASCII, composed Latin, other scripts, and clusters of exactly eight
// bytes (a flag, a toned thumb) and of more (a nukta and virama on one consonant, stacked accents,
// emoji sequences joined with zero-width joiners).
const std::vector<std::string>& vocabulary() {
  // Words are drawn by index modulo the size of this list, so adding, removing or moving an entry
  // changes the texts that a given seed produces, not only those that hold the entry.
  static const std::vector<std::string> words = {
      // Plain words, some of them near copies of each other.
      "blue", "sky", "skies", "mine", "night", "owls", "owl", "love", "song", "songs", "a", "aa", "b", "ab",
      "ba",
      // Other scripts with short clusters.
      "caf\u00e9", "zoe", "\u00f8", "группа", "крови", "μικησ", "夜に駆ける", "방탄소년단", "गाना", "नमस्ते",
      // Clusters of exactly eight bytes.
      "\U0001F1EF\U0001F1F5", "\U0001F44D\U0001F3FD",
      // Clusters longer than eight bytes; pairs of them share their first or their last bytes.
      "\u0915\u093c\u094d\u0937", "\u0917\u093c\u094d\u0937", "\u0b95\u0bcd\u0bb7",
      "\u0bb8\u0bcd\u0bb0\u0bc0", "e\u0301\u0302\u0303\u0304", "o\u0301\u0302\u0303\u0304",
      "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F469\u200D\U0001F466",
      "\U0001F3F3\uFE0F\u200D\U0001F308", "x\u200Dy"};
  return words;
}

// Texts made of one to four vocabulary words, each followed by a near copy (a word dropped, replaced,
// repeated or swapped), so that the pairs spread over the whole range of similarity.
std::vector<std::string> generatedTexts(std::size_t count, std::uint32_t seed) {
  // The standard fixes the numbers this generator yields for a seed. They are reduced with the
  // remainder and not with a library distribution, whose results may differ between standard
  // libraries, so a failing pair comes up again elsewhere.
  std::mt19937 random(seed);
  const std::vector<std::string>& words = vocabulary();
  auto pick = [&]() -> const std::string& { return words[random() % words.size()]; };
  std::vector<std::string> texts;
  // Each turn adds a text and its near copy, so an odd `count` gives one text more than asked for.
  while (texts.size() < count) {
    std::vector<std::string> parts;
    const std::size_t length = 1 + random() % 4;
    for (std::size_t i = 0; i < length; ++i)
      parts.push_back(pick());
    auto join = [&](const std::vector<std::string>& p) {
      std::string text;
      for (std::size_t i = 0; i < p.size(); ++i) {
        // About one gap in eight is a double space, which must not produce an empty word. The copy
        // draws its gaps again, so it can differ from its original in spacing alone.
        if (i > 0) text += random() % 8 == 0 ? "  " : " ";
        text += p[i];
      }
      return text;
    };
    texts.push_back(join(parts));
    switch (random() % 4) {
      case 0:
        // A text of a single word keeps it, and its copy is then identical. Equal pairs are wanted
        // too, as they take the first branch of the similarity.
        if (parts.size() > 1) parts.pop_back();
        break;
      case 1:
        parts[random() % parts.size()] = pick();
        break;
      case 2:
        // Repeating the first word leaves the set of distinct words unchanged, so the word score
        // is 1 while the character pairs differ.
        parts.push_back(parts.front());
        break;
      default:
        // The same words in another order: the word score is still 1, and only the pairs at the
        // joins can change.
        std::swap(parts.front(), parts.back());
        break;
    }
    texts.push_back(join(parts));
  }
  return texts;
}

// Shows where each rule stops. "Cleaner" and "Singles" go because the terms match inside words,
// while "Aftermath" keeps its "ft", which does not start a word. A bracket that is never closed is
// no note, so "Song (Deluxe" loses only the sign. In a suffix a year counts wherever it stands, as
// in "From 1999", but in brackets other words beside it save the note.
TEST(MatchTextNormalization, TitlesLoseEditionFeaturingAndYearNotes) {
  const std::vector<TextCase> cases = {
      {"Blue Sky (Remastered 2009)", "blue sky"},
      {"Blue Sky - Remastered 2009", "blue sky"},
      {"BLUE SKY", "blue sky"},
      {"Song (Live)", "song live"},
      {"Song (Live Version)", "song"},
      {"Song (Cleaner)", "song"},
      {"Song (Singles)", "song"},
      {"Song (1999)", "song"},
      {"Song [2011 Remaster]", "song"},
      {"Song - Live", "song live"},
      {"Song - From 1999", "song"},
      {"Song - Part Two", "song part two"},
      {"Song (feat. X) - Remastered", "song"},
      {"Song - Radio Edit (feat. X)", "song"},
      {"Song ft. Someone", "song"},
      {"Aftermath", "aftermath"},
      {"(Official Video)", ""},
      // Only the first separator is examined, and the cut takes everything after it.
      {"Song - Live - 2011 Remaster", "song"},
      // A bracket text of a year alone goes; a year with other words stays.
      {"Song (1999 Mix)", "song 1999 mix"},
      {"Song (Edition 12) (Live)", "song live"},
      {"Song (Deluxe", "song deluxe"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(TrackMatcher::normalizeTitle(c.input), c.expected) << c.input;
  }
}

// The article is taken off once and only when a word follows it: "the the" keeps its second word
// and "The" stays whole. The last case has extra spaces and a double hyphen, which must have
// become single spaces before the article is looked for.
TEST(MatchTextNormalization, ArtistsLoseTopicFeaturingAndALeadingThe) {
  const std::vector<TextCase> cases = {
      {"The Night Owls", "night owls"},
      {"Anna & Ben", "anna and ben"},
      {"Artist - Topic", "artist"},
      {"Mara feat. K-Dee", "mara"},
      {"the the", "the"},
      {"The", "the"},
      {"  The  Night--Owls ", "night owls"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(TrackMatcher::normalizeArtist(c.input), c.expected) << c.input;
  }
}

// The function takes the title first, but the key starts with the artist. The separator is written
// even when a side is empty: a title made only of noise leaves "the::", and two empty texts leave
// "::".
TEST(MatchTextNormalization, CanonicalKeyIsArtistThenTitle) {
  EXPECT_EQ(TrackMatcher::canonicalKey("Blue Sky - 2015 Remaster", "The Night Owls"), "night owls::blue sky");
  EXPECT_EQ(TrackMatcher::canonicalKey("(Official Video)", "The"), "the::");
  EXPECT_EQ(TrackMatcher::canonicalKey("", ""), "::");
}

TEST(MatchTextNormalization, RememberedResultsMatchFreshOnesForTitlesAndArtistsAlike) {
  // The same text normalises differently as a title and as an artist; repeated calls must keep them apart.
  for (int round = 0; round < 3; ++round) {
    for (const std::string text : {"The Night Owls", "Anna & Ben - Topic", "Blue Sky (Live Version)"}) {
      EXPECT_EQ(TrackMatcher::normalizeTitle(text), normalizeTitleUncached(text)) << text;
      EXPECT_EQ(TrackMatcher::normalizeArtist(text), normalizeArtistUncached(text)) << text;
    }
  }
  // Fixed values for one text, so that the test also fails if both normalisations came to give the
  // same answer and merely agreed with themselves.
  EXPECT_EQ(TrackMatcher::normalizeTitle("The Night Owls"), "the night owls");
  EXPECT_EQ(TrackMatcher::normalizeArtist("The Night Owls"), "night owls");
}

// Each case goes through the plain function and through TrackMatcher, so a wrong remembered result
// fails as well as a changed recipe.
TEST(MatchTextFrozenRecipe, TitleOutputsNeverChange) {
  for (const TextCase& c : frozenTitles()) {
    EXPECT_EQ(normalizeTitleUncached(c.input), c.expected) << c.input;
    EXPECT_EQ(TrackMatcher::normalizeTitle(c.input), c.expected) << c.input;
  }
}

TEST(MatchTextFrozenRecipe, ArtistOutputsNeverChange) {
  for (const TextCase& c : frozenArtists()) {
    EXPECT_EQ(normalizeArtistUncached(c.input), c.expected) << c.input;
    EXPECT_EQ(TrackMatcher::normalizeArtist(c.input), c.expected) << c.input;
  }
}

TEST(MatchTextFrozenRecipe, OutputsDoNotDependOnTheDefaultLocale) {
  const test::ScopedICULocale turkish(icu::Locale("tr", "TR"));
  for (const TextCase& c : frozenTitles())
    EXPECT_EQ(normalizeTitleUncached(c.input), c.expected) << c.input;
  for (const TextCase& c : frozenArtists())
    EXPECT_EQ(normalizeArtistUncached(c.input), c.expected) << c.input;
  EXPECT_EQ(normalizeArtistUncached("IRIS"), "iris");
}

// The normalisations as first written, with ICU's regular expressions and its in-place replacements: the
// reference that the scans and one-pass edits must agree with on every text.
class RecipeWithPatterns {
 public:
  // Takes the steps in the same order as normalizeTitleUncached: credits in brackets, trailing
  // credits, bracketed notes, then the suffix after the first dash. Both sides have to keep that
  // order, since each step sees what the one before has left.
  std::string title(std::string_view input) const {
    icu::UnicodeString text =
        replacingAll(*featuringTrailing_, replacingAll(*featuringBracket_, fold(input)));
    struct Group {
      int32_t start;
      int32_t end;
      icu::UnicodeString inside;
    };
    std::vector<Group> groups;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to `text` and does not copy it, so the string must stay unchanged until
    // the last group has been read. That is why the groups are collected first and removed
    // afterwards.
    parenthetical_->reset(text);
    while (parenthetical_->find(status) && U_SUCCESS(status))
      groups.push_back(
          {parenthetical_->start(status), parenthetical_->end(status), parenthetical_->group(1, status)});
    // Removing from the back keeps the offsets of the groups further left valid. The tested code
    // walks forwards instead and copies the kept pieces.
    for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
      const icu::UnicodeString inside = lowered(group->inside);
      if (holdsNoiseTerm(inside) || finds(*yearRemaster_, inside))
        text.remove(group->start, group->end - group->start);
    }
    const int32_t dash = text.indexOf(icu::UnicodeString(u" - "));
    if (dash >= 0) {
      const icu::UnicodeString suffix = lowered(text.tempSubString(dash + 3));
      if (holdsNoiseTerm(suffix) || finds(*yearInSuffix_, suffix)) text.truncate(dash);
    }
    return cleaned(text);
  }

  // Edits the text in place at each step, where the tested code writes the cleaned output in one
  // pass. "Anna & Ben" becomes "anna  and  ben" here, and the clean-up then collapses the double
  // spaces.
  std::string artist(std::string_view input) const {
    icu::UnicodeString text = fold(input);
    text.findAndReplace(icu::UnicodeString(u" - topic"), icu::UnicodeString());
    text = replacingAll(*featuringTrailing_, text);
    text.findAndReplace(icu::UnicodeString(u"&"), icu::UnicodeString(u" and "));
    std::string out = cleaned(text);
    if (out.starts_with("the ")) out.erase(0, 4);
    return out;
  }

 private:
  // A pattern that does not compile is reported as a failed expectation. EXPECT_TRUE can stand in
  // a function that returns a value, which the ASSERT macros cannot.
  static std::unique_ptr<icu::RegexMatcher> compile(const char16_t* pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    auto matcher = std::make_unique<icu::RegexMatcher>(icu::UnicodeString(pattern), flags, status);
    EXPECT_TRUE(U_SUCCESS(status));
    return matcher;
  }
  // Resetting gives the matcher a new text and clears the position left by the last use. The
  // replacement is empty, so every match is deleted along with any white space its pattern takes
  // in.
  static icu::UnicodeString replacingAll(icu::RegexMatcher& matcher, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    matcher.reset(text);
    return matcher.replaceAll(icu::UnicodeString(), status);
  }
  // Looks for the pattern anywhere in the text; whether the whole text has to match is up to the
  // anchors in the pattern itself.
  static bool finds(icu::RegexMatcher& matcher, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    matcher.reset(text);
    return matcher.find(status);
  }
  // Decomposes with ICU's own normaliser, where the tested code goes through toNFD. The outputs
  // must be equal, so a difference between the two decompositions shows up as a disagreement.
  static icu::UnicodeString fold(std::string_view input) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::UnicodeString decomposed = nfd->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(input.data(), static_cast<int32_t>(input.size()))),
        status);
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
      const UChar32 c = decomposed.char32At(i);
      if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    }
    return nfc->normalize(stripped.foldCase(U_FOLD_CASE_DEFAULT), status);
  }
  static icu::UnicodeString lowered(icu::UnicodeString text) { return text.toLower(icu::Locale::getRoot()); }
  // A separate copy of the list in match_text.cpp. A term changed in one of them only can make the
  // two recipes disagree on a generated text that holds it.
  static bool holdsNoiseTerm(const icu::UnicodeString& text) {
    static const std::array<const char16_t*, 25> terms = {u"remastered",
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
    for (const char16_t* term : terms) {
      if (text.indexOf(icu::UnicodeString(term)) >= 0) return true;
    }
    return false;
  }
  // Uses the clean-up of the tested code, so a change there moves both sides alike and the
  // comparison does not see it. The MatchTextClean cases pin that step by itself.
  static std::string cleaned(const icu::UnicodeString& text) {
    std::string utf8;
    return cleanAlphanumeric(text.toUTF8String(utf8));
  }

  // The word boundary after the keyword sends "feat. X" back to "feat" without its dot, as there
  // is no boundary between a dot and a space; the dot is then taken as part of the credit. The
  // match ends at the first closing bracket of either kind.
  std::unique_ptr<icu::RegexMatcher> featuringBracket_ =
      compile(uR"(\s*[\(\[](?:feat\.?|ft\.?|featuring)\b[^\)\]]*[\)\]])", UREGEX_CASE_INSENSITIVE);
  // White space must come before the keyword, so "Feat of Strength" stays while "Great Feat" loses
  // its last word. The dot does not cross a line break and the end anchor means the end of the
  // text, so a credit with more lines after it is left alone.
  std::unique_ptr<icu::RegexMatcher> featuringTrailing_ =
      compile(uR"(\s+(?:feat\.?|ft\.?|featuring)\b.*$)", UREGEX_CASE_INSENSITIVE);
  // Needs at least one character inside, so "()" is no group, and the two brackets need not be of
  // the same kind. The first capture is the text between them; the whole match also holds the
  // white space in front.
  std::unique_ptr<icu::RegexMatcher> parenthetical_ = compile(uR"(\s*[\(\[]([^\)\]]+)[\)\]])", 0);
  // Anchored at both ends: four digits alone, or followed by white space and a text that starts
  // with "remaster". The digit class takes in decimal digits of other scripts, which is why the
  // fragments include a year in Arabic-Indic digits.
  std::unique_ptr<icu::RegexMatcher> yearRemaster_ = compile(uR"(^\d{4}(\s+remaster.*)?$)", 0);
  // Finds a year inside a longer suffix, but only one that starts with 19 or 20 and stands as a
  // word of its own: "live aid 1985" has one, "2100" does not.
  std::unique_ptr<icu::RegexMatcher> yearInSuffix_ = compile(uR"(\b(19|20)\d{2}\b)", 0);
};

TEST(MatchTextFrozenRecipe, NormalisationsAgreeWithThePatternRecipeOnGeneratedTexts) {
  // Compiles its patterns once, before the loop. Its matchers are reset for each text, so one
  // object serves all rounds.
  const RecipeWithPatterns reference;
  // Fragments of titles and artists that every step of the two recipes reacts to, in several spellings.
  const std::vector<std::string> fragments = {" ",
                                              "  ",
                                              "\t",
                                              "\n",
                                              "\r\n",
                                              "\u00A0",
                                              "\u3000",
                                              "\u2028",
                                              "(",
                                              "[",
                                              ")",
                                              "]",
                                              "(",
                                              "feat",
                                              "Feat.",
                                              "FT",
                                              "ft.",
                                              "featuring",
                                              "FEATURING",
                                              "feat.\u0301",
                                              ".",
                                              "-",
                                              " - ",
                                              " - Topic",
                                              " - topic",
                                              "topic",
                                              "&",
                                              "The ",
                                              "the",
                                              "THE",
                                              "Remastered",
                                              "remaster",
                                              " Remaster",
                                              "Deluxe",
                                              "Edition",
                                              "Live",
                                              "Mono",
                                              "HD",
                                              "4K",
                                              "Official Video",
                                              "lyrics",
                                              "1999",
                                              "2011",
                                              "19",
                                              "20",
                                              "7",
                                              "\u0661\u0669\u0669\u0669",
                                              "Song",
                                              "Blue",
                                              "Sky",
                                              "x",
                                              "\u00C9",
                                              "e\u0301",
                                              "\u00DF",
                                              "\u0130",
                                              "\u017F",
                                              "\uFB00",
                                              "\uFF08",
                                              "\U0001F600",
                                              "/",
                                              ",",
                                              "'",
                                              "\u00AD",
                                              "\u200D"};
  // The seed fixes the generator's numbers, but the standard library decides how the two
  // distributions below turn them into fragments, so another library may try other texts.
  std::mt19937 random(2101);
  std::uniform_int_distribution<std::size_t> fragmentOf(0, fragments.size() - 1);
  // Zero is allowed, so the empty text is among those tried.
  std::uniform_int_distribution<int> lengthOf(0, 16);
  int disagreements = 0;
  // Stops after twenty texts with a disagreement, since one changed rule would otherwise fill the
  // log with thousands of messages.
  for (int round = 0; round < 20000 && disagreements < 20; ++round) {
    std::string text;
    // The fragments are joined without separators, so keywords also end up glued to other words,
    // split by marks or inside brackets that are never closed. Those are the places where a
    // hand-written scan and a pattern are likely to part.
    for (int i = lengthOf(random); i > 0; --i)
      text += fragments[fragmentOf(random)];
    const std::string title = normalizeTitleUncached(text);
    const std::string artist = normalizeArtistUncached(text);
    const std::string referenceTitle = reference.title(text);
    const std::string referenceArtist = reference.artist(text);
    EXPECT_EQ(title, referenceTitle) << "title \"" << text << "\"";
    EXPECT_EQ(artist, referenceArtist) << "artist \"" << text << "\"";
    // Counts texts, not failed expectations: one that differs as title and as artist counts once.
    if (title != referenceTitle || artist != referenceArtist) ++disagreements;
  }
}

// This step alone does not fold case, so "Up/Down" keeps its capitals. An underscore and a
// zero-width joiner separate words, while fractions, Roman numeral signs and digits of other
// scripts are kept. The accent typed as a separate mark comes out composed with its letter.
TEST(MatchTextClean, KeepsLettersMarksAndDigitsAndCollapsesEverythingElse) {
  const std::vector<TextCase> cases = {
      {"Up/Down", "Up Down"},
      {"  a -- b  ", "a b"},
      {"!!!", ""},
      {"", ""},
      {"a_b", "a b"},
      {"a\tb\nc", "a b c"},
      {"a\u200Db", "a b"},
      {"\u00bd \u216b \u0663", "\u00bd \u216b \u0663"},
      {"e\u0301!", "\u00e9"},
      {"\u0928\u092e\u0938\u094d\u0924\u0947", "\u0928\u092e\u0938\u094d\u0924\u0947"},
      {"\U0001F600x\U0001F600", "x"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(cleanAlphanumeric(c.input), c.expected) << c.input;
  }
}

// Repeated pairs count as often as they can be matched: "aa" has the pair once and "aaa" twice, so
// one matches and the score is 2 x 1 / (1 + 2). A space is a character like any other, so "ab" and
// "a b" share no pair. Texts without a pair score 1 when equal and 0 otherwise.
TEST(MatchTextDice, CountsAdjacentCharacterPairsAsMultisets) {
  const struct {
    std::string a;
    std::string b;
    double expected;
  } cases[] = {
      {"night", "nacht", 0.25}, {"aa", "aaa", 2.0 / 3.0},
      {"ab", "ba", 0.0},        {"a", "a", 1.0},
      {"a", "b", 0.0},          {"", "", 1.0},
      {"a", "", 0.0},           {"aaaa", "aa", 0.5},
      {"ab", "a b", 0.0},       {"blue sky", "blue skies", 0.75},
  };
  // Each case is also run with its sides swapped, as the measure must not depend on the order of
  // its arguments.
  for (const auto& c : cases) {
    EXPECT_EQ(diceBigramSimilarity(c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(diceBigramSimilarity(c.b, c.a), c.expected) << c.b << " / " << c.a;
  }
}

// The line break case guards the shortcut for ASCII texts. CR LF is one character, so each side
// has two pairs and one is shared: 2 / 4 = 0.5. Counted byte by byte, two of three pairs would
// match and the score would be 4 / 6. A flag alone has no pair, so two flags are compared as whole
// texts.
TEST(MatchTextDice, CharactersAreGraphemeClusters) {
  const struct {
    std::string a;
    std::string b;
    double expected;
  } cases[] = {
      // A combining accent belongs to its letter: one pair (x, é) against (x, e).
      {"xe\u0301", "xe", 0.0},
      // A flag is one character: pairs (a, JP), (JP, b) against (a, JP), (JP, c).
      {"a\U0001F1EF\U0001F1F5b", "a\U0001F1EF\U0001F1F5c", 0.5},
      {"\U0001F1EF\U0001F1F5", "\U0001F1EF\U0001F1F5", 1.0},
      {"\U0001F1EF\U0001F1F5", "\U0001F1EF\U0001F1F7", 0.0},
      // A family joined by zero-width joiners is one character, not five.
      {"x\U0001F468\u200D\U0001F469\u200D\U0001F467", "x\U0001F468", 0.0},
      {"x\U0001F468\u200D\U0001F469\u200D\U0001F467y", "x\U0001F468\u200D\U0001F469\u200D\U0001F467z", 0.5},
      {"a\r\nb", "a\r\nc", 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diceBigramSimilarity(c.a, c.b), c.expected) << c.a << " / " << c.b;
  }
}

TEST(MatchTextDice, CanonicallyEquivalentCharactersAreEqual) {
  // "é" composed and as e + U+0301 are the same character.
  EXPECT_EQ(diceBigramSimilarity("\u00e9", "e\u0301"), 1.0);
  // Here the accent sits in a longer word: without composing first, the last characters would
  // differ and the pairs would no longer all match.
  EXPECT_EQ(diceBigramSimilarity("caf\u00e9", "cafe\u0301"), 1.0);
  EXPECT_EQ(TrackMatcher::tokenSimilarity("caf\u00e9", "cafe\u0301"), 1.0);
}

// In "a b" against "a c" both measures give 0.5, so the blend does too. A tab does not split
// words: "a\tb" is one word, shared with "a\tb c", which has two, hence 2 / 3. Two texts of spaces
// only differ and have no words, so they score 0.
TEST(MatchTextTokenSimilarity, TakesTheLargerOfWordOverlapAndItsBlendWithCharacterPairs) {
  const struct {
    std::string a;
    std::string b;
    double expected;
  } cases[] = {
      {"hello world", "world hello", 1.0},
      {"a b", "a c", 0.5},
      {"love song", "love songs", 0.55 * 0.5 + 0.45 * 16.0 / 17.0},
      {"", "", 0.0},
      {"", "song", 0.0},
      {"song", "", 0.0},
      {"song", "song", 1.0},
      // Words count once however often they occur, and only spaces split words.
      {"a a b", "b a", 1.0},
      {"a\tb", "a\tb c", 2.0 / 3.0},
      {"  ", " ", 0.0},
      // The word score wins here (0.8 against a blend of about 0.77) ...
      {"blue sky", "blue sky mine", 0.8},
      // ... and the blend here (0.55 x 0.5 + 0.45 x 0.75).
      {"blue sky", "blue skies", 0.6125},
  };
  for (const auto& c : cases) {
    // Allows for a few units in the last place, because the expected values are written in shorter
    // forms than the sums in the code and may round differently.
    EXPECT_DOUBLE_EQ(TrackMatcher::tokenSimilarity(c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_DOUBLE_EQ(TrackMatcher::tokenSimilarity(c.b, c.a), c.expected) << c.b << " / " << c.a;
  }
}

// The text itself keeps its double space; only the list of words is sorted and freed of repeats.
// Text made only of spaces is not empty, yet has no words.
TEST(MatchTextPreparedText, KeepsDistinctWordsInOrder) {
  const PreparedText text("sky blue  sky a");
  EXPECT_EQ(text.text(), "sky blue  sky a");
  ASSERT_EQ(text.tokenCount(), 3u);
  EXPECT_EQ(text.token(0), "a");
  EXPECT_EQ(text.token(1), "blue");
  EXPECT_EQ(text.token(2), "sky");
  EXPECT_TRUE(PreparedText().empty());
  EXPECT_EQ(PreparedText("   ").tokenCount(), 0u);
}

// Compares the form that takes strings and the prepared form with the written-out reference for
// every ordered pair of texts. The equality is exact: grades are compared with fixed limits, so a
// difference in the last bit could move a pair across one.
TEST(MatchTextPreparedText, SimilarityAgreesBitForBitWithTheTextForm) {
  std::vector<std::string> texts = generatedTexts(60, 20250214);
  // A text whose longest cluster has eight bytes is compared by packed pairs, one with a longer
  // cluster through its characters. Having both kinds in the list covers pairs that mix them, and
  // clusters that agree in their first or last bytes show whether any byte gets lost.
  const std::vector<std::string> handPicked = {
      // The examples above, equal texts and texts of one character.
      "", " ", "a", "b", "blue sky", "blue skies", "blue sky mine", "love song", "love songs", "a b", "a c",
      "night owls", "anna and ben",
      // Clusters of eight bytes and longer, on one side or both.
      "\U0001F1EF\U0001F1F5", "blue \U0001F1EF\U0001F1F5", "\U0001F468\u200D\U0001F469\u200D\U0001F467",
      "blue \U0001F468\u200D\U0001F469\u200D\U0001F467", "blue \U0001F468\u200D\U0001F469\u200D\U0001F466",
      "\u0915\u093c\u094d\u0937 \u0917\u093e\u0928\u093e",
      "\u0915\u093c\u094d\u0937 \u0917\u093e\u0928\u0940",
      "\u0917\u093c\u094d\u0937 \u0917\u093e\u0928\u093e", "xe\u0301\u0302\u0303\u0304y",
      "xo\u0301\u0302\u0303\u0304y"};
  texts.insert(texts.end(), handPicked.begin(), handPicked.end());
  std::vector<PreparedText> prepared;
  for (const std::string& text : texts)
    prepared.emplace_back(text);

  std::size_t checked = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = 0; j < texts.size(); ++j) {
      const double expected = referenceTokenSimilarity(texts[i], texts[j]);
      ASSERT_EQ(TrackMatcher::tokenSimilarity(texts[i], texts[j]), expected) << texts[i] << " / " << texts[j];
      ASSERT_EQ(tokenSimilarity(prepared[i], prepared[j]), expected) << texts[i] << " / " << texts[j];
      ++checked;
    }
  }
  // The generated texts alone make 60 x 60 = 3600 pairs, so this fails only if the list has shrunk
  // so far that the loops prove little.
  EXPECT_GT(checked, 1000u);
}

// Asserts one direction only: the bound may say yes to a pair that then falls short, which costs
// time, but a wrong no would change the outcome of a walk over candidates.
TEST(MatchTextPreparedText, MayReachIsNeverFalseWhenTheSimilarityReachesTheThreshold) {
  std::vector<std::string> texts = generatedTexts(50, 7);
  // The empty text and the one made of spaces take the branch that computes the exact similarity
  // instead of a bound.
  for (const std::string text : {"blue sky", "blue skies", "blue sky mine", "sky", "a", "", "  "}) {
    texts.push_back(text);
  }
  std::vector<PreparedText> prepared;
  for (const std::string& text : texts)
    prepared.emplace_back(text);

  std::size_t ruledOut = 0;
  for (const PreparedText& a : prepared) {
    for (const PreparedText& b : prepared) {
      const double similarity = tokenSimilarity(a, b);
      // Besides fixed limits, each pair is tried with its own similarity as the threshold. That is
      // the tightest case: a bound even slightly too low, from rounding for instance, would fail
      // here.
      for (const double threshold : {0.0, 0.3, 0.5, 0.65, 0.72, 0.75, 0.78, 0.82, 0.95, 1.0, similarity}) {
        if (similarity >= threshold) {
          ASSERT_TRUE(mayReachTokenSimilarity(a, b, threshold))
              << a.text() << " / " << b.text() << " reach " << similarity << " >= " << threshold;
        }
      }
      if (!mayReachTokenSimilarity(a, b, 0.72)) ++ruledOut;
    }
  }
  // The corpus must hold pairs the bound rules out, or the check above proves nothing.
  EXPECT_GT(ruledOut, 0u);
}

// Whole words are compared, so "anna" is not inside "annabel", although its letters are. Repeats
// do not matter: "anna anna" is the single word "anna". Sharing a word is not enough when each
// side also has one of its own.
TEST(MatchTextPreparedText, WordsContainedHoldsWhenOneWordSetIsInsideTheOther) {
  const struct {
    std::string a;
    std::string b;
    bool contained;
  } cases[] = {
      {"anna", "anna and ben", true}, {"ben anna", "anna ben", true},   {"anna anna", "anna ben", true},
      {"anna", "annabel", false},     {"anna ben", "anna carl", false},
  };
  // Either text may be the smaller one, so swapping the sides must give the same answer.
  for (const auto& c : cases) {
    EXPECT_EQ(wordsContained(PreparedText(c.a), PreparedText(c.b)), c.contained) << c.a << " / " << c.b;
    EXPECT_EQ(wordsContained(PreparedText(c.b), PreparedText(c.a)), c.contained) << c.b << " / " << c.a;
  }
}

}  // namespace MERVANE_TEST_FILE_ID
