/*
 * Runs plans through the connector's apply step against a fake Deezer server and checks two sides
 * of each run: the requests the server recorded and the outcome handed back. Requests go over HTTP
 * through the curl client, so what is tested is the encoded request, its length and its order. The
 * fake keeps its own catalogue, favourites and playlists, and a reply queued for a method and path
 * replaces its normal answer for one request. Most tests use a shared fixture with a stored token;
 * the batching test builds its own service and connector because the token differs from case to
 * case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "core/connectors/deezer/deezer_connector.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_deezer_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/song_fixture.h"
#include "tests/support/long_titled_songs.h"

using namespace mervane;
using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

namespace MERVANE_TEST_FILE_ID {

// Fixed time for the connector's clock, so that no result depends on when the tests run.
const Date kNow = Date{sys_days{2030y / January / 1}};
// Deezer reports a refusal as an object like this. Only the inner "message" reaches the user, as
// "Deezer refused the request: no data."; the type and code do not appear there.
constexpr std::string_view kErrorObject =
    R"({"error":{"type":"DataException","message":"no data","code":800}})";

// Turns the end of a call into text, so that a table of cases can hold successes and failures
// alike: a call that returns gives "no error". An exception of another kind gets a prefix, which
// keeps it from passing for an expected message even when its text is the same.
template <class Call>
std::string messageOf(Call&& call) {
  try {
    call();
  } catch (const MervaneError& error) {
    return error.message();
  } catch (const std::exception& error) {
    return std::string("other error: ") + error.what();
  }
  return "no error";
}

// The fake keeps song ids as numbers while the connector and the plans carry them as text; this is
// the text form.
std::string deezerID(std::size_t index) {
  return std::to_string(FakeDeezerService::fixtureID(index));
}

// The connector, with its token stored, against a FakeDeezerService; the limiter never sleeps.
class DeezerApplyTest : public ::testing::Test {
 protected:
  // The record holds a token and no account, so an account id in a result must have come from the
  // service. The connector already has its copy of the keychain store when this runs; it still
  // finds the token because the record is read afresh by every request.
  DeezerApplyTest() { keychain_.set(R"({"accessToken":"deezer-token"})", DeezerConnector::kKeychainAccount); }

  // The library song of fixture song `index`; with its Deezer reference when `referenced`.
  static Track song(std::size_t index, bool referenced = false) {
    const song_fixture::FixtureSong& fixture = song_fixture::kSongs.at(index);
    Track track{.id = "lib-" + std::to_string(index),
                .title = std::string(fixture.title),
                .artist = std::string(fixture.artist),
                .album = std::string(fixture.album),
                .durationMs = fixture.durationMs};
    // A song with its own reference is matched without a search. Without one it has to be found
    // through the fake's "/search", since apply() below passes an empty match cache.
    if (referenced) {
      track.platformRefs.insert_or_assign(
          MusicPlatform::deezer,
          PlatformTrackRef{.platform = MusicPlatform::deezer, .nativeID = deezerID(index)});
    }
    return track;
  }

  // Progress is cleared first, so `progress_` holds the updates of the latest run only. Each call
  // gets a new match cache, so a second run cannot lean on matches made by the first.
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library = {}) {
    progress_.clear();
    return connector_.apply(plan, library, {}, matcher_, MatchCache{},
                            [this](const SyncProgressUpdate& update) { progress_.push_back(update); }, {});
  }

  // "METHOD path" of every request other than a read.
  std::vector<std::string> writes() const {
    // The recorded requests cover the whole test, not just the last apply(). A test that runs
    // several plans therefore compares counts from before and after.
    std::vector<std::string> seen;
    for (const RecordedHttpRequest& request : service_.http().requests()) {
      if (request.method != "GET") seen.push_back(request.method + " " + request.path);
    }
    return seen;
  }

  // The order of these members matters: `connector_` is initialised from the service's address and
  // from the keychain, so both must be declared before it.
  FakeDeezerService service_;
  KeychainStore keychain_{"test-service", std::make_shared<InMemoryKeychainBackend>()};
  // The limiter gets a time that stays at 0 and a wait that returns true at once, so taking turns
  // costs no real time. The page, entry and text bounds are not named here and keep their
  // defaults.
  DeezerConnector connector_{keychain_,
                             DeezerConnector::Environment{
                                 .apiBaseURL = service_.baseURL(),
                                 .httpClient = std::make_shared<CurlHttpClient>(),
                                 .clock = [] { return kNow; },
                                 .rateLimiter = std::make_shared<RequestRateLimiter>(
                                     DeezerConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
                                     [](std::uint64_t, std::stop_token) { return true; }),
                             }};
  TrackMatcher matcher_{2000};
  std::vector<SyncProgressUpdate> progress_;
};

// A plan for Deezer with no work in it; each test fills in only the parts it is about.
PlatformSyncPlan deezerPlan() {
  PlatformSyncPlan plan;
  plan.platform = MusicPlatform::deezer;
  return plan;
}

// The plan's own playlist id is made from the name, so the id Deezer gives to "Road Tunes" is
// later looked up under "pl-Road Tunes". `trackIDs` are library ids such as "lib-0", not Deezer's.
// Leaving out `existing` means that the playlist has no Deezer id yet.
PlaylistSyncOp op(PlaylistSyncOp::Action action, std::string name, std::vector<std::string> trackIDs = {},
                  std::optional<std::string> existing = std::nullopt) {
  return PlaylistSyncOp{.playlistID = "pl-" + name,
                        .name = name,
                        .existingNativeID = std::move(existing),
                        .action = action,
                        .trackIDs = std::move(trackIDs)};
}

// `part` written `times` times over.
std::string repeated(std::string_view part, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i)
    text += part;
  return text;
}

// Even with nothing to write, the run ends with a fresh snapshot of the account and a single
// "Completed" update.
TEST_F(DeezerApplyTest, AnEmptyPlanOnlyReadsTheAccountBack) {
  const PlatformApplyOutcome outcome = apply(deezerPlan());
  EXPECT_THAT(writes(), IsEmpty());
  EXPECT_THAT(progress_, ElementsAre(SyncProgressUpdate(MusicPlatform::deezer, "Completed",
                                                        "Deezer sync complete", 1, 1)));
  ASSERT_TRUE(outcome.result.refreshedSnapshot);
  EXPECT_EQ(outcome.result.refreshedSnapshot->accountID, "987");
  EXPECT_THAT(outcome.result.warnings, IsEmpty());
}

TEST_F(DeezerApplyTest, AddsEachMatchedSongOnceAndCountsOnlyAcceptedAdds) {
  PlatformSyncPlan plan = deezerPlan();
  // Four entries name three songs, because song 0 is both to add and to favourite. Songs 0 and 1
  // count as added and song 0 also as favourited; song 2 is refused, so it appears in the warning
  // and in neither count, though it still counts as matched.
  plan.tracksToAddToLibrary = {song(0), song(1, true)};
  plan.tracksToFavorite = {song(0), song(2, true)};
  // Queued replies are used up in the order of the requests, so the third one, the refusal, goes
  // to song 2.
  service_.http().enqueue("POST", "/user/me/tracks", FakeHttpResponse::json("true"));
  service_.http().enqueue("POST", "/user/me/tracks", FakeHttpResponse::json("true"));
  service_.http().enqueue("POST", "/user/me/tracks", FakeHttpResponse::json(std::string(kErrorObject)));
  const PlatformApplyOutcome outcome = apply(plan);

  std::vector<std::vector<std::pair<std::string, std::string>>> adds;
  for (const RecordedHttpRequest& request : service_.http().requests("POST", "/user/me/tracks"))
    adds.push_back(request.queryItems());
  EXPECT_THAT(adds,
              ElementsAre(ElementsAre(Pair("track_id", deezerID(0)), Pair("access_token", "deezer-token")),
                          ElementsAre(Pair("track_id", deezerID(1)), Pair("access_token", "deezer-token")),
                          ElementsAre(Pair("track_id", deezerID(2)), Pair("access_token", "deezer-token"))));
  EXPECT_EQ(outcome.result.matchedTracks, 3);
  EXPECT_EQ(outcome.result.addedToLibrary, 2);
  EXPECT_EQ(outcome.result.favorited, 1);
  EXPECT_THAT(outcome.result.warnings, ElementsAre("1 song(s) could not be added to the Deezer library."));
}

// An add to the library is also what makes a song a favourite on Deezer, so one request serves
// both lists and is counted in both.
TEST_F(DeezerApplyTest, ASongToAddAndFavouriteIsOneLibraryAdd) {
  PlatformSyncPlan plan = deezerPlan();
  plan.tracksToAddToLibrary = {song(3)};
  plan.tracksToFavorite = {song(3)};
  const PlatformApplyOutcome outcome = apply(plan);
  EXPECT_THAT(writes(), ElementsAre("POST /user/me/tracks"));
  EXPECT_EQ(outcome.result.addedToLibrary, 1);
  EXPECT_EQ(outcome.result.favorited, 1);
  EXPECT_THAT(service_.favoriteIDs(), ElementsAre(FakeDeezerService::fixtureID(3)));
  ASSERT_TRUE(outcome.result.refreshedSnapshot);
  EXPECT_EQ(outcome.result.refreshedSnapshot->tracks.size(), 1u);
}

TEST_F(DeezerApplyTest, RunsPlaylistOperationsWithTheirItems) {
  const std::int64_t old = service_.addPlaylist({.title = "Old"});
  const std::int64_t gone = service_.addPlaylist({.title = "Gone"});
  PlatformSyncPlan plan = deezerPlan();
  PlaylistSyncOp create =
      op(PlaylistSyncOp::Action::create, "Road Tunes", {"lib-0", "lib-1", "lib-0", "missing"});
  create.summary = "for the road";
  // A flag set to false differs from a flag left unset: this one is sent as "false", while the
  // unset public flag is not sent at all.
  create.isCollaborative = false;
  // With no description, flags or songs, this create needs just its first request; the follow-up
  // requests for details and songs are skipped.
  PlaylistSyncOp plain = op(PlaylistSyncOp::Action::create, "Plain");
  PlaylistSyncOp update = op(PlaylistSyncOp::Action::replaceTracks, "Old", {}, std::to_string(old));
  update.isPublic = true;
  plan.playlistOps = {create, plain, update,
                      op(PlaylistSyncOp::Action::remove, "Gone", {}, std::to_string(gone)),
                      op(PlaylistSyncOp::Action::remove, "Local")};
  const PlatformApplyOutcome outcome = apply(plan, MusicLibrary{.tracks = {song(0, true), song(1, true)}});

  // The fake numbers playlists one after another: "Gone" is `old` + 1, so the first one created
  // during the run is `old` + 2.
  const std::int64_t road = old + 2;
  const std::string roadPath = "/playlist/" + std::to_string(road);
  // The writes follow plan order. "Local" has no Deezer id, so its removal sends nothing, adds no
  // warning and is not counted as a deletion.
  EXPECT_THAT(writes(),
              ElementsAre("POST /user/me/playlists", "POST " + roadPath, "POST " + roadPath + "/tracks",
                          "POST /user/me/playlists", "POST /playlist/" + std::to_string(old),
                          "DELETE /playlist/" + std::to_string(gone)));
  // Titles, descriptions and flags travel in a form body; the query holds the token alone.
  const RecordedHttpRequest made = service_.http().requests("POST", "/user/me/playlists").at(0);
  const RecordedHttpRequest described = service_.http().requests("POST", roadPath).at(0);
  const RecordedHttpRequest updated =
      service_.http().requests("POST", "/playlist/" + std::to_string(old)).at(0);
  for (const RecordedHttpRequest& request : {made, described, updated}) {
    EXPECT_THAT(request.queryItems(), ElementsAre(Pair("access_token", "deezer-token")));
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
  }
  EXPECT_THAT(made.formFields(), ElementsAre(Pair("title", "Road Tunes")));
  EXPECT_THAT(described.formFields(),
              ElementsAre(Pair("description", "for the road"), Pair("collaborative", "false")));
  // The raw query is compared, not its decoded items, so the commas must go out unencoded. As
  // "%2C" each would take three characters, and fewer ids would fit in one request line.
  EXPECT_EQ(service_.http().requests("POST", roadPath + "/tracks").at(0).query,
            "songs=" + deezerID(0) + "," + deezerID(1) + "," + deezerID(0) + "&access_token=deezer-token");
  // An update sends the description even when it is empty, unlike the create of "Plain", which
  // sent none.
  EXPECT_THAT(updated.formFields(),
              ElementsAre(Pair("title", "Old"), Pair("description", ""), Pair("public", "true")));
  EXPECT_EQ(outcome.result.playlistsCreated, 2);
  EXPECT_EQ(outcome.result.playlistsUpdated, 1);
  EXPECT_EQ(outcome.result.playlistsDeleted, 1);
  EXPECT_EQ(outcome.result.updatedPlaylistIDs.at("pl-Road Tunes"), std::to_string(road));
  EXPECT_THAT(outcome.result.warnings, IsEmpty());
  ASSERT_EQ(progress_.size(), 2u + 5u + 1u);
  EXPECT_EQ(progress_[2],
            SyncProgressUpdate(MusicPlatform::deezer, "Syncing Deezer playlists", "Road Tunes", 3, 5));

  std::vector<std::string> titles;
  for (const FakeDeezerPlaylist& playlist : service_.playlists())
    titles.push_back(playlist.title);
  EXPECT_THAT(titles, ElementsAre("Old", "Road Tunes", "Plain"));
}

// A description of some 1,300 characters outside ASCII is over 10,000 bytes once percent-encoded: no request
// line could carry it past the front servers. Created and renamed playlists keep their titles and
// descriptions whole, and the playlists after them still reach the service.
TEST_F(DeezerApplyTest, LongTitlesAndDescriptionsReachTheServiceWhole) {
  // Six characters, of which five take 3 bytes each in UTF-8 and the last is a space.
  // Percent-encoding turns those 15 bytes into 45 characters, so 220 repeats come to more than 220
  // × 45 = 9,900 before the spaces are counted.
  const std::string description = repeated("夜の音楽と ", 220);
  // Four 3-byte characters and a space, 300 times: at least 300 × 36 = 10,800 characters once
  // encoded, so the title alone would overflow a request line.
  const std::string longTitle = repeated("長い名前 ", 300);
  const std::int64_t old = service_.addPlaylist({.title = "Old", .description = "short"});
  PlatformSyncPlan plan = deezerPlan();
  PlaylistSyncOp created = op(PlaylistSyncOp::Action::create, "Night Drive", {"lib-0"});
  created.summary = description;
  PlaylistSyncOp titled = op(PlaylistSyncOp::Action::create, longTitle, {"lib-1"});
  titled.summary = description;
  PlaylistSyncOp renamed =
      op(PlaylistSyncOp::Action::replaceTracks, "Renamed", {"lib-2"}, std::to_string(old));
  renamed.summary = description;
  renamed.isPublic = true;
  plan.playlistOps = {created, titled, renamed, op(PlaylistSyncOp::Action::create, "Later", {"lib-3"})};
  const PlatformApplyOutcome outcome =
      apply(plan, MusicLibrary{.tracks = {song(0, true), song(1, true), song(2, true), song(3, true)}});

  EXPECT_THAT(outcome.result.warnings, IsEmpty());
  EXPECT_EQ(outcome.result.playlistsCreated, 3);
  EXPECT_EQ(outcome.result.playlistsUpdated, 1);
  using Held = std::tuple<std::string, std::string, bool, std::vector<std::int64_t>>;
  std::vector<Held> held;
  for (const FakeDeezerPlaylist& playlist : service_.playlists())
    held.emplace_back(playlist.title, playlist.description, playlist.isPublic, playlist.trackIDs);
  // "Renamed" comes first because it is the playlist that existed before the run; the created ones
  // follow in plan order. They are not public, as their operations leave that flag unset.
  EXPECT_THAT(held, ElementsAre(Held{"Renamed", description, true, {FakeDeezerService::fixtureID(2)}},
                                Held{"Night Drive", description, false, {FakeDeezerService::fixtureID(0)}},
                                Held{longTitle, description, false, {FakeDeezerService::fixtureID(1)}},
                                Held{"Later", "", false, {FakeDeezerService::fixtureID(3)}}));
  for (const RecordedHttpRequest& request : service_.http().requests())
    EXPECT_LT(FakeDeezerService::requestLine(request).size(), 8000u) << request.path;
}

// A search sends the start of a title too long for a request line: the song with 9,000 characters of guests
// in its title finds its catalogue copy, the one with 1,000 CJK characters is reported unmatched, and the
// run goes on to make the playlist. The manual match picker's free text is cut the same way.
TEST_F(DeezerApplyTest, SongsWithTitlesTooLongForARequestLineAreSearchedAndMatchedOrReported) {
  PlatformSyncPlan plan = deezerPlan();
  plan.playlistOps = {op(PlaylistSyncOp::Action::create, "Long Titles", {"guests", "night"})};
  const PlatformApplyOutcome outcome =
      apply(plan, MusicLibrary{.tracks = {test::guestsSong(), test::nightSong()}});

  // The unmatched song is dropped from the playlist and reported, and the playlist is still made
  // with the song that was found.
  EXPECT_EQ(outcome.result.matchedTracks, 1);
  EXPECT_EQ(outcome.result.updatedRefs.at("guests").nativeID, deezerID(0));
  ASSERT_EQ(outcome.result.unmatched.size(), 1u);
  EXPECT_EQ(outcome.result.unmatched[0].trackID, "night");
  ASSERT_EQ(service_.playlists().size(), 1u);
  EXPECT_THAT(service_.playlists()[0].trackIDs, ElementsAre(FakeDeezerService::fixtureID(0)));
  // One search for each song. This is checked before the two direct searches below, which add to
  // the same count.
  EXPECT_EQ(service_.http().requests("GET", "/search").size(), 2u);

  const std::vector<PlatformTrackSnapshot> picked =
      connector_.searchCandidates(test::guestsSong().title, 12, {}, {});
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].nativeID, deezerID(0));
  EXPECT_TRUE(connector_.searchCandidates(test::nightSong().title, 12, {}, {}).empty());
  for (const RecordedHttpRequest& request : service_.http().requests())
    EXPECT_LT(request.requestLine().size(), 4096u) << request.path;
}

// Failing to create a playlist ends the run with an error, because there is no id to work with
// afterwards. Failed deletions, updates and song appends are gathered into warnings and the run
// goes on.
TEST_F(DeezerApplyTest, FailuresThatEndTheRunAndFailuresThatAreReported) {
  struct Case {
    FakeHttpResponse reply;
    std::string message;
  };
  for (const Case& c : {
           // An empty object is not a refusal, so the write itself passes; the run fails one step
           // later, when no playlist id is found in the reply.
           Case{FakeHttpResponse::json("{}"), "Deezer did not return a playlist ID for “Road Tunes”."},
           Case{FakeHttpResponse::json(std::string(kErrorObject)), "Deezer refused the request: no data."},
           Case{FakeHttpResponse::json("{}", 500), "Deezer API error (HTTP 500)."},
       }) {
    PlatformSyncPlan plan = deezerPlan();
    plan.playlistOps = {op(PlaylistSyncOp::Action::create, "Road Tunes")};
    service_.http().enqueue("POST", "/user/me/playlists", c.reply);
    EXPECT_EQ(messageOf([&] { apply(plan); }), c.message);
  }

  const std::int64_t kept = service_.addPlaylist({.title = "Kept"});
  // The update and the song append are both refused. They give separate warnings, which shows that
  // a refused update does not stop the songs from being sent.
  service_.http().enqueue("POST", "/playlist/" + std::to_string(kept),
                          FakeHttpResponse::json(std::string(kErrorObject)));
  service_.http().enqueue("POST", "/playlist/" + std::to_string(kept) + "/tracks",
                          FakeHttpResponse::json(std::string(kErrorObject)));
  PlatformSyncPlan plan = deezerPlan();
  // Both deletions fail, in different ways: "999" is sent and the service does not know it, while
  // ".." is rejected as a path segment before any request. They are counted together as 2.
  plan.playlistOps = {op(PlaylistSyncOp::Action::remove, "Unknown", {}, "999"),
                      op(PlaylistSyncOp::Action::remove, "Dots", {}, ".."),
                      op(PlaylistSyncOp::Action::replaceTracks, "Kept", {"lib-0"}, std::to_string(kept))};
  const PlatformApplyOutcome outcome = apply(plan, MusicLibrary{.tracks = {song(0, true)}});
  EXPECT_EQ(outcome.result.playlistsDeleted, 0);
  EXPECT_EQ(outcome.result.playlistsUpdated, 0);
  EXPECT_THAT(outcome.result.warnings,
              ElementsAre("2 Deezer playlist deletion(s) failed.", "1 Deezer playlist update(s) failed.",
                          "Songs could not be added to 1 Deezer playlist(s)."));
  EXPECT_EQ(service_.http().requests("DELETE", "/playlist/999").size(), 1u);
  // The playlist keeps its link to the Deezer id even though the update failed.
  EXPECT_EQ(outcome.result.updatedPlaylistIDs.at("pl-Kept"), std::to_string(kept));

  // The song below carries its own reference and would need no search, so it is the token check
  // that must stop the run. The unchanged request count shows that it does so before anything is
  // sent.
  keychain_.remove(DeezerConnector::kKeychainAccount);
  const std::size_t sent = service_.http().requests().size();
  PlatformSyncPlan referenced = deezerPlan();
  referenced.tracksToAddToLibrary = {song(0, true)};
  EXPECT_EQ(messageOf([&] { apply(referenced); }),
            "Deezer is not connected. Open Connections & Master to connect.");
  EXPECT_EQ(service_.http().requests().size(), sent);
}

TEST_F(DeezerApplyTest, WritesOnlyIntoTheReviewedAccount) {
  struct Case {
    std::string expected;
    std::string user;
    std::string message;
  };
  const std::string mismatch =
      "Connected Deezer account (Test User) does not match the reviewed plan/backup account. Re-review the "
      "plan "
      "first.";
  for (const Case& c : {
           // The accounts are compared only when both ids are known. "deezer-user" is the id
           // stored when an account lookup failed, and an empty live id says nothing, so both let
           // the run go on. A lookup that fails outright ends the run before any write.
           Case{"other", R"({"id":987,"name":"Test User"})", mismatch},
           Case{"987", R"({"id":987,"name":"Test User"})", "no error"},
           Case{"deezer-user", R"({"id":987,"name":"Test User"})", "no error"},
           Case{"other", R"({"id":"","name":"Test User"})", "no error"},
           Case{"other", std::string(kErrorObject), "Could not read Deezer user profile."},
       }) {
    service_.setUser(c.user);
    PlatformSyncPlan plan = deezerPlan();
    plan.expectedAccountID = c.expected;
    plan.tracksToAddToLibrary = {song(0, true)};
    const std::size_t writesBefore = writes().size();
    EXPECT_EQ(messageOf([&] { apply(plan); }), c.message) << c.expected;
    // A run that passes makes exactly one write, the add of song 0; a run that is stopped makes
    // none.
    EXPECT_EQ(writes().size(), writesBefore + (c.message == "no error" ? 1 : 0)) << c.expected;
  }
}

// The connector sends no removals of library songs, so the number of ids in the wipe list, here 2,
// is reported as left in place.
TEST_F(DeezerApplyTest, WorkDeezerIsNotAskedToDoIsReported) {
  PlatformSyncPlan plan = deezerPlan();
  plan.mode = PlatformSyncMode::overwrite;
  plan.wipeTracks = true;
  plan.wipeTrackNativeIDs = {"1", "2"};
  const PlatformApplyOutcome outcome = apply(plan);
  EXPECT_THAT(
      outcome.result.warnings,
      ElementsAre("Mervane cannot remove songs on Deezer: 2 song(s) of the wipe were left in place."));
  EXPECT_THAT(writes(), IsEmpty());
}

TEST_F(DeezerApplyTest, AReplaceAppendsOnlyWhatThePlaylistLacks) {
  const std::int64_t id = service_.addPlaylist(
      {.title = "Road", .trackIDs = {FakeDeezerService::fixtureID(0), FakeDeezerService::fixtureID(1)}});
  const std::string tracksPath = "/playlist/" + std::to_string(id) + "/tracks";
  PlatformSyncPlan plan = deezerPlan();
  // The playlist holds songs 0 and 1 and the plan wants 1 and 2. Only 2 is missing, so only 2 is
  // sent; song 0 is no longer wanted but stays, which is what the warning reports.
  plan.playlistOps = {
      op(PlaylistSyncOp::Action::replaceTracks, "Road", {"lib-1", "lib-2"}, std::to_string(id))};
  const MusicLibrary library{.tracks = {song(0, true), song(1, true), song(2, true)}};

  const PlatformApplyOutcome first = apply(plan, library);
  EXPECT_EQ(service_.http().requests("POST", tracksPath).at(0).queryValue("songs"), deezerID(2));
  EXPECT_THAT(first.result.warnings, ElementsAre("Mervane cannot remove playlist songs on Deezer: 1 replaced "
                                                 "playlist(s) kept songs the plan no longer lists."));
  EXPECT_THAT(service_.playlists().at(0).trackIDs,
              ElementsAre(FakeDeezerService::fixtureID(0), FakeDeezerService::fixtureID(1),
                          FakeDeezerService::fixtureID(2)));
  ASSERT_TRUE(first.result.refreshedSnapshot);
  EXPECT_EQ(first.result.refreshedSnapshot->playlists.at(0).trackNativeIDs.size(), 3u);

  // Running the same plan again finds songs 1 and 2 on the playlist, so nothing is appended and
  // the number of posts stays at 1.
  apply(plan, library);
  EXPECT_EQ(service_.http().requests("POST", tracksPath).size(), 1u);
  EXPECT_EQ(service_.playlists().at(0).trackIDs.size(), 3u);
}

// A playlist's songs go out in order, each once, in requests whose whole line (the token included) stays
// under 8 KB, so that the service does not refuse them; a refused request ends that playlist's appends, so
// that it never holds a later song without an earlier one.
TEST(DeezerApplyBatches, PlaylistSongsGoOutInRequestLinesUnder8KB) {
  struct Case {
    std::string name;
    std::string token;
    std::size_t held;                  // songs 1 to `held` are on the playlist already (0: it is created)
    std::optional<std::size_t> ghost;  // this song is not in the catalogue: the request holding it is refused
  };
  // Each id below has nine digits and so takes about 10 bytes with its comma. 3,000 songs need
  // some 30,000 bytes, at least four requests under 8,192; the long token takes 1,000 bytes more
  // from every one of them.
  constexpr std::size_t kSongs = 3000;
  const Case cases[] = {
      {"Created", "deezer-token", 0, std::nullopt},
      {"Created with a long token", std::string(1000, 'T'), 0, std::nullopt},
      {"Replaced", "deezer-token", 500, std::nullopt},
      {"Refused midway", "deezer-token", 0, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDeezerService service(c.token);
    KeychainStore keychain{"test-service", std::make_shared<InMemoryKeychainBackend>()};
    keychain.setCodable(DeezerCredentials::make(c.token), DeezerConnector::kKeychainAccount);
    const DeezerConnector connector{
        keychain, DeezerConnector::Environment{
                      .apiBaseURL = service.baseURL(),
                      .httpClient = std::make_shared<CurlHttpClient>(),
                      .clock = [] { return kNow; },
                      .rateLimiter = std::make_shared<RequestRateLimiter>(
                          DeezerConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
                          [](std::uint64_t, std::stop_token) { return true; }),
                  }};

    MusicLibrary library;
    std::vector<std::string> trackIDs;
    std::vector<std::int64_t> wanted;
    for (std::size_t n = 1; n <= kSongs; ++n) {
      const std::int64_t id = 300'000'000 + static_cast<std::int64_t>(n);
      // An empty `ghost` is unequal to every number, so without one all songs enter the catalogue.
      // With 1500, that song alone is left out, though it still has a reference and so is sent
      // like the others.
      if (c.ghost != n)
        service.addToCatalog(boost::json::object{{"id", id}, {"title", "Song " + std::to_string(n)}});
      Track track{.id = "t" + std::to_string(n), .title = "Song " + std::to_string(n)};
      track.platformRefs.insert_or_assign(
          MusicPlatform::deezer,
          PlatformTrackRef{.platform = MusicPlatform::deezer, .nativeID = std::to_string(id)});
      library.tracks.push_back(std::move(track));
      trackIDs.push_back("t" + std::to_string(n));
      wanted.push_back(id);
    }
    PlatformSyncPlan plan = deezerPlan();
    std::int64_t playlistID = 0;
    if (c.held == 0) {
      plan.playlistOps = {op(PlaylistSyncOp::Action::create, "Long", trackIDs)};
    } else {
      playlistID = service.addPlaylist(
          {.title = "Long", .trackIDs = std::vector<std::int64_t>(wanted.begin(), wanted.begin() + c.held)});
      plan.playlistOps = {
          op(PlaylistSyncOp::Action::replaceTracks, "Long", trackIDs, std::to_string(playlistID))};
    }

    const PlatformApplyOutcome outcome =
        connector.apply(plan, library, {}, TrackMatcher{2000}, MatchCache{}, {}, {});
    // A created playlist has an id only after the run, so it is read from the outcome in both
    // cases; for a replaced one it is the id already known.
    playlistID = std::stoll(outcome.result.updatedPlaylistIDs.at("pl-Long"));
    const std::vector<RecordedHttpRequest> posts =
        service.http().requests("POST", "/playlist/" + std::to_string(playlistID) + "/tracks");
    EXPECT_GT(posts.size(), 1u);
    std::vector<std::int64_t> posted;
    // The number of songs posted before the latest request. When the run ends with a refusal,
    // these are the songs the playlist was able to keep.
    std::size_t beforeLast = 0;
    for (const RecordedHttpRequest& request : posts) {
      EXPECT_LT(FakeDeezerService::requestLine(request).size(), 8192u);
      beforeLast = posted.size();
      const std::optional<std::string> songs = request.queryValue("songs");
      ASSERT_TRUE(songs);
      // Splits the list at its commas. At the last id find() gives npos, which min() turns into
      // the length, and `start` then lands one past it and ends the loop. For "12,34" the ends are
      // 2 and 5, and `start` goes 0, 3, 6.
      for (std::size_t start = 0; start <= songs->size();) {
        const std::size_t end = std::min(songs->find(',', start), songs->size());
        posted.push_back(std::stoll(songs->substr(start, end - start)));
        start = end + 1;
      }
    }
    // The last song any request carried: for "Replaced", 500 held and 2,500 posted give 3,000. The
    // bound keeps the iterator below inside `wanted` should too many songs have been posted.
    const std::size_t reach = std::min(kSongs, c.held + posted.size());
    EXPECT_EQ(posted, std::vector<std::int64_t>(wanted.begin() + static_cast<std::ptrdiff_t>(c.held),
                                                wanted.begin() + static_cast<std::ptrdiff_t>(reach)))
        << "each song once, in order";
    // A refused request adds none of its songs, so the playlist ends where the request before it
    // ended. This takes the refused request to be the last one; a further request after it would
    // break the comparison below.
    const std::size_t kept = c.ghost ? c.held + beforeLast : kSongs;
    if (c.ghost) {
      // Together with the check below, this places the missing song in the last request: it was
      // reached, yet only the songs of earlier requests are on the playlist.
      EXPECT_GE(reach, *c.ghost) << "the refused request holds the missing song";
    }
    EXPECT_EQ(service.playlists().at(0).trackIDs,
              std::vector<std::int64_t>(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(kept)));
    // However many songs were held back, a refused append gives one warning, which counts
    // playlists and not songs.
    EXPECT_EQ(outcome.result.warnings,
              c.ghost ? std::vector<std::string>{"Songs could not be added to 1 Deezer playlist(s)."}
                      : std::vector<std::string>{});
  }
}

}  // namespace MERVANE_TEST_FILE_ID
