#include "core/engine/playlist_file_readers.h"

#include <unicode/ustring.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "core/engine/import_stop.h"
#include "core/engine/playlist_transfer.h"
#include "core/model/mervane_error.h"
#include "core/model/unicode_text.h"

namespace mervane::PlaylistTransfer {

namespace {

constexpr std::string_view kUnknownArtist = "Unknown Artist";

bool holdsByteOrderMark(std::string_view text) {
  return text.find(kByteOrderMark) != std::string_view::npos;
}

// Blank: nothing but white space and byte-order marks.
bool isBlank(std::string_view text) {
  const std::string_view trimmed = trimmingWhitespace(text);
  if (trimmed.empty()) return true;
  return holdsByteOrderMark(trimmed) && trimmingWhitespace(withoutByteOrderMarks(trimmed)).empty();
}

MervaneError unreadableText(std::string_view filename, std::string_view problem) {
  return MervaneError("The file " + std::string(filename) + " " + std::string(problem) +
                      " and cannot be imported as a playlist.");
}

// UTF-16 code units after the byte-order mark, in the given byte order, as UTF-8. Converted a piece at a
// time, with the stop checked before each.
std::string utf16AsUTF8(std::string_view units, bool bigEndian, std::string_view encoding,
                        std::string_view filename, const ImportStop& stop) {
  if (units.size() % 2 != 0) {
    throw unreadableText(filename, "is " + std::string(encoding) + " text that ends in half a character");
  }
  const std::size_t count = units.size() / 2;
  auto unitAt = [&](std::size_t i) {
    const auto first = static_cast<unsigned char>(units[2 * i]);
    const auto second = static_cast<unsigned char>(units[2 * i + 1]);
    return static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
  };
  constexpr std::size_t kPieceUnits = ImportStop::kImportStopBytes / 2;
  std::string utf8;
  utf8.reserve(units.size());
  std::u16string piece;
  std::size_t start = 0;
  do {
    stop.check(ImportStep::decoding);
    std::size_t end = std::min(count, start + kPieceUnits);
    // A pair of surrogates stays in one piece.
    if (end < count && U16_IS_LEAD(unitAt(end - 1))) ++end;
    piece.resize(end - start);
    for (std::size_t i = start; i < end; ++i)
      piece[i - start] = unitAt(i);
    const auto length = static_cast<std::int32_t>(piece.size());
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t needed = 0;
    u_strToUTF8(nullptr, 0, &needed, piece.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
    const std::size_t at = utf8.size();
    utf8.resize(at + static_cast<std::size_t>(needed));
    if (U_SUCCESS(status)) u_strToUTF8(utf8.data() + at, needed, &needed, piece.data(), length, &status);
    if (status == U_INVALID_CHAR_FOUND) {
      throw unreadableText(filename, "is " + std::string(encoding) +
                                         " text with a broken character (a surrogate without its pair)");
    }
    if (U_FAILURE(status)) throw std::runtime_error("Unicode conversion is not available");
    start = end;
  } while (start < count);
  return utf8;
}

// A whole decimal number with an optional sign and nothing else; no value when it does not fit.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Seconds as milliseconds; no value when the product does not fit.
std::optional<std::int64_t> secondsToMilliseconds(std::int64_t seconds) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max() / 1000;
  if (seconds > kLargest || seconds < -kLargest) return std::nullopt;
  return seconds * 1000;
}

// The text after the last slash or backslash (ignoring trailing ones), without the part from its last
// dot on. Playlists written on other systems separate folders with backslashes.
std::string_view fileNameStem(std::string_view location) {
  while (!location.empty() && (location.back() == '/' || location.back() == '\\'))
    location.remove_suffix(1);
  if (const std::size_t slash = location.find_last_of("/\\"); slash != std::string_view::npos) {
    location.remove_prefix(slash + 1);
  }
  if (const std::size_t dot = location.rfind('.'); dot != std::string_view::npos)
    location = location.substr(0, dot);
  return location;
}

PortableTrackEntry locationEntry(std::string title, std::string artist, std::int64_t durationMs,
                                 std::string_view location) {
  return PortableTrackEntry{.title = std::move(title),
                            .artist = std::move(artist),
                            .durationMs = durationMs,
                            .uri = std::string(location)};
}

// Calls onLine with every line of the text, split at CR LF, CR and LF; empty lines are left out. Stops
// when onLine returns false.
template <class OnLine>
void forEachLine(std::string_view text, PeriodicImportStop& stop, OnLine&& onLine) {
  std::size_t start = 0;
  while (start < text.size()) {
    stop.at(start);
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start && !onLine(text.substr(start, end - start))) return;
    start = end + 1;
  }
}

// Calls onCell(column, cell) for every cell of the CSV text and onRecordEnd(retained) after each record;
// a record is retained when one of its cells is not blank. Stops when onRecordEnd returns false.
template <class OnCell, class OnRecordEnd>
void scanCSV(std::string_view text, PeriodicImportStop& stop, OnCell&& onCell, OnRecordEnd&& onRecordEnd) {
  std::string cell;
  std::size_t column = 0;
  bool retained = false;
  bool inQuotes = false;
  std::size_t i = 0;
  stop.at(0);
  auto endCell = [&] {
    stop.at(i);
    if (!retained && !isBlank(cell)) retained = true;
    onCell(column, cell);
    cell.clear();
    ++column;
  };
  auto endRecord = [&] {
    endCell();
    const bool more = onRecordEnd(retained);
    column = 0;
    retained = false;
    return more;
  };
  const std::size_t size = text.size();
  while (i < size) {
    const char c = text[i];
    if (inQuotes) {
      if (c != '"') {
        const std::size_t quote = text.find('"', i);
        const std::size_t end = quote == std::string_view::npos ? size : quote;
        cell.append(text.substr(i, end - i));
        i = end;
      } else if (i + 1 < size && text[i + 1] == '"') {
        cell += '"';
        i += 2;
      } else {
        inQuotes = false;
        ++i;
      }
      continue;
    }
    if (c == '"') {
      inQuotes = true;
    } else if (c == ',') {
      endCell();
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
      if (!endRecord()) return;
    } else {
      const std::size_t special = text.find_first_of("\",\r\n", i);
      const std::size_t end = special == std::string_view::npos ? size : special;
      cell.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    ++i;
  }
  // The last record ends with the text; after a final line break it is one empty cell and is dropped.
  endRecord();
}

enum Field {
  kTitle,
  kArtist,
  kAlbum,
  kMilliseconds,
  kSeconds,
  kYear,
  kGenre,
  kISRC,
  kFavorite,
  kAddress,
  kFields
};

// The header texts of each field, lower case, in priority order.
const std::array<std::vector<std::string_view>, kFields> kHeaderAliases = {{
    {"title", "track", "track name", "song", "name"},
    {"artist", "artist name", "artists", "artist name(s)"},
    {"album", "album name"},
    {"durationms", "duration (ms)", "duration_ms", "lengthms"},
    {"duration", "duration_sec", "seconds"},
    {"year", "release year"},
    {"genre", "genres"},
    {"isrc"},
    {"favorite", "liked", "isfavorite"},
    {"uri", "url", "track uri"},
}};

// Lower-casing shrinks no character to less than a quarter of its bytes, so a header cell more than four
// times as long as the longest alias ("artist name(s)") cannot be one.
constexpr std::size_t kLongestAliasCandidate = 4 * 14;

// Columns of the fields. The first record is looked up cell by cell as it is read, so a record of any
// width costs no more than its longest cell.
class CSVColumns {
 public:
  // Takes one trimmed cell of the first record; true when it became the column of a field.
  bool lookUp(std::size_t column, std::string_view trimmed) {
    if (trimmed.size() > kLongestAliasCandidate) return false;
    const std::string header = lowercased(trimmed);
    bool taken = false;
    for (std::size_t field = 0; field < kFields; ++field) {
      const auto& aliases = kHeaderAliases[field];
      for (std::size_t rank = 0; rank < aliases.size() && rank < rank_[field]; ++rank) {
        if (aliases[rank] == header) {
          rank_[field] = rank;
          column_[field] = column;
          taken = true;
          break;
        }
      }
    }
    return taken;
  }
  void forget() {
    rank_.fill(kNone);
    column_.fill(kNone);
  }
  bool found(Field field) const { return column_[field] != kNone; }
  std::optional<std::size_t> column(Field field) const {
    return found(field) ? std::optional(column_[field]) : std::nullopt;
  }
  void use(Field field, std::size_t column) { column_[field] = column; }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::array<std::size_t, kFields> rank_ = filled();
  std::array<std::size_t, kFields> column_ = filled();
  static constexpr std::array<std::size_t, kFields> filled() {
    std::array<std::size_t, kFields> values{};
    values.fill(kNone);
    return values;
  }
};

// A record is a header when it names the column of the title or of the artist.
bool readsAsHeader(const CSVColumns& columns) {
  return columns.found(kTitle) || columns.found(kArtist);
}

// A file without a title or artist header has its titles in the first column and its artists in the second.
void withFirstTwoColumnsDefaulted(CSVColumns& columns) {
  if (!columns.found(kTitle)) columns.use(kTitle, 0);
  if (!columns.found(kArtist)) columns.use(kArtist, 1);
}

// The trimmed cells of one record in the columns of the fields.
using FieldCells = std::array<std::string, kFields>;

// A cell's text in composed form: taking out the quotes or a byte-order mark can put a letter next to a
// combining mark. The "'" that keeps a spreadsheet from reading the text as a formula comes off.
std::string composedCell(std::string_view cell, const ImportStop& stop) {
  if (holdsByteOrderMark(cell)) {
    return composedCheckingStop(csvCellText(trimmingWhitespaceAndNewlines(withoutByteOrderMarks(cell))), stop,
                                ImportStep::scanning);
  }
  return composedCheckingStop(csvCellText(trimmingWhitespaceAndNewlines(cell)), stop, ImportStep::scanning);
}

std::optional<PortableTrackEntry> entryOf(const FieldCells& cells) {
  if (cells[kTitle].empty()) return std::nullopt;
  std::int64_t durationMs = 0;
  if (const auto milliseconds = wholeNumber(cells[kMilliseconds]); milliseconds && *milliseconds != 0) {
    durationMs = *milliseconds;
  } else if (const auto seconds = wholeNumber(cells[kSeconds]); seconds && *seconds >= 1) {
    durationMs = secondsToMilliseconds(*seconds).value_or(0);
  }
  std::optional<std::int64_t> year;
  // The first four characters, so that a full date gives its year.
  if (!cells[kYear].empty()) year = wholeNumber(leadingCharacters(cells[kYear], 4));
  const std::string favorite = lowercased(cells[kFavorite]);
  const bool isFavorite = favorite == "true" || favorite == "1" || favorite == "yes";
  return PortableTrackEntry::normalized({
      .title = cells[kTitle],
      .artist = cells[kArtist].empty() ? std::string(kUnknownArtist) : cells[kArtist],
      .album = cells[kAlbum],
      .durationMs = durationMs,
      .year = year,
      .genre = cells[kGenre],
      .isrc = cells[kISRC].empty() ? std::nullopt : std::optional(cells[kISRC]),
      .isFavorite = isFavorite,
      .uri = cells[kAddress].empty() ? std::nullopt : std::optional(cells[kAddress]),
  });
}

}  // namespace

std::string withoutByteOrderMarks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    const std::size_t mark = text.find(kByteOrderMark);
    out.append(text.substr(0, mark));
    if (mark == std::string_view::npos) return out;
    text.remove_prefix(mark + kByteOrderMark.size());
  }
}

