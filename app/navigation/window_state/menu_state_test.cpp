/*
 * Checks the text and enabled state of the menu items for hand-made inputs, with no model or
 * window behind them. The tests start from a library context or from none, change the condition
 * under test and ask menuItemState for the result. Two of them go through the full list of
 * commands, so an item that is on or off unexpectedly shows up as well as the ones named.
 */
#include "app/navigation/window_state/menu_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/model/track.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// Kept by hand, as C++ cannot walk an enum's values. A command added to the enum must be added
// here too, or the tests that loop over this list will not cover it. The order decides the order
// in which enabledItems returns texts.
constexpr MenuCommand kAllCommands[] = {
    MenuCommand::newSong,
    MenuCommand::newPlaylist,
    MenuCommand::newSmartPlaylist,
    MenuCommand::importLibraries,
    MenuCommand::importPlaylistFile,
    MenuCommand::checkDriftNow,
    MenuCommand::reviewSyncPlan,
    MenuCommand::createBackup,
    MenuCommand::showBackups,
    MenuCommand::exportLibraryJSON,
    MenuCommand::find,
    MenuCommand::toggleDetails,
    MenuCommand::showAllSongs,
    MenuCommand::showFavorites,
    MenuCommand::showDuplicates,
    MenuCommand::showUnmatched,
    MenuCommand::showConnections,
    MenuCommand::showHistory,
    MenuCommand::showSetup,
    MenuCommand::playPause,
    MenuCommand::toggleFavorite,
    MenuCommand::editSong,
    MenuCommand::addToPlaylist,
    MenuCommand::deleteSongs,
    MenuCommand::setupGuideHelp,
};

// The items that can be chosen, by shown text.
std::vector<std::string> enabledItems(const MenuInputs& inputs) {
  std::vector<std::string> enabled;
  for (const MenuCommand command : kAllCommands) {
    const MenuItemState state = menuItemState(command, inputs);
    if (state.enabled) enabled.push_back(state.text);
  }
  return enabled;
}

// A song-list window with the inspector open, not blocked and with no playlist id; tests change
// what they need.
CommandContext libraryContext(std::vector<std::string> selected = {}) {
  CommandContext context{.isLibrary = true, .selectedTrackIDs = std::move(selected), .showInspector = true};
  // Follows commandContext in filling the single song for exactly one id, but makes up the Track,
  // as there is no library to look it up in.
  if (context.selectedTrackIDs.size() == 1)
    context.singleTrack = Track{.id = context.selectedTrackIDs.front()};
  return context;
}

TEST(MenuState, WithoutAContextOnlyRevealingBackupsAndPlayingTheCurrentSongWork) {
  MenuInputs inputs;
  // Comparing the whole list also proves that every other command is off. The text ends in
  // kFileManagerName, so this expects a platform where that name is "Files".
  EXPECT_EQ(enabledItems(inputs), std::vector<std::string>{"Show Backups in Files"});
  EXPECT_EQ(menuItemState(MenuCommand::toggleDetails, inputs).text, "Show Details");
  EXPECT_EQ(menuItemState(MenuCommand::deleteSongs, inputs).text, "Delete…");
  // A current song turns on Play / Pause even with no window. It comes second because its command
  // stands later in the list.
  inputs.hasCurrentTrack = true;
  EXPECT_EQ(enabledItems(inputs), (std::vector<std::string>{"Show Backups in Files", "Play / Pause"}));
}

// New songs and playlists stay on, as in the toolbar's Add menu: a fresh workspace without a backup takes
// them.
TEST(MenuState, NotReadyToSyncDisablesTheSixBlockedItemsOnly) {
  // One song is selected so that the song items would be on if the context were not blocked; with
  // nothing selected they would be off for another reason.
  CommandContext context = libraryContext({"t1"});
  context.blocked = true;
  const MenuInputs inputs{.context = context};
  // Matched by shown text, so these must equal the texts in menuItemState. Delete reads "Delete…"
  // here because the context has no playlist id.
  const std::vector<std::string> blocked = {"Import Libraries", "Review Sync Plan…", "Toggle Favorite",
                                            "Edit Song…",       "Add to Playlist…",  "Delete…"};
  for (const MenuCommand command : kAllCommands) {
    const MenuItemState state = menuItemState(command, inputs);
    const bool isBlocked = std::find(blocked.begin(), blocked.end(), state.text) != blocked.end();
    // Checks both directions: the listed items must be off and all the others on. Busy depth is 0
    // and nothing syncs, so the items that need only an idle model stay on although the context is
    // blocked.
    EXPECT_EQ(state.enabled, !isBlocked) << state.text;
  }
  // While the workspace loads, as the Add menu, they wait.
  MenuInputs loading = inputs;
  // Only this flag differs from the inputs above, where the same three items were on.
  loading.workspaceLoading = true;
  for (const MenuCommand command :
       {MenuCommand::newSong, MenuCommand::newPlaylist, MenuCommand::newSmartPlaylist})
    EXPECT_FALSE(menuItemState(command, loading).enabled) << menuItemState(command, loading).text;
}

