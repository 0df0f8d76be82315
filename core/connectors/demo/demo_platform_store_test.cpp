/*
 * Checks how the store copies, falls back and locks, and pins the contents of the default seed.
 * The seed is mostly built for one fixed time, so dates can be compared exactly; only the last
 * test builds it from the current time. Expected songs and playlists are written out by hand, so a
 * changed seed row has to be changed here as well. One test passes the seed through the track
 * matcher, which ties the seed's titles, lengths and ISRCs to the pairs the matcher finds.
 */
#include "core/connectors/demo/demo_platform_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/track_matcher.h"

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// Noon UTC, since sys_days counts from midnight UTC. The result does not depend on the time zone
// of the machine running the tests.
const Date kSeedTime = sys_days{year{2025} / 6 / 1} + hours{12};

// Keeps the snapshot's order and any repeats, so comparing the result with a list checks both.
std::vector<std::string> trackIDsOf(const PlatformSnapshot& snapshot) {
  std::vector<std::string> ids;
  for (const PlatformTrackSnapshot& track : snapshot.tracks)
    ids.push_back(track.nativeID);
  return ids;
}

std::vector<std::string> playlistIDsOf(const PlatformSnapshot& snapshot) {
  std::vector<std::string> ids;
  for (const PlatformPlaylistSnapshot& playlist : snapshot.playlists)
    ids.push_back(playlist.nativeID);
  return ids;
}

// Returns a reference into `seed`, so the table must outlive the result; a temporary table would
// leave it dangling. A missing platform throws from at() and a missing song from the end of the
// function, so a wrong id ends the test as a failure instead of comparing against a blank track.
const PlatformTrackSnapshot& seedTrack(const DemoPlatformStore::Snapshots& seed, MusicPlatform platform,
                                       const std::string& nativeID) {
  for (const PlatformTrackSnapshot& track : seed.at(platform).tracks) {
    if (track.nativeID == nativeID) return track;
  }
  throw std::runtime_error("no seed song " + nativeID);
}

// A library song with the seed song's identifying fields.
Track librarySongLike(const PlatformTrackSnapshot& seed) {
  Track track;
  // The prefix keeps the library id apart from the native id: am-1 becomes lib-am-1, so equal ids
  // cannot be what makes a pair.
  track.id = "lib-" + seed.nativeID;
  track.title = seed.title;
  track.artist = seed.artist;
  track.album = seed.album;
  track.durationMs = seed.durationMs;
  track.isrc = seed.isrc;
  return track;
}

TEST(DemoPlatformStore, MissingPlatformReadsAsFreshEmptyAccountWithoutBeingStored) {
  Date clockTime = kSeedTime;
  // The lambda holds clockTime by reference, so changing the variable later moves the store's
  // time.
  DemoPlatformStore store({}, [&] { return clockTime; });

  const struct {
    MusicPlatform platform;
    std::string accountID;
  } cases[] = {
      {MusicPlatform::deezer, "demo-deezer"},
      {MusicPlatform::youtubeMusic, "demo-youtubeMusic"},
      {MusicPlatform::appleMusic, "demo-appleMusic"},
  };
  for (const auto& c : cases) {
    const PlatformSnapshot first = store.snapshot(c.platform);
    EXPECT_EQ(first.platform, c.platform);
    EXPECT_EQ(first.accountID, c.accountID);
    EXPECT_EQ(first.accountName, "Demo");
    EXPECT_EQ(first.capturedAt, kSeedTime);
    EXPECT_TRUE(first.tracks.empty());
    EXPECT_TRUE(first.playlists.empty());
  }

  clockTime += minutes{3};
  // The second read of the same platform must show the new time, which proves that the first
  // answer was not kept.
  EXPECT_EQ(store.snapshot(MusicPlatform::deezer).capturedAt, kSeedTime + minutes{3});
  // Four fallback reads have happened by now, and none may have added an entry.
  EXPECT_TRUE(store.snapshots().empty());
}

