#include "core/model/library_blocks.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "core/model/atomic_file.h"

namespace mervane {

namespace {

// How many blocks are encoded ahead of the one being written, and about how much each holds: a song, or
// a playlist's entry, counts as one (a block of songs is about a megabyte of text).
constexpr std::size_t kBlocksAhead = 2;
constexpr std::size_t kSongsPerBlock = 1000;
constexpr std::size_t kPlaylistEntriesPerBlock = 50000;

template <class T, class Weight>
std::vector<std::span<const T>> blocksOf(const std::vector<T>& items, std::size_t perBlock, Weight weight) {
  std::vector<std::span<const T>> blocks;
  const std::span<const T> all(items);
  std::size_t start = 0;
  std::size_t held = 0;
  for (std::size_t at = 0; at < all.size(); ++at) {
    held += weight(all[at]);
    if (held >= perBlock) {
      blocks.push_back(all.subspan(start, at + 1 - start));
      start = at + 1;
      held = 0;
    }
  }
  if (start < all.size()) blocks.push_back(all.subspan(start));
  return blocks;
}

// The block's elements as they stand inside an array, separated by commas, without the brackets.
template <class T>
std::string encodeBlock(std::span<const T> items) {
  JsonWriter writer;
  writer.beginArray();
  for (const T& item : items)
    writer.value(item);
  writer.endArray();
  std::string text = std::move(writer).take();
  text.pop_back();
  text.erase(0, 1);
  return text;
}

// A block's text with its digest.
struct BlockText {
  std::string text;
  ContentDigest digest;
};

// The text of a block read whole from the earlier text's file; nothing when the file no longer holds it,
// or holds other bytes there.
std::optional<std::string> readBlock(int descriptor, const LibraryBlocks::Block& block) {
  std::string text(static_cast<std::size_t>(block.length), '\0');
  std::size_t read = 0;
  while (read < text.size()) {
    const ssize_t got = fileSystemCalls().pread(descriptor, text.data() + read, text.size() - read,
                                                static_cast<off_t>(block.offset + read));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    read += static_cast<std::size_t>(got);
  }
  if (contentDigestOf(text) != block.digest) return std::nullopt;
  return text;
}

// The text of `block`, whose first item is at `first` of the array: read from the earlier text where one
// of its blocks lies over exactly the same places and holds the same items, else encoded.
template <class T>
BlockText textOf(std::span<const T> block, std::size_t first, const EarlierLibraryText* earlier,
                 std::vector<T> MusicLibrary::*array,
                 std::vector<LibraryBlocks::Block> LibraryBlocks::*placed) {
  if (earlier != nullptr) {
    const std::vector<T>& items = earlier->library.*array;
    const std::vector<LibraryBlocks::Block>& blocks = earlier->blocks.*placed;
    const auto found = std::lower_bound(
        blocks.begin(), blocks.end(), first,
        [](const LibraryBlocks::Block& earlierBlock, std::size_t at) { return earlierBlock.first < at; });
    if (found != blocks.end() && found->first == first && found->count == block.size() &&
        first + block.size() <= items.size() &&
        std::equal(block.begin(), block.end(), items.begin() + static_cast<std::ptrdiff_t>(first))) {
      if (std::optional<std::string> text = readBlock(earlier->descriptor, *found))
        return BlockText{.text = std::move(*text), .digest = found->digest};
    }
  }
  std::string text = encodeBlock(block);
  const ContentDigest digest = contentDigestOf(text);
  return BlockText{.text = std::move(text), .digest = digest};
}

template <class T, class Weight>
std::vector<LibraryBlocks::Block> writeArrayByBlocks(JsonWriter& writer, const MusicLibrary& library,
                                                     std::vector<T> MusicLibrary::*array,
                                                     std::vector<LibraryBlocks::Block> LibraryBlocks::*placed,
                                                     std::size_t perBlock, Weight weight,
                                                     const std::function<void(std::string_view)>& sink,
                                                     const EarlierLibraryText* earlier) {
  const std::vector<T>& items = library.*array;
  const std::vector<std::span<const T>> blocks = blocksOf(items, perBlock, weight);
  const auto firstOf = [&items](std::span<const T> block) {
    return static_cast<std::size_t>(block.data() - items.data());
  };
  writer.beginArray();
  std::vector<LibraryBlocks::Block> written;
  written.reserve(blocks.size());
  std::deque<std::future<BlockText>> ahead;
  std::size_t next = 0;
  const auto launch = [&] {
    while (ahead.size() < kBlocksAhead && next < blocks.size()) {
      const std::span<const T> block = blocks[next++];
      const auto encode = [block, first = firstOf(block), earlier, array, placed] {
        return textOf(block, first, earlier, array, placed);
      };
      try {
        ahead.push_back(std::async(std::launch::async, encode));
      } catch (const std::system_error&) {
        ahead.push_back(std::async(std::launch::deferred, encode));
      }
    }
  };
  launch();
  while (!ahead.empty()) {
    const BlockText text = ahead.front().get();
    ahead.pop_front();
    launch();
    writer.startValue();
    writer.finish();
    const std::span<const T> block = blocks[written.size()];
    written.push_back(LibraryBlocks::Block{.first = firstOf(block),
                                           .count = block.size(),
                                           .offset = writer.bytesWritten(),
                                           .length = text.text.size(),
                                           .digest = text.digest});
    sink(text.text);
    writer.encodedBySink(text.text.size());
  }
  writer.endArray();
  return written;
}

}  // namespace

LibraryBlocks writeLibraryByBlocks(JsonWriter& writer, const MusicLibrary& library,
                                   const std::function<void(std::string_view)>& sink,
                                   const EarlierLibraryText* earlier) {
  const EarlierLibraryText* reading = earlier != nullptr && earlier->descriptor >= 0 ? earlier : nullptr;
  LibraryBlocks written;
  // As the library's codec writes it.
  writer.beginObject();
  writer.key("playlists");
  written.playlists = writeArrayByBlocks(
      writer, library, &MusicLibrary::playlists, &LibraryBlocks::playlists, kPlaylistEntriesPerBlock,
      [](const Playlist& playlist) { return 1 + playlist.trackIDs.size(); }, sink, reading);
  writer.key("tracks");
  written.tracks = writeArrayByBlocks(
      writer, library, &MusicLibrary::tracks, &LibraryBlocks::tracks, kSongsPerBlock,
      [](const Track&) { return 1; }, sink, reading);
  writer.endObject();
  return written;
}

}  // namespace mervane
