/*
 * Checks when a merge deletes library songs that the Master no longer reports. Apart from the last
 * one, the tests start from removalImport, change at most one aspect of it, run the merge and look
 * at the songs, playlists, conflicts and removal count in the outcome. A removal needs a non-empty
 * earlier and a non-empty current read of the same Master; the conflict policy and the user's
 * answer then decide. The last test builds libraries of varying size to find where the removal
 * warning starts.
 */
#include "tests/support/merge_fixtures.h"

namespace MERVANE_TEST_FILE_ID {

using namespace merge_fixtures;

// The previous Master import held A and B, the current one only A. Deezer still holds B.
Import removalImport(ConflictPolicy policy, Answers answers = {}) {
  // Song b stands twice in the playlist, so a removal has to take out both entries and leave just
  // a.
  return Import{
      .working = {{librarySong("a", "Harbour Lights", "Mara Quill", {ref(kSpotify, "A")}),
                   librarySong("b", "Old Flame", "Mara Quill", {ref(kSpotify, "B"), ref(kDeezer, "dB")})},
                  {libraryPlaylist("p", "Evening", {"b", "a", "b"})}},
      .snapshots = snapshotsOf({snapshot(kSpotify, {serviceSong("A", "Harbour Lights", "Mara Quill")}),
                                snapshot(kDeezer, {serviceSong("dB", "Old Flame", "Mara Quill")})}),
      .previous = snapshotsOf({snapshot(
          kSpotify,
          {serviceSong("A", "Harbour Lights", "Mara Quill"), serviceSong("B", "Old Flame", "Mara Quill")}, {},
          kEarlier)}),
      .master = kSpotify,
      .policy = policy,
      .resolutions = std::move(answers),
  };
}

// The answer to a removal is keyed by del:: plus the library song id. Under kPreferMaster b goes
// even if the answer is local. Under kAsk and kPreferLocal it takes the answer spotify to remove
// it; local and deezer both keep it and settle the question, so no conflict is raised.
TEST(MergeEngineRemovals, SongTheMasterDroppedIsRemovedKeptOrAskedAboutByPolicyAndAnswer) {
  struct Case {
    ConflictPolicy policy;
    std::optional<std::string> answer;
    bool removed;
    bool conflict;
  };
  const std::vector<Case> cases{
      {kPreferMaster, std::nullopt, true, false},
      {kPreferMaster, "local", true, false},
      {kAsk, std::nullopt, false, true},
      {kAsk, "spotify", true, false},
      {kAsk, "local", false, false},
      {kAsk, "deezer", false, false},
      {kPreferLocal, std::nullopt, false, false},
      {kPreferLocal, "spotify", true, false},
      {kPreferLocal, "local", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.policy)) + " answered " + c.answer.value_or("nothing"));
    Answers answers;
    if (c.answer) answers["del::b"] = *c.answer;
    const MergeOutcome outcome = removalImport(c.policy, answers).run();

