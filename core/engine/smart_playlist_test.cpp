/*
 * Tests smart playlist rules one at a time, then playlists that combine them, then the
 * descriptions, the presets and the JSON form. Small builders make a rule or a song in which one
 * property matters and the rest hold neutral values, so a failing case points at one slot. Text
 * and number rules run as parameterized tables with a label for each row. The tests of combined
 * rules share a fixture whose songs cover each mix of passing and failing two rules. The JSON part
 * fixes the exact text, checks round trips and then breaks one key at a time.
 */
#include "core/engine/smart_playlist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/model/json.h"
#include "tests/support/scoped_icu_locale.h"

using namespace mervane;
using testing::ElementsAre;
using testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

using Field = SmartRuleField;
// The extremes of the number slot. Neither can be multiplied by 1000 within 64 bits, so they
// exercise the saturating conversion in duration rules.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The rule builders fill the slots by position, in the order id, field, text, number, flag,
// platform. Their shared id "r" is harmless because evaluation does not look at rule ids.
SmartPlaylistRule textRule(Field field, std::string text) {
  return SmartPlaylistRule{"r", field, std::move(text), 0, true, MusicPlatform::spotify};
}

SmartPlaylistRule numberRule(Field field, std::int64_t value) {
  return SmartPlaylistRule{"r", field, "", value, true, MusicPlatform::spotify};
}

SmartPlaylistRule flagRule(Field field, bool value) {
  return SmartPlaylistRule{"r", field, "", 0, value, MusicPlatform::spotify};
}

// Used for presentOn and missingOn, the two fields that read the platform slot.
SmartPlaylistRule platformRule(Field field, MusicPlatform platform) {
  return SmartPlaylistRule{"r", field, "", 0, true, platform};
}

// Builds a song of 200 seconds without a year, genre or platform reference. The title is derived
// from the id after the id has been moved into the song, since the parameter may be empty by then.
Track song(std::string id) {
  Track made;
  made.id = std::move(id);
  made.title = "Song " + made.id;
  made.artist = "Artist";
  made.durationMs = 200000;
  return made;
}

Track withGenre(std::string genre) {
  Track made = song("g");
  made.genre = std::move(genre);
  return made;
}

// Passing std::nullopt gives a song whose year is missing, which is different from the year 0.
Track withYear(std::optional<std::int64_t> year) {
  Track made = song("y");
  made.year = year;
  return made;
}

Track withDuration(std::int64_t durationMs) {
  Track made = song("d");
  made.durationMs = durationMs;
  return made;
}

// Accepts an empty native id on purpose, so a test can have a reference that exists but does not
// count as presence.
Track withReference(MusicPlatform platform, std::string nativeID) {
  Track made = song("p");
  PlatformTrackRef ref;
  ref.platform = platform;
  ref.nativeID = std::move(nativeID);
  made.platformRefs.insert_or_assign(platform, ref);
  return made;
}

// Reduces songs to their ids in the same order, so expectations show order and duplicates in a
// readable form.
std::vector<std::string> ids(const std::vector<Track>& tracks) {
  std::vector<std::string> out;
  for (const Track& track : tracks)
    out.push_back(track.id);
  return out;
}

