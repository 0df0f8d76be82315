/*
 * Checks the plans that planFor builds in merge mode from a music library and a snapshot of the
 * destination platform. Each test builds both inputs with the fixture helpers, runs the planner
 * once or more, and flattens the result with lines, ids or opsWithoutIDs so it can be compared
 * exactly, order included. Song tests cover which additions and favourites are planned; playlist
 * tests cover when a paired playlist is replaced and which destination playlist it is paired with.
 * The tests share no mutable state, so they can run in any order.
 */
#include "tests/support/sync_plan_fixtures.h"

namespace MERVANE_TEST_FILE_ID {

using namespace sync_plan_fixtures;

// One row of the song table: the flags on both sides, the scope, and which of the two song actions
// the plan must contain. The defaults describe a row where nothing is planned, so a row names just
// the fields that matter to it.
struct MergeSongCase {
  const char* label = "";
  SongFlags song{};                        // the library song's flags
  // An empty optional means the destination has no copy at all. SongFlags{} means there is a copy
  // that is neither in the library nor a favourite, as with a song that just sits in a playlist.
  // Both must lead to the same actions, and each has its own row.
  std::optional<SongFlags> counterpart{};  // the destination copy's flags
  SyncScope scope = kEverything;
  bool added = false;
  bool favorited = false;
};

constexpr SongFlags kSavedFavourite{.inLibrary = true, .isFavorite = true};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the type. Without it a failing row would be printed as raw bytes instead of its label.
void PrintTo(const MergeSongCase& c, std::ostream* out) {
  *out << c.label;
}

class SyncPlanBuilderMergeSongs : public testing::TestWithParam<MergeSongCase> {};

TEST_P(SyncPlanBuilderMergeSongs, AddsAndFavouritesOnlyWhatTheCounterpartLacks) {
  const MergeSongCase& c = GetParam();
  // The link to "sp-1" is the native id that the counterpart below carries, so the two are paired
  // by id.
  const MusicLibrary library{{song("s", "Alpha", c.song, {{kSpotify, "sp-1"}})}, {}};
  // An unrelated favourite is present in every row. It must not be mistaken for the counterpart,
  // and because the library lacks it, a plan that removed extra songs would show up in the last
  // two checks.
  std::vector<PlatformTrackSnapshot> destination{
      serviceSong("sp-9", "Unrelated", kSavedFavourite, "Someone")};
  if (c.counterpart) destination.push_back(serviceSong("sp-1", "Alpha", *c.counterpart));

  const PlatformSyncPlan plan = planFor(library, snapshot(kSpotify, "acc", destination), kMerge, c.scope);

  // Built in the order the plan must report: the added line before the favourited line. With both
  // flags false the vector stays empty, and the comparison then demands a plan without change
  // lines.
  std::vector<std::string> expectedLines;
  if (c.added) expectedLines.push_back("Added: Alpha / Band");
  if (c.favorited) expectedLines.push_back("Favorited: Alpha / Band");
  EXPECT_EQ(lines(plan), expectedLines);
  EXPECT_EQ(ids(plan.tracksToAddToLibrary),
            c.added ? std::vector<std::string>{"s"} : std::vector<std::string>{});
  EXPECT_EQ(ids(plan.tracksToFavorite),
            c.favorited ? std::vector<std::string>{"s"} : std::vector<std::string>{});
  // Merging adds to the destination and takes nothing away, whatever the row.
  EXPECT_THAT(plan.tracksToRemoveFromLibrary, IsEmpty());
  EXPECT_THAT(plan.tracksToUnfavorite, IsEmpty());
}

// Each action needs three things: the flag on the library song, its absence on the counterpart,
// and a scope that covers the category. For example, a saved favourite whose counterpart is a
// favourite but not in the library gives an addition and no favourite. The lambda turns labels
// into test names, so labels must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    SyncPlanMergeSongs, SyncPlanBuilderMergeSongs,
    testing::Values(
        MergeSongCase{.label = "NoCounterpart", .song = kSavedFavourite, .added = true, .favorited = true},
        MergeSongCase{.label = "CounterpartOnlyFavourite",
                      .song = kSavedFavourite,
                      .counterpart = SongFlags{.isFavorite = true},
                      .added = true},
        MergeSongCase{.label = "CounterpartOnlyInLibrary",
                      .song = kSavedFavourite,
                      .counterpart = SongFlags{.inLibrary = true},
                      .favorited = true},
        MergeSongCase{.label = "CounterpartInLibraryAndFavourite",
                      .song = kSavedFavourite,
                      .counterpart = kSavedFavourite},
        MergeSongCase{.label = "CounterpartOnlyInAPlaylist",
                      .song = kSavedFavourite,
                      .counterpart = SongFlags{},
                      .added = true,
                      .favorited = true},
        MergeSongCase{.label = "LibrarySongOnly", .song = {.inLibrary = true}, .added = true},
        MergeSongCase{.label = "FavouriteOnly", .song = {.isFavorite = true}, .favorited = true},
        MergeSongCase{.label = "NeitherLibrarySongNorFavourite", .song = {}},
        MergeSongCase{
            .label = "ScopeWithoutFavourites", .song = kSavedFavourite, .scope = kSongsOnly, .added = true},
        MergeSongCase{.label = "ScopeWithoutLibrarySongs",
                      .song = kSavedFavourite,
                      .scope = kFavouritesOnly,
                      .favorited = true},
        MergeSongCase{
            .label = "ScopeWithoutEitherSongCategory", .song = kSavedFavourite, .scope = kPlaylistsOnly}),
    [](const testing::TestParamInfo<MergeSongCase>& test) { return std::string(test.param.label); });

