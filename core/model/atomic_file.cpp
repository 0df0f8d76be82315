#include "core/model/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "core/model/uuid.h"

namespace mervane {

namespace fs = std::filesystem;

void throwFileError(std::string_view operation, const fs::path& path) {
  const int error = errno;
  throw std::system_error(error, std::generic_category(), std::string(operation) + " " + path.string());
}

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryDigits = 8;

int openFile(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

int syncRange(int descriptor, off_t offset, off_t length, unsigned flags) {
  return ::sync_file_range(descriptor, offset, length, flags);
}

int linkWithoutFollowing(const char* existing, const char* newName) {
  return ::linkat(AT_FDCWD, existing, AT_FDCWD, newName, 0);
}

int renameWithoutReplacing(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int exchangeNames(const char* one, const char* other) {
  return ::renameat2(AT_FDCWD, one, AT_FDCWD, other, RENAME_EXCHANGE);
}

FileSystemCalls& calls() {
  return fileSystemCalls();
}

// How many written bytes gather before their writing to the disk is started.
constexpr std::uint64_t kHandedToDiskEvery = 8u << 20;
// How much of a file a copy through memory holds at a time.
constexpr std::size_t kCopyBufferBytes = 1u << 20;

// The longest name a file may have on the usual file systems, in bytes.
constexpr std::size_t kMostNameBytes = 255;

// "<target>.tmp-" and eight digits. Of a name too long to take the mark within kMostNameBytes, only its
// start is kept (ending between two UTF-8 characters), so that any name the target may have can be written.
fs::path temporaryNameFor(const fs::path& target) {
  const std::string mark = std::string(kTemporaryMark) + randomUUID().substr(0, kTemporaryDigits);
  std::string name = target.filename().string();
  if (name.size() + mark.size() > kMostNameBytes) {
    std::size_t kept = kMostNameBytes - mark.size();
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80)
      --kept;
    name.resize(kept);
  }
  return target.parent_path() / (name + mark);
}

// What link() answers on a file system that cannot give this file another name (FAT and exFAT, many
// network and FUSE mounts, a file at its link limit): a copy can stand in for the link there.
bool linkingUnsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EXDEV || error == ENOSYS ||
         error == EMLINK;
}

bool exclusiveRenameUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// Removes a name, keeping errno: for clean-up on a path that is failing anyway.
void removeName(const fs::path& path) {
  const int error = errno;
  calls().unlink(path.c_str());
  errno = error;
}

// Reads the open file to its end in chunks, handing each to `sink`, and closes it. More than `maxBytes`
// fails with EFBIG.
template <class Sink>
void readAll(int descriptor, const fs::path& path, std::uint64_t maxBytes, Sink&& sink) {
  const auto fail = [descriptor, &path](int error) {
    calls().close(descriptor);
    errno = error;
    throwFileError("Reading", path);
  };
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = calls().read(descriptor, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    if (total > maxBytes) fail(EFBIG);
    try {
      sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    } catch (...) {
      calls().close(descriptor);
      throw;
    }
  }
  calls().close(descriptor);
}

// A descriptor that is closed when it goes, unless it was handed on.
struct ClosedAtEnd {
  int descriptor = -1;
  ~ClosedAtEnd() {
    if (descriptor >= 0) calls().close(descriptor);
  }
  int release() { return std::exchange(descriptor, -1); }
};

struct RegularFile {
  int descriptor = -1;
  std::uint64_t size = 0;
};

// Opens the path for reading as readFile reads it: without waiting (a named pipe without a writer would
// block the open, and the bytes of a pipe or a device may never end), then accepting only a regular file
// within the limits, as the open descriptor shows it. Throws std::system_error, with nothing left open.
RegularFile openRegularFile(const fs::path& path, const ReadLimits& limits) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!limits.followFinalLink) flags |= O_NOFOLLOW;
  const int descriptor = calls().open(path.c_str(), flags, 0);
  if (descriptor < 0) throwFileError("Reading", path);
  struct stat info {};
  int error = 0;
  if (calls().fstat(descriptor, &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  } else if (static_cast<std::uint64_t>(info.st_size) > limits.maxBytes) {
    error = EFBIG;
  } else {
    // Reading a regular file never waits anyway; the flag goes so that no file system answers a read
    // with EAGAIN instead.
    const int status = ::fcntl(descriptor, F_GETFL);
    if (status < 0 || ::fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    calls().close(descriptor);
    errno = error;
    throwFileError("Reading", path);
  }
  return {descriptor, static_cast<std::uint64_t>(info.st_size)};
}

// Sets mode 0600 on the regular file at the path; a symbolic link there is refused, never followed.
void makePrivate(const fs::path& path) {
  const int descriptor = calls().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (descriptor < 0) throwFileError("Setting the mode of", path);
  struct stat info {};
  int result = calls().fstat(descriptor, &info);
  if (result == 0 && !S_ISREG(info.st_mode)) {
    result = -1;
    errno = EINVAL;
  }
  if (result == 0) result = calls().fchmod(descriptor, 0600);
  const int error = errno;
  calls().close(descriptor);
  errno = error;
  if (result != 0) throwFileError("Setting the mode of", path);
}

// Opens the file at `path` for writing and moves it to the fresh name `temporary`, when it is a regular
// file of this user with no other name; -1, with nothing changed, otherwise (a symbolic link is never
// followed, a device or a pipe never opened).
int takeOver(const fs::path& path, const fs::path& temporary) {
  struct stat seen {};
  if (calls().lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_nlink != 1 ||
      seen.st_uid != ::geteuid())
    return -1;
  ClosedAtEnd opened{
      calls().open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0)};
  struct stat info {};
  if (opened.descriptor < 0 || calls().fstat(opened.descriptor, &info) != 0 || info.st_dev != seen.st_dev ||
      info.st_ino != seen.st_ino || info.st_nlink != 1)
    return -1;
  const int status = ::fcntl(opened.descriptor, F_GETFL);
  if (status < 0 || ::fcntl(opened.descriptor, F_SETFL, status & ~O_NONBLOCK) != 0) return -1;
  if (calls().renameWithoutReplacing(path.c_str(), temporary.c_str()) != 0) return -1;
  struct stat moved {};
  if (calls().lstat(temporary.c_str(), &moved) != 0 || moved.st_dev != info.st_dev ||
      moved.st_ino != info.st_ino) {
    // Another file took the name in between: it goes back where it was.
    calls().renameWithoutReplacing(temporary.c_str(), path.c_str());
    return -1;
  }
  return opened.release();
}

