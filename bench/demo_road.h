#pragma once

// The Demo workspace of the benchmarks that run a whole Demo sync: a working library of a given size with
// Apple Music as the Master and five destination accounts, in the matcher's worst case. No song has an ISRC,
// and a tenth of the library is one artist's songs sharing one title, told apart only by their lengths. Each
// destination holds half the library already linked, three tenths unlinked (found again by title, artist and
// length) and lacks the rest. The library has one playlist of 50 songs per 100 songs and ten large ones of a
// twentieth of the library each (1,000 of 50 and ten of 5,000 at 100,000 songs); each destination's
// playlists differ from the library's.

#include <chrono>
#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "bench/skewed_group.h"
#include "core/model/app_state.h"
#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"

namespace mervane::bench {

inline constexpr MusicPlatform kMaster = MusicPlatform::appleMusic;
inline constexpr MusicPlatform kDestinations[] = {MusicPlatform::spotify, MusicPlatform::youtubeMusic,
                                                  MusicPlatform::tidal, MusicPlatform::qobuz,
                                                  MusicPlatform::deezer};
inline constexpr int kPlaylistSize = 50;
inline constexpr int kLargePlaylists = 10;

inline std::string nativeID(MusicPlatform platform, int song) {
  return std::string(shortCode(platform)) + "-" + std::to_string(song);
}

inline PlatformTrackSnapshot accountSong(const Track& track, std::string id, bool favorite) {
  PlatformTrackSnapshot song;
  song.nativeID = std::move(id);
  song.title = track.title;
  song.artist = track.artist;
  song.album = track.album;
  song.albumArtist = track.albumArtist;
  song.durationMs = track.durationMs;
  song.year = track.year;
  song.genre = track.genre;
  song.inLibrary = true;
  song.isFavorite = favorite;
  song.dateAdded = track.dateAdded;
  return song;
}

inline PlatformTrackRef linkTo(const Track& track, MusicPlatform platform, std::string id, Date when) {
  PlatformTrackRef ref;
  ref.platform = platform;
  ref.nativeID = std::move(id);
  ref.title = track.title;
  ref.artist = track.artist;
  ref.album = track.album;
  ref.durationMs = track.durationMs;
  ref.inLibrary = true;
  ref.isFavorite = track.isFavorite;
  ref.confidence = MatchConfidence::exactID;
  ref.matchedAt = when;
  return ref;
}

// The saved workspace state and the Demo accounts of one library size.
struct Road {
  AppState state;
  std::map<MusicPlatform, PlatformSnapshot> accounts;
};

inline Road makeRoad(int songCount) {
  std::mt19937 random(29);
  const Date when{std::chrono::seconds{1760000000}};
  const int skewCount = skewedGroupSize(songCount, Skew::oneTitle);
  Road road;
  MusicLibrary& library = road.state.library.edit();
  library.tracks.reserve(static_cast<std::size_t>(songCount));
  for (int i = 0; i < songCount; ++i) {
    const bool inSkew = i < skewCount;
    Track track;
    track.id = "t-" + std::to_string(100000000 + i);
    track.artist = inSkew ? kSkewedArtist : "Artist " + std::to_string(i % (songCount / 12 + 1));
    track.title = inSkew ? std::string(kSharedTitle) : "Song " + std::to_string(i);
    track.album = "Album " + std::to_string(i / 12);
    track.albumArtist = track.artist;
    track.durationMs = inSkew ? oneTitleDurationMs(i, skewCount) : 150000 + i % 90000;
    track.year = 1990 + i % 30;
    track.genre = "Pop";
    track.inLibrary = true;
    track.isFavorite = i % 4 == 0;
    track.dateAdded = when;
    track.platformRefs.emplace(kMaster, linkTo(track, kMaster, nativeID(kMaster, i), when));
    library.tracks.push_back(std::move(track));
  }

  std::map<MusicPlatform, PlatformSnapshot>& accounts = road.accounts;
  for (const MusicPlatform platform : kDestinations) {
    PlatformSnapshot& account = accounts[platform];
    account.platform = platform;
    account.accountID = "demo-" + std::string(rawValue(platform));
    account.accountName = "Demo";
    account.capturedAt = when;
    account.tracks.reserve(static_cast<std::size_t>(songCount));
    for (int i = 0; i < songCount; ++i) {
      Track& track = library.tracks[static_cast<std::size_t>(i)];
      // The skewed group is never linked: every one of its songs is found by title, artist and length.
      const int kind = i < skewCount ? 5 + static_cast<int>(random() % 5) : static_cast<int>(random() % 10);
      if (kind >= 8) continue;
      const std::string id = nativeID(platform, i);
      if (kind < 5) track.platformRefs.emplace(platform, linkTo(track, platform, id, when));
      account.tracks.push_back(accountSong(track, id, track.isFavorite != (i % 7 == 0)));
    }
  }

  const int smallPlaylists = songCount / 100;
  for (int p = 0; p < smallPlaylists + kLargePlaylists; ++p) {
    // The large playlists come last, each a twentieth of the library long.
    const bool large = p >= smallPlaylists;
    const int size = large ? songCount / 20 : kPlaylistSize;
    const int firstSong = large ? (p - smallPlaylists) * size : 100 * p;
    Playlist playlist;
    playlist.id = "pl-" + std::to_string(p);
    playlist.name = (large ? "Collection " : "Mix ") + std::to_string(p);
    playlist.updatedAt = when;
    for (int k = 0; k < size; ++k)
      playlist.trackIDs.push_back(
          library.tracks[static_cast<std::size_t>(random()) % library.tracks.size()].id);
    for (const MusicPlatform platform : kDestinations) {
      // A quarter of the playlists are missing on each destination; the rest lack their last song there.
      if ((p + static_cast<int>(platform)) % 4 == 0) continue;
      PlatformPlaylistSnapshot copy;
      copy.nativeID = std::string(shortCode(platform)) + "-pl-" + std::to_string(p);
      copy.name = playlist.name;
      copy.updatedAt = when;
      for (int k = 0; k + 1 < size; ++k)
        copy.trackNativeIDs.push_back(nativeID(platform, (firstSong + k) % songCount));
      playlist.platformIDs.emplace(platform, copy.nativeID);
      accounts[platform].playlists.push_back(std::move(copy));
    }
    library.playlists.push_back(std::move(playlist));
  }
  for (const auto& [platform, account] : accounts) {
    road.state.lastSnapshots.emplace(platform, account);
    road.state.lastImportedSnapshots.emplace(platform, account);
  }
  return road;
}

}  // namespace mervane::bench
