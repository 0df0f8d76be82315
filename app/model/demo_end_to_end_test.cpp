// The whole road of the app model in Demo mode, headless and with no account anywhere: start-up and the
// seed import, a verified backup, an import with conflicts, local edits with undo, a stale plan, a sync to
// every destination, a rollback of one service, a restore of the working library, and a second window on
// the same workspace. Only public operations; every wait is on the model's own state, with a bound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QUndoCommand>
#include <QUndoStack>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

constexpr MusicPlatform kSpotify = MusicPlatform::spotify;
constexpr const char* kSeedImport = "Imported Apple Music, Deezer, Qobuz, Spotify, Tidal, YouTube Music";
const std::string kLibraryChanged =
    "Your working library changed while the preview was open. Close and re-open Review Sync to refresh the "
    "plan.";
constexpr const char* kLockMessage =
    "Another Mervane window is using this workspace. Close it, then open Mervane again.";

// The destinations of the seed workspace: every service but the Master, Apple Music, in platform order.
const std::vector<MusicPlatform> kDestinations = {MusicPlatform::spotify, MusicPlatform::youtubeMusic,
                                                  MusicPlatform::tidal, MusicPlatform::qobuz,
                                                  MusicPlatform::deezer};

class DemoEndToEnd : public AppModelTest {
 protected:
  // What the Demo service holds now, read through the model's own connector.
  static PlatformSnapshot account(const AppModel& model, MusicPlatform platform) {
    return model.connector(platform)->fetchSnapshot(model.state().settings(platform), {});
  }
  static PlatformMap<PlatformSnapshot> everyAccount(const AppModel& model) {
    PlatformMap<PlatformSnapshot> accounts;
    for (const MusicPlatform platform : kAllMusicPlatforms)
      accounts.emplace(platform, account(model, platform));
    return accounts;
  }
  static std::vector<std::string> songIDs(const PlatformSnapshot& snapshot) {
    std::vector<std::string> ids;
    for (const PlatformTrackSnapshot& song : snapshot.tracks)
      ids.push_back(song.nativeID);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  static std::vector<std::string> playlistNames(const PlatformSnapshot& snapshot) {
    std::vector<std::string> names;
    for (const PlatformPlaylistSnapshot& playlist : snapshot.playlists)
      names.push_back(playlist.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<std::string> revisionIDs(const AppModel& model) {
    std::vector<std::string> ids;
    for (const RevisionInfo& revision : model.history())
      ids.push_back(revision.id);
    return ids;
  }
  static const Track* songTitled(const AppModel& model, const std::string& title) {
    for (const Track& track : model.state().library->tracks) {
      if (track.title == title) return &track;
    }
    return nullptr;
  }
  // Builds a sync preview and waits until it has been stored.
  void preview(AppModel& model) {
    model.prepareSyncPlan();
    waitForIdle(model);
    ASSERT_EQ(model.error(), std::nullopt);
    ASSERT_TRUE(model.syncPlan());
    ASSERT_EQ(model.syncPlan()->libraryFingerprint, model.state().library->fingerprint());
  }
  // Runs the plan under review and waits until the run has ended.
  void execute(AppModel& model) {
    model.executeActiveSyncPlan();
    ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
    waitForIdle(model);
  }

  QUndoStack undo_;
};

TEST_F(DemoEndToEnd, TheWholeRoadRunsOnSimulatedServicesAndSurvivesAReopen) {
  undo_.push(new QUndoCommand("Step of an earlier window"));
  AppModel& model = makeModel(options(true));
  model.setUndoManager(&undo_);

  // 1. Start-up opens the Demo workspace, finds six simulated accounts and imports their seed once. The
  // seed holds 8 Apple Music songs, 3 clutter songs with no counterpart and 6 copies that match Apple Music
  // songs: 11 songs. Favourites: Apple Music's 5 (the Master decides the one song the services disagree
  // on) and 2 clutter songs. Playlists: 2 of Apple Music, the Spotify "Road Tunes" linked to Apple Music's
  // by name, 1 clutter playlist each on Spotify and YouTube Music: 4.
  model.bootstrap();
  waitForIdle(model);
  ASSERT_TRUE(model.workspaceLoaded()) << model.error().value_or("");
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.backupState(), BackupState::demo);
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    SCOPED_TRACE(rawValue(platform));
    ASSERT_TRUE(model.connectionStates().contains(platform));
    EXPECT_TRUE(model.connectionStates().at(platform).isConnected());
    EXPECT_EQ(model.connectionStates().at(platform).text(), "Demo " + std::string(displayName(platform)));
  }
  EXPECT_EQ(model.status(), std::string(kSeedImport) + ": 11 songs, 4 playlists, 7 favorites");
  ASSERT_EQ(model.history().size(), 1u);
  EXPECT_EQ(model.history()[0].message, kSeedImport);
  EXPECT_EQ(model.undoManager(), &undo_);
  EXPECT_EQ(undo_.count(), 0) << "the import empties the undo stack";

  // 2. A manual backup reads the six accounts (8 + 4 + 2 + 1 + 1 + 1 songs) and, with no verified initial
  // backup in Demo mode, becomes the initial backup.
  model.createBackup("Manual verified backup");
  waitForIdle(model);
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.status(), "Verified backup saved (6 platforms, 17 songs)");
  ASSERT_EQ(model.backups().size(), 1u);
  const std::string backupB = model.backups()[0].id;
  EXPECT_EQ(model.backups()[0].reason, "Manual verified backup");
  EXPECT_EQ(model.state().initialBackupID, backupB);
  EXPECT_TRUE(model.verifiedBackupIDs().contains(backupB));
  const std::string fingerprintF0 = model.state().library->fingerprint();