// Checks the 36-character form: 32 lower-case hex digits and dashes at positions 8, 13, 18 and 23.
// It does not look at the version or variant digits.
bool isLowerCaseUUID(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // A dash position must hold a dash and any other position a digit or a letter from a to f, so
    // upper-case letters are refused.
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Each row ties a field to its stored name and its editor label, and the row number ties it to a
// place in kAllSmartRuleFields. Changing a stored name would make saved rules unreadable, while a
// label is display text.
TEST(SmartRuleField, CasesInOrderWithRawValuesAndEditorLabels) {
  struct Row {
    Field field;
    const char* raw;
    const char* label;
  };
  const std::vector<Row> rows{
      {Field::genre, "genre", "Genre contains"},
      {Field::artist, "artist", "Artist contains"},
      {Field::album, "album", "Album contains"},
      {Field::yearMin, "yearMin", "Year is at least"},
      {Field::yearMax, "yearMax", "Year is at most"},
      {Field::durationMinSeconds, "durationMinSeconds", "Duration at least (sec)"},
      {Field::durationMaxSeconds, "durationMaxSeconds", "Duration at most (sec)"},
      {Field::presentOn, "presentOn", "Available on service"},
      {Field::missingOn, "missingOn", "Missing from service"},
      {Field::isFavorite, "isFavorite", "Favorite status"},
      {Field::unmatched, "unmatched", "Unmatched in last sync"},
  };
  // Stops the test when the sizes differ, because the loop below indexes both lists with the same
  // number.
  ASSERT_EQ(kAllSmartRuleFields.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(kAllSmartRuleFields[i], rows[i].field) << i;
    EXPECT_EQ(rawValue(rows[i].field), rows[i].raw);
    EXPECT_EQ(fromRawValue<Field>(rows[i].raw), rows[i].field);
    EXPECT_EQ(displayName(rows[i].field), rows[i].label);
  }
  // Raw names are case-sensitive, and a shortened name is not accepted.
  EXPECT_EQ(fromRawValue<Field>("Genre"), std::nullopt);
  EXPECT_EQ(fromRawValue<Field>("favorite"), std::nullopt);
}

// One row of the text table: the rule's field and text, the song's value for that field, and the
// expected answer.
struct TextCase {
  const char* label;
  Field field;
  const char* ruleText;
  const char* songValue;
  bool matches;
};

// GoogleTest finds this by argument type and prints the label in place of the raw bytes of the
// row.
void PrintTo(const TextCase& c, std::ostream* out) {
  *out << c.label;
}

class SmartRuleText : public testing::TestWithParam<TextCase> {};

TEST_P(SmartRuleText, MatchesACaseInsensitiveSubstringOfItsOwnField) {
  const TextCase& c = GetParam();
  Track track = song("t");
  // The other two text fields hold the wanted text, so a rule reading the wrong field would pass.
  track.genre = track.artist = track.album = c.ruleText;
  // Replaces the value of the tested field alone. The rows that expect false are the ones that
  // reveal a mix-up: an artist rule "beatles" on "Queen" would pass if it read the genre.
  if (c.field == Field::genre) track.genre = c.songValue;
  if (c.field == Field::artist) track.artist = c.songValue;
  if (c.field == Field::album) track.album = c.songValue;
  EXPECT_EQ(textRule(c.field, c.ruleText).matches(track, {}), c.matches);
}

// The rows cover case, accents, trimming and inner spaces. Trimming affects the ends of the rule
// text alone: " \t rock\n" finds "Punk Rock", and "k r" matches across its inner space, but
// "punkrock" does not. Empty and blank rule texts pass whether or not the song has a value. The
// artist and album rows come in pairs, one that matches and one that does not.
INSTANTIATE_TEST_SUITE_P(
    SmartRuleTexts, SmartRuleText,
    testing::Values(TextCase{"CapitalisedGenre", Field::genre, "rock", "Rock", true},
                    TextCase{"GenreWithinOtherWords", Field::genre, "rock", "Punk Rock", true},
                    TextCase{"UpperCaseGenre", Field::genre, "rock", "ROCK", true},
                    TextCase{"AccentsStillCount", Field::genre, "rock", "R\u00F6ck", false},
                    TextCase{"AccentedRuleText", Field::genre, "r\u00F6ck", "Rock", false},
                    TextCase{"OtherGenre", Field::genre, "rock", "Jazz", false},
                    TextCase{"EmptyGenre", Field::genre, "rock", "", false},
                    TextCase{"RuleTextIsTrimmed", Field::genre, " \t rock\n", "Punk Rock", true},
                    TextCase{"InnerSpacesCount", Field::genre, "k r", "Punk Rock", true},
                    TextCase{"InnerSpacesMustBeThere", Field::genre, "punkrock", "Punk Rock", false},
                    TextCase{"EmptyRuleTextMatchesEmptyGenre", Field::genre, "", "", true},
                    TextCase{"BlankRuleTextMatchesEverything", Field::genre, "   \n", "Jazz", true},
                    TextCase{"ArtistRule", Field::artist, "BEATLES", "The Beatles", true},
                    TextCase{"ArtistRuleReadsTheArtist", Field::artist, "beatles", "Queen", false},
                    TextCase{"AlbumRule", Field::album, "abbey", "Abbey Road", true},
                    TextCase{"AlbumRuleReadsTheAlbum", Field::album, "abbey", "Revolver", false}),
    [](const testing::TestParamInfo<TextCase>& test) { return std::string(test.param.label); });

TEST(SmartRuleLocale, CaseInsensitivityFollowsTheUsersLocale) {
  // Turkish pairs dotless ı with I; elsewhere I pairs with i.
  const Track track = withGenre("DI\u015E M\u00DCZ\u0130K");
  {
    // Each block ends the life of its locale object before the next one is made, so the two
    // settings do not overlap.
    const test::ScopedICULocale turkish(icu::Locale("tr", "TR"));
    EXPECT_TRUE(textRule(Field::genre, "d\u0131\u015F").matches(track, {}));
  }
  {
    const test::ScopedICULocale english(icu::Locale("en", "US"));
    EXPECT_FALSE(textRule(Field::genre, "d\u0131\u015F").matches(track, {}));
    EXPECT_TRUE(textRule(Field::genre, "di\u015F").matches(track, {}));
  }
}

// One row of the number table. It carries a whole song, since the rules for years and for
// durations read different members.
struct NumberCase {
  const char* label;
  Field field;
  std::int64_t value;
  Track track;
  bool matches;
};

// Prints the label, which keeps the song's contents out of failure messages.
void PrintTo(const NumberCase& c, std::ostream* out) {
  *out << c.label;
}

class SmartRuleNumber : public testing::TestWithParam<NumberCase> {};

// The year and duration tables below both run through this body. No unmatched ids are passed
// because these rules do not consult them.
TEST_P(SmartRuleNumber, ComparesYearsAndDurationsWithoutOverflow) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(numberRule(c.field, c.value).matches(c.track, {}), c.matches);
}

