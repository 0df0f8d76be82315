/*
 * Builds id, ISRC and playlist lookups plus display-ordered lists over a music library, and
 * carries them over when the library is replaced. Every construction goes through build(), which
 * fills the tables; the sorted lists and then the search texts wait for first use unless a
 * constructor or rebase supplies them. Text tables view a separate text store, not the library, so
 * rebased indexes can share them while pointers are shifted to the new library. LibraryLookup is
 * the lighter choice, viewing the library's own strings.
 */
#include "core/model/library_index.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

  // With keys of 5 and 7 bytes made in turn, the ranges are {0, 5} and {5, 7}. The table stores a
  // view of the text passed in, so that text must outlive this object; library strings and literal
  // placeholders do.
  Key key(std::string_view text) {
    const auto found = keys_.find(text);
    if (found != keys_.end()) return found->second;
    const std::string sortKey = displaySortKey(text);
    const Key made{buffer_.size(), sortKey.size()};
    buffer_.append(sortKey);
    keys_.emplace(text, made);
    return made;
  }

  // Ranges become views only here, because an append can move the buffer and would leave stored
  // views dangling.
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
  // A text of nothing but spaces or line breaks trims to empty and also gets the placeholder. The
  // result views one of the two arguments and lives no longer than they do.
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(text);
  return trimmed.empty() ? placeholder : trimmed;
}

}  // namespace

LibraryIndex::LibraryIndex(MusicLibrary library)
    : LibraryIndex(std::make_shared<const MusicLibrary>(std::move(library))) {}

LibraryIndex::LibraryIndex(std::shared_ptr<const MusicLibrary> library)
    : LibraryIndex(build(std::move(library))) {}

LibraryIndex LibraryIndex::borrowing(const MusicLibrary& library) {
  // An owner that does not delete: the caller keeps the library alive.
  return LibraryIndex(std::shared_ptr<const MusicLibrary>(&library, [](const MusicLibrary*) {}));
}

const LibraryIndex::LazySearchTexts& LibraryIndex::searched() const {
  // One thread folds while others wait. The nested sorted() uses a once flag of its own and never
  // comes back here, so the two cannot wait on each other.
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
    // Set last, so that madeLists(), which reads the flag outside the once guard, finds complete
    // texts when it sees true.
    searched_->made = true;
  });
  return *searched_;
}

const LibraryIndex::Sorted& LibraryIndex::sorted() const {
  std::call_once(sorted_->once, [this] {
    sort(*data_->library, sorted_->lists);
    sorted_->made = true;
  });
  return sorted_->lists;
}

// Turns each pointer into its distance from the start of the library's vector: the third song
// becomes 2. Only the made flags are consulted, never the once guards, so nothing gets sorted or
// folded here.
LibraryIndex::MadeLists LibraryIndex::madeLists() const {
  MadeLists made;
  if (sorted_->made) {
    const Sorted& lists = sorted_->lists;
    const MusicLibrary& library = *data_->library;
    const auto places = [](const auto& list, const auto& items) {
      std::vector<std::uint32_t> at;
      at.reserve(list.size());
      for (const auto* item : list)
        at.push_back(static_cast<std::uint32_t>(item - items.data()));
      return at;
    };
    // The order of the four lists is a contract with the constructor below, which unpacks them by
    // position.
    made.places = {places(lists.tracks, library.tracks), places(lists.libraryTracks, library.tracks),
                   places(lists.favoriteTracks, library.tracks), places(lists.playlists, library.playlists)};
    // The search texts are made from the display order: kept only with it.
    if (searched_->made) made.searched = searched_;
  }
  return made;
}

