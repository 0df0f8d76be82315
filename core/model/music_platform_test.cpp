/*
 * Fixes the raw values, display texts, order and JSON form of the small model types: platforms,
 * sync modes, conflict policies, match confidences and sync scopes. Expected strings are repeated
 * here as literals instead of being taken from the headers, so changing one in a header fails a
 * test. Enum lookups come in two kinds: fromRawValue answers unknown text with nullopt, while
 * JSON::decode throws JsonDecodeError. The tests share no changing state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/conflict_policy.h"
#include "core/model/json.h"
#include "core/model/match_confidence.h"
#include "core/model/music_platform.h"
#include "core/model/platform_sync_mode.h"
#include "core/model/sync_scope.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

// One platform with its four expected texts. The views point at string literals, so they stay
// valid for the whole run.
struct PlatformRow {
  MusicPlatform platform;
  std::string_view raw;
  std::string_view display;
  std::string_view code;
  std::string_view symbol;
};

// The tests that loop over these rows cover just the platforms listed, so a new platform needs a
// row here as well as a place in the fixed order test.
constexpr PlatformRow kPlatformRows[] = {
    {MusicPlatform::appleMusic, "appleMusic", "Apple Music", "AM", "music.note"},
    {MusicPlatform::spotify, "spotify", "Spotify", "SP", "dot.radiowaves.left.and.right"},
    {MusicPlatform::youtubeMusic, "youtubeMusic", "YouTube Music", "YT", "play.circle"},
    {MusicPlatform::tidal, "tidal", "Tidal", "TD", "waveform.circle"},
    {MusicPlatform::qobuz, "qobuz", "Qobuz", "QB", "hifispeaker"},
    {MusicPlatform::deezer, "deezer", "Deezer", "DZ", "equalizer"},
};

// Adds the quotes without escaping, which is enough for raw values because they contain no quotes
// or backslashes.
std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Order is checked as well as content, since code that walks the platforms relies on it.
TEST(MusicPlatform, AllCasesAreTheSixServicesInFixedOrder) {
  const std::vector<MusicPlatform> expected = {MusicPlatform::appleMusic,   MusicPlatform::spotify,
                                               MusicPlatform::youtubeMusic, MusicPlatform::tidal,
                                               MusicPlatform::qobuz,        MusicPlatform::deezer};
  // Copied into a vector so that both sides have the same type and a difference in length is
  // reported as a failure rather than a compile error.
  EXPECT_EQ(std::vector<MusicPlatform>(kAllMusicPlatforms.begin(), kAllMusicPlatforms.end()), expected);
}

TEST(MusicPlatform, EachCaseHasItsRawValueAndDisplayTexts) {
  for (const PlatformRow& row : kPlatformRows) {
    // Names the row in a failure message, as the checks below look the same for each platform.
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(rawValue(row.platform), row.raw);
    EXPECT_EQ(displayName(row.platform), row.display);
    EXPECT_EQ(shortCode(row.platform), row.code);
    EXPECT_EQ(symbolName(row.platform), row.symbol);
    // Closes the circle: the raw text must lead back to the platform it came from.
    EXPECT_EQ(fromRawValue<MusicPlatform>(row.raw), row.platform);
  }
}

TEST(MusicPlatform, RawValueLookupIsExact) {
  // Covers wrong case, a display name, spaces on either side, empty text, a mere beginning
  // ("youtube" for "youtubeMusic") and an unknown name. None is trimmed, folded or completed into
  // a match.
  for (std::string_view text : {"AppleMusic", "Apple Music", "applemusic", " appleMusic", "appleMusic ", "",
                                "Spotify", "SPOTIFY", "youtube", "demo"}) {
    EXPECT_EQ(fromRawValue<MusicPlatform>(text), std::nullopt) << text;
  }
}

TEST(MusicPlatform, JsonIsTheRawValueString) {
  for (const PlatformRow& row : kPlatformRows) {
    EXPECT_EQ(JSON::encode(row.platform, false), quoted(row.raw));
    EXPECT_EQ(JSON::decode<MusicPlatform>(quoted(row.raw)), row.platform);
  }
}

// A display name is not an accepted spelling, the number 0 is not read as the first platform, and
// null is an error rather than a missing value. A raw value wrapped in an array or used as an
// object key is refused too.
TEST(MusicPlatform, JsonRejectsDisplayNamesOtherCaseAndNonStrings) {
  for (std::string_view text : {R"("Spotify")", R"("Apple Music")", R"("SPOTIFY")", R"("")", "0", "null",
                                R"(["spotify"])", R"({"spotify":1})"}) {
    EXPECT_THROW(JSON::decode<MusicPlatform>(text), JsonDecodeError) << text;
  }
}

TEST(PlatformSyncMode, CasesRawValuesAndTexts) {
  // Asserted rather than expected, because the next two lines index the array and must not run if
  // it is shorter.
  ASSERT_EQ(kAllPlatformSyncModes.size(), 2u);
  EXPECT_EQ(kAllPlatformSyncModes[0], PlatformSyncMode::merge);
  EXPECT_EQ(kAllPlatformSyncModes[1], PlatformSyncMode::overwrite);

  EXPECT_EQ(rawValue(PlatformSyncMode::merge), "merge");
  EXPECT_EQ(rawValue(PlatformSyncMode::overwrite), "overwrite");
  EXPECT_EQ(displayName(PlatformSyncMode::merge), "Merge & Update");
  EXPECT_EQ(displayName(PlatformSyncMode::overwrite), "Wipe & Overwrite");
  EXPECT_EQ(summary(PlatformSyncMode::merge),
            "Adds missing songs, playlists, and favorites without wiping existing destination items.");
  EXPECT_EQ(
      summary(PlatformSyncMode::overwrite),
      "Clears existing destination items in the selected sync scope first, then populates a clean copy.");

  // The raw value "overwrite" is found, but "Merge" fails by its capital letter alone and "Merge &
  // Update" because it is the display name.
  EXPECT_EQ(fromRawValue<PlatformSyncMode>("overwrite"), PlatformSyncMode::overwrite);
  EXPECT_EQ(fromRawValue<PlatformSyncMode>("Merge"), std::nullopt);
  EXPECT_EQ(fromRawValue<PlatformSyncMode>("Merge & Update"), std::nullopt);
  EXPECT_EQ(JSON::decode<PlatformSyncMode>(R"("merge")"), PlatformSyncMode::merge);
  EXPECT_THROW(JSON::decode<PlatformSyncMode>(R"("Wipe & Overwrite")"), JsonDecodeError);
}

TEST(ConflictPolicy, CasesRawValuesAndTexts) {
  // The order places ask between the two automatic choices, and the comparison below fails if it
  // moves.
  const std::vector<ConflictPolicy> expected = {ConflictPolicy::preferMaster, ConflictPolicy::ask,
                                                ConflictPolicy::preferLocal};
  EXPECT_EQ(std::vector<ConflictPolicy>(kAllConflictPolicies.begin(), kAllConflictPolicies.end()), expected);

  EXPECT_EQ(rawValue(ConflictPolicy::preferMaster), "preferMaster");
  EXPECT_EQ(rawValue(ConflictPolicy::ask), "ask");
  EXPECT_EQ(rawValue(ConflictPolicy::preferLocal), "preferLocal");
  EXPECT_EQ(displayName(ConflictPolicy::preferMaster), "Master Platform Wins");
  EXPECT_EQ(displayName(ConflictPolicy::ask), "Ask Each Time");
  EXPECT_EQ(displayName(ConflictPolicy::preferLocal), "Prefer Mervane Library");

  // Walking the full list takes each policy through both conversions, raw value and JSON, and
  // back.
  for (ConflictPolicy policy : kAllConflictPolicies) {
    EXPECT_EQ(fromRawValue<ConflictPolicy>(rawValue(policy)), policy);
    EXPECT_EQ(JSON::decode<ConflictPolicy>(JSON::encode(policy, false)), policy);
  }
  EXPECT_EQ(fromRawValue<ConflictPolicy>("Ask"), std::nullopt);
  EXPECT_EQ(fromRawValue<ConflictPolicy>("prefermaster"), std::nullopt);
}

// Ranks run from 4 for exactID down to 0 for unmatched and are a separate scale from the raw
// values, which are what JSON stores.
TEST(MatchConfidence, RawValuesDisplayNamesAndRanks) {
  struct Row {
    MatchConfidence confidence;
    std::string_view raw;
    std::string_view display;
    int rank;
  };
  const Row rows[] = {
      {MatchConfidence::exactID, "exactID", "Exact ID", 4},
      {MatchConfidence::isrc, "isrc", "ISRC Match", 3},
      {MatchConfidence::high, "high", "High Match", 2},
      {MatchConfidence::fuzzy, "fuzzy", "Fuzzy Match", 1},
      {MatchConfidence::unmatched, "unmatched", "Unmatched", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(rawValue(row.confidence), row.raw);
    EXPECT_EQ(displayName(row.confidence), row.display);
    EXPECT_EQ(rank(row.confidence), row.rank);
    EXPECT_EQ(fromRawValue<MatchConfidence>(row.raw), row.confidence);
    EXPECT_EQ(JSON::decode<MatchConfidence>(quoted(row.raw)), row.confidence);
  }
  EXPECT_EQ(fromRawValue<MatchConfidence>("ExactID"), std::nullopt);
  // The display name is "ISRC Match" and the raw value "isrc"; the capitals alone make this lookup
  // fail.
  EXPECT_EQ(fromRawValue<MatchConfidence>("ISRC"), std::nullopt);
  EXPECT_THROW(JSON::decode<MatchConfidence>(R"("Exact ID")"), JsonDecodeError);
  // 4 is the rank of exactID, but a rank is not a valid JSON form of a confidence.
  EXPECT_THROW(JSON::decode<MatchConfidence>("4"), JsonDecodeError);
}

// Comparisons follow strength, so a stronger match is the greater value and the usual algorithms
// can pick the best one.
TEST(MatchConfidence, StrongerConfidenceIsGreater) {
  EXPECT_GT(MatchConfidence::exactID, MatchConfidence::isrc);
  EXPECT_GT(MatchConfidence::isrc, MatchConfidence::high);
  EXPECT_GT(MatchConfidence::high, MatchConfidence::fuzzy);
  EXPECT_GT(MatchConfidence::fuzzy, MatchConfidence::unmatched);
  // For equal values the inclusive comparisons hold and the strict ones do not, which std::sort
  // needs from its ordering.
  EXPECT_TRUE(MatchConfidence::high <= MatchConfidence::high);
  EXPECT_TRUE(MatchConfidence::high >= MatchConfidence::high);
  EXPECT_FALSE(MatchConfidence::high < MatchConfidence::high);
  EXPECT_FALSE(MatchConfidence::high > MatchConfidence::high);

  // Starts out of order, with the strongest in the middle, so neither check below passes by
  // position alone.
  std::vector<MatchConfidence> confidences = {MatchConfidence::high, MatchConfidence::unmatched,
                                              MatchConfidence::exactID, MatchConfidence::fuzzy,
                                              MatchConfidence::isrc};
  EXPECT_EQ(*std::max_element(confidences.begin(), confidences.end()), MatchConfidence::exactID);
  // Sorts with the type's own less-than, so the weakest confidence comes first.
  std::sort(confidences.begin(), confidences.end());
  const std::vector<MatchConfidence> ascending = {MatchConfidence::unmatched, MatchConfidence::fuzzy,
                                                  MatchConfidence::high, MatchConfidence::isrc,
                                                  MatchConfidence::exactID};
  EXPECT_EQ(confidences, ascending);
}

TEST(SyncScope, IsEmptyOnlyWhenNoFlagIsSet) {
  EXPECT_TRUE((SyncScope{}.isEmpty()));
  // One flag is set at a time, so a check that forgot one of the three would fail on its line.
  EXPECT_FALSE((SyncScope{.libraryTracks = true}.isEmpty()));
  EXPECT_FALSE((SyncScope{.playlists = true}.isEmpty()));
  EXPECT_FALSE((SyncScope{.favorites = true}.isEmpty()));
}

TEST(SyncScope, EqualityComparesEachFlag) {
  // The playlists flag is left out and so stays false; each unequal scope below differs from this
  // one in exactly one flag.
  const SyncScope base{.libraryTracks = true, .favorites = true};
  EXPECT_EQ(base, (SyncScope{.libraryTracks = true, .favorites = true}));
  EXPECT_NE(base, (SyncScope{.favorites = true}));
  EXPECT_NE(base, (SyncScope{.libraryTracks = true, .playlists = true, .favorites = true}));
  EXPECT_NE(base, (SyncScope{.libraryTracks = true}));
}

TEST(SyncScope, JsonHasExactlyTheThreeKeysAndRoundTrips) {
  const SyncScope scope{.libraryTracks = true, .favorites = true};
  // Keys appear in alphabetical order, not in the order of the fields, and a false flag is written
  // rather than omitted.
  EXPECT_EQ(JSON::encode(scope, false), R"({"favorites":true,"libraryTracks":true,"playlists":false})");
  // Three nested loops over false and true give 2 x 2 x 2 = 8 scopes, every possible one.
  for (bool a : {false, true}) {
    for (bool b : {false, true}) {
      for (bool c : {false, true}) {
        const SyncScope s{.libraryTracks = a, .playlists = b, .favorites = c};
        EXPECT_EQ(JSON::decode<SyncScope>(JSON::encode(s, false)), s);
      }
    }
  }
}

TEST(SyncScope, JsonReadingNeedsAllThreeBooleans) {
  // The unknown key "x" is ignored, and the order of keys in the text does not matter.
  EXPECT_EQ(JSON::decode<SyncScope>(R"({"playlists":true,"favorites":false,"libraryTracks":true,"x":1})"),
            (SyncScope{.libraryTracks = true, .playlists = true}));
  // The first three texts each lack a different key: favorites, libraryTracks, then playlists. The
  // next three give favorites as null, 1 and "true", showing that other types are not converted to
  // booleans. The last has three booleans but no keys.
  for (std::string_view text : {
           R"({"libraryTracks":true,"playlists":false})",
           R"({"favorites":true,"playlists":false})",
           R"({"favorites":true,"libraryTracks":true})",
           R"({"favorites":null,"libraryTracks":true,"playlists":false})",
           R"({"favorites":1,"libraryTracks":true,"playlists":false})",
           R"({"favorites":"true","libraryTracks":true,"playlists":false})",
           R"([true,true,true])",
       }) {
    EXPECT_THROW(JSON::decode<SyncScope>(text), JsonDecodeError) << text;
  }
}

}  // namespace MERVANE_TEST_FILE_ID