// Neither library song has a platform link, so pairing rests on title and artist. Both are called
// "Blue Sky", but "stranger" has another artist; matching on title alone would pair it too and
// leave both lists empty.
TEST(SyncPlanBuilderMerge, RecognisesCounterpartsByTitleAndArtistToo) {
  const MusicLibrary library{{song("known", "Blue Sky", kSavedFavourite),
                              song("stranger", "Blue Sky", kSavedFavourite, {}, "Nobody Else")},
                             {}};
  const PlatformSnapshot destination =
      snapshot(kSpotify, "acc", {serviceSong("sp-7", "Blue Sky", kSavedFavourite)});

  const PlatformSyncPlan plan = planFor(library, destination, kMerge);

  EXPECT_THAT(ids(plan.tracksToAddToLibrary), ElementsAre("stranger"));
  EXPECT_THAT(ids(plan.tracksToFavorite), ElementsAre("stranger"));
}

// Lines are grouped by song, not by kind of action: Alpha's two lines come before Beta's. The
// destination is empty, so both songs need both actions, and the id lists keep library order.
TEST(SyncPlanBuilderMerge, EachSongsAddedLineComesDirectlyBeforeItsFavouritedLine) {
  const MusicLibrary library{{song("a", "Alpha", kSavedFavourite), song("b", "Beta", kSavedFavourite)}, {}};

  const PlatformSyncPlan plan = planFor(library, snapshot(kTidal, "acc", {}), kMerge);

  EXPECT_THAT(lines(plan), ElementsAre("Added: Alpha / Band", "Favorited: Alpha / Band", "Added: Beta / Band",
                                       "Favorited: Beta / Band"));
  EXPECT_THAT(ids(plan.tracksToAddToLibrary), ElementsAre("a", "b"));
  EXPECT_THAT(ids(plan.tracksToFavorite), ElementsAre("a", "b"));
}