std::string_view playlistFileText(std::string_view bytes, std::string& decoded, std::string_view filename,
                                  const ImportStop& stop) {
  std::string_view text = bytes;
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (bytes.starts_with("\xFF\xFE")) {
    decoded = utf16AsUTF8(bytes.substr(2), false, "UTF-16LE", filename, stop);
    text = decoded;
  } else if (bytes.starts_with("\xFE\xFF")) {
    decoded = utf16AsUTF8(bytes.substr(2), true, "UTF-16BE", filename, stop);
    text = decoded;
  }
  if (text.find('\0') != std::string_view::npos) {
    throw MervaneError("The file " + std::string(filename) +
                       " holds NUL characters and cannot be imported as a playlist. Save it as UTF-8 text, "
                       "or as UTF-16 text with a byte-order mark.");
  }
  return text;
}

M3UPlaylist parseM3U8(std::string_view text, std::string_view fallbackName, std::size_t entryLimit,
                      const ImportStop& stop) {
  M3UPlaylist playlist{std::string(fallbackName), "", {}};
  struct Pending {
    std::string title;
    std::string artist;
  };
  std::optional<Pending> pending;
  std::int64_t pendingDurationMs = 0;
  PeriodicImportStop periodic(stop, ImportStep::scanning);
  forEachLine(text, periodic, [&](std::string_view rawLine) {
    if (playlist.entries.size() >= entryLimit) return false;
    // Files joined together keep each one's byte-order mark; taking it out can put a letter next to a
    // combining mark.
    std::string withoutMarks;
    if (holdsByteOrderMark(rawLine)) {
      withoutMarks = composedCheckingStop(withoutByteOrderMarks(rawLine), stop, ImportStep::scanning);
      rawLine = withoutMarks;
    }
    const std::string_view line = trimmingWhitespace(rawLine);
    if (line.empty()) return true;
    if (line.starts_with("#PLAYLIST:")) {
      const std::string_view name = trimmingWhitespace(line.substr(10));
      if (!name.empty()) playlist.name = name;
    } else if (line.starts_with("#EXT-X-DESCRIPTION:")) {
      playlist.summary = trimmingWhitespace(line.substr(19));
    } else if (line.starts_with("#EXTINF:")) {
      const std::string_view info = line.substr(8);
      const std::size_t comma = info.find(',');
      if (comma == std::string_view::npos) return true;
      if (const auto seconds = wholeNumber(trimmingWhitespace(info.substr(0, comma)));
          seconds && *seconds > 0) {
        if (const auto milliseconds = secondsToMilliseconds(*seconds)) pendingDurationMs = *milliseconds;
      }
      ArtistAndTitle split = splitArtistTitle(trimmingWhitespace(info.substr(comma + 1)));
      pending = Pending{std::move(split.title), std::move(split.artist)};
    } else if (line.starts_with('#')) {
      return true;
    } else if (pending) {
      playlist.entries.push_back(
          locationEntry(std::move(pending->title), std::move(pending->artist), pendingDurationMs, line));
      pending.reset();
      pendingDurationMs = 0;
    } else {
      const std::string_view stem = fileNameStem(line);
      ArtistAndTitle split = splitArtistTitle(stem.empty() ? line : stem);
      playlist.entries.push_back(locationEntry(std::move(split.title), std::move(split.artist), 0, line));
    }
    return true;
  });
  return playlist;
}

