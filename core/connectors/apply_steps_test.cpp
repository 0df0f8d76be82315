/*
 * Checks the shared apply steps against an in-memory library, with lambdas standing in for the
 * catalogue search and the account read. The fixture's start makes a context bound to the
 * fixture's own matcher, library and recording handler, and each test then drives one or more
 * steps and compares the result, the cache or the recorded reports. Most behaviour is laid out as
 * tables whose rows each get a new context. The search counter and the recorded reports belong to
 * the fixture, so loops that check them must reset them for each row.
 */
#include "core/connectors/apply_steps.h"

#include "core/model/text_bounds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "tests/support/sample_records.h"

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

constexpr MusicPlatform kPlatform = MusicPlatform::tidal;
const Date kMatchedAt = sys_days{year{2025} / 3 / 4} + hours{5};

// The artist follows from the title and the length is fixed, so two songs named alike differ only
// in id. The cache test relies on this to let one song's hit serve another.
Track named(std::string id, std::string title) {
  return test::song(std::move(id), std::move(title), "Artist of " + title, 200000);
}

PlatformTrackRef refTo(std::string nativeID, MusicPlatform platform = kPlatform) {
  return test::ref(platform, std::move(nativeID), std::nullopt);
}

// Works on a copy, so one plain song can feed several table rows. The reference is filed under its
// own platform: a Deezer one is not found when the run asks for Tidal.
Track withRef(Track track, const PlatformTrackRef& ref) {
  track.platformRefs.insert_or_assign(ref.platform, ref);
  return track;
}

// Keeps the order, so comparing the ids also checks which song comes first.
std::vector<std::string> idsOf(std::span<const Track* const> tracks) {
  std::vector<std::string> ids;
  for (const Track* track : tracks)
    ids.push_back(track->id);
  return ids;
}

PlaylistSyncOp op(PlaylistSyncOp::Action action, std::vector<std::string> trackIDs) {
  PlaylistSyncOp made;
  made.action = action;
  made.trackIDs = std::move(trackIDs);
  return made;
}

// The contexts of these tests record every progress report; `searches` counts the search's calls.
class ApplyStepsTest : public testing::Test {
 protected:
  // The context refers to fixture members, which outlive it. The lookup is built in this call, so
  // a test must fill library_ before it.
  ApplyContext start(const PlatformSyncPlan& plan, MatchCache cache = {}, std::stop_token stop = {}) {
    return startApply(kPlatform, plan, library_, matcher_, std::move(cache), handler_, std::move(stop));
  }

  // A search that finds `found` (or nothing) and counts its calls.
  TrackSearch searchFinding(std::optional<PlatformTrackRef> found) {
    // Holds its own copy of the answer, since the search is called after this function has
    // returned.
    return [this, found](const Track&) {
      searches_ += 1;
      return found;
    };
  }

  const TrackMatcher matcher_{2000};
  MusicLibrary library_;
  std::vector<SyncProgressUpdate> updates_;
  // Copies each update, so the reports can still be compared after the context has been moved
  // away.
  const SyncProgressHandler handler_ = [this](const SyncProgressUpdate& update) {
    updates_.push_back(update);
  };
  int searches_ = 0;
};

