#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/atomic_file.h"
#include "core/model/music_library.h"
#include "core/model/platform_snapshot.h"
#include "core/model/vault.h"
#include "tests/support/sample_records.h"
#include "tests/support/temporary_folder.h"

// Helpers shared by the vault's tests: a workspace in a fresh temporary folder, a way to make writes fail,
// and small records.

namespace mervane::test {

// A fresh temporary folder, removed with everything in it at the end of the test. The workspace root is a
// folder inside it that does not exist yet.
class VaultTestBase : public ::testing::Test {
 protected:
  TemporaryFolder temporary_{"mervane-vault"};
  std::filesystem::path folder_ = temporary_.path();
  std::filesystem::path root_ = folder_ / "Workspace";
};

// The names of a folder's entries, sorted.
inline std::vector<std::string> entryNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Name to content of every regular file directly in the folder.
inline std::map<std::string, std::string> fileContents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename()] = readFile(entry.path());
  }
  return files;
}

inline unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

inline ino_t inodeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// The message of the exception of type E that the action throws; fails the test when it throws nothing.
template <class E, class F>
std::string messageOf(F&& action) {
  try {
    action();
  } catch (const E& error) {
    return error.what();
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

// While it lives, no file of this process can grow beyond `bytes`: a write past the limit fails with
// EFBIG. Tests run as root, where file modes do not stop writes; this does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

// The kinds of file system the workspace may live on, as far as the vault's writes can tell them apart.
enum class FileSystemKind {
  withHardLinks,
  withoutHardLinks,                    // FAT, exFAT and many network or FUSE mounts
  withoutHardLinksOrExclusiveRenames,  // and renames that refuse to replace are not supported either
};
constexpr FileSystemKind kAllFileSystemKinds[] = {FileSystemKind::withHardLinks,
                                                  FileSystemKind::withoutHardLinks,
                                                  FileSystemKind::withoutHardLinksOrExclusiveRenames};

inline const char* describe(FileSystemKind kind) {
  switch (kind) {
    case FileSystemKind::withHardLinks:
      return "with hard links";
    case FileSystemKind::withoutHardLinks:
      return "without hard links";
    case FileSystemKind::withoutHardLinksOrExclusiveRenames:
      return "without hard links or exclusive renames";
  }
  return "";
}

// While it lives, the calls that such a file system lacks fail as they do there: link() with EPERM,
// renameat2(RENAME_NOREPLACE) with EINVAL.
class ActingFileSystem {
 public:
  explicit ActingFileSystem(FileSystemKind kind) : saved_(fileSystemCalls()) {
    if (kind != FileSystemKind::withHardLinks) {
      fileSystemCalls().link = [](const char*, const char*) {
        errno = EPERM;
        return -1;
      };
    }
    if (kind == FileSystemKind::withoutHardLinksOrExclusiveRenames) {
      fileSystemCalls().renameWithoutReplacing = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
      };
    }
  }
  ~ActingFileSystem() { fileSystemCalls() = saved_; }
  ActingFileSystem(const ActingFileSystem&) = delete;
  ActingFileSystem& operator=(const ActingFileSystem&) = delete;

 private:
  FileSystemCalls saved_;
};

inline bool isSymbolicLink(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

inline Track song(std::string id) {
  return Track{.id = id,
               .title = "Title " + id,
               .artist = "Artist",
               .album = "Album",
               .durationMs = 200000,
               .inLibrary = true};
}

inline Playlist playlist(std::string id, std::vector<std::string> trackIDs) {
  return Playlist{.id = std::move(id), .name = "List", .trackIDs = std::move(trackIDs)};
}

// A library of `songs` songs "t-0", "t-1", ... and one playlist of all of them.
inline MusicLibrary libraryOf(int songs) {
  MusicLibrary library;
  std::vector<std::string> ids;
  for (int i = 0; i < songs; ++i) {
    library.tracks.push_back(song("t-" + std::to_string(i)));
    ids.push_back(library.tracks.back().id);
  }
  library.playlists.push_back(playlist("pl-all", ids));
  return library;
}

inline PlatformTrackSnapshot serviceSong(std::string nativeID, SongFlags flags) {
  return PlatformTrackSnapshot{.nativeID = std::move(nativeID),
                               .title = "Song",
                               .artist = "Artist",
                               .album = "Album",
                               .durationMs = 1000,
                               .inLibrary = flags.inLibrary,
                               .isFavorite = flags.isFavorite};
}

inline PlatformSnapshot snapshotOf(MusicPlatform platform, std::string accountID, int songs) {
  PlatformSnapshot snapshot;
  snapshot.platform = platform;
  snapshot.accountID = std::move(accountID);
  snapshot.accountName = "Account";
  snapshot.capturedAt = Date{std::chrono::seconds{1740821400}};
  for (int i = 0; i < songs; ++i)
    snapshot.tracks.push_back(
        serviceSong("n-" + std::to_string(i), {.inLibrary = true, .isFavorite = i % 2 == 0}));
  return snapshot;
}

}  // namespace mervane::test
