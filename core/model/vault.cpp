#include "core/model/vault.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/model/atomic_file.h"
#include "core/model/content_digest.h"
#include "core/model/json.h"
#include "core/model/m3u_lines.h"
#include "core/model/mervane_error.h"
#include "core/model/revision_beside.h"
#include "core/model/sha256.h"
#include "core/model/text_bounds.h"
#include "core/model/unicode_text.h"
#include "core/model/workspace_file_error.h"
#include "core/platform/xdg_folders.h"

namespace mervane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNewerVersion =
    "A newer Mervane version saved this workspace. Open it with that version.";
constexpr std::string_view kCannotReadState = "Mervane cannot read its saved state: ";

bool pathExists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Removes the name of a kept older copy of the state that is not written over, as removeTemporaryFiles()
// would: a file that also has another name stays under that one.
void removeSpare(const fs::path& spare) {
  struct stat info {};
  if (fileSystemCalls().lstat(spare.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    fileSystemCalls().unlink(spare.c_str());
}

bool writtenByNewerVersion(std::string_view text);

// Decodes the state without validating its library, its texts cut to the bound (`shortenedTexts`, when
// given, gets how many different texts were cut); a state of a newer schema throws, also one whose schema
// is too large to be read as a number of ours.
AppState decodeStateOfKnownSchema(std::string_view text, std::int64_t* shortenedTexts = nullptr) {
  AppState state;
  try {
    const StoredTextBound bound;
    state = JSON::decode<AppState>(text);
    if (shortenedTexts != nullptr) *shortenedTexts = bound.shortenedTexts();
  } catch (const JsonDecodeError& error) {
    if (error.path() == "AppState.schema" && writtenByNewerVersion(text))
      throw MervaneError(std::string(kNewerVersion));
    throw;
  }
  if (state.schema > AppState::kCurrentSchema) throw MervaneError(std::string(kNewerVersion));
  return state;
}

AppState decodeCheckedState(std::string_view text, std::int64_t* shortenedTexts) {
  AppState state = decodeStateOfKnownSchema(text, shortenedTexts);
  state.library->validate();
  return state;
}

// True when the text parses as an object whose "schema" is an integer above the current schema.
bool writtenByNewerVersion(std::string_view text) {
  try {
    const JsonValue document = JSON::parse(text, "AppState");
    if (!document.isObject()) return false;
    const JsonObjectReader reader(document, "AppState");
    const JsonValue* schema = reader.find("schema");
    if (schema == nullptr || schema->kind() != JsonValue::Kind::number) return false;
    try {
      return JsonCodec<std::int64_t>::decode(*schema) > AppState::kCurrentSchema;
    } catch (const JsonDecodeError&) {
      // Whole numbers beyond the integer range are newer too.
      const double value = std::strtod(std::string(schema->begin(), schema->end()).c_str(), nullptr);
      return std::isfinite(value) && std::trunc(value) == value && value > AppState::kCurrentSchema;
    }
  } catch (const JsonDecodeError&) {
    return false;
  }
}

// A name a player reads as a file beside the playlist and nothing else: no path, no scheme, no directive.
bool isBareName(std::string_view text) {
  return !text.empty() && text.find_first_of("/\\") == std::string_view::npos &&
         !M3ULines::needsRelativeMark(text);
}

using SnapshotDigest = std::array<std::uint8_t, 32>;

// SHA-256 over every field of a snapshot, each field framed (lengths before texts, a mark before optional
// values), so two snapshots have the same digest only when their fields are equal. The fields go through a
// buffer, since hashing many short pieces one by one costs more than hashing the texts themselves.
class SnapshotDigester {
 public:
  SnapshotDigester() { buffer_.reserve(kBufferBytes); }

  SnapshotDigest digest(const PlatformSnapshot& snapshot) {
    // A field added to the snapshot records must be added here too; the sizes remind whoever adds one.
    static_assert(sizeof(PlatformTrackSnapshot) == 352 && sizeof(PlatformPlaylistSnapshot) == 200 &&
                      sizeof(PlatformSnapshot) == 128,
                  "every field of a snapshot must go into its digest");
    text(rawValue(snapshot.platform));
    text(snapshot.accountID);
    text(snapshot.accountName);
    date(snapshot.capturedAt);
    number(static_cast<std::int64_t>(snapshot.tracks.size()));
    for (const PlatformTrackSnapshot& track : snapshot.tracks) {
      text(track.nativeID);
      optional(track.uri);
      text(track.title);
      text(track.artist);
      text(track.album);
      text(track.albumArtist);
      number(track.durationMs);
      optional(track.year);
      text(track.genre);
      optional(track.trackNumber);
      optional(track.discNumber);
      optional(track.isrc);
      flag(track.inLibrary);
      flag(track.isFavorite);
      optional(track.dateAdded);
    }
    number(static_cast<std::int64_t>(snapshot.playlists.size()));
    for (const PlatformPlaylistSnapshot& playlist : snapshot.playlists) {
      text(playlist.nativeID);
      text(playlist.name);
      text(playlist.summary);
      number(static_cast<std::int64_t>(playlist.trackNativeIDs.size()));
      for (const std::string& id : playlist.trackNativeIDs)
        text(id);
      flag(playlist.isOwned);
      optional(playlist.updatedAt);
      optional(playlist.isPublic);
      optional(playlist.isCollaborative);
      optional(playlist.artworkURL);
      flag(playlist.holdsUnreadItems);
    }
    sha_.update(buffer_);
    buffer_.clear();
    return sha_.digest();
  }

 private:
  static constexpr std::size_t kBufferBytes = 1 << 16;

  void bytes(std::string_view piece) {
    if (buffer_.size() + piece.size() > kBufferBytes) {
      sha_.update(buffer_);
      buffer_.clear();
    }
    if (piece.size() >= kBufferBytes)
      sha_.update(piece);
    else
      buffer_.append(piece);
  }
  void number(std::int64_t value) {
    char raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    bytes(std::string_view(raw, sizeof raw));
  }
  void flag(bool value) { bytes(value ? "1" : "0"); }
  void text(std::string_view value) {
    number(static_cast<std::int64_t>(value.size()));
    bytes(value);
  }
  void date(Date value) { number(value.time_since_epoch().count()); }
  void value(const std::string& v) { text(v); }
  void value(std::int64_t v) { number(v); }
  void value(bool v) { flag(v); }
  void value(Date v) { date(v); }
  template <class T>
  void optional(const std::optional<T>& v) {
    flag(v.has_value());
    if (v) value(*v);
  }

  Sha256 sha_;
  std::string buffer_;
};

// What a thing other than a regular file in the place of a workspace file is, in words.
std::string describeKind(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "not a regular file";
  std::string kind = S_ISDIR(info.st_mode)                            ? "a folder"
                     : S_ISFIFO(info.st_mode)                         ? "a named pipe"
                     : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                     : S_ISSOCK(info.st_mode)                         ? "a socket"
                                                                      : "something";
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) kind = "a link to " + kind;
  return kind;
}

// The state file's bytes. What is not a regular file (a folder, a named pipe, a device, or a link to one)
// is refused unread, in words that say what is there; a read that fails is told in words too.
std::string readState(const fs::path& path, const ReadLimits& limits) {
  try {
    return readFile(path, limits);
  } catch (const std::system_error& error) {
    if (error.code().value() != EINVAL && error.code().value() != EISDIR)
      throw WorkspaceFileError(FileTask::read, path.filename().string(), path.parent_path(), error.code());
    throw MervaneError(std::string(kCannotReadState) + path.string() + " is " + describeKind(path) +
                       ", not a regular file. Move it out of the workspace folder, then open Mervane again.");
  }
}

// How long a state file must have held still before bytes read from it are taken as its state: by its
// times, before a read began, or between two reads that gave the same bytes. Far longer than the steps in
// which a file system's times advance (a clock tick), so that a write during a read always shows in them.
constexpr std::chrono::milliseconds kStillMoment{50};
// How long a state file must have held still before bytes that do not decode count as damage: a program
// that writes the file may pause between its writes, and only a file that stays as it is for far longer
// than such a pause is replaced.
constexpr std::chrono::milliseconds kStillBeforeRepair{500};
// The most that start-up waits in all, from its first wait on, for a state file that keeps changing.
constexpr std::chrono::milliseconds kMostStillWait{1000};
// A file system that keeps times in whole seconds may give a write a time up to this much before it (FAT
// keeps even seconds).
constexpr std::chrono::seconds kCoarseTimeStep{2};

// How long the file had held still when a read of it began at `readStart`, as its times tell; nothing when
// they cannot tell: it keeps no times, keeps whole seconds and changed within a few of them, or its times
// lie ahead of this clock (another computer's, as on a network file system). Judged by the time the
// file's inode last changed, which every write sets and no program can set back (a write time can be set
// to anything).
std::optional<std::chrono::nanoseconds> stillByTimes(const FileIdentity& file,
                                                     std::chrono::system_clock::time_point readStart) {
  using std::chrono::nanoseconds;
  if (file.changedNs == 0) return std::nullopt;
  nanoseconds still =
      std::chrono::duration_cast<nanoseconds>(readStart.time_since_epoch()) - nanoseconds(file.changedNs);
  if (file.changedNs % nanoseconds(std::chrono::seconds{1}).count() == 0) {
    still -= kCoarseTimeStep;
    if (still < kStillMoment) return std::nullopt;
  }
  if (still < -nanoseconds(kStillMoment)) return std::nullopt;
  return std::max(still, nanoseconds{0});
}

// Whether the file at the path is still the one that was read with the identity `read` and gave bytes of
// the digest `bytes`: the same file, size and write time (its inode's change time moves when it gets
// another name), holding those bytes.
bool stillHolds(const fs::path& path, const FileIdentity& read, const ContentDigest& bytes) {
  const std::optional<FileIdentity> now = fileIdentityAt(path);
  if (!now || now->device != read.device || now->inode != read.inode || now->size != read.size ||
      now->modifiedNs != read.modifiedNs)
    return false;
  ContentHasher hasher;
  try {
    readFileInPieces(path, {.maxBytes = static_cast<std::uint64_t>(read.size), .followFinalLink = true},
                     [&hasher](std::string_view piece) { hasher.update(piece); });
  } catch (const std::system_error&) {
    return false;
  }
  return hasher.digest() == bytes;
}

[[noreturn]] void throwKeepsChanging(const fs::path& current) {
  throw MervaneError(std::string(kCannotReadState) + current.string() +
                     " keeps changing while it is read. Close the program that is writing it, then open "
                     "Mervane again.");
}

// Throws the failure of a damaged state that cannot be repaired: in words that name the file and say why
// no previous save replaces it (`noRepair`), followed by what the decoder or the library check found. A
// state that is a link leading nowhere has its read's failure, which says so in words already.
[[noreturn]] void throwDamagedState(const std::exception_ptr& failure, const fs::path& current,
                                    const std::string& noRepair) {
  std::string found;
  try {
    std::rethrow_exception(failure);
  } catch (const WorkspaceFileError&) {
    throw;
  } catch (const MervaneError& error) {
    found = error.message();
  } catch (const JsonDecodeError& error) {
    found = error.what();
  }
  throw MervaneError(std::string(kCannotReadState) + current.string() + " is damaged, and " + noRepair +
                     ". " + found);
}

bool isSymbolicLink(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// How many names a damaged copy of the state tries within one second's stamp before the repair gives up.
constexpr int kDamagedNamesPerStamp = 100;

// Keeps the damaged state under a name of its own, "state.damaged-<stamp>.json", or, when a copy of the
// same second has that name already, "state.damaged-<stamp>-2.json" and so on: a hard link (or a copy of
// the bytes) that never replaces a file, or, for a link that leads nowhere, the same link again. Throws
// std::system_error, or MervaneError when every name is taken. Gives the name it made.
fs::path keepDamagedState(const fs::path& current, const fs::path& root, bool danglingLink) {
  const std::string stamp = fileNameStamp(now());
  std::string target;
  if (danglingLink) {
    std::error_code error;
    target = fs::read_symlink(current, error).string();
    if (error) throw std::system_error(error, "Reading the link " + current.string());
  }
  for (int attempt = 1; attempt <= kDamagedNamesPerStamp; ++attempt) {
    const fs::path name =
        root / ("state.damaged-" + stamp + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + ".json");
    if (danglingLink) {
      if (::symlink(target.c_str(), name.c_str()) == 0) {
        syncFolder(root);
        return name;
      }
      if (errno != EEXIST) throwFileError("Linking", name);
      continue;
    }
    try {
      linkOrCopy(current, name, false);
      return name;
    } catch (const std::system_error& error) {
      if (error.code().value() != EEXIST) throw;
    }
  }
  throw MervaneError(
      "Mervane could not repair the damaged state.json in " + root.string() +
      " from its previous save: every name for a damaged copy of this second is taken. Move the "
      "state.damaged- files out of the workspace folder, then open Mervane again.");
}

// An open file that is closed when it goes.
struct OpenFile {
  int descriptor = -1;
  ~OpenFile() {
    if (descriptor >= 0) fileSystemCalls().close(descriptor);
  }
};

// The file at the path opened for reading, when it is the very file that was written with the identity
// `written` and has not changed since (a symbolic link is not that file); else -1. The open never waits.
int openUnchanged(const fs::path& path, const FileIdentity& written) {
  const int descriptor =
      fileSystemCalls().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (descriptor < 0) return -1;
  if (fileIdentity(descriptor) != written) {
    fileSystemCalls().close(descriptor);
    return -1;
  }
  return descriptor;
}

}  // namespace

// Where the last save put the text of each snapshot it wrote, in the file it wrote, told apart by the
// snapshot's digest (empty until a save succeeds, and again after one fails); and where the last shared
// commit put the text of its library.
struct Vault::SavedState {
  struct Range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    ContentDigest content;  // of the bytes written there
  };
  std::mutex mutex;
  std::optional<FileIdentity> file;
  std::map<SnapshotDigest, Range> snapshots;
  // The digests of the snapshots the last save wrote, by the place each is held in: a held snapshot never
  // changes (see Shared), so while one is still held there its digest is known without reading it again.
  std::vector<std::pair<std::weak_ptr<const PlatformSnapshot>, SnapshotDigest>> digests;
  // The text of the library last committed by commitShared(), by the place that library is held in.
  std::weak_ptr<const MusicLibrary> committedLibrary;
  std::optional<LibraryText> committedText;
  // The copy of the state that the last save's previous copy replaced, kept under a temporary name for
  // the next save to write its bytes over (freeing a large file and allocating another costs about as
  // much as writing it); removed with the other temporary files when the workspace is next locked.
  std::optional<fs::path> spare;
};

