/*
 * Checks smart playlist edits and the clearing of the match cache, both in the model's memory and
 * in the files behind it. The fixture writes a workspace to disk and opens a model over it; the
 * tests then edit through the model and read the result back through a separate vault. Tests that
 * need a closed workspace take a model and never bootstrap it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

std::vector<std::string> idsOf(const std::vector<SmartPlaylist>& playlists) {
  std::vector<std::string> ids;
  for (const SmartPlaylist& playlist : playlists)
    ids.push_back(playlist.id);
  return ids;
}

SmartPlaylistRule rule(std::string id, SmartRuleField field, std::string text = "") {
  SmartPlaylistRule made;
  made.id = std::move(id);
  made.field = field;
  made.textValue = std::move(text);
  return made;
}

SmartPlaylist favourites(std::string id, std::string name) {
  return SmartPlaylist{.id = std::move(id),
                       .name = std::move(name),
                       .matchAll = true,
                       .rules = {rule("r-1", SmartRuleField::isFavorite)}};
}

class AppModelSmartPlaylists : public AppModelTest {
 protected:
  // A model over a workspace holding a small library and one committed revision.
  AppModel& openModel() {
    // The workspace has to be on disk before the model exists to open it, because bootstrap reads
    // the state from the files under root_.
    const Vault vault(root_);
    AppState saved;
    saved.library = libraryOf(2);
    // This one commit is why history has size 1 later; an edit that recorded a revision would make
    // it 2 and move the head.
    saved.revisionHead = vault.commit(saved.library, "Import", MusicLibrary{}, std::nullopt).id;
    vault.save(saved);
    AppModel& model = makeModel();
    // bootstrap loads on the calling thread, so workspaceLoaded can be checked on the next line
    // without waiting.
    model.bootstrap();
    EXPECT_TRUE(model.workspaceLoaded());
    return model;
  }
  // Reads the file anew, so it shows what persistState wrote and not what the model merely holds
  // in memory.
  AppState savedState() const { return Vault(root_).load(); }
};

TEST_F(AppModelSmartPlaylists, SavingAppendsThenUpdatesInPlaceAndPersistsWithoutARevision) {
  AppModel& model = openModel();
  const std::optional<std::string> head = model.state().revisionHead;

  model.saveSmartPlaylist(favourites("a", "Loved"));
  EXPECT_EQ(model.status(), "Created smart playlist “Loved”");
  // A name of nothing but whitespace counts as blank, so displayName falls back to the untitled
  // text.
  model.saveSmartPlaylist(favourites("b", "  \n"));
  EXPECT_EQ(model.status(), "Created smart playlist “Untitled Smart Playlist”");

  SmartPlaylist changed = favourites("a", " Loved more ");
  changed.matchAll = false;
  changed.rules.push_back(rule("r-2", SmartRuleField::genre, "Jazz"));
  model.saveSmartPlaylist(changed);
  EXPECT_EQ(model.status(), "Updated smart playlist “Loved more”");

  // The order a, b shows that the update overwrote the first entry where it stood; erasing and
  // appending would give b, a.
  EXPECT_THAT(idsOf(model.state().smartPlaylists), ElementsAre("a", "b"));
  EXPECT_EQ(model.smartPlaylist("a"), changed) << "stored as passed in, name untrimmed";
  EXPECT_EQ(model.smartPlaylist("missing"), std::nullopt);
  EXPECT_EQ(savedState().smartPlaylists, model.state().smartPlaylists);
  EXPECT_EQ(model.state().revisionHead, head);
  EXPECT_EQ(model.history().size(), 1u);
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(AppModelSmartPlaylists, DeletingRemovesEveryRecordWithTheIdAndAlwaysSavesAndReports) {
  AppModel& model = openModel();
  AppState state = model.state();
  // setState is the way to get two records with id a: saveSmartPlaylist would overwrite the first
  // one and never append the second.
  state.smartPlaylists = {favourites("a", "One"), favourites("b", "Two"), favourites("a", "Again")};
  model.setState(state);

  model.deleteSmartPlaylist(favourites("a", "Gone"));
  EXPECT_THAT(idsOf(model.state().smartPlaylists), ElementsAre("b"));
  // The name comes from the playlist passed in, not from the removed records, which were called
  // One and Again.
  EXPECT_EQ(model.status(), "Deleted smart playlist “Gone”");
  EXPECT_THAT(idsOf(savedState().smartPlaylists), ElementsAre("b"));

  // An id nobody has: nothing to remove, but the state is still saved and the status still set.
  state = model.state();
  // A marker for saving: setState changes memory only, so 11 can reach the file only if the delete
  // calls persistState even though it removes nothing.
  state.durationToleranceSeconds = 11;
  model.setState(state);
  model.deleteSmartPlaylist(favourites("zzz", ""));
  EXPECT_THAT(idsOf(model.state().smartPlaylists), ElementsAre("b"));
  EXPECT_EQ(model.status(), "Deleted smart playlist “Untitled Smart Playlist”");
  EXPECT_EQ(savedState().durationToleranceSeconds, 11);
}

TEST_F(AppModelSmartPlaylists, PresetsAreAddedByIdOnlyWhenMissing) {
  AppModel& model = openModel();
  // Presets are matched by id and not by name, so this playlist keeps none of them out and all
  // three are added after it.
  model.saveSmartPlaylist(favourites("mine", "Electronic Favorites"));

  model.addSmartPlaylistPresets();
  EXPECT_THAT(idsOf(model.state().smartPlaylists),
              ElementsAre("mine", "smart-missing-spotify", "smart-electronic-favs", "smart-2010s-plus"));
  EXPECT_EQ(model.status(), "Added 3 smart playlist preset(s)");
  EXPECT_EQ(savedState().smartPlaylists, model.state().smartPlaylists);

  // Nothing to add: no save (an unsaved change stays unsaved) and no status.
  AppState state = model.state();
  state.durationToleranceSeconds = 11;
  model.setState(state);
  // Created after the first preset call, so the status that call set is not counted.
  SignalLog log(model);
  model.addSmartPlaylistPresets();
  EXPECT_EQ(model.state().smartPlaylists.size(), 4u);
  EXPECT_EQ(log.count("statusChanged"), 0);
  // The file still has 6 while memory has 11, which proves that the early return came before
  // persistState.
  EXPECT_EQ(savedState().durationToleranceSeconds, 6);

  // A renamed preset keeps its place; a deleted one comes back at the end.
  SmartPlaylist renamed = *model.smartPlaylist("smart-2010s-plus");
  renamed.name = "Recent";
  model.saveSmartPlaylist(renamed);
  // The lookup returns a copy that lives until the call ends, so its name is still there for the
  // status after the stored record is erased.
  model.deleteSmartPlaylist(*model.smartPlaylist("smart-electronic-favs"));
  model.addSmartPlaylistPresets();
  EXPECT_THAT(idsOf(model.state().smartPlaylists),
              ElementsAre("mine", "smart-missing-spotify", "smart-2010s-plus", "smart-electronic-favs"));
  EXPECT_EQ(model.smartPlaylist("smart-2010s-plus")->name, "Recent");
  EXPECT_EQ(model.status(), "Added 1 smart playlist preset(s)");
}

TEST_F(AppModelSmartPlaylists, WithoutAWorkspaceOnlyTheLookupWorks) {
  // Without bootstrap the model has no loaded workspace, so each edit returns before it can change
  // the list, emit a signal or write state.json.
  AppModel& model = makeModel();
  SignalLog log(model);
  model.saveSmartPlaylist(favourites("a", "Loved"));
  model.deleteSmartPlaylist(favourites("a", "Loved"));
  model.addSmartPlaylistPresets();
  EXPECT_THAT(model.state().smartPlaylists, IsEmpty());
  EXPECT_EQ(model.smartPlaylist("a"), std::nullopt);
  EXPECT_THAT(log.names(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(root_ / "state.json"));
}

TEST_F(AppModelSmartPlaylists, ClearingTheMatchCacheEmptiesMemoryAndFileWithOrWithoutAWorkspace) {
  MatchCache pinned;
  pinned.pin(PlatformTrackRef{.platform = MusicPlatform::spotify, .nativeID = "sp-1"}, song("t-0"));
  // Saved before openModel because the cache is read from disk once, while the workspace opens.
  Vault(root_).saveMatchCache(pinned);
  AppModel& model = openModel();
  // Stops the test here if the pin was not loaded, since an empty cache afterwards would then
  // prove nothing.
  ASSERT_EQ(model.matchCache(), pinned);

  model.clearMatchCache();
  EXPECT_EQ(model.matchCache(), MatchCache{});
  EXPECT_EQ(Vault(root_).loadMatchCache(), MatchCache{});
  EXPECT_EQ(model.status(), "Cleared cross-platform match cache");
  EXPECT_EQ(model.history().size(), 1u);
  destroyModel(model);

  // This model is never bootstrapped and so has no vault: clearing empties the memory, skips the
  // write and still sets the status.
  AppModel& closed = makeModel();
  closed.setMatchCache(pinned);
  closed.clearMatchCache();
  EXPECT_EQ(closed.matchCache(), MatchCache{});
  EXPECT_EQ(closed.status(), "Cleared cross-platform match cache");
}

}  // namespace MERVANE_TEST_FILE_ID