// The destination holds songs and playlists that the library knows nothing about, including a
// followed playlist (last argument false). None of them may appear in the plan.
TEST(SyncPlanBuilderMerge, LeavesUnrelatedDestinationContentAlone) {
  const MusicLibrary library{{}, {playlist("p", "Mix", {})}};
  const PlatformSnapshot destination = snapshot(
      kTidal, "td-account",
      {serviceSong("t1", "Old", kSavedFavourite), serviceSong("t2", "Older", {.inLibrary = true})},
      {servicePlaylist("tpl-1", "Keep me", {"t1"}), servicePlaylist("tpl-2", "Followed", {"t2"}, false)});

  // This scope leaves out playlists and the library has no songs, so nothing is left to do.
  const PlatformSyncPlan noPlaylists = planFor(library, destination, kMerge, kSongsAndFavourites);
  EXPECT_TRUE(noPlaylists.isEmpty());
  // The account id is carried over from the snapshot even when the plan is empty.
  EXPECT_EQ(noPlaylists.expectedAccountID, "td-account");
  // The wipe fields must stay at false, empty and zero although the destination has content that
  // could be counted.
  EXPECT_FALSE(noPlaylists.wipeTracks);
  EXPECT_FALSE(noPlaylists.wipePlaylists);
  EXPECT_THAT(noPlaylists.wipeTrackNativeIDs, IsEmpty());
  EXPECT_THAT(noPlaylists.wipePlaylistNativeIDs, IsEmpty());
  EXPECT_EQ(noPlaylists.wipeExistingTracksCount, 0);
  EXPECT_EQ(noPlaylists.wipeExistingPlaylistsCount, 0);
  EXPECT_THAT(noPlaylists.changes, IsEmpty());
  // The merge note is present although isEmpty() returned true above, so a note does not count as
  // work.
  EXPECT_THAT(noPlaylists.notes, ElementsAre(mergeNote("Tidal")));

  // With playlists in scope, "Mix" is created even though it has no tracks. It is the sole
  // operation, so "Keep me" and "Followed" stay untouched.
  const PlatformSyncPlan withPlaylists = planFor(library, destination, kMerge, kEverything);
  EXPECT_THAT(opsWithoutIDs(withPlaylists), ElementsAre(creation("p", "Mix", {})));
}

// Merge mode: playlists. The destination's "Road Trip" is the counterpart of the working playlist by id.

struct PlaylistDifferenceCase {
  const char* label;
  // A null pointer leaves that side as the fixture made it. Plain function pointers suffice
  // because the lambdas in the table capture nothing.
  void (*editWorking)(Playlist&);
  void (*editDestination)(PlatformPlaylistSnapshot&);
  std::optional<std::string> detail;  // the playlistUpdated line's detail; none when nothing is planned
};

void PrintTo(const PlaylistDifferenceCase& c, std::ostream* out) {
  *out << c.label;
}

// Supplies a working playlist and a destination playlist that count as equal, so that each row's
// edits are the sole cause of a difference. Both are built afresh on every call, which keeps one
// row's edits out of the next.
class SyncPlanBuilderMergePlaylists : public testing::TestWithParam<PlaylistDifferenceCase> {
 protected:
  // The songs carry no flags, so they cause no added or favourited lines even though the test
  // plans with the default scope. "n1" has a Tidal link and none for Spotify, which gives the
  // table a song without a reference on the destination.
  static MusicLibrary library(const Playlist& working) {
    return MusicLibrary{
        {song("s1", "One", {}, {{kSpotify, "sp-1"}}), song("s2", "Two", {}, {{kSpotify, "sp-2"}}),
         song("s3", "Three", {}, {{kSpotify, "sp-3"}}), song("n1", "Loose", {}, {{kTidal, "td-1"}})},
        {working}};
  }

  // Must stay in step with destination(): "s1" and "s2" link to "sp-1" and "sp-2", and the details
  // are the same. If one side changes alone, the "Equal" row fails and other rows no longer
  // isolate one difference.
  static Playlist working() {
    Playlist made = playlist("p1", "Road Trip", {"s1", "s2"}, {{kSpotify, "spl-1"}});
    made.summary = "Long drives";
    made.isPublic = true;
    made.isCollaborative = false;
    made.artworkURL = "https://art.example/road.jpg";
    return made;
  }

  static PlatformPlaylistSnapshot destination() {
    PlatformPlaylistSnapshot made = servicePlaylist("spl-1", "Road Trip", {"sp-1", "sp-2"});
    made.summary = "Long drives";
    made.isPublic = true;
    made.isCollaborative = false;
    made.artworkURL = "https://art.example/road.jpg";
    return made;
  }
};

