/*
 * Builds small libraries of songs, runs TrackMatcher::duplicateGroups over them and compares the
 * groups it reports with literal expectations. Song supplies tracks that agree on all but their id
 * until a test changes a field, groupsOf runs the matcher, and membersOf reduces the result where
 * only membership matters. The first two tests exercise DuplicateGroup by itself, without a
 * library. Ids and reasons are compared as exact text, so a change to their wording or to the
 * default song shows up in many tests at once.
 */
#include "core/engine/duplicate_group.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/track_matcher.h"
#include "core/model/music_library.h"
#include "core/model/track.h"

using namespace mervane;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

namespace MERVANE_TEST_FILE_ID {

// In milliseconds: lengths of 200000 and 210000 still join, 200000 and 210001 do not.
constexpr std::int64_t kTolerance = 10000;
// Expected ids are built from this, so it has to change together with the title and artist that
// Song sets.
constexpr std::string_view kKey = "night owls::blue sky";  // canonical key of the default song

// A library song with a fixed artist, title and album unless told otherwise.
class Song {
 public:
  // Two songs built from ids alone share title, artist, album and length, so they are already
  // copies. A test then changes just the fields its rule is about.
  explicit Song(std::string id) {
    track_.id = std::move(id);
    track_.title = "Blue Sky";
    track_.artist = "The Night Owls";
    track_.album = "Album";
    track_.durationMs = 200000;
    track_.inLibrary = true;
  }

  Song& title(std::string value) { return set(&Track::title, std::move(value)); }
  Song& artist(std::string value) { return set(&Track::artist, std::move(value)); }
  Song& album(std::string value) { return set(&Track::album, std::move(value)); }
  Song& duration(std::int64_t ms) { return set(&Track::durationMs, ms); }
  Song& isrc(std::string value) { return set(&Track::isrc, std::optional<std::string>(std::move(value))); }
  Song& favorite() { return set(&Track::isFavorite, true); }
  Song& outsideLibrary() { return set(&Track::inLibrary, false); }
  // Only the order of the values matters to the tests. A song on which this is not called counts
  // as undated.
  Song& added(std::int64_t seconds) {
    return set(&Track::dateAdded, std::optional<Date>(Date{std::chrono::seconds{seconds}}));
  }
  // The native id is derived from the song's id, so different songs never share one: "z" holds
  // "z-native" on each platform given. That leaves the number of references as the only thing
  // these add to a comparison.
  Song& refs(std::initializer_list<MusicPlatform> platforms) {
    for (const MusicPlatform platform : platforms) {
      PlatformTrackRef ref;
      ref.platform = platform;
      ref.nativeID = track_.id + "-native";
      track_.platformRefs[platform] = ref;
    }
    return *this;
  }

  // Implicit, so that a builder stands in for a Track in library lists.
  operator Track() const { return track_; }

 private:
  // T is deduced from both the field and the value, and the two must agree. That is why isrc() and
  // added() wrap their value in std::optional before the call; a bare string for an optional field
  // would not compile.
  template <class T>
  Song& set(T Track::*field, T value) {
    track_.*field = std::move(value);
    return *this;
  }

