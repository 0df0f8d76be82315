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
  if (value.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(value);
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (const char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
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
    // The location must read back as one: a blank line is skipped and a line starting with "#" is taken
    // for a directive, and either would lose the song.
    const PortableTrackEntry entry = PortableTrackEntry::fromTrack(track);
    std::string location = entry.uri ? oneLine(*entry.uri) : artistAndTitle;
    if (trimmingWhitespaceAndNewlines(location).empty()) location = artistAndTitle;
    if (trimmingWhitespaceAndNewlines(location).starts_with('#')) location.insert(0, "./");
    out += location;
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
