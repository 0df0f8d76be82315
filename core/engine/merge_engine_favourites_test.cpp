/*
 * Checks how a merge settles one song's favourite flag when the library, the services and the
 * Master may disagree. Tests on a song that services report now fill a FavouriteCase, whose run()
 * expands a short list of reports into a full import and returns the outcome; the last two build
 * the Import by hand, since they need an earlier read or a narrower scope. Expectations look at
 * two things together: the flag the song "s" ends up with, and whether a conflict "fav::s" is left
 * for the user. An open conflict leaves the library's flag as it was.
 */
#include "tests/support/merge_fixtures.h"

namespace MERVANE_TEST_FILE_ID {

using namespace merge_fixtures;

// A song in the library with references, and the services that report it now.
struct FavouriteCase {
  // Designated initialisers must name fields in declaration order, so moving a field here breaks
  // the cases below that set it. Fields left out mean: not a favourite in the library, no stored
  // references, no reports, no Master, policy ask, no answers.
  bool libraryFlag = false;
  std::vector<PlatformTrackRef> storedRefs{};
  std::vector<std::pair<MusicPlatform, bool>> reports{};
  std::optional<MusicPlatform> master{};
  ConflictPolicy policy = kAsk;
  Answers answers{};

  MergeOutcome run() const {
    std::vector<PlatformSnapshot> reads;
    // A copy, since run() is const and the case may be varied and run again. References of
    // reporting services are appended after the stored ones.
    std::vector<PlatformTrackRef> refs = storedRefs;
    for (const auto& [platform, flag] : reports) {
      // The same id goes into the song's reference and into the service's read, so both name one
      // service song: a Spotify report gives "n-spotify" on both sides. The reference is made
      // without a favourite state, so the service's opinion comes from its read.
      const std::string nativeID = "n-" + std::string(rawValue(platform));
      refs.push_back(ref(platform, nativeID));
      reads.push_back(snapshot(platform, {serviceSong(nativeID, "Harbour Lights", "Mara Quill", flag)}));
    }
    return Import{.working = {{librarySong("s", "Harbour Lights", "Mara Quill", refs, libraryFlag)}, {}},
                  .snapshots = snapshotsOf(reads),
                  .master = master,
                  .policy = policy,
                  .resolutions = answers}
        .run();
  }
};

TEST(MergeEngineFavourites, AgreeingPlatformsSetTheFlagUnderEveryPolicy) {
  for (const ConflictPolicy policy : kAllConflictPolicies) {
    SCOPED_TRACE(rawValue(policy));
    // No Master reference to contradict the agreeing services.
    for (const std::optional<MusicPlatform> master :
         {std::optional<MusicPlatform>(), std::optional(kSpotify)}) {
      // Deezer alone reports the song, and its false replaces the library's true. The library flag
      // starts as the opposite of the reported state, so a merge that did nothing would fail here.
      const MergeOutcome outcome =
          FavouriteCase{
              .libraryFlag = true, .reports = {{kDeezer, false}}, .master = master, .policy = policy}
              .run();
      EXPECT_FALSE(songIn(outcome, "s").isFavorite);
      EXPECT_TRUE(outcome.conflicts.empty());
    }
    // A stored Master reference that agrees, and a Master that reported the song now.
    const MergeOutcome agreeing = FavouriteCase{.storedRefs = {ref(kSpotify, "sp", true)},
                                                .reports = {{kDeezer, true}, {kTidal, true}},
                                                .master = kSpotify,
                                                .policy = policy}
                                      .run();
    EXPECT_TRUE(songIn(agreeing, "s").isFavorite);
    EXPECT_TRUE(agreeing.conflicts.empty());
    // Agreement between the services outranks the library's own flag even under preferLocal: two
    // reports of false clear the library's true.
    const MergeOutcome reported = FavouriteCase{.libraryFlag = true,
                                                .reports = {{kSpotify, false}, {kDeezer, false}},
                                                .master = kSpotify,
                                                .policy = policy}
                                      .run();
    EXPECT_FALSE(songIn(reported, "s").isFavorite);
    EXPECT_TRUE(reported.conflicts.empty());
  }
}

TEST(MergeEngineFavourites, DisagreementUnderAskListsLocalThenEveryReportingPlatform) {
  // Deezer is named first in the reports, while the options are expected as local, Master, then
  // Deezer, so their order comes from the merge and not from the input.
  const MergeOutcome outcome =
      FavouriteCase{.reports = {{kDeezer, false}, {kSpotify, true}}, .master = kSpotify, .policy = kAsk}
          .run();
  EXPECT_FALSE(songIn(outcome, "s").isFavorite);
  // ASSERT ends the test on a wrong count, because indexing an empty conflict list below would be
  // undefined behaviour.
  ASSERT_EQ(outcome.conflicts.size(), 1u);
  EXPECT_EQ(outcome.conflicts[0],
            (MergeConflict{"fav::s",
                           "s",
                           std::nullopt,
                           "Mara Quill - Harbour Lights",
                           "Different favorite state across platforms",
                           {favouriteOption("local", "Mervane Library", std::nullopt, false),
                            favouriteOption("spotify", "Spotify (Master)", kSpotify, true),
                            favouriteOption("deezer", "Deezer", kDeezer, false)}}));
}

TEST(MergeEngineFavourites, DisagreementFollowsTheMasterOrRaisesAConflictByPolicy) {
  struct Case {
    const char* what;
    bool libraryFlag;
    std::vector<PlatformTrackRef> storedRefs;
    std::optional<MusicPlatform> master;
    ConflictPolicy policy;
    bool expectedFlag;
    std::vector<std::string> expectedOptions;  // empty: no conflict
  };
  // In each row Spotify reports true and Deezer false. Under preferMaster the Master's state comes
  // from its read, or failing that from its stored reference: in the second row Apple Music's
  // stored false beats the library's true. With neither, or with no Master, preferMaster has
  // nothing to follow and opens a conflict just as ask does.
  const std::vector<Case> cases{
      {"Master reported favourite", false, {}, kSpotify, kPreferMaster, true, {}},
      {"Master's stored reference, not read now",
       true,
       {ref(kApple, "am", false)},
       kApple,
       kPreferMaster,
       false,
       {}},
      {"Master without a state", false, {}, kApple, kPreferMaster, false, {"local", "deezer", "spotify"}},
      {"no Master under preferMaster",
       false,
       {},
       std::nullopt,
       kPreferMaster,
       false,
       {"local", "deezer", "spotify"}},
      {"no Master under ask", true, {}, std::nullopt, kAsk, true, {"local", "deezer", "spotify"}},
      {"preferLocal keeps the flag", false, {}, kSpotify, kPreferLocal, false, {}},
      {"preferLocal keeps the other flag", true, {}, kSpotify, kPreferLocal, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MergeOutcome outcome = FavouriteCase{.libraryFlag = c.libraryFlag,
                                               .storedRefs = c.storedRefs,
                                               .reports = {{kSpotify, true}, {kDeezer, false}},
                                               .master = c.master,
                                               .policy = c.policy}
                                     .run();
    EXPECT_EQ(songIn(outcome, "s").isFavorite, c.expectedFlag);
    if (c.expectedOptions.empty()) {
      EXPECT_TRUE(outcome.conflicts.empty());
      continue;
    }
    ASSERT_EQ(outcome.conflicts.size(), 1u);
    EXPECT_EQ(outcome.conflicts[0].reason, "Different favorite state across platforms");
    // Deezer stands ahead of Spotify here although the reports name Spotify first.
    EXPECT_EQ(optionIDs(outcome.conflicts[0]), c.expectedOptions);
    // No option is marked as the Master when the Master did not report the song.
    EXPECT_EQ(optionLabels(outcome.conflicts[0]),
              (std::vector<std::string>{"Mervane Library", "Deezer", "Spotify"}));
  }
}

TEST(MergeEngineFavourites, AnswerSettlesADisagreementWhateverThePolicy) {
  struct Case {
    ConflictPolicy policy;
    bool libraryFlag;
    // Matched exactly against the platform raw values or "local".
    std::string answer;
    bool expectedFlag;
  };
  // Spotify (the Master) reports favourite, Deezer does not.
  const std::vector<Case> cases{
      {kAsk, true, "deezer", false},
      {kAsk, false, "spotify", true},
      {kAsk, true, "local", true},
      {kAsk, false, "local", false},
      {kAsk, false, "appleMusic", false},  // Apple Music did not report the song
      {kAsk, true, "tidal", true},
      {kAsk, false, "Spotify", false},  // not a raw value
      {kPreferMaster, true, "deezer", false},
      {kPreferMaster, false, "local", false},
      {kPreferLocal, false, "spotify", true},
  };
  // A usable answer beats the policy: "deezer" clears the flag although preferMaster would set it,
  // and "spotify" sets it although preferLocal would keep false. An answer naming no reporting
  // service keeps the library flag and still closes the conflict, so the user is not asked again.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.policy)) + " answered " + c.answer);
    const MergeOutcome outcome = FavouriteCase{
        .libraryFlag = c.libraryFlag,
        .reports = {{kSpotify, true}, {kDeezer, false}},
        .master = kSpotify,
        .policy = c.policy,
        .answers = {
            {"fav::s", c.answer}}}.run();
    EXPECT_EQ(songIn(outcome, "s").isFavorite, c.expectedFlag);
    EXPECT_TRUE(outcome.conflicts.empty());
  }
}

TEST(MergeEngineFavourites, StoredMasterStateAgainstAgreeingPlatformsRaisesADiffersConflict) {
  // Only Deezer and Tidal report the song (favourite); the Master was not read and its stored
  // reference says not favourite.
  const FavouriteCase base{.storedRefs = {ref(kApple, "am", false)},
                           .reports = {{kTidal, true}, {kDeezer, true}},
                           .master = kApple,
                           .policy = kAsk};
  // Deezer and Tidal agree with each other, so this is a different conflict from the one between
  // services: it has its own reason text and offers no "local" option.
  const MergeOutcome outcome = base.run();
  EXPECT_FALSE(songIn(outcome, "s").isFavorite);
  ASSERT_EQ(outcome.conflicts.size(), 1u);
  EXPECT_EQ(outcome.conflicts[0],
            (MergeConflict{"fav::s",
                           "s",
                           std::nullopt,
                           "Mara Quill - Harbour Lights",
                           "Differs from Apple Music favorite state",
                           {favouriteOption("appleMusic", "Apple Music (Master)", kApple, false),
                            favouriteOption("deezer", "Deezer", kDeezer, true),
                            favouriteOption("tidal", "Tidal", kTidal, true)}}));

  struct Case {
    ConflictPolicy policy;
    bool libraryFlag;
    std::optional<std::string> answer;
    bool expectedFlag;
  };
  // Here the answer counts only under ask, unlike in the disagreement between services, where it
  // beats the policy. Under ask "local" is still accepted although it is not among the options,
  // and an unknown id keeps the library flag.
  const std::vector<Case> cases{
      {kPreferMaster, true, std::nullopt, false},
      {kPreferMaster, true, "deezer", false},  // the policy decides, not the answer
      {kPreferLocal, true, std::nullopt, true},
      {kPreferLocal, false, std::nullopt, false},
      {kPreferLocal, false, "deezer", false},
      {kAsk, true, "appleMusic", false},
      {kAsk, false, "deezer", true},
      {kAsk, true, "local", true},
      {kAsk, false, "local", false},
      {kAsk, false, "spotify", false},  // Spotify did not report the song
      {kAsk, true, "anything", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.policy)) + " answered " + c.answer.value_or("nothing"));
    // A fresh copy of base for each row, so that no flag or answer carries over into the next.
    FavouriteCase variant = base;
    variant.policy = c.policy;
    variant.libraryFlag = c.libraryFlag;
    if (c.answer) variant.answers = {{"fav::s", *c.answer}};
    const MergeOutcome settled = variant.run();
    EXPECT_EQ(songIn(settled, "s").isFavorite, c.expectedFlag);
    EXPECT_TRUE(settled.conflicts.empty());
  }
}