  Track track_;
};

// Takes plain tracks so that tests can pass Song builders in braces, each converting to a Track.
// The tolerance matters only to tests that vary lengths.
std::vector<DuplicateGroup> groupsOf(std::vector<Track> tracks, std::int64_t toleranceMs = kTolerance) {
  return TrackMatcher::duplicateGroups(MusicLibrary{std::move(tracks), {}}, toleranceMs);
}

// Drops id, kept song and reason but keeps the order inside each group, so a comparison still
// checks the preference order.
std::vector<std::vector<std::string>> membersOf(const std::vector<DuplicateGroup>& groups) {
  std::vector<std::vector<std::string>> members;
  for (const DuplicateGroup& group : groups)
    members.push_back(group.trackIDs);
  return members;
}

TEST(DuplicateGroup, ExtraIDsAreTheMembersOtherThanTheKeptSongInOrder) {
  // The kept song is neither first nor unique here, so both "a" entries must go by value, not by
  // position, while "c" stays ahead of "b".
  const DuplicateGroup group{"g", "a", {"c", "a", "b", "a"}, "why", DuplicateKind::sameAlbum};
  EXPECT_THAT(group.extraIDs(), ElementsAre("c", "b"));
}

TEST(DuplicateGroup, KeepingAnotherMemberChangesOnlyTheKeptSong) {
  const DuplicateGroup group{"g", "a", {"a", "b", "c"}, "why", DuplicateKind::crossAlbum};

  // No id, an id that is not a member, the song already kept and an empty id each have to give
  // back an equal group.
  for (const std::optional<std::string>& unchanged :
       {std::optional<std::string>(), std::optional<std::string>("z"), std::optional<std::string>("a"),
        std::optional<std::string>("")}) {
    SCOPED_TRACE(unchanged.value_or("<none>"));
    EXPECT_EQ(group.keeping(unchanged), group);
  }

  const DuplicateGroup kept = group.keeping("b");
  // The member list keeps its order, so after a change of mind the kept song need not be first.
  // Code that wants it must read keepID, not the front of trackIDs.
  EXPECT_EQ(kept, (DuplicateGroup{"g", "b", {"a", "b", "c"}, "why", DuplicateKind::crossAlbum}));
  EXPECT_THAT(kept.extraIDs(), ElementsAre("a", "c"));
  // Switching back restores an equal group, so a choice can be undone without rebuilding.
  EXPECT_EQ(kept.keeping("a"), group);
}

TEST(DuplicateGroups, NothingToReportWithoutTwoMatchingLibrarySongs) {
  // Each case lacks something a group needs: a second song, membership of the library, or a shared
  // key or ISRC. The last one also gives the songs different titles, because the same title would
  // join them by key.
  const std::vector<std::pair<std::string, std::vector<Track>>> cases = {
      {"empty library", {}},
      {"one song", {Song("a")}},
      {"copy outside the library", {Song("a"), Song("b").outsideLibrary()}},
      {"distinct songs", {Song("a"), Song("b").title("Red Sky"), Song("c").artist("Day Larks")}},
      {"distinct ISRCs", {Song("a").title("One").isrc("AA1"), Song("b").title("Two").isrc("AA2")}},
  };
  for (const auto& [name, tracks] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THAT(groupsOf(tracks), IsEmpty());
  }
}

TEST(DuplicateGroups, SongsOutsideTheLibraryDoNotBridgeOthers) {
  // Were b a candidate, its ISRC would tie it to a and its key to c.
  EXPECT_THAT(groupsOf({Song("a").title("One").isrc("AA1"),
                        Song("b").title("Two").isrc("AA1").outsideLibrary(), Song("c").title("Two")}),
              IsEmpty());
}

TEST(DuplicateGroups, CopiesInOneAlbumFormOneSameAlbumGroup) {
  // "BLUE SKY (Remastered)" normalises to the same title as "Blue Sky", while x has a key of its
  // own and stays out. With all preferences tied, the smaller id leads, so a comes before b
  // although b was added first.
  const auto groups =
      groupsOf({Song("b"), Song("x").title("Other Song"), Song("a").title("BLUE SKY (Remastered)")});
  EXPECT_THAT(groups, ElementsAre(DuplicateGroup{"same::" + std::string(kKey) + "::album",
                                                 "a",
                                                 {"a", "b"},
                                                 "Same album, artist, and title",
                                                 DuplicateKind::sameAlbum}));
}

TEST(DuplicateGroups, SharedISRCJoinsRegardlessOfTitleAlbumDurationAndLetterCase) {
  // The lengths are 300000 ms apart, thirty times the tolerance, and title and artist differ too.
  // Only the ISRC, equal once case is ignored, can join this pair.
  const Track first = Song("a").title("First Title").duration(100000).isrc("gbxyz0000001");
  const Track second =
      Song("b").title("Second Title").artist("Someone Else").duration(400000).isrc("GBXYZ0000001");

  // Moving one copy to another album turns the same pair into a cross-album group, whose id has no
  // album part.
  Track secondElsewhere = second;
  secondElsewhere.album = "Another Album";
  EXPECT_THAT(groupsOf({first, secondElsewhere}),
              ElementsAre(DuplicateGroup{"cross::night owls::first title",
                                         "a",
                                         {"a", "b"},
                                         "Same ISRC (gbxyz0000001) across albums",
                                         DuplicateKind::crossAlbum}));

  // The input order is reversed here, yet id and reason still come from a, the head. The ISRC is
  // quoted in the head's own spelling, lower case, not in the form used for comparing.
  EXPECT_THAT(groupsOf({second, first}), ElementsAre(DuplicateGroup{"same::night owls::first title::album",
                                                                    "a",
                                                                    {"a", "b"},
                                                                    "Same album & ISRC (gbxyz0000001)",
                                                                    DuplicateKind::sameAlbum}));
}

TEST(DuplicateGroups, EmptyISRCJoinsNothingButCountsAsAnISRC) {
  // The titles differ, so an empty ISRC treated as a shared value would be the only thing able to
  // join these two.
  EXPECT_THAT(groupsOf({Song("a").title("One").isrc(""), Song("b").title("Two").isrc("")}), IsEmpty());

  // Joined by key; b wins on holding an ISRC, even an empty one, and names it.
  EXPECT_THAT(groupsOf({Song("a"), Song("b").isrc("")}),
              ElementsAre(DuplicateGroup{"same::" + std::string(kKey) + "::album",
                                         "b",
                                         {"b", "a"},
                                         "Same album & ISRC ()",
                                         DuplicateKind::sameAlbum}));
}

TEST(DuplicateGroups, KeyJoinsRespectTheDurationToleranceTransitively) {
  struct Case {
    std::string name;
    std::vector<std::int64_t> durations;  // song ids "s0", "s1", ... in this order
    std::int64_t toleranceMs;
    // Inner lists are in preference order, which here is id order since the songs differ only in
    // length. The order of the outer list is not checked.
    std::vector<std::vector<std::string>> sets;
  };
  // In the chain, s0 and s1 are 20000 ms apart but s2 at 210000 is within reach of both, so all
  // three join. With a tolerance of -1 even a difference of 0 is too large, and only an unset
  // length can link songs. The extreme lengths differ by more than 64 signed bits can hold; a
  // wrapped difference would look small and join them.
  const std::vector<Case> cases = {
      {"difference equal to the tolerance", {200000, 210000}, kTolerance, {{"s0", "s1"}}},
      {"one millisecond more", {200000, 210001}, kTolerance, {}},
      {"unset length agrees with any", {0, 999999}, kTolerance, {{"s0", "s1"}}},
      {"unset length bridges two far apart", {200000, 210001, 0}, kTolerance, {{"s0", "s1", "s2"}}},
      {"chain of close lengths", {200000, 220000, 210000}, kTolerance, {{"s0", "s1", "s2"}}},
      {"two separate clusters", {300000, 100000, 305000, 104000}, kTolerance, {{"s0", "s2"}, {"s1", "s3"}}},
      {"tolerance is not raised to a minimum", {200000, 200500}, 0, {}},
      {"zero tolerance joins equal lengths", {200000, 200000}, 0, {{"s0", "s1"}}},
      {"negative tolerance keeps known lengths apart", {200000, 200000, 0}, -1, {{"s0", "s1", "s2"}}},
      {"negative tolerance without an unset length", {200000, 200000}, -1, {}},
      {"extreme lengths do not overflow", {INT64_MIN, INT64_MAX}, INT64_MAX, {}},
      {"negative lengths are known lengths", {-5, 200000}, kTolerance, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Track> tracks;
    for (std::size_t i = 0; i < c.durations.size(); ++i) {
      tracks.push_back(Song("s" + std::to_string(i)).duration(c.durations[i]));
    }
    const auto groups = groupsOf(tracks, c.toleranceMs);
    EXPECT_THAT(membersOf(groups), UnorderedElementsAreArray(c.sets));
    // Title, artist and album are the same throughout, so the two separate clusters carry one and
    // the same id.
    for (const DuplicateGroup& group : groups)
      EXPECT_EQ(group.id, "same::" + std::string(kKey) + "::album");
  }
}

TEST(DuplicateGroups, KeyJoinsFormTheSameSetsAsComparingEveryPair) {
  // The fixed seed repeats the same rounds on each run, so a failing round number is enough to
  // reproduce it.
  std::mt19937 random(20240601);
  for (int round = 0; round < 200; ++round) {
    const std::size_t count = 2 + random() % 30;
    // One unset length agrees with all others and pulls the whole round into a single set.
    // Allowing it in only a quarter of the rounds leaves the rest to test real clustering.
    const bool allowUnset = round % 4 == 0;
    std::vector<std::int64_t> durations;
    for (std::size_t i = 0; i < count; ++i) {
      // Whole seconds from 180000 to 259000 ms, close enough together for chains and equal lengths
      // to be common.
      const std::int64_t duration = 180000 + static_cast<std::int64_t>(random() % 80) * 1000;
      durations.push_back(allowUnset && random() % 10 == 0 ? 0 : duration);
    }
    // 0, 3000, 6000 or 9000 ms. At 0 only equal lengths, or an unset one, join.
    const std::int64_t toleranceMs = static_cast<std::int64_t>(random() % 4) * 3000;

    // Reference: every pair compared, sets merged by label.
    std::vector<std::size_t> label(count);
    // Every song starts as a set of its own, labelled by its index.
    std::iota(label.begin(), label.end(), 0);
    for (std::size_t a = 0; a < count; ++a) {
      for (std::size_t b = a + 1; b < count; ++b) {
        // Strictly greater, so a difference equal to the tolerance still joins, and 0 stands for
        // an unset length.
        const bool apart =
            durations[a] != 0 && durations[b] != 0 && std::llabs(durations[a] - durations[b]) > toleranceMs;
        if (apart || label[a] == label[b]) continue;
        // Copied before the loop, which overwrites label[b] on its way; comparing with the live
        // value would miss later members of that set. label[a] differs from it, so it stays
        // unchanged throughout.
        const std::size_t from = label[b];
        for (std::size_t& l : label) {
          if (l == from) l = label[a];
        }
      }
    }
    std::map<std::size_t, std::vector<std::string>> byLabel;
    for (std::size_t i = 0; i < count; ++i)
      byLabel[label[i]].push_back("s" + std::to_string(i));
    std::set<std::set<std::string>> expected;
    for (const auto& [l, ids] : byLabel) {
      // A song that joined nothing forms no group, so sets of one are left out of the expectation.
      if (ids.size() >= 2) expected.emplace(ids.begin(), ids.end());
    }

    std::vector<Track> tracks;
    for (std::size_t i = 0; i < count; ++i)
      tracks.push_back(Song("s" + std::to_string(i)).duration(durations[i]));
    // Sets rather than lists, because ids compare as text: "s10" sorts before "s2", unlike the
    // index order of the reference.
    std::set<std::set<std::string>> actual;
    for (const DuplicateGroup& group : groupsOf(tracks, toleranceMs)) {
      actual.emplace(group.trackIDs.begin(), group.trackIDs.end());
    }
    ASSERT_EQ(actual, expected) << "round " << round;
  }
}

TEST(DuplicateGroups, AlbumsDifferingOnlyInCaseOrSurroundingSpaceShareABucket) {
  // Trimmed and lower-cased, a, b and c share the album "album", while d and e both come down to
  // an empty one. An empty album is a bucket like any other, and its group id simply ends in "::".
  const auto groups = groupsOf({Song("a").album("Album"), Song("b").album(" ALBUM\n"),
                                Song("c").album("album\t"), Song("d").album(""), Song("e").album("   ")});
  const std::string key(kKey);
  EXPECT_THAT(groups, ElementsAre(DuplicateGroup{"same::" + key + "::",
                                                 "d",
                                                 {"d", "e"},
                                                 "Same album, artist, and title",
                                                 DuplicateKind::sameAlbum},
                                  DuplicateGroup{"same::" + key + "::album",
                                                 "a",
                                                 {"a", "b", "c"},
                                                 "Same album, artist, and title",
                                                 DuplicateKind::sameAlbum},
                                  DuplicateGroup{"cross::" + key,
                                                 "a",
                                                 {"a", "d"},
                                                 "Same song across different albums/editions",
                                                 DuplicateKind::crossAlbum}));
}

TEST(DuplicateGroups, CrossAlbumGroupHoldsOnlyTheHeadOfEachAlbum) {
  // In album X the earliest date leads, so x2 (100) comes before x1 (300) and the undated x3. The
  // favourite y then beats x2 between the albums.
  const auto groups = groupsOf({Song("x1").album("X").added(300), Song("x2").album("X").added(100),
                                Song("x3").album("X"), Song("y").album("Y").favorite()});
  const std::string key(kKey);
  ASSERT_THAT(groups, ElementsAre(DuplicateGroup{"same::" + key + "::x",
                                                 "x2",
                                                 {"x2", "x1", "x3"},
                                                 "Same album, artist, and title",
                                                 DuplicateKind::sameAlbum},
                                  DuplicateGroup{"cross::" + key,
                                                 "y",
                                                 {"y", "x2"},
                                                 "Same song across different albums/editions",
                                                 DuplicateKind::crossAlbum}));

  // A clean-up removes every song of the set but the best one, each exactly once.
  std::vector<std::string> removed;
  for (const DuplicateGroup& group : groups) {
    for (const std::string& id : group.extraIDs())
      removed.push_back(id);
  }
  // x2 is kept by the first group but is an extra of the second, so y alone is left once both
  // groups are applied.
  EXPECT_THAT(removed, UnorderedElementsAre("x1", "x3", "x2"));
}

TEST(DuplicateGroups, ReasonNamesTheHeadsISRCOnly) {
  // f heads its bucket without an ISRC although the others were joined through theirs; the cross-album
  // group over heads f and h is named after f too.
  const auto headWithout = groupsOf({Song("f").favorite(), Song("i1").isrc("QQ1"),
                                     Song("i2").title("Completely Different").isrc("qq1"),
                                     Song("h").album("Other").title("Different Again").isrc("QQ1")});
  // f and i1 share a key, while i1, i2 and h share an ISRC, so all four are one set. It splits by
  // album into f, i1, i2 and the lone h, which therefore appears only in the cross-album group.
  EXPECT_THAT(headWithout, ElementsAre(DuplicateGroup{"same::" + std::string(kKey) + "::album",
                                                      "f",
                                                      {"f", "i1", "i2"},
                                                      "Same album, artist, and title",
                                                      DuplicateKind::sameAlbum},
                                       DuplicateGroup{"cross::" + std::string(kKey),
                                                      "f",
                                                      {"f", "h"},
                                                      "Same song across different albums/editions",
                                                      DuplicateKind::crossAlbum}));

  // Joined by key only, yet the head's ISRC is named.
  const auto headWith = groupsOf({Song("a"), Song("b").isrc("ZZ9")});
  ASSERT_EQ(headWith.size(), 1u);
  // b leads because it holds an ISRC, so the reason quotes one that a does not have.
  EXPECT_EQ(headWith[0].reason, "Same album & ISRC (ZZ9)");
}

TEST(DuplicateGroups, PreferenceOrderDecidesTheSongToKeep) {
  using P = MusicPlatform;
  struct Case {
    std::string name;
    Track preferred;  // has the larger id, so only the named rule can put it first
    Track other;
  };
  // The cases follow the order of the rules: favourite, number of references, ISRC, date, id. In
  // most of them the other song wins on a later rule, so a swapped order of rules would fail. In
  // the last one the id itself decides, so there the preferred song is a.
  const std::vector<Case> cases = {
      {"favourite over more references", Song("z").favorite(),
       Song("a").refs({P::spotify, P::tidal, P::qobuz})},
      {"more references over an ISRC", Song("z").refs({P::spotify, P::deezer}),
       Song("a").refs({P::spotify}).isrc("I")},
      {"ISRC over an earlier date", Song("z").isrc("I").added(500), Song("a").added(100)},
      {"empty ISRC over none", Song("z").isrc(""), Song("a")},
      {"earlier date", Song("z").added(100), Song("a").added(500)},
      {"dated over undated", Song("z").added(4'000'000'000), Song("a")},
      {"smaller id when all else ties", Song("a").favorite().isrc("I"), Song("b").favorite().isrc("I")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both input orders are tried, so a result that merely followed the library's order would fail
    // one of them.
    for (const auto& order :
         {std::vector<Track>{c.other, c.preferred}, std::vector<Track>{c.preferred, c.other}}) {
      const auto groups = groupsOf(order);
      // Stops the test here if there is no group, since the next lines index the first one.
      ASSERT_EQ(groups.size(), 1u);
      EXPECT_EQ(groups[0].keepID, c.preferred.id);
      EXPECT_THAT(groups[0].trackIDs, ElementsAre(c.preferred.id, c.other.id));
    }
  }
}

TEST(DuplicateGroups, SameAlbumGroupsComeFirstThenEachKindByID) {
  const auto groups =
      groupsOf({Song("c1").title("Apple").album("One"), Song("z1").title("Zebra"),
                Song("c2").title("Apple").album("Two"), Song("m1").title("Mango"), Song("z2").title("Zebra"),
                Song("m2").title("Mango"), Song("b1").title("Banana").album("One"),
                Song("b2").title("Banana").album("Two")});
  std::vector<std::string> ids;
  for (const DuplicateGroup& group : groups)
    ids.push_back(group.id);
  // Sorted by id alone, "cross::" would come before "same::"; the kind is compared first, and the
  // id only within a kind.
  EXPECT_THAT(ids, ElementsAre("same::night owls::mango::album", "same::night owls::zebra::album",
                               "cross::night owls::apple", "cross::night owls::banana"));
}

TEST(DuplicateGroups, SeparateSetsWithOneKeyMayShareAGroupID) {
  // The pairs are 200000 ms apart, so they stay two sets under one key. Each set has one song per
  // album, which leaves no same-album group.
  const auto groups =
      groupsOf({Song("a").album("X").duration(100000), Song("b").album("Y").duration(100000),
                Song("c").album("X").duration(300000), Song("d").album("Y").duration(300000)});
  EXPECT_THAT(membersOf(groups), UnorderedElementsAre(ElementsAre("a", "b"), ElementsAre("c", "d")));
  // A group id is therefore not unique, and code that looks groups up by it must allow for several
  // hits.
  for (const DuplicateGroup& group : groups)
    EXPECT_EQ(group.id, "cross::" + std::string(kKey));
}

TEST(DuplicateGroups, TitlesThatNormaliseToNothingAreNotJoinedByKey) {
  // Such titles carry no information about the song; only a shared ISRC makes them copies.
  for (const std::string title : {"(Official Video)", "", "!!!", "  [Lyric Video]  "}) {
    SCOPED_TRACE(title);
    // Guards the premise: a title that kept some text would make the checks below test something
    // else.
    ASSERT_EQ(TrackMatcher::normalizeTitle(title), "");
    // Both songs have the same key here, and it still must not join them.
    EXPECT_THAT(groupsOf({Song("a").title(title), Song("b").title(title)}), IsEmpty());
    // The empty title leaves four colons in a row in the id, between the artist and the album.
    EXPECT_THAT(groupsOf({Song("a").title(title).isrc("US1"), Song("b").title(title).isrc("us1")}),
                ElementsAre(DuplicateGroup{"same::night owls::::album",
                                           "a",
                                           {"a", "b"},
                                           "Same album & ISRC (US1)",
                                           DuplicateKind::sameAlbum}));
  }

  // Not a bridge either: c shares the ISRC with a, and b's key would match c's only as an empty title.
  EXPECT_THAT(groupsOf({Song("a").title("Real Song").isrc("US1"), Song("b").title("(Official Video)"),
                        Song("c").title("(Official Audio)").isrc("US1")}),
              ElementsAre(DuplicateGroup{"same::night owls::real song::album",
                                         "a",
                                         {"a", "c"},
                                         "Same album & ISRC (US1)",
                                         DuplicateKind::sameAlbum}));

  // An empty artist with a real title is still a key.
  EXPECT_THAT(groupsOf({Song("a").artist("").title("Lullaby"), Song("b").artist("???").title("Lullaby")}),
              ElementsAre(DuplicateGroup{"same::::lullaby::album",
                                         "a",
                                         {"a", "b"},
                                         "Same album, artist, and title",
                                         DuplicateKind::sameAlbum}));
}

}  // namespace MERVANE_TEST_FILE_ID