TEST(DemoPlatformStore, SetSnapshotIsReadBackExactlyAndLeavesOtherPlatformsAlone) {
  DemoPlatformStore store(DemoPlatformStore::defaultSnapshots(kSeedTime));
  const PlatformSnapshot spotifyBefore = store.snapshot(MusicPlatform::spotify);

  // Starts from the seeded Tidal account, whose single track makes front() valid below and whose
  // playlist list is empty.
  PlatformSnapshot written = store.snapshot(MusicPlatform::tidal);
  written.accountName = "Renamed";
  written.tracks.front().isFavorite = false;
  // The values are chosen to differ from seeded playlists: a repeated track id, not owned, public,
  // with artwork. A store that removed duplicates or reset flags would fail the comparison below.
  written.playlists.push_back({.nativeID = "td-pl-9",
                               .name = "Mine",
                               .trackNativeIDs = {"td-1", "td-1"},
                               .isOwned = false,
                               .updatedAt = kSeedTime,
                               .isPublic = true,
                               .isCollaborative = false,
                               .artworkURL = "a.png"});
  // Passing a named object selects the copying overload, so `written` stays intact for the
  // comparisons that follow.
  store.setSnapshot(written, MusicPlatform::tidal);

  EXPECT_EQ(store.snapshot(MusicPlatform::tidal), written);
  EXPECT_EQ(store.snapshot(MusicPlatform::spotify), spotifyBefore);
  // Still six, because the write replaced the Tidal entry and did not add another.
  EXPECT_EQ(store.snapshots().size(), 6u);

  // A platform without an entry gets one.
  DemoPlatformStore empty({});
  // The snapshot still says Tidal in its platform field while being stored under Qobuz. It must
  // come back unchanged, since the key alone decides where it is found.
  empty.setSnapshot(written, MusicPlatform::qobuz);
  EXPECT_EQ(empty.snapshot(MusicPlatform::qobuz), written);
  EXPECT_EQ(empty.snapshots().size(), 1u);
  // Having one entry does not affect the fallback for the other platforms.
  EXPECT_EQ(empty.snapshot(MusicPlatform::deezer).accountID, "demo-deezer");
}

TEST(DemoPlatformStore, ReadsReturnCopies) {
  DemoPlatformStore store(DemoPlatformStore::defaultSnapshots(kSeedTime));
  PlatformSnapshot copy = store.snapshot(MusicPlatform::appleMusic);
  // Clears only the local copy; the store must still report all eight songs below.
  copy.tracks.clear();
  DemoPlatformStore::Snapshots table = store.snapshots();
  table.clear();
  EXPECT_EQ(store.snapshot(MusicPlatform::appleMusic).tracks.size(), 8u);
  EXPECT_EQ(store.snapshots().size(), 6u);
}

// Runs one thread per platform against a single store. No two threads write the same key, so each
// must read back exactly what it has just written, even while the others insert and erase in the
// same map.
TEST(DemoPlatformStore, ConcurrentWritersAndReadersEachSeeWholeSnapshots) {
  DemoPlatformStore store({});
  const DemoPlatformStore::Snapshots seed = DemoPlatformStore::defaultSnapshots(kSeedTime);
  // Atomic because six threads may set it. The threads only record a mismatch, and the main thread
  // asserts on it after joining them.
  std::atomic<bool> torn = false;
  std::vector<std::thread> threads;
  for (const auto& [platform, snapshot] : seed) {
    // Each thread gets its own copy of the key and snapshot, while `store` and `torn` are shared
    // by reference and outlive the threads because of the joins below.
    threads.emplace_back([&, platform = platform, snapshot = snapshot] {
      for (int i = 0; i < 200; ++i) {
        // Uses the overload that erases the old entry and then adds the new one. Were the lock
        // released between the two steps, other threads could see the platform as missing.
        store.setSnapshot(snapshot, platform);
        const PlatformSnapshot read = store.snapshot(platform);
        if (read != snapshot) torn = true;
      }
    });
  }
  // Joining comes first, so that the checks below run after the last write and no thread is still
  // running when its std::thread is destroyed.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_FALSE(torn);
  // After 1,200 writes in total, the map must hold exactly the six seeded entries.
  EXPECT_EQ(store.snapshots(), seed);
}

