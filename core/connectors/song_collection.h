#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/connectors/listing_reader.h"
#include "core/model/platform_snapshot.h"

namespace mervane {

// The songs of one read, each native id once, in the order they were first met. A collection made with
// the read's reader counts the texts of every song it takes in through put() against the read's bound on
// kept bytes (ListingReader::keep), and throws the reader's ReadBoundError once they pass it.
class SongCollection {
 public:
  SongCollection() = default;
  explicit SongCollection(const ListingReader& reader) : reader_(&reader) {}

  // Adds the song; when one of its id is there already, replaces it if `replace` is set and keeps it
  // otherwise.
  void put(PlatformTrackSnapshot song, bool replace) { insert(std::move(song), replace, true); }

  // put(song, false) for a song whose texts the read has counted already (one taken from another
  // collection of the read, or held by the connector until now).
  void adopt(PlatformTrackSnapshot song) { insert(std::move(song), false, false); }

  bool contains(const std::string& nativeID) const { return positions_.contains(nativeID); }
  // The song of this id, or nullptr. A song moved out of the collection keeps its place and id here.
  PlatformTrackSnapshot* find(const std::string& nativeID) {
    const auto found = positions_.find(nativeID);
    return found == positions_.end() ? nullptr : &songs_[found->second];
  }

  // Adopts every song of `other` (counted there) in its order.
  void putAll(SongCollection&& other) {
    for (PlatformTrackSnapshot& song : other.songs_)
      adopt(std::move(song));
    other = SongCollection();
  }

  std::vector<PlatformTrackSnapshot> take() && { return std::move(songs_); }

 private:
  void insert(PlatformTrackSnapshot song, bool replace, bool count) {
    const auto found = positions_.find(song.nativeID);
    if (found == positions_.end()) {
      if (count && reader_ != nullptr) reader_->keep(song);
      positions_.emplace(song.nativeID, songs_.size());
      songs_.push_back(std::move(song));
    } else if (replace) {
      // What the replaced song held is given up; only growth counts.
      const std::size_t before = textBytes(songs_[found->second]);
      const std::size_t after = textBytes(song);
      if (count && reader_ != nullptr && after > before) reader_->keepBytes(after - before);
      songs_[found->second] = std::move(song);
    }
  }

  const ListingReader* reader_ = nullptr;
  std::vector<PlatformTrackSnapshot> songs_;
  std::unordered_map<std::string, std::size_t> positions_;
};

// The songs of one playlist while it is read, kept apart from the read's collection until the playlist is
// read whole: every entry's native id, and a record only for songs that neither the collection nor an
// earlier entry holds, so that a long playlist of songs met before costs an id per entry. Made with the
// read's reader, it counts both the ids and the new songs against the read's bound on kept bytes; the
// read's collection then takes the new songs in with putAll, which does not count them again.
struct PlaylistSongs {
  PlaylistSongs() = default;
  explicit PlaylistSongs(const ListingReader& reader) : newSongs(reader), reader_(&reader) {}

  std::vector<std::string> nativeIDs;  // in playlist order, repeats kept
  SongCollection newSongs;

  void add(PlatformTrackSnapshot song, const SongCollection& known) {
    if (reader_ != nullptr) reader_->keepBytes(song.nativeID.size());
    nativeIDs.push_back(song.nativeID);
    if (!known.contains(song.nativeID)) newSongs.put(std::move(song), false);
  }

 private:
  const ListingReader* reader_ = nullptr;
};

}  // namespace mervane
