/*
 * Runs QobuzConnector::apply through a real HTTP client against a fake Qobuz service and checks
 * what reaches the service and what comes back. A test builds a plan with qobuzPlan and op, runs
 * it with the fixture's apply, then compares the recorded requests, the favourites and playlists
 * the fake now holds, the returned outcome and the progress updates. The fake keeps its requests
 * and contents for a whole test, so tests that apply several plans work with running totals or
 * differences, while the progress list covers the latest run alone. Scripted replies, queued
 * before a run, produce the failures the fake would not give by itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "core/connectors/qobuz/qobuz_connector.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_qobuz_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/song_fixture.h"
#include "tests/support/long_titled_songs.h"

using namespace mervane;
using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

namespace MERVANE_TEST_FILE_ID {

// The connector's clock returns this fixed date, so a run does not depend on the day it is
// executed.
const Date kNow = Date{sys_days{2030y / January / 1}};

// Turns the result of a call into one string, so that success and failure can sit in the same
// table of expected messages. A std::exception of another kind gets the prefix "other error: " and
// so cannot pass for the MervaneError text a test expects.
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

// The decimal text of a fixture song's numeric id, which is the form both
// PlatformTrackRef::nativeID and the "track_ids" item use; the fake's own lists hold the number.
std::string qobuzID(std::size_t index) {
  return std::to_string(FakeQobuzService::fixtureID(index));
}

// The connector, with credentials, against a FakeQobuzService; the limiter never sleeps.
class QobuzApplyTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so the connector already exists when the
  // credentials are stored. The tests therefore depend on it reading the keychain when it is used,
  // not when it is built.
  QobuzApplyTest() {
    keychain_.set(R"({"appID":"qobuz-app","userAuthToken":"qobuz-token"})", QobuzConnector::kKeychainAccount);
  }

  // The library song of fixture song `index`; with its Qobuz reference when `referenced`.
  static Track song(std::size_t index, bool referenced = false) {
    // at() throws for an index beyond the fixture songs, so a wrong index fails the test instead
    // of reading past the end.
    const song_fixture::FixtureSong& fixture = song_fixture::kSongs.at(index);
    // The id is "lib-" plus the index, so song(2) is "lib-2"; playlist operations name their songs
    // by these ids.
    Track track{.id = "lib-" + std::to_string(index),
                .title = std::string(fixture.title),
                .artist = std::string(fixture.artist),
                .album = std::string(fixture.album),
                .durationMs = fixture.durationMs};
    // Without the reference the connector has to find the song through a catalogue search; with it
    // the Qobuz id is known beforehand.
    if (referenced) {
      track.platformRefs.insert_or_assign(
          MusicPlatform::qobuz,
          PlatformTrackRef{.platform = MusicPlatform::qobuz, .nativeID = qobuzID(index)});
    }
    return track;
  }

  // Starts each run with an empty progress list and an empty match cache, so a match found in one
  // run is not handed to the next. Playlist operations name songs by library id, so a test that
  // wants songs in a playlist must pass a library holding them.
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library = {}) {
    progress_.clear();
    return connector_.apply(plan, library, settings_, matcher_, MatchCache{},
                            [this](const SyncProgressUpdate& update) { progress_.push_back(update); }, {});
  }

  // `count` catalogue songs under nine-digit ids, as the service's own ids run, and their library copies,
  // each with its Qobuz reference.
  std::vector<Track> catalogueSongs(std::size_t count) {
    std::vector<Track> songs;
    // Ids count up from 100,000,000 and titles end in the same index, so song i is "long-i" here
    // and 100,000,000 + i on the service. Ascending ids make a lost, repeated or reordered one
    // show up when lists are compared.
    for (std::size_t i = 0; i < count; ++i) {
      const std::int64_t id = 100'000'000 + static_cast<std::int64_t>(i);
      const std::string title = "Long Song " + std::to_string(i);
      // The catalogue entry and the library song below must agree on id and title, since the fake
      // refuses ids its catalogue does not hold.
      service_.addToCatalog(boost::json::object{
          {"id", id}, {"title", title}, {"performer", boost::json::object{{"name", "Many"}}}});
      Track track{.id = "long-" + std::to_string(i), .title = title, .artist = "Many"};
      track.platformRefs.insert_or_assign(
          MusicPlatform::qobuz,
          PlatformTrackRef{.platform = MusicPlatform::qobuz, .nativeID = std::to_string(id)});
      songs.push_back(std::move(track));
    }
    return songs;
  }

  // "METHOD endpoint" of every request other than a read.
  std::vector<std::string> writes() const {
    std::vector<std::string> seen;
    for (const RecordedHttpRequest& request : service_.http().requests()) {
      // The 14 characters cut off are "/api.json/0.2/", so "/api.json/0.2/playlist/create" is
      // listed as "POST playlist/create". A shorter path would make substr throw if it had fewer
      // than 14 characters.
      if (request.method != "GET") seen.push_back(request.method + " " + request.path.substr(14));
    }
    return seen;
  }

  // Declaration order matters here: the connector's initialiser calls service_.baseURL() and takes
  // keychain_, so both must be declared before it. They are also destroyed after it.
  FakeQobuzService service_;
  KeychainStore keychain_{"test-service", std::make_shared<InMemoryKeychainBackend>()};
  // The HTTP client is a real one pointed at the fake's address, so encoding, headers and request
  // lines are tested as they are sent. The limiter's clock stands at zero and its wait callback
  // returns true at once, which keeps tests with many batches fast.
  QobuzConnector connector_{keychain_,
                            QobuzConnector::Environment{
                                .apiBaseURL = service_.baseURL(),
                                .httpClient = std::make_shared<CurlHttpClient>(),
                                .clock = [] { return kNow; },
                                .rateLimiter = std::make_shared<RequestRateLimiter>(
                                    QobuzConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
                                    [](std::uint64_t, std::stop_token) { return true; }),
                            }};
  PlatformSettings settings_;
  TrackMatcher matcher_{2000};
  std::vector<SyncProgressUpdate> progress_;
};

// A plan with nothing to do; tests fill in the parts they need, and whatever they leave alone
// keeps its default.
PlatformSyncPlan qobuzPlan() {
  PlatformSyncPlan plan;
  plan.platform = MusicPlatform::qobuz;
  return plan;
}

// The playlist id is "pl-" plus the name, and that is the key under which the outcome's
// updatedPlaylistIDs reports the Qobuz id. Leaving `existing` out means the playlist has no Qobuz
// copy yet; a replaceTracks operation without it leads to a create request.
PlaylistSyncOp op(PlaylistSyncOp::Action action, std::string name, std::vector<std::string> trackIDs = {},
                  std::optional<std::string> existing = std::nullopt) {
  return PlaylistSyncOp{.playlistID = "pl-" + name,
                        .name = name,
                        .existingNativeID = std::move(existing),
                        .action = action,
                        .trackIDs = std::move(trackIDs)};
}

// Library ids, in order, as a playlist operation's trackIDs expects them.
std::vector<std::string> idsOf(const std::vector<Track>& songs) {
  std::vector<std::string> ids;
  for (const Track& song : songs)
    ids.push_back(song.id);
  return ids;
}

// Qobuz ids in the same order as the songs. Each song must carry a Qobuz reference, because at()
// throws for one that does not.
std::vector<std::string> nativeIDsOf(const std::vector<Track>& songs) {
  std::vector<std::string> ids;
  for (const Track& song : songs)
    ids.push_back(song.platformRefs.at(MusicPlatform::qobuz).nativeID);
  return ids;
}

// Converts ids to the numeric form the fake keeps its favourites and playlists in. stoll throws on
// text that does not start with a number, so this suits catalogue ids and not the made-up wide
// ones.
std::vector<std::int64_t> numbersOf(const std::vector<std::string>& ids) {
  std::vector<std::int64_t> numbers;
  for (const std::string& id : ids)
    numbers.push_back(std::stoll(id));
  return numbers;
}

// The ids a request's "track_ids" carries, in order.
std::vector<std::string> sentIDs(const RecordedHttpRequest& request) {
  std::vector<std::string> ids;
  // A missing item is treated as empty text, and the loop then still runs once and yields a single
  // empty id. A request without ids thus shows up as a difference instead of vanishing from the
  // comparison.
  const std::string joined = request.queryValue("track_ids").value_or("");
  for (std::size_t start = 0; start <= joined.size();) {
    // find gives npos after the last comma, and min turns that into the end of the text. For
    // "12,7" the first pass takes 0 to 2 and moves start to 3, the second takes 3 to 4 and moves
    // it to 5, which ends the loop. A trailing comma would yield one more, empty id.
    const std::size_t end = std::min(joined.find(',', start), joined.size());
    ids.push_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

// Every request is at most 200 ids and a request line under 8 KB; the ids of all of them together, in
// order, per "playlist_id" (none for the favourites).
std::map<std::string, std::vector<std::string>> batchedIDs(const std::vector<RecordedHttpRequest>& requests) {
  std::map<std::string, std::vector<std::string>> sent;
  for (const RecordedHttpRequest& request : requests) {
    // The limits are checked with EXPECT, so an oversized request is reported and the ids are
    // still gathered for the caller's comparison.
    EXPECT_LT(FakeQobuzService::requestLine(request).size(), 8192u);
    const std::vector<std::string> ids = sentIDs(request);
    EXPECT_LE(ids.size(), 200u);
    // Requests without a playlist id gather under the empty key. Ids are appended in the order the
    // requests were recorded, so comparing with the full list proves that none was lost, sent
    // twice or moved between batches.
    std::vector<std::string>& all = sent[request.queryValue("playlist_id").value_or("")];
    all.insert(all.end(), ids.begin(), ids.end());
  }
  return sent;
}

// `part` written `times` times over.
std::string repeated(std::string_view part, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i)
    text += part;
  return text;
}

// Even with nothing to write, the run ends by reading the account back, which takes three requests
// here. The single progress update says 1 of 1, not 0 of 0.
TEST_F(QobuzApplyTest, AnEmptyPlanOnlyReadsTheAccountBack) {
  const PlatformApplyOutcome outcome = apply(qobuzPlan());
  EXPECT_THAT(writes(), IsEmpty());
  EXPECT_EQ(service_.http().requests().size(), 3u);
  EXPECT_THAT(progress_, ElementsAre(SyncProgressUpdate(MusicPlatform::qobuz, "Completed",
                                                        "Qobuz sync complete", 1, 1)));
  // The expected value borrows the snapshot from the result itself, so this comparison checks that
  // every other field kept its default. The snapshot is checked separately below.
  EXPECT_EQ(outcome.result, (PlatformSyncExecutionResult{
                                .platform = MusicPlatform::qobuz,
                                .refreshedSnapshot = outcome.result.refreshedSnapshot,
                            }));
  ASSERT_TRUE(outcome.result.refreshedSnapshot);
  EXPECT_EQ(outcome.result.refreshedSnapshot->accountID, "12345");
  EXPECT_EQ(outcome.updatedCache, MatchCache{});
}

// Covers the three ways a song can go: known by its reference, found by search, and not found.
// Song 1 is both added and favourited, yet its id is sent once.
TEST_F(QobuzApplyTest, FavouritesTheCoreSongsInOneRequest) {
  PlatformSyncPlan plan = qobuzPlan();
  Track unmatched{.id = "nowhere", .title = " Not Listed ", .artist = "", .album = " As Is "};
  plan.tracksToAddToLibrary = {song(0, true), song(1), unmatched};
  plan.tracksToFavorite = {song(1), song(2, true)};
  const PlatformApplyOutcome outcome = apply(plan);

  EXPECT_THAT(writes(), ElementsAre("POST favorite/create"));
  EXPECT_THAT(service_.requests("POST", "favorite/create").at(0).queryItems(),
              ElementsAre(Pair("track_ids", qobuzID(0) + "," + qobuzID(1) + "," + qobuzID(2))));
  // The check above reads the decoded items; this one reads the raw query, where the commas
  // between ids must stay as they are and not be percent-encoded.
  EXPECT_EQ(service_.requests("POST", "favorite/create").at(0).query,
            "track_ids=" + qobuzID(0) + "," + qobuzID(1) + "," + qobuzID(2));
  EXPECT_THAT(service_.favoriteIDs(),
              ElementsAre(FakeQobuzService::fixtureID(0), FakeQobuzService::fixtureID(1),
                          FakeQobuzService::fixtureID(2)));
  // Songs 0, 1 and 2 were sent, which gives 3 added, and two of them were asked for as favourites,
  // which gives 2. The song without a match counts in neither.
  EXPECT_EQ(outcome.result.addedToLibrary, 3);
  EXPECT_EQ(outcome.result.favorited, 2);
  EXPECT_EQ(outcome.result.matchedTracks, 3);
  EXPECT_EQ(outcome.result.updatedRefs.at("lib-1").nativeID, qobuzID(1));
  // The report trims the title and puts "Unknown Artist" in place of an empty artist, while the
  // album keeps its spaces.
  EXPECT_THAT(outcome.result.unmatched,
              ElementsAre(UnmatchedTrackReport{.platform = MusicPlatform::qobuz,
                                               .trackID = "nowhere",
                                               .title = "Not Listed",
                                               .artist = "Unknown Artist",
                                               .album = " As Is ",
                                               .reason = "No confident Qobuz catalog match"}));
  EXPECT_EQ(outcome.result.refreshedSnapshot->tracks.size(), 3u);
  // Five songs are requested but song 1 appears twice, so there are four matching steps and the
  // closing update. The total of 5 counts the requests instead: three additions and two
  // favourites.
  ASSERT_EQ(progress_.size(), 5u);
  EXPECT_EQ(progress_[0], SyncProgressUpdate(MusicPlatform::qobuz, "Matching songs on Qobuz",
                                             "Lena Brook - Amber Harbor", 1, 5));
  EXPECT_EQ(progress_[2].detail, "Unknown Artist - Not Listed");
  EXPECT_EQ(progress_[4], SyncProgressUpdate(MusicPlatform::qobuz, "Completed", "Qobuz sync complete", 5, 5));
}

TEST_F(QobuzApplyTest, RequestsWhoseFailureEndsTheRun) {
  // The endpoint whose next reply is replaced, that reply, and the error text the run must end
  // with.
  struct Case {
    std::string endpoint;
    FakeHttpResponse reply;
    std::string message;
  };
  // Two kinds of failure end a run: an HTTP error from a favourites or create request, and a
  // successful create whose reply gives no usable id. An absent id, a fractional one such as 1.5
  // and a body that is not JSON all lead to the same message.
  for (const Case& c : {
           Case{"favorite/create", FakeHttpResponse::json("{}", 500), "Qobuz API error (HTTP 500)."},
           Case{"playlist/create", FakeHttpResponse::json("{}", 503), "Qobuz API error (HTTP 503)."},
           Case{"playlist/create", FakeHttpResponse::json(R"({"name":"Mix"})"),
                "Qobuz did not return a playlist ID for “Mix”."},
           Case{"playlist/create", FakeHttpResponse::json(R"({"id":1.5})"),
                "Qobuz did not return a playlist ID for “Mix”."},
           Case{"playlist/create", FakeHttpResponse{.status = 200, .headers = {}, .body = "created"},
                "Qobuz did not return a playlist ID for “Mix”."},
       }) {
    PlatformSyncPlan plan = qobuzPlan();
    plan.tracksToAddToLibrary = {song(0, true)};
    plan.playlistOps = {op(PlaylistSyncOp::Action::create, "Mix")};
    // The reply is queued for one endpoint. In the playlist cases the favourites request before it
    // is answered by the fake as usual, so the run gets as far as the create.
    service_.http().enqueue("POST", std::string(FakeQobuzService::kRoot) + c.endpoint, c.reply);
    EXPECT_EQ(messageOf([&] { apply(plan); }), c.message) << c.endpoint;
  }
}

// Three operations cover the ways a playlist is written: a create, an update of an existing
// playlist, and a replace with no Qobuz id, which becomes a create.
TEST_F(QobuzApplyTest, PlaylistRequestsCarryTheirItemsAndTheNewID) {
  // The scripted reply serves the first create, "Mix"; the second, "Flags", is handled by the fake
  // itself.
  service_.http().enqueue("POST", "/api.json/0.2/playlist/create", FakeHttpResponse::json(R"({"id":123})"));
  const std::int64_t kept = service_.addPlaylist({.name = "Old"});
  PlatformSyncPlan plan = qobuzPlan();
  // "lib-0" is listed twice and must be sent twice, since a playlist may repeat a song. "missing"
  // is not in the library and is left out of the request.
  PlaylistSyncOp create = op(PlaylistSyncOp::Action::create, "Mix", {"lib-0", "lib-1", "lib-0", "missing"});
  create.summary = "";
  PlaylistSyncOp update = op(PlaylistSyncOp::Action::replaceTracks, "Old", {}, std::to_string(kept));
  update.summary = "s";
  PlaylistSyncOp flagged = op(PlaylistSyncOp::Action::replaceTracks, "Flags");
  flagged.isPublic = true;
  plan.playlistOps = {create, update, flagged};
  const MusicLibrary library{.tracks = {song(0, true), song(1, true)}};
  const PlatformApplyOutcome outcome = apply(plan, library);

  EXPECT_THAT(writes(), ElementsAre("POST playlist/create", "POST playlist/addTracks", "POST playlist/update",
                                    "POST playlist/create"));
  // Creates and updates carry their items in a form body, nothing in the query.
  const std::vector<RecordedHttpRequest> creates = service_.requests("POST", "playlist/create");
  const RecordedHttpRequest updated = service_.requests("POST", "playlist/update").at(0);
  for (const RecordedHttpRequest& request : {creates.at(0), creates.at(1), updated}) {
    EXPECT_EQ(request.query, "");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.header("X-User-Auth-Token"), "qobuz-token");
  }
  // An empty summary here and an absent one in the next check both give an empty description.
  EXPECT_THAT(creates.at(0).formFields(),
              ElementsAre(Pair("name", "Mix"), Pair("description", ""), Pair("is_public", "false"),
                          Pair("is_collaborative", "false")));
  EXPECT_THAT(creates.at(1).formFields(),
              ElementsAre(Pair("name", "Flags"), Pair("description", ""), Pair("is_public", "true"),
                          Pair("is_collaborative", "false")));
  EXPECT_THAT(service_.requests("POST", "playlist/addTracks").at(0).queryItems(),
              ElementsAre(Pair("playlist_id", "123"),
                          Pair("track_ids", qobuzID(0) + "," + qobuzID(1) + "," + qobuzID(0))));
  // The update names no visibility, since the operation sets none, whereas both creates state
  // theirs.
  EXPECT_THAT(updated.formFields(), ElementsAre(Pair("playlist_id", std::to_string(kept)),
                                                Pair("name", "Old"), Pair("description", "s")));
  EXPECT_EQ(outcome.result.updatedPlaylistIDs.at("pl-Mix"), "123");
  EXPECT_EQ(outcome.result.updatedPlaylistIDs.at("pl-Old"), std::to_string(kept));
  // "Flags" counts as created although its action is replaceTracks: the count follows the request
  // that was made.
  EXPECT_EQ(outcome.result.playlistsCreated, 2);
  EXPECT_EQ(outcome.result.playlistsUpdated, 1);
  // The scripted create made nothing on the fake, so its append was refused and reported.
  EXPECT_THAT(outcome.result.warnings, ElementsAre("Songs could not be added to 1 Qobuz playlist(s)."));

  // Two songs matched in the run, three playlist steps after them; the total counts only the operations.
  ASSERT_EQ(progress_.size(), 6u);
  // The two matching steps come first, so "Mix" is the third update and already reads 3 of 3.
  EXPECT_EQ(progress_[2], SyncProgressUpdate(MusicPlatform::qobuz, "Syncing Qobuz playlists", "Mix", 3, 3));
  EXPECT_EQ(progress_[5], SyncProgressUpdate(MusicPlatform::qobuz, "Completed", "Qobuz sync complete", 3, 3));
}

// A description of some 1,300 characters outside ASCII is over 10,000 bytes once percent-encoded: no request
// line could carry it past the front servers. Created and renamed playlists keep their names and
// descriptions whole, and the playlists after them still reach the service.
TEST_F(QobuzApplyTest, LongNamesAndDescriptionsReachTheServiceWhole) {
  // Six characters, 16 bytes, repeated 220 times give 1,320 characters. Percent-encoding turns
  // each three-byte character into nine, so the five in a piece take 45 and the whole is over
  // 10,000.
  const std::string description = repeated("夜の音楽と ", 220);
  const std::string longName = repeated("長い名前 ", 300);
  // The existing playlist has a different name and description, so the check below proves that
  // both were replaced. It holds no songs, so "lib-2" is what its operation adds.
  const std::int64_t old = service_.addPlaylist({.name = "Old", .description = "short"});
  PlatformSyncPlan plan = qobuzPlan();
  PlaylistSyncOp created = op(PlaylistSyncOp::Action::create, "Night Drive", {"lib-0"});
  created.summary = description;
  PlaylistSyncOp named = op(PlaylistSyncOp::Action::create, longName, {"lib-1"});
  named.summary = description;
  PlaylistSyncOp renamed =
      op(PlaylistSyncOp::Action::replaceTracks, "Renamed", {"lib-2"}, std::to_string(old));
  renamed.summary = description;
  renamed.isPublic = true;
  plan.playlistOps = {created, named, renamed, op(PlaylistSyncOp::Action::create, "Later", {"lib-3"})};
  const PlatformApplyOutcome outcome =
      apply(plan, MusicLibrary{.tracks = {song(0, true), song(1, true), song(2, true), song(3, true)}});

  EXPECT_THAT(outcome.result.warnings, IsEmpty());
  EXPECT_EQ(outcome.result.playlistsCreated, 3);
  EXPECT_EQ(outcome.result.playlistsUpdated, 1);
  using Held = std::tuple<std::string, std::string, bool, std::vector<std::int64_t>>;
  // Whole tuples are compared, so a shortened text, a wrong visibility or a song in the wrong
  // playlist fails the test. The renamed playlist comes first because it existed before the run.
  std::vector<Held> held;
  for (const FakeQobuzPlaylist& playlist : service_.playlists())
    held.emplace_back(playlist.name, playlist.description, playlist.isPublic, playlist.trackIDs);
  EXPECT_THAT(held, ElementsAre(Held{"Renamed", description, true, {FakeQobuzService::fixtureID(2)}},
                                Held{"Night Drive", description, false, {FakeQobuzService::fixtureID(0)}},
                                Held{longName, description, false, {FakeQobuzService::fixtureID(1)}},
                                Held{"Later", "", false, {FakeQobuzService::fixtureID(3)}}));
  for (const RecordedHttpRequest& request : service_.http().requests())
    EXPECT_LT(FakeQobuzService::requestLine(request).size(), 8000u) << request.path;
}

// A search sends the start of a title too long for a request line: the song with 9,000 characters of guests
// in its title finds its catalogue copy, the one with 1,000 CJK characters is reported unmatched, and the
// run goes on to make the playlist. The manual match picker's free text is cut the same way.
TEST_F(QobuzApplyTest, SongsWithTitlesTooLongForARequestLineAreSearchedAndMatchedOrReported) {
  // The songs appear in a playlist operation alone, not among the tracks to add; that is enough
  // for the run to match them.
  PlatformSyncPlan plan = qobuzPlan();
  plan.playlistOps = {op(PlaylistSyncOp::Action::create, "Long Titles", {"guests", "night"})};
  const PlatformApplyOutcome outcome =
      apply(plan, MusicLibrary{.tracks = {test::guestsSong(), test::nightSong()}});

  EXPECT_EQ(outcome.result.matchedTracks, 1);
  EXPECT_EQ(outcome.result.updatedRefs.at("guests").nativeID, qobuzID(0));
  ASSERT_EQ(outcome.result.unmatched.size(), 1u);
  EXPECT_EQ(outcome.result.unmatched[0].trackID, "night");
  ASSERT_EQ(service_.playlists().size(), 1u);
  EXPECT_THAT(service_.playlists()[0].trackIDs, ElementsAre(FakeQobuzService::fixtureID(0)));
  // One search per song: neither the cut title nor the failed match leads to a second request.
  EXPECT_EQ(service_.requests("GET", "track/search").size(), 2u);

  const std::vector<PlatformTrackSnapshot> picked =
      connector_.searchCandidates(test::guestsSong().title, 12, settings_, {});
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].nativeID, qobuzID(0));
  // Free text that finds nothing gives an empty list, not an error.
  EXPECT_TRUE(connector_.searchCandidates(test::nightSong().title, 12, settings_, {}).empty());
  for (const RecordedHttpRequest& request : service_.http().requests())
    EXPECT_LT(request.requestLine().size(), 4096u) << request.path;
}

TEST_F(QobuzApplyTest, FailedPlaylistWritesAreReportedAndNotCounted) {
  // The only one of these playlists that exists on the service, so the only removal that can
  // succeed.
  const std::int64_t gone = service_.addPlaylist({.name = "Gone"});
  PlatformSyncPlan plan = qobuzPlan();
  plan.playlistOps = {
      op(PlaylistSyncOp::Action::remove, "Gone", {}, std::to_string(gone)),
      op(PlaylistSyncOp::Action::remove, "Unknown", {}, "999"),
      op(PlaylistSyncOp::Action::remove, "Dot", {}, ".."),
      op(PlaylistSyncOp::Action::remove, "Local only"),
      op(PlaylistSyncOp::Action::replaceTracks, "Missing", {"lib-0"}, "998"),
  };
  const PlatformApplyOutcome outcome = apply(plan, MusicLibrary{.tracks = {song(0, true)}});

  // Four removals give one success and two failures. "Local only" has no Qobuz id, so there is
  // nothing to delete and nothing to report.
  EXPECT_EQ(outcome.result.playlistsDeleted, 1);
  EXPECT_EQ(outcome.result.playlistsUpdated, 0);
  EXPECT_THAT(outcome.result.warnings,
              ElementsAre("2 Qobuz playlist deletion(s) failed.", "1 Qobuz playlist update(s) failed.",
                          "Songs could not be added to 1 Qobuz playlist(s)."));
  // Four removals lead to two requests: an id such as ".." is counted as failed without being
  // sent, and a playlist with no id needs no request.
  EXPECT_EQ(service_.requests("POST", "playlist/delete").size(), 2u);
  EXPECT_THAT(service_.playlists(), IsEmpty());
  // The failed update still reports the id it was aimed at, and the refused append adds a warning
  // of its own.
  EXPECT_EQ(outcome.result.updatedPlaylistIDs.at("pl-Missing"), "998");
  // Failed operations still report progress: one update per operation, plus one for matching
  // "lib-0" and the closing one.
  EXPECT_EQ(progress_.size(), plan.playlistOps.size() + 2);
}

TEST_F(QobuzApplyTest, WritesOnlyIntoTheReviewedAccount) {
  // `expected` is the plan's account id, `user` the body the service answers for the signed-in
  // user, and `looksUp` tells whether the account is fetched before the first write.
  struct Case {
    std::string expected;
    std::string user;
    std::string message;
    bool looksUp;
  };
  const std::string mismatch =
      "Connected Qobuz account (Test User) does not match the reviewed plan/backup account. Re-review the "
      "plan "
      "first.";
  // A different id stops the run and the same id lets it pass. "qobuz-user" and an empty id name
  // no account to compare with, so nothing is fetched beforehand. In the last case the reply
  // carries no id, and the run goes on.
  for (const Case& c : {
           Case{"other", R"({"id":12345,"display_name":"Test User"})", mismatch, true},
           Case{"12345", R"({"id":12345,"display_name":"Test User"})", "no error", true},
           Case{"qobuz-user", R"({"id":12345,"display_name":"Test User"})", "no error", false},
           Case{"", R"({"id":12345,"display_name":"Test User"})", "no error", false},
           Case{"other", R"({"display_name":"Test User"})", "no error", true},
       }) {
    service_.setUser(c.user);
    // The fake keeps its requests across cases, so the counts are taken before each run and the
    // checks look at the difference.
    const std::size_t lookups = service_.requests("GET", "user/get").size();
    const std::size_t writesBefore = writes().size();
    PlatformSyncPlan plan = qobuzPlan();
    plan.expectedAccountID = c.expected;
    plan.tracksToAddToLibrary = {song(0, true)};
    EXPECT_EQ(messageOf([&] { apply(plan); }), c.message) << c.expected;
    // A passing case sends one favourites request even though an earlier case already favourited
    // the song. The mismatch must end the run before that request.
    EXPECT_EQ(writes().size(), writesBefore + (c.message == "no error" ? 1 : 0)) << c.expected;
    // A lookup before the writes, then the closing read's own.
    EXPECT_EQ(service_.requests("GET", "user/get").size(),
              lookups + (c.looksUp ? 1 : 0) + (c.message == "no error" ? 1 : 0))
        << c.expected;
  }

  // An account lookup that fails, unlike one whose reply has no id, ends the run, and it does so
  // before anything is written.
  service_.http().enqueue("GET", "/api.json/0.2/user/get", FakeHttpResponse::json("{}", 500));
  PlatformSyncPlan plan = qobuzPlan();
  plan.expectedAccountID = "12345";
  plan.tracksToAddToLibrary = {song(0, true)};
  const std::size_t writesBefore = writes().size();
  EXPECT_EQ(messageOf([&] { apply(plan); }), "Qobuz API error (HTTP 500).");
  EXPECT_EQ(writes().size(), writesBefore);
}

// Removals that the connector does not perform on Qobuz become warnings, one for each kind with
// its own count: 3 songs to wipe, 1 to remove and 2 to unfavourite. No write is sent and the wipe
// count stays at zero.
TEST_F(QobuzApplyTest, WorkQobuzIsNotAskedToDoIsReported) {
  PlatformSyncPlan plan = qobuzPlan();
  plan.mode = PlatformSyncMode::overwrite;
  plan.wipeTracks = true;
  plan.wipeTrackNativeIDs = {"1", "2", "3"};
  plan.tracksToRemoveFromLibrary = {PlatformTrackSnapshot{.nativeID = "4"}};
  plan.tracksToUnfavorite = {PlatformTrackSnapshot{.nativeID = "5"}, PlatformTrackSnapshot{.nativeID = "6"}};
  const PlatformApplyOutcome outcome = apply(plan);
  EXPECT_THAT(
      outcome.result.warnings,
      ElementsAre("Mervane cannot remove songs on Qobuz: 3 song(s) of the wipe were left in place.",
                  "Mervane cannot remove songs on Qobuz: 1 song(s) to remove were left in place.",
                  "Mervane cannot remove favorites on Qobuz: 2 song(s) to unfavorite are still favorites."));
  EXPECT_EQ(outcome.result.wipedTracks, 0);
  EXPECT_THAT(writes(), IsEmpty());
}

TEST_F(QobuzApplyTest, AReplaceAppendsOnlyWhatThePlaylistLacks) {
  // The playlist starts with songs 0 and 1 while the plan lists 1, 2 and 2. Song 1 is already
  // there, both copies of song 2 are missing, and song 0 is no longer wanted but stays, hence the
  // warning.
  const std::int64_t id = service_.addPlaylist(
      {.name = "Road", .trackIDs = {FakeQobuzService::fixtureID(0), FakeQobuzService::fixtureID(1)}});
  PlatformSyncPlan plan = qobuzPlan();
  plan.playlistOps = {
      op(PlaylistSyncOp::Action::replaceTracks, "Road", {"lib-1", "lib-2", "lib-2"}, std::to_string(id))};
  const MusicLibrary library{.tracks = {song(0, true), song(1, true), song(2, true)}};

  const PlatformApplyOutcome first = apply(plan, library);
  EXPECT_THAT(
      service_.requests("POST", "playlist/addTracks").at(0).queryItems(),
      ElementsAre(Pair("playlist_id", std::to_string(id)), Pair("track_ids", qobuzID(2) + "," + qobuzID(2))));
  EXPECT_THAT(first.result.warnings, ElementsAre("Mervane cannot remove playlist songs on Qobuz: 1 replaced "
                                                 "playlist(s) kept songs the plan no longer lists."));
  EXPECT_THAT(service_.playlists().at(0).trackIDs,
              ElementsAre(FakeQobuzService::fixtureID(0), FakeQobuzService::fixtureID(1),
                          FakeQobuzService::fixtureID(2), FakeQobuzService::fixtureID(2)));

  // Running the same plan again appends nothing, because the playlist now holds 0, 1, 2 and 2. The
  // request count stays at 1.
  apply(plan, library);
  EXPECT_EQ(service_.requests("POST", "playlist/addTracks").size(), 1u);
  EXPECT_EQ(service_.playlists().at(0).trackIDs.size(), 4u);

  // A second replace of the same playlist in one plan sees what the first appended.
  PlatformSyncPlan twice = plan;
  // The song is added before the operation is copied, so both operations list it. The first
  // appends it and the second must find it there: one more request in total and five songs, not
  // six.
  twice.playlistOps.at(0).trackIDs.push_back("lib-3");
  twice.playlistOps.push_back(twice.playlistOps.at(0));
  MusicLibrary more = library;
  more.tracks.push_back(song(3, true));
  apply(twice, more);
  EXPECT_EQ(service_.requests("POST", "playlist/addTracks").size(), 2u);
  EXPECT_EQ(service_.playlists().at(0).trackIDs.size(), 5u);

  // Without knowing what the playlist holds nothing is appended, and the run says so.
  service_.http().enqueue("GET", FakeQobuzService::path("playlist/get"), FakeHttpResponse::json("{}", 500));
  // Exactly one warning is expected: since the contents are unknown, the run makes no claim about
  // songs that were kept.
  const PlatformApplyOutcome unread = apply(plan, library);
  EXPECT_EQ(service_.requests("POST", "playlist/addTracks").size(), 2u);
  EXPECT_THAT(unread.result.warnings, ElementsAre("Songs could not be added to 1 Qobuz playlist(s)."));
}

TEST_F(QobuzApplyTest, LongListsGoOutInBatchesEachIDOnceInOrder) {
  // At nine digits plus a comma, 200 ids take about 2,000 characters, far below the limit for a
  // request line. Here it is the count of 200 that splits the batches.
  const std::vector<Track> songs = catalogueSongs(1000);
  const std::vector<std::string> all = nativeIDsOf(songs);
  const std::vector<std::int64_t> numbers = numbersOf(all);
  const std::int64_t kept = service_.addPlaylist(
      {.name = "Held", .trackIDs = std::vector<std::int64_t>(numbers.begin(), numbers.begin() + 100)});
  PlatformSyncPlan plan = qobuzPlan();
  plan.tracksToAddToLibrary = songs;
  plan.playlistOps = {op(PlaylistSyncOp::Action::create, "Long", idsOf(songs)),
                      op(PlaylistSyncOp::Action::replaceTracks, "Held", idsOf(songs), std::to_string(kept))};
  const PlatformApplyOutcome outcome = apply(plan, MusicLibrary{.tracks = songs});

  EXPECT_THAT(outcome.result.warnings, IsEmpty());
  EXPECT_EQ(outcome.result.addedToLibrary, 1000);
  // Favourites requests carry no playlist id, so their ids gather under the empty key.
  EXPECT_EQ(batchedIDs(service_.requests("POST", "favorite/create")),
            (std::map<std::string, std::vector<std::string>>{{"", all}}));
  EXPECT_EQ(service_.favoriteIDs(), numbers);

  const std::string created = outcome.result.updatedPlaylistIDs.at("pl-Long");
  // "Held" already has the first 100 songs, so the remaining 900 are appended, again in order.
  const std::vector<std::string> appended(all.begin() + 100, all.end());
  EXPECT_EQ(
      batchedIDs(service_.requests("POST", "playlist/addTracks")),
      (std::map<std::string, std::vector<std::string>>{{created, all}, {std::to_string(kept), appended}}));
  const std::vector<FakeQobuzPlaylist> playlists = service_.playlists();
  ASSERT_EQ(playlists.size(), 2u);
  // Both playlists end with the full list in the same order, whether it was built from nothing or
  // completed.
  EXPECT_EQ(playlists[0].trackIDs, numbers);
  EXPECT_EQ(playlists[1].trackIDs, numbers);
}

// With 450 songs the batches cover indexes 0 to 199, 200 to 399 and 400 to 449. The unknown id at
// index 250 puts the refusal in the middle one, so there is a batch before it and a batch after
// it.
TEST_F(QobuzApplyTest, AFailedBatchEndsWhatItsRequestEnds) {
  std::vector<Track> songs = catalogueSongs(450);
  // An id the catalogue does not know: the batch that carries it is refused.
  songs[250].platformRefs.at(MusicPlatform::qobuz).nativeID = "999999999";
  const std::vector<std::string> all = nativeIDsOf(songs);
  const std::vector<std::string> first(all.begin(), all.begin() + 200);

  // A refused favourites batch ends the run; the batches before it stay, none after it is sent.
  PlatformSyncPlan favorites = qobuzPlan();
  favorites.tracksToAddToLibrary = songs;
  favorites.playlistOps = {op(PlaylistSyncOp::Action::create, "Never")};
  EXPECT_EQ(messageOf([&] { apply(favorites); }), "Qobuz API error (HTTP 400).");
  // Two requests: the accepted batch and the refused one. The third is not sent, and the playlist
  // operation that follows is not reached.
  EXPECT_EQ(service_.requests("POST", "favorite/create").size(), 2u);
  EXPECT_EQ(service_.favoriteIDs(), numbersOf(first));
  EXPECT_THAT(service_.playlists(), IsEmpty());

  // A refused playlist batch ends the songs of that playlist only, and the run says so.
  PlatformSyncPlan playlists = qobuzPlan();
  playlists.playlistOps = {op(PlaylistSyncOp::Action::create, "Broken", idsOf(songs)),
                           op(PlaylistSyncOp::Action::create, "Whole", {"long-0", "long-1", "long-2"})};
  const PlatformApplyOutcome outcome = apply(playlists, MusicLibrary{.tracks = songs});
  EXPECT_THAT(outcome.result.warnings, ElementsAre("Songs could not be added to 1 Qobuz playlist(s)."));
  // Two requests for "Broken", the second refused, and one for "Whole", which is unaffected.
  EXPECT_EQ(service_.requests("POST", "playlist/addTracks").size(), 3u);
  const std::vector<FakeQobuzPlaylist> made = service_.playlists();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].trackIDs, numbersOf(first));
  EXPECT_EQ(made[1].trackIDs, numbersOf({all[0], all[1], all[2]}));
  // A playlist whose songs were only partly added is still reported with its new id.
  EXPECT_EQ(outcome.result.updatedPlaylistIDs.size(), 2u);
}

TEST_F(QobuzApplyTest, LongIdsAndQueryItemsMakeSmallerBatches) {
  // Ids longer than the service's, outside ASCII, so that 200 of them would not fit one request line; and a
  // playlist id of 3,000 characters that each of its batches carries too.
  const std::string playlistID(3000, '7');
  // The fake would refuse ids its catalogue does not hold, so both endpoints get a handler that
  // accepts anything; the requests themselves are what this test looks at.
  const auto succeed = [](const RecordedHttpRequest&) {
    return FakeHttpResponse::json(R"({"status":"success"})");
  };
  service_.http().handle("POST", FakeQobuzService::path("favorite/create"), succeed);
  service_.http().handle("POST", FakeQobuzService::path("playlist/addTracks"), succeed);
  // The id arrives as a JSON string instead of a number and must be used unchanged in the appends.
  service_.http().enqueue("POST", FakeQobuzService::path("playlist/create"),
                          FakeHttpResponse::json(R"({"id":")" + playlistID + R"("})"));
  std::vector<Track> songs;
  for (int i = 0; i < 300; ++i) {
    Track track{.id = "wide-" + std::to_string(i), .title = "Wide"};
    std::string id;
    // "ü" is two bytes in UTF-8 and six characters once percent-encoded, so twenty of them take
    // 120. With the suffix and a comma an id takes about 124 characters, and 200 would need some
    // 24,800. The suffix keeps the ids distinct.
    for (int repeat = 0; repeat < 20; ++repeat)
      id += "ü";
    track.platformRefs.insert_or_assign(
        MusicPlatform::qobuz,
        PlatformTrackRef{.platform = MusicPlatform::qobuz, .nativeID = id + "-" + std::to_string(i)});
    songs.push_back(std::move(track));
  }
  PlatformSyncPlan plan = qobuzPlan();
  plan.tracksToAddToLibrary = songs;
  plan.playlistOps = {op(PlaylistSyncOp::Action::create, "Wide", idsOf(songs))};
  const PlatformApplyOutcome outcome = apply(plan, MusicLibrary{.tracks = songs});

  EXPECT_THAT(outcome.result.warnings, IsEmpty());
  const std::vector<RecordedHttpRequest> favorites = service_.requests("POST", "favorite/create");
  const std::vector<RecordedHttpRequest> appends = service_.requests("POST", "playlist/addTracks");
  EXPECT_EQ(batchedIDs(favorites),
            (std::map<std::string, std::vector<std::string>>{{"", nativeIDsOf(songs)}}));
  EXPECT_EQ(batchedIDs(appends),
            (std::map<std::string, std::vector<std::string>>{{playlistID, nativeIDsOf(songs)}}));
  // At 200 ids a request, 300 would fit in two, so more than two shows that the length of the line
  // decided. The appends also carry the 3,000-character playlist id, which leaves less room for
  // songs and so takes more requests.
  EXPECT_GT(favorites.size(), 2u);
  EXPECT_GT(appends.size(), favorites.size());
}

}  // namespace MERVANE_TEST_FILE_ID