StillnessClock& stillnessClock() {
  static StillnessClock clock{
      .monotonicNow = [] { return std::chrono::steady_clock::now(); },
      .wallNow = [] { return std::chrono::system_clock::now(); },
      .sleepFor = [](std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }};
  return clock;
}

std::string fileNameStamp(Date date) {
  std::string stamp = formatISO8601(date).value_or("0000-00-00T00:00:00Z");
  for (char& c : stamp) {
    if (c == ':') c = '-';
  }
  return stamp;
}

WorkspaceLock::~WorkspaceLock() {
  ::flock(descriptor_, LOCK_UN);
  ::close(descriptor_);
  if (folderDescriptor_ >= 0) {
    ::flock(folderDescriptor_, LOCK_UN);
    ::close(folderDescriptor_);
  }
}

Vault::Vault(fs::path root) : root_(std::move(root)), saved_(std::make_shared<SavedState>()) {
  for (const fs::path& folder : {root_, root_ / "Backups", root_ / "History", root_ / "Logs"}) {
    namingFileErrors(FileTask::createFolder, folder.filename().string(), folder.parent_path(),
                     [&folder] { createFolders(folder); });
  }
}

fs::path Vault::defaultRoot(bool demo) {
  return userDataFolder() / (demo ? "Mervane-Demo" : "Mervane");
}

