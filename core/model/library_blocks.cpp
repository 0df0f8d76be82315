#include "core/model/library_blocks.h"

#include <cstddef>
#include <deque>
#include <future>
#include <span>
#include <string>
#include <system_error>
#include <vector>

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

template <class T>
void writeArrayByBlocks(JsonWriter& writer, const std::vector<std::span<const T>>& blocks,
                        const std::function<void(std::string_view)>& sink) {
  writer.beginArray();
  std::deque<std::future<std::string>> ahead;
  std::size_t next = 0;
  const auto launch = [&] {
    while (ahead.size() < kBlocksAhead && next < blocks.size()) {
      const std::span<const T> block = blocks[next++];
      const auto encode = [block] { return encodeBlock(block); };
      try {
        ahead.push_back(std::async(std::launch::async, encode));
      } catch (const std::system_error&) {
        ahead.push_back(std::async(std::launch::deferred, encode));
      }
    }
  };
  launch();
  while (!ahead.empty()) {
    const std::string text = ahead.front().get();
    ahead.pop_front();
    launch();
    writer.startValue();
    writer.finish();
    sink(text);
    writer.encodedBySink(text.size());
  }
  writer.endArray();
}

}  // namespace

void writeLibraryByBlocks(JsonWriter& writer, const MusicLibrary& library,
                          const std::function<void(std::string_view)>& sink) {
  // As the library's codec writes it.
  writer.beginObject();
  writer.key("playlists");
  writeArrayByBlocks(writer,
                     blocksOf(library.playlists, kPlaylistEntriesPerBlock,
                              [](const Playlist& playlist) { return 1 + playlist.trackIDs.size(); }),
                     sink);
  writer.key("tracks");
  writeArrayByBlocks(writer, blocksOf(library.tracks, kSongsPerBlock, [](const Track&) { return 1; }), sink);
  writer.endObject();
}

}  // namespace mervane
