#include "core/engine/playlist_transfer.h"

#include <algorithm>

#include "core/model/json.h"
#include "core/model/m3u_lines.h"
#include "core/model/unicode_text.h"

namespace mervane::PlaylistTransfer {

using M3ULines::oneLine;

namespace {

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
    // Every song needs a location line to read back (a song whose "#EXTINF:" line has none is dropped).
    const PortableTrackEntry entry = PortableTrackEntry::fromTrack(track);
    M3ULines::appendLocation(out, entry.uri.value_or(std::string()), artistAndTitle);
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
