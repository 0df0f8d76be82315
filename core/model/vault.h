#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/match_cache.h"
#include "core/model/app_state.h"
#include "core/model/atomic_file.h"
#include "core/model/backup_manifest.h"
#include "core/model/content_digest.h"
#include "core/model/library_blocks.h"
#include "core/model/library_index.h"
#include "core/model/music_library.h"
#include "core/model/platform_snapshot.h"
#include "core/model/revision.h"

namespace mervane {

class RevisionBeside;

// The exclusive lock on a workspace, held for as long as this object lives; released (unlocked, then
// closed) when it is destroyed or the process ends. It holds the lock file and, where the file system can
// lock one, the workspace folder (-1 when it cannot).
class WorkspaceLock {
 public:
  WorkspaceLock(int descriptor, int folderDescriptor)
      : descriptor_(descriptor), folderDescriptor_(folderDescriptor) {}
  ~WorkspaceLock();
  WorkspaceLock(const WorkspaceLock&) = delete;
  WorkspaceLock& operator=(const WorkspaceLock&) = delete;

  int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
  int folderDescriptor_;
};

// The owner of a workspace folder: the saved state with its previous and damaged copies, the match
// cache, the revision history and the verified backups. A value holding the folder's path and a record
// of where the last state save put each snapshot's text, which its copies share; every operation goes
// to the file system. Files are written atomically with mode 0600; folders are created with mode 0700.
// Errors are MervaneError with a user-facing sentence, or the JSON reader's JsonDecodeError passed on. A
// file system error of opening the workspace, of saving the state, a revision or the match cache, or of
// loading the state is a WorkspaceFileError, which names the file as the user knows it and says what
// happened in words; the backups' operations pass the file system's std::system_error on.
// Threads: any call may run on a worker thread; what it is given is only read, so the caller keeps
// its own objects and must not change them until the call returns. Reading calls may run alongside
// anything. Writing calls are meant to run one at a time (a serial worker), except that save() may also
// run alongside them: saves are serialised among all copies of a Vault by the shared record's lock,
// which is the only state the copies share.
class Vault {
 public:
  // Opens the workspace, creating it and its "Backups", "History" and "Logs" folders when missing.
  explicit Vault(std::filesystem::path root);

  // The largest file of each kind that the vault reads. A larger file is refused before any of it is
  // read and counts as missing or damaged, however each operation below treats such a file; so does
  // anything in a file's place that is not a regular file, or a symbolic link to such a thing (a link to a
  // regular file within the bound is read through). The bounds lie far beyond what the vault writes, and keep
  // a single file from taking more memory than a desktop has. The state (the library and the services' stored
  // snapshots), a revision, a backup's library files and the match cache (a few entries per song and service)
  // grow with the library: the state of 50,000 songs on three services is about 60 MB, and 4 GiB is some
  // seventy times that.
  static constexpr std::uint64_t kMaxLibraryFileBytes = std::uint64_t{4} << 30;
  // A manifest lists one item per library (the working library and one per service), a few kilobytes
  // with the caller's reason: 1 MiB leaves room for hundreds of times that.
  static constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;
  // The history index holds one entry per revision, a few hundred bytes with its message: 256 MiB is
  // about a million revisions, each of which keeps a whole library in its own file.
  static constexpr std::uint64_t kMaxHistoryIndexBytes = std::uint64_t{256} << 20;

  // The platform's data folder (XDG_DATA_HOME, else ~/.local/share) followed by "Mervane", or
  // "Mervane-Demo" in Demo mode.
  static std::filesystem::path defaultRoot(bool demo);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path backupsURL() const { return root_ / "Backups"; }

  // Takes the workspace's exclusive lock, or fails when another process holds it: the lock is on the
  // "workspace.lock" file and on the workspace folder itself, so that a second copy is kept out also when
  // the lock file was deleted or replaced after the first locked it (a file system that cannot lock a
  // folder leaves the file alone to do it). Anything but a regular file in the lock file's place (a link
  // above all, which is never followed) is refused with words that say what is there. Once it holds the lock
  // it removes what interrupted writes left behind: the writers' temporary files in the workspace folder,
  // "History" and the backup folders, and backup folders that never got their manifest (holding nothing
  // but backup files), which are never listed. A workspace folder that cannot be written (read-only, or
  // not this user's to write) is refused with words that say so.
  std::shared_ptr<WorkspaceLock> lockWorkspace() const;

