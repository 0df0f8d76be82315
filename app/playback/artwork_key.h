#pragma once

#include <string>

#include "core/model/track.h"

namespace mervane {

// The name of a song's artwork in memory, on disk and in a glyph's loading task: 32 lower-case hexadecimal
// characters. Every song of one album by one artist shares a key (letter case and surrounding white space
// aside); a song without an album is keyed by its own title.
std::string artworkCacheKey(const Track& track);

}  // namespace mervane
