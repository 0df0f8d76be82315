/*
 * Runs TidalConnector::apply against a fake Tidal service over HTTP and checks what a sync plan
 * turns into. Each test puts songs and playlists on the service, builds a PlatformSyncPlan, runs
 * it through the fixture's apply() and then compares three things: the requests the service
 * recorded, the counts and warnings of the result, and the progress updates. Playlist operations
 * name songs by library id, so the library passed along has to hold them. The service keeps its
 * request record for a whole test, across several runs, while the progress list starts afresh with
 * each run.
 */
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/http_client.h"
#include "core/connectors/search_query.h"
#include "core/connectors/tidal/tidal_connector.h"
#include "core/connectors/url_encoding.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_tidal_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/song_fixture.h"
#include "tests/support/long_titled_songs.h"
#include "tests/support/printers.h"

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// One frozen moment serves as the clock of both the fake service and the connector, so nothing
// between them depends on the real time.
const Date kStart = Date{sys_days{2030y / January / 1}};

// The connector, signed in, against a FakeTidalService whose catalogue holds the song fixture; the limiter
// never sleeps.
class TidalApplyTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so connector_ exists before its tokens are in the
  // keychain. The tests therefore rely on the connector reading the keychain when a call needs the
  // tokens, not when it is constructed.
  TidalApplyTest() {
    keychain_.setCodable(service_.accounts().issueTokens(), TidalConnector::kKeychainAccount);
    settings_.tidalClientID = "tidal-client";
    service_.addFixtureSongs();
  }

  // Called from the initializer of connector_, so it may use only members declared above that one.
  // All three base URLs lead to the same fake, which puts every kind of request into one record.
  // The limiter gets a clock that stands at 0 and a wait function that returns at once, so 45
  // songs cost no real waiting.
  TidalConnector::Environment environment() {
    return TidalConnector::Environment{
        .authorizationBaseURL = service_.baseURL(),
        .tokenBaseURL = service_.baseURL(),
        .apiBaseURL = service_.baseURL(),
        .httpClient = std::make_shared<CurlHttpClient>(),
        .clock = [] { return kStart; },
        .rateLimiter = std::make_shared<RequestRateLimiter>(
            TidalConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
            [](std::uint64_t, std::stop_token) { return true; }),
    };
  }

  // The library song of fixture song `index`, with no reference: found by its ISRC.
  static Track fixtureTrack(std::size_t index) {
    // at() throws for an index past the end of the fixture, so a wrong index fails the test
    // instead of reading beyond the array.
    const song_fixture::FixtureSong& song = song_fixture::kSongs.at(index);
    return Track{.id = "lib-" + std::to_string(index),
                 .title = std::string(song.title),
                 .artist = std::string(song.artist),
                 .album = std::string(song.album),
                 .durationMs = song.durationMs,
                 .isrc = std::string(song.isrc)};
  }

  // A library song "t<n>" that already carries its reference to catalogue song "c<n>", which is added.
  Track referencedTrack(int n) {
    // For n = 7 this gives library song "t7" and catalogue song "c7", both titled "Ref 7". Keeping
    // the two ids different lets a test tell whether a request carries the service's id or the
    // library's.
    const std::string nativeID = "c" + std::to_string(n);
    service_.addToCatalog(FakeTidalService::trackResource(nativeID, "Ref " + std::to_string(n), "Artist",
                                                          "Album", 100'000, ""));
    Track track{.id = "t" + std::to_string(n), .title = "Ref " + std::to_string(n), .artist = "Artist"};
    // The reference is what lets a run use the song without searching for it: the tests enqueue no
    // search reply for these songs.
    track.platformRefs.insert_or_assign(
        MusicPlatform::tidal, PlatformTrackRef{.platform = MusicPlatform::tidal, .nativeID = nativeID});
    return track;
  }

  // Each call passes an empty MatchCache, so a second run in one test cannot profit from what the
  // first one found. progress_ is emptied first and then holds the updates of the latest run. The
  // service's request record is not emptied; a test that runs more than once has to count from an
  // earlier size or expect the sum.
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library = {},
                             std::stop_token stop = {}) {
    progress_.clear();
    return connector_.apply(
        plan, library, settings_, matcher_, MatchCache{},
        [this](const SyncProgressUpdate& update) { progress_.push_back(update); }, stop);
  }

  // Returns the ids of a relationship request in the order they were sent, repeats included,
  // because several tests check order and repeats. A body without a "data" array makes at() or
  // as_array() throw, which fails the test. A wrong type is reported but does not stop the
  // collection of the ids.
  static std::vector<std::string> bodyIDs(const RecordedHttpRequest& request) {
    std::vector<std::string> ids;
    const boost::json::value document = boost::json::parse(request.body);
    for (const boost::json::value& entry : document.at("data").as_array()) {
      EXPECT_EQ(entry.at("type"), "tracks");
      ids.emplace_back(entry.at("id").as_string());
    }
    return ids;
  }
  // Filters out the GET requests and keeps the rest in sending order as "METHOD path", without the
  // query. It covers the service's whole life, so after two runs it lists the writes of both.
  std::vector<std::string> writes() const {
    std::vector<std::string> seen;
    for (const RecordedHttpRequest& request : service_.http().requests()) {
      if (request.method != "GET") seen.push_back(request.method + " " + request.path);
    }
    return seen;
  }
  static MusicLibrary libraryOf(std::vector<Track> tracks) {
    MusicLibrary library;
    library.tracks = std::move(tracks);
    return library;
  }

  // The path holds the id of the fake's account, which stays "user-1" until a test calls setUser.
  static constexpr std::string_view kCollectionPath = "/v2/userCollections/user-1/relationships/tracks";
  // The order of these members matters: they are built from top to bottom, and connector_ takes
  // keychain_ and calls environment(), which reads service_. Moving connector_ above either of
  // them would use an object that is not yet constructed.
  FakeTidalService service_{"tidal-client", [] { return kStart; }};
  KeychainStore keychain_{"test-service", std::make_shared<InMemoryKeychainBackend>()};
  TidalConnector connector_{keychain_, environment()};
  PlatformSettings settings_;
  TrackMatcher matcher_{2000};
  std::vector<SyncProgressUpdate> progress_;
};

