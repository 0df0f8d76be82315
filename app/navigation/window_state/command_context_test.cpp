/*
 * Checks how the route, search text and selection shape the command context, and which model
 * conditions block it. The tests set state on the fixture's shared model and navigator, then
 * compute the context afresh for each check. The blocking tests also read the toolbar state, so
 * that the menus and the toolbar are held to the same conditions.
 */
#include "app/navigation/window_state/command_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/navigation/window_state/toolbar_state.h"
#include "tests/support/window_state_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::AppModelTestPeer;
using test::WindowStateTest;
using Ids = std::vector<std::string>;

class CommandContextTest : public WindowStateTest {};

TEST_F(CommandContextTest, RouteQueryAndSelectionGiveTheContext) {
  // One navigator state and the context expected from it; label names the case in a failure
  // message.
  struct Case {
    std::string label;
    Route route;
    std::string query;
    std::set<std::string> selection;
    bool isLibrary;
    std::optional<std::string> playlistID;
    Ids selected;
    std::optional<std::string> singleTrackID;
  };
  // The selected column is in sorted order whatever order the selection was written in. The song
  // "gone" is not in the library, so it shows an id being kept while singleTrack stays empty.
  const std::vector<Case> cases = {
      {"nothing selected", Route::allSongs(), "", {}, true, std::nullopt, {}, std::nullopt},
      {"one song", Route::allSongs(), "", {"t2"}, true, std::nullopt, {"t2"}, "t2"},
      {"one song no longer in the library",
       Route::favorites(),
       "",
       {"gone"},
       true,
       std::nullopt,
       {"gone"},
       std::nullopt},
      {"two songs", Route::allSongs(), "", {"t4", "t1"}, true, std::nullopt, {"t1", "t4"}, std::nullopt},
      {"playlist without a search", Route::playlist("p1"), "", {"t1"}, true, "p1", {"t1"}, "t1"},
      {"playlist while searching", Route::playlist("p1"), "al", {"t1"}, true, std::nullopt, {"t1"}, "t1"},
      {"smart playlist", Route::smartPlaylist("s"), "", {}, true, std::nullopt, {}, std::nullopt},
      {"settings-like page drops the selection",
       Route::connections(),
       "",
       {"t1"},
       false,
       std::nullopt,
       {},
       std::nullopt},
      {"history", Route::history(), "", {"t1", "t2"}, false, std::nullopt, {}, std::nullopt},
  };
  // The navigator is reused, so each case sets the route, the query and the selection; leaving one
  // out would carry over the value of the case before.
  for (const Case& c : cases) {
    ui_.setRoute(c.route);
    ui_.setQuery(c.query);
    ui_.setSelection(c.selection);
    const CommandContext context = commandContext(model_, ui_);
    EXPECT_EQ(context.isLibrary, c.isLibrary) << c.label;
    EXPECT_EQ(context.playlistID, c.playlistID) << c.label;
    EXPECT_EQ(context.selectedTrackIDs, c.selected) << c.label;
    // Reduces the song to its id, so that a case need not spell out a whole Track; a missing song
    // compares as nullopt.
    EXPECT_EQ(context.singleTrack ? std::optional(context.singleTrack->id) : std::nullopt, c.singleTrackID)
        << c.label;
    // Neither the page nor the selection blocks commands; that depends on the model alone.
    EXPECT_FALSE(context.blocked) << c.label;
  }
  // The navigator still stands on the last case, history with two songs selected, which is why no
  // single track is expected below.
  ui_.setShowInspector(false);
  EXPECT_FALSE(commandContext(model_, ui_).showInspector);
  EXPECT_EQ(commandContext(model_, ui_).singleTrack, std::nullopt);
}

// Each condition alone blocks the context and turns off the two toolbar buttons that start work.
TEST_F(CommandContextTest, BusySyncingConflictsRemovalWarningOrNotReadyBlock) {
  // A blocking condition as a pair of steps, since the cases run one after another on the same
  // model.
  struct Case {
    std::string label;
    std::function<void()> apply;
    std::function<void()> undo;
  };
  const std::vector<Case> cases = {
      {"busy", [this] { AppModelTestPeer::setBusyDepth(model_, 1); },
       [this] { AppModelTestPeer::setBusyDepth(model_, 0); }},
      {"syncing", [this] { model_.setIsSyncing(true); }, [this] { model_.setIsSyncing(false); }},
      {"conflicts", [this] { model_.setConflicts({MergeConflict{}}); }, [this] { model_.setConflicts({}); }},
      {"removal warning", [this] { model_.setPendingRemovalWarning("Remove 40 songs?"); },
       [this] { model_.setPendingRemovalWarning(std::nullopt); }},
      {"backup missing", [this] { model_.setBackupState(BackupState::missing); },
       [this] { model_.setBackupState(BackupState::demo); }},
      {"workspace not loaded", [this] { model_.setWorkspaceLoaded(false); },
       [this] { model_.setWorkspaceLoaded(true); }},
  };
  // These must hold before the loop: if the model started out blocked, the checks after apply
  // would pass without proving anything about the condition applied.
  ASSERT_FALSE(commandContext(model_, ui_).blocked);
  ASSERT_TRUE(toolbarState(model_, ui_).startsWorkEnabled);
  ASSERT_TRUE(toolbarState(model_, ui_).reviewSyncEnabled);
  for (const Case& c : cases) {
    c.apply();
    EXPECT_TRUE(commandContext(model_, ui_).blocked) << c.label;
    EXPECT_FALSE(toolbarState(model_, ui_).startsWorkEnabled) << c.label;
    EXPECT_FALSE(toolbarState(model_, ui_).reviewSyncEnabled) << c.label;
    c.undo();
    // Shows that this condition alone caused the block, and that the next case starts from an
    // unblocked model.
    EXPECT_FALSE(commandContext(model_, ui_).blocked) << c.label;
  }
  // The undo step above leaves the demo state; a verified backup must unblock the commands just as
  // well.
  model_.setBackupState(BackupState::verified);
  EXPECT_FALSE(commandContext(model_, ui_).blocked);
}

// A sync waits for a running drift check, so only Review Sync waits with it.
TEST_F(CommandContextTest, ADriftCheckTurnsOffReviewSyncAlone) {
  model_.setDriftCheckRunning(true);
  // The drift check is not part of commandsBlocked, so the context and the buttons that start work
  // stay as they were.
  EXPECT_FALSE(commandContext(model_, ui_).blocked);
  EXPECT_TRUE(toolbarState(model_, ui_).startsWorkEnabled);
  EXPECT_FALSE(toolbarState(model_, ui_).reviewSyncEnabled);
  model_.setDriftCheckRunning(false);
  EXPECT_TRUE(toolbarState(model_, ui_).reviewSyncEnabled);
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
