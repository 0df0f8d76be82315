/*
 * Checks what the connector does to a Spotify account when it searches for songs and carries out a
 * sync plan. A test fills the fake service with songs and playlists, builds a plan, runs it
 * through the fixture's apply(), and then compares three things: the requests the fake recorded,
 * the account state it ended with, and the outcome, including the snapshot read back afterwards.
 * The request log and the progress list grow over a whole test, so counts after a second run
 * include the first. Replies put in with enqueue() answer the next matching request ahead of the
 * fake's own handling.
 */
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/spotify/spotify_connector.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_spotify_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/song_fixture.h"
#include "tests/support/long_titled_songs.h"

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// The fake service and the connector both take this instant as the current time, so the tokens
// issued in the constructor have no age when they are used and no result depends on the real date.
const Date kStart = Date{sys_days{2030y / January / 1}};

// The connector, signed in, against a FakeSpotifyService whose catalogue holds the song fixture; the
// limiter and the retry waits never sleep.
class SpotifyApplyTest : public ::testing::Test {
 protected:
  // The members, connector_ among them, are already built when this body runs. The tokens are
  // stored after that, so the tests also rely on the connector reading the keychain when it needs
  // a token, not when it is constructed.
  SpotifyApplyTest() {
    keychain_.setCodable(service_.accounts().issueTokens(), SpotifyConnector::kKeychainAccount);
    settings_.spotifyClientID = "spotify-client";
    for (const song_fixture::FixtureSong& song : song_fixture::kSongs) {
      service_.addToCatalog(FakeSpotifyService::trackObject(
          std::string(song.spotifyID), std::string(song.title), std::string(song.artist),
          std::string(song.album), song.durationMs, std::string(song.isrc)));
    }
  }

  // Runs inside the initialiser of connector_ and asks service_ for its address, so service_ must
  // be built by then. The accounts and the Web API addresses are the same because one fake serves
  // both.
  SpotifyConnector::Environment environment() {
    return SpotifyConnector::Environment{
        .accountsBaseURL = service_.baseURL(),
        .webAPIBaseURL = service_.baseURL(),
        .httpClient = std::make_shared<CurlHttpClient>(),
        .clock = [] { return kStart; },
        .sleeper = [](std::uint64_t, std::stop_token) { return true; },
        .rateLimiter = std::make_shared<RequestRateLimiter>(
            SpotifyConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
            [](std::uint64_t, std::stop_token) { return true; }),
    };
  }

  // The library song of fixture song `index`, with no reference.
  static Track fixtureTrack(std::size_t index) {
    // The lookup with at() throws for an index outside the fixture, so a wrong index stops the
    // test at once. Index 0 is the song "sp01" and gives the library ID "lib-sp01".
    const song_fixture::FixtureSong& song = song_fixture::kSongs.at(index);
    return Track{.id = "lib-" + std::string(song.spotifyID),
                 .title = std::string(song.title),
                 .artist = std::string(song.artist),
                 .album = std::string(song.album),
                 .durationMs = song.durationMs,
                 .isrc = std::string(song.isrc)};
  }

