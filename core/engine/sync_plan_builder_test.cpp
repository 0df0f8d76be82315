/*
 * Checks how buildSyncPlan chooses the content to send and lays it out for the destinations.
 * Without a Master the library is used as it stands; with one, only songs that have a non-empty id
 * on the Master count, and its linked playlists are reduced to those songs. That content is
 * planned for the targets in the order given, using the mode and snapshot found for each platform,
 * or merge mode and an empty account where there is none. Ids are made anew in each build, so
 * whole plans are compared with the ids taken out.
 */
#include "tests/support/sync_plan_fixtures.h"

namespace MERVANE_TEST_FILE_ID {

using namespace sync_plan_fixtures;

// Building a sync plan: desired content by Master, destinations, plan fields.

TEST(SyncPlanBuilder, WithoutMasterOrTargetsHoldsTheNoteAndTheLibraryFingerprint) {
  const MusicLibrary library{
      {song("a", "Alpha", {.inLibrary = true}), song("b", "Beta", {.isFavorite = true})},
      {playlist("p", "Mix", {"a", "b"})}};
  const SyncScope scope{.libraryTracks = true, .favorites = true};

  // The clock is read on both sides of the call, so createdAt can be checked as a range without
  // fixing the time.
  const Date before = now();
  const SyncPlan plan = engine().buildSyncPlan(library, {}, std::nullopt, {}, {}, scope);
  const Date after = now();

  EXPECT_TRUE(isUpperCaseUUID(plan.id)) << plan.id;
  EXPECT_GE(plan.createdAt, before);
  EXPECT_LE(plan.createdAt, after);
  EXPECT_EQ(plan.masterPlatform, std::nullopt);
  EXPECT_EQ(plan.scope, scope);
  // The fingerprint covers the library as passed in, including the playlist that this scope leaves
  // out.
  EXPECT_EQ(plan.libraryFingerprint, library.fingerprint());
  // No targets were asked for, so there are no plans; the note about the missing Master is still
  // given.
  EXPECT_THAT(plan.targetPlans, IsEmpty());
  EXPECT_THAT(plan.notes, ElementsAre(kNoMasterNote));
  EXPECT_FALSE(plan.isRollback);
  EXPECT_EQ(plan.rollbackBackupID, std::nullopt);
  EXPECT_FALSE(plan.rollbackSourceLibrary.has_value());
}

TEST(SyncPlanBuilder, WithoutMasterSyncsEverySongAndPlaylistAsItStands) {
  // "ghost" names no song in the library and "a" appears twice. Without a Master the list is not
  // filtered, so all 4 entries must come through in order.
  Playlist mix = playlist("p1", "  Mix\n", {"a", "ghost", "c", "a"});
  mix.summary = "Summer";
  mix.isPublic = false;
  mix.isCollaborative = true;
  mix.artworkURL = "https://art.example/mix.jpg";
  // Gamma is neither saved nor liked and may appear only inside the playlist. The second
  // playlist's name is blank, which calls for the placeholder.
  const MusicLibrary library{{song("a", "Alpha", {.inLibrary = true}),
                              song("b", "Beta", {.isFavorite = true}), song("c", "Gamma", {})},
                             {mix, playlist("p2", " \t ", {})}};

  // Tidal has no snapshot and no mode: an empty account in merge mode.
  const SyncPlan plan = engine().buildSyncPlan(library, {}, std::nullopt, {kTidal}, {}, kEverything);

  ASSERT_EQ(plan.targetPlans.size(), 1u);
  const PlatformSyncPlan& tidal = plan.targetPlans[0];
  EXPECT_EQ(tidal.platform, kTidal);
  EXPECT_EQ(tidal.mode, kMerge);
  EXPECT_FALSE(tidal.isMaster);
  EXPECT_FALSE(tidal.isRollback);
  // No snapshot was given for Tidal, so the expected account id is empty.
  EXPECT_EQ(tidal.expectedAccountID, "");
  EXPECT_FALSE(tidal.wipeTracks);
  EXPECT_FALSE(tidal.wipePlaylists);
  EXPECT_THAT(ids(tidal.tracksToAddToLibrary), ElementsAre("a"));
  EXPECT_TRUE(tidal.tracksToAddToLibrary[0] == library.tracks[0]);
  EXPECT_THAT(ids(tidal.tracksToFavorite), ElementsAre("b"));
  EXPECT_THAT(tidal.tracksToRemoveFromLibrary, IsEmpty());
  EXPECT_THAT(tidal.tracksToUnfavorite, IsEmpty());
  // The name is trimmed from "  Mix\n" to "Mix", while the other details and the track list are
  // unchanged, "ghost" included.
  EXPECT_THAT(opsWithoutIDs(tidal), ElementsAre(PlaylistSyncOp{.playlistID = "p1",
                                                               .name = "Mix",
                                                               .summary = "Summer",
                                                               .isPublic = false,
                                                               .isCollaborative = true,
                                                               .artworkURL = "https://art.example/mix.jpg",
                                                               .action = Action::create,
                                                               .trackIDs = {"a", "ghost", "c", "a"}},
                                                creation("p2", "Untitled Playlist", {})));
  // The count of 4 is the length of the list, so the unknown id and the repeated song are counted
  // too.
  EXPECT_THAT(lines(tidal),
              ElementsAre("Added: Alpha / Band", "Favorited: Beta / Band", "Playlist Created: Mix / 4 tracks",
                          "Playlist Created: Untitled Playlist / 0 tracks"));
  EXPECT_THAT(tidal.notes, ElementsAre(mergeNote("Tidal")));
}

TEST(SyncPlanBuilder, PlansTargetsInOrderWithTheirModeAndSnapshot) {
  const MusicLibrary library{{song("a", "Alpha", {.inLibrary = true})}, {}};
  // Spotify has a snapshot and a mode here but is not among the targets, so neither may give rise
  // to a plan.
  const Snapshots snapshots = snapshotsOf({
      snapshot(kQobuz, "q-account", {serviceSong("q1", "Alpha", {.inLibrary = true})}),
      snapshot(kSpotify, "s-account", {serviceSong("s1", "Other", {.inLibrary = true})}),
  });
  const Modes modes{{kQobuz, kOverwrite}, {kSpotify, kOverwrite}};

  // Deezer is asked for twice and has neither a mode nor a snapshot.
  const SyncPlan plan = engine().buildSyncPlan(library, snapshots, std::nullopt, {kDeezer, kQobuz, kDeezer},
                                               modes, kEverything);

  // Targets are planned as listed and duplicates are not merged: Deezer, Qobuz, Deezer gives 3
  // plans.
  ASSERT_EQ(plan.targetPlans.size(), 3u);
  const PlatformSyncPlan& deezer = plan.targetPlans[0];
  const PlatformSyncPlan& qobuz = plan.targetPlans[1];
  EXPECT_EQ(deezer.platform, kDeezer);
  EXPECT_EQ(qobuz.platform, kQobuz);
  EXPECT_EQ(plan.targetPlans[2].platform, kDeezer);

  EXPECT_EQ(deezer.mode, kMerge);
  EXPECT_EQ(deezer.expectedAccountID, "");
  EXPECT_THAT(ids(deezer.tracksToAddToLibrary), ElementsAre("a"));
  // The two Deezer plans differ only in the ids made for them, so these are removed before
  // comparing.
  EXPECT_TRUE(withoutMadeIDs(plan.targetPlans[2]) == withoutMadeIDs(deezer));

  EXPECT_EQ(qobuz.mode, kOverwrite);
  EXPECT_EQ(qobuz.expectedAccountID, "q-account");
  EXPECT_THAT(qobuz.wipeTrackNativeIDs, ElementsAre("q1"));
  // Qobuz already has an Alpha, q1, but in overwrite mode it is wiped and the song is added again.
  EXPECT_THAT(ids(qobuz.tracksToAddToLibrary), ElementsAre("a"));
  for (const PlatformSyncPlan& target : plan.targetPlans)
    EXPECT_FALSE(target.isMaster);
}

TEST(SyncPlanBuilder, MasterContentIsItsSongsAndItsLinkedPlaylistsReducedToThem) {
  // x1 has no Spotify id and e1 a blank one, so neither counts as a Master song. Dropping them
  // turns {x1, m2, e1, m1, x1, m2} into {m2, m1, m2}, with order and repetition kept.
  Playlist mixed = playlist("p1", "Mixed", {"x1", "m2", "e1", "m1", "x1", "m2"}, {{kSpotify, "spl-1"}});
  mixed.summary = "Both";
  mixed.isPublic = true;
  mixed.isCollaborative = false;
  mixed.artworkURL = "https://art.example/mixed.jpg";
  // e1 is both saved and liked, so it would show up in both lists if a blank id counted. p2 holds
  // nothing but Master songs, yet it is linked to Tidal only and must be left out.
  const MusicLibrary library{
      {song("x1", "Outside", {.inLibrary = true}, {{kTidal, "td-1"}}),
       song("m1", "First", {.inLibrary = true}, {{kSpotify, "sp-1"}}),
       song("e1", "Blank", {.inLibrary = true, .isFavorite = true}, {{kSpotify, ""}}),
       song("m2", "Second", {.isFavorite = true}, {{kSpotify, "sp-2"}}),
       song("m3", "Third", {.inLibrary = true}, {{kSpotify, "sp-3"}, {kTidal, "td-3"}})},
      {mixed, playlist("p2", "Only Master songs", {"m1", "m3"}, {{kTidal, "tpl"}}),
       playlist("p3", "Blank link", {"x1"}, {{kSpotify, ""}})}};

  const SyncPlan plan =
      engine().buildSyncPlan(library, {}, kSpotify, {kDeezer}, Modes{{kDeezer, kOverwrite}}, kEverything);

  EXPECT_EQ(plan.masterPlatform, kSpotify);
  EXPECT_THAT(plan.notes, ElementsAre("Spotify is the Master library. Destinations will sync to match it."));
  // The fingerprint is taken from the whole library, not from the part chosen for the Master.
  EXPECT_EQ(plan.libraryFingerprint, library.fingerprint());
  ASSERT_EQ(plan.targetPlans.size(), 1u);
  const PlatformSyncPlan& deezer = plan.targetPlans[0];
  EXPECT_FALSE(deezer.isMaster);
  // m1 and m3 follow library order. m3 also has a Tidal id, which does not matter here.
  EXPECT_THAT(ids(deezer.tracksToAddToLibrary), ElementsAre("m1", "m3"));
  EXPECT_THAT(ids(deezer.tracksToFavorite), ElementsAre("m2"));
  // A blank id is enough to link a playlist, unlike a song: p3 is linked to Spotify with an empty
  // id and is still created. Its only song, x1, is not a Master song, so it is created empty.
  EXPECT_THAT(opsWithoutIDs(deezer), ElementsAre(PlaylistSyncOp{.playlistID = "p1",
                                                                .name = "Mixed",
                                                                .summary = "Both",
                                                                .isPublic = true,
                                                                .isCollaborative = false,
                                                                .artworkURL = "https://art.example/mixed.jpg",
                                                                .action = Action::create,
                                                                .trackIDs = {"m2", "m1", "m2"}},
                                                 creation("p3", "Blank link", {})));
  // Mixed counts 3 tracks after the reduction, not its original 6. Deezer has no snapshot, so
  // overwriting it adds no wipe line.
  EXPECT_THAT(lines(deezer),
              ElementsAre("Added: First / Band", "Added: Third / Band", "Favorited: Second / Band",
                          "Playlist Created: Mixed / 3 tracks", "Playlist Created: Blank link / 0 tracks"));
  EXPECT_THAT(deezer.notes, ElementsAre(overwriteNote("Deezer")));
}

TEST(SyncPlanBuilder, MasterWithoutImportedSongsGivesNothingToAddButStillWipes) {
  // One song has a blank Spotify id and the other no reference, so the Master has 0 imported songs
  // although both are in the library and playlist p is linked to it.
  const MusicLibrary library{
      {song("a", "Alpha", {.inLibrary = true, .isFavorite = true}, {{kSpotify, ""}, {kTidal, "td-a"}}),
       song("b", "Beta", {.inLibrary = true})},
      {playlist("p", "Mix", {"a", "b"}, {{kSpotify, "spl"}})}};
  const Snapshots snapshots = snapshotsOf(
      {snapshot(kDeezer, "dz-account",
                {serviceSong("dz1", "Old", {.inLibrary = true}),
                 serviceSong("dz2", "Older", {.isFavorite = true}), serviceSong("dz3", "Listed", {})},
                {servicePlaylist("dzpl", "Old list", {"dz1"})})});

  const SyncPlan plan = engine().buildSyncPlan(library, snapshots, kSpotify, {kTidal, kDeezer},
                                               Modes{{kDeezer, kOverwrite}}, kEverything);

  // This note takes the place of the usual one that announces the Master.
  EXPECT_THAT(
      plan.notes,
      ElementsAre("Spotify is set as Master but has 0 imported songs. Import Spotify first before syncing."));
  ASSERT_EQ(plan.targetPlans.size(), 2u);
  const PlatformSyncPlan& tidal = plan.targetPlans[0];
  // Playlist p is linked to Spotify but is not created, not even as an empty one. This differs
  // from a Master that has songs, where a linked playlist reduced to nothing is still created.
  EXPECT_TRUE(tidal.isEmpty());
  EXPECT_THAT(tidal.changes, IsEmpty());
  EXPECT_THAT(tidal.notes, ElementsAre(mergeNote("Tidal")));

  const PlatformSyncPlan& deezer = plan.targetPlans[1];
  // Having nothing to add does not hold back the wipe: carrying out this plan would empty the
  // destination and put nothing in its place.
  EXPECT_TRUE(deezer.wipeTracks);
  // dz1 is saved and dz2 liked, so both go; dz3 is only listed and is not counted.
  EXPECT_THAT(deezer.wipeTrackNativeIDs, ElementsAre("dz1", "dz2"));
  EXPECT_EQ(deezer.wipeExistingTracksCount, 2);
  EXPECT_TRUE(deezer.wipePlaylists);
  EXPECT_THAT(deezer.wipePlaylistNativeIDs, ElementsAre("dzpl"));
  EXPECT_EQ(deezer.wipeExistingPlaylistsCount, 1);
  EXPECT_THAT(deezer.tracksToAddToLibrary, IsEmpty());
  EXPECT_THAT(deezer.tracksToFavorite, IsEmpty());
  EXPECT_THAT(opsWithoutIDs(deezer), ElementsAre(deletion("dzpl", "Old list")));
  // One track is written in the singular, while 0 and 2 elsewhere take the plural.
  EXPECT_THAT(lines(deezer), ElementsAre("Wiped: Wipe 2 existing songs & likes / Clean slate on Deezer",
                                         "Playlist Deleted: Old list / Wipe existing playlist (1 track)"));
}

TEST(SyncPlanBuilder, TheMasterDestinationCarriesAWarningAfterItsModeNote) {
  const MusicLibrary library{{song("m1", "First", {.inLibrary = true}, {{kSpotify, "sp-1"}})}, {}};
  const Snapshots snapshots =
      snapshotsOf({snapshot(kSpotify, "sp-account", {serviceSong("sp-1", "First", {.inLibrary = true})})});

  // No modes are given, so both targets merge, and only the one that is itself the Master may be
  // flagged.
  const SyncPlan merged =
      engine().buildSyncPlan(library, snapshots, kSpotify, {kSpotify, kTidal}, {}, kEverything);
  ASSERT_EQ(merged.targetPlans.size(), 2u);
  EXPECT_TRUE(merged.targetPlans[0].isMaster);
  // The mode note comes first and the warning second. Tidal, planned in the same call, gets no
  // warning.
  EXPECT_THAT(merged.targetPlans[0].notes, ElementsAre(mergeNote("Spotify"), masterWarning("Spotify")));
  EXPECT_FALSE(merged.targetPlans[1].isMaster);
  EXPECT_THAT(merged.targetPlans[1].notes, ElementsAre(mergeNote("Tidal")));

  // The warning depends on the target being the Master and not on the mode, so overwriting changes
  // only the first note.
  const SyncPlan overwritten = engine().buildSyncPlan(library, snapshots, kSpotify, {kSpotify},
                                                      Modes{{kSpotify, kOverwrite}}, kEverything);
  ASSERT_EQ(overwritten.targetPlans.size(), 1u);
  EXPECT_TRUE(overwritten.targetPlans[0].isMaster);
  EXPECT_THAT(overwritten.targetPlans[0].notes,
              ElementsAre(overwriteNote("Spotify"), masterWarning("Spotify")));
}

TEST(SyncPlanBuilder, EveryBuildMakesFreshUpperCaseIdsAndOtherwiseTheSamePlan) {
  // Song a is saved and liked, b only saved. That gives 3 song lines for each target, plus 2 for
  // the created playlists: 5 in all for Tidal, which has nothing to wipe.
  const MusicLibrary library{
      {song("a", "Alpha", {.inLibrary = true, .isFavorite = true}), song("b", "Beta", {.inLibrary = true})},
      {playlist("p1", "Mix", {"a", "b"}), playlist("p2", "Other", {"b"})}};
  // The one song and the empty playlist add a wipe line and a deletion line for Deezer, taking its
  // 5 lines to 7.
  const Snapshots snapshots = snapshotsOf(
      {snapshot(kDeezer, "dz", {serviceSong("dz1", "Old", {.inLibrary = true, .isFavorite = true})},
                {servicePlaylist("dzpl", "Old list", {})})});
  const Modes modes{{kDeezer, kOverwrite}};

  const SyncPlan first =
      engine().buildSyncPlan(library, snapshots, std::nullopt, {kTidal, kDeezer}, modes, kEverything);
  // The arguments are the same as before, so differences between the plans come from the build
  // itself.
  const SyncPlan second =
      engine().buildSyncPlan(library, snapshots, std::nullopt, {kTidal, kDeezer}, modes, kEverything);

  // The plan, then Tidal's 2 creations and 5 lines, then Deezer's deletion, 2 creations and 7 lines.
  ASSERT_EQ(madeIDs(first).size(), 1u + (2 + 5) + (3 + 7));
  // Each build has 1 + 7 + 10 = 18 ids, checked across both plans together.
  expectFreshIDs({first, second});
  // Ids aside, the same input must give the same plan, including the order of operations and
  // lines.
  EXPECT_TRUE(withoutMadeIDs(first) == withoutMadeIDs(second));
}

// Merge mode: songs.

}  // namespace MERVANE_TEST_FILE_ID
