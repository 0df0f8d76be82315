#pragma once

#include <string>
#include <vector>

#include "core/model/json_codec.h"
#include "core/model/playlist.h"
#include "core/model/shared_value.h"
#include "core/model/track.h"

namespace mervane {

// The working library: songs and playlists, each in library order. Two libraries with the same entries
// in another order are different libraries.
struct MusicLibrary {
  std::vector<Track> tracks{};
  std::vector<Playlist> playlists{};

  // True when there are no songs and no playlists.
  bool isEmpty() const { return tracks.empty() && playlists.empty(); }

  // Checks that every song id and every playlist id is non-empty and unique, and returns a copy whose
  // playlists list only ids of songs of this library (order and repeats kept). Nothing is removed or
  // reordered otherwise. Throws MervaneError with the first problem found; songs are checked first.
  MusicLibrary validated() const;
  // The checks of validated() alone, without the copy.
  void validate() const;
  // validated() in place: the checks, then every playlist without the ids of songs the library lacks.
  void validateInPlace();
  // The checks of validated(), then whether its copy would differ: some playlist lists a song the library
  // lacks.
  bool needsCleaning() const;

  // SHA-256 (64 lower-case hexadecimal characters) over the fields a sync acts on; the same for the same
  // songs and playlists in any order. Never fails and does not validate.
  std::string fingerprint() const;

  friend bool operator==(const MusicLibrary&, const MusicLibrary&) = default;
};

// JSON: "playlists" and "tracks", both required.
MERVANE_JSON_CODEC(MusicLibrary);

// A library shared read-only by the state, the index, the edit writer and a sync run.
using SharedLibrary = Shared<MusicLibrary>;

}  // namespace mervane
