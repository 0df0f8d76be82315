#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "core/engine/playlist_transfer.h"
#include "core/engine/track_matcher.h"
#include "core/model/atomic_file.h"
#include "core/model/json.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

std::string fileNameOf(const std::filesystem::path& path) {
  return path.filename().string();
}

std::vector<Track> copiesOf(const std::vector<const Track*>& tracks) {
  std::vector<Track> copies;
  copies.reserve(tracks.size());
  for (const Track* track : tracks)
    copies.push_back(*track);
  return copies;
}

std::string playlistFileName(const std::string& name, PlaylistTransferFormat format) {
  return name + "." + std::string(fileExtension(format));
}

// The matcher's tolerance: the setting in milliseconds, at least one second. A setting read from a state
// file can be any number, so the product is clamped rather than allowed to overflow.
std::int64_t importToleranceMs(std::int64_t seconds) {
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms))
    ms = seconds > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return std::max<std::int64_t>(ms, 1000);
}

}  // namespace

void AppModel::exportLibraryJSON() {
  if (!desktopServices_) return;
  const std::optional<std::filesystem::path> target = desktopServices_->chooseSaveLocation(
      {.allowedExtensions = {"json"}, .suggestedName = "Mervane-Library.json"});
  if (!target) return;
  try {
    writeFileAtomically(*target, JSON::encode(*state_.library, true), FilePermissions::userDefault);
  } catch (...) {
    setError("Export failed: " + describeFailure(std::current_exception()));
    return;
  }
  setStatus("Exported library to " + fileNameOf(*target));
}

void AppModel::exportPlaylist(const Playlist& playlist, PlaylistTransferFormat format) {
  if (!desktopServices_) return;
  const std::vector<Track> tracks = copiesOf(index_.tracks(playlist.id));
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(playlist.name);
  const std::string name = trimmed.empty() ? std::string("Untitled Playlist") : std::string(trimmed);
  const std::optional<std::filesystem::path> target = desktopServices_->chooseSaveLocation(
      {.allowedExtensions = {}, .suggestedName = playlistFileName(name, format)});
  if (!target) return;
  try {
    std::string bytes;
    switch (format) {
      case PlaylistTransferFormat::m3u8:
        bytes = PlaylistTransfer::exportM3U8(name, playlist.summary, tracks);
        break;
      case PlaylistTransferFormat::csv:
        bytes = PlaylistTransfer::exportCSV(tracks);
        break;
      case PlaylistTransferFormat::json:
        bytes = PlaylistTransfer::exportJSON(playlist, tracks);
        break;
    }
    writeFileAtomically(*target, bytes, FilePermissions::userDefault);
  } catch (...) {
    setError("Export failed: " + describeFailure(std::current_exception()));
    return;
  }
  setStatus("Exported playlist to " + fileNameOf(*target));
}

void AppModel::exportTracks(const std::vector<Track>& tracks, const std::string& defaultName,
                            PlaylistTransferFormat format) {
  if (!desktopServices_) return;
  const std::optional<std::filesystem::path> target = desktopServices_->chooseSaveLocation(
      {.allowedExtensions = {}, .suggestedName = playlistFileName(defaultName, format)});
  if (!target) return;
  try {
    std::string bytes;
    switch (format) {
      case PlaylistTransferFormat::m3u8:
        bytes = PlaylistTransfer::exportM3U8(defaultName, "", tracks);
        break;
      case PlaylistTransferFormat::csv:
        bytes = PlaylistTransfer::exportCSV(tracks);
        break;
      case PlaylistTransferFormat::json:
        bytes = PlaylistTransfer::exportJSON(defaultName, "", tracks);
        break;
    }
    writeFileAtomically(*target, bytes, FilePermissions::userDefault);
  } catch (...) {
    setError("Export failed: " + describeFailure(std::current_exception()));
    return;
  }
  setStatus("Exported " + std::to_string(tracks.size()) + " tracks to " + fileNameOf(*target));
}

void AppModel::beginPlaylistFileImport() {
  if (!desktopServices_) return;
  const std::optional<std::filesystem::path> source = desktopServices_->chooseFileToOpen(
      {.allowedExtensions = {"csv", "json", "m3u", "m3u8", "txt"},
       .prompt = "Import",
       .message = "Choose a CSV, M3U8, or JSON playlist file to preview and import."});
  if (!source) return;
  const std::string fileName = fileNameOf(*source);
  try {
    const std::string bytes = readFile(*source);
    const TrackMatcher matcher(importToleranceMs(state_.durationToleranceSeconds));
    setPendingPlaylistImport(PlaylistTransfer::parseImport(bytes, fileName, state_.library, matcher));
  } catch (...) {
    setError("Import failed: " + describeFailure(std::current_exception()));
    return;
  }
  setStatus("Previewing import from " + fileName);
}

std::optional<std::string> AppModel::confirmPlaylistImport(const ImportedPlaylistPreview& preview,
                                                           TakenBack takenBack) {
  std::optional<std::string> created;
  const bool committed = applyLocalEdit(
      "Import playlist “" + preview.playlistName + "”", true,
      [&](MusicLibrary& library) { created = PlaylistTransfer::applyImport(preview, library).id; },
      std::move(takenBack));
  setPendingPlaylistImport(std::nullopt);
  if (!committed) return std::nullopt;
  return created;
}

}  // namespace mervane
