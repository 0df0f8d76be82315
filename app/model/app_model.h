#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUndoStack>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/async/hand_back_runner.h"
#include "app/model/app_model_options.h"
#include "app/model/backup_state.h"
#include "app/model/desktop_services.h"
#include "app/model/duplicate_filter.h"
#include "app/model/local_edit_command.h"
#include "app/model/pending_import.h"
#include "app/model/sync_progress_coalescer.h"
#include "app/model/task_handle.h"
#include "app/playback/artwork_store.h"
#include "app/playback/playback_controller.h"
#include "core/connectors/demo/demo_platform_store.h"
#include "core/connectors/music_platform_connector.h"
#include "core/connectors/platform_connection_state.h"
#include "core/connectors/sync_execution_report.h"
#include "core/connectors/sync_progress_update.h"
#include "core/connectors/unmatched_track_report.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/engine/drift_report.h"
#include "core/engine/duplicate_group.h"
#include "core/engine/imported_playlist_preview.h"
#include "core/engine/match_cache.h"
#include "core/engine/merge_outcome.h"
#include "core/engine/portable_playlist_bundle.h"
#include "core/engine/smart_playlist.h"
#include "core/engine/sync_plan.h"
#include "core/model/app_state.h"
#include "core/model/backup_manifest.h"
#include "core/model/change.h"
#include "core/model/date.h"
#include "core/model/library_index.h"
#include "core/model/music_library.h"
#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"
#include "core/model/platform_sync_mode.h"
#include "core/model/playlist.h"
#include "core/model/revision.h"
#include "core/model/text_hash.h"
#include "core/model/track.h"
#include "core/model/vault.h"

class QEventLoop;

namespace mervane {

namespace test {
class AppModelTestPeer;
}

// The program's one central model: the open workspace (vault, lock, saved state), the caches the views
// show, the state of long work, one connector per service, playback and artwork. Bound to the main thread:
// it is built there and every getter, setter and operation runs there; work that blocks runs on worker
// threads and its results are applied back on the main thread.
//
// Every tracked property has a getter of its name and a signal `<name>Changed()`. Setting a property to a
// value equal to the current one notifies nobody, except for `state`, `index`, `syncProgress`,
// `pendingImport`, `vault` and `workspaceLock`, which always notify; changing one entry in place
// (connection states, a platform's settings in `state`, merge notes, verified backup ids) always notifies.
class AppModel final : public QObject {
  Q_OBJECT

 public:
  // Counts one long operation in `busyDepth` while it lives: raised at construction, before the operation
  // first yields, so two calls in one event-loop turn cannot both pass a `busyDepth` guard; lowered (never
  // below 0) when it is destroyed, on every way out. Does nothing once the model is gone.
  class BusyScope {
   public:
    explicit BusyScope(AppModel& model);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    QPointer<AppModel> model_;
  };

  // Told of a browser sign-in's page on the main thread: with its whole address and no failure as the
  // address is handed to the desktop, and again with the desktop's reason (words without a closing full
  // stop) when no browser could be started for it.
  using SignInPageReport =
      std::function<void(const std::string& address, const std::optional<std::string>& failure)>;

  static constexpr std::int64_t kDuplicateToleranceMs = 10000;
  static constexpr qsizetype kArtworkMemoryCountLimit = 400;

  // Builds the model with everything at its initial value. Touches no workspace folder, keychain or
  // network; only the artwork cache folder is made. Cannot fail.
  explicit AppModel(AppModelOptions options = {}, QObject* parent = nullptr);
  // Stops the connection probes still running and the drift monitor; a running sync is not cancelled.
  ~AppModel() override;

  // Fixed for the model's life.
  bool demo() const { return demo_; }
  // The model's clock, which its stamps and checks use (the pages' "Today" follows it too).
  const std::function<Date()>& clock() const { return clock_; }
  const std::filesystem::path& rootURL() const { return rootURL_; }
  const YouTubeMusicConnector& youtubeConnector() const { return youtubeConnector_; }
  ArtworkStore& artworkStore() const { return *artworkStore_; }
  PlaybackController& playback() const { return *playback_; }

  // The connector every operation that probes, reads, searches or writes a service uses: in Demo mode a
  // Demo connector over the model's one Demo store, otherwise the stored connector of that platform.
  std::shared_ptr<const MusicPlatformConnector> connector(MusicPlatform platform) const;
  // Whether this computer has the Music app, asked of the stored Apple Music connector each time (cheap: it
  // opens and runs nothing); in Demo mode too, where Apple Music itself is simulated. A stored connector of
  // another kind (a test's) stands for the Music app and counts as one. The texts about Apple Music follow
  // it.
  bool musicAppAvailable() const;

  // The workspace is open and its initial backup verified (or the model is a Demo model).
  bool canSync() const;

  // Workspace.
  const AppState& state() const { return state_; }
  void setState(AppState value);
  // Stores one platform's settings in `state` (an in-place change).
  void setPlatformSettings(MusicPlatform platform, PlatformSettings settings);
  const LibraryIndex& index() const { return index_; }
  void setIndex(LibraryIndex value);
  // Indexes the working library afresh. The old index goes first: `indexReleasing` asks everyone keeping a
  // copy of it to let go, so that the old and the new index are never held at once; `indexChanged` follows
  // before control returns to the event loop.
  void rebuildIndex();
  // The first half of that: asks every holder of the index to let go and drops the model's own, leaving an
  // empty index that nothing may read before the next `setIndex`.
  void releaseIndex();
  const std::vector<RevisionInfo>& history() const { return history_; }
  void setHistory(std::vector<RevisionInfo> value);
  const std::vector<BackupManifest>& backups() const { return backups_; }
  void setBackups(std::vector<BackupManifest> value);
  const std::set<std::string>& verifiedBackupIDs() const { return verifiedBackupIDs_; }
  void setVerifiedBackupIDs(std::set<std::string> value);
  void insertVerifiedBackupID(const std::string& id);
  const MatchCache& matchCache() const { return matchCache_; }
  void setMatchCache(MatchCache value);
  const PlatformMap<PlatformConnectionState>& connectionStates() const { return connectionStates_; }
  // Whether a pass of probes has set `connectionStates` (or they were set whole); until then every service
  // reads as disconnected because nothing was asked yet.
  bool connectionsProbed() const { return connectionsProbed_; }
  // Outside Demo, once a probe pass has asked: the keyring that would keep the services' credentials is
  // locked or not running, so no credential can be stored or read. False until then, and in Demo mode,
  // whose services need none.
  bool keyringUnavailable() const { return keyringUnavailable_; }
  // Outside Demo, once the services were probed: no service is connected, so there is nothing to back up,
  // import or sync yet and the window leads to Connections first.
  bool nothingConnected() const;
  // Sets the states and counts them as probed.
  void setConnectionStates(PlatformMap<PlatformConnectionState> value);
  void setConnectionState(MusicPlatform platform, PlatformConnectionState value);
  BackupState backupState() const { return backupState_; }
  void setBackupState(BackupState value);
  bool workspaceLoaded() const { return workspaceLoaded_; }
  void setWorkspaceLoaded(bool value);

