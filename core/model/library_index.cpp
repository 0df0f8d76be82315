#include "core/model/library_index.h"

#include <algorithm>
#include <string>

#include "core/model/unicode_text.h"

namespace mervane {

namespace {

// Display sort keys of many texts, stored back to back in one buffer. Many songs share an artist, so each
// distinct text is keyed once.
class SortKeys {
 public:
  using Key = std::pair<std::size_t, std::size_t>;  // offset and length in the buffer

  explicit SortKeys(std::size_t expected) { keys_.reserve(expected); }

  Key key(std::string_view text) {
    const auto found = keys_.find(text);
    if (found != keys_.end()) return found->second;
    const std::string sortKey = displaySortKey(text);
    const Key made{buffer_.size(), sortKey.size()};
    buffer_.append(sortKey);
    keys_.emplace(text, made);
    return made;
  }

  int compare(const Key& a, const Key& b) const {
    return std::string_view(buffer_)
        .substr(a.first, a.second)
        .compare(std::string_view(buffer_).substr(b.first, b.second));
  }

 private:
  std::string buffer_;
  LibraryIndex::Table<Key> keys_;  // views into the indexed library
};

// The display text without allocating: a view of the trimmed text, or of the placeholder.
std::string_view displayText(std::string_view text, std::string_view placeholder) {
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(text);
  return trimmed.empty() ? placeholder : trimmed;
}

}  // namespace

LibraryIndex::LibraryIndex(MusicLibrary library)
    : LibraryIndex(std::make_shared<const MusicLibrary>(std::move(library))) {}

LibraryIndex::LibraryIndex(std::shared_ptr<const MusicLibrary> library)
    : data_(build(std::move(library))),
      sorted_(std::make_shared<LazySorted>()),
      searched_(std::make_shared<LazySearchTexts>()) {}

LibraryIndex LibraryIndex::borrowing(const MusicLibrary& library) {
  // An owner that does not delete: the caller keeps the library alive.
  return LibraryIndex(std::shared_ptr<const MusicLibrary>(&library, [](const MusicLibrary*) {}));
}

const LibraryIndex::LazySearchTexts& LibraryIndex::searched() const {
  std::call_once(searched_->once, [this] {
    searched_->turkic = turkicCaseFolding();
    const std::vector<const Track*>& tracks = sortedTracks();
    searched_->texts.reserve(tracks.size());
    for (const Track* track : tracks) {
      searched_->texts.push_back(SearchTexts{
          .title = searchFolded(track->title),
          .artist = searchFolded(track->artist),
          .album = searchFolded(track->album),
          .isrc = track->isrc ? std::optional<std::string>(searchFolded(*track->isrc)) : std::nullopt});
    }
  });
  return *searched_;
}

const LibraryIndex::Sorted& LibraryIndex::sorted() const {
  std::call_once(sorted_->once, [this] { sort(*data_->library, sorted_->lists); });
  return sorted_->lists;
}

std::shared_ptr<const LibraryIndex::Data> LibraryIndex::build(std::shared_ptr<const MusicLibrary> library) {
  auto data = std::make_shared<Data>();
  data->library = library ? std::move(library) : std::make_shared<const MusicLibrary>();
  const auto& tracks = data->library->tracks;
  const auto& playlists = data->library->playlists;

  // Sizing every table up front keeps a large build from rehashing its way up.
  std::array<std::size_t, kAllMusicPlatforms.size()> refCounts{};
  for (const Track& track : tracks) {
    for (const auto& entry : track.platformRefs)
      ++refCounts[static_cast<std::size_t>(entry.first)];
  }
  data->tracksByID.reserve(tracks.size());
  data->tracksByISRC.reserve(tracks.size());
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    data->tracksByNativeID[static_cast<std::size_t>(platform)].reserve(
        refCounts[static_cast<std::size_t>(platform)]);
  }
  for (const Track& track : tracks) {
    data->tracksByID.insert_or_assign(track.id, &track);
    if (track.isrc && !track.isrc->empty()) data->tracksByISRC[*track.isrc].push_back(track.id);
    for (const auto& [platform, ref] : track.platformRefs) {
      if (ref.nativeID.empty()) continue;
      data->tracksByNativeID[static_cast<std::size_t>(platform)].insert_or_assign(ref.nativeID, track.id);
    }
  }