  // Writes the bytes atomically, then sets mode 0600.
  void write(std::string_view bytes, const std::filesystem::path& to) const;

  // Saves the state as "state.json" (stamped with the current schema), keeping the replaced file's
  // exact bytes as "state.previous.json": a hard link to it, or a copy where the file system has no hard
  // links. A "state.json" that is a symbolic link to a regular file of at most kMaxLibraryFileBytes is
  // replaced by a regular file, and the bytes it led to are kept as the previous copy (what it led to
  // stays as it was); anything else in its place (a named pipe, a device, a link to one of them) is
  // replaced by a regular file and never read, and the previous copy stays as it was.
  // A save that fails, however late, leaves "state.json" and "state.previous.json" as they were: the
  // previous copy is put in place only once the new file is on the disk, and both renames are taken back
  // when the folder cannot be flushed after them.
  // The text is the state's JSON, but a snapshot whose content equals one written by the last save of
  // this Vault (or a copy of it) is not encoded again: its text is copied from the file that save wrote,
  // as long as "state.json" is still that very file, unchanged, and the bytes copied are the ones that
  // save wrote (a digest of each snapshot's text is kept); otherwise it is encoded. Content is compared by
  // a SHA-256 over every field of the snapshot, which is read each time, so a changed snapshot is always
  // encoded anew. Likewise the library's text is copied, and checked, from a revision file that
  // commitShared() wrote for the very library the state holds (see there).
  // The copy that the previous copy replaces is not removed but kept, under a temporary name, for the
  // next save to write its bytes over: freeing a large file and allocating another costs about as much
  // as writing it. At most one such copy is kept; it goes with the other temporary files when the
  // workspace is next locked, or by forgetReplacedCopies().
  void save(const AppState& state) const;
  // Removes the copy of an older state that save() keeps to write over: for when no older state may stay
  // in the workspace.
  void forgetReplacedCopies() const;
  // Loads "state.json" (a fresh state when there is none) without repair. A "state.json" that cannot be
  // read fails with the file system's error in words, as does one larger than kMaxLibraryFileBytes (EFBIG);
  // one that is not a regular file (a folder, a named pipe, a device, or a symbolic link to one of these)
  // fails with a MervaneError that says what is there. A link to a regular file is read through. A state
  // whose schema is newer than this version's (however large) fails with the newer-version message. Every
  // text of the state's songs, playlists, services' reads and account names, and smart playlists longer than
  // kMostTextCharacters is cut to it (StoredTextBound), here and in every load below.
  AppState load() const;
  struct LoadedState {
    AppState state;
    bool recovered = false;
    // There was no "state.json": `state` is the defaults of a new workspace.
    bool created = false;
    // The number of different texts of the state that were longer than kMostTextCharacters (written
    // before texts were bounded, or by another program) and were cut as it was read.
    std::int64_t shortenedTexts = 0;
  };
  // Loads "state.json", repairing a damaged one (read, but not decodable or not valid) from
  // "state.previous.json": the damaged file is kept as "state.damaged-<stamp>.json" (a hard link, or a
  // copy where the file system has none; "state.damaged-<stamp>-2.json" and so on when a copy of the same
  // second has that name) and "state.json" is replaced by the previous save. A "state.json" that is a link
  // leading nowhere counts as damaged: the link itself is kept as the damaged copy. A state written by a
  // newer version is never replaced, nor is one that cannot be read or is refused as load() refuses it:
  // that failure is thrown. A damaged state without a usable previous save fails in words that name the
  // file and say why the previous save cannot replace it (there is none, it is damaged too, or it cannot be
  // used), followed by what the decoder or the library check found; a previous save that cannot be read
  // fails with that read's error in words (WorkspaceFileError), as the state's own read does.
  // Another program may be writing "state.json" in place as it is read (a copy over it, a shell's
  // redirection, an editor's save), and what one read gives is then part of one state, or the head of one
  // after the tail of another, which may even decode. So bytes are taken, as a state or as damage, only
  // from a file that held still: a file unchanged around the read whose times show no change for a moment
  // before it began (a workspace no other program touches: one read), or else bytes read again, the same,
  // after a wait with the file unchanged meanwhile (and its times, where they tell, showing it still). The
  // waits grow, about a second in all; a file that keeps changing fails in words that name it, and nothing
  // is changed. Damage is repaired only once the same bytes came back after such a wait from a file that
  // held still for half a second (a writer's pause is shorter), and only while the file still holds them
  // once the repaired state is ready to take its place.
  LoadedState loadRecovering() const;