// Both limits are inclusive: 2010 passes "at least 2010" and 1999 passes "at most 1999". A missing
// year is paired with the loosest limit of each kind, kMin and kMax, to show that it fails because
// it is missing and not because of the number. The year 0 is a real value and passes.
INSTANTIATE_TEST_SUITE_P(
    SmartRuleYears, SmartRuleNumber,
    testing::Values(NumberCase{"MinimumSameYear", Field::yearMin, 2010, withYear(2010), true},
                    NumberCase{"MinimumLaterYear", Field::yearMin, 2010, withYear(2024), true},
                    NumberCase{"MinimumEarlierYear", Field::yearMin, 2010, withYear(2009), false},
                    NumberCase{"MinimumWithoutYear", Field::yearMin, kMin, withYear(std::nullopt), false},
                    NumberCase{"MaximumSameYear", Field::yearMax, 1999, withYear(1999), true},
                    NumberCase{"MaximumLaterYear", Field::yearMax, 1999, withYear(2000), false},
                    NumberCase{"MaximumEarlierYear", Field::yearMax, 1999, withYear(1970), true},
                    NumberCase{"MaximumWithoutYear", Field::yearMax, kMax, withYear(std::nullopt), false},
                    NumberCase{"MaximumYearZero", Field::yearMax, 0, withYear(0), true}),
    [](const testing::TestParamInfo<NumberCase>& test) { return std::string(test.param.label); });

// Limits of 180 seconds are tested at 180000 ms and one millisecond to the wrong side. The extreme
// rows would come out differently with wrapping arithmetic: kMax times 1000 would wrap to -1000,
// and the minimum rule would accept a song it must reject. In the same way kMin times 1000 would
// wrap to 0 and reject the negative length that must pass. The last two rows sit one second beyond
// the range that converts exactly.
INSTANTIATE_TEST_SUITE_P(
    SmartRuleDurations, SmartRuleNumber,
    testing::Values(
        NumberCase{"MinimumExactly", Field::durationMinSeconds, 180, withDuration(180000), true},
        NumberCase{"MinimumOneMillisecondShort", Field::durationMinSeconds, 180, withDuration(179999), false},
        NumberCase{"MinimumZeroAcceptsMissingDuration", Field::durationMinSeconds, 0, withDuration(0), true},
        NumberCase{"MinimumNegativeAcceptsMissingDuration", Field::durationMinSeconds, -5, withDuration(0),
                   true},
        NumberCase{"MinimumOneRejectsMissingDuration", Field::durationMinSeconds, 1, withDuration(0), false},
        NumberCase{"MaximumExactly", Field::durationMaxSeconds, 180, withDuration(180000), true},
        NumberCase{"MaximumOneMillisecondOver", Field::durationMaxSeconds, 180, withDuration(180001), false},
        NumberCase{"MaximumOneMillisecond", Field::durationMaxSeconds, 180, withDuration(1), true},
        NumberCase{"MaximumRejectsMissingDuration", Field::durationMaxSeconds, 180, withDuration(0), false},
        NumberCase{"MaximumRejectsNegativeDuration", Field::durationMaxSeconds, 180, withDuration(-1000),
                   false},
        NumberCase{"MaximumZeroRejectsEverything", Field::durationMaxSeconds, 0, withDuration(1), false},
        // The largest seconds value whose milliseconds still fit is compared exactly.
        NumberCase{"MinimumAtTheLimit", Field::durationMinSeconds, kMax / 1000,
                   withDuration(kMax / 1000 * 1000), true},
        NumberCase{"MinimumAtTheLimitOneShort", Field::durationMinSeconds, kMax / 1000,
                   withDuration(kMax / 1000 * 1000 - 1), false},
        NumberCase{"MaximumAtTheLimit", Field::durationMaxSeconds, kMax / 1000,
                   withDuration(kMax / 1000 * 1000), true},
        NumberCase{"MaximumAtTheLimitOneOver", Field::durationMaxSeconds, kMax / 1000,
                   withDuration(kMax / 1000 * 1000 + 1), false},
        NumberCase{"MinimumOfLargestSecondsRejectsLongSong", Field::durationMinSeconds, kMax,
                   withDuration(kMax / 1000), false},
        NumberCase{"MinimumOfSmallestSecondsAcceptsMissingDuration", Field::durationMinSeconds, kMin,
                   withDuration(0), true},
        NumberCase{"MinimumOfSmallestSecondsAcceptsNegativeDuration", Field::durationMinSeconds, kMin,
                   withDuration(kMin / 1000), true},
        NumberCase{"MaximumOfLargestSecondsAcceptsLongestSong", Field::durationMaxSeconds, kMax,
                   withDuration(kMax), true},
        NumberCase{"MaximumOfLargestSecondsRejectsMissingDuration", Field::durationMaxSeconds, kMax,
                   withDuration(0), false},
        NumberCase{"MaximumOfSmallestSecondsRejectsShortSong", Field::durationMaxSeconds, kMin,
                   withDuration(1), false},
        NumberCase{"MinimumOfSecondsJustOverTheLimit", Field::durationMinSeconds, kMax / 1000 + 1,
                   withDuration(200000), false},
        NumberCase{"MaximumOfSecondsJustUnderTheLimit", Field::durationMaxSeconds, kMin / 1000 - 1,
                   withDuration(200000), false}),
    [](const testing::TestParamInfo<NumberCase>& test) { return std::string(test.param.label); });