std::shared_ptr<WorkspaceLock> Vault::lockWorkspace() const {
  const fs::path path = root_ / "workspace.lock";
  // A folder this user cannot write to (read-only, or not theirs to write) would fail every save.
  const auto folderReadOnly = [this] {
    return ::faccessat(AT_FDCWD, root_.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS);
  };
  const MervaneError readOnly(
      "The workspace folder " + root_.string() +
      " is read-only. Mervane saves your library there: make the folder writable, then "
      "open Mervane again.");
  const MervaneError anotherWindow(
      "Another Mervane window is using this workspace. Close it, then open Mervane again.");
  // A link in the lock file's place is never followed, so nothing outside the workspace is made or
  // locked; only a regular file there is locked.
  const int descriptor =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  struct stat info {};
  if (descriptor < 0 || ::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    if (descriptor >= 0) ::close(descriptor);
    if (error == EROFS || folderReadOnly()) throw readOnly;
    struct stat there {};
    if (::lstat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
      const char* kind = S_ISLNK(there.st_mode) ? "a link" : S_ISDIR(there.st_mode) ? "a folder" : "no file";
      throw MervaneError(
          "The workspace lock could not be opened: " + path.string() + " is " + kind +
          ". Mervane keeps an empty file there: move what is there out of the workspace folder, "
          "then open Mervane again.");
    }
    throw MervaneError("The workspace lock could not be opened. " +
                       describeFileSystemError(std::error_code(error, std::generic_category()), false));
  }
  if (folderReadOnly()) {
    ::close(descriptor);
    throw readOnly;
  }
  // The folder itself is locked as well: the lock file may be deleted or replaced while a copy holds it
  // (people delete lock files), after which a second copy would lock a new file of that name, but the
  // folder holding the workspace cannot be replaced while it is in use. A file system that cannot lock a
  // folder (as some network ones cannot) leaves the lock file alone to keep a second copy out.
  int folder = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (folder >= 0 && ::flock(folder, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(folder);
    if (error == EWOULDBLOCK) {
      ::close(descriptor);
      throw anotherWindow;
    }
    folder = -1;
  }
  // The lock file keeps out copies of older versions too, which lock only it.
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    ::close(descriptor);
    if (folder >= 0) ::close(folder);
    throw anotherWindow;
  }
  auto lock = std::make_shared<WorkspaceLock>(descriptor, folder);
  // Only the lock holder writes, so nothing matching a temporary name is in flight any more.
  removeTemporaryFiles(root_);
  removeTemporaryFiles(root_ / "History");
  removeUnfinishedBackups();
  return lock;
}

