/*
 * Builds repeatable input data for benchmarks: a music library whose songs and playlists derive
 * from an index and a seeded generator, and a view of that library as one service would return it.
 * The library comes first, since the snapshot takes its native ids from the platform references
 * stored on each song. No state outlives a call, so equal arguments give equal data.
 */
#pragma once

// Synthetic libraries and snapshots shared by the benchmarks: songs with accents and several scripts,
// references on three services, playlists of 100 songs, all from a fixed seed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/model/music_library.h"
#include "core/model/platform_snapshot.h"

namespace mervane {

// The services the synthetic songs have references on.
inline constexpr MusicPlatform kSyntheticPlatforms[] = {MusicPlatform::appleMusic, MusicPlatform::spotify,
                                                        MusicPlatform::youtubeMusic};

// Expects a count of zero or more; zero gives an empty library. The random draws run in one
// sequence, one per song and then one per playlist entry, so an added or reordered draw changes
// the data that follows it.
inline MusicLibrary syntheticLibrary(int songCount) {
  static const char* const kArtists[] = {"Nina Weber", "The Lanterns", "Beyoncé Knowles", "Sigur Rós",
                                         "Motörhead",  "坂本龍一",     "Los Tigres",      "Ólafur Arnalds"};
  // The standard fixes the output of mt19937 but not that of the distribution classes, so plain
  // modulo below keeps the data equal across standard libraries.
  std::mt19937 random(42);
  const Date base = Date{std::chrono::seconds{1700000000}};
  MusicLibrary library;
  library.tracks.reserve(static_cast<size_t>(songCount));
  // The added 1 keeps the modulo below from dividing by zero under 12 songs. With 1,000 songs this
  // is 84, and song 100 gets name 100 % 8 = 4 and number 100 % 84 = 16: "Motörhead 16".
  const int artistCount = songCount / 12 + 1;
  for (int i = 0; i < songCount; ++i) {
    const std::string id = "t-" + std::to_string(100000000 + i);
    const std::string artist = std::string(kArtists[i % 8]) + " " + std::to_string(i % artistCount);
    const std::string title = "Song number " + std::to_string(i) + (i % 7 == 0 ? " (Remastered 2011)" : "");
    const std::string album = "Album " + std::to_string(i / 12);
    // From 120,000 to 359,999 ms, two minutes to just under six.
    const std::int64_t duration = 120000 + static_cast<std::int64_t>(random() % 240000);
    // Seven digits after the prefix give the 12 characters of an ISRC, as long as i stays below
    // 3,000,000.
    const std::string isrc = "USRC1" + std::to_string(7000000 + i);
    PlatformMap<PlatformTrackRef> refs;
    for (const MusicPlatform platform : kSyntheticPlatforms) {
      const std::string nativeID = std::string(rawValue(platform)).substr(0, 2) + std::to_string(i * 31 + 7);
      // Texts, duration and ISRC equal the song's own, so the references agree with it exactly.
      // The Spotify branch spells out the optional because a string and nullopt have no common
      // type.
      refs.emplace(platform,
                   PlatformTrackRef{.platform = platform,
                                    .nativeID = nativeID,
                                    .uri = platform == MusicPlatform::spotify
                                               ? std::optional<std::string>("spotify:track:" + nativeID)
                                               : std::nullopt,
                                    .title = title,
                                    .artist = artist,
                                    .album = album,
                                    .durationMs = duration,
                                    .isrc = isrc,
                                    .inLibrary = true,
                                    .isFavorite = i % 5 == 0,
                                    .confidence = MatchConfidence::isrc,
                                    .matchedAt = base + std::chrono::seconds{i}});
    }
    // Twelve consecutive songs share an album: song 25 is track 2 of "Album 2". The references are
    // moved last, as nothing reads them afterwards.
    library.tracks.push_back(Track{.id = id,
                                   .title = title,
                                   .artist = artist,
                                   .album = album,
                                   .albumArtist = artist,
                                   .durationMs = duration,
                                   .year = 1990 + i % 30,
                                   .genre = "Pop",
                                   .trackNumber = i % 12 + 1,
                                   .discNumber = 1,
                                   .isrc = isrc,
                                   .inLibrary = true,
                                   .isFavorite = i % 5 == 0,
                                   .dateAdded = base + std::chrono::seconds{i * 60},
                                   .platformRefs = std::move(refs)});
  }
  // Rounds down: 250 songs give 2 playlists, and fewer than 100 give none, so the modulo by the
  // track count below never meets an empty library.
  const int playlistCount = songCount / 100;
  for (int p = 0; p < playlistCount; ++p) {
    Playlist playlist;
    playlist.id = "pl-" + std::to_string(p);
    playlist.name = "Mix " + std::to_string(p);
    playlist.platformIDs[MusicPlatform::spotify] = "sp-playlist-" + std::to_string(p);
    playlist.updatedAt = base;
    for (int k = 0; k < 100; ++k) {
      // Draws with replacement, so a playlist can hold the same song more than once.
      playlist.trackIDs.push_back(library.tracks[static_cast<size_t>(random()) % library.tracks.size()].id);
    }
    library.playlists.push_back(std::move(playlist));
  }
  return library;
}

// What the service would report for the library: every referenced song, saved, and every playlist.
inline PlatformSnapshot syntheticSnapshot(const MusicLibrary& library, MusicPlatform platform) {
  PlatformSnapshot snapshot;
  snapshot.platform = platform;
  snapshot.accountID = "account-" + std::string(rawValue(platform));
  snapshot.accountName = "Listener";
  // 50,000,000 seconds after the library's base date, which is later than every dateAdded up to
  // 833,334 songs at one minute apart.
  snapshot.capturedAt = Date{std::chrono::seconds{1750000000}};
  snapshot.tracks.reserve(library.tracks.size());
  for (const Track& track : library.tracks) {
    const auto ref = track.platformRefs.find(platform);
    // Songs without a reference on this service are left out, so positions in the snapshot can
    // differ from those in the library.
    if (ref == track.platformRefs.end()) continue;
    snapshot.tracks.push_back(PlatformTrackSnapshot{.nativeID = ref->second.nativeID,
                                                    .uri = ref->second.uri,
                                                    .title = track.title,
                                                    .artist = track.artist,
                                                    .album = track.album,
                                                    .albumArtist = track.albumArtist,
                                                    .durationMs = track.durationMs,
                                                    .year = track.year,
                                                    .genre = track.genre,
                                                    .trackNumber = track.trackNumber,
                                                    .discNumber = track.discNumber,
                                                    .isrc = track.isrc,
                                                    .inLibrary = true,
                                                    .isFavorite = track.isFavorite,
                                                    .dateAdded = track.dateAdded});
  }
  for (const Playlist& playlist : library.playlists) {
    PlatformPlaylistSnapshot copy;
    copy.nativeID = "pl-" + std::string(rawValue(platform)) + "-" + playlist.id;
    copy.name = playlist.name;
    copy.updatedAt = playlist.updatedAt;
    for (std::size_t k = 0; k < playlist.trackIDs.size(); ++k) {
      // Only the playlist's length carries over; entries step through the snapshot by 7919,
      // wrapping around. With 1,000 songs the positions run 0, 919, 838. Playlists of equal length
      // therefore list the same songs. A non-empty playlist needs at least one referenced song,
      // because the modulo divides by their number.
      copy.trackNativeIDs.push_back(snapshot.tracks[(k * 7919) % snapshot.tracks.size()].nativeID);
    }
    snapshot.playlists.push_back(std::move(copy));
  }
  return snapshot;
}

}  // namespace mervane