// A reference alone is not enough: with an empty native id the song counts as missing from that
// platform.
TEST(SmartRulePresence, NeedsAReferenceWithANativeIdForTheRulesPlatform) {
  struct Row {
    const char* label;
    Track track;
    bool present;
  };
  const std::vector<Row> rows{
      {"NoReference", song("none"), false},
      {"ReferenceWithEmptyNativeId", withReference(MusicPlatform::tidal, ""), false},
      {"ReferenceWithNativeId", withReference(MusicPlatform::tidal, "td-1"), true},
      {"ReferenceOnAnotherPlatform", withReference(MusicPlatform::deezer, "dz-1"), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(platformRule(Field::presentOn, MusicPlatform::tidal).matches(row.track, {}), row.present)
        << row.label;
    // Asks the opposite rule about the same song, so each row proves that exactly one of the two
    // passes.
    EXPECT_EQ(platformRule(Field::missingOn, MusicPlatform::tidal).matches(row.track, {}), !row.present)
        << row.label;
  }
}

// Runs both flag fields through each pairing of wanted and actual state.
TEST(SmartRuleFlags, FavouriteAndUnmatchedRulesCompareWithTheWantedState) {
  Track favourite = song("fav");
  favourite.isFavorite = true;
  const Track plain = song("plain");
  // Holds one id that belongs to a song here and one that belongs to none, so membership must be
  // decided by the song's own id.
  const TextSet unmatched{"plain", "elsewhere"};

  EXPECT_TRUE(flagRule(Field::isFavorite, true).matches(favourite, {}));
  EXPECT_FALSE(flagRule(Field::isFavorite, true).matches(plain, {}));
  EXPECT_FALSE(flagRule(Field::isFavorite, false).matches(favourite, {}));
  EXPECT_TRUE(flagRule(Field::isFavorite, false).matches(plain, {}));

  EXPECT_TRUE(flagRule(Field::unmatched, true).matches(plain, unmatched));
  EXPECT_FALSE(flagRule(Field::unmatched, true).matches(favourite, unmatched));
  EXPECT_FALSE(flagRule(Field::unmatched, false).matches(plain, unmatched));
  EXPECT_TRUE(flagRule(Field::unmatched, false).matches(favourite, unmatched));
  // With an empty set every song counts as matched, so the rule wanting false passes and the one
  // wanting true fails.
  EXPECT_TRUE(flagRule(Field::unmatched, false).matches(plain, {}));
  EXPECT_FALSE(flagRule(Field::unmatched, true).matches(plain, {}));
}

TEST(SmartRuleSlots, OnlyTheFieldsOwnSlotIsRead) {
  // A genre rule with a number, flag and platform that would all fail if read.
  const SmartPlaylistRule genre{"r", Field::genre, "jazz", 99999, false, MusicPlatform::qobuz};
  Track track = withGenre("Jazz");
  // Makes the song a favourite, so the rule's false flag would reject it if the genre rule read
  // that slot.
  track.isFavorite = true;
  EXPECT_TRUE(genre.matches(track, {}));

  // The reverse check: the text would reject this song, which has no genre, artist match or album
  // to contain it.
  const SmartPlaylistRule year{"r", Field::yearMin, "nothing like this", 1990, false, MusicPlatform::qobuz};
  EXPECT_TRUE(year.matches(withYear(1995), {}));
}

// The id "c" appears twice and must come back twice, in its place. The run with matchAll false
// matters most, because "at least one of no rules" would by itself select nothing.
TEST(SmartPlaylistEvaluate, WithoutRulesReturnsEverySongInOrder) {
  const std::vector<Track> songs{song("c"), song("a"), song("c"), song("b")};
  for (const bool matchAll : {true, false}) {
    const SmartPlaylist smart{"s", "All", matchAll, {}};
    EXPECT_THAT(ids(smart.evaluate(songs, {})), ElementsAre("c", "a", "c", "b")) << matchAll;
  }
}

// The blank text rule passes any song, so the empty result can come only from the empty input.
TEST(SmartPlaylistEvaluate, WithRulesAndNoSongsReturnsNothing) {
  for (const bool matchAll : {true, false}) {
    const SmartPlaylist smart{"s", "Any", matchAll, {textRule(Field::genre, "")}};
    // The element type is spelled out because a bare {} would fit both evaluate overloads and not
    // compile.
    EXPECT_THAT(smart.evaluate(std::vector<Track>{}, {}), IsEmpty());
    EXPECT_THAT(smart.evaluate(std::vector<const Track*>{}, {}), IsEmpty());
  }
}

// Shares five songs and a playlist of two rules, genre contains "rock" and year at least 2010,
// between the tests of the two matching modes.
class SmartPlaylistTwoRules : public testing::Test {
 protected:
  // Rock songs and songs from 2010 on, in an order the result must keep.
  static std::vector<Track> songs() {
    auto make = [](std::string id, std::string genre, std::int64_t year) {
      Track made = song(std::move(id));
      made.genre = std::move(genre);
      made.year = year;
      return made;
    };
    // The list covers the four outcomes: new-jazz passes the year rule alone, old-rock the genre
    // rule alone, new-rock both and old-jazz neither. The repeated old-rock at the end shows that
    // duplicates are kept.
    return {make("new-jazz", "Jazz", 2015), make("old-rock", "Rock", 1975),
            make("new-rock", "Punk Rock", 2012), make("old-jazz", "Jazz", 1960),
            make("old-rock", "Rock", 1975)};
  }

  // Both modes use the same rules, so a difference in the results comes from matchAll.
  static SmartPlaylist smart(bool matchAll) {
    return SmartPlaylist{
        "s", "Two", matchAll, {textRule(Field::genre, "rock"), numberRule(Field::yearMin, 2010)}};
  }
};

// Drops old-jazz alone. The others stay in input order, not grouped by the rule that let them in.
TEST_F(SmartPlaylistTwoRules, MatchAnyKeepsSongsPassingEitherRuleInInputOrder) {
  EXPECT_THAT(ids(smart(false).evaluate(songs(), {})),
              ElementsAre("new-jazz", "old-rock", "new-rock", "old-rock"));
}

TEST_F(SmartPlaylistTwoRules, MatchAllKeepsOnlySongsPassingBothRules) {
  EXPECT_THAT(ids(smart(true).evaluate(songs(), {})), ElementsAre("new-rock"));
}

// Compares addresses, not contents, which proves that the overload returns the caller's own songs.
// It also tells the two equal old-rock songs apart, at positions 1 and 4.
TEST_F(SmartPlaylistTwoRules, TheSongPointerOverloadSelectsTheSameSongs) {
  // Kept in a variable because songs() builds a new list on each call, and the pointers need one
  // list that stays alive.
  const std::vector<Track> all = songs();
  std::vector<const Track*> pointers;
  for (const Track& track : all)
    pointers.push_back(&track);
  EXPECT_THAT(smart(false).evaluate(pointers, {}), ElementsAre(&all[0], &all[1], &all[2], &all[4]));
  EXPECT_THAT(smart(true).evaluate(pointers, {}), ElementsAre(&all[2]));
}

// No song reaches the year 3000, so each one gets in through the blank artist rule. The failing
// rule comes first, which shows that evaluation goes on to the next rule.
TEST_F(SmartPlaylistTwoRules, ABlankTextRuleLetsEverySongThroughWhenAnyRuleSuffices) {
  const SmartPlaylist smart{
      "s", "Blank", false, {numberRule(Field::yearMin, 3000), textRule(Field::artist, "  ")}};
  EXPECT_THAT(ids(smart.evaluate(songs(), {})),
              ElementsAre("new-jazz", "old-rock", "new-rock", "old-jazz", "old-rock"));
}

// The spaces in " jazz " and the empty album text appear between the quotes as stored. The extreme
// durations are printed in full, although matching would limit their milliseconds.
TEST(SmartRuleSummary, DescribesEachFieldInOneLine) {
  struct Row {
    SmartPlaylistRule rule;
    const char* summary;
  };
  const std::vector<Row> rows{
      {textRule(Field::genre, " jazz "), "Genre contains \u201C jazz \u201D"},
      {textRule(Field::artist, "The Beatles"), "Artist contains \u201CThe Beatles\u201D"},
      {textRule(Field::album, ""), "Album contains \u201C\u201D"},
      {numberRule(Field::yearMin, 2010), "Year \u2265 2010"},
      {numberRule(Field::yearMax, -44), "Year \u2264 -44"},
      {numberRule(Field::durationMinSeconds, 180), "Duration \u2265 180s"},
      {numberRule(Field::durationMaxSeconds, kMax), "Duration \u2264 9223372036854775807s"},
      {numberRule(Field::durationMinSeconds, kMin), "Duration \u2265 -9223372036854775808s"},
      {platformRule(Field::presentOn, MusicPlatform::youtubeMusic), "On YouTube Music"},
      {platformRule(Field::missingOn, MusicPlatform::appleMusic), "Missing on Apple Music"},
      {flagRule(Field::isFavorite, true), "Is Favorite"},
      {flagRule(Field::isFavorite, false), "Not Favorite"},
      {flagRule(Field::unmatched, true), "Unmatched in Sync"},
      {flagRule(Field::unmatched, false), "Matched in Sync"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(row.rule.summary(), row.summary);
}

// Inner double spaces stay, and a name made of tabs, line breaks or the wide space U+2003 counts
// as empty.
TEST(SmartPlaylistDisplayName, IsTheTrimmedNameOrAPlaceholder) {
  const std::vector<std::pair<std::string, std::string>> rows{
      {"  Focus \n", "Focus"},
      {"Late  Night", "Late  Night"},
      {"   ", "Untitled Smart Playlist"},
      {"\t\n\u2003", "Untitled Smart Playlist"},
      {"", "Untitled Smart Playlist"},
  };
  for (const auto& [name, shown] : rows)
    EXPECT_EQ((SmartPlaylist{"s", name, true, {}}.displayName()), shown) << name;
}

// Fixes the order, ids, names and rules of the presets, then checks in one loop what they have in
// common.
TEST(SmartPlaylistPresets, AreThreeFixedPlaylistsWithFreshRuleIds) {
  const std::vector<SmartPlaylist> presets = SmartPlaylist::builtInPresets();

  // Ends the test here if the number is wrong, since the references below index the list directly.
  // The same holds for the checks of rule counts.
  ASSERT_EQ(presets.size(), 3u);
  const SmartPlaylist& missing = presets[0];
  EXPECT_EQ(missing.id, "smart-missing-spotify");
  EXPECT_EQ(missing.name, "Missing on Spotify");
  ASSERT_EQ(missing.rules.size(), 1u);
  EXPECT_EQ(missing.rules[0].field, Field::missingOn);
  EXPECT_EQ(missing.rules[0].platformValue, MusicPlatform::spotify);

  const SmartPlaylist& electronic = presets[1];
  EXPECT_EQ(electronic.id, "smart-electronic-favs");
  EXPECT_EQ(electronic.name, "Electronic Favorites");
  ASSERT_EQ(electronic.rules.size(), 2u);
  EXPECT_EQ(electronic.rules[0].field, Field::genre);
  EXPECT_EQ(electronic.rules[0].textValue, "Electronic");
  EXPECT_EQ(electronic.rules[1].field, Field::isFavorite);
  EXPECT_TRUE(electronic.rules[1].boolValue);

  const SmartPlaylist& recent = presets[2];
  EXPECT_EQ(recent.id, "smart-2010s-plus");
  EXPECT_EQ(recent.name, "2010 and Newer");
  ASSERT_EQ(recent.rules.size(), 1u);
  EXPECT_EQ(recent.rules[0].field, Field::yearMin);
  EXPECT_EQ(recent.rules[0].intValue, 2010);

  for (const SmartPlaylist& preset : presets) {
    EXPECT_TRUE(preset.matchAll) << preset.id;
    for (const SmartPlaylistRule& rule : preset.rules) {
      EXPECT_TRUE(isLowerCaseUUID(rule.id)) << rule.id;
      // The slots the rule does not use hold the neutral values.
      if (rule.field != Field::genre) {
        EXPECT_EQ(rule.textValue, "") << rule.id;
      }
      // The year rule is the one preset rule that sets a number; a stray value in another rule
      // would not change its matches but would be saved with it.
      if (rule.field != Field::yearMin) {
        EXPECT_EQ(rule.intValue, 0) << rule.id;
      }
      EXPECT_TRUE(rule.boolValue) << rule.id;
      EXPECT_EQ(rule.platformValue, MusicPlatform::spotify) << rule.id;
    }
  }
}

// Compares two calls rule by rule and then counts the distinct rule ids across both.
TEST(SmartPlaylistPresets, EachCallMakesNewRuleIdsButKeepsThePlaylistIdsAndNames) {
  const std::vector<SmartPlaylist> first = SmartPlaylist::builtInPresets();
  const std::vector<SmartPlaylist> second = SmartPlaylist::builtInPresets();

  ASSERT_EQ(first.size(), second.size());
  std::set<std::string> ruleIDs;
  std::size_t ruleCount = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].id, second[i].id);
    EXPECT_EQ(first[i].name, second[i].name);
    ASSERT_EQ(first[i].rules.size(), second[i].rules.size());
    for (std::size_t r = 0; r < first[i].rules.size(); ++r) {
      // Takes over the id of the first rule, so the comparison covers every other member and would
      // also cover one added later.
      SmartPlaylistRule sameApartFromId = second[i].rules[r];
      sameApartFromId.id = first[i].rules[r].id;
      EXPECT_EQ(first[i].rules[r], sameApartFromId);
      ruleIDs.insert(first[i].rules[r].id);
      ruleIDs.insert(second[i].rules[r].id);
      ruleCount += 2;
    }
  }
  // Each call yields four rules, so eight ids go into the set. A smaller set would mean that an id
  // was used twice, within one call or across both.
  EXPECT_EQ(ruleIDs.size(), ruleCount);
}