  // A library song "t<n>" that already carries its reference to catalogue song "c<n>", which is added.
  Track referencedTrack(int n) {
    // For n = 7 this gives library song "t7" pointing at catalogue song "c7" with the address
    // "spotify:track:c7". The stored reference lets apply() use the song without any search, which
    // keeps the request counts in the batch tests exact.
    const std::string id = "c" + std::to_string(n);
    service_.addToCatalog(
        FakeSpotifyService::trackObject(id, "Ref " + std::to_string(n), "Artist", "Album", 100'000, ""));
    Track track{.id = "t" + std::to_string(n), .title = "Ref " + std::to_string(n), .artist = "Artist"};
    track.platformRefs.insert_or_assign(
        MusicPlatform::spotify,
        PlatformTrackRef{.platform = MusicPlatform::spotify, .nativeID = id, .uri = "spotify:track:" + id});
    return track;
  }

  // The default stop token belongs to no source, so a run that leaves it out can't be cancelled.
  // Updates are appended to progress_ and never cleared between runs of the same test.
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library = {},
                             std::stop_token stop = {}) {
    return connector_.apply(
        plan, library, settings_, matcher_, MatchCache{},
        [this](const SyncProgressUpdate& update) { progress_.push_back(update); }, stop);
  }

  std::vector<std::string> bodyList(const RecordedHttpRequest& request, std::string_view key) const {
    std::vector<std::string> values;
    for (const boost::json::value& value : boost::json::parse(request.body).at(key).as_array())
      values.emplace_back(value.as_string());
    return values;
  }
  // Gives one size per matching request, in the order sent, so both the batch limit and the number
  // of batches can be checked together. A body without the key makes at() throw.
  std::vector<std::size_t> bodySizes(std::string_view method, std::string_view path,
                                     std::string_view key) const {
    std::vector<std::size_t> sizes;
    for (const RecordedHttpRequest& request : service_.http().requests(method, path))
      sizes.push_back(boost::json::parse(request.body).at(key).as_array().size());
    return sizes;
  }
  // Whatever isn't a GET counts as a write. Searches and account reads are left out, so a test can
  // compare the exact order of changes however many reads lie between them.
  std::vector<std::string> writes() const {
    std::vector<std::string> seen;
    for (const RecordedHttpRequest& request : service_.http().requests()) {
      if (request.method != "GET") seen.push_back(request.method + " " + request.path);
    }
    return seen;
  }

  // The order of these members matters: C++ initialises them from top to bottom, and connector_
  // below needs both the address of service_ and a finished keychain_.
  FakeSpotifyService service_{"spotify-client", [] { return kStart; }};
  KeychainStore keychain_{"test-service", std::make_shared<InMemoryKeychainBackend>()};
  SpotifyConnector connector_{keychain_, environment()};
  PlatformSettings settings_;
  TrackMatcher matcher_{2000};
  std::vector<SyncProgressUpdate> progress_;
};

// Sets just the platform and leaves the lists, the mode and the expected account at their
// defaults. A test then fills in the one part it is about, and nothing else in the plan can cause
// a request.
PlatformSyncPlan planFor() {
  PlatformSyncPlan plan;
  plan.platform = MusicPlatform::spotify;
  return plan;
}

TEST_F(SpotifyApplyTest, SearchCandidatesClampsTheLimitAndSendsTheQueryExactly) {
  struct Case {
    std::int64_t limit;
    std::string sent;
  };
  // The limit is held between 1 and 20: 0 is raised to 1, 50 is lowered to 20, and 12 passes
  // unchanged. The spaces around the text must arrive too, since the query isn't trimmed.
  for (const Case& c : {Case{0, "1"}, Case{50, "20"}, Case{12, "12"}}) {
    connector_.searchCandidates("  Amber Harbor ", c.limit, settings_, {});
    const RecordedHttpRequest request = service_.http().requests("GET", "/v1/search").back();
    EXPECT_EQ(request.queryValue("limit"), c.sent);
    EXPECT_EQ(request.queryValue("q"), "  Amber Harbor ");
    EXPECT_EQ(request.queryValue("type"), "track");
  }
  // These characters have a meaning inside an address: "&" would start a new parameter, "#" would
  // end the query, and "+" can be read as a space. The text comes back whole only if each one was
  // percent-encoded.
  connector_.searchCandidates("a+b&c=d#e%", 5, settings_, {});
  EXPECT_EQ(service_.http().requests("GET", "/v1/search").back().queryValue("q"), "a+b&c=d#e%");

  const std::vector<PlatformTrackSnapshot> found =
      connector_.searchCandidates("Amber Harbor", 12, settings_, {});
  // No song has been liked in this test, yet the candidate is marked as in the library and not as
  // a favourite. Those flags are set by the search itself and don't come from the account.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].nativeID, "sp01");
  EXPECT_TRUE(found[0].inLibrary);
  EXPECT_FALSE(found[0].isFavorite);

  // The queued reply takes the place of the catalogue for one request. It holds a null next to an
  // entry with just an ID and a name, and the search must return an empty list for it without
  // throwing.
  service_.http().enqueue("GET", "/v1/search",
                          FakeHttpResponse::json(R"({"tracks":{"items":[null,{"id":"x","name":"X"}]}})"));
  EXPECT_TRUE(connector_.searchCandidates("x", 5, settings_, {}).empty());
}

// The cascade has three steps: the ISRC with a limit of 5, then title and artist fields with a
// limit of 10, then free text with a limit of 10. It ends at the first step whose result the
// matcher accepts, which the growing query log makes visible.
TEST_F(SpotifyApplyTest, SearchTrackRunsTheCascadeUntilTheMatcherAcceptsAResult) {
  // Reads the whole log again on each call, so positions run on through the test: 0 belongs to the
  // first song, 1 to the second, and 2 to 4 to the third.
  const auto queries = [this] {
    std::vector<std::string> sent;
    for (const RecordedHttpRequest& request : service_.http().requests("GET", "/v1/search"))
      sent.push_back(*request.queryValue("q") + " #" + *request.queryValue("limit"));
    return sent;
  };

  Track byISRC = fixtureTrack(0);
  // The favourite mark is set on the library song so that the check below can show it is carried
  // over to the reference. The search reply can't supply it.
  byISRC.isFavorite = true;
  const std::optional<PlatformTrackRef> ref = connector_.searchTrack(byISRC, settings_, matcher_, {});
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->nativeID, "sp01");
  EXPECT_EQ(ref->uri, "spotify:track:sp01");
  EXPECT_TRUE(ref->inLibrary);
  EXPECT_TRUE(ref->isFavorite);
  EXPECT_EQ(queries(), std::vector<std::string>{"isrc:" + byISRC.isrc.value() + " #5"});

