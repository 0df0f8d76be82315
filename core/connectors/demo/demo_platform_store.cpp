/*
 * Turns a fixed table of demo accounts into per-platform snapshots and keeps the current ones in a
 * map guarded by a mutex. The seed rows hold literals and ages in days; building a snapshot turns
 * those ages into dates counted back from one given time and derives each song's link from its
 * platform and native id. The store starts with whatever map its constructor receives, so the seed
 * is present only if a caller passes it in. Reads copy out of the map under the lock, and writes
 * replace a platform's whole entry.
 */
#include "core/connectors/demo/demo_platform_store.h"

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace mervane {

namespace {

// A chrono day is exactly 86,400 seconds, so ages are elapsed time and ignore daylight-saving
// changes.
constexpr std::chrono::days kDay{1};

// The text fields point at string literals, which live as long as the program, so copying a row
// copies pointers only. Apart from isrc they must not be null, because they are used as strings
// without a check.
struct SeedSong {
  const char* nativeID;
  const char* title;
  const char* artist;
  const char* album;
  std::int64_t durationMs;
  std::int64_t year;
  const char* genre;
  const char* isrc;  // nullptr: none
  bool isFavorite;
  int addedDaysAgo;
};

struct SeedPlaylist {
  const char* nativeID;
  const char* name;
  const char* summary;
  // Playing order, by the native ids of songs in the same account. Nothing verifies the ids while
  // a snapshot is built, so a renamed song row must be renamed here too.
  std::vector<std::string> trackNativeIDs;
  int updatedDaysAgo;
};

struct SeedAccount {
  MusicPlatform platform;
  const char* accountID;
  const char* accountName;
  std::vector<SeedSong> songs;
  std::vector<SeedPlaylist> playlists;
};

// The same recording appears in several accounts under different native ids: ISRC ZZX0A2400005 is
// am-5, sp-2 and dz-1, with sp-2 500 ms longer than the other two. Row order matters, because it
// becomes the order of tracks and playlists in the snapshot.
std::vector<SeedAccount> seedAccounts() {
  return {
      {MusicPlatform::appleMusic,
       "demo-am",
       "Demo Apple Music",
       {
           {"am-1", "Seed Song 1", "Seed Artist A", "Seed Album 1", 245000, 2013, "Electronic",
            "ZZX0A2400001", true, 120},
           {"am-2", "Seed Song 2", "Seed Artist B", "Seed Album 2", 251000, 2000, "Alternative",
            "ZZX0A2400002", true, 95},
           {"am-3", "Seed Song 3", "Seed Artist C", "Seed Album 3", 329000, 1998, "Electronic",
            "ZZX0A2400003", true, 80},
           {"am-4", "Seed Song 4", "Seed Artist D", "Seed Album 4", 298000, 2001, "Electronic",
            "ZZX0A2400004", false, 60},
           {"am-5", "Seed Song 5", "Seed Artist E", "Seed Album 5", 243000, 2011, "Electronic",
            "ZZX0A2400005", true, 45},
           {"am-6", "Seed Song 6", "Seed Artist F", "Seed Album 6", 169000, 1973, "Rock", "ZZX0A2400006",
            false, 30},
           {"am-7", "Seed Song 7", "Seed Artist G", "Seed Album 7", 275000, 2010, "Soundtrack",
            "ZZX0A2400007", true, 14},
           {"am-8", "Seed Song 8", "Seed Artist H", "Seed Album 8", 258000, 2010, "Electronic",
            "ZZX0A2400008", false, 5},
       },
       {
           {"am-pl-1", "Road Tunes", "Late-night highway drive", {"am-5", "am-8", "am-4", "am-1"}, 0},
           {"am-pl-2", "Deep Focus", "Ambient and film scores", {"am-2", "am-3", "am-7"}, 0},
       }},
      {MusicPlatform::spotify,
       "demo-sp",
       "Demo Spotify",
       {
           {"sp-1", "Seed Song 1", "Seed Artist A", "Seed Album 1", 245000, 2013, "", "ZZX0A2400001", false,
            200},
           {"sp-2", "Seed Song 5", "Seed Artist E", "Seed Album 5", 243500, 2011, "", "ZZX0A2400005", true,
            150},
           {"sp-old-1", "Old Workout Mix Track", "DJ Clutter", "Gym 2016", 210000, 2016, "", nullptr, true,
            800},
           {"sp-old-2", "Random Viral Hit", "Throwaway Artist", "Singles", 185000, 2017, "", nullptr, false,
            750},
       },
       {
           {"sp-pl-old", "Old 2016 Gym Clutter", "Outdated playlist", {"sp-old-1", "sp-old-2"}, 500},
           {"sp-pl-1", "Road Tunes", "Old copy", {"sp-2"}, 100},
       }},
      {MusicPlatform::youtubeMusic,
       "demo-yt",
       "Demo YouTube Music",
       {
           {"yt-1", "Seed Song 3", "Seed Artist C", "Seed Album 3", 329000, 1998, "", "ZZX0A2400003", true,
            90},
           {"yt-old-1", "Lo-Fi Study Stream Archive", "Old Channel", "YouTube", 360000, 2019, "", nullptr,
            true, 400},
       },
       {
           {"yt-pl-old", "Old YouTube Queue", "", {"yt-old-1"}, 300},
       }},
      {MusicPlatform::tidal,
       "demo-td",
       "Demo Tidal",
       {
           {"td-1", "Seed Song 1", "Seed Artist A", "Seed Album 1", 245000, 2013, "Electronic",
            "ZZX0A2400001", true, 50},
       },
       {}},
      {MusicPlatform::qobuz,
       "demo-qb",
       "Demo Qobuz",
       {
           {"qb-1", "Seed Song 2", "Seed Artist B", "Seed Album 2", 251000, 2000, "Alternative",
            "ZZX0A2400002", true, 40},
       },
       {}},
      {MusicPlatform::deezer,
       "demo-dz",
       "Demo Deezer",
       {
           {"dz-1", "Seed Song 5", "Seed Artist E", "Seed Album 5", 243000, 2011, "Electronic",
            "ZZX0A2400005", true, 30},
       },
       {}},
  };
}

PlatformSnapshot buildSeedSnapshot(const SeedAccount& account, Date now) {
  PlatformSnapshot snapshot;
  snapshot.platform = account.platform;
  snapshot.accountID = account.accountID;
  snapshot.accountName = account.accountName;
  snapshot.capturedAt = now;
  for (const SeedSong& song : account.songs) {
    // A null pointer has to become an empty optional here, since building a std::string from null
    // is undefined behaviour. For sp-old-1 the optional stays empty.
    std::optional<std::string> isrc;
    if (song.isrc != nullptr) isrc = song.isrc;
    // Fields not named in this initializer keep the struct's defaults. With addedDaysAgo 120, am-1
    // gets a dateAdded exactly 120 days before capturedAt.
    snapshot.tracks.push_back(PlatformTrackSnapshot{.nativeID = song.nativeID,
                                                    .uri = demoURI(account.platform, song.nativeID),
                                                    .title = song.title,
                                                    .artist = song.artist,
                                                    .album = song.album,
                                                    .durationMs = song.durationMs,
                                                    .year = song.year,
                                                    .genre = song.genre,
                                                    .isrc = std::move(isrc),
                                                    .inLibrary = true,
                                                    .isFavorite = song.isFavorite,
                                                    .dateAdded = now - song.addedDaysAgo * kDay});
  }
  for (const SeedPlaylist& playlist : account.playlists) {
    PlatformPlaylistSnapshot seeded;
    seeded.nativeID = playlist.nativeID;
    seeded.name = playlist.name;
    seeded.summary = playlist.summary;
    seeded.trackNativeIDs = playlist.trackNativeIDs;
    seeded.isOwned = true;
    // An age of 0, as in both Apple Music playlists, gives the capture time itself.
    seeded.updatedAt = now - playlist.updatedDaysAgo * kDay;
    snapshot.playlists.push_back(std::move(seeded));
  }
  return snapshot;
}

}  // namespace

// The clock must hold a callable, because snapshot() invokes it without checking.
DemoPlatformStore::DemoPlatformStore(Snapshots snapshots, Clock clock)
    : clock_(std::move(clock)), snapshots_(std::move(snapshots)) {}

DemoPlatformStore::Snapshots DemoPlatformStore::defaultSnapshots() {
  // The time is read once and handed on, so all the accounts carry the same capturedAt.
  return defaultSnapshots(now());
}

DemoPlatformStore::Snapshots DemoPlatformStore::defaultSnapshots(Date now) {
  Snapshots table;
  for (const SeedAccount& account : seedAccounts()) {
    // emplace keeps the first entry for a key, so a second seed account on the same platform would
    // be dropped silently.
    table.emplace(account.platform, buildSeedSnapshot(account, now));
  }
  return table;
}

DemoPlatformStore::Snapshots DemoPlatformStore::snapshots() const {
  std::lock_guard lock(mutex_);
  // The returned copy is complete before the guard releases the mutex, so no writer can change the
  // map halfway through it.
  return snapshots_;
}

PlatformSnapshot DemoPlatformStore::snapshot(MusicPlatform platform) const {
  {
    // The inner block ends the lock before the fallback below is built. The mutex is not
    // recursive, so a clock that itself read the store would deadlock if it were called under the
    // lock.
    std::lock_guard lock(mutex_);
    if (const auto found = snapshots_.find(platform); found != snapshots_.end()) return found->second;
  }
  PlatformSnapshot empty;
  empty.platform = platform;
  // This id differs from the seeded one: a missing YouTube Music entry reads as
  // "demo-youtubeMusic", while the seed account is "demo-yt".
  empty.accountID = "demo-" + std::string(rawValue(platform));
  empty.accountName = "Demo";
  // Runs outside the lock, so several threads may call the clock at the same time and it has to
  // allow that.
  empty.capturedAt = clock_();
  return empty;
}

void DemoPlatformStore::setSnapshot(PlatformSnapshot&& snapshot, MusicPlatform platform) {
  std::lock_guard lock(mutex_);
  // The key comes from the argument alone; the snapshot's own platform field is neither compared
  // nor changed.
  snapshots_.insert_or_assign(platform, std::move(snapshot));
}

void DemoPlatformStore::setSnapshot(const PlatformSnapshot& snapshot, MusicPlatform platform) {
  std::lock_guard lock(mutex_);
  // The argument cannot be the entry being erased, because reads hand out copies and no reference
  // into the map leaves the class.
  snapshots_.erase(platform);
  // The key was removed under this same lock, so emplace always finds the place free.
  snapshots_.emplace(platform, snapshot);
}

std::optional<std::string> demoURI(MusicPlatform platform, std::string_view nativeID) {
  // The id is appended as it is, without URL escaping.
  const std::string id(nativeID);
  switch (platform) {
    case MusicPlatform::appleMusic:
      return std::nullopt;
    case MusicPlatform::spotify:
      return "spotify:track:" + id;
    case MusicPlatform::youtubeMusic:
      return "https://music.youtube.com/watch?v=" + id;
    case MusicPlatform::tidal:
      return "https://tidal.com/track/" + id;
    case MusicPlatform::qobuz:
      return "https://open.qobuz.com/track/" + id;
    case MusicPlatform::deezer:
      return "https://www.deezer.com/track/" + id;
  }
  // Reached only for a value outside the listed enumerators. The switch has no default, which lets
  // compilers warn when a new platform is not handled.
  return std::nullopt;
}

}  // namespace mervane
