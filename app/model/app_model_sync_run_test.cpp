/*
 * Runs whole syncs of AppModel against scripted connectors and a vault on disk, then checks the
 * report, library, match cache, snapshots, signals and saved state they leave. The fixture's
 * helpers script what a platform's read and apply yield, build a plan fingerprinted against the
 * model's library, and start it by setting the plan and calling executeActiveSyncPlan. Tests that
 * act in the middle of a run hold a read or an apply on a gate, wait until it is held, and edit,
 * cancel or script the next read before opening it. Markers such as the snapshot account IDs
 * "before" and "after-apply" tell which call produced a value. A derived fixture repeats the run
 * with Demo's simulated services, where the stores themselves can be read back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QUndoStack>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "core/engine/merge_engine.h"
#include "core/engine/track_matcher.h"
#include "core/model/mervane_error.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/broken_revision_folder.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

constexpr MusicPlatform kSpotify = MusicPlatform::spotify;
constexpr MusicPlatform kTidal = MusicPlatform::tidal;
constexpr MusicPlatform kDeezer = MusicPlatform::deezer;

// Spelled out a second time because the run keeps its copy in an unnamed namespace. Both copies
// have to change together, or the comparisons with model.error() fail. The same goes for the
// backup text below.
const std::string kLibraryChanged =
    "Your working library changed while the preview was open. Close and re-open Review Sync to refresh the "
    "plan.";
const std::string kBackupFailed = "Safety backup failed. Sync was aborted before changing any platform.";

// Everything but the platform and the ID is fixed, so two references built from the same arguments
// compare equal. Tests rely on this to build the expected library separately from the scripted
// results.
PlatformTrackRef refOn(MusicPlatform platform, std::string nativeID) {
  return PlatformTrackRef{.platform = platform,
                          .nativeID = std::move(nativeID),
                          .title = "Song",
                          .artist = "Artist",
                          .durationMs = 200000,
                          .confidence = MatchConfidence::high};
}

// A successful result that resolved song "t-0" on the platform and added `added` songs.
PlatformSyncExecutionResult resultFor(MusicPlatform platform, std::int64_t added, std::int64_t wiped = 0) {
  // The succeeded flag is left at the type's default, so a change of that default would turn these
  // results into failures.
  PlatformSyncExecutionResult result{.platform = platform, .wipedTracks = wiped, .addedToLibrary = added};
  // The native ID is derived from the platform: for Spotify, song "t-0" resolves to "spotify-0"
  // and playlist "pl-all" to "spotify-pl". Assertions on the library after a run spell out these
  // derived IDs.
  result.updatedRefs.emplace("t-0", refOn(platform, std::string(rawValue(platform)) + "-0"));
  result.updatedPlaylistIDs.emplace("pl-all", std::string(rawValue(platform)) + "-pl");
  // The account ID marks where a stored snapshot came from: "after-apply" can only be the one
  // carried by a result, while reads are scripted with markers such as "before" or
  // "after-failure".
  result.refreshedSnapshot = snapshotOf(platform, "after-apply", 1);
  return result;
}

// What the report keeps of a result the run has folded back: its counts and texts, none of the ids it
// resolved and no snapshot.
PlatformSyncExecutionResult reported(PlatformSyncExecutionResult result) {
  // Mirrors what the run strips before it files a result. A field that the run starts or stops
  // clearing must be treated the same way here, or the comparisons of whole results fail.
  result.updatedRefs.clear();
  result.updatedPlaylistIDs.clear();
  result.removedNativeTrackIDs.clear();
  result.refreshedSnapshot.reset();
  return result;
}

// A match cache of one ISRC entry per given platform, named by its marker, that tells the runs apart.
MatchCache cacheOf(const std::vector<std::pair<MusicPlatform, std::string>>& markers) {
  MatchCache cache;
  // The marker is both the end of the key and the native ID: Spotify with "from-spotify" gives the
  // key "spotify::isrc::from-spotify". A cache entry therefore shows its platform and the apply
  // that wrote it.
  for (const auto& [platform, marker] : markers)
    cache.entries.emplace(std::string(rawValue(platform)) + "::isrc::" + marker, refOn(platform, marker));
  return cache;
}

// Holds the scripting helpers the tests share. Scripts belong to a platform's connector and a
// later one replaces the earlier, so a test can script all targets plainly first and then override
// the one it wants held, failing or different.
class AppModelSyncRun : public AppModelTest {
 protected:
  AppModel& openModel(MusicLibrary library = libraryOf(3)) {
    AppModel& model = openWorkspace(std::move(library));
    // Work begun by opening the model has to settle first. executeActiveSyncPlan returns without a
    // word while a drift check is running, and tests that count connector calls need a steady
    // starting point.
    waitForIdle(model);
    return model;
  }

  // A gate holds the read until the test opens it or, unless ignoresStop is set, until its token
  // is stopped. Scripting a new read while an apply is held changes what the run's read after a
  // failure or cancel sees, since the backup has already used the earlier script.
  void readsAs(MusicPlatform platform, std::string accountID, std::shared_ptr<Gate> gate = nullptr,
               bool ignoresStop = false) {
    ScriptedConnector::Script<PlatformSnapshot> script;
    script.value = snapshotOf(platform, std::move(accountID), 2);
    script.gate = std::move(gate);
    script.ignoresStop = ignoresStop;
    scripted(platform).scriptFetch(std::move(script));
  }
  // The cache given here replaces the platform's entries in the model's cache once the apply
  // succeeds, and the default is empty. A test that looks at the cache afterwards has to pass the
  // entries it expects.
  void appliesAs(MusicPlatform platform, PlatformSyncExecutionResult result, MatchCache cache = {},
                 std::shared_ptr<Gate> gate = nullptr, bool ignoresStop = false) {
    ScriptedConnector::Script<PlatformApplyOutcome> script;
    script.value = PlatformApplyOutcome{.result = std::move(result), .updatedCache = std::move(cache)};
    script.gate = std::move(gate);
    script.ignoresStop = ignoresStop;
    scripted(platform).scriptApply(std::move(script));
  }
  void applyFails(MusicPlatform platform, const std::string& message, std::shared_ptr<Gate> gate = nullptr) {
    ScriptedConnector::Script<PlatformApplyOutcome> script;
    // The message travels through the run's outcome into the errorMessage of the failed result
    // unchanged, so tests can compare the whole text.
    script.failure = std::make_exception_ptr(MervaneError(message));
    script.gate = std::move(gate);
    scripted(platform).scriptApply(std::move(script));
  }
  // Every target is read for the backup and applies with a plain success.
  void scriptTargets(const std::vector<MusicPlatform>& targets) {
    for (const MusicPlatform platform : targets) {
      readsAs(platform, "before");
      appliesAs(platform, resultFor(platform, 1));
    }
  }

  // A sync plan over the targets, each adding the library's first song, reviewed against the library as it
  // is now.
  static SyncPlan planFor(const AppModel& model, const std::vector<MusicPlatform>& targets) {
    SyncPlan plan;
    plan.id = "PLAN";
    // The fingerprint is taken at the time of the call. An edit made between this call and
    // executeActiveSyncPlan makes the plan stale and the run is refused, which the first test uses
    // on purpose.
    plan.libraryFingerprint = model.state().library->fingerprint();
    for (const MusicPlatform platform : targets) {
      PlatformSyncPlan target;
      target.platform = platform;
      // Needs a library with at least one song. One song per target also makes one operation per
      // target, so a plan for two platforms starts its progress at 0 of 2.
      target.tracksToAddToLibrary = {model.state().library->tracks.front()};
      plan.targetPlans.push_back(std::move(target));
    }
    return plan;
  }

  // Starts the plan and waits until the run has ended.
  void run(AppModel& model, SyncPlan plan) {
    model.setSyncPlan(std::move(plan));
    model.executeActiveSyncPlan();
    // The run sets isSyncing before executeActiveSyncPlan returns, so this wait cannot pass before
    // a run has begun. A refused plan leaves the flag down and passes at once. A failed assertion
    // here leaves only this helper, not the calling test.
    ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
    // The flag falls without the run having waited for the state save it started, so what is on
    // disk may only be compared after the model is idle.
    waitForIdle(model);
  }
  // Once one caller is waiting at the gate, the run is known to be inside that read or apply. The
  // worker stays blocked there, which leaves the main thread free to change the model or the
  // scripts without a race.
  static void waitForGate(const Gate& gate) {
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
  }
  // Handles every event posted so far on the main thread.
  static void drainPostedEvents() {
    bool reached = false;
    // Posts to the same receiver the progress deliveries use. Qt hands out events of equal
    // priority in the order they were posted, so when this one arrives the deliveries queued
    // before it have been handled.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { reached = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return reached; }));
  }
  // Opens a vault of its own on the folder, so the answer comes from the files and not from
  // anything the model holds in memory.
  AppState savedState() const { return Vault(root_).load(); }
};

// One model serves the three cases, each with a plan whose fingerprint was taken before an edit.
// The plain plan is refused. The rollback plan keeps the stale fingerprint but is exempt as a
// rollback, and the wipe case runs because an empty fingerprint is not compared.
TEST_F(AppModelSyncRun, AnEditAfterThePreviewRefusesTheRunButRollbackAndWipePlansSkipTheCheck) {
  struct Case {
    const char* name;
    std::function<void(SyncPlan&)> shape;
    bool runs;
  };
  const Case cases[] = {
      {"sync plan reviewed before the edit", [](SyncPlan&) {}, false},
      {"rollback plan",
       [](SyncPlan& plan) {
         plan.isRollback = true;
         plan.rollbackBackupID = "B1";
       },
       true},
      {"clean-slate wipe plan without a fingerprint", [](SyncPlan& plan) { plan.libraryFingerprint.clear(); },
       true},
  };
  scriptTargets({kSpotify});
  AppModel& model = openModel();
  const SyncPlan reviewed = planFor(model, {kSpotify});
  // Renaming a song after the plan was built is what makes the library's fingerprint differ from
  // the reviewed one.
  AppModelTestPeer::applyLocalEdit(model, "Edit", false,
                                   [](MusicLibrary& library) { library.tracks.front().title = "Renamed"; });

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the refusal left by the first case, so that finding no error later speaks for the run
    // at hand.
    model.setError(std::nullopt);
    // The connector's counters run on across the cases, so each case compares against the values
    // it started with.
    const int reads = scripted(kSpotify).fetchCalls();
    const int applies = scripted(kSpotify).applyCalls();
    SyncPlan plan = reviewed;
    c.shape(plan);
    model.setSyncPlan(plan);
    model.executeActiveSyncPlan();
    if (!c.runs) {
      EXPECT_EQ(model.error(), kLibraryChanged);
      EXPECT_FALSE(model.isSyncing());
      EXPECT_EQ(model.syncPlan(), plan) << "the plan stays under review";
      EXPECT_EQ(model.syncProgress(), std::nullopt);
      // Gives a backup or an apply that was wrongly started the time to show up in the counters
      // checked next.
      waitForIdle(model);
      EXPECT_EQ(scripted(kSpotify).fetchCalls(), reads) << "no backup";
      EXPECT_EQ(scripted(kSpotify).applyCalls(), applies);
      EXPECT_THAT(model.backups(), IsEmpty());
      continue;
    }
    ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
    waitForIdle(model);
    EXPECT_EQ(model.error(), std::nullopt);
    EXPECT_EQ(scripted(kSpotify).applyCalls(), applies + 1);
    ASSERT_TRUE(model.lastSyncReport());
    EXPECT_TRUE(model.lastSyncReport()->allSucceeded());
  }
}

TEST_F(AppModelSyncRun, TheSafetyBackupIsNamedAfterThePlanAndRequiresEveryDestinationFresh) {
  struct Case {
    const char* name;
    std::function<void(SyncPlan&)> shape;
    std::string reason;
  };
  const Case cases[] = {
      {"merge", [](SyncPlan&) {}, "Pre-sync verified backup"},
      {"destructive wipe",
       [](SyncPlan& plan) {
         // The wipe sits on the last target while Spotify, the first, stays a plain merge. A
         // reason worked out from the first target alone would come out as the pre-sync text and
         // fail here.
         PlatformSyncPlan& target = plan.targetPlans.back();
         target.mode = PlatformSyncMode::overwrite;
         target.wipeTracks = true;
         target.wipeExistingTracksCount = 4;
       },
       "Pre-wipe & sync verified backup"},
      {"rollback",
       [](SyncPlan& plan) {
         plan.isRollback = true;
         plan.rollbackBackupID = "2026-01-01-B1";
       },
       "Pre-rollback safety backup (restoring 2026-01-01-B1)"},
      {"rollback without a backup id", [](SyncPlan& plan) { plan.isRollback = true; },
       "Pre-rollback safety backup (restoring backup)"},
  };
  scriptTargets({kSpotify, kDeezer});
  AppModel& model = openModel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int spotifyReads = scripted(kSpotify).fetchCalls();
    const int deezerReads = scripted(kDeezer).fetchCalls();
    SyncPlan plan = planFor(model, {kSpotify, kDeezer});
    c.shape(plan);
    run(model, plan);

    ASSERT_TRUE(model.lastSyncReport());
    ASSERT_TRUE(model.lastSyncReport()->backupID);
    const std::string id = *model.lastSyncReport()->backupID;
    // Looked up by the ID in the report because the list grows with each of the four cases, so a
    // position would not tell which run took the backup.
    const auto taken = std::find_if(model.backups().begin(), model.backups().end(),
                                    [&](const BackupManifest& manifest) { return manifest.id == id; });
    ASSERT_NE(taken, model.backups().end()) << "the list is refreshed at the end of the run";
    EXPECT_EQ(taken->reason, c.reason);
    EXPECT_THAT(taken->platforms(), ElementsAre(kSpotify, kDeezer)) << "neither is connected, both are read";
    EXPECT_EQ(scripted(kSpotify).fetchCalls(), spotifyReads + 1);
    EXPECT_EQ(scripted(kDeezer).fetchCalls(), deezerReads + 1);
    EXPECT_TRUE(model.verifiedBackupIDs().contains(id));
  }
}

TEST_F(AppModelSyncRun, AFailedSafetyBackupChangesNoPlatformAndMakesNoReport) {
  scriptTargets({kSpotify, kDeezer});
  ScriptedConnector::Script<PlatformSnapshot> down;
  down.failure = std::make_exception_ptr(MervaneError("Deezer is down."));
  // Replaces the read that scriptTargets gave Deezer. Spotify's read still succeeds, so this shows
  // that one unreadable destination is enough to stop the run before either is written.
  scripted(kDeezer).scriptFetch(std::move(down));
  AppModel& model = openModel();
  const SignalLog log(model);
  run(model, planFor(model, {kSpotify, kDeezer}));

  EXPECT_EQ(model.error(), kBackupFailed);
  // On this path the run itself sets only the error text. The status is set elsewhere in the
  // model, so the two differ in wording.
  EXPECT_EQ(model.status(), "Backup failed");
  EXPECT_EQ(model.syncPlan(), std::nullopt) << "the plan is not put back";
  EXPECT_EQ(model.lastSyncReport(), std::nullopt);
  EXPECT_EQ(model.syncProgress(), std::nullopt);
  EXPECT_EQ(scripted(kSpotify).applyCalls(), 0);
  EXPECT_EQ(scripted(kDeezer).applyCalls(), 0);
  EXPECT_THAT(model.backups(), IsEmpty());
  // The log was made after the model had settled, so a count of zero covers the run alone. The
  // index is rebuilt and the match cache saved only in the closing steps, which a failed backup
  // returns before.
  EXPECT_EQ(log.count("indexChanged"), 0) << "the end of a run is not reached";
  EXPECT_FALSE(std::filesystem::exists(root_ / "match-cache.json"));
}

// What decides the ending is whether a backup came out, not whether a cancel was asked for.
// Without a manifest the run ends with a status and no report. With one it goes on to the loop
// over the destinations, sees the stop before the first apply and files a cancelled report that
// names the backup.
TEST_F(AppModelSyncRun, ACancelDuringTheSafetyBackupEndsByWhatTheBackupDid) {
  struct Case {
    const char* name;
    MusicPlatform held;  // the platform whose read is held when the cancel comes
    bool heldIsTarget;   // else it is another connected platform, read for the backup too
    bool readNoticesCancel;
  };
  // Spotify is read before Deezer: when it is not the target, Deezer's read comes after the cancel.
  for (const Case c : {Case{"the target's read notices it", kSpotify, true, true},
                       Case{"another platform's read notices it", kSpotify, false, true},
                       Case{"the read completes: the backup stands", kSpotify, true, false}}) {
    SCOPED_TRACE(c.name);
    // Each case builds its own model on an empty folder, so a backup taken by the case before
    // cannot satisfy or upset the checks.
    std::filesystem::remove_all(root_);
    const MusicPlatform target = c.heldIsTarget ? c.held : kDeezer;
    scriptTargets({target});
    // A connected platform is read for the backup even when the plan does not target it. Marking
    // Spotify as connected is what brings its read into the second case, whose target is Deezer.
    scripted(c.held).scriptProbe(c.heldIsTarget ? PlatformConnectionState::disconnected()
                                                : PlatformConnectionState::connected("Ada"));
    const auto gate = std::make_shared<Gate>();
    // Comes after scriptTargets so that the gated read replaces the plain one. With ignoresStop
    // set, the read carries on despite the cancel and returns its snapshot.
    readsAs(c.held, "before", gate, !c.readNoticesCancel);
    AppModel& model = openModel();
    model.setSyncPlan(planFor(model, {target}));
    model.executeActiveSyncPlan();
    waitForGate(*gate);
    model.cancelActiveSync();
    // Only the read that ignores the cancel needs the gate opened. The others have to end through
    // their stopped token while the gate stays shut, which proves that the cancel reached them.
    if (!c.readNoticesCancel) gate->open();
    ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
    waitForIdle(model);

    EXPECT_EQ(scripted(target).applyCalls(), 0);
    if (c.readNoticesCancel) {
      // The cancel asked for is no failure: no alert, no note of a read it stopped.
      EXPECT_EQ(model.error(), std::nullopt);
      EXPECT_EQ(model.status(), "Sync cancelled before changing any platform.");
      EXPECT_THAT(model.mergeNotes(), IsEmpty());
      EXPECT_EQ(model.lastSyncReport(), std::nullopt);
      EXPECT_EQ(model.syncProgress(), std::nullopt);
      EXPECT_THAT(model.backups(), IsEmpty());
    } else {
      // The backup was complete, so the run gets as far as a report: cancelled, without results,
      // but with the backup's ID.
      ASSERT_TRUE(model.lastSyncReport());
      EXPECT_TRUE(model.lastSyncReport()->cancelled);
      EXPECT_THAT(model.lastSyncReport()->platformResults, IsEmpty());
      EXPECT_TRUE(model.lastSyncReport()->backupID);
      EXPECT_EQ(model.status(), "Sync cancelled");
    }
    destroyModel(model);
  }
}

// The failing platform sits between two that succeed, so the test shows both that earlier results
// survive a failure and that the run goes on to the next destination.
TEST_F(AppModelSyncRun, AFailingDestinationIsRecordedAndReadAgainWhileTheOthersAreFoldedBack) {
  readsAs(kSpotify, "before");
  readsAs(kTidal, "before");
  readsAs(kDeezer, "before");
  appliesAs(kSpotify, resultFor(kSpotify, 1), cacheOf({{kSpotify, "from-spotify"}}));
  const auto gate = std::make_shared<Gate>();
  applyFails(kTidal, "Tidal refused the write.", gate);
  appliesAs(kDeezer, resultFor(kDeezer, 1), cacheOf({{kDeezer, "from-deezer"}}));
  AppModel& model = openModel();
  model.setMatchCache(cacheOf({{kSpotify, "before-run"}, {kTidal, "before-run"}, {kDeezer, "before-run"}}));
  model.setSyncPlan(planFor(model, {kSpotify, kTidal, kDeezer}));
  model.executeActiveSyncPlan();
  waitForGate(*gate);
  // Tidal's backup read has already returned "before" by now, since its apply is being held. The
  // new script therefore serves just the read made after the failure.
  readsAs(kTidal, "after-failure");
  gate->open();
  ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
  waitForIdle(model);

  ASSERT_TRUE(model.lastSyncReport());
  const std::vector<PlatformSyncExecutionResult>& results = model.lastSyncReport()->platformResults;
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], reported(resultFor(kSpotify, 1)));
  EXPECT_EQ(results[1],
            (PlatformSyncExecutionResult{
                .platform = kTidal, .succeeded = false, .errorMessage = "Tidal refused the write."}));
  EXPECT_EQ(results[2], reported(resultFor(kDeezer, 1)));
  EXPECT_FALSE(model.lastSyncReport()->cancelled);
  EXPECT_EQ(model.status(), "Sync completed with errors");
  // The flag needs a run that was not cancelled, has at least one result and has no failed one.
  // Two successes out of three do not set it.
  EXPECT_FALSE(model.state().hasCompletedSync);

  EXPECT_EQ(model.state().lastSnapshots.at(kTidal)->accountID, "after-failure");
  EXPECT_EQ(scripted(kTidal).fetchCalls(), 2) << "the backup's read and the read after the failure";
  for (const MusicPlatform platform : {kSpotify, kDeezer})
    EXPECT_EQ(model.state().lastSnapshots.at(platform)->accountID, "after-apply");

  const Track& first = model.state().library->tracks.front();
  EXPECT_EQ(first.platformRefs.at(kSpotify).nativeID, "spotify-0");
  EXPECT_EQ(first.platformRefs.at(kDeezer).nativeID, "deezer-0");
  EXPECT_FALSE(first.platformRefs.contains(kTidal));
  EXPECT_EQ(model.state().library->playlists.front().platformIDs.at(kDeezer), "deezer-pl");
  EXPECT_EQ(model.state().settings(kSpotify).lastSyncedAt, clock_.now());
  EXPECT_EQ(model.state().settings(kDeezer).lastSyncedAt, clock_.now());
  EXPECT_EQ(model.state().settings(kTidal).lastSyncedAt, std::nullopt);

  // Each apply gets the entries of its own platform as they stood before the run. Spotify's new
  // entries were already in the model's cache when Tidal started, yet do not appear in what Tidal
  // was handed.
  EXPECT_EQ(scripted(kSpotify).lastApply()->matchCache, cacheOf({{kSpotify, "before-run"}}));
  EXPECT_EQ(scripted(kTidal).lastApply()->matchCache, cacheOf({{kTidal, "before-run"}}));
  EXPECT_EQ(scripted(kDeezer).lastApply()->matchCache, cacheOf({{kDeezer, "before-run"}}));
  const MatchCache after =
      cacheOf({{kSpotify, "from-spotify"}, {kTidal, "before-run"}, {kDeezer, "from-deezer"}});
  EXPECT_EQ(model.matchCache(), after);
  EXPECT_EQ(Vault(root_).loadMatchCache(), after);
  const AppState saved = savedState();
  EXPECT_EQ(saved.library->tracks.front().platformRefs.at(kDeezer).nativeID, "deezer-0");
  EXPECT_EQ(saved.settings(kDeezer).lastSyncedAt, clock_.now());
}

// The destinations' ids reach the working library together at the run's end, in run order, over whatever
// edits and undos were made meanwhile; until then the run, the index and the state share one library.
TEST_F(AppModelSyncRun, ResultsReachTheLibraryAtTheRunsEndOverEditsAndUndosMadeMeanwhile) {
  // Tidal serves as the pause: Spotify has already succeeded and Deezer has not started while its
  // gated apply is held. Edits made at that point fall between two results that must both land in
  // the final library.
  readsAs(kSpotify, "before");
  readsAs(kTidal, "before");
  readsAs(kDeezer, "before");
  appliesAs(kSpotify, resultFor(kSpotify, 1));
  const auto gate = std::make_shared<Gate>();
  applyFails(kTidal, "Tidal refused the write.", gate);
  PlatformSyncExecutionResult deezer = resultFor(kDeezer, 1);
  deezer.updatedRefs.emplace("t-1", refOn(kDeezer, "deezer-1"));
  // Names the reference that song "t-2" is given below. The apply reports it as gone from Deezer,
  // so the fold-back has to erase it as well as add the new ones.
  deezer.removedNativeTrackIDs.insert("dz-old-2");
  appliesAs(kDeezer, deezer);
  MusicLibrary library = libraryOf(3);
  library.tracks[2].platformRefs.emplace(kDeezer, refOn(kDeezer, "dz-old-2"));
  AppModel& model = openModel(library);
  QUndoStack undo;
  model.setUndoManager(&undo);
  ASSERT_TRUE(AppModelTestPeer::applyLocalEdit(
      model, "Edit", true, [](MusicLibrary& edited) { edited.tracks[0].title = "Before the run"; }));
  waitForIdle(model);
  model.setSyncPlan(planFor(model, {kSpotify, kTidal, kDeezer}));
  model.executeActiveSyncPlan();
  waitForGate(*gate);

  // Compares addresses, not contents: the index and the state must refer to the very same library
  // object, so a copy with equal contents would fail.
  EXPECT_EQ(&model.index().library(), &*model.state().library) << "the library is not copied during the run";
  EXPECT_FALSE(model.state().library->tracks[0].platformRefs.contains(kSpotify));
  // Takes back the rename made before the run while the run still works from the library that
  // contains it. Song "t-0" gets its first title back, and the ID resolved for it must still be
  // written at the end.
  undo.undo();
  ASSERT_TRUE(AppModelTestPeer::applyLocalEdit(
      model, "Edit", true, [](MusicLibrary& edited) { edited.tracks[1].title = "During the run"; }));
  readsAs(kTidal, "after-failure");
  gate->open();
  ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
  waitForIdle(model);

  // Built from a fresh library instead of the model's: "t-0" has its original title and both new
  // references, "t-1" has the title given during the run and Deezer's reference, and "t-2" has
  // lost "dz-old-2".
  MusicLibrary expected = libraryOf(3);
  expected.tracks[0].platformRefs.emplace(kSpotify, refOn(kSpotify, "spotify-0"));
  expected.tracks[0].platformRefs.emplace(kDeezer, refOn(kDeezer, "deezer-0"));
  expected.tracks[1].title = "During the run";
  expected.tracks[1].platformRefs.emplace(kDeezer, refOn(kDeezer, "deezer-1"));
  expected.playlists.front().platformIDs.emplace(kSpotify, "spotify-pl");
  expected.playlists.front().platformIDs.emplace(kDeezer, "deezer-pl");
  EXPECT_EQ(model.state().library, expected);
  EXPECT_EQ(savedState().library, expected);
  EXPECT_EQ(&model.index().library(), &*model.state().library);
  // The stack is a local of this test and the fixture's model outlives it, so the model must let
  // go of it first.
  model.setUndoManager(nullptr);
}

// The run's ids change neither the display order nor the search texts, which the index takes over from the
// one before; the duplicate groups are worked out again from the library the run leaves, whose services now
// prefer another copy.
TEST_F(AppModelSyncRun, TheIndexKeepsItsOrderAndTheDuplicateGroupsFollowTheServicesTheRunLinked) {
  scriptTargets({kSpotify, kDeezer});
  MusicLibrary library = libraryOf(4);
  // Songs "t-0" and "t-1" become duplicates by title. Before the run "t-1" has one service and
  // "t-0" none, so "t-1" is kept. The run links "t-0" to Spotify and Deezer, and two services
  // against one turn the choice round.
  library.tracks[0].title = "Same Song";
  library.tracks[1].title = "Same Song";
  library.tracks[3].title = "A Song Sorted First";
  library.tracks[1].platformRefs.emplace(kTidal, refOn(kTidal, "td-1"));
  AppModel& model = openModel(library);
  ASSERT_EQ(model.duplicates().size(), 1u);
  EXPECT_EQ(model.duplicates().front().keepID, "t-1") << "the copy on a service";
  const std::vector<const Track*> before = model.index().sortedTracks();
  // The results are dropped on purpose. Asking for them makes the index hold its search texts and
  // playlist order before the run, so that there is something for the next index to take over.
  model.index().searchTexts();
  model.index().sortedPlaylists();

  run(model, planFor(model, {kSpotify, kDeezer}));

  ASSERT_TRUE(model.lastSyncReport() && model.lastSyncReport()->allSucceeded());
  const MusicLibrary& now = *model.state().library;
  ASSERT_EQ(now.tracks[0].platformRefs.size(), 2u);
  // An index built from nothing on the final library is the yardstick: what was taken over from
  // the earlier index must equal what a full rebuild gives.
  const LibraryIndex fresh(model.state().library.shared());
  const auto ids = [](const std::vector<const Track*>& tracks) {
    std::vector<std::string> out;
    for (const Track* track : tracks)
      out.push_back(track->id);
    return out;
  };
  EXPECT_EQ(ids(model.index().sortedTracks()), ids(before));
  EXPECT_EQ(ids(model.index().sortedTracks()), ids(fresh.sortedTracks()));
  for (const auto* list : {&model.index().sortedTracks(), &model.index().libraryTracks()}) {
    // Checks that the pointer lies inside the array of the current library. Matching IDs alone
    // would not reveal an entry that still points into a library the run has replaced.
    for (const Track* track : *list)
      EXPECT_TRUE(track >= now.tracks.data() && track < now.tracks.data() + now.tracks.size())
          << "points into the library the run left";
  }
  ASSERT_EQ(model.index().sortedPlaylists().size(), 1u);
  EXPECT_EQ(model.index().sortedPlaylists().front(), &now.playlists.front());
  ASSERT_EQ(model.index().searchTexts().size(), fresh.searchTexts().size());
  for (std::size_t i = 0; i < fresh.searchTexts().size(); ++i)
    EXPECT_EQ(model.index().searchTexts()[i].title, fresh.searchTexts()[i].title);

  ASSERT_EQ(model.duplicates().size(), 1u);
  EXPECT_EQ(model.duplicates().front().keepID, "t-0") << "now on two services";
  EXPECT_EQ(model.duplicates(), TrackMatcher::duplicateGroups(now, AppModel::kDuplicateToleranceMs));
}

// The ID must be present, because the search result is dereferenced without a look at the end
// iterator.
const Track& songIn(const MusicLibrary& library, const std::string& id) {
  return *std::find_if(library.tracks.begin(), library.tracks.end(),
                       [&](const Track& track) { return track.id == id; });
}

// An edit made during a run whose write fails once the run's results are in the working library is taken
// back out of that library: the edit goes, the services' ids the run wrote into the records it changed
// stay, and so does a later edit.
TEST_F(AppModelSyncRun, AnEditTakenBackAfterTheRunsResultsLeavesThem) {
  const auto rename = [](MusicLibrary& library) {
    library.tracks[0].title = "Renamed";
    library.playlists[0].name = "Renamed list";
  };
  const struct {
    const char* name;
    std::function<void(MusicLibrary&)> edit;
    bool laterEdit;
  } cases[] = {
      {"the edit is the last", rename, false},
      {"a later edit follows", rename, true},
      // As restoring a version can: the way back of such an edit holds every song it moved, whole.
      {"the edit moves the run's song",
       [](MusicLibrary& library) {
         // Moves "t-0" from the first place to the last, giving "t-1", "t-2", "t-0". The run's ID
         // and the way back of the edit must then both find the song by its ID, not by its
         // position.
         std::rotate(library.tracks.begin(), library.tracks.begin() + 1, library.tracks.end());
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    readsAs(kSpotify, "before");
    const auto gate = std::make_shared<Gate>();
    appliesAs(kSpotify, resultFor(kSpotify, 1), {}, gate);
    AppModel& model = openModel();
    const MusicLibrary before = model.state().library;
    model.setSyncPlan(planFor(model, {kSpotify}));
    model.executeActiveSyncPlan();
    waitForGate(*gate);
    // One I/O worker: the apply holds it, then the latch, so the edit's write waits for the run's results.
    const int workers = pools_->io().maxThreadCount();
    // With a single worker, tasks run strictly one after another: the held apply, then the latch,
    // then the edit's write. That fixes the order this test is about, with the results arriving in
    // the library before the write fails.
    pools_->io().setMaxThreadCount(1);
    std::promise<void> latch;
    pools_->io().start([held = latch.get_future().share()] { held.wait(); });

    // Makes the edit's write fail, and mends the folder as soon as the model reports the error.
    // The writes that follow can then succeed, which the check of the saved state depends on.
    BrokenRevisionFolder broken(root_);
    broken.mendOnError(model);
    ASSERT_TRUE(AppModelTestPeer::applyLocalEdit(model, "Edit", true, c.edit));
    if (c.laterEdit) {
      ASSERT_TRUE(AppModelTestPeer::applyLocalEdit(
          model, "Later", true, [](MusicLibrary& library) { library.tracks[1].title = "Later"; }));
    }
    const MusicLibrary edited = model.state().library;
    // The worker goes from the apply straight into the latch. The run, back on the main thread,
    // writes its IDs into the library and then waits for pending writes, so it cannot finish while
    // the latch holds.
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return model.state().library->playlists[0].platformIDs.contains(kSpotify); }))
        << "the run's results reach the library while the edit's write waits";
    MusicLibrary folded = model.state().library;
    // Takes out what the run added, so that the remainder can be compared with the edited library.
    // This works because no song or playlist had a Spotify ID before the run.
    for (Track& track : folded.tracks)
      track.platformRefs.erase(kSpotify);
    folded.playlists[0].platformIDs.clear();
    EXPECT_EQ(folded, edited) << "beside the run's ids, the library is the edited one";
    // Lets the edit's write go ahead and fail. Only then is the edit taken back and the run, which
    // was waiting for the write, able to save and end.
    latch.set_value();
    ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
    waitForIdle(model);

    // Starts from the library before the edit, so the rename or the move is absent. Added to it
    // are the IDs the run resolved and, where there was one, the later edit. The loop goes by ID,
    // not by position.
    MusicLibrary expected = before;
    for (Track& track : expected.tracks)
      if (track.id == "t-0") track.platformRefs.emplace(kSpotify, refOn(kSpotify, "spotify-0"));
    expected.playlists[0].platformIDs.emplace(kSpotify, "spotify-pl");
    if (c.laterEdit) expected.tracks[1].title = "Later";
    EXPECT_TRUE(model.error().has_value()) << "the edit's write failed";
    EXPECT_EQ(model.state().library, expected);
    EXPECT_EQ(*model.index().track("t-0"), songIn(expected, "t-0"));
    EXPECT_EQ(savedState().library, expected);
    EXPECT_EQ(model.status(), "Synced 1 song across 1 platform(s)");
    destroyModel(model);
    // The pool belongs to the fixture and is used again by the next case, which must open its
    // model with the usual number of workers.
    pools_->io().setMaxThreadCount(workers);
    std::filesystem::remove_all(root_);
  }
}

TEST_F(AppModelSyncRun, ADestinationsPlanIsLetGoOnceItsApplyHasEnded) {
  scriptTargets({kSpotify, kDeezer});
  const auto gate = std::make_shared<Gate>();
  appliesAs(kDeezer, resultFor(kDeezer, 1), {}, gate);
  AppModel& model = openModel();
  SyncPlan plan = planFor(model, {kSpotify, kDeezer});
  // Songs that only the first destination's plan keeps alive.
  auto songs = std::make_shared<const MusicLibrary>(libraryOf(2));
  const std::weak_ptr<const MusicLibrary> held = songs;
  // The plan refers to a song inside the shared library and so keeps that library alive. After the
  // reset below it is the only owner, which lets the weak pointer show the moment the plan is
  // gone.
  plan.targetPlans.front().tracksToFavorite.pushShared(songs, songs->tracks.back());
  songs.reset();
  // Has to be a move: a copy left in this test would keep the songs alive and the check below
  // could not pass.
  model.setSyncPlan(std::move(plan));
  model.executeActiveSyncPlan();
  waitForGate(*gate);
  // The scripted connector remembers its last apply, plan included. That record has to go too, or
  // it would hold the songs after the run has released them.
  scripted(kSpotify).forgetLastApply();

  EXPECT_TRUE(held.expired()) << "the first plan is not held while the second destination applies";
  gate->open();
  ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
  waitForIdle(model);
  EXPECT_EQ(model.status(), "Synced 2 songs across 2 platform(s)");
}

// The run keeps no cache of its own beside the model's: each apply is handed its own platform's entries, a
// successful one's updated entries replace that platform's in the model's cache as they arrive (the other
// platforms' entries stay), and one that fails leaves the cache as the destinations before it left it.
// Observers hear of the change once, at the end.
TEST_F(AppModelSyncRun, EachSucceededApplysEntriesReplaceItsPlatformsAndAFailedOneChangesNothing) {
  readsAs(kSpotify, "before");
  readsAs(kTidal, "before");
  appliesAs(kSpotify, resultFor(kSpotify, 1), cacheOf({{kSpotify, "from-spotify"}}));
  const auto gate = std::make_shared<Gate>();
  applyFails(kTidal, "Tidal refused the write.", gate);
  AppModel& model = openModel();
  // Deezer is not a target of this plan. Its entry "kept" shows that replacing one platform's
  // entries leaves those of an untouched platform alone.
  model.setMatchCache(cacheOf({{kSpotify, "before-run"}, {kTidal, "before-run"}, {kDeezer, "kept"}}));
  model.setSyncPlan(planFor(model, {kSpotify, kTidal}));
  // Made after setMatchCache, so that a signal from the set-up is not counted as the run's.
  SignalLog log(model);
  model.executeActiveSyncPlan();
  waitForGate(*gate);

  // Checked while Tidal's apply is still held: Spotify's entries are already in the model,
  // although the signal count is zero. Anything that listens for matchCacheChanged therefore lags
  // behind the cache until the run ends.
  const MatchCache after = cacheOf({{kSpotify, "from-spotify"}, {kTidal, "before-run"}, {kDeezer, "kept"}});
  EXPECT_EQ(model.matchCache(), after);
  EXPECT_EQ(scripted(kSpotify).lastApply()->matchCache, cacheOf({{kSpotify, "before-run"}}));
  EXPECT_EQ(scripted(kTidal).lastApply()->matchCache, cacheOf({{kTidal, "before-run"}}));
  EXPECT_EQ(log.count("matchCacheChanged"), 0);
  readsAs(kTidal, "after-failure");
  gate->open();
  ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
  waitForIdle(model);

  EXPECT_EQ(model.matchCache(), after);
  EXPECT_EQ(Vault(root_).loadMatchCache(), after);
  EXPECT_EQ(log.count("matchCacheChanged"), 1);
}

TEST_F(AppModelSyncRun, ACancelDuringAnApplyReadsThatPlatformAgainAndTouchesNoLaterOne) {
  scriptTargets({kSpotify, kTidal, kDeezer});
  const auto gate = std::make_shared<Gate>();
  appliesAs(kTidal, resultFor(kTidal, 1), {}, gate);
  AppModel& model = openModel();
  model.setSyncPlan(planFor(model, {kSpotify, kTidal, kDeezer}));
  model.executeActiveSyncPlan();
  waitForGate(*gate);
  // The read after the cancel passes a gate that is open but fails under a stopped token: it must be given
  // a token of its own.
  const auto open = std::make_shared<Gate>();
  open->open();
  readsAs(kTidal, "after-cancel", open);
  // Tidal's held apply does not ignore the stop, so it ends as cancelled. The run then reads Tidal
  // once more, since it cannot know how much was written, and leaves the loop before Deezer.
  model.cancelActiveSync();
  ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
  waitForIdle(model);

  ASSERT_TRUE(model.lastSyncReport());
  EXPECT_TRUE(model.lastSyncReport()->cancelled);
  // The cancelled destination has no entry at all, not even a failed one. Spotify finished before
  // the cancel, so its result stays and its IDs are still folded into the library.
  EXPECT_THAT(model.lastSyncReport()->platformResults, ElementsAre(reported(resultFor(kSpotify, 1))));
  EXPECT_EQ(model.status(), "Sync cancelled");
  EXPECT_EQ(model.state().lastSnapshots.at(kTidal)->accountID, "after-cancel");
  EXPECT_EQ(scripted(kDeezer).applyCalls(), 0);
  EXPECT_FALSE(model.state().hasCompletedSync);
  EXPECT_EQ(model.state().settings(kTidal).lastSyncedAt, std::nullopt);
  EXPECT_FALSE(model.state().library->tracks.front().platformRefs.contains(kTidal));
  EXPECT_EQ(model.state().library->tracks.front().platformRefs.at(kSpotify).nativeID, "spotify-0");
}

TEST_F(AppModelSyncRun, ACancelWhileTheLastApplyCompletesEndsAsASuccess) {
  scriptTargets({kSpotify, kDeezer});
  const auto gate = std::make_shared<Gate>();
  // The final argument makes the apply ignore the stop and return its result. The stop is looked
  // at only before a destination starts, and none follows Deezer, so the run ends as a success
  // with 1 + 2 = 3 songs.
  appliesAs(kDeezer, resultFor(kDeezer, 2), {}, gate, true);
  AppModel& model = openModel();
  model.setSyncPlan(planFor(model, {kSpotify, kDeezer}));
  model.executeActiveSyncPlan();
  waitForGate(*gate);
  model.cancelActiveSync();
  gate->open();
  ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
  waitForIdle(model);

  ASSERT_TRUE(model.lastSyncReport());
  EXPECT_FALSE(model.lastSyncReport()->cancelled);
  EXPECT_EQ(model.lastSyncReport()->platformResults.size(), 2u);
  EXPECT_EQ(model.status(), "Synced 3 songs across 2 platform(s)");
  EXPECT_TRUE(model.state().hasCompletedSync);
}

TEST_F(AppModelSyncRun, TheStatusSumsAddedAndWipedSongsOverTheResults) {
  struct Case {
    const char* name;
    std::vector<PlatformSyncExecutionResult> results;
    std::string status;
    bool completes;
  };
  // The sums go over the destinations: 1,200 + 34 gives 1,234 added, and 5 + 2 gives 7 beside
  // 1,500 wiped. The wiped part is left out of the text when nothing was wiped. An empty plan
  // reports success, but without results it does not count as a completed sync.
  const Case cases[] = {
      {"no wipes",
       {resultFor(kSpotify, 1200), resultFor(kDeezer, 34)},
       "Synced 1,234 songs across 2 platform(s)",
       true},
      {"one destination wiped",
       {resultFor(kSpotify, 5, 1500), resultFor(kDeezer, 2)},
       "Wiped 1,500 and synced 7 songs across 2 platform(s)",
       true},
      {"an empty plan", {}, "Synced 0 songs across 0 platform(s)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    std::vector<MusicPlatform> targets;
    for (const PlatformSyncExecutionResult& result : c.results) {
      targets.push_back(result.platform);
      readsAs(result.platform, "before");
      appliesAs(result.platform, result);
    }
    AppModel& model = openModel();
    run(model, planFor(model, targets));

    EXPECT_EQ(model.status(), c.status);
    ASSERT_TRUE(model.lastSyncReport());
    std::vector<PlatformSyncExecutionResult> kept;
    for (const PlatformSyncExecutionResult& result : c.results)
      kept.push_back(reported(result));
    EXPECT_EQ(model.lastSyncReport()->platformResults, kept);
    EXPECT_FALSE(model.lastSyncReport()->cancelled);
    EXPECT_EQ(model.state().hasCompletedSync, c.completes);
    EXPECT_EQ(savedState().hasCompletedSync, c.completes);
    destroyModel(model);
  }
}

TEST_F(AppModelSyncRun, TheRunShowsProgressAndEndsInOrderWithoutARevisionOrUndoSteps) {
  scriptTargets({kSpotify, kDeezer});
  PlatformSyncExecutionResult last = resultFor(kDeezer, 1);
  last.unmatched.push_back({.platform = kDeezer,
                            .trackID = "t-2",
                            .title = "Title t-2",
                            .artist = "Artist",
                            .album = "Album",
                            .reason = "Not found"});
  const auto gate = std::make_shared<Gate>();
  // Replaces Deezer's plain apply with one that has an unmatched song, a cache entry and a gate.
  // The run pauses in its last destination, so that progress can be sent and the signal log
  // started there.
  appliesAs(kDeezer, last, cacheOf({{kDeezer, "from-deezer"}}), gate);
  AppModel& model = openModel();
  QUndoStack undo;
  model.setUndoManager(&undo);
  ASSERT_TRUE(AppModelTestPeer::applyLocalEdit(
      model, "Edit", true, [](MusicLibrary& library) { library.tracks.back().title = "Renamed"; }));
  ASSERT_EQ(undo.count(), 1);
  waitForIdle(model);
  const std::vector<RevisionInfo> history = model.history();
  const SyncPlan plan = planFor(model, {kSpotify, kDeezer});

  model.setSyncPlan(plan);
  model.executeActiveSyncPlan();
  // Checked without waiting, because the run raises the flag, takes the plan and shows its first
  // progress before executeActiveSyncPlan returns. The total of 2 comes from two targets with one
  // song each.
  EXPECT_TRUE(model.isSyncing());
  EXPECT_EQ(model.syncPlan(), std::nullopt);
  EXPECT_EQ(model.syncProgress(),
            SyncProgressUpdate(kSpotify, "Creating verified safety backup",
                               "Backing up target platform(s) before applying changes", 0, 2));
  waitForGate(*gate);
  // Taken as a copy because it is used again after the run has ended. The handler shares ownership
  // of the object that paces the updates, so calling it late is valid.
  const SyncProgressHandler onProgress = scripted(kDeezer).lastApply()->onProgress;
  const SyncProgressUpdate update(kDeezer, "Syncing library", "Artist - Song", 1, 2);
  onProgress(update);
  ASSERT_TRUE(waitUntil([&] { return model.syncProgress() == update; }));

  SignalLog log(model);
  gate->open();
  ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
  waitForIdle(model);
  std::vector<std::string> signals = log.names();
  // These two follow the background work, whose timing varies from run to run, so they have no
  // fixed place in the order below.
  std::erase_if(signals,
                [](const std::string& name) { return name == "busyDepthChanged" || name == "idle"; });
  // The order matters to observers. The IDs are folded in before the cache change is announced,
  // and the completed flag follows. At the end the report is set before isSyncing falls, so
  // whoever reacts to the end of syncing finds the report in place.
  EXPECT_THAT(signals, ElementsAre("stateChanged", "stateChanged", "indexReleasing", "indexChanged",
                                   "stateChanged", "matchCacheChanged", "stateChanged",
                                   "lastSyncReportChanged", "unmatchedReportsChanged", "isSyncingChanged",
                                   "syncProgressChanged", "statusChanged"))
      << "snapshot, sync time; the ids written with the library indexed again; then the end of the run";

  EXPECT_EQ(undo.count(), 0);
  EXPECT_EQ(model.history(), history) << "a sync commits no revision";
  EXPECT_EQ(model.unmatchedReports(), last.unmatched);
  EXPECT_EQ(model.syncProgress(), std::nullopt);
  // The model is no longer syncing, so the delivery has to be discarded when it reaches the main
  // thread. Otherwise a late update would bring the progress display back after the run.
  onProgress(update);
  drainPostedEvents();
  EXPECT_EQ(model.syncProgress(), std::nullopt) << "an update after the end is dropped";
  model.setUndoManager(nullptr);
}

TEST_F(AppModelSyncRun, AFloodOfProgressReachesTheMainThreadAsAFewUpdatesWithEachApplysLastBeforeItsResult) {
  // Five destinations of 100,000 songs each report a step per song, a quarter millisecond apart on the
  // clock that paces the deliveries: over two simulated minutes, at most about twenty a second arrive.
  constexpr std::int64_t kSongs = 100000;
  const std::vector<MusicPlatform> targets = {kSpotify, MusicPlatform::youtubeMusic, kTidal,
                                              MusicPlatform::qobuz, kDeezer};
  std::vector<std::shared_ptr<Gate>> gates;
  for (const MusicPlatform platform : targets) {
    readsAs(platform, "before");
    gates.push_back(std::make_shared<Gate>());
    appliesAs(platform, resultFor(platform, kSongs), {}, gates.back());
  }
  AppState saved;
  saved.library = libraryOf(3);
  // Written before the model exists, because this test needs a progress clock of its own and so
  // opens the model by hand. The bootstrap then loads this library.
  Vault(root_).save(saved);
  // Atomic because the flooding thread advances the time while deliveries may read it on another
  // thread. The clock shares ownership, so the counter lives as long as the model's copy of the
  // clock.
  const auto elapsed = std::make_shared<std::atomic<std::int64_t>>(0);
  AppModelOptions paced = options();
  paced.progressClock = [elapsed] {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(elapsed->load()));
  };
  AppModel& model = makeModel(std::move(paced));
  model.bootstrap();
  waitForIdle(model);

  const auto step = [&](MusicPlatform platform, std::int64_t done) {
    return SyncProgressUpdate(platform, "Syncing library", "Artist - Song " + std::to_string(done), done,
                              kSongs);
  };
  std::vector<SyncProgressUpdate> delivered;
  std::vector<std::string> trace;  // each apply's last update and each result, in the order they happen
  QObject::connect(&model, &AppModel::syncProgressChanged, [&] {
    // Leaves out the cleared progress and the run's first words, whose total is the plan's five
    // operations and not 100,000.
    if (!model.syncProgress() || model.syncProgress()->totalSteps != kSongs) return;
    delivered.push_back(*model.syncProgress());
    if (delivered.back().completedSteps == kSongs) trace.emplace_back(rawValue(delivered.back().platform));
  });
  std::size_t handled = 0;
  QObject::connect(&model, &AppModel::stateChanged, [&] {
    // The signal is also sent for other changes, such as the sync time stored after each result.
    // Counting the snapshots marked "after-apply" adds one "result" to the trace per destination,
    // however many signals there are.
    const std::size_t refreshed =
        std::count_if(model.state().lastSnapshots.begin(), model.state().lastSnapshots.end(),
                      [](const auto& entry) { return entry.second->accountID == "after-apply"; });
    if (refreshed > handled) trace.emplace_back("result");
    handled = refreshed;
  });

  model.setSyncPlan(planFor(model, targets));
  model.executeActiveSyncPlan();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(rawValue(targets[i]));
    waitForGate(*gates[i]);
    const SyncProgressHandler onProgress = scripted(targets[i]).lastApply()->onProgress;
    std::atomic<bool> done = false;
    // The reports come from a separate thread, as they would from an apply, while waitUntil keeps
    // the main thread handling deliveries.
    std::thread flood([&] {
      for (std::int64_t song = 1; song <= kSongs; ++song) {
        elapsed->fetch_add(250000);
        onProgress(step(targets[i], song));
      }
      done = true;
    });
    const bool ended = waitUntil([&] { return done.load(); });
    // The thread is joined before the assertion that can leave the test, since destroying a thread
    // that is still joinable ends the process.
    flood.join();
    ASSERT_TRUE(ended);
    // Opened only after the last song was reported. The run flushes pending progress before it
    // handles the result, so the update for song 100,000 has to come ahead of it in the trace.
    gates[i]->open();
  }
  ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
  waitForIdle(model);

  // Each destination takes 100,000 steps of 0.25 ms, which is 25 simulated seconds. Five of them
  // at about 20 updates a second make 2,500, and the 10 leaves room for the first and last update
  // of each.
  EXPECT_LE(delivered.size(), 5u * 25 * 20 + 10) << "at most about twenty a second, and each apply's last";
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.front(), step(kSpotify, 1)) << "the first arrives at once";
  EXPECT_THAT(trace, ElementsAre("spotify", "result", "youtubeMusic", "result", "tidal", "result", "qobuz",
                                 "result", "deezer", "result"));
  for (std::size_t i = 1; i < delivered.size(); ++i) {
    // The step count starts again with each destination, so the order is compared only between
    // neighbours of the same platform.
    if (delivered[i].platform == delivered[i - 1].platform) {
      ASSERT_LT(delivered[i - 1].completedSteps, delivered[i].completedSteps) << "in the order reported";
    }
  }
  EXPECT_EQ(model.syncProgress(), std::nullopt);
  ASSERT_TRUE(model.lastSyncReport());
  EXPECT_EQ(model.lastSyncReport()->platformResults.size(), targets.size());
  EXPECT_EQ(model.status(), "Synced 500,000 songs across 5 platform(s)");
}

TEST_F(AppModelSyncRun, ARollbackHandsOnItsSourceLibraryAndFoldsNothingBack) {
  scriptTargets({kSpotify});
  AppModel& model = openModel();
  SyncPlan plan = planFor(model, {kSpotify});
  plan.isRollback = true;
  plan.rollbackBackupID = "B1";
  // Seven songs against the model's three, so the library handed to the apply shows which of the
  // two the run worked from.
  plan.rollbackSourceLibrary = libraryOf(7);
  const MusicLibrary before = model.state().library;
  run(model, plan);

  ASSERT_TRUE(scripted(kSpotify).lastApply());
  EXPECT_EQ(scripted(kSpotify).lastApply()->library, libraryOf(7));
  // The scripted result does carry an ID for "t-0", so an unchanged library shows that a rollback
  // skips the fold-back. The snapshot and the sync time are still updated, as they describe the
  // platform and not the library.
  EXPECT_EQ(model.state().library, before);
  EXPECT_EQ(model.state().lastSnapshots.at(kSpotify)->accountID, "after-apply");
  EXPECT_EQ(model.state().settings(kSpotify).lastSyncedAt, clock_.now());
  EXPECT_EQ(model.status(), "Synced 1 song across 1 platform(s)");
}

TEST_F(AppModelSyncRun, ASecondStartWhileRunningAndACancelOfAFinishedRunDoNothing) {
  scriptTargets({kSpotify});
  const auto gate = std::make_shared<Gate>();
  appliesAs(kSpotify, resultFor(kSpotify, 1), {}, gate);
  AppModel& model = openModel();
  model.setSyncPlan(planFor(model, {kSpotify}));
  model.executeActiveSyncPlan();
  waitForGate(*gate);
  const SyncPlan second = planFor(model, {kSpotify});
  // A plan can be set while a run is going, but starting it is refused. It stays under review,
  // where an accepted start would have taken it away.
  model.setSyncPlan(second);
  model.executeActiveSyncPlan();
  EXPECT_EQ(model.syncPlan(), second);
  gate->open();
  ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
  waitForIdle(model);
  EXPECT_EQ(scripted(kSpotify).applyCalls(), 1);

  // Stops the token of the run that has already ended. The next run makes its own, so its report
  // must not come out as cancelled.
  model.cancelActiveSync();
  appliesAs(kSpotify, resultFor(kSpotify, 1));
  run(model, planFor(model, {kSpotify}));
  ASSERT_TRUE(model.lastSyncReport());
  EXPECT_FALSE(model.lastSyncReport()->cancelled) << "each run has a stop source of its own";
  EXPECT_EQ(scripted(kSpotify).applyCalls(), 2);
}

// Uses the Demo connectors, which keep real stores, in place of scripted results. The plans come
// from the merge engine and the outcome is checked against what the stores hold afterwards.
class AppModelDemoSyncRun : public AppModelSyncRun {
 protected:
  AppModel& openDemo() {
    AppModel& model = makeModel(options(true));
    model.bootstrap();
    waitForIdle(model);
    return model;
  }
  static SyncPlan demoPlan(const AppModel& model, const std::vector<MusicPlatform>& targets) {
    const AppState& state = model.state();
    return MergeEngine(TrackMatcher(state.durationToleranceMs()))
        .buildSyncPlan(state.library, plainSnapshots(state.lastSnapshots), state.masterPlatform, targets, {},
                       state.syncScope);
  }
  // Asks the connector directly instead of using the model's last snapshot, so the checks see the
  // account itself and can compare the model's snapshot with it.
  static PlatformSnapshot stored(const AppModel& model, MusicPlatform platform) {
    return model.connector(platform)->fetchSnapshot(model.state().settings(platform), {});
  }
  // The songs the run added on the platform are in its account and the working library refers to them.
  static void expectApplied(const AppModel& model, const PlatformSyncPlan& target,
                            const PlatformSyncExecutionResult& result) {
    // Ties three records together: the account must hold the song, the working library must refer
    // to it by the same native ID, and the model's snapshot must equal the account. A fold-back
    // with a wrong ID would fail the second check even if the count were right.
    const PlatformSnapshot account = stored(model, target.platform);
    std::set<std::string> held;
    for (const PlatformTrackSnapshot& song : account.tracks)
      held.insert(song.nativeID);
    EXPECT_EQ(result.addedToLibrary, static_cast<std::int64_t>(target.tracksToAddToLibrary.size()));
    for (const Track& added : target.tracksToAddToLibrary) {
      const Track* own = model.index().track(added.id);
      ASSERT_NE(own, nullptr);
      ASSERT_TRUE(own->platformRefs.contains(target.platform)) << added.id;
      EXPECT_TRUE(held.contains(own->platformRefs.at(target.platform).nativeID)) << added.id;
    }
    EXPECT_EQ(model.state().lastSnapshots.at(target.platform)->tracks, account.tracks);
  }
};

TEST_F(AppModelDemoSyncRun, ADemoRunWritesTheStoresAndFoldsThemBackWithoutABackup) {
  AppModel& model = openDemo();
  const SyncPlan plan = demoPlan(model, {kSpotify, kTidal});
  // Without songs to add, the loop in expectApplied would have nothing to check and the test would
  // pass while proving little.
  for (const PlatformSyncPlan& target : plan.targetPlans)
    ASSERT_FALSE(target.tracksToAddToLibrary.empty()) << rawValue(target.platform);
  model.setSyncPlan(plan);
  model.executeActiveSyncPlan();
  EXPECT_EQ(model.syncProgress(), SyncProgressUpdate(kSpotify, "Preparing simulated sync",
                                                     "Demo mode takes no backup: its services are simulated",
                                                     0, std::max<std::int64_t>(1, plan.totalOperations())))
      << "a Demo run says it takes no backup rather than that it is taking one";
  ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
  waitForIdle(model);

  ASSERT_TRUE(model.lastSyncReport());
  const SyncExecutionReport& report = *model.lastSyncReport();
  EXPECT_EQ(report.backupID, std::nullopt);
  EXPECT_THAT(model.backups(), IsEmpty());
  ASSERT_EQ(report.platformResults.size(), 2u);
  std::int64_t added = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(rawValue(plan.targetPlans[i].platform));
    expectApplied(model, plan.targetPlans[i], report.platformResults[i]);
    added += report.platformResults[i].addedToLibrary;
  }
  // Holds for counts from 2 to 999, and for 0: the run groups thousands in its text while
  // to_string does not, and a single song would read "song".
  EXPECT_EQ(model.status(), "Synced " + std::to_string(added) + " songs across 2 platform(s)");
  EXPECT_TRUE(model.state().hasCompletedSync);
}

TEST_F(AppModelDemoSyncRun, ACancelledDemoRunLeavesEachStoreEitherUntouchedOrFullyApplied) {
  AppModel& model = openDemo();
  const SyncPlan plan = demoPlan(model, {kSpotify, kTidal});
  PlatformMap<PlatformSnapshot> before;
  for (const PlatformSyncPlan& target : plan.targetPlans)
    before.emplace(target.platform, stored(model, target.platform));
  const MusicLibrary libraryBefore = model.state().library;

  model.setSyncPlan(plan);
  model.executeActiveSyncPlan();
  // With no backup to wait for, the first apply has been handed to a worker by the time
  // executeActiveSyncPlan returns. Whether it notices the cancel or completes depends on timing,
  // so the test accepts either outcome.
  model.cancelActiveSync();
  ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
  waitForIdle(model);

  ASSERT_TRUE(model.lastSyncReport());
  const SyncExecutionReport& report = *model.lastSyncReport();
  EXPECT_TRUE(report.cancelled);
  EXPECT_EQ(model.status(), "Sync cancelled");
  ASSERT_LE(report.platformResults.size(), 1u) << "the second destination is never started";
  for (std::size_t i = 0; i < plan.targetPlans.size(); ++i) {
    const PlatformSyncPlan& target = plan.targetPlans[i];
    SCOPED_TRACE(rawValue(target.platform));
    // Results are filed in the order of the plan, so a destination whose position is below the
    // number of results was applied in full. The ones after it must have the same tracks and
    // playlists as before.
    if (i < report.platformResults.size()) {
      expectApplied(model, target, report.platformResults[i]);
      continue;
    }
    const PlatformSnapshot now = stored(model, target.platform);
    EXPECT_EQ(now.tracks, before.at(target.platform).tracks);
    EXPECT_EQ(now.playlists, before.at(target.platform).playlists);
    // A store left alone must leave no trace in the library either: each song refers to that
    // platform after the run exactly if it did before.
    for (std::size_t t = 0; t < libraryBefore.tracks.size(); ++t)
      EXPECT_EQ(model.state().library->tracks[t].platformRefs.contains(target.platform),
                libraryBefore.tracks[t].platformRefs.contains(target.platform));
  }
}

}  // namespace MERVANE_TEST_FILE_ID
