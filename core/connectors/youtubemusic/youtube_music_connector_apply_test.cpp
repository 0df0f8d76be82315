/*
 * Applies sync plans through the connector and checks what reached the service, what the outcome
 * counts and which progress reports came out. A test fills a PlatformSyncPlan, often with op and
 * snapshotOf, prepares the fakes web_ and data_, and calls the fixture's apply. Afterwards
 * writes(), searches(), liked() and playlists() tell what was done, to be compared with the
 * outcome. The cases run once with a web session and once with OAuth, so expectations that differ
 * branch on isOAuth(mode()). reports_ covers the latest apply alone, while writes() and searches()
 * keep growing within a test.
 */
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/connectors/search_query.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/model/cancellation_error.h"
#include "tests/support/failure_message.h"
#include "tests/support/long_titled_songs.h"
#include "tests/support/printers.h"
#include "tests/support/youtube_music_both_modes_fixture.h"

using namespace mervane;
using mervane::test::failureMessage;

namespace MERVANE_TEST_FILE_ID {

// Copies the four progress values out of an update, so that a whole run's reports can be compared
// as one vector after apply has returned or thrown.
struct Report {
  std::string phase;
  std::string detail;
  std::int64_t completed;
  std::int64_t total;

  friend bool operator==(const Report&, const Report&) = default;
  // GoogleTest picks this up when a comparison fails and prints a report as, for example,
  // {Completed | YouTube Music sync complete | 1/1} instead of raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const Report& report) {
    return out << "{" << report.phase << " | " << report.detail << " | " << report.completed << "/"
               << report.total << "}";
  }
};

// Derives both ids from the name: "Mix" gives the operation "op-Mix" and the playlist "pl-Mix",
// and the tests look results up under the "pl-" key. existing is the playlist's id on the service;
// it stays unset for creations.
PlaylistSyncOp op(PlaylistSyncOp::Action action, std::string name, std::vector<std::string> trackIDs,
                  std::optional<std::string> existing = std::nullopt) {
  return PlaylistSyncOp{.id = "op-" + name,
                        .playlistID = "pl-" + name,
                        .name = name,
                        .existingNativeID = std::move(existing),
                        .action = action,
                        .trackIDs = std::move(trackIDs)};
}

// Only the native id is filled in, which is enough for the unlike lists: the writes are compared
// by that id.
PlatformTrackSnapshot snapshotOf(std::string nativeID) {
  return PlatformTrackSnapshot{.nativeID = std::move(nativeID)};
}

class YouTubeMusicApplyTest : public YouTubeMusicEachModeFixture {
 protected:
  static PlatformSyncPlan plan(PlatformSyncMode syncMode = PlatformSyncMode::merge) {
    PlatformSyncPlan plan;
    plan.platform = MusicPlatform::youtubeMusic;
    plan.mode = syncMode;
    return plan;
  }
  static MusicLibrary libraryOf(std::vector<Track> tracks, std::vector<Playlist> playlists = {}) {
    MusicLibrary library;
    library.tracks = std::move(tracks);
    library.playlists = std::move(playlists);
    return library;
  }

  // Runs the connector with the fixture's settings and matcher and records its progress.
  // Exceptions pass through to the caller, and reports_ then holds what was reported up to that
  // point.
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library = {},
                             MatchCache cache = {}, std::stop_token stop = {},
                             const std::function<void(const SyncProgressUpdate&)>& also = {}) {
    // Cleared first so that a test calling apply twice does not compare the second run against
    // reports of the first.
    reports_.clear();
    return connector_.apply(
        plan, library, settings(), matcher_, std::move(cache),
        [&](const SyncProgressUpdate& update) {
          reports_.push_back(Report{update.phase, update.detail, update.completedSteps, update.totalSteps});
          // The update is recorded before the extra callback runs, so a callback that requests a
          // stop doesn't lose its own report. The check is needed because calling an empty
          // std::function throws std::bad_function_call.
          if (also) also(update);
        },
        stop);
  }
  // Keeps the order of the reports, so the result can be compared as a sequence.
  std::vector<Report> reportsOf(std::string_view phase) const {
    std::vector<Report> found;
    std::copy_if(reports_.begin(), reports_.end(), std::back_inserter(found),
                 [&](const Report& report) { return report.phase == phase; });
    return found;
  }
  // The liked songs and playlists (name → song ids) of a snapshot.
  static std::set<std::string> favouritesIn(const PlatformSnapshot& snapshot) {
    // A set, because the order in which the service lists likes is of no interest to these tests.
    // Tracks not flagged as favourites, such as those known only from a playlist, are passed over.
    std::set<std::string> ids;
    for (const PlatformTrackSnapshot& track : snapshot.tracks) {
      if (track.isFavorite) ids.insert(track.nativeID);
    }
    return ids;
  }

  TrackMatcher matcher_{2000};
  std::vector<Report> reports_;
};

