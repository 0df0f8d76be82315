/*
 * Checks the visible songs by id and order against tables of query, route, filter and connected
 * platforms, then checks the folded search against a field-by-field search. The fixture supplies
 * the model, the navigator and the songs t1 to t4, of which t3 is not in the library. Each table
 * row sets all the inputs it varies, so no row depends on the one before.
 */
#include "app/navigation/window_state/visible_tracks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/model/unicode_text.h"
#include "tests/support/scoped_icu_locale.h"
#include "tests/support/window_state_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::WindowStateTest;
using Ids = std::vector<std::string>;

class VisibleTracks : public WindowStateTest {};

TEST_F(VisibleTracks, FollowQueryRouteAndPlatformFilter) {
  // The group lists t4 before t2, unlike the library order, and names an id that the index lacks;
  // this shows that group order is kept and unknown ids are skipped.
  model_.setDuplicates({group("t4", {"t4", "gone", "t2"})});
  AppState state = model_.state();
  state.smartPlaylists = {smartPlaylist("s1", "Everything")};
  model_.setState(std::move(state));

  struct Case {
    std::string label;
    std::string query;
    Route route;
    PlatformFilter filter;
    Ids expected;
  };
  // The query "a" finds all four songs on the playlist route, where the Spotify filter does not
  // apply; on All Songs the same query and filter leave t1 and t2. t3 turns up only through a
  // search or its playlist, because the library list leaves it out.
  const std::vector<Case> cases = {
      {"one space is a search", " ", Route::allSongs(), PlatformFilter::all, {"t1", "t4"}},
      {"lower-case ISRC prefix", "usabc", Route::allSongs(), PlatformFilter::all, {"t1"}},
      {"album is searched", "first alb", Route::allSongs(), PlatformFilter::all, {"t1"}},
      {"all songs leaves out songs not in the library",
       "",
       Route::allSongs(),
       PlatformFilter::all,
       {"t1", "t2", "t4"}},
      {"a search finds songs not in the library", "gamma", Route::allSongs(), PlatformFilter::all, {"t3"}},
      {"favorites", "", Route::favorites(), PlatformFilter::all, {"t1", "t4"}},
      {"filter on all songs", "", Route::allSongs(), PlatformFilter::spotify, {"t1", "t2"}},
      {"filter on favorites", "", Route::favorites(), PlatformFilter::spotify, {"t1"}},
      {"filter narrows search results on all songs",
       "a",
       Route::allSongs(),
       PlatformFilter::spotify,
       {"t1", "t2"}},
      {"filter narrows search results on favorites",
       "a",
       Route::favorites(),
       PlatformFilter::appleMusic,
       {"t4"}},
      {"search ignores the route",
       "a",
       Route::playlist("p1"),
       PlatformFilter::spotify,
       {"t1", "t2", "t3", "t4"}},
      {"search on unmatched", "beta", Route::unmatched(), PlatformFilter::all, {"t2"}},
      {"playlist order, filter ignored", "", Route::playlist("p1"), PlatformFilter::spotify, {"t3", "t1"}},
      {"unknown playlist", "", Route::playlist("nope"), PlatformFilter::all, {}},
      {"duplicates in group order, missing ids skipped, filter ignored",
       "",
       Route::duplicates(),
       PlatformFilter::tidal,
       {"t4", "t2"}},
      {"smart playlist without rules",
       "",
       Route::smartPlaylist("s1"),
       PlatformFilter::all,
       {"t1", "t2", "t4"}},
      {"unknown smart playlist", "", Route::smartPlaylist("nope"), PlatformFilter::all, {}},
      {"unmatched page", "", Route::unmatched(), PlatformFilter::all, {}},
      {"connections page", "", Route::connections(), PlatformFilter::all, {}},
  };
  for (const Case& c : cases) {
    ui_.setRoute(c.route);
    ui_.setQuery(c.query);
    ui_.setPlatformFilter(c.filter);
    // Comparing the id vectors checks the order too, so the playlist row expects t3 before t1.
    EXPECT_EQ(idsOf(visibleTracks(model_, ui_)), c.expected) << c.label;
  }
}

TEST_F(VisibleTracks, NotYetSyncedKeepsSongsMissingOnAConnectedTarget) {
  struct Case {
    std::string label;
    std::optional<MusicPlatform> master;
    std::vector<MusicPlatform> connected;
    Ids expected;
  };
  // Read together, the rows place the songs: t1 is on Tidal, so it drops out when Tidal is the
  // target; t1 and t2 are on Spotify, so only t4 remains when Spotify is the sole target. With
  // Spotify and Apple Music both as targets, each song lacks one of them and all three stay.
  const std::vector<Case> cases = {
      {"no platform connected: unfiltered", MusicPlatform::spotify, {}, {"t1", "t2", "t4"}},
      {"only the Master connected: unfiltered",
       MusicPlatform::spotify,
       {MusicPlatform::spotify},
       {"t1", "t2", "t4"}},
      {"Spotify Master, Tidal target",
       MusicPlatform::spotify,
       {MusicPlatform::spotify, MusicPlatform::tidal},
       {"t2", "t4"}},
      {"no Master: every connected platform is a target",
       std::nullopt,
       {MusicPlatform::spotify, MusicPlatform::appleMusic},
       {"t1", "t2", "t4"}},
      {"no Master, Spotify only", std::nullopt, {MusicPlatform::spotify}, {"t4"}},
  };
  // No route or query is set here, so the expectations rest on the navigator starting on All Songs
  // without a search.
  ui_.setPlatformFilter(PlatformFilter::missingOnTargets);
  for (const Case& c : cases) {
    // Drops the connections of the previous row, which would otherwise still count as targets.
    model_.setConnectionStates({});
    setMaster(c.master);
    for (const MusicPlatform platform : c.connected)
      connect({platform});
    EXPECT_EQ(idsOf(visibleTracks(model_, ui_)), c.expected) << c.label;
  }
  // A platform that is only being set up is no target.
  model_.setConnectionStates({});
  setMaster(MusicPlatform::spotify);
  // Tidal has an entry in the connection states but is not connected, so the target list stays
  // empty and nothing is filtered. Were it counted, t1 would be missing from the result.
  model_.setConnectionState(MusicPlatform::tidal, PlatformConnectionState::needsSetup("sign in"));
  EXPECT_EQ(idsOf(visibleTracks(model_, ui_)), (Ids{"t1", "t2", "t4"}));
}

