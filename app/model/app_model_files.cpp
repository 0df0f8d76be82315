/*
 * Moves playlists and the library between the model and files the user picks. An export asks the
 * desktop services for a target, builds the whole content in memory, writes it in one atomic step
 * and ends in either a status or an error. An import is a coroutine: an I/O worker reads and
 * parses the file, and the result waits as the pending preview until a separate confirmation makes
 * it a library edit. The coroutine and a cancellation share playlistFileParse_, and whichever ends
 * the reading first takes it out.
 */
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "app/model/file_name_suggestion.h"
#include "core/engine/imported_playlist_preview.h"
#include "core/engine/playlist_transfer.h"
#include "core/engine/track_matcher.h"
#include "core/model/atomic_file.h"
#include "core/model/count_text.h"
#include "core/model/json.h"
#include "core/model/raw_value_enum.h"
#include "core/model/text_bounds.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

std::string fileNameOf(const std::filesystem::path& path) {
  return path.filename().string();
}

// Each pointer must be non-null. The copies keep an export independent of the index while the save
// dialog is open.
std::vector<Track> copiesOf(const std::vector<const Track*>& tracks) {
  std::vector<Track> copies;
  copies.reserve(tracks.size());
  for (const Track* track : tracks)
    copies.push_back(*track);
  return copies;
}

// The save dialog of a playlist export: the name as a file name the file system takes, and the format's own
// kind of file.
DesktopServices::SaveDialog playlistSaveDialog(const std::string& name, PlaylistTransferFormat format) {
  // A csv export of "Road Trip" is offered as "Road Trip.csv", with "CSV playlist" as the kind of
  // file.
  return {.allowedExtensions = {},
          .suggestedName = suggestedFileName(name, fileExtension(format)),
          .fileType = std::string(rawValue(format)) + " playlist"};
}

}  // namespace

void AppModel::exportLibraryJSON() {
  if (!desktopServices_) return;
  const std::optional<std::filesystem::path> target =
      desktopServices_->chooseSaveLocation({.allowedExtensions = {"json"},
                                            .suggestedName = "Mervane-Library.json",
                                            .fileType = "Mervane library"});
  if (!target) return;
  try {
    // The JSON is complete before the write begins, so a failure to encode it leaves an existing
    // file at the target untouched.
    writeFileAtomically(*target, JSON::encode(*state_.library, true), FilePermissions::userDefault);
  } catch (...) {
    setError("Export failed: " + describeFailure(std::current_exception()));
    return;
  }
  setStatus("Exported library to " + fileNameOf(*target));
}