TEST(DemoPlatformStore, SeedAccountsHoldTheirSongsAndPlaylistsInOrder) {
  const DemoPlatformStore::Snapshots seed = DemoPlatformStore::defaultSnapshots(kSeedTime);
  // Stops the test on a wrong count, because the lookups with at() below throw for a missing
  // platform.
  ASSERT_EQ(seed.size(), 6u);
  const struct {
    MusicPlatform platform;
    std::string accountID;
    std::string accountName;
    std::vector<std::string> tracks;
    std::vector<std::string> playlists;
  } cases[] = {
      {MusicPlatform::appleMusic,
       "demo-am",
       "Demo Apple Music",
       {"am-1", "am-2", "am-3", "am-4", "am-5", "am-6", "am-7", "am-8"},
       {"am-pl-1", "am-pl-2"}},
      {MusicPlatform::spotify,
       "demo-sp",
       "Demo Spotify",
       {"sp-1", "sp-2", "sp-old-1", "sp-old-2"},
       {"sp-pl-old", "sp-pl-1"}},
      {MusicPlatform::youtubeMusic, "demo-yt", "Demo YouTube Music", {"yt-1", "yt-old-1"}, {"yt-pl-old"}},
      {MusicPlatform::tidal, "demo-td", "Demo Tidal", {"td-1"}, {}},
      {MusicPlatform::qobuz, "demo-qb", "Demo Qobuz", {"qb-1"}, {}},
      {MusicPlatform::deezer, "demo-dz", "Demo Deezer", {"dz-1"}, {}},
  };
  for (const auto& c : cases) {
    // Adds the account id to any failure message from this pass of the loop.
    SCOPED_TRACE(c.accountID);
    const PlatformSnapshot& snapshot = seed.at(c.platform);
    EXPECT_EQ(snapshot.platform, c.platform);
    EXPECT_EQ(snapshot.accountID, c.accountID);
    EXPECT_EQ(snapshot.accountName, c.accountName);
    EXPECT_EQ(snapshot.capturedAt, kSeedTime);
    EXPECT_EQ(trackIDsOf(snapshot), c.tracks);
    EXPECT_EQ(playlistIDsOf(snapshot), c.playlists);
    for (const PlatformTrackSnapshot& track : snapshot.tracks) {
      EXPECT_TRUE(track.inLibrary) << track.nativeID;
      // The seed rows have no column for the album artist, track number or disc number, so these
      // must stay at their defaults.
      EXPECT_EQ(track.albumArtist, "") << track.nativeID;
      EXPECT_TRUE(track.year.has_value()) << track.nativeID;
      EXPECT_FALSE(track.trackNumber.has_value() || track.discNumber.has_value()) << track.nativeID;
      // Comparing two booleans tests both directions: the genre must be absent on Spotify and
      // YouTube Music and present on the other four platforms.
      EXPECT_EQ(track.genre.empty(),
                c.platform == MusicPlatform::spotify || c.platform == MusicPlatform::youtubeMusic)
          << track.nativeID;
    }
    for (const PlatformPlaylistSnapshot& playlist : snapshot.playlists) {
      EXPECT_TRUE(playlist.isOwned);
      // artworkURL is an optional and counts as true once it holds a value, so this also requires
      // that no artwork is set.
      EXPECT_FALSE(playlist.isPublic || playlist.isCollaborative || playlist.artworkURL) << playlist.nativeID;
    }
  }
}

