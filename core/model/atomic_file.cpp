#include "core/model/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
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

int linkWithoutFollowing(const char* existing, const char* newName) {
  return ::linkat(AT_FDCWD, existing, AT_FDCWD, newName, 0);
}

int renameWithoutReplacing(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int exchangeNames(const char* one, const char* other) {
  return ::renameat2(AT_FDCWD, one, AT_FDCWD, other, RENAME_EXCHANGE);
}

// How many written bytes gather before their writing to the disk is started.
constexpr std::uint64_t kHandedToDiskEvery = 8u << 20;

fs::path temporaryNameFor(const fs::path& target) {
  fs::path temporary = target;
  temporary += std::string(kTemporaryMark) + randomUUID().substr(0, kTemporaryDigits);
  return temporary;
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

void writeAll(int descriptor, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throwFileError("Writing", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Reads the open file to its end in chunks, handing each to `sink`, and closes it. More than `maxBytes`
// fails with EFBIG.
template <class Sink>
void readAll(int descriptor, const fs::path& path, std::uint64_t maxBytes, Sink&& sink) {
  const auto fail = [descriptor, &path](int error) {
    ::close(descriptor);
    errno = error;
    throwFileError("Reading", path);
  };
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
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
      ::close(descriptor);
      throw;
    }
  }
  ::close(descriptor);
}

// A descriptor that is closed when it goes, unless it was handed on.
struct ClosedAtEnd {
  int descriptor = -1;
  ~ClosedAtEnd() {
    if (descriptor >= 0) ::close(descriptor);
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
  const int descriptor = ::open(path.c_str(), flags);
  if (descriptor < 0) throwFileError("Reading", path);
  struct stat info {};
  int error = 0;
  if (::fstat(descriptor, &info) != 0) {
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
    ::close(descriptor);
    errno = error;
    throwFileError("Reading", path);
  }
  return {descriptor, static_cast<std::uint64_t>(info.st_size)};
}

// Sets mode 0600 on the regular file at the path; a symbolic link there is refused, never followed.
void makePrivate(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) throwFileError("Setting the mode of", path);
  struct stat info {};
  int result = ::fstat(descriptor, &info);
  if (result == 0 && !S_ISREG(info.st_mode)) {
    result = -1;
    errno = EINVAL;
  }
  if (result == 0) result = ::fchmod(descriptor, 0600);
  const int error = errno;
  ::close(descriptor);
  errno = error;
  if (result != 0) throwFileError("Setting the mode of", path);
}

// What a swap of two names left under `staged`: kept aside unless both names led to one file already,
// when the second name goes.
std::optional<fs::path> keptAside(const fs::path& staged, const fs::path& newName) {
  struct stat aside {};
  struct stat named {};
  if (::lstat(staged.c_str(), &aside) != 0) return std::nullopt;
  if (::lstat(newName.c_str(), &named) == 0 && named.st_dev == aside.st_dev && named.st_ino == aside.st_ino) {
    ::unlink(staged.c_str());
    return std::nullopt;
  }
  return staged;
}

// Gives a regular file a second name by a hard link. False, with nothing made, when the file system
// cannot link it. With `aside`, a regular file that `newName` replaces is swapped out to a temporary
// name, given there, where the file system can swap names.
bool linkRegularFile(const fs::path& existing, const fs::path& newName, bool replace,
                     std::optional<fs::path>* aside) {
  const fs::path staged = replace ? temporaryNameFor(newName) : newName;
  if (fileSystemCalls().link(existing.c_str(), staged.c_str()) != 0) {
    if (linkingUnsupported(errno)) return false;
    throwFileError("Linking", newName);
  }
  try {
    makePrivate(staged);
  } catch (...) {
    ::unlink(staged.c_str());
    throw;
  }
  if (replace && aside != nullptr) {
    struct stat held {};
    if (::lstat(newName.c_str(), &held) == 0 && S_ISREG(held.st_mode) &&
        fileSystemCalls().exchange(staged.c_str(), newName.c_str()) == 0) {
      syncFolder(newName.parent_path());
      *aside = keptAside(staged, newName);
      return true;
    }
  }
  if (replace) {
    if (::rename(staged.c_str(), newName.c_str()) != 0) {
      const int error = errno;
      ::unlink(staged.c_str());
      errno = error;
      throwFileError("Replacing", newName);
    }
    // When both names already led to the same file, rename() keeps the staged name; it must not stay.
    ::unlink(staged.c_str());
  }
  syncFolder(newName.parent_path());
  return true;
}

// Opens the file at `path` for writing and moves it to the fresh name `temporary`, when it is a regular
// file of this user with no other name; -1, with nothing changed, otherwise (a symbolic link is never
// followed, a device or a pipe never opened).
int takeOver(const fs::path& path, const fs::path& temporary) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_nlink != 1 ||
      seen.st_uid != ::geteuid())
    return -1;
  ClosedAtEnd opened{::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  struct stat info {};
  if (opened.descriptor < 0 || ::fstat(opened.descriptor, &info) != 0 || info.st_dev != seen.st_dev ||
      info.st_ino != seen.st_ino || info.st_nlink != 1)
    return -1;
  const int status = ::fcntl(opened.descriptor, F_GETFL);
  if (status < 0 || ::fcntl(opened.descriptor, F_SETFL, status & ~O_NONBLOCK) != 0) return -1;
  if (fileSystemCalls().renameWithoutReplacing(path.c_str(), temporary.c_str()) != 0) return -1;
  struct stat moved {};
  if (::lstat(temporary.c_str(), &moved) != 0 || moved.st_dev != info.st_dev || moved.st_ino != info.st_ino) {
    // Another file took the name in between: it goes back where it was.
    fileSystemCalls().renameWithoutReplacing(temporary.c_str(), path.c_str());
    return -1;
  }
  return opened.release();
}

// linkOrCopy(); with `aside`, as linkOrCopyKeepingReplaced() keeps the replaced file.
void linkOrCopyInto(const fs::path& existing, const fs::path& newName, bool replace,
                    std::optional<fs::path>* aside) {
  ClosedAtEnd source{openRegularFile(existing, ReadLimits{.followFinalLink = false}).descriptor};
  if (linkRegularFile(existing, newName, replace, aside)) return;
  AtomicFileWriter writer(newName);
  readAll(source.release(), existing, std::numeric_limits<std::uint64_t>::max(),
          [&writer](std::string_view chunk) { writer.write(chunk); });
  if (replace)
    writer.commit();
  else
    writer.commitWithoutReplacing();
}

}  // namespace

