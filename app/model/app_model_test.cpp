/*
 * Exercises AppModel through Google Test: which setters emit their change signal, what a fresh
 * model holds, what construction touches on disk and in the keychain, and which connectors it
 * hands out. The cases get models from the fixture's makeModel(), most with default options and
 * the rest with an adjusted AppModelOptions. Signal tests attach a SignalLog, act on the model,
 * then compare the recorded names in emission order, so setup that should not count must run
 * before the log is attached or be cleared from it.
 */
#include "app/model/app_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QUndoStack>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/connectors/demo/demo_platform_connector.h"
#include "core/connectors/keychain_store.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;

namespace MERVANE_TEST_FILE_ID {

// Points the user's data folder somewhere else for the scope.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const std::filesystem::path& folder) {
    // Copied into a string before setenv runs, because the pointer from getenv may be invalidated
    // once the variable is overwritten.
    if (const char* old = ::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  }
  // Restores on every way out of the scope, including an early return from a failed ASSERT. The
  // environment belongs to the whole process, so a leftover value would redirect later tests.
  ~ScopedDataHome() {
    if (saved_)
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }
  // A copy would restore the variable a second time, possibly while the first scope is still using
  // it.
  ScopedDataHome(const ScopedDataHome&) = delete;
  ScopedDataHome& operator=(const ScopedDataHome&) = delete;

 private:
  // Empty means the variable was not set at all, which is kept apart from set to an empty string:
  // the former is unset again on exit, the latter written back.
  std::optional<std::string> saved_;
};

using AppModelProperties = AppModelTest;

TEST_F(AppModelProperties, EqualValueNotifiesNobodyButInPlaceChangesAlwaysNotify) {
  AppModel& model = makeModel();
  SignalLog log(model);

  // "Ready" and no error are the starting values, so the first two calls are quiet. Of the two
  // repeated pairs after them only the first call of each counts, giving one errorChanged and then
  // one statusChanged.
  model.setStatus("Ready");
  model.setError(std::nullopt);
  model.setError("Something failed.");
  model.setError("Something failed.");
  model.setStatus("Importing…");
  model.setStatus("Importing…");
  EXPECT_THAT(log.names(), ElementsAre("errorChanged", "statusChanged"));

  log.clear();
  // These edit part of a stored collection or record and notify without comparing. Disconnected is
  // already the initial state, and the tidal settings are the model's own, yet both emit.
  model.setConnectionState(MusicPlatform::spotify, PlatformConnectionState::disconnected());
  model.setPlatformSettings(MusicPlatform::tidal, model.state().settings(MusicPlatform::tidal));
  model.appendMergeNote("note");
  model.insertVerifiedBackupID("backup-1");
  // The set still holds one entry after the repeat, but the signal is sent twice.
  model.insertVerifiedBackupID("backup-1");
  EXPECT_THAT(log.names(), ElementsAre("connectionStatesChanged", "stateChanged", "mergeNotesChanged",
                                       "verifiedBackupIDsChanged", "verifiedBackupIDsChanged"));
  EXPECT_THAT(model.mergeNotes(), ElementsAre("note"));
  EXPECT_EQ(model.verifiedBackupIDs(), std::set<std::string>{"backup-1"});
}

TEST_F(AppModelProperties, ComparingSettersStayQuietForTheCurrentValue) {
  AppModel& model = makeModel();
  QUndoStack undo;
  // Set before the log is attached, since replacing the initial null stack is a real change.
  // Passing the same pointer again in the list below must then be quiet.
  model.setUndoManager(&undo);
  SignalLog log(model);
  // Each entry feeds a getter's result straight back into its setter, so a comparing setter sees
  // an equal value. A new property with such a setter belongs in this list.
  const std::vector<std::function<void()>> sameAgain = {
      [&] { model.setHistory(model.history()); },
      [&] { model.setBackups(model.backups()); },
      [&] { model.setVerifiedBackupIDs(model.verifiedBackupIDs()); },
      [&] { model.setMatchCache(model.matchCache()); },
      [&] { model.setConnectionStates(model.connectionStates()); },
      [&] { model.setBackupState(model.backupState()); },
      [&] { model.setWorkspaceLoaded(model.workspaceLoaded()); },
      [&] { model.setMergeNotes(model.mergeNotes()); },
      [&] { model.setIsSyncing(model.isSyncing()); },
      [&] { model.setSyncPlan(model.syncPlan()); },
      [&] { model.setLastSyncReport(model.lastSyncReport()); },
      [&] { model.setUnmatchedReports(model.unmatchedReports()); },
      [&] { model.setDriftReport(model.driftReport()); },
      [&] { model.setDriftCheckRunning(model.driftCheckRunning()); },
      [&] { model.setPendingPlaylistImport(model.pendingPlaylistImport()); },
      [&] { model.setConflicts(model.conflicts()); },
      [&] { model.setPendingRemovalWarning(model.pendingRemovalWarning()); },
      [&] { model.setDuplicateKeepOverrides(model.duplicateKeepOverrides()); },
      [&] { model.setDuplicates(model.duplicates()); },
      [&] { model.setSameAlbumDuplicates(model.sameAlbumDuplicates()); },
      [&] { model.setCrossAlbumDuplicates(model.crossAlbumDuplicates()); },
      [&] { model.setDuplicateExtraIDs(model.duplicateExtraIDs()); },
      [&] { model.setDuplicateCount(model.duplicateCount()); },
      [&] { model.setUndoManager(&undo); },
  };
  for (const auto& set : sameAgain)
    set();
  EXPECT_THAT(log.names(), ElementsAre());

  // A changed value of a record type is told apart by its fields.
  const SyncProgressUpdate progress(MusicPlatform::deezer, "Adding", "", 1, 3);
  // The log is still empty here, so the expectation below sees just these four calls. Two default
  // reports are equal and give one signal; the overrides share the key "group" but differ in
  // value, t-1 then t-2, and give two.
  model.setDriftReport(DriftCheckReport{});
  model.setDriftReport(DriftCheckReport{});
  model.setDuplicateKeepOverrides({{"group", "t-1"}});
  model.setDuplicateKeepOverrides({{"group", "t-2"}});
  EXPECT_THAT(log.names(), ElementsAre("driftReportChanged", "duplicateKeepOverridesChanged",
                                       "duplicateKeepOverridesChanged"));
  log.clear();
  // Sync progress is not compared, so the identical update is announced both times.
  model.setSyncProgress(progress);
  model.setSyncProgress(progress);
  EXPECT_EQ(log.count("syncProgressChanged"), 2);
}

