// The whole cycle the program runs, against the six simulated services and a real workspace folder: read
// every account, merge into an empty library under a Master, commit a version, take a verified backup, plan,
// apply each destination with the matcher and match cache, read the services again, and roll one back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/demo/demo_platform_connector.h"
#include "core/connectors/demo/demo_platform_store.h"
#include "core/engine/match_cache.h"
#include "core/engine/merge_engine.h"
#include "core/engine/track_matcher.h"
#include "core/model/app_state.h"
#include "core/model/cancellation_error.h"
#include "core/model/vault.h"
#include "tests/support/temporary_folder.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

namespace fs = std::filesystem;

// Drives connectors, merge engine and vault through one shared in-memory store and a temporary
// workspace. The fixture's importEverything fills library_, snapshots_ and backup_ and must run
// before a plan is built. Plans come from engine_, apply carries one out and feeds the references
// and cache it gets back into the fixture, and expectPlanCarriedOut then reads the service afresh
// to compare it with the plan. Because state lives in store_, library_, cache_ and progress_, the
// order of calls within a test matters.
constexpr MusicPlatform kMaster = MusicPlatform::appleMusic;

// What a reviewer compares between two reads of one account: songs by native id with their flags, and
// playlists by name with their songs.
struct AccountContents {
  // A native id listed twice keeps the flags of its first entry, since emplace doesn't overwrite.
  std::map<std::string, std::pair<bool, bool>> songs;  // native id -> (in library, favourite)
  // Playlist native ids are left out on purpose of equality: a playlist deleted and made again
  // under a new id still compares equal. The multiset keeps two playlists with the same name and
  // songs apart from one, and the vector makes song order count.
  std::multiset<std::pair<std::string, std::vector<std::string>>> playlists;

  explicit AccountContents(const PlatformSnapshot& snapshot) {
    for (const PlatformTrackSnapshot& song : snapshot.tracks) {
      songs.emplace(song.nativeID, std::make_pair(song.inLibrary, song.isFavorite));
    }
    for (const PlatformPlaylistSnapshot& playlist : snapshot.playlists) {
      playlists.emplace(playlist.name, playlist.trackNativeIDs);
    }
  }
  friend bool operator==(const AccountContents&, const AccountContents&) = default;
};

class DemoSyncCycle : public ::testing::Test {
 protected:
  // Takes the workspace lock before any test writes to the vault. The initialisers run in the
  // order the members are declared, so vault_ exists by the time lock_ asks it for the lock.
  DemoSyncCycle()
      : vault_(workspace_.path()),
        lock_(vault_.lockWorkspace()),
        store_(std::make_shared<DemoPlatformStore>(DemoPlatformStore::defaultSnapshots())),
        engine_(TrackMatcher(6000)) {}

  // Connectors are made on demand and share store_, so a change applied through one is seen by the
  // next one created for that platform.
  DemoPlatformConnector connector(MusicPlatform platform) const {
    return DemoPlatformConnector(platform, store_);
  }

  PlatformMap<PlatformSnapshot> readAll() const {
    PlatformMap<PlatformSnapshot> snapshots;
    for (const MusicPlatform platform : kAllMusicPlatforms) {
      snapshots.insert_or_assign(platform, connector(platform).fetchSnapshot(PlatformSettings{}, {}));
    }
    return snapshots;
  }

  // Imports every account into an empty library with the Master, commits it, saves the state and takes a
  // verified backup of what was read.
  void importEverything() {
    // Stays untouched after this, so the tests can use it as the state of the accounts before any
    // sync.
    snapshots_ = readAll();
    const MergeOutcome outcome =
        engine_.merge(MusicLibrary{}, snapshots_, {}, kMaster, ConflictPolicy::preferMaster, kFullScope, {});
    // ASSERT macros return without a value, which is why this helper has to be void.
    ASSERT_TRUE(outcome.conflicts.empty());
    library_ = outcome.library;
    const Revision revision = vault_.commit(library_, "Import", MusicLibrary{}, std::nullopt);
    AppState state;
    state.library = library_;
    state.lastSnapshots = sharedSnapshots(snapshots_);
    // The saved state points at the revision just committed, so the commit has to come before the
    // save.
    state.revisionHead = revision.id;
    vault_.save(state);
    backup_ = vault_.createBackup(snapshots_, library_, kMaster, "Before the first sync");
    vault_.verifyBackup(backup_.id, {kAllMusicPlatforms.begin(), kAllMusicPlatforms.end()});
  }