// All other fields keep their defaults, so each test states just the part of the plan it is about.
// No account is expected unless a test sets one.
PlatformSyncPlan planFor() {
  PlatformSyncPlan plan;
  plan.platform = MusicPlatform::tidal;
  return plan;
}

// The ids are derived from the name: "Mix" becomes operation "op-Mix" for library playlist
// "lib-Mix". The second is the key under which the result reports the service's playlist id.
// Without `existing` the operation names no playlist on the service, which fits a create and is
// the edge case of a remove.
PlaylistSyncOp op(PlaylistSyncOp::Action action, std::string name, std::vector<std::string> trackIDs,
                  std::optional<std::string> existing = std::nullopt) {
  return PlaylistSyncOp{.id = "op-" + name,
                        .playlistID = "lib-" + name,
                        .name = name,
                        .existingNativeID = std::move(existing),
                        .action = action,
                        .trackIDs = std::move(trackIDs)};
}

// Follows one plan through matching, collection writes, a playlist and the final read. The 45
// songs to add must go out as 20 + 20 + 5, and a song that is both an add and a favourite must
// appear in one request while counting for both totals.
TEST_F(TidalApplyTest, CollectionAddsGoOutTwentyAtATimeAndASongToAddAndFavouriteOnce) {
  PlatformSyncPlan plan = planFor();
  for (int n = 1; n <= 45; ++n)
    plan.tracksToAddToLibrary.push_back(referencedTrack(n));
  // Neither title nor artist holds any text. The search and the report are expected to use
  // "Untitled Track" and "Unknown Artist" in their place, which is why the search path below
  // contains those words.
  Track unmatched{.id = "nowhere", .title = "  ", .artist = ""};
  // The first favourite is also the first song to add, so it must not lead to a second entry in
  // the collection requests.
  plan.tracksToFavorite = {plan.tracksToAddToLibrary[0], unmatched};
  // A playlist song found by search is matched in the same pass but is no collection add.
  plan.playlistOps = {op(PlaylistSyncOp::Action::create, "Found", {"lib-0"})};
  // An empty object holds no candidates, so the search succeeds but finds nothing and the song
  // ends up as unmatched, not as an error.
  service_.http().enqueue("GET", "/v2/searchResults/Unknown%20Artist%20Untitled%20Track/relationships/tracks",
                          FakeHttpResponse::json("{}"));

  const PlatformApplyOutcome outcome = apply(plan, libraryOf({fixtureTrack(0)}));
  const std::vector<RecordedHttpRequest> posts = service_.http().requests("POST", kCollectionPath);
  ASSERT_EQ(posts.size(), 3u);
  // The first two requests are checked by size alone; the last one is compared id by id, which
  // shows that the plan's order is kept up to c45.
  EXPECT_EQ(bodyIDs(posts[0]).size(), 20u);
  EXPECT_EQ(bodyIDs(posts[1]).size(), 20u);
  EXPECT_EQ(bodyIDs(posts[2]), (std::vector<std::string>{"c41", "c42", "c43", "c44", "c45"}));
  EXPECT_EQ(posts[0].header("Content-Type"), "application/vnd.api+json");

  const PlatformSyncExecutionResult& result = outcome.result;
  EXPECT_EQ(result.addedToLibrary, 45);
  EXPECT_EQ(result.favorited, 1);
  // 45 songs with references plus the playlist song found by search. The shared favourite is
  // counted once and the blank song not at all.
  EXPECT_EQ(result.matchedTracks, 46);
  EXPECT_EQ(result.playlistsCreated, 1);
  ASSERT_EQ(result.unmatched.size(), 1u);
  EXPECT_EQ(result.unmatched[0].title, "Untitled Track");
  EXPECT_EQ(result.unmatched[0].artist, "Unknown Artist");
  EXPECT_EQ(result.unmatched[0].reason, "No confident Tidal catalog match");
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_TRUE(result.succeeded);
  EXPECT_TRUE(outcome.updatedCache.lookup(fixtureTrack(0), MusicPlatform::tidal, matcher_))
      << "the search hit is cached";
  // The reference is removed from the copy so that a hit could come only from the cache the run
  // returned.
  Track unreferenced = plan.tracksToAddToLibrary[0];
  unreferenced.platformRefs.clear();
  EXPECT_FALSE(outcome.updatedCache.lookup(unreferenced, MusicPlatform::tidal, matcher_))
      << "a song's own reference is not";
  // The collection holds the 45 adds and not the playlist's song. The snapshot read afterwards has
  // 46 songs because it joins the collection with the songs of the playlists.
  EXPECT_EQ(service_.collectionIDs().size(), 45u);
  ASSERT_TRUE(result.refreshedSnapshot);
  EXPECT_EQ(result.refreshedSnapshot->tracks.size(), 46u) << "the collection and the new playlist's song";

  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_[0].phase, "Matching songs on Tidal");
  // Matching reports one update per distinct song in the order adds, favourites, playlist songs.
  // Indices 0 to 44 are the adds, 45 is the blank favourite and 46 the song of playlist "Found";
  // the favourite that is also an add gets no second update.
  EXPECT_EQ(progress_[45].detail, "Unknown Artist - Untitled Track");
  EXPECT_EQ(progress_[46].detail, "Lena Brook - Amber Harbor");
  EXPECT_EQ(progress_.back().phase, "Completed");
  EXPECT_EQ(progress_.back().detail, "Tidal sync complete");
  EXPECT_EQ(progress_.back().completedSteps, progress_.back().totalSteps);
}