TEST(DemoPlatformStore, SeedSongsCarryTheirExactValues) {
  const DemoPlatformStore::Snapshots seed = DemoPlatformStore::defaultSnapshots(kSeedTime);
  // Counts in seconds, independently of the day constant used by the seed code: 95 days is
  // 8,208,000 seconds.
  const auto daysAgo = [](int days) { return kSeedTime - days * 86400s; };
  // A field left out of an expected track takes its default and is still part of the comparison.
  // The Apple Music rows name no uri because that platform has no link, am-6 omits isFavorite
  // because it is false, and sp-old-2 omits isrc because it has none.
  const struct {
    MusicPlatform platform;
    PlatformTrackSnapshot expected;
  } cases[] = {
      {MusicPlatform::appleMusic,
       {.nativeID = "am-2",
        .title = "Seed Song 2",
        .artist = "Seed Artist B",
        .album = "Seed Album 2",
        .durationMs = 251000,
        .year = 2000,
        .genre = "Alternative",
        .isrc = "ZZX0A2400002",
        .inLibrary = true,
        .isFavorite = true,
        .dateAdded = daysAgo(95)}},
      {MusicPlatform::appleMusic,
       {.nativeID = "am-6",
        .title = "Seed Song 6",
        .artist = "Seed Artist F",
        .album = "Seed Album 6",
        .durationMs = 169000,
        .year = 1973,
        .genre = "Rock",
        .isrc = "ZZX0A2400006",
        .inLibrary = true,
        .dateAdded = daysAgo(30)}},
      {MusicPlatform::spotify,
       {.nativeID = "sp-2",
        .uri = "spotify:track:sp-2",
        .title = "Seed Song 5",
        .artist = "Seed Artist E",
        .album = "Seed Album 5",
        .durationMs = 243500,
        .year = 2011,
        .isrc = "ZZX0A2400005",
        .inLibrary = true,
        .isFavorite = true,
        .dateAdded = daysAgo(150)}},
      {MusicPlatform::spotify,
       {.nativeID = "sp-old-2",
        .uri = "spotify:track:sp-old-2",
        .title = "Random Viral Hit",
        .artist = "Throwaway Artist",
        .album = "Singles",
        .durationMs = 185000,
        .year = 2017,
        .inLibrary = true,
        .dateAdded = daysAgo(750)}},
      {MusicPlatform::youtubeMusic,
       {.nativeID = "yt-old-1",
        .uri = "https://music.youtube.com/watch?v=yt-old-1",
        .title = "Lo-Fi Study Stream Archive",
        .artist = "Old Channel",
        .album = "YouTube",
        .durationMs = 360000,
        .year = 2019,
        .inLibrary = true,
        .isFavorite = true,
        .dateAdded = daysAgo(400)}},
      {MusicPlatform::tidal,
       {.nativeID = "td-1",
        .uri = "https://tidal.com/track/td-1",
        .title = "Seed Song 1",
        .artist = "Seed Artist A",
        .album = "Seed Album 1",
        .durationMs = 245000,
        .year = 2013,
        .genre = "Electronic",
        .isrc = "ZZX0A2400001",
        .inLibrary = true,
        .isFavorite = true,
        .dateAdded = daysAgo(50)}},
      {MusicPlatform::qobuz,
       {.nativeID = "qb-1",
        .uri = "https://open.qobuz.com/track/qb-1",
        .title = "Seed Song 2",
        .artist = "Seed Artist B",
        .album = "Seed Album 2",
        .durationMs = 251000,
        .year = 2000,
        .genre = "Alternative",
        .isrc = "ZZX0A2400002",
        .inLibrary = true,
        .isFavorite = true,
        .dateAdded = daysAgo(40)}},
      {MusicPlatform::deezer,
       {.nativeID = "dz-1",
        .uri = "https://www.deezer.com/track/dz-1",
        .title = "Seed Song 5",
        .artist = "Seed Artist E",
        .album = "Seed Album 5",
        .durationMs = 243000,
        .year = 2011,
        .genre = "Electronic",
        .isrc = "ZZX0A2400005",
        .inLibrary = true,
        .isFavorite = true,
        .dateAdded = daysAgo(30)}},
  };
  for (const auto& c : cases) {
    // Compares the whole track, so a wrong value in a field that the list above does not mention
    // can fail here too.
    EXPECT_EQ(seedTrack(seed, c.platform, c.expected.nativeID), c.expected) << c.expected.nativeID;
  }

  // Only the clutter songs lack an ISRC on Spotify.
  std::vector<std::string> withoutISRC;
  // Collects the ids in order, so the check fails both when a clutter song gains an ISRC and when
  // another song loses one.
  for (const PlatformTrackSnapshot& track : seed.at(MusicPlatform::spotify).tracks) {
    if (!track.isrc) withoutISRC.push_back(track.nativeID);
  }
  EXPECT_EQ(withoutISRC, (std::vector<std::string>{"sp-old-1", "sp-old-2"}));
}

TEST(DemoPlatformStore, SeedPlaylistsCarryTheirExactValues) {
  const DemoPlatformStore::Snapshots seed = DemoPlatformStore::defaultSnapshots(kSeedTime);
  const auto daysAgo = [](int days) { return kSeedTime - days * 86400s; };
  // Both playlists have an age of 0 days, so their update time is the seed time itself. Ownership
  // is not written in these expectations; the accounts test above checks it directly.
  const std::vector<PlatformPlaylistSnapshot> appleMusic = {
      {.nativeID = "am-pl-1",
       .name = "Road Tunes",
       .summary = "Late-night highway drive",
       .trackNativeIDs = {"am-5", "am-8", "am-4", "am-1"},
       .updatedAt = kSeedTime},
      {.nativeID = "am-pl-2",
       .name = "Deep Focus",
       .summary = "Ambient and film scores",
       .trackNativeIDs = {"am-2", "am-3", "am-7"},
       .updatedAt = kSeedTime},
  };
  // "Road Tunes" also exists on Apple Music with four other entries. The two share a name but
  // neither their id nor their tracks.
  const std::vector<PlatformPlaylistSnapshot> spotify = {
      {.nativeID = "sp-pl-old",
       .name = "Old 2016 Gym Clutter",
       .summary = "Outdated playlist",
       .trackNativeIDs = {"sp-old-1", "sp-old-2"},
       .updatedAt = daysAgo(500)},
      {.nativeID = "sp-pl-1",
       .name = "Road Tunes",
       .summary = "Old copy",
       .trackNativeIDs = {"sp-2"},
       .updatedAt = daysAgo(100)},
  };
  const std::vector<PlatformPlaylistSnapshot> youtube = {
      {.nativeID = "yt-pl-old",
       .name = "Old YouTube Queue",
       .trackNativeIDs = {"yt-old-1"},
       .updatedAt = daysAgo(300)},
  };
  // Comparing entire lists also catches an extra, missing or reordered playlist.
  EXPECT_EQ(seed.at(MusicPlatform::appleMusic).playlists, appleMusic);
  EXPECT_EQ(seed.at(MusicPlatform::spotify).playlists, spotify);
  EXPECT_EQ(seed.at(MusicPlatform::youtubeMusic).playlists, youtube);
}