void Vault::write(std::string_view bytes, const fs::path& to) const {
  writeFileAtomically(to, bytes);
}

void Vault::save(const AppState& state) const {
  namingFileErrors(FileTask::write, "state.json", root_, [&] { saveState(state); });
}

void Vault::forgetReplacedCopies() const {
  const std::lock_guard lock(saved_->mutex);
  if (saved_->spare) removeSpare(*saved_->spare);
  saved_->spare.reset();
}

void Vault::saveState(const AppState& state, RevisionBeside* beside, std::optional<std::string>* head) const {
  const std::lock_guard lock(saved_->mutex);
  const fs::path current = root_ / "state.json";
  // The record describes the last save's file only while "state.json" is that file, unchanged. The open
  // never waits, so that a named pipe put in the file's place cannot hold the save up; only the very file
  // that was written is read, and what is copied from it is checked against what was written.
  OpenFile last;
  if (saved_->file) {
    last.descriptor = openUnchanged(current, *saved_->file);
  }
  std::map<SnapshotDigest, SavedState::Range> written;
  const std::map<SnapshotDigest, SavedState::Range> reusable =
      last.descriptor >= 0 ? std::move(saved_->snapshots) : std::map<SnapshotDigest, SavedState::Range>{};
  saved_->file.reset();
  saved_->snapshots.clear();

  std::vector<std::pair<std::weak_ptr<const PlatformSnapshot>, SnapshotDigest>> digests;
  const auto digestOf = [&](const SharedSnapshot& snapshot) {
    const auto sameHeld = [&snapshot](const auto& known) { return snapshot.isWatchedBy(known.first); };
    SnapshotDigest digest;
    if (const auto known = std::find_if(saved_->digests.begin(), saved_->digests.end(), sameHeld);
        known != saved_->digests.end()) {
      digest = known->second;
    } else if (const auto seen = std::find_if(digests.begin(), digests.end(), sameHeld);
               seen != digests.end()) {
      digest = seen->second;
    } else {
      digest = SnapshotDigester().digest(*snapshot);
    }
    digests.emplace_back(snapshot.shared(), digest);
    return digest;
  };

  // A library committed as it is held here has its text in the revision file, unless that file changed.
  OpenFile committed;
  std::optional<LibraryText> libraryText;
  if (!beside && saved_->committedText && state.library.isWatchedBy(saved_->committedLibrary)) {
    committed.descriptor = openUnchanged(saved_->committedText->file, saved_->committedText->identity);
    if (committed.descriptor >= 0) libraryText = saved_->committedText;
  }

  AtomicFileWriter file(current, FilePermissions::ownerOnly, saved_->spare.value_or(fs::path()));
  if (saved_->spare && !file.reused()) removeSpare(*saved_->spare);
  saved_->spare.reset();
  // While a value is written, its bytes also go to `hashing`, so that a later save can check them when
  // it copies them.
  ContentHasher* hashing = nullptr;
  JsonWriter writer(false, [&file, &hashing](std::string_view chunk) {
    file.write(chunk);
    if (hashing != nullptr) hashing->update(chunk);
  });
  // Copies `length` bytes of `source` as the value begun at `start`, when they are the bytes `expected`
  // is the digest of; else takes back what it copied. Whether they were copied.
  const auto copiedChecked = [&file](JsonWriter& w, int source, std::uint64_t offset, std::uint64_t length,
                                     const ContentDigest& expected, std::uint64_t start) {
    ContentHasher hasher;
    if (file.copyFrom(source, offset, length, hasher) && hasher.digest() == expected) {
      w.encodedBySink(length);
      return true;
    }
    file.cutBackTo(start);
    return false;
  };
  const auto encodedHashed = [&hashing](JsonWriter& w, const auto& value) {
    ContentHasher hasher;
    hashing = &hasher;
    w.value(value);
    w.finish();
    hashing = nullptr;
    return hasher.digest();
  };
  encodeAppState(
      writer, state, AppState::kCurrentSchema,
      [&](JsonWriter& w, const SharedSnapshot& snapshot) {
        const SnapshotDigest digest = digestOf(snapshot);
        const std::uint64_t start = w.startValue();
        w.finish();
        const auto found = reusable.find(digest);
        ContentDigest content;
        if (found != reusable.end() && copiedChecked(w, last.descriptor, found->second.offset,
                                                     found->second.length, found->second.content, start)) {
          content = found->second.content;
        } else {
          content = encodedHashed(w, *snapshot);
        }
        written.insert_or_assign(digest, SavedState::Range{start, w.bytesWritten() - start, content});
      },
      [&](JsonWriter& w, const SharedLibrary& library) {
        const std::uint64_t start = w.startValue();
        w.finish();
        if (beside) {
          // The revision's text, copied as it reaches the revision's file and checked once whole; the
          // save goes no further when the revision failed.
          ContentHasher hasher;
          std::uint64_t copied = 0;
          bool copying = true;
          for (;;) {
            const std::optional<RevisionBeside::Progress> progress =
                beside->awaitLibraryBeyond(copying ? copied : std::numeric_limits<std::uint64_t>::max());
            if (!progress) throw MervaneError("The revision saved with the workspace could not be written.");
            if (copying && progress->source >= 0 && progress->length > copied) {
              copying = file.copyFrom(progress->source, progress->offset + copied, progress->length - copied,
                                      hasher);
              copied = progress->length;
            }
            if (!progress->whole) continue;
            *head = progress->id;
            if (copying && progress->source >= 0 && hasher.digest() == progress->digest) {
              w.encodedBySink(copied);
              return;
            }
            break;
          }
          // The revision's file could not be read, or held other bytes: the library is encoded here.
          file.cutBackTo(start);
          w.value(*library);
          return;
        }
        if (libraryText && copiedChecked(w, committed.descriptor, libraryText->offset, libraryText->length,
                                         libraryText->digest, start))
          return;
        w.value(*library);
      });
  writer.finish();
  if (beside && !beside->awaitCommitted())
    throw MervaneError("The revision saved with the workspace could not be written.");
  saved_->digests = std::move(digests);
  saved_->spare = file.commitKeepingPrevious(root_ / "state.previous.json", kMaxLibraryFileBytes);
  if (const std::optional<FileIdentity>& identity = file.committedIdentity()) {
    saved_->file = identity;
    saved_->snapshots = std::move(written);
  }
}