void AppModel::exportPlaylist(const Playlist& playlist, PlaylistTransferFormat format) {
  if (!desktopServices_) return;
  // The songs come from the index by the playlist's id, not from the trackIDs of the argument, and
  // are fixed before the dialog opens.
  const std::vector<Track> tracks = copiesOf(index_.tracks(playlist.id));
  // "  Road Trip \n" becomes "Road Trip", and a name of blanks alone becomes "Untitled Playlist".
  // The JSON export is handed the playlist itself and so does not get this name.
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(playlist.name);
  const std::string name = trimmed.empty() ? std::string("Untitled Playlist") : std::string(trimmed);
  const std::optional<std::filesystem::path> target =
      desktopServices_->chooseSaveLocation(playlistSaveDialog(name, format));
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

// Unlike exportPlaylist, this takes the name as given, without trimming or a fallback, and writes
// an empty summary. An empty list is exported too.
void AppModel::exportTracks(const std::vector<Track>& tracks, const std::string& defaultName,
                            PlaylistTransferFormat format) {
  if (!desktopServices_) return;
  const std::optional<std::filesystem::path> target =
      desktopServices_->chooseSaveLocation(playlistSaveDialog(defaultName, format));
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
  setStatus("Exported " + countText(static_cast<std::int64_t>(tracks.size()), "track", "tracks") + " to " +
            fileNameOf(*target));
}

void AppModel::beginPlaylistFileImport() {
  if (!desktopServices_ || busyDepth_ > 0 || isSyncing_) return;
  const std::optional<std::filesystem::path> source = desktopServices_->chooseFileToOpen(
      {.allowedExtensions = {"csv", "json", "m3u", "m3u8", "txt"},
       .prompt = "Import",
       .message = "Choose a CSV, M3U8, or JSON playlist file to preview and import."});
  // The dialog ran an event loop of its own, in which other work may have started.
  if (!source || busyDepth_ > 0 || isSyncing_) return;
  importPlaylistFile(*source);
}

// The path is taken by value because the coroutine outlives its caller's variable. It runs on the
// model's thread up to the co_await, so the reading is already recorded when the call returns.
QCoro::Task<> AppModel::importPlaylistFile(std::filesystem::path source) {
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  // A stop of its own, so that cancelling this import can never stop a later one.
  const TaskHandle task;
  const std::string fileName = fileNameOf(source);
  // Lives in the coroutine's frame, with a pointer to it in playlistFileParse_, so that a
  // cancellation can end the busy state before the worker is done.
  std::optional<BusyScope> busy;
  // Recorded before the busy count rises, so that whoever sees the model busy sees what can be cancelled.
  playlistFileParse_ = PlaylistFileParse{.task = task,
                                         .busy = &busy,
                                         .statusShown = "Reading playlist file " + fileName + "…",
                                         .statusBefore = status_};
  Q_EMIT playlistFileImportRunningChanged();
  setStatus(playlistFileParse_->statusShown);
  busy.emplace(*this);
  const std::stop_callback stopsWithModel(lifetime_.get_token(), [task] { task.cancel(); });
  // The worker gets all its inputs as captures made here, so it does not touch the model, which
  // may change or be destroyed meanwhile.
  auto parsing = runner_.onIO(
      [source = std::move(source), fileName, library = state_.library,
       toleranceMs = state_.durationToleranceMs()](std::stop_token stop) {
        const std::string bytes = PlaylistTransfer::readImportFile(source, stop);
        return PlaylistTransfer::parseImport(bytes, fileName, *library, TrackMatcher(toleranceMs), stop);
      },
      task.token());
  WorkOutcome<ImportedPlaylistPreview> parsed = co_await parsing;
  // A cancelled import was let go already, and whatever it ended with is dropped.
  if (!self || task.isCancelled()) co_return;
  // The check above must come first: after a cancellation the field is empty or already belongs to
  // a later import.
  const PlaylistFileParse parse = endPlaylistFileParse();
  // The status the reading replaced, unless something else has set one since.
  std::string current = status_ == parse.statusShown ? parse.statusBefore : status_;
  if (!parsed.succeeded()) {
    // An earlier preview stays pending, and the status goes back to what it showed before this
    // reading.
    setStatus(std::move(current));
    setError("Import failed: " + parsed.failureMessage());
    co_return;
  }
  // A preview that replaces another keeps what the status said before the first.
  std::string before = playlistPreviewStatus_ && current == playlistPreviewStatus_->shown
                           ? playlistPreviewStatus_->before
                           : std::move(current);
  // If "Earlier news" preceded a first preview, a second one finds the first's text in the status
  // and carries "Earlier news" on.
  setPendingPlaylistImport(std::move(parsed.value()));
  playlistPreviewStatus_ =
      PreviewStatus{.shown = "Previewing import from " + fileName, .before = std::move(before)};
  setStatus(playlistPreviewStatus_->shown);
}

// A reading must be recorded. The field is emptied before the signal, so listeners already see
// that no import is running.
AppModel::PlaylistFileParse AppModel::endPlaylistFileParse() {
  PlaylistFileParse parse = std::move(*playlistFileParse_);
  playlistFileParse_.reset();
  Q_EMIT playlistFileImportRunningChanged();
  return parse;
}

void AppModel::cancelPlaylistFileImport() {
  if (!playlistFileParse_) return;
  const PlaylistFileParse parse = endPlaylistFileParse();
  parse.task.cancel();
  if (status_ == parse.statusShown) setStatus(parse.statusBefore);
  // Frees the model at once, even if the worker is still occupied. This comes after the entry is
  // gone, so nobody sees the model idle with an import still running.
  parse.busy->reset();
}

std::optional<std::string> AppModel::confirmPlaylistImport(const ImportedPlaylistPreview& preview,
                                                           TakenBack takenBack) {
  std::optional<std::string> created;
  const bool committed = applyLocalEdit(
      "Import playlist " + quotedName(preview.playlistName), true,
      [&](MusicLibrary& library) { created = PlaylistTransfer::applyImport(preview, library).id; },
      std::move(takenBack));
  // Done whether or not the edit was committed, but after it, since the caller may have passed a
  // reference to the pending preview itself.
  setPendingPlaylistImport(std::nullopt);
  // The edit may have set an id before it failed to commit, so that id is not handed out.
  if (!committed) return std::nullopt;
  return created;
}

}  // namespace mervane
