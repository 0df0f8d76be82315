#pragma once

#include <string>
#include <string_view>

namespace mervane::M3ULines {

// Every CR LF pair, then every remaining LF, then every remaining CR becomes one space.
std::string oneLine(std::string_view text);

// Web links and the services' own addresses: all a written location line should ever point a player to.
bool isServiceAddress(std::string_view location);

// Text that a player would read as something other than a file name beside the playlist: a directive or
// comment, an absolute or home path, or an address with a scheme (a drive letter reads as one too).
bool needsRelativeMark(std::string_view text);

// Appends a song's location: a service address as the location line; any other address as a comment
// followed by the song's own "Artist - Title" text (marked relative where a player would read it as a
// path), so the song still reads back and nothing points a player elsewhere. Ends with a line feed.
void appendLocation(std::string& out, std::string_view address, std::string_view artistAndTitle);

}  // namespace mervane::M3ULines