  // 3. Asked to decide, the same import meets two conflicts: Spotify and Apple Music list different songs
  // in "Road Tunes", and "Seed Song 1" is a favourite on Apple Music and Tidal but not on Spotify.
  model.setConflictPolicy(ConflictPolicy::ask);
  model.importLibraries();
  waitForIdle(model);
  ASSERT_EQ(model.error(), std::nullopt);
  ASSERT_EQ(model.conflicts().size(), 2u);
  EXPECT_EQ(model.status(), "Resolve 2 conflict(s) to finish import");
  EXPECT_EQ(model.conflicts()[0].title, "Road Tunes");
  EXPECT_EQ(model.conflicts()[1].title, "Seed Artist A - Seed Song 1");
  std::map<std::string, std::string> choices;
  for (const MergeConflict& conflict : model.conflicts())
    choices.emplace(conflict.id, std::string(rawValue(MusicPlatform::appleMusic)));

  model.resolveConflicts({*choices.begin()});
  waitForIdle(model);
  EXPECT_EQ(model.error(), "1 conflict(s) still require a choice.");
  ASSERT_EQ(model.conflicts().size(), 1u);
  EXPECT_EQ(model.history().size(), 1u);

  model.resolveConflicts(choices);
  waitForIdle(model);
  EXPECT_THAT(model.conflicts(), IsEmpty());
  EXPECT_EQ(model.pendingRemovalWarning(), std::nullopt);
  ASSERT_EQ(model.history().size(), 2u);
  EXPECT_EQ(model.history()[0].message, kSeedImport);
  EXPECT_EQ(model.state().library->fingerprint(), fingerprintF0) << "every answer kept the Master's choice";
  model.setError(std::nullopt);

  // 4. A new song, then undo and redo: one revision each.
  const MusicLibrary libraryBeforeSong = model.state().library;
  const std::optional<std::string> added = model.saveTrack(std::nullopt, "Hand Typed", "Local Artist", "", "",
                                                           2024, " us-abc ", false, std::nullopt);
  ASSERT_TRUE(added);
  ASSERT_NE(model.index().track(*added), nullptr);
  EXPECT_EQ(model.index().track(*added)->isrc, "US-ABC");
  EXPECT_EQ(model.status(), "Add song “Hand Typed”");
  waitForIdle(model);
  ASSERT_EQ(model.history().size(), 3u);
  ASSERT_EQ(undo_.count(), 1);
  undo_.undo();
  EXPECT_EQ(model.index().track(*added), nullptr);
  EXPECT_EQ(model.state().library, libraryBeforeSong);
  waitForIdle(model);
  EXPECT_EQ(model.history().size(), 4u);
  undo_.redo();
  ASSERT_NE(model.index().track(*added), nullptr);
  EXPECT_EQ(model.index().track(*added)->isrc, "US-ABC");
  waitForIdle(model);
  EXPECT_EQ(model.history().size(), 5u);
  EXPECT_EQ(model.error(), std::nullopt);