  data->playlistsByID.reserve(playlists.size());
  data->playlistsContainingTrack.reserve(tracks.size());
  for (const Playlist& playlist : playlists) {
    data->playlistsByID.insert_or_assign(playlist.id, &playlist);
    for (const auto& [platform, nativeID] : playlist.platformIDs) {
      if (nativeID.empty()) continue;
      data->playlistsByNativeID[static_cast<std::size_t>(platform)].insert_or_assign(nativeID, playlist.id);
    }
    for (const std::string& trackID : playlist.trackIDs) {
      auto& containing = data->playlistsContainingTrack[trackID];
      // A repeat inside this playlist finds this very playlist's id string last in the list.
      if (containing.empty() || containing.back().data() != playlist.id.data()) {
        containing.push_back(playlist.id);
      }
    }
  }

  return data;
}

void LibraryIndex::sort(const MusicLibrary& library, Sorted& lists) {
  const auto& tracks = library.tracks;
  const auto& playlists = library.playlists;
  {
    SortKeys keys(tracks.size() * 2);
    struct Keyed {
      SortKeys::Key artist;
      SortKeys::Key title;
      const Track* track;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(tracks.size());
    for (const Track& track : tracks) {
      keyed.push_back({keys.key(displayText(track.artist, "Unknown Artist")),
                       keys.key(displayText(track.title, "Untitled Track")), &track});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&keys](const Keyed& a, const Keyed& b) {
      if (const int c = keys.compare(a.artist, b.artist); c != 0) return c < 0;
      if (const int c = keys.compare(a.title, b.title); c != 0) return c < 0;
      return a.track->id < b.track->id;
    });
    lists.tracks.reserve(tracks.size());
    for (const Keyed& k : keyed) {
      lists.tracks.push_back(k.track);
      if (k.track->inLibrary) lists.libraryTracks.push_back(k.track);
      if (k.track->isFavorite) lists.favoriteTracks.push_back(k.track);
    }
  }

  {
    SortKeys keys(playlists.size());
    std::vector<std::pair<SortKeys::Key, const Playlist*>> keyed;
    keyed.reserve(playlists.size());
    for (const Playlist& playlist : playlists) {
      keyed.emplace_back(keys.key(displayText(playlist.name, "Untitled Playlist")), &playlist);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&keys](const auto& a, const auto& b) {
      if (const int c = keys.compare(a.first, b.first); c != 0) return c < 0;
      return a.second->id < b.second->id;
    });
    lists.playlists.reserve(playlists.size());
    for (const auto& k : keyed)
      lists.playlists.push_back(k.second);
  }
}

const Track* LibraryIndex::track(std::string_view id) const {
  const auto found = data_->tracksByID.find(id);
  return found == data_->tracksByID.end() ? nullptr : found->second;
}

const Playlist* LibraryIndex::playlist(std::string_view id) const {
  const auto found = data_->playlistsByID.find(id);
  return found == data_->playlistsByID.end() ? nullptr : found->second;
}

std::vector<const Track*> LibraryIndex::tracks(std::string_view inPlaylistID) const {
  std::vector<const Track*> out;
  const Playlist* list = playlist(inPlaylistID);
  if (list == nullptr) return out;
  out.reserve(list->trackIDs.size());
  for (const std::string& id : list->trackIDs) {
    if (const Track* song = track(id)) out.push_back(song);
  }
  return out;
}

std::vector<const Playlist*> LibraryIndex::playlists(std::string_view containingTrackID) const {
  std::vector<const Playlist*> out;
  const auto found = data_->playlistsContainingTrack.find(containingTrackID);
  if (found == data_->playlistsContainingTrack.end()) return out;
  for (const std::string_view id : found->second) {
    if (const Playlist* list = playlist(id)) out.push_back(list);
  }
  return out;
}

}  // namespace mervane