  // Applies one destination's plan as the program does: progress collected, the cache carried on, the
  // found references written into the library.
  PlatformSyncExecutionResult apply(const PlatformSyncPlan& plan, const MusicLibrary& planLibrary,
                                    std::stop_token stop = {}) {
    // Holds the updates of the latest apply only, so expectPlanCarriedOut has to run before the
    // next apply.
    progress_.clear();
    PlatformApplyOutcome outcome =
        connector(plan.platform)
            .apply(
                plan, planLibrary, PlatformSettings{}, engine_.matcher, cache_,
                [this](const SyncProgressUpdate& update) { progress_.push_back(update); }, stop);
    // Reached only when the connector returns; if it throws, cache_ and library_ keep their old
    // values.
    cache_ = std::move(outcome.updatedCache);
    // The references go into library_ even when planLibrary is another library, as in a rollback.
    // Tracks without an entry in updatedRefs are left as they are.
    for (Track& track : library_.tracks) {
      const auto found = outcome.result.updatedRefs.find(track.id);
      if (found != outcome.result.updatedRefs.end())
        track.platformRefs.insert_or_assign(plan.platform, found->second);
    }
    return outcome.result;
  }

  // Checks that the service now holds what the plan said it would.
  void expectPlanCarriedOut(const PlatformSyncPlan& plan, const PlatformSyncExecutionResult& result) const {
    // Names the platform in each failure below, since one test calls this for several services.
    SCOPED_TRACE(std::string(rawValue(plan.platform)));
    const PlatformSnapshot after = connector(plan.platform).fetchSnapshot(PlatformSettings{}, {});
    const AccountContents contents(after);
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.addedToLibrary, static_cast<std::int64_t>(plan.tracksToAddToLibrary.size()));
    for (const Track& track : plan.tracksToAddToLibrary) {
      // A planned song for which the apply reported no reference makes at() throw, which fails the
      // test.
      const std::string& nativeID = result.updatedRefs.at(track.id).nativeID;
      ASSERT_TRUE(contents.songs.contains(nativeID)) << track.title;
      EXPECT_TRUE(contents.songs.at(nativeID).first) << track.title;
    }
    for (const Track& track : plan.tracksToFavorite) {
      // A reference found during this apply takes precedence; otherwise the song was already known
      // on the service, and the plan's own copy of the track carries its reference.
      const auto ref = result.updatedRefs.contains(track.id) ? result.updatedRefs.at(track.id)
                                                             : track.platformRefs.at(plan.platform);
      ASSERT_TRUE(contents.songs.contains(ref.nativeID)) << track.title;
      EXPECT_TRUE(contents.songs.at(ref.nativeID).second) << track.title;
    }
    for (const PlaylistSyncOp& op : plan.playlistOps) {
      // A removed playlist has no counterpart to look up afterwards.
      if (op.action == PlaylistSyncOp::Action::remove) continue;
      const std::string& nativeID = result.updatedPlaylistIDs.at(op.playlistID);
      const auto playlist =
          std::find_if(after.playlists.begin(), after.playlists.end(),
                       [&](const PlatformPlaylistSnapshot& p) { return p.nativeID == nativeID; });
      ASSERT_NE(playlist, after.playlists.end()) << op.name;
      EXPECT_EQ(playlist->name, op.name);
      // Compares the number of songs, not which ones or their order.
      EXPECT_EQ(playlist->trackNativeIDs.size(), op.trackIDs.size()) << op.name;
    }
    // Guards the back() calls below, which need at least one update.
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.back().phase, "Completed");
    EXPECT_EQ(progress_.back().completedSteps, progress_.back().totalSteps);
  }

  static constexpr SyncScope kFullScope{.libraryTracks = true, .playlists = true, .favorites = true};
  // Leaves out kMaster, which is the source of each plan; the first test expects one target plan
  // per entry.
  static constexpr MusicPlatform kDestinations[] = {MusicPlatform::spotify, MusicPlatform::youtubeMusic,
                                                    MusicPlatform::tidal, MusicPlatform::qobuz,
                                                    MusicPlatform::deezer};

  // Declaration order matters: the vault needs the folder's path and the lock needs the vault.
  // Destruction runs in reverse, so the folder goes after both.
  test::TemporaryFolder workspace_{"mervane-cycle"};
  Vault vault_;
  std::shared_ptr<WorkspaceLock> lock_;
  std::shared_ptr<DemoPlatformStore> store_;
  MergeEngine engine_;
  PlatformMap<PlatformSnapshot> snapshots_;
  MusicLibrary library_;
  BackupManifest backup_;
  MatchCache cache_;
  std::vector<SyncProgressUpdate> progress_;
};

