#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/engine/portable_playlist_bundle.h"
#include "core/model/playlist.h"
#include "core/model/track.h"

// Writers of the portable playlist files: pure functions over values, safe on any thread. The CSV and
// M3U8 texts are UTF-8 without a byte-order mark, and every line, the last included, ends with a line
// feed.

namespace mervane::PlaylistTransfer {

// A CSV cell: a value holding a comma, a double quote, a line feed or a carriage return is put between
// double quotes with its double quotes doubled; any other value is returned unchanged.
std::string csvEscape(std::string_view value);

// The header "Title,Artist,Album,DurationMs,Year,Genre,ISRC,Favorite,URI" and one line per song, in the
// given order. Never fails.
std::string exportCSV(const std::vector<Track>& tracks);

// An extended M3U text: "#EXTM3U", "#PLAYLIST:" with the name, "#EXT-X-DESCRIPTION:" when the summary is
// not blank, and per song an "#EXTINF:" line and its location line. Names and texts are made one-line.
// Never fails.
std::string exportM3U8(std::string_view name, std::string_view summary, const std::vector<Track>& tracks);

// The pretty-printed JSON bundle of a playlist (its display name, summary, flags and artwork) and its
// songs, exported now. Throws JsonEncodeError only when the bundle cannot be written.
std::string exportJSON(const Playlist& playlist, const std::vector<Track>& tracks);

// The same for a plain list of songs, with the name and summary exactly as given and no flags or artwork.
std::string exportJSON(std::string_view name, std::string_view summary, const std::vector<Track>& tracks);

}  // namespace mervane::PlaylistTransfer