// The whole text is compared, so key order counts as well as values. Accented letters and curly
// quotes are written as they are, without escapes, and the spaces around the name " Mine " are
// kept.
TEST(SmartPlaylistJSON, WritesEveryKeyInOrder) {
  const SmartPlaylistRule rule{"8f0c-rule", Field::durationMaxSeconds,  "Caf\u00E9 \u201Cx\u201D", -42,
                               false,       MusicPlatform::youtubeMusic};
  EXPECT_EQ(JSON::encode(rule, false),
            "{\"boolValue\":false,\"field\":\"durationMaxSeconds\",\"id\":\"8f0c-rule\",\"intValue\":-42,"
            "\"platformValue\":\"youtubeMusic\",\"textValue\":\"Caf\u00E9 \u201Cx\u201D\"}");

  const SmartPlaylist smart{"sp-1", " Mine ", false, {flagRule(Field::isFavorite, true)}};
  EXPECT_EQ(
      JSON::encode(smart, false),
      "{\"id\":\"sp-1\",\"matchAll\":false,\"name\":\" Mine \",\"rules\":[{\"boolValue\":true,\"field\":"
      "\"isFavorite\",\"id\":\"r\",\"intValue\":0,\"platformValue\":\"spotify\",\"textValue\":\"\"}]}");
}