  Track byTitle = fixtureTrack(1);
  // With no ISRC to search for, the cascade begins at the field search. One request is added to
  // the log, which makes 1 + 1 = 2.
  byTitle.isrc = "";
  ASSERT_TRUE(connector_.searchTrack(byTitle, settings_, matcher_, {}));
  EXPECT_EQ(queries().back(), "track:" + TrackMatcher::normalizeTitle(byTitle.title) +
                                  " artist:" + TrackMatcher::normalizeArtist(byTitle.artist) + " #10");
  EXPECT_EQ(queries().size(), 2u);

  // The ISRC search answers a song that the matcher turns down, and the text searches find nothing.
  Track nothing{.id = "nothing", .isrc = "QZXX20000099"};
  // The queue holds a single reply, so it answers the ISRC search and the two text searches that
  // follow reach the fake's catalogue. A reply that has items isn't enough to end the cascade; the
  // matcher has to accept one.
  service_.http().enqueue(
      "GET", "/v1/search",
      FakeHttpResponse::json(R"({"tracks":{"items":[{"id":"o","name":"Other","duration_ms":1,
                                "external_ids":{"isrc":"QZYY20000000"}}]}})"));
  EXPECT_FALSE(connector_.searchTrack(nothing, settings_, matcher_, {}));
  const std::vector<std::string> sent = queries();
  // One search for the first song, one for the second and three for this one make five.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[2], "isrc:" + *nothing.isrc + " #5");
  EXPECT_EQ(sent[3], "track: artist: #10");
  EXPECT_EQ(sent[4], "Unknown Artist Untitled Track #10");
}

// Every search of the cascade sends the start of a text too long for a request line: the song with 9,000
// characters of guests in its title finds its catalogue copy, the one with 1,000 CJK characters (and an
// ISRC field of 9,000) is reported unmatched, and the run goes on to make the playlist. The manual match
// picker's free text is cut the same way.
TEST_F(SpotifyApplyTest, SongsWithTitlesTooLongForARequestLineAreSearchedAndMatchedOrReported) {
  Track night = test::nightSong();
  night.isrc = test::repeatedText("QZ", 4500);
  PlatformSyncPlan plan = planFor();
  // Both songs go into one new playlist, so the test can show that a song without a match is left
  // out while the playlist is still created with the other.
  plan.playlistOps = {PlaylistSyncOp{.playlistID = "lib-long",
                                     .name = "Long Titles",
                                     .action = PlaylistSyncOp::Action::create,
                                     .trackIDs = {"guests", "night"}}};
  // The operation names its songs by library ID alone, so the library passed here is where apply()
  // finds their titles and ISRCs.
  const PlatformApplyOutcome outcome = apply(plan, MusicLibrary{.tracks = {test::guestsSong(), night}});

  EXPECT_EQ(outcome.result.matchedTracks, 1);
  EXPECT_EQ(outcome.result.updatedRefs.at("guests").nativeID, "sp01");
  ASSERT_EQ(outcome.result.unmatched.size(), 1u);
  EXPECT_EQ(outcome.result.unmatched[0].trackID, "night");
  ASSERT_TRUE(outcome.result.refreshedSnapshot);
  ASSERT_EQ(outcome.result.refreshedSnapshot->playlists.size(), 1u);
  EXPECT_EQ(outcome.result.refreshedSnapshot->playlists[0].trackNativeIDs, std::vector<std::string>{"sp01"});
  // The guests' song is found by its second search; the other runs through all three.
  EXPECT_EQ(service_.http().requests("GET", "/v1/search").size(), 4u);

  // The picker calls searchCandidates directly and doesn't go through the cascade, so its
  // shortening of the text needs a check of its own.
  const std::vector<PlatformTrackSnapshot> picked =
      connector_.searchCandidates(test::guestsSong().title, 12, settings_, {});
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].nativeID, "sp01");
  EXPECT_TRUE(connector_.searchCandidates(night.title, 12, settings_, {}).empty());
  // Goes over everything the test has sent, not just the searches, so a long title that slipped
  // into another address would be caught as well.
  for (const RecordedHttpRequest& request : service_.http().requests())
    EXPECT_LT(request.requestLine().size(), 4096u) << request.path;
}

