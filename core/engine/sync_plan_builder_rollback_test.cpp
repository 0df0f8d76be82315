/*
 * Checks how a saved account snapshot becomes a rollback plan. The snapshot is first rebuilt as a
 * library with ids of its own, and that library is then planned as an overwrite of the current
 * account: wipe ids come from the live snapshot, content and expected account from the saved one.
 * backup() and live() supply the two sides, build() passes them to the engine, and expectedSong()
 * states how one saved song must look after the rebuild. The remaining tests cover the account
 * warning, the Master flag and empty snapshots.
 */
#include "tests/support/sync_plan_fixtures.h"

namespace MERVANE_TEST_FILE_ID {

using namespace sync_plan_fixtures;

// Rollback plans.

class RollbackPlan : public testing::Test {
 protected:
  // The three times differ so that a mix-up shows: this one must become a reference's matchedAt,
  // kAdded a song's dateAdded and kUpdated a playlist's updatedAt.
  static inline const Date kBackupTime{std::chrono::seconds{1'690'000'000}};
  static inline const Date kAdded{std::chrono::seconds{1'600'000'000}};
  static inline const Date kUpdated{std::chrono::seconds{1'680'000'000}};

  // Not normalised, so the ISRC keeps the blanks and letter case given here.
  static PlatformTrackSnapshot backupSong(std::string nativeID, std::string title, SongFlags flags) {
    PlatformTrackSnapshot made = serviceSong(std::move(nativeID), std::move(title), flags);
    made.album = "Album";
    made.albumArtist = "Band";
    return made;
  }

  // b1 in library (full details), b2 favourite, b3 only in a playlist, b4 both.
  static PlatformSnapshot backup(std::string accountID = "acc-old") {
    PlatformTrackSnapshot b1 = backupSong("b1", "First", {.inLibrary = true});
    b1.uri = "spotify:track:b1";
    b1.durationMs = 201000;
    b1.year = 2001;
    b1.genre = "Rock";
    b1.trackNumber = 3;
    b1.discNumber = 2;
    // Lower case with blanks at both ends; the rebuilt song must hold USABC1234567.
    b1.isrc = " usabc1234567 ";
    b1.dateAdded = kAdded;
    PlatformTrackSnapshot b4 = backupSong("b4", "Fourth", {.inLibrary = true, .isFavorite = true});
    b4.isrc = "GBXYZ7654321";
    // "gone" names no song in this snapshot and b1 is listed twice. The rebuild has to drop the
    // first and keep both places of the second.
    PlatformPlaylistSnapshot mix = servicePlaylist("bpl-1", "Backup Mix", {"b1", "gone", "b3", "b1"});
    mix.summary = "From the backup";
    // Of the playlist's details, only the summary and update time are expected to survive the
    // rebuild. These two flags and the artwork are set to show that they are not carried over.
    mix.isPublic = true;
    mix.isCollaborative = true;
    mix.artworkURL = "https://art.example/backup.jpg";
    mix.updatedAt = kUpdated;
    // bpl-f is followed, not owned, and must not be rebuilt. The blanks in "  Empty  " show where
    // a name is trimmed and where it is not.
    PlatformSnapshot made =
        snapshot(kSpotify, std::move(accountID),
                 {b1, backupSong("b2", "Second", {.isFavorite = true}), backupSong("b3", "Third", {}), b4},
                 {mix, servicePlaylist("bpl-f", "Followed", {"b2"}, false),
                  servicePlaylist("bpl-2", "  Empty  ", {})});
    made.accountName = "Old Name";
    made.capturedAt = kBackupTime;
    return made;
  }

  // Mirrors the backup's kinds of content: c1 saved, c2 liked, c3 only listed, one own playlist
  // and one followed. Only c1, c2 and cpl-1 may be wiped.
  static PlatformSnapshot live(std::string accountID = "acc-new") {
    PlatformSnapshot made =
        snapshot(kSpotify, std::move(accountID),
                 {serviceSong("c1", "Now", {.inLibrary = true}),
                  serviceSong("c2", "Liked", {.isFavorite = true}), serviceSong("c3", "Listed", {})},
                 {servicePlaylist("cpl-1", "Current", {"c1", "c3"}),
                  servicePlaylist("cpl-f", "Followed now", {"c2"}, false)});
    // The name differs from the backup's as well as the id, because the account warning quotes
    // both names.
    made.accountName = "New Name";
    return made;
  }

  // Gives the song that the rebuild must produce from one saved song. The song id gets the prefix
  // "rb-", while the reference keeps the bare native id, so b1 becomes song rb-b1 pointing at b1.
  // matchedAt is the time the backup was captured, not the time of the build.
  static Track expectedSong(const PlatformTrackSnapshot& s) {
    // The ISRC normalised, in the song and in its reference alike.
    const PlatformTrackRef ref = PlatformTrackRef::normalized({.platform = kSpotify,
                                                               .nativeID = s.nativeID,
                                                               .uri = s.uri,
                                                               .title = s.title,
                                                               .artist = s.artist,
                                                               .album = s.album,
                                                               .durationMs = s.durationMs,
                                                               .isrc = s.isrc,
                                                               .inLibrary = s.inLibrary,
                                                               .isFavorite = s.isFavorite,
                                                               .confidence = MatchConfidence::exactID,
                                                               .matchedAt = kBackupTime});
    return Track::normalized({.id = "rb-" + s.nativeID,
                              .title = s.title,
                              .artist = s.artist,
                              .album = s.album,
                              .albumArtist = s.albumArtist,
                              .durationMs = s.durationMs,
                              .year = s.year,
                              .genre = s.genre,
                              .trackNumber = s.trackNumber,
                              .discNumber = s.discNumber,
                              .isrc = s.isrc,
                              .inLibrary = s.inLibrary,
                              .isFavorite = s.isFavorite,
                              .dateAdded = s.dateAdded,
                              .platformRefs = {{kSpotify, ref}}});
  }

  // Both snapshots have the same type, so swapping them compiles but would plan wiping the
  // backup's ids and restoring the live content. Saved comes first, current second.
  static SyncPlan build(const PlatformSnapshot& saved, const PlatformSnapshot& current,
                        bool isMaster = false) {
    return engine().buildRollbackPlan(kSpotify, "BK-1", saved, current, isMaster);
  }
};

TEST_F(RollbackPlan, RebuildsTheBackupAsALibraryOfItsOwn) {
  const PlatformSnapshot saved = backup();
  const SyncPlan plan = build(saved, live());

  ASSERT_TRUE(plan.rollbackSourceLibrary.has_value());
  const MusicLibrary& library = *plan.rollbackSourceLibrary;
  // Four songs, because b3 is rebuilt too: it is neither saved nor liked, but the playlist needs
  // it. The assertion also protects the indexing below.
  ASSERT_EQ(library.tracks.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(library.tracks[i] == expectedSong(saved.tracks[i])) << "song " << i;
  }
  // expectedSong() uses the same normalising functions as the types under test, so an error in
  // them could appear on both sides of the loop's comparison. The literal values here do not
  // depend on them.
  const Track& first = library.tracks[0];
  EXPECT_EQ(first.id, "rb-b1");
  EXPECT_EQ(first.isrc, "USABC1234567");
  ASSERT_TRUE(first.platformRefs.contains(kSpotify));
  EXPECT_EQ(first.platformRefs.at(kSpotify).isrc, "USABC1234567");
  EXPECT_EQ(first.platformRefs.at(kSpotify).confidence, MatchConfidence::exactID);
  EXPECT_EQ(first.platformRefs.at(kSpotify).matchedAt, kBackupTime);
  // A rebuilt song refers to the backup's platform and to no other.
  EXPECT_EQ(first.platformRefs.size(), 1u);

  // {b1, gone, b3, b1} becomes {rb-b1, rb-b3, rb-b1}: the unknown entry goes, order and repetition
  // stay. The public flag, collaborative flag and artwork are left at their defaults.
  const Playlist mix{.id = "rb-pl-bpl-1",
                     .name = "Backup Mix",
                     .summary = "From the backup",
                     .trackIDs = {"rb-b1", "rb-b3", "rb-b1"},
                     .updatedAt = kUpdated};
  // The rebuilt library keeps the blanks in the name; they are trimmed only in the create
  // operation, which the next test expects as "Empty".
  const Playlist empty{.id = "rb-pl-bpl-2", .name = "  Empty  "};
  // Two playlists and not three, since the followed one is left out.
  ASSERT_EQ(library.playlists.size(), 2u);
  EXPECT_TRUE(library.playlists[0] == mix);
  EXPECT_TRUE(library.playlists[1] == empty);

  // The fingerprint is that of the rebuilt library, the one this plan takes its songs from.
  EXPECT_EQ(plan.libraryFingerprint, library.fingerprint());
}

TEST_F(RollbackPlan, WipesTheLiveAccountAndRefillsItFromTheBackup) {
  const SyncPlan plan = build(backup(), live());

  ASSERT_EQ(plan.targetPlans.size(), 1u);
  const PlatformSyncPlan& target = plan.targetPlans[0];
  EXPECT_EQ(target.platform, kSpotify);
  EXPECT_EQ(target.mode, kOverwrite);
  EXPECT_TRUE(target.isRollback);
  EXPECT_FALSE(target.isMaster);
  // The plan expects the account the backup was taken from, even though the ids to wipe below were
  // read from the live one.
  EXPECT_EQ(target.expectedAccountID, "acc-old");
  EXPECT_EQ(target.expectedAccountName, "Old Name");
  EXPECT_TRUE(target.wipeTracks);
  EXPECT_TRUE(target.wipePlaylists);
  // c3 is only listed in a playlist and stays out, as in an ordinary overwrite.
  EXPECT_THAT(target.wipeTrackNativeIDs, ElementsAre("c1", "c2"));
  EXPECT_THAT(target.wipePlaylistNativeIDs, ElementsAre("cpl-1"));
  EXPECT_EQ(target.wipeExistingTracksCount, 2);
  EXPECT_EQ(target.wipeExistingPlaylistsCount, 1);
  // The song that was neither saved nor liked serves the playlists only.
  EXPECT_THAT(ids(target.tracksToAddToLibrary), ElementsAre("rb-b1", "rb-b4"));
  EXPECT_THAT(ids(target.tracksToFavorite), ElementsAre("rb-b2", "rb-b4"));
  // The planned song equals the one in the rebuilt library in full, not just by id.
  EXPECT_TRUE(target.tracksToAddToLibrary[0] == plan.rollbackSourceLibrary->tracks[0]);
  // Live playlists are deleted before the saved ones are created. The playlist ids carry the
  // prefix "rb-pl-" and the track ids "rb-", matching the rebuilt library.
  EXPECT_THAT(opsWithoutIDs(target), ElementsAre(deletion("cpl-1", "Current"),
                                                 PlaylistSyncOp{.playlistID = "rb-pl-bpl-1",
                                                                .name = "Backup Mix",
                                                                .summary = "From the backup",
                                                                .action = Action::create,
                                                                .trackIDs = {"rb-b1", "rb-b3", "rb-b1"}},
                                                 creation("rb-pl-bpl-2", "Empty", {})));
  // Backup Mix reports 3 tracks: 4 saved entries less the one that names no song.
  EXPECT_THAT(
      lines(target),
      ElementsAre("Wiped: Wipe 2 existing songs & likes / Clean slate on Spotify",
                  "Playlist Deleted: Current / Wipe existing playlist (2 tracks)", "Added: First / Band",
                  "Added: Fourth / Band", "Favorited: Second / Band", "Favorited: Fourth / Band",
                  "Playlist Created: Backup Mix / 3 tracks", "Playlist Created: Empty / 0 tracks"));
  // The rollback notes stand in place of the usual overwrite note although the mode is overwrite,
  // and the account warning comes last.
  EXPECT_THAT(
      target.notes,
      ElementsAre("Restoring Spotify to verified backup BK-1.",
                  "Saved tracks use their original Spotify identifiers so no re-matching is needed.",
                  "Warning: Backup account (Old Name) differs from currently connected account (New Name)."));

  EXPECT_TRUE(isUpperCaseUUID(plan.id));
  EXPECT_EQ(plan.masterPlatform, std::nullopt);
  EXPECT_EQ(plan.scope, kEverything);
  EXPECT_THAT(plan.notes,
              ElementsAre("Rollback plan from verified backup BK-1. Mervane will also save a fresh "
                          "safety backup before rolling back."));
  EXPECT_TRUE(plan.isRollback);
  EXPECT_EQ(plan.rollbackBackupID, "BK-1");
  // A second build from equal input supplies another set of ids to check against the first.
  expectFreshIDs({plan, build(backup(), live())});
}

TEST_F(RollbackPlan, WarnsAboutTheAccountOnlyWhenBothAccountsAreKnownAndDiffer) {
  struct Case {
    std::string saved;
    std::string current;
    bool warns;
  };
  // An empty id means the account is unknown. With one side unknown there is nothing to compare,
  // so neither the second nor the third case may warn.
  for (const Case& c : {Case{"acc-old", "acc-new", true}, Case{"", "acc-new", false},
                        Case{"acc-old", "", false}, Case{"acc-same", "acc-same", false}}) {
    const SyncPlan plan = build(backup(c.saved), live(c.current));
    ASSERT_EQ(plan.targetPlans.size(), 1u);
    // Two notes are fixed, and the account warning makes the third.
    EXPECT_EQ(plan.targetPlans[0].notes.size(), c.warns ? 3u : 2u) << c.saved << " / " << c.current;
    // The saved id is passed on as it is, even when empty.
    EXPECT_EQ(plan.targetPlans[0].expectedAccountID, c.saved);
  }
}

TEST_F(RollbackPlan, RollingBackTheMasterKeepsOnlyTheRollbackNotes) {
  // Both ids are now "acc-old" while the names still differ, so the missing warning shows that
  // accounts are compared by id and not by name.
  const SyncPlan plan = build(backup(), live("acc-old"), true);

  EXPECT_EQ(plan.masterPlatform, std::nullopt);
  ASSERT_EQ(plan.targetPlans.size(), 1u);
  // The target is flagged as Master, yet no Master warning joins its notes, and the plan as a
  // whole names no Master.
  EXPECT_TRUE(plan.targetPlans[0].isMaster);
  EXPECT_THAT(
      plan.targetPlans[0].notes,
      ElementsAre("Restoring Spotify to verified backup BK-1.",
                  "Saved tracks use their original Spotify identifiers so no re-matching is needed."));
}

TEST_F(RollbackPlan, AnEmptyBackupWipesAndAddsNothing) {
  const PlatformSnapshot empty = snapshot(kSpotify, "acc-old", {});

  // This must be a copy and not a reference: the plan returned by build() is a temporary and is
  // gone after this statement.
  const PlatformSyncPlan onLive = build(empty, live()).targetPlans.at(0);
  EXPECT_THAT(onLive.wipeTrackNativeIDs, ElementsAre("c1", "c2"));
  EXPECT_THAT(onLive.tracksToAddToLibrary, IsEmpty());
  EXPECT_THAT(onLive.tracksToFavorite, IsEmpty());
  EXPECT_THAT(opsWithoutIDs(onLive), ElementsAre(deletion("cpl-1", "Current")));

  // With both sides empty the wipe flags remain set, while counts, changes and isEmpty() all
  // report nothing to do.
  const SyncPlan onEmpty = build(empty, snapshot(kSpotify, "acc-old", {}));
  const PlatformSyncPlan& target = onEmpty.targetPlans.at(0);
  EXPECT_TRUE(target.wipeTracks);
  EXPECT_TRUE(target.wipePlaylists);
  EXPECT_EQ(target.wipeExistingTracksCount, 0);
  EXPECT_EQ(target.wipeExistingPlaylistsCount, 0);
  EXPECT_THAT(target.changes, IsEmpty());
  EXPECT_TRUE(target.isEmpty());
  // An empty backup still yields a library, one without content. has_value() has to come first, as
  // reading through an empty optional is undefined.
  EXPECT_TRUE(onEmpty.rollbackSourceLibrary.has_value() && onEmpty.rollbackSourceLibrary->isEmpty());
  EXPECT_EQ(onEmpty.libraryFingerprint, MusicLibrary{}.fingerprint());
}

}  // namespace MERVANE_TEST_FILE_ID