// The rules include padded text, both integer extremes and a false flag, so trimming, a loss of
// digits or a default put in place of a stored value would show up. Rules are read back from both
// layouts that the encoder offers.
TEST(SmartPlaylistJSON, RoundTripsRulesAndPlaylists) {
  const std::vector<SmartPlaylistRule> rules{
      textRule(Field::genre, " jazz "), numberRule(Field::durationMinSeconds, kMin),
      numberRule(Field::durationMaxSeconds, kMax), platformRule(Field::missingOn, MusicPlatform::deezer),
      flagRule(Field::unmatched, false)};
  for (const SmartPlaylistRule& rule : rules) {
    EXPECT_EQ(JSON::decode<SmartPlaylistRule>(JSON::encode(rule, false)), rule) << rule.summary();
    EXPECT_EQ(JSON::decode<SmartPlaylistRule>(JSON::encode(rule, true)), rule) << rule.summary();
  }
  const SmartPlaylist smart{"sp-1", "  Mixed\n", false, rules};
  EXPECT_EQ(JSON::decode<SmartPlaylist>(JSON::encode(smart, false)), smart);
  for (const SmartPlaylist& preset : SmartPlaylist::builtInPresets()) {
    EXPECT_EQ(JSON::decode<SmartPlaylist>(JSON::encode(preset, false)), preset) << preset.id;
  }
  // An empty name and an empty rule list are valid stored values; the placeholder name must not be
  // saved.
  const SmartPlaylist empty{"sp-2", "", true, {}};
  EXPECT_EQ(JSON::decode<SmartPlaylist>(JSON::encode(empty, false)), empty);
}