// With nothing to do the closing report still reads 1/1 and not 0/0, so the total has a floor of
// one step. The account is read back even though nothing was written.
TEST_P(YouTubeMusicApplyTest, EmptyPlanWritesNothingAndStillReadsTheAccount) {
  const PlatformApplyOutcome outcome = apply(plan());
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(outcome.result.refreshedSnapshot.has_value());
  EXPECT_TRUE(outcome.result.succeeded);
  EXPECT_EQ(reports_, (std::vector<Report>{{"Completed", "YouTube Music sync complete", 1, 1}}));
}

// The same song stands in the unfavourite and the removal list. Both come down to an unlike here,
// so one write is expected, counted as unfavorited with removedFromLibrary left at 0.
TEST_P(YouTubeMusicApplyTest, MergeUnlikesRemovalsAndUnfavouritesOnceAndLeavesTheWipeListsAlone) {
  // Both fakes get the like, so that the one serving the current mode holds it.
  web_.like(videoID(0));
  data_.like(videoID(0));
  PlatformSyncPlan merge = plan();
  merge.tracksToUnfavorite = {snapshotOf(videoID(0))};
  merge.tracksToRemoveFromLibrary = {snapshotOf(videoID(0))};
  // The wipe flags and lists are filled in fully, which leaves the merge mode as the only reason
  // for them to be ignored: PLkeep is not deleted and videoID(1) gets no unlike.
  merge.wipeTracks = true;
  merge.wipeTrackNativeIDs = {videoID(1)};
  merge.wipePlaylists = true;
  merge.wipePlaylistNativeIDs = {"PLkeep"};
  addPlaylist("PLkeep");

  const PlatformApplyOutcome outcome = apply(merge);
  EXPECT_EQ(writes(), std::vector<std::string>{"unlike " + videoID(0)});
  EXPECT_EQ(outcome.result.unfavorited, 1);
  EXPECT_EQ(outcome.result.removedFromLibrary, 0);
  EXPECT_EQ(outcome.result.wipedTracks, 0);
  EXPECT_EQ(outcome.result.removedNativeTrackIDs, (std::set<std::string>{videoID(0)}));
  EXPECT_TRUE(liked().empty());
  const std::int64_t total = merge.totalOperations();
  EXPECT_EQ(reports_, (std::vector<Report>{{"Completed", "YouTube Music sync complete", total, total}}));
}

