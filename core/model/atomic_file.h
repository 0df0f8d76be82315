#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/content_digest.h"

namespace mervane {

// Who may read a written file: only its owner (mode 0600, the workspace's own files), or whoever the
// user's umask lets read a new file (mode 0666 less the umask, as for any file a user saves).
enum class FilePermissions { ownerOnly, userDefault };

// What tells one version of a file from another without reading it: the file itself (device and inode),
// its size, the time it was last written and the time its inode last changed. A file replaced by a
// rename, or written to, gets another; so does one whose write time was set back, since setting it
// changes the inode, and no program can set that time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the open file; nothing when it cannot be read.
std::optional<FileIdentity> fileIdentity(int descriptor);
// The identity of the file at the path, as a read through the path would find it (a symbolic link is
// followed); nothing when there is nothing there or it cannot be looked at. The file is not opened.
std::optional<FileIdentity> fileIdentityAt(const std::filesystem::path& path);

// Writes a file so that readers only ever see the old or the new content: the bytes go to a temporary
// file beside the target (created with the file's final permissions, named "<target>.tmp-" and eight
// hexadecimal digits, the target's name cut short where that would pass 255 bytes), which commit() flushes
// to disk, renames over the target and makes durable by flushing the folder; commitWithoutReplacing() does
// the same but fails with EEXIST when the target exists. Without a commit the temporary file is removed.
// Errors are std::system_error with the operation, the target's path and the reason in the message; a commit
// that fails before its rename leaves the target as it was. Not thread-safe.
//
// The bytes are handed to the disk as they come, several megabytes at a time, so that the flush at the
// commit has little left to wait for.
//
// `reusable` may name a file beside the target that the write makes redundant (an older copy that is
// replaced afterwards anyway): when it is a regular file of this user with no other name and the
// permissions are owner-only, it becomes the temporary file and the bytes are written over its own,
// which spares the file system freeing its blocks and allocating new ones; its old content is gone from
// then on, committed or not. Anything else there is left alone and a new file is made.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path target,
                            FilePermissions permissions = FilePermissions::ownerOnly,
                            const std::filesystem::path& reusable = {});
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void write(std::string_view bytes);
  // Appends `length` bytes of the open file `source` from `offset` on, handing each to `hasher` as it
  // passes, so that the caller can check them. False when the source cannot be read or ends before them:
  // some of them may have been written, and cutBackTo() takes them back. A failed write throws.
  bool copyFrom(int source, std::uint64_t offset, std::uint64_t length, ContentHasher& hasher);
  // The bytes written so far, from the start of the file.
  std::uint64_t size() const { return end_; }
  // Takes back what was written after the first `end` bytes (a size() the file had before).
  void cutBackTo(std::uint64_t end);
  // Overwrites bytes already written, from `offset` on (a placeholder whose value became known later).
  void writeAt(std::uint64_t offset, std::string_view bytes);
  // The file being written, opened anew for reading (its own descriptor, which the caller closes); -1
  // when it cannot be.
  int openForReading() const;
  // Whether the bytes went over a reused file.
  bool reused() const { return reused_; }
  void commit();
  // Commits under another name in the same folder (the temporary file keeps the name it was given).
  void commitAs(std::filesystem::path target);
  void commitWithoutReplacing();
  // commit(), keeping what the target held as `previous` (in the same folder) with mode 0600: the same
  // file under a second name where the file system has hard links, else a copy of its bytes; the bytes
  // a symbolic link in the target's place leads to, copied, when it leads to a regular file of at most
  // `maxCopiedBytes`. Anything else in the target's place (a named pipe, a device, a link to one of
  // them) is never read and leaves `previous` as it was. The copy is made once the new file is on the
  // disk and put in place just before the rename; a failure to make or place it leaves `previous` as it
  // was and the commit goes on. A commit that fails, also when flushing the folder after the rename,
  // leaves the target and `previous` as they were.
  // What `previous` held before is not removed but moved to a temporary name beside it, given back, when
  // it is a regular file of this user with no other name (for a later write to reuse); else it goes.
  std::optional<std::filesystem::path> commitKeepingPrevious(const std::filesystem::path& previous,
                                                             std::uint64_t maxCopiedBytes);
  // The identity the file has under its name once committed; nothing before, or when it cannot be read.
  const std::optional<FileIdentity>& committedIdentity() const { return committedIdentity_; }

 private:
  // Cuts a reused file to the bytes written, sets the mode, flushes and closes the file; on failure
  // removes it and throws.
  void flush();
  void finish(bool replace);
  // Writes all the bytes at the offset, through interruptions and short writes.
  void writeWhole(std::uint64_t offset, std::string_view bytes);
  void appended(std::uint64_t length);
  void rememberCommitted();
  [[noreturn]] void fail(std::string_view operation, const std::filesystem::path& path);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  FilePermissions permissions_;
  int descriptor_ = -1;
  bool reused_ = false;
  bool temporaryExists_ = false;    // the temporary file is there and this writer's to remove
  std::uint64_t end_ = 0;           // the bytes written, from the start of the file
  std::uint64_t handedToDisk_ = 0;  // the bytes whose writing to the disk was started
  std::uint64_t device_ = 0;        // the file's, once flushed
  std::uint64_t inode_ = 0;
  std::vector<char> copyBuffer_;
  std::optional<FileIdentity> committedIdentity_;
};

