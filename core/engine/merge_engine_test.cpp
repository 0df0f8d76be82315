/*
 * Checks the ids a merge gives to new items, the order of the finished playlists and conflicts,
 * and one larger import from three services under each conflict policy. Ids are derived from
 * platform and native id, so the same service item gets the same id in separate runs unless that
 * id is already taken. The larger import runs twice on equal data: first without answers, where
 * the policy decides or questions stay open, then with answers keyed by the kind of conflict and
 * the library id. The second run starts from a fresh Import and takes nothing over from the first.
 */
#include "tests/support/merge_fixtures.h"

namespace MERVANE_TEST_FILE_ID {

using namespace merge_fixtures;

// An id is a prefix followed by 24 hex digits. The literals pin the derivation, because a
// different way of computing it would give known service items new ids on the next import. The
// platform is part of the input: abc gives different digits for Spotify and for Deezer.
TEST(MergeEngineIDs, DeriveFromThePlatformRawValueAndTheNativeID) {
  EXPECT_EQ(MergeEngine::deterministicTrackID(kSpotify, "abc"), "t-0fd10b64f6fcfb7a0f018907");
  EXPECT_EQ(MergeEngine::deterministicTrackID(kDeezer, "abc"), "t-f2bffd21e2334efaa7b6df8a");
  EXPECT_EQ(MergeEngine::deterministicTrackID(kApple, "1440833"), "t-b6805052fcc6cda03709f618");
  // A playlist with the same native id differs only in its prefix.
  EXPECT_EQ(MergeEngine::deterministicPlaylistID(kSpotify, "abc"), "pl-0fd10b64f6fcfb7a0f018907");
}

// Both runs start from an empty library, so the equal ids come from the derivation and not from
// finding the song of the run before. The playlist lists the native id abc, which the merge has to
// translate into the library id of the song.
TEST(MergeEngineIDs, SameServiceItemGetsTheSameIDOnEveryImport) {
  const Import setup{
      .snapshots = snapshotsOf({snapshot(kSpotify, {serviceSong("abc", "Harbour Lights", "Mara Quill")},
                                         {servicePlaylist("abc", "Evening", {"abc"})})}),
  };
  for (int run = 0; run < 2; ++run) {
    const MergeOutcome outcome = setup.run();
    EXPECT_EQ(songIDs(outcome), std::vector<std::string>{"t-0fd10b64f6fcfb7a0f018907"});
    EXPECT_EQ(playlistIDs(outcome), std::vector<std::string>{"pl-0fd10b64f6fcfb7a0f018907"});
    EXPECT_EQ(outcome.library.playlists[0].trackIDs, std::vector<std::string>{"t-0fd10b64f6fcfb7a0f018907"});
  }
}

// An id that is in use cannot be given to a second item. The occupants have no platform link and
// other names, so the imported song and playlist are not matched to them and need ids of their
// own: the derived id with a suffix.
TEST(MergeEngineIDs, TakenIDGetsARandomSuffixOfSixHexDigits) {
  const std::string songID = MergeEngine::deterministicTrackID(kSpotify, "abc");
  const std::string listID = MergeEngine::deterministicPlaylistID(kSpotify, "abc");
  // The library already uses both derived ids for unrelated entries that nothing links to.
  const Import setup{
      .working = {{librarySong(songID, "Unrelated", "Nobody")}, {libraryPlaylist(listID, "Other", {songID})}},
      .snapshots = snapshotsOf({snapshot(kSpotify, {serviceSong("abc", "Harbour Lights", "Mara Quill")},
                                         {servicePlaylist("abc", "Evening", {"abc"})})}),
  };
  std::set<std::string> suffixedSongs;
  for (int run = 0; run < 3; ++run) {
    const MergeOutcome outcome = setup.run();
    ASSERT_EQ(outcome.library.tracks.size(), 2u);
    EXPECT_EQ(outcome.library.tracks[0].title, "Unrelated");
    const Track& created = outcome.library.tracks[1];
    EXPECT_EQ(created.title, "Harbour Lights");
    EXPECT_TRUE(isSuffixedCopy(created.id, songID)) << created.id;
    suffixedSongs.insert(created.id);

    // Sorted by name: "Evening" before "Other".
    ASSERT_EQ(outcome.library.playlists.size(), 2u);
    const Playlist& list = outcome.library.playlists[0];
    EXPECT_TRUE(isSuffixedCopy(list.id, listID)) << list.id;
    // The playlist must point to the song under its suffixed id. Deriving the id again from abc at
    // this point would lead to "Unrelated" instead.
    EXPECT_EQ(list.trackIDs, std::vector<std::string>{created.id});
    EXPECT_EQ(outcome.library.playlists[1].id, listID);
  }
  // Six hex digits allow 16,777,216 suffixes. If they are evenly spread, three runs with the same
  // suffix are so unlikely that this check does not fail by chance in practice.
  EXPECT_GT(suffixedSongs.size(), 1u) << "the suffix is expected to change between runs";
}

// Outer blanks are ignored too: "  Beta" sorts between "alpha" and "charlie". The name consisting
// of a blank comes last, so it is not sorted as empty text, which would put it first. The new
// "Delta" is sorted in among the library's playlists rather than appended.
TEST(MergeEngineAssembly, PlaylistsAreSortedByDisplayNameIgnoringCase) {
  const MergeOutcome outcome =
      Import{.working = {{},
                         {libraryPlaylist("c", "charlie", {}), libraryPlaylist("u", " ", {}),
                          libraryPlaylist("m2", "Mix", {}), libraryPlaylist("b", "  Beta", {}),
                          libraryPlaylist("m1", "mix ", {}), libraryPlaylist("a", "alpha", {})}},
             .snapshots = snapshotsOf({snapshot(kDeezer, {serviceSong("d", "A", "B")},
                                                {servicePlaylist("dz-delta", "Delta", {})})})}
          .run();
  // Equal display names ("Mix", "mix") keep the table order.
  EXPECT_EQ(playlistIDs(outcome),
            (std::vector<std::string>{
                "a", "b", "c", MergeEngine::deterministicPlaylistID(kDeezer, "dz-delta"), "m2", "m1", "u"}));
}

TEST(MergeEngineAssembly, ConflictsAreSortedByTitleCaseSensitivelyKeepingTheRaisedOrder) {
  // Deezer and Tidal disagree on every favourite; Spotify (the Master) dropped "Gone".
  const Import setup{
      .working = {{librarySong("s1", "Song", "aurora", {ref(kDeezer, "d1"), ref(kTidal, "t1")}),
                   librarySong("s2", "Song", "Aurora", {ref(kDeezer, "d2"), ref(kTidal, "t2")}),
                   librarySong("s3", "Gone", "Birch",
                               {ref(kSpotify, "sp3"), ref(kDeezer, "d3"), ref(kTidal, "t3")}),
                   librarySong("s4", "Stay", "Cedar", {ref(kSpotify, "sp4")})},
                  {libraryPlaylist("p", "Birch - Gone", {}, {{kDeezer, "dz-p"}, {kTidal, "td-p"}})}},
      .snapshots = snapshotsOf(
          {snapshot(kSpotify, {serviceSong("sp4", "Stay", "Cedar")}),
           snapshot(kDeezer,
                    {serviceSong("d1", "Song", "aurora", true), serviceSong("d2", "Song", "Aurora", true),
                     serviceSong("d3", "Gone", "Birch", true)},
                    {servicePlaylist("dz-p", "Birch - Gone", {"d1"})}),
           snapshot(kTidal,
                    {serviceSong("t1", "Song", "aurora", false), serviceSong("t2", "Song", "Aurora", false),
                     serviceSong("t3", "Gone", "Birch", false)},
                    {servicePlaylist("td-p", "Birch - Gone", {"t2"})})}),
      .previous = snapshotsOf(
          {snapshot(kSpotify, {serviceSong("sp3", "Gone", "Birch"), serviceSong("sp4", "Stay", "Cedar")}, {},
                    kEarlier)}),
      .master = kSpotify,
      .policy = kAsk,
  };
  const MergeOutcome outcome = setup.run();
  // Upper-case letters sort before lower-case ones, so "Aurora - Song" leads and "aurora - Song"
  // comes last. The three conflicts titled "Birch - Gone" keep the order in which they were
  // raised: favourite, removal, playlist. This needs a stable sort.
  EXPECT_EQ(conflictIDs(outcome),
            (std::vector<std::string>{"fav::s2", "fav::s3", "del::s3", "pl::p", "fav::s1"}));
  std::vector<std::string> titles;
  for (const MergeConflict& conflict : outcome.conflicts)
    titles.push_back(conflict.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Aurora - Song", "Birch - Gone", "Birch - Gone", "Birch - Gone",
                                              "aurora - Song"}));
}

