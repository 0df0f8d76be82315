/*
 * Drives the model's sync, wipe and rollback previews, and mode changes in a plan under review,
 * against scripted connectors and a real vault under the test's root. A test first scripts what
 * the connectors answer, then opens the model, because start-up probes them and loads the saved
 * state. Each preview or mode change returns at once and finishes in the background, so a test
 * waits for the model to go idle before it looks at the plan, status line, error, signals and
 * fetch counts. Where the order of two builds matters, a gate holds a connector's read or the
 * computation pool until the test lets it go.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFuture>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "core/model/mervane_error.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/status_log.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace MERVANE_TEST_FILE_ID {

constexpr MusicPlatform kApple = MusicPlatform::appleMusic;
constexpr MusicPlatform kSpotify = MusicPlatform::spotify;
constexpr MusicPlatform kYouTube = MusicPlatform::youtubeMusic;
constexpr MusicPlatform kTidal = MusicPlatform::tidal;
constexpr MusicPlatform kQobuz = MusicPlatform::qobuz;
constexpr MusicPlatform kDeezer = MusicPlatform::deezer;
constexpr PlatformSyncMode kMerge = PlatformSyncMode::merge;
constexpr PlatformSyncMode kOverwrite = PlatformSyncMode::overwrite;

// These texts are compared in full with what the model reports, so a change of wording in the
// model has to be made here too.
constexpr const char* kNeedsBackup = "Create a verified backup first.";
constexpr const char* kEmptyLibrary = "Your working library is empty. Import your Master library first.";
constexpr const char* kNoDestination = "Connect and enable at least one platform in Connections.";

// One fixed capture time for every snapshot, so that two snapshots built from the same arguments
// compare equal. The tests use this to check a stored read against a freshly built one.
const Date kReadAt{std::chrono::seconds{1'765'000'000}};

// The title follows from the ID, so "s1" becomes "Song s1". Artist and duration are the same for
// every song, which leaves ID and title as the only differences between two of them.
PlatformTrackSnapshot serviceSong(std::string nativeID) {
  return PlatformTrackSnapshot{.nativeID = nativeID,
                               .title = "Song " + nativeID,
                               .artist = "Mara Quill",
                               .durationMs = 200000,
                               .inLibrary = true};
}

PlatformSnapshot read(MusicPlatform platform, std::vector<PlatformTrackSnapshot> tracks) {
  return PlatformSnapshot{.platform = platform,
                          .accountID = "acct-" + std::string(rawValue(platform)),
                          .accountName = "Ada",
                          .capturedAt = kReadAt,
                          .tracks = std::move(tracks)};
}

// Matches serviceSong() in artist and duration, but the library uses the IDs "a" and "b", so its
// titles ("Song a", "Song b") are never those of the songs the services hold here.
Track librarySong(std::string id) {
  return Track{
      .id = id, .title = "Song " + id, .artist = "Mara Quill", .durationMs = 200000, .inLibrary = true};
}

// A script that yields the snapshot. With a gate, the fetch waits until the test opens it; without
// one, it answers straight away.
ScriptedConnector::Script<PlatformSnapshot> returning(PlatformSnapshot snapshot,
                                                      std::shared_ptr<Gate> gate = nullptr) {
  return {.value = std::move(snapshot), .failure = nullptr, .gate = std::move(gate)};
}

// A script with no value and an exception in its place. make_exception_ptr stores the error
// without throwing it here, so it surfaces only in the code that runs the fetch.
ScriptedConnector::Script<PlatformSnapshot> failing(const std::string& message) {
  return {.value = std::nullopt, .failure = std::make_exception_ptr(MervaneError(message)), .gate = nullptr};
}

// Each destination of the plan with its mode, in plan order.
std::vector<std::pair<MusicPlatform, PlatformSyncMode>> destinations(const std::optional<SyncPlan>& plan) {
  std::vector<std::pair<MusicPlatform, PlatformSyncMode>> targets;
  // An absent plan gives an empty list, so an expectation on the destinations fails with a
  // readable mismatch instead of reading an empty optional.
  if (plan)
    for (const PlatformSyncPlan& target : plan->targetPlans)
      targets.emplace_back(target.platform, target.mode);
  return targets;
}

class AppModelSyncPlan : public AppModelTest {
 protected:
  // The working library of most tests: two songs.
  static AppState twoSongs() {
    AppState state;
    state.library.edit().tracks = {librarySong("a"), librarySong("b")};
    return state;
  }

  // Makes the platform connected, its reads returning the snapshot; before open(), so that start-up's probe
  // pass finds it connected.
  void connect(MusicPlatform platform, PlatformSnapshot snapshot) {
    // The probe decides whether the platform counts as connected, the fetch what a preview will
    // read. Both stay scripted until replaced, so repeated previews get the same snapshot.
    scripted(platform).scriptProbe(PlatformConnectionState::connected("Ada"));
    scripted(platform).scriptFetch(returning(std::move(snapshot)));
  }

  // A model on a workspace saved with the state and, unless told otherwise, a verified initial backup that
  // holds Apple Music alone; its start-up probes done.
  AppModel& open(AppState state, bool verified = true) {
    // The steps depend on each other: the backup must exist before its ID can go into the state,
    // and the state must be on disk before the model starts and loads it. Callers that need
    // further backups or scripts set them up before this call or before the preview that uses
    // them.
    const Vault vault(root_);
    if (verified) {
      // Holding Apple Music alone lets a test ask this backup for another platform and get the
      // refusal for a missing snapshot.
      const PlatformMap<PlatformSnapshot> backedUp = {{kApple, read(kApple, {serviceSong("b1")})}};
      initialBackupID_ = vault.createBackup(backedUp, state.library, std::nullopt, "Initial").id;
      state.initialBackupID = initialBackupID_;
    }
    vault.save(state);
    AppModel& model = makeModel();
    model.bootstrap();
    // Waiting here keeps the start-up work out of the statuses, signals and busy depth that a test
    // observes afterwards.
    waitForIdle(model);
    // Checks the set-up itself: the model may sync exactly when the saved state names a backup
    // that start-up could verify.
    EXPECT_EQ(model.canSync(), verified);
    return model;
  }

  // Spotify and Tidal connected and enabled, each holding one song.
  AppModel& openWithTwoDestinations() {
    // No master and no platform settings are given, so both platforms are destinations and both
    // are planned in the default mode, merge. Tests that expect merge for Spotify and Tidal rely
    // on this.
    connect(kSpotify, read(kSpotify, {serviceSong("s1")}));
    connect(kTidal, read(kTidal, {serviceSong("t1")}));
    return open(twoSongs());
  }

  // Returns nothing because ASSERT_TRUE can only be used in a void function. When no plan came
  // about, the model's own error is added to the failure message.
  void previewAndWait(AppModel& model) {
    model.prepareSyncPlan();
    waitForIdle(model);
    ASSERT_TRUE(model.syncPlan().has_value()) << model.error().value_or("");
  }

  // Set by open() when it makes the initial backup, and left empty when a test opens the model
  // without one.
  std::string initialBackupID_;
};

// The guards of the sync preview, each refusing before any service is read or any mode chosen.
struct PreviewGuardCase {
  std::string name;
  bool verified = true;
  bool emptyLibrary = false;
  bool busy = false;
  std::optional<MusicPlatform> master;
  std::vector<MusicPlatform> connected;
  // Absent means that the model picks the destinations itself. A list that is present but empty
  // means no destination at all.
  std::optional<std::vector<MusicPlatform>> onlyPlatforms;
  // Absent when the guard is expected to refuse without a word.
  std::optional<std::string> error;
};

// GoogleTest finds this through the namespace of the type and prints the case by name; without it,
// a failure would show the raw bytes of the struct.
void PrintTo(const PreviewGuardCase& guard, std::ostream* out) {
  *out << guard.name;
}

class AppModelSyncPlanGuards : public AppModelSyncPlan,
                               public ::testing::WithParamInterface<PreviewGuardCase> {};

TEST_P(AppModelSyncPlanGuards, RefusesBeforeReadingAnything) {
  const PreviewGuardCase& guard = GetParam();
  for (const MusicPlatform platform : guard.connected)
    connect(platform, read(platform, {serviceSong("x")}));
  AppState state = guard.emptyLibrary ? AppState{} : twoSongs();
  state.masterPlatform = guard.master;
  AppModel& model = open(state, guard.verified);
  // Raised only after start-up is over, and lowered by hand at the end of the test, since no
  // operation of the model stands behind this count and would take it away again.
  if (guard.busy) AppModelTestPeer::setBusyDepth(model, 1);
  const std::string statusBefore = model.status();
  // Created after open(), so that signals sent during start-up are not counted.
  const SignalLog signals(model);

  // A mode is passed on purpose: if the model took over the choice before its guards had run,
  // previewModeOverridesChanged would be sent and the count below would not be zero.
  model.prepareSyncPlan(PlatformMap<PlatformSyncMode>{{kSpotify, kOverwrite}}, guard.onlyPlatforms);
  waitForIdle(model);

  EXPECT_EQ(model.error(), guard.error);
  EXPECT_EQ(model.status(), statusBefore);
  EXPECT_EQ(model.syncPlan(), std::nullopt);
  EXPECT_EQ(signals.count("previewModeOverridesChanged"), 0);
  EXPECT_EQ(signals.count("stateChanged"), 0);
  // Goes through all platforms, not just the connected ones, so a read of one that has no part in
  // the case is noticed as well.
  for (const MusicPlatform platform : kAllMusicPlatforms)
    EXPECT_EQ(scripted(platform).fetchCalls(), 0) << rawValue(platform);
  if (guard.busy) AppModelTestPeer::setBusyDepth(model, 0);
}

const std::vector<MusicPlatform> kNoPlatform;
const std::vector<MusicPlatform> kOnlySpotify{kSpotify};

// The rows also fix the order of the guards. With no verified backup and a busy model the backup
// message still appears, so that check comes before the busy check, which itself is silent. The
// last row has Spotify connected and still reports no destination, because the empty list rules it
// out.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppModelSyncPlanGuards,
    ::testing::Values(
        // name, verified, emptyLibrary, busy, master, connected, onlyPlatforms, error
        PreviewGuardCase{"NoVerifiedBackup", false, false, false, std::nullopt, kOnlySpotify, std::nullopt,
                         kNeedsBackup},
        PreviewGuardCase{"NoVerifiedBackupWhileBusy", false, false, true, std::nullopt, kOnlySpotify,
                         std::nullopt, kNeedsBackup},
        PreviewGuardCase{"BusySaysNothing", true, false, true, std::nullopt, kOnlySpotify, std::nullopt,
                         std::nullopt},
        PreviewGuardCase{"EmptyLibrary", true, true, false, std::nullopt, kOnlySpotify, std::nullopt,
                         kEmptyLibrary},
        PreviewGuardCase{"OnlyTheMasterConnected",
                         true,
                         false,
                         false,
                         kApple,
                         {kApple},
                         std::nullopt,
                         "Connect at least one destination platform besides your Master (Apple Music) in "
                         "Connections."},
        PreviewGuardCase{"NoMasterNothingConnected", true, false, false, std::nullopt, kNoPlatform,
                         std::nullopt, kNoDestination},
        PreviewGuardCase{"EmptyListOfPlatforms", true, false, false, std::nullopt, kOnlySpotify, kNoPlatform,
                         kNoDestination}),
    [](const ::testing::TestParamInfo<PreviewGuardCase>& param) { return param.param.name; });

// Of the five platforms set up here, two become destinations. Apple Music drops out as the master,
// YouTube Music because it still needs setup, and Deezer because it is disabled although
// connected.
TEST_F(AppModelSyncPlan, ReadsEachDestinationInOrderAndPlansItInItsMode) {
  connect(kApple, read(kApple, {serviceSong("m1")}));
  connect(kSpotify, read(kSpotify, {serviceSong("s1")}));
  connect(kTidal, read(kTidal, {serviceSong("t1")}));
  connect(kDeezer, read(kDeezer, {serviceSong("d1")}));
  scripted(kYouTube).scriptProbe(PlatformConnectionState::needsSetup("Sign in."));
  AppState state = twoSongs();
  state.masterPlatform = kApple;
  PlatformSettings tidal;
  // Tidal gets overwrite from its stored settings and Spotify from the call below, so both sources
  // of a mode are covered in one plan.
  tidal.syncMode = kOverwrite;
  state.platformSettings.insert_or_assign(kTidal, tidal);
  PlatformSettings deezer;
  deezer.enabled = false;
  state.platformSettings.insert_or_assign(kDeezer, deezer);
  AppModel& model = open(state);
  const StatusLog statuses(model);

  // Qobuz is not connected, and naming a mode for it must not make it a destination.
  model.prepareSyncPlan(PlatformMap<PlatformSyncMode>{{kSpotify, kOverwrite}, {kQobuz, kMerge}});
  // Checked before any waiting: the busy depth goes up inside the call itself, which is what lets
  // a second call in the same turn be turned away.
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 1) << "busy from the call on";
  waitForIdle(model);

  EXPECT_THAT(destinations(model.syncPlan()),
              ElementsAre(Pair(kSpotify, kOverwrite), Pair(kTidal, kOverwrite)));
  EXPECT_EQ(model.syncPlan()->masterPlatform, kApple);
  // One status for each read, in plan order, then one for the build and one for the finished plan.
  // Platforms that were left out must not appear here.
  EXPECT_THAT(statuses.texts, ElementsAre("Reading current Spotify library for review…",
                                          "Reading current Tidal library for review…", "Building sync plan…",
                                          "Review sync plan"));
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);
  for (const MusicPlatform platform : {kApple, kYouTube, kDeezer})
    EXPECT_EQ(scripted(platform).fetchCalls(), 0) << rawValue(platform);
  EXPECT_EQ(model.state().lastSnapshots.at(kSpotify), read(kSpotify, {serviceSong("s1")}));
  EXPECT_EQ(model.state().lastSnapshots.at(kTidal), read(kTidal, {serviceSong("t1")}));
  EXPECT_EQ(model.state().settings(kSpotify).syncMode, kMerge) << "a chosen mode is not a setting";
  // A second vault reads the state back from disk, so this tells the model's memory apart from
  // what was saved.
  EXPECT_FALSE(Vault(root_).load().lastSnapshots.contains(kSpotify)) << "the reads are not saved";
}

// An explicit list replaces the usual choice of destinations. Deezer has no successful probe,
// Spotify is disabled and Apple Music is the master, yet each is read and planned, in the order of
// the list and not in that of the platforms.
TEST_F(AppModelSyncPlan, PlansTheListedPlatformsAsGivenEvenWhenNotDestinations) {
  connect(kApple, read(kApple, {serviceSong("m1")}));
  connect(kSpotify, read(kSpotify, {serviceSong("s1")}));
  scripted(kDeezer).scriptFetch(returning(read(kDeezer, {})));
  AppState state = twoSongs();
  state.masterPlatform = kApple;
  PlatformSettings spotify;
  spotify.enabled = false;
  state.platformSettings.insert_or_assign(kSpotify, spotify);
  AppModel& model = open(state);

  model.prepareSyncPlan(std::nullopt, std::vector<MusicPlatform>{kDeezer, kSpotify, kApple});
  waitForIdle(model);

  EXPECT_THAT(destinations(model.syncPlan()),
              ElementsAre(Pair(kDeezer, kMerge), Pair(kSpotify, kMerge), Pair(kApple, kMerge)));
  // The third entry is Apple Music, as the list put it last. It keeps its mark as master even
  // though it is now a target.
  EXPECT_TRUE(model.syncPlan()->targetPlans[2].isMaster);
}

// The cases run on one model and build on each other, so the checks after the loop depend on their
// order.
TEST_F(AppModelSyncPlan, FailedPreviewsReportWhyAndKeepThePlanUnderReview) {
  AppModel& model = openWithTwoDestinations();
  previewAndWait(model);
  const SyncPlan reviewed = *model.syncPlan();

  struct FailureCase {
    std::string name;
    std::function<void()> start;
    std::string error;
    std::string status;
  };
  const std::vector<FailureCase> cases = {
      {"second read of a sync preview",
       [&] {
         // Spotify now answers with two songs where the first preview got one. This shows later
         // whether the read that succeeded was kept when the Tidal read after it failed.
         scripted(kSpotify).scriptFetch(returning(read(kSpotify, {serviceSong("s1"), serviceSong("s2")})));
         scripted(kTidal).scriptFetch(failing("Tidal session expired."));
         model.prepareSyncPlan();
       },
       "Could not read Tidal for sync preview: Tidal session expired.", "Preview failed"},
      {"read before a wipe",
       [&] {
         scripted(kSpotify).scriptFetch(failing("Spotify is down."));
         model.prepareWipePlatformPlan(kSpotify);
       },
       "Could not read Spotify before wipe: Spotify is down.", "Wipe preview failed"},
      {"backup without the platform", [&] { model.prepareRollbackPlan(initialBackupID_, kTidal); },
       "Backup " + initialBackupID_ + " does not include a snapshot for Tidal.", "Rollback preview failed"},
  };
  for (const FailureCase& failure : cases) {
    SCOPED_TRACE(failure.name);
    failure.start();
    waitForIdle(model);
    EXPECT_EQ(model.error(), failure.error);
    EXPECT_EQ(model.status(), failure.status);
    // Compared with a copy taken before the loop, so each failure must leave the plan exactly as
    // it was.
    EXPECT_EQ(model.syncPlan(), reviewed);
    EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);
  }
  // The second case fails its Spotify read, so the two songs stored by the first case must also
  // survive a later failure.
  EXPECT_EQ(model.state().lastSnapshots.at(kSpotify), read(kSpotify, {serviceSong("s1"), serviceSong("s2")}))
      << "the read before the failing one is kept";
  // One read in the opening preview and one failing read in the first case make two. A third would
  // mean that the rollback had read Tidal before noticing that the backup lacks it.
  EXPECT_EQ(scripted(kTidal).fetchCalls(), 2) << "the rollback preview reads nothing";
}

// Spotify is the master here, which does not protect it from a wipe. The preview plans it as the
// only target, in overwrite mode, and marks it as master.
TEST_F(AppModelSyncPlan, WipePreviewReadsThePlatformAndPlansClearingIt) {
  connect(kSpotify, read(kSpotify, {serviceSong("s1"), serviceSong("s2")}));
  AppState state = twoSongs();
  state.masterPlatform = kSpotify;
  AppModel& model = open(state);
  const StatusLog statuses(model);

  model.prepareWipePlatformPlan(kSpotify);
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 1);
  waitForIdle(model);

  ASSERT_THAT(destinations(model.syncPlan()), ElementsAre(Pair(kSpotify, kOverwrite)));
  const SyncPlan& plan = *model.syncPlan();
  EXPECT_TRUE(plan.targetPlans[0].isMaster);
  // The count comes from the live read, s1 and s2, and not from the two songs of the working
  // library, which has other IDs.
  EXPECT_EQ(plan.targetPlans[0].wipeExistingTracksCount, 2);
  EXPECT_EQ(plan.libraryFingerprint, "");
  EXPECT_FALSE(plan.isRollback);
  EXPECT_THAT(statuses.texts, ElementsAre("Reading live Spotify library before wipe preview…",
                                          "Review clean-slate wipe plan"));
  EXPECT_EQ(model.state().lastSnapshots.at(kSpotify), read(kSpotify, {serviceSong("s1"), serviceSong("s2")}));
}

// Unlike the sync preview, which reports the missing backup as an error, the wipe preview refuses
// without changing error or status.
TEST_F(AppModelSyncPlan, WipePreviewNeedsTheVerifiedBackupAndSaysNothing) {
  connect(kSpotify, read(kSpotify, {serviceSong("s1")}));
  AppModel& model = open(twoSongs(), false);
  const std::string statusBefore = model.status();

  model.prepareWipePlatformPlan(kSpotify);
  waitForIdle(model);

  EXPECT_EQ(model.syncPlan(), std::nullopt);
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.status(), statusBefore);
  EXPECT_EQ(scripted(kSpotify).fetchCalls(), 0);
}

TEST_F(AppModelSyncPlan, RollbackPreviewWorksWithoutAVerifiedInitialBackup) {
  const PlatformSnapshot saved = read(kSpotify, {serviceSong("s1"), serviceSong("s2")});
  // Made before the model opens and never named in the state as the initial backup, so the model
  // still may not sync, while the rollback is possible.
  const std::string backupID =
      Vault(root_).createBackup({{kSpotify, saved}}, std::nullopt, kSpotify, "Before the trip").id;
  connect(kSpotify, read(kSpotify, {serviceSong("s3")}));
  AppState state = twoSongs();
  state.masterPlatform = kSpotify;
  AppModel& model = open(state, false);
  const StatusLog statuses(model);

  model.prepareRollbackPlan(backupID, kSpotify);
  waitForIdle(model);

  ASSERT_TRUE(model.syncPlan().has_value()) << model.error().value_or("");
  const SyncPlan& plan = *model.syncPlan();
  EXPECT_TRUE(plan.isRollback);
  EXPECT_EQ(plan.rollbackBackupID, backupID);
  ASSERT_EQ(plan.targetPlans.size(), 1u);
  EXPECT_EQ(plan.targetPlans[0].platform, kSpotify);
  EXPECT_TRUE(plan.targetPlans[0].isMaster);
  // The backup holds s1 and s2 and the live account only s3, so both saved songs are missing and
  // have to be added.
  EXPECT_EQ(plan.targetPlans[0].tracksToAddToLibrary.size(), 2u);
  // Making the preview verifies the backup, and the result is remembered under its ID.
  EXPECT_TRUE(model.verifiedBackupIDs().contains(backupID));
  // The snapshot kept is the live read with s3, not the one from the backup.
  EXPECT_EQ(model.state().lastSnapshots.at(kSpotify), read(kSpotify, {serviceSong("s3")}));
  EXPECT_THAT(statuses.texts,
              ElementsAre("Verifying backup and reading current Spotify state…", "Review rollback plan"));

  // A rollback plan's mode cannot be changed.
  const SignalLog signals(model);
  model.updateModeInActivePlan(kMerge, kSpotify);
  waitForIdle(model);
  EXPECT_EQ(model.syncPlan(), plan);
  EXPECT_TRUE(signals.names().empty());
}

TEST_F(AppModelSyncPlan, RollbackPreviewWhoseLiveReadFailsKeepsTheBackupVerified) {
  const std::string backupID = Vault(root_)
                                   .createBackup({{kSpotify, read(kSpotify, {serviceSong("s1")})}},
                                                 std::nullopt, std::nullopt, "Before the trip")
                                   .id;
  // Only the fetch is scripted, without a successful probe, so the rollback goes on to read a
  // platform that is not known to be connected.
  scripted(kSpotify).scriptFetch(failing("Spotify is down."));
  AppModel& model = open(twoSongs());

  model.prepareRollbackPlan(backupID, kSpotify);
  waitForIdle(model);

  // The connector's message appears as it is, without the "Could not read" opening that sync and
  // wipe previews add.
  EXPECT_EQ(model.error(), "Spotify is down.");
  EXPECT_EQ(model.status(), "Rollback preview failed");
  EXPECT_EQ(model.syncPlan(), std::nullopt);
  // The outcome of the verification does not depend on the live read: the ID stays recorded
  // although no plan was built.
  EXPECT_TRUE(model.verifiedBackupIDs().contains(backupID));
}

TEST_F(AppModelSyncPlan, ModeChangeRebuildsFromTheStoredReadsWithThatDestinationAloneChanged) {
  AppModel& model = openWithTwoDestinations();
  previewAndWait(model);
  // What the services hold now is not looked at again.
  scripted(kTidal).scriptFetch(failing("not to be read"));

  model.updateModeInActivePlan(kOverwrite, kTidal);
  waitForIdle(model);

  EXPECT_THAT(destinations(model.syncPlan()), ElementsAre(Pair(kSpotify, kMerge), Pair(kTidal, kOverwrite)));
  // Tidal held one song, t1, when the preview read it. The failing script shows that this number
  // cannot come from a new read.
  EXPECT_EQ(model.syncPlan()->targetPlans[1].wipeExistingTracksCount, 1) << "from the stored read";
  EXPECT_EQ(scripted(kSpotify).fetchCalls(), 1);
  EXPECT_EQ(scripted(kTidal).fetchCalls(), 1);
  // The choice belongs to the plan under review only; the stored setting of the platform stays on
  // merge.
  EXPECT_EQ(model.state().settings(kTidal).syncMode, kMerge);
  EXPECT_EQ(model.status(), "Review sync plan");
  EXPECT_EQ(model.error(), std::nullopt);

  // A platform outside the plan only has its choice recorded.
  model.updateModeInActivePlan(kOverwrite, kDeezer);
  waitForIdle(model);
  EXPECT_THAT(destinations(model.syncPlan()), ElementsAre(Pair(kSpotify, kMerge), Pair(kTidal, kOverwrite)));

  // A new preview starts again from the stored modes.
  scripted(kTidal).scriptFetch(returning(read(kTidal, {serviceSong("t1")})));
  // Called without modes, so the earlier overwrite for Tidal is forgotten and it is planned as
  // merge again.
  model.prepareSyncPlan();
  waitForIdle(model);
  EXPECT_THAT(destinations(model.syncPlan()), ElementsAre(Pair(kSpotify, kMerge), Pair(kTidal, kMerge)));
}

TEST_F(AppModelSyncPlan, ModeChangeWithoutAPlanDoesNothing) {
  AppModel& model = openWithTwoDestinations();
  const SignalLog signals(model);

  model.updateModeInActivePlan(kOverwrite, kTidal);
  waitForIdle(model);

  EXPECT_TRUE(signals.names().empty());
  EXPECT_EQ(model.syncPlan(), std::nullopt);
}

// The first call marks the model busy before it returns, so the second one, made before the event
// loop runs, is dropped, even when it asks for another kind of plan.
TEST_F(AppModelSyncPlan, TwoEntriesInOneTurnBuildOnePlan) {
  const std::string backupID = Vault(root_)
                                   .createBackup({{kSpotify, read(kSpotify, {serviceSong("s1")})}},
                                                 std::nullopt, std::nullopt, "Before the trip")
                                   .id;
  AppModel& model = openWithTwoDestinations();

  struct EntryPair {
    std::string name;
    std::function<void()> first;
    std::function<void()> second;
  };
  const std::vector<EntryPair> pairs = {
      {"two sync previews", [&] { model.prepareSyncPlan(); }, [&] { model.prepareSyncPlan(); }},
      {"two wipe previews", [&] { model.prepareWipePlatformPlan(kSpotify); },
       [&] { model.prepareWipePlatformPlan(kSpotify); }},
      {"two rollback previews", [&] { model.prepareRollbackPlan(backupID, kSpotify); },
       [&] { model.prepareRollbackPlan(backupID, kSpotify); }},
      {"a sync preview, then a wipe preview", [&] { model.prepareSyncPlan(); },
       [&] { model.prepareWipePlatformPlan(kSpotify); }},
  };
  for (const EntryPair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    // The fetch counter runs on through all pairs, so each pair is measured from its own start. A
    // second entry that got through would add two reads.
    const int readsBefore = scripted(kSpotify).fetchCalls();
    const SignalLog signals(model);
    pair.first();
    pair.second();
    waitForIdle(model);
    EXPECT_EQ(scripted(kSpotify).fetchCalls(), readsBefore + 1);
    EXPECT_EQ(signals.count("syncPlanChanged"), 1);
    EXPECT_EQ(model.error(), std::nullopt);
  }
}

// A review dismissed gives the status line back what it said before it was asked for; a review rebuilt
// under the sheet (a mode changed) does not make its own status the one given back.
TEST_F(AppModelSyncPlan, DismissingAReviewGivesTheStatusBackWhatItSaidBefore) {
  const std::string backupID = Vault(root_)
                                   .createBackup({{kSpotify, read(kSpotify, {serviceSong("s1")})}},
                                                 std::nullopt, std::nullopt, "Before the trip")
                                   .id;
  AppModel& model = openWithTwoDestinations();
  struct Review {
    std::string name;
    std::function<void()> ask;
    std::string shown;
  };
  const std::vector<Review> reviews = {
      {"sync", [&] { model.prepareSyncPlan(); }, "Review sync plan"},
      {"wipe", [&] { model.prepareWipePlatformPlan(kSpotify); }, "Review clean-slate wipe plan"},
      {"rollback", [&] { model.prepareRollbackPlan(backupID, kSpotify); }, "Review rollback plan"},
  };
  for (const Review& review : reviews) {
    SCOPED_TRACE(review.name);
    // A text that no preview produces, so that finding it again after the dismissal proves it was
    // given back.
    model.setStatus("Imported Spotify");
    review.ask();
    waitForIdle(model);
    ASSERT_TRUE(model.syncPlan().has_value()) << model.error().value_or("");
    EXPECT_EQ(model.status(), review.shown);
    // Only the sync review goes through a rebuild. If the rebuild took the current status as the
    // one to restore, dismissing would bring back "Review sync plan".
    if (review.name == "sync") {
      model.updateModeInActivePlan(kOverwrite, kSpotify);
      waitForIdle(model);
      EXPECT_EQ(model.status(), review.shown);
    }
    model.dismissSyncPlan();
    EXPECT_EQ(model.syncPlan(), std::nullopt);
    EXPECT_EQ(model.status(), "Imported Spotify");
  }

  // Something said since the plan was shown stays.
  model.setStatus("Imported Spotify");
  model.prepareSyncPlan();
  waitForIdle(model);
  // The status no longer shows the text of the review, so the dismissal has nothing to take back
  // and must leave it alone.
  model.setStatus("Exported library to Library.json");
  model.dismissSyncPlan();
  EXPECT_EQ(model.status(), "Exported library to Library.json");
}

TEST_F(AppModelSyncPlan, AnOlderBuildEndingLastDoesNotReplaceANewerPlan) {
  AppModel& model = openWithTwoDestinations();
  previewAndWait(model);

  // A new preview waits on its first read while a mode change in the plan under review builds and ends.
  const auto gate = std::make_shared<Gate>();
  // Two songs instead of one, so the plan of the held preview would differ from the one under
  // review if it were stored.
  scripted(kSpotify).scriptFetch(returning(read(kSpotify, {serviceSong("s1"), serviceSong("s2")}), gate));
  model.prepareSyncPlan();
  // The preview must have reached its read before the mode changes. Otherwise the two could start
  // in the other order and the preview would no longer be the older build.
  ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
  model.updateModeInActivePlan(kOverwrite, kTidal);
  // Waiting for idle would not end here, since the gated preview is still running. Its reading
  // text has replaced the review status, so the return of that status marks the end of the mode
  // change.
  ASSERT_TRUE(waitUntil([&] { return model.status() == "Review sync plan"; }));
  const SyncPlan newest = *model.syncPlan();
  EXPECT_THAT(destinations(newest), ElementsAre(Pair(kSpotify, kMerge), Pair(kTidal, kOverwrite)));

  const SignalLog signals(model);
  gate->open();
  waitForIdle(model);

  EXPECT_EQ(model.syncPlan(), newest);
  EXPECT_EQ(model.status(), "Review sync plan");
  // The overtaken preview has to end without any trace: it stores no plan and does not touch the
  // status line, though it still gives up its share of the busy depth.
  EXPECT_EQ(signals.count("syncPlanChanged"), 0);
  EXPECT_EQ(signals.count("statusChanged"), 0);
  EXPECT_EQ(scripted(kTidal).fetchCalls(), 1) << "the overtaken preview reads no further";
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);

  // Two mode changes started together: the later choice is the one shown, whichever build ends first.
  model.updateModeInActivePlan(kOverwrite, kSpotify);
  model.updateModeInActivePlan(kMerge, kSpotify);
  waitForIdle(model);
  // Tidal stays on overwrite because mode changes add up within one plan, and only the choice for
  // the same platform is replaced.
  EXPECT_THAT(destinations(model.syncPlan()), ElementsAre(Pair(kSpotify, kMerge), Pair(kTidal, kOverwrite)));
}

// Clearing the plan under review (its Cancel) drops every rebuild still under way, and the next preview is
// shown as usual.
TEST_F(AppModelSyncPlan, AClearedPlanStaysClearedWhateverRebuildsWereUnderWay) {
  AppModel& model = openWithTwoDestinations();
  previewAndWait(model);

  // The only computation thread is held, so both rebuilds wait in the queue.
  const auto gate = std::make_shared<Gate>();
  pools_->cpu().setMaxThreadCount(1);
  // The task captures the gate by value, so the gate lives as long as the task waits on it.
  QFuture<void> held = QtConcurrent::run(&pools_->cpu(), [gate] { gate->wait({}); });
  // The task must occupy the thread before the rebuilds are queued, or one of them could run
  // before the plan is cleared.
  ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
  model.updateModeInActivePlan(kOverwrite, kTidal);
  model.updateModeInActivePlan(kOverwrite, kSpotify);
  model.setSyncPlan(std::nullopt);
  // Begins after the clearing, whose own change signal would otherwise be counted.
  const SignalLog signals(model);
  gate->open();
  held.waitForFinished();
  waitForIdle(model);

  EXPECT_EQ(model.syncPlan(), std::nullopt);
  EXPECT_EQ(signals.count("syncPlanChanged"), 0);
  EXPECT_EQ(signals.count("statusChanged"), 0);
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);

  previewAndWait(model);
  // Both are back on merge: the two overwrite choices went away with the cleared plan.
  EXPECT_THAT(destinations(model.syncPlan()), ElementsAre(Pair(kSpotify, kMerge), Pair(kTidal, kMerge)));
  EXPECT_EQ(model.status(), "Review sync plan");
}

// A build under way when a sync run starts stores no plan, whether it ends during the run or after it.
struct BuildAcrossRunCase {
  std::string name;
  bool modeChange = false;  // else a sync preview
  bool runOverFirst = false;
};

void PrintTo(const BuildAcrossRunCase& build, std::ostream* out) {
  *out << build.name;
}

class AppModelSyncPlanAcrossRun : public AppModelSyncPlan,
                                  public ::testing::WithParamInterface<BuildAcrossRunCase> {};

TEST_P(AppModelSyncPlanAcrossRun, StoresNoPlan) {
  const BuildAcrossRunCase& build = GetParam();
  AppModel& model = openWithTwoDestinations();
  previewAndWait(model);
  const SyncPlan reviewed = *model.syncPlan();

  const auto gate = std::make_shared<Gate>();
  // Stays a default future in the preview cases. Such a future counts as finished, so the wait at
  // the end of the test returns at once.
  QFuture<void> held;
  if (build.modeChange) {
    // The only computation thread is held, so the rebuild waits in the queue.
    pools_->cpu().setMaxThreadCount(1);
    held = QtConcurrent::run(&pools_->cpu(), [gate] { gate->wait({}); });
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
    model.updateModeInActivePlan(kOverwrite, kTidal);
  } else {
    // A preview is held in its read and a mode change in the pool's queue, because a mode change
    // reads no service and a gate on a connector would not stop it.
    scripted(kSpotify).scriptFetch(returning(read(kSpotify, {serviceSong("s1")}), gate));
    model.prepareSyncPlan();
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
  }
  // Setting the flag is all that this test needs of a run; no connector is written to. It comes
  // after the build has started and before the gate opens.
  model.setIsSyncing(true);
  if (build.runOverFirst) model.setIsSyncing(false);
  const SignalLog signals(model);
  gate->open();
  waitForIdle(model);

  // The plan from before the run must remain, neither replaced by the late build nor cleared.
  EXPECT_EQ(model.syncPlan(), reviewed);
  EXPECT_EQ(signals.count("syncPlanChanged"), 0);
  EXPECT_EQ(signals.count("statusChanged"), 0);
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);
  // Ends the run in the cases where it was still on; where it was already over, the flag is just
  // set to false again.
  model.setIsSyncing(false);
  held.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(Cases, AppModelSyncPlanAcrossRun,
                         // name, modeChange, runOverFirst
                         ::testing::Values(BuildAcrossRunCase{"PreviewEndingDuringTheRun", false, false},
                                           BuildAcrossRunCase{"PreviewEndingAfterTheRun", false, true},
                                           BuildAcrossRunCase{"ModeChangeEndingDuringTheRun", true, false},
                                           BuildAcrossRunCase{"ModeChangeEndingAfterTheRun", true, true}),
                         [](const ::testing::TestParamInfo<BuildAcrossRunCase>& param) {
                           return param.param.name;
                         });

// Nothing is scripted or backed up here: the demo workspace must bring its own library and
// permission to sync, which the two assertions check before the previews depend on them.
TEST_F(AppModelSyncPlan, DemoPreviewsReadTheSimulatedAccounts) {
  AppModel& model = makeModel(options(true));
  model.bootstrap();
  waitForIdle(model);
  ASSERT_TRUE(model.canSync());
  ASSERT_FALSE(model.state().library->isEmpty());
  std::vector<std::pair<MusicPlatform, PlatformSyncMode>> expected;
  for (const MusicPlatform platform : kAllMusicPlatforms)
    if (model.state().masterPlatform != platform) expected.emplace_back(platform, kMerge);

  model.prepareSyncPlan();
  waitForIdle(model);
  EXPECT_EQ(destinations(model.syncPlan()), expected);
  EXPECT_EQ(model.status(), "Review sync plan");

  model.updateModeInActivePlan(kOverwrite, expected.front().first);
  waitForIdle(model);
  expected.front().second = kOverwrite;
  EXPECT_EQ(destinations(model.syncPlan()), expected);

  model.prepareWipePlatformPlan(kApple);
  waitForIdle(model);
  ASSERT_THAT(destinations(model.syncPlan()), ElementsAre(Pair(kApple, kOverwrite)));
  EXPECT_GT(model.syncPlan()->targetPlans[0].wipeExistingTracksCount, 0);
  // Compared with the state instead of a fixed value, so the test does not depend on which
  // platform the demo uses as its master.
  EXPECT_EQ(model.syncPlan()->targetPlans[0].isMaster, model.state().masterPlatform == kApple);
  EXPECT_EQ(model.error(), std::nullopt);
  for (const MusicPlatform platform : kAllMusicPlatforms)
    EXPECT_EQ(scripted(platform).fetchCalls(), 0) << "Demo mode reads no real connector";
}

}  // namespace MERVANE_TEST_FILE_ID