Vault::EarlierRevision::~EarlierRevision() {
  if (descriptor >= 0) fileSystemCalls().close(descriptor);
}

std::unique_ptr<Vault::EarlierRevision> Vault::earlierRevision() const {
  auto earlier = std::make_unique<EarlierRevision>();
  {
    const std::lock_guard lock(saved_->mutex);
    if (!saved_->committedText) return nullptr;
    earlier->library = saved_->committedLibrary.lock();
    if (!earlier->library) return nullptr;
    earlier->text = *saved_->committedText;
  }
  earlier->descriptor = openUnchanged(earlier->text.file, earlier->text.identity);
  if (earlier->descriptor < 0) return nullptr;
  return earlier;
}

void Vault::rememberLibraryText(const SharedLibrary& library, std::optional<LibraryText> text) const {
  const std::lock_guard lock(saved_->mutex);
  saved_->committedLibrary = library.shared();
  saved_->committedText = std::move(text);
}

AppState Vault::load() const {
  const fs::path current = root_ / "state.json";
  if (!pathExists(current)) return AppState{};
  AppState state;
  {
    // The text is as large as the decoded state: it goes before the library is validated.
    const std::string text = readState(current, ownFile(kMaxLibraryFileBytes));
    state = decodeStateOfKnownSchema(text);
  }
  state.library->validate();
  return state;
}

