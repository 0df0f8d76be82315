/*
 * Drives the YouTube connector against a fake Data API through whole sync cycles and checks what
 * it writes into playlist descriptions and what it reads back from them. A snapshot from read()
 * goes into planFor(), whose plan goes to sync() or apply(), and the next read() shows the result.
 * The fixture's library is the state that carries over between cycles: sync() writes the new
 * playlist ids into it, so a plan made afterwards knows which remote playlist belongs to which
 * local one. The mark in the description is what ties a playlist to the program, so ownership and
 * summary are checked together.
 */
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/engine/merge_engine.h"
#include "core/engine/track_matcher.h"
#include "core/model/unicode_text.h"
#include "tests/fakes/fake_youtube_data_api.h"
#include "tests/support/printers.h"
#include "tests/support/youtube_data_api_connector_fixture.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

constexpr SyncScope kPlaylistsOnly{.libraryTracks = false, .playlists = true, .favorites = false};

// Sync cycles on the Data API as the app runs them: read, plan with the engine, apply, fold the new
// playlist ids into the library, read again.
class YouTubeGoogleSyncTest : public YouTubeDataAPIConnectorFixture {
 protected:
  // Runs before each test body. The connector sends nothing without a stored token, and the
  // fixture videos are the ones song() refers to, so both must be in place before the first read.
  YouTubeGoogleSyncTest() {
    signInWithoutBrowser();
    service_.addFixtureVideos();
  }

  PlatformSnapshot read() { return connector().fetchSnapshot(settings(), {}); }

  // Plans for this one platform only, over the current state of library_. at(0) throws if the
  // engine returns no target plan, so a test stops there instead of reading past the end.
  PlatformSyncPlan planFor(const PlatformSnapshot& snapshot) const {
    PlatformMap<PlatformSnapshot> snapshots;
    snapshots.insert_or_assign(MusicPlatform::youtubeMusic, snapshot);
    const SyncPlan plan = engine_.buildSyncPlan(library_, snapshots, std::nullopt,
                                                {MusicPlatform::youtubeMusic}, {}, kPlaylistsOnly);
    return plan.targetPlans.at(0);
  }

  // Takes the library as an argument because a rollback applies over the library that comes with
  // its plan, not over library_. The matcher is the engine's own, so planning and applying compare
  // tracks by the same rules.
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library) {
    return connector().apply(plan, library, settings(), engine_.matcher, {}, [](const SyncProgressUpdate&) {},
                             {});
  }

  // Applies a plan over the library and links its playlists to what the apply made, as the app does.
  PlatformApplyOutcome sync(const PlatformSyncPlan& plan) {
    PlatformApplyOutcome outcome = apply(plan, library_);
    // Only playlists named in the outcome get a new id; the others keep what they had. Without
    // this step the next plan would be built over a library that does not know the playlist just
    // made.
    for (Playlist& playlist : library_.playlists) {
      if (const auto made = outcome.result.updatedPlaylistIDs.find(playlist.id);
          made != outcome.result.updatedPlaylistIDs.end())
        playlist.platformIDs.insert_or_assign(MusicPlatform::youtubeMusic, made->second);
    }
    return outcome;
  }

  // Library song "lib-<index>" of fixture video `index`, tied to it.
  static Track song(std::size_t index) {
    // The native id is set from the start, so the library song is already tied to its video and
    // needs no match by title.
    const FakeYouTubeVideo video = FakeYouTubeDataAPI::fixtureVideo(index);
    Track track{.id = "lib-" + std::to_string(index), .title = video.title};
    track.platformRefs.insert_or_assign(
        MusicPlatform::youtubeMusic,
        PlatformTrackRef{.platform = MusicPlatform::youtubeMusic, .nativeID = video.id});
    return track;
  }

  // Returns every playlist of that title, so that a second copy made by mistake shows up as a size
  // of 2.
  std::vector<FakeYouTubeDataPlaylist> playlistsNamed(const std::string& name) const {
    std::vector<FakeYouTubeDataPlaylist> found;
    for (FakeYouTubeDataPlaylist& playlist : service_.playlists()) {
      if (playlist.title == name) found.push_back(std::move(playlist));
    }
    return found;
  }

  // Gives the first playlist of that name, or null if there is none. The pointer leads into the
  // snapshot, which must outlive it; a temporary such as read() must not be passed directly.
  static const PlatformPlaylistSnapshot* playlistNamed(const PlatformSnapshot& snapshot,
                                                       const std::string& name) {
    const auto found =
        std::find_if(snapshot.playlists.begin(), snapshot.playlists.end(),
                     [&](const PlatformPlaylistSnapshot& playlist) { return playlist.name == name; });
    return found == snapshot.playlists.end() ? nullptr : &*found;
  }

  MergeEngine engine_{TrackMatcher(2000)};
  MusicLibrary library_;
};