std::optional<FileIdentity> fileIdentity(int descriptor) {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return std::nullopt;
  return FileIdentity{.device = static_cast<std::uint64_t>(info.st_dev),
                      .inode = static_cast<std::uint64_t>(info.st_ino),
                      .size = static_cast<std::int64_t>(info.st_size),
                      .modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                    static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

FileSystemCalls& fileSystemCalls() {
  static FileSystemCalls calls{linkWithoutFollowing, renameWithoutReplacing, exchangeNames};
  return calls;
}

AtomicFileWriter::AtomicFileWriter(fs::path target, FilePermissions permissions, const fs::path& reusable)
    : target_(std::move(target)), permissions_(permissions) {
  temporary_ = temporaryNameFor(target_);
  if (!reusable.empty() && permissions_ == FilePermissions::ownerOnly) {
    descriptor_ = takeOver(reusable, temporary_);
    reused_ = descriptor_ >= 0;
    if (reused_) return;
  }
  // The kernel applies the umask (and a folder's default access list) to 0666 as for any new file; the
  // umask is never read, since reading it means setting it for every thread of the process.
  const mode_t mode = permissions_ == FilePermissions::ownerOnly ? 0600 : 0666;
  descriptor_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (descriptor_ < 0) throwFileError("Creating", temporary_);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    ::unlink(temporary_.c_str());
  }
}

void AtomicFileWriter::write(std::string_view bytes) {
  writeAll(descriptor_, bytes, temporary_);
  appended(bytes.size());
}

void AtomicFileWriter::appended(std::uint64_t length) {
  end_ += length;
  if (end_ - handedToDisk_ < kHandedToDiskEvery) return;
  // Only a start: the flush at the commit waits for the bytes and reports what failed.
  ::sync_file_range(descriptor_, static_cast<off_t>(handedToDisk_), static_cast<off_t>(end_ - handedToDisk_),
                    SYNC_FILE_RANGE_WRITE);
  handedToDisk_ = end_;
}

void AtomicFileWriter::cutToWritten() {
  if (!reused_ || cut_) return;
  // Once only: cutting a file marks it as written to again, which would change the identity it gave.
  struct stat info {};
  if (::fstat(descriptor_, &info) != 0) throwFileError("Writing", temporary_);
  if (static_cast<std::uint64_t>(info.st_size) != end_ &&
      ::ftruncate(descriptor_, static_cast<off_t>(end_)) != 0)
    throwFileError("Writing", temporary_);
  cut_ = true;
}

void AtomicFileWriter::copyFrom(int source, std::uint64_t offset, std::uint64_t length,
                                const fs::path& sourcePath) {
  auto from = static_cast<off_t>(offset);
  bool inKernel = true;
  std::vector<char> buffer;
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 30));
    ssize_t copied = -1;
    if (inKernel) {
      copied = ::copy_file_range(source, &from, descriptor_, nullptr, want, 0);
      if (copied < 0 && errno != EINTR) {
        // Not between these files or on this file system: copy through memory instead.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
          throwFileError("Copying from", sourcePath);
        inKernel = false;
        continue;
      }
      if (copied > 0) appended(static_cast<std::uint64_t>(copied));
    } else {
      if (buffer.empty()) buffer.resize(1 << 20);
      copied = ::pread(source, buffer.data(), std::min(want, buffer.size()), from);
      if (copied > 0) {
        write(std::string_view(buffer.data(), static_cast<std::size_t>(copied)));
        from += copied;
      } else if (copied < 0 && errno != EINTR) {
        throwFileError("Reading", sourcePath);
      }
    }
    if (copied < 0) continue;  // interrupted
    if (copied == 0) {
      errno = EIO;
      throwFileError("Reading", sourcePath);
    }
    length -= static_cast<std::uint64_t>(copied);
  }
}