// A regular file of this user with one name: what a later write may take over.
bool reusableFile(const fs::path& path) {
  struct stat info {};
  return calls().lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
         info.st_uid == ::geteuid();
}

std::optional<FileIdentity> identityOf(const struct stat& info) {
  return FileIdentity{.device = static_cast<std::uint64_t>(info.st_dev),
                      .inode = static_cast<std::uint64_t>(info.st_ino),
                      .size = static_cast<std::int64_t>(info.st_size),
                      .modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                    static_cast<std::int64_t>(info.st_mtim.tv_nsec),
                      .changedNs = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 +
                                   static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

// Where the replaced copy went when a new one was put under the name `previous`, and how to take that
// back. Taking it back puts the replaced copy (or no file, when there was none) under the name again.
class PlacedCopy {
 public:
  // Puts the file at `staged` under the name `previous`; false, with both as they were (and `staged`
  // removed), when it cannot. A folder under that name is left alone.
  bool place(const fs::path& staged, const fs::path& previous) {
    previous_ = previous;
    struct stat held {};
    if (calls().lstat(previous.c_str(), &held) != 0) {
      if (errno != ENOENT || calls().rename(staged.c_str(), previous.c_str()) != 0) return dropped(staged);
      how_ = How::none;
      return true;
    }
    if (S_ISDIR(held.st_mode)) return dropped(staged);
    if (S_ISREG(held.st_mode) && calls().exchange(staged.c_str(), previous.c_str()) == 0) {
      how_ = How::exchanged;
      aside_ = staged;
      return true;
    }
    // Where names cannot be swapped (or what is there is no regular file), the replaced one moves aside
    // first, so that it can come back.
    const fs::path aside = temporaryNameFor(previous);
    if (calls().rename(previous.c_str(), aside.c_str()) != 0) return dropped(staged);
    if (calls().rename(staged.c_str(), previous.c_str()) != 0) {
      calls().rename(aside.c_str(), previous.c_str());
      return dropped(staged);
    }
    how_ = How::movedAside;
    aside_ = aside;
    return true;
  }

  // Whether a copy was placed, and the replaced one is under a temporary name (or there was none).
  bool placed() const { return how_ != How::notPlaced; }

  // Puts the replaced copy back, the placed one gone.
  void takeBack() {
    switch (how_) {
      case How::notPlaced:
        return;
      case How::none:
        calls().unlink(previous_.c_str());
        break;
      case How::exchanged:
        if (calls().exchange(aside_.c_str(), previous_.c_str()) == 0) calls().unlink(aside_.c_str());
        break;
      case How::movedAside:
        calls().rename(aside_.c_str(), previous_.c_str());
        break;
    }
    how_ = How::notPlaced;
  }

  // The placed copy was moved away by the caller: only the replaced one is to be put back.
  void takeBackAfterTheCopyMoved() {
    if (how_ == How::exchanged || how_ == How::movedAside) calls().rename(aside_.c_str(), previous_.c_str());
    how_ = How::notPlaced;
  }

  // Once the placing stands: the replaced copy, when a later write may reuse it; else it goes.
  std::optional<fs::path> keepReplaced() {
    if (how_ != How::exchanged && how_ != How::movedAside) return std::nullopt;
    how_ = How::none;
    if (reusableFile(aside_)) return aside_;
    calls().unlink(aside_.c_str());
    return std::nullopt;
  }

 private:
  enum class How { notPlaced, none, exchanged, movedAside };

  static bool dropped(const fs::path& staged) {
    removeName(staged);
    return false;
  }

  How how_ = How::notPlaced;
  fs::path previous_;
  fs::path aside_;
};

}  // namespace

std::optional<FileIdentity> fileIdentity(int descriptor) {
  struct stat info {};
  if (calls().fstat(descriptor, &info) != 0) return std::nullopt;
  return identityOf(info);
}

std::optional<FileIdentity> fileIdentityAt(const fs::path& path) {
  struct stat info {};
  if (calls().stat(path.c_str(), &info) != 0) return std::nullopt;
  return identityOf(info);
}

FileSystemCalls& fileSystemCalls() {
  static FileSystemCalls table{.open = openFile,
                               .close = ::close,
                               .read = ::read,
                               .pread = ::pread,
                               .pwrite = ::pwrite,
                               .fstat = ::fstat,
                               .stat = ::stat,
                               .lstat = ::lstat,
                               .ftruncate = ::ftruncate,
                               .fchmod = ::fchmod,
                               .fsync = ::fsync,
                               .syncFileRange = syncRange,
                               .rename = ::rename,
                               .unlink = ::unlink,
                               .link = linkWithoutFollowing,
                               .renameWithoutReplacing = renameWithoutReplacing,
                               .exchange = exchangeNames};
  return table;
}

AtomicFileWriter::AtomicFileWriter(fs::path target, FilePermissions permissions, const fs::path& reusable)
    : target_(std::move(target)), permissions_(permissions) {
  temporary_ = temporaryNameFor(target_);
  if (!reusable.empty() && permissions_ == FilePermissions::ownerOnly) {
    descriptor_ = takeOver(reusable, temporary_);
    reused_ = descriptor_ >= 0;
    temporaryExists_ = reused_;
    if (reused_) return;
  }
  // The kernel applies the umask (and a folder's default access list) to 0666 as for any new file; the
  // umask is never read, since reading it means setting it for every thread of the process.
  const mode_t mode = permissions_ == FilePermissions::ownerOnly ? 0600 : 0666;
  descriptor_ = calls().open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (descriptor_ < 0) throwFileError("Writing", target_);
  temporaryExists_ = true;
}

AtomicFileWriter::~AtomicFileWriter() {
  if (descriptor_ >= 0) calls().close(descriptor_);
  if (temporaryExists_) calls().unlink(temporary_.c_str());
}

void AtomicFileWriter::fail(std::string_view operation, const fs::path& path) {
  const int error = errno;
  if (descriptor_ >= 0) calls().close(std::exchange(descriptor_, -1));
  if (std::exchange(temporaryExists_, false)) calls().unlink(temporary_.c_str());
  errno = error;
  throwFileError(operation, path);
}

void AtomicFileWriter::writeWhole(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        calls().pwrite(descriptor_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      throwFileError("Writing", target_);
    }
    if (written == 0) {
      errno = EIO;
      throwFileError("Writing", target_);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
}

void AtomicFileWriter::write(std::string_view bytes) {
  writeWhole(end_, bytes);
  appended(bytes.size());
}

void AtomicFileWriter::appended(std::uint64_t length) {
  end_ += length;
  if (end_ - handedToDisk_ < kHandedToDiskEvery) return;
  // Only a start: the flush at the commit waits for the bytes and reports what failed.
  calls().syncFileRange(descriptor_, static_cast<off_t>(handedToDisk_),
                        static_cast<off_t>(end_ - handedToDisk_), SYNC_FILE_RANGE_WRITE);
  handedToDisk_ = end_;
}

bool AtomicFileWriter::copyFrom(int source, std::uint64_t offset, std::uint64_t length,
                                ContentHasher& hasher) {
  if (copyBuffer_.empty()) copyBuffer_.resize(kCopyBufferBytes);
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, copyBuffer_.size()));
    const ssize_t got = calls().pread(source, copyBuffer_.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    const std::string_view piece(copyBuffer_.data(), static_cast<std::size_t>(got));
    hasher.update(piece);
    write(piece);
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
  return true;
}

void AtomicFileWriter::cutBackTo(std::uint64_t end) {
  // What lies beyond is written over by what follows, or cut away when the file is flushed.
  end_ = std::min(end_, end);
  handedToDisk_ = std::min(handedToDisk_, end_);
}

void AtomicFileWriter::writeAt(std::uint64_t offset, std::string_view bytes) {
  writeWhole(offset, bytes);
  end_ = std::max(end_, offset + bytes.size());
}

int AtomicFileWriter::openForReading() const {
  const int reading = calls().open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (reading < 0) return -1;
  const std::optional<FileIdentity> opened = fileIdentity(reading);
  const std::optional<FileIdentity> written = fileIdentity(descriptor_);
  if (!opened || !written || opened->device != written->device || opened->inode != written->inode) {
    calls().close(reading);
    return -1;
  }
  return reading;
}

void AtomicFileWriter::flush() {
  struct stat info {};
  if (calls().fstat(descriptor_, &info) != 0) fail("Writing", target_);
  // A reused file, or one written past its end before a cut back, holds more than was written.
  if (static_cast<std::uint64_t>(info.st_size) != end_ &&
      calls().ftruncate(descriptor_, static_cast<off_t>(end_)) != 0)
    fail("Writing", target_);
  if (permissions_ == FilePermissions::ownerOnly && calls().fchmod(descriptor_, 0600) != 0)
    fail("Setting the mode of", target_);
  if (calls().fsync(descriptor_) != 0) fail("Flushing", target_);
  device_ = static_cast<std::uint64_t>(info.st_dev);
  inode_ = static_cast<std::uint64_t>(info.st_ino);
  if (calls().close(std::exchange(descriptor_, -1)) != 0) fail("Closing", target_);
}

void AtomicFileWriter::rememberCommitted() {
  struct stat info {};
  if (calls().lstat(target_.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_dev) == device_ &&
      static_cast<std::uint64_t>(info.st_ino) == inode_)
    committedIdentity_ = identityOf(info);
}

void AtomicFileWriter::commit() {
  finish(true);
}

void AtomicFileWriter::commitAs(fs::path target) {
  target_ = std::move(target);
  finish(true);
}

void AtomicFileWriter::commitWithoutReplacing() {
  finish(false);
}

void AtomicFileWriter::finish(bool replace) {
  flush();
  if (replace) {
    if (calls().rename(temporary_.c_str(), target_.c_str()) != 0) fail("Replacing", target_);
    temporaryExists_ = false;
  } else if (calls().renameWithoutReplacing(temporary_.c_str(), target_.c_str()) != 0) {
    if (!exclusiveRenameUnsupported(errno)) fail("Creating", target_);
    // Without an exclusive rename the name is claimed by creating an empty file under it, which only
    // this writer then replaces.
    const int claim =
        calls().open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0) fail("Creating", target_);
    calls().close(claim);
    if (calls().rename(temporary_.c_str(), target_.c_str()) != 0) {
      removeName(target_);
      fail("Creating", target_);
    }
  }
  temporaryExists_ = false;
  syncFolder(target_.parent_path());
  rememberCommitted();
}