TEST_P(SyncPlanBuilderMergePlaylists, ReplacesTheCounterpartOnlyWhenSongsOrDetailsDiffer) {
  const PlaylistDifferenceCase& c = GetParam();
  Playlist desired = working();
  if (c.editWorking) c.editWorking(desired);
  PlatformPlaylistSnapshot existing = destination();
  if (c.editDestination) c.editDestination(existing);
  // The unrelated playlist is listed first, so a planner that simply took the first one would
  // target "spl-0" and fail.
  const PlatformSnapshot read = snapshot(
      kSpotify, "acc",
      {serviceSong("sp-1", "One", {}), serviceSong("sp-2", "Two", {}), serviceSong("sp-3", "Three", {})},
      {servicePlaylist("spl-0", "Unrelated", {"sp-3"}), existing});

  const PlatformSyncPlan plan = planFor(library(desired), read, kMerge);

  // Returning here also protects the code below, which dereferences the optional detail.
  if (!c.detail) {
    EXPECT_THAT(plan.playlistOps, IsEmpty());
    EXPECT_THAT(plan.changes, IsEmpty());
    return;
  }
  // A replacement carries the complete desired state, not just the field that differs. The tracks
  // are library ids in the desired order, and existingNativeID names the playlist to overwrite.
  EXPECT_THAT(opsWithoutIDs(plan), ElementsAre(PlaylistSyncOp{.playlistID = "p1",
                                                              .name = desired.displayName(),
                                                              .summary = desired.summary,
                                                              .isPublic = desired.isPublic,
                                                              .isCollaborative = desired.isCollaborative,
                                                              .artworkURL = desired.artworkURL,
                                                              .existingNativeID = "spl-1",
                                                              .action = Action::replaceTracks,
                                                              .trackIDs = desired.trackIDs}));
  EXPECT_THAT(lines(plan), ElementsAre("Playlist Updated: " + desired.displayName() + " / " + *c.detail));
}

// A difference in songs gives "N tracks"; a difference in details alone gives "Metadata updated (N
// tracks)". Details do not all compare alike. An empty working summary is ignored, but an empty
// destination summary counts when the working one has text. Visibility and the collaborative flag
// count when both sides have a value and the values differ. Artwork is not compared, and names are
// compared trimmed but with letter case.
INSTANTIATE_TEST_SUITE_P(
    SyncPlanMergePlaylists, SyncPlanBuilderMergePlaylists,
    testing::Values(
        PlaylistDifferenceCase{"Equal", nullptr, nullptr, std::nullopt},
        PlaylistDifferenceCase{"SongsInAnotherOrder",
                               [](Playlist& p) {
                                 // The same two songs in another order still count as a
                                 // difference.
                                 p.trackIDs = {"s2", "s1"};
                               },
                               nullptr, "2 tracks"},
        PlaylistDifferenceCase{"OneSongMore",
                               [](Playlist& p) {
                                 p.trackIDs = {"s1", "s2", "s3"};
                               },
                               nullptr, "3 tracks"},
        PlaylistDifferenceCase{"OneSongFewer", [](Playlist& p) { p.trackIDs = {"s1"}; }, nullptr, "1 track"},
        PlaylistDifferenceCase{"SongWithoutReferenceHere",
                               [](Playlist& p) {
                                 // "n1" cannot match a Spotify track, so the playlists differ, and
                                 // the detail still counts it: three tracks, not two.
                                 p.trackIDs = {"s1", "n1", "s2"};
                               },
                               nullptr, "3 tracks"},
        PlaylistDifferenceCase{"IdOfNoSong",
                               [](Playlist& p) {
                                 // No song in library() has the id "ghost". It is kept in the
                                 // operation's track ids and counted all the same.
                                 p.trackIDs = {"s1", "ghost", "s2"};
                               },
                               nullptr, "3 tracks"},
        PlaylistDifferenceCase{"NameInOtherLetterCase", [](Playlist& p) { p.name = "ROAD TRIP"; }, nullptr,
                               "Metadata updated (2 tracks)"},
        PlaylistDifferenceCase{"NameWithSurroundingWhitespace", [](Playlist& p) { p.name = " Road Trip\n"; },
                               nullptr, std::nullopt},
        PlaylistDifferenceCase{"EmptySummary", [](Playlist& p) { p.summary.clear(); }, nullptr, std::nullopt},
        PlaylistDifferenceCase{"OtherSummary", [](Playlist& p) { p.summary = "Short drives"; }, nullptr,
                               "Metadata updated (2 tracks)"},
        PlaylistDifferenceCase{"DestinationWithoutSummary", nullptr,
                               [](PlatformPlaylistSnapshot& d) { d.summary.clear(); },
                               "Metadata updated (2 tracks)"},
        PlaylistDifferenceCase{"NoVisibility", [](Playlist& p) { p.isPublic.reset(); }, nullptr,
                               std::nullopt},
        PlaylistDifferenceCase{"DestinationWithoutVisibility", [](Playlist& p) { p.isPublic = false; },
                               [](PlatformPlaylistSnapshot& d) { d.isPublic.reset(); }, std::nullopt},
        PlaylistDifferenceCase{"OtherVisibility", [](Playlist& p) { p.isPublic = false; }, nullptr,
                               "Metadata updated (2 tracks)"},
        PlaylistDifferenceCase{"NoCollaborativeFlag", [](Playlist& p) { p.isCollaborative.reset(); }, nullptr,
                               std::nullopt},
        PlaylistDifferenceCase{"DestinationWithoutCollaborativeFlag",
                               [](Playlist& p) { p.isCollaborative = true; },
                               [](PlatformPlaylistSnapshot& d) { d.isCollaborative.reset(); }, std::nullopt},
        PlaylistDifferenceCase{"OtherCollaborativeFlag", [](Playlist& p) { p.isCollaborative = true; },
                               nullptr, "Metadata updated (2 tracks)"},
        PlaylistDifferenceCase{"OtherArtwork",
                               [](Playlist& p) { p.artworkURL = "https://art.example/new.jpg"; }, nullptr,
                               std::nullopt},
        PlaylistDifferenceCase{"SongsAndDetailsDiffer",
                               [](Playlist& p) {
                                 // When songs and details both differ, the song wording wins, so
                                 // the line reads "2 tracks" without mentioning metadata.
                                 p.trackIDs = {"s2", "s1"};
                                 p.summary = "Short drives";
                               },
                               nullptr, "2 tracks"}),
    [](const testing::TestParamInfo<PlaylistDifferenceCase>& test) { return std::string(test.param.label); });