  // The match cache; an empty one when the file is missing, unreadable or refused.
  MatchCache loadMatchCache() const;
  void saveMatchCache(const MatchCache& cache) const;

  // Commits a library version (validated and cleaned) as a revision file and appends it to the history
  // index when the index is readable. The revision's text goes to the file as it is encoded, never
  // whole in memory.
  Revision commit(const MusicLibrary& library, const std::string& message, const MusicLibrary& previous,
                  const std::optional<std::string>& parent) const;
  // commit() for a library held shared: one that is valid and clean already is written as it is, not
  // copied first. Gives the revision without its library, and the library as committed (the one given,
  // or a cleaned copy). Where the library's text lies in the revision file is remembered with the place
  // the committed library is held in: the next save() of a state holding that very library copies the
  // text from the revision file, as long as that file is unchanged, instead of encoding it again, and the
  // next commit reads from there the text of each block of songs or playlists equal to one of it. A digest
  // of the text and of each block is kept with their places, and what is read is checked against it: any
  // other bytes there are not used, and what memory holds is encoded instead.
  // `changes`, where the caller knows it, is the number of change lines DiffEngine::diff(previous, library)
  // gives: it is stored as it is, unless the library needs cleaning, instead of comparing both libraries.
  std::pair<Revision, SharedLibrary> commitShared(SharedLibrary library, const std::string& message,
                                                  const MusicLibrary& previous,
                                                  const std::optional<std::string>& parent,
                                                  std::optional<std::int64_t> changes = std::nullopt) const;
  // commitShared() and then save() of `state` with the committed library and the new revision as its
  // head, in one: the state's file is written while the revision's is (the library's text copied from
  // the revision file as soon as that is written), and replaces "state.json" only once the revision is in
  // the history. When the revision fails (also when its folder cannot be flushed, which takes the
  // revision file back), the state is not saved; when the save fails, the revision stays. `state`'s own
  // library and head are not used.
  std::pair<Revision, SharedLibrary> commitAndSave(SharedLibrary library, const std::string& message,
                                                   const MusicLibrary& previous,
                                                   const std::optional<std::string>& parent,
                                                   std::optional<std::int64_t> changes,
                                                   const AppState& state) const;
  struct HistoryListing {
    std::vector<RevisionInfo> revisions;  // newest first
    // The revision files that cannot be used: they do not decode, or name another revision.
    std::int64_t unreadable = 0;
  };
  // The saved versions, repairing the index from the revision files when it is out of step. Never fails.
  // Newest first by creation time, and those of one second in the order they were committed: commits
  // append to the index and the index is always rewritten oldest first, so a later place there is a newer
  // version. One that the index does not list comes after its parent among those of its second, else by
  // its file's modification time, else by id.
  // A revision file that cannot be used is remembered in the index with its file's identity, and counted
  // without being opened for as long as the file keeps that identity.
  HistoryListing historyIndex() const;
  // One saved version, its texts cut as load() cuts them.
  Revision revision(const std::string& id) const;

