/*
 * Checks how per-platform sync results are written back into the model's working library, which is
 * compared whole against a hand-edited copy of one small starting library. Single results run
 * through a table of cases, then results that match nothing, then three destinations handed over
 * in one call. A signal log, opened just before each apply, shows whether observers were told, and
 * how often. The last test also checks that the songs stay in the same storage and that the
 * rebuilt index agrees with the library.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;

namespace MERVANE_TEST_FILE_ID {

constexpr MusicPlatform kSpotify = MusicPlatform::spotify;
constexpr MusicPlatform kDeezer = MusicPlatform::deezer;

// Title, duration and confidence are fixed, so two references made here differ only by platform
// and native id, and a failed comparison points at one of those.
PlatformTrackRef refOn(MusicPlatform platform, std::string nativeID) {
  return PlatformTrackRef{.platform = platform,
                          .nativeID = std::move(nativeID),
                          .title = "Song",
                          .durationMs = 200000,
                          .confidence = MatchConfidence::isrc};
}

// Songs "a", "b", "c": "a" and "b" known on Spotify and on Deezer (Deezer's "a" shares Spotify's native
// id), "c" known nowhere; playlist "p1" on Spotify, "p2" nowhere.
MusicLibrary startingLibrary() {
  MusicLibrary library;
  for (const std::string id : {"a", "b", "c"})
    library.tracks.push_back(song(id));
  library.tracks[0].platformRefs.emplace(kSpotify, refOn(kSpotify, "sp-a"));
  // The shared id makes a removal that ignored the platform visible: taking "sp-a" off Spotify
  // must leave this entry in place.
  library.tracks[0].platformRefs.emplace(kDeezer, refOn(kDeezer, "sp-a"));
  library.tracks[1].platformRefs.emplace(kSpotify, refOn(kSpotify, "sp-b"));
  library.tracks[1].platformRefs.emplace(kDeezer, refOn(kDeezer, "dz-b"));
  library.playlists.push_back(playlist("p1", {"a", "b"}));
  library.playlists[0].platformIDs.emplace(kSpotify, "sp-p1");
  library.playlists.push_back(playlist("p2", {"c"}));
  return library;
}

class AppModelFoldBack : public AppModelTest {};

TEST_F(AppModelFoldBack, StoresWhatTheApplyChangedUnderItsPlatformOnly) {
  // Each expected function edits a fresh starting library, so a case states only its difference
  // from that library and anything else that changed fails the comparison.
  struct Case {
    const char* name;
    PlatformSyncExecutionResult result;
    std::function<void(MusicLibrary&)> expected;
  };
  // The last case sets playlistsDeleted, a count that FoldBack::takenFrom does not carry over, so
  // "p1" keeps "sp-p1" while "p2" gains "sp-p2".
  const Case cases[] = {
      {"a removed native id drops that platform's reference, not another platform's with the same id",
       {.platform = kSpotify, .removedNativeTrackIDs = {"sp-a", "unknown"}},
       [](MusicLibrary& library) { library.tracks[0].platformRefs.erase(kSpotify); }},
      {"removal comes before the update of the same song",
       {.platform = kSpotify,
        .updatedRefs = {{"a", refOn(kSpotify, "sp-a2")}},
        .removedNativeTrackIDs = {"sp-a"}},
       [](MusicLibrary& library) { library.tracks[0].platformRefs.at(kSpotify) = refOn(kSpotify, "sp-a2"); }},
      {"a song without a reference gains one; unknown song and playlist ids are ignored",
       {.platform = kDeezer,
        .updatedRefs = {{"c", refOn(kDeezer, "dz-c")}, {"ghost", refOn(kDeezer, "dz-x")}},
        .updatedPlaylistIDs = {{"p2", "dz-p2"}, {"ghost-list", "dz-gl"}}},
       [](MusicLibrary& library) {
         library.tracks[2].platformRefs.emplace(kDeezer, refOn(kDeezer, "dz-c"));
         library.playlists[1].platformIDs.emplace(kDeezer, "dz-p2");
       }},
      {"a playlist the apply did not list keeps its native id, one it listed gets the new one",
       {.platform = kSpotify, .playlistsDeleted = 1, .updatedPlaylistIDs = {{"p2", "sp-p2"}}},
       [](MusicLibrary& library) { library.playlists[1].platformIDs.emplace(kSpotify, "sp-p2"); }},
  };
  AppModel& model = openWorkspace(startingLibrary());
  waitForIdle(model);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The library is put back before each case, so no case builds on the one before it.
    AppState state = model.state();
    state.library = startingLibrary();
    model.setState(state);
    MusicLibrary expected = startingLibrary();
    c.expected(expected);

    // Opened after setState, so that only signals from the apply are counted.
    const SignalLog log(model);
    AppModelTestPeer::applyExecutionUpdates(model, c.result);
    EXPECT_EQ(model.state().library, expected);
    EXPECT_EQ(log.count("stateChanged"), 1);
  }
}

// "ghost" is no song's id, and "sp-b" is the Spotify id of "b", whose Deezer id is "dz-b". Neither
// result therefore takes the library for editing, and the apply returns before it raises the
// generation or emits anything.
TEST_F(AppModelFoldBack, AResultThatMatchesNothingLeavesTheStateAndItsObserversAlone) {
  AppModel& model = openWorkspace(startingLibrary());
  waitForIdle(model);
  const SignalLog log(model);
  for (const PlatformSyncExecutionResult& result :
       {PlatformSyncExecutionResult{.platform = kSpotify}, PlatformSyncExecutionResult{.platform = kDeezer,
                                                           .updatedRefs = {{"ghost", refOn(kDeezer, "x")}},
                                                           .removedNativeTrackIDs = {"sp-b"}}})
    AppModelTestPeer::applyExecutionUpdates(model, result);
  EXPECT_EQ(model.state().library, startingLibrary());
  EXPECT_THAT(log.names(), ::testing::IsEmpty());
}

// Song "c" shows the order: it gains "sp-c" from the first destination and "dz-c" from the second,
// then loses "sp-c" to the third, ending with Deezer alone. Run in another order, "sp-c" could
// survive.
TEST_F(AppModelFoldBack, DestinationsApplyInTheOrderGivenAndTellObserversOnce) {
  AppModel& model = openWorkspace(startingLibrary());
  // A write still holding the library would force a copy on edit, and the storage check below
  // would then fail.
  waitForIdle(model);
  std::vector<AppModelTestPeer::FoldBack> folds(3);
  folds[0].platform = kSpotify;
  folds[0].updatedRefs = {{"a", refOn(kSpotify, "sp-a2")}, {"c", refOn(kSpotify, "sp-c")}};
  folds[1].platform = kDeezer;
  folds[1].updatedRefs = {{"c", refOn(kDeezer, "dz-c")}};
  folds[2].platform = kSpotify;
  folds[2].removedNativeTrackIDs = {"sp-c"};
  folds[2].updatedPlaylistIDs = {{"p2", "sp-p2"}};
  // Address of the song storage before the apply; a copied library would hold its songs elsewhere.
  const Track* songsBefore = model.state().library->tracks.data();
  const SignalLog log(model);
  AppModelTestPeer::applyExecutionUpdates(model, std::move(folds));
  EXPECT_EQ(model.state().library->tracks.data(), songsBefore)
      << "the index lets go of the library first, so the songs are changed where they lie, not copied";
  // Stops the test here if the song is not found, since the next line dereferences the result.
  ASSERT_NE(model.index().track("c"), nullptr);
  EXPECT_EQ(model.index().track("c")->platformRefs, model.state().library->tracks[2].platformRefs);
  EXPECT_EQ(model.index().playlistsByNativeID(kSpotify).count("sp-p2"), 1u) << "the index follows the ids";

  MusicLibrary expected = startingLibrary();
  expected.tracks[0].platformRefs.at(kSpotify) = refOn(kSpotify, "sp-a2");
  expected.tracks[2].platformRefs.emplace(kDeezer, refOn(kDeezer, "dz-c"));
  expected.playlists[1].platformIDs.emplace(kSpotify, "sp-p2");
  EXPECT_EQ(model.state().library, expected) << "the last destination removed what the first one added";
  EXPECT_EQ(log.count("stateChanged"), 1);
}

}  // namespace MERVANE_TEST_FILE_ID
