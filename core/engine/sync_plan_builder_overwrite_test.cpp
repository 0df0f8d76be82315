/*
 * Checks the plan built for overwriting a destination: which ids are wiped, which songs and
 * playlists follow, and the lines and notes that describe them. The fixture supplies one library
 * and one destination that overlap in a single song; the tests vary scope, platform or content,
 * pass them to planFor and compare fields of the returned plan. ElementsAre is ordered, so the
 * order of ids, operations and lines is pinned as well as their content. The builders are static
 * and return new values, so tests share no state.
 */
#include "tests/support/sync_plan_fixtures.h"

namespace MERVANE_TEST_FILE_ID {

using namespace sync_plan_fixtures;

// Overwrite mode.

class SyncPlanBuilderOverwrite : public testing::Test {
 protected:
  // Desired: d1 (library, already on the destination), d2 (favourite), d3 (both), d4 (neither).
  static MusicLibrary library() {
    // Only this playlist gets a summary and a public flag, so its create operation must carry
    // them, while p2 shows a creation from id and name alone.
    Playlist first = playlist("p1", "New One", {"d1", "d2", "d4"});
    first.summary = "Fresh";
    first.isPublic = true;
    // d1 refers to Tidal's t1, which destination() already has in its library. That overlap shows
    // whether overwriting compares the two sides.
    return MusicLibrary{
        {song("d1", "Alpha", {.inLibrary = true}, {{kTidal, "t1"}}), song("d2", "Beta", {.isFavorite = true}),
         song("d3", "Gamma", {.inLibrary = true, .isFavorite = true}), song("d4", "Delta", {})},
        {first, playlist("p2", "New Two", {})}};
  }