// These setters emit even when handed the value already held, so a listener cannot take the signal
// as proof of a difference.
TEST_F(AppModelProperties, TheSixWithoutEqualityAlwaysNotify) {
  AppModel& model = makeModel();
  SignalLog log(model);
  model.setState(model.state());
  model.setIndex(model.index());
  model.setSyncProgress(model.syncProgress());
  AppModelTestPeer::setPendingImport(model, std::nullopt);
  AppModelTestPeer::setVault(model, std::nullopt);
  AppModelTestPeer::setWorkspaceLock(model, nullptr);
  EXPECT_THAT(log.names(), ElementsAre("stateChanged", "indexChanged", "syncProgressChanged",
                                       "pendingImportChanged", "vaultChanged", "workspaceLockChanged"));
}

TEST_F(AppModelProperties, TaskHandlesCompareByIdentity) {
  AppModel& model = makeModel();
  SignalLog log(model);
  const TaskHandle first;
  // A copy shares its identity with the original, while a newly constructed handle is a different
  // task even though both are default-made.
  const TaskHandle copy = first;
  AppModelTestPeer::setActiveSyncTask(model, first);
  AppModelTestPeer::setActiveSyncTask(model, copy);
  AppModelTestPeer::setActiveSyncTask(model, TaskHandle());
  AppModelTestPeer::setActiveSyncTask(model, std::nullopt);
  // Setting first, the fresh handle and nullopt each count, and the copy does not: three signals
  // from four calls.
  EXPECT_EQ(log.count("activeSyncTaskChanged"), 3);
  // Cancelling through one copy is visible through the other and through its stop token, so copies
  // share one cancellation state.
  copy.cancel();
  EXPECT_TRUE(first.isCancelled());
  EXPECT_TRUE(first.token().stop_requested());
}

TEST_F(AppModelProperties, StartsWithTheInitialValues) {
  const AppModel& model = makeModel();
  EXPECT_EQ(model.status(), "Ready");
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.backupState(), BackupState::missing);
  EXPECT_FALSE(model.workspaceLoaded());
  EXPECT_EQ(model.index().library().tracks.size(), 0u);
  EXPECT_EQ(model.state().schema, AppState::kCurrentSchema);
  // Asserted before the loop, which would otherwise pass without checking anything on an empty
  // map.
  ASSERT_EQ(model.connectionStates().size(), kAllMusicPlatforms.size());
  for (const auto& [platform, state] : model.connectionStates())
    EXPECT_EQ(state, PlatformConnectionState::disconnected()) << rawValue(platform);
  EXPECT_EQ(model.playback().currentTrack(), std::nullopt);
  EXPECT_EQ(model.artworkStore().memory.maxCost(), 400);
  EXPECT_EQ(model.undoManager(), nullptr);
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);
  EXPECT_TRUE(model.isIdle());
}

using AppModelConstruction = AppModelTest;