ArtistAndTitle splitArtistTitle(std::string_view text) {
  const std::size_t separator = text.find(" - ");
  if (separator == std::string_view::npos) return {std::string(kUnknownArtist), std::string(text)};
  const std::string_view artist = trimmingWhitespace(text.substr(0, separator));
  const std::string_view title = trimmingWhitespace(text.substr(separator + 3));
  return {std::string(artist.empty() ? kUnknownArtist : artist), std::string(title.empty() ? text : title)};
}

std::vector<std::vector<std::string>> parseCSVRows(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  const ImportStop noStop;
  PeriodicImportStop periodic(noStop, ImportStep::scanning);
  scanCSV(
      text, periodic,
      [&](std::size_t, std::string_view cell) {
        record.push_back(toNFC(holdsByteOrderMark(cell) ? withoutByteOrderMarks(cell) : std::string(cell)));
      },
      [&](bool retained) {
        if (retained) records.push_back(std::move(record));
        record.clear();
        return true;
      });
  return records;
}

std::vector<PortableTrackEntry> parseCSV(std::string_view text, std::size_t entryLimit,
                                         const ImportStop& stop) {
  std::vector<PortableTrackEntry> entries;
  if (entryLimit == 0) return entries;
  CSVColumns columns;
  bool firstRecordRead = false;
  // While the first record is read, its leading cells are kept in case it turns out to be data, and the
  // cells of the other fields are kept with the column that the lookup gives them.
  std::array<std::string, 2> leadingCells;
  std::vector<std::pair<std::size_t, std::string>> firstRecordCells;
  FieldCells cells;

  auto cellOfFirstRecord = [&](std::size_t column, std::string_view cell) {
    const std::string trimmed = composedCell(cell, stop);
    if (column < leadingCells.size()) leadingCells[column] = trimmed;
    if (columns.lookUp(column, trimmed)) firstRecordCells.emplace_back(column, trimmed);
  };
  auto composedDataCell = [&](std::size_t column, const std::string& composed) {
    for (std::size_t field = 0; field < kFields; ++field) {
      if (columns.column(static_cast<Field>(field)) == column) cells[field] = composed;
    }
  };
  auto cellOfData = [&](std::size_t column, std::string_view cell) {
    for (std::size_t field = 0; field < kFields; ++field) {
      if (columns.column(static_cast<Field>(field)) == column) {
        cells[field] = composedCell(cell, stop);
      }
    }
  };
  // A record that starts with a byte-order mark after the first record may start a file joined to the one
  // before. It is read both ways at once: as data in the columns in force, and as a header of its own.
  // Only a record that reads as a header (by the rule for a file's first record) takes over the columns;
  // any other keeps them, its marks dropped as inside any cell.
  bool readingJoinedStart = false;
  CSVColumns joinedColumns;
  auto cellOfJoinedStart = [&](std::size_t column, std::string_view cell) {
    const std::string composed = composedCell(cell, stop);
    joinedColumns.lookUp(column, composed);
    composedDataCell(column, composed);
  };
  auto cellAt = [&](std::size_t column) -> std::string {
    if (column < leadingCells.size()) return leadingCells[column];
    for (const auto& [at, cell] : firstRecordCells) {
      if (at == column) return cell;
    }
    return {};
  };
  auto addEntry = [&] {
    if (auto entry = entryOf(cells)) entries.push_back(std::move(*entry));
    for (std::string& cell : cells)
      cell.clear();
    return entries.size() < entryLimit;
  };

  auto forgetFirstRecord = [&] {
    columns.forget();
    leadingCells = {};
    firstRecordCells.clear();
  };

  PeriodicImportStop periodic(stop, ImportStep::scanning);
  scanCSV(
      text, periodic,
      [&](std::size_t column, std::string_view cell) {
        if (column == 0 && cell.starts_with(kByteOrderMark) && firstRecordRead) {
          readingJoinedStart = true;
          joinedColumns.forget();
        }
        if (readingJoinedStart) {
          cellOfJoinedStart(column, cell);
        } else if (firstRecordRead) {
          cellOfData(column, cell);
        } else {
          cellOfFirstRecord(column, cell);
        }
      },
      [&](bool retained) {
        if (readingJoinedStart) {
          // A blank record after the mark leaves the next record to be read both ways.
          if (!retained) return addEntry();
          readingJoinedStart = false;
          if (!readsAsHeader(joinedColumns)) return addEntry();
          columns = joinedColumns;
          withFirstTwoColumnsDefaulted(columns);
          for (std::string& kept : cells)
            kept.clear();
          return true;
        }
        if (firstRecordRead) return addEntry();
        if (!retained) {
          forgetFirstRecord();
          return true;
        }
        firstRecordRead = true;
        const bool isHeader = readsAsHeader(columns);
        withFirstTwoColumnsDefaulted(columns);
        if (isHeader) return true;
        for (std::size_t field = 0; field < kFields; ++field) {
          if (const auto column = columns.column(static_cast<Field>(field))) cells[field] = cellAt(*column);
        }
        return addEntry();
      });
  return entries;
}

}  // namespace mervane::PlaylistTransfer