std::optional<fs::path> AtomicFileWriter::commitKeepingPrevious(const fs::path& previous,
                                                                std::uint64_t maxCopiedBytes) {
  flush();
  struct stat held {};
  const bool targetExisted = calls().lstat(target_.c_str(), &held) == 0;

  // The copy of what the target holds: a second name of the same file, or a copy of its bytes.
  std::optional<fs::path> staged;
  bool stagedIsTheFile = false;
  bool copy = targetExisted && (S_ISREG(held.st_mode) || S_ISLNK(held.st_mode));
  if (copy && S_ISREG(held.st_mode)) {
    const fs::path linked = temporaryNameFor(previous);
    if (calls().link(target_.c_str(), linked.c_str()) == 0) {
      copy = false;
      try {
        makePrivate(linked);
        staged = linked;
        stagedIsTheFile = true;
      } catch (const std::system_error&) {
        calls().unlink(linked.c_str());
      }
    } else {
      copy = linkingUnsupported(errno);
    }
  }
  if (copy) {
    try {
      AtomicFileWriter copied(previous);
      readAll(openRegularFile(target_, ReadLimits{.maxBytes = maxCopiedBytes}).descriptor, target_,
              maxCopiedBytes, [&copied](std::string_view chunk) { copied.write(chunk); });
      copied.flush();
      copied.temporaryExists_ = false;
      staged = copied.temporary_;
    } catch (const std::exception&) {
      // No copy this time: the previous one stays.
    }
  }
  PlacedCopy placed;
  if (staged) placed.place(*staged, previous);

  // The target itself under a second name, to put back should the folder's flush fail after the rename;
  // where the previous copy is that very file, it serves.
  std::optional<fs::path> kept;
  if (targetExisted && !(stagedIsTheFile && placed.placed())) {
    const fs::path name = temporaryNameFor(target_);
    if (calls().link(target_.c_str(), name.c_str()) == 0) kept = name;
  }
  const auto dropKept = [&kept] {
    if (kept) removeName(*kept);
  };

  if (calls().rename(temporary_.c_str(), target_.c_str()) != 0) {
    placed.takeBack();
    dropKept();
    fail("Replacing", target_);
  }
  temporaryExists_ = false;
  try {
    syncFolder(target_.parent_path());
  } catch (const std::system_error&) {
    // The rename may not survive a power loss: the save fails, and what the names held comes back.
    const int error = errno;
    if (kept) {
      calls().rename(kept->c_str(), target_.c_str());
      placed.takeBack();
    } else if (placed.placed()) {
      // The previous copy holds the target's bytes (or is the target's file).
      calls().rename(previous.c_str(), target_.c_str());
      placed.takeBackAfterTheCopyMoved();
    } else if (!targetExisted) {
      calls().unlink(target_.c_str());
    }
    try {
      syncFolder(target_.parent_path());
    } catch (const std::system_error&) {
      // Reported below already.
    }
    errno = error;
    throwFileError("Flushing the folder", target_.parent_path());
  }
  dropKept();
  rememberCommitted();
  return placed.keepReplaced();
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, FilePermissions permissions) {
  AtomicFileWriter writer(path, permissions);
  writer.write(bytes);
  writer.commit();
}