// The library holds two songs from an earlier Spotify-only import and one playlist. Now Spotify (the
// Master), Apple Music and Deezer are read:
// - "Harbour Lights" is on all three, tied by ISRC only (Apple Music spells the title differently);
// - "Paper Moons" is on Spotify and Deezer without ISRC, tied by title and artist;
// - "Northbound" (Apple Music) and "Quiet Engine" (Deezer) are on one service each;
// - "Old Flame" left Spotify since the last import;
// - the "Evening" playlist is on Spotify and Deezer in different orders.
class MergeEngineImport : public testing::TestWithParam<ConflictPolicy> {
 protected:
  // Builds a new Import on each call, so two runs with different answers share no state. The
  // answers map a conflict id, such as fav::lib-harbour, to the id of the chosen option.
  static Import importUnder(ConflictPolicy policy, Answers answers = {}) {
    Import made;
    made.working.tracks = {
        librarySong("lib-harbour", "Harbour Lights", "Mara Quill", {ref(kSpotify, "sp-harbour")}),
        librarySong("lib-flame", "Old Flame", "Mara Quill", {ref(kSpotify, "sp-flame")})};
    made.working.playlists = {
        libraryPlaylist("pl-evening", "Evening", {"lib-flame", "lib-harbour"}, {{kSpotify, "sp-evening"}})};

    // The Spotify report brings an album and an ISRC that the library song lacks. These cause the
    // edit entry in the change list, and the ISRC is also what the Apple Music and Deezer reports
    // are then matched by.
    PlatformTrackSnapshot spHarbour =
        serviceSong("sp-harbour", "Harbour Lights", "Mara Quill", true, "GBAAA2400001");
    spHarbour.album = "Tide Charts";
    // Favourite marks for "Harbour Lights" differ: Spotify and Apple Music set it, Deezer does
    // not. The Deezer playlist is called " evening" and has no link to the library yet, so it can
    // be tied to "Evening" by name alone, ignoring case and outer blanks.
    made.snapshots = snapshotsOf({
        snapshot(kSpotify, {spHarbour, serviceSong("sp-moons", "Paper Moons", "The Lanterns", false)},
                 {servicePlaylist("sp-evening", "Evening", {"sp-harbour", "sp-moons"})}),
        snapshot(kApple, {serviceSong("am-harbour", "Harbor Lights", "Mara Quill", true, "GBAAA2400001"),
                          serviceSong("am-north", "Northbound", "Kite Year", false)}),
        snapshot(kDeezer,
                 {serviceSong("dz-harbour", "Harbour Lights", "Mara Quill", false, "GBAAA2400001"),
                  serviceSong("dz-moons", "paper moons", "Lanterns", false),
                  serviceSong("dz-quiet", "Quiet Engine", "Solenne", true)},
                 {servicePlaylist("dz-evening", " evening", {"dz-moons", "dz-harbour"})}),
    });
    // The earlier read covers Spotify alone, which is enough since removals are judged by the
    // Master. It holds sp-flame, which the current read lacks, so "Old Flame" counts as dropped.
    made.previous = snapshotsOf(
        {snapshot(kSpotify,
                  {serviceSong("sp-harbour", "Harbour Lights", "Mara Quill"),
                   serviceSong("sp-flame", "Old Flame", "Mara Quill")},
                  {servicePlaylist("sp-evening", "Evening", {"sp-flame", "sp-harbour"})}, kEarlier)});
    made.master = kSpotify;
    made.policy = policy;
    made.resolutions = std::move(answers);
    return made;
  }