// Writes the bytes to the path atomically (AtomicFileWriter), by default with mode 0600.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         FilePermissions permissions = FilePermissions::ownerOnly);

// Limits on what a read accepts. Whatever the limits, only a regular file is read: the file is opened
// without waiting and checked on the open descriptor, so a named pipe or a device in its place fails with
// EINVAL (a folder with EISDIR) before a byte is read, and never blocks the caller.
struct ReadLimits {
  // A larger file fails with EFBIG before a byte is read; one that grows past it while it is read fails
  // the same way.
  std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max();
  // When false, a symbolic link as the path's last component fails with ELOOP instead of being followed;
  // links in the folders above it are still followed.
  bool followFinalLink = true;
};

// The whole file, read into memory (never mapped: a file that another program cuts short while it is read
// gives the bytes it still had, never a fault). The bytes go straight into the text, with no copy between.
// Throws std::system_error.
std::string readFile(const std::filesystem::path& path, const ReadLimits& limits = {});
// The whole file handed to `sink` in pieces as it is read, with the checks of readFile, so that it is
// never held whole. Throws std::system_error, or what the sink throws.
void readFileInPieces(const std::filesystem::path& path, const ReadLimits& limits,
                      const std::function<void(std::string_view)>& sink);

// Gives the regular file at `existing` the further name `newName`, which ends with mode 0600: a hard link
// where the file system can make one, else a copy of the bytes written like AtomicFileWriter. A symbolic
// link at `existing` that leads to a regular file of at most `maxLinkedBytes` gives a copy of that file's
// bytes (the link and what it leads to stay as they are). With `replace` a file already called `newName`
// is replaced atomically; without it nothing is ever replaced (EEXIST). Anything else at `existing` is
// refused as readFile refuses it, before anything is made: a named pipe or a device with EINVAL, also
// behind a link. Throws std::system_error.
void linkOrCopy(const std::filesystem::path& existing, const std::filesystem::path& newName, bool replace,
                std::uint64_t maxLinkedBytes = std::numeric_limits<std::uint64_t>::max());

// True for a name that AtomicFileWriter gives its temporary files.
bool isTemporaryFileName(std::string_view name);

// Removes the regular files directly in the folder whose names are AtomicFileWriter's temporary names:
// what writes that were interrupted left behind. Only for a caller that knows no write into the folder is
// under way. Errors are ignored.
void removeTemporaryFiles(const std::filesystem::path& folder);

// Creates the folder and any missing parents with mode 0700; an existing folder is left as it is. A file
// that is not a folder in the way fails with EEXIST. Throws std::system_error.
void createFolders(const std::filesystem::path& folder);

// Flushes a folder's entries (after a rename or link inside it) to disk. Throws std::system_error.
void syncFolder(const std::filesystem::path& folder);

// A system error for a failed call on a path, from errno.
[[noreturn]] void throwFileError(std::string_view operation, const std::filesystem::path& path);

// The file system calls of the workspace's reads and writes, with the signatures and errno results of the
// system calls they stand for: open(2), close(2), read(2), pread(2), pwrite(2), fstat(2), stat(2), lstat(2),
// ftruncate(2), fchmod(2), fsync(2), sync_file_range(2), rename(2), unlink(2), linkat(AT_FDCWD, existing,
// AT_FDCWD, newName, 0), and renameat2(2) with RENAME_NOREPLACE and with RENAME_EXCHANGE. Tests replace them
// to act as a file system that lacks some of them, or to make one fail; nothing else changes them.
struct FileSystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int descriptor);
  ssize_t (*read)(int descriptor, void* buffer, std::size_t length);
  ssize_t (*pread)(int descriptor, void* buffer, std::size_t length, off_t offset);
  ssize_t (*pwrite)(int descriptor, const void* bytes, std::size_t length, off_t offset);
  int (*fstat)(int descriptor, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  int (*ftruncate)(int descriptor, off_t length);
  int (*fchmod)(int descriptor, mode_t mode);
  int (*fsync)(int descriptor);
  int (*syncFileRange)(int descriptor, off_t offset, off_t length, unsigned flags);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*link)(const char* existing, const char* newName);
  int (*renameWithoutReplacing)(const char* from, const char* to);
  int (*exchange)(const char* one, const char* other);
};
FileSystemCalls& fileSystemCalls();

}  // namespace mervane
