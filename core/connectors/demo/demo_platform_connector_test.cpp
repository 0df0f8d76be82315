/*
 * Runs DemoPlatformConnector against a DemoPlatformStore seeded at a fixed time, and compares what
 * it returns, reports and writes back with exact values. A test shapes the store or a
 * PlatformSyncPlan, calls the connector through the fixture's helpers, then reads the store again,
 * because the connector's effects show up there. The clock is fixed and made-up ids derive from
 * SHA-256 digests, so whole structures can be compared for equality. Tables that call apply
 * several times put the seed back first, since one run's writes are the next run's starting state.
 */
#include "core/connectors/demo/demo_platform_connector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/engine/merge_engine.h"
#include "core/model/cancellation_error.h"

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// Noon on 1 June 2025. Calling defaultSnapshots with the same time again gives a fresh copy of the
// seed that equals what store_ started with, which the tests use both to reset the store and to
// build expected values.
const Date kSeedTime = sys_days{year{2025} / 6 / 1} + hours{12};
// 3 June 2025, 12:07. It differs from both kSeedTime and kEarlier, so a timestamp in a result
// shows whether it came from the connector's clock, from the seed or from an existing ref.
const Date kNow = kSeedTime + days{2} + minutes{7};
const Date kEarlier = kSeedTime - days{30};

// SHA-256 of "t-1", "pl-1", "spotify::seed song 5" and "spotify::nebula".
constexpr const char* kDigestOfT1 = "46e9bc3476c92ea24fb17adac6cd9cdacff7a34a5c753100787da5a29984f836";
constexpr const char* kDigestOfPl1 = "c5de86b58076404c89bc60b139892f4c517bb23ec8d240c936f6c9c0c1674e0b";
constexpr const char* kDigestOfSeedSong5 = "0c155df1c98309105a5c539bc92eda3b53a87baeb9713b36a4f9dbaa8970a6a5";
constexpr const char* kDigestOfNebula = "e740b0d240626f07bcd45e1c8e2ff2d12b87d0c36497244417f436e3913bde9f";

// Reads exactly length characters without looking for the end of the string, so length must not
// exceed the 64 digits of a digest. The tests ask for 12 digits for song and playlist ids and 10
// for search candidates.
std::string prefix(const char* digest, std::size_t length) {
  return std::string(digest, length);
}

// Builds a library song in which the album, the year, the genre and the numbers are filled in, so
// a detail that gets lost on the way to the account shows up as a mismatch. Without an ISRC
// argument the song has none, which lowers the confidence of a search.
Track song(std::string id, std::string title, std::string artist,
           std::optional<std::string> isrc = std::nullopt) {
  Track track;
  track.id = std::move(id);
  track.title = std::move(title);
  track.artist = std::move(artist);
  // Reads track.title, not the parameter, because the parameter has already been moved from.
  track.album = "Album of " + track.title;
  track.albumArtist = "Album Artist";
  track.durationMs = 201000;
  track.year = 1999;
  track.genre = "Jazz";
  track.trackNumber = 3;
  track.discNumber = 1;
  track.isrc = std::move(isrc);
  track.inLibrary = true;
  return track;
}

// Makes a ref that can be told apart from one made by a search: its link starts with "ref-uri:",
// its confidence is exactID and its match time is kEarlier, whereas a search gives a platform link
// or none, isrc or high, and kNow.
PlatformTrackRef refTo(MusicPlatform platform, std::string nativeID) {
  PlatformTrackRef ref;
  ref.platform = platform;
  ref.nativeID = std::move(nativeID);
  ref.uri = "ref-uri:" + ref.nativeID;
  ref.title = "Referenced";
  ref.confidence = MatchConfidence::exactID;
  ref.matchedAt = kEarlier;
  return ref;
}

// Works on its own copy of the song and files the ref under the ref's own platform, replacing an
// earlier ref for that platform.
Track withRef(Track track, const PlatformTrackRef& ref) {
  track.platformRefs.insert_or_assign(ref.platform, ref);
  return track;
}

// Sets nothing but the native id. That is enough for removals and unfavourites, which the tests
// match by id alone.
PlatformTrackSnapshot stored(std::string nativeID) {
  PlatformTrackSnapshot track;
  track.nativeID = std::move(nativeID);
  return track;
}

// Returns the first match, or nullptr if the id is absent. The pointer leads into the snapshot's
// own vector, so the snapshot must outlive it; a temporary snapshot is fine only within the same
// full expression.
const PlatformTrackSnapshot* findTrack(const PlatformSnapshot& snapshot, const std::string& nativeID) {
  for (const PlatformTrackSnapshot& track : snapshot.tracks) {
    if (track.nativeID == nativeID) return &track;
  }
  return nullptr;
}