// Runs a replace three times against the same playlist. A replace updates the playlist's
// attributes and then appends what is lacking; since songs cannot be taken off, a song that is no
// longer wanted leads to a warning.
TEST_F(TidalApplyTest, AReplacedPlaylistGetsOnlyTheSongsItDoesNotHoldAndASecondRunSendsNone) {
  const Track a = fixtureTrack(0), b = fixtureTrack(1), c = fixtureTrack(2);
  const std::string cID = FakeTidalService::fixtureID(2);
  // The playlist starts with A and B while the plan wants A, B and C, so the difference is exactly
  // C.
  service_.addPlaylist({.id = "p1",
                        .name = "Old",
                        .accessType = "UNLISTED",
                        .items = {FakeTidalService::fixtureID(0), FakeTidalService::fixtureID(1)}});
  PlaylistSyncOp replace = op(PlaylistSyncOp::Action::replaceTracks, "Mix", {a.id, b.id, c.id}, "p1");
  replace.isPublic = true;
  PlatformSyncPlan plan = planFor();
  plan.playlistOps = {replace};
  const MusicLibrary library = libraryOf({a, b, c});
  // Reads the whole request record anew at each call, so its result grows over the runs: one batch
  // after the first, still one after the second, two after the third.
  const auto itemPosts = [this] {
    std::vector<std::vector<std::string>> posts;
    for (const RecordedHttpRequest& request :
         service_.http().requests("POST", "/v2/playlists/p1/relationships/items"))
      posts.push_back(bodyIDs(request));
    return posts;
  };

  const PlatformApplyOutcome first = apply(plan, library);
  EXPECT_EQ(writes(), (std::vector<std::string>{"PATCH /v2/playlists/p1",
                                                "POST /v2/playlists/p1/relationships/items"}));
  // Both sides are parsed before they are compared, so the order of keys and the white space of
  // the body do not matter.
  EXPECT_EQ(boost::json::parse(service_.http().requests("PATCH", "/v2/playlists/p1").at(0).body),
            boost::json::parse(R"({"data":{"id":"p1","type":"playlists",
                "attributes":{"name":"Mix","description":"","accessType":"PUBLIC"}}})"));
  EXPECT_EQ(itemPosts(), std::vector<std::vector<std::string>>{{cID}}) << "C only";
  EXPECT_EQ(first.result.playlistsUpdated, 1);
  EXPECT_EQ(first.result.updatedPlaylistIDs.at("lib-Mix"), "p1");
  EXPECT_TRUE(first.result.warnings.empty());
  ASSERT_TRUE(first.result.refreshedSnapshot);
  ASSERT_EQ(first.result.refreshedSnapshot->playlists.size(), 1u);
  EXPECT_EQ(first.result.refreshedSnapshot->playlists[0].trackNativeIDs.size(), 3u);
  EXPECT_EQ(first.result.refreshedSnapshot->playlists[0].isPublic, true);

  // The playlist now holds A, B and C, so nothing is lacking. The attributes are sent again all
  // the same, and the playlist still counts as updated.
  const PlatformApplyOutcome second = apply(plan, library);
  EXPECT_EQ(itemPosts().size(), 1u) << "the second run posts none";
  EXPECT_EQ(second.result.playlistsUpdated, 1);
  EXPECT_TRUE(second.result.warnings.empty());

  // C wanted twice and held once is appended once; B, no longer listed, stays and is reported.
  replace.isPublic = std::nullopt;
  // Wanted are one A and two C, held are one each of A, B and C. The shortfall is one C, and B is
  // left over.
  replace.trackIDs = {a.id, c.id, c.id};
  plan.playlistOps = {replace};
  const PlatformApplyOutcome third = apply(plan, library);
  EXPECT_EQ(itemPosts(), (std::vector<std::vector<std::string>>{{cID}, {cID}}));
  // Each run sends one PATCH, so index 2 is the third run's. When the plan does not say whether
  // the playlist is public, the attribute is left out of the update instead of being filled with a
  // default.
  EXPECT_FALSE(boost::json::parse(service_.http().requests("PATCH", "/v2/playlists/p1").at(2).body)
                   .at("data")
                   .at("attributes")
                   .as_object()
                   .contains("accessType"));
  // The number in the warning counts playlists, not the songs left on them.
  EXPECT_EQ(
      third.result.warnings,
      std::vector<std::string>{
          "Mervane cannot remove playlist songs on Tidal: 1 replaced playlist(s) kept songs the plan no "
          "longer lists."});
}