  // t1 in library, t2 favourite, t3 only in a playlist, t4 both; two own playlists around a followed one.
  static PlatformSnapshot destination(MusicPlatform platform = kTidal) {
    // The blanks around the name are deliberate: the deletion and its line must repeat them
    // untrimmed.
    PlatformPlaylistSnapshot old = servicePlaylist("opl-1", "  Old One ", {"t1", "t3"});
    // The deletion expected for this playlist is made from id and name alone, so these details
    // must not reach the operation.
    old.summary = "Old summary";
    old.isPublic = true;
    old.isCollaborative = true;
    old.artworkURL = "https://art.example/old.jpg";
    return snapshot(
        platform, "td-account",
        {serviceSong("t1", "Alpha", {.inLibrary = true}), serviceSong("t2", "Old fav", {.isFavorite = true}),
         serviceSong("t3", "Listed", {}),
         serviceSong("t4", "Old both", {.inLibrary = true, .isFavorite = true})},
        {old, servicePlaylist("fpl", "Followed", {"t2"}, false), servicePlaylist("opl-2", "Old Two", {})});
  }
};

// d1 is already there as t1, yet t1 is wiped and d1 is added again; the overlap is not subtracted.
TEST_F(SyncPlanBuilderOverwrite, WipesThenAddsTheDesiredContentWithoutComparing) {
  const PlatformSyncPlan plan = planFor(library(), destination(), kOverwrite);

  EXPECT_EQ(plan.mode, kOverwrite);
  EXPECT_FALSE(plan.isRollback);
  EXPECT_EQ(plan.expectedAccountID, "td-account");
  EXPECT_EQ(plan.expectedAccountName, "Listener");
  EXPECT_TRUE(plan.wipeTracks);
  // t3 is neither saved nor liked, so it is not wiped. t4 is both but is listed once, which gives
  // 3 ids and not 4.
  EXPECT_THAT(plan.wipeTrackNativeIDs, ElementsAre("t1", "t2", "t4"));
  EXPECT_EQ(plan.wipeExistingTracksCount, 3);
  EXPECT_TRUE(plan.wipePlaylists);
  // The followed playlist "fpl" is skipped and the own ones keep their order.
  EXPECT_THAT(plan.wipePlaylistNativeIDs, ElementsAre("opl-1", "opl-2"));
  EXPECT_EQ(plan.wipeExistingPlaylistsCount, 2);
  // d3 is both saved and liked and so appears in both lists. d4 is in neither and reaches the
  // destination only through playlist p1.
  EXPECT_THAT(ids(plan.tracksToAddToLibrary), ElementsAre("d1", "d3"));
  EXPECT_THAT(ids(plan.tracksToFavorite), ElementsAre("d2", "d3"));
  // Old songs go through the wipe ids, so the lists for removing single songs stay empty.
  EXPECT_THAT(plan.tracksToRemoveFromLibrary, IsEmpty());
  EXPECT_THAT(plan.tracksToUnfavorite, IsEmpty());
  // Deletions come before creations, and p1 keeps d4 although that song is neither added nor
  // liked.
  EXPECT_THAT(opsWithoutIDs(plan), ElementsAre(deletion("opl-1", "  Old One "), deletion("opl-2", "Old Two"),
                                               PlaylistSyncOp{.playlistID = "p1",
                                                              .name = "New One",
                                                              .summary = "Fresh",
                                                              .isPublic = true,
                                                              .action = Action::create,
                                                              .trackIDs = {"d1", "d2", "d4"}},
                                               creation("p2", "New Two", {})));
  // The order is wipe, deletions, additions, favourites, creations. The extra blanks around "Old
  // One" are its own, and its 2 tracks are t1 and t3.
  EXPECT_THAT(lines(plan), ElementsAre("Wiped: Wipe 3 existing songs & likes / Clean slate on Tidal",
                                       "Playlist Deleted:   Old One  / Wipe existing playlist (2 tracks)",
                                       "Playlist Deleted: Old Two / Wipe existing playlist (0 tracks)",
                                       "Added: Alpha / Band", "Added: Gamma / Band", "Favorited: Beta / Band",
                                       "Favorited: Gamma / Band", "Playlist Created: New One / 3 tracks",
                                       "Playlist Created: New Two / 0 tracks"));
  EXPECT_THAT(plan.notes, ElementsAre(overwriteNote("Tidal")));
}

TEST_F(SyncPlanBuilderOverwrite, FavouritesAloneStillWipeLibrarySongsAndLikesButAddOnlyFavourites) {
  const PlatformSyncPlan plan = planFor(library(), destination(), kOverwrite, kFavouritesOnly);

  EXPECT_TRUE(plan.wipeTracks);
  // The scope does not narrow the song wipe: t1 is only a library song and is still listed, though
  // no library song is added back.
  EXPECT_THAT(plan.wipeTrackNativeIDs, ElementsAre("t1", "t2", "t4"));
  EXPECT_EQ(plan.wipeExistingTracksCount, 3);
  EXPECT_FALSE(plan.wipePlaylists);
  EXPECT_THAT(plan.wipePlaylistNativeIDs, IsEmpty());
  EXPECT_EQ(plan.wipeExistingPlaylistsCount, 0);
  EXPECT_THAT(plan.tracksToAddToLibrary, IsEmpty());
  EXPECT_THAT(ids(plan.tracksToFavorite), ElementsAre("d2", "d3"));
  EXPECT_THAT(plan.playlistOps, IsEmpty());
  EXPECT_THAT(lines(plan), ElementsAre("Wiped: Wipe 3 existing songs & likes / Clean slate on Tidal",
                                       "Favorited: Beta / Band", "Favorited: Gamma / Band"));
}

TEST_F(SyncPlanBuilderOverwrite, PlaylistsAloneLeaveSongsUntouched) {
  const PlatformSyncPlan plan = planFor(library(), destination(), kOverwrite, kPlaylistsOnly);

  EXPECT_FALSE(plan.wipeTracks);
  // With songs and favourites both out of scope, no song id may be listed, because the wipe takes
  // library songs and likes together.
  EXPECT_THAT(plan.wipeTrackNativeIDs, IsEmpty());
  EXPECT_EQ(plan.wipeExistingTracksCount, 0);
  EXPECT_TRUE(plan.wipePlaylists);
  EXPECT_EQ(plan.wipeExistingPlaylistsCount, 2);
  EXPECT_THAT(plan.tracksToAddToLibrary, IsEmpty());
  EXPECT_THAT(plan.tracksToFavorite, IsEmpty());
  // Playlist counts come from the playlists themselves: New One still reports 3 tracks although
  // this plan adds no songs.
  EXPECT_THAT(lines(plan),
              ElementsAre("Playlist Deleted:   Old One  / Wipe existing playlist (2 tracks)",
                          "Playlist Deleted: Old Two / Wipe existing playlist (0 tracks)",
                          "Playlist Created: New One / 3 tracks", "Playlist Created: New Two / 0 tracks"));
}

TEST_F(SyncPlanBuilderOverwrite, AnAccountWithoutOwnPlaylistsOrWipedSongsIsStillFlaggedForTheWipe) {
  // Nothing here qualifies for wiping: t3 is only listed, and the one playlist is followed, not
  // owned.
  const PlatformSnapshot bare = snapshot(kTidal, "td", {serviceSong("t3", "Listed", {})},
                                         {servicePlaylist("fpl", "Followed", {"t3"}, false)});

  const PlatformSyncPlan plan = planFor(MusicLibrary{}, bare, kOverwrite);

  // The flags follow mode and scope, not the amount found, so they are set beside counts of 0.
  EXPECT_TRUE(plan.wipeTracks);
  EXPECT_EQ(plan.wipeExistingTracksCount, 0);
  EXPECT_TRUE(plan.wipePlaylists);
  EXPECT_EQ(plan.wipeExistingPlaylistsCount, 0);
  EXPECT_THAT(plan.wipePlaylistNativeIDs, IsEmpty());
  EXPECT_THAT(plan.playlistOps, IsEmpty());
  // A wipe that finds nothing gets no "Wiped" line.
  EXPECT_THAT(plan.changes, IsEmpty());
  EXPECT_TRUE(plan.isWipeOrOverwrite());
  // isEmpty() is true although both wipe flags are set, so it cannot be read alone as meaning that
  // no wipe was requested.
  EXPECT_TRUE(plan.isEmpty());
}

TEST_F(SyncPlanBuilderOverwrite, AppleMusicWipeLineCountsFavouriteMarksNotWipedSongs) {
  std::vector<PlatformTrackSnapshot> noFavourites;
  // All 500 songs are saved and none is liked, which pulls the two counts as far apart as
  // possible: 500 to wipe, 0 marks.
  for (int i = 0; i < 500; ++i)
    noFavourites.push_back(serviceSong("am-" + std::to_string(i), "Song", {.inLibrary = true}));
  const PlatformSyncPlan plain = planFor(MusicLibrary{}, snapshot(kApple, "am", noFavourites), kOverwrite);
  EXPECT_EQ(plain.wipeExistingTracksCount, 500);
  EXPECT_EQ(plain.wipeTrackNativeIDs.size(), 500u);
  EXPECT_THAT(lines(plain),
              ElementsAre("Wiped: Clear 0 favorite marks (local audio files are kept on disk) / "
                          "Clean slate on Apple Music"));

  // t1, t2 and t4 are wiped, giving 3, but only t2 and t4 are favourites, so the line says 2. The
  // marks are counted even with favourites out of scope.
  const PlatformSyncPlan mixed = planFor(MusicLibrary{}, destination(kApple), kOverwrite, kSongsOnly);
  EXPECT_EQ(mixed.wipeExistingTracksCount, 3);
  EXPECT_THAT(lines(mixed),
              ElementsAre("Wiped: Clear 2 favorite marks (local audio files are kept on disk) / "
                          "Clean slate on Apple Music"));
}

TEST_F(SyncPlanBuilderOverwrite, LinesShowTheTrimmedTitleAndArtistOrTheirPlaceholders) {
  // One title and one artist have blanks to trim; the other title is blank throughout and its
  // artist empty, so both need the placeholder.
  const MusicLibrary library{
      {song("a", " Hello\t", {.inLibrary = true, .isFavorite = true}, {}, "  Singer\n"),
       song("b", " \n", {.inLibrary = true}, {}, "")},
      {}};

  const PlatformSyncPlan plan = planFor(library, snapshot(kQobuz, "qb", {}), kOverwrite, kSongsAndFavourites);

  // Song "a" gets two lines, one for each list it is in. The destination is empty, so no wipe line
  // comes first.
  EXPECT_THAT(lines(plan), ElementsAre("Added: Hello / Singer", "Added: Untitled Track / Unknown Artist",
                                       "Favorited: Hello / Singer"));
}

// Wipe-only plans.

}  // namespace MERVANE_TEST_FILE_ID
