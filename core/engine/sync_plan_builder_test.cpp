#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/merge_engine.h"
#include "core/model/date.h"
#include "tests/fakes/sample_records.h"

namespace mervane {

// Readable failure output; internal linkage keeps these out of other test files.
static void PrintTo(const PlaylistSyncOp& op, std::ostream* out) {
  auto flag = [](const std::optional<bool>& value) { return value ? (*value ? "true" : "false") : "-"; };
  *out << "{" << rawValue(op.action) << " id=" << op.id << " playlistID=" << op.playlistID << " name=\""
       << op.name << "\" summary=\"" << op.summary << "\" public=" << flag(op.isPublic)
       << " collaborative=" << flag(op.isCollaborative) << " artwork=" << op.artworkURL.value_or("-")
       << " existing=" << op.existingNativeID.value_or("-") << " tracks=[";
  for (const std::string& id : op.trackIDs)
    *out << id << " ";
  *out << "]}";
}

static void PrintTo(const Change& change, std::ostream* out) {
  *out << "{" << change.id << ", " << rawValue(change.kind) << ", \"" << change.title << "\", \""
       << change.detail << "\"}";
}

}  // namespace mervane

using namespace mervane;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Action = PlaylistSyncOp::Action;
using Snapshots = PlatformMap<PlatformSnapshot>;
using Modes = PlatformMap<PlatformSyncMode>;

constexpr MusicPlatform kApple = MusicPlatform::appleMusic;
constexpr MusicPlatform kSpotify = MusicPlatform::spotify;
constexpr MusicPlatform kTidal = MusicPlatform::tidal;
constexpr MusicPlatform kQobuz = MusicPlatform::qobuz;
constexpr MusicPlatform kDeezer = MusicPlatform::deezer;
constexpr PlatformSyncMode kMerge = PlatformSyncMode::merge;
constexpr PlatformSyncMode kOverwrite = PlatformSyncMode::overwrite;

constexpr SyncScope kEverything{true, true, true};
constexpr SyncScope kSongsAndFavourites{true, false, true};
constexpr SyncScope kSongsOnly{true, false, false};
constexpr SyncScope kFavouritesOnly{false, false, true};
constexpr SyncScope kPlaylistsOnly{false, true, false};