  // The three ids follow from whichever platform creates the song. "Paper Moons" is on Spotify and
  // Deezer, and as the Master is walked first, its id comes from sp-moons and not from dz-moons.
  const std::string moons = MergeEngine::deterministicTrackID(kSpotify, "sp-moons");
  const std::string north = MergeEngine::deterministicTrackID(kApple, "am-north");
  const std::string quiet = MergeEngine::deterministicTrackID(kDeezer, "dz-quiet");

  // What every policy agrees on: the songs the services hold, with their references and flags.
  void expectSharedSongs(const MergeOutcome& outcome) const {
    using Refs = std::map<MusicPlatform, std::pair<std::string, MatchConfidence>>;
    const Track& harbour = songIn(outcome, "lib-harbour");
    EXPECT_EQ(refsOf(harbour), (Refs{{kApple, {"am-harbour", MatchConfidence::isrc}},
                                     {kSpotify, {"sp-harbour", MatchConfidence::exactID}},
                                     {kDeezer, {"dz-harbour", MatchConfidence::isrc}}}));
    EXPECT_EQ(harbour.title, "Harbour Lights");
    EXPECT_EQ(harbour.album, "Tide Charts");
    EXPECT_EQ(harbour.isrc, std::optional<std::string>("GBAAA2400001"));

    const Track& paperMoons = songIn(outcome, moons);
    // Spotify created the song, so its reference is exactID. Deezer's "paper moons" by "Lanterns"
    // was tied by name, which gives high, and since Deezer is not the Master its spelling does not
    // replace the title and artist checked next.
    EXPECT_EQ(refsOf(paperMoons), (Refs{{kSpotify, {"sp-moons", MatchConfidence::exactID}},
                                        {kDeezer, {"dz-moons", MatchConfidence::high}}}));
    EXPECT_EQ(paperMoons.title, "Paper Moons");
    EXPECT_EQ(paperMoons.artist, "The Lanterns");
    EXPECT_FALSE(paperMoons.isFavorite);

    EXPECT_EQ(refsOf(songIn(outcome, north)), (Refs{{kApple, {"am-north", MatchConfidence::exactID}}}));
    EXPECT_FALSE(songIn(outcome, north).isFavorite);
    EXPECT_EQ(refsOf(songIn(outcome, quiet)), (Refs{{kDeezer, {"dz-quiet", MatchConfidence::exactID}}}));
    EXPECT_TRUE(songIn(outcome, quiet).isFavorite);

    // Whether the song is still there depends on policy and answer. If it is, it has no references
    // left, because Spotify was its one platform and no longer reports it.
    if (const Track* flame = findSong(outcome, "lib-flame")) {
      EXPECT_TRUE(flame->platformRefs.empty());
    }

    ASSERT_EQ(outcome.library.playlists.size(), 1u);
    const Playlist& evening = outcome.library.playlists[0];
    EXPECT_EQ(evening.id, "pl-evening");
    EXPECT_EQ(evening.name, "Evening");
    // Deezer's playlist id is linked under every policy, even where the user still has to choose
    // between the track orders.
    EXPECT_EQ(evening.platformIDs,
              (PlatformMap<std::string>{{kSpotify, "sp-evening"}, {kDeezer, "dz-evening"}}));
    EXPECT_TRUE(outcome.notes.empty());
    EXPECT_FALSE(outcome.removalWarning);
  }

