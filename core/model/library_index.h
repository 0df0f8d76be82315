#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/model/music_library.h"
#include "core/model/music_platform.h"

namespace mervane {

// Lookup tables and display-ordered lists over a library. The index owns an immutable copy of the library
// (shared by copies of the index); every pointer and string view it hands out points into that copy or
// into the index's own copy of the looked-up texts, and stays valid as long as any copy of the index
// lives. It does not follow later changes: rebuild it, or rebase it onto the changed library, instead.
// The tables are built at once; the display-ordered lists on first use (safely from any thread).
// Accepts libraries that were not validated (with repeated ids, the later entry wins in the tables).
class LibraryIndex {
  struct LazySearchTexts;

 public:
  template <class V>
  using Table = boost::unordered_flat_map<std::string_view, V, std::hash<std::string_view>>;
  using IDTable = Table<std::string_view>;
  using IDListTable = Table<std::vector<std::string_view>>;

  explicit LibraryIndex(MusicLibrary library);
  // Indexes a library that the caller shares instead of copying; it must not be changed afterwards.
  explicit LibraryIndex(std::shared_ptr<const MusicLibrary> library);
  // Indexes a library the caller keeps alive and unchanged for as long as the index is used.
  static LibraryIndex borrowing(const MusicLibrary& library);

  const MusicLibrary& library() const { return *data_->library; }

  // The index of `next`, equal in every lookup and list to `LibraryIndex(next)`. Where `next` holds the
  // same songs and playlists as this index's library, in the same order, with the same ids, ISRCs,
  // service ids and playlist contents (as after a favourite mark or a retitled song), the text tables are
  // shared and the rest is moved over instead of built again; the display order too where no artist,
  // title or playlist name changed.
  LibraryIndex rebasedOnto(std::shared_ptr<const MusicLibrary> next) const;
  // The same, told that `next` holds as many songs and playlists as this index's library and differs from
  // it at most in the songs at `changedTracks` and the playlists at `changedPlaylists`: only those are
  // looked at, so the work follows the change, not the library.
  LibraryIndex rebasedOnto(std::shared_ptr<const MusicLibrary> next,
                           std::span<const std::size_t> changedTracks,
                           std::span<const std::size_t> changedPlaylists) const;

  // What an index has made of its library's display order and search texts, held apart from the library,
  // so that the library can be changed where it lies and indexed again without ordering it anew.
  class MadeLists {
   public:
    MadeLists() = default;

   private:
    friend class LibraryIndex;
    // Places in the library, in display order; set only where the lists had been made.
    std::optional<std::array<std::vector<std::uint32_t>, 4>> places;
    std::shared_ptr<LazySearchTexts> searched;
  };
  // Asking makes nothing: lists not made yet are left out.
  MadeLists madeLists() const;
  // The index of `library`, which holds the songs and playlists of the library `made` came from at the same
  // places, with the same ids, artists, titles, albums, ISRCs, library and favourite marks and playlist
  // names (as after service ids were written into it): the display order and search texts are taken from
  // `made` instead of made again. Lists that do not fit the library's size are made anew.
  LibraryIndex(std::shared_ptr<const MusicLibrary> library, MadeLists made);

  // Song by id; nullptr when there is none.
  const Track* track(std::string_view id) const;
  // Playlist by id; nullptr when there is none.
  const Playlist* playlist(std::string_view id) const;
  // The songs of the playlist in playlist order (repeats kept, ids without a song skipped); empty for an
  // unknown playlist.
  std::vector<const Track*> tracks(std::string_view inPlaylistID) const;
  // The playlists that list the song, in library order.
  std::vector<const Playlist*> playlists(std::string_view containingTrackID) const;

  const Table<const Track*>& tracksByID() const { return data_->tracksByID; }
  const Table<const Playlist*>& playlistsByID() const { return data_->playlistsByID; }
  // Song ids per ISRC (exactly as stored), in library order.
  const IDListTable& tracksByISRC() const { return data_->texts->tracksByISRC; }
  // Native song id to song id on one platform; there is a table for every platform.
  const IDTable& tracksByNativeID(MusicPlatform platform) const {
    return data_->texts->tracksByNativeID[static_cast<std::size_t>(platform)];
  }
  // Native playlist id to playlist id on one platform; there is a table for every platform.
  const IDTable& playlistsByNativeID(MusicPlatform platform) const {
    return data_->texts->playlistsByNativeID[static_cast<std::size_t>(platform)];
  }
  // Per song id: the ids of the playlists that list it, in library order.
  const IDListTable& playlistsContainingTrack() const { return data_->texts->playlistsContainingTrack; }