  // 5. A favourite toggled after the preview makes the plan stale: the run refuses and no service changes.
  preview(model);
  const PlatformMap<PlatformSnapshot> accountsBeforeStale = everyAccount(model);
  const Track* unmarked = songTitled(model, "Seed Song 4");
  ASSERT_NE(unmarked, nullptr);
  ASSERT_FALSE(unmarked->isFavorite);
  model.toggleFavorite({unmarked->id});
  EXPECT_EQ(model.status(), "Mark as Favorite");
  model.executeActiveSyncPlan();
  EXPECT_EQ(model.error(), kLibraryChanged);
  EXPECT_FALSE(model.isSyncing());
  EXPECT_EQ(model.lastSyncReport(), std::nullopt);
  waitForIdle(model);
  EXPECT_EQ(model.history().size(), 6u);
  EXPECT_EQ(everyAccount(model), accountsBeforeStale);
  model.setError(std::nullopt);

  // 6. A fresh preview with Spotify switched to overwrite runs to every destination, without a backup.
  preview(model);
  model.updateModeInActivePlan(PlatformSyncMode::overwrite, kSpotify);
  waitForIdle(model);
  ASSERT_TRUE(model.syncPlan());
  const SyncPlan plan = *model.syncPlan();
  std::vector<MusicPlatform> planned;
  for (const PlatformSyncPlan& target : plan.targetPlans)
    planned.push_back(target.platform);
  ASSERT_EQ(planned, kDestinations);
  EXPECT_EQ(plan.targetPlans[0].mode, PlatformSyncMode::overwrite);
  const PlanTrackList& addedOnSpotify = plan.targetPlans[0].tracksToAddToLibrary;
  ASSERT_FALSE(addedOnSpotify.empty());
  const std::filesystem::path matchCacheFile = root_ / "match-cache.json";
  EXPECT_FALSE(std::filesystem::exists(matchCacheFile));
  undo_.push(new QUndoCommand("Step the sync drops"));

  execute(model);
  EXPECT_EQ(model.error(), std::nullopt);
  ASSERT_TRUE(model.lastSyncReport());
  const SyncExecutionReport& report = *model.lastSyncReport();
  EXPECT_EQ(report.backupID, std::nullopt);
  EXPECT_FALSE(report.cancelled);
  std::vector<MusicPlatform> ran;
  std::int64_t addedSongs = 0;
  std::int64_t wipedSongs = 0;
  for (const PlatformSyncExecutionResult& result : report.platformResults) {
    ran.push_back(result.platform);
    EXPECT_TRUE(result.succeeded) << rawValue(result.platform) << ": " << result.errorMessage.value_or("");
    addedSongs += result.addedToLibrary;
    wipedSongs += result.wipedTracks;
  }
  EXPECT_EQ(ran, kDestinations);
  EXPECT_EQ(model.status(), "Wiped " + std::to_string(wipedSongs) + " and synced " +
                                std::to_string(addedSongs) + " songs across 5 platform(s)");
  // Only the Master's 8 songs go out. Overwritten, Spotify loses its 4 songs and gets all 8 back; every
  // other destination already holds exactly one of them and gets the other 7.
  EXPECT_EQ(model.status(), "Wiped 4 and synced 36 songs across 5 platform(s)");
  EXPECT_TRUE(model.state().hasCompletedSync);
  EXPECT_EQ(model.backups().size(), 1u);
  for (const MusicPlatform platform : kDestinations) {
    SCOPED_TRACE(rawValue(platform));
    ASSERT_TRUE(model.state().lastSnapshots.contains(platform));
    EXPECT_EQ(model.state().lastSnapshots.at(platform), account(model, platform));
  }
  const std::vector<std::string> spotifyIDs = songIDs(account(model, kSpotify));
  for (const Track& song : addedOnSpotify) {
    SCOPED_TRACE(song.title);
    const Track* own = model.index().track(song.id);
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(own->platformRefs.contains(kSpotify));
    EXPECT_TRUE(
        std::binary_search(spotifyIDs.begin(), spotifyIDs.end(), own->platformRefs.at(kSpotify).nativeID));
  }
  EXPECT_EQ(undo_.count(), 0);
  EXPECT_EQ(model.history().size(), 6u) << "a sync commits no revision";
  ASSERT_TRUE(std::filesystem::exists(matchCacheFile));
  EXPECT_EQ(Vault(root_).loadMatchCache(), model.matchCache());
  EXPECT_FALSE(model.matchCache().entries.empty());

