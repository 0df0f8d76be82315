#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/import_stop.h"
#include "core/engine/portable_playlist_bundle.h"
#include "core/engine/track_matcher.h"
#include "core/model/music_library.h"
#include "core/model/playlist.h"
#include "core/model/uuid.h"

namespace mervane {

// One song of an imported file with the working-library song it matched, if any. `matchedLabel` is that
// song's display artist, " – " and its display title. An item built without an id draws a fresh one.
struct ImportedTrackPreview {
  std::string id = randomUUID();  // upper case
  PortableTrackEntry entry{};
  std::optional<std::string> matchedTrackID{};
  std::optional<std::string> matchedLabel{};

  friend bool operator==(const ImportedTrackPreview&, const ImportedTrackPreview&) = default;
};

// A playlist file as it will be imported. The flags and artwork come from JSON files only. A preview built
// without an id draws a fresh one.
struct ImportedPlaylistPreview {
  std::string id = randomUUID();  // upper case
  PlaylistTransferFormat format = PlaylistTransferFormat::json;
  std::string playlistName{};
  std::string summary{};
  std::optional<bool> isPublic{};
  std::optional<bool> isCollaborative{};
  std::optional<std::string> artworkURL{};
  std::vector<ImportedTrackPreview> items{};
  // What the reading changed in the file's content, for the user: "<n> texts were longer than 32,767
  // characters and were shortened." when any was cut.
  std::vector<std::string> notes{};

  // Items with a matched song, and the rest (the songs that applying creates).
  std::int64_t matchedCount() const;
  std::int64_t newTrackCount() const;

  friend bool operator==(const ImportedPlaylistPreview&, const ImportedPlaylistPreview&) = default;
};

namespace PlaylistTransfer {

// Files larger than this, or listing more songs than kMaximumImportEntries, are refused.
inline constexpr std::size_t kMaximumImportBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaximumImportEntries = 250'000;

// The bytes of the playlist file at `path`, for parseImport. The file is opened without waiting, so a named
// pipe or a device never holds the caller; anything but a regular file is refused, and so is a file larger
// than kMaximumImportBytes, by its size before any byte is read. At most one byte past the limit is read
// from a file that grows meanwhile, which parseImport then refuses. Throws MervaneError for those refusals
// (naming the file by its last path component) and std::system_error when the file cannot be opened or
// read, and CancellationError once `stop` is requested (checked before each megabyte is read). Blocks on
// the disk: call it on a worker thread.
std::string readImportFile(const std::filesystem::path& path, const ImportStop& stop = {});

// Reads a playlist file into a preview matched against the working library. `filename` (its last path
// component and extension) chooses the reader: JSON for the extension "json" or data that starts with
// "{" (a playlist bundle or a whole library), M3U for "m3u" and "m3u8", CSV for anything else. The bytes
// are decoded by playlistFileText (UTF-8, or UTF-16 with a byte-order mark); M3U and CSV text gets U+FFFD
// for ill-formed UTF-8 sequences; all text is brought to composed form and loses any NUL character that
// JSON spells out, and any byte-order mark (U+FEFF) inside it. A length or year out of range
// (durationInRange, yearInRange) reads as none, and every text of the playlist and its songs longer than
// kMostTextCharacters is cut (boundText), which the notes tell. Throws MervaneError when the text cannot be
// decoded or holds NUL characters, when the JSON is neither a bundle nor a library, when no songs are found,
// or when the file is larger than kMaximumImportBytes or lists more than kMaximumImportEntries songs, and
// CancellationError once `stop` is requested: every step checks it as it goes (see ImportStop), so a
// cancelled import ends within about a megabyte of text or one song's matching, without a preview. Changes
// nothing; any thread may call it.
ImportedPlaylistPreview parseImport(std::string_view data, std::string_view filename,
                                    const MusicLibrary& existingLibrary, const TrackMatcher& matcher,
                                    const ImportStop& stop = {});

// Adds the preview to the library as a new playlist, appended after the others and returned: matched
// songs that are still in the library are listed by id, every other item becomes a new song at the end
// of the library. Never fails.
Playlist applyImport(const ImportedPlaylistPreview& preview, MusicLibrary& library);

}  // namespace PlaylistTransfer

}  // namespace mervane