TEST_F(DemoSyncCycle, ImportPlanApplyAndRollBackLeaveEveryServiceWhereThePlanSaid) {
  importEverything();

  // The import pairs the same recordings across services.
  const auto byMasterID = [&](const std::string& nativeID) -> const Track& {
    // Returns a reference into library_.tracks, valid only while that vector isn't changed.
    for (const Track& track : library_.tracks) {
      const auto ref = track.platformRefs.find(kMaster);
      if (ref != track.platformRefs.end() && ref->second.nativeID == nativeID) return track;
    }
    // There is no track to refer to here, so a missing id ends the test with its name in the
    // message.
    throw std::runtime_error("no song for " + nativeID);
  };
  EXPECT_EQ(byMasterID("am-1").platformRefs.at(MusicPlatform::spotify).nativeID, "sp-1");
  EXPECT_EQ(byMasterID("am-1").platformRefs.at(MusicPlatform::tidal).nativeID, "td-1");
  // The numbers differ here, am-5 against dz-1, so this pair can't come from matching id suffixes.
  EXPECT_EQ(byMasterID("am-5").platformRefs.at(MusicPlatform::deezer).nativeID, "dz-1");
  EXPECT_EQ(vault_.historyIndex().revisions.size(), 1u);
  EXPECT_EQ(vault_.loadRecovering().state.library, library_);

  const SyncPlan plan = engine_.buildSyncPlan(
      library_, snapshots_, kMaster, {std::begin(kDestinations), std::end(kDestinations)}, {}, kFullScope);
  ASSERT_EQ(plan.targetPlans.size(), 5u);
  for (const PlatformSyncPlan& target : plan.targetPlans) {
    // Without something to add, the checks after the apply would pass without showing anything.
    EXPECT_GT(target.tracksToAddToLibrary.size(), 0u) << rawValue(target.platform);
    // All plans were built before this loop, while library_ gains references with each pass.
    const PlatformSyncExecutionResult result = apply(target, library_);
    expectPlanCarriedOut(target, result);
  }

  // Read again: every destination now holds the Master's songs, so a new plan has nothing to add.
  const PlatformMap<PlatformSnapshot> reread = readAll();
  for (const PlatformSyncPlan& target : plan.targetPlans) {
    const AccountContents contents(reread.at(target.platform));
    for (const Track& track : library_.tracks) {
      // Songs that only other services hold aren't required on the destinations.
      if (!track.platformRefs.contains(kMaster)) continue;
      const auto ref = track.platformRefs.find(target.platform);
      ASSERT_NE(ref, track.platformRefs.end()) << track.title;
      EXPECT_TRUE(contents.songs.contains(ref->second.nativeID)) << track.title;
    }
  }
  // Needs the fresh read: snapshots_ still shows the accounts as they were before the sync.
  const SyncPlan again = engine_.buildSyncPlan(
      library_, reread, kMaster, {std::begin(kDestinations), std::end(kDestinations)}, {}, kFullScope);
  for (const PlatformSyncPlan& target : again.targetPlans) {
    EXPECT_TRUE(target.tracksToAddToLibrary.empty()) << rawValue(target.platform);
    EXPECT_TRUE(target.tracksToFavorite.empty()) << rawValue(target.platform);
  }

  // Roll Spotify back to the backup taken before the sync.
  const PlatformSnapshot saved = vault_.loadBackupSnapshot(backup_.id, MusicPlatform::spotify);
  const SyncPlan rollback = engine_.buildRollbackPlan(MusicPlatform::spotify, backup_.id, saved,
                                                      reread.at(MusicPlatform::spotify), false);
  ASSERT_EQ(rollback.targetPlans.size(), 1u);
  // Checked before the optional is dereferenced for the apply below.
  ASSERT_TRUE(rollback.rollbackSourceLibrary.has_value());
  const PlatformSyncExecutionResult result = apply(rollback.targetPlans[0], *rollback.rollbackSourceLibrary);
  EXPECT_TRUE(result.succeeded);
  // Compares with what was first read rather than with the loaded backup, so a loss in saving or
  // loading would show too.
  EXPECT_EQ(AccountContents(connector(MusicPlatform::spotify).fetchSnapshot(PlatformSettings{}, {})),
            AccountContents(snapshots_.at(MusicPlatform::spotify)));
  // The other services keep the synced state.
  EXPECT_EQ(AccountContents(connector(MusicPlatform::tidal).fetchSnapshot(PlatformSettings{}, {})),
            AccountContents(reread.at(MusicPlatform::tidal)));
}