  // These entries do not depend on the policy: the Master's metadata is applied even under
  // preferLocal. The edited song comes first and the added ones follow in walk order, Spotify,
  // Apple Music, Deezer. References gained from Apple Music and Deezer get no entries of their
  // own.
  std::vector<Change> sharedChanges() const {
    return {{"edit-lib-harbour", Kind::updated, "Harbour Lights", "Mara Quill \u00B7 Tide Charts"},
            {"add-" + moons, Kind::added, "Paper Moons", "The Lanterns"},
            {"add-" + north, Kind::added, "Northbound", "Kite Year"},
            {"add-" + quiet, Kind::added, "Quiet Engine", "Solenne"}};
  }
};

TEST_P(MergeEngineImport, FirstCallSettlesByPolicyAndAnswersSettleTheRest) {
  const ConflictPolicy policy = GetParam();
  const MergeOutcome first = importUnder(policy).run();
  expectSharedSongs(first);

  std::vector<Change> expectedChanges = sharedChanges();
  switch (policy) {
    // The Master settles all three questions at once: its favourite mark is taken, "Old Flame" is
    // removed, and the playlist gets Spotify's order, which starts with "Harbour Lights".
    case ConflictPolicy::preferMaster:
      EXPECT_EQ(songIDs(first), (std::vector<std::string>{"lib-harbour", moons, north, quiet}));
      EXPECT_TRUE(songIn(first, "lib-harbour").isFavorite);
      EXPECT_EQ(first.library.playlists[0].trackIDs, (std::vector<std::string>{"lib-harbour", moons}));
      EXPECT_TRUE(first.conflicts.empty());
      EXPECT_EQ(first.pendingRemovalCount, 1);
      // The favourite entry stands ahead of the edit of the same song. The removal follows the
      // songs, and playlist updates come last; the comparison below depends on this order.
      expectedChanges.insert(expectedChanges.begin(),
                             Change{"fav-lib-harbour", Kind::favorited, "Harbour Lights", "Mara Quill"});
      expectedChanges.push_back({"rm-lib-flame", Kind::removed, "Old Flame", "Mara Quill"});
      expectedChanges.push_back({"pl-upd-pl-evening", Kind::playlistUpdated, "Evening", "2 tracks"});
      break;
    // An open question leaves the library as it is, so ask and preferLocal give the same library
    // and the same changes on the first call. They differ in the conflicts, which ask alone
    // reports.
    case ConflictPolicy::ask:
    case ConflictPolicy::preferLocal:
      EXPECT_EQ(songIDs(first), (std::vector<std::string>{"lib-harbour", "lib-flame", moons, north, quiet}));
      EXPECT_FALSE(songIn(first, "lib-harbour").isFavorite);
      EXPECT_EQ(first.library.playlists[0].trackIDs, (std::vector<std::string>{"lib-flame", "lib-harbour"}));
      EXPECT_EQ(first.pendingRemovalCount, 0);
      break;
  }
  EXPECT_EQ(first.changes, expectedChanges);

  if (policy == ConflictPolicy::ask) {
    // Sorting by title puts "Evening" ahead of the two "Mara Quill" conflicts, although the
    // playlist conflict is raised after those about songs.
    ASSERT_EQ(conflictIDs(first),
              (std::vector<std::string>{"pl::pl-evening", "fav::lib-harbour", "del::lib-flame"}));
    EXPECT_EQ(first.conflicts[0].title, "Evening");
    EXPECT_EQ(optionIDs(first.conflicts[0]), (std::vector<std::string>{"local", "spotify", "deezer"}));
    // Playlist options hold library ids, not native ones. Spotify's sp-moons already appears under
    // the id of the new song, so the songs must be merged before the playlist options are made.
    EXPECT_EQ(first.conflicts[0].options[1].playlistTrackIDs,
              (std::vector<std::string>{"lib-harbour", moons}));
    EXPECT_EQ(first.conflicts[0].options[2].playlistTrackIDs,
              (std::vector<std::string>{moons, "lib-harbour"}));
    EXPECT_EQ(first.conflicts[1].title, "Mara Quill - Harbour Lights");
    EXPECT_EQ(first.conflicts[1].reason, "Different favorite state across platforms");
    EXPECT_EQ(optionLabels(first.conflicts[1]),
              (std::vector<std::string>{"Mervane Library", "Spotify (Master)", "Apple Music", "Deezer"}));
    EXPECT_EQ(first.conflicts[2].title, "Mara Quill - Old Flame");
    EXPECT_EQ(first.conflicts[2].reason, "Removed from Spotify");
  } else {
    EXPECT_TRUE(first.conflicts.empty());
  }

  // The same snapshots again, with the user's answers: Deezer's favourite mark, the removal, Deezer's order.
  const MergeOutcome second = importUnder(policy, {{"fav::lib-harbour", "deezer"},
                                                   {"del::lib-flame", "spotify"},
                                                   {"pl::pl-evening", "deezer"}})
                                  .run();
  expectSharedSongs(second);
  EXPECT_EQ(songIDs(second), (std::vector<std::string>{"lib-harbour", moons, north, quiet}));
  EXPECT_FALSE(songIn(second, "lib-harbour").isFavorite);
  EXPECT_EQ(second.library.playlists[0].trackIDs, (std::vector<std::string>{moons, "lib-harbour"}));
  EXPECT_TRUE(second.conflicts.empty());
  EXPECT_EQ(second.pendingRemovalCount, 1);
  // No favourite entry is expected: Deezer reports the song as unmarked, and that is how the
  // library already had it. The playlist went from "Old Flame" and "Harbour Lights" to "Paper
  // Moons" and "Harbour Lights", so it is listed as updated with 2 tracks.
  std::vector<Change> answeredChanges = sharedChanges();
  answeredChanges.push_back({"rm-lib-flame", Kind::removed, "Old Flame", "Mara Quill"});
  answeredChanges.push_back({"pl-upd-pl-evening", Kind::playlistUpdated, "Evening", "2 tracks"});
  EXPECT_EQ(second.changes, answeredChanges);
}

// The raw value becomes part of the test name. GoogleTest requires such names to be unique and to
// consist of letters, digits and underscores, so the raw values of the policies have to meet that.
INSTANTIATE_TEST_SUITE_P(MergeUnderEachPolicy, MergeEngineImport,
                         testing::Values(ConflictPolicy::preferMaster, ConflictPolicy::ask,
                                         ConflictPolicy::preferLocal),
                         [](const testing::TestParamInfo<ConflictPolicy>& test) {
                           return std::string(rawValue(test.param));
                         });

}  // namespace MERVANE_TEST_FILE_ID