  // Activity.
  const std::string& status() const { return status_; }
  void setStatus(std::string value);
  const std::optional<std::string>& error() const { return error_; }
  // Clears the error's address.
  void setError(std::optional<std::string> value);
  // What the shown error is about when it is an address or a folder the desktop could not open, for the user
  // to copy and open by hand; set with the error and cleared by every other change of it.
  const std::optional<std::string>& errorAddress() const { return errorAddress_; }
  const std::vector<std::string>& mergeNotes() const { return mergeNotes_; }
  void setMergeNotes(std::vector<std::string> value);
  void appendMergeNote(std::string note);
  // Above 0 while an import, a backup, a preview or a plan build runs; only BusyScope changes it.
  std::int64_t busyDepth() const { return busyDepth_; }
  bool isSyncing() const { return isSyncing_; }
  void setIsSyncing(bool value);
  const std::optional<SyncProgressUpdate>& syncProgress() const { return syncProgress_; }
  void setSyncProgress(std::optional<SyncProgressUpdate> value);

  // Sync.
  const std::optional<SyncPlan>& syncPlan() const { return syncPlan_; }
  // Clearing the plan (none) also drops every plan build under way: none of them stores its plan.
  void setSyncPlan(std::optional<SyncPlan> value);
  // Drops the plan under review, as its Cancel does, and gives the status line back what it said before
  // the review was asked for, unless it has said something else since the plan was shown.
  void dismissSyncPlan();
  const std::optional<SyncExecutionReport>& lastSyncReport() const { return lastSyncReport_; }
  void setLastSyncReport(std::optional<SyncExecutionReport> value);
  const std::vector<UnmatchedTrackReport>& unmatchedReports() const { return unmatchedReports_; }
  void setUnmatchedReports(std::vector<UnmatchedTrackReport> value);

  // Drift.
  const std::optional<DriftCheckReport>& driftReport() const { return driftReport_; }
  void setDriftReport(std::optional<DriftCheckReport> value);
  bool driftCheckRunning() const { return driftCheckRunning_; }
  void setDriftCheckRunning(bool value);
  // Long work, a sync or a drift check runs: no sync plan is reviewed or started meanwhile.
  bool syncHeldBack() const { return busyDepth_ > 0 || isSyncing_ || driftCheckRunning_; }

  // Import.
  const std::optional<ImportedPlaylistPreview>& pendingPlaylistImport() const {
    return pendingPlaylistImport_;
  }
  // Setting none drops the preview (cancelled, imported or failed): a status that still says which file is
  // previewed goes back to what it said before the preview.
  void setPendingPlaylistImport(std::optional<ImportedPlaylistPreview> value);
  const std::vector<MergeConflict>& conflicts() const { return conflicts_; }
  void setConflicts(std::vector<MergeConflict> value);
  const std::optional<std::string>& pendingRemovalWarning() const { return pendingRemovalWarning_; }
  void setPendingRemovalWarning(std::optional<std::string> value);

  // Duplicates: the groups of the working library with the user's keep choices applied.
  const std::map<std::string, std::string>& duplicateKeepOverrides() const { return duplicateKeepOverrides_; }
  void setDuplicateKeepOverrides(std::map<std::string, std::string> value);
  const std::vector<DuplicateGroup>& duplicates() const { return duplicates_; }
  void setDuplicates(std::vector<DuplicateGroup> value);
  const std::vector<DuplicateGroup>& sameAlbumDuplicates() const { return sameAlbumDuplicates_; }
  void setSameAlbumDuplicates(std::vector<DuplicateGroup> value);
  const std::vector<DuplicateGroup>& crossAlbumDuplicates() const { return crossAlbumDuplicates_; }
  void setCrossAlbumDuplicates(std::vector<DuplicateGroup> value);
  const std::set<std::string>& duplicateExtraIDs() const { return duplicateExtraIDs_; }
  void setDuplicateExtraIDs(std::set<std::string> value);
  std::int64_t duplicateCount() const { return duplicateCount_; }
  void setDuplicateCount(std::int64_t value);

  // The main window's undo stack, on which local edits register their undo steps; compared by identity.
  QUndoStack* undoManager() const { return undoManager_; }
  void setUndoManager(QUndoStack* value);

  // The duplicate groups of one scope, in order.
  const std::vector<DuplicateGroup>& filteredDuplicates(DuplicateFilter filter) const;
  // Keeps `keepID` in the first group of the scope (else of all groups) that holds `memberID`; an id in no
  // group changes nothing. The choice lasts for the model's life and the engine is not run again.
  void setKeepTrack(const std::string& keepID, const std::string& memberID, DuplicateFilter filter);
  // How many copies of the groups the Music app clean-up could remove: copies with a valid Apple Music
  // persistent id other than their kept song's, in groups whose kept song has a valid one.
  std::int64_t appleMusicExtraCount(const std::vector<DuplicateGroup>& groups) const;
  // How many songs deduplicateLibrary() with these groups removes from the working library: each song of
  // the library that ends up removed counts once, however many groups hold it as a copy.
  std::int64_t libraryCopiesRemoved(const std::vector<DuplicateGroup>& groups) const;

  // Local edits. Each one that goes ahead changes the working library at once (state, index, duplicates),
  // sets `status` to its action name and puts one step of that name on the undo stack (when there is one),
  // which keeps the last kUndoLimit steps; undoing or redoing the step commits the same way under the same
  // name, the status then reading "Undone: " or "Redone: " and the name. Its revision, named by the action
  // name, and the saved state are written by the workspace writer after the writes queued before it; the
  // state's revision head, `history` and `backups` follow once written, and the model is not idle until then.
  // An edit that cannot go ahead sets `error` and leaves everything as it was; one whose write fails sets
  // `error` and is taken back out of the working library and the undo stack, and the edits after it are
  // still written. Main thread.
  static constexpr int kUndoLimit = 100;
  // What the caller of an edit does when the edit's write fails, once the edit has been taken back: take
  // back what it did at once on the edit's success (a selection, a page). Called on the main thread, at
  // most once, never before the edit's call has returned.
  using TakenBack = std::function<void()>;