std::string readFile(const fs::path& path, const ReadLimits& limits) {
  const RegularFile file = openRegularFile(path, limits);
  ClosedAtEnd open{file.descriptor};
  const auto fail = [&path](int error) {
    errno = error;
    throwFileError("Reading", path);
  };
  // Room for the size the file had when it was opened. Another program may cut it short or add to it
  // meanwhile: the read ends where the file ends, and room grows for what was added, up to the limit.
  std::string content(static_cast<std::size_t>(file.size), '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (filled >= limits.maxBytes) {
        // The limit is reached: one byte more is a file larger than it.
        char probe = 0;
        ssize_t got = 0;
        do {
          got = calls().read(open.descriptor, &probe, 1);
        } while (got < 0 && errno == EINTR);
        if (got < 0) fail(errno);
        if (got > 0) fail(EFBIG);
        break;
      }
      const std::uint64_t grown = std::min<std::uint64_t>(
          limits.maxBytes, std::max<std::uint64_t>(filled + (1u << 16), std::uint64_t{filled} * 2));
      content.resize(static_cast<std::size_t>(grown));
    }
    const ssize_t got = calls().read(open.descriptor, content.data() + filled, content.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return content;
}

void readFileInPieces(const fs::path& path, const ReadLimits& limits,
                      const std::function<void(std::string_view)>& sink) {
  readAll(openRegularFile(path, limits).descriptor, path, limits.maxBytes, sink);
}