Vault::LoadedState Vault::loadRecovering() const {
  const fs::path current = root_ / "state.json";
  if (!pathExists(current)) return {.state = AppState{}, .recovered = false, .created = true};
  // Only bytes that were read and do not decode are damage; a file that cannot be read is reported, since
  // replacing it could throw away the newest save. A link that leads nowhere is the exception: it holds no
  // save to lose, and it is kept as it is as the damaged copy.
  // Another program may be writing the file in place as it is read (a copy over it, a shell's redirection,
  // an editor's save): it is cut to nothing and written again a few kilobytes at a time, and a read
  // meanwhile gives part of a state, or the head of one after the tail of another, which may decode. Neither
  // the decoder nor the file's times alone tell such bytes from a whole state (times advance in steps that
  // hold many writes), so bytes are taken, as a state or as damage, only from a file that held still around
  // them: unchanged around the read (its identity, which a write changes, the same before and after it), and
  // either its times show no change for a moment before the read began (a workspace no other program
  // touches: one read), or the same bytes came back from the unchanged file after a wait of at least that
  // moment. Bytes that do not decode are damage only once the file held still for longer, kStillBeforeRepair.
  // The waits grow; a file that keeps changing for about a second of them fails, and nothing is changed.
  const StillnessClock& clock = stillnessClock();
  std::optional<std::string> text;
  std::exception_ptr firstError;
  bool danglingLink = false;
  // The last read of a file that did not change around it: the file's identity, a digest of the bytes, when
  // the read ended, and when the first of the reads in a row that found the file so ended.
  struct StillRead {
    FileIdentity identity;
    ContentDigest bytes;
    std::chrono::steady_clock::time_point ended;
    std::chrono::steady_clock::time_point since;
  };
  std::optional<StillRead> last;
  // Bytes found not to decode (or to hold an invalid library), which firstError tells of.
  std::optional<ContentDigest> failedBytes;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::chrono::nanoseconds wait = kStillMoment;
  // The state the text holds; nothing, with firstError set, when it does not decode or is not valid.
  const auto decoded = [&text, &firstError]() -> std::optional<LoadedState> {
    try {
      std::int64_t shortenedTexts = 0;
      AppState state = decodeStateOfKnownSchema(*text, &shortenedTexts);
      // The text of a large library is as large as the decoded library: it is let go before validating. A
      // state that decoded at a known schema was not written by a newer version, so no later check reads
      // it.
      text.reset();
      state.library->validate();
      return LoadedState{.state = std::move(state), .shortenedTexts = shortenedTexts};
    } catch (const JsonDecodeError&) {
      firstError = std::current_exception();
    } catch (const MervaneError&) {
      firstError = std::current_exception();
    }
    return std::nullopt;
  };
  for (bool firstRead = true;; firstRead = false) {
    const std::chrono::system_clock::time_point readStart = clock.wallNow();
    const std::chrono::steady_clock::time_point readBegan = clock.monotonicNow();
    const std::optional<FileIdentity> before = fileIdentityAt(current);
    try {
      text = readState(current, ownFile(kMaxLibraryFileBytes));
    } catch (const WorkspaceFileError& error) {
      if (error.code().value() != ENOENT || !isSymbolicLink(current)) throw;
      danglingLink = true;
      firstError = std::current_exception();
      break;
    }
    const std::optional<FileIdentity> after = fileIdentityAt(current);
    const bool unchanged = before && before == after;
    const std::optional<std::chrono::nanoseconds> stillTimes =
        unchanged ? stillByTimes(*after, readStart) : std::nullopt;
    std::optional<ContentDigest> bytes;
    bool again = false;
    if (firstRead && stillTimes && *stillTimes >= kStillMoment) {
      // A workspace no other program touches.
      if (std::optional<LoadedState> loaded = decoded()) return std::move(*loaded);
      if (text) {
        bytes = contentDigestOf(*text);
        failedBytes = bytes;
      }
    } else if (unchanged) {
      bytes = contentDigestOf(*text);
      again = last && last->identity == *before && last->bytes == *bytes &&
              readBegan - last->ended >= kStillMoment;
      if (again) {
        // How long the file has held still before this read: as its times tell, else as the reads that
        // found it unchanged do.
        const std::chrono::nanoseconds still = stillTimes.value_or(readBegan - last->since);
        if (still >= kStillMoment && failedBytes != bytes) {
          if (std::optional<LoadedState> loaded = decoded()) return std::move(*loaded);
          failedBytes = bytes;
        }
        if (failedBytes == bytes && still >= kStillBeforeRepair) break;
      }
    }
    const std::chrono::steady_clock::time_point ended = clock.monotonicNow();
    if (bytes) {
      last = StillRead{
          .identity = *after, .bytes = *bytes, .ended = ended, .since = again ? last->since : ended};
    } else {
      last.reset();
    }
    text.reset();
    if (!deadline) deadline = ended + kMostStillWait;
    if (ended >= *deadline) throwKeepsChanging(current);
    // The last wait is cut short at the deadline, but never below the moment that two reads must lie apart.
    clock.sleepFor(std::max<std::chrono::nanoseconds>(
        std::min<std::chrono::nanoseconds>(wait, *deadline - ended), kStillMoment));
    wait *= 2;
  }
  // What the damage is judged on, for a last look before the file is replaced.
  const std::optional<StillRead> judged = danglingLink ? std::nullopt : last;
  if (text && writtenByNewerVersion(*text)) std::rethrow_exception(firstError);
  text.reset();
  const fs::path previousPath = root_ / "state.previous.json";
  if (!pathExists(previousPath))
    throwDamagedState(firstError, current, "there is no previous save to repair it from");
  const std::string previousName = previousPath.filename().string();
  std::string previousText;
  try {
    previousText = readFile(previousPath, ownFile(kMaxLibraryFileBytes));
  } catch (const std::system_error& error) {
    // Something other than a file in its place holds no save; a file that cannot be read may hold a good one,
    // and what keeps it from being read is for the user to put right.
    if (error.code().value() == EINVAL || error.code().value() == EISDIR)
      throwDamagedState(firstError, current,
                        "its previous save, " + previousName + ", cannot be used either");
    throw WorkspaceFileError(std::string(kCannotReadState) + current.string() +
                                 " is damaged, and Mervane could not read its previous save, " + previousName,
                             error.code(), true);
  }
  AppState previous;
  std::int64_t shortenedTexts = 0;
  try {
    previous = decodeCheckedState(previousText, &shortenedTexts);
  } catch (const MervaneError& error) {
    throwDamagedState(
        firstError, current,
        "its previous save, " + previousName +
            (error.message() == kNewerVersion ? ", cannot be used either" : ", is damaged too"));
  } catch (const JsonDecodeError&) {
    throwDamagedState(firstError, current, "its previous save, " + previousName + ", is damaged too");
  } catch (...) {
    throwDamagedState(firstError, current, "its previous save, " + previousName + ", cannot be used either");
  }
  previousText = std::string();
  bool changed = false;
  namingFileErrors(FileTask::repair, "state.json", root_, [&] {
    // The damaged file gets a second name first (never replacing an existing file), so the workspace is
    // never without "state.json": if the rewrite fails, the next start repairs again.
    const fs::path kept = keepDamagedState(current, root_, danglingLink);
    AtomicFileWriter file(current);
    JsonWriter writer(false, [&file](std::string_view chunk) { file.write(chunk); });
    writer.value(previous);
    writer.finish();
    // Another program may have begun to write the file since it was judged: then it holds no damage to
    // keep, and everything stays as it was.
    if (judged && !stillHolds(current, judged->identity, judged->bytes)) {
      fileSystemCalls().unlink(kept.c_str());
      changed = true;
      return;
    }
    file.commit();
  });
  if (changed) throwKeepsChanging(current);
  return {.state = std::move(previous), .recovered = true, .shortenedTexts = shortenedTexts};
}