  // Saves a song: with the id of an existing song, replaces its title, artist, album, genre, year, ISRC
  // and favourite mark; otherwise adds a new song, appended to the playlist `addToPlaylistID` too when it
  // exists. The ISRC is trimmed and upper-cased, a blank one stored as none. The song's id once committed.
  std::optional<std::string> saveTrack(const std::optional<std::string>& id, const std::string& title,
                                       const std::string& artist, const std::string& album,
                                       const std::string& genre, std::optional<std::int64_t> year,
                                       const std::optional<std::string>& isrc, bool isFavorite,
                                       const std::optional<std::string>& addToPlaylistID,
                                       TakenBack takenBack = {});
  // Marks the songs as favourites when any of them is not one, else clears the mark on all of them.
  void toggleFavorite(const std::vector<std::string>& trackIDs);
  // With a playlist, removes every entry of the songs from it; without, deletes the songs from the library
  // and from every playlist, first stopping playback when the current song is among them.
  void deleteTracks(const std::vector<std::string>& ids, const std::optional<std::string>& fromPlaylistID);
  // Updates the playlist with that id (name, summary, flags, artwork address; its songs stay), or creates
  // an empty one when there is none. The playlist's id once committed.
  std::optional<std::string> savePlaylist(const std::optional<std::string>& id, const std::string& name,
                                          const std::string& summary, std::optional<bool> isPublic,
                                          std::optional<bool> isCollaborative,
                                          const std::optional<std::string>& artworkURL,
                                          TakenBack takenBack = {});
  // Removes the playlist; its songs stay in the library.
  void deletePlaylist(const Playlist& playlist);
  // Appends the songs not yet in the playlist, in the given order, and stamps it as updated; an unknown
  // playlist does nothing. When the playlist already holds every song, nothing is committed, saved or put
  // on the undo stack and `status` says that there are no new songs to add.
  void addTracks(const std::vector<std::string>& ids, const std::string& toPlaylist);
  // The songs the last sync left unmatched (the set smart playlists are evaluated against).
  TextSet unmatchedTrackIDSet() const;

  // What one revision changed against its parent (against an empty library when it has none or the parent
  // cannot be read), worked out on a worker thread. Fails with "Workspace not open." or the vault's error.
  QCoro::Task<WorkOutcome<std::vector<Change>>> loadChangesAsync(RevisionInfo revision);
  // Puts the working library back to a saved revision, as a local edit. While busy or syncing it changes
  // nothing and sets `error` to "Cannot restore while Mervane is busy. Try again when the current task has
  // finished."
  void restoreRevision(const RevisionInfo& revision);
  // Puts the working library back to the verified copy kept in a backup, as a local edit; refused as
  // restoreRevision() is while busy or syncing.
  void restoreWorkingLibrary(const std::string& backupID);

  // Removes the copies of the groups (none given: all of `duplicates`) from the working library as one
  // local edit, moving favourite marks, service references and playlist entries to the song that stays.
  // Clears every keep choice first. Where groups overlap, each removed copy goes to the song it finally
  // leads to through the groups' kept songs.
  void deduplicateLibrary(std::optional<std::vector<DuplicateGroup>> groups = std::nullopt);

  // Opens, locks and loads the workspace and builds every cache, then starts a connection probe pass
  // without waiting for it. Only the first successful call does anything; a failure sets `error`, then
  // `status`, and may be retried. Never throws.
  void bootstrap();
  // bootstrap()'s work in a task of its own: the workspace is opened, loaded and its caches built on a
  // worker thread, and the results are applied here in bootstrap()'s order. From the call until then
  // `workspaceLoading` is set and the load counts in `busyDepth`, so nothing acts on the workspace
  // meanwhile. Nothing while a load runs or once the workspace is open.
  void loadWorkspace();
  bool workspaceLoading() const { return workspaceLoading_; }

  // Probes all six services at once and, after the last probe has returned, applies the six results in the
  // order they came in: each platform's entry of `connectionStates`, and a connected account's name in
  // that platform's settings in `state` (not saved). Outside Demo the same pass asks whether the keyring
  // could store a credential (`keyringUnavailable`). Never fails.
  QCoro::Task<> refreshConnectionStates();

  // No operation of the model is in flight (no start-up, probe pass, import, plan build, run, backup, drift
  // check or other task of the model).
  bool isIdle() const { return inFlight_ == 0; }

  // Manual matches, smart playlists, files and opening songs. All run on the main thread and let no error
  // escape, except the search, whose connector failure reaches its caller.

  // The number of candidates a manual match search asks for and hands back at most.
  static constexpr std::int64_t kMatchCandidateLimit = 12;
  // The platform's songs for a free-text query: what its connector's search gives for kMatchCandidateLimit
  // candidates under the platform's settings, in its order, its first kMatchCandidateLimit when it gives
  // more. The connector works on a worker thread; nothing of the model changes.
  QCoro::Task<std::vector<PlatformTrackSnapshot>> searchMatchCandidates(std::string query,
                                                                        MusicPlatform platform);
  // Makes the picked service song the library song's reference on the platform, pinned in the match cache
  // (saved when a workspace is open; the pin stays even when the edit fails), as one undoable local edit;
  // after it the song's unmatched report on that platform is gone. When the edit's write fails, the report
  // comes back with the song's earlier reference, unless a sync's report or a later change of the song's
  // reference has replaced them since.
  void pinManualMatch(const PlatformTrackSnapshot& candidate, const Track& track, MusicPlatform platform);

  // The first stored smart playlist with the id.
  std::optional<SmartPlaylist> smartPlaylist(const std::string& id) const;
  // Replaces the stored smart playlist with the same id, or appends it, and saves. Only with a workspace.
  void saveSmartPlaylist(const SmartPlaylist& playlist);
  // Removes every stored smart playlist with its id and saves. Only with a workspace.
  void deleteSmartPlaylist(const SmartPlaylist& playlist);
  // Appends each built-in preset whose id is not stored yet; saves and reports only when one was added.
  void addSmartPlaylistPresets();
  // Empties the match cache, pins included, and writes it when a workspace is open (a failed write is
  // dropped).
  void clearMatchCache();

  // Exports the working library, a playlist or a list of songs to a file chosen in the save dialog,
  // written atomically; a cancelled dialog does nothing, a failure sets `error`.
  void exportLibraryJSON();
  void exportPlaylist(const Playlist& playlist, PlaylistTransferFormat format);
  void exportTracks(const std::vector<Track>& tracks, const std::string& defaultName,
                    PlaylistTransferFormat format);
  // Reads the playlist file chosen in the open dialog into `pendingPlaylistImport`; a failure sets `error`
  // and keeps the earlier preview. The file is read and parsed on an I/O worker, counted in `busyDepth`, and
  // the preview (or the error) arrives once that ends; nothing, not even the dialog, while `busyDepth` is
  // above 0 (another file import among them) or a sync runs.
  void beginPlaylistFileImport();
  // Stops the playlist file being read and matched, if any: it stops at the next song it would match, no
  // preview or error comes of it, a status that still says the file is being read goes back to what it
  // said before, and `busyDepth` drops at once, so that another import or a sync may start.
  void cancelPlaylistFileImport();
  // A playlist file is being read and matched (and may be cancelled). Set before the import counts in
  // `busyDepth` and cleared before it stops counting; while it is set the status says "Reading playlist
  // file <name>…" unless something else has set it since.
  bool playlistFileImportRunning() const { return playlistFileParse_.has_value(); }
  // Adds the preview to the working library as one undoable local edit and clears `pendingPlaylistImport`
  // either way; the new playlist's id when the edit was committed.
  std::optional<std::string> confirmPlaylistImport(const ImportedPlaylistPreview& preview,
                                                   TakenBack takenBack = {});

 private:
  // beginPlaylistFileImport()'s work once a file is chosen.
  QCoro::Task<> importPlaylistFile(std::filesystem::path source);