// Reads the complete text first, so each broken variant can fail only because of its own change.
TEST(SmartPlaylistJSON, RejectsARuleWithAMissingOrMistypedKey) {
  const std::string complete =
      R"({"boolValue":true,"field":"genre","id":"r","intValue":5,"platformValue":"tidal","textValue":"x"})";
  EXPECT_EQ(JSON::decode<SmartPlaylistRule>(complete),
            (SmartPlaylistRule{"r", Field::genre, "x", 5, true, MusicPlatform::tidal}));

  // The first six texts each drop one key. The next four give a null or a value of the wrong type,
  // then two use names in the wrong case, "Genre" and "Tidal", and the last is an array where an
  // object is expected.
  const std::vector<std::string> broken{
      R"({"field":"genre","id":"r","intValue":5,"platformValue":"tidal","textValue":"x"})",
      R"({"boolValue":true,"id":"r","intValue":5,"platformValue":"tidal","textValue":"x"})",
      R"({"boolValue":true,"field":"genre","intValue":5,"platformValue":"tidal","textValue":"x"})",
      R"({"boolValue":true,"field":"genre","id":"r","platformValue":"tidal","textValue":"x"})",
      R"({"boolValue":true,"field":"genre","id":"r","intValue":5,"textValue":"x"})",
      R"({"boolValue":true,"field":"genre","id":"r","intValue":5,"platformValue":"tidal"})",
      R"({"boolValue":null,"field":"genre","id":"r","intValue":5,"platformValue":"tidal","textValue":"x"})",
      R"({"boolValue":"true","field":"genre","id":"r","intValue":5,"platformValue":"tidal","textValue":"x"})",
      R"({"boolValue":true,"field":"genre","id":"r","intValue":"5","platformValue":"tidal","textValue":"x"})",
      R"({"boolValue":true,"field":"genre","id":"r","intValue":5,"platformValue":"tidal","textValue":7})",
      R"({"boolValue":true,"field":"Genre","id":"r","intValue":5,"platformValue":"tidal","textValue":"x"})",
      R"({"boolValue":true,"field":"genre","id":"r","intValue":5,"platformValue":"Tidal","textValue":"x"})",
      R"(["boolValue",true])",
  };
  for (const std::string& json : broken) {
    EXPECT_THROW(JSON::decode<SmartPlaylistRule>(json), JsonDecodeError) << json;
  }
}

