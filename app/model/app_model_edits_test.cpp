/*
 * Runs library edits through an AppModel on a real workspace folder and compares the model with
 * what reaches the disk. An edit shows in the state, the index and the undo stack as soon as it is
 * called, while its revision and state save run later on an I/O worker. `waitForIdle()` therefore
 * divides most tests in two: checks before it see the edit while its write is pending, and checks
 * after it see the files or the taken-back edit. Failures are provoked by putting something of the
 * wrong kind at the path of the History folder or of state.json. The tests share the fixture's
 * `root_`, `clock_` and `pools_`, and those that loop over cases point `root_` at a new folder for
 * each pass.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QUndoStack>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/model/local_edit_command.h"
#include "core/engine/diff_engine.h"
#include "core/model/atomic_file.h"
#include "core/model/unicode_text.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/broken_revision_folder.h"
#include "tests/support/playback_controller_peer.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace MERVANE_TEST_FILE_ID {

// The artist is the same for every song made here, so giving two of them one title is enough to
// make them duplicates.
Track song(std::string id, std::string title) {
  return Track{
      .id = std::move(id), .title = std::move(title), .artist = "The Quiet Coast", .inLibrary = true};
}

// Three songs, none a duplicate of another, and one playlist listing two of them.
MusicLibrary threeSongs() {
  // p1 leaves out t2, so t2 is the song that tests add to it, and t3 is the one whose deletion
  // must also reach a playlist.
  return MusicLibrary{.tracks = {song("t1", "Harbour Lights"), song("t2", "Low Tide"), song("t3", "Salt")},
                      .playlists = {Playlist{.id = "p1", .name = "Mix", .trackIDs = {"t1", "t3"}}}};
}

// An id that names no song changes nothing and reports nothing: the edit around it still runs and
// commits.
void retitle(MusicLibrary& library, const std::string& id, const std::string& title) {
  for (Track& track : library.tracks)
    if (track.id == id) track.title = title;
}

// Adds to the model fixture a way to make an edit as one blocking step, and readers that open a
// new Vault on each call, so that what they return comes from the files and not from the model's
// memory.
class AppModelEdits : public AppModelTest {
 protected:
  // The result tells whether the edit was accepted when it was called. An edit whose write fails
  // afterwards still gives true here, and has been taken back by the time this returns, so a test
  // that cares about the write must look at `model.error()` or at the disk.
  bool edit(AppModel& model, const std::string& name, const std::function<void(MusicLibrary&)>& mutation,
            bool registerUndoStep = true) {
    // Kept in a variable because the wait must come between the call and the return.
    const bool madeAtOnce = AppModelTestPeer::applyLocalEdit(model, name, registerUndoStep, mutation);
    // The edit's revision and state save end on the workspace writer.
    waitForIdle(model);
    return madeAtOnce;
  }
  // Holds the one I/O worker until `release` is set, retitles the first song and changes a setting: the
  // edit's write waits in the queue, and a state save asked for now waits behind it.
  void retitleAndChangeASettingWhileTheWriterIsHeld(AppModel& model, std::promise<void>& release) {
    // One thread is what makes the hold work: with a second one, the edit's write would run past
    // the blocked task.
    pools_->io().setMaxThreadCount(1);
    // Sharing the future makes the task copyable. The wait ends when `release` is set, and also
    // when the promise is destroyed unset, so a test that leaves early on a failed assertion does
    // not keep the worker blocked.
    pools_->io().start([held = release.get_future().share()] { held.wait(); });
    // A failed ASSERT returns from this helper alone; the calling test goes on after it.
    ASSERT_TRUE(AppModelTestPeer::applyLocalEdit(
        model, "Retitled", true, [](MusicLibrary& library) { library.tracks.front().title = "Retitled"; }));
    // The copy is taken after the edit, so it carries the retitled library. Taken before, it would
    // hand the old library back to the model together with the new setting.
    AppState changed = model.state();
    changed.durationToleranceSeconds = 7;
    model.setState(changed);
  }
  // The revision files on disk.
  std::size_t revisionFiles() const {
    // Several tests put a plain file at this path or remove the folder. Iterating over it would
    // then throw, so such a workspace counts as holding 0 revisions.
    const std::filesystem::path folder = root_ / "History";
    if (!std::filesystem::is_directory(folder)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
  }
  // The message of the revision the model names as its head, read back from disk.
  std::string headMessage(const AppModel& model) const {
    // `value()` throws where the model has no head, which fails the test instead of looking up an
    // empty id.
    return Vault(root_).revision(model.state().revisionHead.value()).message;
  }
  AppState savedState() const { return Vault(root_).load(); }
};

TEST_F(AppModelEdits, AnEditCommitsSavesAndRefreshesEverythingDerived) {
  AppModel& model = openWorkspace(threeSongs());
  // Attached after the workspace is open, so that the signals of loading are not among those
  // counted below.
  SignalLog log(model);

  ASSERT_TRUE(edit(model, "Retitle", [](MusicLibrary& library) {
    // Both songs now have the title "Harbour Lights" and the same artist, which gives the one
    // duplicate expected below.
    retitle(library, "t2", "Harbour Lights");          // now a duplicate of t1
    library.tracks.erase(library.tracks.begin() + 2);  // t3 goes; its playlist entry with it
  }));

  // p1 listed t1 and t3, and the mutation did not touch it. Because a song went, the edit takes
  // the full `validateInPlace()` path, which drops the entry for t3.
  EXPECT_THAT(model.state().library->playlists[0].trackIDs, ElementsAre("t1"))
      << "the validated copy is kept";
  EXPECT_EQ(model.index().track("t2")->title, "Harbour Lights");
  EXPECT_EQ(model.index().track("t3"), nullptr);
  EXPECT_EQ(model.duplicateCount(), 1);
  ASSERT_EQ(model.history().size(), 1u);
  EXPECT_EQ(model.history()[0].message, "Retitle");
  EXPECT_EQ(model.state().revisionHead, model.history()[0].id);
  EXPECT_EQ(model.status(), "Retitle");
  EXPECT_EQ(model.error(), std::nullopt);

  // The three comparisons tie the files together: state.json holds the library and the head that
  // the model shows, and the revision which that head names holds the same library.
  const AppState saved = savedState();
  EXPECT_EQ(saved.library, model.state().library);
  EXPECT_EQ(saved.revisionHead, model.state().revisionHead);
  EXPECT_EQ(Vault(root_).revision(*saved.revisionHead).library, model.state().library);

  // The state is whole before anyone hears of it, then the caches follow.
  EXPECT_EQ(log.names().front(), "stateChanged");
  // stateChanged goes out again when the write ends, since the head moves then. The index depends
  // on the library alone, so finishing the write must not announce it a second time.
  EXPECT_EQ(log.count("indexChanged"), 1);

  // `saved` was read before this edit, so its head is the first revision's id and can be compared
  // with the second revision's parent.
  ASSERT_TRUE(edit(model, "Second", [](MusicLibrary& library) { retitle(library, "t1", "Beacon"); }));
  EXPECT_EQ(Vault(root_).revision(*model.state().revisionHead).parent, saved.revisionHead)
      << "the head of the last save is the parent of the next revision";
  EXPECT_EQ(model.history().size(), 2u);
}

TEST_F(AppModelEdits, TheStateAndTheIndexHoldOneLibraryThroughEditsWritesAndUndo) {
  AppModel& model = openWorkspace(threeSongs());
  QUndoStack undo;
  model.setUndoManager(&undo);
  // Compares addresses, not contents. `editLibrary()` and `toggleFavorite()` make the same
  // comparison to decide whether the index can be used for the working library; an equal copy
  // would pass a comparison by value and still send them the long way round.
  const auto oneLibrary = [&model] { return &model.index().library() == &*model.state().library; };
  EXPECT_TRUE(oneLibrary()) << "after loading";

  // Calls the peer directly instead of `edit()`, which would wait and so hide the moment between
  // the edit and its write.
  ASSERT_TRUE(AppModelTestPeer::applyLocalEdit(
      model, "Retitle", true, [](MusicLibrary& library) { retitle(library, "t2", "Harbour Lights"); }));
  EXPECT_TRUE(oneLibrary()) << "as the edit shows, before its write";
  waitForIdle(model);
  EXPECT_TRUE(oneLibrary()) << "after the write";
  EXPECT_EQ(savedState().library, model.state().library);

  ASSERT_TRUE(undo.canUndo());
  undo.undo();
  waitForIdle(model);
  EXPECT_TRUE(oneLibrary()) << "after undo";
  EXPECT_EQ(model.index().track("t2")->title, threeSongs().tracks[1].title);
}

TEST_F(AppModelEdits, EveryEditLeavesPlaylistsListingOnlyTheLibrarysSongs) {
  MusicLibrary loaded = threeSongs();
  // "gone" names no song of the library, and p2 is not changed by the first edit, so only cleaning
  // the whole library can remove it.
  loaded.playlists.push_back(Playlist{.id = "p2", .name = "Old", .trackIDs = {"t2", "gone"}});
  AppModel& model = openWorkspace(loaded);
  QUndoStack undo;
  model.setUndoManager(&undo);
  const auto listed = [&model](std::size_t playlist) {
    return model.state().library->playlists[playlist].trackIDs;
  };
  ASSERT_THAT(listed(1), ElementsAre("t2", "gone")) << "loading keeps what the file lists";

  // The first edit touches neither playlist, and still every playlist loses the songs the library lacks.
  ASSERT_TRUE(edit(model, "Retitle", [](MusicLibrary& library) { retitle(library, "t1", "Beacon"); }));
  // The loaded library had not been through an edit's check yet, so this first edit could not
  // limit the cleaning to the playlists it changed.
  EXPECT_THAT(listed(1), ElementsAre("t2"));

  // Later edits that keep every song in its place: the playlists they change are cleaned too.
  ASSERT_TRUE(edit(model, "Add", [](MusicLibrary& library) {
    // Inserting after the first entry turns t1, t3 into t1, missing, t2, t3. Cleaning then takes
    // out "missing" and keeps the order of the rest.
    library.playlists[0].trackIDs.insert(library.playlists[0].trackIDs.begin() + 1, {"missing", "t2"});
  }));
  EXPECT_THAT(listed(0), ElementsAre("t1", "t2", "t3"));
  const MusicLibrary afterAdd = *model.state().library;
  // Cleaning removes "x" again, so the playlist equals its earlier self and drops out of the way
  // back. The edit still counts as made: it commits a revision and registers an undo step, which
  // the undos below have to pass.
  ASSERT_TRUE(
      edit(model, "Nothing", [](MusicLibrary& library) { library.playlists[1].trackIDs.push_back("x"); }));
  EXPECT_EQ(*model.state().library, afterAdd);
  // The second song is t2, which both playlists list: p1 goes from t1, t2, t3 to t1, t3, and p2,
  // which listed nothing else, becomes empty but stays.
  ASSERT_TRUE(
      edit(model, "Delete", [](MusicLibrary& library) { library.tracks.erase(library.tracks.begin() + 1); }));
  EXPECT_THAT(listed(0), ElementsAre("t1", "t3"));
  EXPECT_TRUE(listed(1).empty());
  EXPECT_EQ(savedState().library, model.state().library);

  // Undo gives back each library exactly.
  undo.undo();
  waitForIdle(model);
  EXPECT_EQ(*model.state().library, afterAdd);
  // The first of these two undoes "Nothing" and the second undoes "Add". "Retitle" stays done, so
  // p2 keeps the cleaned list and "gone" does not come back.
  undo.undo();
  undo.undo();
  waitForIdle(model);
  EXPECT_THAT(listed(0), ElementsAre("t1", "t3"));
  EXPECT_THAT(listed(1), ElementsAre("t2"));
}

// How an edit can fail, and whether a revision file stays behind. An edit the library refuses fails at
// once; one whose revision or state cannot be written goes ahead at once and is taken back when its write
// fails.
struct FailedEdit {
  // Also the suffix of the test's name, for which GoogleTest accepts letters, digits and
  // underscores but no spaces.
  const char* name;
  // Runs after a first edit has been written, so there is a revision, a head and an undo step that
  // the failure must leave alone.
  std::function<void(const std::filesystem::path& root)> breakWorkspace;
  std::function<void(MusicLibrary&)> mutation;
  std::optional<std::string> error;  // none: any message
  // True where the revision is written and the state save after it fails: its file then remains in
  // History although neither the head nor the history names it.
  bool revisionStays;
  // Separates the two ways to fail. False means that `applyLocalEdit()` itself refuses the edit;
  // true means that the edit shows first, adds its undo step, and is taken back when its write
  // ends.
  bool failsOnWrite;

  // GoogleTest finds this by argument-dependent lookup and prints the case's name with it instead
  // of the bytes of the object.
  friend void PrintTo(const FailedEdit& edit, std::ostream* out) { *out << edit.name; }
};

class AppModelFailedEdits : public AppModelEdits, public ::testing::WithParamInterface<FailedEdit> {};

// The failing edit follows one that succeeded, so "as they were" means a state with content: one
// revision, one undo step and the status "First".
TEST_P(AppModelFailedEdits, LeaveStateCachesAndUndoStackAsTheyWere) {
  const FailedEdit& failure = GetParam();
  AppModel& model = openWorkspace(threeSongs());
  QUndoStack undo;
  model.setUndoManager(&undo);
  ASSERT_TRUE(edit(model, "First", [](MusicLibrary& library) { retitle(library, "t1", "Harbour"); }));
  // Copies the library's contents, so that the comparison at the end does not depend on which
  // library the model holds by then.
  const MusicLibrary library = model.state().library;
  const std::optional<std::string> head = model.state().revisionHead;
  const std::vector<RevisionInfo> history = model.history();
  const std::vector<DuplicateGroup> duplicates = model.duplicates();
  const std::size_t onDisk = revisionFiles();
  failure.breakWorkspace(root_);
  // Created after the first edit, so the log holds the signals of the failing edit alone.
  SignalLog log(model);

  const bool madeAtOnce = AppModelTestPeer::applyLocalEdit(model, "Broken", true, failure.mutation);
  if (failure.failsOnWrite) {
    ASSERT_TRUE(madeAtOnce) << "the edit shows before its write";
    EXPECT_EQ(model.index().track("t2")->title, "Harbour");
    // The step is pushed at once, before anyone knows whether the write succeeds. The count of 1
    // expected at the end shows that the failure removed it again.
    EXPECT_EQ(undo.count(), 2);
    EXPECT_EQ(model.error(), std::nullopt);
  } else {
    EXPECT_FALSE(madeAtOnce);
  }
  waitForIdle(model);

  ASSERT_TRUE(model.error().has_value());
  if (failure.error) {
    EXPECT_EQ(*model.error(), *failure.error);
  }
  if (failure.failsOnWrite) {
    // Taking the edit back also announces the state and the index, so here just the number of
    // error signals is fixed.
    EXPECT_EQ(log.count("errorChanged"), 1);
  } else {
    // Validation throws before anything in the model is replaced, so a refused edit announces its
    // error and nothing else.
    EXPECT_THAT(log.names(), ElementsAre("errorChanged"));
    EXPECT_EQ(model.status(), "First");
  }
  EXPECT_EQ(model.state().library, library) << "taken back out of the working library";
  EXPECT_EQ(model.state().revisionHead, head);
  EXPECT_EQ(model.index().track("t1")->title, "Harbour");
  EXPECT_EQ(model.index().track("t2")->title, "Low Tide");
  EXPECT_EQ(model.history(), history);
  EXPECT_EQ(model.duplicates(), duplicates);
  EXPECT_EQ(undo.count(), 1);
  EXPECT_EQ(undo.index(), 1);
  EXPECT_EQ(undo.undoText(), "First");
  // The revision case has put a plain file in the folder's place, which leaves nothing to count
  // there.
  if (std::filesystem::is_directory(root_ / "History")) {
    EXPECT_EQ(revisionFiles(), onDisk + (failure.revisionStays ? 1 : 0));
  }
}

// The library already holds a t2, so validation refuses the edit before it shows.
const auto kDuplicateID = [](MusicLibrary& library) { library.tracks.push_back(song("t2", "Again")); };
// Gives t2 the title that the test's first edit gave t1. While the edit shows, the two are
// duplicates, so comparing the duplicate groups afterwards proves that they were worked out again
// when it was taken back.
const auto kRetitle = [](MusicLibrary& library) { retitle(library, "t2", "Harbour"); };

INSTANTIATE_TEST_SUITE_P(
    Cases, AppModelFailedEdits,
    ::testing::Values(FailedEdit{"DuplicateSongID", [](const std::filesystem::path&) {}, kDuplicateID,
                                 "Duplicate track identifier: t2", false, false},
                      FailedEdit{
                          "EmptyPlaylistID", [](const std::filesystem::path&) {},
                          [](MusicLibrary& library) { library.playlists.push_back(Playlist{.name = "New"}); },
                          "A playlist has an empty identifier.", false, false},
                      FailedEdit{"RevisionCannotBeWritten",
                                 [](const std::filesystem::path& root) {
                                   // The folder has to go first, since a file cannot be created
                                   // where a directory stands. With the file in place, the folder
                                   // cannot be made again either.
                                   std::filesystem::remove_all(root / "History");
                                   std::ofstream(root / "History") << "not a folder";
                                 },
                                 kRetitle, std::nullopt, false, true},
                      FailedEdit{"StateCannotBeSaved",
                                 [](const std::filesystem::path& root) {
                                   // A directory with something in it can neither be written as a
                                   // file nor be replaced by renaming a file over it, so saving
                                   // the state fails while the History folder still takes the
                                   // revision.
                                   std::filesystem::remove(root / "state.json");
                                   std::filesystem::create_directories(root / "state.json" / "occupied");
                                 },
                                 kRetitle, std::nullopt, true, true}),
    [](const ::testing::TestParamInfo<FailedEdit>& param) { return param.param.name; });

// The check for an open workspace comes before the mutation is called, so a caller's function does
// not run for an edit that cannot be made, and the status stays as it was.
TEST_F(AppModelEdits, NeedsAnOpenWorkspace) {
  AppModel& model = makeModel();
  bool ran = false;
  EXPECT_FALSE(edit(model, "Edit", [&](MusicLibrary&) { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(model.error(), "Workspace is not open.");
  EXPECT_EQ(model.status(), "Ready");
}

TEST_F(AppModelEdits, UndoAndRedoEachCommitARevisionUnderTheActionNameAndSayWhatTheyDid) {
  AppModel& model = openWorkspace(threeSongs());
  QUndoStack undo;
  model.setUndoManager(&undo);
  const MusicLibrary before = model.state().library;

  ASSERT_TRUE(edit(model, "Retitle", [](MusicLibrary& library) { retitle(library, "t1", "Beacon"); }));
  const MusicLibrary after = model.state().library;
  EXPECT_EQ(undo.count(), 1);
  EXPECT_EQ(undo.undoText(), "Retitle");
  // `QUndoStack::push()` calls the command's `redo()`. A step that applied itself there would
  // commit a second revision for the same edit.
  EXPECT_EQ(model.history().size(), 1u) << "pushing the step applies nothing again";

  // Overwrites the name the edit left in the status line, so that the check after the undo sees a
  // text the undo wrote.
  model.setStatus("Something else");
  undo.undo();
  waitForIdle(model);
  EXPECT_EQ(model.state().library, before);
  EXPECT_EQ(savedState().library, before);
  EXPECT_EQ(model.history().size(), 2u);
  // The revision made by an undo carries the plain action name. The "Undone: " prefix goes to the
  // status line and not into the history.
  EXPECT_EQ(headMessage(model), "Retitle");
  EXPECT_EQ(model.status(), "Undone: Retitle") << "the edit is no longer reported as made";
  EXPECT_EQ(undo.count(), 1) << "undo pushes nothing";
  EXPECT_EQ(undo.redoText(), "Retitle");

  undo.redo();
  waitForIdle(model);
  EXPECT_EQ(model.state().library, after);
  EXPECT_EQ(savedState().library, after);
  EXPECT_EQ(model.history().size(), 3u);
  EXPECT_EQ(headMessage(model), "Retitle");
  EXPECT_EQ(model.status(), "Redone: Retitle");
  EXPECT_EQ(undo.count(), 1);
  EXPECT_TRUE(undo.canUndo());
  EXPECT_FALSE(undo.canRedo());
  EXPECT_EQ(model.error(), std::nullopt);
}

// The messages of the revisions from the first to the model's head, following each one's parent.
std::vector<std::string> messagesUpToHead(const std::filesystem::path& root, const AppModel& model) {
  // Follows the parents from the head instead of reading the model's history, whose order is not
  // settled for revisions made within one second. Inserting at the front turns newest-first into
  // oldest-first. The walk ends at the revision without a parent.
  std::vector<std::string> messages;
  const Vault vault(root);
  for (std::optional<std::string> id = model.state().revisionHead; id;) {
    const Revision revision = vault.revision(*id);
    messages.insert(messages.begin(), revision.message);
    id = revision.parent;
  }
  return messages;
}

TEST_F(AppModelEdits, QuickEditsShowAtOnceAndAreWrittenInTheirOrder) {
  AppModel& model = openWorkspace(threeSongs());
  QUndoStack undo;
  model.setUndoManager(&undo);
  const MusicLibrary before = model.state().library;

  std::vector<std::string> names;
  std::vector<MusicLibrary> libraries;
  for (int i = 0; i < 10; ++i) {
    names.push_back("Edit " + std::to_string(i));
    // Each edit builds on the one before, so that a write out of order or a lost edit shows.
    ASSERT_TRUE(AppModelTestPeer::applyLocalEdit(model, names.back(), true, [i](MusicLibrary& library) {
      // The edits go round the three songs: t1 gets 0, 3, 6 and 9, t2 gets 1, 4 and 7, and t3 gets
      // 2, 5 and 8. Since each appends to the title, a lost or repeated edit leaves a different
      // text.
      const std::string id = "t" + std::to_string(i % 3 + 1);
      for (Track& track : library.tracks)
        if (track.id == id) track.title += " " + std::to_string(i);
    }));
    // The library as it was shown right after each edit. Each revision must hold exactly the one
    // of its own edit, although later edits had already changed the working library when it was
    // written.
    libraries.push_back(model.state().library);
  }
  EXPECT_FALSE(model.isIdle()) << "the writes go on after the edits have shown";
  EXPECT_EQ(model.index().track("t1")->title, "Harbour Lights 0 3 6 9");
  EXPECT_EQ(undo.count(), 10);

  waitForIdle(model);
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.history().size(), 10u);
  EXPECT_EQ(messagesUpToHead(root_, model), names);
  const Vault vault(root_);
  for (std::optional<std::string> id = model.state().revisionHead; id;) {
    const Revision revision = vault.revision(*id);
    // The names are unique, so the place of a revision's message in `names` is also the place of
    // its library in `libraries`.
    const auto at = std::find(names.begin(), names.end(), revision.message) - names.begin();
    EXPECT_EQ(revision.library, libraries[static_cast<std::size_t>(at)]) << revision.message;
    id = revision.parent;
  }
  EXPECT_EQ(savedState().library, libraries.back());
  EXPECT_EQ(savedState().revisionHead, model.state().revisionHead);

  // No wait between the undos: each one builds on the library that the one before left in memory,
  // so the library is back to `before` at once, while ten more writes are still queued.
  for (int i = 0; i < 10; ++i)
    undo.undo();
  EXPECT_EQ(model.state().library, before);
  waitForIdle(model);
  EXPECT_EQ(model.state().library, before);
  EXPECT_EQ(savedState().library, before);
  // Ten edits and ten undos, each with a revision of its own.
  EXPECT_EQ(model.history().size(), 20u);
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(AppModelEdits, ClosingTheModelWritesTheEditsStillQueued) {
  AppState state;
  state.library = threeSongs();
  Vault(root_).save(state);
  // Owned by the test itself, so that it can destroy the model in the middle of its writes.
  auto model = std::make_unique<AppModel>(options());
  model->bootstrap();
  ASSERT_TRUE(model->workspaceLoaded());
  const std::vector<std::string> names{"First", "Second", "Third"};
  for (const std::string& name : names)
    ASSERT_TRUE(AppModelTestPeer::applyLocalEdit(
        *model, name, true, [&name](MusicLibrary& library) { library.tracks.front().title += " " + name; }));
  // Copied now, because the model is gone when it is compared with the disk.
  const MusicLibrary shown = model->state().library;
  ASSERT_FALSE(model->isIdle()) << "the writes were still queued when the model closed";

  // Destroying the model must finish the queued writes, since nothing runs them afterwards.
  // Everything below reads the folder alone, and so starts from the saved head instead of a
  // model's.
  model.reset();
  EXPECT_EQ(savedState().library, shown);
  const Vault vault(root_);
  std::vector<std::string> messages;
  for (std::optional<std::string> id = savedState().revisionHead; id;) {
    const Revision revision = vault.revision(*id);
    messages.insert(messages.begin(), revision.message);
    id = revision.parent;
  }
  EXPECT_EQ(messages, names);
}

TEST_F(AppModelEdits, AStateSavedWhileAnEditIsWrittenWaitsForTheEditsRevision) {
  AppModel& model = openWorkspace(threeSongs());
  const MusicLibrary before = model.state().library;
  std::promise<void> release;
  retitleAndChangeASettingWhileTheWriterIsHeld(model, release);
  // True means here that the save was accepted. The worker is still held, so the file has not
  // changed yet, which the next line confirms.
  EXPECT_TRUE(AppModelTestPeer::persistState(model));
  EXPECT_EQ(savedState().library, before) << "a state saved before the edit's revision exists";

  release.set_value();
  waitForIdle(model);
  // One read of the file has to show all three together: the edit's library, the setting changed
  // after it and the head of the edit's revision.
  const AppState saved = savedState();
  EXPECT_EQ(saved.library, model.state().library);
  EXPECT_EQ(saved.durationToleranceSeconds, 7);
  ASSERT_TRUE(saved.revisionHead.has_value());
  EXPECT_EQ(saved.revisionHead, model.state().revisionHead);
  EXPECT_EQ(headMessage(model), "Retitled");
}

TEST_F(AppModelEdits, AStateSaveThatFailsAfterAnEditsWriteIsReportedAsAFailedSave) {
  AppModel& model = openWorkspace(threeSongs());
  std::promise<void> release;
  retitleAndChangeASettingWhileTheWriterIsHeld(model, release);
  EXPECT_TRUE(AppModelTestPeer::persistState(model)) << "queued behind the edit's write";
  // Once the edit is written, the state file can no longer be replaced.
  const std::filesystem::path state = root_ / "state.json";
  // The signal goes out while the edit's write is being finished on the model's side, before the
  // queue starts the state save behind it. Breaking the file at that moment lets the revision
  // succeed and makes the next save fail.
  QObject::connect(&model, &AppModel::historyChanged, &model, [&] {
    // The signal can come again after the path has been broken; the directory is then left as it
    // is.
    if (std::filesystem::is_directory(state)) return;
    std::filesystem::remove(state);
    std::filesystem::create_directory(state);
  });

  release.set_value();
  waitForIdle(model);
  ASSERT_TRUE(std::filesystem::is_directory(state));
  EXPECT_EQ(headMessage(model), "Retitled") << "the edit itself was written";
  EXPECT_EQ(model.index().track("t1")->title, "Retitled");
  // The prefix sets this apart from a failed edit, whose message comes without it and whose change
  // is taken back. Here the edit stays and the setting stays in memory.
  const std::string prefix = "Could not save workspace: ";
  ASSERT_TRUE(model.error().has_value());
  EXPECT_TRUE(model.error()->starts_with(prefix)) << *model.error();
  EXPECT_GT(model.error()->size(), prefix.size());
  EXPECT_EQ(model.status(), "Retitled");
  EXPECT_EQ(model.state().durationToleranceSeconds, 7) << "the change stays in memory";
}

TEST_F(AppModelEdits, AFailedWriteBetweenTwoEditsTakesBackOnlyItsOwnEdit) {
  AppModel& model = openWorkspace(threeSongs());
  QUndoStack undo;
  model.setUndoManager(&undo);
  const MusicLibrary before = model.state().library;
  const std::filesystem::path history = root_ / "History";
  const std::filesystem::path aside = root_ / "History aside";
  // The first edit's write breaks the revision folder; the second's failure mends it, before the third's
  // write begins.
  bool broken = false;
  // Breaks the folder once, when the history reaches its first revision. The `broken` flag keeps
  // the handler from doing so again after the folder has been mended.
  QObject::connect(&model, &AppModel::historyChanged, &model, [&] {
    if (broken || model.history().size() != 1) return;
    broken = true;
    std::filesystem::rename(history, aside);
    std::ofstream(history) << "not a folder";
  });
  QObject::connect(&model, &AppModel::errorChanged, &model, [&] {
    // Clearing the error emits this signal too, hence the check that there is one. A failed edit
    // sets its error before it is taken back and before the next write starts, so the folder is
    // whole again in time for the third edit.
    if (!model.error() || !std::filesystem::is_regular_file(history)) return;
    std::filesystem::remove(history);
    std::filesystem::rename(aside, history);
  });

  ASSERT_TRUE(edit(model, "First", [](MusicLibrary& library) { retitle(library, "t1", "One"); }));
  // This edit and the next are made without a wait between them, so the third is built on a
  // library that already holds the second's change.
  ASSERT_TRUE(AppModelTestPeer::applyLocalEdit(model, "Second", true,
                                               [](MusicLibrary& library) { retitle(library, "t2", "Two"); }));
  ASSERT_TRUE(AppModelTestPeer::applyLocalEdit(
      model, "Third", true, [](MusicLibrary& library) { retitle(library, "t3", "Three"); }));
  EXPECT_EQ(model.index().track("t2")->title, "Two");
  EXPECT_EQ(undo.count(), 3);
  waitForIdle(model);

  ASSERT_TRUE(broken);
  EXPECT_TRUE(model.error().has_value());
  // The status goes back only when the failed edit was the latest change of the library, and here
  // the third edit had named itself since.
  EXPECT_EQ(model.status(), "Third") << "the status names the last edit, which was written";
  MusicLibrary expected = before;
  retitle(expected, "t1", "One");
  retitle(expected, "t3", "Three");
  EXPECT_EQ(model.state().library, expected) << "only the second edit is taken back";
  EXPECT_EQ(model.index().track("t2")->title, "Low Tide");
  EXPECT_EQ(model.index().track("t3")->title, "Three");
  // The third revision's parent is the first: a failed write does not move the head, so the chain
  // has no gap where the second would have been.
  EXPECT_EQ(messagesUpToHead(root_, model), (std::vector<std::string>{"First", "Third"}));
  EXPECT_EQ(model.history().size(), 2u);
  // The third edit was queued with "Two" in its library. The failure takes that title out of the
  // queued library as well, or the third revision would bring the failed change back.
  EXPECT_EQ(Vault(root_).revision(*model.state().revisionHead).library, expected);
  EXPECT_EQ(savedState().library, expected);
  EXPECT_EQ(savedState().revisionHead, model.state().revisionHead);
  ASSERT_EQ(undo.count(), 2);
  EXPECT_EQ(undo.index(), 2);
  EXPECT_EQ(undo.text(0), "First");
  EXPECT_EQ(undo.text(1), "Third");

  // Cleared so that the last check on the error speaks for the undos alone.
  model.setError(std::nullopt);
  undo.undo();
  MusicLibrary firstOnly = before;
  retitle(firstOnly, "t1", "One");
  EXPECT_EQ(model.state().library, firstOnly);
  // The second failed step is gone from the stack, so two undos are enough to reach the loaded
  // library.
  undo.undo();
  EXPECT_EQ(model.state().library, before);
  waitForIdle(model);
  EXPECT_EQ(savedState().library, before);
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(undo.redoText(), "First");
}

// Edits queued behind one another whose writes all fail are each taken back, also where taking back an
// earlier one moved the songs a later one added.
TEST_F(AppModelEdits, EditsWhoseWritesAllFailAreAllTakenBack) {
  AppModel& model = openWorkspace(threeSongs());
  QUndoStack undo;
  model.setUndoManager(&undo);
  const MusicLibrary before = model.state().library;
  {
    // The wait below has to stay inside this block, so that both writes run while `broken` exists.
    BrokenRevisionFolder broken(root_);
    ASSERT_TRUE(AppModelTestPeer::applyLocalEdit(model, "Add one", true, [](MusicLibrary& library) {
      library.tracks.push_back(song("a1", "Added"));
    }));
    ASSERT_TRUE(AppModelTestPeer::applyLocalEdit(model, "Add two", true, [](MusicLibrary& library) {
      // Counted from 0, a1 is added at place 3, and b1 and b2 at 4 and 5. When the first failure
      // removes a1, they move to 3 and 4, so taking back the second edit by the places it recorded
      // would miss. It goes by id instead.
      library.tracks.push_back(song("b1", "First of two"));
      library.tracks.push_back(song("b2", "Second of two"));
      library.playlists[0].trackIDs.push_back("b2");
    }));
    waitForIdle(model);
  }

  EXPECT_TRUE(model.error().has_value());
  EXPECT_EQ(model.state().library, before);
  EXPECT_EQ(model.index().track("b1"), nullptr);
  EXPECT_EQ(model.index().track("b2"), nullptr);
  EXPECT_EQ(undo.count(), 0);
}

TEST_F(AppModelEdits, AFailedWriteLeavesTheStatusAsItWasBeforeTheEdit) {
  AppModel& model = openWorkspace(threeSongs());
  // A text that no edit wrote, so that its return shows the status was remembered and not made up
  // from an action name.
  model.setStatus("Imported 3 songs");
  const std::filesystem::path history = root_ / "History";
  std::filesystem::rename(history, root_ / "History aside");
  std::ofstream(history) << "not a folder";

  ASSERT_TRUE(AppModelTestPeer::applyLocalEdit(model, "Retitled", true,
                                               [](MusicLibrary& library) { retitle(library, "t1", "One"); }));
  EXPECT_EQ(model.status(), "Retitled") << "shown at once, before the write ends";
  waitForIdle(model);
  EXPECT_TRUE(model.error().has_value());
  EXPECT_EQ(model.index().track("t1")->title, "Harbour Lights");
  EXPECT_EQ(model.status(), "Imported 3 songs");
}

TEST_F(AppModelEdits, UndoAndRedoBringBackTheLibraryCapturedWhenTheOtherRan) {
  AppModel& model = openWorkspace(threeSongs());
  QUndoStack undo;
  model.setUndoManager(&undo);
  ASSERT_TRUE(edit(model, "A", [](MusicLibrary& library) { retitle(library, "t1", "A"); }));
  ASSERT_TRUE(edit(model, "B", [](MusicLibrary& library) { retitle(library, "t2", "B"); }));
  // An edit without an undo step between them is what redo of "B" then brings back over.
  undo.undo();
  waitForIdle(model);
  // Registers no step, but it is made next to the stack's current position, so the steps on both
  // sides of it take in its way back.
  ASSERT_TRUE(edit(
      model, "Silent", [](MusicLibrary& library) { retitle(library, "t3", "S"); }, false));
  // Holds t1 as "A", t2 as "Low Tide" and t3 as "S". Redoing "B" gives t2 "B" and t3 "Salt", the
  // library that undo replaced, and undoing it again returns to this one with "S".
  const MusicLibrary beforeRedo = model.state().library;
  undo.redo();
  waitForIdle(model);
  EXPECT_EQ(model.index().track("t2")->title, "B");
  EXPECT_EQ(model.index().track("t3")->title, "Salt") << "redo restores the library captured by undo";
  undo.undo();
  waitForIdle(model);
  EXPECT_EQ(model.state().library, beforeRedo) << "undo restores the library captured by redo";
  undo.undo();
  waitForIdle(model);
  EXPECT_EQ(model.index().track("t1")->title, "Harbour Lights");
  // QUndoStack gives an empty text when there is nothing left to undo.
  EXPECT_EQ(undo.undoText(), "");
  EXPECT_EQ(undo.redoText(), "A");
}

TEST_F(AppModelEdits, WithoutAnUndoStackOrWhenNotAskedNoStepIsRegistered) {
  AppModel& model = openWorkspace(threeSongs());
  // Without a stack the edit is still committed and saved; it is just that no step is made.
  ASSERT_TRUE(edit(model, "No stack", [](MusicLibrary& library) { retitle(library, "t1", "Beacon"); }));
  EXPECT_EQ(savedState().library->tracks[0].title, "Beacon");
  EXPECT_EQ(model.history().size(), 1u);

  QUndoStack undo;
  model.setUndoManager(&undo);
  ASSERT_TRUE(edit(
      model, "Not asked", [](MusicLibrary& library) { retitle(library, "t1", "Other"); }, false));
  EXPECT_EQ(undo.count(), 0);

  {
    // Destroyed at the end of the block while the model still refers to it. The model's pointer
    // must turn null by itself, and the edit after it must not touch the stack that is gone.
    QUndoStack gone;
    model.setUndoManager(&gone);
  }
  EXPECT_EQ(model.undoManager(), nullptr);
  EXPECT_TRUE(edit(model, "Stack gone", [](MusicLibrary& library) { retitle(library, "t1", "Third"); }));
}

// Whether the step fails on undo or on redo.
class AppModelFailedUndo : public AppModelEdits, public ::testing::WithParamInterface<bool> {};

TEST_P(AppModelFailedUndo, SetsTheErrorAndLeavesNoCounterpart) {
  const bool failOnRedo = GetParam();
  AppModel& model = openWorkspace(threeSongs());
  QUndoStack undo;
  model.setUndoManager(&undo);
  ASSERT_TRUE(edit(model, "Retitle", [](MusicLibrary& library) { retitle(library, "t1", "Beacon"); }));
  // A step can be redone only after it has been undone, so the redo case starts from an undo that
  // succeeded.
  if (failOnRedo) undo.undo();
  waitForIdle(model);
  // Taken after that undo, so it is the library before the step that fails: the retitled one for
  // undo, the loaded one for redo.
  const MusicLibrary library = model.state().library;
  const std::size_t revisions = model.history().size();
  const std::string status = model.status();

  std::filesystem::remove_all(root_ / "History");
  std::ofstream(root_ / "History") << "not a folder";
  failOnRedo ? undo.redo() : undo.undo();
  // The step reports itself as done before its write has ended, and goes back to `status` when the
  // write fails.
  EXPECT_EQ(model.status(), failOnRedo ? "Redone: Retitle" : "Undone: Retitle") << "shown before the write";
  waitForIdle(model);

  EXPECT_THAT(model.error(), Not(std::nullopt));
  EXPECT_EQ(model.status(), status) << "the step that failed is not reported as done";
  EXPECT_EQ(model.state().library, library);
  EXPECT_EQ(model.history().size(), revisions);
  // The failed write belongs to the same step as the edit it undid or redid, so that step leaves
  // the stack altogether and can be neither undone nor redone.
  EXPECT_EQ(undo.count(), 0);
  EXPECT_FALSE(undo.canUndo());
  EXPECT_FALSE(undo.canRedo());
}

INSTANTIATE_TEST_SUITE_P(Cases, AppModelFailedUndo, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Redo" : "Undo";
                         });

// A song with every field set, the edited ones and the ones an edit keeps.
Track fullSong() {
  // Fields such as the album artist, the duration and the track number are not among those
  // `saveTrack()` sets, so comparing the whole song shows whether an edit touched more than it
  // should.
  Track track{.id = "t9",
              .title = "Old",
              .artist = "Old Artist",
              .album = "Old Album",
              .albumArtist = "Album Artist",
              .durationMs = 201000,
              .year = 1999,
              .genre = "Folk",
              .trackNumber = 4,
              .discNumber = 2,
              .isrc = "GBAAA0000001",
              .inLibrary = false,
              .isFavorite = true,
              .dateAdded = Date{std::chrono::seconds{1600000000}}};
  track.platformRefs.emplace(MusicPlatform::spotify,
                             PlatformTrackRef{.platform = MusicPlatform::spotify, .nativeID = "sp-9"});
  return track;
}

MusicLibrary withFullSong() {
  MusicLibrary library = threeSongs();
  library.tracks.push_back(fullSong());
  return library;
}

const Playlist& playlistOf(const AppModel& model, const std::string& id) {
  // The result refers into the library the index shows. A caller that needs the playlist after a
  // later edit must copy it.
  const Playlist* playlist = model.index().playlist(id);
  EXPECT_NE(playlist, nullptr) << id;
  // Lets a missing playlist fail the expectation above and the caller's comparison, instead of
  // dereferencing null.
  static const Playlist none;
  return playlist ? *playlist : none;
}

TEST_F(AppModelEdits, TenEditsOfEveryKindUndoneAndRedoneGiveBackEachLibrary) {
  MusicLibrary library = withFullSong();
  library.playlists.push_back(Playlist{.id = "p2", .name = "Road", .trackIDs = {"t2", "t9"}});
  AppModel& model = openWorkspace(library);
  QUndoStack undo;
  model.setUndoManager(&undo);
  const MusicLibrary before = model.state().library;

  std::vector<MusicLibrary> after;
  const auto step = [&] { after.push_back(model.state().library); };
  model.toggleFavorite({"t1", "t2"});
  step();
  const std::optional<std::string> added =
      model.saveTrack(std::nullopt, "New", "Someone", "", "", std::nullopt, std::nullopt, false, "p1");
  step();
  model.saveTrack("t9", "Renamed", "Old Artist", "Old Album", "Folk", 1999, std::nullopt, true, std::nullopt);
  step();
  // p2 already lists t2, so just the new song is appended, while the action name counts both ids
  // that were passed.
  model.addTracks({"t2", added.value()}, "p2");
  step();
  model.deleteTracks({"t1"}, "p1");
  step();
  const std::optional<std::string> created =
      model.savePlaylist(std::nullopt, "Fresh", "", std::nullopt, std::nullopt, std::nullopt);
  step();
  model.savePlaylist("p1", "Mix 2", "Summary", true, std::nullopt, std::nullopt);
  step();
  model.deleteTracks({"t3", "t2"}, std::nullopt);
  step();
  model.deletePlaylist(*model.index().playlist("p2"));
  step();
  // Moves every song whose place changes, so neither the edit nor its undo can go by places that
  // stay put, unlike the edits of single songs above.
  ASSERT_TRUE(edit(model, "Reorder",
                   [](MusicLibrary& songs) { std::reverse(songs.tracks.begin(), songs.tracks.end()); }));
  step();
  ASSERT_EQ(model.error(), std::nullopt);
  ASSERT_TRUE(created.has_value());
  ASSERT_EQ(undo.count(), 10);
  ASSERT_EQ(model.history().size(), 10u);
  std::vector<std::string> messages;
  for (const RevisionInfo& revision : model.history())
    messages.push_back(revision.message);
  // Revisions made within one second are listed by id, so only the set of names is compared here.
  EXPECT_THAT(messages,
              ::testing::UnorderedElementsAre("Mark as Favorite", "Add song “New”", "Edit song “Renamed”",
                                              "Add 2 song(s) to “Road”", "Remove 1 song(s) from Mix",
                                              "Create playlist “Fresh”", "Update playlist “Mix 2”",
                                              "Delete 2 songs", "Delete playlist “Road”", "Reorder"));

  // After one undo the library is that of nine edits, `after[8]`; after nine it is `after[0]`. The
  // tenth undo leads to the loaded library, which `after` does not hold.
  for (int undone = 1; undone <= 10; ++undone) {
    undo.undo();
    waitForIdle(model);
    EXPECT_EQ(model.state().library, undone == 10 ? before : after[9 - undone]) << undone << " undone";
  }
  EXPECT_EQ(savedState().library, before);
  for (int redone = 0; redone < 10; ++redone) {
    undo.redo();
    waitForIdle(model);
    EXPECT_EQ(model.state().library, after[redone]) << redone + 1 << " redone";
  }
  EXPECT_EQ(model.error(), std::nullopt);
  // Ten edits, ten undos and ten redos, one revision each.
  EXPECT_EQ(model.history().size(), 30u);
}

// Edits that move, add, remove and change songs and playlists, some together, made one after the other
// without waiting for their writes, then undone: each revision counts the change lines from the library
// it replaced, as the history shows them.
TEST_F(AppModelEdits, EveryRevisionCountsTheChangesFromTheLibraryItReplaced) {
  MusicLibrary library = withFullSong();
  library.playlists.push_back(Playlist{.id = "p2", .name = "Road", .trackIDs = {"t2", "t9"}});
  AppModel& model = openWorkspace(library);
  QUndoStack undo;
  model.setUndoManager(&undo);
  const MusicLibrary before = model.state().library;

  model.toggleFavorite({"t1", "t9"});
  model.saveTrack("t2", "Renamed", "The Quiet Coast", "", "", std::nullopt, std::nullopt, true, std::nullopt);
  edit(
      model, "Rotate and change",
      [](MusicLibrary& songs) {
        // Turns t1, t2, t3, t9 into t2, t3, t9, t1, then changes the first and the last, so that
        // two songs are both moved and changed.
        std::rotate(songs.tracks.begin(), songs.tracks.begin() + 1, songs.tracks.end());
        songs.tracks.front().title = "Moved and renamed";
        songs.tracks.back().isFavorite = !songs.tracks.back().isFavorite;
        std::reverse(songs.playlists.begin(), songs.playlists.end());
        songs.playlists.front().name = "Moved playlist";
      },
      false);
  edit(model, "Swap, add and remove", [](MusicLibrary& songs) {
    // From t2, t3, t9, t1 the swap gives t1, t3, t9, t2. With t5 put in second place, the song
    // then erased is t3, which p1 lists, so one edit moves, adds and removes songs and shortens a
    // playlist.
    std::swap(songs.tracks[0], songs.tracks[3]);
    songs.tracks.insert(songs.tracks.begin() + 1, song("t5", "Inlet"));
    songs.tracks.erase(songs.tracks.begin() + 2);  // a song a playlist lists
    songs.playlists.push_back(Playlist{.id = "p3", .name = "New"});
  });
  model.deletePlaylist(*model.index().playlist("p1"));
  model.deleteTracks({"t9"}, std::nullopt);
  waitForIdle(model);
  // The rotation has no step of its own, yet undoing the steps around it leads back to the loaded
  // library, because they see past it. Six edits and five undos make 11 revisions.
  while (undo.canUndo()) {
    undo.undo();
    waitForIdle(model);
  }
  ASSERT_EQ(model.error(), std::nullopt);
  ASSERT_EQ(model.state().library, before);

  const Vault vault(root_);
  ASSERT_GE(model.history().size(), 10u);
  for (const RevisionInfo& info : model.history()) {
    // The first revision has no parent, and the library it replaced is the loaded one. The others
    // are compared with their parent's library as read from disk.
    const MusicLibrary replaced = info.parent ? vault.revision(*info.parent).library : before;
    // The model counts along the edit's way back, which names just the changed entries. DiffEngine
    // compares the whole libraries here, so the two counts come from different routes.
    EXPECT_EQ(info.changes,
              static_cast<std::int64_t>(DiffEngine::diff(replaced, vault.revision(info.id).library).size()))
        << info.message;
  }
}

TEST_F(AppModelEdits, AnUndoStepHoldsOnlyWhatTheEditChanged) {
  MusicLibrary library;
  for (int i = 0; i < 200; ++i)
    library.tracks.push_back(song("t" + std::to_string(i), "Song " + std::to_string(i)));
  library.playlists = {Playlist{.id = "p1", .name = "Mix", .trackIDs = {"t1", "t2"}},
                       Playlist{.id = "p2", .name = "Road", .trackIDs = {"t3"}}};
  AppModel& model = openWorkspace(library);
  QUndoStack undo;
  model.setUndoManager(&undo);

  struct Case {
    const char* name;
    std::function<void()> edit;
    // How many whole songs and playlists the step must hold to be undone, out of 200 songs and 2
    // playlists.
    std::size_t tracks;
    std::size_t playlists;
  };
  const std::vector<Case> cases = {
      {"Favourite", [&] { model.toggleFavorite({"t150"}); }, 1, 0},
      {"TwoFavourites",
       [&] {
         // The first and the last song of the library: the step holds these two, not the range
         // between them.
         model.toggleFavorite({"t0", "t199"});
       },
       2, 0},
      {"AddToPlaylist", [&] { model.addTracks({"t9"}, "p2"); }, 0, 1},
      {"DeleteSongs",
       [&] {
         // Undoing this needs both songs and also p1, which listed t1. p2 lists neither of them
         // and stays out of the step.
         model.deleteTracks({"t1", "t100"}, std::nullopt);
       },
       2, 1},
      {"NewSong",
       [&] {
         // An added song is taken away by its id, so the step holds no song for it.
         model.saveTrack(std::nullopt, "New", "", "", "", std::nullopt, std::nullopt, false, std::nullopt);
       },
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.edit();
    // Nothing has been undone in this test, so the last command on the stack is the step just
    // made.
    const auto* step = dynamic_cast<const LocalEditCommand*>(undo.command(undo.count() - 1));
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->kept().heldTracks(), c.tracks);
    EXPECT_EQ(step->kept().heldPlaylists(), c.playlists);
  }
}

TEST_F(AppModelEdits, TheUndoStackKeepsTheLastHundredSteps) {
  AppModel& model = openWorkspace(threeSongs());
  QUndoStack undo;
  model.setUndoManager(&undo);
  // With 105 edits the first five steps fall off, which leaves "Edit 5" as the oldest. Undoing all
  // the rest ends at the library "Edit 4" had made, with the title "4". Qt accepts an undo limit
  // only while the stack is empty, so the model sets it before its first push.
  for (int i = 0; i < AppModel::kUndoLimit + 5; ++i)
    ASSERT_TRUE(edit(model, "Edit " + std::to_string(i),
                     [&](MusicLibrary& library) { retitle(library, "t1", std::to_string(i)); }));
  EXPECT_EQ(undo.count(), 100);
  EXPECT_EQ(undo.text(0), "Edit 5");
  while (undo.canUndo())
    undo.undo();
  waitForIdle(model);
  EXPECT_EQ(model.index().track("t1")->title, "4") << "the oldest steps went, the later ones all undo";
}

TEST_F(AppModelEdits, EditingASongChangesOnlyTheSevenEditedFields) {
  struct Case {
    // The code as it is typed, beside the form it is stored in: trimmed and in upper case, with
    // blank text stored as no code at all.
    std::optional<std::string> isrc;
    std::optional<std::string> stored;
  };
  for (const Case& c :
       {Case{" us-abc ", "US-ABC"}, Case{" \n\t", std::nullopt}, Case{std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.isrc.value_or("(none)"));
    TemporaryFolder folder("mervane-edit-song");
    root_ = folder.path() / "Workspace";
    AppModel& model = openWorkspace(withFullSong());

    // Passes a playlist although the song exists. The playlist applies to new songs alone, so p1
    // must stay as it is.
    const std::optional<std::string> id =
        model.saveTrack("t9", "T", "New Artist", "New Album", "Jazz", 2001, c.isrc, false, "p1");
    waitForIdle(model);

    EXPECT_EQ(id, "t9");
    // Starts from the full song and changes seven fields, so the ones not named here, the service
    // id included, must come through the edit unchanged.
    Track expected = fullSong();
    expected.title = "T";
    expected.artist = "New Artist";
    expected.album = "New Album";
    expected.genre = "Jazz";
    expected.year = 2001;
    expected.isrc = c.stored;
    expected.isFavorite = false;
    EXPECT_EQ(*model.index().track("t9"), expected);
    EXPECT_THAT(playlistOf(model, "p1").trackIDs, ElementsAre("t1", "t3"))
        << "an edited song joins no playlist";
    EXPECT_EQ(model.status(), "Edit song “T”");
    EXPECT_EQ(headMessage(model), "Edit song “T”");
    EXPECT_EQ(savedState().library->tracks.back(), expected);
    // `folder` ends with this pass, so the model that works in it has to go first.
    destroyModel(model);
  }
}

TEST_F(AppModelEdits, SavingWithoutAKnownIDAddsANewSong) {
  AppModel& model = openWorkspace(threeSongs());
  const std::optional<std::string> added =
      model.saveTrack(std::nullopt, "New", "Someone", "", "", std::nullopt, " ab1 ", true, "p1");
  ASSERT_TRUE(added.has_value());
  // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(added->size(), 36u);
  EXPECT_EQ(*added, lowercased(*added));
  EXPECT_EQ(model.status(), "Add song “New”");
  EXPECT_EQ(*model.index().track(*added), (Track{.id = *added,
                                                 .title = "New",
                                                 .artist = "Someone",
                                                 .isrc = "AB1",
                                                 .inLibrary = true,
                                                 .isFavorite = true,
                                                 .dateAdded = clock_.now()}));
  EXPECT_EQ(model.state().library->tracks.back().id, *added);
  EXPECT_THAT(playlistOf(model, "p1").trackIDs, ElementsAre("t1", "t3", *added));
  // Adding a song to a playlist while creating it leaves the playlist's time stamp alone, unlike
  // `addTracks()`, which sets it.
  EXPECT_EQ(playlistOf(model, "p1").updatedAt, std::nullopt);

  // An id that names no song is not reused, and an unknown playlist is ignored.
  const std::optional<std::string> other =
      model.saveTrack("gone", "Other", "Someone", "", "", std::nullopt, std::nullopt, false, "nowhere");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, "gone");
  EXPECT_NE(*other, *added);
  // The action name is chosen by whether an id was passed, before the library is searched. An
  // unknown id therefore reads as an edit although a song with a new id was added.
  EXPECT_EQ(model.status(), "Edit song “Other”");
  EXPECT_EQ(model.index().track("gone"), nullptr);
  EXPECT_EQ(model.state().library->tracks.size(), 5u);

  AppModel& closed = makeModel();
  EXPECT_EQ(closed.saveTrack(std::nullopt, "X", "Y", "", "", std::nullopt, std::nullopt, false, std::nullopt),
            std::nullopt);
  EXPECT_EQ(closed.savePlaylist(std::nullopt, "X", "", std::nullopt, std::nullopt, std::nullopt),
            std::nullopt);
  EXPECT_EQ(closed.error(), "Workspace is not open.");
}

TEST_F(AppModelEdits, TogglingFavouritesMarksAllUnlessAllAreMarked) {
  struct Case {
    const char* name;
    std::vector<std::string> favourites;
    std::vector<std::string> toggled;
    // One unmarked song among those found is enough to mark them all. Ids that name no song have
    // no say, so with none found the action is the removal.
    bool marked;
    const char* action;
  };
  const std::vector<Case> cases = {
      {"OneNotFavourite", {"t1"}, {"t1", "t2", "missing"}, true, "Mark as Favorite"},
      {"AllFavourites", {"t1", "t2"}, {"missing", "t1", "t2"}, false, "Remove from Favorites"},
      {"NoneFound", {"t1"}, {"missing"}, false, "Remove from Favorites"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder("mervane-favourites");
    root_ = folder.path() / "Workspace";
    MusicLibrary library = withFullSong();
    // Sets the mark on every song, also where `fullSong()` had already set it, so that each case
    // starts from its own list.
    for (Track& track : library.tracks)
      track.isFavorite = std::find(c.favourites.begin(), c.favourites.end(), track.id) != c.favourites.end();
    AppModel& model = openWorkspace(library);

    model.toggleFavorite(c.toggled);
    waitForIdle(model);

    EXPECT_EQ(model.status(), c.action);
    // The case that finds no song commits a revision too: the selection was not empty, and nothing
    // checks whether the edit changed something.
    EXPECT_EQ(headMessage(model), c.action);
    for (const Track& track : model.state().library->tracks) {
      const bool toggled = std::find(c.toggled.begin(), c.toggled.end(), track.id) != c.toggled.end();
      Track expected = *std::find_if(library.tracks.begin(), library.tracks.end(),
                                     [&](const Track& original) { return original.id == track.id; });
      if (toggled) expected.isFavorite = c.marked;
      EXPECT_EQ(track, expected) << track.id;
    }
    destroyModel(model);
  }
}

TEST_F(AppModelEdits, EmptySelectionsDoNothing) {
  AppModel& model = openWorkspace(threeSongs());
  // An empty selection returns before an edit is made, so there is no revision and the status
  // stays "Ready". For `addTracks()` the same holds for a playlist the index does not know.
  model.toggleFavorite({});
  model.deleteTracks({}, std::nullopt);
  model.deleteTracks({}, "p1");
  model.addTracks({}, "p1");
  model.addTracks({"t2"}, "no-such-playlist");
  EXPECT_THAT(model.history(), IsEmpty());
  EXPECT_EQ(model.status(), "Ready");
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(AppModelEdits, RemovingSongsFromAPlaylistKeepsThemInTheLibrary) {
  MusicLibrary library = threeSongs();
  library.playlists = {
      Playlist{.id = "p1",
               .name = "  Mix  ",
               .trackIDs = {"t1", "t2", "t1", "t3", "t2"},
               .updatedAt = Date{std::chrono::seconds{1600000000}}},
      Playlist{.id = "p2", .name = "", .trackIDs = {"t1", "t2"}},
  };
  AppModel& model = openWorkspace(library);

  model.deleteTracks({"t1", "t3", "missing", "t1"}, "p1");
  // The 3 counts the distinct ids passed, which are t1, t3 and "missing". It is not the number of
  // entries removed, which happens to be 3 as well: t1 twice and t3 once.
  EXPECT_EQ(model.status(), "Remove 3 song(s) from Mix");
  EXPECT_THAT(playlistOf(model, "p1").trackIDs, ElementsAre("t2", "t2"));
  // Removing songs does not stamp the playlist, though adding them does.
  EXPECT_EQ(playlistOf(model, "p1").updatedAt, library.playlists[0].updatedAt);
  EXPECT_THAT(playlistOf(model, "p2").trackIDs, ElementsAre("t1", "t2"));
  EXPECT_EQ(model.state().library->tracks, library.tracks);

  model.deleteTracks({"t2"}, "p2");
  EXPECT_EQ(model.status(), "Remove 1 song(s) from Untitled Playlist");
  // A playlist that does not exist is not refused: the edit changes nothing, names the target just
  // "playlist" and still commits, which makes the third revision counted below.
  model.deleteTracks({"t2"}, "gone");
  EXPECT_EQ(model.status(), "Remove 1 song(s) from playlist");
  waitForIdle(model);
  EXPECT_EQ(model.history().size(), 3u);
}

TEST_F(AppModelEdits, DeletingSongsRemovesThemEverywhereAndStopsTheirPlayback) {
  struct Case {
    std::vector<std::string> ids;
    const char* action;
    const char* playing;
    bool stopped;
    std::vector<std::string> otherPlaylist;
  };
  const std::vector<Case> cases = {
      {{"t1", "t1"}, "Delete song", "t1", true, {"t3", "t2", "t3"}},
      {{"t1", "t3"}, "Delete 2 songs", "t3", true, {"t2"}},
      {{"t1", "t3"}, "Delete 2 songs", "t2", false, {"t2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + std::string(" playing ") + c.playing);
    TemporaryFolder folder("mervane-delete");
    root_ = folder.path() / "Workspace";
    MusicLibrary library = threeSongs();
    // t3 is listed twice, so that deleting it has to remove both entries, and deleting t1 alone
    // has to keep both, in their order.
    library.playlists.push_back(Playlist{.id = "p2", .name = "Other", .trackIDs = {"t3", "t2", "t1", "t3"}});
    AppModel& model = openWorkspace(library);
    // The player compares by id: the song made current here shares an id with one of the library,
    // but not its title.
    PlaybackControllerTestPeer::makeCurrent(model.playback(), song(c.playing, "Playing"));

    model.deleteTracks(c.ids, std::nullopt);

    EXPECT_EQ(model.status(), c.action);
    EXPECT_EQ(model.playback().currentTrack().has_value(), !c.stopped);
    for (const std::string& id : c.ids)
      EXPECT_EQ(model.index().track(id), nullptr) << id;
    for (const Playlist& playlist : model.state().library->playlists)
      for (const std::string& id : c.ids)
        EXPECT_THAT(playlist.trackIDs, Not(::testing::Contains(id))) << playlist.id;
    EXPECT_EQ(playlistOf(model, "p2").trackIDs, c.otherPlaylist);
    destroyModel(model);
  }
}

TEST_F(AppModelEdits, PlaybackStopsEvenWhenTheDeletionFails) {
  AppModel& model = openWorkspace(threeSongs());
  PlaybackControllerTestPeer::makeCurrent(model.playback(), song("t1", "Playing"));
  std::filesystem::remove_all(root_ / "History");
  std::ofstream(root_ / "History") << "not a folder";
  // Playback stops before the edit is made, not when its write succeeds. Taking the edit back
  // returns the song to the library but does not start it again.
  model.deleteTracks({"t1"}, std::nullopt);
  EXPECT_EQ(model.playback().currentTrack(), std::nullopt);
  waitForIdle(model);
  EXPECT_NE(model.index().track("t1"), nullptr);
  EXPECT_TRUE(model.error().has_value());
}

TEST_F(AppModelEdits, SavingAPlaylistCreatesOrUpdatesIt) {
  MusicLibrary library = threeSongs();
  // A service id is not among the fields `savePlaylist()` sets, so it must still be there after
  // the update below.
  library.playlists[0].platformIDs.emplace(MusicPlatform::deezer, "dz-1");
  AppModel& model = openWorkspace(library);

  const std::optional<std::string> created = model.savePlaylist(std::nullopt, "Road", "For the road", true,
                                                                std::nullopt, "  https://a.example/x.jpg \n");
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(*created, lowercased(*created));
  EXPECT_EQ(model.status(), "Create playlist “Road”");
  EXPECT_EQ(playlistOf(model, *created), (Playlist{.id = *created,
                                                   .name = "Road",
                                                   .summary = "For the road",
                                                   .updatedAt = clock_.now(),
                                                   .isPublic = true,
                                                   .artworkURL = "https://a.example/x.jpg"}));

  // Moves the clock on, so that the stamp of the update differs from that of the creation above.
  clock_.set(clock_.now() + std::chrono::hours(1));
  // The name is stored with its spaces and trimmed just for the status line. The artwork address
  // is trimmed before it is stored, and one that is blank is stored as none.
  EXPECT_EQ(model.savePlaylist("p1", " Mix 2 ", "", std::nullopt, false, " "), "p1");
  EXPECT_EQ(model.status(), "Update playlist “Mix 2”");
  Playlist updated = library.playlists[0];
  updated.name = " Mix 2 ";
  updated.isCollaborative = false;
  updated.updatedAt = clock_.now();
  EXPECT_EQ(playlistOf(model, "p1"), updated);

  // A blank name is accepted and stored as given; "Untitled Playlist" is what the action name
  // shows in its place.
  EXPECT_NE(model.savePlaylist(std::nullopt, "  ", "", std::nullopt, std::nullopt, std::nullopt),
            std::nullopt);
  EXPECT_EQ(model.status(), "Create playlist “Untitled Playlist”");
}

TEST_F(AppModelEdits, DeletingAPlaylistRemovesEveryCopyButNoSong) {
  AppModel& model = openWorkspace(threeSongs());
  // A copy, so that it can still be used once the playlist has left the library.
  const Playlist mix = model.state().library->playlists[0];
  model.deletePlaylist(mix);
  EXPECT_EQ(model.status(), "Delete playlist “Mix”");
  EXPECT_THAT(model.state().library->playlists, IsEmpty());
  EXPECT_EQ(model.state().library->tracks.size(), 3u);
}

TEST_F(AppModelEdits, AddingSongsAppendsOnlyNewOnesAndStampsThePlaylist) {
  AppModel& model = openWorkspace(threeSongs());
  clock_.set(clock_.now() + std::chrono::hours(2));

  // p1 lists t1 and t3. t1 is skipped, both t2 go in because membership is judged by the list
  // before the edit, and "unknown" is appended too but removed by the cleaning. The action name
  // counts all 4 ids.
  model.addTracks({"t2", "t1", "unknown", "t2"}, "p1");
  EXPECT_EQ(model.status(), "Add 4 song(s) to “Mix”");
  waitForIdle(model);
  EXPECT_EQ(model.history().size(), 1u);
  EXPECT_THAT(playlistOf(model, "p1").trackIDs, ElementsAre("t1", "t3", "t2", "t2"));
  EXPECT_EQ(playlistOf(model, "p1").updatedAt, clock_.now());
}

// A drop or "Add to Playlist…" of songs the playlist already lists, on the Demo workspace.
TEST_F(AppModelEdits, AddingOnlySongsThePlaylistHoldsChangesNothing) {
  QUndoStack undo;
  AppModel& model = makeModel(options(true));
  model.setUndoManager(&undo);
  model.bootstrap();
  waitForIdle(model);
  ASSERT_TRUE(model.workspaceLoaded()) << model.error().value_or("");
  // Makes one edit first, so that there is a head, a revision and an undo step whose staying the
  // same can be checked.
  model.toggleFavorite({model.state().library->tracks.front().id});
  ASSERT_EQ(undo.count(), 1);

  const auto road =
      std::find_if(model.state().library->playlists.begin(), model.state().library->playlists.end(),
                   [](const Playlist& playlist) { return playlist.name == "Road Tunes"; });
  ASSERT_NE(road, model.state().library->playlists.end());
  // A copy, because each pass compares the playlist then in the index with it.
  const Playlist before = *road;
  ASSERT_GE(before.trackIDs.size(), 2u);
  const std::optional<std::string> head = model.state().revisionHead;
  const QString undoText = undo.undoText();
  const std::size_t revisions = model.history().size();
  const std::string savedBefore = readFile(root_ / "state.json");
  // Moves the clock, so that a time stamp written by mistake would differ from the one the
  // playlist has.
  clock_.set(clock_.now() + std::chrono::hours(2));

  // One listed song, a selection naming one song twice, and the playlist dropped on itself.
  const std::vector<std::vector<std::string>> drops = {
      {before.trackIDs[0]},
      {before.trackIDs[1], before.trackIDs[0], before.trackIDs[1]},
      before.trackIDs,
  };
  for (const std::vector<std::string>& ids : drops) {
    SCOPED_TRACE(ids.size());
    model.setStatus("Ready");
    model.addTracks(ids, before.id);
    EXPECT_EQ(model.status(), "No new songs to add to “Road Tunes”.");
    EXPECT_EQ(model.error(), std::nullopt);
    EXPECT_EQ(model.state().revisionHead, head);
    EXPECT_EQ(model.history().size(), revisions);
    EXPECT_EQ(undo.count(), 1);
    EXPECT_EQ(undo.undoText(), undoText);
    EXPECT_EQ(playlistOf(model, before.id), before);
    // Compares the file's bytes, so a save that wrote an equal state in any other form would also
    // be noticed.
    EXPECT_EQ(readFile(root_ / "state.json"), savedBefore);
  }
  destroyModel(model);
}

TEST_F(AppModelEdits, UnmatchedSongsAreTheSongsOfTheReports) {
  AppModel& model = makeModel();
  const auto report = [](MusicPlatform platform, std::string trackID) {
    UnmatchedTrackReport unmatched;
    unmatched.platform = platform;
    unmatched.trackID = std::move(trackID);
    return unmatched;
  };
  // t1 is reported for two services and must count once, since the set is about songs and not
  // about reports.
  model.setUnmatchedReports({report(MusicPlatform::spotify, "t1"), report(MusicPlatform::tidal, "t1"),
                             report(MusicPlatform::tidal, "t2")});
  EXPECT_EQ(model.unmatchedTrackIDSet(), (TextSet{"t1", "t2"}));
}

// An action name, which is also the revision's message in the history index, quotes only the start of a
// long name: an edit of a song or playlist whose name is a mebibyte long adds a short entry to the index.
TEST_F(AppModelEdits, ActionNamesQuoteOnlyTheStartOfALongName) {
  const std::string longName(std::size_t{1} << 20, 'n');
  // A long name is cut after 100 characters and ends in an ellipsis, inside the quotation marks.
  const std::string quoted = "\u201C" + std::string(100, 'n') + "\u2026\u201D";
  MusicLibrary library = threeSongs();
  library.tracks[0].title = longName;
  library.playlists[0].name = longName;
  AppModel& model = openWorkspace(library);
  const std::filesystem::path historyIndex = root_ / "history-index.json";
  const auto indexBytes = [&] {
    // The index may not have been written before the first revision; it then counts as 0 bytes.
    return std::filesystem::exists(historyIndex) ? std::filesystem::file_size(historyIndex) : 0;
  };

  const struct {
    const char* expected;
    std::function<void()> edit;
  } edits[] = {
      {"Edit song ",
       [&] {
         model.saveTrack("t1", longName, "The Quiet Coast", "", "", std::nullopt, std::nullopt, false,
                         std::nullopt);
       }},
      {"Update playlist ",
       [&] { model.savePlaylist("p1", longName, "", std::nullopt, std::nullopt, std::nullopt); }},
      {"Add 1 song(s) to ", [&] { model.addTracks({"t2"}, "p1"); }},
  };
  for (const auto& e : edits) {
    const std::uintmax_t before = indexBytes();
    e.edit();
    waitForIdle(model);
    EXPECT_EQ(headMessage(model), e.expected + quoted);
    // The bound is far below the name's 1048576 bytes, so an entry holding the whole name could
    // not pass. The sizes are unsigned: an index that shrank would give a huge difference and fail
    // as well.
    EXPECT_LT(indexBytes() - before, 2048u) << e.expected;
  }

  const std::uintmax_t before = indexBytes();
  // Removing songs from a playlist shows its name without quotation marks, so this message is
  // checked apart from the others, although the name is cut at the same length.
  model.deleteTracks({"t2"}, "p1");
  waitForIdle(model);
  EXPECT_EQ(headMessage(model), "Remove 1 song(s) from " + std::string(100, 'n') + "\u2026");
  EXPECT_LT(indexBytes() - before, 2048u);
  EXPECT_EQ(model.state().library->tracks[0].title, longName) << "the names themselves stay whole";
}

}  // namespace MERVANE_TEST_FILE_ID