// Compares wanted and held songs by how often each occurs, not by whether it occurs. The playlist
// holds A, B, A. Wanting A, A, B needs nothing although the order differs; wanting A, B, A, A
// needs one more A.
TEST_F(TidalApplyTest, WhatAReplacedPlaylistHoldsIsCountedFromItsEntriesRepeatsIncluded) {
  const Track a = fixtureTrack(0), b = fixtureTrack(1);
  const std::string aID = FakeTidalService::fixtureID(0), bID = FakeTidalService::fixtureID(1);
  struct Case {
    std::vector<std::string> wanted;
    std::vector<std::string> appended;  // empty: no items request
  };
  const Case cases[] = {
      {{a.id, a.id, b.id}, {}},
      {{a.id, b.id, a.id, a.id}, {aID}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.wanted));
    // A listed twice, its resource included once.
    const std::string playlistID = "p" + std::to_string(c.wanted.size());
    service_.addPlaylist({.id = playlistID, .name = "Road Trip", .items = {aID, bID, aID}});
    PlatformSyncPlan plan = planFor();
    plan.playlistOps = {op(PlaylistSyncOp::Action::replaceTracks, "Road Trip", c.wanted, playlistID)};
    const PlatformApplyOutcome outcome = apply(plan, libraryOf({a, b}));
    const std::vector<RecordedHttpRequest> posts =
        service_.http().requests("POST", "/v2/playlists/" + playlistID + "/relationships/items");
    if (c.appended.empty()) {
      EXPECT_TRUE(posts.empty());
    } else {
      ASSERT_EQ(posts.size(), 1u);
      EXPECT_EQ(bodyIDs(posts[0]), c.appended);
    }
    // Every held entry is wanted at least as often as it occurs, so nothing is left over to warn
    // about, not even for the different order.
    EXPECT_TRUE(outcome.result.warnings.empty());
    ASSERT_TRUE(outcome.result.refreshedSnapshot);
    // The playlist of the first case is still on the service during the second, so the one just
    // changed is taken from the end of the listing.
    const std::vector<PlatformPlaylistSnapshot>& read = outcome.result.refreshedSnapshot->playlists;
    ASSERT_FALSE(read.empty());
    // Appended songs follow the entries that were there; the existing order is not rearranged to
    // that of the plan.
    std::vector<std::string> expected{aID, bID, aID};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(read.back().trackNativeIDs, expected);
  }
}

