#pragma once

#include <string>

#include "core/model/track.h"

namespace mervane {

// The name of a song's artwork in memory and on disk: 32 lower-case hexadecimal characters.
std::string artworkCacheKey(const Track& track);

}  // namespace mervane
