#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/date.h"

namespace mervane {

// The system's reader of the local media library (the library the Music app keeps), as far as the Apple
// Music connector reads it: the playlists with their entries and the media items with their fields.

// The interface version the connector asks for.
inline constexpr std::string_view kMediaLibraryAPIVersion = "1.1";

// Codes of the reader: the media kind of a song, the distinguished kind of no special list and of the
// loved-songs list, and the playlist kind of a regular playlist.
inline constexpr std::int64_t kMediaKindSong = 2;
inline constexpr std::int64_t kDistinguishedKindNone = 0;
inline constexpr std::int64_t kDistinguishedKindLovedSongs = 52;
inline constexpr std::int64_t kPlaylistKindRegular = 0;

struct MediaLibraryArtist {
  std::optional<std::string> name{};
};

struct MediaLibraryAlbum {
  std::optional<std::string> title{};
  std::optional<std::string> albumArtist{};
  std::int64_t discNumber = 0;  // 0: not known
};

struct MediaLibraryItem {
  std::uint64_t persistentID = 0;
  std::int64_t mediaKind = 0;
  std::string title{};
  std::optional<MediaLibraryArtist> artist{};
  MediaLibraryAlbum album{};
  std::int64_t totalTime = 0;  // milliseconds
  std::int64_t year = 0;       // 0: not known
  std::string genre{};
  std::int64_t trackNumber = 0;  // 0: not known
  std::optional<Date> addedDate{};
};

struct MediaLibraryPlaylist {
  std::uint64_t persistentID = 0;
  std::string name{};
  bool isMaster = false;  // the library playlist, which holds every entry of the library
  std::int64_t distinguishedKind = kDistinguishedKindNone;
  std::int64_t kind = kPlaylistKindRegular;
  std::vector<MediaLibraryItem> items{};  // in playlist order, of any media kind
};

// One opened library: every playlist and every media item, in the reader's order.
struct MediaLibrary {
  std::vector<MediaLibraryPlaylist> allPlaylists{};
  std::vector<MediaLibraryItem> allMediaItems{};
};

// Opens the local media library. May be called from any thread; each call opens the library afresh.
class MediaLibraryReader {
 public:
  virtual ~MediaLibraryReader() = default;

  // The library as the reader of interface version `apiVersion` sees it. Throws (std::exception) when it
  // cannot be opened: no permission, no library, an unsupported version, or no reader on this system.
  virtual MediaLibrary open(std::string_view apiVersion) const = 0;
  // Whether this system has such a reader at all. False only where there is none, so that open() always
  // fails; a reader that is present may still fail to open a library.
  virtual bool isPresent() const { return true; }
};

}  // namespace mervane
