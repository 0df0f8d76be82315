/*
 * Exercises the nine settings operations of AppModel against a real workspace folder and the
 * fixture's keychain. Most tests change a setting through the model and then load the vault again,
 * so they check what reached the disk and not just the state in memory. Others hold the model
 * busy, syncing or without a workspace and run the shared list from allNine to see which
 * operations are refused. One test drives a whole import, sync and drift check with extreme
 * tolerances.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "core/model/json.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;

namespace MERVANE_TEST_FILE_ID {

// AppState has no equality of its own; its saved form tells every field.
std::string encoded(const AppState& state) {
  return JSON::encode(state, false);
}

class AppModelSettings : public AppModelTest {
 protected:
  // Waiting for idle matters: a guarded setter called while the opening work still runs would
  // return without doing anything, and the test would fail for the wrong reason.
  AppModel& openModel() {
    AppModel& model = openWorkspace(libraryOf(1));
    waitForIdle(model);
    return model;
  }
  // A new Vault reads the folder each time, so a setter that forgot to save would show up here
  // even though the model's own state looks right.
  AppState savedState() const { return Vault(root_).load(); }

  // The nine operations, each with arguments that change something on a fresh workspace.
  static std::vector<std::pair<std::string, std::function<void(AppModel&)>>> allNine() {
    // The names are more than labels: the guard test uses them to skip the operations that may run
    // during other work, so a renamed or added entry has to fit that filter.
    return {
        {"setMasterPlatform", [](AppModel& m) { m.setMasterPlatform(MusicPlatform::spotify); }},
        {"setSyncMode",
         [](AppModel& m) { m.setSyncMode(PlatformSyncMode::overwrite, MusicPlatform::deezer); }},
        {"setPlatformEnabled", [](AppModel& m) { m.setPlatformEnabled(false, MusicPlatform::tidal); }},
        {"setConflictPolicy", [](AppModel& m) { m.setConflictPolicy(ConflictPolicy::ask); }},
        {"setSyncScope", [](AppModel& m) { m.setSyncScope(SyncScope{.playlists = true}); }},
        {"setDurationTolerance", [](AppModel& m) { m.setDurationTolerance(9); }},
        {"updateSpotifyClientID", [](AppModel& m) { m.updateSpotifyClientID("client"); }},
        {"updateYouTubeConfig",
         [](AppModel& m) { m.updateYouTubeConfig(YouTubeAuthMode::oauth, "google-client", "secret"); }},
        {"updateAppleMusicWebAPI", [](AppModel& m) { m.updateAppleMusicWebAPI(true, "GB"); }},
    };
  }
};

TEST_F(AppModelSettings, DurationToleranceIsClampedAndSavedEvenWhileBusyOrSyncing) {
  AppModel& model = openModel();
  // The pairs walk both limits from either side: 1 rises to 2, 2 stays, 20 stays and 21 drops to
  // 20.
  const struct {
    std::int64_t given;
    std::int64_t stored;
  } cases[] = {{0, 2}, {1, 2}, {-7, 2}, {2, 2}, {13, 13}, {20, 20}, {21, 20}, {1000, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    model.setDurationTolerance(c.given);
    EXPECT_EQ(model.state().durationToleranceSeconds, c.stored);
    EXPECT_EQ(savedState().durationToleranceSeconds, c.stored);
  }
  // Both blockers are on at once, the state in which the guarded setters refuse.
  model.setIsSyncing(true);
  AppModelTestPeer::setBusyDepth(model, 1);
  model.setDurationTolerance(21);
  EXPECT_EQ(savedState().durationToleranceSeconds, 20);
  // The loop ended with 20 on disk, so 21 alone could not show a new save; going down to 2 does.
  model.setDurationTolerance(0);
  EXPECT_EQ(savedState().durationToleranceSeconds, 2);
}

// A state made in memory can hold any tolerance: every matcher built from it gets a tolerance that fits
// (the sanitizer build fails on an overflow).
TEST_F(AppModelSettings, AnyToleranceInMemoryReachesEveryMatcherWithoutOverflow) {
  AppModel& model = makeModel(options(true));
  model.bootstrap();
  waitForIdle(model);
  ASSERT_TRUE(model.workspaceLoaded()) << model.error().value_or("");
  for (const std::int64_t seconds :
       {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(seconds);
    AppState state = model.state();
    // The setter would clamp these values, so the whole state is replaced through setState to get
    // them past it.
    state.durationToleranceSeconds = seconds;
    model.setState(std::move(state));
    // Import, plan, sync and drift check each build on the result of the step before, hence the
    // wait after each one.
    model.importLibraries();
    waitForIdle(model);
    model.prepareSyncPlan();
    waitForIdle(model);
    ASSERT_TRUE(model.syncPlan());
    model.executeActiveSyncPlan();
    // The sync has its own flag, so the test waits for that to drop before waiting for the
    // remaining work.
    ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
    waitForIdle(model);
    model.checkDriftNow(false);
    waitForIdle(model);
    // An error from any of the steps would surface here; the report checks then show that the sync
    // and the drift check really finished.
    EXPECT_EQ(model.error(), std::nullopt);
    ASSERT_TRUE(model.lastSyncReport());
    EXPECT_TRUE(model.driftReport());
  }
}

TEST_F(AppModelSettings, GuardedSettingsChangeNothingWhileBusyOrSyncing) {
  // Each blocker is tried alone, since either one must be enough to lock the settings.
  const std::vector<std::function<void(AppModel&)>> blockers = {
      [](AppModel& m) { AppModelTestPeer::setBusyDepth(m, 1); },
      [](AppModel& m) { m.setIsSyncing(true); },
  };
  for (std::size_t b = 0; b < blockers.size(); ++b) {
    AppModel& model = openModel();
    blockers[b](model);
    // The baselines are taken after the blocker is set, so the comparison covers only what the
    // operations do.
    const std::string before = encoded(model.state());
    const std::string saved = encoded(savedState());
    for (const auto& [name, run] : allNine()) {
      // This leaves the five guarded operations: Master, sync mode, enabled switch, conflict
      // policy and sync scope.
      if (name == "setDurationTolerance" || name.starts_with("update")) continue;
      SCOPED_TRACE(name + (b == 0 ? " while busy" : " while syncing"));
      run(model);
      EXPECT_EQ(encoded(model.state()), before);
      EXPECT_EQ(encoded(savedState()), saved);
      // Even the operations that normally set a status must stay quiet when refused.
      EXPECT_EQ(model.status(), "Ready");
    }
    // The configuration fields are not guarded against running work.
    model.updateSpotifyClientID(" id ");
    EXPECT_EQ(savedState().settings(MusicPlatform::spotify).spotifyClientID, "id");
    // The next round opens the workspace again, so this model and its blocker have to go first.
    destroyModel(model);
  }
}

TEST_F(AppModelSettings, WithoutAWorkspaceNoneOfTheNineTouchesStateKeychainOrStatus) {
  AppModel& model = makeModel();
  // The secret is planted through the connector because updateYouTubeConfig does nothing without a
  // workspace. If the guard came after the keychain write, "secret" would replace "kept".
  model.youtubeConnector().saveClientSecret("kept");
  const std::string before = encoded(model.state());
  for (const auto& [name, run] : allNine()) {
    SCOPED_TRACE(name);
    run(model);
    EXPECT_EQ(encoded(model.state()), before);
    EXPECT_EQ(model.status(), "Ready");
  }
  EXPECT_EQ(model.youtubeConnector().storedClientSecret(), "kept");
  // A save would have to create the workspace folder, so its absence shows that none was
  // attempted.
  EXPECT_FALSE(std::filesystem::exists(root_));
}

TEST_F(AppModelSettings, MakingAPlatformMasterForcesMergeOnItAlone) {
  AppModel& model = openModel();
  // Starting from overwrite makes the forced merge visible; a platform already on merge would
  // prove nothing.
  model.setSyncMode(PlatformSyncMode::overwrite, MusicPlatform::youtubeMusic);
  EXPECT_EQ(model.status(), "YouTube Music set to Wipe & Overwrite");
  model.setMasterPlatform(MusicPlatform::youtubeMusic);
  EXPECT_EQ(model.state().settings(MusicPlatform::youtubeMusic).syncMode, PlatformSyncMode::merge);

  // The Master's mode can still be set directly.
  model.setSyncMode(PlatformSyncMode::overwrite, MusicPlatform::youtubeMusic);
  // Spotify is set to overwrite and switched off before it becomes the Master, so the test can
  // tell the forced mode from the switch, which must be left as it was.
  model.setSyncMode(PlatformSyncMode::overwrite, MusicPlatform::spotify);
  EXPECT_EQ(model.status(), "Spotify set to Wipe & Overwrite");
  model.setPlatformEnabled(false, MusicPlatform::spotify);

  model.setMasterPlatform(MusicPlatform::spotify);
  EXPECT_EQ(model.status(), "Spotify set as Master library");
  const AppState saved = savedState();
  EXPECT_EQ(saved.masterPlatform, MusicPlatform::spotify);
  EXPECT_EQ(saved.settings(MusicPlatform::spotify).syncMode, PlatformSyncMode::merge);
  EXPECT_FALSE(saved.settings(MusicPlatform::spotify).enabled) << "the new Master's switch stays";
  EXPECT_EQ(saved.settings(MusicPlatform::youtubeMusic).syncMode, PlatformSyncMode::overwrite)
      << "the former Master keeps its mode";

  // Clearing the Master must not touch any platform's settings, so the whole map is compared.
  const auto settingsBefore = model.state().platformSettings;
  model.setMasterPlatform(std::nullopt);
  EXPECT_EQ(model.status(), "Master library cleared (manual conflict mode)");
  EXPECT_EQ(savedState().masterPlatform, std::nullopt);
  EXPECT_EQ(model.state().platformSettings, settingsBefore);

  // A platform without stored settings gets the full default record.
  AppState withoutQobuz = model.state();
  // With the Qobuz entry gone, the setter has to start from a default record. The result equals an
  // untouched PlatformSettings, which also shows that merge is the default mode.
  withoutQobuz.platformSettings.erase(MusicPlatform::qobuz);
  model.setState(withoutQobuz);
  model.setMasterPlatform(MusicPlatform::qobuz);
  EXPECT_EQ(savedState().platformSettings.at(MusicPlatform::qobuz), PlatformSettings{});
  // Together with the overwrite messages above, this covers the status wording of both modes.
  model.setSyncMode(PlatformSyncMode::merge, MusicPlatform::youtubeMusic);
  EXPECT_EQ(model.status(), "YouTube Music set to Merge & Update");
}

TEST_F(AppModelSettings, RulesScopeAndSwitchesAreStoredAsPassed) {
  AppModel& model = openModel();
  model.setConflictPolicy(ConflictPolicy::preferLocal);
  // The scope's three fields are spelled out with mixed values, so a swapped or dropped one would
  // show.
  model.setSyncScope(SyncScope{.libraryTracks = false, .playlists = true, .favorites = false});
  model.setPlatformEnabled(false, MusicPlatform::deezer);
  const AppState saved = savedState();
  EXPECT_EQ(saved.conflictPolicy, ConflictPolicy::preferLocal);
  EXPECT_EQ(saved.syncScope, (SyncScope{.libraryTracks = false, .playlists = true, .favorites = false}));
  EXPECT_FALSE(saved.settings(MusicPlatform::deezer).enabled);
  EXPECT_EQ(model.status(), "Ready") << "these three report nothing";
}

TEST_F(AppModelSettings, ClientIdsAndStorefrontsAreTrimmedAndTheSecretGoesToTheKeychain) {
  AppModel& model = openModel();
  model.updateSpotifyClientID(" \t spotify-id \n");
  EXPECT_EQ(savedState().settings(MusicPlatform::spotify).spotifyClientID, "spotify-id");

  // The rows cover trimming, lower case and blank input; whitespace alone is stored as an empty
  // storefront, not refused.
  const struct {
    std::string given;
    std::string stored;
  } storefronts[] = {{"  GB ", "gb"}, {"", ""}, {" \n ", ""}, {"De", "de"}};
  for (const auto& c : storefronts) {
    SCOPED_TRACE(c.given);
    model.updateAppleMusicWebAPI(true, c.given);
    const PlatformSettings apple = savedState().settings(MusicPlatform::appleMusic);
    EXPECT_EQ(apple.appleMusicStorefront, c.stored);
    EXPECT_TRUE(apple.appleMusicUseWebAPI);
  }

  model.updateYouTubeConfig(YouTubeAuthMode::oauth, "  google-id\n", " the-secret ");
  const AppState saved = savedState();
  EXPECT_EQ(saved.settings(MusicPlatform::youtubeMusic).youtubeAuthMode, YouTubeAuthMode::oauth);
  EXPECT_EQ(saved.settings(MusicPlatform::youtubeMusic).youtubeClientID, "google-id");
  EXPECT_EQ(model.youtubeConnector().storedClientSecret(), "the-secret");
  // The secret must live in the keychain alone, so the raw state file is searched for it.
  EXPECT_EQ(readFile(root_ / "state.json").find("the-secret"), std::string::npos);

  // A blank secret removes the stored one, and since the keychain accepts that, the new mode is
  // saved as well.
  model.updateYouTubeConfig(YouTubeAuthMode::webSession, "google-id", "  ");
  EXPECT_EQ(model.youtubeConnector().storedClientSecret(), "");
  EXPECT_EQ(savedState().settings(MusicPlatform::youtubeMusic).youtubeAuthMode, YouTubeAuthMode::webSession);

  // A keychain that refuses the secret is reported as a failed save; mode and client id are saved all the
  // same.
  const KeychainResult refusal(kKeychainFailed, "Cannot create an item in this collection");
  // Adding and updating both fail, so the save is refused whichever of the two it uses.
  keychain_->failAddsWith(refusal);
  keychain_->failUpdatesWith(refusal);
  model.updateYouTubeConfig(YouTubeAuthMode::oauth, "other-id", "refused");
  // The refused secret was not blank, so storeYouTubeConfig goes on to save the other fields
  // before the error is shown. A refused removal would have returned earlier.
  EXPECT_EQ(savedState().settings(MusicPlatform::youtubeMusic).youtubeClientID, "other-id");
  // Still empty from the blank save above: the refused text was not stored.
  EXPECT_EQ(model.youtubeConnector().storedClientSecret(), "");
  EXPECT_EQ(model.error(),
            "Could not update credentials in the system keyring (Cannot create an item in this collection).");
}

}  // namespace MERVANE_TEST_FILE_ID