// The search reads the texts the index keeps folded; it must find exactly what the locale-aware test on
// each field finds, also where folding changes lengths, composition or the dotted i.
TEST_F(VisibleTracks, SearchFindsWhatTheLocaleAwareTestFinds) {
  // The titles come in near pairs that differ in case, in sharp s against "SS", in composed
  // against combining accents, in ligatures and width, or in dotted against dotless i.
  const std::vector<std::string> titles = {
      "Straße", "STRASSE",  "İstanbul",    "ISTANBUL", "ıstanbul", "Café",     "Cafe\u0301",
      "ÉCOLE",  "École",    "\u01c5ungla", "ǆungla",   "ﬁre",      "FIRE",     "Ωμέγα",
      "ΩΜΈΓΑ",  "日本の歌", "Ｆｕｌｌ",    "full",     "Ǆ",        "i\u0307x", "Ixx"};
  MusicLibrary library;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // The remainders spread the other fields over the songs so that hits can come from each of
    // them: s0 has "Ärger", the album and the ISRC, s3 has "Ünal" and the album, and s1 has only
    // "Ünal" besides its title.
    library.tracks.push_back(Track{.id = "s" + std::to_string(i),
                                   .title = titles[i],
                                   .artist = i % 2 == 0 ? "Ärger" : "Ünal",
                                   .album = i % 3 == 0 ? "Σοφία" : "",
                                   .isrc = i % 4 == 0 ? std::optional<std::string>("tr-ab1") : std::nullopt,
                                   .inLibrary = true});
  }
  const std::vector<std::string> queries = {"strasse", "SS",  "ß",       "istanbul", "İ",    "i",     "ı",
                                            "I",       "é",   "e\u0301", "école",    "ǆ",    "Ǆ",     "fi",
                                            "ﬁ",       "ωμέ", "ΜΈΓ",     "の",       "ｆｕ", "fu",    "ärg",
                                            "ÜNAL",    "σοφ", "TR-A",    "x",        " ",    "\u0307"};
  for (const char* language : {"en", "tr"}) {
    // The locale has to be set before the index is built. The texts are then folded under the rule
    // the search sees, and the search takes its folded path.
    const test::ScopedICULocale locale{icu::Locale(language)};
    model_.setIndex(LibraryIndex(library));
    ui_.setRoute(Route::allSongs());
    ui_.setPlatformFilter(PlatformFilter::all);
    for (const std::string& query : queries) {
      // The reference result, found by testing the original fields in the index's sorted order, so
      // that the two lists can be compared element by element.
      Ids direct;
      for (const Track* track : model_.index().sortedTracks()) {
        if (localizedCaseInsensitiveContains(track->title, query) ||
            localizedCaseInsensitiveContains(track->artist, query) ||
            localizedCaseInsensitiveContains(track->album, query) ||
            (track->isrc && localizedCaseInsensitiveContains(*track->isrc, query)))
          direct.push_back(track->id);
      }
      ui_.setQuery(query);
      EXPECT_EQ(idsOf(visibleTracks(model_, ui_)), direct) << language << " " << query;
    }
  }
  // An index folded under one rule still answers correctly after the locale changes.
  const test::ScopedICULocale english{icu::Locale("en")};
  // Built while English is the default, so the texts carry the non-Turkic folding. Once the
  // Turkish locale below takes over, the rules differ and the search has to fall back to the
  // original fields.
  model_.setIndex(LibraryIndex(library));
  ui_.setQuery("i");
  const Ids underEnglish = idsOf(visibleTracks(model_, ui_));
  const test::ScopedICULocale turkish{icu::Locale("tr")};
  Ids direct;
  for (const Track* track : model_.index().sortedTracks()) {
    // The ISRC can be left out here, because "tr-ab1" contains no i of any kind.
    if (localizedCaseInsensitiveContains(track->title, "i") ||
        localizedCaseInsensitiveContains(track->artist, "i") ||
        localizedCaseInsensitiveContains(track->album, "i"))
      direct.push_back(track->id);
  }
  EXPECT_EQ(idsOf(visibleTracks(model_, ui_)), direct);
  EXPECT_NE(underEnglish, direct);
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