// Finding counterparts: the playlists here all hold the same songs, so only the pairing decides.
class SyncPlanBuilderCounterparts : public testing::Test {
 protected:
  static std::vector<Track> songs() {
    return {song("s1", "One", {}, {{kSpotify, "sp-1"}}), song("s2", "Two", {}, {{kSpotify, "sp-2"}})};
  }

  // Plans with playlists as the sole scope and no destination songs, so what remains in the plan
  // comes from pairing and comparing playlists. Arguments are taken by value, which lets a test
  // pass the same vector to several calls.
  static PlatformSyncPlan plan(std::vector<Playlist> desired, std::vector<PlatformPlaylistSnapshot> own) {
    return planFor(MusicLibrary{songs(), std::move(desired)}, snapshot(kSpotify, "acc", {}, std::move(own)),
                   kMerge, kPlaylistsOnly);
  }
};

// Pairing ignores surrounding whitespace and letter case, while the later comparison ignores just
// the whitespace. So "  road TRIP\n" finds "Road Trip" and then updates it because the case
// differs, using the trimmed name. " Road Trip " is identical after trimming and plans nothing.
TEST_F(SyncPlanBuilderCounterparts, AnOwnPlaylistIsFoundByNameIgnoringLetterCase) {
  const PlatformSyncPlan byName =
      plan({playlist("p1", "  road TRIP\n", {"s1"})}, {servicePlaylist("spl-1", "Road Trip", {"sp-1"})});
  EXPECT_THAT(opsWithoutIDs(byName), ElementsAre(replacement("p1", "road TRIP", "spl-1", {"s1"})));
  EXPECT_THAT(lines(byName), ElementsAre("Playlist Updated: road TRIP / Metadata updated (1 track)"));

  const PlatformSyncPlan sameName =
      plan({playlist("p1", " Road Trip ", {"s1"})}, {servicePlaylist("spl-1", "Road Trip", {"sp-1"})});
  EXPECT_THAT(sameName.playlistOps, IsEmpty());
  EXPECT_THAT(sameName.changes, IsEmpty());
}