// The counterpart of the merge case: in overwrite mode the wipe lists are carried out, while the
// plan's single unfavourite and its remove operation are not. So videoID(5) gets no unlike and
// PLgone survives.
TEST_P(YouTubeMusicApplyTest, OverwriteUnlikesTheWipeSongsAndDeletesTheWipePlaylists) {
  web_.like(videoID(0));
  data_.like(videoID(0));
  addPlaylist("PLold", {videoID(2)});
  addPlaylist("PLgone");
  PlatformSyncPlan overwrite = plan(PlatformSyncMode::overwrite);
  overwrite.wipeTracks = true;
  // videoID(1) was never liked. It is still sent as an unlike and counted, which makes wipedTracks
  // 2 and not 1.
  overwrite.wipeTrackNativeIDs = {videoID(0), videoID(1)};
  overwrite.wipePlaylists = true;
  overwrite.wipePlaylistNativeIDs = {"PLold"};
  overwrite.tracksToUnfavorite = {snapshotOf(videoID(5))};
  overwrite.playlistOps = {op(PlaylistSyncOp::Action::remove, "Gone", {}, "PLgone")};

  const PlatformApplyOutcome outcome = apply(overwrite);
  // The order matters in this comparison: songs are unliked in list order before the first
  // playlist is deleted.
  EXPECT_EQ(writes(),
            (std::vector<std::string>{"unlike " + videoID(0), "unlike " + videoID(1), "delete PLold"}));
  EXPECT_EQ(outcome.result.wipedTracks, 2);
  EXPECT_EQ(outcome.result.wipedPlaylists, 1);
  EXPECT_EQ(outcome.result.unfavorited, 0);
  EXPECT_EQ(outcome.result.playlistsDeleted, 0);
  EXPECT_EQ(outcome.result.removedNativeTrackIDs, (std::set<std::string>{videoID(0), videoID(1)}));
  const std::int64_t total = std::max<std::int64_t>(overwrite.totalOperations(), 1);
  // The step counter runs on across the phases: two songs take it to 2, and the playlist makes it
  // 3. The closing report then jumps to the total, whatever part of the plan was left out.
  EXPECT_EQ(reports_,
            (std::vector<Report>{{"Clearing YouTube Music liked songs", "Removed 1 of 2 songs", 1, total},
                                 {"Clearing YouTube Music liked songs", "Removed 2 of 2 songs", 2, total},
                                 {"Clearing YouTube Music playlists", "Deleted 1 of 1 playlist", 3, total},
                                 {"Completed", "YouTube Music sync complete", total, total}}));
  EXPECT_TRUE(liked().empty());
  EXPECT_EQ(playlists().size(), 1u);
  EXPECT_TRUE(playlists().contains("PLgone"));
}

// The favourite is in two lists but is searched for once, so two searches cover the two distinct
// songs. One like serves both lists, and the song counts once as matched, once as favorited and
// once as addedToLibrary.
TEST_P(YouTubeMusicApplyTest, FavouriteThatIsAlsoAnAddIsMatchedAndLikedOnce) {
  Track favourite = fixtureTrack(3);
  favourite.isFavorite = true;
  // The spaces around the title are deliberate: the unmatched report and the progress text below
  // both expect it trimmed to "Nothing Like It".
  const Track stray{.id = "stray", .title = "  Nothing Like It ", .artist = "Nobody", .album = "None"};
  PlatformSyncPlan sync = plan();
  sync.tracksToAddToLibrary = {favourite, stray};
  sync.tracksToFavorite = {favourite};

  const PlatformApplyOutcome outcome = apply(sync, libraryOf({favourite, stray}));
  EXPECT_EQ(searches().size(), 2u);
  EXPECT_EQ(writes(), std::vector<std::string>{"like " + videoID(3)});
  EXPECT_EQ(outcome.result.matchedTracks, 1);
  EXPECT_EQ(outcome.result.favorited, 1);
  EXPECT_EQ(outcome.result.addedToLibrary, 1);
  ASSERT_EQ(outcome.result.unmatched.size(), 1u);
  EXPECT_EQ(outcome.result.unmatched[0],
            (UnmatchedTrackReport{.platform = MusicPlatform::youtubeMusic,
                                  .trackID = "stray",
                                  .title = "Nothing Like It",
                                  .artist = "Nobody",
                                  .album = "None",
                                  .reason = "No confident YouTube Music match"}));
  EXPECT_EQ(
      outcome.result.warnings,
      std::vector<std::string>{"YouTube Music stores standalone songs via Liked Music and Playlists; 1 "
                               "non-favorite library track(s) were matched for playlists without altering "
                               "Liked Music."});
  // An unmatched song uses up a step like a matched one, so the counter reaches 2 although only
  // one match was found.
  const std::int64_t total = sync.totalOperations();
  EXPECT_EQ(
      reportsOf("Matching songs on YouTube Music"),
      (std::vector<Report>{{"Matching songs on YouTube Music", "Ivy Calder - Northern Lanterns", 1, total},
                           {"Matching songs on YouTube Music", "Nobody - Nothing Like It", 2, total}}));
  EXPECT_EQ(favouritesIn(*outcome.result.refreshedSnapshot), (std::set<std::string>{videoID(3)}));
}