  // Every song in display order: artist, then title (localized, ignoring case), then id.
  const std::vector<const Track*>& sortedTracks() const { return sorted().tracks; }
  const std::vector<const Track*>& libraryTracks() const { return sorted().libraryTracks; }
  const std::vector<const Track*>& favoriteTracks() const { return sorted().favoriteTracks; }
  // Every playlist in display order: display name (localized, ignoring case), then id.
  const std::vector<const Playlist*>& sortedPlaylists() const { return sorted().playlists; }

  // The searched texts of a song in their search form (searchFolded).
  struct SearchTexts {
    std::string title;
    std::string artist;
    std::string album;
    std::optional<std::string> isrc;
  };
  // The search texts of `sortedTracks()`, in that order, folded under the rule current at the first call
  // (`searchTextsTurkic()`); built once and shared by copies of the index.
  const std::vector<SearchTexts>& searchTexts() const { return searched().texts; }
  bool searchTextsTurkic() const { return searched().turkic; }

 private:
  // The looked-up texts, kept in blocks that never move, so that views of them stay valid.
  class TextStore {
   public:
    std::string_view keep(std::string_view text);

   private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t room_ = 0;
  };
  // The tables made only of texts (keys and values views into `store`), which do not change while a
  // library keeps its ids, ISRCs, service ids and playlist contents: shared by the indexes of such
  // libraries.
  struct TextTables {
    TextStore store;
    IDListTable tracksByISRC;
    std::array<IDTable, kAllMusicPlatforms.size()> tracksByNativeID;
    std::array<IDTable, kAllMusicPlatforms.size()> playlistsByNativeID;
    IDListTable playlistsContainingTrack;
  };
  // Copies of an index share one immutable set of tables.
  struct Data {
    std::shared_ptr<const MusicLibrary> library;
    std::shared_ptr<const TextTables> texts;
    // Keys are views into `texts`; values point into `library`.
    Table<const Track*> tracksByID;
    Table<const Playlist*> playlistsByID;
  };
  struct Sorted {
    std::vector<const Track*> tracks;
    std::vector<const Track*> libraryTracks;
    std::vector<const Track*> favoriteTracks;
    std::vector<const Playlist*> playlists;
  };
  struct LazySorted {
    std::once_flag once;
    std::atomic<bool> made{false};
    Sorted lists;
  };
  struct LazySearchTexts {
    std::once_flag once;
    std::atomic<bool> made{false};
    bool turkic = false;
    std::vector<SearchTexts> texts;
  };
  const Sorted& sorted() const;
  const LazySearchTexts& searched() const;
  static void sort(const MusicLibrary& library, Sorted& lists);
  static std::shared_ptr<const Data> build(std::shared_ptr<const MusicLibrary> library);

  explicit LibraryIndex(std::shared_ptr<const Data> data);

  std::shared_ptr<const Data> data_;
  std::shared_ptr<LazySorted> sorted_;
  std::shared_ptr<LazySearchTexts> searched_;
};

// The songs and playlists of a library by id, for work that only looks them up: built in one pass that
// keeps views of the library's own ids, with none of an index's other tables and no copy of any text. It
// refers to the library, which must outlive it unchanged. As in LibraryIndex, the later of two entries
// with one id wins.
class LibraryLookup {
 public:
  explicit LibraryLookup(const MusicLibrary& library);

  // Song by id; nullptr when there is none.
  const Track* track(std::string_view id) const;
  // Playlist by id; nullptr when there is none.
  const Playlist* playlist(std::string_view id) const;
  const LibraryIndex::Table<const Track*>& tracksByID() const { return tracksByID_; }

 private:
  LibraryIndex::Table<const Track*> tracksByID_;
  LibraryIndex::Table<const Playlist*> playlistsByID_;
};

}  // namespace mervane