TEST_F(YouTubeGoogleSyncTest, APlaylistItMadeReadsBackAsItsOwnSoSyncsConvergeAndRollbackRemovesIt) {
  // Someone else's playlist on the channel, which no sync or rollback may touch.
  service_.addPlaylist(FakeYouTubeDataPlaylist{.id = "PL-theirs",
                                               .title = "Their Mix",
                                               .description = "Found on the radio",
                                               .videoIDs = {FakeYouTubeDataAPI::fixtureVideo(3).id}});
  library_.tracks = {song(0), song(1)};
  library_.playlists = {Playlist{.id = "pl-road",
                                 .name = "Road Trip",
                                 .summary = "Songs for the long drive",
                                 .trackIDs = {"lib-0", "lib-1"}}};
  // Serves twice: as the state the first plan starts from and, at the end, as the state the
  // rollback returns to. It must therefore be read before anything is applied.
  const PlatformSnapshot backup = read();

  const PlatformSyncPlan first = planFor(backup);
  ASSERT_EQ(first.playlistOps.size(), 1u);
  EXPECT_EQ(first.playlistOps[0].action, PlaylistSyncOp::Action::create);
  sync(first);
  ASSERT_EQ(playlistsNamed("Road Trip").size(), 1u);

  // Read back: the copy is the program's own and gives back the library playlist's summary and songs.
  const PlatformSnapshot after = read();
  const PlatformPlaylistSnapshot* road = playlistNamed(after, "Road Trip");
  ASSERT_NE(road, nullptr);
  EXPECT_TRUE(road->isOwned);
  EXPECT_EQ(road->summary, "Songs for the long drive");
  EXPECT_EQ(road->trackNativeIDs, (std::vector<std::string>{FakeYouTubeDataAPI::fixtureVideo(0).id,
                                                            FakeYouTubeDataAPI::fixtureVideo(1).id}));

  // Planning again finds nothing to do, and a second sync makes no second copy.
  const PlatformSyncPlan second = planFor(after);
  EXPECT_TRUE(second.playlistOps.empty()) << testing::PrintToString(second.changes);
  sync(second);
  EXPECT_EQ(playlistsNamed("Road Trip").size(), 1u);
  // Counts the creating requests of the whole test so far. The one request belongs to the first
  // sync, so the second sent none, which the playlist count alone would not prove had it made a
  // copy and removed it.
  EXPECT_EQ(service_.http().requests("POST", FakeYouTubeDataAPI::kPlaylistsPath).size(), 1u);

  // Rolling back to the read before the first sync removes the copy and leaves the other playlist.
  const SyncPlan rollback =
      engine_.buildRollbackPlan(MusicPlatform::youtubeMusic, "backup-1", backup, read(), false);
  ASSERT_EQ(rollback.targetPlans.size(), 1u);
  // Checked before the dereference below: the rollback is applied over this library, and an empty
  // optional would have nothing to give.
  ASSERT_TRUE(rollback.rollbackSourceLibrary.has_value());
  apply(rollback.targetPlans[0], *rollback.rollbackSourceLibrary);
  EXPECT_TRUE(playlistsNamed("Road Trip").empty());
  ASSERT_EQ(playlistsNamed("Their Mix").size(), 1u);
  EXPECT_EQ(playlistsNamed("Their Mix")[0].description, "Found on the radio");
  EXPECT_TRUE(service_.problems().empty()) << testing::PrintToString(service_.problems());
}