  // Writes a new backup folder with one file per library, each read back and checked against its
  // digest, and the manifest last. On failure the folder is removed.
  BackupManifest createBackup(const PlatformMap<PlatformSnapshot>& snapshots,
                              const std::optional<MusicLibrary>& workingLibrary,
                              std::optional<MusicPlatform> masterPlatform, const std::string& reason) const;
  // Checks every file of a backup against its manifest's digests, each read in chunks, never whole. A
  // manifest that names another backup, names one file twice or names more files than a backup holds (one
  // working library and one library per service) is a damaged one, refused before any file is read.
  BackupManifest verifyBackup(const std::string& backupID,
                              const std::set<MusicPlatform>& requiringPlatforms) const;
  // The backups with a readable manifest that names its own folder, newest first: a folder whose
  // manifest names another (a copied or renamed backup) is left out like a damaged one, so a listed
  // backup's id is the folder that verifying and loading it read. Never fails.
  std::vector<BackupManifest> listBackups() const;
  // One platform's snapshot from a verified backup. The verified bytes are the ones decoded: the file is
  // read, the bytes read checked and decoded, and a file that changed meanwhile (its identity is another
  // after the decode than before the check) fails its checksum verification.
  PlatformSnapshot loadBackupSnapshot(const std::string& backupID, MusicPlatform platform) const;
  // The working library from a verified backup, read as loadBackupSnapshot reads it, validated and
  // cleaned, its texts cut as load() cuts them.
  MusicLibrary loadBackupWorkingLibrary(const std::string& backupID) const;

  // A playlist as extended M3U text.
  static std::string exportM3U8(const Playlist& playlist, const LibraryIndex& index);

 private:
  // How the vault reads a file of the workspace: a symbolic link in its place is followed, but only to a
  // regular file within the bound (a user may keep a file elsewhere and link it in).
  static ReadLimits ownFile(std::uint64_t maxBytes) {
    return {.maxBytes = maxBytes, .followFinalLink = true};
  }

  void removeUnfinishedBackups() const;
  // Where a committed library's text lies: the revision file as it was written, the bytes in it with
  // their digest, and the places of its blocks there.
  struct LibraryText {
    std::filesystem::path file;
    FileIdentity identity;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    ContentDigest digest;
    LibraryBlocks blocks;
  };
  // The library committed last and its text, with its revision file open for reading while that file is
  // still the one written: a block of the next revision that holds the same items is read from there.
  struct EarlierRevision {
    std::shared_ptr<const MusicLibrary> library;
    LibraryText text;
    int descriptor = -1;

    EarlierRevision() = default;
    EarlierRevision(const EarlierRevision&) = delete;
    EarlierRevision& operator=(const EarlierRevision&) = delete;
    ~EarlierRevision();
  };
  // Nothing when no library committed through commitShared() is still held or its file changed.
  std::unique_ptr<EarlierRevision> earlierRevision() const;
  struct WrittenRevision {
    Revision revision;  // without its library
    std::optional<LibraryText> text;
  };
  // Writes the revision file of a checked and cleaned library and adds it to the history index.
  // `changes` is the number of change lines from the previous library.
  // With `beside`, tells it how the library's text reaches the file, and the revision's commit. With
  // `earlier`, the blocks of the library that hold what the earlier revision's did are read from its file.
  WrittenRevision writeRevision(const MusicLibrary& clean, const std::string& message, std::int64_t changes,
                                const std::optional<std::string>& parent, const EarlierRevision* earlier,
                                RevisionBeside* beside = nullptr) const;
  // save(); with `beside`, the library's text comes from the revision written beside the save, and the
  // state replaces "state.json" only once that revision is committed. `head` is then the state's own
  // head, which is set to the revision's id as its text is taken (the head is encoded after the library).
  void saveState(const AppState& state, RevisionBeside* beside = nullptr,
                 std::optional<std::string>* head = nullptr) const;
  void rememberLibraryText(const SharedLibrary& library, std::optional<LibraryText> text) const;

  struct SavedState;
  std::filesystem::path root_;
  std::shared_ptr<SavedState> saved_;
};

// The date as a file-name stamp: ISO 8601 with every ":" replaced by "-", as "2026-03-14T09-26-53Z".
std::string fileNameStamp(Date date);

// The clocks and the sleep by which Vault::loadRecovering() tells a state file that holds still from one
// that is being written: a monotonic clock for its waits, the system clock to tell how long ago the file's
// times lie, and the sleep itself. Tests replace them (a sleep that returns at once, clocks that it moves
// on); nothing else changes them.
struct StillnessClock {
  std::chrono::steady_clock::time_point (*monotonicNow)();
  std::chrono::system_clock::time_point (*wallNow)();
  void (*sleepFor)(std::chrono::nanoseconds duration);
};
StillnessClock& stillnessClock();

}  // namespace mervane