// Account IDs are compared letter by letter: "USER-1" in the plan isn't "user-1" on the service. A
// mismatch must end the run before anything in the account changes.
TEST_F(SpotifyApplyTest, AnAccountDifferingOnlyInCaseStopsTheRunBeforeAnyWrite) {
  service_.setProfile("user-1", R"("Ann")");
  PlatformSyncPlan plan = planFor();
  plan.expectedAccountID = "USER-1";
  plan.tracksToAddToLibrary = {fixtureTrack(0)};
  try {
    apply(plan);
    // Reached only if apply() returned normally. Without it a run that ignores the mismatch would
    // pass, because the checks on the message sit in the catch block.
    FAIL() << "the run went on";
  } catch (const MervaneError& error) {
    EXPECT_EQ(
        error.message(),
        "Connected Spotify account (Ann) does not match the reviewed plan/backup account. Re-review the plan "
        "first.");
  }
  // The single request is the profile read. The song to add has no reference and would have needed
  // a search, so this count also shows that the account is checked before matching starts.
  EXPECT_EQ(service_.http().requests().size(), 1u);
}

// Spotify keeps one list of liked songs, which serves here both as the library and as the
// favourites. The test covers how that list is written in batches, how progress is reported, and
// how the account is read back.
TEST_F(SpotifyApplyTest, SavesInBatchesOfFiftyAndReadsTheAccountBack) {
  PlatformSyncPlan plan = planFor();
  for (int n = 1; n <= 120; ++n)
    plan.tracksToAddToLibrary.push_back(referencedTrack(n));
  // This song is also the first of those to be saved. It must not be sent twice: the batches below
  // add up to 50 + 50 + 20 = 120, not 121, though it still counts as one favourite in the result.
  plan.tracksToFavorite = {plan.tracksToAddToLibrary[0]};

  const PlatformApplyOutcome outcome = apply(plan);

  EXPECT_EQ(bodySizes("PUT", "/v1/me/tracks", "ids"), (std::vector<std::size_t>{50, 50, 20}));
  EXPECT_TRUE(service_.http().requests("GET", "/v1/search").empty());
  std::vector<std::string> saving;
  for (const SyncProgressUpdate& update : progress_) {
    if (update.phase == "Saving songs to Spotify") {
      saving.push_back(update.detail);
      // The step count stands at 120 in each of the saving updates. What moves from batch to batch
      // is the detail text.
      EXPECT_EQ(update.completedSteps, 120);
    }
  }
  EXPECT_EQ(saving, (std::vector<std::string>{"Saved 50 of 120 tracks", "Saved 100 of 120 tracks",
                                              "Saved 120 of 120 tracks"}));
  EXPECT_EQ(outcome.result.addedToLibrary, 120);
  EXPECT_EQ(outcome.result.favorited, 1);
  EXPECT_EQ(outcome.result.matchedTracks, 120);
  ASSERT_TRUE(outcome.result.refreshedSnapshot);
  // The snapshot is read from the fake after the saves, so this compares what the account really
  // holds and not what the connector believes it sent.
  EXPECT_EQ(outcome.result.refreshedSnapshot->tracks.size(), 120u);
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back().phase, "Completed");
  EXPECT_EQ(progress_.back().detail, "Spotify sync complete");
  // The last update must bring the steps up to the total, whatever the total is, or a progress bar
  // would stop short of its end.
  EXPECT_EQ(progress_.back().completedSteps, progress_.back().totalSteps);
}