// A replacement makes a new playlist and then deletes the old one. When that deletion fails, the
// new playlist still counts as updated and the old one stays beside it, with a warning. When none
// of the tracks match, nothing is made or deleted, so the existing playlist isn't lost.
TEST_P(YouTubeMusicApplyTest, ReplacementsAndCreationsMakeNewPlaylists) {
  Track a = referencedTrack(0);
  a.id = "a";
  Track b = referencedTrack(1);
  b.id = "b";
  const Track lost{.id = "lost", .title = "Nothing Like It", .artist = "Nobody"};
  addPlaylist("PLfails");
  addPlaylist("PLreplaced");
  PlatformSyncPlan sync = plan();
  // The four operations cover a replacement without matches, one whose deletion fails, a creation
  // naming an id the library doesn't have, and a creation with no tracks. Only a replacement is
  // skipped for lack of songs; "Kept" is still created empty.
  sync.playlistOps = {
      op(PlaylistSyncOp::Action::replaceTracks, "Mix", {"lost", "lost"}, "PLreplaced"),
      op(PlaylistSyncOp::Action::replaceTracks, "Road", {"a", "b", "a"}, "PLfails"),
      op(PlaylistSyncOp::Action::create, "New", {"b", "unknown"}),
      op(PlaylistSyncOp::Action::create, "Kept", {}),
  };
  // Only "Kept" is in the library, with an empty description.
  const MusicLibrary library =
      libraryOf({a, b, lost}, {Playlist{.id = "pl-Kept", .name = "Kept", .summary = ""}});
  // Queues one failing reply at the deletion endpoint of the mode in use. "Mix" comes first in the
  // plan but sends no deletion, so the reply is left for PLfails.
  if (isOAuth(mode())) {
    data_.http().enqueue("DELETE", std::string(FakeYouTubeDataAPI::kPlaylistsPath),
                         FakeHttpResponse::json("{}", 500));
  } else {
    web_.http().enqueue("POST", "/youtubei/v1/playlist/delete", FakeHttpResponse::json("{}", 500));
  }

  const PlatformApplyOutcome outcome = apply(sync, library);
  EXPECT_EQ(outcome.result.warnings,
            (std::vector<std::string>{
                "Skipped replacing “Mix” on YouTube Music because none of its tracks matched.",
                "1 YouTube Music playlist deletion(s) failed."}));
  EXPECT_EQ(outcome.result.playlistsUpdated, 1);
  EXPECT_EQ(outcome.result.playlistsCreated, 2);
  const std::map<std::string, std::vector<std::string>> now = playlists();
  EXPECT_TRUE(now.contains("PLreplaced"));
  EXPECT_TRUE(now.contains("PLfails"));
  ASSERT_EQ(outcome.result.updatedPlaylistIDs.size(), 3u);
  EXPECT_FALSE(outcome.result.updatedPlaylistIDs.contains("pl-Mix"));
  // "a", "b", "a" must come back as songs 0, 1, 0: the order is kept and a repeated song is not
  // folded into one.
  EXPECT_EQ(now.at(outcome.result.updatedPlaylistIDs.at("pl-Road")),
            (std::vector<std::string>{videoID(0), videoID(1), videoID(0)}));
  // The id "unknown" is dropped without failing the operation, leaving the one song that resolved.
  EXPECT_EQ(now.at(outcome.result.updatedPlaylistIDs.at("pl-New")), std::vector<std::string>{videoID(1)});
  EXPECT_TRUE(now.at(outcome.result.updatedPlaylistIDs.at("pl-Kept")).empty());

  // The skipped replacement reports nothing; the others report in order.
  EXPECT_EQ(reportsOf("Syncing YouTube Music playlists").size(), 3u);
  // The two services take the description in different places: the Data API inside "snippet", the
  // web service at the top level of the body.
  std::vector<std::string> descriptions;
  if (isOAuth(mode())) {
    for (const RecordedHttpRequest& request :
         data_.http().requests("POST", FakeYouTubeDataAPI::kPlaylistsPath))
      descriptions.emplace_back(boost::json::parse(request.body).at("snippet").at("description").as_string());
  } else {
    for (const RecordedHttpRequest& request : web_.requests("playlist/create"))
      descriptions.emplace_back(boost::json::parse(request.body).at("description").as_string());
  }
  // Each made playlist is marked as the program's own, "Kept" with an empty summary too.
  EXPECT_EQ(descriptions,
            (std::vector<std::string>{"Synced by Mervane", "Synced by Mervane", "Synced by Mervane"}));
  // writes() lists the failed deletion as well, so it shows attempts. PLreplaced must not even be
  // attempted.
  const std::vector<std::string> done = writes();
  EXPECT_EQ(std::count(done.begin(), done.end(), "delete PLfails"), 1);
  EXPECT_EQ(std::count(done.begin(), done.end(), "delete PLreplaced"), 0);
}