TEST(DemoPlatformStore, SeedRecordingsPairAcrossServicesAndUnpairedSongsFindNothing) {
  const DemoPlatformStore::Snapshots seed = DemoPlatformStore::defaultSnapshots(kSeedTime);
  const TrackMatcher matcher(2000);
  // The first six rows pair by a shared ISRC, title and artist, even where details differ: am-5
  // lasts 243000 ms and sp-2 243500 ms. The last two expect nothing, because Spotify has no Seed
  // Song 4 and YouTube Music no Seed Song 8.
  const struct {
    std::string appleMusicID;
    MusicPlatform platform;
    std::optional<std::string> expected;
  } cases[] = {
      {"am-1", MusicPlatform::spotify, "sp-1"},       {"am-1", MusicPlatform::tidal, "td-1"},
      {"am-2", MusicPlatform::qobuz, "qb-1"},         {"am-3", MusicPlatform::youtubeMusic, "yt-1"},
      {"am-5", MusicPlatform::spotify, "sp-2"},       {"am-5", MusicPlatform::deezer, "dz-1"},
      {"am-4", MusicPlatform::spotify, std::nullopt}, {"am-8", MusicPlatform::youtubeMusic, std::nullopt},
  };
  for (const auto& c : cases) {
    const Track song = librarySongLike(seedTrack(seed, MusicPlatform::appleMusic, c.appleMusicID));
    const std::optional<CandidateMatch> match =
        matcher.bestMatch(song, seed.at(c.platform).tracks, c.platform);
    // Reducing the match to an optional id lets one comparison cover both outcomes: the right song
    // found, or no match at all.
    std::optional<std::string> found;
    if (match) found = match->track.nativeID;
    EXPECT_EQ(found, c.expected) << c.appleMusicID << " on " << rawValue(c.platform);
  }
}

// Moves every date of the earlier seed by one minute and expects the later seed, which shows that
// nothing else in it depends on the time of building.
TEST(DemoPlatformStore, SeedsBuiltAMinuteApartDifferOnlyByThatMinute) {
  const DemoPlatformStore::Snapshots earlier = DemoPlatformStore::defaultSnapshots(kSeedTime);
  const DemoPlatformStore::Snapshots later = DemoPlatformStore::defaultSnapshots(kSeedTime + 1min);
  // If the time passed in had no effect, the two tables would be equal and the test would stop
  // here.
  ASSERT_NE(earlier, later);

  DemoPlatformStore::Snapshots shifted = earlier;
  // Binds by reference, so the loop changes `shifted` itself while `earlier` stays as built.
  for (auto& [platform, snapshot] : shifted) {
    snapshot.capturedAt += 1min;
    // The dates are optionals, and dereferencing them without a check relies on the seed setting
    // one for every song and playlist.
    for (PlatformTrackSnapshot& track : snapshot.tracks)
      *track.dateAdded += 1min;
    for (PlatformPlaylistSnapshot& playlist : snapshot.playlists)
      *playlist.updatedAt += 1min;
  }
  EXPECT_EQ(shifted, later);
}

TEST(DemoPlatformStore, DefaultSeedIsCapturedAtTheCurrentTime) {
  // The seed must be captured between these two readings. This holds as long as the system clock
  // is not set back while the test runs.
  const Date before = now();
  const DemoPlatformStore::Snapshots seed = DemoPlatformStore::defaultSnapshots();
  const Date after = now();
  const Date capturedAt = seed.at(MusicPlatform::appleMusic).capturedAt;
  EXPECT_GE(capturedAt, before);
  EXPECT_LE(capturedAt, after);
  // Equal times across the accounts show that the clock was read once for the whole table, not
  // once per account.
  for (const auto& [platform, snapshot] : seed)
    EXPECT_EQ(snapshot.capturedAt, capturedAt);
  // The first Apple Music song is am-1, added 120 days before the capture, so song dates follow
  // the same reading of the clock.
  EXPECT_EQ(seed.at(MusicPlatform::appleMusic).tracks[0].dateAdded, capturedAt - days{120});
}

}  // namespace MERVANE_TEST_FILE_ID