  // The playlist file being read and matched: its stop, the busy count its task holds, and the status it
  // set with the one that status replaced.
  struct PlaylistFileParse {
    TaskHandle task;
    std::optional<BusyScope>* busy = nullptr;
    std::string statusShown;
    std::string statusBefore;
  };
  // Ends the record of the file being read (telling observers) and gives it back.
  PlaylistFileParse endPlaylistFileParse();
  std::optional<PlaylistFileParse> playlistFileParse_;

 public:
  // Shows the workspace's "Backups" folder selected in the file manager; nothing without an open workspace.
  // Sets no status; when the desktop can show no folder, `error` says so.
  void revealBackups();

  // Opens the song on the service: its stored link when that is an https, spotify or music address, else
  // the service's web search page for its artist and title. Sets no status; when the desktop can start no
  // program for the address, `error` says so.
  void openTrack(const Track& track, MusicPlatform platform);

  // Verified backups, sync settings and service sign-in. Main thread.

  // Takes a verified backup with createBackupAsync() and no required platform, and drops its result; does
  // nothing while `busyDepth` is above 0 or a sync runs.
  void createBackup(const std::string& reason);
  // Probes every service, reads the connected ones and those in `requiredFresh` (connected or not) one
  // after the other in platform order, writes them with the working library (when it holds anything) as a
  // backup and verifies it, counted in `busyDepth`. A failed read of another platform leaves it out with a
  // note in `mergeNotes`; a failed read of a required platform, or a failed write or verification, sets
  // `error` and "Backup failed" and gives none. So does an empty working library with no snapshot read:
  // the error then says to connect a service when none was tried, else names each failed read. The first
  // verified backup of a workspace, and each one while the initial backup is not verified, becomes the
  // initial backup. Nothing without a workspace. The reads watch `stop` when it is given, else the model's
  // lifetime; once `stop` is requested, the backup ends at the next read that starts or fails, giving none
  // and reporting nothing.
  QCoro::Task<std::optional<BackupManifest>> createBackupAsync(
      std::string reason, std::set<MusicPlatform> requiredFresh,
      std::optional<std::stop_token> stop = std::nullopt);
  // Checks one backup's files against their digests on a worker thread; true adds the id to
  // `verifiedBackupIDs`, false removes nothing. Sets no status or error.
  QCoro::Task<bool> verifyBackupAsync(std::string backupID);

  // The settings of future imports, plans and syncs, each stored in `state` and saved at once. Those that
  // change the Master, the modes, the inclusion, the conflict rule or the scope do nothing while
  // `busyDepth` is above 0 or a sync runs; every one does nothing without a loaded workspace.
  // Making a platform Master also puts it in merge mode; none clears the Master.
  void setMasterPlatform(std::optional<MusicPlatform> platform);
  void setSyncMode(PlatformSyncMode mode, MusicPlatform platform);
  void setPlatformEnabled(bool enabled, MusicPlatform platform);
  void setConflictPolicy(ConflictPolicy policy);
  void setSyncScope(SyncScope scope);
  // Stored within 2...20 seconds.
  void setDurationTolerance(std::int64_t seconds);
  // The id is stored trimmed.
  void updateSpotifyClientID(const std::string& clientID);
  // The mode and the trimmed client id go to the settings, the secret to the keychain (a blank one deletes
  // the stored one). A keychain that refuses a new secret sets `error` as a failed save does; the mode and
  // client id are saved all the same. One that refuses to delete the stored secret sets `error` as a
  // refused disconnect does, and nothing else changes.
  void updateYouTubeConfig(YouTubeAuthMode authMode, const std::string& clientID,
                           const std::string& clientSecret);
  // The storefront is stored trimmed and lower-cased.
  void updateAppleMusicWebAPI(bool enabled, const std::string& storefront);

  // Browser sign-ins: store the client id first (kept when the sign-in fails), run the service's sign-in on
  // a worker thread, opening its page in the default browser, then store the account, save, await a probe
  // pass and set "Connected <Name> (<account name>)". The connector's errors reach the caller unchanged,
  // CancellationError when `stop` is requested while the sign-in waits. The Google sign-in sets the OAuth
  // mode only once it has succeeded. `page` (may be empty) hears the page's whole address as it is handed
  // to the desktop and again with the reason when no browser could be started for it, while the sign-in
  // goes on waiting for the redirect of a browser the user starts by hand.
  QCoro::Task<> signInSpotify(std::string clientID, SignInPageReport page = {}, std::stop_token stop = {});
  QCoro::Task<> signInYouTubeOAuth(std::string clientID, std::string clientSecret, SignInPageReport page = {},
                                   std::stop_token stop = {});
  QCoro::Task<> signInTidal(std::string clientID, SignInPageReport page = {}, std::stop_token stop = {});
  // Stores the token and its account (looked up on a worker thread) like a sign-in.
  QCoro::Task<> saveDeezerToken(std::string token, std::stop_token stop = {});
  // Hand the pasted credentials to the service's connector (its errors reach the caller, nothing else
  // changing then), store what describes the connection, save, set the status and start a probe pass
  // without waiting for it.
  void saveYouTubeWebSession(const std::string& cookieHeader, const std::string& authUser);
  void saveAppleMusicWebAPI(const std::string& developerToken, const std::string& musicUserToken,
                            const std::string& storefront);
  void saveTidalToken(const std::string& clientID, const std::string& accessToken);
  void saveQobuzCredentials(const std::string& appID, const std::string& userAuthToken);
  // Deletes the Web API tokens and switches the Web API off, keeping the storefront. A keyring that refuses
  // the delete sets `error` as a refused disconnect does; the switch and the status stay as they were.
  void clearAppleMusicWebAPI();
  // Whether the keychain holds complete Apple Music Web API tokens (both non-empty), read through the stored
  // Apple Music connector each time; false without one or when the keychain cannot be read.
  bool hasAppleMusicWebAPICredentials() const;
  // The Google OAuth client secret stored for YouTube Music's sign-in, read through the connector that
  // sign-in uses; "" when none is stored or the keychain cannot be read.
  std::string storedYouTubeClientSecret() const;
  // Delete the service's stored credentials (the Google client secret stays) and the account fields,
  // save, set "Disconnected <Name>" and start a probe pass without waiting for it. When the keyring refuses
  // to delete, `error` gets its message and the account fields, status and connection states stay.
  void disconnectSpotify();
  void disconnectYouTube();
  void disconnectTidal();
  void disconnectQobuz();
  void disconnectDeezer();

  // Import: reading the connected services into the working library. Main thread; nothing here throws.
  // Only a committed import writes the workspace: one revision named "Imported <names>" and the saved
  // state, with the reads as the platforms' last and last imported snapshots; it empties the undo stack.
  // An import whose merge raises conflicts or a removal warning is held until the user answers.

