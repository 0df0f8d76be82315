/*
 * Removes the extra copies of duplicate songs from the Music app and then from the working
 * library. Helpers turn the chosen groups into removal requests, and later cut the same groups
 * down to the copies the removal reported as deleted. A coroutine on the model links them in a
 * fixed order: backup, removal, local clean-up, new read of the service, summary. Demo mode edits
 * its own store instead, without a backup or a new read. The busy depth keeps a second run out,
 * and each await is followed by a check that the model still exists.
 */
#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "core/connectors/applemusic/music_app_duplicate_remover.h"
#include "core/model/mervane_error.h"
#include "core/model/track.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

// The song's Apple Music reference when its native id is a valid persistent id.
const PlatformTrackRef* appleReference(const LibraryIndex& index, const std::string& trackID) {
  // The result points into the track the index hands out, so it must be used before the library
  // changes; removalRequests() copies the ids out.
  const Track* track = index.track(trackID);
  if (track == nullptr) return nullptr;
  const auto ref = track->platformRefs.find(MusicPlatform::appleMusic);
  if (ref == track->platformRefs.end() || !isValidApplePersistentID(ref->second.nativeID)) return nullptr;
  return &ref->second;
}

// Both parts are trimmed before the empty check, so an artist of one space and an empty title give
// "Unknown Artist - Untitled Track".
std::string requestTitle(const Track& copy) {
  std::string artist(trimmingWhitespaceAndNewlines(copy.artist));
  std::string title(trimmingWhitespaceAndNewlines(copy.title));
  if (artist.empty()) artist = "Unknown Artist";
  if (title.empty()) title = "Untitled Track";
  return artist + " - " + title;
}

// One request per copy that the Music app can remove: the same choice as AppModel::appleMusicExtraCount(),
// so the number the confirmation shows is the number of requests sent.
std::vector<AppleMusicDuplicateRemovalItem> removalRequests(const LibraryIndex& index,
                                                            const std::vector<DuplicateGroup>& groups) {
  std::vector<AppleMusicDuplicateRemovalItem> requests;
  for (const DuplicateGroup& group : groups) {
    const PlatformTrackRef* kept = appleReference(index, group.keepID);
    // Without a valid kept song in Apple Music no copy of the group may go, since nothing there
    // would remain in its place.
    if (kept == nullptr) continue;
    for (const std::string& id : group.extraIDs()) {
      const PlatformTrackRef* copy = appleReference(index, id);
      // A copy that shares the kept song's native id is the same Apple Music song, so a request
      // for it would delete the song to keep.
      if (copy == nullptr || copy->nativeID == kept->nativeID) continue;
      requests.push_back({.removePersistentID = copy->nativeID,
                          .keepPersistentID = kept->nativeID,
                          .transferFavorite = copy->isFavorite,
                          .title = requestTitle(*index.track(id))});
    }
  }
  return requests;
}

// The groups cut down to the copies whose Apple Music song the app really deleted; groups left without a
// copy are dropped.
std::vector<DuplicateGroup> deletedCopies(const LibraryIndex& index,
                                          const std::vector<DuplicateGroup>& groups,
                                          const std::set<std::string>& removed) {
  std::vector<DuplicateGroup> local;
  for (const DuplicateGroup& group : groups) {
    std::vector<std::string> copies;
    for (std::string& id : group.extraIDs()) {
      const Track* track = index.track(id);
      if (track == nullptr) continue;
      const auto ref = track->platformRefs.find(MusicPlatform::appleMusic);
      if (ref != track->platformRefs.end() && removed.contains(ref->second.nativeID))
        copies.push_back(std::move(id));
    }
    if (copies.empty()) continue;
    // The group is copied for its other fields. With only E1 deleted, a group of k1, c1 (E1) and
    // c2 (E2) becomes k1, c1, and c2 stays in the library.
    DuplicateGroup cut = group;
    cut.trackIDs = {group.keepID};
    cut.trackIDs.insert(cut.trackIDs.end(), copies.begin(), copies.end());
    local.push_back(std::move(cut));
  }
  return local;
}

void dropSongs(PlatformSnapshot& snapshot, const std::set<std::string>& nativeIDs) {
  std::erase_if(snapshot.tracks,
                [&](const PlatformTrackSnapshot& track) { return nativeIDs.contains(track.nativeID); });
}

std::string summary(const AppleMusicDuplicateRemovalReport& report) {
  std::string text = "Removed " + std::to_string(report.removedCount) + " duplicate(s) from Apple Music";
  if (report.transferredFavorites > 0)
    text += " · preserved " + std::to_string(report.transferredFavorites) + " favorite(s)";
  if (report.updatedPlaylists > 0)
    text += " · updated " + std::to_string(report.updatedPlaylists) + " playlist link(s)";
  return text;
}

// The caller checks for an empty list first, as the prefix is written regardless. Five errors give
// the first three, joined by "; ".
std::string skippedNote(const std::vector<std::string>& errors) {
  std::string note = "Some tracks were skipped in Music.app: ";
  const std::size_t shown = std::min<std::size_t>(errors.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) note += "; ";
    note += errors[i];
  }
  return note;
}

}  // namespace