// The delegated constructor first builds all lookup tables from the new library. An early return
// leaves the lists to be sorted on first use.
LibraryIndex::LibraryIndex(std::shared_ptr<const MusicLibrary> library, MadeLists made)
    : LibraryIndex(std::move(library)) {
  if (!made.places) return;
  const MusicLibrary& next = *data_->library;
  auto& [tracks, libraryTracks, favoriteTracks, playlists] = *made.places;
  // With 3 songs, {2, 0, 1} fits as a whole list and {2, 0} only as a partial one; {1, 3} fits
  // neither, since place 3 is past the end. One list that does not fit drops all four, and the
  // search texts with them.
  const auto fits = [](const std::vector<std::uint32_t>& places, std::size_t size, bool whole) {
    return (!whole || places.size() == size) &&
           std::all_of(places.begin(), places.end(), [size](std::uint32_t at) { return at < size; });
  };
  if (!fits(tracks, next.tracks.size(), true) || !fits(libraryTracks, next.tracks.size(), false) ||
      !fits(favoriteTracks, next.tracks.size(), false) || !fits(playlists, next.playlists.size(), true))
    return;
  // The flag is fresh from the delegated constructor, so the body runs at once; spending it keeps
  // a later sorted() from appending to lists that are already full.
  std::call_once(sorted_->once, [&] {
    Sorted& lists = sorted_->lists;
    const auto placed = [](const std::vector<std::uint32_t>& places, const auto& items, auto& to) {
      to.reserve(places.size());
      for (const std::uint32_t at : places)
        to.push_back(&items[at]);
    };
    placed(tracks, next.tracks, lists.tracks);
    placed(libraryTracks, next.tracks, lists.libraryTracks);
    placed(favoriteTracks, next.tracks, lists.favoriteTracks);
    placed(playlists, next.playlists, lists.playlists);
    sorted_->made = true;
  });
  // The search texts own their strings and point at no library, so they can be shared as they are.
  // They are adopted only after the places were accepted, because their entries line up with that
  // display order.
  if (made.searched) searched_ = std::move(made.searched);
}

// Copies the text to the end of the current block and returns a view of the copy, which has no
// terminating zero. An empty text takes no room and yields a view with a null pointer.
std::string_view LibraryIndex::TextStore::keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > room_) {
    constexpr std::size_t kBlockSize = 256 * 1024;
    // A text longer than the standard block gets one of exactly its size. The rest of the previous
    // block stays unused: with 10 bytes left, a 30-byte text opens a block of 262144 and leaves
    // 262114.
    room_ = std::max(kBlockSize, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(room_));
    free_ = blocks_.back().get();
  }
  std::memcpy(free_, text.data(), text.size());
  const std::string_view kept(free_, text.size());
  free_ += text.size();
  room_ -= text.size();
  return kept;
}