// Sorts the ids, so comparisons do not depend on the order in the account. Duplicates stay in the
// list and would make a comparison fail.
std::vector<std::string> trackIDsOf(const PlatformSnapshot& snapshot) {
  std::vector<std::string> ids;
  for (const PlatformTrackSnapshot& track : snapshot.tracks)
    ids.push_back(track.nativeID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Keeps the account's order, unlike trackIDsOf, so the tests using it also pin where a playlist
// stands.
std::vector<std::string> playlistIDsOf(const PlatformSnapshot& snapshot) {
  std::vector<std::string> ids;
  for (const PlatformPlaylistSnapshot& playlist : snapshot.playlists)
    ids.push_back(playlist.nativeID);
  return ids;
}

PlaylistSyncOp playlistOp(PlaylistSyncOp::Action action, std::string playlistID, std::string name,
                          std::optional<std::string> existingNativeID = std::nullopt,
                          std::vector<std::string> trackIDs = {}) {
  PlaylistSyncOp op;
  // Must run before playlistID is moved into the op on the next line; afterwards the id would be
  // built from a moved-from string.
  op.id = "OP-" + playlistID;
  op.playlistID = std::move(playlistID);
  op.name = std::move(name);
  op.action = action;
  op.existingNativeID = std::move(existingNativeID);
  op.trackIDs = std::move(trackIDs);
  return op;
}

// A Demo store over the seed, and connectors over it whose clock reads kNow.
class DemoPlatformConnectorTest : public testing::Test {
 protected:
  // Gives a new connector on each call. Whatever carries over from one call to the next therefore
  // went through the shared store_.
  DemoPlatformConnector connector(MusicPlatform platform) const {
    return DemoPlatformConnector(platform, store_, [] { return kNow; });
  }

  // Runs one sync and appends its progress to updates_. The cache goes in by value; the updated
  // one comes back in the outcome next to the result, and the caller's own cache object is not
  // touched.
  PlatformApplyOutcome apply(MusicPlatform platform, const PlatformSyncPlan& plan,
                             const MusicLibrary& library = {}, MatchCache cache = {},
                             std::stop_token stop = {}) {
    return connector(platform).apply(
        plan, library, PlatformSettings(), matcher_, std::move(cache),
        [this](const SyncProgressUpdate& update) { updates_.push_back(update); }, stop);
  }

  // GoogleTest builds a new fixture object for each test, so tests do not see each other's writes.
  // Rows of a table inside one test do share this store.
  std::shared_ptr<DemoPlatformStore> store_ =
      std::make_shared<DemoPlatformStore>(DemoPlatformStore::defaultSnapshots(kSeedTime));
  TrackMatcher matcher_{2000};
  // Is not cleared between calls to apply, so a test that checks the whole list must call apply
  // once.
  std::vector<SyncProgressUpdate> updates_;
};

TEST_F(DemoPlatformConnectorTest, IsAlwaysConnectedUnderItsDemoAccountName) {
  const auto emptyStore = std::make_shared<DemoPlatformStore>(DemoPlatformStore::Snapshots{});
  const struct {
    MusicPlatform platform;
    std::string accountName;
  } cases[] = {
      {MusicPlatform::appleMusic, "Demo Apple Music"},
      {MusicPlatform::spotify, "Demo Spotify"},
      {MusicPlatform::youtubeMusic, "Demo YouTube Music"},
      {MusicPlatform::tidal, "Demo Tidal"},
      {MusicPlatform::qobuz, "Demo Qobuz"},
      {MusicPlatform::deezer, "Demo Deezer"},
  };
  // The token is already stopped when it is passed, which shows that the connection state is
  // answered all the same instead of throwing.
  std::stop_source stopped;
  stopped.request_stop();
  for (const auto& c : cases) {
    // The answer must not depend on stored data: a platform without a snapshot counts as connected
    // too.
    for (const auto& store : {store_, emptyStore}) {
      const DemoPlatformConnector demo(c.platform, store);
      EXPECT_EQ(demo.platform(), c.platform);
      EXPECT_EQ(demo.connectionState(PlatformSettings(), stopped.get_token()),
                PlatformConnectionState::connected(c.accountName));
    }
  }
}

TEST_F(DemoPlatformConnectorTest, FetchesTheStoredSnapshotOrTheEmptyDefault) {
  EXPECT_EQ(connector(MusicPlatform::spotify).fetchSnapshot(PlatformSettings(), {}),
            store_->snapshot(MusicPlatform::spotify));

  // With no snapshot stored for the platform, the fetch still succeeds and yields an account
  // without songs whose id is made from the platform, here "demo-qobuz".
  const auto emptyStore = std::make_shared<DemoPlatformStore>(DemoPlatformStore::Snapshots{});
  const PlatformSnapshot empty =
      DemoPlatformConnector(MusicPlatform::qobuz, emptyStore).fetchSnapshot(PlatformSettings(), {});
  EXPECT_EQ(empty.accountID, "demo-qobuz");
  EXPECT_TRUE(empty.tracks.empty());
}

// The native id comes from the library song's id, not from its title or artist. The ISRC is
// trimmed and upper-cased on the way: " zzx0a2400001\n" becomes "ZZX0A2400001".
TEST_F(DemoPlatformConnectorTest, SearchedSongGetsAStableIdAndLinkPerPlatform) {
  Track track = song("t-1", "Blue Sky", "Ann", " zzx0a2400001\n");
  track.isFavorite = true;
  // The first 12 digits of the digest of "t-1", so the Spotify id is "sp-46e9bc3476c9". The other
  // platforms share the digits and differ in the two-letter prefix.
  const std::string digits = prefix(kDigestOfT1, 12);
  const struct {
    MusicPlatform platform;
    std::string nativeID;
    // Empty for Apple Music, the one platform in the table whose made-up songs get no link.
    std::optional<std::string> uri;
  } cases[] = {
      {MusicPlatform::appleMusic, "am-" + digits, std::nullopt},
      {MusicPlatform::spotify, "sp-" + digits, "spotify:track:sp-" + digits},
      {MusicPlatform::youtubeMusic, "yt-" + digits, "https://music.youtube.com/watch?v=yt-" + digits},
      {MusicPlatform::tidal, "td-" + digits, "https://tidal.com/track/td-" + digits},
      {MusicPlatform::qobuz, "qb-" + digits, "https://open.qobuz.com/track/qb-" + digits},
      {MusicPlatform::deezer, "dz-" + digits, "https://www.deezer.com/track/dz-" + digits},
  };
  for (const auto& c : cases) {
    const DemoPlatformConnector demo = connector(c.platform);
    const std::optional<PlatformTrackRef> first = demo.searchTrack(track, PlatformSettings(), matcher_, {});
    // Equal refs from two searches include an equal matchedAt, which holds because the connector's
    // clock stands still at kNow.
    const std::optional<PlatformTrackRef> again = demo.searchTrack(track, PlatformSettings(), matcher_, {});
    // Ends the test here when there is no ref, since the comparison below dereferences it.
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first, again);
    const PlatformTrackRef expected{.platform = c.platform,
                                    .nativeID = c.nativeID,
                                    .uri = c.uri,
                                    .title = "Blue Sky",
                                    .artist = "Ann",
                                    .album = "Album of Blue Sky",
                                    .durationMs = 201000,
                                    .isrc = "ZZX0A2400001",
                                    .inLibrary = true,
                                    .isFavorite = true,
                                    .confidence = MatchConfidence::isrc,
                                    .matchedAt = kNow};
    EXPECT_EQ(*first, expected) << rawValue(c.platform);
  }
}

// A song with an ISRC is found with confidence isrc, one without it with high. The search succeeds
// either way, and the ref carries no ISRC if the song had none.
TEST_F(DemoPlatformConnectorTest, SearchedSongConfidenceFollowsItsISRC) {
  const struct {
    std::optional<std::string> isrc;
    MatchConfidence confidence;
  } cases[] = {
      {std::nullopt, MatchConfidence::high},
      {"ZZX0A2400001", MatchConfidence::isrc},
  };
  for (const auto& c : cases) {
    const std::optional<PlatformTrackRef> ref =
        connector(MusicPlatform::spotify)
            .searchTrack(song("t-1", "Blue Sky", "Ann", c.isrc), PlatformSettings(), matcher_, {});
    ASSERT_TRUE(ref.has_value());
    EXPECT_EQ(ref->confidence, c.confidence);
    EXPECT_EQ(ref->isrc, c.isrc);
  }
}

TEST_F(DemoPlatformConnectorTest, CandidateSearchListsStoredMatchesThenTwoMadeUpSongs) {
  // The limit of 10 leaves room for the stored match and both made-up songs, so nothing is cut
  // off.
  const std::vector<PlatformTrackSnapshot> found =
      connector(MusicPlatform::spotify).searchCandidates("Seed Song 5", 10, PlatformSettings(), {});
  // The hashed key is the platform, "::" and the lower-cased query, here "spotify::seed song 5".
  // Ten digits give the stem "sp-0c155df1c9", and the two made-up songs add "-1" and "-2" to it.
  const std::string stem = "sp-" + prefix(kDigestOfSeedSong5, 10);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], *findTrack(store_->snapshot(MusicPlatform::spotify), "sp-2"));
  // The first word of the query becomes the artist and the rest the title: "Seed Song 5" gives
  // "Seed" and "Song 5". The fields not named here, the library and favourite flags among them,
  // must stay at their defaults.
  const PlatformTrackSnapshot first{.nativeID = stem + "-1",
                                    .uri = "spotify:track:" + stem + "-1",
                                    .title = "Song 5",
                                    .artist = "Seed",
                                    .album = "Studio Master",
                                    .durationMs = 242000,
                                    .year = 2022};
  const PlatformTrackSnapshot second{.nativeID = stem + "-2",
                                     .uri = "spotify:track:" + stem + "-2",
                                     .title = "Song 5 (Remastered)",
                                     .artist = "Seed",
                                     .album = "Deluxe Edition",
                                     .durationMs = 246000,
                                     .year = 2024};
  EXPECT_EQ(found[1], first);
  EXPECT_EQ(found[2], second);
}