void AtomicFileWriter::writeAt(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(descriptor_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      throwFileError("Writing", temporary_);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  end_ = std::max(end_, offset);
}

std::optional<FileIdentity> AtomicFileWriter::identity() {
  try {
    cutToWritten();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return fileIdentity(descriptor_);
}

int AtomicFileWriter::openForReading() const {
  const int reading = ::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (reading < 0) return -1;
  const std::optional<FileIdentity> opened = fileIdentity(reading);
  const std::optional<FileIdentity> written = fileIdentity(descriptor_);
  if (!opened || !written || opened->device != written->device || opened->inode != written->inode) {
    ::close(reading);
    return -1;
  }
  return reading;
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
  cutToWritten();
  if (permissions_ == FilePermissions::ownerOnly && ::fchmod(descriptor_, 0600) != 0)
    throwFileError("Setting the mode of", temporary_);
  if (::fsync(descriptor_) != 0) throwFileError("Flushing", temporary_);
  const int descriptor = descriptor_;
  descriptor_ = -1;
  auto fail = [this](std::string_view operation, const fs::path& path) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    errno = error;
    throwFileError(operation, path);
  };
  if (::close(descriptor) != 0) fail("Closing", temporary_);
  if (replace) {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail("Replacing", target_);
  } else if (fileSystemCalls().renameWithoutReplacing(temporary_.c_str(), target_.c_str()) != 0) {
    if (!exclusiveRenameUnsupported(errno)) fail("Creating", target_);
    // Without an exclusive rename the name is claimed by creating an empty file under it, which only
    // this writer then replaces.
    const int claim = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0) fail("Creating", target_);
    ::close(claim);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
      const int error = errno;
      ::unlink(target_.c_str());
      errno = error;
      fail("Creating", target_);
    }
  }
  syncFolder(target_.parent_path());
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, FilePermissions permissions) {
  AtomicFileWriter writer(path, permissions);
  writer.write(bytes);
  writer.commit();
}

std::string readFile(const fs::path& path, const ReadLimits& limits) {
  const RegularFile file = openRegularFile(path, limits);
  std::string content;
  try {
    content.reserve(static_cast<std::size_t>(file.size));
  } catch (...) {
    ::close(file.descriptor);
    throw;
  }
  readAll(file.descriptor, path, limits.maxBytes,
          [&content](std::string_view chunk) { content.append(chunk); });
  return content;
}

MappedFile::MappedFile(const fs::path& path, const ReadLimits& limits) {
  const RegularFile file = openRegularFile(path, limits);
  if (file.size > 0) {
    const auto length = static_cast<std::size_t>(file.size);
    void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file.descriptor, 0);
    if (mapping != MAP_FAILED) {
      ::close(file.descriptor);
      mapping_ = mapping;
      mappedLength_ = length;
      bytes_ = std::string_view(static_cast<const char*>(mapping), length);
      return;
    }
  }
  readAll(file.descriptor, path, limits.maxBytes, [this](std::string_view chunk) { read_.append(chunk); });
  bytes_ = read_;
}

MappedFile::~MappedFile() {
  if (mapping_ != nullptr) ::munmap(mapping_, mappedLength_);
}

void linkOrCopy(const fs::path& existing, const fs::path& newName, bool replace) {
  linkOrCopyInto(existing, newName, replace, nullptr);
}

std::optional<fs::path> linkOrCopyKeepingReplaced(const fs::path& existing, const fs::path& newName) {
  std::optional<fs::path> aside;
  linkOrCopyInto(existing, newName, true, &aside);
  return aside;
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
  const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

}  // namespace mervane
