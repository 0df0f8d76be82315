/*
 * Parses the JSON library file afresh on each open and builds a MediaLibrary value from it. Songs
 * are converted first and indexed by the text of their persistent id; the master playlist and then
 * the other playlists fill their items by looking ids up in that index, so the songs pass has to
 * come first. The reader itself keeps only the path.
 */
#include "tests/fakes/json_file_media_library_reader.h"

#include <boost/json.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace mervane {

namespace {

namespace json = boost::json;

std::uint64_t persistentIDOf(const json::value& text) {
  const std::string digits(text.as_string());
  std::size_t used = 0;
  const std::uint64_t id = std::stoull(digits, &used, 16);
  // stoull stops quietly at the first character that is not a hex digit, so the count of
  // characters used has to match the length: "FF" gives 255, while "12G4" uses 2 of 4 and is
  // rejected.
  if (used != digits.size()) throw std::runtime_error("Not a persistent id: " + digits);
  return id;
}

// Only a missing key gives nullopt; a value that is present but not a string, JSON null included,
// makes as_string throw.
std::optional<std::string> textAt(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr) return std::nullopt;
  return std::string(value->as_string());
}

std::int64_t integerAt(const json::object& object, std::string_view key, std::int64_t fallback) {
  const json::value* value = object.if_contains(key);
  return value == nullptr ? fallback : value->to_number<std::int64_t>();
}

bool flagAt(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value != nullptr && value->as_bool();
}

MediaLibraryItem itemOf(const json::object& song) {
  MediaLibraryItem item{
      .persistentID = persistentIDOf(song.at("persistentID")),
      .mediaKind = integerAt(song, "mediaKind", kMediaKindSong),
      .title = textAt(song, "name").value_or(""),
      .album = {.title = textAt(song, "album"),
                .albumArtist = textAt(song, "albumArtist"),
                .discNumber = integerAt(song, "discNumber", 0)},
      .year = integerAt(song, "year", 0),
      .genre = textAt(song, "genre").value_or(""),
      .trackNumber = integerAt(song, "trackNumber", 0),
  };
  // Artist, total time and added date are assigned only when the song has them, so otherwise the
  // item keeps its own defaults.
  if (const std::optional<std::string> artist = textAt(song, "artist"))
    item.artist = MediaLibraryArtist{artist};
  // Rounds rather than truncates: 181.9996 seconds becomes 181999.6 and then 182000 milliseconds,
  // not 181999.
  if (const json::value* duration = song.if_contains("duration"))
    item.totalTime = std::llround(duration->to_number<double>() * 1000);
  if (const std::optional<std::string> added = textAt(song, "dateAdded"))
    item.addedDate = parseISO8601(*added);
  return item;
}

// Keeps the order of the ids and repeats a song listed twice. The lookup compares text, not
// numbers, so an id must be spelled as in the song, letter case included; an unknown id throws
// std::out_of_range.
std::vector<MediaLibraryItem> itemsOf(const json::array& ids,
                                      const std::map<std::string, MediaLibraryItem>& songs) {
  std::vector<MediaLibraryItem> items;
  for (const json::value& id : ids)
    items.push_back(songs.at(std::string(id.as_string())));
  return items;
}

// The first flag that is true wins: a playlist marked both smart and folder is kind 1.
std::int64_t kindOf(const json::object& playlist) {
  if (flagAt(playlist, "smart")) return 1;
  if (flagAt(playlist, "genius")) return 2;
  if (flagAt(playlist, "folder")) return 3;
  return kPlaylistKindRegular;
}

}  // namespace

MediaLibrary JsonFileMediaLibraryReader::open(std::string_view apiVersion) const {
  if (apiVersion != kMediaLibraryAPIVersion)
    throw std::runtime_error("Unsupported media library version " + std::string(apiVersion));
  std::ifstream in(libraryPath_, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + libraryPath_.string());
  std::ostringstream text;
  text << in.rdbuf();
  // The object is held by value because the parse result is a temporary, and the pointers taken
  // below point into it.
  const json::object file = json::parse(text.str()).as_object();

  MediaLibrary library;
  std::map<std::string, MediaLibraryItem> songs;
  if (const json::value* list = file.if_contains("songs")) {
    for (const json::value& song : list->as_array()) {
      library.allMediaItems.push_back(itemOf(song.as_object()));
      // The map stores its own copy, so growth of the vector cannot invalidate it. With a repeated
      // id emplace keeps the first song, and playlists resolve to that one, though both stay in
      // allMediaItems.
      songs.emplace(std::string(song.at("persistentID").as_string()), library.allMediaItems.back());
    }
  }
  if (const json::value* master = file.if_contains("libraryPersistentID")) {
    // Without "library" entries the master playlist is still added, with no items.
    const json::value* entries = file.if_contains("library");
    library.allPlaylists.push_back(MediaLibraryPlaylist{
        .persistentID = persistentIDOf(*master),
        .name = "Library",
        .isMaster = true,
        .items = entries ? itemsOf(entries->as_array(), songs) : std::vector<MediaLibraryItem>{},
    });
  }
  if (const json::value* playlists = file.if_contains("playlists")) {
    for (const json::value& value : playlists->as_array()) {
      const json::object& playlist = value.as_object();
      const json::value* tracks = playlist.if_contains("tracks");
      library.allPlaylists.push_back(MediaLibraryPlaylist{
          .persistentID = persistentIDOf(playlist.at("persistentID")),
          .name = textAt(playlist, "name").value_or(""),
          .distinguishedKind = integerAt(playlist, "distinguishedKind", kDistinguishedKindNone),
          .kind = kindOf(playlist),
          .items = tracks ? itemsOf(tracks->as_array(), songs) : std::vector<MediaLibraryItem>{},
      });
    }
  }
  return library;
}

}  // namespace mervane
