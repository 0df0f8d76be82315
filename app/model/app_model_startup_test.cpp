/*
 * Opens a workspace with an AppModel and checks what the model, the files on disk and the keychain
 * hold afterwards. A test first puts files into the folder, through a Vault or as raw text, then
 * makes a model, calls bootstrap or loadWorkspace and compares the outcome. bootstrap returns with
 * the workspace loaded but the connection probes still running, so checks on probe results come
 * after waitForIdle. A model holds the workspace lock while it lives, so a test that opens the
 * same folder again first destroys the earlier model, unless the clash itself is what it checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "core/connectors/keychain_accounts.h"
#include "core/model/atomic_file.h"
#include "core/model/json.h"
#include "core/model/text_bounds.h"
#include "core/model/vault.h"
#include "tests/fakes/scripted_connector.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace MERVANE_TEST_FILE_ID {

// Compared word for word with the error of a model that finds the workspace locked, both through
// bootstrap and through loadWorkspace.
constexpr const char* kLockMessage =
    "Another Mervane window is using this workspace. Close it, then open Mervane again.";
// The merge note expected when the keychain refuses the secret. It is a note and not an error,
// since the workspace still opens.
constexpr const char* kSecretNote =
    "Mervane could not move your saved Google client secret into the system keyring. Enter it again under "
    "YouTube Music in Connections & Master.";

// Replaces the whole file and writes the bytes unchanged, so tests can compare them later. The
// parent folder must exist: a stream that fails to open is not reported here.
void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

// The platform whose entry differs between the two maps (the first one).
std::optional<MusicPlatform> changedEntry(const PlatformMap<PlatformConnectionState>& before,
                                          const PlatformMap<PlatformConnectionState>& after) {
  // Walks the newer map, so an entry that is new counts as changed, while one that has vanished
  // goes unnoticed. If several differ, the first in map order is returned.
  for (const auto& [platform, state] : after) {
    const auto old = before.find(platform);
    if (old == before.end() || !(old->second == state)) return platform;
  }
  // Reached when the newer map holds nothing that differs, which includes an empty newer map.
  return std::nullopt;
}

// Adds ways to prepare the saved state under root_ before a model exists. The tests for the legacy
// secret and for persistState build on it too.
class AppModelStartup : public AppModelTest {
 protected:
  // Where the tests expect the saved state. The copy of the save before it is state.previous.json
  // in the same folder.
  std::filesystem::path statePath() const { return root_ / "state.json"; }

  // Saves a state into the workspace before any model opens it.
  void saveState(const AppState& state) const { Vault(root_).save(state); }
};

// Fills the workspace with one of each thing the model caches, then checks that opening it raises
// no status or error signal.
TEST_F(AppModelStartup, OpensTheWorkspaceAndBuildsEveryCacheQuietly) {
  const Vault vault(root_);
  AppState saved;
  saved.library = libraryOf(3);
  // The commit comes before the save because the state needs the id of the revision as its head.
  const Revision revision = vault.commit(saved.library, "Import", MusicLibrary{}, std::nullopt);
  saved.revisionHead = revision.id;
  vault.save(saved);
  MatchCache cache;
  // One pinned match makes the cache differ from an empty one, so the later comparison fails if
  // the file was not read.
  cache.pin(PlatformTrackRef{.platform = MusicPlatform::spotify, .nativeID = "sp-1"},
            saved.library->tracks[0]);
  vault.saveMatchCache(cache);
  // This backup is listed in backups(), but saved.initialBackupID is left unset. That is why one
  // backup is expected together with BackupState::missing.
  vault.createBackup({}, saved.library, std::nullopt, "Manual");

  AppModel& model = makeModel();
  // Connected before bootstrap, so a signal sent while the workspace opens would be counted.
  SignalLog log(model);
  model.bootstrap();

  EXPECT_TRUE(model.workspaceLoaded());
  EXPECT_EQ(model.state().revisionHead, revision.id);
  EXPECT_EQ(model.index().library().tracks.size(), 3u);
  EXPECT_NE(model.index().track("t-1"), nullptr);
  EXPECT_EQ(model.matchCache(), cache);
  ASSERT_EQ(model.history().size(), 1u);
  EXPECT_EQ(model.history()[0].id, revision.id);
  EXPECT_EQ(model.backups().size(), 1u);
  EXPECT_EQ(model.backupState(), BackupState::missing);
  EXPECT_EQ(model.status(), "Ready");
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_THAT(model.mergeNotes(), IsEmpty());
  EXPECT_TRUE(AppModelTestPeer::holdsVault(model));
  EXPECT_TRUE(AppModelTestPeer::holdsWorkspaceLock(model));
  EXPECT_EQ(log.count("statusChanged"), 0);
  EXPECT_EQ(log.count("errorChanged"), 0);
  EXPECT_FALSE(model.isIdle()) << "the probe pass runs after bootstrap returns";
  waitForIdle(model);
  // One probe for each of the six platforms.
  EXPECT_EQ(probeCalls(), 6);
}

// Demo mode must show made-up accounts for the session without writing them to the saved state or
// asking the scripted connectors.
TEST_F(AppModelStartup, DemoProbesEveryServiceAsConnectedAndKeepsTheNamesInMemory) {
  AppState saved;
  saved.library = libraryOf(2);
  saveState(saved);
  // Taken before the model exists. Comparing raw bytes at the end shows that the account names did
  // not reach the file.
  const std::string bytesBefore = readFile(statePath());

  AppModel& model = makeModel(options(true));
  model.bootstrap();
  EXPECT_EQ(model.backupState(), BackupState::demo);
  // Syncing is allowed here without a verified backup, which a normal workspace needs.
  EXPECT_TRUE(model.canSync());
  waitForIdle(model);

  for (const MusicPlatform platform : kAllMusicPlatforms) {
    // The expected account name is derived from the display name, so a platform shown as Spotify
    // gives "Demo Spotify".
    const std::string name = "Demo " + std::string(displayName(platform));
    EXPECT_EQ(model.connectionStates().at(platform), PlatformConnectionState::connected(name));
    EXPECT_EQ(model.state().settings(platform).accountName, name);
  }
  EXPECT_EQ(probeCalls(), 0) << "Demo mode never reaches the stored connectors";
  EXPECT_EQ(readFile(statePath()), bytesBefore);
}

// Holds six probes at gates and lets them finish one at a time, which fixes the completion order.
// Results must stay unapplied until the last probe returns, and then arrive in that order.
TEST_F(AppModelStartup, ProbeResultsWaitForTheLastProbeAndApplyInCompletionOrder) {
  // The order in which the gates are opened, and so the order expected in applied at the end.
  const std::vector<MusicPlatform> finishing = {MusicPlatform::deezer,  MusicPlatform::qobuz,
                                                MusicPlatform::tidal,   MusicPlatform::youtubeMusic,
                                                MusicPlatform::spotify, MusicPlatform::appleMusic};
  std::map<MusicPlatform, std::shared_ptr<Gate>> gates;
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    gates[platform] = std::make_shared<Gate>();
    // Tidal alone reports needsSetup, so one run covers both a result that carries an account name
    // and one that does not.
    const PlatformConnectionState state =
        platform == MusicPlatform::tidal
            ? PlatformConnectionState::needsSetup("Add a client id.")
            : PlatformConnectionState::connected("Ada " + std::string(rawValue(platform)));
    scripted(platform).scriptProbe(state, gates[platform]);
  }
  AppModel& model = makeModel();
  model.bootstrap();
  // Copied after loading and before any probe result is applied, as the base for checking that
  // Tidal's settings stay the same.
  const AppState loaded = model.state();
  // Waits until six probes stand at their gates. The thread counts further down would be wrong if
  // some probe had not started yet.
  ASSERT_TRUE(waitUntil([&] {
    int waiting = 0;
    for (const auto& [platform, gate] : gates)
      waiting += gate->waiting();
    return waiting == 6;
  }));

  std::vector<MusicPlatform> applied;
  PlatformMap<PlatformConnectionState> seen = model.connectionStates();
  // Records one platform per signal by comparing with the map seen last. Updating seen afterwards
  // matters: without it, an earlier change would be found again at the next signal.
  QObject::connect(&model, &AppModel::connectionStatesChanged, [&] {
    if (const auto platform = changedEntry(seen, model.connectionStates())) applied.push_back(*platform);
    seen = model.connectionStates();
  });
  SignalLog log(model);
  // Stops one short of the end, so the gate of the last platform stays closed.
  for (std::size_t done = 0; done + 1 < finishing.size(); ++done) {
    gates[finishing[done]]->open();
    // With six platforms, opening the first gate leaves 6 - 0 - 1 = 5 running, and opening the
    // fifth leaves 6 - 4 - 1 = 1. Waiting for that count makes sure one probe has ended before the
    // next is let go.
    const int stillRunning = static_cast<int>(finishing.size() - done - 1);
    ASSERT_TRUE(waitUntil([&] { return pools_->io().activeThreadCount() == stillRunning; }));
  }
  EXPECT_THAT(log.names(), IsEmpty()) << "five probes have returned, the last has not";
  for (const auto& [platform, state] : model.connectionStates())
    EXPECT_EQ(state, PlatformConnectionState::disconnected()) << rawValue(platform);

  // The sixth result completes the set, and the model now applies the whole batch.
  gates[finishing.back()]->open();
  waitForIdle(model);
  EXPECT_EQ(applied, finishing);
  EXPECT_EQ(model.connectionStates().at(MusicPlatform::tidal),
            PlatformConnectionState::needsSetup("Add a client id."));
  EXPECT_EQ(model.connectionStates().at(MusicPlatform::qobuz),
            PlatformConnectionState::connected("Ada qobuz"));
  EXPECT_EQ(model.state().settings(MusicPlatform::qobuz).accountName, "Ada qobuz");
  // A probe that ends in needsSetup changes the connection state but must not touch the stored
  // settings.
  EXPECT_EQ(model.state().settings(MusicPlatform::tidal), loaded.settings(MusicPlatform::tidal));
  EXPECT_FALSE(std::filesystem::exists(statePath())) << "the names are not saved by the probe pass";
}

// Errors and setup requests must reach the connection states, while the platform settings stay as
// they were loaded.
TEST_F(AppModelStartup, EveryFailingProbeStillReplacesItsEntryAndLeavesTheSettings) {
  // Deezer is connected but has an empty account name. It belongs here because an empty name must
  // leave the settings alone just as a failure does.
  const std::map<MusicPlatform, PlatformConnectionState> outcomes = {
      {MusicPlatform::appleMusic, PlatformConnectionState::error("Music.app automation failed: timeout")},
      {MusicPlatform::spotify, PlatformConnectionState::needsSetup("Sign in to Spotify.")},
      {MusicPlatform::youtubeMusic, PlatformConnectionState::error("Network is unreachable")},
      {MusicPlatform::tidal, PlatformConnectionState::error("Tidal token expired.")},
      {MusicPlatform::qobuz,
       PlatformConnectionState::needsSetup("Enter both Qobuz App ID and User Auth Token.")},
      {MusicPlatform::deezer, PlatformConnectionState::connected("")},
  };
  for (const auto& [platform, state] : outcomes)
    scripted(platform).scriptProbe(state);
  AppModel& model = makeModel();
  model.setConnectionStates({});  // so that every replaced entry shows
  model.bootstrap();
  // The settings as they are before the probe results come in, used for the comparison below.
  const AppState loaded = model.state();
  waitForIdle(model);
  ASSERT_EQ(model.connectionStates().size(), 6u);
  for (const auto& [platform, state] : outcomes) {
    EXPECT_EQ(model.connectionStates().at(platform), state) << rawValue(platform);
    EXPECT_EQ(model.state().settings(platform), loaded.settings(platform)) << rawValue(platform);
  }
}

// Runs the start with and without a Music app. A new workspace without one gets no Master, whereas
// a stored choice of Master is kept as it is, even when it is Apple Music.
TEST_F(AppModelStartup, WithoutTheMusicAppANewWorkspaceHasNoMasterAndAppleMusicAsksForSetup) {
  const std::string noMusicApp = "The Music app is not available on this computer";
  const std::string tokensOnly = "Cloud API tokens saved; the Music app is not available on this computer";
  // Set once and present for each case below. The tokens change the expected message only where
  // the stored settings turn on the web API.
  keychain().set(R"({"developerToken":"dev","musicUserToken":"user"})", kAppleMusicAPIKeychainAccount);
  AppState withMaster;
  withMaster.masterPlatform = MusicPlatform::spotify;
  // The Master is not set here, so the case relies on the default of AppState, which it expects to
  // be Apple Music.
  AppState appleMaster;
  appleMaster.platformSettings[MusicPlatform::appleMusic] = PlatformSettings{.appleMusicUseWebAPI = true};
  // The default has to be cleared explicitly, to tell a stored state without a Master from a new
  // workspace.
  AppState noMaster;
  noMaster.masterPlatform.reset();
  struct Case {
    const char* name;
    bool demo;
    bool musicApp;
    // Without a value no state is saved, so the model starts in a folder that does not exist yet.
    std::optional<AppState> stored;
    std::optional<MusicPlatform> master;
    // Without a value the Apple Music connection is not checked in that case.
    std::optional<PlatformConnectionState> appleMusic;
  };
  const Case cases[] = {
      {"new workspace", false, false, std::nullopt, std::nullopt,
       PlatformConnectionState::needsSetup(noMusicApp)},
      {"stored Spotify Master", false, false, withMaster, MusicPlatform::spotify,
       PlatformConnectionState::needsSetup(noMusicApp)},
      {"stored Apple Music Master with Cloud API tokens", false, false, appleMaster,
       MusicPlatform::appleMusic, PlatformConnectionState::needsSetup(tokensOnly)},
      {"stored without a Master", false, false, noMaster, std::nullopt,
       PlatformConnectionState::needsSetup(noMusicApp)},
      {"new Demo workspace", true, false, std::nullopt, MusicPlatform::appleMusic, std::nullopt},
      {"new workspace with a Music app", false, true, std::nullopt, MusicPlatform::appleMusic, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, which must happen before the new state is saved.
    std::filesystem::remove_all(root_);
    if (c.stored) saveState(*c.stored);
    // The Music app is present in the fixture's plain options and is taken away for the cases that
    // must do without it.
    AppModelOptions opened = c.musicApp ? options(c.demo) : withoutMusicApp(options(c.demo));
    AppModel& model = makeModel(std::move(opened));
    EXPECT_EQ(model.musicAppAvailable(), c.musicApp);
    model.bootstrap();
    waitForIdle(model);
    EXPECT_EQ(model.state().masterPlatform, c.master);
    if (c.appleMusic) {
      EXPECT_EQ(model.connectionStates().at(MusicPlatform::appleMusic), *c.appleMusic);
    }
    // Ends the model before the next round deletes the folder and opens it again, since a living
    // model would still hold the lock.
    destroyModel(model);
  }
}

// The state names its initial backup by id. Opening the workspace must check that backup on disk
// and allow syncing only if it is intact.
TEST_F(AppModelStartup, InitialBackupStateFollowsTheBackupOnDisk) {
  enum class Setup { noInitialBackup, intact, fileAltered, folderRemoved, invalidID };
  const struct {
    Setup setup;
    BackupState expected;
  } cases[] = {
      {Setup::noInitialBackup, BackupState::missing}, {Setup::intact, BackupState::verified},
      {Setup::fileAltered, BackupState::damaged},     {Setup::folderRemoved, BackupState::damaged},
      {Setup::invalidID, BackupState::damaged},
  };
  int number = 0;
  for (const auto& c : cases) {
    // A separate folder for each case, Workspace-0 to Workspace-4, so the models of earlier cases
    // can stay alive without holding the lock a later one needs.
    const std::filesystem::path root = temporary_.path() / ("Workspace-" + std::to_string(number++));
    const Vault vault(root);
    // A real backup is made even for the case without an initial backup, which shows that a backup
    // on disk does not count unless the state names it.
    const BackupManifest backup =
        vault.createBackup({{MusicPlatform::spotify, snapshotOf(MusicPlatform::spotify, "acct", 2)}},
                           libraryOf(2), MusicPlatform::spotify, "Initial");
    const std::filesystem::path folder = vault.backupsURL() / backup.id;
    AppState state;
    state.initialBackupID = backup.id;
    switch (c.setup) {
      case Setup::noInitialBackup:
        state.initialBackupID.reset();
        break;
      case Setup::intact:
        break;
      case Setup::fileAltered:
        // The file is still where the manifest lists it, but its content is no longer what was
        // backed up.
        writeText(folder / backup.items.back().relativePath, "{}");
        break;
      case Setup::folderRemoved:
        std::filesystem::remove_all(folder);
        break;
      case Setup::invalidID:
        // Joined to the backups folder, this id would lead out of it to a path beside it. The id
        // must be rejected as damaged, not taken as missing.
        state.initialBackupID = "../" + backup.id;
        break;
    }
    vault.save(state);

    AppModelOptions opening = options();
    opening.root = root;
    AppModel& model = makeModel(std::move(opening));
    model.bootstrap();
    EXPECT_EQ(model.backupState(), c.expected) << static_cast<int>(c.setup);
    // True for the intact case alone. Missing and damaged both block syncing.
    EXPECT_EQ(model.canSync(), c.expected == BackupState::verified) << static_cast<int>(c.setup);
    if (c.expected == BackupState::verified)
      EXPECT_EQ(model.verifiedBackupIDs(), std::set<std::string>{backup.id});
    else
      EXPECT_THAT(model.verifiedBackupIDs(), IsEmpty()) << static_cast<int>(c.setup);
  }
}

// The lock turns the second model away without harming it: the same object can open the workspace
// once the first is gone.
TEST_F(AppModelStartup, SecondModelOnTheSameWorkspaceStaysClosedUntilTheFirstIsGone) {
  AppModel& first = makeModel();
  first.bootstrap();
  ASSERT_TRUE(first.workspaceLoaded());
  waitForIdle(first);

  AppModel& second = makeModel();
  SignalLog log(second);
  second.bootstrap();
  // The order counts: the error is set first, then the status line.
  EXPECT_THAT(log.names(), ElementsAre("errorChanged", "statusChanged"));
  EXPECT_EQ(second.error(), kLockMessage);
  EXPECT_EQ(second.status(), "Workspace could not be opened");
  EXPECT_FALSE(second.workspaceLoaded());
  EXPECT_FALSE(AppModelTestPeer::holdsVault(second));
  EXPECT_FALSE(AppModelTestPeer::holdsWorkspaceLock(second));
  EXPECT_TRUE(second.isIdle());
  // Still the six calls of the first model, so a failed start launches no probes.
  EXPECT_EQ(probeCalls(), 6) << "only the first model probed";

  // Gives up the lock along with the model. The reference first must not be used after this.
  destroyModel(first);
  second.bootstrap();
  EXPECT_TRUE(second.workspaceLoaded());
  EXPECT_EQ(second.error(), kLockMessage) << "the model never clears an error";
  waitForIdle(second);
  // Six probes from the first model and six from the second, started by its successful second try.
  EXPECT_EQ(probeCalls(), 12);
}

// An open workspace makes bootstrap do nothing: no signal is sent and the probe count stays at
// six, not twelve.
TEST_F(AppModelStartup, SecondBootstrapAfterSuccessChangesNothing) {
  AppModel& model = makeModel();
  model.bootstrap();
  waitForIdle(model);
  SignalLog log(model);
  model.bootstrap();
  waitForIdle(model);
  EXPECT_THAT(log.names(), IsEmpty());
  EXPECT_EQ(probeCalls(), 6);
}

// A state file cut off in the middle is replaced by the copy kept from the save before, and the
// user is told in one note.
TEST_F(AppModelStartup, DamagedStateIsRecoveredFromThePreviousSaveWithOneNote) {
  AppState saved;
  saved.library = libraryOf(2);
  saveState(saved);
  // The second save is what turns the first into the previous copy. With a single save there would
  // be nothing to recover from.
  saveState(saved);
  // Stops in the middle of an object, as a write that was cut short would.
  writeText(statePath(), "{\"library\": ");

  AppModel& model = makeModel();
  model.bootstrap();
  EXPECT_TRUE(model.workspaceLoaded());
  EXPECT_THAT(model.mergeNotes(),
              ElementsAre("Mervane recovered your workspace from the previous clean save."));
  EXPECT_EQ(model.state().library, saved.library);
  EXPECT_EQ(model.error(), std::nullopt);
}

// Without a usable previous copy the model must not start with an empty state in place of the
// damaged one. It stays closed and leaves the file untouched.
TEST_F(AppModelStartup, DamagedStateThatCannotBeRecoveredFailsNamingTheFileAndKeepsIt) {
  const std::string damaged = "{\"library\": ";
  // Decoding the same text here yields the decoder's own message, so the expected error follows
  // that wording without repeating it.
  const std::string decoderSaid = messageOf<JsonDecodeError>([&] { JSON::decode<AppState>(damaged); });
  const struct {
    const char* what;
    std::optional<std::string> previous;
    std::string why;
  } cases[] = {
      {"no previous save", std::nullopt, "there is no previous save to repair it from. "},
      {"a damaged previous save", "{\"schema\":", "its previous save, state.previous.json, is damaged too. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_);
    // The raw writes below need the folder, since no Vault has made it in this test.
    std::filesystem::create_directories(root_);
    writeText(statePath(), damaged);
    if (c.previous) writeText(root_ / "state.previous.json", *c.previous);

    AppModel& model = makeModel();
    model.bootstrap();
    // The message names the file, then the reason that repair failed, then what the decoder said.
    EXPECT_EQ(model.error(), "Mervane cannot read its saved state: " + statePath().string() +
                                 " is damaged, and " + c.why + decoderSaid);
    EXPECT_EQ(model.status(), "Workspace could not be opened");
    EXPECT_FALSE(model.workspaceLoaded());
    // The damaged text must survive, so that it can still be repaired by hand.
    EXPECT_EQ(readFile(statePath()), damaged);
    destroyModel(model);
  }
}

// Shortening happens while the workspace opens and is saved at once, so the note appears on one
// start and not on the next.
TEST_F(AppModelStartup, LongStoredTextsAreCutWithOneNoteAndTheNextStartGivesNone) {
  // Exactly as long as the limit. Everything after it is made of other letters, so a cut at the
  // wrong place changes the comparison.
  const std::string kept(kMostTextCharacters, 'a');
  AppState saved;
  MusicLibrary library = libraryOf(2);
  // The title is 32,767 + 100,000 = 132,767 characters long and must come back as the 32,767
  // letters of kept.
  library.tracks[0].title = kept + std::string(100000, 'b');
  // A different field of a different track, so the count in the note has to reach 2 across both.
  library.tracks[1].artist = kept + std::string(100000, 'c');
  saved.library = library;
  saveState(saved);
  // The long texts as first saved, to be found again in the previous copy once the shortened state
  // replaces them.
  const std::string written = readFile(statePath());

  AppModel& model = makeModel();
  model.bootstrap();
  EXPECT_TRUE(model.workspaceLoaded());
  EXPECT_EQ(model.index().track("t-0")->title, kept);
  EXPECT_EQ(model.index().track("t-1")->artist, kept);
  EXPECT_THAT(model.mergeNotes(),
              ElementsAre("2 texts were longer than 32,767 characters and were shortened."));
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(readFile(root_ / "state.previous.json"), written) << "the state as it was is kept";
  waitForIdle(model);
  // Releases the lock for the next model, which opens the same folder.
  destroyModel(model);

  AppModel& next = makeModel();
  next.bootstrap();
  EXPECT_EQ(next.index().track("t-0")->title, kept);
  EXPECT_THAT(next.mergeNotes(), IsEmpty());
}

// A higher schema number than this version reads must stop the start before anything is written,
// and a failed start must not keep the lock.
TEST_F(AppModelStartup, StateOfANewerVersionFailsAndReleasesTheLock) {
  std::filesystem::create_directories(root_);
  writeText(statePath(), "{\"schema\":3}");
  AppModel& model = makeModel();
  SignalLog log(model);
  model.bootstrap();
  EXPECT_THAT(log.names(), ElementsAre("errorChanged", "statusChanged"));
  EXPECT_EQ(model.error(), "A newer Mervane version saved this workspace. Open it with that version.");
  EXPECT_EQ(model.status(), "Workspace could not be opened");
  EXPECT_FALSE(model.workspaceLoaded());
  // Taking the lock directly proves it is free while the failed model is still alive.
  EXPECT_NO_THROW(Vault(root_).lockWorkspace()) << "the lock was released";
  EXPECT_EQ(readFile(statePath()), "{\"schema\":3}");
  EXPECT_TRUE(model.isIdle());
  EXPECT_EQ(probeCalls(), 0);
}

// A symbolic link in place of the state file is followed. A folder in that place is refused with a
// message that names it and says how to go on.
TEST_F(AppModelStartup, AStateKeptElsewhereOpensThroughItsLinkAndWhatIsNoFileIsRefusedInWords) {
  AppState saved;
  saved.library.edit().tracks.push_back(Track{.id = "t1", .title = "Kept elsewhere", .inLibrary = true});
  const std::filesystem::path dotfiles = temporary_.path() / "dotfiles";
  std::filesystem::create_directories(dotfiles);
  // The Vault works in the other folder, so the state lies there and the workspace holds just the
  // link to it.
  Vault(dotfiles).save(saved);
  std::filesystem::create_directories(root_);
  std::filesystem::create_symlink(dotfiles / "state.json", statePath());
  {
    AppModel& model = makeModel();
    model.bootstrap();
    EXPECT_EQ(model.error(), std::nullopt);
    EXPECT_TRUE(model.workspaceLoaded());
    EXPECT_EQ(model.state().library, saved.library);
    destroyModel(model);
  }

  // A folder in the state's place: the window says what is there.
  std::filesystem::remove(statePath());
  // The removal before this took away the link, not the file it pointed to, which frees the name
  // for a folder.
  std::filesystem::create_directory(statePath());
  AppModel& refused = makeModel();
  refused.bootstrap();
  EXPECT_EQ(refused.error(),
            "Mervane cannot read its saved state: " + statePath().string() +
                " is a folder, not a regular file. Move it out of the workspace folder, then open "
                "Mervane again.");
  EXPECT_EQ(refused.status(), "Workspace could not be opened");
  EXPECT_FALSE(refused.workspaceLoaded());
}

TEST_F(AppModelStartup, WorkspaceFolderThatCannotBeMadeIsReported) {
  // A plain file stands where a parent folder would be needed, so creating the workspace below it
  // must fail.
  writeText(temporary_.path() / "blocker", "a file");
  AppModelOptions blocked = options();
  blocked.root = temporary_.path() / "blocker" / "Workspace";
  AppModel& model = makeModel(std::move(blocked));
  model.bootstrap();
  ASSERT_TRUE(model.error().has_value());
  // The text comes from the failed file operation, so the test asks only that there is one.
  EXPECT_FALSE(model.error()->empty());
  EXPECT_EQ(model.status(), "Workspace could not be opened");
  EXPECT_FALSE(model.workspaceLoaded());
}

// Stops a load halfway on its worker thread to see the model in between: loading, busy, closed to
// edits and deaf to further calls to open.
TEST_F(AppModelStartup, LoadOnAWorkerKeepsTheWorkspaceClosedUntilItsResultsAreApplied) {
  AppState saved;
  saved.library = libraryOf(3);
  saveState(saved);
  const auto gate = std::make_shared<Gate>();
  // Atomic because the hook below may run on another thread than the check that reads it.
  std::atomic<bool> loadedOnMainThread = false;
  AppModelOptions held = options();
  held.beforeWorkspaceLoad = [gate, &loadedOnMainThread] {
    // Waiting here on the main thread would hang the test, as that same thread has to open the
    // gate. The hook notes the mistake and returns, and the assertion below fails instead.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
      loadedOnMainThread = true;
      return;
    }
    gate->wait(std::stop_token());
  };
  AppModel& model = makeModel(std::move(held));
  SignalLog log(model);

  model.loadWorkspace();
  ASSERT_FALSE(loadedOnMainThread) << "the workspace must not load on the main thread";
  // The load now stands still inside the hook, so the checks that follow cannot race with its end.
  ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
  EXPECT_TRUE(model.workspaceLoading());
  EXPECT_EQ(model.busyDepth(), 1);
  EXPECT_FALSE(model.workspaceLoaded());
  EXPECT_FALSE(model.canSync());
  // An edit during loading is refused with an error. The library is checked after the load to show
  // that the edit was not kept for later.
  model.toggleFavorite({"t-1"});
  EXPECT_EQ(model.error(), "Workspace is not open.");
  // Both ways of opening are tried during the load, and neither may begin a second one.
  model.loadWorkspace();
  model.bootstrap();
  EXPECT_FALSE(AppModelTestPeer::holdsVault(model)) << "no second load starts while one runs";

  gate->open();
  // Loading ends when the results are in the model, so the checks below can read them without
  // waiting any longer.
  ASSERT_TRUE(waitUntil([&] { return !model.workspaceLoading(); }));
  EXPECT_TRUE(model.workspaceLoaded());
  EXPECT_EQ(model.busyDepth(), 0);
  EXPECT_EQ(model.state().library, saved.library);
  EXPECT_NE(model.index().track("t-1"), nullptr);
  EXPECT_FALSE(model.state().library->tracks[0].isFavorite) << "the refused edit changed nothing";
  EXPECT_TRUE(AppModelTestPeer::holdsWorkspaceLock(model));
  // One signal for the start and one for the end. The two ignored calls add none.
  EXPECT_EQ(log.count("workspaceLoadingChanged"), 2);
  waitForIdle(model);
  EXPECT_EQ(probeCalls(), 6);
}

// A load on a worker must end in the same error and status as bootstrap, and must also leave the
// model idle enough to try again.
TEST_F(AppModelStartup, LoadOnAWorkerThatFailsReportsAsStartUpDoes) {
  AppModel& first = makeModel();
  first.bootstrap();
  ASSERT_TRUE(first.workspaceLoaded());
  waitForIdle(first);

  AppModel& second = makeModel();
  second.loadWorkspace();
  ASSERT_TRUE(waitUntil([&] { return !second.workspaceLoading(); }));
  EXPECT_EQ(second.error(), kLockMessage);
  EXPECT_EQ(second.status(), "Workspace could not be opened");
  EXPECT_FALSE(second.workspaceLoaded());
  // The busy count has to come back down after a failure too, or the model would stay busy for
  // good.
  EXPECT_EQ(second.busyDepth(), 0);
  EXPECT_FALSE(AppModelTestPeer::holdsWorkspaceLock(second));
  waitForIdle(second);

  destroyModel(first);
  // The same model tries again now that the lock is free.
  second.loadWorkspace();
  ASSERT_TRUE(waitUntil([&] { return second.workspaceLoaded(); }));
  waitForIdle(second);
}

// Starts from a state file that still holds a secret in plain text and looks at where the secret
// is once the model has opened it.
class AppModelLegacySecret : public AppModelStartup {
 protected:
  // A state written by an older version, with the Google client secret in YouTube Music's settings.
  void writeLegacyState(const std::string& secret) {
    std::filesystem::create_directories(root_);
    // Written as raw text with platform and settings taking turns in one array. The secret goes
    // through the JSON encoder, so a line break in it still gives a valid file.
    writeText(statePath(),
              "{\"platformSettings\":[\"youtubeMusic\",{\"youtubeClientID\":\"client\","
              "\"youtubeClientSecret\":" +
                  JSON::encode(secret, false) + "}],\"schema\":2}");
  }
  // Reads the fixture's keychain directly, not through the model. No value means that nothing was
  // stored.
  std::optional<std::string> storedSecret() const {
    return keychain_->read(kAppKeychainService, kYouTubeOAuthClientSecretKeychainAccount);
  }
};

// After a successful move the secret is in the keychain and in no file of the workspace, while the
// client id beside it stays in the settings.
TEST_F(AppModelLegacySecret, MovesTheSecretIntoTheKeychainAndOutOfTheFile) {
  // The spaces and the line break around the secret must be gone once it is stored.
  writeLegacyState("  s3cret\n");
  const std::string bytesBefore = readFile(statePath());
  AppModel& model = makeModel();
  model.bootstrap();
  EXPECT_EQ(storedSecret(), "s3cret");
  EXPECT_EQ(model.state().settings(MusicPlatform::youtubeMusic).legacyYouTubeClientSecret, std::nullopt);
  EXPECT_EQ(model.state().settings(MusicPlatform::youtubeMusic).youtubeClientID, "client");
  const std::string bytesAfter = readFile(statePath());
  EXPECT_EQ(bytesAfter.find("youtubeClientSecret"), std::string::npos);
  EXPECT_NE(bytesAfter.find("\"client\""), std::string::npos);
  // Shows that the secret was readable in the file before, so its absence afterwards means
  // something.
  EXPECT_NE(bytesBefore.find("s3cret"), std::string::npos);
  // Searches the whole folder, since a copy of the old state would keep the secret in plain text.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(readFile(entry.path()).find("s3cret"), std::string::npos) << entry.path();
    }
  }
  EXPECT_EQ(readFile(root_ / "state.previous.json"), bytesAfter) << "the previous copy is rewritten too";
  EXPECT_THAT(model.mergeNotes(), IsEmpty());
}

// If the keychain refuses, the file holds the one remaining copy of the secret, so it must not be
// rewritten without it.
TEST_F(AppModelLegacySecret, RefusedKeychainKeepsTheSecretAndSaysSo) {
  writeLegacyState("s3cret");
  const std::string bytesBefore = readFile(statePath());
  // From here on, adding an item to the keychain fails with this code.
  keychain_->failAddsWith(-25308);
  AppModel& model = makeModel();
  model.bootstrap();
  EXPECT_TRUE(model.workspaceLoaded());
  EXPECT_EQ(storedSecret(), std::nullopt);
  EXPECT_EQ(model.state().settings(MusicPlatform::youtubeMusic).legacyYouTubeClientSecret, "s3cret");
  EXPECT_EQ(readFile(statePath()), bytesBefore);
  // No previous copy exists, so no save took place at all.
  EXPECT_FALSE(std::filesystem::exists(root_ / "state.previous.json"));
  EXPECT_THAT(model.mergeNotes(), ElementsAre(kSecretNote));
  EXPECT_EQ(model.error(), std::nullopt);
}

// An empty secret counts as none: no keychain item is made and the state is not saved again.
TEST_F(AppModelLegacySecret, EmptySecretLeavesTheFileAndKeychainAlone) {
  writeLegacyState("");
  const std::string bytesBefore = readFile(statePath());
  AppModel& model = makeModel();
  model.bootstrap();
  EXPECT_TRUE(model.workspaceLoaded());
  EXPECT_EQ(readFile(statePath()), bytesBefore);
  EXPECT_FALSE(std::filesystem::exists(root_ / "state.previous.json"));
  EXPECT_EQ(keychain_->itemCount(), 0u);
}

using AppModelPersistState = AppModelStartup;

// Before the workspace is open persistState returns false quietly: it creates no folder and sets
// no error.
TEST_F(AppModelPersistState, WritesNothingBeforeStartUp) {
  AppModel& model = makeModel();
  EXPECT_FALSE(AppModelTestPeer::persistState(model));
  EXPECT_FALSE(std::filesystem::exists(root_));
  EXPECT_EQ(model.error(), std::nullopt);
}

// setState changes the model in memory, and persistState then brings that state to disk.
TEST_F(AppModelPersistState, SavesTheCurrentStateOnceOpen) {
  AppModel& model = makeModel();
  model.bootstrap();
  AppState changed = model.state();
  changed.library = libraryOf(4);
  changed.durationToleranceSeconds = 3;
  model.setState(changed);
  EXPECT_TRUE(AppModelTestPeer::persistState(model));
  // Reads the file through a separate Vault, so the values come from disk and not from the model.
  const AppState saved = Vault(root_).load();
  EXPECT_EQ(saved.library, changed.library);
  EXPECT_EQ(saved.durationToleranceSeconds, 3);
}

// A failed save is reported, but costs the user neither the edit nor the status line.
TEST_F(AppModelPersistState, UnwritableStateIsReportedAndTheChangesStayInMemory) {
  AppModel& model = makeModel();
  model.bootstrap();
  model.setStatus("Saved settings");
  std::filesystem::remove(statePath());
  // A folder with the name of the state file keeps the save from putting a file there.
  std::filesystem::create_directory(statePath());
  AppState changed = model.state();
  changed.durationToleranceSeconds = 9;
  model.setState(changed);

  EXPECT_FALSE(AppModelTestPeer::persistState(model));
  ASSERT_TRUE(model.error().has_value());
  EXPECT_THAT(*model.error(), StartsWith("Could not save workspace: "));
  // Longer than the prefix alone, so a reason follows it.
  EXPECT_GT(model.error()->size(), std::string("Could not save workspace: ").size());
  EXPECT_EQ(model.status(), "Saved settings");
  EXPECT_EQ(model.state().durationToleranceSeconds, 9);
}

}  // namespace MERVANE_TEST_FILE_ID