    EXPECT_EQ(songIDs(outcome),
              (c.removed ? std::vector<std::string>{"a"} : std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(outcome.pendingRemovalCount, c.removed ? 1 : 0);
    EXPECT_FALSE(outcome.removalWarning);
    EXPECT_EQ(hasChange(outcome, "rm-b"), c.removed);
    EXPECT_EQ(playlistIn(outcome, "p").trackIDs,
              (c.removed ? std::vector<std::string>{"a"} : std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(conflictIDs(outcome),
              c.conflict ? std::vector<std::string>{"del::b"} : std::vector<std::string>{});
    // Keeping the song does not keep its link. Spotify no longer reports B, so that reference is
    // dropped and Deezer's dB remains.
    if (!c.removed) {
      EXPECT_EQ(refsOf(songIn(outcome, "b")),
                (std::map<MusicPlatform, std::pair<std::string, MatchConfidence>>{
                    {kDeezer, {"dB", MatchConfidence::exactID}}}));
    }
  }
}

// The option ids are the texts an answer to del::b can carry: local keeps the song, spotify
// deletes it. Deezer gets no option although it still holds the song.
TEST(MergeEngineRemovals, ConflictOffersKeepingOrRemovingTheSong) {
  const MergeOutcome outcome = removalImport(kAsk).run();
  ASSERT_EQ(outcome.conflicts.size(), 1u);
  EXPECT_EQ(outcome.conflicts[0], (MergeConflict{"del::b",
                                                 "b",
                                                 std::nullopt,
                                                 "Mara Quill - Old Flame",
                                                 "Removed from Spotify",
                                                 {ConflictOption{.id = "local",
                                                                 .sourceLabel = "Keep in Mervane",
                                                                 .summary = "Keep song in working library"},
                                                  ConflictOption{.id = "spotify",
                                                                 .sourceLabel = "Spotify",
                                                                 .platform = kSpotify,
                                                                 .summary = "Remove song",
                                                                 .isDeletion = true}}}));
}

// Each case takes away one thing a removal depends on. The policy is kPreferMaster, under which
// the unchanged setup removes b without asking, so a missing guard shows as a missing song.
TEST(MergeEngineRemovals, NothingIsRemovedWithoutACurrentAndAPreviousMasterRead) {
  struct Case {
    const char* what;
    std::function<void(Import&)> change;
  };
  // With Deezer as Master there is no earlier Deezer read to compare with, and Deezer still
  // reports b.
  const std::vector<Case> cases{
      {"Master not read now", [](Import& i) { i.snapshots.erase(kSpotify); }},
      {"Master reports no songs", [](Import& i) { i.snapshots.at(kSpotify).tracks.clear(); }},
      {"no previous Master read", [](Import& i) { i.previous.clear(); }},
      {"previous Master read was empty", [](Import& i) { i.previous.at(kSpotify).tracks.clear(); }},
      {"no Master", [](Import& i) { i.master.reset(); }},
      {"another Master", [](Import& i) { i.master = kDeezer; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Import setup = removalImport(kPreferMaster);
    c.change(setup);
    const MergeOutcome outcome = setup.run();
    EXPECT_NE(findSong(outcome, "b"), nullptr);
    EXPECT_EQ(outcome.pendingRemovalCount, 0);
    EXPECT_TRUE(outcome.conflicts.empty());
  }
}

// Spotify has replaced B with B2. The new report has to be matched to b before b is judged as
// dropped; otherwise the merge would remove b and add the same song again under another id.
TEST(MergeEngineRemovals, SongTheMasterReportsUnderANewNativeIDStays) {
  struct Case {
    const char* what;
    PlatformTrackSnapshot reported;
    MatchConfidence confidence;
  };
  const std::vector<Case> cases{
      {"same ISRC", serviceSong("B2", "Old Flame (Live)", "Mara Q.", false, "GBAAA2400009"),
       MatchConfidence::isrc},
      {"same title and artist", serviceSong("B2", "Old Flame", "Mara Quill"), MatchConfidence::high},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Import setup = removalImport(kPreferMaster);
    // The first report has another title and artist, so the ISRC alone ties it to b. The second
    // passes no ISRC and is tied by its names, hence the lower confidence.
    setup.working.tracks[1].isrc = "GBAAA2400009";
    setup.snapshots.at(kSpotify).tracks.push_back(c.reported);
    const MergeOutcome outcome = setup.run();
    EXPECT_EQ(outcome.pendingRemovalCount, 0);
    ASSERT_NE(findSong(outcome, "b"), nullptr);
    EXPECT_EQ(songIn(outcome, "b").platformRefs.at(kSpotify).nativeID, "B2");
    EXPECT_EQ(songIn(outcome, "b").platformRefs.at(kSpotify).confidence, c.confidence);
  }
}

// A default SyncScope gives the same result as the unanswered kPreferMaster case: b goes, with
// both of its playlist entries.
TEST(MergeEngineRemovals, RemovalsHappenWhateverTheScope) {
  Import setup = removalImport(kPreferMaster);
  setup.scope = SyncScope{};
  const MergeOutcome outcome = setup.run();
  EXPECT_EQ(songIDs(outcome), std::vector<std::string>{"a"});
  EXPECT_EQ(outcome.pendingRemovalCount, 1);
  EXPECT_EQ(playlistIn(outcome, "p").trackIDs, std::vector<std::string>{"a"});
}

TEST(MergeEngineRemovals, LargeRemovalsCarryAWarning) {
  struct Case {
    int removed;
    int librarySize;
    bool warns;
  };
  // The cases fit this rule: 25 removals warn at any library size, and 5 or more warn when they
  // are at least a quarter of the library before the merge. 24 of 96 is exactly a quarter, 24 of
  // 97 falls just short, and 4 of 5 is too few.
  const std::vector<Case> cases{
      {25, 1000, true}, {24, 96, true}, {24, 97, false}, {4, 5, false},
      {4, 16, false},   {5, 20, true},  {5, 21, false},  {0, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.removed) + " of " + std::to_string(c.librarySize));
    Import setup{.master = kSpotify, .policy = kPreferMaster};
    PlatformSnapshot before = snapshot(kSpotify, {}, {}, kEarlier);
    PlatformSnapshot now = snapshot(kSpotify, {});
    // For 5 of 20, songs 0 to 4 are missing from the current read and 15 stay. The numbered titles
    // keep a dropped song from being matched by name to one still reported. Each case leaves at
    // least one song in the current read, as an empty one would be skipped and remove nothing.
    for (int i = 0; i < c.librarySize; ++i) {
      const std::string nativeID = "n" + std::to_string(i);
      const std::string title = "Song " + std::to_string(i);
      setup.working.tracks.push_back(
          librarySong("s" + std::to_string(i), title, "Band", {ref(kSpotify, nativeID)}));
      before.tracks.push_back(serviceSong(nativeID, title, "Band"));
      if (i >= c.removed) now.tracks.push_back(serviceSong(nativeID, title, "Band"));
    }
    setup.previous = snapshotsOf({before});
    setup.snapshots = snapshotsOf({now});
    const MergeOutcome outcome = setup.run();

    EXPECT_EQ(outcome.pendingRemovalCount, c.removed);
    EXPECT_EQ(outcome.library.tracks.size(), static_cast<std::size_t>(c.librarySize - c.removed));
    if (c.warns) {
      EXPECT_EQ(outcome.removalWarning,
                "This import removes " + std::to_string(c.removed) +
                    " songs from your working library. Confirm only if you intentionally "
                    "removed them from Spotify.");
    } else {
      EXPECT_FALSE(outcome.removalWarning);
    }
  }
}

}  // namespace MERVANE_TEST_FILE_ID