TEST_F(SpotifyApplyTest, ReplacingAPlaylistWritesItsItemsInBatchesOfAHundred) {
  service_.addPlaylist({.id = "pl", .name = "Old", .ownerID = ""});
  MusicLibrary library;
  for (int n = 1; n <= 250; ++n)
    library.tracks.push_back(referencedTrack(n));
  PlatformSyncPlan plan = planFor();
  PlaylistSyncOp replace{.playlistID = "lp",
                         .name = "New",
                         .existingNativeID = "pl",
                         .action = PlaylistSyncOp::Action::replaceTracks};
  for (const Track& track : library.tracks)
    replace.trackIDs.push_back(track.id);
  // Its one song isn't in the library, so nothing can be matched. Replacing with an empty list
  // would wipe the playlist, so the operation is skipped with a warning and no request is sent for
  // "pq".
  PlaylistSyncOp hopeless{.playlistID = "lq",
                          .name = "X",
                          .existingNativeID = "pq",
                          .action = PlaylistSyncOp::Action::replaceTracks,
                          .trackIDs = {"absent"}};
  plan.playlistOps = {replace, hopeless};

  const PlatformApplyOutcome outcome = apply(plan, library);

  // The order is essential. The rename comes first, then a PUT replaces the old items with the
  // first hundred, and POSTs append the rest. A second PUT would throw away the batch before it.
  EXPECT_EQ(writes(),
            (std::vector<std::string>{"PUT /v1/playlists/pl", "PUT /v1/playlists/pl/tracks",
                                      "POST /v1/playlists/pl/tracks", "POST /v1/playlists/pl/tracks"}));
  // The 250 songs split into 100 by PUT and then 100 and 50 by POST.
  EXPECT_EQ(bodySizes("PUT", "/v1/playlists/pl/tracks", "uris"), std::vector<std::size_t>{100});
  EXPECT_EQ(bodySizes("POST", "/v1/playlists/pl/tracks", "uris"), (std::vector<std::size_t>{100, 50}));
  EXPECT_EQ(outcome.result.playlistsUpdated, 1);
  EXPECT_EQ(outcome.result.updatedPlaylistIDs.at("lp"), "pl");
  EXPECT_EQ(outcome.result.warnings,
            std::vector<std::string>{"Skipped replacing “X” on Spotify because none of its tracks matched."});
  ASSERT_TRUE(outcome.result.refreshedSnapshot);
  ASSERT_EQ(outcome.result.refreshedSnapshot->playlists.size(), 1u);
  EXPECT_EQ(outcome.result.refreshedSnapshot->playlists[0].name, "New");
  EXPECT_EQ(outcome.result.refreshedSnapshot->playlists[0].trackNativeIDs.size(), 250u);
}

// Local files and episodes can't be read as songs, so replacing the items would lose them. The
// connector must notice them before it writes, keep the items as they are, and say so in a
// warning.
TEST_F(SpotifyApplyTest, APlaylistHoldingLocalFilesOrEpisodesKeepsItsSongs) {
  const song_fixture::FixtureSong& first = song_fixture::kSongs[0];
  const std::string song(first.spotifyID);
  boost::json::object local = FakeSpotifyService::trackObject("local-1", "Demo Take", "Me", "", 1000, "");
  // The mark and the null ID together make this a local file: it has a title, but there is no
  // catalogue song it could be added back by.
  local["is_local"] = true;
  local["id"] = nullptr;
  boost::json::object episode = FakeSpotifyService::trackObject("ep-1", "Episode 1", "Show", "", 1000, "");
  episode["type"] = "episode";
  FakeSpotifyPlaylist mixed{.id = "mixed", .name = "Mixed", .ownerID = ""};
  mixed.entries = {
      boost::json::object{
          {"track", FakeSpotifyService::trackObject(song, std::string(first.title), std::string(first.artist),
                                                    std::string(first.album), first.durationMs,
                                                    std::string(first.isrc))}},
      boost::json::object{{"is_local", true}, {"track", local}},
      boost::json::object{{"is_local", false}, {"track", episode}},
  };
  service_.addPlaylist(mixed);
  service_.addPlaylist({.id = "plain", .name = "Plain", .ownerID = ""});
  service_.addToPlaylist("plain", song);

  MusicLibrary library;
  library.tracks = {fixtureTrack(1)};
  PlatformSyncPlan plan = planFor();
  // Both playlists get the same operation with the same song, so the difference in the outcome can
  // come only from what each one holds.
  for (const char* name : {"Mixed", "Plain"}) {
    // The name is turned into a std::string for the comparison. Comparing two character pointers
    // would compare addresses, not text.
    const std::string id = name == std::string("Mixed") ? "mixed" : "plain";
    plan.playlistOps.push_back(PlaylistSyncOp{.playlistID = "lib-" + id,
                                              .name = std::string(name) + " (renamed)",
                                              .existingNativeID = id,
                                              .action = PlaylistSyncOp::Action::replaceTracks,
                                              .trackIDs = {library.tracks[0].id}});
  }

  const PlatformApplyOutcome outcome = apply(plan, library);

  // The mixed playlist is renamed but its items are not written; the plain one is replaced as usual.
  EXPECT_EQ(writes(), (std::vector<std::string>{"PUT /v1/playlists/mixed", "PUT /v1/playlists/plain",
                                                "PUT /v1/playlists/plain/tracks"}));
  EXPECT_EQ(service_.playlists().at(0).name, "Mixed (renamed)");
  // Compares the complete JSON of the entries, so a changed order or a dropped field would show up
  // too.
  EXPECT_EQ(service_.playlists().at(0).entries, mixed.entries);
  EXPECT_EQ(outcome.result.warnings,
            std::vector<std::string>{
                "Spotify playlist “Mixed (renamed)” holds local files or episodes; its songs were left "
                "unchanged."});
  // A playlist whose items were left alone doesn't count as updated, even though it was renamed.
  // Its ID is still recorded below, so the link between the library playlist and Spotify is kept.
  EXPECT_EQ(outcome.result.playlistsUpdated, 1);
  EXPECT_EQ(outcome.result.updatedPlaylistIDs.at("lib-mixed"), "mixed");
  ASSERT_TRUE(outcome.result.refreshedSnapshot);
  const std::vector<PlatformPlaylistSnapshot>& read = outcome.result.refreshedSnapshot->playlists;
  ASSERT_EQ(read.size(), 2u);
  // Three entries give one song ID. The flag on the next line is what tells a reader of the
  // snapshot that the list isn't complete.
  EXPECT_EQ(read[0].trackNativeIDs, std::vector<std::string>{song});
  EXPECT_TRUE(read[0].holdsUnreadItems);
  EXPECT_EQ(read[1].trackNativeIDs, std::vector<std::string>{std::string(song_fixture::kSongs[1].spotifyID)});
}