const Date kMatchedAt{std::chrono::seconds{1'650'000'000}};
const Date kCaptured{std::chrono::seconds{1'700'000'000}};

const std::string kNoMasterNote =
    "No Master library is set. The combined Mervane working library will sync to selected targets.";

std::string mergeNote(std::string_view platform) {
  return "Merge mode: adds missing songs, playlists, and favorites while leaving unrelated items on " +
         std::string(platform) + " untouched.";
}

std::string overwriteNote(std::string_view platform) {
  return "Clean slate mode: Mervane creates a verified fresh backup of " + std::string(platform) +
         " first, matches songs before wiping, then applies only the selected sync categories.";
}

std::string masterWarning(std::string_view platform) {
  return "Warning: " + std::string(platform) + " is currently marked as your Master library.";
}

Track song(std::string id, std::string title, bool inLibrary, bool favorite,
           std::vector<std::pair<MusicPlatform, std::string>> nativeIDs = {}, std::string artist = "Band") {
  Track made;
  made.id = std::move(id);
  made.title = std::move(title);
  made.artist = std::move(artist);
  made.durationMs = 200000;
  made.inLibrary = inLibrary;
  made.isFavorite = favorite;
  for (auto& [platform, nativeID] : nativeIDs) {
    PlatformTrackRef ref;
    ref.platform = platform;
    ref.nativeID = nativeID;
    ref.durationMs = 200000;
    ref.confidence = MatchConfidence::exactID;
    ref.matchedAt = kMatchedAt;
    made.platformRefs.insert_or_assign(platform, std::move(ref));
  }
  return made;
}

PlatformTrackSnapshot serviceSong(std::string nativeID, std::string title, bool inLibrary, bool favorite,
                                  std::string artist = "Band") {
  PlatformTrackSnapshot made;
  made.nativeID = std::move(nativeID);
  made.title = std::move(title);
  made.artist = std::move(artist);
  made.durationMs = 200000;
  made.inLibrary = inLibrary;
  made.isFavorite = favorite;
  return made;
}

PlatformPlaylistSnapshot servicePlaylist(std::string nativeID, std::string name,
                                         std::vector<std::string> songs, bool owned = true) {
  PlatformPlaylistSnapshot made;
  made.nativeID = std::move(nativeID);
  made.name = std::move(name);
  made.trackNativeIDs = std::move(songs);
  made.isOwned = owned;
  return made;
}

Playlist playlist(std::string id, std::string name, std::vector<std::string> trackIDs,
                  PlatformMap<std::string> platformIDs = {}) {
  Playlist made;
  made.id = std::move(id);
  made.name = std::move(name);
  made.trackIDs = std::move(trackIDs);
  made.platformIDs = std::move(platformIDs);
  return made;
}

PlatformSnapshot snapshot(MusicPlatform platform, std::string accountID,
                          std::vector<PlatformTrackSnapshot> tracks,
                          std::vector<PlatformPlaylistSnapshot> playlists = {}) {
  PlatformSnapshot made;
  made.platform = platform;
  made.accountID = std::move(accountID);
  made.accountName = "Listener";
  made.capturedAt = kCaptured;
  made.tracks = std::move(tracks);
  made.playlists = std::move(playlists);
  return made;
}

using samples::snapshotsOf;

MergeEngine engine() {
  return MergeEngine(TrackMatcher(2000));
}

// One destination planned through buildSyncPlan without a Master.
PlatformSyncPlan planFor(const MusicLibrary& library, const PlatformSnapshot& destination,
                         PlatformSyncMode mode, SyncScope scope = kEverything) {
  const SyncPlan plan =
      engine().buildSyncPlan(library, snapshotsOf({destination}), std::nullopt, {destination.platform},
                             Modes{{destination.platform, mode}}, scope);
  EXPECT_EQ(plan.targetPlans.size(), 1u);
  return plan.targetPlans.at(0);
}

// "<kind>: <title> / <detail>" per change line, ids left out.
std::vector<std::string> lines(const PlatformSyncPlan& plan) {
  std::vector<std::string> out;
  for (const Change& change : plan.changes) {
    out.push_back(std::string(rawValue(change.kind)) + ": " + change.title + " / " + change.detail);
  }
  return out;
}

std::vector<std::string> ids(const std::vector<Track>& tracks) {
  std::vector<std::string> out;
  for (const Track& track : tracks)
    out.push_back(track.id);
  return out;
}

std::vector<PlaylistSyncOp> opsWithoutIDs(const PlatformSyncPlan& plan) {
  std::vector<PlaylistSyncOp> out = plan.playlistOps;
  for (PlaylistSyncOp& op : out)
    op.id.clear();
  return out;
}

PlaylistSyncOp creation(std::string playlistID, std::string name, std::vector<std::string> trackIDs) {
  return PlaylistSyncOp{
      "",           std::move(playlistID), std::move(name),    "", std::nullopt, std::nullopt, std::nullopt,
      std::nullopt, Action::create,        std::move(trackIDs)};
}

PlaylistSyncOp replacement(std::string playlistID, std::string name, std::string existing,
                           std::vector<std::string> trackIDs) {
  return PlaylistSyncOp{"",
                        std::move(playlistID),
                        std::move(name),
                        "",
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        std::move(existing),
                        Action::replaceTracks,
                        std::move(trackIDs)};
}

PlaylistSyncOp deletion(const std::string& nativeID, std::string name) {
  return PlaylistSyncOp{"",           nativeID, std::move(name), "", std::nullopt, std::nullopt,
                        std::nullopt, nativeID, Action::remove,  {}};
}

bool isUpperCaseUUID(const std::string& text) {
  if (text.size() != 36)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
      return false;
  }
  return true;
}

// The plan's id and the ids of every operation and change line, in plan order.
std::vector<std::string> madeIDs(const SyncPlan& plan) {
  std::vector<std::string> out{plan.id};
  for (const PlatformSyncPlan& target : plan.targetPlans) {
    for (const PlaylistSyncOp& op : target.playlistOps)
      out.push_back(op.id);
    for (const Change& change : target.changes)
      out.push_back(change.id);
  }
  return out;
}

PlatformSyncPlan withoutMadeIDs(PlatformSyncPlan plan) {
  for (PlaylistSyncOp& op : plan.playlistOps)
    op.id.clear();
  for (Change& change : plan.changes)
    change.id.clear();
  return plan;
}

SyncPlan withoutMadeIDs(SyncPlan plan) {
  plan.id.clear();
  plan.createdAt = Date{};
  for (PlatformSyncPlan& target : plan.targetPlans)
    target = withoutMadeIDs(std::move(target));
  return plan;
}

// Every made id is an upper-case UUID text and none repeats, within the plans and across them.
void expectFreshIDs(const std::vector<SyncPlan>& plans) {
  std::set<std::string> seen;
  std::size_t count = 0;
  for (const SyncPlan& plan : plans) {
    for (const std::string& id : madeIDs(plan)) {
      EXPECT_TRUE(isUpperCaseUUID(id)) << id;
      seen.insert(id);
      ++count;
    }
  }
  EXPECT_EQ(seen.size(), count);
}

}  // namespace

// Building a sync plan: desired content by Master, destinations, plan fields.

TEST(SyncPlanBuilder, WithoutMasterOrTargetsHoldsTheNoteAndTheLibraryFingerprint) {
  const MusicLibrary library{{song("a", "Alpha", true, false), song("b", "Beta", false, true)},
                             {playlist("p", "Mix", {"a", "b"})}};
  const SyncScope scope{true, false, true};

  const Date before = now();
  const SyncPlan plan = engine().buildSyncPlan(library, {}, std::nullopt, {}, {}, scope);
  const Date after = now();

  EXPECT_TRUE(isUpperCaseUUID(plan.id)) << plan.id;
  EXPECT_GE(plan.createdAt, before);
  EXPECT_LE(plan.createdAt, after);
  EXPECT_EQ(plan.masterPlatform, std::nullopt);
  EXPECT_EQ(plan.scope, scope);
  EXPECT_EQ(plan.libraryFingerprint, library.fingerprint());
  EXPECT_THAT(plan.targetPlans, IsEmpty());
  EXPECT_THAT(plan.notes, ElementsAre(kNoMasterNote));
  EXPECT_FALSE(plan.isRollback);
  EXPECT_EQ(plan.rollbackBackupID, std::nullopt);
  EXPECT_FALSE(plan.rollbackSourceLibrary.has_value());
}

TEST(SyncPlanBuilder, WithoutMasterSyncsEverySongAndPlaylistAsItStands) {
  Playlist mix = playlist("p1", "  Mix\n", {"a", "ghost", "c", "a"});
  mix.summary = "Summer";
  mix.isPublic = false;
  mix.isCollaborative = true;
  mix.artworkURL = "https://art.example/mix.jpg";
  const MusicLibrary library{
      {song("a", "Alpha", true, false), song("b", "Beta", false, true), song("c", "Gamma", false, false)},
      {mix, playlist("p2", " \t ", {})}};

  // Tidal has no snapshot and no mode: an empty account in merge mode.
  const SyncPlan plan = engine().buildSyncPlan(library, {}, std::nullopt, {kTidal}, {}, kEverything);

  ASSERT_EQ(plan.targetPlans.size(), 1u);
  const PlatformSyncPlan& tidal = plan.targetPlans[0];
  EXPECT_EQ(tidal.platform, kTidal);
  EXPECT_EQ(tidal.mode, kMerge);
  EXPECT_FALSE(tidal.isMaster);
  EXPECT_FALSE(tidal.isRollback);
  EXPECT_EQ(tidal.expectedAccountID, "");
  EXPECT_FALSE(tidal.wipeTracks);
  EXPECT_FALSE(tidal.wipePlaylists);
  EXPECT_THAT(ids(tidal.tracksToAddToLibrary), ElementsAre("a"));
  EXPECT_TRUE(tidal.tracksToAddToLibrary[0] == library.tracks[0]);
  EXPECT_THAT(ids(tidal.tracksToFavorite), ElementsAre("b"));
  EXPECT_THAT(tidal.tracksToRemoveFromLibrary, IsEmpty());
  EXPECT_THAT(tidal.tracksToUnfavorite, IsEmpty());
  EXPECT_THAT(opsWithoutIDs(tidal), ElementsAre(PlaylistSyncOp{"",
                                                               "p1",
                                                               "Mix",
                                                               "Summer",
                                                               false,
                                                               true,
                                                               "https://art.example/mix.jpg",
                                                               std::nullopt,
                                                               Action::create,
                                                               {"a", "ghost", "c", "a"}},
                                                creation("p2", "Untitled Playlist", {})));
  EXPECT_THAT(lines(tidal),
              ElementsAre("Added: Alpha / Band", "Favorited: Beta / Band", "Playlist Created: Mix / 4 tracks",
                          "Playlist Created: Untitled Playlist / 0 tracks"));
  EXPECT_THAT(tidal.notes, ElementsAre(mergeNote("Tidal")));
}

TEST(SyncPlanBuilder, PlansTargetsInOrderWithTheirModeAndSnapshot) {
  const MusicLibrary library{{song("a", "Alpha", true, false)}, {}};
  const Snapshots snapshots = snapshotsOf({
      snapshot(kQobuz, "q-account", {serviceSong("q1", "Alpha", true, false)}),
      snapshot(kSpotify, "s-account", {serviceSong("s1", "Other", true, false)}),
  });
  const Modes modes{{kQobuz, kOverwrite}, {kSpotify, kOverwrite}};

  const SyncPlan plan = engine().buildSyncPlan(library, snapshots, std::nullopt, {kDeezer, kQobuz, kDeezer},
                                               modes, kEverything);

  ASSERT_EQ(plan.targetPlans.size(), 3u);
  const PlatformSyncPlan& deezer = plan.targetPlans[0];
  const PlatformSyncPlan& qobuz = plan.targetPlans[1];
  EXPECT_EQ(deezer.platform, kDeezer);
  EXPECT_EQ(qobuz.platform, kQobuz);
  EXPECT_EQ(plan.targetPlans[2].platform, kDeezer);

  EXPECT_EQ(deezer.mode, kMerge);
  EXPECT_EQ(deezer.expectedAccountID, "");
  EXPECT_THAT(ids(deezer.tracksToAddToLibrary), ElementsAre("a"));
  EXPECT_TRUE(withoutMadeIDs(plan.targetPlans[2]) == withoutMadeIDs(deezer));

  EXPECT_EQ(qobuz.mode, kOverwrite);
  EXPECT_EQ(qobuz.expectedAccountID, "q-account");
  EXPECT_THAT(qobuz.wipeTrackNativeIDs, ElementsAre("q1"));
  EXPECT_THAT(ids(qobuz.tracksToAddToLibrary), ElementsAre("a"));
  for (const PlatformSyncPlan& target : plan.targetPlans)
    EXPECT_FALSE(target.isMaster);
}

TEST(SyncPlanBuilder, MasterContentIsItsSongsAndItsLinkedPlaylistsReducedToThem) {
  Playlist mixed = playlist("p1", "Mixed", {"x1", "m2", "e1", "m1", "x1", "m2"}, {{kSpotify, "spl-1"}});
  mixed.summary = "Both";
  mixed.isPublic = true;
  mixed.isCollaborative = false;
  mixed.artworkURL = "https://art.example/mixed.jpg";
  const MusicLibrary library{{song("x1", "Outside", true, false, {{kTidal, "td-1"}}),
                              song("m1", "First", true, false, {{kSpotify, "sp-1"}}),
                              song("e1", "Blank", true, true, {{kSpotify, ""}}),
                              song("m2", "Second", false, true, {{kSpotify, "sp-2"}}),
                              song("m3", "Third", true, false, {{kSpotify, "sp-3"}, {kTidal, "td-3"}})},
                             {mixed, playlist("p2", "Only Master songs", {"m1", "m3"}, {{kTidal, "tpl"}}),
                              playlist("p3", "Blank link", {"x1"}, {{kSpotify, ""}})}};

  const SyncPlan plan =
      engine().buildSyncPlan(library, {}, kSpotify, {kDeezer}, Modes{{kDeezer, kOverwrite}}, kEverything);

  EXPECT_EQ(plan.masterPlatform, kSpotify);
  EXPECT_THAT(plan.notes, ElementsAre("Spotify is the Master library. Destinations will sync to match it."));
  EXPECT_EQ(plan.libraryFingerprint, library.fingerprint());
  ASSERT_EQ(plan.targetPlans.size(), 1u);
  const PlatformSyncPlan& deezer = plan.targetPlans[0];
  EXPECT_FALSE(deezer.isMaster);
  EXPECT_THAT(ids(deezer.tracksToAddToLibrary), ElementsAre("m1", "m3"));
  EXPECT_THAT(ids(deezer.tracksToFavorite), ElementsAre("m2"));
  EXPECT_THAT(opsWithoutIDs(deezer), ElementsAre(PlaylistSyncOp{"",
                                                                "p1",
                                                                "Mixed",
                                                                "Both",
                                                                true,
                                                                false,
                                                                "https://art.example/mixed.jpg",
                                                                std::nullopt,
                                                                Action::create,
                                                                {"m2", "m1", "m2"}},
                                                 creation("p3", "Blank link", {})));
  EXPECT_THAT(lines(deezer),
              ElementsAre("Added: First / Band", "Added: Third / Band", "Favorited: Second / Band",
                          "Playlist Created: Mixed / 3 tracks", "Playlist Created: Blank link / 0 tracks"));
  EXPECT_THAT(deezer.notes, ElementsAre(overwriteNote("Deezer")));
}

TEST(SyncPlanBuilder, MasterWithoutImportedSongsGivesNothingToAddButStillWipes) {
  const MusicLibrary library{
      {song("a", "Alpha", true, true, {{kSpotify, ""}, {kTidal, "td-a"}}), song("b", "Beta", true, false)},
      {playlist("p", "Mix", {"a", "b"}, {{kSpotify, "spl"}})}};
  const Snapshots snapshots =
      snapshotsOf({snapshot(kDeezer, "dz-account",
                            {serviceSong("dz1", "Old", true, false), serviceSong("dz2", "Older", false, true),
                             serviceSong("dz3", "Listed", false, false)},
                            {servicePlaylist("dzpl", "Old list", {"dz1"})})});

  const SyncPlan plan = engine().buildSyncPlan(library, snapshots, kSpotify, {kTidal, kDeezer},
                                               Modes{{kDeezer, kOverwrite}}, kEverything);

  EXPECT_THAT(
      plan.notes,
      ElementsAre("Spotify is set as Master but has 0 imported songs. Import Spotify first before syncing."));
  ASSERT_EQ(plan.targetPlans.size(), 2u);
  const PlatformSyncPlan& tidal = plan.targetPlans[0];
  EXPECT_TRUE(tidal.isEmpty());
  EXPECT_THAT(tidal.changes, IsEmpty());
  EXPECT_THAT(tidal.notes, ElementsAre(mergeNote("Tidal")));

  const PlatformSyncPlan& deezer = plan.targetPlans[1];
  EXPECT_TRUE(deezer.wipeTracks);
  EXPECT_THAT(deezer.wipeTrackNativeIDs, ElementsAre("dz1", "dz2"));
  EXPECT_EQ(deezer.wipeExistingTracksCount, 2);
  EXPECT_TRUE(deezer.wipePlaylists);
  EXPECT_THAT(deezer.wipePlaylistNativeIDs, ElementsAre("dzpl"));
  EXPECT_EQ(deezer.wipeExistingPlaylistsCount, 1);
  EXPECT_THAT(deezer.tracksToAddToLibrary, IsEmpty());
  EXPECT_THAT(deezer.tracksToFavorite, IsEmpty());
  EXPECT_THAT(opsWithoutIDs(deezer), ElementsAre(deletion("dzpl", "Old list")));
  EXPECT_THAT(lines(deezer), ElementsAre("Wiped: Wipe 2 existing songs & likes / Clean slate on Deezer",
                                         "Playlist Deleted: Old list / Wipe existing playlist (1 tracks)"));
}

TEST(SyncPlanBuilder, TheMasterDestinationCarriesAWarningAfterItsModeNote) {
  const MusicLibrary library{{song("m1", "First", true, false, {{kSpotify, "sp-1"}})}, {}};
  const Snapshots snapshots =
      snapshotsOf({snapshot(kSpotify, "sp-account", {serviceSong("sp-1", "First", true, false)})});

  const SyncPlan merged =
      engine().buildSyncPlan(library, snapshots, kSpotify, {kSpotify, kTidal}, {}, kEverything);
  ASSERT_EQ(merged.targetPlans.size(), 2u);
  EXPECT_TRUE(merged.targetPlans[0].isMaster);
  EXPECT_THAT(merged.targetPlans[0].notes, ElementsAre(mergeNote("Spotify"), masterWarning("Spotify")));
  EXPECT_FALSE(merged.targetPlans[1].isMaster);
  EXPECT_THAT(merged.targetPlans[1].notes, ElementsAre(mergeNote("Tidal")));

  const SyncPlan overwritten = engine().buildSyncPlan(library, snapshots, kSpotify, {kSpotify},
                                                      Modes{{kSpotify, kOverwrite}}, kEverything);
  ASSERT_EQ(overwritten.targetPlans.size(), 1u);
  EXPECT_TRUE(overwritten.targetPlans[0].isMaster);
  EXPECT_THAT(overwritten.targetPlans[0].notes,
              ElementsAre(overwriteNote("Spotify"), masterWarning("Spotify")));
}

TEST(SyncPlanBuilder, EveryBuildMakesFreshUpperCaseIdsAndOtherwiseTheSamePlan) {
  const MusicLibrary library{{song("a", "Alpha", true, true), song("b", "Beta", true, false)},
                             {playlist("p1", "Mix", {"a", "b"}), playlist("p2", "Other", {"b"})}};
  const Snapshots snapshots = snapshotsOf({snapshot(kDeezer, "dz", {serviceSong("dz1", "Old", true, true)},
                                                    {servicePlaylist("dzpl", "Old list", {})})});
  const Modes modes{{kDeezer, kOverwrite}};

  const SyncPlan first =
      engine().buildSyncPlan(library, snapshots, std::nullopt, {kTidal, kDeezer}, modes, kEverything);
  const SyncPlan second =
      engine().buildSyncPlan(library, snapshots, std::nullopt, {kTidal, kDeezer}, modes, kEverything);

  // The plan, then Tidal's 2 creations and 5 lines, then Deezer's deletion, 2 creations and 7 lines.
  ASSERT_EQ(madeIDs(first).size(), 1u + (2 + 5) + (3 + 7));
  expectFreshIDs({first, second});
  EXPECT_TRUE(withoutMadeIDs(first) == withoutMadeIDs(second));
}

// Merge mode: songs.

namespace {

struct MergeSongCase {
  const char* label;
  bool inLibrary;
  bool favorite;
  std::optional<std::pair<bool, bool>> counterpart;  // the destination copy's library and favourite flags
  SyncScope scope;
  bool added;
  bool favorited;
};

void PrintTo(const MergeSongCase& c, std::ostream* out) {
  *out << c.label;
}

}  // namespace

class SyncPlanBuilderMergeSongs : public testing::TestWithParam<MergeSongCase> {};

TEST_P(SyncPlanBuilderMergeSongs, AddsAndFavouritesOnlyWhatTheCounterpartLacks) {
  const MergeSongCase& c = GetParam();
  const MusicLibrary library{{song("s", "Alpha", c.inLibrary, c.favorite, {{kSpotify, "sp-1"}})}, {}};
  std::vector<PlatformTrackSnapshot> destination{serviceSong("sp-9", "Unrelated", true, true, "Someone")};
  if (c.counterpart)
    destination.push_back(serviceSong("sp-1", "Alpha", c.counterpart->first, c.counterpart->second));

  const PlatformSyncPlan plan = planFor(library, snapshot(kSpotify, "acc", destination), kMerge, c.scope);

  std::vector<std::string> expectedLines;
  if (c.added)
    expectedLines.push_back("Added: Alpha / Band");
  if (c.favorited)
    expectedLines.push_back("Favorited: Alpha / Band");
  EXPECT_EQ(lines(plan), expectedLines);
  EXPECT_EQ(ids(plan.tracksToAddToLibrary),
            c.added ? std::vector<std::string>{"s"} : std::vector<std::string>{});
  EXPECT_EQ(ids(plan.tracksToFavorite),
            c.favorited ? std::vector<std::string>{"s"} : std::vector<std::string>{});
  EXPECT_THAT(plan.tracksToRemoveFromLibrary, IsEmpty());
  EXPECT_THAT(plan.tracksToUnfavorite, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    SyncPlanMergeSongs, SyncPlanBuilderMergeSongs,
    testing::Values(
        MergeSongCase{"NoCounterpart", true, true, std::nullopt, kEverything, true, true},
        MergeSongCase{"CounterpartOnlyFavourite", true, true, std::pair{false, true}, kEverything, true,
                      false},
        MergeSongCase{"CounterpartOnlyInLibrary", true, true, std::pair{true, false}, kEverything, false,
                      true},
        MergeSongCase{"CounterpartInLibraryAndFavourite", true, true, std::pair{true, true}, kEverything,
                      false, false},
        MergeSongCase{"CounterpartOnlyInAPlaylist", true, true, std::pair{false, false}, kEverything, true,
                      true},
        MergeSongCase{"LibrarySongOnly", true, false, std::nullopt, kEverything, true, false},
        MergeSongCase{"FavouriteOnly", false, true, std::nullopt, kEverything, false, true},
        MergeSongCase{"NeitherLibrarySongNorFavourite", false, false, std::nullopt, kEverything, false,
                      false},
        MergeSongCase{"ScopeWithoutFavourites", true, true, std::nullopt, kSongsOnly, true, false},
        MergeSongCase{"ScopeWithoutLibrarySongs", true, true, std::nullopt, kFavouritesOnly, false, true},
        MergeSongCase{"ScopeWithoutEitherSongCategory", true, true, std::nullopt, kPlaylistsOnly, false,
                      false}),
    [](const testing::TestParamInfo<MergeSongCase>& info) { return std::string(info.param.label); });

TEST(SyncPlanBuilderMerge, RecognisesCounterpartsByTitleAndArtistToo) {
  const MusicLibrary library{
      {song("known", "Blue Sky", true, true), song("stranger", "Blue Sky", true, true, {}, "Nobody Else")},
      {}};
  const PlatformSnapshot destination =
      snapshot(kSpotify, "acc", {serviceSong("sp-7", "Blue Sky", true, true)});

  const PlatformSyncPlan plan = planFor(library, destination, kMerge);

  EXPECT_THAT(ids(plan.tracksToAddToLibrary), ElementsAre("stranger"));
  EXPECT_THAT(ids(plan.tracksToFavorite), ElementsAre("stranger"));
}

TEST(SyncPlanBuilderMerge, EachSongsAddedLineComesDirectlyBeforeItsFavouritedLine) {
  const MusicLibrary library{{song("a", "Alpha", true, true), song("b", "Beta", true, true)}, {}};

  const PlatformSyncPlan plan = planFor(library, snapshot(kTidal, "acc", {}), kMerge);

  EXPECT_THAT(lines(plan), ElementsAre("Added: Alpha / Band", "Favorited: Alpha / Band", "Added: Beta / Band",
                                       "Favorited: Beta / Band"));
  EXPECT_THAT(ids(plan.tracksToAddToLibrary), ElementsAre("a", "b"));
  EXPECT_THAT(ids(plan.tracksToFavorite), ElementsAre("a", "b"));
}

TEST(SyncPlanBuilderMerge, LeavesUnrelatedDestinationContentAlone) {
  const MusicLibrary library{{}, {playlist("p", "Mix", {})}};
  const PlatformSnapshot destination = snapshot(
      kTidal, "td-account", {serviceSong("t1", "Old", true, true), serviceSong("t2", "Older", true, false)},
      {servicePlaylist("tpl-1", "Keep me", {"t1"}), servicePlaylist("tpl-2", "Followed", {"t2"}, false)});

  const PlatformSyncPlan noPlaylists = planFor(library, destination, kMerge, kSongsAndFavourites);
  EXPECT_TRUE(noPlaylists.isEmpty());
  EXPECT_EQ(noPlaylists.expectedAccountID, "td-account");
  EXPECT_FALSE(noPlaylists.wipeTracks);
  EXPECT_FALSE(noPlaylists.wipePlaylists);
  EXPECT_THAT(noPlaylists.wipeTrackNativeIDs, IsEmpty());
  EXPECT_THAT(noPlaylists.wipePlaylistNativeIDs, IsEmpty());
  EXPECT_EQ(noPlaylists.wipeExistingTracksCount, 0);
  EXPECT_EQ(noPlaylists.wipeExistingPlaylistsCount, 0);
  EXPECT_THAT(noPlaylists.changes, IsEmpty());
  EXPECT_THAT(noPlaylists.notes, ElementsAre(mergeNote("Tidal")));

  const PlatformSyncPlan withPlaylists = planFor(library, destination, kMerge, kEverything);
  EXPECT_THAT(opsWithoutIDs(withPlaylists), ElementsAre(creation("p", "Mix", {})));
}

// Merge mode: playlists. The destination's "Road Trip" is the counterpart of the working playlist by id.

namespace {

struct PlaylistDifferenceCase {
  const char* label;
  void (*editWorking)(Playlist&);
  void (*editDestination)(PlatformPlaylistSnapshot&);
  std::optional<std::string> detail;  // the playlistUpdated line's detail; none when nothing is planned
};

void PrintTo(const PlaylistDifferenceCase& c, std::ostream* out) {
  *out << c.label;
}

}  // namespace

class SyncPlanBuilderMergePlaylists : public testing::TestWithParam<PlaylistDifferenceCase> {
 protected:
  static MusicLibrary library(const Playlist& working) {
    return MusicLibrary{{song("s1", "One", false, false, {{kSpotify, "sp-1"}}),
                         song("s2", "Two", false, false, {{kSpotify, "sp-2"}}),
                         song("s3", "Three", false, false, {{kSpotify, "sp-3"}}),
                         song("n1", "Loose", false, false, {{kTidal, "td-1"}})},
                        {working}};
  }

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
  if (c.editWorking)
    c.editWorking(desired);
  PlatformPlaylistSnapshot existing = destination();
  if (c.editDestination)
    c.editDestination(existing);
  const PlatformSnapshot read =
      snapshot(kSpotify, "acc",
               {serviceSong("sp-1", "One", false, false), serviceSong("sp-2", "Two", false, false),
                serviceSong("sp-3", "Three", false, false)},
               {servicePlaylist("spl-0", "Unrelated", {"sp-3"}), existing});

  const PlatformSyncPlan plan = planFor(library(desired), read, kMerge);

  if (!c.detail) {
    EXPECT_THAT(plan.playlistOps, IsEmpty());
    EXPECT_THAT(plan.changes, IsEmpty());
    return;
  }
  EXPECT_THAT(opsWithoutIDs(plan),
              ElementsAre(PlaylistSyncOp{"", "p1", desired.displayName(), desired.summary, desired.isPublic,
                                         desired.isCollaborative, desired.artworkURL, "spl-1",
                                         Action::replaceTracks, desired.trackIDs}));
  EXPECT_THAT(lines(plan), ElementsAre("Playlist Updated: " + desired.displayName() + " / " + *c.detail));
}

INSTANTIATE_TEST_SUITE_P(
    SyncPlanMergePlaylists, SyncPlanBuilderMergePlaylists,
    testing::Values(
        PlaylistDifferenceCase{"Equal", nullptr, nullptr, std::nullopt},
        PlaylistDifferenceCase{"SongsInAnotherOrder",
                               [](Playlist& p) {
                                 p.trackIDs = {"s2", "s1"};
                               },
                               nullptr, "2 tracks"},
        PlaylistDifferenceCase{"OneSongMore",
                               [](Playlist& p) {
                                 p.trackIDs = {"s1", "s2", "s3"};
                               },
                               nullptr, "3 tracks"},
        PlaylistDifferenceCase{"OneSongFewer", [](Playlist& p) { p.trackIDs = {"s1"}; }, nullptr, "1 tracks"},
        PlaylistDifferenceCase{"SongWithoutReferenceHere",
                               [](Playlist& p) {
                                 p.trackIDs = {"s1", "n1", "s2"};
                               },
                               nullptr, "3 tracks"},
        PlaylistDifferenceCase{"IdOfNoSong",
                               [](Playlist& p) {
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
                                 p.trackIDs = {"s2", "s1"};
                                 p.summary = "Short drives";
                               },
                               nullptr, "2 tracks"}),
    [](const testing::TestParamInfo<PlaylistDifferenceCase>& info) { return std::string(info.param.label); });

// Finding counterparts: the playlists here all hold the same songs, so only the pairing decides.
class SyncPlanBuilderCounterparts : public testing::Test {
 protected:
  static std::vector<Track> songs() {
    return {song("s1", "One", false, false, {{kSpotify, "sp-1"}}),
            song("s2", "Two", false, false, {{kSpotify, "sp-2"}})};
  }

  static PlatformSyncPlan plan(std::vector<Playlist> desired, std::vector<PlatformPlaylistSnapshot> own) {
    return planFor(MusicLibrary{songs(), std::move(desired)}, snapshot(kSpotify, "acc", {}, std::move(own)),
                   kMerge, kPlaylistsOnly);
  }
};

TEST_F(SyncPlanBuilderCounterparts, AnOwnPlaylistIsFoundByNameIgnoringLetterCase) {
  const PlatformSyncPlan byName =
      plan({playlist("p1", "  road TRIP\n", {"s1"})}, {servicePlaylist("spl-1", "Road Trip", {"sp-1"})});
  EXPECT_THAT(opsWithoutIDs(byName), ElementsAre(replacement("p1", "road TRIP", "spl-1", {"s1"})));
  EXPECT_THAT(lines(byName), ElementsAre("Playlist Updated: road TRIP / Metadata updated (1 tracks)"));

  const PlatformSyncPlan sameName =
      plan({playlist("p1", " Road Trip ", {"s1"})}, {servicePlaylist("spl-1", "Road Trip", {"sp-1"})});
  EXPECT_THAT(sameName.playlistOps, IsEmpty());
  EXPECT_THAT(sameName.changes, IsEmpty());
}

TEST_F(SyncPlanBuilderCounterparts, NamesThatDifferInAccentsOrOnlyMatchAFollowedPlaylistGetACreate) {
  const PlatformSyncPlan accents =
      plan({playlist("p1", "Café", {"s1"})}, {servicePlaylist("spl-1", "CAFE", {"sp-1"})});
  EXPECT_THAT(opsWithoutIDs(accents), ElementsAre(creation("p1", "Café", {"s1"})));

  const PlatformSyncPlan followed = plan({playlist("p1", "Road Trip", {"s1"}, {{kSpotify, "fol-1"}})},
                                         {servicePlaylist("fol-1", "Road Trip", {"sp-1"}, false)});
  EXPECT_THAT(opsWithoutIDs(followed), ElementsAre(creation("p1", "Road Trip", {"s1"})));
  EXPECT_THAT(lines(followed), ElementsAre("Playlist Created: Road Trip / 1 tracks"));
}

TEST_F(SyncPlanBuilderCounterparts, TheLinkedNativeIdComesBeforeTheName) {
  const std::vector<PlatformPlaylistSnapshot> own{servicePlaylist("spl-1", "Road Trip", {"sp-1"}),
                                                  servicePlaylist("spl-2", "Renamed", {"sp-1"})};

  const PlatformSyncPlan linked = plan({playlist("p1", "Road Trip", {"s1"}, {{kSpotify, "spl-2"}})}, own);
  EXPECT_THAT(opsWithoutIDs(linked), ElementsAre(replacement("p1", "Road Trip", "spl-2", {"s1"})));

  // A link to a playlist the destination no longer has, or a link on another platform, falls back to the
  // name.
  const PlatformSyncPlan stale = plan({playlist("p1", "Road Trip", {"s1"}, {{kSpotify, "gone"}})}, own);
  EXPECT_THAT(stale.playlistOps, IsEmpty());
  const PlatformSyncPlan elsewhere = plan({playlist("p1", "renamed", {"s1"}, {{kTidal, "spl-1"}})}, own);
  EXPECT_THAT(opsWithoutIDs(elsewhere), ElementsAre(replacement("p1", "renamed", "spl-2", {"s1"})));
}

TEST_F(SyncPlanBuilderCounterparts, TheFirstOwnPlaylistWithTheNameIsTheCounterpart) {
  const PlatformSyncPlan result =
      plan({playlist("p1", "Mix", {"s1"})},
           {servicePlaylist("fol", "Mix", {"sp-1"}, false), servicePlaylist("spl-a", "MIX", {"sp-2"}),
            servicePlaylist("spl-b", "Mix", {"sp-1"})});
  EXPECT_THAT(opsWithoutIDs(result), ElementsAre(replacement("p1", "Mix", "spl-a", {"s1"})));
  EXPECT_THAT(lines(result), ElementsAre("Playlist Updated: Mix / 1 tracks"));
}

TEST_F(SyncPlanBuilderCounterparts, APlaylistTakenByNameIsNotOfferedToALaterPlaylist) {
  const PlatformSyncPlan result = plan({playlist("p1", "Mix", {"s1"}), playlist("p2", "mix", {"s2"})},
                                       {servicePlaylist("spl-1", "MIX", {"sp-1"})});

  EXPECT_THAT(opsWithoutIDs(result),
              ElementsAre(replacement("p1", "Mix", "spl-1", {"s1"}), creation("p2", "mix", {"s2"})));
  EXPECT_THAT(lines(result), ElementsAre("Playlist Updated: Mix / Metadata updated (1 tracks)",
                                         "Playlist Created: mix / 1 tracks"));
}

TEST_F(SyncPlanBuilderCounterparts, APlaylistTakenByIdIsNotOfferedByName) {
  const PlatformSyncPlan result =
      plan({playlist("p1", "Mix", {"s1"}, {{kSpotify, "spl-1"}}), playlist("p2", "MIX", {"s2"})},
           {servicePlaylist("spl-1", "Mix", {"sp-1"})});

  EXPECT_THAT(opsWithoutIDs(result), ElementsAre(creation("p2", "MIX", {"s2"})));
}

TEST_F(SyncPlanBuilderCounterparts, AnOwnPlaylistLinkedByIdIsNotOfferedByNameToAnEarlierPlaylist) {
  // "Mix" on the destination belongs to p2 through its link, although p1 comes first and has the name.
  const PlatformSyncPlan result =
      plan({playlist("p1", "Mix", {"s2"}), playlist("p2", "Mix", {"s1"}, {{kSpotify, "spl-1"}})},
           {servicePlaylist("spl-1", "Mix", {"sp-1"})});

  EXPECT_THAT(opsWithoutIDs(result), ElementsAre(creation("p1", "Mix", {"s2"})));
  EXPECT_THAT(lines(result), ElementsAre("Playlist Created: Mix / 1 tracks"));
}

TEST_F(SyncPlanBuilderCounterparts, OfTwoPlaylistsLinkedToTheSameOwnPlaylistOnlyTheFirstIsPairedWithIt) {
  const std::vector<Playlist> desired{playlist("p1", "Mix", {"s1"}, {{kSpotify, "spl-1"}}),
                                      playlist("p2", "Copy", {"s2"}, {{kSpotify, "spl-1"}})};

  // The second falls back to its name, and is created when no free own playlist carries it.
  const PlatformSyncPlan alone = plan(desired, {servicePlaylist("spl-1", "Mix", {"sp-1"})});
  EXPECT_THAT(opsWithoutIDs(alone), ElementsAre(creation("p2", "Copy", {"s2"})));

  const PlatformSyncPlan named =
      plan(desired, {servicePlaylist("spl-1", "Mix", {"sp-1"}), servicePlaylist("spl-2", "copy", {"sp-2"})});
  EXPECT_THAT(opsWithoutIDs(named), ElementsAre(replacement("p2", "Copy", "spl-2", {"s2"})));
  EXPECT_THAT(lines(named), ElementsAre("Playlist Updated: Copy / Metadata updated (1 tracks)"));
}

TEST_F(SyncPlanBuilderCounterparts, EqualNamesPairWithTheNextFreeOwnPlaylist) {
  const PlatformSyncPlan result =
      plan({playlist("p1", "Mix", {"s1"}), playlist("p2", "MIX", {"s2"})},
           {servicePlaylist("spl-1", "Mix", {"sp-1"}), servicePlaylist("spl-2", "mix", {"sp-2"})});

  EXPECT_THAT(opsWithoutIDs(result), ElementsAre(replacement("p2", "MIX", "spl-2", {"s2"})));
  EXPECT_THAT(lines(result), ElementsAre("Playlist Updated: MIX / Metadata updated (1 tracks)"));
}

// Overwrite mode.

class SyncPlanBuilderOverwrite : public testing::Test {
 protected:
  // Desired: d1 (library, already on the destination), d2 (favourite), d3 (both), d4 (neither).
  static MusicLibrary library() {
    Playlist first = playlist("p1", "New One", {"d1", "d2", "d4"});
    first.summary = "Fresh";
    first.isPublic = true;
    return MusicLibrary{{song("d1", "Alpha", true, false, {{kTidal, "t1"}}), song("d2", "Beta", false, true),
                         song("d3", "Gamma", true, true), song("d4", "Delta", false, false)},
                        {first, playlist("p2", "New Two", {})}};
  }

  // t1 in library, t2 favourite, t3 only in a playlist, t4 both; two own playlists around a followed one.
  static PlatformSnapshot destination(MusicPlatform platform = kTidal) {
    PlatformPlaylistSnapshot old = servicePlaylist("opl-1", "  Old One ", {"t1", "t3"});
    old.summary = "Old summary";
    old.isPublic = true;
    old.isCollaborative = true;
    old.artworkURL = "https://art.example/old.jpg";
    return snapshot(
        platform, "td-account",
        {serviceSong("t1", "Alpha", true, false), serviceSong("t2", "Old fav", false, true),
         serviceSong("t3", "Listed", false, false), serviceSong("t4", "Old both", true, true)},
        {old, servicePlaylist("fpl", "Followed", {"t2"}, false), servicePlaylist("opl-2", "Old Two", {})});
  }
};

TEST_F(SyncPlanBuilderOverwrite, WipesThenAddsTheDesiredContentWithoutComparing) {
  const PlatformSyncPlan plan = planFor(library(), destination(), kOverwrite);

  EXPECT_EQ(plan.mode, kOverwrite);
  EXPECT_FALSE(plan.isRollback);
  EXPECT_EQ(plan.expectedAccountID, "td-account");
  EXPECT_TRUE(plan.wipeTracks);
  EXPECT_THAT(plan.wipeTrackNativeIDs, ElementsAre("t1", "t2", "t4"));
  EXPECT_EQ(plan.wipeExistingTracksCount, 3);
  EXPECT_TRUE(plan.wipePlaylists);
  EXPECT_THAT(plan.wipePlaylistNativeIDs, ElementsAre("opl-1", "opl-2"));
  EXPECT_EQ(plan.wipeExistingPlaylistsCount, 2);
  EXPECT_THAT(ids(plan.tracksToAddToLibrary), ElementsAre("d1", "d3"));
  EXPECT_THAT(ids(plan.tracksToFavorite), ElementsAre("d2", "d3"));
  EXPECT_THAT(plan.tracksToRemoveFromLibrary, IsEmpty());
  EXPECT_THAT(plan.tracksToUnfavorite, IsEmpty());
  EXPECT_THAT(opsWithoutIDs(plan), ElementsAre(deletion("opl-1", "  Old One "), deletion("opl-2", "Old Two"),
                                               PlaylistSyncOp{"",
                                                              "p1",
                                                              "New One",
                                                              "Fresh",
                                                              true,
                                                              std::nullopt,
                                                              std::nullopt,
                                                              std::nullopt,
                                                              Action::create,
                                                              {"d1", "d2", "d4"}},
                                               creation("p2", "New Two", {})));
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
  EXPECT_THAT(plan.wipeTrackNativeIDs, IsEmpty());
  EXPECT_EQ(plan.wipeExistingTracksCount, 0);
  EXPECT_TRUE(plan.wipePlaylists);
  EXPECT_EQ(plan.wipeExistingPlaylistsCount, 2);
  EXPECT_THAT(plan.tracksToAddToLibrary, IsEmpty());
  EXPECT_THAT(plan.tracksToFavorite, IsEmpty());
  EXPECT_THAT(lines(plan),
              ElementsAre("Playlist Deleted:   Old One  / Wipe existing playlist (2 tracks)",
                          "Playlist Deleted: Old Two / Wipe existing playlist (0 tracks)",
                          "Playlist Created: New One / 3 tracks", "Playlist Created: New Two / 0 tracks"));
}

TEST_F(SyncPlanBuilderOverwrite, AnAccountWithoutOwnPlaylistsOrWipedSongsIsStillFlaggedForTheWipe) {
  const PlatformSnapshot bare = snapshot(kTidal, "td", {serviceSong("t3", "Listed", false, false)},
                                         {servicePlaylist("fpl", "Followed", {"t3"}, false)});

  const PlatformSyncPlan plan = planFor(MusicLibrary{}, bare, kOverwrite);

  EXPECT_TRUE(plan.wipeTracks);
  EXPECT_EQ(plan.wipeExistingTracksCount, 0);
  EXPECT_TRUE(plan.wipePlaylists);
  EXPECT_EQ(plan.wipeExistingPlaylistsCount, 0);
  EXPECT_THAT(plan.wipePlaylistNativeIDs, IsEmpty());
  EXPECT_THAT(plan.playlistOps, IsEmpty());
  EXPECT_THAT(plan.changes, IsEmpty());
  EXPECT_TRUE(plan.isWipeOrOverwrite());
  EXPECT_TRUE(plan.isEmpty());
}

TEST_F(SyncPlanBuilderOverwrite, AppleMusicWipeLineCountsFavouriteMarksNotWipedSongs) {
  std::vector<PlatformTrackSnapshot> noFavourites;
  for (int i = 0; i < 500; ++i)
    noFavourites.push_back(serviceSong("am-" + std::to_string(i), "Song", true, false));
  const PlatformSyncPlan plain = planFor(MusicLibrary{}, snapshot(kApple, "am", noFavourites), kOverwrite);
  EXPECT_EQ(plain.wipeExistingTracksCount, 500);
  EXPECT_EQ(plain.wipeTrackNativeIDs.size(), 500u);
  EXPECT_THAT(lines(plain),
              ElementsAre("Wiped: Clear 0 favorite marks (local audio files are kept on disk) / "
                          "Clean slate on Apple Music"));

  const PlatformSyncPlan mixed = planFor(MusicLibrary{}, destination(kApple), kOverwrite, kSongsOnly);
  EXPECT_EQ(mixed.wipeExistingTracksCount, 3);
  EXPECT_THAT(lines(mixed),
              ElementsAre("Wiped: Clear 2 favorite marks (local audio files are kept on disk) / "
                          "Clean slate on Apple Music"));
}

TEST_F(SyncPlanBuilderOverwrite, LinesShowTheTrimmedTitleAndArtistOrTheirPlaceholders) {
  const MusicLibrary library{
      {song("a", " Hello\t", true, true, {}, "  Singer\n"), song("b", " \n", true, false, {}, "")}, {}};

  const PlatformSyncPlan plan = planFor(library, snapshot(kQobuz, "qb", {}), kOverwrite, kSongsAndFavourites);

  EXPECT_THAT(lines(plan), ElementsAre("Added: Hello / Singer", "Added: Untitled Track / Unknown Artist",
                                       "Favorited: Hello / Singer"));
}

// Wipe-only plans.

namespace {

const std::string kRollBackNote = "You can roll back to this backup at any time from Backups & History.";

std::string wipeBackupNote(std::string_view platform) {
  return "Mervane will create a fresh verified backup of " + std::string(platform) +
         " before wiping anything.";
}

PlatformSnapshot wipeTarget(MusicPlatform platform) {
  return snapshot(
      platform, "wipe-account",
      {serviceSong("w1", "In library", true, false), serviceSong("w2", "Favourite", false, true),
       serviceSong("w3", "Listed", false, false), serviceSong("w4", "Both", true, true)},
      {servicePlaylist("wpl-1", "Gym  ", {"w1", "w3", "w1"}),
       servicePlaylist("wpl-f", "Followed", {"w2"}, false), servicePlaylist("wpl-2", "Empty", {})});
}

}  // namespace

TEST(WipeOnlyPlan, ClearsLibrarySongsLikesAndOwnPlaylists) {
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

  ASSERT_EQ(plan.targetPlans.size(), 1u);
  const PlatformSyncPlan& target = plan.targetPlans[0];
  EXPECT_EQ(target.platform, kSpotify);
  EXPECT_EQ(target.mode, kOverwrite);
  EXPECT_FALSE(target.isMaster);
  EXPECT_FALSE(target.isRollback);
  EXPECT_EQ(target.expectedAccountID, "wipe-account");
  EXPECT_TRUE(target.wipeTracks);
  EXPECT_TRUE(target.wipePlaylists);
  EXPECT_THAT(target.wipeTrackNativeIDs, ElementsAre("w1", "w2", "w4"));
  EXPECT_THAT(target.wipePlaylistNativeIDs, ElementsAre("wpl-1", "wpl-2"));
  EXPECT_EQ(target.wipeExistingTracksCount, 3);
  EXPECT_EQ(target.wipeExistingPlaylistsCount, 2);
  EXPECT_THAT(target.tracksToAddToLibrary, IsEmpty());
  EXPECT_THAT(target.tracksToFavorite, IsEmpty());
  EXPECT_THAT(target.tracksToRemoveFromLibrary, IsEmpty());
  EXPECT_THAT(target.tracksToUnfavorite, IsEmpty());
  EXPECT_THAT(opsWithoutIDs(target), ElementsAre(deletion("wpl-1", "Gym  "), deletion("wpl-2", "Empty")));
  EXPECT_THAT(lines(target),
              ElementsAre("Wiped: Remove all 3 songs & favorites / Spotify",
                          "Playlist Deleted: Gym   / 3 tracks", "Playlist Deleted: Empty / 0 tracks"));
  EXPECT_THAT(target.notes, ElementsAre(wipeBackupNote("Spotify"), kRollBackNote));
  expectFreshIDs({plan, engine().buildWipeOnlyPlan(kSpotify, wipeTarget(kSpotify), false)});
}

TEST(WipeOnlyPlan, AppleMusicLineCountsTheFavouritesOnly) {
  std::vector<PlatformTrackSnapshot> tracks;
  for (int i = 0; i < 300; ++i)
    tracks.push_back(serviceSong("am-" + std::to_string(i), "Song", true, i < 20));
  tracks.push_back(serviceSong("am-fav", "Liked only", false, true));

  const SyncPlan plan = engine().buildWipeOnlyPlan(kApple, snapshot(kApple, "am", tracks), false);

  ASSERT_EQ(plan.targetPlans.size(), 1u);
  EXPECT_EQ(plan.targetPlans[0].wipeExistingTracksCount, 301);
  EXPECT_THAT(lines(plan.targetPlans[0]),
              ElementsAre("Wiped: Clear 21 favorites (local audio files are kept) / Apple Music"));
  EXPECT_THAT(plan.notes, ElementsAre("Clean-slate wipe of Apple Music."));
  EXPECT_THAT(plan.targetPlans[0].notes, ElementsAre(wipeBackupNote("Apple Music"), kRollBackNote));
}

TEST(WipeOnlyPlan, WipeFlagsFollowWhatThereIsToWipe) {
  const PlatformSnapshot songsOnly = snapshot(kDeezer, "dz", {serviceSong("d1", "Song", true, false)},
                                              {servicePlaylist("fol", "Followed", {"d1"}, false)});
  const PlatformSyncPlan songs = engine().buildWipeOnlyPlan(kDeezer, songsOnly, false).targetPlans.at(0);
  EXPECT_TRUE(songs.wipeTracks);
  EXPECT_FALSE(songs.wipePlaylists);
  EXPECT_THAT(lines(songs), ElementsAre("Wiped: Remove all 1 songs & favorites / Deezer"));

  const PlatformSnapshot playlistsOnly = snapshot(kDeezer, "dz", {serviceSong("d1", "Listed", false, false)},
                                                  {servicePlaylist("dpl", "Mine", {"d1"})});
  const PlatformSyncPlan lists = engine().buildWipeOnlyPlan(kDeezer, playlistsOnly, false).targetPlans.at(0);
  EXPECT_FALSE(lists.wipeTracks);
  EXPECT_TRUE(lists.wipePlaylists);
  EXPECT_THAT(lines(lists), ElementsAre("Playlist Deleted: Mine / 1 tracks"));
}

TEST(WipeOnlyPlan, NothingToWipeStillCarriesEveryNote) {
  const PlatformSnapshot bare = snapshot(kTidal, "", {serviceSong("t1", "Listed", false, false)},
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
  EXPECT_TRUE(target.isEmpty());
  EXPECT_EQ(target.expectedAccountID, "");
  EXPECT_THAT(target.notes, ElementsAre(wipeBackupNote("Tidal"), kRollBackNote));
  EXPECT_THAT(plan.notes, ElementsAre("Clean-slate wipe of Tidal."));
}

TEST(WipeOnlyPlan, WipingTheMasterMarksTheTargetButAddsNoMasterToThePlan) {
  const SyncPlan plan = engine().buildWipeOnlyPlan(kSpotify, wipeTarget(kSpotify), true);

  EXPECT_EQ(plan.masterPlatform, std::nullopt);
  ASSERT_EQ(plan.targetPlans.size(), 1u);
  EXPECT_TRUE(plan.targetPlans[0].isMaster);
  EXPECT_THAT(plan.targetPlans[0].notes, ElementsAre(wipeBackupNote("Spotify"), kRollBackNote));
  EXPECT_THAT(plan.notes, ElementsAre("Clean-slate wipe of Spotify."));
}

// Rollback plans.

class RollbackPlan : public testing::Test {
 protected:
  static inline const Date kBackupTime{std::chrono::seconds{1'690'000'000}};
  static inline const Date kAdded{std::chrono::seconds{1'600'000'000}};
  static inline const Date kUpdated{std::chrono::seconds{1'680'000'000}};

  // Fields are set directly, so the ISRC keeps the blanks and letter case given here.
  static PlatformTrackSnapshot backupSong(std::string nativeID, std::string title, bool inLibrary,
                                          bool favorite) {
    PlatformTrackSnapshot made = serviceSong(std::move(nativeID), std::move(title), inLibrary, favorite);
    made.album = "Album";
    made.albumArtist = "Band";
    return made;
  }

  // b1 in library (full details), b2 favourite, b3 only in a playlist, b4 both.
  static PlatformSnapshot backup(std::string accountID = "acc-old") {
    PlatformTrackSnapshot b1 = backupSong("b1", "First", true, false);
    b1.uri = "spotify:track:b1";
    b1.durationMs = 201000;
    b1.year = 2001;
    b1.genre = "Rock";
    b1.trackNumber = 3;
    b1.discNumber = 2;
    b1.isrc = " usabc1234567 ";
    b1.dateAdded = kAdded;
    PlatformTrackSnapshot b4 = backupSong("b4", "Fourth", true, true);
    b4.isrc = "GBXYZ7654321";
    PlatformPlaylistSnapshot mix = servicePlaylist("bpl-1", "Backup Mix", {"b1", "gone", "b3", "b1"});
    mix.summary = "From the backup";
    mix.isPublic = true;
    mix.isCollaborative = true;
    mix.artworkURL = "https://art.example/backup.jpg";
    mix.updatedAt = kUpdated;
    PlatformSnapshot made =
        snapshot(kSpotify, std::move(accountID),
                 {b1, backupSong("b2", "Second", false, true), backupSong("b3", "Third", false, false), b4},
                 {mix, servicePlaylist("bpl-f", "Followed", {"b2"}, false),
                  servicePlaylist("bpl-2", "  Empty  ", {})});
    made.accountName = "Old Name";
    made.capturedAt = kBackupTime;
    return made;
  }

  static PlatformSnapshot live(std::string accountID = "acc-new") {
    PlatformSnapshot made =
        snapshot(kSpotify, std::move(accountID),
                 {serviceSong("c1", "Now", true, false), serviceSong("c2", "Liked", false, true),
                  serviceSong("c3", "Listed", false, false)},
                 {servicePlaylist("cpl-1", "Current", {"c1", "c3"}),
                  servicePlaylist("cpl-f", "Followed now", {"c2"}, false)});
    made.accountName = "New Name";
    return made;
  }

  static Track expectedSong(const PlatformTrackSnapshot& s) {
    const PlatformTrackRef ref(kSpotify, s.nativeID, s.uri, s.title, s.artist, s.album, s.durationMs, s.isrc,
                               s.inLibrary, s.isFavorite, MatchConfidence::exactID, kBackupTime);
    return Track("rb-" + s.nativeID, s.title, s.artist, s.album, s.albumArtist, s.durationMs, s.year, s.genre,
                 s.trackNumber, s.discNumber, s.isrc, s.inLibrary, s.isFavorite, s.dateAdded,
                 PlatformMap<PlatformTrackRef>{{kSpotify, ref}});
  }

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
  ASSERT_EQ(library.tracks.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(library.tracks[i] == expectedSong(saved.tracks[i])) << "song " << i;
  }
  const Track& first = library.tracks[0];
  EXPECT_EQ(first.id, "rb-b1");
  EXPECT_EQ(first.isrc, "USABC1234567");
  ASSERT_TRUE(first.platformRefs.contains(kSpotify));
  EXPECT_EQ(first.platformRefs.at(kSpotify).isrc, "USABC1234567");
  EXPECT_EQ(first.platformRefs.at(kSpotify).confidence, MatchConfidence::exactID);
  EXPECT_EQ(first.platformRefs.at(kSpotify).matchedAt, kBackupTime);
  EXPECT_EQ(first.platformRefs.size(), 1u);

  const Playlist mix{
      "rb-pl-bpl-1", "Backup Mix", "From the backup", {"rb-b1", "rb-b3", "rb-b1"}, {}, kUpdated,
      std::nullopt,  std::nullopt, std::nullopt};
  const Playlist empty{"rb-pl-bpl-2", "  Empty  ",  "",           {},          {},
                       std::nullopt,  std::nullopt, std::nullopt, std::nullopt};
  ASSERT_EQ(library.playlists.size(), 2u);
  EXPECT_TRUE(library.playlists[0] == mix);
  EXPECT_TRUE(library.playlists[1] == empty);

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
  EXPECT_EQ(target.expectedAccountID, "acc-old");
  EXPECT_TRUE(target.wipeTracks);
  EXPECT_TRUE(target.wipePlaylists);
  EXPECT_THAT(target.wipeTrackNativeIDs, ElementsAre("c1", "c2"));
  EXPECT_THAT(target.wipePlaylistNativeIDs, ElementsAre("cpl-1"));
  EXPECT_EQ(target.wipeExistingTracksCount, 2);
  EXPECT_EQ(target.wipeExistingPlaylistsCount, 1);
  // The song that was neither saved nor liked serves the playlists only.
  EXPECT_THAT(ids(target.tracksToAddToLibrary), ElementsAre("rb-b1", "rb-b4"));
  EXPECT_THAT(ids(target.tracksToFavorite), ElementsAre("rb-b2", "rb-b4"));
  EXPECT_TRUE(target.tracksToAddToLibrary[0] == plan.rollbackSourceLibrary->tracks[0]);
  EXPECT_THAT(opsWithoutIDs(target), ElementsAre(deletion("cpl-1", "Current"),
                                                 PlaylistSyncOp{"",
                                                                "rb-pl-bpl-1",
                                                                "Backup Mix",
                                                                "From the backup",
                                                                std::nullopt,
                                                                std::nullopt,
                                                                std::nullopt,
                                                                std::nullopt,
                                                                Action::create,
                                                                {"rb-b1", "rb-b3", "rb-b1"}},
                                                 creation("rb-pl-bpl-2", "Empty", {})));
  EXPECT_THAT(
      lines(target),
      ElementsAre("Wiped: Wipe 2 existing songs & likes / Clean slate on Spotify",
                  "Playlist Deleted: Current / Wipe existing playlist (2 tracks)", "Added: First / Band",
                  "Added: Fourth / Band", "Favorited: Second / Band", "Favorited: Fourth / Band",
                  "Playlist Created: Backup Mix / 3 tracks", "Playlist Created: Empty / 0 tracks"));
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
  expectFreshIDs({plan, build(backup(), live())});
}

TEST_F(RollbackPlan, WarnsAboutTheAccountOnlyWhenBothAccountsAreKnownAndDiffer) {
  struct Case {
    std::string saved;
    std::string current;
    bool warns;
  };
  for (const Case& c : {Case{"acc-old", "acc-new", true}, Case{"", "acc-new", false},
                        Case{"acc-old", "", false}, Case{"acc-same", "acc-same", false}}) {
    const SyncPlan plan = build(backup(c.saved), live(c.current));
    ASSERT_EQ(plan.targetPlans.size(), 1u);
    EXPECT_EQ(plan.targetPlans[0].notes.size(), c.warns ? 3u : 2u) << c.saved << " / " << c.current;
    EXPECT_EQ(plan.targetPlans[0].expectedAccountID, c.saved);
  }
}

TEST_F(RollbackPlan, RollingBackTheMasterKeepsOnlyTheRollbackNotes) {
  const SyncPlan plan = build(backup(), live("acc-old"), true);

  EXPECT_EQ(plan.masterPlatform, std::nullopt);
  ASSERT_EQ(plan.targetPlans.size(), 1u);
  EXPECT_TRUE(plan.targetPlans[0].isMaster);
  EXPECT_THAT(
      plan.targetPlans[0].notes,
      ElementsAre("Restoring Spotify to verified backup BK-1.",
                  "Saved tracks use their original Spotify identifiers so no re-matching is needed."));
}

TEST_F(RollbackPlan, AnEmptyBackupWipesAndAddsNothing) {
  const PlatformSnapshot empty = snapshot(kSpotify, "acc-old", {});

  const PlatformSyncPlan onLive = build(empty, live()).targetPlans.at(0);
  EXPECT_THAT(onLive.wipeTrackNativeIDs, ElementsAre("c1", "c2"));
  EXPECT_THAT(onLive.tracksToAddToLibrary, IsEmpty());
  EXPECT_THAT(onLive.tracksToFavorite, IsEmpty());
  EXPECT_THAT(opsWithoutIDs(onLive), ElementsAre(deletion("cpl-1", "Current")));

  const SyncPlan onEmpty = build(empty, snapshot(kSpotify, "acc-old", {}));
  const PlatformSyncPlan& target = onEmpty.targetPlans.at(0);
  EXPECT_TRUE(target.wipeTracks);
  EXPECT_TRUE(target.wipePlaylists);
  EXPECT_EQ(target.wipeExistingTracksCount, 0);
  EXPECT_EQ(target.wipeExistingPlaylistsCount, 0);
  EXPECT_THAT(target.changes, IsEmpty());
  EXPECT_TRUE(target.isEmpty());
  EXPECT_TRUE(onEmpty.rollbackSourceLibrary.has_value() && onEmpty.rollbackSourceLibrary->isEmpty());
  EXPECT_EQ(onEmpty.libraryFingerprint, MusicLibrary{}.fingerprint());
}