TEST_F(AppModelConstruction, TouchesNoWorkspaceOrKeychainAndMakesOnlyTheArtworkFolder) {
  const std::filesystem::path dataHome = temporary_.path() / "data";
  // Must be in place before the models are built, because the default root is derived from
  // XDG_DATA_HOME. It sets just the variable and creates no folder, so dataHome existing later
  // would mean the model made it.
  const ScopedDataHome scopedDataHome(dataHome);
  for (const bool demo : {true, false}) {
    AppModelOptions withoutRoot = options(demo);
    // With no root given, the model falls back to Vault::defaultRoot, which differs between demo
    // and normal mode.
    withoutRoot.root.reset();
    const AppModel& model = makeModel(std::move(withoutRoot));
    EXPECT_EQ(model.rootURL(), Vault::defaultRoot(demo));
    EXPECT_EQ(model.rootURL(), dataHome / (demo ? "Mervane-Demo" : "Mervane"));
    EXPECT_FALSE(std::filesystem::exists(dataHome)) << "demo " << demo;
    EXPECT_EQ(model.demo(), demo);
  }
  const AppModel& rooted = makeModel();
  EXPECT_EQ(rooted.rootURL(), root_);
  EXPECT_FALSE(std::filesystem::exists(root_));
  // Checked after all three constructions, so it covers both modes as well as the explicit root.
  EXPECT_EQ(keychain_->itemCount(), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(temporary_.path() / "Cache" / "Mervane" / "Artwork"));
}

TEST_F(AppModelConstruction, ConnectorsAreBuiltOverTheKeychainServiceOfTheMode) {
  for (const bool demo : {false, true}) {
    std::vector<std::string> services;
    AppModelOptions recording = options(demo);
    // Taken out before the member is replaced, so the recording wrapper can forward to the
    // fixture's factory instead of to itself.
    const ConnectorFactory scriptedFactory = recording.connectorFactory;
    recording.connectorFactory = [&services, scriptedFactory](const KeychainStore& keychain) {
      services.push_back(keychain.service());
      return scriptedFactory(keychain);
    };
    const AppModel& model = makeModel(std::move(recording));
    // Matching exactly one element also shows that the factory ran once during construction.
    EXPECT_THAT(services, ElementsAre(demo ? "com.mervane.demo.credentials" : "com.mervane.app.credentials"));
    EXPECT_EQ(model.youtubeConnector().keychain().service(), services.at(0));
  }
}

TEST_F(AppModelConstruction, DemoModelHandsOutDemoConnectorsOverOneStore) {
  AppModelOptions demo = options(true);
  demo.demoSnapshots = {{MusicPlatform::spotify, snapshotOf(MusicPlatform::spotify, "demo-account", 3)}};
  const AppModel& model = makeModel(std::move(demo));
  std::shared_ptr<DemoPlatformStore> store;
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    const auto connector = std::dynamic_pointer_cast<const DemoPlatformConnector>(model.connector(platform));
    // The cast gives null for any other connector type; asserting here stops the test before the
    // pointer is used.
    ASSERT_NE(connector, nullptr) << rawValue(platform);
    EXPECT_EQ(connector->platform(), platform);
    // The first platform supplies the reference store and the others are compared with it by
    // pointer, so equal but separate stores would fail.
    if (!store) store = connector->store();
    EXPECT_EQ(connector->store(), store) << rawValue(platform);
  }
  EXPECT_EQ(store->snapshot(MusicPlatform::spotify).tracks.size(), 3u);
  // Only the spotify snapshot was supplied, and fetching connectors for the other platforms adds
  // none.
  EXPECT_EQ(store->snapshots().size(), 1u);
  // Demo mode alone is not enough to sync; the workspace also has to be loaded.
  EXPECT_FALSE(model.canSync());
}

TEST_F(AppModelConstruction, NormalModelIgnoresSnapshotsAndHandsOutItsStoredConnectors) {
  AppModelOptions normal = options(false);
  // Supplied on purpose although demo is off: the connectors below must still be the fixture's own
  // objects.
  normal.demoSnapshots = DemoPlatformStore::defaultSnapshots(clock_.now());
  const AppModel& model = makeModel(std::move(normal));
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    const std::shared_ptr<const MusicPlatformConnector> connector = model.connector(platform);
    EXPECT_EQ(connector.get(), connectors_.at(platform).get()) << rawValue(platform);
    EXPECT_EQ(model.connector(platform), connector) << "the same shared connector every time";
  }
  EXPECT_FALSE(model.canSync());
}

TEST_F(AppModelConstruction, CanSyncNeedsALoadedWorkspaceAndAUsableBackupState) {
  AppModel& model = makeModel();
  const struct {
    bool loaded;
    BackupState backup;
    bool canSync;
  } cases[] = {
      {false, BackupState::verified, false}, {false, BackupState::demo, false},
      {true, BackupState::verified, true},   {true, BackupState::demo, true},
      {true, BackupState::missing, false},   {true, BackupState::damaged, false},
  };
  // One model serves all rows, so each row sets both inputs and nothing carries over. For example,
  // loaded with a verified backup may sync, while the same backup without a loaded workspace may
  // not.
  for (const auto& c : cases) {
    model.setWorkspaceLoaded(c.loaded);
    model.setBackupState(c.backup);
    EXPECT_EQ(model.canSync(), c.canSync) << c.loaded << " " << static_cast<int>(c.backup);
  }
}

}  // namespace MERVANE_TEST_FILE_ID