// The two operations differ in their description: "lib-none" has no playlist in the library and
// gets the default text, while "lib-empty" has one whose summary is blank, and the blank is sent
// as it is.
TEST_F(SpotifyApplyTest, CreatesPlaylistsWithTheirFlagsAndDescription) {
  MusicLibrary library;
  library.tracks = {fixtureTrack(2)};
  library.playlists = {Playlist{.id = "lib-empty", .name = "Empty", .summary = ""}};
  PlatformSyncPlan plan = planFor();
  plan.playlistOps = {
      PlaylistSyncOp{.playlistID = "lib-none",
                     .name = "Shared",
                     .isPublic = true,
                     .isCollaborative = true,
                     .action = PlaylistSyncOp::Action::create,
                     .trackIDs = {library.tracks[0].id}},
      PlaylistSyncOp{.playlistID = "lib-empty", .name = "Empty", .action = PlaylistSyncOp::Action::create},
  };

  const PlatformApplyOutcome outcome = apply(plan, library);

  const std::vector<RecordedHttpRequest> creates = service_.http().requests("POST", "/v1/me/playlists");
  ASSERT_EQ(creates.size(), 2u);
  // The plan asks for public and collaborative at once, which Spotify doesn't allow, so public is
  // sent as false. Comparing parsed JSON ignores the order of the keys but fails on any extra one.
  EXPECT_EQ(
      boost::json::parse(creates[0].body),
      boost::json::parse(
          R"({"name":"Shared","description":"Synced by Mervane","public":false,"collaborative":true})"));
  EXPECT_EQ(boost::json::parse(creates[1].body).at("description"), "");
  EXPECT_EQ(outcome.result.playlistsCreated, 2);
  // The fake chooses the ID of the new playlist, so the test takes it from the outcome and then
  // checks that the account really has a playlist under it.
  const std::string newID = outcome.result.updatedPlaylistIDs.at("lib-none");
  ASSERT_TRUE(outcome.result.refreshedSnapshot);
  EXPECT_EQ(outcome.result.refreshedSnapshot->playlists.at(0).nativeID, newID);
  EXPECT_EQ(outcome.result.refreshedSnapshot->playlists.at(0).trackNativeIDs,
            std::vector<std::string>{"sp03"});
  // A playlist created without songs needs no request for its items.
  EXPECT_TRUE(
      service_.http()
          .requests("POST", "/v1/playlists/" + outcome.result.updatedPlaylistIDs.at("lib-empty") + "/tracks")
          .empty());
}

