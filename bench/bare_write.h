#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace mervane::bench {

// The bare write the workspace writes are measured against: the bytes written to a new file and flushed to
// the disk, with nothing else. A failure ends the benchmark.
inline void writeWithFsync(std::string_view text, const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) std::abort();
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
    if (written <= 0) std::abort();
    done += static_cast<std::size_t>(written);
  }
  ::fsync(descriptor);
  ::close(descriptor);
}

// The bare write with the flushes of an atomic workspace write: the bytes to a new file, the file flushed,
// then its folder flushed so that the file's name is on the disk too.
inline void writeWithFolderFsync(std::string_view text, const std::filesystem::path& path) {
  writeWithFsync(text, path);
  const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) std::abort();
  ::fsync(folder);
  ::close(folder);
}

}  // namespace mervane::bench
