#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/model/content_digest.h"
#include "core/model/json.h"
#include "core/model/music_library.h"

namespace mervane {

// Where each block of a library's text was written: the items it holds (from `first`, `count` of them)
// and its bytes, as a place in the writer's text, with their digest.
struct LibraryBlocks {
  struct Block {
    std::size_t first = 0;
    std::size_t count = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    ContentDigest digest;
  };
  std::vector<Block> playlists;
  std::vector<Block> tracks;
};

// A library's text written earlier into a file, open as `descriptor`, with `blocks` the places of its
// blocks in that file. A block that holds the very items of one of its blocks is read from there
// instead of being encoded again, when the bytes read are the ones its digest was taken of.
struct EarlierLibraryText {
  const MusicLibrary& library;
  const LibraryBlocks& blocks;
  int descriptor = -1;
};

// Writes the library as the next value of `writer` with the very text writer.value(library) writes, but
// encodes its playlists and songs a block at a time on threads of their own, a few blocks ahead of what
// is written. `writer` must be compact and hand its text to a sink; `sink` is that same destination,
// which gets each block's text as one piece once the writer has handed over what it held. A failure of
// the sink or of an encoding is thrown once the blocks under way have ended. Where no thread can be
// started, the blocks are encoded as they are written. With `earlier`, a block equal to one of the
// earlier text's is read from its file where that file still holds it whole and unchanged (else encoded).
// Gives the places of the blocks written.
LibraryBlocks writeLibraryByBlocks(JsonWriter& writer, const MusicLibrary& library,
                                   const std::function<void(std::string_view)>& sink,
                                   const EarlierLibraryText* earlier = nullptr);

}  // namespace mervane
