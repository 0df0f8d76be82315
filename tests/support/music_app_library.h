#pragma once

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Builders and readers of the simulated Music app's library file (tools/music-app/README.md), for tests of
// the Apple Music connector.

namespace mervane::test {

// A song: its persistent id, its name and any other fields of the file.
inline boost::json::object musicAppSong(std::string_view id, std::string_view name,
                                        boost::json::object fields = {}) {
  fields["persistentID"] = id;
  fields["name"] = name;
  return fields;
}

// A user playlist with its songs; `flags` adds "smart", "genius", "folder", "classFails" or
// "distinguishedKind".
inline boost::json::object musicAppPlaylist(std::string_view id, std::string_view name,
                                            const std::vector<std::string>& tracks,
                                            boost::json::object flags = {}) {
  flags["persistentID"] = id;
  flags["name"] = name;
  boost::json::array entries;
  for (const std::string& track : tracks)
    entries.emplace_back(track);
  flags["tracks"] = std::move(entries);
  return flags;
}

// A library file; without `libraryID` the library playlist has no persistent id (and the media-library
// reader finds no master playlist).
inline boost::json::object musicAppLibrary(const std::optional<std::string>& libraryID,
                                           boost::json::array songs,
                                           const std::vector<std::string>& libraryEntries,
                                           boost::json::array playlists) {
  boost::json::object library{{"songs", std::move(songs)}, {"playlists", std::move(playlists)}};
  if (libraryID) library["libraryPersistentID"] = *libraryID;
  boost::json::array entries;
  for (const std::string& entry : libraryEntries)
    entries.emplace_back(entry);
  library["library"] = std::move(entries);
  return library;
}

inline std::vector<std::string> texts(const boost::json::value& array) {
  std::vector<std::string> out;
  for (const boost::json::value& element : array.as_array())
    out.emplace_back(element.as_string());
  return out;
}

// The song with this id in a library file, if it is still there.
inline std::optional<boost::json::object> songIn(const boost::json::object& library, std::string_view id) {
  for (const boost::json::value& song : library.at("songs").as_array()) {
    if (song.at("persistentID").as_string() == id) return song.as_object();
  }
  return std::nullopt;
}

// Whether the song with this id is there and marked favourite.
inline bool isFavoritedIn(const boost::json::object& library, std::string_view id) {
  const std::optional<boost::json::object> song = songIn(library, id);
  if (!song) return false;
  const boost::json::value* favorited = song->if_contains("favorited");
  return favorited != nullptr && favorited->as_bool();
}

// The playlists with this name in a library file, in order.
inline std::vector<boost::json::object> playlistsNamed(const boost::json::object& library,
                                                       std::string_view name) {
  std::vector<boost::json::object> found;
  for (const boost::json::value& playlist : library.at("playlists").as_array()) {
    if (playlist.at("name").as_string() == name) found.push_back(playlist.as_object());
  }
  return found;
}

// The songs of the one playlist with this name.
inline std::vector<std::string> tracksOfPlaylist(const boost::json::object& library, std::string_view name) {
  const std::vector<boost::json::object> found = playlistsNamed(library, name);
  if (found.size() != 1)
    return {"<" + std::to_string(found.size()) + " playlists named " + std::string(name) + ">"};
  return texts(found.front().at("tracks"));
}

}  // namespace mervane::test