MatchCache Vault::loadMatchCache() const {
  try {
    return JSON::decode<MatchCache>(readFile(root_ / "match-cache.json", ownFile(kMaxLibraryFileBytes)));
  } catch (const std::exception&) {
    return MatchCache{};
  }
}

void Vault::saveMatchCache(const MatchCache& cache) const {
  namingFileErrors(FileTask::write, "match-cache.json", root_, [&] {
    // Streamed to the file: the text of a large cache is never held whole.
    AtomicFileWriter file(root_ / "match-cache.json");
    JsonWriter writer(false, [&file](std::string_view chunk) { file.write(chunk); });
    writer.value(cache);
    writer.finish();
    file.commit();
  });
}

std::string Vault::exportM3U8(const Playlist& playlist, const LibraryIndex& index) {
  using M3ULines::oneLine;
  std::string text = "#EXTM3U\n#PLAYLIST:" + oneLine(playlist.displayName()) + "\n";
  for (const Track* song : index.tracks(playlist.id)) {
    const std::string artist = oneLine(song->displayArtist());
    const std::string title = oneLine(song->displayTitle());
    const std::int64_t seconds = std::max<std::int64_t>(song->durationMs / 1000, -1);
    const std::string artistAndTitle = artist + " - " + title;
    text += "#EXTINF:" + std::to_string(seconds) + "," + artistAndTitle + "\n";
    auto refOf = [&](MusicPlatform platform) -> const PlatformTrackRef* {
      const auto found = song->platformRefs.find(platform);
      return found == song->platformRefs.end() ? nullptr : &found->second;
    };
    // An Apple Music id is a bare name; any other text in its place goes the way of a foreign address.
    const auto* spotify = refOf(MusicPlatform::spotify);
    const auto* apple = refOf(MusicPlatform::appleMusic);
    const auto* youtube = refOf(MusicPlatform::youtubeMusic);
    if (spotify != nullptr && spotify->uri) {
      M3ULines::appendLocation(text, *spotify->uri, artistAndTitle);
    } else if (apple != nullptr && isBareName(oneLine(apple->nativeID))) {
      text += oneLine(apple->nativeID) + "\n";
    } else if (apple != nullptr) {
      M3ULines::appendLocation(text, apple->nativeID, artistAndTitle);
    } else if (youtube != nullptr && youtube->uri) {
      M3ULines::appendLocation(text, *youtube->uri, artistAndTitle);
    } else {
      M3ULines::appendLocation(text, "", artistAndTitle);
    }
  }
  return text;
}

}  // namespace mervane