// Every description the apply writes carries the mark within the service's limit; the summary gives way,
// never the mark, and is cut between characters.
TEST_F(YouTubeGoogleSyncTest, EveryMadePlaylistCarriesTheMarkWithinTheDescriptionLimit) {
  // 3000 characters of two bytes make 6000 bytes, so the limit is passed in bytes though not in
  // characters.
  const std::string accents = [] {
    std::string text;
    for (int i = 0; i < 3000; ++i)
      text += "\u00E9";  // two bytes each
    return text;
  }();
  struct Case {
    std::string name;
    std::string summary;
    std::string description;
    std::string summaryReadBack;
  };
  // The blank line and mark take 2 + 17 = 19 bytes, so a long summary keeps 4981 bytes and the
  // whole comes to 5000. With two-byte characters 4981 would split one, so 4980 bytes stay and the
  // whole is 4999. A summary that names the program in any letter case gets no mark of its own. In
  // "Long and named" the name lies past the cut and would be lost, so the mark is added.
  const Case cases[] = {
      {"A summary", "Songs for the long drive", "Songs for the long drive\n\nSynced by Mervane",
       "Songs for the long drive"},
      {"No summary", "", "Synced by Mervane", "Synced by Mervane"},
      {"Named already", "made with MERVANE", "made with MERVANE", "made with MERVANE"},
      {"Long", std::string(6000, 'x'), std::string(4981, 'x') + "\n\nSynced by Mervane",
       std::string(4981, 'x')},
      {"Long and named", std::string(5000, 'y') + " Mervane",
       std::string(4981, 'y') + "\n\nSynced by Mervane", std::string(4981, 'y')},
      {"Long accents", accents, accents.substr(0, 4980) + "\n\nSynced by Mervane", accents.substr(0, 4980)},
  };
  // Built by hand, without the engine, so that each case reaches the apply with exactly its own
  // summary. The library holds the same playlists under the same ids as the operations.
  PlatformSyncPlan plan;
  plan.platform = MusicPlatform::youtubeMusic;
  MusicLibrary library;
  for (const Case& c : cases) {
    library.playlists.push_back(Playlist{.id = "pl-" + c.name, .name = c.name, .summary = c.summary});
    plan.playlistOps.push_back(PlaylistSyncOp{.playlistID = "pl-" + c.name,
                                              .name = c.name,
                                              .summary = c.summary,
                                              .action = PlaylistSyncOp::Action::create});
  }
  apply(plan, library);
  EXPECT_TRUE(service_.problems().empty()) << testing::PrintToString(service_.problems());

  const PlatformSnapshot after = read();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FakeYouTubeDataPlaylist> made = playlistsNamed(c.name);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].description, c.description);
    EXPECT_LE(made[0].description.size(), FakeYouTubeDataAPI::kMaxDescriptionBytes);
    EXPECT_TRUE(isValidUTF8(made[0].description));
    // This local hides the fixture's read() inside the loop, so the snapshot is taken once before
    // it.
    const PlatformPlaylistSnapshot* read = playlistNamed(after, c.name);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->isOwned);
    EXPECT_EQ(read->summary, c.summaryReadBack);
  }
}

// What a read makes of descriptions it did not write.
TEST_F(YouTubeGoogleSyncTest, OnlyTheClosingMarkLineIsTakenOffASummary) {
  struct Case {
    std::string description;
    std::string summary;
    bool owned;
  };
  // Ownership and summary follow different rules. The program's name makes a playlist its own
  // wherever the mark stands, but the mark is taken off only as the last line after a blank line
  // with text before it. So "Road, Synced by Mervane" is owned and keeps its whole text, and a
  // description that is nothing but the mark reads back as the mark.
  const Case cases[] = {
      {"Road\n\nSynced by Mervane", "Road", true},
      {"Synced by Mervane", "Synced by Mervane", true},
      {"Road, Synced by Mervane", "Road, Synced by Mervane", true},
      {"Synced by Mervane\n\nRoad", "Synced by Mervane\n\nRoad", true},
      {"Road\n\nSynced by someone", "Road\n\nSynced by someone", false},
      {"", "", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    service_.addPlaylist(FakeYouTubeDataPlaylist{.id = "PL-" + std::to_string(i),
                                                 .title = "List " + std::to_string(i),
                                                 .description = cases[i].description});
  }
  const PlatformSnapshot snapshot = read();
  // The loop below pairs playlists with cases by index. That relies on equal counts and on the
  // snapshot keeping the order in which the playlists were added.
  ASSERT_EQ(snapshot.playlists.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].description);
    EXPECT_EQ(snapshot.playlists[i].summary, cases[i].summary);
    EXPECT_EQ(snapshot.playlists[i].isOwned, cases[i].owned);
  }
}

}  // namespace MERVANE_TEST_FILE_ID
