/*
 * Checks how a merge turns the songs reported by services into library songs. Platforms are walked
 * with the Master first and the others by raw value, and a later platform sees the library as the
 * earlier ones left it, so the order decides who creates a song and which names are matched. A
 * reported song is tied to a library song by native id, ISRC or title and artist, and is added
 * when none of these fits. What it may then change depends on whether its platform is the Master.
 * The tests build an Import, run it and inspect the outcome.
 */
#include "tests/support/merge_fixtures.h"

namespace MERVANE_TEST_FILE_ID {

using namespace merge_fixtures;

// Going from 300 songs to none gets Spotify a note and leaves it out of the merge. Were the empty
// read taken at its word, song a, whose n0 was in the earlier read, would count as dropped by the
// Master and be removed under kPreferMaster.
TEST(MergeEngineSongs, PlatformThatSuddenlyReportsNoSongsIsSkipped) {
  // The entries share one title and artist because just their number matters here, along with n0,
  // the id that the library song refers to.
  std::vector<PlatformTrackSnapshot> held;
  for (int i = 0; i < 300; ++i)
    held.push_back(serviceSong("n" + std::to_string(i), "Song", "Band"));
  const Import setup{
      .working = {{librarySong("a", "Harbour Lights", "Mara Quill",
                               {ref(kSpotify, "n0"), ref(kDeezer, "dz-a")})},
                  {libraryPlaylist("p", "Evening", {"a"}, {{kSpotify, "sp-p"}})}},
      // Spotify lists a playlist but no songs: nothing of it is read. Deezer held nothing before either,
      // so it is read as usual and drops its reference.
      .snapshots = snapshotsOf(
          {snapshot(kSpotify, {}, {servicePlaylist("sp-new", "New", {})}), snapshot(kDeezer, {})}),
      .previous = snapshotsOf({snapshot(kSpotify, held, {}, kEarlier), snapshot(kDeezer, {}, {}, kEarlier)}),
      .master = kSpotify,
      .policy = kPreferMaster,
  };
  const MergeOutcome outcome = setup.run();

  EXPECT_EQ(outcome.notes,
            std::vector<std::string>{"Spotify previously held 300 tracks and now reports 0. "
                                     "Check that you are signed in before applying removals."});
  EXPECT_EQ(songIDs(outcome), std::vector<std::string>{"a"});
  EXPECT_EQ(refsOf(songIn(outcome, "a")), (std::map<MusicPlatform, std::pair<std::string, MatchConfidence>>{
                                              {kSpotify, {"n0", MatchConfidence::exactID}}}));
  EXPECT_EQ(outcome.pendingRemovalCount, 0);
  EXPECT_FALSE(outcome.removalWarning);
  ASSERT_EQ(outcome.library.playlists.size(), 1u);
  EXPECT_EQ(outcome.library.playlists[0].platformIDs, (PlatformMap<std::string>{{kSpotify, "sp-p"}}));
  // Song a has lost its Deezer reference in this run, yet the change list stays empty: a dropped
  // reference alone is not reported as a change.
  EXPECT_TRUE(outcome.changes.empty());
}

// One earlier song is enough to have an empty platform skipped. Tidal's note comes first because
// it is the Master, although appleMusic sorts before tidal. Deezer is just as empty but has no
// earlier read to compare with, so it gets no note. The count also decides between "1 track" and
// "2 tracks".
TEST(MergeEngineSongs, NotesOfSkippedPlatformsFollowTheMergeOrder) {
  const Import setup{
      .snapshots = snapshotsOf({snapshot(kApple, {}), snapshot(kTidal, {}), snapshot(kDeezer, {})}),
      .previous = snapshotsOf({snapshot(kApple, {serviceSong("a1", "A", "B"), serviceSong("a2", "C", "D")}),
                               snapshot(kTidal, {serviceSong("t1", "A", "B")})}),
      .master = kTidal,
  };
  EXPECT_EQ(
      setup.run().notes,
      (std::vector<std::string>{
          "Tidal previously held 1 track and now reports 0. Check that you are signed in before applying "
          "removals.",
          "Apple Music previously held 2 tracks and now reports 0. Check that you are signed in before "
          "applying removals."}));
}

// One song reported by several services with one differing favourite mark: the conflict's platform
// options and the platform that created the song show the order in which platforms were walked.
TEST(MergeEngineSongs, WalksTheMasterFirstThenTheOthersByRawValue) {
  struct Case {
    std::vector<MusicPlatform> read;
    std::optional<MusicPlatform> master;
    std::vector<std::string> expectedOrder;
  };
  const std::vector<Case> cases{
      {{kDeezer, kSpotify, kApple}, kSpotify, {"spotify", "appleMusic", "deezer"}},
      {{kDeezer, kSpotify, kApple}, std::nullopt, {"appleMusic", "deezer", "spotify"}},
      {{kYouTube, kTidal, kQobuz, kDeezer, kSpotify, kApple},
       std::nullopt,
       {"appleMusic", "deezer", "qobuz", "spotify", "tidal", "youtubeMusic"}},
      {{kYouTube, kTidal, kQobuz, kDeezer, kSpotify, kApple},
       kYouTube,
       {"youtubeMusic", "appleMusic", "deezer", "qobuz", "spotify", "tidal"}},
      // A Master that was not read leaves the raw-value order alone.
      {{kTidal, kSpotify}, kDeezer, {"spotify", "tidal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.expectedOrder));
    std::vector<PlatformSnapshot> reads;
    for (const MusicPlatform platform : c.read) {
      // The platform at the front of c.read is the one that marks the song as a favourite. The
      // rest report it unmarked, and this single difference is enough to raise the conflict whose
      // options are checked below.
      const bool favourite = platform == c.read.front();
      // The shared ISRC makes all reports one song. The native id contains the platform's raw
      // value, so the expected library id can be computed from the first entry of expectedOrder:
      // with Spotify as Master the song must come from song-on-spotify.
      reads.push_back(
          snapshot(platform, {serviceSong("song-on-" + std::string(rawValue(platform)), "Harbour Lights",
                                          "Mara Quill", favourite, "GBAAA2400001")}));
    }
    const MergeOutcome outcome = Import{.snapshots = snapshotsOf(reads), .master = c.master}.run();

    const MusicPlatform first = *fromRawValue<MusicPlatform>(c.expectedOrder.front());
    const std::string createdID =
        MergeEngine::deterministicTrackID(first, "song-on-" + c.expectedOrder.front());
    EXPECT_EQ(songIDs(outcome), std::vector<std::string>{createdID});
    ASSERT_EQ(outcome.conflicts.size(), 1u);
    // The library's own option stands ahead of the platforms, even though the song did not exist
    // before this run.
    std::vector<std::string> expectedOptions{"local"};
    expectedOptions.insert(expectedOptions.end(), c.expectedOrder.begin(), c.expectedOrder.end());
    EXPECT_EQ(optionIDs(outcome.conflicts[0]), expectedOptions);
  }
}

// No Master is set, yet both songs are added: creating a song does not depend on a Master. A new
// song also takes its track number, disc number and added date from the service, which a song
// already in the library does not.
TEST(MergeEngineSongs, NewServiceSongsBecomeLibrarySongsWithExactReferences) {
  // The ISRC has a blank in front, a line break behind and lower-case letters. It has to come out
  // as GBAAA2400001 on both the song and its reference.
  PlatformTrackSnapshot full = serviceSong("sp1", "Harbour Lights", "Mara Quill", true, " gbaaa2400001\n");
  full.uri = "spotify:track:sp1";
  full.album = "Tide Charts";
  full.albumArtist = "Mara Quill & Friends";
  full.durationMs = 201500;
  full.year = 2021;
  full.genre = "Folk";
  full.trackNumber = 3;
  full.discNumber = 1;
  full.inLibrary = false;
  full.dateAdded = kEarlier;
  PlatformTrackSnapshot blankISRC = serviceSong("sp2", "  ", "", false, "  ");

  const MergeOutcome outcome =
      Import{.snapshots = snapshotsOf({snapshot(kSpotify, {full, blankISRC})})}.run();

  const std::string firstID = MergeEngine::deterministicTrackID(kSpotify, "sp1");
  const std::string secondID = MergeEngine::deterministicTrackID(kSpotify, "sp2");
  ASSERT_EQ(songIDs(outcome), (std::vector<std::string>{firstID, secondID}));

  Track expected;
  expected.id = firstID;
  expected.title = "Harbour Lights";
  expected.artist = "Mara Quill";
  expected.album = "Tide Charts";
  expected.albumArtist = "Mara Quill & Friends";
  expected.durationMs = 201500;
  expected.year = 2021;
  expected.genre = "Folk";
  expected.trackNumber = 3;
  expected.discNumber = 1;
  expected.isrc = "GBAAA2400001";
  expected.inLibrary = false;
  expected.isFavorite = true;
  expected.dateAdded = kEarlier;
  // Confidence is exactID because the song was created from this very native id. The reference is
  // stamped with kNow, while the added date of the song stays at the service's kEarlier. Album
  // artist, year, genre, track number and disc number are expected on the song alone.
  PlatformTrackRef expectedRef;
  expectedRef.platform = kSpotify;
  expectedRef.nativeID = "sp1";
  expectedRef.uri = "spotify:track:sp1";
  expectedRef.title = "Harbour Lights";
  expectedRef.artist = "Mara Quill";
  expectedRef.album = "Tide Charts";
  expectedRef.durationMs = 201500;
  expectedRef.isrc = "GBAAA2400001";
  expectedRef.inLibrary = false;
  expectedRef.isFavorite = true;
  expectedRef.confidence = MatchConfidence::exactID;
  expectedRef.matchedAt = kNow;
  expected.platformRefs = {{kSpotify, expectedRef}};
  // The song is compared as a whole, with its reference, so a field that gets lost or altered on
  // the way fails the test without needing a line of its own.
  EXPECT_EQ(outcome.library.tracks[0], expected);

  // An ISRC of blanks becomes empty text, on the song and on its reference.
  EXPECT_EQ(outcome.library.tracks[1].isrc, std::optional<std::string>(""));
  EXPECT_EQ(outcome.library.tracks[1].platformRefs.at(kSpotify).isrc, std::optional<std::string>(""));

  // Song sp2 has a title of blanks and an empty artist, so its change entry shows placeholder
  // texts instead. The entries follow the order of the songs in the snapshot.
  EXPECT_EQ(outcome.changes,
            (std::vector<Change>{{"add-" + firstID, Kind::added, "Harbour Lights", "Mara Quill"},
                                 {"add-" + secondID, Kind::added, "Untitled Track", "Unknown Artist"}}));
  EXPECT_TRUE(outcome.conflicts.empty());
  EXPECT_TRUE(outcome.notes.empty());
  EXPECT_EQ(outcome.pendingRemovalCount, 0);
  EXPECT_FALSE(outcome.removalWarning);
}

// The first d1 creates the song together with its Deezer reference. The second d1 belongs to that
// reference and so updates the same song instead of adding another one under a suffixed id.
TEST(MergeEngineSongs, RepeatedNativeIDInOneSnapshotMakesOneSong) {
  const MergeOutcome outcome =
      Import{.snapshots =
                 snapshotsOf({snapshot(kDeezer, {serviceSong("d1", "Harbour Lights", "Mara Quill", false),
                                                 serviceSong("d1", "Harbour Lights", "Mara Quill", true)})})}
          .run();
  ASSERT_EQ(songIDs(outcome), std::vector<std::string>{MergeEngine::deterministicTrackID(kDeezer, "d1")});
  // The later report of the same platform is the one that counts.
  EXPECT_TRUE(outcome.library.tracks[0].isFavorite);
}

// The first entry in table order wins, not the first by name: Zeta stays although Alpha would sort
// ahead of it, so repeats must be dropped before the playlists are sorted. The dropped entries do
// not appear in the change list.
TEST(MergeEngineSongs, OfTwoLibraryEntriesWithOneIDOnlyTheFirstTakesPart) {
  const MergeOutcome outcome =
      Import{.working = {{librarySong("x", "First", "A"), librarySong("x", "Second", "B")},
                         {libraryPlaylist("p", "Zeta", {"x"}), libraryPlaylist("p", "Alpha", {})}}}
          .run();
  ASSERT_EQ(outcome.library.tracks.size(), 1u);
  EXPECT_EQ(outcome.library.tracks[0].title, "First");
  ASSERT_EQ(outcome.library.playlists.size(), 1u);
  EXPECT_EQ(outcome.library.playlists[0].name, "Zeta");
  EXPECT_TRUE(outcome.changes.empty());
}

// Spotify goes first and renames lib to "Paper Moons". After that dz-old no longer fits lib and
// becomes a song of its own, while dz-new matches despite its lower case and the missing "The".
// Matching by the names from before the run would hand lib to dz-old, which even comes first in
// the Deezer snapshot.
TEST(MergeEngineSongs, LaterPlatformsMatchTheTitleTheMasterGave) {
  const MergeOutcome outcome =
      Import{
          .working = {{librarySong("lib", "Old Name", "Old Artist", {ref(kSpotify, "sp1")})}, {}},
          .snapshots = snapshotsOf({snapshot(kSpotify, {serviceSong("sp1", "Paper Moons", "The Lanterns")}),
                                    snapshot(kDeezer, {serviceSong("dz-old", "Old Name", "Old Artist"),
                                                       serviceSong("dz-new", "paper moons", "Lanterns")})}),
          .master = kSpotify,
      }
          .run();
  const std::string oldNameSong = MergeEngine::deterministicTrackID(kDeezer, "dz-old");
  EXPECT_EQ(songIDs(outcome), (std::vector<std::string>{"lib", oldNameSong}));
  EXPECT_EQ(refsOf(songIn(outcome, "lib")), (std::map<MusicPlatform, std::pair<std::string, MatchConfidence>>{
                                                {kSpotify, {"sp1", MatchConfidence::exactID}},
                                                {kDeezer, {"dz-new", MatchConfidence::high}}}));
}

// The library song the services match: every field set, no ISRC, duration missing, no album.
Track songToUpdate(std::vector<PlatformTrackRef> refs) {
  Track song = librarySong("lib", "Old Title", "Old Artist", std::move(refs));
  song.albumArtist = "Old Album Artist";
  // A duration of zero counts as missing, so any service that was read may fill it. The album and
  // the ISRC are the other two gaps.
  song.durationMs = 0;
  song.year = 1999;
  song.genre = "Rock";
  song.trackNumber = 1;
  song.discNumber = 1;
  song.inLibrary = false;
  song.dateAdded = kEarlier;
  return song;
}

// Where songToUpdate sets a title, artist, genre, number or date, this report has another value,
// so the merged song shows which side won. The blanks and lower case in the ISRC show whether it
// was copied as it stands or normalised.
PlatformTrackSnapshot updatingSong(std::string nativeID) {
  PlatformTrackSnapshot song =
      serviceSong(std::move(nativeID), "New Title", "New Artist", false, " gbaaa2400001 ");
  song.album = "New Album";
  song.albumArtist = "New Album Artist";
  song.durationMs = 210000;
  song.year = 2020;
  song.genre = "Pop";
  song.trackNumber = 5;
  song.discNumber = 2;
  song.inLibrary = true;
  song.dateAdded = kNow;
  return song;
}

// Deezer is not the Master in either setup, so it can fill the album, the duration and the ISRC
// but must leave the title, the year and the rest alone. Naming Spotify as Master without reading
// it has to give the same result as having no Master; it does not pass the Master's rights on to
// Deezer.
TEST(MergeEngineSongs, OtherPlatformsOnlyFillGaps) {
  for (const std::optional<MusicPlatform> master :
       {std::optional<MusicPlatform>(), std::optional(kSpotify)}) {
    SCOPED_TRACE(master ? "Master not read" : "no Master");
    const MergeOutcome outcome = Import{.working = {{songToUpdate({ref(kDeezer, "dz1")})}, {}},
                                        .snapshots = snapshotsOf({snapshot(kDeezer, {updatingSong("dz1")})}),
                                        .master = master}
                                     .run();
    Track expected = songToUpdate({});
    expected.album = "New Album";
    expected.durationMs = 210000;
    expected.isrc = " gbaaa2400001 ";  // taken as the service reports it
    const Track& merged = songIn(outcome, "lib");
    const PlatformTrackRef& newRef = merged.platformRefs.at(kDeezer);
    EXPECT_EQ(newRef.title, "New Title");
    EXPECT_EQ(newRef.isrc, std::optional<std::string>("GBAAA2400001"));
    EXPECT_EQ(newRef.confidence, MatchConfidence::exactID);
    EXPECT_EQ(newRef.matchedAt, kNow);
    // The new reference has been checked field by field above. Copying it into the expected song
    // lets the final comparison cover the song's own fields, including those that must not change.
    expected.platformRefs = {{kDeezer, newRef}};
    EXPECT_EQ(merged, expected);
  }

  // Nothing is filled where the library song already has a value.
  Track complete = songToUpdate({ref(kDeezer, "dz1")});
  complete.album = "Kept Album";
  complete.durationMs = 180000;
  complete.isrc = "USXYZ9900001";
  const MergeOutcome outcome = Import{.working = {{complete}, {}},
                                      .snapshots = snapshotsOf({snapshot(kDeezer, {updatingSong("dz1")})})}
                                   .run();
  const Track& merged = songIn(outcome, "lib");
  EXPECT_EQ(merged.album, "Kept Album");
  EXPECT_EQ(merged.durationMs, 180000);
  EXPECT_EQ(merged.isrc, std::optional<std::string>("USXYZ9900001"));
}

TEST(MergeEngineSongs, MasterMetadataOverwritesTheLibrarySong) {
  Track before = songToUpdate({ref(kSpotify, "sp1")});
  // Duration and ISRC get values here so that they are no longer gaps. Left at 0 and unset, they
  // would be filled from the Master, and the test could not tell filling from overwriting: 180000
  // must stay although the Master reports 210000.
  before.durationMs = 180000;
  before.isrc = "USXYZ9900001";
  const MergeOutcome outcome = Import{.working = {{before}, {}},
                                      .snapshots = snapshotsOf({snapshot(kSpotify, {updatingSong("sp1")})}),
                                      .master = kSpotify}
                                   .run();
  const Track& merged = songIn(outcome, "lib");
  EXPECT_EQ(merged.title, "New Title");
  EXPECT_EQ(merged.artist, "New Artist");
  EXPECT_EQ(merged.album, "New Album");
  EXPECT_EQ(merged.albumArtist, "New Album Artist");
  EXPECT_EQ(merged.genre, "Pop");
  EXPECT_EQ(merged.year, std::optional<std::int64_t>(2020));
  EXPECT_TRUE(merged.inLibrary);
  // Only gaps of these are filled, also by the Master.
  EXPECT_EQ(merged.durationMs, 180000);
  EXPECT_EQ(merged.isrc, std::optional<std::string>("USXYZ9900001"));
  // Never taken from a service once the song exists.
  EXPECT_EQ(merged.trackNumber, std::optional<std::int64_t>(1));
  EXPECT_EQ(merged.discNumber, std::optional<std::int64_t>(1));
  EXPECT_EQ(merged.dateAdded, std::optional<Date>(kEarlier));
  EXPECT_EQ(merged.id, "lib");
}

// The Master's title and artist are taken as they come, even when empty, and so is its inLibrary
// flag, which has no empty state. Album, album artist, genre and year are replaced only by an
// actual value; the sparse report gives none, so "Old Album" and 1999 stay.
TEST(MergeEngineSongs, EmptyMasterFieldsOverwriteOnlyTitleAndArtist) {
  Track before = songToUpdate({ref(kSpotify, "sp1")});
  before.album = "Old Album";
  before.inLibrary = true;
  PlatformTrackSnapshot sparse = serviceSong("sp1", "", "", false);
  sparse.inLibrary = false;
  const MergeOutcome outcome = Import{.working = {{before}, {}},
                                      .snapshots = snapshotsOf({snapshot(kSpotify, {sparse})}),
                                      .master = kSpotify}
                                   .run();
  const Track& merged = songIn(outcome, "lib");
  EXPECT_EQ(merged.title, "");
  EXPECT_EQ(merged.artist, "");
  EXPECT_EQ(merged.album, "Old Album");
  EXPECT_EQ(merged.albumArtist, "Old Album Artist");
  EXPECT_EQ(merged.genre, "Rock");
  EXPECT_EQ(merged.year, std::optional<std::int64_t>(1999));
  EXPECT_FALSE(merged.inLibrary);
}

// The same ISRC text takes two routes. Filling the gap on an existing song copies it with its
// blank, tab and lower case, while creating a song or writing a reference trims it and puts it in
// upper case. After a match, the song and its own reference therefore hold different texts for one
// ISRC, and a plain text comparison of the two would fail.
TEST(MergeEngineSongs, ISRCOfAMatchedSongIsTakenRawButNewSongsAndReferencesNormaliseIt) {
  const PlatformTrackSnapshot service =
      serviceSong("dz1", "Harbour Lights", "Mara Quill", false, " gbaaa2400001\t");
  // Matched by title and artist: the library song has no ISRC and no Deezer reference.
  const MergeOutcome matched = Import{.working = {{librarySong("lib", "Harbour Lights", "Mara Quill")}, {}},
                                      .snapshots = snapshotsOf({snapshot(kDeezer, {service})})}
                                   .run();
  ASSERT_EQ(songIDs(matched), std::vector<std::string>{"lib"});
  EXPECT_EQ(songIn(matched, "lib").isrc, std::optional<std::string>(" gbaaa2400001\t"));
  EXPECT_EQ(songIn(matched, "lib").platformRefs.at(kDeezer).isrc, std::optional<std::string>("GBAAA2400001"));
  EXPECT_EQ(songIn(matched, "lib").platformRefs.at(kDeezer).confidence, MatchConfidence::high);

  const MergeOutcome created = Import{.snapshots = snapshotsOf({snapshot(kDeezer, {service})})}.run();
  ASSERT_EQ(created.library.tracks.size(), 1u);
  EXPECT_EQ(created.library.tracks[0].isrc, std::optional<std::string>("GBAAA2400001"));
  EXPECT_EQ(created.library.tracks[0].platformRefs.at(kDeezer).isrc,
            std::optional<std::string>("GBAAA2400001"));
}

// Spotify was read and no longer lists sp-old, and "Northbound" does not match lib by name, so
// that reference goes whatever the policy. Deezer was not read, which says nothing about dz, so
// its reference stays. Without an earlier Spotify read the song itself is not up for removal, even
// under a policy that favours the Master.
TEST(MergeEngineSongs, VanishedReferenceIsDroppedUnderEveryPolicy) {
  for (const ConflictPolicy policy : kAllConflictPolicies) {
    SCOPED_TRACE(rawValue(policy));
    const Import setup{
        .working = {{librarySong("lib", "Harbour Lights", "Mara Quill",
                                 {ref(kSpotify, "sp-old"), ref(kDeezer, "dz")})},
                    {}},
        .snapshots = snapshotsOf({snapshot(kSpotify, {serviceSong("sp-other", "Northbound", "Kite Year")})}),
        .master = kSpotify,
        .policy = policy,
    };
    const MergeOutcome outcome = setup.run();
    EXPECT_EQ(refsOf(songIn(outcome, "lib")),
              (std::map<MusicPlatform, std::pair<std::string, MatchConfidence>>{
                  {kDeezer, {"dz", MatchConfidence::exactID}}}));
    EXPECT_EQ(songIn(outcome, "lib").title, "Harbour Lights");
  }
}

// With Spotify as Master, this setup under kPreferMaster would rename "kept" and remove "dropped",
// since sp2 was in the earlier read and is missing now. Neither may happen here, because the
// Spotify read does not come from the Master.
TEST(MergeEngineSongs, WithoutATrustedMasterNothingButGapsChangeAndNothingIsRemoved) {
  const Track kept =
      librarySong("kept", "Old Title", "Old Artist", {ref(kSpotify, "sp1"), ref(kApple, "am1")});
  const Track dropped =
      librarySong("dropped", "Old Flame", "Mara Quill", {ref(kSpotify, "sp2"), ref(kApple, "am2")});
  const Snapshots previous = snapshotsOf({snapshot(kSpotify,
                                                   {serviceSong("sp1", "Old Title", "Old Artist"),
                                                    serviceSong("sp2", "Old Flame", "Mara Quill")},
                                                   {}, kEarlier),
                                          snapshot(kApple,
                                                   {serviceSong("am1", "Old Title", "Old Artist"),
                                                    serviceSong("am2", "Old Flame", "Mara Quill")},
                                                   {}, kEarlier)});
  // Apple Music is left out on purpose, so that naming it as Master gives a Master without a
  // current read. Deezer and Tidal report one song with the same ISRC, so whichever is walked
  // second has to join the song that the first one created.
  const Snapshots current = snapshotsOf(
      {snapshot(kSpotify, {serviceSong("sp1", "New Title", "New Artist")}),
       snapshot(kDeezer, {serviceSong("dz1", "Paper Moons", "The Lanterns", false, "GBAAA2400002")}),
       snapshot(kTidal, {serviceSong("td1", "Paper Moons", "The Lanterns", false, "GBAAA2400002")})});

  // No Master at all, and a Master that was not read in this setup.
  for (const std::optional<MusicPlatform> master : {std::optional<MusicPlatform>(), std::optional(kApple)}) {
    SCOPED_TRACE(master ? "Master not read" : "no Master");
    const MergeOutcome outcome = Import{.working = {{kept, dropped}, {}},
                                        .snapshots = current,
                                        .previous = previous,
                                        .master = master,
                                        .policy = kPreferMaster}
                                     .run();
    EXPECT_EQ(songIn(outcome, "kept").title, "Old Title");
    EXPECT_EQ(songIn(outcome, "kept").artist, "Old Artist");
    ASSERT_NE(findSong(outcome, "dropped"), nullptr);
    EXPECT_EQ(outcome.pendingRemovalCount, 0);
    EXPECT_TRUE(outcome.conflicts.empty());
    // The unread platform's references stay; Spotify's vanished one does not.
    EXPECT_TRUE(songIn(outcome, "dropped").platformRefs.contains(kApple));
    EXPECT_FALSE(songIn(outcome, "dropped").platformRefs.contains(kSpotify));
    // Deezer comes before Tidal by raw value, so Deezer creates the shared song.
    ASSERT_EQ(outcome.library.tracks.size(), 3u);
    // New songs are placed after the library's own two, which puts the shared song at index 2.
    // Deezer's reference is exactID as it created the song; Tidal's is isrc as it was matched to
    // it.
    EXPECT_EQ(outcome.library.tracks[2].id, MergeEngine::deterministicTrackID(kDeezer, "dz1"));
    EXPECT_EQ(refsOf(outcome.library.tracks[2]),
              (std::map<MusicPlatform, std::pair<std::string, MatchConfidence>>{
                  {kTidal, {"td1", MatchConfidence::isrc}}, {kDeezer, {"dz1", MatchConfidence::exactID}}}));
  }
}

}  // namespace MERVANE_TEST_FILE_ID