TEST_F(ApplyStepsTest, MatchListTakesTheDirectSongsThenKnownPlaylistSongsEachOnce) {
  // Song "a" of the plan differs from the library's "a": the direct part keeps the plan's copy.
  library_.tracks = {named("a", "Library A"), named("d", "D"), named("e", "E"),
                     named("f", "F"),         named("g", "G"), named("h", "H")};
  PlatformSyncPlan plan;
  // Song "a" comes twice in this list and "b" is in both lists, which covers repeats within a list
  // and across the two.
  plan.tracksToAddToLibrary = {named("a", "Plan A"), named("b", "B"), named("a", "Plan A again")};
  plan.tracksToFavorite = {named("c", "C"), named("b", "B")};
  // "unknown" is in no library, "e" is named by two operations, and "h" is named only by the
  // removal, so an "h" in the list would show that removals were not skipped.
  plan.playlistOps = {
      op(PlaylistSyncOp::Action::create, {"d", "a", "unknown", "d", "e"}),
      op(PlaylistSyncOp::Action::remove, {"h"}),
      op(PlaylistSyncOp::Action::replaceTracks, {"f", "e", "g", "unknown"}),
  };

  // With adds leading, the direct part is a, b, then c, as the second "a" and "b" are dropped. The
  // first operation adds d and e, and the last adds f and g, giving seven songs with a direct
  // count of 3.
  const struct {
    const char* name;
    MatchListOrder order;
    PlatformSyncPlan plan;
    std::vector<std::string> ids;
    std::size_t directCount;
  } cases[] = {
      {"adds lead", MatchListOrder::addsThenFavorites, plan, {"a", "b", "c", "d", "e", "f", "g"}, 3},
      {"favourites lead", MatchListOrder::favoritesThenAdds, plan, {"c", "b", "a", "d", "e", "f", "g"}, 3},
      {"empty plan", MatchListOrder::addsThenFavorites, PlatformSyncPlan(), {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ApplyContext context = start(c.plan);
    const MatchList list = buildMatchList(c.plan, context.index, c.order);
    EXPECT_EQ(idsOf(list.tracks), c.ids);
    EXPECT_EQ(list.direct().size(), c.directCount);
    // The ids alone cannot tell the plan's "a" from the library's, so the title has to.
    for (const Track* track : list.direct())
      EXPECT_NE(track->title, "Library A");
  }
}

TEST_F(ApplyStepsTest, MatchingTakesTheCheapestSourceAndStoresOnlySearchHits) {
  const Track plain = named("t-1", "Nebula");
  // Stored for a slightly shorter copy, so the song finds it only under its plain key: storing the hit
  // again would add the song's own duration key.
  Track shorter = plain;
  shorter.durationMs -= 1000;
  MatchCache knowsPlain;
  knowsPlain.store(refTo("cached"), shorter);

  // The sources are tried in a fixed order, and the expected search count shows where the trying
  // ended: 0 when the song's own reference or the cache answered, 1 when neither did.
  const struct {
    const char* name;
    Track track;
    MatchCache cache;
    std::optional<PlatformTrackRef> searchResult;
    std::optional<std::string> matched;  // native id of the match; nothing for an unmatched song
    int searches;
    bool cacheGrows;
  } cases[] = {
      {"own reference wins over cache and search", withRef(plain, refTo("own")), knowsPlain,
       refTo("searched"), "own", 0, false},
      {"own reference without a native id falls to the cache", withRef(plain, refTo("")), knowsPlain,
       refTo("searched"), "cached", 0, false},
      {"cache wins over search", plain, knowsPlain, refTo("searched"), "cached", 0, false},
      {"reference of another platform is not used",
       withRef(plain, refTo("other", MusicPlatform::deezer)),
       {},
       refTo("searched"),
       "searched",
       1,
       true},
      {"search hit is stored", plain, {}, refTo("searched"), "searched", 1, true},
      {"search miss leaves the song unmatched", plain, {}, std::nullopt, std::nullopt, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    searches_ = 0;
    // The run gets a copy of the row's cache, which leaves the row's own as the baseline for the
    // comparisons below.
    ApplyContext context = start(PlatformSyncPlan(), c.cache);
    const Track* list[] = {&c.track};
    matchTracks(context, list, "Matching", "No confident match", searchFinding(c.searchResult));

    EXPECT_EQ(searches_, c.searches);
    if (c.matched) {
      EXPECT_EQ(context.result.matchedTracks, 1);
      // An assertion and not an expectation, because at() on the next line would throw if the song
      // were missing.
      ASSERT_TRUE(context.result.updatedRefs.contains("t-1"));
      EXPECT_EQ(context.result.updatedRefs.at("t-1").nativeID, *c.matched);
      EXPECT_TRUE(context.result.unmatched.empty());
    } else {
      EXPECT_EQ(context.result.matchedTracks, 0);
      EXPECT_TRUE(context.result.updatedRefs.empty());
      // The title and artist are the display forms, while the empty album is the stored value
      // passed on as it is.
      const UnmatchedTrackReport report{.platform = kPlatform,
                                        .trackID = "t-1",
                                        .title = "Nebula",
                                        .artist = "Artist of Nebula",
                                        .album = "",
                                        .reason = "No confident match"};
      EXPECT_EQ(context.result.unmatched, std::vector{report});
    }
    if (c.cacheGrows) {
      // Growth alone would not show what was stored, so the song is also looked up again and must
      // give back exactly what the search found.
      EXPECT_NE(context.cache, c.cache);
      EXPECT_EQ(context.cache.lookup(plain, kPlatform, matcher_), c.searchResult);
    } else {
      // Holds for cache hits as well as misses: a reference that came from the cache or the song
      // itself is not written back.
      EXPECT_EQ(context.cache, c.cache);
    }
  }
}

TEST_F(ApplyStepsTest, SearchHitServesALaterSongOfTheSameRunAndLeavesInTheReturnedCache) {
  const Track first = named("t-1", "Nebula");
  Track second = named("t-2", "Nebula");
  // Another id and album, but the same title, artist and length as the first song: close enough
  // for the cache to answer.
  second.album = "Another pressing";
  const MatchCache given;
  ApplyContext context = start(PlatformSyncPlan(), given);
  const Track* list[] = {&first, &second};
  matchTracks(context, list, "Matching", "No confident match", searchFinding(refTo("searched")));

  // Two songs but one search: the hit for the first was stored before the second was tried.
  EXPECT_EQ(searches_, 1);
  EXPECT_EQ(context.result.matchedTracks, 2);
  EXPECT_EQ(context.result.updatedRefs.at("t-2").nativeID, "searched");
  const PlatformApplyOutcome outcome = completeApply(std::move(context), "Done");
  EXPECT_EQ(outcome.updatedCache.lookup(first, kPlatform, matcher_), refTo("searched"));
  // The caller's cache was copied into the run, so growth reaches the caller only through the
  // outcome.
  EXPECT_EQ(given, MatchCache());
}

TEST_F(ApplyStepsTest, ProgressCountsOnFromTheCurrentStepAndCompletesAtTheTotal) {
  PlatformSyncPlan plan;
  plan.tracksToAddToLibrary = {named("t-1", "One")};
  plan.tracksToFavorite = {named("t-2", "Two")};
  // A blank title and an empty artist make the report fall back to the placeholder names expected
  // below.
  Track blank = test::song("t-3", "  ", "", 1000);
  ApplyContext context = start(plan);
  ASSERT_EQ(context.total, 2);
  // Stands for steps counted by earlier phases and starts beyond the total of 2, to show that the
  // count runs on without being capped.
  context.step = 4;

  const Track* list[] = {&plan.tracksToAddToLibrary[0], &blank, &plan.tracksToFavorite[0]};
  matchTracks(context, list, "Matching songs", "No confident match",
              [](const Track& track) -> std::optional<PlatformTrackRef> {
                if (track.id == "t-3") return std::nullopt;
                return refTo("n-" + track.id);
              });
  // Reports without counting, so it repeats step 7. The advance after it moves on to 8.
  reportProgress(context, "Saving", "Saved 2 of 2 tracks");
  advanceProgress(context, "Syncing playlists", "Mix");
  completeApply(std::move(context), "Sync complete");

  const auto update = [](std::string phase, std::string detail, std::int64_t completed) {
    return SyncProgressUpdate(kPlatform, std::move(phase), std::move(detail), completed, 2);
  };
  // The three songs take the count from 4 to 7, the unmatched one included, and completion then
  // drops it from 8 to the total of 2.
  EXPECT_EQ(updates_, (std::vector{
                          update("Matching songs", "Artist of One - One", 5),
                          update("Matching songs", "Unknown Artist - Untitled Track", 6),
                          update("Matching songs", "Artist of Two - Two", 7),
                          update("Saving", "Saved 2 of 2 tracks", 7),
                          update("Syncing playlists", "Mix", 8),
                          update("Completed", "Sync complete", 2),
                      }));

  updates_.clear();
  // An empty plan has no operations, yet its total is 1, so the only report reads 1 of 1.
  completeApply(start(PlatformSyncPlan()), "Nothing to do");
  EXPECT_EQ(updates_, std::vector{SyncProgressUpdate(kPlatform, "Completed", "Nothing to do", 1, 1)});

  // A named variable, because the context keeps a reference to the handler and a temporary would
  // be gone before the next line.
  const SyncProgressHandler none;
  ApplyContext silent = startApply(kPlatform, plan, library_, matcher_, {}, none, {});
  advanceProgress(silent, "Syncing playlists", "Mix");
  // The steps taken leave no trace in the result, which still equals a new one for the platform.
  EXPECT_EQ(completeApply(std::move(silent), "Done").result,
            PlatformSyncExecutionResult{.platform = kPlatform});
}

TEST_F(ApplyStepsTest, MatchingStopsBeforeTheNextSongOnceAStopIsRequested) {
  // The titles differ, so no song can be served from the cache by an earlier hit and each one
  // reached needs its own search.
  const std::vector<Track> songs = {named("t-1", "One"), named("t-2", "Two"), named("t-3", "Three")};
  const std::vector<const Track*> list = {&songs[0], &songs[1], &songs[2]};
  // The stop is requested before matching (0) or by the search of song k; the song searched then is still
  // recorded and reported, and the next one never starts.
  for (int stopAt = 0; stopAt <= 2; ++stopAt) {
    // The loop ends at 2 of three songs because the stop is noticed only before a next song. A
    // stop asked for by the third search would let matching finish without throwing.
    SCOPED_TRACE(stopAt);
    searches_ = 0;
    updates_.clear();
    std::stop_source source;
    if (stopAt == 0) source.request_stop();
    ApplyContext context = start(PlatformSyncPlan(), {}, source.get_token());
    const TrackSearch search = [&](const Track& track) {
      searches_ += 1;
      // For stopAt 1 the first song is still found, recorded and reported, and the check before
      // the second throws, so the counts below are all 1.
      if (searches_ == stopAt) source.request_stop();
      return std::optional(refTo("n-" + track.id));
    };

    EXPECT_THROW(matchTracks(context, list, "Matching", "No confident match", search), CancellationError);
    EXPECT_EQ(searches_, stopAt);
    EXPECT_EQ(context.result.matchedTracks, stopAt);
    EXPECT_EQ(updates_.size(), static_cast<std::size_t>(stopAt));
    // A stop request cannot be withdrawn, so later cancellation points of the same run throw as
    // well.
    EXPECT_THROW(throwIfStopped(context), CancellationError);
  }
}

TEST_F(ApplyStepsTest, ClosingReadDropsAFailureAndTheRunStillCompletes) {
  PlatformSnapshot read;
  read.platform = kPlatform;
  read.accountID = "account";
  // The failing rows throw three kinds of error, since the closing read must drop a cancellation
  // and a plain standard exception just like the program's own error.
  const struct {
    const char* name;
    std::function<PlatformSnapshot()> read;
    std::optional<PlatformSnapshot> refreshed;
  } cases[] = {
      {"read succeeds", [&] { return read; }, read},
      {"read fails", []() -> PlatformSnapshot { throw MervaneError("The service is unreachable."); },
       std::nullopt},
      {"read is cancelled", []() -> PlatformSnapshot { throw CancellationError(); }, std::nullopt},
      {"read fails otherwise", []() -> PlatformSnapshot { throw std::runtime_error("broken reply"); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updates_.clear();
    std::stop_source source;
    // The stop is already requested in every row, the successful one included: closingRead has no
    // cancellation point of its own, so a read that returns is kept.
    source.request_stop();
    ApplyContext context = start(PlatformSyncPlan(), {}, source.get_token());

    closingRead(context, c.read);
    const PlatformApplyOutcome outcome = completeApply(std::move(context), "Done");
    EXPECT_EQ(outcome.result.refreshedSnapshot, c.refreshed);
    // Losing the closing read does not turn the run into a failed one.
    EXPECT_TRUE(outcome.result.succeeded);
    EXPECT_EQ(updates_, std::vector{SyncProgressUpdate(kPlatform, "Completed", "Done", 1, 1)});
  }
}

TEST_F(ApplyStepsTest, ClosingReadKeepsNoTextLongerThanTheEditorsTakeAndWarnsOfTheCuts) {
  // 1,048,576 characters, far beyond the 32,767 that are kept.
  const std::string longText(std::size_t{1} << 20, 'x');
  const std::string kept(kMostTextCharacters, 'x');
  const struct {
    const char* name;
    std::function<PlatformSnapshot()> read;
    std::vector<std::string> warnings;
  } cases[] = {
      {"long song texts and playlist name",
       [&] {
         // Three texts are too long: the first song's title and artist, and the playlist's name.
         // The second song's title is short and must not be counted, hence the 3 in the warning.
         return PlatformSnapshot{
             .platform = kPlatform,
             .tracks = {PlatformTrackSnapshot::normalized(
                            {.nativeID = "1", .title = longText, .artist = longText}),
                        PlatformTrackSnapshot::normalized({.nativeID = "2", .title = "Short"})},
             .playlists = {PlatformPlaylistSnapshot{.nativeID = "p", .name = longText}}};
       },
       {"Tidal: 3 texts were longer than 32,767 characters and were shortened."}},
      {"short texts only",
       [] {
         return PlatformSnapshot{
             .platform = kPlatform,
             .tracks = {PlatformTrackSnapshot::normalized({.nativeID = "2", .title = "Short"})},
             .playlists = {PlatformPlaylistSnapshot{.nativeID = "p", .name = "Mix"}}};
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyContext context = start(PlatformSyncPlan(), {}, {});
    closingRead(context, c.read);
    const PlatformApplyOutcome outcome = completeApply(std::move(context), "Done");
    // Has to end the test when the snapshot is absent, as the checks below dereference it.
    ASSERT_TRUE(outcome.result.refreshedSnapshot.has_value());
    EXPECT_EQ(outcome.result.warnings, c.warnings);
    // The texts are plain ASCII, so size(), which counts bytes, equals the number of characters
    // here.
    for (const PlatformTrackSnapshot& song : outcome.result.refreshedSnapshot->tracks) {
      EXPECT_LE(song.title.size(), kMostTextCharacters);
      EXPECT_LE(song.artist.size(), kMostTextCharacters);
    }
    // Both rows carry exactly one playlist, so front() is valid.
    EXPECT_LE(outcome.result.refreshedSnapshot->playlists.front().name.size(), kMostTextCharacters);
  }
}

TEST_F(ApplyStepsTest, ReferenceFromMatchTakesTheCandidateWithItsOwnOrAMadeLink) {
  PlatformTrackSnapshot candidate;
  candidate.nativeID = "77";
  candidate.title = "Service Title";
  candidate.artist = "Service Artist";
  candidate.album = "Service Album";
  candidate.durationMs = 181000;
  // Lower case with a space before and a line break after, so the expected "USRC17607839" shows
  // that the code was normalised.
  candidate.isrc = " usrc17607839\n";
  // This flag and the next are set against what is expected: the reference must be in the library
  // all the same, and its favourite mark must follow the argument even where the candidate says
  // true.
  candidate.inLibrary = false;
  candidate.isFavorite = true;
  CandidateMatch match{.track = candidate, .confidence = MatchConfidence::high, .score = 0.93};
  // Copied before the link is set, so only this copy has one and the other candidate leaves the
  // prefix to decide.
  CandidateMatch linked = match;
  linked.track.uri = "https://service.test/t/77";

  // The rows refer to the two matches above without copying them. Only a candidate without a link
  // makes use of the prefix, and without either the link stays absent.
  const struct {
    const char* name;
    const CandidateMatch& match;
    std::optional<std::string_view> prefix;
    bool isFavorite;
    std::optional<std::string> uri;
  } cases[] = {
      {"own link kept", linked, "scheme:track:", false, "https://service.test/t/77"},
      {"link made from the prefix", match, "scheme:track:", true, "scheme:track:77"},
      {"no link without a prefix", match, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole reference, so a field that was dropped or filled from the wrong source
    // fails too. The score of 0.93 has no place in it, only the confidence.
    EXPECT_EQ(referenceFromMatch(kPlatform, c.match, c.prefix, c.isFavorite, kMatchedAt),
              (PlatformTrackRef{.platform = kPlatform,
                                .nativeID = "77",
                                .uri = c.uri,
                                .title = "Service Title",
                                .artist = "Service Artist",
                                .album = "Service Album",
                                .durationMs = 181000,
                                .isrc = "USRC17607839",
                                .inLibrary = true,
                                .isFavorite = c.isFavorite,
                                .confidence = MatchConfidence::high,
                                .matchedAt = kMatchedAt}));
  }
}

}  // namespace MERVANE_TEST_FILE_ID