void linkOrCopy(const fs::path& existing, const fs::path& newName, bool replace,
                std::uint64_t maxLinkedBytes) {
  struct stat info {};
  if (calls().lstat(existing.c_str(), &info) != 0) throwFileError("Reading", existing);
  const bool link = S_ISLNK(info.st_mode);
  // What a link leads to is copied, never given a name here: its mode and its other names stay its own.
  ClosedAtEnd source{
      openRegularFile(
          existing, ReadLimits{.maxBytes = link ? maxLinkedBytes : std::numeric_limits<std::uint64_t>::max(),
                               .followFinalLink = link})
          .descriptor};
  if (!link) {
    const fs::path staged = replace ? temporaryNameFor(newName) : newName;
    if (calls().link(existing.c_str(), staged.c_str()) == 0) {
      try {
        makePrivate(staged);
      } catch (...) {
        calls().unlink(staged.c_str());
        throw;
      }
      if (replace && calls().rename(staged.c_str(), newName.c_str()) != 0) {
        removeName(staged);
        throwFileError("Replacing", newName);
      }
      // When both names already led to the same file, rename() keeps the staged name; it must not stay.
      if (replace) calls().unlink(staged.c_str());
      syncFolder(newName.parent_path());
      return;
    }
    if (!linkingUnsupported(errno)) throwFileError("Linking", newName);
  }
  AtomicFileWriter writer(newName);
  readAll(source.release(), existing, link ? maxLinkedBytes : std::numeric_limits<std::uint64_t>::max(),
          [&writer](std::string_view chunk) { writer.write(chunk); });
  if (replace)
    writer.commit();
  else
    writer.commitWithoutReplacing();
}

bool isTemporaryFileName(std::string_view name) {
  const std::size_t suffix = kTemporaryMark.size() + kTemporaryDigits;
  if (name.size() <= suffix || name.substr(name.size() - suffix, kTemporaryMark.size()) != kTemporaryMark)
    return false;
  for (const char c : name.substr(name.size() - kTemporaryDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

void removeTemporaryFiles(const fs::path& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (isTemporaryFileName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : names) {
    const fs::path path = folder / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
  }
}

void createFolders(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) createFolders(parent);
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  const int error = errno;
  // Someone else may have made it in the meantime; anything but a folder under that name is a failure.
  if (error == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  errno = error;
  throwFileError("Creating the folder", folder);
}

void syncFolder(const fs::path& folder) {
  const fs::path opened = folder.empty() ? fs::path(".") : folder;
  const int descriptor = calls().open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (descriptor < 0) throwFileError("Flushing the folder", opened);
  if (calls().fsync(descriptor) != 0) {
    const int error = errno;
    calls().close(descriptor);
    errno = error;
    throwFileError("Flushing the folder", opened);
  }
  calls().close(descriptor);
}

}  // namespace mervane