TEST(MergeEngineFavourites, SkippedMasterStillContributesItsStoredState) {
  // Spotify returns no songs although its previous read had one, so the read is skipped with a
  // note. Its stored true still speaks for the Master and, under preferMaster, wins over both
  // Deezer's false and the library's false.
  const MergeOutcome outcome =
      Import{
          .working = {{librarySong("s", "Harbour Lights", "Mara Quill",
                                   {ref(kSpotify, "sp", true), ref(kDeezer, "dz")}, false)},
                      {}},
          .snapshots =
              snapshotsOf({snapshot(kSpotify, {}),
                           snapshot(kDeezer, {serviceSong("dz", "Harbour Lights", "Mara Quill", false)})}),
          .previous =
              snapshotsOf({snapshot(kSpotify, {serviceSong("sp", "Harbour Lights", "Mara Quill", true)})}),
          .master = kSpotify,
          .policy = kPreferMaster,
      }
          .run();
  EXPECT_EQ(outcome.notes.size(), 1u);
  EXPECT_TRUE(songIn(outcome, "s").isFavorite);
  EXPECT_TRUE(outcome.conflicts.empty());
}

TEST(MergeEngineFavourites, OutsideTheScopeFlagsAreLeftAsTheyAre) {
  // With favourites out of scope, neither Deezer's false nor the stored answer "deezer" may clear
  // the flag of "s". "Paper Moons" is new and reported with opposite states, yet that raises no
  // conflict either: a new song simply takes the state of the service that created it.
  const MergeOutcome outcome =
      Import{
          .working = {{librarySong("s", "Harbour Lights", "Mara Quill", {ref(kDeezer, "dz")}, true)}, {}},
          .snapshots = snapshotsOf(
              {snapshot(kSpotify,
                        {serviceSong("sp-new", "Paper Moons", "The Lanterns", false, "GBAAA2400002")}),
               snapshot(kDeezer,
                        {serviceSong("dz", "Harbour Lights", "Mara Quill", false),
                         serviceSong("dz-new", "Paper Moons", "The Lanterns", true, "GBAAA2400002")})}),
          .master = kSpotify,
          .policy = kAsk,
          .scope = {.libraryTracks = true, .playlists = true, .favorites = false},
          .resolutions = {{"fav::s", "deezer"}},
      }
          .run();
  EXPECT_TRUE(songIn(outcome, "s").isFavorite);
  // Created by the Master, which reported it as not favourite.
  EXPECT_FALSE(songIn(outcome, MergeEngine::deterministicTrackID(kSpotify, "sp-new")).isFavorite);
  EXPECT_TRUE(outcome.conflicts.empty());
}

}  // namespace MERVANE_TEST_FILE_ID
