/*
 * Runs the model's change listing and its two kinds of restore against a real vault under root_.
 * The fixture commits two edits, and the tests then compare what the model holds with what a fresh
 * Vault reads from disk, damaging or deleting revision files to reach the failures. Library and
 * status are checked right after a restore, since they change within the call, while a new
 * revision is looked for only after waitForIdle has let the writes finish.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QUndoStack>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/model/app_model.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

Track song(std::string id, std::string title) {
  return Track{
      .id = std::move(id), .title = std::move(title), .artist = "The Quiet Coast", .inLibrary = true};
}

// The starting library holds two songs and one playlist, which the change counts below build on:
// three entries after the retitling, four once Salt is added.
MusicLibrary twoSongs() {
  return MusicLibrary{.tracks = {song("t1", "Harbour Lights"), song("t2", "Low Tide")},
                      .playlists = {Playlist{.id = "p1", .name = "Mix", .trackIDs = {"t1"}}}};
}

// Only the id is filled in, which is enough for loadChangesAsync; restoreRevision also reads the
// message, but not when it refuses.
RevisionInfo revisionWithID(std::string id) {
  RevisionInfo info;
  info.id = std::move(id);
  return info;
}

// The undo stack is handed to the model in openWithTwoRevisions, so it holds the steps of the two
// edits; a count that is still 2 shows that a restore pushed nothing.
class AppModelHistory : public AppModelTest {
 protected:
  // Opens the workspace and commits two edits: one retitles t1, the other adds a song.
  AppModel& openWithTwoRevisions() {
    AppModel& model = openWorkspace(twoSongs());
    model.setUndoManager(&undo_);
    model.saveTrack("t1", "Beacon", "The Quiet Coast", "", "", std::nullopt, std::nullopt, false,
                    std::nullopt);
    model.saveTrack(std::nullopt, "Salt", "The Quiet Coast", "", "", std::nullopt, std::nullopt, false,
                    std::nullopt);
    // Both commits must have reached the history before a test looks one up by its message or
    // touches its file.
    waitForIdle(model);
    EXPECT_EQ(model.history().size(), 2u);
    return model;
  }
  // The revision with that message (revisions of one second are listed by id, not by age).
  RevisionInfo revisionNamed(const AppModel& model, const std::string& message) const {
    for (const RevisionInfo& info : model.history())
      if (info.message == message) return info;
    ADD_FAILURE() << "no revision " << message;
    return {};
  }
  // Runs the event loop until the task has finished, so a test gets the outcome as a plain value.
  static WorkOutcome<std::vector<Change>> changesOf(AppModel& model, const RevisionInfo& revision) {
    return QCoro::waitFor(model.loadChangesAsync(revision));
  }

  QUndoStack undo_;
};

TEST_F(AppModelHistory, ChangesCompareARevisionWithItsParentOrWithNothing) {
  AppModel& model = openWithTwoRevisions();
  const RevisionInfo first = revisionNamed(model, "Edit song “Beacon”");
  const RevisionInfo second = revisionNamed(model, "Add song “Salt”");

  WorkOutcome<std::vector<Change>> latest = changesOf(model, second);
  ASSERT_TRUE(latest.succeeded()) << latest.failureMessage();
  // The parent already holds the retitled song and the playlist, so the one new song is the whole
  // difference.
  ASSERT_EQ(latest.value().size(), 1u);
  EXPECT_EQ(latest.value()[0].kind, Change::Kind::added);
  EXPECT_EQ(latest.value()[0].title, "Salt");

  // Without a parent, or with one that is gone, every song and playlist counts as added.
  WorkOutcome<std::vector<Change>> oldest = changesOf(model, first);
  ASSERT_TRUE(oldest.succeeded()) << oldest.failureMessage();
  // Beacon, Low Tide and the playlist Mix.
  EXPECT_EQ(oldest.value().size(), 3u);
  // Deletes the parent's file while the second revision still names it as its parent, which takes
  // the listing into its catch branch.
  std::filesystem::remove(root_ / "History" / (first.id + ".json"));
  WorkOutcome<std::vector<Change>> orphan = changesOf(model, second);
  ASSERT_TRUE(orphan.succeeded()) << orphan.failureMessage();
  // The same revision that gave one change before now gives four: three songs and the playlist.
  EXPECT_EQ(orphan.value().size(), 4u);
  for (const Change& change : orphan.value())
    EXPECT_THAT(change.kind, ::testing::AnyOf(Change::Kind::added, Change::Kind::playlistCreated));
  EXPECT_EQ(model.status(), "Add song “Salt”") << "listing sets no status";
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(AppModelHistory, ChangesOfAnUnreadableRevisionOrWorkspaceFail) {
  AppModel& closed = makeModel();
  // The closed workspace is reported before the id is looked at, so it does not matter that no
  // such revision exists.
  WorkOutcome<std::vector<Change>> noWorkspace = changesOf(closed, revisionWithID("ab"));
  EXPECT_EQ(noWorkspace.failureMessage(), "Workspace not open.");
  destroyModel(closed);

  AppModel& model = openWithTwoRevisions();
  const RevisionInfo second = revisionNamed(model, "Add song “Salt”");
  // The stream is a temporary, so the file is closed and its text written out before the listing
  // reads it.
  std::ofstream(root_ / "History" / (second.id + ".json")) << "{";
  WorkOutcome<std::vector<Change>> damaged = changesOf(model, second);
  EXPECT_EQ(damaged.failureMessage(), "This saved version is missing or damaged.");
  // An id that is not a valid identifier has a message of its own, apart from that of a damaged
  // file.
  WorkOutcome<std::vector<Change>> invalid = changesOf(model, revisionWithID("../x"));
  EXPECT_EQ(invalid.failureMessage(), "Invalid revision identifier.");
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(AppModelHistory, RestoringARevisionIsAnUndoableEditNamedByItsMessage) {
  AppModel& model = openWithTwoRevisions();
  const MusicLibrary latest = model.state().library;
  const RevisionInfo first = revisionNamed(model, "Edit song “Beacon”");

  model.restoreRevision(first);
  // Checked before waitForIdle: the working library changes within the call and does not wait for
  // the writes.
  EXPECT_EQ(model.state().library, Vault(root_).revision(first.id).library);
  EXPECT_EQ(model.status(), "Restore “Edit song “Beacon””");
  waitForIdle(model);
  EXPECT_EQ(model.history().size(), 3u);
  EXPECT_EQ(Vault(root_).revision(*model.state().revisionHead).message, "Restore “Edit song “Beacon””");
  EXPECT_EQ(undo_.undoText(), "Restore “Edit song “Beacon””");

  // The version that is current already still gives a new revision.
  const RevisionInfo restored = revisionNamed(model, "Restore “Edit song “Beacon””");
  // The library is the same before and after this restore, yet the history grows from 3 to 4.
  model.restoreRevision(restored);
  waitForIdle(model);
  EXPECT_EQ(model.history().size(), 4u);

  // The first undo takes back the restore that changed nothing, the second the one that brought
  // Beacon's version back. Each writes a revision of its own, which makes 4 + 2 = 6.
  undo_.undo();
  undo_.undo();
  waitForIdle(model);
  EXPECT_EQ(model.state().library, latest);
  EXPECT_EQ(model.history().size(), 6u);
}

TEST_F(AppModelHistory, RestoringAWorkingCopyFromABackupMarksItVerified) {
  AppModel& model = openWithTwoRevisions();
  const MusicLibrary latest = model.state().library;
  // The model is not told of either backup here; its list takes them in once the restoring edit is
  // done.
  const BackupManifest withLibrary = Vault(root_).createBackup({}, twoSongs(), std::nullopt, "test");
  const BackupManifest withoutLibrary = Vault(root_).createBackup(
      {{MusicPlatform::spotify, PlatformSnapshot{.platform = MusicPlatform::spotify}}}, std::nullopt,
      std::nullopt, "test");

  model.restoreWorkingLibrary(withoutLibrary.id);
  EXPECT_EQ(model.error(), "Backup " + withoutLibrary.id + " does not contain a working library snapshot.");
  EXPECT_EQ(model.state().library, latest);
  EXPECT_EQ(model.history().size(), 2u);

  model.restoreWorkingLibrary(withLibrary.id);
  EXPECT_EQ(model.state().library, twoSongs());
  EXPECT_EQ(model.status(), "Restore working library from backup " + withLibrary.id);
  EXPECT_EQ(undo_.undoText().toStdString(), "Restore working library from backup " + withLibrary.id);
  EXPECT_TRUE(model.verifiedBackupIDs().contains(withLibrary.id));
  EXPECT_FALSE(model.verifiedBackupIDs().contains(withoutLibrary.id));
  waitForIdle(model);
  EXPECT_EQ(model.backups().size(), 2u) << "the edit refreshes the backups";
}

TEST_F(AppModelHistory, AnUnreadableRevisionSetsTheErrorAndChangesNothing) {
  AppModel& model = openWithTwoRevisions();
  const MusicLibrary latest = model.state().library;
  const RevisionInfo second = revisionNamed(model, "Add song “Salt”");
  // Valid JSON without a revision's fields counts as damaged, just like the broken text in the
  // test of the listing.
  std::ofstream(root_ / "History" / (second.id + ".json")) << "{}";
  model.restoreRevision(second);
  EXPECT_EQ(model.error(), "This saved version is missing or damaged.");
  EXPECT_EQ(model.state().library, latest);
  EXPECT_EQ(model.status(), "Add song “Salt”");
  EXPECT_EQ(undo_.count(), 2);
}

TEST_F(AppModelHistory, RestoresWhileBusyOrSyncingAreRefusedWithAWordAndDoNothingWithoutAWorkspace) {
  // The busy depth and the syncing flag are separate conditions in the restores' guard, so each
  // gets a round of its own.
  const std::vector<std::pair<const char*, std::function<void(AppModel&)>>> blockers = {
      {"busy", [](AppModel& model) { AppModelTestPeer::setBusyDepth(model, 1); }},
      {"syncing", [](AppModel& model) { model.setIsSyncing(true); }},
  };
  AppModel& model = openWithTwoRevisions();
  const BackupManifest backup = Vault(root_).createBackup({}, twoSongs(), std::nullopt, "test");
  const RevisionInfo first = revisionNamed(model, "Edit song “Beacon”");
  for (const auto& [name, block] : blockers) {
    SCOPED_TRACE(name);
    block(model);
    const MusicLibrary library = model.state().library;
    const std::string status = model.status();
    // The revision id in the second restore is invalid. Getting the busy message for it too shows
    // that the refusal comes before any reading.
    const std::function<void()> restores[] = {
        [&] { model.restoreRevision(first); },
        [&] { model.restoreRevision(revisionWithID("bad/id")); },
        [&] { model.restoreWorkingLibrary(backup.id); },
    };
    for (const std::function<void()>& restore : restores) {
      // Cleared before each call, or the message left by the previous refusal would pass for a new
      // one.
      model.setError(std::nullopt);
      restore();
      EXPECT_EQ(model.error(),
                "Cannot restore while Mervane is busy. Try again when the current task has "
                "finished.");
    }
    EXPECT_EQ(model.history().size(), 2u);
    EXPECT_EQ(model.state().library, library);
    EXPECT_EQ(model.status(), status);
    EXPECT_EQ(undo_.count(), 2);
    EXPECT_FALSE(model.verifiedBackupIDs().contains(backup.id));
    model.setError(std::nullopt);
    // Both blocks are lifted whichever one this round set, so the next round meets only its own.
    AppModelTestPeer::setBusyDepth(model, 0);
    model.setIsSyncing(false);
  }

  // Without a vault the restores return before they set an error, so the status is still the one a
  // new model starts with.
  AppModel& closed = makeModel();
  closed.restoreRevision(first);
  closed.restoreWorkingLibrary(backup.id);
  EXPECT_EQ(closed.error(), std::nullopt);
  EXPECT_EQ(closed.status(), "Ready");
  EXPECT_THAT(closed.verifiedBackupIDs(), IsEmpty());
}

}  // namespace MERVANE_TEST_FILE_ID