// Case is folded but accents are not, so "Café" and "CAFE" are different names.
TEST_F(SyncPlanBuilderCounterparts, NamesThatDifferInAccentsOrOnlyMatchAFollowedPlaylistGetACreate) {
  const PlatformSyncPlan accents =
      plan({playlist("p1", "Café", {"s1"})}, {servicePlaylist("spl-1", "CAFE", {"sp-1"})});
  EXPECT_THAT(opsWithoutIDs(accents), ElementsAre(creation("p1", "Café", {"s1"})));

  // Both the link and the name point at this playlist, yet it is followed rather than owned, so a
  // new one is created instead.
  const PlatformSyncPlan followed = plan({playlist("p1", "Road Trip", {"s1"}, {{kSpotify, "fol-1"}})},
                                         {servicePlaylist("fol-1", "Road Trip", {"sp-1"}, false)});
  EXPECT_THAT(opsWithoutIDs(followed), ElementsAre(creation("p1", "Road Trip", {"s1"})));
  EXPECT_THAT(lines(followed), ElementsAre("Playlist Created: Road Trip / 1 track"));
}

// "spl-1" has the right name and "spl-2" has the link. The link wins, and since the songs match,
// the replacement is there to change the name from "Renamed" to "Road Trip".
TEST_F(SyncPlanBuilderCounterparts, TheLinkedNativeIdComesBeforeTheName) {
  const std::vector<PlatformPlaylistSnapshot> own{servicePlaylist("spl-1", "Road Trip", {"sp-1"}),
                                                  servicePlaylist("spl-2", "Renamed", {"sp-1"})};

  const PlatformSyncPlan linked = plan({playlist("p1", "Road Trip", {"s1"}, {{kSpotify, "spl-2"}})}, own);
  EXPECT_THAT(opsWithoutIDs(linked), ElementsAre(replacement("p1", "Road Trip", "spl-2", {"s1"})));

  // A link to a playlist the destination no longer has, or a link on another platform, falls back to the
  // name.
  const PlatformSyncPlan stale = plan({playlist("p1", "Road Trip", {"s1"}, {{kSpotify, "gone"}})}, own);
  // The name leads to "spl-1", which already has the same name and song, so an empty list shows
  // that the fallback worked; a failed one would give a create.
  EXPECT_THAT(stale.playlistOps, IsEmpty());
  // The Tidal link has the same text as a Spotify playlist id. A lookup that ignored the platform
  // would pick "spl-1" instead of finding "spl-2" by name.
  const PlatformSyncPlan elsewhere = plan({playlist("p1", "renamed", {"s1"}, {{kTidal, "spl-1"}})}, own);
  EXPECT_THAT(opsWithoutIDs(elsewhere), ElementsAre(replacement("p1", "renamed", "spl-2", {"s1"})));
}

// The followed "Mix" is skipped and "spl-a" wins by position, although "spl-b" matches the exact
// spelling and the song. Choosing "spl-b" would plan nothing. The detail is "1 track" because the
// songs differ as well as the letter case.
TEST_F(SyncPlanBuilderCounterparts, TheFirstOwnPlaylistWithTheNameIsTheCounterpart) {
  const PlatformSyncPlan result =
      plan({playlist("p1", "Mix", {"s1"})},
           {servicePlaylist("fol", "Mix", {"sp-1"}, false), servicePlaylist("spl-a", "MIX", {"sp-2"}),
            servicePlaylist("spl-b", "Mix", {"sp-1"})});
  EXPECT_THAT(opsWithoutIDs(result), ElementsAre(replacement("p1", "Mix", "spl-a", {"s1"})));
  EXPECT_THAT(lines(result), ElementsAre("Playlist Updated: Mix / 1 track"));
}

// A destination playlist can be the counterpart of one working playlist at most. If "p2" could
// also take "spl-1", the two replacements would overwrite each other.
TEST_F(SyncPlanBuilderCounterparts, APlaylistTakenByNameIsNotOfferedToALaterPlaylist) {
  const PlatformSyncPlan result = plan({playlist("p1", "Mix", {"s1"}), playlist("p2", "mix", {"s2"})},
                                       {servicePlaylist("spl-1", "MIX", {"sp-1"})});

  EXPECT_THAT(opsWithoutIDs(result),
              ElementsAre(replacement("p1", "Mix", "spl-1", {"s1"}), creation("p2", "mix", {"s2"})));
  EXPECT_THAT(lines(result), ElementsAre("Playlist Updated: Mix / Metadata updated (1 track)",
                                         "Playlist Created: mix / 1 track"));
}