TEST(MenuState, BusySyncingAndDriftChecksTurnOffTheirItems) {
  struct Case {
    std::string label;
    std::int64_t busyDepth;
    bool isSyncing;
    bool driftCheckRunning;
    // Only the commands named here are checked; a case leaves out the others instead of stating
    // what they do.
    std::map<MenuCommand, bool> expected;
  };
  // The context is never blocked in these cases, even when busy or syncing, because it is not
  // derived from a model. That shows the items reading busyDepth and isSyncing directly; the ones
  // that depend on the blocked flag are left out of the busy and syncing cases.
  const std::vector<Case> cases = {
      {"idle",
       0,
       false,
       false,
       {{MenuCommand::importPlaylistFile, true},
        {MenuCommand::checkDriftNow, true},
        {MenuCommand::reviewSyncPlan, true},
        {MenuCommand::createBackup, true},
        {MenuCommand::exportLibraryJSON, true}}},
      {"busy",
       2,
       false,
       false,
       {{MenuCommand::importPlaylistFile, false},
        {MenuCommand::checkDriftNow, false},
        {MenuCommand::createBackup, false},
        {MenuCommand::exportLibraryJSON, true},
        {MenuCommand::newSmartPlaylist, true}}},
      {"syncing",
       0,
       true,
       false,
       {{MenuCommand::importPlaylistFile, false},
        {MenuCommand::checkDriftNow, false},
        {MenuCommand::createBackup, false},
        {MenuCommand::showBackups, true}}},
      {"drift check running",
       0,
       false,
       true,
       // A sync would wait for the check; other work goes on beside it.
       {{MenuCommand::importPlaylistFile, true},
        {MenuCommand::checkDriftNow, false},
        {MenuCommand::reviewSyncPlan, false},
        {MenuCommand::importLibraries, true},
        {MenuCommand::newSong, true}}},
  };
  for (const Case& c : cases) {
    MenuInputs inputs;
    // Nothing is selected, so the song items play no part in this test.
    inputs.context = libraryContext();
    inputs.busyDepth = c.busyDepth;
    inputs.isSyncing = c.isSyncing;
    inputs.driftCheckRunning = c.driftCheckRunning;
    for (const auto& [command, enabled] : c.expected)
      EXPECT_EQ(menuItemState(command, inputs).enabled, enabled)
          << c.label << ": " << menuItemState(command, inputs).text;
  }
}

TEST(MenuState, SelectionPlaylistAndRouteShapeTheSongItems) {
  struct Case {
    std::string label;
    CommandContext context;
    std::string deleteText;
    bool toggleFavorite;
    bool editSong;
    bool playPause;
    std::string details;
    bool detailsEnabled;
  };
  // Two selected songs leave the single song empty, so editing is off while favorites and removal
  // stay on. The playlist id set next is what changes the delete text.
  CommandContext inPlaylist = libraryContext({"t1", "t2"});
  inPlaylist.playlistID = "p1";
  CommandContext missingSong = libraryContext({"gone"});
  // libraryContext fills in a song for a lone id; clearing it gives what commandContext produces
  // when that id is no longer in the library.
  missingSong.singleTrack.reset();
  // No selection and a closed inspector, so the details item reads "Show Details" and is off
  // because the page is no song list.
  CommandContext settingsPage{.isLibrary = false, .showInspector = false};
  const std::vector<Case> cases = {
      {"playlist without a search", inPlaylist, "Remove from Playlist…", true, false, false, "Hide Details",
       true},
      {"search or smart playlist", libraryContext({"t1", "t2"}), "Delete…", true, false, false,
       "Hide Details", true},
      {"one song", libraryContext({"t1"}), "Delete…", true, true, true, "Hide Details", true},
      {"one song gone from the library", missingSong, "Delete…", true, false, false, "Hide Details", true},
      {"nothing selected", libraryContext(), "Delete…", false, false, false, "Hide Details", true},
      {"settings-like page", settingsPage, "Delete…", false, false, false, "Show Details", false},
  };
  for (const Case& c : cases) {
    const MenuInputs inputs{.context = c.context};
    // Compares text and state together. No context here is blocked, so a selection alone decides
    // whether deletion is on.
    EXPECT_EQ(menuItemState(MenuCommand::deleteSongs, inputs),
              (MenuItemState{c.deleteText, !c.context.selectedTrackIDs.empty()}))
        << c.label;
    EXPECT_EQ(menuItemState(MenuCommand::toggleFavorite, inputs).enabled, c.toggleFavorite) << c.label;
    // Shares the expected value of the favorite item, as both need a selection and an unblocked
    // context.
    EXPECT_EQ(menuItemState(MenuCommand::addToPlaylist, inputs).enabled, c.toggleFavorite) << c.label;
    EXPECT_EQ(menuItemState(MenuCommand::editSong, inputs).enabled, c.editSong) << c.label;
    // The inputs have no current song, so the single selected song alone decides this.
    EXPECT_EQ(menuItemState(MenuCommand::playPause, inputs).enabled, c.playPause) << c.label;
    // The inspector flag gives the text and the page gives the state, so both are compared in one
    // go.
    EXPECT_EQ(menuItemState(MenuCommand::toggleDetails, inputs), (MenuItemState{c.details, c.detailsEnabled}))
        << c.label;
  }
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
