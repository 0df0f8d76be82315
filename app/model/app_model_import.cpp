/*
 * Imports the libraries of the connected music platforms into the working library. Control runs
 * from importFromConnectedPlatforms, which reads the platforms one after another, through
 * mergeImport on the CPU runner to settleImport, which holds the result for answers or
 * confirmation or passes it to commitImport. A held import lives in pendingImport_, and
 * resolveConflicts and confirmPendingRemovals pick it up from there together with its serial; a
 * changed serial makes a running continuation drop its work. Settings learned from a read are set
 * at once, but an import changes library, snapshots and revision head only in commitImport.
 */
#include <QLocale>
#include <algorithm>
#include <exception>
#include <utility>

#include "app/model/app_model.h"
#include "core/engine/merge_engine.h"
#include "core/engine/track_matcher.h"
#include "core/model/count_text.h"
#include "core/model/mervane_error.h"

namespace mervane {

namespace {

constexpr const char* kNeedsBackupBeforeImport = "Create a verified backup first before importing libraries.";
constexpr const char* kNothingConnected =
    "No music platforms are connected. Open Connections to link Apple Music, Spotify, YouTube Music, Tidal, "
    "Qobuz, or Deezer.";
constexpr const char* kImportFailed = "Import failed";

// The platforms of an import by raw value, whatever order they were read in.
std::string importedNames(const PlatformMap<PlatformSnapshot>& snapshots) {
  std::vector<MusicPlatform> platforms;
  for (const auto& entry : snapshots)
    platforms.push_back(entry.first);
  std::sort(platforms.begin(), platforms.end(),
            [](MusicPlatform a, MusicPlatform b) { return rawValue(a) < rawValue(b); });
  std::string names;
  for (const MusicPlatform platform : platforms) {
    if (!names.empty()) names += ", ";
    names += displayName(platform);
  }
  return names;
}

// Uses the digit grouping of the default locale, so 1234 reads 1,234 in English.
std::string grouped(std::size_t count) {
  return QLocale().toString(static_cast<qulonglong>(count)).toStdString();
}

std::string conflictCount(const MergeOutcome& outcome) {
  return std::to_string(outcome.conflicts.size());
}

}  // namespace

// The task runs up to its first wait before this returns. By then the BusyScope is in place, so a
// second call in the same turn stops at the check.
void AppModel::importLibraries(std::optional<std::vector<MusicPlatform>> platforms) {
  if (busyDepth_ > 0 || isSyncing_) return;
  importFromConnectedPlatforms(std::move(platforms), false);
}

QCoro::Task<> AppModel::importFromConnectedPlatforms(std::optional<std::vector<MusicPlatform>> only,
                                                     bool autoSeedDemo) {
  if (!workspaceLoaded_) co_return;
  // autoSeedDemo waives the backup requirement and nothing else; importLibraries passes false, so
  // its imports need canSync().
  if (!canSync() && !autoSeedDemo) {
    setError(kNeedsBackupBeforeImport);
    co_return;
  }
  if (busyDepth_ > 0 || isSyncing_) co_return;

  // The model can be destroyed during any co_await below, which nulls this pointer. Where more
  // work follows a wait, the pointer is tested before a member is touched.
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  const BusyScope busy(*this);
  setStatus("Reading music libraries…");
  auto probing = refreshConnectionStates();
  co_await probing;
  if (!self) co_return;

  std::vector<MusicPlatform> platforms;
  // The enabled setting is not consulted. Requested platforms that are not connected are passed
  // over, and the import stops here only when none is left: asking for Spotify and Tidal with
  // Tidal disconnected imports Spotify.
  for (const MusicPlatform platform :
       only ? *only : std::vector<MusicPlatform>(kAllMusicPlatforms.begin(), kAllMusicPlatforms.end())) {
    const auto state = connectionStates_.find(platform);
    if (state != connectionStates_.end() && state->second.isConnected()) platforms.push_back(platform);
  }
  if (platforms.empty()) {
    setError(kNothingConnected);
    setStatus(kImportFailed);
    co_return;
  }

  PlatformMap<PlatformSnapshot> snapshots;
  for (const MusicPlatform platform : platforms) {
    setStatus("Reading " + std::string(displayName(platform)) + "…");
    auto reading = readSnapshot(platform);
    WorkOutcome<PlatformSnapshot> read = co_await reading;
    if (!self) co_return;
    // One failed read ends the whole import, and the platforms after it are not read. Settings
    // taken from the earlier reads stay in memory; their snapshots are dropped with this
    // coroutine.
    if (!read.succeeded()) {
      setError(read.failureMessage());
      setStatus(kImportFailed);
      co_return;
    }
    PlatformSnapshot snapshot = std::move(read.value());
    PlatformSettings settings = state_.settings(platform);
    settings.lastReadAt = snapshot.capturedAt;
    // An account field that the service left empty keeps the value known before.
    if (!snapshot.accountID.empty()) settings.accountID = snapshot.accountID;
    if (!snapshot.accountName.empty()) settings.accountName = snapshot.accountName;
    setPlatformSettings(platform, std::move(settings));
    snapshots.insert_or_assign(platform, std::move(snapshot));
  }

  auto merging = mergeImport(std::move(snapshots), {});
  WorkOutcome<PendingImport> merged = co_await merging;
  if (!self) co_return;
  if (!merged.succeeded()) {
    setError(merged.failureMessage());
    setStatus(kImportFailed);
    co_return;
  }
  auto settling = settleImport(std::move(merged.value()), ImportStage::read, std::nullopt);
  co_await settling;
}

// The result carries its inputs along: snapshots and answers let settleImport merge again, and
// fingerprint and head say which library the outcome was made from.
QCoro::Task<WorkOutcome<PendingImport>> AppModel::mergeImport(
    PlatformMap<PlatformSnapshot> snapshots, std::map<std::string, std::string> resolutions) {
  const std::int64_t toleranceMs = state_.durationToleranceMs();
  // The inputs are captured on the model's thread, so the worker never reads state_ while edits
  // change it.
  auto pending = runner_.onCPU(
      [working = state_.library, head = state_.revisionHead, previous = state_.lastImportedSnapshots,
       master = state_.masterPlatform, policy = state_.conflictPolicy, scope = state_.syncScope, toleranceMs,
       snapshots = std::move(snapshots), resolutions = std::move(resolutions)](std::stop_token) mutable {
        PendingImport merged;
        merged.libraryFingerprint = working->fingerprint();
        merged.revisionHead = std::move(head);
        merged.outcome =
            MergeEngine(TrackMatcher(toleranceMs))
                .merge(working, snapshots, plainSnapshots(previous), master, policy, scope, resolutions);
        // Moved only now, since the merge above still needs both.
        merged.snapshots = std::move(snapshots);
        merged.resolutions = std::move(resolutions);
        return merged;
      });
  co_return co_await pending;
}

// Each round of the loop asks the same questions in order: open conflicts, unconfirmed removals,
// writes under way, and a library that has moved on. Merging again returns to the top because the
// new outcome can bring conflicts of its own, even when the removals are already confirmed.
// heldSerial is empty for a fresh read, which has no held import to compare with.
QCoro::Task<> AppModel::settleImport(PendingImport merged, ImportStage stage,
                                     std::optional<std::uint64_t> heldSerial) {
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  // An import or a conflict resolution is busy already; confirming removals becomes busy only when it has
  // to merge again, so that no other import starts meanwhile.
  std::optional<BusyScope> busy;
  for (;;) {
    if (!merged.outcome.conflicts.empty()) {
      // Count and list are taken out first, because setPendingImport receives merged by move.
      const std::string count = conflictCount(merged.outcome);
      std::vector<MergeConflict> conflicts = merged.outcome.conflicts;
      setPendingImport(std::move(merged));
      setConflicts(std::move(conflicts));
      if (stage == ImportStage::resolved)
        setError(count + " conflict(s) still require a choice.");
      else
        setStatus("Resolve " + count + " conflict(s) to finish import");
      co_return;
    }
    if (stage == ImportStage::resolved) setConflicts({});
    if (merged.outcome.removalWarning && stage != ImportStage::removalsConfirmed) {
      std::string warning = *merged.outcome.removalWarning;
      setPendingImport(std::move(merged));
      setPendingRemovalWarning(std::move(warning));
      if (stage == ImportStage::read) setStatus("Confirm removals to finish import");
      co_return;
    }
    // The import's revision follows the writes of the edits made meanwhile, and its parent is the last of
    // them.
    if (writesPending()) {
      auto settling = writesSettled();
      co_await settling;
      if (!self) co_return;
      // Another serial means that the held import was cancelled or replaced during the wait, so
      // this outcome belongs to nothing any more.
      if (heldSerial && pendingImportSerial_ != *heldSerial) co_return;
      // Starts over instead of going on, since another edit can have arrived during the wait.
      continue;
    }
    // An edit, undo or sync since the merge read the working library would be lost by committing its
    // result, so the reads are merged again, with the same answers, into the library as it is now. The
    // fingerprint leaves some fields out (genre, year, ...); an edit or undo of those still moves the
    // revision head.
    if (state_.revisionHead == merged.revisionHead &&
        state_.library->fingerprint() == merged.libraryFingerprint)
      break;
    if (!busy) busy.emplace(*this);
    auto merging = mergeImport(std::move(merged.snapshots), std::move(merged.resolutions));
    WorkOutcome<PendingImport> again = co_await merging;
    if (!self) co_return;
    if (heldSerial && pendingImportSerial_ != *heldSerial) co_return;
    if (!again.succeeded()) {
      setError(again.failureMessage());
      if (stage == ImportStage::read) setStatus(kImportFailed);
      co_return;
    }
    merged = std::move(again.value());
  }

  try {
    commitImport(merged.snapshots, merged.outcome);
  } catch (...) {
    // The return skips the release at the end, so an import that was held stays held after a
    // failed commit.
    setError(describeFailure(std::current_exception()));
    if (stage == ImportStage::read) setStatus(kImportFailed);
    co_return;
  }
  if (stage != ImportStage::read) setPendingImport(std::nullopt);
}

// The choices replace those of an earlier call instead of adding to them: with two conflicts, a
// first call that answers one must be followed by a call that answers both.
void AppModel::resolveConflicts(std::map<std::string, std::string> choices) {
  if (!pendingImport_ || busyDepth_ > 0 || isSyncing_) return;
  resolveHeldImport(pendingImport_->snapshots, std::move(choices), pendingImportSerial_);
}

// Snapshots and choices are taken by value, because the coroutine goes on after its caller has
// returned and pendingImport_ may have been replaced by then.
QCoro::Task<> AppModel::resolveHeldImport(PlatformMap<PlatformSnapshot> snapshots,
                                          std::map<std::string, std::string> choices,
                                          std::uint64_t heldSerial) {
  const QPointer<AppModel> self(this);
  const InFlight running(*this);
  const BusyScope busy(*this);
  setStatus("Applying conflict resolutions…");
  auto merging = mergeImport(std::move(snapshots), std::move(choices));
  WorkOutcome<PendingImport> merged = co_await merging;
  // Tested before a failure is reported, so a cancelled import shows no late error.
  if (!self || pendingImportSerial_ != heldSerial) co_return;
  if (!merged.succeeded()) {
    setError(merged.failureMessage());
    co_return;
  }
  auto settling = settleImport(std::move(merged.value()), ImportStage::resolved, heldSerial);
  co_await settling;
}

// settleImport gets a copy, and the held import stays until the commit is through. With no writes
// pending and an unchanged library there is no wait on the way, so the commit happens within this
// call.
void AppModel::confirmPendingRemovals() {
  if (!pendingImport_) return;
  setPendingRemovalWarning(std::nullopt);
  settleImport(*pendingImport_, ImportStage::removalsConfirmed, pendingImportSerial_);
}

void AppModel::cancelImport(bool clearError) {
  // Dropping the held import also moves its serial, which is how a merge still running learns that
  // its outcome is unwanted.
  setPendingImport(std::nullopt);
  setConflicts({});
  setPendingRemovalWarning(std::nullopt);
  setStatus("Import cancelled");
  if (clearError) setError(std::nullopt);
}

// A throw from the vault's commit finds state_ untouched, and a failed save is rolled back before
// it is thrown on; settleImport turns either into an error message. The revision written first is
// not taken back. Signals and derived data follow only after the save has succeeded.
void AppModel::commitImport(const PlatformMap<PlatformSnapshot>& snapshots, const MergeOutcome& outcome) {
  if (!vault_) throw MervaneError("Workspace is not open.");
  const std::string names = importedNames(snapshots);
  // The commit validates the merged library and hands back the validated copy, which is what is stored.
  Revision revision =
      vault_->commit(outcome.library, "Imported " + names, state_.library, state_.revisionHead);

  // The state is changed in place and saved rather than copied, which would copy every service snapshot;
  // a failed save puts back what was replaced before anything has seen it.
  struct Replaced {
    MusicPlatform platform;
    // An empty optional means that the platform had no entry, so the rollback erases the new one
    // instead of leaving an empty snapshot behind.
    std::optional<SharedSnapshot> last;
    std::optional<SharedSnapshot> lastImported;
  };
  // Leaves a moved-from value in the map, so the caller must assign to that platform next, as the
  // loop below does.
  const auto take = [](PlatformMap<SharedSnapshot>& map, MusicPlatform platform) {
    std::optional<SharedSnapshot> taken;
    if (const auto found = map.find(platform); found != map.end()) taken = std::move(found->second);
    return taken;
  };
  std::vector<Replaced> replaced;
  for (const auto& [platform, snapshot] : snapshots) {
    replaced.push_back(
        {platform, take(state_.lastSnapshots, platform), take(state_.lastImportedSnapshots, platform)});
    // One copy, held by both lists until a sync refreshes the service's last read.
    const SharedSnapshot read = snapshot;
    state_.lastSnapshots.insert_or_assign(platform, read);
    state_.lastImportedSnapshots.insert_or_assign(platform, read);
  }
  SharedLibrary previousLibrary = std::exchange(state_.library, SharedLibrary(std::move(revision.library)));
  std::optional<std::string> previousHead = std::exchange(state_.revisionHead, revision.id);
  try {
    vault_->save(state_);
  } catch (...) {
    state_.library = std::move(previousLibrary);
    state_.revisionHead = std::move(previousHead);
    const auto restore = [](PlatformMap<SharedSnapshot>& map, MusicPlatform platform,
                            std::optional<SharedSnapshot>& earlier) {
      if (earlier)
        map.insert_or_assign(platform, std::move(*earlier));
      else
        map.erase(platform);
    };
    for (Replaced& entry : replaced) {
      restore(state_.lastSnapshots, entry.platform, entry.last);
      restore(state_.lastImportedSnapshots, entry.platform, entry.lastImported);
    }
    throw;
  }

  Q_EMIT stateChanged();
  // The steps on the stack belong to the library from before the import, so they cannot be undone
  // on top of it.
  if (undoManager_) undoManager_->clear();
  // The index must be rebuilt before the status at the end counts its songs and favorites.
  rebuildIndex();
  recomputeDuplicateCache(true);
  setHistory(vault_->historyIndex().revisions);
  setBackups(vault_->listBackups());
  if (!outcome.notes.empty()) {
    std::vector<std::string> notes = mergeNotes_;
    notes.insert(notes.end(), outcome.notes.begin(), outcome.notes.end());
    setMergeNotes(std::move(notes));
  }
  // The number picks singular or plural while the grouped text is what is shown. The playlist
  // count goes ungrouped, as in 1,234 songs, 1234 playlists.
  const auto songs = static_cast<std::int64_t>(index_.libraryTracks().size());
  const auto favorites = static_cast<std::int64_t>(index_.favoriteTracks().size());
  setStatus("Imported " + names + ": " +
            countTextWith(grouped(index_.libraryTracks().size()), songs, "song", "songs") + ", " +
            countText(static_cast<std::int64_t>(state_.library->playlists.size()), "playlist", "playlists") +
            ", " +
            countTextWith(grouped(index_.favoriteTracks().size()), favorites, "favorite", "favorites"));
}

}  // namespace mervane
