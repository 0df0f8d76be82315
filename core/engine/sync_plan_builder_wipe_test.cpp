/*
 * Tests buildWipeOnlyPlan, which turns one platform's snapshot into a plan that clears that
 * platform and adds nothing. Each test makes a snapshot, builds a plan from it and compares the
 * wipe flags, ID lists, counts, preview lines or notes with expected values. The rule behind them
 * is that a song is due for wiping when it is in the library or a favourite, and a playlist when
 * it is the account's own. One test also sends the same data through buildSyncPlan, to hold the
 * wording of its clean-slate lines next to the wipe-only ones.
 */
#include "tests/support/sync_plan_fixtures.h"

namespace MERVANE_TEST_FILE_ID {

using namespace sync_plan_fixtures;
using testing::ElementsAreArray;

// Target notes are compared in order: the backup note first, then this one, which names no
// platform and so can be a constant.
const std::string kRollBackNote = "You can roll back to this backup at any time from Backups & History.";

// Takes the platform's display name, such as "Apple Music", not its enum value; the text must
// match the builder's note character for character.
std::string wipeBackupNote(std::string_view platform) {
  return "Mervane will create a fresh verified backup of " + std::string(platform) +
         " before wiping anything.";
}

// Has one song for each mix of the two flags, so w1, w2 and w4 are due for wiping and w3, which is
// merely listed in a playlist, is not. The playlists cover a repeated song and trailing spaces in
// a name (wpl-1), a playlist that is not the account's own (wpl-f) and an empty one (wpl-2).
PlatformSnapshot wipeTarget(MusicPlatform platform) {
  return snapshot(
      platform, "wipe-account",
      {serviceSong("w1", "In library", {.inLibrary = true}),
       serviceSong("w2", "Favourite", {.isFavorite = true}), serviceSong("w3", "Listed", {}),
       serviceSong("w4", "Both", {.inLibrary = true, .isFavorite = true})},
      {servicePlaylist("wpl-1", "Gym  ", {"w1", "w3", "w1"}),
       servicePlaylist("wpl-f", "Followed", {"w2"}, false), servicePlaylist("wpl-2", "Empty", {})});
}

TEST(WipeOnlyPlan, ClearsLibrarySongsLikesAndOwnPlaylists) {
  // The clock is read on both sides of the build because the exact creation time can't be known;
  // equal readings pass too.
  const Date before = now();
  const SyncPlan plan = engine().buildWipeOnlyPlan(kSpotify, wipeTarget(kSpotify), false);
  const Date after = now();

  EXPECT_TRUE(isUpperCaseUUID(plan.id));
  EXPECT_GE(plan.createdAt, before);
  EXPECT_LE(plan.createdAt, after);
  EXPECT_EQ(plan.masterPlatform, std::nullopt);
  EXPECT_EQ(plan.scope, kEverything);
  EXPECT_EQ(plan.libraryFingerprint, "");
  EXPECT_THAT(plan.notes, ElementsAre("Clean-slate wipe of Spotify."));
  EXPECT_FALSE(plan.isRollback);
  EXPECT_EQ(plan.rollbackBackupID, std::nullopt);
  EXPECT_FALSE(plan.rollbackSourceLibrary.has_value());

  // ASSERT rather than EXPECT: with an empty list the test must stop before the index below reads
  // past its end.
  ASSERT_EQ(plan.targetPlans.size(), 1u);
  const PlatformSyncPlan& target = plan.targetPlans[0];
  EXPECT_EQ(target.platform, kSpotify);
  EXPECT_EQ(target.mode, kOverwrite);
  EXPECT_FALSE(target.isMaster);
  EXPECT_FALSE(target.isRollback);
  EXPECT_EQ(target.expectedAccountID, "wipe-account");
  EXPECT_TRUE(target.wipeTracks);
  EXPECT_TRUE(target.wipePlaylists);
  // w4 has both flags but is listed once, and w3 has neither and is left out, which gives the
  // count of 3 below.
  EXPECT_THAT(target.wipeTrackNativeIDs, ElementsAre("w1", "w2", "w4"));
  EXPECT_THAT(target.wipePlaylistNativeIDs, ElementsAre("wpl-1", "wpl-2"));
  EXPECT_EQ(target.wipeExistingTracksCount, 3);
  EXPECT_EQ(target.wipeExistingPlaylistsCount, 2);
  EXPECT_THAT(target.tracksToAddToLibrary, IsEmpty());
  EXPECT_THAT(target.tracksToFavorite, IsEmpty());
  EXPECT_THAT(target.tracksToRemoveFromLibrary, IsEmpty());
  EXPECT_THAT(target.tracksToUnfavorite, IsEmpty());
  EXPECT_THAT(opsWithoutIDs(target), ElementsAre(deletion("wpl-1", "Gym  "), deletion("wpl-2", "Empty")));
  // The name keeps its two trailing spaces, hence three before the slash, and the repeated w1
  // makes 3 tracks, not 2.
  EXPECT_THAT(lines(target),
              ElementsAre("Wiped: Remove all 3 songs & favorites / Spotify",
                          "Playlist Deleted: Gym   / 3 tracks", "Playlist Deleted: Empty / 0 tracks"));
  EXPECT_THAT(target.notes, ElementsAre(wipeBackupNote("Spotify"), kRollBackNote));
  expectFreshIDs({plan, engine().buildWipeOnlyPlan(kSpotify, wipeTarget(kSpotify), false)});
}

TEST(WipeOnlyPlan, AppleMusicLineCountsTheFavouritesOnly) {
  std::vector<PlatformTrackSnapshot> tracks;
  for (int i = 0; i < 300; ++i)
    tracks.push_back(
        serviceSong("am-" + std::to_string(i), "Song", {.inLibrary = true, .isFavorite = i < 20}));
  // A favourite outside the library raises the songs to wipe to 300 + 1 = 301 and the favourites
  // to 20 + 1 = 21, so the line below shows which of the two it counts.
  tracks.push_back(serviceSong("am-fav", "Liked only", {.isFavorite = true}));

  const SyncPlan plan = engine().buildWipeOnlyPlan(kApple, snapshot(kApple, "am", tracks), false);

  ASSERT_EQ(plan.targetPlans.size(), 1u);
  EXPECT_EQ(plan.targetPlans[0].wipeExistingTracksCount, 301);
  EXPECT_THAT(lines(plan.targetPlans[0]),
              ElementsAre("Wiped: Clear 21 favorites (local audio files are kept) / Apple Music"));
  EXPECT_THAT(plan.notes, ElementsAre("Clean-slate wipe of Apple Music."));
  EXPECT_THAT(plan.targetPlans[0].notes, ElementsAre(wipeBackupNote("Apple Music"), kRollBackNote));
}

TEST(WipeOnlyPlan, WipeFlagsFollowWhatThereIsToWipe) {
  const PlatformSnapshot songsOnly = snapshot(kDeezer, "dz", {serviceSong("d1", "Song", {.inLibrary = true})},
                                              {servicePlaylist("fol", "Followed", {"d1"}, false)});
  // The target is copied, not bound by reference, because the plan it belongs to is a temporary
  // that ends with this statement.
  const PlatformSyncPlan songs = engine().buildWipeOnlyPlan(kDeezer, songsOnly, false).targetPlans.at(0);
  EXPECT_TRUE(songs.wipeTracks);
  EXPECT_FALSE(songs.wipePlaylists);
  EXPECT_THAT(lines(songs), ElementsAre("Wiped: Remove all 1 song & favorites / Deezer"));

  // The reverse case: d1 has neither flag, so there is no song to wipe, yet it still counts as the
  // playlist's 1 track.
  const PlatformSnapshot playlistsOnly =
      snapshot(kDeezer, "dz", {serviceSong("d1", "Listed", {})}, {servicePlaylist("dpl", "Mine", {"d1"})});
  const PlatformSyncPlan lists = engine().buildWipeOnlyPlan(kDeezer, playlistsOnly, false).targetPlans.at(0);
  EXPECT_FALSE(lists.wipeTracks);
  EXPECT_TRUE(lists.wipePlaylists);
  EXPECT_THAT(lines(lists), ElementsAre("Playlist Deleted: Mine / 1 track"));
}

// Each count in a plan line reads "1 song", "1 track", "1 favorite" for one and the plural for any other
// number, in the clean-slate lines of an overwrite plan and of a wipe-only plan alike.
TEST(WipeOnlyPlan, CountsInPlanLinesAreSingularForOneAndPluralOtherwise) {
  struct Case {
    int count;
    std::vector<std::string> overwrite;
    std::vector<std::string> wipeOnly;
    std::vector<std::string> appleMusic;
  };
  // With 0 songs the "Wiped" line disappears, but the empty playlist is still deleted and its line
  // reads "0 tracks".
  const std::vector<Case> cases = {
      {0,
       {"Playlist Deleted: Mine / Wipe existing playlist (0 tracks)"},
       {"Playlist Deleted: Mine / 0 tracks"},
       {}},
      {1,
       {"Wiped: Wipe 1 existing song & likes / Clean slate on Deezer",
        "Playlist Deleted: Mine / Wipe existing playlist (1 track)"},
       {"Wiped: Remove all 1 song & favorites / Deezer", "Playlist Deleted: Mine / 1 track"},
       {"Wiped: Clear 1 favorite (local audio files are kept) / Apple Music"}},
      {2,
       {"Wiped: Wipe 2 existing songs & likes / Clean slate on Deezer",
        "Playlist Deleted: Mine / Wipe existing playlist (2 tracks)"},
       {"Wiped: Remove all 2 songs & favorites / Deezer", "Playlist Deleted: Mine / 2 tracks"},
       {"Wiped: Clear 2 favorites (local audio files are kept) / Apple Music"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // Every song has both flags and is listed in the playlist, so the songs, the favourites and
    // the playlist's tracks all number c.count.
    std::vector<PlatformTrackSnapshot> songs;
    std::vector<std::string> ids;
    for (int i = 0; i < c.count; ++i) {
      ids.push_back("d" + std::to_string(i));
      songs.push_back(serviceSong(ids.back(), "Song", {.inLibrary = true, .isFavorite = true}));
    }
    const PlatformSnapshot deezer = snapshot(kDeezer, "dz", songs, {servicePlaylist("dpl", "Mine", ids)});

    // The library is empty, so the overwrite has nothing to add and its lines are the clean-slate
    // ones alone.
    const SyncPlan overwrite = engine().buildSyncPlan(MusicLibrary{}, snapshotsOf({deezer}), std::nullopt,
                                                      {kDeezer}, Modes{{kDeezer, kOverwrite}}, kEverything);
    ASSERT_EQ(overwrite.targetPlans.size(), 1u);
    EXPECT_THAT(lines(overwrite.targetPlans[0]), ElementsAreArray(c.overwrite));

    EXPECT_THAT(lines(engine().buildWipeOnlyPlan(kDeezer, deezer, false).targetPlans.at(0)),
                ElementsAreArray(c.wipeOnly));
    // This snapshot has the songs but no playlist, so a single line is expected, and none when
    // there are no favourites.
    EXPECT_THAT(
        lines(engine().buildWipeOnlyPlan(kApple, snapshot(kApple, "am", songs), false).targetPlans.at(0)),
        ElementsAreArray(c.appleMusic));
  }
}

TEST(WipeOnlyPlan, NothingToWipeStillCarriesEveryNote) {
  const PlatformSnapshot bare = snapshot(kTidal, "", {serviceSong("t1", "Listed", {})},
                                         {servicePlaylist("fol", "Followed", {"t1"}, false)});

  const SyncPlan plan = engine().buildWipeOnlyPlan(kTidal, bare, false);

  ASSERT_EQ(plan.targetPlans.size(), 1u);
  const PlatformSyncPlan& target = plan.targetPlans[0];
  EXPECT_FALSE(target.wipeTracks);
  EXPECT_FALSE(target.wipePlaylists);
  EXPECT_EQ(target.wipeExistingTracksCount, 0);
  EXPECT_EQ(target.wipeExistingPlaylistsCount, 0);
  EXPECT_THAT(target.changes, IsEmpty());
  EXPECT_THAT(target.playlistOps, IsEmpty());
  // The notes checked below don't stop a plan from being empty; an empty account ID is also passed
  // on as it is.
  EXPECT_TRUE(target.isEmpty());
  EXPECT_EQ(target.expectedAccountID, "");
  EXPECT_THAT(target.notes, ElementsAre(wipeBackupNote("Tidal"), kRollBackNote));
  EXPECT_THAT(plan.notes, ElementsAre("Clean-slate wipe of Tidal."));
}

TEST(WipeOnlyPlan, WipingTheMasterMarksTheTargetButAddsNoMasterToThePlan) {
  const SyncPlan plan = engine().buildWipeOnlyPlan(kSpotify, wipeTarget(kSpotify), true);

  // The last argument of the build sets isMaster on the target and nothing else checked here: the
  // plan still names no master, and the notes are the same as for any other target.
  EXPECT_EQ(plan.masterPlatform, std::nullopt);
  ASSERT_EQ(plan.targetPlans.size(), 1u);
  EXPECT_TRUE(plan.targetPlans[0].isMaster);
  EXPECT_THAT(plan.targetPlans[0].notes, ElementsAre(wipeBackupNote("Spotify"), kRollBackNote));
  EXPECT_THAT(plan.notes, ElementsAre("Clean-slate wipe of Spotify."));
}

}  // namespace MERVANE_TEST_FILE_ID