TEST_F(SpotifyApplyTest, CreationFallsBackToTheUserAddressButNotForAReplyWithoutAnID) {
  PlatformSyncPlan plan = planFor();
  plan.playlistOps = {
      PlaylistSyncOp{.playlistID = "l", .name = "X", .action = PlaylistSyncOp::Action::create}};

  // The refusal is queued for one request. The connector then tries the address that contains the
  // account ID, and the playlist is created there.
  service_.http().enqueue("POST", "/v1/me/playlists", FakeHttpResponse::json("{}", 403));
  const PlatformApplyOutcome outcome = apply(plan);
  EXPECT_EQ(service_.http().requests("POST", "/v1/users/user-1/playlists").size(), 1u);
  EXPECT_EQ(outcome.result.playlistsCreated, 1);

  // A status of 201 says the playlist was made, so trying the second address could create it
  // twice. A number or a blank in place of the ID is therefore an error and not a reason to fall
  // back.
  for (const char* reply : {R"({"id":42})", R"({"id":""})"}) {
    service_.http().enqueue("POST", "/v1/me/playlists", FakeHttpResponse::json(reply, 201));
    try {
      apply(plan);
      FAIL() << reply;
    } catch (const MervaneError& error) {
      EXPECT_EQ(error.message(), "Spotify did not return a playlist ID for “X”.");
    }
  }
  // Still the one request from the first run: neither of the two bad replies led to another.
  EXPECT_EQ(service_.http().requests("POST", "/v1/users/user-1/playlists").size(), 1u);
}

TEST_F(SpotifyApplyTest, PlaylistIdsTravelAsOnePathSegment) {
  // The slashes of the ID have to be encoded. Sent raw, "/v1/playlists/a/../b/followers" would
  // resolve to "/v1/playlists/b/followers" and reach a different playlist.
  service_.http().handle("DELETE", "/v1/playlists/a%2F..%2Fb/followers",
                         [](const RecordedHttpRequest&) { return FakeHttpResponse::json("{}"); });
  PlatformSyncPlan plan = planFor();
  plan.playlistOps = {PlaylistSyncOp{
      .playlistID = "a/../b", .existingNativeID = "a/../b", .action = PlaylistSyncOp::Action::remove}};
  apply(plan);
  EXPECT_EQ(writes(), std::vector<std::string>{"DELETE /v1/playlists/a%2F..%2Fb/followers"});

  // Encoding doesn't help here, because dots are left as they are and a segment of ".." means the
  // parent path. The ID has to be refused before a request is built.
  plan.playlistOps[0].existingNativeID = "..";
  try {
    apply(plan);
    FAIL() << "an unnamed segment was sent";
  } catch (const MervaneError& error) {
    EXPECT_EQ(error.message(), "Invalid Spotify identifier.");
  }
  EXPECT_EQ(writes().size(), 1u);
}

TEST_F(SpotifyApplyTest, StoppingDuringTheSavesKeepsTheEarlierSaves) {
  PlatformSyncPlan plan = planFor();
  for (int n = 1; n <= 120; ++n)
    plan.tracksToAddToLibrary.push_back(referencedTrack(n));
  std::stop_source source;
  // Calls the connector directly because the fixture's apply() only records updates, while this
  // test must act on one.
  EXPECT_THROW(connector_.apply(
                   plan, {}, settings_, matcher_, MatchCache{},
                   [&](const SyncProgressUpdate& update) {
                     // The first saving update comes after the first batch of 50. The stop is seen
                     // before the second batch, so one PUT was sent and its 50 songs stay liked.
                     if (update.phase == "Saving songs to Spotify") source.request_stop();
                   },
                   source.get_token()),
               CancellationError);
  EXPECT_EQ(service_.likedIDs().size(), 50u);
  EXPECT_EQ(service_.http().requests("PUT", "/v1/me/tracks").size(), 1u);
}