  // Starts an import of the platforms (none: every platform) in a task of its own, unless long work or a
  // sync is running.
  void importLibraries(std::optional<std::vector<MusicPlatform>> platforms = std::nullopt);
  // Reads the connected platforms among `only` (none: all) one at a time, merges the reads on a worker
  // thread and commits the result, or holds it for conflict answers or removal confirmation. Needs an
  // open workspace and, unless `autoSeedDemo` (start-up's seeding of an empty Demo workspace), a verified
  // initial backup; does nothing while long work or a sync runs. A failed read stops the import with
  // "Import failed"; the settings of the platforms read before it keep their new read times in memory.
  QCoro::Task<> importFromConnectedPlatforms(std::optional<std::vector<MusicPlatform>> only,
                                             bool autoSeedDemo);
  // Merges the held import again with the answers (conflict id to option id), in a task of its own, then
  // holds it again or commits it. Nothing without a held import or while long work or a sync runs. When
  // the held import is cancelled or replaced before the merge ends, its result is dropped.
  void resolveConflicts(std::map<std::string, std::string> choices);
  // Commits the held import whose removals the user accepted. When the working library has changed since
  // the held merge read it, the import is first merged again (in a task of its own) from the current one.
  void confirmPendingRemovals();
  // Drops the held import: no held import, conflicts or removal warning, status "Import cancelled"; the
  // conflict sheet's Cancel also clears `error`.
  void cancelImport(bool clearError);

  // Sync runs: carrying out the plan under review. Main thread.

  // Starts a run of `syncPlan` in a task of its own and returns; nothing without a plan, while a run goes
  // on or while a drift check runs. A plan whose library fingerprint no longer matches the working library
  // only sets `error` (rollback plans and plans without a fingerprint are not checked). The run takes a
  // verified safety backup of its destinations (none in Demo mode; when it fails no platform is touched
  // and no report is made; when the run is cancelled during it, the run ends with a status saying so and
  // no error or report), applies each destination in plan order, folds every successful result into the
  // working library (not for a rollback), re-reads a destination whose apply failed or was cancelled, then
  // saves the match cache and the state, empties the undo stack, refreshes what derives from the library and
  // sets `lastSyncReport` and `status`. Commits no revision.
  void executeActiveSyncPlan();
  // Asks the running sync to stop: no destination starts after this, and an apply that notices it ends the
  // run as cancelled. Each run has a stop source of its own, so this never reaches a later run.
  void cancelActiveSync();

  // Music app duplicate clean-up.

  // Starts removeDuplicatesFromAppleMusicAsync() with the groups in a task of its own, unless long work or
  // a sync is running.
  void removeDuplicatesFromAppleMusic(std::vector<DuplicateGroup> groups);

 private:
  // Deletes the groups' copies that carry a valid Apple Music persistent id other than their kept song's
  // from the Music app, behind a verified backup that must hold a fresh read of Apple Music, then removes
  // the copies the app really deleted from the working library as one undoable local edit and stores a
  // fresh read of Apple Music without them. In Demo mode it takes no backup, drops the copies from the
  // Demo store's Apple Music account and removes every copy of the groups from the working library.
  // Needs `canSync`; nothing while long work or a sync runs; counted in `busyDepth` from the point it has
  // requests to send, before it first waits. Never throws: failures set `error` and `status`.
  QCoro::Task<> removeDuplicatesFromAppleMusicAsync(std::vector<DuplicateGroup> groups);

 public:
  // Sync planning: the plan under review in `syncPlan`. Main thread; nothing here throws. Each build is
  // counted in `busyDepth` from the call on, so a second entry in the same event-loop turn finds the model
  // busy. Only the newest build started stores its plan, and none started before a sync run or before the
  // plan under review is cleared does; a build overtaken that way ends at its next hand-back without reading,
  // reporting or storing anything more. A failed build keeps the plan under review.

  // Plans a sync of the destinations: `onlyPlatforms` as given, else every connected, enabled platform
  // other than the Master, in platform order. The modes chosen in the preview start over from
  // `overrideModes` (none: empty); a destination without a chosen mode keeps its settings' mode. Sets
  // `error` when the initial backup is not verified (also while busy), when the working library is empty
  // or when there is no destination; otherwise, unless busy, syncing or checking drift, reads every
  // destination live, one at a time (each read replaces its entry of the state's last snapshots, unsaved),
  // and builds the plan on a worker thread.
  void prepareSyncPlan(std::optional<PlatformMap<PlatformSyncMode>> overrideModes = std::nullopt,
                       std::optional<std::vector<MusicPlatform>> onlyPlatforms = std::nullopt);
  // Chooses the mode of one destination in the plan under review and rebuilds that plan from the stored
  // snapshots, without reading any service. Nothing without a plan or on a rollback plan.
  void updateModeInActivePlan(PlatformSyncMode mode, MusicPlatform platform);
  // Reads the platform live and plans clearing it, on the main thread. Nothing without `canSync` or while
  // busy or syncing.
  void prepareWipePlatformPlan(MusicPlatform platform);
  // Verifies the backup and loads its copy of the platform on the main thread, reads the platform live and
  // plans restoring it on a worker thread. Needs an open workspace, not a verified initial backup; nothing
  // while busy or syncing.
  void prepareRollbackPlan(const std::string& backupID, MusicPlatform platform);

 private:
  // Reads the destinations live when `refreshLive` is set (else uses the stored snapshots) and builds a
  // sync plan of them in the given modes on a worker thread, storing it as the plan under review.
  QCoro::Task<> buildSyncPlanAsync(std::vector<MusicPlatform> destinations,
                                   PlatformMap<PlatformSyncMode> modes, bool refreshLive);
  QCoro::Task<> buildWipePlan(MusicPlatform platform);
  QCoro::Task<> buildRollbackPlan(Vault vault, std::string backupID, MusicPlatform platform);
  // The mode of each destination: the one chosen in the preview, else its settings' mode.
  PlatformMap<PlatformSyncMode> previewModes(const std::vector<MusicPlatform>& destinations) const;
  // The tolerance of the matcher every plan builder gets: the state's, at least one second.
  std::int64_t planToleranceMs() const;
  // Starts a plan build; the number it returns stays current until another build or a sync run starts or
  // the plan under review is cleared.
  // It also notes what the status line said before the review was asked for (what it said before the
  // first of several reviews shown one after another).
  std::uint64_t beginPlanBuild();
  // Shows the plan for review with its status, remembering what the status said before the build.
  void showPlanForReview(SyncPlan plan, std::string status);
  bool isCurrentPlanBuild(std::uint64_t generation) const {
    return generation == planGeneration_ && !isSyncing_;
  }
  // A status a preview set and the one it replaced.
  struct PreviewStatus {
    std::string shown;
    std::string before;
  };
  // Raised by every plan build, by the start of a sync run and by every clearing of the plan under review.
  std::uint64_t planGeneration_ = 0;
  // What the status line said before the plan build that runs or last ran.
  std::string statusBeforePlan_;
  // The status of the plan under review and what to give back when it is dismissed.
  std::optional<PreviewStatus> planPreviewStatus_;

 public:
  // Drift: what a merge sync would change on each destination now, checked on demand or on the workspace's
  // schedule by a monitor the model owns. Main thread; nothing here throws or sets `error`.

  // Stores the schedule in `state` (always notifying), saves, restarts the monitor (none for off) and
  // reports the schedule in `status`. Nothing without a loaded workspace.
  void setDriftSchedule(SyncDriftSchedule schedule);
  // Starts a check in a task of its own; nothing without a loaded workspace, while a check runs or while a
  // sync runs. With `notify`, drift found is announced in a notification (the windowed program's model
  // only, where the desktop allows notifications).
  void checkDriftNow(bool notify);