// The task is not awaited, so the call returns at its first suspension and the rest runs later
// from the event loop. The groups are taken by value because they must outlive the caller.
void AppModel::removeDuplicatesFromAppleMusic(std::vector<DuplicateGroup> groups) {
  if (busyDepth_ > 0 || isSyncing_) return;
  removeDuplicatesFromAppleMusicAsync(std::move(groups));
}

QCoro::Task<> AppModel::removeDuplicatesFromAppleMusicAsync(std::vector<DuplicateGroup> groups) {
  if (!canSync()) {
    setError("Create a verified backup first before modifying Apple Music.");
    co_return;
  }
  if (groups.empty() || busyDepth_ > 0 || isSyncing_) co_return;
  std::vector<AppleMusicDuplicateRemovalItem> requests = removalRequests(index_, groups);
  if (requests.empty()) {
    setError("None of the selected duplicate copies are eligible for removal in Music.app.");
    co_return;
  }
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  // The raised depth makes further calls return at their guards until this run ends. It is raised
  // before the first await, so two calls in one turn start one run.
  const BusyScope busy(*this);
  // Counted now because the requests are moved into the worker below.
  const std::string requestCount = std::to_string(requests.size());

  if (demo_) {
    std::set<std::string> requested;
    for (const AppleMusicDuplicateRemovalItem& request : requests)
      requested.insert(request.removePersistentID);
    // The Demo store moves no favourite marks and changes no playlists.
    auto editing = runner_.onIO(
        [store = demoStore_, requested = std::move(requested)](std::stop_token) {
          PlatformSnapshot apple = store->snapshot(MusicPlatform::appleMusic);
          dropSongs(apple, requested);
          store->setSnapshot(std::move(apple), MusicPlatform::appleMusic);
        },
        lifetime_.get_token());
    co_await editing;
    if (!self) co_return;
    // The full groups go here, so the working library also loses copies that had no request,
    // unlike the Music app path, which passes on only deleted copies.
    deduplicateLibrary(std::move(groups));
    setStatus("Removed " + requestCount + " duplicate(s) from Demo Apple Music");
    co_return;
  }

  setStatus("Creating verified Apple Music backup before duplicate cleanup…");
  auto backingUp =
      createBackupAsync("Pre-duplicate cleanup backup (Apple Music)", {MusicPlatform::appleMusic});
  const std::optional<BackupManifest> backup = co_await backingUp;
  if (!self) co_return;
  if (!backup) {
    setError("Safety backup of Apple Music failed. No songs were removed.");
    co_return;
  }

  setStatus("Removing " + requestCount + " duplicate song(s) from Music.app…");
  // The worker holds its own share of the connector, which stays alive until the call ends even if
  // the model goes away first.
  const std::shared_ptr<const MusicPlatformConnector> apple = storedConnectors_.at(MusicPlatform::appleMusic);
  auto removing = runner_.onIO(
      [apple, requests = std::move(requests)](std::stop_token stop) {
        const auto* remover = dynamic_cast<const MusicAppDuplicateRemover*>(apple.get());
        if (remover == nullptr)
          throw MervaneError("Apple Music is not available in this version of Mervane.");
        return remover->removeDuplicates(requests, stop);
      },
      lifetime_.get_token());
  WorkOutcome<AppleMusicDuplicateRemovalReport> removal = co_await removing;
  if (!self) co_return;
  if (!removal.succeeded()) {
    setError(removal.failureMessage());
    setStatus("Apple Music duplicate removal failed");
    co_return;
  }
  const AppleMusicDuplicateRemovalReport report = std::move(removal.value());
  const std::set<std::string> removed(report.removedPersistentIDs.begin(), report.removedPersistentIDs.end());

  // Done before the new read, so the library follows the deletions even when that read fails.
  if (std::vector<DuplicateGroup> local = deletedCopies(index_, groups, removed); !local.empty())
    deduplicateLibrary(std::move(local));

  auto rereading =
      runner_.onIO([apple, settings = state_.settings(MusicPlatform::appleMusic)](
                       std::stop_token stop) { return apple->readSnapshot(settings, stop).snapshot; },
                   lifetime_.get_token());
  WorkOutcome<PlatformSnapshot> reread = co_await rereading;
  if (!self) co_return;
  // After a failed read the stored reads stay as they were and the summary is still shown, since
  // the songs are already gone.
  if (reread.succeeded()) {
    // A read straight after the script can still list a copy it deleted; the stored read never does.
    PlatformSnapshot snapshot = std::move(reread.value());
    dropSongs(snapshot, removed);
    const SharedSnapshot stored = std::move(snapshot);
    state_.lastSnapshots.insert_or_assign(MusicPlatform::appleMusic, stored);
    state_.lastImportedSnapshots.insert_or_assign(MusicPlatform::appleMusic, stored);
    Q_EMIT stateChanged();
    persistState();
  }

  setStatus(summary(report));
  if (!report.errors.empty()) appendMergeNote(skippedNote(report.errors));
}

}  // namespace mervane