// The refusal has to come before the first search and the first write, so a plan meant for another
// account leaves no trace. The message names the connected account, not the expected one.
TEST_P(YouTubeMusicApplyTest, AccountCheckRefusesAPlanReviewedForAnotherAccount) {
  storeSession("1");
  data_.setChannel("UC-mine", "My Channel");
  PlatformSyncPlan other = plan();
  other.tracksToFavorite = {referencedTrack(0)};
  // The id has a different form in each mode: a channel id with OAuth, and "ytm-session-" plus the
  // stored account index with a web session. Index 1 is stored above, so "ytm-session-0" is a
  // mismatch.
  other.expectedAccountID = isOAuth(mode()) ? "UC-other" : "ytm-session-0";
  EXPECT_EQ(failureMessage([&] { apply(other); }),
            "Connected YouTube Music account (" +
                std::string(isOAuth(mode()) ? "My Channel" : "YouTube Music (Session)") +
                ") does not match the reviewed plan/backup account. Re-review the plan first.");
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(searches().empty());

  // An empty expected id turns the comparison off, and the matching id passes it. Both runs like
  // the same song, which accounts for the two equal writes.
  for (const std::string& expected :
       {std::string(""), std::string(isOAuth(mode()) ? "UC-mine" : "ytm-session-1")}) {
    PlatformSyncPlan same = other;
    same.expectedAccountID = expected;
    EXPECT_TRUE(apply(same).result.succeeded) << expected;
  }
  EXPECT_EQ(writes(), (std::vector<std::string>{"like " + videoID(0), "like " + videoID(0)}));
}

TEST_P(YouTubeMusicApplyTest, ABrowserSessionAlsoComparesTheAccountNameWhenBothAreKnown) {
  // A browser session's id is only the account index, so another Google account signed in at the same
  // index looks alike but for its name; a channel id already tells accounts apart.
  storeSession("1");
  data_.setChannel("UC-mine", "My Channel");
  PlatformSyncPlan rollback = plan(PlatformSyncMode::overwrite);
  rollback.isRollback = true;
  rollback.tracksToFavorite = {referencedTrack(0)};
  rollback.expectedAccountID = isOAuth(mode()) ? "UC-mine" : "ytm-session-1";
  // refused depends on the mode only for two known, different names. With OAuth the matching
  // channel id is enough and the names are not compared.
  struct Case {
    std::string backupName;
    std::optional<std::string> liveName;
    bool refused;
  };
  // An empty backup name, an empty live name and an absent live name count as unknown, and an
  // unknown name is no reason to refuse.
  for (const Case& c : {Case{"A", "B", !isOAuth(mode())}, Case{"A", "A", false}, Case{"", "B", false},
                        Case{"A", std::nullopt, false}, Case{"A", "", false}}) {
    rollback.expectedAccountName = c.backupName;
    PlatformSettings live = settings();
    live.accountName = c.liveName;
    // Writes add up over the cases, so each case is measured against the count just before it: no
    // change when refused, one like more when accepted.
    const std::size_t before = writes().size();
    // Calls the connector directly because the fixture's apply passes settings(), and the live
    // account name has to vary here.
    const std::string failure = failureMessage([&] {
      connector_.apply(rollback, {}, live, matcher_, MatchCache{}, [](const SyncProgressUpdate&) {}, {});
    });
    const std::string label = c.backupName + " / " + c.liveName.value_or("(none)");
    if (c.refused) {
      EXPECT_EQ(failure, "Connected YouTube Music account (" + *c.liveName +
                             ") does not match the reviewed plan/backup account. Re-review the plan first.")
          << label;
      EXPECT_EQ(writes().size(), before) << label;
    } else {
      EXPECT_EQ(failure, "(no failure)") << label;
      EXPECT_EQ(writes().size(), before + 1) << label;
    }
  }
}