 private:
  // Wakes at once, then every wake period, and starts a check with notify when the schedule's interval has
  // passed since the last check (or none was made, or the last one lies in the future) and no long work,
  // sync or check is running. Deleting it stops it; a check it started runs to its end.
  class DriftMonitor {
   public:
    DriftMonitor(AppModel& model, std::chrono::seconds interval, std::chrono::milliseconds wakePeriod);
    DriftMonitor(const DriftMonitor&) = delete;
    DriftMonitor& operator=(const DriftMonitor&) = delete;

    const TaskHandle& handle() const { return handle_; }
    // How many times it has woken.
    std::int64_t passes() const { return passes_; }

   private:
    void wake();

    QPointer<AppModel> model_;
    const std::chrono::seconds interval_;
    const std::chrono::milliseconds wakePeriod_;
    const TaskHandle handle_;
    QTimer timer_;
    std::int64_t passes_ = 0;
  };

  // Replaces the running monitor with one for the current schedule; none without a loaded workspace or for
  // off.
  void startDriftMonitor();
  // Reads every connected, enabled destination other than the Master one at a time, plans a merge of the
  // working library to those read on a worker thread and reports each one's counts (or read failure) in
  // `driftReport` and `status`; saves the state with the new last check time. With no destination or an
  // empty library it reports nothing to check and saves nothing. Once a sync has started, it stops at its
  // next hand-back: nothing it read is stored, saved, reported or announced.
  QCoro::Task<> checkDriftNowAsync(bool notify);
  // Announces drift in a notification that replaces the previous one; silent when it cannot.
  void postDriftNotification(const DriftCheckReport& report);

  std::unique_ptr<DriftMonitor> driftMonitor_;

 Q_SIGNALS:
  void stateChanged();
  // The index is about to be replaced; copies of it, and pointers into its library, stop being usable.
  void indexReleasing();
  void indexChanged();
  void historyChanged();
  void backupsChanged();
  void verifiedBackupIDsChanged();
  void matchCacheChanged();
  void connectionStatesChanged();
  void keyringUnavailableChanged();
  void backupStateChanged();
  void workspaceLoadedChanged();
  void workspaceLoadingChanged();
  void statusChanged();
  void errorChanged();
  void mergeNotesChanged();
  void busyDepthChanged();
  void isSyncingChanged();
  void syncProgressChanged();
  void syncPlanChanged();
  void lastSyncReportChanged();
  void unmatchedReportsChanged();
  void driftReportChanged();
  void driftCheckRunningChanged();
  void pendingPlaylistImportChanged();
  void playlistFileImportRunningChanged();
  void conflictsChanged();
  void pendingRemovalWarningChanged();
  void duplicateKeepOverridesChanged();
  void duplicatesChanged();
  void sameAlbumDuplicatesChanged();
  void crossAlbumDuplicatesChanged();
  void duplicateExtraIDsChanged();
  void duplicateCountChanged();
  void baseDuplicateGroupsChanged();
  void pendingImportChanged();
  void previewModeOverridesChanged();
  void undoManagerChanged();
  void vaultChanged();
  void workspaceLockChanged();
  void activeSyncTaskChanged();
  void driftMonitorTaskChanged();
  // The last operation in flight has ended.
  void idle();

 private:
  friend class test::AppModelTestPeer;

  // Marks one operation of the model as in flight while it lives; nothing once the model is gone.
  class InFlight {
   public:
    explicit InFlight(AppModel& model);
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    QPointer<AppModel> model_;
  };

  using Signal = void (AppModel::*)();
  // Stores the value and notifies when it differs from the current one.
  template <class T>
  void assign(T& field, T value, Signal changed) {
    if (field == value) return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
  }
  // Stores the value and notifies, equal or not.
  template <class T>
  void assignAlways(T& field, T value, Signal changed) {
    field = std::move(value);
    Q_EMIT(this->*changed)();
  }

  // Reads the platform's library through `connector(platform)` with its stored settings on an I/O worker,
  // stopped by `stop` (by the model's end when none), every text within kMostTextCharacters. Texts the read
  // had to cut are told in a merge note ("<platform>: <n> texts were longer than …"), once while the same
  // note is shown. Await the task in a statement of its own.
  QCoro::Task<WorkOutcome<PlatformSnapshot>> readSnapshot(MusicPlatform platform,
                                                          std::optional<std::stop_token> stop = {});
  // The connected, enabled platforms other than the Master, in platform order.
  std::vector<MusicPlatform> syncDestinations() const;

  void setBusyDepth(std::int64_t value);
  const std::vector<DuplicateGroup>& baseDuplicateGroups() const { return baseDuplicateGroups_; }
  void setBaseDuplicateGroups(std::vector<DuplicateGroup> value);
  const std::optional<PendingImport>& pendingImport() const { return pendingImport_; }
  void setPendingImport(std::optional<PendingImport> value);
  const PlatformMap<PlatformSyncMode>& previewModeOverrides() const { return previewModeOverrides_; }
  void setPreviewModeOverrides(PlatformMap<PlatformSyncMode> value);
  const std::optional<Vault>& vault() const { return vault_; }
  void setVault(std::optional<Vault> value);
  const std::shared_ptr<WorkspaceLock>& workspaceLock() const { return workspaceLock_; }
  void setWorkspaceLock(std::shared_ptr<WorkspaceLock> value);
  const std::optional<TaskHandle>& activeSyncTask() const { return activeSyncTask_; }
  void setActiveSyncTask(std::optional<TaskHandle> value);
  const std::optional<TaskHandle>& driftMonitorTask() const { return driftMonitorTask_; }
  void setDriftMonitorTask(std::optional<TaskHandle> value);

  // Works out `backupState` from the workspace's initial backup, verifying it on this thread.
  void refreshBackupState();
  // Saves `state`; false when no workspace is open or the save failed (then `error` tells why). While the
  // writer has edits to write, it saves the state after them instead.
  bool persistState();
  // Rebuilds the duplicate lists, running the engine again only when `recomputeBase` is set.
  void recomputeDuplicateCache(bool recomputeBase);
  // True when the change `back` leads back from (the working library to the one before it) cannot have
  // changed the duplicate groups: the same songs in the same places, and each changed song outside every
  // group and changed only in what grouping does not read.
  bool duplicateGroupsKeptThrough(const LibraryDelta& back) const;
  // Puts a step on the undo stack (when there is one) that brings back the library `back` leads to, and
  // the library it replaces on redo, each time as a local edit named `actionName`; `serial` names the step.
  void registerUndo(LibraryDelta back, const std::string& actionName, std::uint64_t serial);
  // The one way the working library changes on this machine: applies `mutation` to a copy, validates it,
  // commits it as a revision named `actionName`, saves the workspace and refreshes what derives from it;
  // registers an undo step under the same name when asked and the model has an undo stack. True when
  // committed; `takenBack` is called if its write then fails.
  bool applyLocalEdit(const std::string& actionName, bool registerUndoStep,
                      const std::function<void(MusicLibrary&)>& mutation, TakenBack takenBack = {});
  // applyLocalEdit()'s work, also of an undo step's undo and redo (`fromStep`, the step's serial), which
  // show `shownStatus` in the status line in place of the action name: the delta back to the library it
  // replaced, or none when it did not go ahead.
  std::optional<LibraryDelta> editLibrary(const std::string& actionName, bool registerUndoStep,
                                          std::optional<std::uint64_t> fromStep,
                                          const std::function<void(MusicLibrary&)>& mutation,
                                          TakenBack takenBack = {},
                                          std::optional<std::string> shownStatus = std::nullopt);

