#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/import_stop.h"
#include "core/engine/portable_playlist_bundle.h"

// The readers of M3U and CSV playlist files, those written by PlaylistTransfer's writers and those of
// other programs. They take text that is already UTF-8 in composed form (the import decodes and
// normalises it), keep the file's order, never fail and keep no state; any thread may call them. An empty
// result is the caller's business. Files joined together keep each one's byte-order mark (U+FEFF), so the
// readers drop the mark wherever it stands: at the start of a line it starts a file, and inside a text it
// would only keep the text from matching. Given a stop, they check it as they go (ImportStep::scanning)
// and throw CancellationError once it is requested.

namespace mervane::PlaylistTransfer {

inline constexpr std::size_t kNoEntryLimit = std::numeric_limits<std::size_t>::max();

// U+FEFF in UTF-8.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The text without any U+FEFF.
std::string withoutByteOrderMarks(std::string_view text);

// The text of a playlist file's bytes, as UTF-8. A UTF-8 byte-order mark is dropped; text that starts with
// a UTF-16 byte-order mark (either byte order) is decoded into `decoded` and returned from there; any other
// bytes are returned as they are, to be read as UTF-8 (the caller's normalisation replaces ill-formed
// sequences). Throws MervaneError naming the file `filename` when UTF-16 text ends in half a character or
// holds a surrogate without its pair, and when the text holds a NUL character, which no playlist text
// has: such a file is UTF-16 without a byte-order mark, or not text at all. UTF-16 is decoded a piece at a
// time, with `stop` checked before each (ImportStep::decoding).
std::string_view playlistFileText(std::string_view bytes, std::string& decoded, std::string_view filename,
                                  const ImportStop& stop = {});

// What an M3U file names and lists.
struct M3UPlaylist {
  std::string name;
  std::string summary;
  std::vector<PortableTrackEntry> entries;

  friend bool operator==(const M3UPlaylist&, const M3UPlaylist&) = default;
};

struct ArtistAndTitle {
  std::string artist;
  std::string title;

  friend bool operator==(const ArtistAndTitle&, const ArtistAndTitle&) = default;
};

// Reads an extended or plain M3U text. The name comes from the last non-empty "#PLAYLIST:" line, else
// `fallbackName`; the summary from the last "#EXT-X-DESCRIPTION:" line. Every location line becomes an
// entry, described by the "#EXTINF:" line before it or else by its file name. Blank lines are skipped.
// Reading stops once `entryLimit` entries have been read.
M3UPlaylist parseM3U8(std::string_view text, std::string_view fallbackName,
                      std::size_t entryLimit = kNoEntryLimit, const ImportStop& stop = {});

// Splits "Artist - Title" at the first " - ". Without one, or with nothing before it, the artist is
// "Unknown Artist"; with nothing after it, the title is the whole text.
ArtistAndTitle splitArtistTitle(std::string_view text);

// The records of a CSV text, each the list of its cells (untrimmed, quotes resolved). Records whose cells
// are all blank are dropped.
std::vector<std::vector<std::string>> parseCSVRows(std::string_view text);

// The entries of a CSV text. Columns are found by header names (in any letter case, with the aliases that
// other programs use); a file without a recognised title or artist header is read as title, artist.
// Records with an empty title are skipped. Cells are trimmed, and lose the "'" that marks text a
// spreadsheet would take for a formula (csvCellText), so an exported file reads back unchanged. A record
// that starts with a byte-order mark (or the first record kept after a blank one that does) may start a
// joined file: when it reads as a header by the first record's rule its columns take over; otherwise it
// is data in the columns in force, without its marks. Reading stops once `entryLimit` entries have been
// read.
std::vector<PortableTrackEntry> parseCSV(std::string_view text, std::size_t entryLimit = kNoEntryLimit,
                                         const ImportStop& stop = {});

}  // namespace mervane::PlaylistTransfer