// A playlist's songs go out in order at most 50 a request, as the service takes them; a refused request
// ends that playlist's appends, so that it never holds a later song without an earlier one.
TEST_F(TidalApplyTest, PlaylistItemsGoOutFiftyAtATimeInOrder) {
  struct Case {
    std::string name;
    std::size_t songs;                 // the playlist lists songs 1 to `songs`
    std::size_t held;                  // songs 1 to `held` are on it already (0: it is created)
    std::optional<std::size_t> ghost;  // this song's catalogue copy is gone: the request holding it fails
    std::vector<std::size_t> batches;  // the sizes of the item requests, in order
    std::size_t sent;                  // the songs on the playlist afterwards
  };
  // With 10 of 61 songs held, 51 are left and go out as 50 + 1. In the refused case song 60 falls
  // into the second batch, songs 51 to 100; that request fails as a whole, songs 101 to 120 are
  // not sent at all, and the playlist is left with songs 1 to 50.
  const Case cases[] = {
      {"Created 120", 120, 0, std::nullopt, {50, 50, 20}, 120},
      {"Created 50", 50, 0, std::nullopt, {50}, 50},
      {"Replaced 61", 61, 10, std::nullopt, {50, 1}, 61},
      {"Refused second", 120, 0, 60, {50, 50}, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Track> tracks;
    std::vector<std::string> wanted;
    for (std::size_t n = 1; n <= c.songs; ++n) {
      tracks.push_back(referencedTrack(static_cast<int>(n)));
      // An empty `ghost` equals no number, so the other cases skip this. The reference is pointed
      // at an id the catalogue does not have, which makes the fake refuse the whole request
      // containing it.
      if (c.ghost == n)
        tracks.back().platformRefs.at(MusicPlatform::tidal).nativeID = "gone-" + std::to_string(n);
      // Read back from the reference after the change above, so the list has "gone-60" and not
      // "c60", just as the connector will send it.
      wanted.push_back(tracks.back().platformRefs.at(MusicPlatform::tidal).nativeID);
    }
    std::vector<std::string> ids;
    for (const Track& track : tracks)
      ids.push_back(track.id);
    std::string playlistID;
    PlatformSyncPlan plan = planFor();
    // Nothing held means the playlist is created by the run, and its id is not known before the
    // run. Otherwise the playlist is set up with the first `held` songs and replaced.
    if (c.held == 0) {
      plan.playlistOps = {op(PlaylistSyncOp::Action::create, c.name, ids)};
    } else {
      playlistID = "held-" + std::to_string(c.held);
      service_.addPlaylist({.id = playlistID,
                            .name = c.name,
                            .items = std::vector<std::string>(wanted.begin(), wanted.begin() + c.held)});
      plan.playlistOps = {op(PlaylistSyncOp::Action::replaceTracks, c.name, ids, playlistID)};
    }

    // The record also contains the requests of earlier cases, so the loop below starts at the size
    // it had before this run.
    const std::size_t before = service_.http().requests().size();
    const PlatformApplyOutcome outcome = apply(plan, libraryOf(tracks));
    // The service chooses the id of a created playlist; the result reports it under the library
    // playlist's id.
    if (playlistID.empty()) playlistID = outcome.result.updatedPlaylistIDs.at("lib-" + c.name);
    std::vector<std::size_t> sizes;
    std::vector<std::string> posted;
    const std::vector<RecordedHttpRequest> all = service_.http().requests();
    // Collects the size of each item request and joins their ids, so that the split and the
    // overall order can be checked separately. A refused request is in the record as well and is
    // counted here.
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i].method != "POST" || all[i].path != "/v2/playlists/" + playlistID + "/relationships/items")
        continue;
      const std::vector<std::string> batch = bodyIDs(all[i]);
      sizes.push_back(batch.size());
      posted.insert(posted.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(sizes, c.batches);
    // The posted songs must be the stretch of the wanted list that follows the held ones. For
    // "Replaced 61" that is positions 10 to 61, for the refused case 0 to 100, since the refused
    // batch was sent too. The min keeps the end inside the list if more were posted than wanted.
    const std::vector<std::string> expectedPosted(
        wanted.begin() + static_cast<std::ptrdiff_t>(c.held),
        wanted.begin() + static_cast<std::ptrdiff_t>(std::min(c.songs, c.held + posted.size())));
    EXPECT_EQ(posted, expectedPosted) << "each song once, in order";

    std::vector<std::string> onService;
    for (const FakeTidalPlaylist& playlist : service_.playlists()) {
      if (playlist.id == playlistID) onService = playlist.items;
    }
    // Checked on the service itself: what it holds must be an unbroken start of the wanted list,
    // also after a refusal.
    EXPECT_EQ(onService, std::vector<std::string>(wanted.begin(), wanted.begin() + c.sent));
    EXPECT_EQ(outcome.result.warnings,
              c.ghost ? std::vector<std::string>{"Songs could not be added to 1 Tidal playlist(s)."}
                      : std::vector<std::string>{});
  }
}