  // The workspace writer: every write of the revision history and the saved state made while an edit's
  // write is queued runs on one I/O worker at a time, in the order queued.
  struct QueuedWrite {
    // Called on the main thread when the write's turn comes; hands back the worker's work, which owns
    // everything it uses.
    std::function<std::function<void()>()> start;
    // Called on the main thread once the work has ended, with its failure if it failed.
    std::function<void(std::exception_ptr)> finish;
  };
  // One local edit whose revision and state save are queued.
  struct EditWrite;
  void queueWrite(QueuedWrite write);
  // Lets go of `held` on a worker: freeing a whole library or its index, when nothing else holds it,
  // takes the main thread tens of milliseconds at 100,000 songs.
  void letGoOnWorker(std::shared_ptr<const void> held) const;
  QCoro::Task<> runWrites();
  // Some write of the writer has not ended yet.
  bool writesPending() const { return writing_; }
  // Runs the event loop until the writer has written everything queued (at once when it has nothing).
  void finishWrites();
  // Ends once the writer has nothing left to write (at once when it has nothing).
  QCoro::Task<> writesSettled();
  // The state the writer saves, held by the writer alone: a copy of `state` without its library, made
  // again only when `state` changed otherwise than by a local edit since it was made.
  std::shared_ptr<AppState> writerState();
  // Tells observers of `state` that only the working library or its revision head changed.
  void notifyLibraryChanged();
  // A failed edit write: reports it, takes the edit back out of the working library and of the edits
  // queued after it (only its own changes: what later edits and syncs changed since stays), drops its undo
  // step, then calls the edit's `takenBack`.
  void takeBackFailedEdit(const EditWrite& failed, const std::string& message);
  // Removes the undo step of that serial, keeping the other steps and the stack's position.
  void dropUndoStep(std::uint64_t serial);

  std::deque<QueuedWrite> writes_;
  bool writing_ = false;
  // The loop `finishWrites` runs, ended by the writer once it has nothing left.
  QEventLoop* writesFinished_ = nullptr;
  std::deque<std::shared_ptr<EditWrite>> pendingEdits_;
  // The library of the last revision written, the one the next edit's revision is measured against.
  SharedLibrary lastWrittenLibrary_;
  // The last library an edit checked and cleaned, watched: while the working library is still that one,
  // an edit that keeps every song and playlist in its place needs only the playlists it changed checked.
  std::weak_ptr<const MusicLibrary> checkedLibrary_;
  std::shared_ptr<AppState> writerState_;
  std::uint64_t stateGeneration_ = 0;
  std::uint64_t writerStateGeneration_ = 0;
  std::uint64_t libraryGeneration_ = 0;
  std::uint64_t undoSerials_ = 0;
  bool ownLibraryChange_ = false;
  // `state` changed otherwise than by an edit while the writer was writing: it is saved once more after.
  bool stateChangedWhileWriting_ = false;

  // What start-up reads from the workspace and builds from it before the model takes it over.
  struct OpenedWorkspace;
  // Opens, locks and loads the workspace, moves a legacy client secret and builds the caches; callable
  // on any thread. Throws what opening or loading threw.
  // A new workspace starts with Apple Music as its Master only where the Music app can be read
  // (`musicAppAvailable`); Demo mode always does.
  static OpenedWorkspace openWorkspace(const std::filesystem::path& root, bool demo, bool musicAppAvailable,
                                       const YouTubeMusicConnector& youtube,
                                       const std::function<void()>& beforeLoad);
  // Takes over an opened workspace, or reports the failure to open it, on the main thread.
  void applyOpenedWorkspace(WorkOutcome<OpenedWorkspace>& outcome);
  QCoro::Task<> loadWorkspaceAsync();
  void setWorkspaceLoading(bool value);
  void setKeyringUnavailable(bool value);
  // Start-up's own work after the workspace is open.
  QCoro::Task<> runStartupTask();

  // What the desktop's failure to open `what` does: sets `error` to "Could not open <what>: <reason>.",
  // unless the model is gone by then.
  // Sets the error that `what` could not be opened, with `address` (the address or folder) to copy.
  DesktopServices::OpenFailed openFailureReport(std::string what, std::string address);

  // Backups, settings and sign-in.
  // The stored YouTube Music connector, or the model's own one over the same keychain when the stored one
  // is of another kind.
  const YouTubeMusicConnector& youtubeCredentials() const;
  // Whether a setting guarded against running work may change now.
  bool settingsUnlocked() const;
  // Opens each address in the default browser from the main thread, telling `page` (may be empty) the
  // address as it opens it and again when no browser could be started; callable from any thread, returns
  // at once.
  std::function<void(const std::string&)> browserOpener(SignInPageReport page) const;
  // Runs `signIn` on a worker thread with `stop`, then finishes the sign-in with the account it gives; its
  // failure reaches the caller unchanged.
  QCoro::Task<> signInWith(MusicPlatform platform, std::function<SignedInAccount(std::stop_token)> signIn,
                           std::stop_token stop);
  // Stores the signed-in account in the platform's settings, saves, awaits a probe pass and reports it.
  QCoro::Task<> finishSignIn(MusicPlatform platform, std::string accountID, std::string accountName);
  // The end of every credential save and disconnect: saves, sets the status, then starts a probe pass.
  void savedCredentials(std::string status);
  // Runs `removeCredentials` (the connector's disconnect), then clears the account as above.
  void disconnectAccount(MusicPlatform platform, const std::function<void()>& removeCredentials);
  // Stores the YouTube Music mode, client id and secret as updateYouTubeConfig() does; the keychain's
  // failure to store or delete the secret is returned rather than reported. With `keepConfigOnRefusedDelete`
  // the mode and client id are stored even when the keychain refuses to delete the stored secret.
  std::optional<std::string> storeYouTubeConfig(YouTubeAuthMode authMode, const std::string& clientID,
                                                const std::string& clientSecret,
                                                bool keepConfigOnRefusedDelete = false);