// The referenced song needs no search. The other carries a reference without a native id, which
// counts as no reference, so the first run searches exactly once.
TEST_P(YouTubeMusicApplyTest, MatchingUsesTheReferenceThenTheCacheThenOneSearch) {
  PlatformSyncPlan sync = plan();
  Track referenced = referencedTrack(0);
  referenced.isFavorite = true;
  Track emptyReference = fixtureTrack(1);
  emptyReference.isFavorite = true;
  emptyReference.platformRefs.insert_or_assign(MusicPlatform::youtubeMusic,
                                               PlatformTrackRef{.platform = MusicPlatform::youtubeMusic});
  sync.tracksToFavorite = {referenced, emptyReference};

  // No library is passed: the favourites travel as whole tracks in the plan, unlike playlist
  // operations, which name ids to be looked up in the library.
  const PlatformApplyOutcome first = apply(sync);
  ASSERT_EQ(searches().size(), 1u);
  EXPECT_EQ(first.result.updatedRefs.at(referenced.id),
            referenced.platformRefs.at(MusicPlatform::youtubeMusic));
  EXPECT_EQ(first.result.updatedRefs.at(emptyReference.id).nativeID, videoID(1));

  // Feeding the first run's cache into the second replaces the search. searches() still holds 1
  // because it counts both runs together, and both songs are again reported as matched.
  const PlatformApplyOutcome second = apply(sync, {}, first.updatedCache);
  EXPECT_EQ(searches().size(), 1u);
  EXPECT_EQ(second.result.matchedTracks, 2);
  EXPECT_EQ(second.result.updatedRefs.at(emptyReference.id).nativeID, videoID(1));
}

// Cancelling ends the run with a CancellationError but rolls nothing back. The first playlist is
// complete with its song, and the second is never begun.
TEST_P(YouTubeMusicApplyTest, StopBetweenPlaylistOperationsKeepsTheEarlierWrites) {
  PlatformSyncPlan sync = plan();
  const Track a = referencedTrack(0);
  sync.playlistOps = {op(PlaylistSyncOp::Action::create, "First", {a.id}),
                      op(PlaylistSyncOp::Action::create, "Second", {a.id})};
  std::stop_source stop;
  EXPECT_THROW(apply(sync, libraryOf({a}), {}, stop.get_token(),
                     [&](const SyncProgressUpdate& update) {
                       // Asks for the stop from inside the progress callback, which fixes the
                       // moment: the first playlist report has been raised, and the second
                       // operation has not yet written anything.
                       if (update.phase == "Syncing YouTube Music playlists") stop.request_stop();
                     }),
               CancellationError);
  const std::vector<std::string> done = writes();
  EXPECT_EQ(std::count(done.begin(), done.end(), "create First"), 1);
  EXPECT_EQ(std::count(done.begin(), done.end(), "create Second"), 0);
  ASSERT_EQ(playlists().size(), 1u);
  EXPECT_EQ(playlists().begin()->second, std::vector<std::string>{videoID(0)});
}

