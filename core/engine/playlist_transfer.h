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

// A CSV cell. A value that a spreadsheet could take for a formula (one that, after any leading "'",
// begins with "=", "+", "-", "@", a tab or a carriage return) gets a leading "'" so that it shows as text.
// Then a value holding a comma, a double quote, a line feed or a carriage return is put between double
// quotes with its double quotes doubled; any other value is written unchanged.
std::string csvEscape(std::string_view value);

// The text of a CSV cell without the "'" that csvEscape puts before a value a spreadsheet could take for
// a formula: one leading "'" is removed when the text after its leading "'"s begins with "=", "+", "-",
// "@", a tab or a carriage return. Any other text is returned unchanged, so csvCellText of the unquoted
// csvEscape of a value is that value.
std::string_view csvCellText(std::string_view cell);

// The header "Title,Artist,Album,DurationMs,Year,Genre,ISRC,Favorite,URI" and one line per song, in the
// given order. Never fails.
std::string exportCSV(const std::vector<Track>& tracks);

// An extended M3U text: "#EXTM3U", "#PLAYLIST:" with the name, "#EXT-X-DESCRIPTION:" when the summary is
// not blank, and per song an "#EXTINF:" line and its location line. Names and texts are made one-line.
// A location line holds the song's address only when it is an http, https or "spotify:" address; any
// other address is written as a "# " comment line, and the song's "Artist - Title" text, made relative
// when a player could take it for an address or an absolute path, follows as its location. Never fails.
std::string exportM3U8(std::string_view name, std::string_view summary, const std::vector<Track>& tracks);

// The pretty-printed JSON bundle of a playlist (its display name, summary, flags and artwork) and its
// songs, exported now. Throws JsonEncodeError only when the bundle cannot be written.
std::string exportJSON(const Playlist& playlist, const std::vector<Track>& tracks);

// The same for a plain list of songs, with the name and summary exactly as given and no flags or artwork.
std::string exportJSON(std::string_view name, std::string_view summary, const std::vector<Track>& tracks);

}  // namespace mervane::PlaylistTransfer
