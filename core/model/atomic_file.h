#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mervane {

// Writes a file so that readers only ever see the old or the new content: the bytes go to a temporary
// file beside the target (created with mode 0600), which commit() flushes to disk, renames over the
// target and makes durable by flushing the folder. Without commit() the temporary file is removed.
// Errors are std::system_error with the operation and path in the message. Not thread-safe.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path target);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void write(std::string_view bytes);
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int descriptor_ = -1;
};

// Writes the bytes to the path atomically (AtomicFileWriter) with mode 0600.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// The whole file. Throws std::system_error.
std::string readFile(const std::filesystem::path& path);

// Makes a second name for an existing file; never replaces an existing file. Throws std::system_error.
void hardLink(const std::filesystem::path& existing, const std::filesystem::path& newName);

// Creates the folder and any missing parents with mode 0700; an existing folder is left as it is. A file
// that is not a folder in the way fails with EEXIST. Throws std::system_error.
void createFolders(const std::filesystem::path& folder);

// Flushes a folder's entries (after a rename or link inside it) to disk; errors are ignored.
void syncFolder(const std::filesystem::path& folder);

// A system error for a failed call on a path, from errno.
[[noreturn]] void throwFileError(std::string_view operation, const std::filesystem::path& path);

}  // namespace mervane
