#pragma once

#include <cstddef>
#include <vector>

#include "core/model/change.h"
#include "core/model/music_library.h"

namespace mervane {

// The change lines between two versions of the working library: for the songs of `to` in order a
// "fav-" and/or "edit-" line or an "add-" line, then "rm-" lines for songs only in `from`, then the same
// for playlists ("pl-upd-", "pl-add-", "pl-rm-"). Songs compare title, artist, album, genre, year, ISRC,
// library membership and the favourite mark; playlists compare name, summary, song ids, the public and
// collaborative flags and the artwork address. Of two entries with one id, the first counts. Linear in the
// size of both libraries; pure.
namespace DiffEngine {

std::vector<Change> diff(const MusicLibrary& from, const MusicLibrary& to);

// The number of lines diff() gives for one song or playlist that both versions hold under one id, from its
// version in `from` to the one in `to`: for a song, a "fav-" line and an "edit-" line (0 to 2); for a
// playlist, a "pl-upd-" line (0 or 1).
std::size_t changesBetween(const Track& from, const Track& to);
std::size_t changesBetween(const Playlist& from, const Playlist& to);

}  // namespace DiffEngine

}  // namespace mervane