// First creates two playlists and reads them back, then feeds in creation replies that carry no
// usable id. Without an id there is no address for the songs, so such a run ends with an error
// instead of a warning.
TEST_F(TidalApplyTest, CreatedPlaylistsAreReadBackAndAMissingIDEndsTheRun) {
  const Track a = fixtureTrack(3);
  PlatformSyncPlan plan = planFor();
  plan.tracksToAddToLibrary = {a};
  // The second song id is not in the library passed to the run. It is dropped without an error,
  // which leaves "New" with one song and "Empty" with none.
  PlaylistSyncOp create = op(PlaylistSyncOp::Action::create, "New", {a.id, "not-in-library"});
  PlaylistSyncOp empty = op(PlaylistSyncOp::Action::create, "Empty", {"not-in-library"});
  empty.isPublic = true;
  plan.playlistOps = {create, empty};
  const PlatformApplyOutcome outcome = apply(plan, libraryOf({a}));
  const std::vector<RecordedHttpRequest> creates = service_.http().requests("POST", "/v2/playlists");
  ASSERT_EQ(creates.size(), 2u);
  // A new playlist needs a visibility, so an unset isPublic becomes "UNLISTED" here, whereas an
  // update of an existing playlist leaves the attribute out.
  EXPECT_EQ(boost::json::parse(creates[0].body), boost::json::parse(R"({"data":{"type":"playlists",
      "attributes":{"name":"New","description":"","accessType":"UNLISTED"}}})"));
  EXPECT_EQ(boost::json::parse(creates[1].body).at("data").at("attributes").at("accessType"), "PUBLIC");
  // Fixes the order of the writes: collection first, then playlist by playlist, with the songs of
  // one playlist sent before the next is created.
  EXPECT_EQ(writes(), (std::vector<std::string>{"POST " + std::string(kCollectionPath), "POST /v2/playlists",
                                                "POST /v2/playlists/pl-new-1/relationships/items",
                                                "POST /v2/playlists"}))
      << "the empty playlist gets no items request";
  EXPECT_EQ(outcome.result.playlistsCreated, 2);
  EXPECT_EQ(outcome.result.updatedPlaylistIDs.at("lib-New"), "pl-new-1");
  EXPECT_EQ(outcome.result.updatedPlaylistIDs.at("lib-Empty"), "pl-new-2");
  ASSERT_TRUE(outcome.result.refreshedSnapshot);
  const PlatformSnapshot& after = *outcome.result.refreshedSnapshot;
  ASSERT_EQ(after.playlists.size(), 2u);
  EXPECT_EQ(after.playlists[0].name, "New");
  EXPECT_EQ(after.playlists[0].trackNativeIDs, std::vector<std::string>{FakeTidalService::fixtureID(3)});
  // The song is both in the collection and on the playlist, yet the snapshot has it once, marked
  // as being in the library.
  ASSERT_EQ(after.tracks.size(), 1u);
  EXPECT_TRUE(after.tracks[0].inLibrary);

  plan.tracksToAddToLibrary.clear();
  plan.playlistOps = {create};
  // The ids are in turn a number, an empty string, outside "data" and in a reply that is not JSON.
  for (const std::string reply :
       {R"({"data":{"id":7}})", R"({"data":{"id":""}})", R"({"id":"x"})", "created"}) {
    SCOPED_TRACE(reply);
    // The status is 201 each time, so it is the lack of an id that must end the run, not a failed
    // request.
    service_.http().enqueue("POST", "/v2/playlists", FakeHttpResponse::json(reply, 201));
    try {
      apply(plan, libraryOf({a}));
      FAIL() << "the run went on";
    } catch (const MervaneError& error) {
      EXPECT_EQ(error.message(), "Tidal did not return a playlist ID for “New”.");
    }
  }
}