TEST_F(DemoSyncCycle, AnOverwriteDestinationEndsHoldingExactlyTheMastersSongsAndPlaylists) {
  importEverything();
  const PlatformMap<PlatformSyncMode> modes{{MusicPlatform::spotify, PlatformSyncMode::overwrite}};
  const SyncPlan plan =
      engine_.buildSyncPlan(library_, snapshots_, kMaster, {MusicPlatform::spotify}, modes, kFullScope);
  ASSERT_EQ(plan.targetPlans.size(), 1u);
  const PlatformSyncExecutionResult result = apply(plan.targetPlans[0], library_);
  expectPlanCarriedOut(plan.targetPlans[0], result);

  const PlatformSnapshot after = connector(MusicPlatform::spotify).fetchSnapshot(PlatformSettings{}, {});
  // Built after the apply, because songs new to Spotify get their reference in library_ only then.
  std::set<std::string> expectedSongs;
  for (const Track& track : library_.tracks) {
    if (track.platformRefs.contains(kMaster))
      expectedSongs.insert(track.platformRefs.at(MusicPlatform::spotify).nativeID);
  }
  std::set<std::string> songs;
  for (const PlatformTrackSnapshot& song : after.tracks)
    songs.insert(song.nativeID);
  EXPECT_EQ(songs, expectedSongs);
  // Set equality alone would still hold if sp-old-1 had been paired with one of the Master's
  // songs.
  EXPECT_FALSE(songs.contains("sp-old-1"));
  std::multiset<std::string> names;
  for (const PlatformPlaylistSnapshot& playlist : after.playlists)
    names.insert(playlist.name);
  // A multiset, so a second "Road Tunes" left beside the first would fail.
  EXPECT_EQ(names, (std::multiset<std::string>{"Road Tunes", "Deep Focus"}));
}

TEST_F(DemoSyncCycle, ACancelledApplyLeavesTheServiceAndTheCacheAsTheyWere) {
  importEverything();
  const SyncPlan plan =
      engine_.buildSyncPlan(library_, snapshots_, kMaster, {MusicPlatform::spotify}, {}, kFullScope);
  ASSERT_EQ(plan.targetPlans.size(), 1u);
  const PlatformSyncPlan& target = plan.targetPlans[0];
  // The stop is requested from a progress update, so there has to be work to report.
  ASSERT_FALSE(target.tracksToAddToLibrary.empty());
  // Read straight from the store and compared in full below, playlist ids included, which is
  // stricter than AccountContents.
  const PlatformSnapshot before = store_->snapshot(MusicPlatform::spotify);
  const MatchCache cacheBefore = cache_;

  std::stop_source stop;
  std::vector<SyncProgressUpdate> seen;
  // Bypasses the fixture's apply because its progress callback only records, while this one must
  // also request the stop.
  EXPECT_THROW(connector(MusicPlatform::spotify)
                   .apply(
                       target, library_, PlatformSettings{}, engine_.matcher, cache_,
                       [&](const SyncProgressUpdate& update) {
                         seen.push_back(update);
                         stop.request_stop();  // halfway: after the first song
                       },
                       stop.get_token()),
               CancellationError);
  // A second update would mean the apply went on after the stop was requested.
  ASSERT_EQ(seen.size(), 1u);
  // One song had already been reported by then, so this shows that partial work doesn't reach the
  // store.
  EXPECT_EQ(store_->snapshot(MusicPlatform::spotify), before);
  EXPECT_EQ(cache_, cacheBefore);
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