// A merge removes what its removal lists name. An overwrite pays no attention to those lists and
// removes songs only through its wipe flag together with the wipe list.
TEST_F(SpotifyApplyTest, MergeRemovalsAndOverwriteWipesUseTheirOwnLists) {
  for (int n = 1; n <= 3; ++n)
    service_.like(std::string(song_fixture::kSongs[n].spotifyID));
  const PlatformTrackSnapshot gone{.nativeID = std::string(song_fixture::kSongs[1].spotifyID)};
  const PlatformTrackSnapshot unliked{.nativeID = std::string(song_fixture::kSongs[2].spotifyID)};

  PlatformSyncPlan merge = planFor();
  merge.tracksToRemoveFromLibrary = {gone, unliked};
  // This song is in both lists, and both mean taking it off the same list of liked songs. It is
  // counted once, as a removal, so the number of unfavourited songs stays 0.
  merge.tracksToUnfavorite = {unliked};
  const PlatformApplyOutcome merged = apply(merge);
  EXPECT_EQ(merged.result.removedFromLibrary, 2);
  EXPECT_EQ(merged.result.unfavorited, 0);
  EXPECT_EQ(service_.likedIDs(), std::vector<std::string>{std::string(song_fixture::kSongs[3].spotifyID)});

  PlatformSyncPlan overwrite = planFor();
  overwrite.mode = PlatformSyncMode::overwrite;
  overwrite.tracksToRemoveFromLibrary = {gone};
  // The merge above has already written, so the check compares against the count taken here and
  // not against zero.
  const std::size_t before = writes().size();
  apply(overwrite);
  EXPECT_EQ(writes().size(), before);

  overwrite.wipeTracks = true;
  overwrite.wipeTrackNativeIDs = {std::string(song_fixture::kSongs[3].spotifyID)};
  const PlatformApplyOutcome wiped = apply(overwrite);
  EXPECT_EQ(wiped.result.wipedTracks, 1);
  EXPECT_TRUE(service_.likedIDs().empty());
}

TEST_F(SpotifyApplyTest, AReadThatFailsAfterAWriteSaysTheEarlierChangesStand) {
  service_.addPlaylist({.id = "pl", .name = "Old", .ownerID = ""});
  service_.addPlaylist({.id = "gone", .name = "Gone", .ownerID = ""});
  // Both addresses have to fail, since the reader turns to "/items" when "/tracks" doesn't answer
  // and would otherwise succeed.
  for (const char* path : {"/v1/playlists/pl/tracks", "/v1/playlists/pl/items"})
    service_.breakPage(path, 0, FakeSpotifyService::PageFault::serverError);
  MusicLibrary library;
  library.tracks = {referencedTrack(1)};
  // A replacement reads the playlist's present items before it writes. That read is the one made
  // to fail, and it can come after other steps of the plan have already changed the account.
  const PlaylistSyncOp replace{.playlistID = "lp",
                               .name = "Road",
                               .existingNativeID = "pl",
                               .action = PlaylistSyncOp::Action::replaceTracks,
                               .trackIDs = {"t1"}};
  // Turns a run into its error text so that the three plans can be compared. Exceptions of other
  // types pass through and fail the test.
  const auto failureOf = [&](const PlatformSyncPlan& plan) {
    try {
      apply(plan, library);
    } catch (const MervaneError& error) {
      return error.message();
    }
    return std::string("(no error)");
  };

  // Nothing was written before the read: its own message is true.
  PlatformSyncPlan unwritten = planFor();
  unwritten.playlistOps = {replace};
  const std::string reading = failureOf(unwritten);
  const std::string retry = ". Nothing was changed; try again.";
  ASSERT_TRUE(reading.starts_with("Spotify could not be read completely: the songs of playlist “Road”: ") &&
              reading.ends_with(retry))
      << reading;
  EXPECT_TRUE(writes().empty());
  // Cutting off the closing sentence leaves the part that names the list and the cause. The runs
  // below must give the same text with a different ending.
  const std::string failed = reading.substr(0, reading.size() - retry.size());

  // After the favourites were saved, or an earlier playlist deleted, the message names the read that failed
  // and says what was written stands.
  PlatformSyncPlan saving = planFor();
  saving.tracksToAddToLibrary = {library.tracks[0]};
  saving.playlistOps = {replace};
  PlatformSyncPlan deleting = planFor();
  deleting.playlistOps = {PlaylistSyncOp{.playlistID = "lg",
                                         .name = "Gone",
                                         .existingNativeID = "gone",
                                         .action = PlaylistSyncOp::Action::remove},
                          replace};
  // Both plans run against the same account, so their effects add up: the first leaves "c1" liked,
  // and the second leaves "pl" as the one remaining playlist.
  for (const PlatformSyncPlan& plan : {saving, deleting}) {
    EXPECT_EQ(
        failureOf(plan),
        failed + ". Changes made before this failure stand; see the report, or roll back from a backup.");
  }
  EXPECT_EQ(service_.likedIDs(), std::vector<std::string>{"c1"});
  ASSERT_EQ(service_.playlists().size(), 1u);
  EXPECT_EQ(service_.playlists()[0].id, "pl");
}

}  // namespace MERVANE_TEST_FILE_ID