// The rule texts are first shown to work inside a playlist, and then the playlist's four keys are
// dropped in turn.
TEST(SmartPlaylistJSON, RejectsAPlaylistWithAMissingKeyOrABrokenRule) {
  const std::string rule =
      R"({"boolValue":true,"field":"genre","id":"r","intValue":5,"platformValue":"tidal","textValue":"x"})";
  const std::string badRule =
      R"({"field":"genre","id":"r","intValue":5,"platformValue":"tidal","textValue":"x"})";
  EXPECT_NO_THROW(
      JSON::decode<SmartPlaylist>(R"({"id":"s","matchAll":true,"name":"n","rules":[)" + rule + "]}"));

  // In the last text a good rule stands before a bad one, and reading must still fail as a whole
  // instead of keeping the rules that could be read.
  const std::vector<std::string> broken{
      R"({"matchAll":true,"name":"n","rules":[]})",
      R"({"id":"s","name":"n","rules":[]})",
      R"({"id":"s","matchAll":true,"rules":[]})",
      R"({"id":"s","matchAll":true,"name":"n"})",
      R"({"id":"s","matchAll":true,"name":"n","rules":[)" + rule + "," + badRule + "]}",
  };
  for (const std::string& json : broken) {
    EXPECT_THROW(JSON::decode<SmartPlaylist>(json), JsonDecodeError) << json;
  }
}

}  // namespace MERVANE_TEST_FILE_ID