// The refreshed snapshot is read after the writes, so it must contain the like and the playlist
// made in this same run, under the native id that updatedPlaylistIDs gives.
TEST_P(YouTubeMusicApplyTest, ClosingReadShowsTheNewLikesAndPlaylists) {
  Track favourite = fixtureTrack(4);
  favourite.isFavorite = true;
  const Track other = referencedTrack(7);
  PlatformSyncPlan sync = plan();
  sync.tracksToFavorite = {favourite};
  // One song resolves by its reference and the other by search. The playlist must keep the order
  // given here, 7 then 4, whichever way a song was found.
  sync.playlistOps = {op(PlaylistSyncOp::Action::create, "Mix", {other.id, favourite.id})};

  const PlatformApplyOutcome outcome = apply(sync, libraryOf({favourite, other}));
  ASSERT_TRUE(outcome.result.refreshedSnapshot.has_value());
  const PlatformSnapshot& snapshot = *outcome.result.refreshedSnapshot;
  EXPECT_EQ(favouritesIn(snapshot), (std::set<std::string>{videoID(4)}));
  ASSERT_EQ(snapshot.playlists.size(), 1u);
  EXPECT_EQ(snapshot.playlists[0].name, "Mix");
  EXPECT_EQ(snapshot.playlists[0].nativeID, outcome.result.updatedPlaylistIDs.at("pl-Mix"));
  EXPECT_EQ(snapshot.playlists[0].trackNativeIDs, (std::vector<std::string>{videoID(7), videoID(4)}));
  const std::int64_t total = sync.totalOperations();
  EXPECT_EQ(reports_.back(), (Report{"Completed", "YouTube Music sync complete", total, total}));
}

// A search sends the start of a text too long for a request: the song with 9,000 characters of guests in its
// title finds its catalogue copy, the one with 1,000 CJK characters is reported unmatched, and the run goes
// on to make the playlist. The manual match picker's free text is cut the same way.
TEST_P(YouTubeMusicApplyTest, SongsWithTitlesTooLongForARequestLineAreSearchedAndMatchedOrReported) {
  // The operation refers to the two songs by their track ids, "guests" and "night".
  PlatformSyncPlan sync = plan();
  sync.playlistOps = {op(PlaylistSyncOp::Action::create, "Long Titles", {"guests", "night"})};
  const PlatformApplyOutcome outcome = apply(sync, libraryOf({test::guestsSong(), test::nightSong()}));

  EXPECT_EQ(outcome.result.matchedTracks, 1);
  EXPECT_EQ(outcome.result.updatedRefs.at("guests").nativeID, videoID(0));
  ASSERT_EQ(outcome.result.unmatched.size(), 1u);
  EXPECT_EQ(outcome.result.unmatched[0].trackID, "night");
  ASSERT_EQ(playlists().size(), 1u);
  EXPECT_EQ(playlists().begin()->second, std::vector<std::string>{videoID(0)});

  const std::vector<PlatformTrackSnapshot> picked =
      connector_.searchCandidates(test::guestsSong().title, 12, settings(), {});
  ASSERT_FALSE(picked.empty());
  EXPECT_EQ(picked[0].nativeID, videoID(0));
  EXPECT_TRUE(connector_.searchCandidates(test::nightSong().title, 12, settings(), {}).empty());
  const std::vector<RecordedHttpRequest> sent = searches();
  // Two searches from the run and two from the picker calls, so an unmatched song is not tried
  // again with a second query.
  ASSERT_EQ(sent.size(), 4u);
  for (const RecordedHttpRequest& search : sent) {
    // With OAuth the text is a URL parameter; with a web session it is in the JSON body and
    // doesn't lengthen the request line.
    const std::string query = isOAuth(mode())
                                  ? search.queryValue("q").value_or("")
                                  : std::string(boost::json::parse(search.body).at("query").as_string());
    // The limit is in bytes, and cutting must leave some text to search for.
    EXPECT_FALSE(query.empty());
    EXPECT_LE(query.size(), kMostSearchQueryBytes);
  }
  // Checks the other requests too, not just the searches. Percent-encoding is what makes long
  // titles costly: a CJK character of 3 bytes in UTF-8 becomes 9 characters in a URL, so 1,000 of
  // them would take about 9,000.
  for (const FakeHttpService* http : {&web_.http(), &data_.http()}) {
    for (const RecordedHttpRequest& request : http->requests())
      EXPECT_LT(request.requestLine().size(), 4096u) << request.path;
  }
}

// Without this the TEST_P bodies would not run. modeName supplies the suffix that tells the two
// runs apart in the test output.
INSTANTIATE_TEST_SUITE_P(BothModes, YouTubeMusicApplyTest,
                         ::testing::Values(YouTubeAuthMode::webSession, YouTubeAuthMode::oauth), modeName);

}  // namespace MERVANE_TEST_FILE_ID
