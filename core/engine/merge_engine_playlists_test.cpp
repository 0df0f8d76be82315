/*
 * Checks how service playlists are tied to library playlists and what the merged playlists then
 * hold. A service playlist belongs to the library playlist that stores its id, or else to a free
 * one of the same name, and otherwise becomes a new playlist; names, descriptive fields and track
 * lists are merged on that basis. Service lists arrive as service song ids and are compared as
 * library song ids, so the setups also supply the songs. Differing lists are settled by policy or
 * answer, or end in a conflict whose id is "pl::" plus the playlist id. Songs that leave the
 * library are taken out of the playlists last.
 */
#include "tests/support/merge_fixtures.h"

namespace MERVANE_TEST_FILE_ID {

using namespace merge_fixtures;

TEST(MergeEnginePlaylists, ServicePlaylistLinksByTrimmedCaseInsensitiveName) {
  const Track a = librarySong("a", "Harbour Lights", "Mara Quill", {ref(kDeezer, "dA")});
  const PlatformSnapshot deezer = snapshot(
      kDeezer, {serviceSong("dA", "Harbour Lights", "Mara Quill")},
      {servicePlaylist("dz-p", "  road TRIP\n", {"dA"}), servicePlaylist("dz-other", "Something", {})});
  // Expected only in the row where "lp" is tied to "dz-other": "dz-p" then finds no free playlist
  // of its name and becomes a new one with this id. In the other rows "dz-other" is the one that
  // becomes new.
  const std::string createdID = MergeEngine::deterministicPlaylistID(kDeezer, "dz-p");
  struct Case {
    const char* what;
    PlatformMap<std::string> libraryIDs;
    std::vector<std::string> expectedIDs;
    PlatformMap<std::string> expectedLinks;
  };
  const std::vector<Case> cases{
      {"not linked yet",
       {},
       {"lp", MergeEngine::deterministicPlaylistID(kDeezer, "dz-other")},
       {{kDeezer, "dz-p"}}},
      // The library playlist's old Deezer id is gone from Deezer, so it is unlinked first and free again.
      {"linked to a vanished id",
       {{kDeezer, "dz-gone"}},
       {"lp", MergeEngine::deterministicPlaylistID(kDeezer, "dz-other")},
       {{kDeezer, "dz-p"}}},
      // Linked to another playlist that Deezer still has: the name does not link.
      {"linked elsewhere", {{kDeezer, "dz-other"}}, {"lp", createdID}, {{kDeezer, "dz-other"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MergeOutcome outcome =
        Import{.working = {{a}, {libraryPlaylist("lp", "Road Trip", {}, c.libraryIDs)}},
               .snapshots = snapshotsOf({deezer})}
            .run();
    // Both sides are sorted because this test is about which playlists exist, not about their
    // order.
    std::vector<std::string> ids = playlistIDs(outcome);
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expectedIDs = c.expectedIDs;
    std::sort(expectedIDs.begin(), expectedIDs.end());
    EXPECT_EQ(ids, expectedIDs);
    const Playlist& lp = playlistIn(outcome, "lp");
    // Linking by name does not bring over the service's spelling, and without a Master the name
    // stays even in the row where the linked playlist is called "Something".
    EXPECT_EQ(lp.name, "Road Trip");
    EXPECT_EQ(lp.platformIDs, c.expectedLinks);
  }
}

// Spotify (the Master) renames "Evening" to "Mix"; Deezer's playlists are linked by the names as they are
// after that, each to the first library playlist that has no Deezer id yet.
TEST(MergeEnginePlaylists, LaterPlatformsLinkByTheNameTheMasterGave) {
  // Once L is called "Mix", "mix " goes to L, the first match without a Deezer id. "Evening" no
  // longer matches anything and becomes a new playlist. "MIX" finds L taken and goes to M. If
  // Deezer were handled before the rename, "Evening" would have landed on L instead.
  const MergeOutcome outcome =
      Import{
          .working = {{},
                      {libraryPlaylist("L", "Evening", {}, {{kSpotify, "sp-L"}}),
                       libraryPlaylist("M", "Mix", {})}},
          .snapshots = snapshotsOf(
              {snapshot(kSpotify, {}, {servicePlaylist("sp-L", "Mix", {})}),
               snapshot(kDeezer, {},
                        {servicePlaylist("dz-1", "mix ", {}), servicePlaylist("dz-2", "Evening", {}),
                         servicePlaylist("dz-3", "MIX", {})})}),
          .master = kSpotify,
      }
          .run();
  const std::string fromOldName = MergeEngine::deterministicPlaylistID(kDeezer, "dz-2");
  // Order matters in this check: the created playlist stands ahead of L and M.
  EXPECT_EQ(playlistIDs(outcome), (std::vector<std::string>{fromOldName, "L", "M"}));
  EXPECT_EQ(playlistIn(outcome, "L").name, "Mix");
  EXPECT_EQ(playlistIn(outcome, "L").platformIDs,
            (PlatformMap<std::string>{{kSpotify, "sp-L"}, {kDeezer, "dz-1"}}));
  EXPECT_EQ(playlistIn(outcome, "M").platformIDs, (PlatformMap<std::string>{{kDeezer, "dz-3"}}));
  EXPECT_EQ(playlistIn(outcome, fromOldName).platformIDs, (PlatformMap<std::string>{{kDeezer, "dz-2"}}));
}

TEST(MergeEnginePlaylists, SameNewPlaylistOnTwoServicesBecomesOnePlaylist) {
  // The two songs share one recording code, so they merge into a single library song, and the two
  // playlist names differ only in case and a leading space.
  const std::vector<PlatformSnapshot> reads{
      snapshot(kSpotify, {serviceSong("sA", "Harbour Lights", "Mara Quill", false, "GBAAA2400001")},
               {servicePlaylist("sp-p", "Evening", {"sA"})}),
      snapshot(kDeezer, {serviceSong("dA", "Harbour Lights", "Mara Quill", false, "GBAAA2400001")},
               {servicePlaylist("dz-p", " evening", {"dA"})}),
  };
  struct Case {
    std::optional<MusicPlatform> master;
    MusicPlatform creator;
    std::string nativeID;
    std::string name;
  };
  // Without a Master, Deezer creates the playlist although Spotify comes first in the reads; a
  // Master goes first. The creator decides both the id and the name, which is stored untrimmed: "
  // evening" keeps its space.
  const std::vector<Case> cases{
      {std::nullopt, kDeezer, "dz-p", " evening"},
      {kSpotify, kSpotify, "sp-p", "Evening"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rawValue(c.creator));
    const MergeOutcome outcome = Import{.snapshots = snapshotsOf(reads), .master = c.master}.run();
    ASSERT_EQ(outcome.library.playlists.size(), 1u);
    const Playlist& list = outcome.library.playlists[0];
    EXPECT_EQ(list.id, MergeEngine::deterministicPlaylistID(c.creator, c.nativeID));
    EXPECT_EQ(list.name, c.name);
    EXPECT_EQ(list.platformIDs, (PlatformMap<std::string>{{kSpotify, "sp-p"}, {kDeezer, "dz-p"}}));
    ASSERT_EQ(outcome.library.tracks.size(), 1u);
    // Both services' lists come down to the same single song, so there is nothing to ask about.
    EXPECT_EQ(list.trackIDs, std::vector<std::string>{outcome.library.tracks[0].id});
    EXPECT_TRUE(outcome.conflicts.empty());
  }
}

TEST(MergeEnginePlaylists, OnlyTheMasterRenamesALinkedPlaylist) {
  struct Case {
    std::optional<MusicPlatform> master;
    // The name Spotify reports in each row, also where Spotify is not the Master. Deezer reports
    // "Evening" throughout.
    std::string masterName;
    std::string expectedName;
  };
  // In the second row the Master is Deezer, whose name equals the library's, so Spotify's "Late
  // Evening" is ignored. The last row shows that a Master's name is taken as it is, even when
  // empty.
  const std::vector<Case> cases{
      {std::nullopt, "Late Evening", "Evening"},
      {kDeezer, "Late Evening", "Evening"},
      {kSpotify, "Late Evening", "Late Evening"},
      {kSpotify, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masterName + " with Master " +
                 std::string(c.master ? rawValue(*c.master) : std::string_view("none")));
    const MergeOutcome outcome =
        Import{
            .working = {{}, {libraryPlaylist("lp", "Evening", {}, {{kSpotify, "sp-p"}, {kDeezer, "dz-p"}})}},
            .snapshots = snapshotsOf(
                {snapshot(kSpotify, {serviceSong("s", "A", "B")},
                          {servicePlaylist("sp-p", c.masterName, {})}),
                 snapshot(kDeezer, {serviceSong("d", "C", "D")}, {servicePlaylist("dz-p", "Evening", {})})}),
            .master = c.master}
            .run();
    ASSERT_EQ(playlistIDs(outcome), std::vector<std::string>{"lp"});
    EXPECT_EQ(outcome.library.playlists[0].name, c.expectedName);
  }
}

TEST(MergeEnginePlaylists, DescriptiveFieldsFillGapsOrFollowTheMaster) {
  // Arguments are taken by value so that the helper can set the ids itself; callers may therefore
  // pass an empty native id. The library playlist is linked to both services up front, so matching
  // by name plays no part in these cases.
  auto run = [](Playlist library, PlatformPlaylistSnapshot fromSpotify, PlatformPlaylistSnapshot fromDeezer) {
    library.platformIDs = {{kSpotify, "sp-p"}, {kDeezer, "dz-p"}};
    fromSpotify.nativeID = "sp-p";
    fromDeezer.nativeID = "dz-p";
    const MergeOutcome outcome =
        Import{.working = {{}, {library}},
               .snapshots = snapshotsOf({snapshot(kSpotify, {serviceSong("s", "A", "B")}, {fromSpotify}),
                                         snapshot(kDeezer, {serviceSong("d", "C", "D")}, {fromDeezer})}),
               .master = kSpotify}
            .run();
    // Returned as a copy, since the outcome ends with this call.
    return outcome.library.playlists.at(0);
  };

  // Gaps: the Master reports nothing usable except a public flag; Deezer fills the rest.
  Playlist sparse = libraryPlaylist("lp", "Evening", {});
  // A false is a set value, not a gap: Deezer's true must not replace it.
  sparse.isCollaborative = false;
  PlatformPlaylistSnapshot masterSparse = servicePlaylist("", "Evening", {});
  masterSparse.isPublic = false;
  // For artwork an empty address counts as nothing reported, so Deezer's address can still fill
  // the gap.
  masterSparse.artworkURL = "";
  PlatformPlaylistSnapshot deezerFull = servicePlaylist("", "Evening", {});
  deezerFull.summary = "From Deezer";
  deezerFull.isPublic = true;
  deezerFull.isCollaborative = true;
  deezerFull.artworkURL = "https://img.example/dz.jpg";
  Playlist filled = run(sparse, masterSparse, deezerFull);
  EXPECT_EQ(filled.summary, "From Deezer");
  // The Master's false fills the empty field and Deezer's true leaves it alone. The collaborative
  // flag stays at the library's false, because the Master reports none.
  EXPECT_EQ(filled.isPublic, std::optional<bool>(false));
  EXPECT_EQ(filled.isCollaborative, std::optional<bool>(false));
  EXPECT_EQ(filled.artworkURL, std::optional<std::string>("https://img.example/dz.jpg"));

  // The Master overwrites what it reports; Deezer changes nothing that is set.
  Playlist complete = libraryPlaylist("lp", "Evening", {});
  complete.summary = "Mine";
  complete.isPublic = true;
  complete.isCollaborative = false;
  complete.artworkURL = "https://img.example/old.jpg";
  PlatformPlaylistSnapshot masterFull = servicePlaylist("", "Evening", {});
  masterFull.summary = "The Master's";
  masterFull.isPublic = false;
  masterFull.isCollaborative = true;
  masterFull.artworkURL = "https://img.example/sp.jpg";
  // Deezer's full set is passed again and differs from the Master's in the text, the public flag
  // and the artwork, so a value leaking in from the wrong service would show up.
  Playlist overwritten = run(complete, masterFull, deezerFull);
  EXPECT_EQ(overwritten.summary, "The Master's");
  EXPECT_EQ(overwritten.isPublic, std::optional<bool>(false));
  EXPECT_EQ(overwritten.isCollaborative, std::optional<bool>(true));
  EXPECT_EQ(overwritten.artworkURL, std::optional<std::string>("https://img.example/sp.jpg"));

  // An empty artwork address from another platform fills nothing.
  PlatformPlaylistSnapshot deezerBlankArt = servicePlaylist("", "Evening", {});
  deezerBlankArt.artworkURL = "";
  // Tests the optional itself: one that held an empty string would count as set and fail here.
  EXPECT_FALSE(run(libraryPlaylist("lp", "Evening", {}), servicePlaylist("", "Evening", {}), deezerBlankArt)
                   .artworkURL);
}

TEST(MergeEnginePlaylists, PlaylistDeletedOnAServiceLosesOnlyThatLink) {
  // Deezer was read and lists both songs but no playlist, so its link goes. Spotify was not read,
  // and silence from a service that was not read is no sign of deletion, so that link stays.
  const MergeOutcome outcome =
      Import{
          .working = {{librarySong("a", "Harbour Lights", "Mara Quill", {ref(kDeezer, "dA")}),
                       librarySong("b", "Old Flame", "Mara Quill", {ref(kDeezer, "dB")})},
                      {libraryPlaylist("lp", "Evening", {"b", "a"},
                                       {{kSpotify, "sp-p"}, {kDeezer, "dz-p"}})}},
          .snapshots = snapshotsOf({snapshot(kDeezer, {serviceSong("dA", "Harbour Lights", "Mara Quill"),
                                                       serviceSong("dB", "Old Flame", "Mara Quill")})}),
          .master = kDeezer,
          .policy = kPreferMaster,
      }
          .run();
  ASSERT_EQ(playlistIDs(outcome), std::vector<std::string>{"lp"});
  EXPECT_EQ(outcome.library.playlists[0].platformIDs, (PlatformMap<std::string>{{kSpotify, "sp-p"}}));
  // Even with Deezer as Master under preferMaster, the deletion there neither removes the library
  // playlist nor empties it.
  EXPECT_EQ(outcome.library.playlists[0].trackIDs, (std::vector<std::string>{"b", "a"}));
  // Dropping a link is not reported as a change.
  EXPECT_TRUE(outcome.changes.empty());
}

// Library songs a and b are on Spotify and Deezer; the playlist holds [a] and both services hold both
// songs, in different orders.
Import reorderedPlaylistImport(std::optional<MusicPlatform> master, ConflictPolicy policy,
                               Answers answers = {}) {
  // Three different lists come out in library ids: the library has [a], Spotify's sA, sB give [a,
  // b], and Deezer's dB, dA give [b, a]. The name carries spaces on purpose, so that a conflict
  // title shows whether it was trimmed.
  return Import{
      .working = {{librarySong("a", "Harbour Lights", "Mara Quill",
                               {ref(kSpotify, "sA"), ref(kDeezer, "dA")}),
                   librarySong("b", "Old Flame", "Mara Quill", {ref(kSpotify, "sB"), ref(kDeezer, "dB")})},
                  {libraryPlaylist("lp", "  Evening ", {"a"}, {{kSpotify, "sp-p"}, {kDeezer, "dz-p"}})}},
      .snapshots = snapshotsOf({snapshot(kSpotify,
                                         {serviceSong("sA", "Harbour Lights", "Mara Quill"),
                                          serviceSong("sB", "Old Flame", "Mara Quill")},
                                         {servicePlaylist("sp-p", "  Evening ", {"sA", "sB"})}),
                                snapshot(kDeezer,
                                         {serviceSong("dA", "Harbour Lights", "Mara Quill"),
                                          serviceSong("dB", "Old Flame", "Mara Quill")},
                                         {servicePlaylist("dz-p", "Evening", {"dB", "dA"})})}),
      .master = master,
      .policy = policy,
      .resolutions = std::move(answers),
  };
}

TEST(MergeEnginePlaylists, DifferingTrackListsRaiseAConflictUnderAsk) {
  const MergeOutcome outcome = reorderedPlaylistImport(kSpotify, kAsk).run();
  // While the question is open the library list stays as it was. The expected title below is
  // "Evening" without the spaces stored in the name.
  EXPECT_EQ(playlistIn(outcome, "lp").trackIDs, std::vector<std::string>{"a"});
  ASSERT_EQ(outcome.conflicts.size(), 1u);
  EXPECT_EQ(outcome.conflicts[0],
            (MergeConflict{"pl::lp",
                           std::nullopt,
                           "lp",
                           "Evening",
                           "Playlist tracks differ across platforms",
                           {playlistOption("local", "Mervane Library", std::nullopt, {"a"}),
                            playlistOption("spotify", "Spotify (Master)", kSpotify, {"a", "b"}),
                            playlistOption("deezer", "Deezer", kDeezer, {"b", "a"})}}));
}

TEST(MergeEnginePlaylists, DifferingTrackListsAreSettledByPolicyOrAnswer) {
  struct Case {
    std::optional<MusicPlatform> master;
    ConflictPolicy policy;
    std::optional<std::string> answer;
    std::vector<std::string> expected;
    bool conflict;
  };
  // preferMaster needs a copy from the Master itself: with Apple Music, which has none, it falls
  // back to a conflict and keeps [a]. An answer beats each policy, as the last two rows show. An
  // answer naming no service with a copy keeps the library list but still closes the conflict.
  const std::vector<Case> cases{
      {kSpotify, kPreferMaster, std::nullopt, {"a", "b"}, false},
      {kDeezer, kPreferMaster, std::nullopt, {"b", "a"}, false},
      {kApple, kPreferMaster, std::nullopt, {"a"}, true},  // the Master holds no copy
      {std::nullopt, kPreferMaster, std::nullopt, {"a"}, true},
      {kSpotify, kPreferLocal, std::nullopt, {"a"}, false},
      {kSpotify, kAsk, "deezer", {"b", "a"}, false},
      {kSpotify, kAsk, "local", {"a"}, false},
      {kSpotify, kAsk, "appleMusic", {"a"}, false},  // no Apple Music copy
      {kSpotify, kAsk, "junk", {"a"}, false},
      {kSpotify, kPreferMaster, "deezer", {"b", "a"}, false},
      {kSpotify, kPreferLocal, "spotify", {"a", "b"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.policy)) + " with Master " +
                 std::string(c.master ? rawValue(*c.master) : std::string_view("none")) + " answered " +
                 c.answer.value_or("nothing"));
    Answers answers;
    // The entry is added only when there is an answer, because any entry, even "junk", settles the
    // conflict under ask, while a missing one leaves it open.
    if (c.answer) answers["pl::lp"] = *c.answer;
    const MergeOutcome outcome = reorderedPlaylistImport(c.master, c.policy, answers).run();
    EXPECT_EQ(playlistIn(outcome, "lp").trackIDs, c.expected);
    EXPECT_EQ(conflictIDs(outcome),
              c.conflict ? std::vector<std::string>{"pl::lp"} : std::vector<std::string>{});
  }
}

TEST(MergeEnginePlaylists, SingleServiceListReplacesTheLibraryListUnlessTheMasterStillLinksIt) {
  struct Case {
    const char* what;
    std::optional<MusicPlatform> master;
    bool linkedToMaster;
    bool masterRead;
    ConflictPolicy policy;
    std::vector<std::string> expected;
  };
  // Deezer has the only copy that was read, [a, b], against [a] in the library. With one service
  // list there is nothing to choose between, so it replaces the library's without a conflict, even
  // under preferLocal. The exception is preferMaster with a link to a Master that was not read:
  // its list is unknown, so the library list is held.
  const std::vector<Case> cases{
      {"no Master", std::nullopt, false, false, kPreferMaster, {"a", "b"}},
      {"Master not linked", kApple, false, false, kPreferMaster, {"a", "b"}},
      {"Master linked, not read, preferMaster", kApple, true, false, kPreferMaster, {"a"}},
      {"Master linked, not read, ask", kApple, true, false, kAsk, {"a", "b"}},
      {"Master linked, not read, preferLocal", kApple, true, false, kPreferLocal, {"a", "b"}},
      {"Master read without the playlist", kApple, true, true, kPreferMaster, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlatformMap<std::string> links{{kDeezer, "dz-p"}};
    // This link is what makes the Master count as still holding the playlist. In the row where
    // Apple Music is read, "am-p" is missing from its playlists, so the link no longer holds
    // Deezer's list back.
    if (c.linkedToMaster) links[kApple] = "am-p";
    std::vector<PlatformSnapshot> reads{snapshot(
        kDeezer,
        {serviceSong("dA", "Harbour Lights", "Mara Quill"), serviceSong("dB", "Old Flame", "Mara Quill")},
        {servicePlaylist("dz-p", "Evening", {"dA", "dB"})})};
    // The read holds a song but no playlist, so it is a real read in which only the playlist is
    // missing.
    if (c.masterRead) reads.push_back(snapshot(kApple, {serviceSong("am-x", "Northbound", "Kite Year")}));
    const MergeOutcome outcome =
        Import{.working = {{librarySong("a", "Harbour Lights", "Mara Quill", {ref(kDeezer, "dA")}),
                            librarySong("b", "Old Flame", "Mara Quill", {ref(kDeezer, "dB")})},
                           {libraryPlaylist("lp", "Evening", {"a"}, links)}},
               .snapshots = snapshotsOf(reads),
               .master = c.master,
               .policy = c.policy}
            .run();
    EXPECT_EQ(playlistIn(outcome, "lp").trackIDs, c.expected);
    EXPECT_TRUE(outcome.conflicts.empty());
  }
}

TEST(MergeEnginePlaylists, SongRemovedByTheMasterLeavesEveryPlaylist) {
  // b leaves Spotify (the Master); the user confirms its removal. Deezer and Tidal still list it.
  const Import setup{
      .working = {{librarySong("a", "Harbour Lights", "Mara Quill",
                               {ref(kSpotify, "sA"), ref(kDeezer, "dA"), ref(kTidal, "tA")}),
                   librarySong("b", "Old Flame", "Mara Quill", {ref(kSpotify, "sB"), ref(kDeezer, "dB")})},
                  {libraryPlaylist("mix", "Mix", {"b", "a"}, {{kDeezer, "dz-mix"}, {kTidal, "td-mix"}}),
                   libraryPlaylist("kept", "Kept", {"a", "b", "b"})}},
      .snapshots = snapshotsOf({snapshot(kSpotify, {serviceSong("sA", "Harbour Lights", "Mara Quill")}),
                                snapshot(kDeezer,
                                         {serviceSong("dA", "Harbour Lights", "Mara Quill"),
                                          serviceSong("dB", "Old Flame", "Mara Quill")},
                                         {servicePlaylist("dz-mix", "Mix", {"dA", "dB"}),
                                          servicePlaylist("dz-new", "Fresh", {"dB", "dA"})}),
                                snapshot(kTidal, {serviceSong("tA", "Harbour Lights", "Mara Quill")},
                                         {servicePlaylist("td-mix", "Mix", {"tA", "tA"})})}),
      .previous = snapshotsOf({snapshot(
          kSpotify,
          {serviceSong("sA", "Harbour Lights", "Mara Quill"), serviceSong("sB", "Old Flame", "Mara Quill")},
          {}, kEarlier)}),
      .master = kSpotify,
      .policy = kAsk,
      .resolutions = {{"del::b", "spotify"}},
  };
  // "sB" is in Spotify's previous read but not in the current one, and the answer "spotify" under
  // "del::b" accepts that loss.
  const MergeOutcome outcome = setup.run();
  // Deezer still lists "dB", but that neither keeps b nor brings it back as a new song.
  EXPECT_EQ(songIDs(outcome), std::vector<std::string>{"a"});
  // This playlist has no link to a service, yet both entries of b go, turning [a, b, b] into [a].
  EXPECT_EQ(playlistIn(outcome, "kept").trackIDs, std::vector<std::string>{"a"});
  EXPECT_EQ(playlistIn(outcome, MergeEngine::deterministicPlaylistID(kDeezer, "dz-new")).trackIDs,
            std::vector<std::string>{"a"});
  // Deezer gives [a] and Tidal [a, a]; a repeat counts as a difference, so the conflict stays open
  // and the library list [b, a] is kept, then loses b.
  EXPECT_EQ(playlistIn(outcome, "mix").trackIDs, std::vector<std::string>{"a"});
  // The conflict was built before the final assembly: the library option still lists b.
  ASSERT_EQ(outcome.conflicts.size(), 1u);
  EXPECT_EQ(outcome.conflicts[0],
            (MergeConflict{"pl::mix",
                           std::nullopt,
                           "mix",
                           "Mix",
                           "Playlist tracks differ across platforms",
                           {playlistOption("local", "Mervane Library", std::nullopt, {"b", "a"}),
                            playlistOption("deezer", "Deezer", kDeezer, {"a"}),
                            playlistOption("tidal", "Tidal", kTidal, {"a", "a"})}}));
}

TEST(MergeEnginePlaylists, NewPlaylistTakesItsServiceFields) {
  // A playlist that the user does not own is imported like others. Its list holds a song id Deezer
  // does not report and a repeated one.
  PlatformPlaylistSnapshot followed = servicePlaylist("dz-f", "Followed", {"dA", "ghost", "dA"});
  followed.summary = "Someone else's";
  followed.isOwned = false;
  followed.isPublic = true;
  followed.artworkURL = "https://img.example/f.jpg";
  PlatformPlaylistSnapshot dated = servicePlaylist("dz-d", "Dated", {});
  dated.updatedAt = kEarlier;
  const MergeOutcome outcome =
      Import{.snapshots = snapshotsOf(
                 {snapshot(kDeezer, {serviceSong("dA", "Harbour Lights", "Mara Quill")}, {followed, dated})})}
          .run();
  // The song is new too, so its library id is derived from the service and its native id, and the
  // playlist must refer to that id.
  const std::string songID = MergeEngine::deterministicTrackID(kDeezer, "dA");

  // The whole playlist is compared below, so fields not set here are expected to keep their
  // defaults.
  Playlist expectedFollowed;
  expectedFollowed.id = MergeEngine::deterministicPlaylistID(kDeezer, "dz-f");
  expectedFollowed.name = "Followed";
  expectedFollowed.summary = "Someone else's";
  expectedFollowed.trackIDs = {songID, songID};  // the unknown entry is dropped, the repeat kept
  expectedFollowed.platformIDs = {{kDeezer, "dz-f"}};
  expectedFollowed.updatedAt = kNow;  // no time of its own: the capture time
  expectedFollowed.isPublic = true;
  expectedFollowed.artworkURL = "https://img.example/f.jpg";
  EXPECT_EQ(playlistIn(outcome, expectedFollowed.id), expectedFollowed);
  EXPECT_EQ(playlistIn(outcome, MergeEngine::deterministicPlaylistID(kDeezer, "dz-d")).updatedAt,
            std::optional<Date>(kEarlier));
  // Creating a playlist is reported as a change whose id is built from the new playlist's id.
  EXPECT_TRUE(hasChange(outcome, "pl-add-" + expectedFollowed.id));
}

TEST(MergeEnginePlaylists, OutsideTheScopeServicePlaylistsAreIgnored) {
  // In scope, this read would give "lp" three changes: the link to the vanished "dz-gone" dropped,
  // "dz-p" linked by name, and its song added.
  const Import setup{
      .working = {{librarySong("a", "Harbour Lights", "Mara Quill", {ref(kDeezer, "dA")})},
                  {libraryPlaylist("lp", "Evening", {}, {{kDeezer, "dz-gone"}})}},
      .snapshots = snapshotsOf({snapshot(kDeezer, {serviceSong("dA", "Harbour Lights", "Mara Quill")},
                                         {servicePlaylist("dz-p", "Evening", {"dA"})})}),
      .scope = {.libraryTracks = true, .playlists = false, .favorites = true},
  };
  const MergeOutcome outcome = setup.run();
  // Compares against the setup itself, which run() leaves untouched because it is const.
  EXPECT_EQ(outcome.library.playlists, setup.working.playlists);
}

}  // namespace MERVANE_TEST_FILE_ID
