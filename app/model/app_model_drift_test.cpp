/*
 * Exercises drift checks from the schedule and the monitor that starts them, through reading and
 * planning, to the report, the status, the saved state and the desktop notice. A test scripts what
 * the services return, saves a state to the vault and starts a model on it with open(); the check
 * then comes from the monitor or from checkDriftNow(). Time is the fixture's clock, moved by hand,
 * while the monitor really wakes every few milliseconds, so an interval of hours passes at once. A
 * Gate holds a read half-way, which lets a test act while a check is running. Expected counts all
 * follow from four library songs and one empty playlist.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QObject>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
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
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

constexpr MusicPlatform kApple = MusicPlatform::appleMusic;
constexpr MusicPlatform kSpotify = MusicPlatform::spotify;
constexpr MusicPlatform kTidal = MusicPlatform::tidal;

// These texts repeat constants private to the code under test, so a change of wording there has to
// be made here as well.
constexpr const char* kNothingToCheck = "Connect and import libraries before checking drift";
constexpr const char* kNoticeTitle = "Mervane Sync Drift Detected";
constexpr const char* kNoticeID = "mervane-drift";

// The two capture times differ so that a snapshot kept from before can be told from one just read.
const Date kEarlierRead{std::chrono::seconds{1'760'000'000}};
const Date kLiveRead{std::chrono::seconds{1'765'000'000}};

// The songs of the working library: distinct titles and lengths, so that each matches only itself.
struct SongFields {
  // Also the tail of the service's native id: library song "a" is "n-a" there.
  const char* id;
  const char* title;
  std::int64_t durationMs;
  // The mark in the library; what a service holds is passed separately to serviceSong().
  bool favorite;
};
// Neighbouring lengths are 21 seconds apart. Two songs are favourites, which is where the "2 favs"
// in the expected texts comes from.
constexpr SongFields kSongs[] = {{"a", "Amber Road", 181000, true},
                                 {"b", "Blue Hour", 202000, true},
                                 {"c", "Cinder Lane", 223000, false},
                                 {"d", "Dusk Parade", 244000, false}};

// Carries no platform reference, so a service's copy has to be recognised by its title, artist and
// length.
Track librarySong(const SongFields& song) {
  return Track{.id = song.id,
               .title = song.title,
               .artist = "Mara Quill",
               .durationMs = song.durationMs,
               .inLibrary = true,
               .isFavorite = song.favorite};
}

// The service's copy of a library song, favourite or not.
PlatformTrackSnapshot serviceSong(const SongFields& song, bool favorite) {
  return PlatformTrackSnapshot{.nativeID = std::string("n-") + song.id,
                               .title = song.title,
                               .artist = "Mara Quill",
                               .durationMs = song.durationMs,
                               .inLibrary = true,
                               .isFavorite = favorite};
}

// An owned, empty playlist named "Mix", like the library's.
PlatformPlaylistSnapshot mixOn(MusicPlatform platform) {
  return PlatformPlaylistSnapshot{.nativeID = "mix-" + std::string(rawValue(platform)), .name = "Mix"};
}

// The account fields are derived from the platform, so two reads of one platform differ only in
// songs, playlists and capture time unless a test changes more.
PlatformSnapshot read(MusicPlatform platform, std::vector<PlatformTrackSnapshot> tracks,
                      std::vector<PlatformPlaylistSnapshot> playlists = {}, Date capturedAt = kLiveRead) {
  return PlatformSnapshot{.platform = platform,
                          .accountID = "acct-" + std::string(rawValue(platform)),
                          .accountName = "Ada",
                          .capturedAt = capturedAt,
                          .tracks = std::move(tracks),
                          .playlists = std::move(playlists)};
}

// Every library song there with its favourite mark, and the "Mix" playlist.
PlatformSnapshot inSync(MusicPlatform platform) {
  std::vector<PlatformTrackSnapshot> tracks;
  for (const SongFields& song : kSongs)
    tracks.push_back(serviceSong(song, song.favorite));
  return read(platform, std::move(tracks), {mixOn(platform)});
}

// Only the first song, not a favourite there, and the "Mix" playlist: three songs to add, two favourites
// to mark.
PlatformSnapshot threeSongsBehind(MusicPlatform platform) {
  // Songs b, c and d are missing, which makes 3 to add. The library marks a and b as favourites
  // and neither is marked here, which makes 2, although b is also among the songs to add. "Mix"
  // exists, so no playlist counts: delta(platform, 3, 2, 0).
  return read(platform, {serviceSong(kSongs[0], false)}, {mixOn(platform)});
}

// Every song but no "Mix": one playlist to create.
PlatformSnapshot playlistMissing(MusicPlatform platform) {
  PlatformSnapshot snapshot = inSync(platform);
  snapshot.playlists.clear();
  return snapshot;
}

// With a gate, the read stays pending until the test opens it; without one it is not held.
ScriptedConnector::Script<PlatformSnapshot> returning(PlatformSnapshot snapshot,
                                                      std::shared_ptr<Gate> gate = nullptr) {
  return {.value = std::move(snapshot), .failure = nullptr, .gate = std::move(gate)};
}

// The message is carried inside the exception and is expected to reach the report's errorMessage
// word for word.
ScriptedConnector::Script<PlatformSnapshot> failing(const std::string& message) {
  return {.value = std::nullopt, .failure = std::make_exception_ptr(MervaneError(message)), .gate = nullptr};
}

// The counts are songs, favourites, playlists, in that order. A destination that failed has zeros
// and an error.
PlatformDriftDelta delta(MusicPlatform platform, std::int64_t songs, std::int64_t favorites,
                         std::int64_t playlists, std::optional<std::string> error = std::nullopt) {
  return PlatformDriftDelta{.platform = platform,
                            .tracksToAdd = songs,
                            .favoritesToUpdate = favorites,
                            .playlistsToUpdate = playlists,
                            .errorMessage = std::move(error)};
}

// Gives an empty list both for no report and for a report without deltas, so a test that expects
// no deltas has to check the report itself.
std::vector<PlatformDriftDelta> deltasOf(const AppModel& model) {
  return model.driftReport() ? model.driftReport()->deltas : std::vector<PlatformDriftDelta>{};
}

class AppModelDrift : public AppModelTest {
 protected:
  // The four songs and the empty playlist "Mix", with no Master, so that every connected platform is a
  // destination.
  static AppState fourSongs() {
    AppState state;
    // With a Master set, that platform would not be checked, and the expected lists of deltas
    // would be shorter.
    state.masterPlatform = std::nullopt;
    for (const SongFields& song : kSongs)
      state.library.edit().tracks.push_back(librarySong(song));
    state.library.edit().playlists.push_back(Playlist{.id = "p1", .name = "Mix"});
    return state;
  }

  // The fixture's options as the windowed program's, with a monitor that wakes every few milliseconds.
  AppModelOptions driftOptions() const {
    AppModelOptions options = AppModelTest::options();
    // This is only how often the monitor looks whether a check is due. Whether one is due is
    // decided by the schedule's interval on the fixture's clock.
    options.driftWakePeriod = std::chrono::milliseconds(5);
    // Notices are posted for the windowed program alone, so without this the notification tests
    // would see none.
    options.windowedProgram = true;
    return options;
  }

  // Makes the platform connected, its reads returning the snapshot; before open(), so that start-up's probe
  // pass finds it connected.
  void connect(MusicPlatform platform, ScriptedConnector::Script<PlatformSnapshot> script) {
    // Both calls set what the connector answers from now on, so a test looping over cases can
    // connect the same platform again with another snapshot.
    scripted(platform).scriptProbe(PlatformConnectionState::connected("Ada"));
    scripted(platform).scriptFetch(std::move(script));
  }

  // A model started on a workspace saved with the state; unless told not to, waits for start-up and, on a
  // schedule with no earlier check, for the monitor's first check to end.
  AppModel& open(const AppState& state, bool wait = true,
                 std::optional<AppModelOptions> options = std::nullopt) {
    // Must come before bootstrap(), which loads the workspace from this folder.
    Vault(root_).save(state);
    AppModel& model = makeModel(options.value_or(driftOptions()));
    model.bootstrap();
    // An EXPECT, because the ASSERT macros need a function returning void. The error text is
    // printed if the workspace did not load.
    EXPECT_TRUE(model.workspaceLoaded()) << model.error().value_or("");
    // Needed when a gate holds the first check: waiting for its report would only time out.
    if (!wait) return model;
    // The monitor's first pass comes from the event loop, so the model can be idle before the
    // check has even begun; waiting for the report closes that gap. With a saved earlier check the
    // caller has to wait for itself, as nothing may be due.
    if (state.driftSchedule != SyncDriftSchedule::off && !state.lastDriftCheck) {
      EXPECT_TRUE(waitUntil([&] { return model.driftReport().has_value(); })) << "no first check";
    }
    waitForIdle(model);
    return model;
  }

  // Waits for the running monitor to wake `count` more times.
  static void waitForWakes(const AppModel& model, std::int64_t count) {
    // The count belongs to one monitor and starts again at zero with a new one. A wake is counted
    // even when it decides not to check, so further wakes without a read show that the monitor
    // looked and declined.
    const std::optional<std::int64_t> start = AppModelTestPeer::driftMonitorPasses(model);
    ASSERT_TRUE(start.has_value()) << "no monitor runs";
    // If the monitor goes away meanwhile, the count reads as 0 and the wait fails by timing out.
    ASSERT_TRUE(
        waitUntil([&] { return AppModelTestPeer::driftMonitorPasses(model).value_or(0) >= *start + count; }));
  }

  // The raw bytes of the file, for tests that must show that nothing saved has changed.
  std::string savedStateFile() const {
    std::ifstream in(root_ / "state.json", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Reads the disk through a new Vault, so it shows what was really saved and not what the model
  // holds in memory.
  AppState savedState() const { return Vault(root_).load(); }
};

// ---------------------------------------------------------------------------------------------------------
// The schedule.

TEST_F(AppModelDrift, SettingTheScheduleSavesItReportsItAndRestartsTheMonitor) {
  AppState state = fourSongs();
  // A recent check, so that no monitor pass has a check to run.
  state.lastDriftCheck = clock_.now();
  AppModel& model = open(state);
  EXPECT_EQ(AppModelTestPeer::driftMonitorTask(model), std::nullopt) << "a new workspace's schedule is off";

  struct Case {
    SyncDriftSchedule schedule;
    std::string status;
    bool monitor;
  };
  const Case cases[] = {{SyncDriftSchedule::off, "Scheduled drift checks turned off", false},
                        {SyncDriftSchedule::every6Hours, "Sync drift checks set to every 6 hours", true},
                        {SyncDriftSchedule::daily, "Sync drift checks set to daily", true},
                        {SyncDriftSchedule::weekly, "Sync drift checks set to weekly", true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(rawValue(test.schedule)));
    // Every case starts from a running monitor, so that there is one to cancel; the daily case
    // then sets the value it already has.
    model.setDriftSchedule(SyncDriftSchedule::daily);
    // A handle kept from the old monitor, so its cancellation can still be seen after the monitor
    // has been replaced.
    const std::optional<TaskHandle> before = AppModelTestPeer::driftMonitorTask(model);
    ASSERT_TRUE(before.has_value());
    // Starts listening after the set-up call above, so that only the signals of the call under
    // test are counted.
    const SignalLog signals(model);

    model.setDriftSchedule(test.schedule);

    EXPECT_EQ(model.status(), test.status);
    EXPECT_EQ(model.state().driftSchedule, test.schedule);
    EXPECT_EQ(savedState().driftSchedule, test.schedule);
    // Setting the schedule it already has still tells the views and still restarts the monitor.
    EXPECT_EQ(signals.count("stateChanged"), 1);
    EXPECT_TRUE(before->isCancelled());
    const std::optional<TaskHandle> after = AppModelTestPeer::driftMonitorTask(model);
    EXPECT_EQ(after.has_value(), test.monitor);
    // Turning the schedule off has to leave no monitor at all, not one that wakes and does
    // nothing.
    EXPECT_EQ(AppModelTestPeer::driftMonitorPasses(model).has_value(), test.monitor);
    if (after) {
      EXPECT_FALSE(*after == *before) << "a new monitor";
    }
  }
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(AppModelDrift, BeforeTheWorkspaceIsOpenNothingChanges) {
  // A service with drift is ready to be read, so the lack of any probe comes from the unopened
  // workspace and not from having nothing to check.
  connect(kSpotify, returning(threeSongsBehind(kSpotify)));
  AppModel& model = makeModel(driftOptions());
  const SignalLog signals(model);

  model.setDriftSchedule(SyncDriftSchedule::daily);
  model.checkDriftNow(false);
  waitForIdle(model);

  EXPECT_THAT(signals.names(), IsEmpty());
  EXPECT_EQ(model.status(), "Ready");
  EXPECT_EQ(model.state().driftSchedule, SyncDriftSchedule::off);
  EXPECT_EQ(AppModelTestPeer::driftMonitorPasses(model), std::nullopt);
  EXPECT_EQ(probeCalls(), 0);
  // Not even the folder may appear, since a saved state would create it.
  EXPECT_FALSE(std::filesystem::exists(root_));
}

// ---------------------------------------------------------------------------------------------------------
// The monitor.

TEST_F(AppModelDrift, AWorkspaceNeverCheckedIsCheckedAtTheMonitorsFirstPass) {
  connect(kSpotify, returning(threeSongsBehind(kSpotify)));
  AppState state = fourSongs();
  // Even the longest interval does not delay the first check: without a last check there is
  // nothing to measure from.
  state.driftSchedule = SyncDriftSchedule::weekly;
  AppModel& model = open(state);

  EXPECT_THAT(deltasOf(model), ElementsAre(delta(kSpotify, 3, 2, 0)));
  // The fixture's clock stands still unless a test sets it, so the times can be compared exactly.
  EXPECT_EQ(model.state().lastDriftCheck, clock_.now());
  EXPECT_EQ(savedState().lastDriftCheck, clock_.now());
  // Checks of the monitor announce what they find.
  ASSERT_EQ(desktop_->notifications.size(), 1u);
}

TEST_F(AppModelDrift, TheMonitorWaitsForTheIntervalToPassSinceTheLastCheck) {
  connect(kSpotify, returning(threeSongsBehind(kSpotify)));
  AppState state = fourSongs();
  state.driftSchedule = SyncDriftSchedule::every6Hours;
  // One hour of six has passed, so a check is not due for another five.
  const Date lastCheck = clock_.now() - std::chrono::hours(1);
  state.lastDriftCheck = lastCheck;
  AppModel& model = open(state);

  // Three wakes give the monitor several chances to start a check too early.
  waitForWakes(model, 3);
  EXPECT_EQ(scripted(kSpotify).fetchCalls(), 0);
  EXPECT_EQ(model.driftReport(), std::nullopt);
  EXPECT_EQ(model.state().lastDriftCheck, lastCheck);

  // Six hours after the last check, the next wake checks.
  clock_.set(lastCheck + std::chrono::hours(6));
  // Exactly six hours counts as due, because only a shorter gap makes the monitor wait.
  ASSERT_TRUE(waitUntil([&] { return model.driftReport().has_value() && model.isIdle(); }));
  EXPECT_THAT(deltasOf(model), ElementsAre(delta(kSpotify, 3, 2, 0)));
  EXPECT_EQ(scripted(kSpotify).fetchCalls(), 1);
  EXPECT_EQ(model.state().lastDriftCheck, clock_.now());

  // The interval now runs from that check.
  waitForWakes(model, 3);
  EXPECT_EQ(scripted(kSpotify).fetchCalls(), 1);
}

TEST_F(AppModelDrift, ALastCheckLaterThanNowIsDueAtOnce) {
  // The clock was set back after the last check.
  connect(kSpotify, returning(threeSongsBehind(kSpotify)));
  AppState state = fourSongs();
  state.driftSchedule = SyncDriftSchedule::every6Hours;
  // Measured plainly, the time since this check is negative and so below six hours, and the
  // monitor would stay silent for 400 days and six hours more. Being later than now is what makes
  // it due.
  state.lastDriftCheck = clock_.now() + std::chrono::days(400);
  AppModel& model = open(state);

  // open() did not wait for this check, because the state already had a last one.
  ASSERT_TRUE(waitUntil([&] { return model.driftReport().has_value() && model.isIdle(); }));
  EXPECT_THAT(deltasOf(model), ElementsAre(delta(kSpotify, 3, 2, 0)));
  // The date ahead is replaced by the present one; if it stayed, a check would be due at every
  // wake.
  EXPECT_EQ(model.state().lastDriftCheck, clock_.now());
  EXPECT_EQ(savedState().lastDriftCheck, clock_.now());

  // The interval runs from that check.
  waitForWakes(model, 3);
  EXPECT_EQ(scripted(kSpotify).fetchCalls(), 1);
}

TEST_F(AppModelDrift, ACheckDueWhileWorkOrASyncRunsWaitsForALaterWake) {
  struct Case {
    const char* name;
    // Starts the work and hands back a function that ends it, so both cases can share the same
    // steps.
    std::function<std::function<void()>(AppModel&)> occupy;  // returns what ends the work
  };
  const Case cases[] = {
      {"busy",
       [](AppModel& model) {
         // std::function needs a callable that can be copied, so the scope is held through a
         // shared pointer. The returned lambda has the last reference, and its reset ends the busy
         // state.
         auto busy = std::make_shared<AppModel::BusyScope>(model);
         return [busy]() mutable { busy.reset(); };
       }},
      {"syncing",
       [](AppModel& model) {
         model.setIsSyncing(true);
         return [&model] { model.setIsSyncing(false); };
       }},
  };
  connect(kSpotify, returning(threeSongsBehind(kSpotify)));
  AppState state = fourSongs();
  state.driftSchedule = SyncDriftSchedule::daily;
  Vault(root_).save(state);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The scripted connectors outlive the models made in this loop, so reads are counted from
    // where the previous case left off.
    const int readsBefore = scripted(kSpotify).fetchCalls();
    AppModel& model = makeModel(driftOptions());
    // Taken before bootstrap(), or the monitor's first pass could start the check before there was
    // any work to wait for.
    std::function<void()> finish = test.occupy(model);
    model.bootstrap();
    ASSERT_TRUE(model.workspaceLoaded());

    waitForWakes(model, 3);
    EXPECT_EQ(scripted(kSpotify).fetchCalls(), readsBefore);
    // The wake must give up before a check begins; a running check that merely waits would be
    // wrong too.
    EXPECT_FALSE(model.driftCheckRunning());
    EXPECT_EQ(model.driftReport(), std::nullopt);

    finish();
    ASSERT_TRUE(waitUntil([&] { return model.driftReport().has_value() && model.isIdle(); }));
    EXPECT_THAT(deltasOf(model), ElementsAre(delta(kSpotify, 3, 2, 0)));
    EXPECT_EQ(scripted(kSpotify).fetchCalls(), readsBefore + 1);
    destroyModel(model);
    // The check that just ended saved its date. Putting the original state back, after the model
    // is gone, makes a check due again for the next case.
    Vault(root_).save(state);
  }
}

TEST_F(AppModelDrift, TurningTheScheduleOffStopsTheMonitorButNotTheCheckItStarted) {
  const auto gate = std::make_shared<Gate>();
  connect(kSpotify, returning(threeSongsBehind(kSpotify), gate));
  AppState state = fourSongs();
  state.driftSchedule = SyncDriftSchedule::daily;
  // Does not wait, because the closed gate keeps the first check from ending.
  AppModel& model = open(state, false);
  ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));

  // Cancels and drops the monitor. The check runs on the model itself, so it goes on to store its
  // report and its date.
  model.setDriftSchedule(SyncDriftSchedule::off);
  EXPECT_EQ(AppModelTestPeer::driftMonitorTask(model), std::nullopt);
  EXPECT_TRUE(model.driftCheckRunning());
  gate->open();
  waitForIdle(model);

  EXPECT_THAT(deltasOf(model), ElementsAre(delta(kSpotify, 3, 2, 0)));
  EXPECT_EQ(savedState().lastDriftCheck, clock_.now());
  // The check saves the state after the schedule was changed, and that later save must not bring
  // the old schedule back.
  EXPECT_EQ(savedState().driftSchedule, SyncDriftSchedule::off);
  EXPECT_FALSE(model.driftCheckRunning());
}

// ---------------------------------------------------------------------------------------------------------
// The check.

TEST_F(AppModelDrift, WithNothingToCompareAManualCheckSaysSoAndSavesNothing) {
  // The rows cover both reasons for having nothing to compare: no destination left once the Master
  // and disabled platforms are taken out, and an empty library although services are connected.
  struct Case {
    const char* name;
    std::vector<MusicPlatform> connected;
    bool emptyLibrary = false;
    std::optional<MusicPlatform> master;
    bool spotifyDisabled = false;
  };
  const Case cases[] = {
      // name, connected, emptyLibrary, master, spotifyDisabled
      {"NothingConnected", {}, false, std::nullopt, false},
      {"OnlyTheMasterConnected", {kApple}, false, kApple, false},
      {"TheOnlyDestinationDisabled", {kSpotify}, false, std::nullopt, true},
      {"EmptyLibrary", {kSpotify, kTidal}, true, std::nullopt, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Connections scripted by the previous case would otherwise still be there for this one.
    for (const MusicPlatform platform : kAllMusicPlatforms)
      scripted(platform).scriptProbe(PlatformConnectionState::disconnected());
    for (const MusicPlatform platform : test.connected)
      connect(platform, returning(inSync(platform)));
    AppState state = test.emptyLibrary ? AppState{} : fourSongs();
    state.masterPlatform = test.master;
    if (test.spotifyDisabled) {
      PlatformSettings settings = state.settings(kSpotify);
      settings.enabled = false;
      state.platformSettings.insert_or_assign(kSpotify, settings);
    }
    // A date that is clearly not now, so an unwanted update of the last check would show.
    const Date earlier = clock_.now() - std::chrono::hours(30);
    state.lastDriftCheck = earlier;
    AppModel& model = open(state);
    // The clock moves on after start-up, so the report's time can only come from the check below.
    clock_.set(clock_.now() + std::chrono::minutes(5));
    // Taken after start-up, which may itself save, so that a difference can only be due to the
    // check.
    const std::string saved = savedStateFile();

    model.checkDriftNow(false);
    waitForIdle(model);

    // There is a report, stamped with the time but without deltas; the last check on record stays
    // the earlier one because nothing was compared.
    EXPECT_EQ(model.driftReport(), (DriftCheckReport{.checkedAt = clock_.now(), .deltas = {}}));
    EXPECT_EQ(model.status(), kNothingToCheck);
    EXPECT_EQ(model.state().lastDriftCheck, earlier);
    EXPECT_EQ(savedStateFile(), saved);
    EXPECT_FALSE(model.driftCheckRunning());
    EXPECT_EQ(model.error(), std::nullopt);
    for (const MusicPlatform platform : kAllMusicPlatforms)
      EXPECT_EQ(scripted(platform).fetchCalls(), 0) << rawValue(platform);
    destroyModel(model);
  }
}

TEST_F(AppModelDrift, AScheduledCheckWithNothingToCompareSaysNothingAndTriesAgainAtTheNextWake) {
  AppState state = fourSongs();
  state.driftSchedule = SyncDriftSchedule::daily;
  AppModel& model = open(state);
  const StatusLog statuses(model);
  // Read once the first check has ended. One probe pass makes six calls, so the twelve more
  // awaited below stand for two further checks.
  const int probesAfterFirstCheck = probeCalls();
  const std::string saved = savedStateFile();

  ASSERT_TRUE(model.driftReport().has_value());
  EXPECT_THAT(model.driftReport()->deltas, IsEmpty());
  // An empty comparison records no date, which is why a check stays due.
  EXPECT_EQ(model.state().lastDriftCheck, std::nullopt);
  // Each later wake finds a check still due, so it probes the services again.
  ASSERT_TRUE(waitUntil([&] { return probeCalls() >= probesAfterFirstCheck + 12; }));
  waitForIdle(model);
  EXPECT_NE(model.status(), kNothingToCheck);
  // The log was started after the first check, so it shows that the repeated checks do not write
  // to the status over and over.
  EXPECT_THAT(statuses.texts, IsEmpty());
  EXPECT_EQ(savedStateFile(), saved);
  EXPECT_THAT(desktop_->notifications, IsEmpty());
}

TEST_F(AppModelDrift, AFailedReadIsReportedWhileTheOtherDestinationIsReadAndPlanned) {
  connect(kSpotify, failing("Spotify said no"));
  const auto gate = std::make_shared<Gate>();
  connect(kTidal, returning(playlistMissing(kTidal), gate));
  AppState state = fourSongs();
  // Both old snapshots are empty and dated earlier, so keeping one and replacing the other can be
  // told apart.
  const PlatformSnapshot oldSpotify = read(kSpotify, {}, {}, kEarlierRead);
  const PlatformSnapshot oldTidal = read(kTidal, {}, {}, kEarlierRead);
  state.lastSnapshots = {{kSpotify, oldSpotify}, {kTidal, oldTidal}};
  AppModel& model = open(state);
  // Moves time on so that the date saved below can only be this check's.
  clock_.set(clock_.now() + std::chrono::hours(2));

  model.checkDriftNow(false);
  // The destinations are read one after the other, so with Tidal's read held, Spotify's has
  // already failed and the check has gone on regardless.
  ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
  EXPECT_EQ(model.status(), "Checking sync drift across 2 platform(s)…");
  EXPECT_TRUE(model.driftCheckRunning());
  gate->open();
  waitForIdle(model);

  EXPECT_THAT(deltasOf(model),
              ElementsAre(delta(kSpotify, 0, 0, 0, "Spotify said no"), delta(kTidal, 0, 0, 1)));
  // A failed read leaves the snapshot from before in place, in memory and on disk.
  EXPECT_EQ(model.state().lastSnapshots.at(kSpotify), oldSpotify);
  EXPECT_EQ(model.state().lastSnapshots.at(kTidal), playlistMissing(kTidal));
  const AppState saved = savedState();
  // The check counts as done although one destination failed, so its date is saved.
  EXPECT_EQ(saved.lastDriftCheck, clock_.now());
  EXPECT_EQ(saved.lastSnapshots.at(kSpotify), oldSpotify);
  EXPECT_EQ(saved.lastSnapshots.at(kTidal), playlistMissing(kTidal));
  // When there is drift, the status names only the platforms that have it; the failure is found in
  // the report's delta.
  EXPECT_EQ(model.status(), "Sync drift detected: Tidal (1 playlist)");
  EXPECT_FALSE(model.driftCheckRunning());
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(AppModelDrift, EveryDestinationIsPlannedAsAMergeAndTheSummaryIsTheStatus) {
  struct Case {
    const char* name;
    // A whole script rather than a snapshot, because one case needs this read to fail.
    ScriptedConnector::Script<PlatformSnapshot> spotify;
    PlatformSnapshot tidal;
    std::vector<PlatformDriftDelta> deltas;
    std::string status;
  };
  const Case cases[] = {
      // In overwrite mode Spotify would be planned with all four songs and its "Mix" deleted and created.
      {"Drift",
       returning(threeSongsBehind(kSpotify)),
       playlistMissing(kTidal),
       {delta(kSpotify, 3, 2, 0), delta(kTidal, 0, 0, 1)},
       "Sync drift detected: Spotify (+3 songs, 2 favs) · Tidal (1 playlist)"},
      {"WarningsOnly",
       failing("Spotify said no"),
       inSync(kTidal),
       {delta(kSpotify, 0, 0, 0, "Spotify said no"), delta(kTidal, 0, 0, 0)},
       "Drift check completed with 1 warning(s)."},
      {"InSync",
       returning(inSync(kSpotify)),
       inSync(kTidal),
       {delta(kSpotify, 0, 0, 0), delta(kTidal, 0, 0, 0)},
       "All connected platforms are in sync with your library."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    connect(kSpotify, test.spotify);
    connect(kTidal, returning(test.tidal));
    AppState state = fourSongs();
    PlatformSettings spotify = state.settings(kSpotify);
    // Set in the saved settings so that a check following them would give other counts than a
    // merge does. The setting itself must come through unchanged.
    spotify.syncMode = PlatformSyncMode::overwrite;
    state.platformSettings.insert_or_assign(kSpotify, spotify);
    AppModel& model = open(state);

    model.checkDriftNow(false);
    waitForIdle(model);

    // A failed destination is no drift: in the second case it only raises the warning count, and
    // the zero counts of the other add nothing.
    EXPECT_EQ(deltasOf(model), test.deltas);
    EXPECT_EQ(model.status(), test.status);
    EXPECT_EQ(model.state().settings(kSpotify).syncMode, PlatformSyncMode::overwrite);
    EXPECT_EQ(model.error(), std::nullopt);
    destroyModel(model);
  }
}

TEST_F(AppModelDrift, ASecondRequestWhileACheckRunsDoesNothing) {
  const auto gate = std::make_shared<Gate>();
  connect(kSpotify, returning(threeSongsBehind(kSpotify), gate));
  AppModel& model = open(fourSongs());
  // Start-up has its own probe pass, so the count begins after it.
  const int probesBefore = probeCalls();

  model.checkDriftNow(false);
  ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
  model.checkDriftNow(false);
  // This request asks for a notice, but it is dropped and not joined to the running check. That
  // one was started without a notice, so none may appear even though it finds drift.
  model.checkDriftNow(true);
  EXPECT_EQ(probeCalls(), probesBefore + 6) << "one probe pass";
  gate->open();
  waitForIdle(model);

  EXPECT_EQ(scripted(kSpotify).fetchCalls(), 1);
  EXPECT_EQ(probeCalls(), probesBefore + 6);
  EXPECT_THAT(deltasOf(model), ElementsAre(delta(kSpotify, 3, 2, 0)));
  EXPECT_THAT(desktop_->notifications, IsEmpty());
}

TEST_F(AppModelDrift, NoManualCheckStartsWhileASyncRuns) {
  connect(kSpotify, returning(threeSongsBehind(kSpotify)));
  AppModel& model = open(fourSongs());
  const int probesBefore = probeCalls();
  // Set before the signal log starts, so that the change of the flag itself is not counted.
  model.setIsSyncing(true);
  const SignalLog signals(model);

  model.checkDriftNow(false);
  waitForIdle(model);

  EXPECT_THAT(signals.names(), IsEmpty());
  EXPECT_EQ(probeCalls(), probesBefore);
  // A check would have read this service, which is connected and behind, so the zero is due to the
  // sync flag alone.
  EXPECT_EQ(scripted(kSpotify).fetchCalls(), 0);
  model.setIsSyncing(false);
}

// ---------------------------------------------------------------------------------------------------------
// Checks and sync runs.

class AppModelDriftAndSync : public AppModelDrift {
 protected:
  // The four songs with a verified initial backup, so that plans can be reviewed and run.
  AppState readyToSync() const {
    AppState state = fourSongs();
    const PlatformMap<PlatformSnapshot> backedUp = {{kApple, inSync(kApple)}};
    // The id belongs to a backup really written to the test's vault, made from the same library
    // the state holds.
    state.initialBackupID = Vault(root_).createBackup(backedUp, state.library, std::nullopt, "Initial").id;
    return state;
  }
  // A plan adding the first song to Spotify, reviewed against the library as it is now.
  static SyncPlan addFirstSongTo(const AppModel& model) {
    PlatformSyncPlan target;
    target.platform = kSpotify;
    target.tracksToAddToLibrary = {model.state().library->tracks.front()};
    SyncPlan plan;
    // Ties the plan to the library it was made for, so the plan has to be built from the model
    // that will run it, after it has loaded.
    plan.libraryFingerprint = model.state().library->fingerprint();
    plan.targetPlans.push_back(std::move(target));
    return plan;
  }
  // Spotify's applies add one song and leave it as `after`.
  void appliesLeaving(const PlatformSnapshot& after) {
    PlatformSyncExecutionResult result{.platform = kSpotify, .addedToLibrary = 1};
    // What the service holds after the apply. The model keeps it as its last snapshot, which later
    // shows whose read won.
    result.refreshedSnapshot = after;
    ScriptedConnector::Script<PlatformApplyOutcome> script;
    script.value = PlatformApplyOutcome{.result = std::move(result), .updatedCache = {}};
    scripted(kSpotify).scriptApply(std::move(script));
  }
};

TEST_F(AppModelDriftAndSync, WhileACheckRunsNoSyncIsReviewedOrStarted) {
  const auto gate = std::make_shared<Gate>();
  connect(kSpotify, returning(threeSongsBehind(kSpotify), gate));
  appliesLeaving(inSync(kSpotify));
  AppModel& model = open(readyToSync());
  // Checked before the check starts, so that a refusal below can only come from the running check
  // and not from a missing backup.
  ASSERT_TRUE(model.canSync());

  model.checkDriftNow(false);
  ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
  ASSERT_TRUE(model.syncHeldBack());
  model.prepareSyncPlan();
  // A preview would have made the model busy straight away, so a depth of 0 right after the call
  // shows that none began.
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0) << "no preview started";
  const SyncPlan plan = addFirstSongTo(model);
  model.setSyncPlan(plan);
  // Refused without an error, and the plan is kept so that the user can run it afterwards.
  model.executeActiveSyncPlan();
  EXPECT_FALSE(model.isSyncing());
  EXPECT_EQ(model.syncPlan(), plan) << "the plan stays under review";
  EXPECT_EQ(model.error(), std::nullopt);
  gate->open();
  waitForIdle(model);
  EXPECT_EQ(scripted(kSpotify).fetchCalls(), 1) << "only the check read";
  EXPECT_EQ(scripted(kSpotify).applyCalls(), 0);

  // Once the check has ended, the same plan runs.
  EXPECT_FALSE(model.syncHeldBack());
  // The check stored a snapshot and a report but left the library alone, so the plan's fingerprint
  // still matches and no new review is needed.
  model.executeActiveSyncPlan();
  ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
  waitForIdle(model);
  EXPECT_EQ(scripted(kSpotify).applyCalls(), 1);
  EXPECT_EQ(model.status(), "Synced 1 song across 1 platform(s)");
}

TEST_F(AppModelDriftAndSync, AScheduledCheckOvertakenByASyncKeepsNothingOfWhatItRead) {
  const auto gate = std::make_shared<Gate>();
  connect(kSpotify, returning(threeSongsBehind(kSpotify), gate));
  AppState state = readyToSync();
  state.driftSchedule = SyncDriftSchedule::daily;
  // One pass only: a later one would start the next check, which is due as long as none completed.
  AppModelOptions options = driftOptions();
  // The first pass does not wait for this period, so the check under test still starts at once.
  options.driftWakePeriod = std::chrono::hours(1);
  AppModel& model = open(state, false, options);
  ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));

  // A sync starts while the check's read is held, by a way that does not wait for the check, and ends.
  PlatformSnapshot synced = inSync(kSpotify);
  // A name no other read has, so the sync's snapshot cannot be mistaken for one of the scripted
  // reads.
  synced.accountName = "After the sync";
  // The sync makes reads of its own, and this script has no gate, so they are not held. The
  // check's read is already pending and still returns the three missing songs once released.
  scripted(kSpotify).scriptFetch(returning(inSync(kSpotify)));
  appliesLeaving(synced);
  model.setSyncPlan(addFirstSongTo(model));
  // Goes through the test peer because executeActiveSyncPlan() refuses while a check runs.
  AppModelTestPeer::startSyncRun(model);
  ASSERT_TRUE(waitUntil([&] { return !model.isSyncing(); }));
  ASSERT_TRUE(model.lastSyncReport() && model.lastSyncReport()->allSucceeded());
  const std::string syncStatus = model.status();
  EXPECT_EQ(syncStatus, "Synced 1 song across 1 platform(s)");

  // By now the sync has ended and its flag is false again, so the flag alone would not tell the
  // check that it was overtaken. It notices because the count of started runs has changed since it
  // began.
  gate->open();
  // An overtaken check stores no report to wait for, so its end is seen from the running flag,
  // which is cleared on this way out too.
  ASSERT_TRUE(waitUntil([&] { return !model.driftCheckRunning(); }));
  waitForIdle(model);
  EXPECT_EQ(model.state().lastSnapshots.at(kSpotify), synced);
  EXPECT_EQ(savedState().lastSnapshots.at(kSpotify), synced);
  EXPECT_EQ(savedState().lastDriftCheck, std::nullopt) << "the next wake checks again";
  EXPECT_EQ(model.status(), syncStatus);
  // No report at all, rather than one showing three missing songs that the sync has since dealt
  // with.
  EXPECT_EQ(model.driftReport(), std::nullopt);
  EXPECT_THAT(desktop_->notifications, IsEmpty());
  EXPECT_EQ(model.error(), std::nullopt);
}

// ---------------------------------------------------------------------------------------------------------
// The notification.

TEST_F(AppModelDrift, AScheduledCheckWithDriftIsAnnouncedAndTheNextNoticeReplacesIt) {
  connect(kSpotify, returning(threeSongsBehind(kSpotify)));
  AppState state = fourSongs();
  state.driftSchedule = SyncDriftSchedule::daily;
  AppModel& model = open(state);

  const std::string summary = "Sync drift detected: Spotify (+3 songs, 2 favs)";
  // open() has already waited for the monitor's first check, so its notice is there.
  ASSERT_EQ(desktop_->notifications.size(), 1u);
  EXPECT_EQ(desktop_->notifications[0].title, kNoticeTitle);
  EXPECT_EQ(desktop_->notifications[0].body, summary);
  EXPECT_EQ(desktop_->notifications[0].identifier, kNoticeID);

  // An account with nothing in it: all four songs are missing, a and b lack their marks, and "Mix"
  // has to be created.
  scripted(kSpotify).scriptFetch(returning(read(kSpotify, {})));
  // A full day on the daily schedule makes the next check due.
  clock_.set(clock_.now() + std::chrono::hours(24));
  ASSERT_TRUE(waitUntil([&] { return desktop_->notifications.size() == 2 && model.isIdle(); }));
  EXPECT_EQ(desktop_->notifications[1].title, kNoticeTitle);
  EXPECT_EQ(desktop_->notifications[1].body, "Sync drift detected: Spotify (+4 songs, 2 favs, 1 playlist)");
  EXPECT_EQ(desktop_->notifications[1].identifier, kNoticeID) << "the same identifier replaces the notice";
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(AppModelDrift, OnlyAScheduledCheckWithDriftInTheWindowedProgramWithNoticesAllowedAnnouncesIt) {
  struct Case {
    const char* name;
    bool scheduled = true;
    bool drift = true;
    bool allowed = true;
    bool windowedProgram = true;
  };
  // Each row fails exactly one of the four conditions, so a notice would point to the condition
  // that is not respected.
  const Case cases[] = {
      // name, scheduled, drift, allowed, windowedProgram
      {"ManualCheckWithDrift", false, true, true, true},
      {"ScheduledCheckWithoutDrift", true, false, true, true},
      {"NoNotificationService", true, true, false, true},
      {"NotTheWindowedProgram", true, true, true, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Only the row without drift gets a service that matches the library.
    connect(kSpotify, returning(test.drift ? threeSongsBehind(kSpotify) : inSync(kSpotify)));
    desktop_->allowNotifications = test.allowed;
    AppState state = fourSongs();
    if (test.scheduled) state.driftSchedule = SyncDriftSchedule::daily;
    AppModelOptions options = driftOptions();
    options.windowedProgram = test.windowedProgram;
    // For the scheduled rows this already runs the check under test. The saved state has no last
    // check, so one is due for each new model.
    AppModel& model = open(state, true, options);
    if (!test.scheduled) {
      model.checkDriftNow(false);
      waitForIdle(model);
    }

    ASSERT_TRUE(model.driftReport().has_value());
    // Shows that the check really ran and found what the row says, so the missing notice is not
    // just the result of an empty report.
    EXPECT_EQ(model.driftReport()->hasDrift(), test.drift);
    // The recorded notices are never cleared between rows, so one posted by an earlier row would
    // show up here as well.
    EXPECT_THAT(desktop_->notifications, IsEmpty());
    EXPECT_EQ(model.error(), std::nullopt);
    destroyModel(model);
  }
}

}  // namespace MERVANE_TEST_FILE_ID
