/*
 * Drives the duplicate clean-up of the model from the public call to its saved results. A test
 * saves a workspace to disk, starts a model on it, runs the removal until the model is idle and
 * compares results such as the requests sent, the working library, the stored reads, the backups
 * and the statuses. The shared library and groups mix copies that lead to a request with copies
 * that do not. A scripted connector plays the Music app, except in the demo test, which edits the
 * demo store, and in the last one, which runs the real connector on a simulated app.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QObject>
#include <QUndoStack>
#include <boost/json.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/model/mervane_error.h"
#include "core/model/vault.h"
#include "tests/fakes/music_app_simulator.h"
#include "tests/fakes/scripted_connector.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/music_app_library.h"
#include "tests/support/sample_records.h"

namespace mervane {

// GoogleTest finds this by the argument's namespace, so it has to stay in mervane; a failed match
// then prints ids and title instead of raw bytes.
inline void PrintTo(const AppleMusicDuplicateRemovalItem& item, std::ostream* out) {
  *out << "{" << item.removePersistentID << " -> " << item.keepPersistentID
       << (item.transferFavorite ? ", favourite" : "") << ", \"" << item.title << "\"}";
}

}  // namespace mervane

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

constexpr MusicPlatform kApple = MusicPlatform::appleMusic;

constexpr const char* kNeedsBackup = "Create a verified backup first before modifying Apple Music.";
constexpr const char* kNoneEligible =
    "None of the selected duplicate copies are eligible for removal in Music.app.";
constexpr const char* kBackupFailed = "Safety backup of Apple Music failed. No songs were removed.";
// safetyBackups() filters on this reason, which sets the clean-up's backups apart from the
// "Initial" one that open() makes.
constexpr const char* kBackupReason = "Pre-duplicate cleanup backup (Apple Music)";

// The ids have the 16 hex digits of a persistent id and pair up by number: A1 belongs to k1, E1 to
// c1. There is no kept id 3 because k3 has no Apple Music reference.
const std::string kKeep1 = "00000000000000A1";
const std::string kKeep2 = "00000000000000A2";
const std::string kKeep4 = "00000000000000A4";
const std::string kCopy1 = "00000000000000E1";
const std::string kCopy2 = "00000000000000E2";
const std::string kCopy3 = "00000000000000E3";
const std::string kCopy4 = "00000000000000E4";
const std::string kOther = "00000000000000F1";

// A library song; with an Apple Music id it carries a reference under it, marked favourite on the service
// when `appleFavorite`.
Track song(std::string id, std::string artist, std::string title, std::optional<std::string> appleID,
           bool appleFavorite = false) {
  Track track{.id = std::move(id),
              .title = std::move(title),
              .artist = std::move(artist),
              .album = "Harbour",
              .durationMs = 200000,
              .inLibrary = true};
  if (appleID)
    track.platformRefs.emplace(
        kApple, PlatformTrackRef{.platform = kApple, .nativeID = *appleID, .isFavorite = appleFavorite});
  return track;
}

// Two groups with copies the Music app can remove (three requests), and two without any: a kept song
// without an Apple Music reference, and copies that share the kept song's id, carry a catalogue id, have
// no reference or are not in the library.
MusicLibrary duplicatesLibrary() {
  // The padding around c1 and the blank fields of c2 test the trimming and the placeholder names
  // of the request titles. The playlist holds a copy whose kept song is absent, and also the pair
  // k2 and c3, so replacing a copy must avoid a repeated entry too.
  return MusicLibrary{
      .tracks = {song("k1", "Mara Quill", "Harbour Lights", kKeep1),
                 song("c1", "  Mara Quill\n", " Harbour Lights ", kCopy1, true), song("c2", " ", "", kCopy2),
                 song("k2", "Tess Lowry", "Salt", kKeep2), song("c3", "Tess Lowry", "Salt", kCopy3),
                 song("k3", "Ivo Brand", "Dune", std::nullopt), song("c4", "Ivo Brand", "Dune", kCopy4),
                 song("k4", "Rhea Oak", "Cinder", kKeep4), song("c5", "Rhea Oak", "Cinder", kKeep4),
                 song("c6", "Rhea Oak", "Cinder", "1440857781"),
                 song("c7", "Rhea Oak", "Cinder", std::nullopt)},
      .playlists = {Playlist{.id = "p1", .name = "Road", .trackIDs = {"c1", "k2", "c3"}}}};
}

std::vector<DuplicateGroup> eligibleGroups() {
  // g1 gives two requests and g2 one. g2 lists the copy first, so the choice has to rest on the
  // kept id and not on the position.
  return {groupOf("g1", "k1", {"k1", "c1", "c2"}), groupOf("g2", "k2", {"c3", "k2"})};
}

std::vector<DuplicateGroup> ineligibleGroups() {
  // g3 falls as a whole because k3 has no reference, although c4 has a valid id. In g4 the kept
  // song qualifies and each copy fails on its own ground; "gone" is an id the library lacks.
  return {groupOf("g3", "k3", {"k3", "c4"}), groupOf("g4", "k4", {"k4", "c5", "c6", "c7", "gone"})};
}

std::vector<DuplicateGroup> allGroups() {
  std::vector<DuplicateGroup> groups = eligibleGroups();
  for (DuplicateGroup& group : ineligibleGroups())
    groups.push_back(std::move(group));
  return groups;
}

PlatformSnapshot appleRead(const std::vector<std::string>& nativeIDs) {
  PlatformSnapshot snapshot{.platform = kApple, .accountID = "music-app", .accountName = "Music.app"};
  for (const std::string& id : nativeIDs)
    snapshot.tracks.push_back(
        PlatformTrackSnapshot{.nativeID = id, .title = "Song " + id, .inLibrary = true});
  return snapshot;
}

std::vector<std::string> songIDs(const MusicLibrary& library) {
  std::vector<std::string> ids;
  for (const Track& track : library.tracks)
    ids.push_back(track.id);
  return ids;
}

std::vector<std::string> nativeIDs(const PlatformSnapshot& snapshot) {
  std::vector<std::string> ids;
  for (const PlatformTrackSnapshot& track : snapshot.tracks)
    ids.push_back(track.nativeID);
  return ids;
}

// The statuses the model showed, in order.
class StatusLog {
 public:
  // The connection lasts as long as the model while the lambda holds this object's address, so the
  // model must show no status after the log is gone. The text is read back from the model at each
  // signal.
  explicit StatusLog(AppModel& model) {
    QObject::connect(&model, &AppModel::statusChanged, &model,
                     [this, &model] { statuses_.push_back(model.status()); });
  }
  const std::vector<std::string>& statuses() const { return statuses_; }

 private:
  std::vector<std::string> statuses_;
};

// Puts the model on a saved workspace with a replaceable Apple Music connector and an undo stack.
// The tests script the connector after open() has waited for start-up, so start-up does not use
// the scripted answers.
class AppModelMusicAppCleanup : public AppModelTest {
 protected:
  // A model on a workspace saved with the library and, unless told otherwise, a verified initial backup,
  // whose Apple Music connector is `apple` (the scripted Music app when none), its start-up done.
  AppModel& open(MusicLibrary library, bool verified = true,
                 std::shared_ptr<const MusicPlatformConnector> apple = nullptr) {
    AppState state;
    state.library = std::move(library);
    const Vault vault(root_);
    // The id of an existing backup is what makes canSync() true after the load; without it the
    // model starts unverified.
    if (verified) state.initialBackupID = vault.createBackup({}, state.library, std::nullopt, "Initial").id;
    vault.save(state);
    AppModelOptions options = this->options();
    // The capture copies the old factory before the assignment replaces it, so the other platforms
    // keep their fixture connectors and only the Apple Music entry is exchanged.
    options.connectorFactory = [base = options.connectorFactory,
                                apple = apple ? apple : musicApp_](const KeychainStore& keychain) {
      StoredConnectors stored = base(keychain);
      stored.insert_or_assign(kApple, apple);
      return stored;
    };
    AppModel& model = makeModel(std::move(options));
    model.setUndoManager(&undo_);
    model.bootstrap();
    waitForIdle(model);
    EXPECT_EQ(model.canSync(), verified);
    return model;
  }

  // One scripted read answers each fetch until another is scripted, so the backup and the read
  // after the removal see the same songs.
  void connectApple(const std::vector<std::string>& nativeIDs) {
    scripted(kApple).scriptProbe(PlatformConnectionState::connected("Music.app"));
    scripted(kApple).scriptFetch({.value = appleRead(nativeIDs), .failure = nullptr, .gate = nullptr});
  }
  void failAppleReads(const std::string& message) {
    scripted(kApple).scriptFetch(
        {.value = std::nullopt, .failure = std::make_exception_ptr(MervaneError(message)), .gate = nullptr});
  }
  void scriptRemoval(AppleMusicDuplicateRemovalReport report, std::shared_ptr<Gate> gate = nullptr) {
    musicApp_->scriptRemoval({.value = std::move(report), .failure = nullptr, .gate = std::move(gate)});
  }

  // The public call returns while the work is still pending, so results may be checked only after
  // the model is idle.
  void removeAndWait(AppModel& model, std::vector<DuplicateGroup> groups) {
    model.removeDuplicatesFromAppleMusic(std::move(groups));
    waitForIdle(model);
  }

  // The backups the clean-up took.
  std::vector<BackupManifest> safetyBackups() const {
    std::vector<BackupManifest> taken;
    for (const BackupManifest& manifest : Vault(root_).listBackups())
      if (manifest.reason == kBackupReason) taken.push_back(manifest);
    return taken;
  }
  AppState savedState() const { return Vault(root_).load(); }

  std::shared_ptr<ScriptedConnector> musicApp_ = connectors_.at(kApple);
  QUndoStack undo_;
};

TEST_F(AppModelMusicAppCleanup, WithoutAVerifiedInitialBackupNothingIsTouched) {
  AppModel& model = open(duplicatesLibrary(), false);
  connectApple({kKeep1, kCopy1});
  // A removal is scripted although none may happen, so a missing guard would show up as a recorded
  // call.
  scriptRemoval({.removedCount = 1, .removedPersistentIDs = {kCopy1}});

  removeAndWait(model, eligibleGroups());

  EXPECT_EQ(model.error(), kNeedsBackup);
  EXPECT_EQ(model.busyDepth(), 0);
  EXPECT_THAT(musicApp_->removals(), IsEmpty());
  EXPECT_EQ(scripted(kApple).fetchCalls(), 0);
  EXPECT_EQ(songIDs(model.state().library), songIDs(duplicatesLibrary()));
}

TEST_F(AppModelMusicAppCleanup, RefusesQuietlyOrWithAReasonBeforeAnyBackup) {
  AppModel& model = open(duplicatesLibrary());
  connectApple({kKeep1, kCopy1});
  scriptRemoval({.removedCount = 1, .removedPersistentIDs = {kCopy1}});
  struct Case {
    std::string name;
    std::vector<DuplicateGroup> groups;
    bool busy;
    std::optional<std::string> error;
  };
  // The busy row uses eligible groups, so only the depth can stop it; the public call returns
  // without an error. The last row passes the guards and ends on an empty request list.
  const Case cases[] = {
      {"no group", {}, false, std::nullopt},
      {"long work running", eligibleGroups(), true, std::nullopt},
      {"no copy the Music app can remove", ineligibleGroups(), false, kNoneEligible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Error and status are reset for each row, so an unchanged "Ready" shows that the refusal set
    // no status.
    model.setError(std::nullopt);
    model.setStatus("Ready");
    if (c.busy) AppModelTestPeer::setBusyDepth(model, 1);
    removeAndWait(model, c.groups);
    EXPECT_EQ(model.error(), c.error);
    EXPECT_EQ(model.status(), "Ready");
    EXPECT_EQ(AppModelTestPeer::busyDepth(model), c.busy ? 1 : 0);
    AppModelTestPeer::setBusyDepth(model, 0);
  }
  EXPECT_EQ(model.appleMusicExtraCount(ineligibleGroups()), 0);
  EXPECT_THAT(musicApp_->removals(), IsEmpty());
  EXPECT_EQ(scripted(kApple).fetchCalls(), 0);
  EXPECT_THAT(safetyBackups(), IsEmpty());
  EXPECT_EQ(songIDs(model.state().library), songIDs(duplicatesLibrary()));
}

TEST_F(AppModelMusicAppCleanup, BacksUpThenRemovesOnlyWhatTheMusicAppDeleted) {
  AppModel& model = open(duplicatesLibrary());
  // The read after the removal still lists a deleted copy.
  connectApple({kKeep1, kCopy1, kCopy2, kKeep2, kCopy3, kOther});
  // Three copies are requested but the report names E1 and E3 only; E2 is the one skipped, and the
  // rest of the test follows that difference.
  scriptRemoval(
      {.removedCount = 2,
       .removedPersistentIDs = {kCopy1, kCopy3},
       .transferredFavorites = 1,
       .updatedPlaylists = 0,
       .errors = {"Unknown Artist - Untitled Track: kept copy not found in Music.app library; skipped "
                  "deletion for safety"}});
  const StatusLog log(model);
  EXPECT_EQ(model.appleMusicExtraCount(allGroups()), 3);

  removeAndWait(model, allGroups());

  EXPECT_EQ(model.error(), std::nullopt);
  ASSERT_EQ(musicApp_->removals().size(), 1u);
  // Requests follow the order of the groups and their copies. c1 carries its favourite mark over,
  // and its padded names arrive trimmed.
  EXPECT_THAT(musicApp_->removals().front(),
              ElementsAre(AppleMusicDuplicateRemovalItem{.removePersistentID = kCopy1,
                                                         .keepPersistentID = kKeep1,
                                                         .transferFavorite = true,
                                                         .title = "Mara Quill - Harbour Lights"},
                          AppleMusicDuplicateRemovalItem{.removePersistentID = kCopy2,
                                                         .keepPersistentID = kKeep1,
                                                         .transferFavorite = false,
                                                         .title = "Unknown Artist - Untitled Track"},
                          AppleMusicDuplicateRemovalItem{.removePersistentID = kCopy3,
                                                         .keepPersistentID = kKeep2,
                                                         .transferFavorite = false,
                                                         .title = "Tess Lowry - Salt"}));

  // c1 and c3 go. c2 stays since its deletion was not reported, and the groups without a request
  // change nothing.
  EXPECT_THAT(songIDs(model.state().library),
              ElementsAre("k1", "c2", "k2", "k3", "c4", "k4", "c5", "c6", "c7"));
  // Replacing the copies in c1, k2, c3 would give k1, k2, k2; the list must hold k2 once.
  EXPECT_THAT(model.state().library->playlists.front().trackIDs, ElementsAre("k1", "k2"));
  EXPECT_EQ(undo_.count(), 1);
  EXPECT_EQ(undo_.text(0).toStdString(), "Remove 2 duplicate songs from Mervane");

  ASSERT_EQ(safetyBackups().size(), 1u);
  EXPECT_THAT(safetyBackups().front().platforms(), ElementsAre(kApple));
  const std::vector<std::string> stored = {kKeep1, kCopy2, kKeep2, kOther};
  EXPECT_EQ(nativeIDs(model.state().lastSnapshots.at(kApple)), stored);
  EXPECT_EQ(nativeIDs(model.state().lastImportedSnapshots.at(kApple)), stored);
  EXPECT_EQ(nativeIDs(savedState().lastImportedSnapshots.at(kApple)), stored);
  EXPECT_EQ(scripted(kApple).fetchCalls(), 2);

  EXPECT_EQ(model.status(), "Removed 2 duplicate(s) from Apple Music · preserved 1 favorite(s)");
  EXPECT_THAT(
      model.mergeNotes(),
      ElementsAre("Some tracks were skipped in Music.app: Unknown Artist - Untitled Track: kept copy not "
                  "found in Music.app library; skipped deletion for safety"));
  const std::vector<std::string>& statuses = log.statuses();
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses.front(), "Creating verified Apple Music backup before duplicate cleanup…");
  // The number here counts requests, 3, while the final summary counts deletions, 2.
  const auto removing =
      std::find(statuses.begin(), statuses.end(), "Removing 3 duplicate song(s) from Music.app…");
  ASSERT_NE(removing, statuses.end());
  // The search stops at the removing status, so a hit proves the backup was saved before the
  // removal began. Its six songs are the ids of the scripted read.
  EXPECT_TRUE(std::find(statuses.begin(), removing, "Verified backup saved (1 platform, 6 songs)") !=
              removing);
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);
}

TEST_F(AppModelMusicAppCleanup, TheSummaryNamesOnlyWhatHappenedAndTheNoteAtMostThreeSkips) {
  AppModel& model = open(duplicatesLibrary());
  connectApple({kKeep1, kCopy1, kCopy2, kKeep2, kCopy3});
  struct Case {
    AppleMusicDuplicateRemovalReport report;
    std::string status;
    std::vector<std::string> notes;
  };
  // These reports give counts but no deleted ids, so no group reaches the local clean-up and each
  // row can use the same library and groups again.
  const Case cases[] = {
      {{.removedCount = 3, .transferredFavorites = 0, .updatedPlaylists = 3},
       "Removed 3 duplicate(s) from Apple Music · updated 3 playlist link(s)",
       {}},
      {{.removedCount = 1, .transferredFavorites = 2, .updatedPlaylists = 4},
       "Removed 1 duplicate(s) from Apple Music · preserved 2 favorite(s) · updated 4 playlist link(s)",
       {}},
      {{.removedCount = 0, .errors = {"a: one", "b: two", "c: three", "d: four", "e: five"}},
       "Removed 0 duplicate(s) from Apple Music",
       {"Some tracks were skipped in Music.app: a: one; b: two; c: three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Notes are appended by the model, so those of an earlier row would otherwise carry over.
    model.setMergeNotes({});
    scriptRemoval(c.report);
    removeAndWait(model, eligibleGroups());
    EXPECT_EQ(model.status(), c.status);
    EXPECT_EQ(model.mergeNotes(), c.notes);
  }
  // No report named a deleted copy, so the working library kept every song.
  EXPECT_EQ(songIDs(model.state().library), songIDs(duplicatesLibrary()));
  EXPECT_EQ(undo_.count(), 0);
}

TEST_F(AppModelMusicAppCleanup, ARefusedBackupLeavesTheMusicAppAlone) {
  AppModel& model = open(duplicatesLibrary());
  scripted(kApple).scriptProbe(PlatformConnectionState::connected("Music.app"));
  failAppleReads("Music.app did not answer.");
  scriptRemoval({.removedCount = 1, .removedPersistentIDs = {kCopy1}});

  removeAndWait(model, eligibleGroups());

  EXPECT_EQ(model.error(), kBackupFailed);
  // This status comes from the backup step; the clean-up itself sets only the error, whose text
  // replaces the connector's message.
  EXPECT_EQ(model.status(), "Backup failed");
  EXPECT_THAT(musicApp_->removals(), IsEmpty());
  EXPECT_THAT(safetyBackups(), IsEmpty());
  EXPECT_EQ(songIDs(model.state().library), songIDs(duplicatesLibrary()));
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);
}

TEST_F(AppModelMusicAppCleanup, AFailedRemovalKeepsTheLibraryAndTheBackup) {
  AppModel& model = open(duplicatesLibrary());
  connectApple({kKeep1, kCopy1, kCopy2, kKeep2, kCopy3});
  musicApp_->scriptRemoval(
      {.value = std::nullopt,
       .failure = std::make_exception_ptr(MervaneError("Music.app automation failed: not running")),
       .gate = nullptr});

  removeAndWait(model, eligibleGroups());

  // The text of the thrown error arrives unchanged, unlike that of a failed backup read, which
  // gives way to a fixed text.
  EXPECT_EQ(model.error(), "Music.app automation failed: not running");
  EXPECT_EQ(model.status(), "Apple Music duplicate removal failed");
  EXPECT_EQ(safetyBackups().size(), 1u);
  EXPECT_EQ(songIDs(model.state().library), songIDs(duplicatesLibrary()));
  // The clean-up writes this entry only after a successful removal and a successful new read, so
  // there is none in memory or on disk.
  EXPECT_FALSE(model.state().lastImportedSnapshots.contains(kApple));
  EXPECT_FALSE(savedState().lastImportedSnapshots.contains(kApple));
  EXPECT_EQ(undo_.count(), 0);
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);
}

TEST_F(AppModelMusicAppCleanup, AFailedReadAfterTheRemovalKeepsTheStoredReads) {
  AppModel& model = open(duplicatesLibrary());
  connectApple({kKeep1, kCopy1, kCopy2, kKeep2, kCopy3});
  // The gate splits the run: the backup must get the good read and only the second read may fail.
  // Once a removal waits at the gate the backup is over, so the failing read can be scripted.
  const auto removal = std::make_shared<Gate>();
  scriptRemoval({.removedCount = 1, .removedPersistentIDs = {kCopy3}}, removal);

  model.removeDuplicatesFromAppleMusic(eligibleGroups());
  ASSERT_TRUE(waitUntil([&] { return removal->waiting() == 1; }));
  failAppleReads("Music.app did not answer.");
  removal->open();
  waitForIdle(model);

  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.status(), "Removed 1 duplicate(s) from Apple Music");
  // c3 leaves the library before the new read is tried, so the failure does not bring it back.
  EXPECT_THAT(songIDs(model.state().library), ::testing::Not(::testing::Contains("c3")));
  // The backup's read stays the last read; nothing became the last imported read.
  EXPECT_EQ(nativeIDs(model.state().lastSnapshots.at(kApple)),
            (std::vector<std::string>{kKeep1, kCopy1, kCopy2, kKeep2, kCopy3}));
  EXPECT_FALSE(model.state().lastImportedSnapshots.contains(kApple));
}

TEST_F(AppModelMusicAppCleanup, TwoRequestsInOneTurnRemoveOnce) {
  AppModel& model = open(duplicatesLibrary());
  connectApple({kKeep1, kCopy1, kCopy2, kKeep2, kCopy3});
  scriptRemoval({.removedCount = 1, .removedPersistentIDs = {kCopy1}});

  model.removeDuplicatesFromAppleMusic(eligibleGroups());
  // The first call runs up to its first await and has raised the busy depth by then, so the second
  // one returns at the guard.
  model.removeDuplicatesFromAppleMusic(eligibleGroups());
  waitForIdle(model);

  EXPECT_EQ(musicApp_->removals().size(), 1u);
  EXPECT_EQ(safetyBackups().size(), 1u);
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(AppModelMusicAppCleanup, DemoModeEditsTheDemoAccountWithoutABackup) {
  AppState state;
  state.library = duplicatesLibrary();
  // No initial backup is set, yet canSync() must be true below, since demo mode does not need one.
  Vault(root_).save(state);
  AppModelOptions options = this->options(true);
  options.demoSnapshots = std::map<MusicPlatform, PlatformSnapshot>{
      {kApple, appleRead({kKeep1, kCopy1, kCopy2, kKeep2, kCopy3, kCopy4, kOther})}};
  AppModel& model = makeModel(std::move(options));
  model.bootstrap();
  waitForIdle(model);
  ASSERT_TRUE(model.canSync());

  removeAndWait(model, allGroups());

  EXPECT_EQ(model.error(), std::nullopt);
  // Only three copies had a request: c4 leaves the library, but E4 stays in the account because k3
  // has no Apple Music reference.
  EXPECT_EQ(model.status(), "Removed 3 duplicate(s) from Demo Apple Music");
  // Every copy marked Remove leaves the working library, eligible or not.
  EXPECT_THAT(songIDs(model.state().library), ElementsAre("k1", "k2", "k3", "k4"));
  // Only the requested copies leave the Demo account.
  EXPECT_EQ(nativeIDs(model.connector(kApple)->fetchSnapshot(PlatformSettings{}, {})),
            (std::vector<std::string>{kKeep1, kKeep2, kCopy4, kOther}));
  // A missing Backups folder and an empty one both pass; existence is tested first because
  // is_empty() throws on a missing path.
  EXPECT_FALSE(std::filesystem::exists(root_ / "Backups") && !std::filesystem::is_empty(root_ / "Backups"));
  EXPECT_FALSE(model.state().lastSnapshots.contains(kApple));
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);
}

// The real Apple Music connector against the simulated Music app: probe, backup read, removal and the read
// after it all run the connector's scripts.
TEST_F(AppModelMusicAppCleanup, TheMusicAppConnectorRemovesCopiesInTheSimulatedApp) {
  const std::filesystem::path appFolder = temporary_.path() / "music-app";
  std::filesystem::create_directories(appFolder);
  // The app holds five songs and a playlist with E1 and F1. Here the favourite mark sits on the
  // app's E1, while the library's c1 has none.
  const MusicAppSimulator app(
      appFolder, musicAppLibrary(
                     "1111222233334444",
                     {musicAppSong(kKeep1, "Harbour Lights", {{"artist", "Mara Quill"}}),
                      musicAppSong(kCopy1, "Harbour Lights", {{"artist", "Mara Quill"}, {"favorited", true}}),
                      musicAppSong(kCopy2, "Untitled", {{"artist", "Unknown"}}),
                      musicAppSong(kCopy3, "Salt", {{"artist", "Tess Lowry"}}),
                      musicAppSong(kOther, "Elsewhere", {{"artist", "Ivo Brand"}})},
                     {kKeep1, kCopy1, kCopy2, kCopy3, kOther},
                     {musicAppPlaylist("00000000000003A1", "Road", {kCopy1, kOther})}));
  // kKeep2 is not in the app, so the copy kept in its place is not deleted there.
  const MusicLibrary library{.tracks = {song("k1", "Mara Quill", "Harbour Lights", kKeep1),
                                        song("c1", "Mara Quill", "Harbour Lights", kCopy1),
                                        song("c3", "Mara Quill", "Harbour Lights", kCopy3),
                                        song("k2", "Tess Lowry", "Salt", kKeep2),
                                        song("c2", "Tess Lowry", "Salt", kCopy2)}};
  AppModel& model = open(
      library, true,
      std::make_shared<AppleMusicConnector>(KeychainStore("com.mervane.test", keychain_), app.runnerPath()));

  removeAndWait(model, {groupOf("g1", "k1", {"k1", "c1", "c3"}), groupOf("g2", "k2", {"k2", "c2"})});

  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.status(),
            "Removed 2 duplicate(s) from Apple Music · preserved 1 favorite(s) · updated 1 playlist link(s)");
  EXPECT_THAT(model.mergeNotes(),
              ElementsAre("Some tracks were skipped in Music.app: Tess Lowry - Salt: kept "
                          "copy not found in Music.app library; skipped deletion for safety"));
  EXPECT_THAT(songIDs(model.state().library), ElementsAre("k1", "k2", "c2"));

  const boost::json::object musicApp = app.library();
  EXPECT_FALSE(songIn(musicApp, kCopy1));
  EXPECT_FALSE(songIn(musicApp, kCopy3));
  EXPECT_TRUE(songIn(musicApp, kCopy2));
  // The request for E1 does not ask for a favourite transfer, as c1 is unmarked; the mark found in
  // the app is moved all the same.
  EXPECT_TRUE(isFavoritedIn(musicApp, kKeep1));
  // E1 was first in Road; its replacement A1 is added at the end, after F1.
  EXPECT_EQ(tracksOfPlaylist(musicApp, "Road"), (std::vector<std::string>{kOther, kKeep1}));

  const std::vector<BackupManifest> backups = safetyBackups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_THAT(backups.front().platforms(), ElementsAre(kApple));
  // Items without a platform are passed over. Five is the full song count; a backup taken after
  // the removal would hold three.
  for (const BackupItem& item : backups.front().items) {
    if (item.platform) {
      EXPECT_EQ(item.trackCount, 5) << "the copies are backed up before they go";
    }
  }
  // The app's five songs without E1 and E3, loaded from disk to show that the new read was saved.
  EXPECT_EQ(nativeIDs(Vault(root_).load().lastImportedSnapshots.at(kApple)),
            (std::vector<std::string>{kKeep1, kCopy2, kOther}));
}

}  // namespace MERVANE_TEST_FILE_ID