std::shared_ptr<const LibraryIndex::Data> LibraryIndex::build(std::shared_ptr<const MusicLibrary> library) {
  auto data = std::make_shared<Data>();
  // A null library becomes an empty one, so library() has something to refer to.
  data->library = library ? std::move(library) : std::make_shared<const MusicLibrary>();
  auto texts = std::make_shared<TextTables>();
  const auto& tracks = data->library->tracks;
  const auto& playlists = data->library->playlists;

  // Sizing every table up front keeps a large build from rehashing its way up.
  std::array<std::size_t, kAllMusicPlatforms.size()> refCounts{};
  // Refs with an empty native id are counted too, so a count may exceed the entries made later; it
  // is only a size hint. The platform's value serves as array index and must stay below the number
  // of platforms.
  for (const Track& track : tracks) {
    for (const auto& entry : track.platformRefs)
      ++refCounts[static_cast<std::size_t>(entry.first)];
  }
  data->tracksByID.reserve(tracks.size());
  texts->tracksByISRC.reserve(tracks.size());
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    texts->tracksByNativeID[static_cast<std::size_t>(platform)].reserve(
        refCounts[static_cast<std::size_t>(platform)]);
  }
  // A text already keyed is not kept again.
  const auto keyOf = [&texts]<class V>(Table<V>& table, std::string_view text) {
    // Use the returned iterator before the next insertion into the same table, since a flat map
    // moves its entries when it grows.
    const auto found = table.find(text);
    return found != table.end() ? found : table.emplace(texts->store.keep(text), V{}).first;
  };
  for (const Track& track : tracks) {
    const auto byID = keyOf(data->tracksByID, track.id);
    // Assigned even when the id was already there: the later song takes over the entry, while the
    // key stays the first copy of the id.
    byID->second = &track;
    const std::string_view id = byID->first;
    // Songs sharing an ISRC are all listed; an empty one is skipped, or unrelated songs would be
    // grouped under a blank key.
    if (track.isrc && !track.isrc->empty()) keyOf(texts->tracksByISRC, *track.isrc)->second.push_back(id);
    for (const auto& [platform, ref] : track.platformRefs) {
      if (ref.nativeID.empty()) continue;
      keyOf(texts->tracksByNativeID[static_cast<std::size_t>(platform)], ref.nativeID)->second = id;
    }
  }

  data->playlistsByID.reserve(playlists.size());
  texts->playlistsContainingTrack.reserve(tracks.size());
  for (const Playlist& playlist : playlists) {
    // Each playlist's own view of its id, so that repeats of one playlist are told apart from a second
    // playlist of the same id.
    const std::string_view id = texts->store.keep(playlist.id);
    if (const auto found = data->playlistsByID.find(id); found != data->playlistsByID.end())
      found->second = &playlist;
    else
      data->playlistsByID.emplace(id, &playlist);
    for (const auto& [platform, nativeID] : playlist.platformIDs) {
      if (nativeID.empty()) continue;
      keyOf(texts->playlistsByNativeID[static_cast<std::size_t>(platform)], nativeID)->second = id;
    }
    for (const std::string& trackID : playlist.trackIDs) {
      // Ids that no song has are recorded as well. Where a song exists, its stored id is reused as
      // the key, so the text is not held twice.
      auto found = texts->playlistsContainingTrack.find(trackID);
      if (found == texts->playlistsContainingTrack.end()) {
        const auto song = data->tracksByID.find(trackID);
        const std::string_view key =
            song != data->tracksByID.end() ? song->first : texts->store.keep(trackID);
        found = texts->playlistsContainingTrack.emplace(key, std::vector<std::string_view>()).first;
      }
      auto& containing = found->second;
      // A repeat inside this playlist finds this very playlist's id view last in the list.
      if (containing.empty() || containing.back().data() != id.data()) containing.push_back(id);
    }
  }

  data->texts = std::move(texts);
  return data;
}

namespace {

// Platforms and native ids are all that reaches the tables from a ref. Both containers are walked
// in step, so equal entries in another order count as different, which costs a rebuild but gives
// no wrong result.
bool sameServiceIDs(const Track& a, const Track& b) {
  if (a.platformRefs.size() != b.platformRefs.size()) return false;
  for (auto left = a.platformRefs.begin(), right = b.platformRefs.begin(); left != a.platformRefs.end();
       ++left, ++right) {
    if (left->first != right->first || left->second.nativeID != right->second.nativeID) return false;
  }
  return true;
}

// What a change at one place does to an index.
struct Reach {
  bool lookups = false;  // the text tables change: the index is built again
  bool order = false;    // the display order may change
  bool search = false;   // the searched texts change
  bool marks = false;    // the in-library or favourite lists change
};

// The ISRC is searched text and the id is the last sort criterion, yet neither sets search or
// order: a change to them sets lookups, which has everything built again.
Reach reachOf(const Track& before, const Track& after) {
  Reach reach;
  reach.lookups = before.id != after.id || before.isrc != after.isrc || !sameServiceIDs(before, after);
  reach.order = before.artist != after.artist || before.title != after.title;
  reach.search = reach.order || before.album != after.album;
  reach.marks = before.inLibrary != after.inLibrary || before.isFavorite != after.isFavorite;
  return reach;
}

Reach reachOf(const Playlist& before, const Playlist& after) {
  Reach reach;
  reach.lookups =
      before.id != after.id || before.platformIDs != after.platformIDs || before.trackIDs != after.trackIDs;
  reach.order = before.name != after.name;
  return reach;
}

// The same place in another vector of the same length.
template <class T>
const T* samePlace(const T* item, const std::vector<T>& from, const std::vector<T>& to) {
  // The item must point into the first vector; place 4 there maps to place 4 of the other,
  // whatever it holds.
  return to.data() + (item - from.data());
}

}  // namespace