TEST_F(SyncPlanBuilderCounterparts, APlaylistTakenByIdIsNotOfferedByName) {
  const PlatformSyncPlan result =
      plan({playlist("p1", "Mix", {"s1"}, {{kSpotify, "spl-1"}}), playlist("p2", "MIX", {"s2"})},
           {servicePlaylist("spl-1", "Mix", {"sp-1"})});

  // "p1" is paired by its link and already equal, so it leaves no operation. "p2" finds the name
  // taken and is created.
  EXPECT_THAT(opsWithoutIDs(result), ElementsAre(creation("p2", "MIX", {"s2"})));
}

// Links have to be settled for all working playlists before names are tried. A single pass in
// library order would give "spl-1" to "p1" by name before the link of "p2" was looked at.
TEST_F(SyncPlanBuilderCounterparts, AnOwnPlaylistLinkedByIdIsNotOfferedByNameToAnEarlierPlaylist) {
  // "Mix" on the destination belongs to p2 through its link, although p1 comes first and has the name.
  const PlatformSyncPlan result =
      plan({playlist("p1", "Mix", {"s2"}), playlist("p2", "Mix", {"s1"}, {{kSpotify, "spl-1"}})},
           {servicePlaylist("spl-1", "Mix", {"sp-1"})});

  // "p2" equals its linked playlist and needs nothing, so the create for "p1" stands alone.
  EXPECT_THAT(opsWithoutIDs(result), ElementsAre(creation("p1", "Mix", {"s2"})));
  EXPECT_THAT(lines(result), ElementsAre("Playlist Created: Mix / 1 track"));
}

TEST_F(SyncPlanBuilderCounterparts, OfTwoPlaylistsLinkedToTheSameOwnPlaylistOnlyTheFirstIsPairedWithIt) {
  const std::vector<Playlist> desired{playlist("p1", "Mix", {"s1"}, {{kSpotify, "spl-1"}}),
                                      playlist("p2", "Copy", {"s2"}, {{kSpotify, "spl-1"}})};

  // The second falls back to its name, and is created when no free own playlist carries it.
  const PlatformSyncPlan alone = plan(desired, {servicePlaylist("spl-1", "Mix", {"sp-1"})});
  EXPECT_THAT(opsWithoutIDs(alone), ElementsAre(creation("p2", "Copy", {"s2"})));

  // Now a free playlist called "copy" exists. "p2" takes it by name, and the differing letter case
  // alone makes it a metadata update.
  const PlatformSyncPlan named =
      plan(desired, {servicePlaylist("spl-1", "Mix", {"sp-1"}), servicePlaylist("spl-2", "copy", {"sp-2"})});
  EXPECT_THAT(opsWithoutIDs(named), ElementsAre(replacement("p2", "Copy", "spl-2", {"s2"})));
  EXPECT_THAT(lines(named), ElementsAre("Playlist Updated: Copy / Metadata updated (1 track)"));
}

// "p1" takes "spl-1" and matches it fully, so it plans nothing. "p2" moves on to "spl-2", where
// the song matches and "MIX" differs from "mix" in case alone.
TEST_F(SyncPlanBuilderCounterparts, EqualNamesPairWithTheNextFreeOwnPlaylist) {
  const PlatformSyncPlan result =
      plan({playlist("p1", "Mix", {"s1"}), playlist("p2", "MIX", {"s2"})},
           {servicePlaylist("spl-1", "Mix", {"sp-1"}), servicePlaylist("spl-2", "mix", {"sp-2"})});

  EXPECT_THAT(opsWithoutIDs(result), ElementsAre(replacement("p2", "MIX", "spl-2", {"s2"})));
  EXPECT_THAT(lines(result), ElementsAre("Playlist Updated: MIX / Metadata updated (1 track)"));
}

}  // namespace MERVANE_TEST_FILE_ID