// Failures on single playlists must not end the run. Each one is left out of the counts and summed
// up in a warning, and the operations after it are still carried out.
TEST_F(TidalApplyTest, FailedDeletesUpdatesAndItemWritesAreNotCountedAndAreReported) {
  const Track a = fixtureTrack(4);
  service_.addPlaylist({.id = "gone", .name = "Gone"});
  service_.addPlaylist({.id = "keep", .name = "Keep"});
  service_.http().enqueue("DELETE", "/v2/playlists/gone", FakeHttpResponse::json("no", 500));
  service_.http().enqueue("PATCH", "/v2/playlists/keep", FakeHttpResponse::json("no", 500));
  service_.http().enqueue("POST", "/v2/playlists/keep/relationships/items",
                          FakeHttpResponse::json("no", 500));
  // A playlist whose items cannot be read gets none appended: nothing is known about what it holds.
  service_.addPlaylist({.id = "unread", .name = "Unread"});
  service_.http().enqueue("GET", "/v2/playlists/unread/relationships/items",
                          FakeHttpResponse::json("no", 500));
  PlatformSyncPlan plan = planFor();
  // "NoID" has no playlist id to delete and "Dots" has one that cannot form a path, so neither may
  // send a request.
  plan.playlistOps = {op(PlaylistSyncOp::Action::remove, "Gone", {}, "gone"),
                      op(PlaylistSyncOp::Action::remove, "NoID", {}),
                      op(PlaylistSyncOp::Action::replaceTracks, "Keep", {a.id}, "keep"),
                      op(PlaylistSyncOp::Action::replaceTracks, "Unread", {a.id}, "unread"),
                      op(PlaylistSyncOp::Action::remove, "Dots", {}, "..")};
  const PlatformApplyOutcome outcome = apply(plan, libraryOf({a}));
  // The failed PATCH of "keep" does not stop its songs from being sent. "unread" gets its PATCH
  // but no songs, because the read of its items failed.
  EXPECT_EQ(writes(), (std::vector<std::string>{"DELETE /v2/playlists/gone", "PATCH /v2/playlists/keep",
                                                "POST /v2/playlists/keep/relationships/items",
                                                "PATCH /v2/playlists/unread"}));
  const PlatformSyncExecutionResult& result = outcome.result;
  EXPECT_EQ(result.playlistsDeleted, 0);
  // The one update counted is "Unread", whose PATCH went through. Both playlists still appear in
  // updatedPlaylistIDs, since their ids are known whatever became of the update.
  EXPECT_EQ(result.playlistsUpdated, 1);
  EXPECT_EQ(result.updatedPlaylistIDs.at("lib-Keep"), "keep");
  EXPECT_EQ(result.updatedPlaylistIDs.at("lib-Unread"), "unread");
  EXPECT_EQ(result.warnings, (std::vector<std::string>{"2 Tidal playlist deletion(s) failed.",
                                                       "1 Tidal playlist update(s) failed.",
                                                       "Songs could not be added to 2 Tidal playlist(s)."}));
  // Warnings alone do not make a run unsuccessful.
  EXPECT_TRUE(result.succeeded);
  std::vector<std::string> phases;
  for (const SyncProgressUpdate& update : progress_)
    phases.push_back(update.phase + ": " + update.detail);
  // Both replaced playlists list the same song, so it is matched once. After that each operation
  // gets one update in plan order, including the two that send nothing.
  EXPECT_EQ(phases,
            (std::vector<std::string>{"Matching songs on Tidal: Jun Sato - Paper Ember",
                                      "Syncing Tidal playlists: Gone", "Syncing Tidal playlists: NoID",
                                      "Syncing Tidal playlists: Keep", "Syncing Tidal playlists: Unread",
                                      "Syncing Tidal playlists: Dots", "Completed: Tidal sync complete"}));
}

// Covers two rules: a plan made for one account must not be applied to another, and work the
// connector cannot do on Tidal is reported with its number of songs.
TEST_F(TidalApplyTest, AnotherAccountStopsTheRunBeforeAnyWriteAndUndoneWorkIsReported) {
  PlatformSyncPlan plan = planFor();
  plan.tracksToAddToLibrary = {fixtureTrack(0)};
  // "USER-1" differs from the account's id only in case and must be refused too, so the comparison
  // is exact.
  for (const std::string expected : {"user-2", "USER-1"}) {
    SCOPED_TRACE(expected);
    plan.expectedAccountID = expected;
    const std::size_t before = service_.http().requests().size();
    try {
      apply(plan);
      FAIL() << "the run went on";
    } catch (const MervaneError& error) {
      EXPECT_EQ(error.message(),
                "Connected Tidal account (tester) does not match the reviewed plan/backup account. Re-review "
                "the plan first.");
    }
    // The account check has to come before matching as well as before writing: one request is sent
    // and no progress is reported.
    EXPECT_EQ(service_.http().requests().size() - before, 1u) << "only the user lookup";
    EXPECT_TRUE(progress_.empty());
  }

  plan.expectedAccountID = "user-1";
  plan.mode = PlatformSyncMode::overwrite;
  plan.wipeTracks = true;
  plan.wipeTrackNativeIDs = {"w1", "w2", "w3"};
  plan.tracksToRemoveFromLibrary = {PlatformTrackSnapshot{.nativeID = "r1"}};
  plan.tracksToUnfavorite = {PlatformTrackSnapshot{.nativeID = "u1"},
                             PlatformTrackSnapshot{.nativeID = "u2"}};
  const PlatformApplyOutcome outcome = apply(plan);
  // Three wiped songs, one removal and two unfavourites each get their own warning. The counts
  // below stay at 0 for them, while the add in the same plan is still carried out.
  EXPECT_EQ(outcome.result.warnings,
            (std::vector<std::string>{
                "Mervane cannot remove songs on Tidal: 3 song(s) of the wipe were left in place.",
                "Mervane cannot remove songs on Tidal: 1 song(s) to remove were left in place.",
                "Mervane cannot remove favorites on Tidal: 2 song(s) to unfavorite are still favorites."}));
  EXPECT_EQ(outcome.result.wipedTracks, 0);
  EXPECT_EQ(outcome.result.removedFromLibrary, 0);
  EXPECT_EQ(outcome.result.addedToLibrary, 1);
  ASSERT_TRUE(outcome.result.refreshedSnapshot);
  EXPECT_EQ(outcome.result.refreshedSnapshot->tracks.size(), 1u);

  // The service now returns a user without an id. The plan still expects "user-1", but with
  // nothing to compare it to, the run is not refused.
  service_.setUser("", std::nullopt);
  plan.expectedAccountID = "user-1";
  // With the adds gone, the run attempts no collection write for an account whose id is empty.
  plan.tracksToAddToLibrary.clear();
  EXPECT_NO_THROW(apply(plan)) << "an account without an id is not compared";
}

