#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include "app/model/app_model.h"
#include "app/model/local_edit_command.h"
#include "core/engine/diff_engine.h"
#include "core/model/text_bounds.h"
#include "core/model/unicode_text.h"
#include "core/model/uuid.h"

namespace mervane {

namespace {

// Saves the writer's state with `library` and `head` in place. The state the writer keeps holds no library
// between saves, also after a failed one.
void saveWithLibrary(const Vault& vault, AppState& saved, SharedLibrary library,
                     std::optional<std::string> head) {
  saved.library = std::move(library);
  saved.revisionHead = std::move(head);
  try {
    vault.save(saved);
  } catch (...) {
    saved.library = SharedLibrary();
    throw;
  }
  saved.library = SharedLibrary();
}

// Checks and cleans `edited` as MusicLibrary::validateInPlace() would, where `back` leads from it to a
// library that was checked and cleaned, whose songs `index` indexes, and the edit kept every song and
// playlist in its place: the ids are then those of the checked library, so only the changed playlists can
// list a missing song. Playlists that the cleaning gives back unchanged leave `back`. False, with nothing
// changed, where the edit moved anything.
bool cleanedInPlace(MusicLibrary& edited, LibraryDelta& back, const LibraryIndex& index) {
  if (!back.tracks.inPlace() || !back.playlists.inPlace()) return false;
  std::erase_if(back.playlists.differing, [&](const auto& entry) {
    const auto& [at, unused, before] = entry;
    Playlist& playlist = edited.playlists[at];
    std::erase_if(playlist.trackIDs, [&](const std::string& id) { return index.track(id) == nullptr; });
    return playlist == before;
  });
  return true;
}

// The index of an edited library: moved over from the index before the edit where the edit kept every
// song and playlist in its place (the way back names the places it changed), else built again.
LibraryIndex indexAfterEdit(const LibraryIndex& before, std::shared_ptr<const MusicLibrary> edited,
                            const LibraryDelta& back) {
  if (!back.tracks.inPlace() || !back.playlists.inPlace()) return LibraryIndex(std::move(edited));
  const auto places = [](const auto& list) {
    std::vector<std::size_t> changed;
    for (const auto& entry : list.differing)
      changed.push_back(std::get<0>(entry));
    return changed;
  };
  return before.rebasedOnto(std::move(edited), places(back.tracks), places(back.playlists));
}

constexpr const char* kUntitledPlaylist = "Untitled Playlist";

// A name as action names quote it: its start when it is long, so that a revision's message stays short.
std::string inQuotes(const std::string& name) {
  return quotedName(name);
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

// What a sync writes into a record beside the user's edits: the record's ids on the services.
PlatformMap<PlatformTrackRef>& serviceIDs(Track& track) {
  return track.platformRefs;
}
PlatformMap<std::string>& serviceIDs(Playlist& playlist) {
  return playlist.platformIDs;
}
const PlatformMap<PlatformTrackRef>& serviceIDs(const Track& track) {
  return track.platformRefs;
}
const PlatformMap<std::string>& serviceIDs(const Playlist& playlist) {
  return playlist.platformIDs;
}

// The record's own fields, everything but its service ids, are those of `made`.
template <class T>
bool ownFieldsAsMade(const T& record, const T& made) {
  T own = record;
  serviceIDs(own) = serviceIDs(made);
  return own == made;
}

// The record an edit changed from `before` to `made`, as it is `now`, with the edit's own change taken
// back: its own fields go back to `before` while they are still as the edit made them, and so does each
// service id, so that what later edits and syncs changed since stays. None when nothing of the edit is
// left in it.
template <class T>
std::optional<T> withEditTakenBack(const T& before, const T& made, const T& now) {
  T taken = now;
  if (ownFieldsAsMade(now, made)) {
    taken = before;
    serviceIDs(taken) = serviceIDs(now);
  }
  const auto& had = serviceIDs(before);
  const auto& gave = serviceIDs(made);
  const auto& has = serviceIDs(now);
  auto& ids = serviceIDs(taken);
  const auto sameAt = [](const auto& a, const auto& b, MusicPlatform platform) {
    const auto inA = a.find(platform);
    const auto inB = b.find(platform);
    if (inA == a.end() || inB == b.end()) return inA == a.end() && inB == b.end();
    return inA->second == inB->second;
  };
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    if (sameAt(had, gave, platform) || !sameAt(has, gave, platform)) continue;
    if (const auto found = had.find(platform); found != had.end())
      ids.insert_or_assign(platform, found->second);
    else
      ids.erase(platform);
  }
  if (taken == now) return std::nullopt;
  return taken;
}

template <class T>
ListDelta<T> stillApplyingTo(const ListDelta<T>& back, const std::vector<T>& edited,
                             const std::vector<T>& list) {
  const auto byID = [](const std::vector<T>& entries) {
    std::unordered_map<std::string_view, const T*> found;
    found.reserve(entries.size());
    for (const T& entry : entries)
      found.emplace(entry.id, &entry);
    return found;
  };
  const auto at = [](const std::unordered_map<std::string_view, const T*>& entries,
                     const std::string& id) -> const T* {
    const auto found = entries.find(id);
    return found == entries.end() ? nullptr : found->second;
  };
  // By id, not by place: the taking back of an earlier edit may have moved the entries of `edited` since.
  const auto made = byID(edited);
  const auto now = byID(list);
  ListDelta<T> kept;
  // Never the size of a list it could have been taken from, so that it is applied by id.
  kept.hereSize = std::numeric_limits<std::size_t>::max();
  std::unordered_set<std::string_view> leaving;
  for (const auto& [place, id] : back.onlyHere) {
    // An entry the edit added or moved leaves unless a later edit changed it since; ids a sync gave an
    // added one go with it.
    const T* entry = at(now, id);
    const T* asMade = at(made, id);
    if (entry == nullptr || asMade == nullptr || !ownFieldsAsMade(*entry, *asMade)) continue;
    kept.onlyHere.emplace_back(place, id);
    leaving.insert(id);
  }
  for (const auto& [hereAt, thereAt, entry] : back.differing) {
    const T* changed = at(now, entry.id);
    const T* asMade = at(made, entry.id);
    if (changed == nullptr || asMade == nullptr) continue;
    if (std::optional<T> taken = withEditTakenBack(entry, *asMade, *changed))
      kept.differing.emplace_back(hereAt, thereAt, std::move(*taken));
  }
  for (const auto& [place, entry] : back.onlyThere) {
    const T* changed = at(now, entry.id);
    if (changed == nullptr) {
      kept.onlyThere.emplace_back(place, entry);
    } else if (leaving.contains(entry.id)) {
      // Moved by the edit (or replaced with its neighbours): back in its place, with what a sync wrote into
      // it since.
      const T* asMade = at(made, entry.id);
      kept.onlyThere.emplace_back(place, withEditTakenBack(entry, *asMade, *changed).value_or(*changed));
    }
  }
  return kept;
}

// The part of `back`, the way from `edited` to the library before an edit, that still applies to
// `library`: the edit's changes that later changes left as the edit made them (or, for the entries it
// removed, absent), field by field for the service ids that syncs write.
LibraryDelta stillApplying(const LibraryDelta& back, const MusicLibrary& edited,
                           const MusicLibrary& library) {
  LibraryDelta kept;
  kept.tracks = stillApplyingTo(back.tracks, edited.tracks, library.tracks);
  kept.playlists = stillApplyingTo(back.playlists, edited.playlists, library.playlists);
  return kept;
}

// The number of change lines DiffEngine::diff() gives from the library `back` leads to, to `edited`, where
// `back` is the way from `edited` back to a library and both hold each id once: only the entries the delta
// names can differ. An entry it names on both sides under one id moved; one named only on one side came
// or went.
template <class T>
std::int64_t changesAlong(const ListDelta<T>& back, const std::vector<T>& edited) {
  std::unordered_map<std::string_view, const T*> gone;
  gone.reserve(back.onlyThere.size());
  for (const auto& [at, entry] : back.onlyThere)
    gone.emplace(entry.id, &entry);
  std::size_t count = 0;
  for (const auto& [hereAt, thereAt, entry] : back.differing)
    count += DiffEngine::changesBetween(entry, edited[hereAt]);
  for (const auto& [at, id] : back.onlyHere) {
    const auto found = gone.find(id);
    if (found == gone.end()) {
      ++count;
      continue;
    }
    count += DiffEngine::changesBetween(*found->second, edited[at]);
    gone.erase(found);
  }
  return static_cast<std::int64_t>(count + gone.size());
}

std::int64_t changesAlong(const LibraryDelta& back, const MusicLibrary& edited) {
  return changesAlong(back.tracks, edited.tracks) + changesAlong(back.playlists, edited.playlists);
}

}  // namespace

struct AppModel::EditWrite {
  std::string actionName;
  // The library the edit made (without the changes of earlier edits whose write failed), shared read-only
  // with the index that showed it and with the worker that writes it.
  SharedLibrary library;
  // The way from `library` back to the library before the edit.
  LibraryDelta back;
  // The library before the edit, watched only, and the number of changes from it to `library`: the
  // revision's count when that library is the one written last.
  std::weak_ptr<const MusicLibrary> editedFrom;
  std::int64_t changes = 0;
  // The model's libraryGeneration_ right after the edit.
  std::uint64_t generation = 0;
  // The undo step the edit made, undid or redid; 0 for none.
  std::uint64_t step = 0;
  // What the edit shows in the status line (its name, or that it undid or redid a step), and what was
  // shown there before.
  std::string status;
  std::string statusBefore;
  // What the edit's caller does once the edit has been taken back after a failed write.
  TakenBack takenBack;
};

bool AppModel::applyLocalEdit(const std::string& actionName, bool registerUndoStep,
                              const std::function<void(MusicLibrary&)>& mutation, TakenBack takenBack) {
  return editLibrary(actionName, registerUndoStep, std::nullopt, mutation, std::move(takenBack)).has_value();
}

std::optional<LibraryDelta> AppModel::editLibrary(const std::string& actionName, bool registerUndoStep,
                                                  std::optional<std::uint64_t> fromStep,
                                                  const std::function<void(MusicLibrary&)>& mutation,
                                                  TakenBack takenBack,
                                                  std::optional<std::string> shownStatus) {
  if (!workspaceLoaded_ || !vault_) {
    setError("Workspace is not open.");
    return std::nullopt;
  }

  // What the revision stores: the checked library with playlists listing only its own songs. The way back
  // keeps only what the edit changed.
  MusicLibrary next;
  LibraryDelta back;
  try {
    next = *state_.library;
    mutation(next);
    const MusicLibrary& current = *state_.library;
    const bool checked = state_.library.isWatchedBy(checkedLibrary_) && &index_.library() == &current;
    if (checked) back = LibraryDelta::between(next, current);
    if (!checked || !cleanedInPlace(next, back, index_)) {
      const auto entries = [&next] {
        std::size_t count = 0;
        for (const Playlist& playlist : next.playlists)
          count += playlist.trackIDs.size();
        return count;
      };
      const std::size_t listed = entries();
      next.validateInPlace();
      // Cleaning only ever removes playlist entries: when it removed none, the way back still holds.
      if (!checked || entries() != listed) back = LibraryDelta::between(next, current);
    }
  } catch (...) {
    setError(describeFailure(std::current_exception()));
    return std::nullopt;
  }

  if (!writing_) lastWrittenLibrary_ = state_.library;
  const std::weak_ptr<const MusicLibrary> editedFrom = state_.library.shared();
  // The replaced library goes once nothing holds it.
  state_.library = std::move(next);
  checkedLibrary_ = state_.library.shared();
  ++libraryGeneration_;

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

  auto write = std::make_shared<EditWrite>();
  write->actionName = actionName;
  write->library = state_.library;
  write->back = back;
  write->editedFrom = editedFrom;
  write->changes = changesAlong(back, *write->library);
  write->generation = libraryGeneration_;
  write->status = shownStatus ? std::move(*shownStatus) : actionName;
  write->statusBefore = status_;
  write->step = registerUndoStep && undoManager_ ? ++undoSerials_ : fromStep.value_or(0);
  write->takenBack = std::move(takenBack);
  pendingEdits_.push_back(write);

  struct Written {
    std::string revisionID;
    std::vector<RevisionInfo> history;
    std::vector<BackupManifest> backups;
  };
  auto written = std::make_shared<Written>();
  queueWrite(QueuedWrite{
      .start = [this, write, written]() -> std::function<void()> {
        // Counted along the edit's way back where the edit was made on the library written last.
        const std::optional<std::int64_t> changes =
            lastWrittenLibrary_.isWatchedBy(write->editedFrom) ? std::optional(write->changes) : std::nullopt;
        return
            [library = write->library, actionName = write->actionName, written, vault = *vault_,
             saved = writerState(), previous = lastWrittenLibrary_, parent = state_.revisionHead, changes] {
              // The state saves the library as committed: the shared one, which the edit checked already,
              // and whose text the save copies from the revision file while the revision is flushed.
              Revision revision =
                  vault.commitAndSave(library, actionName, *previous, parent, changes, *saved).first;
              written->revisionID = std::move(revision.id);
              written->history = vault.historyIndex().revisions;
              written->backups = vault.listBackups();
            };
      },
      .finish =
          [this, write, written](std::exception_ptr failure) {
            pendingEdits_.pop_front();
            if (failure) {
              takeBackFailedEdit(*write, describeFailure(failure));
              return;
            }
            std::shared_ptr<const MusicLibrary> replaced = lastWrittenLibrary_.shared();
            lastWrittenLibrary_ = write->library;
            letGoOnWorker(std::move(replaced));
            state_.revisionHead = std::move(written->revisionID);
            notifyLibraryChanged();
            setHistory(std::move(written->history));
            setBackups(std::move(written->backups));
          },
  });

  notifyLibraryChanged();
  setIndex(indexAfterEdit(index_, write->library.shared(), back));
  // Groups the change cannot have moved stay as they are; an edit that changed nothing still lays them out
  // again, for keep choices cleared just before it.
  if (const bool kept = duplicateGroupsKeptThrough(back);
      !kept || (back.tracks.empty() && back.playlists.empty()))
    recomputeDuplicateCache(!kept);
  setStatus(write->status);
  if (registerUndoStep) registerUndo(back, actionName, write->step);
  return back;
}

void AppModel::notifyLibraryChanged() {
  ownLibraryChange_ = true;
  const std::uint64_t before = stateGeneration_;
  const bool current = writerStateGeneration_ == stateGeneration_;
  Q_EMIT stateChanged();
  ownLibraryChange_ = false;
  // The writer's copy leaves out the library and the head, which each write sets itself.
  if (current && stateGeneration_ == before + 1) writerStateGeneration_ = stateGeneration_;
}

std::shared_ptr<AppState> AppModel::writerState() {
  if (!writerState_ || writerStateGeneration_ != stateGeneration_) {
    // Kept without the library, which each write brings itself.
    writerState_ = std::make_shared<AppState>(state_);
    writerState_->library = SharedLibrary();
    writerStateGeneration_ = stateGeneration_;
  }
  return writerState_;
}

void AppModel::queueWrite(QueuedWrite write) {
  writes_.push_back(std::move(write));
  if (!writing_) runWrites();
}

QCoro::Task<> AppModel::runWrites() {
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  writing_ = true;
  while (!writes_.empty()) {
    QueuedWrite write = std::move(writes_.front());
    writes_.pop_front();
    auto writing = runner_.onIO([work = write.start()](std::stop_token) { work(); });
    WorkOutcome<std::monostate> outcome = co_await writing;
    if (!self) co_return;
    write.finish(outcome.failure());
    if (writes_.empty() && stateChangedWhileWriting_ && vault_) {
      // A state saved meanwhile may have been written over by an edit's save, or saved before the
      // revision head moved: the state is saved once more, as it is now.
      stateChangedWhileWriting_ = false;
      writes_.push_back(QueuedWrite{
          .start = [this]() -> std::function<void()> {
            return [vault = *vault_, saved = writerState(), library = state_.library,
                    head = state_.revisionHead] { saveWithLibrary(vault, *saved, library, head); };
          },
          .finish =
              [this](std::exception_ptr failure) {
                if (failure) setError("Could not save workspace: " + describeFailure(failure));
              },
      });
    }
  }
  writing_ = false;
  stateChangedWhileWriting_ = false;
  if (writesFinished_) writesFinished_->quit();
}

QCoro::Task<> AppModel::writesSettled() {
  const QPointer<AppModel> self(this);
  // Rare (an import or a run's end meeting an edit's write) and short: the writer is looked at again
  // every few milliseconds.
  while (self && writing_) {
    QTimer wait;
    wait.setSingleShot(true);
    wait.start(std::chrono::milliseconds(5));
    co_await wait;
  }
}

void AppModel::takeBackFailedEdit(const EditWrite& failed, const std::string& message) {
  setError(message);
  // A failed edit leaves the status as it was before, unless later edits have named themselves there.
  const bool latest = failed.generation == libraryGeneration_;
  if (latest && status_ == failed.status) setStatus(failed.statusBefore);
  if (latest) {
    // Nothing has changed the library since (neither an edit nor a sync's results): the edit's own way
    // back restores it exactly.
    LibraryDelta back = failed.back;
    back.swap(state_.library.edit());
  } else {
    // The library changed since: the edit leaves it, and the libraries of the edits queued after it,
    // wherever those left its changes as it made them. Service ids a sync wrote since into a record the
    // edit changed stay.
    for (const std::shared_ptr<EditWrite>& later : pendingEdits_) {
      MusicLibrary library = *later->library;
      stillApplying(failed.back, *failed.library, library).swap(library);
      later->library = std::move(library);
    }
    stillApplying(failed.back, *failed.library, *state_.library).swap(state_.library.edit());
  }
  ++libraryGeneration_;
  if (failed.step != 0) dropUndoStep(failed.step);
  notifyLibraryChanged();
  setIndex(index_.rebasedOnto(state_.library.shared()));
  recomputeDuplicateCache(true);
  if (failed.takenBack) failed.takenBack();
}

void AppModel::dropUndoStep(std::uint64_t serial) {
  if (!undoManager_) return;
  QUndoStack& stack = *undoManager_;
  const auto commandAt = [&](int position) {
    return dynamic_cast<LocalEditCommand*>(const_cast<QUndoCommand*>(stack.command(position)));
  };
  int found = -1;
  for (int position = 0; position < stack.count() && found < 0; ++position)
    if (LocalEditCommand* command = commandAt(position); command && command->serial() == serial)
      found = position;
  if (found < 0) return;
  const int index = stack.index();
  // The stack is built again without it, every other step and the position kept; the steps change
  // nothing while it moves through them.
  std::vector<QUndoCommand*> kept;
  for (int position = 0; position < stack.count(); ++position) {
    if (position == found) continue;
    LocalEditCommand* command = commandAt(position);
    if (command == nullptr) return;
    kept.push_back(command->copy());
  }
  stack.clear();
  for (QUndoCommand* command : kept) {
    static_cast<LocalEditCommand*>(command)->setInert(true);
    stack.push(command);
  }
  stack.setIndex(found < index ? index - 1 : index);
  for (QUndoCommand* command : kept)
    static_cast<LocalEditCommand*>(command)->setInert(false);
}

void AppModel::registerUndo(LibraryDelta back, const std::string& actionName, std::uint64_t serial) {
  if (!undoManager_) return;
  if (undoManager_->undoLimit() != kUndoLimit && undoManager_->count() == 0)
    undoManager_->setUndoLimit(kUndoLimit);
  undoManager_->push(new LocalEditCommand(
      actionName, std::move(back),
      [model = QPointer<AppModel>(this), actionName, serial](const LocalEditCommand::Mutation& mutation,
                                                             LocalEditCommand::Direction direction) {
        // The status tells that the edit was taken back or made again, not that it was just made.
        const std::string shown =
            (direction == LocalEditCommand::Direction::undo ? "Undone: " : "Redone: ") + actionName;
        return model ? model->editLibrary(actionName, false, serial, mutation, {}, shown) : std::nullopt;
      },
      serial));
}

std::optional<std::string> AppModel::saveTrack(const std::optional<std::string>& id, const std::string& title,
                                               const std::string& artist, const std::string& album,
                                               const std::string& genre, std::optional<std::int64_t> year,
                                               const std::optional<std::string>& isrc, bool isFavorite,
                                               const std::optional<std::string>& addToPlaylistID,
                                               TakenBack takenBack) {
  Track fields{.title = toNFC(title),
               .artist = toNFC(artist),
               .album = toNFC(album),
               .year = year,
               .genre = toNFC(genre),
               .isrc = storedISRC(isrc),
               .isFavorite = isFavorite};
  const std::string actionName = (id ? "Edit song " : "Add song ") + inQuotes(fields.title);
  std::string savedID;
  const auto save = [&](MusicLibrary& library) {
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
  };
  if (!applyLocalEdit(actionName, true, save, std::move(takenBack))) return std::nullopt;
  return savedID;
}

void AppModel::toggleFavorite(const std::vector<std::string>& trackIDs) {
  if (trackIDs.empty()) return;
  const bool mark = std::any_of(trackIDs.begin(), trackIDs.end(), [&](const std::string& id) {
    const Track* track = index_.track(id);
    return track != nullptr && !track->isFavorite;
  });
  const std::unordered_set<std::string> ids(trackIDs.begin(), trackIDs.end());
  // Where the index shows the working library, it tells where the songs are: the edit goes straight there
  // instead of looking up every song of the library.
  const MusicLibrary& current = *state_.library;
  std::optional<std::vector<std::size_t>> places;
  if (&index_.library() == &current) {
    places.emplace();
    for (const std::string& id : ids)
      if (const Track* track = index_.track(id))
        places->push_back(static_cast<std::size_t>(track - current.tracks.data()));
  }
  applyLocalEdit(mark ? "Mark as Favorite" : "Remove from Favorites", true, [&](MusicLibrary& library) {
    if (places && library.tracks.size() == current.tracks.size()) {
      for (const std::size_t at : *places)
        library.tracks[at].isFavorite = mark;
      return;
    }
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
    const std::string name = playlist ? nameExcerpt(shownName(playlist->name)) : std::string("playlist");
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
                                                  const std::optional<std::string>& artworkURL,
                                                  TakenBack takenBack) {
  const std::string storedName = toNFC(name);
  const std::string storedSummary = toNFC(summary);
  const std::optional<std::string> url = storedURL(artworkURL);
  const std::string actionName =
      (id ? "Update playlist " : "Create playlist ") + inQuotes(shownName(storedName));
  std::string savedID;
  const auto save = [&](MusicLibrary& library) {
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
  };
  if (!applyLocalEdit(actionName, true, save, std::move(takenBack))) return std::nullopt;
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

TextSet AppModel::unmatchedTrackIDSet() const {
  TextSet ids;
  for (const UnmatchedTrackReport& report : unmatchedReports_)
    ids.insert(report.trackID);
  return ids;
}

}  // namespace mervane