  // A manual drift check after the sync reports one delta per destination, in platform order, none of them
  // failed.
  model.setDriftReport(std::nullopt);
  model.checkDriftNow(false);
  ASSERT_TRUE(waitUntil([&] { return model.driftReport() && !model.driftCheckRunning(); }));
  waitForIdle(model);
  std::vector<MusicPlatform> checked;
  for (const PlatformDriftDelta& delta : model.driftReport()->deltas) {
    checked.push_back(delta.platform);
    EXPECT_EQ(delta.errorMessage, std::nullopt) << rawValue(delta.platform);
  }
  EXPECT_EQ(checked, kDestinations);

  // 7. Spotify rolled back to the backup holds the seed's songs and playlists again; the working library
  // does not move.
  const MusicLibrary librarySynced = model.state().library;
  model.prepareRollbackPlan(backupB, kSpotify);
  waitForIdle(model);
  ASSERT_EQ(model.error(), std::nullopt);
  ASSERT_TRUE(model.syncPlan());
  ASSERT_TRUE(model.syncPlan()->isRollback);
  execute(model);
  EXPECT_EQ(model.error(), std::nullopt);
  ASSERT_TRUE(model.lastSyncReport());
  ASSERT_EQ(model.lastSyncReport()->platformResults.size(), 1u);
  EXPECT_TRUE(model.lastSyncReport()->platformResults[0].succeeded);
  const PlatformSnapshot spotifyInB = Vault(root_).loadBackupSnapshot(backupB, kSpotify);
  const PlatformSnapshot spotifyNow = account(model, kSpotify);
  EXPECT_THAT(songIDs(spotifyInB), ElementsAre("sp-1", "sp-2", "sp-old-1", "sp-old-2"));
  EXPECT_THAT(playlistNames(spotifyInB), ElementsAre("Old 2016 Gym Clutter", "Road Tunes"));
  EXPECT_EQ(songIDs(spotifyNow), songIDs(spotifyInB));
  EXPECT_EQ(playlistNames(spotifyNow), playlistNames(spotifyInB));
  EXPECT_EQ(model.state().library, librarySynced);
  EXPECT_EQ(model.history().size(), 6u);

  // 8. The backup's working copy comes back as one local edit, and one undo brings back the library it
  // replaced.
  model.restoreWorkingLibrary(backupB);
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.state().library->fingerprint(), fingerprintF0);
  EXPECT_EQ(model.status(), "Restore working library from backup " + backupB);
  waitForIdle(model);
  EXPECT_EQ(model.history().size(), 7u);
  ASSERT_EQ(undo_.count(), 1);
  undo_.undo();
  EXPECT_EQ(model.state().library, librarySynced);
  waitForIdle(model);
  EXPECT_EQ(model.history().size(), 8u);
  EXPECT_EQ(model.error(), std::nullopt);

  // 9. A second window on the same workspace is refused while the first holds it; once the first is gone
  // it opens what the first saved, with no new seed import.
  const std::string fingerprintLast = model.state().library->fingerprint();
  const std::vector<std::string> revisionsLast = revisionIDs(model);
  const std::vector<BackupManifest> backupsLast = model.backups();
  AppModel& second = makeModel(options(true));
  second.bootstrap();
  EXPECT_FALSE(second.workspaceLoaded());
  EXPECT_EQ(second.error(), kLockMessage);

  model.setUndoManager(nullptr);
  destroyModel(model);
  second.bootstrap();
  ASSERT_TRUE(second.workspaceLoaded());
  waitForIdle(second);
  EXPECT_EQ(second.state().library->fingerprint(), fingerprintLast);
  EXPECT_EQ(revisionIDs(second), revisionsLast);
  EXPECT_EQ(second.backups(), backupsLast);
  EXPECT_EQ(second.status(), "Workspace could not be opened") << "no import ran";
  EXPECT_EQ(second.error(), kLockMessage) << "the model never clears an error";
}

}  // namespace MERVANE_TEST_FILE_ID