TEST_F(DemoPlatformConnectorTest, CandidateSearchCases) {
  // One stem serves both spellings in the table, because "Nebula" and "  NEBULA\n" give the same
  // key after trimming and lower-casing. The title keeps the query's own capitals.
  const std::string nebula = "sp-" + prefix(kDigestOfNebula, 10);
  // The three vectors are parallel and in result order: entry i of ids, titles and artists
  // describes the i-th song found.
  const struct {
    std::string name;
    std::string query;
    // Values below 1 act as 1, so 0 and -5 both leave the first song. Stored matches come first
    // and use up the limit: "seed artist" with limit 2 returns sp-1 and sp-2 and no made-up song.
    std::int64_t limit;
    std::vector<std::string> ids;
    std::vector<std::string> titles;
    std::vector<std::string> artists;
  } cases[] = {
      {"blank query finds nothing", " \t\n ", 10, {}, {}, {}},
      {"one word without stored match",
       "Nebula",
       10,
       {nebula + "-1", nebula + "-2"},
       {"Nebula", "Nebula (Remastered)"},
       {"Demo Artist", "Demo Artist"}},
      {"query trimmed and lower-cased for the key",
       "  NEBULA\n",
       10,
       {nebula + "-1", nebula + "-2"},
       {"NEBULA", "NEBULA (Remastered)"},
       {"Demo Artist", "Demo Artist"}},
      {"limit 0 keeps one", "Nebula", 0, {nebula + "-1"}, {"Nebula"}, {"Demo Artist"}},
      {"negative limit keeps one", "Nebula", -5, {nebula + "-1"}, {"Nebula"}, {"Demo Artist"}},
      {"stored songs matched ignoring case in title, artist or album",
       "seed artist",
       2,
       {"sp-1", "sp-2"},
       {"Seed Song 1", "Seed Song 5"},
       {"Seed Artist A", "Seed Artist E"}},
      {"album matches", "gym 2016", 1, {"sp-old-1"}, {"Old Workout Mix Track"}, {"DJ Clutter"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PlatformTrackSnapshot> found =
        connector(MusicPlatform::spotify).searchCandidates(c.query, c.limit, PlatformSettings(), {});
    std::vector<std::string> ids, titles, artists;
    for (const PlatformTrackSnapshot& track : found) {
      ids.push_back(track.nativeID);
      titles.push_back(track.title);
      artists.push_back(track.artist);
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(artists, c.artists);
  }
}

// " Ann   Blue  Sky " splits into Ann, Blue and Sky. The first word is the artist, and the others
// are joined again with single spaces, giving "Blue Sky" despite the double space in the query.
TEST_F(DemoPlatformConnectorTest, CandidateGuessesSplitAtSpacesDroppingEmptyWords) {
  const std::vector<PlatformTrackSnapshot> found =
      connector(MusicPlatform::deezer).searchCandidates(" Ann   Blue  Sky ", 5, PlatformSettings(), {});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].artist, "Ann");
  EXPECT_EQ(found[0].title, "Blue Sky");
  EXPECT_EQ(found[1].title, "Blue Sky (Remastered)");
  EXPECT_EQ(found[0].uri, "https://www.deezer.com/track/" + found[0].nativeID);
}

TEST_F(DemoPlatformConnectorTest, MadeUpCandidateAlreadyStoredIsListedOnce) {
  const std::string stem = "sp-" + prefix(kDigestOfNebula, 10);
  PlatformSnapshot spotify = store_->snapshot(MusicPlatform::spotify);
  // Takes the id the connector would give its second made-up song for this query, with a title
  // that the query also matches, so the same id turns up from both sources.
  PlatformTrackSnapshot kept = stored(stem + "-2");
  kept.title = "Nebula (Remastered)";
  kept.inLibrary = true;
  spotify.tracks.push_back(kept);
  store_->setSnapshot(spotify, MusicPlatform::spotify);

  const std::vector<PlatformTrackSnapshot> found =
      connector(MusicPlatform::spotify).searchCandidates("nebula", 10, PlatformSettings(), {});
  // Two and not three: the stored song takes the place of the made-up one with its id, and no
  // further song is invented to fill the gap.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], kept);
  EXPECT_EQ(found[1].nativeID, stem + "-1");
}

// The wipe has to come before the adds. The other way round, sp-2 would be added and then removed
// again, because it is on the wipe list.
TEST_F(DemoPlatformConnectorTest, OverwriteClearsTheListedAccountBeforeAdding) {
  PlatformSyncPlan plan;
  plan.platform = MusicPlatform::spotify;
  plan.mode = PlatformSyncMode::overwrite;
  plan.wipeTracks = true;
  plan.wipeTrackNativeIDs = {"sp-1", "sp-2", "sp-old-1", "sp-old-2"};
  plan.wipePlaylists = true;
  plan.wipePlaylistNativeIDs = {"sp-pl-old", "sp-pl-1"};
  plan.wipeExistingTracksCount = 4;
  plan.wipeExistingPlaylistsCount = 2;
  // The song was on the account before the wipe; it comes back as a new song without the old favourite.
  plan.tracksToAddToLibrary = {
      withRef(song("t-2", "Seed Song 5", "Seed Artist E"), refTo(MusicPlatform::spotify, "sp-2"))};

  const auto [result, cache] = apply(MusicPlatform::spotify, plan);

  EXPECT_EQ(result.wipedTracks, 4);
  EXPECT_EQ(result.wipedPlaylists, 2);
  // sp-2 stays in the set of removed ids although the same run adds it again, so the set tells
  // what was wiped, not what is absent afterwards.
  EXPECT_EQ(result.removedNativeTrackIDs, (std::set<std::string>{"sp-1", "sp-2", "sp-old-1", "sp-old-2"}));
  EXPECT_EQ(result.addedToLibrary, 1);
  const PlatformSnapshot written = store_->snapshot(MusicPlatform::spotify);
  EXPECT_EQ(trackIDsOf(written), std::vector<std::string>{"sp-2"});
  // sp-2 is a favourite in the seed. An add normally keeps that flag, but here the old record was
  // gone before the add looked for it.
  EXPECT_FALSE(written.tracks[0].isFavorite);
  EXPECT_TRUE(written.playlists.empty());
  // The total of 7 is four wiped songs, two wiped playlists and one added song, and the closing
  // update reports all of them as done.
  EXPECT_EQ(updates_.back(), SyncProgressUpdate(MusicPlatform::spotify, "Completed", "Synced Spotify", 7, 7));
}

TEST_F(DemoPlatformConnectorTest, WipeListsNameWhatToRemove) {
  PlatformSnapshot spotify = store_->snapshot(MusicPlatform::spotify);
  // A playlist the account follows but does not own. Being on the wipe list is enough for it to be
  // removed and counted.
  spotify.playlists.push_back({.nativeID = "sp-pl-followed",
                               .name = "Followed",
                               .trackNativeIDs = {"sp-1"},
                               .isOwned = false,
                               .updatedAt = kEarlier});
  store_->setSnapshot(spotify, MusicPlatform::spotify);

  // plan.platform keeps its default, as in many tests here. The run works on the platform the
  // connector was built for, not on the one in the plan.
  PlatformSyncPlan plan;
  plan.mode = PlatformSyncMode::overwrite;
  plan.wipeTracks = true;
  plan.wipeTrackNativeIDs = {"sp-old-1", "sp-gone", "sp-old-2"};
  plan.wipePlaylists = true;
  plan.wipePlaylistNativeIDs = {"sp-pl-1", "sp-pl-gone", "sp-pl-followed"};
  const auto [result, cache] = apply(MusicPlatform::spotify, plan);

  // Counts the songs really found, sp-old-1 and sp-old-2. The set of removed ids on the next line
  // also holds sp-gone, which the account never had, so its size and this count may differ.
  EXPECT_EQ(result.wipedTracks, 2);
  EXPECT_EQ(result.removedNativeTrackIDs, (std::set<std::string>{"sp-gone", "sp-old-1", "sp-old-2"}));
  EXPECT_EQ(result.wipedPlaylists, 2);
  const PlatformSnapshot written = store_->snapshot(MusicPlatform::spotify);
  EXPECT_EQ(trackIDsOf(written), (std::vector<std::string>{"sp-1", "sp-2"}));
  // sp-pl-old was not listed and survives, though wipePlaylists is set: the flag permits the wipe,
  // the list decides what goes.
  EXPECT_EQ(playlistIDsOf(written), std::vector<std::string>{"sp-pl-old"});
}

TEST_F(DemoPlatformConnectorTest, AWipeLeavesWhatTheReviewedPlanDidNotList) {
  const struct {
    std::string name;
    bool reviewFirst;
    std::vector<std::string> remainingTracks;
    std::vector<std::string> remainingPlaylists;
  } cases[] = {
      {"empty lists remove nothing",
       false,
       {"sp-1", "sp-2", "sp-late", "sp-old-1", "sp-old-2"},
       {"sp-pl-old", "sp-pl-1", "sp-pl-late"}},
      {"made after the review", true, {"sp-late"}, {"sp-pl-late"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the seed back, because the row before has written its result to the same store.
    store_->setSnapshot(DemoPlatformStore::defaultSnapshots(kSeedTime).at(MusicPlatform::spotify),
                        MusicPlatform::spotify);
    PlatformSyncPlan plan;
    plan.mode = PlatformSyncMode::overwrite;
    plan.wipeTracks = true;
    plan.wipePlaylists = true;
    if (c.reviewFirst) {
      // Replaces the whole plan, including the flags set above, with one built from the account as
      // it is now. Its wipe lists are fixed at this moment.
      plan = MergeEngine(matcher_)
                 .buildWipeOnlyPlan(MusicPlatform::spotify, store_->snapshot(MusicPlatform::spotify), false)
                 .targetPlans.at(0);
    }
    // The late song and playlist must be stored after the plan was built; stored earlier, they
    // would be on its lists and get wiped.
    PlatformSnapshot account = store_->snapshot(MusicPlatform::spotify);
    PlatformTrackSnapshot late = stored("sp-late");
    late.inLibrary = true;
    late.isFavorite = true;
    account.tracks.push_back(late);
    account.playlists.push_back(
        {.nativeID = "sp-pl-late", .name = "Late", .trackNativeIDs = {"sp-late"}, .isOwned = true});
    store_->setSnapshot(account, MusicPlatform::spotify);

    const auto [result, cache] = apply(MusicPlatform::spotify, plan);
    const PlatformSnapshot written = store_->snapshot(MusicPlatform::spotify);
    EXPECT_EQ(trackIDsOf(written), c.remainingTracks);
    EXPECT_EQ(playlistIDsOf(written), c.remainingPlaylists);
    EXPECT_FALSE(result.removedNativeTrackIDs.contains("sp-late"));
    // The account holds three playlists before the run, two from the seed and the late one. With
    // three left the count is 3 - 3 = 0, with one left it is 3 - 1 = 2.
    EXPECT_EQ(result.wipedPlaylists, static_cast<std::int64_t>(3 - c.remainingPlaylists.size()));
  }
}

TEST_F(DemoPlatformConnectorTest, WipeFlagsAndRemovalsDependOnModeAndTrackWipe) {
  const struct {
    std::string name;
    PlatformSyncMode mode;
    // Has two effects. Together with overwrite mode it allows the wipe, and in any mode it makes
    // the run skip tracksToRemoveFromLibrary, so the first row neither wipes nor removes anything.
    bool wipeTracks;
    bool wipePlaylists;
    std::vector<std::string> toRemove;
    std::int64_t wipedTracks;
    std::int64_t wipedPlaylists;
    // Counts distinct ids, whether or not the account has them: sp-old-1 twice and sp-missing once
    // make 2.
    std::int64_t removed;
    std::vector<std::string> remaining;
  } cases[] = {
      {"merge with wipe flags wipes nothing and skips removals",
       PlatformSyncMode::merge,
       true,
       true,
       {"sp-old-1"},
       0,
       0,
       0,
       {"sp-1", "sp-2", "sp-old-1", "sp-old-2"}},
      {"merge removals",
       PlatformSyncMode::merge,
       false,
       true,
       {"sp-old-1", "sp-old-2"},
       0,
       0,
       2,
       {"sp-1", "sp-2"}},
      {"overwrite removals without track wipe",
       PlatformSyncMode::overwrite,
       false,
       false,
       {"sp-1"},
       0,
       0,
       1,
       {"sp-2", "sp-old-1", "sp-old-2"}},
      {"shared native id counts once, an absent id still counts",
       PlatformSyncMode::merge,
       false,
       false,
       {"sp-old-1", "sp-old-1", "sp-missing"},
       0,
       0,
       2,
       {"sp-1", "sp-2", "sp-old-2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->setSnapshot(DemoPlatformStore::defaultSnapshots(kSeedTime).at(MusicPlatform::spotify),
                        MusicPlatform::spotify);
    PlatformSyncPlan plan;
    plan.mode = c.mode;
    plan.wipeTracks = c.wipeTracks;
    plan.wipePlaylists = c.wipePlaylists;
    for (const std::string& id : c.toRemove)
      plan.tracksToRemoveFromLibrary.push_back(stored(id));

    const auto [result, cache] = apply(MusicPlatform::spotify, plan);

    EXPECT_EQ(result.wipedTracks, c.wipedTracks);
    EXPECT_EQ(result.wipedPlaylists, c.wipedPlaylists);
    EXPECT_EQ(result.removedFromLibrary, c.removed);
    // A set, so a repeated id collapses just as it does in the result.
    const std::set<std::string> removedIDs(c.toRemove.begin(), c.toRemove.end());
    EXPECT_EQ(result.removedNativeTrackIDs, c.removed == 0 ? std::set<std::string>{} : removedIDs);
    EXPECT_EQ(trackIDsOf(store_->snapshot(MusicPlatform::spotify)), c.remaining);
    // Both seed playlists stay in all rows: wipePlaylists is set only in merge rows, where it
    // wipes nothing.
    EXPECT_EQ(store_->snapshot(MusicPlatform::spotify).playlists.size(), 2u);
  }
}

TEST_F(DemoPlatformConnectorTest, SongToAddResolvesItsOwnRefThenTheCacheThenASearch) {
  // Has a usable ref, which must win even though the cache below holds another id for the same
  // song. The stray blank and lower case in the ISRC are gone in the stored record.
  const Track own = withRef(song("t-own", "Seed Song 5", "Seed Artist E", "zzx0a2400005 "),
                            refTo(MusicPlatform::spotify, "sp-2"));
  // A ref with an empty native id counts as no ref when a song is added, so this song goes on to
  // the search and gets the id made from "t-1".
  const Track emptyRef = withRef(song("t-1", "Blue Sky", "Ann"), refTo(MusicPlatform::spotify, ""));
  const Track cached = song("t-cached", "Cached Song", "Bea", "ZZX0A2400099");
  const Track fresh = song("t-fresh", "Fresh Song", "Cy");
  MatchCache cache;
  cache.store(refTo(MusicPlatform::spotify, "sp-from-cache"), cached);
  cache.store(refTo(MusicPlatform::spotify, "sp-not-preferred"), own);
  // Keeps the cache as it was before the run, as the base for the expected one below.
  const MatchCache given = cache;

  PlatformSyncPlan plan;
  plan.tracksToAddToLibrary = {own, emptyRef, cached, fresh};
  const auto [result, updatedCache] = apply(MusicPlatform::spotify, plan, {}, cache);

  const std::string searchedT1 = "sp-" + prefix(kDigestOfT1, 12);
  // Counts songs that got an id from any of the three sources, not just those found by a search.
  EXPECT_EQ(result.matchedTracks, 4);
  EXPECT_EQ(result.addedToLibrary, 4);
  // The song's own ref is reported unchanged, with its old match time and confidence, and is not
  // stamped anew with kNow.
  EXPECT_EQ(result.updatedRefs.at("t-own"), own.platformRefs.at(MusicPlatform::spotify));
  EXPECT_EQ(result.updatedRefs.at("t-1").nativeID, searchedT1);
  EXPECT_EQ(result.updatedRefs.at("t-cached"), refTo(MusicPlatform::spotify, "sp-from-cache"));
  const std::string searchedFresh = result.updatedRefs.at("t-fresh").nativeID;
  EXPECT_EQ(searchedFresh.substr(0, 3), "sp-");

  // Only the searched songs are recorded in the returned cache.
  MatchCache expectedCache = given;
  expectedCache.store(result.updatedRefs.at("t-1"), emptyRef);
  expectedCache.store(result.updatedRefs.at("t-fresh"), fresh);
  EXPECT_EQ(updatedCache, expectedCache);

  // The added song keeps the stored song's favourite flag and gets the library song's details.
  const PlatformSnapshot written = store_->snapshot(MusicPlatform::spotify);
  const PlatformSnapshot seed = DemoPlatformStore::defaultSnapshots(kSeedTime).at(MusicPlatform::spotify);
  // sp-2 is overwritten with the library song's details. The link is taken from the ref and not
  // made anew, and dateAdded is the time of the run.
  EXPECT_EQ(*findTrack(written, "sp-2"), (PlatformTrackSnapshot{.nativeID = "sp-2",
                                                                .uri = "ref-uri:sp-2",
                                                                .title = "Seed Song 5",
                                                                .artist = "Seed Artist E",
                                                                .album = "Album of Seed Song 5",
                                                                .albumArtist = "Album Artist",
                                                                .durationMs = 201000,
                                                                .year = 1999,
                                                                .genre = "Jazz",
                                                                .trackNumber = 3,
                                                                .discNumber = 1,
                                                                .isrc = "ZZX0A2400005",
                                                                .inLibrary = true,
                                                                .isFavorite = true,
                                                                .dateAdded = kNow}));
  EXPECT_FALSE(findTrack(written, searchedT1)->isFavorite);
  EXPECT_EQ(findTrack(written, searchedT1)->uri, "spotify:track:" + searchedT1);
  EXPECT_EQ(findTrack(written, "sp-from-cache")->uri, "ref-uri:sp-from-cache");
  EXPECT_EQ(*findTrack(written, "sp-old-1"), *findTrack(seed, "sp-old-1"));
  EXPECT_EQ(findTrack(written, "sp-not-preferred"), nullptr);
  // Four seed songs plus three new ones. The song with the ref to sp-2 replaces a stored record
  // and adds none.
  EXPECT_EQ(written.tracks.size(), 7u);
  EXPECT_EQ(written.capturedAt, kNow);
}

TEST_F(DemoPlatformConnectorTest, StoredSongsSharingANativeIdCollapseToTheFirst) {
  PlatformSnapshot tidal = store_->snapshot(MusicPlatform::tidal);
  PlatformTrackSnapshot first = stored("td-dup");
  first.title = "First";
  first.isFavorite = true;
  PlatformTrackSnapshot second = stored("td-dup");
  second.title = "Second";
  tidal.tracks = {first, second, first};
  store_->setSnapshot(tidal, MusicPlatform::tidal);

  PlatformSyncPlan untouched;
  // Unfavourites a song the account lacks, so no stored song changes. The duplicates must
  // disappear all the same, merely because the snapshot is written back.
  untouched.tracksToUnfavorite = {stored("td-other")};
  apply(MusicPlatform::tidal, untouched);
  EXPECT_EQ(store_->snapshot(MusicPlatform::tidal).tracks, std::vector<PlatformTrackSnapshot>{first});

  // Brings the duplicates back, since the run above has stored the collapsed list.
  store_->setSnapshot(tidal, MusicPlatform::tidal);
  PlatformSyncPlan plan;
  plan.tracksToAddToLibrary = {
      withRef(song("t-1", "Blue Sky", "Ann"), refTo(MusicPlatform::tidal, "td-dup"))};
  apply(MusicPlatform::tidal, plan);
  const PlatformSnapshot written = store_->snapshot(MusicPlatform::tidal);
  ASSERT_EQ(written.tracks.size(), 1u);
  EXPECT_EQ(written.tracks[0].title, "Blue Sky");
  // Title and details come from the library song, while the favourite flag is that of the first
  // stored record, the one that is kept.
  EXPECT_TRUE(written.tracks[0].isFavorite);
}

TEST_F(DemoPlatformConnectorTest, FavouritesMarkHeldSongsAndAddMissingOnesUnderASearchedId) {
  const Track addedNow = song("t-add", "Added", "Ann");
  const Track held =
      withRef(song("t-held", "Seed Song 1", "Seed Artist A"), refTo(MusicPlatform::spotify, "sp-1"));
  // Its ref names a song the account no longer has. Marking it would have no target, so the run
  // searches and adds the song under the id made from "t-1".
  const Track stale = withRef(song("t-1", "Blue Sky", "Ann", "zzx0a2400001"),
                              refTo(MusicPlatform::spotify, "sp-deleted-long-ago"));
  const Track noRef = song("t-none", "Nobody", "Cy");

  PlatformSyncPlan plan;
  plan.tracksToAddToLibrary = {addedNow};
  // Four ways to a favourite: added earlier in the same run, already held under its ref, ref gone
  // stale, and no ref at all. All four count in favorited, but matchedTracks counts just the one
  // from the list of songs to add.
  plan.tracksToFavorite = {addedNow, held, stale, noRef};
  plan.tracksToUnfavorite = {stored("sp-2"), stored("sp-unknown")};
  const auto [result, cache] = apply(MusicPlatform::spotify, plan);

  EXPECT_EQ(result.favorited, 4);
  // sp-unknown is not on the account and is not counted, unlike removals, where an absent id does
  // count.
  EXPECT_EQ(result.unfavorited, 1);
  EXPECT_EQ(result.matchedTracks, 1);
  const PlatformSnapshot written = store_->snapshot(MusicPlatform::spotify);
  EXPECT_TRUE(findTrack(written, result.updatedRefs.at("t-add").nativeID)->isFavorite);
  EXPECT_TRUE(findTrack(written, "sp-1")->isFavorite);
  EXPECT_FALSE(findTrack(written, "sp-2")->isFavorite);
  // A held song needed no new id, so it gets no entry in updatedRefs.
  EXPECT_FALSE(result.updatedRefs.contains("t-held"));

  const std::string searched = "sp-" + prefix(kDigestOfT1, 12);
  EXPECT_EQ(result.updatedRefs.at("t-1").nativeID, searched);
  // Built from the ref the search made, so it has only what a ref carries. Album artist, year,
  // genre, track and disc number and dateAdded stay at their defaults, whereas a song from
  // tracksToAddToLibrary gets them.
  EXPECT_EQ(*findTrack(written, searched), (PlatformTrackSnapshot{.nativeID = searched,
                                                                  .uri = "spotify:track:" + searched,
                                                                  .title = "Blue Sky",
                                                                  .artist = "Ann",
                                                                  .album = "Album of Blue Sky",
                                                                  .durationMs = 201000,
                                                                  .isrc = "ZZX0A2400001",
                                                                  .inLibrary = true,
                                                                  .isFavorite = true}));
  EXPECT_TRUE(findTrack(written, result.updatedRefs.at("t-none").nativeID)->isFavorite);
  // The four seed songs plus t-add, t-1 and t-none; the held song was marked in place.
  EXPECT_EQ(trackIDsOf(written).size(), 4u + 3u);
  // Favourites found by search are not remembered in the cache; the added song is.
  EXPECT_FALSE(cache.lookup(stale, MusicPlatform::spotify, matcher_).has_value());
  EXPECT_TRUE(cache.lookup(addedNow, MusicPlatform::spotify, matcher_).has_value());
}

TEST_F(DemoPlatformConnectorTest, RefreshedSongsKeepTheirOrderInAVectorOfExactlyTheirSize) {
  PlatformSnapshot spotify = store_->snapshot(MusicPlatform::spotify);
  spotify.tracks.push_back(stored("sp-1"));  // a second "sp-1": the first one stays

  // Refers to sp-old-1, so it replaces that record where it stands. It must come out third, not at
  // the end with the new songs.
  const Track replacing =
      withRef(song("t-old", "Replaced", "Ann"), refTo(MusicPlatform::spotify, "sp-old-1"));
  const Track added = song("t-add", "Added", "Ann");
  const Track favouriteOnly = song("t-fav", "Favourite", "Bo");
  PlatformSyncPlan removal;
  removal.tracksToRemoveFromLibrary = {stored("sp-2")};
  PlatformSyncPlan addsAndFavourites;
  addsAndFavourites.tracksToAddToLibrary = {replacing, added};
  // All three songs end up as favourites, but just favouriteOnly adds a record here; the other two
  // already have one from the adds.
  addsAndFavourites.tracksToFavorite = {added, replacing, favouriteOnly};
  // Songs the run made are named by the library song they came from.
  const struct {
    const char* name;
    PlatformSyncPlan plan;
    std::vector<std::string> order;
  } cases[] = {
      {"nothing to do", PlatformSyncPlan(), {"sp-1", "sp-2", "sp-old-1", "sp-old-2"}},
      {"a removal", removal, {"sp-1", "sp-old-1", "sp-old-2"}},
      {"adds and favourites", addsAndFavourites, {"sp-1", "sp-2", "sp-old-1", "sp-old-2", "t-add", "t-fav"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    store_->setSnapshot(spotify, MusicPlatform::spotify);
    const auto [result, cache] = apply(MusicPlatform::spotify, each.plan);
    ASSERT_TRUE(result.refreshedSnapshot.has_value());
    const PlatformSnapshot& refreshed = *result.refreshedSnapshot;
    std::vector<std::string> order;
    // Translates made-up ids back to library ids through updatedRefs, so the expected order can be
    // written without digests. In rows that add nothing the map has no such entry and the native
    // ids remain.
    for (const PlatformTrackSnapshot& track : refreshed.tracks) {
      std::string name = track.nativeID;
      for (const char* made : {"t-add", "t-fav"}) {
        if (const auto ref = result.updatedRefs.find(made);
            ref != result.updatedRefs.end() && ref->second.nativeID == track.nativeID)
          name = made;
      }
      order.push_back(name);
    }
    EXPECT_EQ(order, each.order);
    // Equal capacity and size mean the returned vector carries no spare room, which would be left
    // over if it had simply grown by push_back.
    EXPECT_EQ(refreshed.tracks.capacity(), refreshed.tracks.size());
    // The snapshot handed back must be the very state that was stored, so a caller can use it
    // without fetching again.
    EXPECT_EQ(store_->snapshot(MusicPlatform::spotify), refreshed);
  }
}

TEST_F(DemoPlatformConnectorTest, PlaylistOperationsCreateReplaceAndDelete) {
  MusicLibrary library;
  library.tracks = {withRef(song("t-own", "A", "Ann"), refTo(MusicPlatform::spotify, "sp-1")),
                    withRef(song("t-empty", "B", "Ann"), refTo(MusicPlatform::spotify, "")),
                    song("t-1", "Blue Sky", "Ann")};
  library.playlists = {{.id = "pl-1", .name = "Library Name", .summary = "From the library"}};

  PlatformSyncPlan plan;
  // t-added is not in the library passed to the run. The new playlist can still contain it,
  // because the add earlier in the run gave it an id.
  plan.tracksToAddToLibrary = {song("t-added", "New", "Bea")};
  // The ids turn into t-added's new id, sp-1, nothing for t-unknown, an empty id for t-empty, the
  // searched id for t-1, and sp-1 again. Order and repeats are kept; a song in neither the library
  // nor the plan is left out.
  PlaylistSyncOp create = playlistOp(PlaylistSyncOp::Action::create, "pl-1", "Road Tunes", std::nullopt,
                                     {"t-added", "t-own", "t-unknown", "t-empty", "t-1", "t-own"});
  create.isPublic = true;
  create.artworkURL = "https://art.example/1.png";
  // Names an existing playlist, so sp-pl-1 is rewritten in place and keeps its id and position.
  PlaylistSyncOp replace =
      playlistOp(PlaylistSyncOp::Action::replaceTracks, "pl-9", "Renamed", "sp-pl-1", {"t-1"});
  replace.summary = "Own summary";
  plan.playlistOps = {
      create, replace,
      playlistOp(PlaylistSyncOp::Action::remove, "sp-pl-old", "Old 2016 Gym Clutter", "sp-pl-old"),
      playlistOp(PlaylistSyncOp::Action::remove, "x", "Never There", "sp-pl-none"),
      playlistOp(PlaylistSyncOp::Action::remove, "y", "No Id")};
  const auto [result, cache] = apply(MusicPlatform::spotify, plan, library);

  // Made like a song id, but with "pl-" in between and from the library playlist's id: "pl-1"
  // gives "sp-pl-c5de86b58076".
  const std::string created = "sp-pl-" + prefix(kDigestOfPl1, 12);
  const std::string searched = "sp-" + prefix(kDigestOfT1, 12);
  EXPECT_EQ(result.playlistsCreated, 1);
  EXPECT_EQ(result.playlistsUpdated, 1);
  // sp-pl-old and sp-pl-none both count, the second although no such playlist exists. The
  // operation without a native id has nothing to name and is not counted.
  EXPECT_EQ(result.playlistsDeleted, 2);
  EXPECT_EQ(result.updatedPlaylistIDs,
            (std::map<std::string, std::string>{{"pl-1", created}, {"pl-9", "sp-pl-1"}}));
  EXPECT_EQ(result.updatedRefs.at("t-1").nativeID, searched);
  // Only t-added counts as matched. The ref found for t-1 while filling a playlist is reported in
  // updatedRefs but leaves this number alone.
  EXPECT_EQ(result.matchedTracks, 1);

  const PlatformSnapshot written = store_->snapshot(MusicPlatform::spotify);
  const PlatformPlaylistSnapshot expectedReplaced{.nativeID = "sp-pl-1",
                                                  .name = "Renamed",
                                                  .summary = "Own summary",
                                                  .trackNativeIDs = {searched},
                                                  .isOwned = true,
                                                  .updatedAt = kNow};
  // The name comes from the operation, "Road Tunes" and not "Library Name". The operation has no
  // summary, so the library playlist's summary is used.
  const PlatformPlaylistSnapshot expectedCreated{
      .nativeID = created,
      .name = "Road Tunes",
      .summary = "From the library",
      .trackNativeIDs = {result.updatedRefs.at("t-added").nativeID, "sp-1", "", searched, "sp-1"},
      .isOwned = true,
      .updatedAt = kNow,
      .isPublic = true,
      .artworkURL = "https://art.example/1.png"};
  // The order matters: the rewritten playlist keeps its place, the new one is appended, and
  // sp-pl-old is gone.
  EXPECT_EQ(written.playlists, (std::vector<PlatformPlaylistSnapshot>{expectedReplaced, expectedCreated}));
  // A song met only through a playlist is not added to the library.
  EXPECT_EQ(findTrack(written, searched), nullptr);
}

// The id depends on "pl-1" alone, not on the name, so the second run arrives at the same id, finds
// the playlist of the first run in the store and counts an update instead of a creation.
TEST_F(DemoPlatformConnectorTest, CreatingTheSamePlaylistAgainReplacesIt) {
  PlatformSyncPlan plan;
  plan.playlistOps = {playlistOp(PlaylistSyncOp::Action::create, "pl-1", "First")};
  const auto first = apply(MusicPlatform::tidal, plan);
  plan.playlistOps = {playlistOp(PlaylistSyncOp::Action::create, "pl-1", "Second")};
  const auto second = apply(MusicPlatform::tidal, plan);

  EXPECT_EQ(first.result.playlistsCreated, 1);
  EXPECT_EQ(second.result.playlistsCreated, 0);
  EXPECT_EQ(second.result.playlistsUpdated, 1);
  const PlatformSnapshot written = store_->snapshot(MusicPlatform::tidal);
  ASSERT_EQ(written.playlists.size(), 1u);
  EXPECT_EQ(written.playlists[0].nativeID, "td-pl-" + prefix(kDigestOfPl1, 12));
  EXPECT_EQ(written.playlists[0].name, "Second");
  // Neither the operation nor the empty library offers a summary, so it ends up empty.
  EXPECT_EQ(written.playlists[0].summary, "");
}

TEST_F(DemoPlatformConnectorTest, DeleteIsSkippedWhenPlaylistsAreWipedButStillReportsProgress) {
  PlatformSyncPlan plan;
  // In merge mode the flag wipes nothing, yet it still makes the run skip delete operations. The
  // playlist therefore stays, and the count is 0.
  plan.mode = PlatformSyncMode::merge;
  plan.wipePlaylists = true;
  plan.playlistOps = {playlistOp(PlaylistSyncOp::Action::remove, "sp-pl-1", "Road Tunes", "sp-pl-1")};
  const auto [result, cache] = apply(MusicPlatform::spotify, plan);

  EXPECT_EQ(result.playlistsDeleted, 0);
  EXPECT_EQ(playlistIDsOf(store_->snapshot(MusicPlatform::spotify)),
            (std::vector<std::string>{"sp-pl-old", "sp-pl-1"}));
  // One update for the skipped deletion and the closing one. A skipped operation still moves the
  // counter, so the total is reached.
  ASSERT_EQ(updates_.size(), 2u);
  EXPECT_EQ(updates_[0], SyncProgressUpdate(MusicPlatform::spotify, "Syncing playlists", "Road Tunes", 1, 1));
}

TEST_F(DemoPlatformConnectorTest, ReportsProgressForLibraryAndPlaylistStepsOnly) {
  PlatformSyncPlan plan;
  // The title of the first song is trimmed for the progress text. The second has a blank title and
  // no artist, so placeholders stand in for both.
  plan.tracksToAddToLibrary = {song("t-a", "  Blue Sky\n", "Ann"), song("t-b", " ", "")};
  plan.tracksToFavorite = {song("t-a", "Blue Sky", "Ann")};
  plan.playlistOps = {playlistOp(PlaylistSyncOp::Action::create, "pl-1", "Road Tunes")};
  // Two adds, one favourite and one playlist. The favourite sends no update of its own but uses up
  // step 3, which is why the steps reported below jump from 2 to 4.
  ASSERT_EQ(plan.totalOperations(), 4);
  const auto [result, cache] = apply(MusicPlatform::youtubeMusic, plan);

  const std::vector<SyncProgressUpdate> expected = {
      {MusicPlatform::youtubeMusic, "Syncing library", "Ann - Blue Sky", 1, 4},
      {MusicPlatform::youtubeMusic, "Syncing library", "Unknown Artist - Untitled Track", 2, 4},
      {MusicPlatform::youtubeMusic, "Syncing playlists", "Road Tunes", 4, 4},
      {MusicPlatform::youtubeMusic, "Completed", "Synced YouTube Music", 4, 4},
  };
  EXPECT_EQ(updates_, expected);
}

TEST_F(DemoPlatformConnectorTest, EmptyPlanCompletesWithOneStepAndWritesTheSnapshotBack) {
  const auto [result, cache] = apply(MusicPlatform::deezer, PlatformSyncPlan());

  PlatformSnapshot expected = DemoPlatformStore::defaultSnapshots(kSeedTime).at(MusicPlatform::deezer);
  // The capture time is the one thing an empty plan changes; songs and playlists are written back
  // as they were.
  expected.capturedAt = kNow;
  EXPECT_EQ(store_->snapshot(MusicPlatform::deezer), expected);
  EXPECT_EQ(result.refreshedSnapshot, expected);
  EXPECT_TRUE(result.succeeded);
  EXPECT_TRUE(result.unmatched.empty() && result.warnings.empty());
  // The plan has no operations, but the total is raised to 1, so the closing update reads 1 of 1
  // and not 0 of 0.
  EXPECT_EQ(updates_,
            (std::vector<SyncProgressUpdate>{{MusicPlatform::deezer, "Completed", "Synced Deezer", 1, 1}}));
}

TEST_F(DemoPlatformConnectorTest, StoppingDuringPlaylistOperationsLeavesTheStoreUnchanged) {
  // A full copy of all platforms' snapshots, so the check at the end would also notice a write to
  // another platform.
  const DemoPlatformStore::Snapshots before = store_->snapshots();
  std::stop_source source;
  PlatformSyncPlan plan;
  plan.mode = PlatformSyncMode::overwrite;
  plan.wipeTracks = true;
  plan.tracksToAddToLibrary = {song("t-1", "Blue Sky", "Ann")};
  plan.playlistOps = {playlistOp(PlaylistSyncOp::Action::create, "pl-1", "One"),
                      playlistOp(PlaylistSyncOp::Action::create, "pl-2", "Two")};

  // Asks for the stop from inside the progress callback, when the wipe and the add have already
  // been worked through. That the store is unchanged afterwards shows these steps are not written
  // until the run completes.
  const auto stopOnFirstPlaylist = [&](const SyncProgressUpdate& update) {
    updates_.push_back(update);
    if (update.phase == "Syncing playlists") source.request_stop();
  };
  EXPECT_THROW(
      connector(MusicPlatform::spotify)
          .apply(plan, {}, PlatformSettings(), matcher_, {}, stopOnFirstPlaylist, source.get_token()),
      CancellationError);

  EXPECT_EQ(store_->snapshots(), before);
  ASSERT_FALSE(updates_.empty());
  // The last update belongs to the playlist step: a cancelled run throws without reporting
  // "Completed".
  EXPECT_EQ(updates_.back().phase, "Syncing playlists");
}

// The token is stopped before the call, so the run throws before reporting any progress, and the
// planned wipe does not reach the store.
TEST_F(DemoPlatformConnectorTest, StoppedBeforeTheFirstSongToAddThrowsAndWritesNothing) {
  const DemoPlatformStore::Snapshots before = store_->snapshots();
  std::stop_source source;
  source.request_stop();
  PlatformSyncPlan plan;
  plan.mode = PlatformSyncMode::overwrite;
  plan.wipeTracks = true;
  plan.tracksToAddToLibrary = {song("t-1", "Blue Sky", "Ann")};
  EXPECT_THROW(apply(MusicPlatform::spotify, plan, {}, {}, source.get_token()), CancellationError);
  EXPECT_EQ(store_->snapshots(), before);
  EXPECT_TRUE(updates_.empty());
}

TEST_F(DemoPlatformConnectorTest, ApplyWritesOverAChangeMadeByOthersMeanwhile) {
  PlatformSyncPlan plan;
  plan.playlistOps = {playlistOp(PlaylistSyncOp::Action::create, "pl-1", "Mine")};
  // Plays another writer that changes the account while the sync is under way. It limits itself to
  // the playlist step, when the run has read its snapshot but not yet written the result.
  const auto writeMeanwhile = [&](const SyncProgressUpdate& update) {
    if (update.phase != "Syncing playlists") return;
    PlatformSnapshot other = store_->snapshot(MusicPlatform::qobuz);
    other.accountName = "Changed meanwhile";
    store_->setSnapshot(other, MusicPlatform::qobuz);
  };
  connector(MusicPlatform::qobuz).apply(plan, {}, PlatformSettings(), matcher_, {}, writeMeanwhile, {});
  const PlatformSnapshot written = store_->snapshot(MusicPlatform::qobuz);
  // The other writer's name is lost: apply stores the whole snapshot it started from plus its own
  // changes, without merging what was written in between. The last write wins.
  EXPECT_EQ(written.accountName, "Demo Qobuz");
  EXPECT_EQ(written.playlists.size(), 1u);
}

}  // namespace MERVANE_TEST_FILE_ID
