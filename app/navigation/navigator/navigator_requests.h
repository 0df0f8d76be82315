#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/engine/smart_playlist.h"
#include "core/model/music_platform.h"
#include "core/model/playlist.h"
#include "core/model/track.h"

namespace mervane {

// The records with which a view asks for a sheet or a confirmation dialog. Each is made with a fresh random
// UUID as its `id`, so that two requests are never the same request; they have no equality. Id lists keep
// the order the caller gave.

// Edit `track`, or make a new song when it is none; a new song also joins `targetPlaylistID`.
struct TrackEditorRequest {
  std::string id;
  std::optional<Track> track;
  std::optional<std::string> targetPlaylistID;

  static TrackEditorRequest make(std::optional<Track> track, std::optional<std::string> targetPlaylistID);
};

// Edit `playlist`, or make a new one when it is none.
struct PlaylistEditorRequest {
  std::string id;
  std::optional<Playlist> playlist;

  static PlaylistEditorRequest make(std::optional<Playlist> playlist);
};

// Edit `smartPlaylist`, or make a new one when it is none.
struct SmartPlaylistEditorRequest {
  std::string id;
  std::optional<SmartPlaylist> smartPlaylist;

  static SmartPlaylistEditorRequest make(std::optional<SmartPlaylist> smartPlaylist);
};

// Pick the service copy of one song by hand.
struct ManualMatchPickerRequest {
  std::string id;
  Track track;
  MusicPlatform platform;

  static ManualMatchPickerRequest make(Track track, MusicPlatform platform);
};

// Add these songs to a playlist the user picks.
struct AddToPlaylistRequest {
  std::string id;
  std::vector<std::string> trackIDs;

  static AddToPlaylistRequest make(std::vector<std::string> trackIDs);
};

// Remove the songs from `fromPlaylistID`, or delete them from the library when it is none.
struct DeleteTracksRequest {
  std::string id;
  std::vector<std::string> trackIDs;
  std::optional<std::string> fromPlaylistID;

  static DeleteTracksRequest make(std::vector<std::string> trackIDs,
                                  std::optional<std::string> fromPlaylistID);
};

// Delete this playlist (a copy taken when the request is made).
struct DeletePlaylistRequest {
  std::string id;
  Playlist playlist;

  static DeletePlaylistRequest make(Playlist playlist);
};

// Open the account sheet of one service.
struct PlatformAuthSheetRequest {
  std::string id;
  MusicPlatform platform;

  static PlatformAuthSheetRequest make(MusicPlatform platform);
};

}  // namespace mervane