LibraryIndex::LibraryIndex(std::shared_ptr<const Data> data)
    : data_(std::move(data)),
      sorted_(std::make_shared<LazySorted>()),
      searched_(std::make_shared<LazySearchTexts>()) {}

LibraryIndex LibraryIndex::rebasedOnto(std::shared_ptr<const MusicLibrary> next) const {
  const MusicLibrary& before = *data_->library;
  // Places can be compared only when both counts match. A null library also takes this way and
  // ends as an index of an empty one.
  if (!next || next->tracks.size() != before.tracks.size() ||
      next->playlists.size() != before.playlists.size())
    return LibraryIndex(std::move(next));
  std::vector<std::size_t> changedTracks;
  for (std::size_t i = 0; i < before.tracks.size(); ++i) {
    if (before.tracks[i] != next->tracks[i]) changedTracks.push_back(i);
  }
  std::vector<std::size_t> changedPlaylists;
  for (std::size_t i = 0; i < before.playlists.size(); ++i) {
    if (before.playlists[i] != next->playlists[i]) changedPlaylists.push_back(i);
  }
  return rebasedOnto(std::move(next), changedTracks, changedPlaylists);
}

LibraryIndex LibraryIndex::rebasedOnto(std::shared_ptr<const MusicLibrary> next,
                                       std::span<const std::size_t> changedTracks,
                                       std::span<const std::size_t> changedPlaylists) const {
  const MusicLibrary& before = *data_->library;
  if (!next || next->tracks.size() != before.tracks.size() ||
      next->playlists.size() != before.playlists.size())
    return LibraryIndex(std::move(next));
  Reach reach;
  std::vector<std::size_t> marked;
  for (const std::size_t i : changedTracks) {
    if (i >= before.tracks.size()) return LibraryIndex(std::move(next));
    const Reach one = reachOf(before.tracks[i], next->tracks[i]);
    if (one.lookups) return LibraryIndex(std::move(next));
    reach.order = reach.order || one.order;
    reach.search = reach.search || one.search;
    if (one.marks) marked.push_back(i);
  }
  for (const std::size_t i : changedPlaylists) {
    if (i >= before.playlists.size()) return LibraryIndex(std::move(next));
    const Reach one = reachOf(before.playlists[i], next->playlists[i]);
    if (one.lookups) return LibraryIndex(std::move(next));
    reach.order = reach.order || one.order;
  }

  auto data = std::make_shared<Data>();
  data->library = next;
  data->texts = data_->texts;
  data->tracksByID = data_->tracksByID;
  // The copied keys stay valid because they view the text tables both indexes now share; the
  // values still point into the old library until shifted here.
  for (auto& entry : data->tracksByID)
    entry.second = samePlace(entry.second, before.tracks, next->tracks);
  data->playlistsByID = data_->playlistsByID;
  for (auto& entry : data->playlistsByID)
    entry.second = samePlace(entry.second, before.playlists, next->playlists);
  LibraryIndex index(std::move(data));
  if (reach.order) return index;

  // Sorts this index now if its lists were not made before.
  const Sorted& old = sorted();
  std::call_once(index.sorted_->once, [&] {
    Sorted& lists = index.sorted_->lists;
    const auto moved = [&](const std::vector<const Track*>& from, std::vector<const Track*>& to) {
      to.reserve(from.size());
      for (const Track* track : from)
        to.push_back(samePlace(track, before.tracks, next->tracks));
    };
    moved(old.tracks, lists.tracks);
    moved(old.libraryTracks, lists.libraryTracks);
    moved(old.favoriteTracks, lists.favoriteTracks);
    lists.playlists.reserve(old.playlists.size());
    for (const Playlist* playlist : old.playlists)
      lists.playlists.push_back(samePlace(playlist, before.playlists, next->playlists));
    // Leaves only the lambda; the search texts are still handed over below.
    if (marked.empty()) return;

    // A song whose mark changed enters or leaves its list at its place in the display order.
    std::vector<std::uint32_t> rank(next->tracks.size());
    // Inverts the display order. Songs from library places 2, 0, 1, shown in that order, give
    // ranks {1, 2, 0}.
    for (std::size_t k = 0; k < lists.tracks.size(); ++k)
      rank[static_cast<std::size_t>(lists.tracks[k] - next->tracks.data())] = static_cast<std::uint32_t>(k);
    const auto rankOf = [&](const Track* track) {
      return rank[static_cast<std::size_t>(track - next->tracks.data())];
    };
    // Each list is a subsequence of the display order, so its ranks rise and a binary search finds
    // the spot. In a list with ranks 0, 3, 5, a song of rank 4 that gained the mark goes in before
    // 5; one of rank 3 that lost it is found and erased.
    const auto follow = [&](std::vector<const Track*>& list, bool Track::*mark) {
      for (const std::size_t i : marked) {
        const bool was = before.tracks[i].*mark;
        const bool now = next->tracks[i].*mark;
        if (was == now) continue;
        const Track* track = &next->tracks[i];
        const auto at = std::lower_bound(list.begin(), list.end(), rankOf(track),
                                         [&](const Track* t, std::uint32_t r) { return rankOf(t) < r; });
        if (now)
          list.insert(at, track);
        else if (at != list.end() && *at == track)
          list.erase(at);
      }
    };
    follow(lists.libraryTracks, &Track::inLibrary);
    follow(lists.favoriteTracks, &Track::isFavorite);
  });
  // Made from this index's sorted songs or from the new one's: the texts are the same.
  if (!reach.search) index.searched_ = searched_;
  return index;
}

