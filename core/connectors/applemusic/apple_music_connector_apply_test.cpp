/*
 * Checks what applying a sync plan does to the Music app's library and to the Apple Music web API,
 * with a simulator and a fake HTTP service standing in for the two. A test fills a
 * PlatformSyncPlan, hands it to the fixture's run(), and then compares the outcome, the library
 * the simulator holds afterwards, the recorded requests and the progress updates. The fixture's
 * library_, settings_ and keychain_ are inputs to the run, so a test changes them before calling
 * it. Runs within one test share the simulator and the service, so changes to the library and
 * recorded requests pile up unless the test writes the library anew.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/connectors/keychain_accounts.h"
#include "core/engine/merge_engine.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_apple_music_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/music_app_simulator.h"
#include "tests/support/long_titled_songs.h"
#include "tests/support/music_app_library.h"
#include "tests/support/temporary_folder.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::isFavoritedIn;
using test::musicAppLibrary;
using test::musicAppPlaylist;
using test::musicAppSong;
using test::playlistsNamed;
using test::tracksOfPlaylist;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Handed to the connector as its clock, so no run depends on the real time.
const Date kNow{std::chrono::seconds{1'760'000'000}};
const std::string kLibraryID = "1111222233334444";
// The simulator's IDs for the songs and, in the E series, the playlists. They are 16 characters
// long; the playlist wipe test drops one character to get an ID that must be ignored.
const std::string kNorthern = "00000000000000A1";
const std::string kHarbour = "00000000000000B2";
const std::string kBackyard = "00000000000000C3";
const std::string kRoad = "00000000000000E1";
const std::string kGym = "00000000000000E2";
const std::string kSleep = "00000000000000E3";
// The unmatched reason expected for a library addition when the web API cannot be used. With the
// API usable the reason is "No Apple Music catalog match found" instead.
constexpr std::string_view kNotInLocal =
    "Not in local Music.app library (configure Apple Music Cloud API in Connections to add cloud catalog "
    "tracks)";

std::string catalogID(int number) {
  return FakeAppleMusicService::catalogID(number);
}

// A library song with its Apple Music reference, when given.
Track song(std::string id, std::string title, std::string artist, std::int64_t durationMs,
           std::optional<std::string> isrc = std::nullopt,
           std::optional<std::string> appleID = std::nullopt) {
  // The strings are moved into the track here, so everything below has to read track.title and
  // track.artist, not the emptied parameters.
  Track track{.id = std::move(id),
              .title = std::move(title),
              .artist = std::move(artist),
              .durationMs = durationMs,
              .isrc = std::move(isrc)};
  // The ID may be either a Music app ID such as kNorthern or a catalogue ID such as catalogID(2).
  // Which kind it is decides where a favourite goes and whether a playlist can hold the song.
  // Without an ID the track has to be found by matching.
  if (appleID) {
    track.platformRefs[MusicPlatform::appleMusic] = PlatformTrackRef{.platform = MusicPlatform::appleMusic,
                                                                     .nativeID = *appleID,
                                                                     .title = track.title,
                                                                     .artist = track.artist,
                                                                     .durationMs = durationMs,
                                                                     .confidence = MatchConfidence::exactID};
  }
  return track;
}

// A working-library copy of catalogue song n, unknown to the Music app.
Track catalogueSong(const std::string& id, int number) {
  // Numbers start at 1 and the fixture list at 0, so catalogueSong("c", 3) reads entry 2. The
  // result carries the fixture's ISRC but no Apple reference, which makes the connector look the
  // song up.
  const FixtureSong& fixture = fixtureSongs().at(static_cast<std::size_t>(number - 1));
  return song(id, fixture.title, fixture.artist, fixture.durationMs, fixture.isrc);
}

// An otherwise empty plan in overwrite mode; the tests set the wipe flags and ID lists themselves.
// A plan built with PlatformSyncPlan's defaults is the merge case.
PlatformSyncPlan overwrite() {
  PlatformSyncPlan plan;
  plan.mode = PlatformSyncMode::overwrite;
  return plan;
}

// A comparable copy of one progress update, kept so that a test can check the order, text and step
// counts after the run has ended.
struct Update {
  std::string phase;
  std::string detail;
  std::int64_t completed;
  std::int64_t total;

  friend bool operator==(const Update&, const Update&) = default;
  // GoogleTest finds this by argument-dependent lookup and uses it in failure messages, which
  // would otherwise show the raw bytes of the struct.
  friend void PrintTo(const Update& update, std::ostream* out) {
    *out << update.phase << " / " << update.detail << " " << update.completed << " of " << update.total;
  }
};

// Owns the whole environment of a run: the simulated Music app with its library file, the fake web
// service, the in-memory keychain and the settings. GoogleTest builds a new fixture for each test,
// so nothing carries over from one test to the next.
class AppleMusicApplyTest : public ::testing::Test {
 protected:
  // By default the web API is switched on and has both tokens. Tests that expect no requests
  // therefore show that none were needed, and the test without a usable API has to undo one of the
  // two settings.
  AppleMusicApplyTest() {
    settings_.appleMusicUseWebAPI = true;
    keychain_.setCodable(AppleMusicAPICredentials("dev-token", "user-token"), kAppleMusicAPIKeychainAccount);
  }

  // Northern Lights (favourite) and Harbour Song, copies of catalogue songs 1 and 2, and a song the
  // catalogue does not know; three user playlists and the loved-songs list.
  static boost::json::object localLibrary() {
    // Positions and counts matter to the tests: songs[1] is Harbour Song, only Northern Lights
    // starts as a favourite, and there are four playlists, of which three belong to the user. The
    // distinguishedKind key is what tells the loved-songs list from those three.
    return musicAppLibrary(
        kLibraryID,
        {musicAppSong(kNorthern, "Northern Lights",
                      {{"artist", "Aurora Lane"},
                       {"album", "Polar Nights"},
                       {"duration", 215.0},
                       {"favorited", true}}),
         musicAppSong(kHarbour, "Harbour Song",
                      {{"artist", "Aurora Lane"}, {"album", "Polar Nights"}, {"duration", 187.5}}),
         musicAppSong(kBackyard, "Backyard Tune", {{"artist", "Nobody Known"}, {"duration", 99.0}})},
        {kNorthern, kHarbour, kBackyard},
        {musicAppPlaylist("00000000000001F0", "Favorite Songs", {kNorthern}, {{"distinguishedKind", 52}}),
         musicAppPlaylist(kRoad, "Road", {kNorthern, kHarbour}), musicAppPlaylist(kGym, "Gym", {kHarbour}),
         musicAppPlaylist(kSleep, "Sleep", {kBackyard})});
  }

  // Builds a new connector on each call, so no state inside one can leak from one run into the
  // next. The infinite rate keeps the limiter from slowing the tests, and the base URL sends web
  // requests to the fake service.
  AppleMusicConnector connector() const {
    return AppleMusicConnector(
        keychain_, app_.runnerPath(), std::make_shared<SystemMediaLibraryReader>(), [] { return kNow; },
        service_.baseURL(), sharedHttpClient(),
        std::make_shared<RequestRateLimiter>(std::numeric_limits<double>::infinity()));
  }

  // Applies the plan with the fixture's current library and settings and keeps the progress
  // updates in updates_. Exceptions pass through to the caller; failureOf() is there for tests
  // that expect a message.
  PlatformApplyOutcome run(const PlatformSyncPlan& plan, std::stop_token stop = {}) {
    // Tests that run several plans index into updates_ from zero, so updates of an earlier run
    // must not remain.
    updates_.clear();
    const SyncProgressHandler progress = [this](const SyncProgressUpdate& update) {
      updates_.push_back({update.phase, update.detail, update.completedSteps, update.totalSteps});
      // The hook comes after the update has been stored, so whatever it triggers, such as a stop
      // request, cannot lose the update. It runs inside apply(), which lets a test change the
      // surroundings in the middle of a run.
      if (onUpdate_) onUpdate_(update);
    };
    // The match cache starts empty every time, so a song matched in one run has to be matched
    // again in the next.
    return connector().apply(plan, library_, settings_, TrackMatcher(2000), MatchCache{}, progress,
                             std::move(stop));
  }

  // Turns the error of a failed run into its message, or returns "(no error)" when the run
  // succeeds. Only MervaneError is caught; an unrelated exception still fails the test.
  std::string failureOf(const PlatformSyncPlan& plan) {
    try {
      run(plan);
    } catch (const MervaneError& error) {
      return error.message();
    }
    return "(no error)";
  }

  // Returns the song IDs of each add request, one inner list per request in the order recorded, so
  // a test can check both the batch sizes and the order within them.
  std::vector<std::vector<std::string>> addedBatches() {
    std::vector<std::vector<std::string>> batches;
    for (const RecordedHttpRequest& request : service_.http().requests("POST", "/v1/me/library")) {
      std::vector<std::string> ids;
      std::string joined = request.queryValue("ids[songs]").value_or("");
      std::size_t start = 0;
      // Splits at commas. For "a,b" the first pass takes "a" and moves start to 2, the second
      // takes "b" and moves start to 4, past the size of 3, which ends the loop. An empty
      // parameter gives one empty ID, so such a request still shows up in the result.
      while (start <= joined.size()) {
        // The last ID has no comma after it, so find() returns npos; the minimum turns that into
        // the end of the string.
        const std::size_t end = std::min(joined.find(',', start), joined.size());
        ids.push_back(joined.substr(start, end - start));
        start = end + 1;
      }
      batches.push_back(std::move(ids));
    }
    return batches;
  }

  // Declaration order matters here: app_ keeps its library in folder_, and keychain_ is built on
  // backend_, so each must come after what it uses. Destruction runs the other way, so the folder
  // outlives the simulator.
  test::TemporaryFolder folder_{"mervane-apple-apply"};
  MusicAppSimulator app_{folder_.path(), localLibrary()};
  FakeAppleMusicService service_;
  std::shared_ptr<InMemoryKeychainBackend> backend_ = std::make_shared<InMemoryKeychainBackend>();
  KeychainStore keychain_{"com.mervane.test", backend_};
  PlatformSettings settings_;
  MusicLibrary library_;
  std::vector<Update> updates_;
  // Optional hook called during the run for each progress update; empty unless a test sets it.
  std::function<void(const SyncProgressUpdate&)> onUpdate_;
};

// The two runs of the Music app are the read at the start and the one that yields the refreshed
// snapshot. A listed library removal causes no write, no request and no progress step of its own.
TEST_F(AppleMusicApplyTest, AnEmptyMergePlanReadsTwiceAndOnlyCompletes) {
  PlatformSyncPlan plan;
  // Songs are never removed from the Music app.
  plan.tracksToRemoveFromLibrary = {PlatformTrackSnapshot{.nativeID = kBackyard, .title = "Backyard Tune"}};
  const boost::json::object before = app_.library();
  const PlatformApplyOutcome outcome = run(plan);

  EXPECT_EQ(app_.runs().size(), 2u);
  EXPECT_EQ(app_.library(), before);
  EXPECT_TRUE(service_.http().requests().empty());
  EXPECT_THAT(updates_, ElementsAre(Update{"Completed", "Apple Music sync complete", 1, 1}));
  PlatformSyncExecutionResult expected{.platform = MusicPlatform::appleMusic};
  // The snapshot is copied from the outcome so that the comparison checks that every other field
  // still has its default value; the snapshot is then checked separately.
  expected.refreshedSnapshot = outcome.result.refreshedSnapshot;
  EXPECT_EQ(outcome.result, expected);
  ASSERT_TRUE(outcome.result.refreshedSnapshot);
  EXPECT_EQ(outcome.result.refreshedSnapshot->tracks.size(), 3u);
}

// The wipe goes by the IDs in the plan and not by what the library holds, so an empty list must
// not be taken to mean all playlists. The second case mixes two good IDs with one that is a
// character short.
TEST_F(AppleMusicApplyTest, AnOverwritePlaylistWipeDeletesOnlyTheListedValidIds) {
  struct Case {
    std::string name;
    std::vector<std::string> wipeIDs;
    std::vector<std::string> remaining;
  };
  const Case cases[] = {
      {"an empty list deletes none", {}, {"Road", "Gym", "Sleep"}},
      {"listed ids", {kRoad, "00000000000000E", kSleep}, {"Gym"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have deleted playlists, so each case starts again from the full
    // library.
    app_.writeLibrary(localLibrary());
    PlatformSyncPlan plan = overwrite();
    plan.wipePlaylists = true;
    plan.wipePlaylistNativeIDs = c.wipeIDs;
    const PlatformApplyOutcome outcome = run(plan);
    ASSERT_FALSE(updates_.empty());
    // The text counts the listed IDs, bad ones included: the second case announces 3 playlists but
    // deletes 2. The step count is 0 because the update is sent before the deletion is counted.
    EXPECT_EQ(updates_.front(), (Update{"Clearing playlists",
                                        "Removing " + std::to_string(c.wipeIDs.size()) +
                                            " regular user playlist(s) in Music.app",
                                        0, 1}));
    std::vector<std::string> remaining;
    const boost::json::object after = app_.library();
    for (const boost::json::value& playlist : after.at("playlists").as_array()) {
      // The loved-songs list is not a user playlist, so it is left out of the comparison.
      if (!playlist.as_object().contains("distinguishedKind"))
        remaining.emplace_back(playlist.at("name").as_string());
    }
    EXPECT_EQ(remaining, c.remaining);
    // The result counts real deletions: 3 - 1 = 2 in the second case and 3 - 3 = 0 for the empty
    // list.
    EXPECT_EQ(outcome.result.wipedPlaylists, static_cast<std::int64_t>(3 - c.remaining.size()));
    EXPECT_THAT(outcome.result.warnings, IsEmpty());
  }
}

// All three songs are listed for the wipe, but only two are favourites and one of these is also in
// tracksToFavorite. That leaves one mark to clear, Harbour Song's.
TEST_F(AppleMusicApplyTest, AFavouriteWipeKeepsTheApprovedMarksAndAlwaysWarns) {
  const std::string warning =
      "Apple Music local audio files are preserved on disk; only approved playlists and favorite marks were "
      "cleared.";
  // Harbour Song marked too; Northern Lights stays approved through its reference.
  boost::json::object library = localLibrary();
  library["songs"].as_array()[1].as_object()["favorited"] = true;
  app_.writeLibrary(library);
  PlatformSyncPlan plan = overwrite();
  plan.wipeTracks = true;
  plan.wipeTrackNativeIDs = {kNorthern, kHarbour, kBackyard};
  plan.tracksToFavorite = {song("t1", "Northern Lights", "Aurora Lane", 215000, std::nullopt, kNorthern)};
  PlatformApplyOutcome outcome = run(plan);
  EXPECT_TRUE(isFavoritedIn(app_.library(), kNorthern));
  EXPECT_FALSE(isFavoritedIn(app_.library(), kHarbour));
  EXPECT_EQ(outcome.result.unfavorited, 1);
  EXPECT_THAT(outcome.result.warnings, ElementsAre(warning));

  // Without any favourite in the Music app nothing runs between the two reads.
  app_.writeLibrary(musicAppLibrary(kLibraryID, {musicAppSong(kBackyard, "Backyard Tune")}, {kBackyard}, {}));
  // app_.runs() still holds the runs of the first part, so the second part is measured as a
  // difference.
  const std::size_t runsBefore = app_.runs().size();
  // With no approved favourites left, the lack of a write can only come from the Music app having
  // no marks to clear. The warning is still given, since it depends on the wipe and not on whether
  // anything was cleared.
  plan.tracksToFavorite.clear();
  outcome = run(plan);
  EXPECT_EQ(app_.runs().size(), runsBefore + 2);
  EXPECT_EQ(outcome.result.unfavorited, 0);
  EXPECT_EQ(outcome.result.wipedTracks, 0);
  EXPECT_THAT(outcome.result.warnings, ElementsAre(warning));
}

// Uses the real MergeEngine to turn a snapshot into the wipe plan, so the test covers the whole
// way from reading the library to applying the plan. What the plan may delete is fixed when it is
// built.
TEST_F(AppleMusicApplyTest, AWipeLeavesWhatWasMadeAfterTheReview) {
  const std::string later = "00000000000000D4";
  const std::string laterList = "00000000000000E4";
  const PlatformSnapshot reviewed = connector().fetchSnapshot(settings_, {});
  const PlatformSyncPlan plan = MergeEngine(TrackMatcher(2000))
                                    .buildWipeOnlyPlan(MusicPlatform::appleMusic, reviewed, false)
                                    .targetPlans.at(0);
  // After the review: a new favourite song and a new playlist.
  boost::json::object library = localLibrary();
  // The new song goes into both the song list and the library list, is marked as a favourite and
  // is a member of the new playlist, so a wipe working from the current state would remove the
  // mark and the playlist.
  library["songs"].as_array().push_back(musicAppSong(later, "Late Arrival", {{"favorited", true}}));
  library["library"].as_array().push_back(boost::json::value(later));
  library["playlists"].as_array().push_back(musicAppPlaylist(laterList, "Made Later", {later}));
  app_.writeLibrary(library);

  const PlatformApplyOutcome outcome = run(plan);
  const boost::json::object after = app_.library();
  EXPECT_THAT(tracksOfPlaylist(after, "Made Later"), ElementsAre(later));
  EXPECT_TRUE(isFavoritedIn(after, later));
  for (const char* name : {"Road", "Gym", "Sleep"})
    EXPECT_THAT(playlistsNamed(after, name), IsEmpty()) << name;
  EXPECT_FALSE(isFavoritedIn(after, kNorthern));
  // The counts cover only what the plan knew: Road, Gym and Sleep, and the mark on Northern
  // Lights.
  EXPECT_EQ(outcome.result.wipedPlaylists, 3);
  EXPECT_EQ(outcome.result.unfavorited, 1);
}

// The plan holds 62 songs: one the Music app has, 60 for the catalogue and one that neither knows.
// The 60 cycle through catalogue songs 3 to 6, so each occurs 15 times.
TEST_F(AppleMusicApplyTest, SongsToAddMatchLocallyFirstThenInTheCatalogueAndAreAddedTwentyFiveAtATime) {
  PlatformSyncPlan plan;
  plan.tracksToAddToLibrary.push_back(song("local", "Harbour Song", "Aurora Lane", 187500));
  for (int i = 0; i < 60; ++i)
    plan.tracksToAddToLibrary.push_back(catalogueSong("c" + std::to_string(i), 3 + i % 4));
  plan.tracksToAddToLibrary.push_back(song("nowhere", "Unheard Of", "Nobody At All", 100000));
  const PlatformApplyOutcome outcome = run(plan);

  std::vector<std::string> expected;
  for (int i = 0; i < 60; ++i)
    expected.push_back(catalogID(3 + i % 4));
  const std::vector<std::vector<std::string>> batches = addedBatches();
  // 60 additions make batches of 25, 25 and 10, in plan order. Repeated songs are neither merged
  // nor dropped before sending.
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0], std::vector<std::string>(expected.begin(), expected.begin() + 25));
  EXPECT_EQ(batches[1], std::vector<std::string>(expected.begin() + 25, expected.begin() + 50));
  EXPECT_EQ(batches[2], std::vector<std::string>(expected.begin() + 50, expected.end()));
  // Both counts are per plan entry: 60 additions, and 61 matches with the local song. The service
  // itself ends up with only the four distinct songs.
  EXPECT_EQ(outcome.result.addedToLibrary, 60);
  EXPECT_EQ(outcome.result.matchedTracks, 61);
  EXPECT_THAT(service_.libraryIDs(), ElementsAre(catalogID(3), catalogID(4), catalogID(5), catalogID(6)));

  // A local match yields the Music app's ID and a catalogue match the catalogue ID. Entry c1 has i
  // = 1, so it is song 3 + 1 = 4.
  EXPECT_EQ(outcome.result.updatedRefs.at("local").nativeID, kHarbour);
  EXPECT_EQ(outcome.result.updatedRefs.at("c1").nativeID, catalogID(4));
  EXPECT_TRUE(outcome.result.updatedRefs.at("c1").inLibrary);
  // Entry 2 of the list is c1, because the local song takes entry 0. The match must also be in the
  // returned cache, where a later run given that cache can find it.
  EXPECT_EQ(outcome.updatedCache
                .lookup(plan.tracksToAddToLibrary[2], MusicPlatform::appleMusic, TrackMatcher(2000))
                ->nativeID,
            catalogID(4));
  ASSERT_EQ(outcome.result.unmatched.size(), 1u);
  EXPECT_EQ(outcome.result.unmatched[0].trackID, "nowhere");
  EXPECT_EQ(outcome.result.unmatched[0].reason, "No Apple Music catalog match found");

  // One update per song, then completion; the local match asked the catalogue nothing.
  ASSERT_EQ(updates_.size(), 63u);
  EXPECT_EQ(updates_[0], (Update{"Matching Apple Music tracks", "Aurora Lane - Harbour Song", 1, 62}));
  EXPECT_EQ(updates_[61], (Update{"Matching Apple Music tracks", "Nobody At All - Unheard Of", 62, 62}));
  // The catalogue songs are found through their ISRC on another path, so the single text search
  // belongs to "Unheard Of", which has none.
  EXPECT_EQ(service_.http().requests("GET", "/v1/catalog/us/search").size(), 1u);
}

// The catalogue searches send the start of a text too long for a request line (the fake service answers
// one only when every word of it is in a song's texts, so neither long-titled song is found), and the run
// goes on: both songs are reported unmatched and the playlist is made with the Music app's song. The manual
// match picker's free text is cut the same way.
TEST_F(AppleMusicApplyTest, SongsWithTitlesTooLongForARequestLineAreSearchedAndReported) {
  Track guests = test::withGuestsInTitle(catalogueSong("", 3));
  // Without an ISRC this song goes straight to the text search; the other one has an overlong ISRC
  // and so tests that lookup as well.
  guests.isrc.reset();
  Track night = test::nightSong("Aurora Lane");
  night.isrc = test::repeatedText("QZ", 4500);
  library_.tracks = {song("t-north", "Northern Lights", "Aurora Lane", 215000), guests, night};
  PlatformSyncPlan plan;
  plan.tracksToAddToLibrary = {library_.tracks[1], library_.tracks[2]};
  plan.playlistOps = {PlaylistSyncOp{.playlistID = "p-long",
                                     .name = "Long Titles",
                                     .action = PlaylistSyncOp::Action::create,
                                     .trackIDs = {"guests", "t-north", "night"}}};
  const PlatformApplyOutcome outcome = run(plan);

  ASSERT_EQ(outcome.result.unmatched.size(), 2u);
  EXPECT_EQ(outcome.result.unmatched[0].trackID, "guests");
  EXPECT_EQ(outcome.result.unmatched[1].trackID, "night");
  EXPECT_EQ(outcome.result.unmatched[1].reason, "No Apple Music catalog match found");
  EXPECT_THAT(tracksOfPlaylist(app_.library(), "Long Titles"), ElementsAre(kNorthern));
  // One text search for each song, and one ISRC lookup for the only song that has an ISRC. A
  // failed ISRC lookup is thus followed by a text search.
  EXPECT_EQ(service_.http().requests("GET", "/v1/catalog/us/search").size(), 2u);
  EXPECT_EQ(service_.http().requests("GET", "/v1/catalog/us/songs").size(), 1u) << "the ISRC lookup";

  EXPECT_THAT(connector().searchCandidates(night.title, 12, settings_, {}), IsEmpty());
  EXPECT_EQ(service_.http().requests("GET", "/v1/catalog/us/search").size(), 3u);
  // Covers all requests of the test: the ISRC lookup, the two searches of the run and the picker's
  // search.
  for (const RecordedHttpRequest& request : service_.http().requests())
    EXPECT_LT(request.requestLine().size(), 4096u) << request.path;
}

// The switch and the user token are each enough to keep the connector off the network. The
// expected reasons differ: the addition names the local library, the favourite only says that it
// could not be resolved.
TEST_F(AppleMusicApplyTest, WithoutAUsableWebAPICatalogueIdsAreNeitherSearchedNorRated) {
  struct Case {
    std::string name;
    bool useWebAPI;
    std::string userToken;
  };
  const Case cases[] = {{"switched off", false, "user-token"}, {"empty user token", true, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.appleMusicUseWebAPI = c.useWebAPI;
    // Replaces the credentials stored by the constructor under the same account, leaving the
    // developer token in place.
    keychain_.setCodable(AppleMusicAPICredentials("dev-token", c.userToken), kAppleMusicAPIKeychainAccount);
    PlatformSyncPlan plan;
    plan.tracksToAddToLibrary = {catalogueSong("missing", 3)};
    // Its only Apple reference is a catalogue id, though the Music app holds a copy.
    plan.tracksToFavorite = {song("fav", "Harbour Song", "Aurora Lane", 187500, std::nullopt, catalogID(2))};
    const PlatformApplyOutcome outcome = run(plan);
    ASSERT_EQ(outcome.result.unmatched.size(), 2u);
    EXPECT_EQ(outcome.result.unmatched[0].reason, kNotInLocal);
    EXPECT_EQ(outcome.result.unmatched[1].reason,
              "Could not resolve track in Apple Music to mark as Favorite");
    EXPECT_EQ(outcome.result.unmatched[1].trackID, "fav");
    // Title and artist would match Harbour Song, but the catalogue reference decides, so the local
    // copy is not marked.
    EXPECT_FALSE(isFavoritedIn(app_.library(), kHarbour));
    EXPECT_EQ(outcome.result.favorited, 0);
  }
  // Checked after the loop because the service records the requests of both cases.
  EXPECT_TRUE(service_.http().requests().empty());
}

// A Music app ID leads to a mark in the Music app, a catalogue ID to a rating through the web API.
// The first entry has no reference of its own and relies on the match made when the same track was
// added earlier in the run.
TEST_F(AppleMusicApplyTest, FavouritesGoToTheMusicAppOrTheCatalogueByTheirIds) {
  PlatformSyncPlan plan;
  plan.tracksToAddToLibrary = {catalogueSong("added", 5)};
  plan.tracksToFavorite = {
      catalogueSong("added", 5),                                                      // matched just now
      song("harbour", "Harbour Song", "Aurora Lane", 187500),                         // found locally
      song("rated", "Slow River", "Delta Blue", 301000, std::nullopt, catalogID(6)),  // its reference
  };
  plan.tracksToUnfavorite = {PlatformTrackSnapshot{.nativeID = kNorthern},
                             PlatformTrackSnapshot{.nativeID = catalogID(1)}};
  const PlatformApplyOutcome outcome = run(plan);

  EXPECT_TRUE(isFavoritedIn(app_.library(), kHarbour));
  EXPECT_FALSE(isFavoritedIn(app_.library(), kNorthern));
  EXPECT_EQ(service_.ratedIDs(), (std::set<std::string>{catalogID(5), catalogID(6)}));
  // Unfavouriting works differently: a catalogue ID sends no rating deletion and does not count,
  // so of the two entries only Northern Lights raises unfavorited.
  EXPECT_THAT(service_.http().requests("DELETE", "/v1/me/ratings/songs/" + catalogID(1)), IsEmpty());
  // Harbour Song in the Music app and the two catalogue ratings are counted together.
  EXPECT_EQ(outcome.result.favorited, 3);
  EXPECT_EQ(outcome.result.unfavorited, 1);
  EXPECT_THAT(outcome.result.unmatched, IsEmpty());
}

// Members are IDs from library_, turned into Music app songs by reference or by matching. In
// "Mix", t-north is matched by its texts, t-ref is taken by its reference although its title fits
// nothing, the ID unknown to library_ is dropped, and the repeated t-north is kept twice.
TEST_F(AppleMusicApplyTest, PlaylistOperationsResolveMembersToMusicAppSongs) {
  library_.tracks = {song("t-north", "Northern Lights", "Aurora Lane", 215000),
                     song("t-ref", "Whatever", "Anyone", 1000, std::nullopt, kBackyard),
                     song("t-cat", "Café Minuit", "Élodie Brun", 176000, "FRZZ12400005")};
  PlatformSyncPlan plan;
  plan.tracksToAddToLibrary = {library_.tracks[2]};
  plan.playlistOps = {
      PlaylistSyncOp{.playlistID = "p-new",
                     .name = "Mix",
                     .action = PlaylistSyncOp::Action::create,
                     .trackIDs = {"t-north", "t-cat", "t-ref", "unknown", "t-north"}},
      PlaylistSyncOp{.playlistID = "p-road",
                     .name = "Road",
                     .existingNativeID = kRoad,
                     .action = PlaylistSyncOp::Action::replaceTracks,
                     .trackIDs = {"t-ref"}},
      PlaylistSyncOp{.playlistID = "p-fresh",
                     .name = "Fresh",
                     .action = PlaylistSyncOp::Action::replaceTracks,
                     .trackIDs = {}},
      PlaylistSyncOp{.playlistID = kGym,
                     .name = "Gym",
                     .existingNativeID = kGym,
                     .action = PlaylistSyncOp::Action::remove},
  };
  const PlatformApplyOutcome outcome = run(plan);
  const boost::json::object after = app_.library();

  // The catalogue song is not in the Music app's songs read at the start, so it is left out.
  EXPECT_THAT(tracksOfPlaylist(after, "Mix"), ElementsAre(kNorthern, kBackyard, kNorthern));
  EXPECT_THAT(tracksOfPlaylist(after, "Road"), ElementsAre(kBackyard));
  EXPECT_THAT(tracksOfPlaylist(after, "Fresh"), IsEmpty());
  EXPECT_THAT(playlistsNamed(after, "Gym"), IsEmpty());
  EXPECT_EQ(outcome.result.playlistsCreated, 1);
  // "Fresh" has no existing playlist and is made new, yet it counts as updated along with "Road",
  // because the count follows the action of the operation.
  EXPECT_EQ(outcome.result.playlistsUpdated, 2);
  EXPECT_EQ(outcome.result.playlistsDeleted, 1);
  EXPECT_EQ(outcome.result.updatedPlaylistIDs.at("p-new"),
            std::string(playlistsNamed(after, "Mix").at(0).at("persistentID").as_string()));
  // The new, the replaced and the fresh playlist each report an ID; the deleted one does not.
  EXPECT_EQ(outcome.result.updatedPlaylistIDs.size(), 3u);
  // Steps run on through the whole plan: one song to add and four playlist operations make 5, so
  // "Mix" is step 2 and update 1.
  EXPECT_EQ(updates_[1], (Update{"Syncing Apple Music playlists", "Mix", 2, 5}));
  EXPECT_EQ(updates_[4], (Update{"Syncing Apple Music playlists", "Gym", 5, 5}));
}

// Of five members the stale reference, the song missing from the Music app and the unknown ID are
// left out, which gives the 3 in the warning. "Gym" loses none and so gets no warning.
TEST_F(AppleMusicApplyTest, AReplacementSaysHowManyMembersItLeftOut) {
  library_.tracks = {song("t-north", "Northern Lights", "Aurora Lane", 215000),
                     // A reference to a song the Music app no longer holds.
                     song("t-stale", "Gone Song", "Nobody", 1000, std::nullopt, "00000000000000FF"),
                     catalogueSong("t-cat", 3)};
  PlatformSyncPlan plan;
  plan.playlistOps = {PlaylistSyncOp{.playlistID = "p-road",
                                     .name = "Road",
                                     .existingNativeID = kRoad,
                                     .action = PlaylistSyncOp::Action::replaceTracks,
                                     .trackIDs = {"t-north", "t-stale", "t-cat", "unknown", "t-north"}},
                      PlaylistSyncOp{.playlistID = "p-gym",
                                     .name = "Gym",
                                     .existingNativeID = kGym,
                                     .action = PlaylistSyncOp::Action::replaceTracks,
                                     .trackIDs = {"t-north"}}};
  const PlatformApplyOutcome outcome = run(plan);

  const boost::json::object after = app_.library();
  EXPECT_THAT(tracksOfPlaylist(after, "Road"), ElementsAre(kNorthern, kNorthern));
  EXPECT_THAT(tracksOfPlaylist(after, "Gym"), ElementsAre(kNorthern));
  EXPECT_THAT(outcome.result.warnings,
              ElementsAre("Replaced “Road” on Apple Music without 3 of its tracks because they are not in "
                          "the Music.app library."));
}

// Runs plan and apply twice, as repeated syncs would, with the reserved name in lower case. The
// warning has to return on the second sync even though nothing else is left to do.
TEST_F(AppleMusicApplyTest, APlaylistUnderAReservedNameIsNeverMadeAndEverySyncSaysSo) {
  library_.tracks = {song("t-north", "Northern Lights", "Aurora Lane", 215000, std::nullopt, kNorthern)};
  library_.playlists = {Playlist{.id = "p-fav", .name = "favorite songs", .trackIDs = {"t-north"}},
                        Playlist{.id = "p-trip", .name = "Road Trip", .trackIDs = {"t-north"}}};
  const MergeEngine engine(TrackMatcher(2000));
  const SyncScope playlistsOnly{.libraryTracks = false, .playlists = true, .favorites = false};
  for (int sync = 1; sync <= 2; ++sync) {
    SCOPED_TRACE("sync " + std::to_string(sync));
    PlatformMap<PlatformSnapshot> snapshots;
    // The snapshot is read again in each pass, so the second plan sees the playlist made by the
    // first.
    snapshots.insert_or_assign(MusicPlatform::appleMusic, connector().fetchSnapshot(settings_, {}));
    const PlatformSyncPlan plan =
        engine
            .buildSyncPlan(library_, snapshots, std::nullopt, {MusicPlatform::appleMusic}, {}, playlistsOnly)
            .targetPlans.at(0);
    const PlatformApplyOutcome outcome = run(plan);
    // Records the new playlist's ID in library_, as the caller of a sync has to. With it the
    // second plan finds "Road Trip" already linked, and no second copy is made.
    for (Playlist& playlist : library_.playlists) {
      if (const auto made = outcome.result.updatedPlaylistIDs.find(playlist.id);
          made != outcome.result.updatedPlaylistIDs.end())
        playlist.platformIDs.insert_or_assign(MusicPlatform::appleMusic, made->second);
    }

    EXPECT_THAT(
        outcome.result.warnings,
        ElementsAre("Apple Music reserves the name “favorite songs”; rename the playlist to sync it."));
    EXPECT_EQ(outcome.result.playlistsCreated, sync == 1 ? 1 : 0);
    const boost::json::object after = app_.library();
    EXPECT_THAT(tracksOfPlaylist(after, "Road Trip"), ElementsAre(kNorthern));
    EXPECT_THAT(playlistsNamed(after, "favorite songs"), IsEmpty());
    // The four playlists of the starting library plus "Road Trip", after both passes.
    EXPECT_EQ(after.at("playlists").as_array().size(), 5u);
  }
}

// Names are compared as a whole and without regard to case, so "Music Mix" and "My Favorite Songs"
// are allowed although they contain reserved names.
TEST_F(AppleMusicApplyTest, TheMusicAppsOwnListNamesAreReservedInAnyLetterCase) {
  const auto op = [](std::string id, std::string name,
                     PlaylistSyncOp::Action action = PlaylistSyncOp::Action::create,
                     std::optional<std::string> existing = std::nullopt) {
    return PlaylistSyncOp{.playlistID = std::move(id),
                          .name = std::move(name),
                          .existingNativeID = std::move(existing),
                          .action = action,
                          .trackIDs = {}};
  };
  PlatformSyncPlan plan;
  plan.playlistOps = {op("p1", "Library"), op("p2", "MUSIC"), op("p3", "Downloaded"),
                      op("p4", "Favorite Songs"), op("p5", "FAVOURITE songs"), op("p6", "Library"),
                      // A rename onto a reserved name leaves the playlist as it was.
                      op("p7", "Music", PlaylistSyncOp::Action::replaceTracks, kGym), op("p8", "Music Mix"),
                      op("p9", "My Favorite Songs")};
  const boost::json::array before = app_.library().at("playlists").as_array();
  const PlatformApplyOutcome outcome = run(plan);

  std::vector<std::string> named;
  // Seven operations are refused but only six warnings come back: "Library" occurs twice and is
  // reported once, while "MUSIC" and "Music" differ in spelling and are reported separately.
  for (const char* name : {"Library", "MUSIC", "Downloaded", "Favorite Songs", "FAVOURITE songs", "Music"})
    named.push_back(std::string("Apple Music reserves the name “") + name +
                    "”; rename the playlist to sync it.");
  EXPECT_EQ(outcome.result.warnings, named);
  const boost::json::array after = app_.library().at("playlists").as_array();
  ASSERT_EQ(after.size(), before.size() + 2);
  // The old playlists must be unchanged and still come first. That includes Gym, whose replacement
  // under the name "Music" was refused, so it keeps its name and its members.
  EXPECT_EQ(boost::json::array(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size())),
            before);
  EXPECT_EQ(after[before.size()].at("name").as_string(), "Music Mix");
  EXPECT_EQ(after[before.size() + 1].at("name").as_string(), "My Favorite Songs");
  EXPECT_EQ(outcome.result.playlistsCreated, 2);
  EXPECT_EQ(outcome.result.playlistsUpdated, 0);
  EXPECT_EQ(outcome.result.updatedPlaylistIDs.size(), 2u);
}

// A replacement makes a new playlist and then deletes the old one. If that deletion fails, the new
// playlist is already there, so the update counts and two playlists named "Road" remain.
TEST_F(AppleMusicApplyTest, AReplacementWhoseOldPlaylistCannotBeDeletedStillCounts) {
  boost::json::object library = localLibrary();
  // Tells the simulator to refuse deleting this playlist; the setting is part of the library data
  // and still holds for the second run.
  library["failingDeletes"] = boost::json::array{kRoad};
  app_.writeLibrary(library);
  PlatformSyncPlan plan;
  plan.playlistOps = {PlaylistSyncOp{.playlistID = "p-road",
                                     .name = "Road",
                                     .existingNativeID = kRoad,
                                     .action = PlaylistSyncOp::Action::replaceTracks,
                                     .trackIDs = {}}};
  const PlatformApplyOutcome outcome = run(plan);
  EXPECT_EQ(outcome.result.playlistsUpdated, 1);
  EXPECT_EQ(playlistsNamed(app_.library(), "Road").size(), 2u);
  ASSERT_TRUE(outcome.result.updatedPlaylistIDs.contains("p-road"));
  // The reported ID has to be the new playlist's, or the caller would stay linked to the old one.
  EXPECT_NE(outcome.result.updatedPlaylistIDs.at("p-road"), kRoad);

  // A failed deletion of a delete operation ends the run.
  plan.playlistOps = {PlaylistSyncOp{.playlistID = kRoad,
                                     .name = "Road",
                                     .existingNativeID = kRoad,
                                     .action = PlaylistSyncOp::Action::remove}};
  EXPECT_THAT(failureOf(plan), ::testing::StartsWith("Music.app automation failed: "));
}

// The wipe list holds only Sleep, so Gym outlives both the wipe and its own delete operation. The
// wipe takes one step and "Mix" the next, which is why "Mix" reports 2: the skipped deletion
// neither sends an update nor moves the count.
TEST_F(AppleMusicApplyTest, UnderAPlaylistWipeDeleteOperationsAreSkippedWithoutAStep) {
  PlatformSyncPlan plan = overwrite();
  plan.wipePlaylists = true;
  plan.wipePlaylistNativeIDs = {kSleep};
  plan.playlistOps = {
      PlaylistSyncOp{.playlistID = kGym,
                     .name = "Gym",
                     .existingNativeID = kGym,
                     .action = PlaylistSyncOp::Action::remove},
      PlaylistSyncOp{.playlistID = "p-new", .name = "Mix", .action = PlaylistSyncOp::Action::create},
  };
  const PlatformApplyOutcome outcome = run(plan);
  EXPECT_THAT(updates_,
              ElementsAre(Update{"Clearing playlists", "Removing 1 regular user playlist(s) in Music.app", 0,
                                 plan.totalOperations()},
                          Update{"Syncing Apple Music playlists", "Mix", 2, plan.totalOperations()},
                          Update{"Completed", "Apple Music sync complete", plan.totalOperations(),
                                 plan.totalOperations()}));
  EXPECT_EQ(playlistsNamed(app_.library(), "Gym").size(), 1u);
  EXPECT_EQ(outcome.result.playlistsDeleted, 0);
}

// The account is checked before the first write, so a plan for another library leaves the Music
// app and the service untouched.
TEST_F(AppleMusicApplyTest, APlanReviewedOnAnotherLibraryChangesNothing) {
  PlatformSyncPlan plan;
  plan.expectedAccountID = "local-music-9999888877776666";
  plan.tracksToAddToLibrary = {catalogueSong("c", 3)};
  plan.tracksToFavorite = {song("harbour", "Harbour Song", "Aurora Lane", 187500)};
  const boost::json::object before = app_.library();
  EXPECT_EQ(
      failureOf(plan),
      "Connected Apple Music account (Music.app on this computer) does not match the reviewed plan/backup "
      "account. Re-review the plan first.");
  EXPECT_EQ(app_.library(), before);
  EXPECT_TRUE(service_.http().requests().empty());

  // An empty account means no check, "local-music-local" is accepted for any library, and the last
  // one names the library in use. The same plan is applied three times, so the mark on Harbour
  // Song checked below shows that accepted runs really write.
  for (const std::string& account :
       std::vector<std::string>{"", "local-music-local", "local-music-" + kLibraryID}) {
    SCOPED_TRACE(account);
    plan.expectedAccountID = account;
    EXPECT_EQ(failureOf(plan), "(no error)");
  }
  EXPECT_TRUE(isFavoritedIn(app_.library(), kHarbour));
}

// The work is already done when the library is read for the last time, so a failure there must not
// turn the run into an error. Only refreshedSnapshot stays empty, and the completion update is
// still sent.
TEST_F(AppleMusicApplyTest, AFailingFinalReadOnlyLosesTheRefreshedSnapshot) {
  PlatformSyncPlan plan;
  plan.playlistOps = {
      PlaylistSyncOp{.playlistID = "p", .name = "Mix", .action = PlaylistSyncOp::Action::create}};
  onUpdate_ = [this](const SyncProgressUpdate& update) {
    // Spoils the library file during the playlist step. The stream is a temporary, so the file is
    // written and closed before apply() goes on.
    if (update.phase == "Syncing Apple Music playlists") std::ofstream(app_.libraryPath()) << "not json";
  };
  const PlatformApplyOutcome outcome = run(plan);
  EXPECT_EQ(outcome.result.playlistsCreated, 1);
  EXPECT_FALSE(outcome.result.refreshedSnapshot);
  EXPECT_EQ(updates_.back(), (Update{"Completed", "Apple Music sync complete", 1, 1}));
}

// Additions come before favourites, so the rejected request must keep Harbour Song, which would
// match locally, from being marked.
TEST_F(AppleMusicApplyTest, AFailedWriteEndsTheRunWithItsError) {
  service_.http().enqueue("POST", "/v1/me/library", FakeHttpResponse::json("{}", 500));
  PlatformSyncPlan plan;
  plan.tracksToAddToLibrary = {catalogueSong("c", 3)};
  plan.tracksToFavorite = {song("harbour", "Harbour Song", "Aurora Lane", 187500)};
  EXPECT_EQ(failureOf(plan), "Apple Music Web API rejected adding catalog songs (HTTP 500).");
  EXPECT_FALSE(isFavoritedIn(app_.library(), kHarbour));
}

// The stop is requested from within the first progress update. The second song's ISRC lookup is
// then never sent, and the first song, though already looked up, is not added either.
TEST_F(AppleMusicApplyTest, StoppingWhileMatchingEndsTheRunBeforeTheNextSong) {
  std::stop_source stopper;
  onUpdate_ = [&](const SyncProgressUpdate&) { stopper.request_stop(); };
  PlatformSyncPlan plan;
  plan.tracksToAddToLibrary = {catalogueSong("first", 3), catalogueSong("second", 4)};
  EXPECT_THROW(run(plan, stopper.get_token()), CancellationError);
  EXPECT_EQ(service_.http().requests("GET", "/v1/catalog/us/songs").size(), 1u);
  EXPECT_THAT(service_.http().requests("POST", "/v1/me/library"), IsEmpty());
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
