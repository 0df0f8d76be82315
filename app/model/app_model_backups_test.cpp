/*
 * Drives the model's backup flow with scripted connectors and a workspace folder on disk, then
 * compares the returned manifest with the status, the error text, the folders under Backups and
 * the state loaded back from the vault. Tests that need a platform script its probe and read
 * before opening the model. The split they pin down is between required platforms, whose failed
 * read stops the backup, and optional ones, which are noted and left out. Later tests alter backup
 * files between models on the same folder to check damage detection, and the last ones cover when
 * a request is ignored.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "core/model/atomic_file.h"
#include "core/model/mervane_error.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

// The scripted connectors and root_ outlast any one model here, so a test can destroy a model and
// start another on the same files, and a loop over cases has to reset both itself.
class AppModelBackups : public AppModelTest {
 protected:
  // Returns only once the model is idle, so that work begun by opening cannot change the status,
  // the busy depth or the mode of later requests while a test looks at them.
  AppModel& openModel(MusicLibrary library = MusicLibrary{}) {
    AppModel& model = openWorkspace(std::move(library));
    waitForIdle(model);
    return model;
  }

  // The platform is probed as connected and read as a snapshot of that many songs.
  void connect(MusicPlatform platform, int songs) {
    scripted(platform).scriptProbe(PlatformConnectionState::connected("Account"));
    readsAs(platform, songs);
  }
  // Scripts the read alone and leaves the probe as it was, which lets a test have a platform that
  // can be read but is not connected.
  void readsAs(MusicPlatform platform, int songs) {
    ScriptedConnector::Script<PlatformSnapshot> script;
    script.value = snapshotOf(platform, "acct", songs);
    scripted(platform).scriptFetch(std::move(script));
  }
  // Takes the place of the successful read that connect() scripts, so it must come after connect()
  // for the same platform.
  void failReads(MusicPlatform platform, const std::string& message) {
    ScriptedConnector::Script<PlatformSnapshot> script;
    script.failure = std::make_exception_ptr(MervaneError(message));
    scripted(platform).scriptFetch(std::move(script));
  }

  // Runs the event loop until the coroutine ends. An empty result means no backup was made. A
  // platform in the required set is read even if it is not connected, and its failure fails the
  // whole backup.
  static std::optional<BackupManifest> backUp(AppModel& model, std::set<MusicPlatform> required = {}) {
    return QCoro::waitFor(model.createBackupAsync("Manual verified backup", std::move(required)));
  }
  std::vector<std::string> backupFolders() const { return entryNames(root_ / "Backups"); }
  // Loads from disk through a separate vault, so a test can tell what was saved from what only
  // model.state() holds.
  AppState savedState() const { return Vault(root_).load(); }
};

TEST_F(AppModelBackups, CountsPlatformsAndTheirSongsOrTheWorkingLibraryWhenItIsSavedAlone) {
  struct Case {
    std::string name;
    MusicLibrary library;
    std::vector<std::pair<MusicPlatform, int>> connected;
    std::string status;
    std::vector<MusicPlatform> platforms;
  };
  // The song count covers the platforms when at least one was read, and the library otherwise. In
  // the third case 345 + 12,000 gives 12,345, and the library's one song is not added. That case
  // connects Deezer first but expects Spotify first, because the manifest follows platform order
  // rather than the order of connecting.
  const Case cases[] = {
      {"library only", libraryOf(3), {}, "Verified backup saved (working library only, 3 songs)", {}},
      {"library of one song only",
       libraryOf(1),
       {},
       "Verified backup saved (working library only, 1 song)",
       {}},
      {"two platforms, grouped count",
       libraryOf(1),
       {{MusicPlatform::deezer, 345}, {MusicPlatform::spotify, 12000}},
       "Verified backup saved (2 platforms, 12,345 songs)",
       {MusicPlatform::spotify, MusicPlatform::deezer}},
      {"one platform, empty library",
       MusicLibrary{},
       {{MusicPlatform::tidal, 2}},
       "Verified backup saved (1 platform, 2 songs)",
       {MusicPlatform::tidal}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the backups of the case before would still be listed, and its initial backup
    // would keep its place, so the checks for exactly one backup would fail.
    std::filesystem::remove_all(root_);
    // Probe scripts carry over between cases. Left alone, Spotify and Deezer from the third case
    // would still be connected in the fourth, which expects Tidal only.
    for (const MusicPlatform platform : kAllMusicPlatforms)
      scripted(platform).scriptProbe(PlatformConnectionState::disconnected());
    for (const auto& [platform, songs] : c.connected)
      connect(platform, songs);
    AppModel& model = openModel(c.library);

    const std::optional<BackupManifest> manifest = backUp(model);
    // Stops the test here on failure, since the manifest is dereferenced below.
    ASSERT_TRUE(manifest) << model.error().value_or("");
    EXPECT_EQ(model.status(), c.status);
    EXPECT_EQ(manifest->platforms(), c.platforms);
    EXPECT_EQ(manifest->reason, "Manual verified backup");
    EXPECT_EQ(model.error(), std::nullopt);
    EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);
    EXPECT_TRUE(model.verifiedBackupIDs().contains(manifest->id));
    EXPECT_EQ(model.backups(), std::vector<BackupManifest>{*manifest});
    // The first backup in a fresh workspace becomes the initial one, and that choice is already on
    // disk when the call ends.
    EXPECT_EQ(savedState().initialBackupID, manifest->id);
    EXPECT_EQ(model.backupState(), BackupState::verified);
    for (const auto& [platform, songs] : c.connected)
      EXPECT_EQ(model.state().lastSnapshots.at(platform)->tracks.size(), static_cast<std::size_t>(songs));
    // The model has to go before the next round deletes the folder it works in.
    destroyModel(model);
  }
}

TEST_F(AppModelBackups, AnEmptyLibraryWithNoReadSnapshotFailsSayingWhyAndSavesNothing) {
  struct Case {
    std::string name;
    std::vector<std::pair<MusicPlatform, std::string>> failing;  // connected, each read failing so
    std::set<MusicPlatform> required;
    std::string error;
    std::vector<std::string> notes;
  };
  // An optional failure shows up in both the error and the notes, whereas a required one shows up
  // only in the error. So the last case names Tidal in the error and Spotify in the notes. Lines
  // come in platform order even when a case lists the platforms the other way round.
  const Case cases[] = {
      {"nothing connected",
       {},
       {},
       "No music libraries were found to back up. Connect a service on Connections & Master first.",
       {}},
      {"the one connected service fails",
       {{MusicPlatform::spotify, "Could not reach Spotify."}},
       {},
       "No music libraries could be read to back up.\nSpotify: Could not reach Spotify.",
       {"Skipped live read of Spotify during manual backup: Could not reach Spotify."}},
      {"two fail, named in platform order",
       {{MusicPlatform::deezer, "The connection timed out."},
        {MusicPlatform::spotify, "Could not reach Spotify."}},
       {},
       "No music libraries could be read to back up.\nSpotify: Could not reach Spotify.\n"
       "Deezer: The connection timed out.",
       {"Skipped live read of Spotify during manual backup: Could not reach Spotify.",
        "Skipped live read of Deezer during manual backup: The connection timed out."}},
      {"a required platform fails",
       {{MusicPlatform::spotify, "Could not reach Spotify."}, {MusicPlatform::tidal, "Token expired."}},
       {MusicPlatform::tidal},
       "Could not back up Tidal before writing: Token expired.",
       {"Skipped live read of Spotify during manual backup: Could not reach Spotify."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    for (const MusicPlatform platform : kAllMusicPlatforms)
      scripted(platform).scriptProbe(PlatformConnectionState::disconnected());
    for (const auto& [platform, message] : c.failing) {
      scripted(platform).scriptProbe(PlatformConnectionState::connected("Account"));
      failReads(platform, message);
    }
    AppModel& model = openModel();

    EXPECT_EQ(backUp(model, c.required), std::nullopt);
    EXPECT_EQ(model.error(), c.error);
    EXPECT_EQ(model.status(), "Backup failed");
    // Notes outlive the failed backup, so the user can still see which reads were skipped.
    EXPECT_EQ(model.mergeNotes(), c.notes);
    EXPECT_THAT(backupFolders(), IsEmpty());
    EXPECT_THAT(model.verifiedBackupIDs(), IsEmpty());
    EXPECT_EQ(savedState().initialBackupID, std::nullopt);
    EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);
    destroyModel(model);
  }
}

// The same failed read that sinks a backup of an empty library is only a note here, because one
// song in the library is enough to save.
TEST_F(AppModelBackups, ALibraryIsBackedUpAloneWhenEveryReadFails) {
  connect(MusicPlatform::spotify, 2);
  failReads(MusicPlatform::spotify, "Could not reach Spotify.");
  AppModel& model = openModel(libraryOf(1));

  const std::optional<BackupManifest> manifest = backUp(model);
  ASSERT_TRUE(manifest) << model.error().value_or("");
  EXPECT_THAT(manifest->platforms(), IsEmpty());
  EXPECT_EQ(manifest->items.size(), 1u) << "the working library";
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_THAT(model.mergeNotes(),
              ElementsAre("Skipped live read of Spotify during manual backup: Could not reach Spotify."));
  EXPECT_EQ(model.status(), "Verified backup saved (working library only, 1 song)");
}

TEST_F(AppModelBackups, AFailedOptionalReadIsNotedAndLeftOut) {
  connect(MusicPlatform::spotify, 2);
  failReads(MusicPlatform::spotify, "Spotify is down.");
  connect(MusicPlatform::qobuz, 4);
  AppModel& model = openModel(libraryOf(1));
  // The stored snapshot of the failing platform does not stand in for the live read.
  AppState state = model.state();
  // Nine songs, a number no other source in this test has, so that a fallback to the stored
  // snapshot would show in the count.
  state.lastSnapshots.insert_or_assign(MusicPlatform::spotify, snapshotOf(MusicPlatform::spotify, "old", 9));
  model.setState(state);

  const std::optional<BackupManifest> manifest = backUp(model, {MusicPlatform::qobuz});
  ASSERT_TRUE(manifest) << model.error().value_or("");
  EXPECT_THAT(manifest->platforms(), ElementsAre(MusicPlatform::qobuz));
  EXPECT_THAT(model.mergeNotes(),
              ElementsAre("Skipped live read of Spotify during manual backup: Spotify is down."));
  // The 4 songs are Qobuz's alone. Adding the stored Spotify snapshot would give 13, and adding
  // the library would give 5.
  EXPECT_EQ(model.status(), "Verified backup saved (1 platform, 4 songs)");
}

// Relies on the platform order: Apple Music is read before Spotify fails, and Deezer would come
// after it.
TEST_F(AppModelBackups, AFailedRequiredReadStopsBeforeWritingAndLaterPlatformsAreNotRead) {
  connect(MusicPlatform::appleMusic, 1);
  connect(MusicPlatform::spotify, 1);
  failReads(MusicPlatform::spotify, "Token expired.");
  connect(MusicPlatform::deezer, 1);
  AppModel& model = openModel(libraryOf(2));

  EXPECT_EQ(backUp(model, {MusicPlatform::spotify}), std::nullopt);
  EXPECT_EQ(model.error(), "Could not back up Spotify before writing: Token expired.");
  EXPECT_EQ(model.status(), "Backup failed");
  EXPECT_THAT(backupFolders(), IsEmpty());
  // Zero also shows that opening the model probes a connected platform without reading its songs.
  EXPECT_EQ(scripted(MusicPlatform::deezer).fetchCalls(), 0);
  EXPECT_THAT(model.mergeNotes(), IsEmpty());
  EXPECT_TRUE(model.state().lastSnapshots.contains(MusicPlatform::appleMusic)) << "kept in memory";
  EXPECT_FALSE(savedState().lastSnapshots.contains(MusicPlatform::appleMusic)) << "but not saved";
  EXPECT_EQ(savedState().initialBackupID, std::nullopt);
  EXPECT_THAT(model.verifiedBackupIDs(), IsEmpty());
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);
}

TEST_F(AppModelBackups, ARequiredPlatformIsReadEvenWhenNotConnected) {
  // No probe is scripted as connected. The library is empty too, so the backup can succeed only
  // through this read.
  readsAs(MusicPlatform::tidal, 3);
  AppModel& model = openModel();
  const std::optional<BackupManifest> manifest = backUp(model, {MusicPlatform::tidal});
  ASSERT_TRUE(manifest) << model.error().value_or("");
  EXPECT_THAT(manifest->platforms(), ElementsAre(MusicPlatform::tidal));
  EXPECT_EQ(scripted(MusicPlatform::tidal).fetchCalls(), 1);
  EXPECT_FALSE(model.connectionStates().at(MusicPlatform::tidal).isConnected());
}

TEST_F(AppModelBackups, TheInitialBackupStaysWhileVerifiedAndIsReplacedOnceDamaged) {
  AppModel& first = openModel(libraryOf(2));
  const std::string initial = backUp(first)->id;
  // A second good backup is added beside the first, but the initial ID does not move to it.
  const std::string second = backUp(first)->id;
  EXPECT_NE(second, initial);
  EXPECT_EQ(savedState().initialBackupID, initial);
  EXPECT_EQ(first.backups().size(), 2u);
  destroyModel(first);

  // One trailing space leaves the JSON valid with the same content, yet the backup must count as
  // damaged. The temporary stream closes at the end of the statement, so the change is on disk
  // before the next model starts.
  std::ofstream(root_ / "Backups" / initial / "working-library.json", std::ios::app) << " ";
  AppModel& restarted = makeModel();
  restarted.bootstrap();
  waitForIdle(restarted);
  ASSERT_EQ(restarted.backupState(), BackupState::damaged);
  // With the initial backup damaged, the next good one takes over its role, and the state returns
  // to verified.
  const std::string replacement = backUp(restarted)->id;
  EXPECT_EQ(savedState().initialBackupID, replacement);
  EXPECT_EQ(restarted.backupState(), BackupState::verified);
}

TEST_F(AppModelBackups, ReverifyingReportsAlteredFilesAndAddsOnlyPassingIds) {
  AppModel& first = openModel(libraryOf(2));
  const std::string id = backUp(first)->id;
  destroyModel(first);

  AppModel& model = makeModel();
  EXPECT_FALSE(QCoro::waitFor(model.verifyBackupAsync(id))) << "no workspace open";
  model.bootstrap();
  waitForIdle(model);
  // Puts the ID in by hand, so that the failing check below has something it could wrongly remove.
  model.setVerifiedBackupIDs({id});

  const std::filesystem::path file = root_ / "Backups" / id / "working-library.json";
  const std::string original = readFile(file);
  std::ofstream(file, std::ios::trunc) << "{}";
  EXPECT_FALSE(QCoro::waitFor(model.verifyBackupAsync(id)));
  EXPECT_THAT(model.verifiedBackupIDs(), ElementsAre(id)) << "a failure removes nothing";

  // Emptied so that the ID can come back only through the passing check.
  model.setVerifiedBackupIDs({});
  std::ofstream(file, std::ios::trunc) << original;
  const std::string status = model.status();
  EXPECT_TRUE(QCoro::waitFor(model.verifyBackupAsync(id)));
  EXPECT_THAT(model.verifiedBackupIDs(), ElementsAre(id));
  EXPECT_EQ(model.status(), status);
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(AppModelBackups, ManualBackupsWaitForRunningWorkAndRunOnceWhenAskedTwice) {
  AppModel& model = openModel(libraryOf(1));
  // Imitates running work. The two blockers are set one at a time, so each has to stop a request
  // by itself.
  AppModelTestPeer::setBusyDepth(model, 1);
  model.createBackup("Manual verified backup");
  AppModelTestPeer::setBusyDepth(model, 0);
  model.setIsSyncing(true);
  model.createBackup("Manual verified backup");
  model.setIsSyncing(false);
  waitForIdle(model);
  // Requests made while the model was busy or syncing are dropped, not queued: nothing runs once
  // both are cleared.
  EXPECT_THAT(backupFolders(), IsEmpty());
  EXPECT_EQ(model.status(), "Ready");

  model.createBackup("Manual verified backup");
  // The status changes before createBackup() returns, so the second call already finds a backup
  // under way and adds no folder.
  EXPECT_EQ(model.status(), "Reading connected libraries for verified backup…");
  model.createBackup("Manual verified backup");
  waitForIdle(model);
  EXPECT_EQ(backupFolders().size(), 1u);
  EXPECT_EQ(model.status(), "Verified backup saved (working library only, 1 song)");

  // A sync's safety backup runs while the sync is flagged.
  model.setIsSyncing(true);
  // Unlike createBackup(), the awaited form is not held back by the syncing flag.
  EXPECT_TRUE(backUp(model));
  EXPECT_EQ(backupFolders().size(), 2u);
}

TEST_F(AppModelBackups, WithoutAWorkspaceNothingHappens) {
  AppModel& model = makeModel();
  EXPECT_EQ(backUp(model), std::nullopt);
  EXPECT_EQ(model.status(), "Ready");
  EXPECT_EQ(model.error(), std::nullopt);
  // The call gives up before it probes a single platform, and it sets no error.
  EXPECT_EQ(probeCalls(), 0);
}

}  // namespace MERVANE_TEST_FILE_ID
