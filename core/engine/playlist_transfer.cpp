#include "core/engine/playlist_transfer.h"

#include <algorithm>

#include "core/model/json.h"
#include "core/model/unicode_text.h"

namespace mervane::PlaylistTransfer {

namespace {

// Every CR LF pair, then every remaining LF, then every remaining CR becomes one space.
std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else if (c == '\r' || c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Whole seconds toward zero, never below -1 (the M3U mark of an unknown length).
std::int64_t wholeSeconds(std::int64_t durationMs) {
  return std::max<std::int64_t>(durationMs / 1000, -1);
}

// A spreadsheet may read a cell beginning with "=", "+", "-" or "@" as a formula, and a tab or carriage
// return in front can be stripped on import. Leading "'"s are looked past, so that a value which begins
// with one still gets a mark of its own and the reader's removal of one mark gives it back unchanged.
bool opensAsFormula(std::string_view text) {
  const std::size_t first = text.find_first_not_of('\'');
  return first != std::string_view::npos &&
         std::string_view("=+-@\t\r").find(text[first]) != std::string_view::npos;
}

bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

// A player opens whatever a location line names: web links and the services' own addresses are all an
// export should ever point it to. The other services' addresses are https links.
bool isServiceAddress(std::string_view location) {
  const std::string_view text = trimmingWhitespace(location);
  return startsWithIgnoringASCIICase(text, "http://") || startsWithIgnoringASCIICase(text, "https://") ||
         startsWithIgnoringASCIICase(text, "spotify:");
}

bool isASCIILetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Text that a player would read as something other than a file name beside the playlist: a directive or
// comment, an absolute or home path, or an address with a scheme (a drive letter reads as one too).
bool needsRelativeMark(std::string_view text) {
  if (text.empty()) return false;
  if (std::string_view("#/\\~").find(text.front()) != std::string_view::npos) return true;
  if (!isASCIILetter(text.front())) return false;
  for (const char c : text.substr(1)) {
    if (c == ':') return true;
    if (!isASCIILetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

void appendCSVLine(std::string& out, const PortableTrackEntry& entry) {
  out += csvEscape(entry.title);
  out += ',';
  out += csvEscape(entry.artist);
  out += ',';
  out += csvEscape(entry.album);
  out += ',';
  out += std::to_string(entry.durationMs);
  out += ',';
  if (entry.year) out += std::to_string(*entry.year);
  out += ',';
  out += csvEscape(entry.genre);
  out += ',';
  out += csvEscape(entry.isrc.value_or(""));
  out += ',';
  out += entry.isFavorite ? "true" : "false";
  out += ',';
  out += csvEscape(entry.uri.value_or(""));
  out += '\n';
}

std::vector<PortableTrackEntry> entriesOf(const std::vector<Track>& tracks) {
  std::vector<PortableTrackEntry> entries;
  entries.reserve(tracks.size());
  for (const Track& track : tracks)
    entries.push_back(PortableTrackEntry::fromTrack(track));
  return entries;
}

}  // namespace

std::string csvEscape(std::string_view value) {
  const bool marked = opensAsFormula(value);
  const bool quoted = value.find_first_of(",\"\n\r") != std::string_view::npos;
  if (!marked && !quoted) return std::string(value);
  std::string out;
  out.reserve(value.size() + 3);
  if (quoted) out += '"';
  if (marked) out += '\'';
  for (const char c : value) {
    if (quoted && c == '"') out += '"';
    out += c;
  }
  if (quoted) out += '"';
  return out;
}

std::string_view csvCellText(std::string_view cell) {
  if (cell.starts_with('\'') && opensAsFormula(cell)) cell.remove_prefix(1);
  return cell;
}

std::string exportCSV(const std::vector<Track>& tracks) {
  std::string out = "Title,Artist,Album,DurationMs,Year,Genre,ISRC,Favorite,URI\n";
  for (const Track& track : tracks)
    appendCSVLine(out, PortableTrackEntry::fromTrack(track));
  return out;
}

std::string exportM3U8(std::string_view name, std::string_view summary, const std::vector<Track>& tracks) {
  std::string out = "#EXTM3U\n#PLAYLIST:";
  out += oneLine(name);
  out += '\n';
  if (!trimmingWhitespaceAndNewlines(summary).empty()) {
    out += "#EXT-X-DESCRIPTION:";
    out += oneLine(summary);
    out += '\n';
  }
  for (const Track& track : tracks) {
    const std::string artistAndTitle = oneLine(track.displayArtist()) + " - " + oneLine(track.displayTitle());
    out += "#EXTINF:";
    out += std::to_string(wholeSeconds(track.durationMs));
    out += ',';
    out += artistAndTitle;
    out += '\n';
    // Every song needs a location line to read back (a song whose "#EXTINF:" line has none is dropped), so
    // an address that is kept out of the location is followed by the song's own text. The comment's space
    // keeps an address such as "EXTINF:..." from reading as a directive.
    const PortableTrackEntry entry = PortableTrackEntry::fromTrack(track);
    const std::string address = entry.uri ? oneLine(*entry.uri) : std::string();
    if (isServiceAddress(address)) {
      out += address;
    } else {
      if (!trimmingWhitespace(address).empty()) {
        out += "# ";
        out += address;
        out += '\n';
      }
      if (needsRelativeMark(artistAndTitle)) out += "./";
      out += artistAndTitle;
    }
    out += '\n';
  }
  return out;
}

std::string exportJSON(const Playlist& playlist, const std::vector<Track>& tracks) {
  const PortablePlaylistBundle bundle{.formatVersion = 1,
                                      .name = playlist.displayName(),
                                      .summary = playlist.summary,
                                      .isPublic = playlist.isPublic,
                                      .isCollaborative = playlist.isCollaborative,
                                      .artworkURL = playlist.artworkURL,
                                      .exportedAt = now(),
                                      .tracks = entriesOf(tracks)};
  return JSON::encode(bundle, true);
}

std::string exportJSON(std::string_view name, std::string_view summary, const std::vector<Track>& tracks) {
  const PortablePlaylistBundle bundle{.formatVersion = 1,
                                      .name = std::string(name),
                                      .summary = std::string(summary),
                                      .exportedAt = now(),
                                      .tracks = entriesOf(tracks)};
  return JSON::encode(bundle, true);
}

}  // namespace mervane::PlaylistTransfer
