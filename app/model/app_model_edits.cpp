#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>

#include "app/model/app_model.h"
#include "app/model/local_edit_command.h"
#include "core/model/unicode_text.h"
#include "core/model/uuid.h"

namespace mervane {

namespace {

constexpr const char* kUntitledPlaylist = "Untitled Playlist";

std::string inQuotes(const std::string& name) {
  return "“" + name + "”";
}

std::string newID() {
  return lowercased(randomUUID());
}

// A playlist's name as action names show it.
std::string shownName(std::string_view name) {
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(name);
  return trimmed.empty() ? kUntitledPlaylist : std::string(trimmed);
}

std::optional<std::string> storedISRC(const std::optional<std::string>& isrc) {
  if (!isrc) return std::nullopt;
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(*isrc);
  if (trimmed.empty()) return std::nullopt;
  return uppercased(toNFC(trimmed));
}

std::optional<std::string> storedURL(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(*url);
  if (trimmed.empty()) return std::nullopt;
  return toNFC(trimmed);
}

Track* firstTrack(MusicLibrary& library, const std::string& id) {
  const auto found = std::find_if(library.tracks.begin(), library.tracks.end(),
                                  [&](const Track& track) { return track.id == id; });
  return found == library.tracks.end() ? nullptr : &*found;
}

Playlist* firstPlaylist(MusicLibrary& library, const std::string& id) {
  const auto found = std::find_if(library.playlists.begin(), library.playlists.end(),
                                  [&](const Playlist& playlist) { return playlist.id == id; });
  return found == library.playlists.end() ? nullptr : &*found;
}

}  // namespace

bool AppModel::applyLocalEdit(const std::string& actionName, bool registerUndoStep,
                              const std::function<void(MusicLibrary&)>& mutation) {
  return editLibrary(actionName, registerUndoStep, false, mutation).has_value();
}

std::optional<LibraryDelta> AppModel::editLibrary(const std::string& actionName, bool registerUndoStep,
                                                  bool fromStep,
                                                  const std::function<void(MusicLibrary&)>& mutation) {
  if (!workspaceLoaded_ || !vault_) {
    setError("Workspace is not open.");
    return std::nullopt;
  }

  MusicLibrary next;
  std::string revisionID;
  try {
    MusicLibrary changed = state_.library;
    mutation(changed);
    // The commit validates the changed library and hands back the validated copy, which is what is stored.
    Revision revision = vault_->commit(changed, actionName, state_.library, state_.revisionHead);
    next = std::move(revision.library);
    revisionID = std::move(revision.id);
  } catch (...) {
    setError(describeFailure(std::current_exception()));
    return std::nullopt;
  }

  // The state is saved in place rather than as a changed copy, which would copy every service snapshot
  // on each edit; a failed save swaps the old library and head back before anything has seen them.
  std::swap(state_.library, next);
  std::optional<std::string> previousHead = std::exchange(state_.revisionHead, revisionID);
  try {
    vault_->save(state_);
  } catch (...) {
    std::swap(state_.library, next);
    state_.revisionHead = std::move(previousHead);
    setError(describeFailure(std::current_exception()));
    return std::nullopt;
  }
  // The way back keeps only what the edit changed; the replaced library goes.
  LibraryDelta back = LibraryDelta::between(state_.library, next);
  next = MusicLibrary();

  if (!registerUndoStep && !fromStep && undoManager_) {
    // A change beside the stack (not an undo or redo): the steps next to the stack's position must see
    // past it to bring back exactly the libraries they replaced.
    const int at = undoManager_->index();
    for (const int position : {at - 1, at}) {
      if (position < 0 || position >= undoManager_->count()) continue;
      if (auto* command =
              dynamic_cast<LocalEditCommand*>(const_cast<QUndoCommand*>(undoManager_->command(position))))
        command->addUnstepped(back);
    }
  }

  Q_EMIT stateChanged();
  setIndex(LibraryIndex(state_.library));
  recomputeDuplicateCache(true);
  setHistory(vault_->historyIndex().revisions);
  setBackups(vault_->listBackups());
  setStatus(actionName);
  if (registerUndoStep) registerUndo(back, actionName);
  return back;
}

void AppModel::registerUndo(LibraryDelta back, const std::string& actionName) {
  if (!undoManager_) return;
  if (undoManager_->undoLimit() != kUndoLimit && undoManager_->count() == 0)
    undoManager_->setUndoLimit(kUndoLimit);
  undoManager_->push(new LocalEditCommand(
      actionName, std::move(back),
      [model = QPointer<AppModel>(this), actionName](const LocalEditCommand::Mutation& mutation) {
        return model ? model->editLibrary(actionName, false, true, mutation) : std::nullopt;
      }));
}

std::optional<std::string> AppModel::saveTrack(const std::optional<std::string>& id, const std::string& title,
                                               const std::string& artist, const std::string& album,
                                               const std::string& genre, std::optional<std::int64_t> year,
                                               const std::optional<std::string>& isrc, bool isFavorite,
                                               const std::optional<std::string>& addToPlaylistID) {
  Track fields{.title = toNFC(title),
               .artist = toNFC(artist),
               .album = toNFC(album),
               .year = year,
               .genre = toNFC(genre),
               .isrc = storedISRC(isrc),
               .isFavorite = isFavorite};
  const std::string actionName = (id ? "Edit song " : "Add song ") + inQuotes(fields.title);
  std::string savedID;
  const bool committed = applyLocalEdit(actionName, true, [&](MusicLibrary& library) {
    if (Track* track = id ? firstTrack(library, *id) : nullptr) {
      track->title = fields.title;
      track->artist = fields.artist;
      track->album = fields.album;
      track->genre = fields.genre;
      track->year = fields.year;
      track->isrc = fields.isrc;
      track->isFavorite = fields.isFavorite;
      savedID = track->id;
      return;
    }
    Track added = fields;
    added.id = newID();
    added.inLibrary = true;
    added.dateAdded = clock_();
    savedID = added.id;
    library.tracks.push_back(std::move(added));
    if (addToPlaylistID) {
      if (Playlist* playlist = firstPlaylist(library, *addToPlaylistID))
        playlist->trackIDs.push_back(savedID);
    }
  });
  if (!committed) return std::nullopt;
  return savedID;
}

void AppModel::toggleFavorite(const std::vector<std::string>& trackIDs) {
  if (trackIDs.empty()) return;
  const bool mark = std::any_of(trackIDs.begin(), trackIDs.end(), [&](const std::string& id) {
    const Track* track = index_.track(id);
    return track != nullptr && !track->isFavorite;
  });
  const std::unordered_set<std::string> ids(trackIDs.begin(), trackIDs.end());
  applyLocalEdit(mark ? "Mark as Favorite" : "Remove from Favorites", true, [&](MusicLibrary& library) {
    for (Track& track : library.tracks)
      if (ids.contains(track.id)) track.isFavorite = mark;
  });
}

void AppModel::deleteTracks(const std::vector<std::string>& ids,
                            const std::optional<std::string>& fromPlaylistID) {
  const std::unordered_set<std::string> removed(ids.begin(), ids.end());
  if (removed.empty()) return;
  const std::string count = std::to_string(removed.size());
  const auto listed = [&](const std::string& id) { return removed.contains(id); };

  if (fromPlaylistID) {
    const Playlist* playlist = index_.playlist(*fromPlaylistID);
    const std::string name = playlist ? shownName(playlist->name) : std::string("playlist");
    applyLocalEdit("Remove " + count + " song(s) from " + name, true, [&](MusicLibrary& library) {
      if (Playlist* target = firstPlaylist(library, *fromPlaylistID)) std::erase_if(target->trackIDs, listed);
    });
    return;
  }

  if (const std::optional<Track>& playing = playback_->currentTrack();
      playing && removed.contains(playing->id))
    playback_->stop();
  applyLocalEdit(removed.size() == 1 ? std::string("Delete song") : "Delete " + count + " songs", true,
                 [&](MusicLibrary& library) {
                   std::erase_if(library.tracks,
                                 [&](const Track& track) { return removed.contains(track.id); });
                   for (Playlist& playlist : library.playlists)
                     std::erase_if(playlist.trackIDs, listed);
                 });
}

std::optional<std::string> AppModel::savePlaylist(const std::optional<std::string>& id,
                                                  const std::string& name, const std::string& summary,
                                                  std::optional<bool> isPublic,
                                                  std::optional<bool> isCollaborative,
                                                  const std::optional<std::string>& artworkURL) {
  const std::string storedName = toNFC(name);
  const std::string storedSummary = toNFC(summary);
  const std::optional<std::string> url = storedURL(artworkURL);
  const std::string actionName =
      (id ? "Update playlist " : "Create playlist ") + inQuotes(shownName(storedName));
  std::string savedID;
  const bool committed = applyLocalEdit(actionName, true, [&](MusicLibrary& library) {
    if (Playlist* playlist = id ? firstPlaylist(library, *id) : nullptr) {
      playlist->name = storedName;
      playlist->summary = storedSummary;
      playlist->isPublic = isPublic;
      playlist->isCollaborative = isCollaborative;
      playlist->artworkURL = url;
      playlist->updatedAt = clock_();
      savedID = playlist->id;
      return;
    }
    savedID = newID();
    library.playlists.push_back(Playlist{.id = savedID,
                                         .name = storedName,
                                         .summary = storedSummary,
                                         .updatedAt = clock_(),
                                         .isPublic = isPublic,
                                         .isCollaborative = isCollaborative,
                                         .artworkURL = url});
  });
  if (!committed) return std::nullopt;
  return savedID;
}

void AppModel::deletePlaylist(const Playlist& playlist) {
  const std::string id = playlist.id;
  applyLocalEdit("Delete playlist " + inQuotes(shownName(playlist.name)), true, [&](MusicLibrary& library) {
    std::erase_if(library.playlists, [&](const Playlist& listed) { return listed.id == id; });
  });
}

void AppModel::addTracks(const std::vector<std::string>& ids, const std::string& toPlaylist) {
  if (ids.empty()) return;
  const Playlist* known = index_.playlist(toPlaylist);
  if (known == nullptr) return;
  const std::unordered_set<std::string> held(known->trackIDs.begin(), known->trackIDs.end());
  if (std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return held.contains(id); })) {
    // Nothing would change but the playlist's time stamp: no revision, no save and no undo step.
    setStatus("No new songs to add to " + inQuotes(shownName(known->name)) + ".");
    return;
  }
  const std::string actionName =
      "Add " + std::to_string(ids.size()) + " song(s) to " + inQuotes(shownName(known->name));
  applyLocalEdit(actionName, true, [&](MusicLibrary& library) {
    Playlist* playlist = firstPlaylist(library, toPlaylist);
    if (playlist == nullptr) return;
    // Membership is judged against the playlist before this edit, so a new id given twice goes in twice.
    const std::unordered_set<std::string> present(playlist->trackIDs.begin(), playlist->trackIDs.end());
    for (const std::string& id : ids)
      if (!present.contains(id)) playlist->trackIDs.push_back(id);
    playlist->updatedAt = clock_();
  });
}

std::set<std::string> AppModel::unmatchedTrackIDSet() const {
  std::set<std::string> ids;
  for (const UnmatchedTrackReport& report : unmatchedReports_)
    ids.insert(report.trackID);
  return ids;
}

}  // namespace mervane