// A search sends the start of a text too long for a request line, as the service answers it: the song with
// 9,000 characters of guests in its title finds its catalogue copy, the one with 1,000 CJK characters (and
// an ISRC field of 9,000) is reported unmatched, and the run goes on to make the playlist. The manual match
// picker's free text is cut the same way.
TEST_F(TidalApplyTest, SongsWithTitlesTooLongForARequestLineAreSearchedAndMatchedOrReported) {
  Track night = test::nightSong();
  // Two letters repeated 4,500 times give the 9,000 characters.
  night.isrc = test::repeatedText("QZ", 4500);
  // The path is built with the same query and encoding functions that define the cut. A reply is
  // enqueued for exactly that path, so a connector that cut the text elsewhere would not get it.
  const auto searchPath = [](std::string_view query) {
    return "/v2/searchResults/" + percentEncodePathSegment(query).value() + "/relationships/tracks";
  };
  const song_fixture::FixtureSong& amber = song_fixture::kSongs[0];
  // The track resource refers to its artist by id, so the artist's resource has to be included for
  // the candidate to have a name to match by.
  const boost::json::object found{
      {"data",
       boost::json::array{boost::json::object{{"id", FakeTidalService::fixtureID(0)}, {"type", "tracks"}}}},
      {"included", boost::json::array{FakeTidalService::artistResource(amber.artist),
                                      FakeTidalService::trackResource(FakeTidalService::fixtureID(0),
                                                                      amber.title, amber.artist, amber.album,
                                                                      amber.durationMs, amber.isrc)}}};
  service_.http().enqueue("GET", searchPath(songSearchQuery(test::guestsSong())),
                          FakeHttpResponse::json(boost::json::serialize(found)));
  service_.http().enqueue("GET", searchPath(songSearchQuery(night)), FakeHttpResponse::json("{}"));
  PlatformSyncPlan plan = planFor();
  plan.playlistOps = {op(PlaylistSyncOp::Action::create, "Long Titles", {"guests", "night"})};
  const PlatformApplyOutcome outcome = apply(plan, libraryOf({test::guestsSong(), night}));

  EXPECT_EQ(outcome.result.matchedTracks, 1);
  EXPECT_EQ(outcome.result.updatedRefs.at("guests").nativeID, FakeTidalService::fixtureID(0));
  ASSERT_EQ(outcome.result.unmatched.size(), 1u);
  EXPECT_EQ(outcome.result.unmatched[0].trackID, "night");
  ASSERT_TRUE(outcome.result.refreshedSnapshot);
  ASSERT_EQ(outcome.result.refreshedSnapshot->playlists.size(), 1u);
  EXPECT_EQ(outcome.result.refreshedSnapshot->playlists[0].trackNativeIDs,
            std::vector<std::string>{FakeTidalService::fixtureID(0)});
  EXPECT_EQ(service_.http().requests("GET", "/v2/tracks").size(), 1u) << "the ISRC lookup";

  // The picker's text goes through boundedSearchQuery alone, without an artist, so its path
  // differs from that of the song search above.
  service_.http().enqueue("GET", searchPath(boundedSearchQuery(night.title)), FakeHttpResponse::json("{}"));
  EXPECT_TRUE(connector_.searchCandidates(night.title, 12, settings_, {}).empty());
  // Goes over every request of the test, so the bound is checked for the lookups and writes as
  // well as for the two kinds of search.
  for (const RecordedHttpRequest& request : service_.http().requests())
    EXPECT_LT(request.requestLine().size(), 4096u) << request.path;
}

// The stop comes while the first request is being answered. The run must notice it before it
// writes anything.
TEST_F(TidalApplyTest, CancellationEndsTheRunAtTheNextCheck) {
  PlatformSyncPlan plan = planFor();
  plan.tracksToAddToLibrary = {referencedTrack(1)};
  std::stop_source source;
  // The handler replies with a valid user after requesting the stop, so the stop alone can be what
  // ends the run.
  service_.http().handle("GET", "/v2/users/me", [&](const RecordedHttpRequest&) {
    source.request_stop();
    return FakeHttpResponse::json(R"({"data":{"id":"user-1"}})");
  });
  EXPECT_THROW(apply(plan, {}, source.get_token()), CancellationError);
  EXPECT_TRUE(writes().empty());
}

}  // namespace MERVANE_TEST_FILE_ID
