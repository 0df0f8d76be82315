#pragma once

#include <functional>
#include <string_view>

#include "core/model/json.h"
#include "core/model/music_library.h"

namespace mervane {

// Writes the library as the next value of `writer` with the very text writer.value(library) writes, but
// encodes its playlists and songs a block at a time on threads of their own, a few blocks ahead of what
// is written. `writer` must be compact and hand its text to a sink; `sink` is that same destination,
// which gets each block's text as one piece once the writer has handed over what it held. A failure of
// the sink or of an encoding is thrown once the blocks under way have ended. Where no thread can be
// started, the blocks are encoded as they are written.
void writeLibraryByBlocks(JsonWriter& writer, const MusicLibrary& library,
                          const std::function<void(std::string_view)>& sink);

}  // namespace mervane
