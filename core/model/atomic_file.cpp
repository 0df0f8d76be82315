#include "core/model/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/model/uuid.h"

namespace mervane {

namespace fs = std::filesystem;

void throwFileError(std::string_view operation, const fs::path& path) {
  const int error = errno;
  throw std::system_error(error, std::generic_category(), std::string(operation) + " " + path.string());
}

namespace {

void writeAll(int descriptor, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      throwFileError("Writing", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(fs::path target) : target_(std::move(target)) {
  temporary_ = target_;
  temporary_ += ".tmp-" + randomUUID().substr(0, 8);
  descriptor_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor_ < 0)
    throwFileError("Creating", temporary_);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    ::unlink(temporary_.c_str());
  }
}

void AtomicFileWriter::write(std::string_view bytes) {
  writeAll(descriptor_, bytes, temporary_);
}

void AtomicFileWriter::commit() {
  if (::fchmod(descriptor_, 0600) != 0)
    throwFileError("Setting the mode of", temporary_);
  if (::fsync(descriptor_) != 0)
    throwFileError("Flushing", temporary_);
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (::close(descriptor) != 0) {
    ::unlink(temporary_.c_str());
    throwFileError("Closing", temporary_);
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    errno = error;
    throwFileError("Replacing", target_);
  }
  syncFolder(target_.parent_path());
}

void writeFileAtomically(const fs::path& path, std::string_view bytes) {
  AtomicFileWriter writer(path);
  writer.write(bytes);
  writer.commit();
}

std::string readFile(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    throwFileError("Reading", path);
  std::string content;
  struct stat info {};
  if (::fstat(descriptor, &info) == 0 && info.st_size > 0)
    content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      const int error = errno;
      ::close(descriptor);
      errno = error;
      throwFileError("Reading", path);
    }
    if (got == 0)
      break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(descriptor);
  return content;
}

void hardLink(const fs::path& existing, const fs::path& newName) {
  if (::link(existing.c_str(), newName.c_str()) != 0)
    throwFileError("Linking", newName);
  syncFolder(newName.parent_path());
}

void createFolders(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return;
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder)
    createFolders(parent);
  if (::mkdir(folder.c_str(), 0700) == 0)
    return;
  const int error = errno;
  // Someone else may have made it in the meantime; anything but a folder under that name is a failure.
  if (error == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return;
  errno = error;
  throwFileError("Creating the folder", folder);
}

void syncFolder(const fs::path& folder) {
  const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0)
    return;
  ::fsync(descriptor);
  ::close(descriptor);
}

}  // namespace mervane