  // Where a merged import came from, which decides how it is held and how its failures are reported.
  enum class ImportStage { read, resolved, removalsConfirmed };
  // Merges the reads with the answers into the working library as it stands at the call, on a worker
  // thread.
  QCoro::Task<WorkOutcome<PendingImport>> mergeImport(PlatformMap<PlatformSnapshot> snapshots,
                                                      std::map<std::string, std::string> resolutions);
  // Holds the merged import for conflicts or removals, or commits it, first merging it again for as long as
  // the working library has changed since the merge read it. With `heldSerial`, a merge that ends after
  // that held import was dropped or replaced is dropped too.
  QCoro::Task<> settleImport(PendingImport merged, ImportStage stage,
                             std::optional<std::uint64_t> heldSerial);
  QCoro::Task<> resolveHeldImport(PlatformMap<PlatformSnapshot> snapshots,
                                  std::map<std::string, std::string> choices, std::uint64_t heldSerial);
  // Stores the merged library as a revision, saves the state with the reads as the platforms' last and last
  // imported snapshots, then refreshes what derives from it. Throws, leaving `state` as it was, when no
  // workspace is open, the library is invalid or the revision or state cannot be written.
  void commitImport(const PlatformMap<PlatformSnapshot>& snapshots, const MergeOutcome& outcome);

  // Sync runs.
  // Starts a run of the plan under review, whatever else runs.
  void startSyncRun();
  QCoro::Task<> runSyncPlan(SyncPlan plan, std::stop_token stop);
  // How a safety backup ended: its manifest, or none, and whether it ended because the run's stop was
  // requested (then it reported nothing).
  struct SafetyBackup {
    std::optional<BackupManifest> manifest;
    bool stopped = false;
  };
  // createBackupAsync()'s work. Once `stop` is requested, the backup ends stopped at the next read that
  // starts or fails, without an error, a status or a note.
  QCoro::Task<SafetyBackup> takeBackup(std::string reason, std::set<MusicPlatform> requiredFresh,
                                       std::optional<std::stop_token> stop);
  // Counts the sync runs started; a drift check that sees it change drops what it read.
  std::uint64_t syncRunsStarted_ = 0;
  // Reads the platform after a failed or cancelled apply and stores what it holds now as its last
  // snapshot; a failed read leaves the stored one. Watches only the model's lifetime, not the run's stop.
  QCoro::Task<> rereadAfterApply(MusicPlatform platform);
  // The progress of one run's applies: offered from any thread, it reaches `syncProgress` on the main
  // thread at most about twenty times a second (the latest update wins), only while a sync runs. The run
  // flushes it when an apply ends, so that apply's last update arrives before its result is handled.
  std::shared_ptr<SyncProgressCoalescer> makeSyncProgress();
  // The working library as the index holds it, shared rather than copied: the index's copy never changes,
  // so work on other threads may read it while the working library changes. Only while the index is up to
  // date with the working library, which it is outside a sync run.
  std::shared_ptr<const MusicLibrary> sharedLibrary() const;
  // What one destination's apply changes in the working library: the native ids it dropped, resolved and
  // wrote on its platform.
  struct FoldBack {
    MusicPlatform platform = MusicPlatform::appleMusic;
    std::map<std::string, PlatformTrackRef> updatedRefs;
    std::map<std::string, std::string> updatedPlaylistIDs;
    std::set<std::string> removedNativeTrackIDs;

    // Moves those ids out of the result, which keeps the rest.
    static FoldBack takenFrom(PlatformSyncExecutionResult& result);
  };
  // Writes the destinations' ids into the working library's song references and playlist ids of their
  // platforms, one destination after another in the order given; nothing else of the library changes.
  // When an entry applied, the library is indexed again and observers of `state` are told once; otherwise
  // nothing is changed or told. Saves nothing.
  void applyExecutionUpdatesToWorkingLibrary(std::vector<FoldBack> folds);

  // Fixed.
  const bool demo_;
  const std::filesystem::path rootURL_;
  const std::function<Date()> clock_;
  const std::function<std::chrono::steady_clock::time_point()> progressClock_;
  const std::chrono::milliseconds driftWakePeriod_;
  const bool windowedProgram_;
  const std::shared_ptr<DesktopServices> desktopServices_;
  const HandBackRunner runner_;
  const YouTubeMusicConnector youtubeConnector_;
  const StoredConnectors storedConnectors_;
  const std::shared_ptr<DemoPlatformStore> demoStore_;
  const std::unique_ptr<ArtworkStore> artworkStore_;
  const std::unique_ptr<PlaybackController> playback_;

  // Workspace.
  AppState state_;
  LibraryIndex index_;
  std::vector<RevisionInfo> history_;
  std::vector<BackupManifest> backups_;
  std::set<std::string> verifiedBackupIDs_;
  MatchCache matchCache_;
  PlatformMap<PlatformConnectionState> connectionStates_;
  bool connectionsProbed_ = false;
  bool keyringUnavailable_ = false;
  BackupState backupState_ = BackupState::missing;
  bool workspaceLoaded_ = false;
  bool workspaceLoading_ = false;
  const std::function<void()> beforeWorkspaceLoad_;

  // Activity.
  std::string status_ = "Ready";
  std::optional<std::string> error_;
  std::optional<std::string> errorAddress_;
  std::vector<std::string> mergeNotes_;
  std::int64_t busyDepth_ = 0;
  bool isSyncing_ = false;
  std::optional<SyncProgressUpdate> syncProgress_;

  // Sync.
  std::optional<SyncPlan> syncPlan_;
  std::optional<SyncExecutionReport> lastSyncReport_;
  std::vector<UnmatchedTrackReport> unmatchedReports_;
  // The list last given to setUnmatchedReports(), which a pick's removals leave as it is: a pick taken
  // back puts its reports back in their places in it, while it is still the one given.
  std::shared_ptr<const std::vector<UnmatchedTrackReport>> givenUnmatchedReports_;

  // Drift.
  std::optional<DriftCheckReport> driftReport_;
  bool driftCheckRunning_ = false;

  // Import.
  std::optional<ImportedPlaylistPreview> pendingPlaylistImport_;
  // The status a playlist file's preview set and the one it replaced, while the preview is pending.
  std::optional<PreviewStatus> playlistPreviewStatus_;
  std::vector<MergeConflict> conflicts_;
  std::optional<std::string> pendingRemovalWarning_;

  // Duplicates.
  std::map<std::string, std::string> duplicateKeepOverrides_;
  std::vector<DuplicateGroup> duplicates_;
  std::vector<DuplicateGroup> sameAlbumDuplicates_;
  std::vector<DuplicateGroup> crossAlbumDuplicates_;
  std::set<std::string> duplicateExtraIDs_;
  std::int64_t duplicateCount_ = 0;
  std::vector<DuplicateGroup> baseDuplicateGroups_;

  // Held work and handles.
  std::optional<PendingImport> pendingImport_;
  PlatformMap<PlatformSyncMode> previewModeOverrides_;
  QPointer<QUndoStack> undoManager_;
  std::optional<Vault> vault_;
  std::shared_ptr<WorkspaceLock> workspaceLock_;
  std::optional<TaskHandle> activeSyncTask_;
  std::optional<TaskHandle> driftMonitorTask_;

  // Changes whenever `pendingImport` is set, so that work started from a held import can tell it is gone.
  std::uint64_t pendingImportSerial_ = 0;

  // Operations in flight, and the stop source their probes watch.
  int inFlight_ = 0;
  std::stop_source lifetime_;
};

}  // namespace mervane
