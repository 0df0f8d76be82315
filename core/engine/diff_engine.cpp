/*
 * Builds the change list between two libraries by indexing the songs and playlists of both sides
 * by id, then walking each side's vectors in stored order. The walk over `to` yields additions and
 * changes, and the walk over `from` yields removals, so hash order never reaches the result. What
 * counts as an edit is decided in one predicate for songs and one for playlists. diff() and
 * changesBetween() share both, which keeps the counts in step with the lines.
 */
#include "core/engine/diff_engine.h"

#include <boost/unordered/unordered_flat_map.hpp>

#include <functional>
#include <string_view>

#include "core/model/count_text.h"

namespace mervane {

namespace {

// Keys and values both point into `items`, so a table is valid only while that vector lives and
// stays unmodified. Hence diff() keeps its tables local and its libraries const.
template <class T>
boost::unordered_flat_map<std::string_view, const T*, std::hash<std::string_view>> firstByID(
    const std::vector<T>& items) {
  boost::unordered_flat_map<std::string_view, const T*, std::hash<std::string_view>> table;
  table.reserve(items.size());
  for (const T& item : items)
    table.emplace(item.id, &item);  // emplace keeps the first
  return table;
}

// Counts entries, not distinct songs: a playlist holding one song twice has 2 tracks.
std::string trackCount(const Playlist& playlist) {
  return countText(static_cast<std::int64_t>(playlist.trackIDs.size()), "track", "tracks");
}

// Leaves out isFavorite because that mark has a line of its own; adding it here would report a
// toggle twice.
bool songEdited(const Track& a, const Track& b) {
  return a.title != b.title || a.artist != b.artist || a.album != b.album || a.genre != b.genre ||
         a.year != b.year || a.isrc != b.isrc || a.inLibrary != b.inLibrary;
}

// The id vectors compare element by element, so a reordering or a dropped repeat is an edit.
bool playlistEdited(const Playlist& a, const Playlist& b) {
  return a.name != b.name || a.summary != b.summary || a.trackIDs != b.trackIDs || a.isPublic != b.isPublic ||
         a.isCollaborative != b.isCollaborative || a.artworkURL != b.artworkURL;
}

}  // namespace

std::vector<Change> DiffEngine::diff(const MusicLibrary& from, const MusicLibrary& to) {
  const auto fromTracks = firstByID(from.tracks);
  const auto toTracks = firstByID(to.tracks);
  const auto fromPlaylists = firstByID(from.playlists);
  const auto toPlaylists = firstByID(to.playlists);
  std::vector<Change> changes;

  for (const Track& song : to.tracks) {
    const auto before = fromTracks.find(song.id);
    if (before == fromTracks.end()) {
      changes.push_back({"add-" + song.id, Change::Kind::added, song.displayTitle(), song.displayArtist()});
      continue;
    }
    const Track& old = *before->second;
    if (old.isFavorite != song.isFavorite) {
      changes.push_back({"fav-" + song.id,
                         song.isFavorite ? Change::Kind::favorited : Change::Kind::unfavorited,
                         song.displayTitle(), song.displayArtist()});
    }
    if (songEdited(old, song)) {
      std::string detail = song.displayArtist();
      if (!song.album.empty()) detail += " \u00B7 " + song.album;
      changes.push_back({"edit-" + song.id, Change::Kind::updated, song.displayTitle(), std::move(detail)});
    }
  }
  for (const Track& song : from.tracks) {
    // A removed song has no version in `to`, so its line takes its texts from the old one.
    if (!toTracks.contains(song.id)) {
      changes.push_back({"rm-" + song.id, Change::Kind::removed, song.displayTitle(), song.displayArtist()});
    }
  }

  for (const Playlist& playlist : to.playlists) {
    const auto before = fromPlaylists.find(playlist.id);
    if (before == fromPlaylists.end()) {
      changes.push_back({"pl-add-" + playlist.id, Change::Kind::playlistCreated, playlist.displayName(),
                         trackCount(playlist)});
    } else if (playlistEdited(*before->second, playlist)) {
      changes.push_back({"pl-upd-" + playlist.id, Change::Kind::playlistUpdated, playlist.displayName(),
                         trackCount(playlist)});
    }
  }
  for (const Playlist& playlist : from.playlists) {
    if (!toPlaylists.contains(playlist.id)) {
      changes.push_back({"pl-rm-" + playlist.id, Change::Kind::playlistDeleted, playlist.displayName(),
                         trackCount(playlist)});
    }
  }
  return changes;
}

std::size_t DiffEngine::changesBetween(const Track& from, const Track& to) {
  // Must mirror the two independent checks in diff(): a song both favourited and retitled counts
  // 2.
  return (from.isFavorite != to.isFavorite ? 1 : 0) + (songEdited(from, to) ? 1 : 0);
}

std::size_t DiffEngine::changesBetween(const Playlist& from, const Playlist& to) {
  return playlistEdited(from, to) ? 1 : 0;
}

}  // namespace mervane