// Appends to the lists, which must come in empty.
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
    // Songs equal in artist, title and id, possible when ids repeat, keep library order through
    // the stable sort.
    std::stable_sort(keyed.begin(), keyed.end(), [&keys](const Keyed& a, const Keyed& b) {
      if (const int c = keys.compare(a.artist, b.artist); c != 0) return c < 0;
      if (const int c = keys.compare(a.title, b.title); c != 0) return c < 0;
      return a.track->id < b.track->id;
    });
    lists.tracks.reserve(tracks.size());
    for (const Keyed& k : keyed) {
      // Filling all three lists in one pass gives the in-library and favourite lists the display
      // order, which the binary search in rebasedOnto() depends on.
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
      // The keys are buffer ranges, so they must go through compare(); comparing the pairs
      // themselves would order names by first appearance.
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

// When an id repeats, the entry keeps a view of the first one's id but points to the last. Both
// lie in the library, so the key stays valid.
LibraryLookup::LibraryLookup(const MusicLibrary& library) {
  tracksByID_.reserve(library.tracks.size());
  for (const Track& track : library.tracks)
    tracksByID_.insert_or_assign(track.id, &track);
  playlistsByID_.reserve(library.playlists.size());
  for (const Playlist& playlist : library.playlists)
    playlistsByID_.insert_or_assign(playlist.id, &playlist);
}

const Track* LibraryLookup::track(std::string_view id) const {
  const auto found = tracksByID_.find(id);
  return found == tracksByID_.end() ? nullptr : found->second;
}

const Playlist* LibraryLookup::playlist(std::string_view id) const {
  const auto found = playlistsByID_.find(id);
  return found == playlistsByID_.end() ? nullptr : found->second;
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

// The shared table holds only ids, so each is turned into a pointer through this index's own
// playlist table. An id that no song has still gives the playlists that list it.
std::vector<const Playlist*> LibraryIndex::playlists(std::string_view containingTrackID) const {
  std::vector<const Playlist*> out;
  const auto found = data_->texts->playlistsContainingTrack.find(containingTrackID);
  if (found == data_->texts->playlistsContainingTrack.end()) return out;
  for (const std::string_view id : found->second) {
    if (const Playlist* list = playlist(id)) out.push_back(list);
  }
  return out;
}

}  // namespace mervane
