#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mervane {

// The longest file name, in UTF-8 bytes, that the usual Linux file systems take.
inline constexpr std::size_t kMostFileNameBytes = 255;

// `name` (well-formed UTF-8) followed by "." and `extension`, as a save dialog can offer it: each '/' becomes
// "-" and each control character (line breaks, tabs, NUL) a space, and a name too long for the file system is
// cut so that the whole file name, extension included, has at most kMostFileNameBytes bytes. The cut falls
// between two characters (graphemes; between two code points for a single character longer than the room).
// Nothing else is changed.
std::string suggestedFileName(std::string_view name, std::string_view extension);

}  // namespace mervane
