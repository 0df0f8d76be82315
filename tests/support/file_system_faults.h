#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/model/atomic_file.h"

// The workspace's file system calls (fileSystemCalls()) watched, or made to fail, by a test: for tests
// of what the vault reads and of each way a write can fail. One of these at a time; each puts the calls
// back as they were when it goes.

namespace mervane::test {

// Hooks that let every call through as it is: a base for hooks that watch or change only some calls, which
// bring these in beside their own (`using PassingHooks::before;`, `using PassingHooks::after;`).
struct PassingHooks {
  template <class... A>
  static bool before(const char*, A...) {
    return true;
  }
  template <class R, class... A>
  static R after(R result, const char*, A...) {
    return result;
  }
};

// One state for the whole process, as the hooks are static functions, and the mutex that guards it.
template <class State>
class ProcessWide {
 protected:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static State& state() {
    static State s;
    return s;
  }
};

// While it lives, every file system call of the table goes through `Hooks::before(name, arguments...)`
// first, which either lets it through (true) or fails it with the errno it set (false), and its result
// through `Hooks::after(result, name, arguments...)`.
template <class Hooks>
class HookedFileSystem {
 public:
  HookedFileSystem() : saved_(fileSystemCalls()) {
    savedCalls() = saved_;
    install<&FileSystemCalls::open>("open");
    install<&FileSystemCalls::close>("close");
    install<&FileSystemCalls::read>("read");
    install<&FileSystemCalls::pread>("pread");
    install<&FileSystemCalls::pwrite>("pwrite");
    install<&FileSystemCalls::fstat>("fstat");
    install<&FileSystemCalls::stat>("stat");
    install<&FileSystemCalls::lstat>("lstat");
    install<&FileSystemCalls::ftruncate>("ftruncate");
    install<&FileSystemCalls::fchmod>("fchmod");
    install<&FileSystemCalls::fsync>("fsync");
    install<&FileSystemCalls::syncFileRange>("sync_file_range");
    install<&FileSystemCalls::rename>("rename");
    install<&FileSystemCalls::unlink>("unlink");
    install<&FileSystemCalls::link>("link");
    install<&FileSystemCalls::renameWithoutReplacing>("rename without replacing");
    install<&FileSystemCalls::exchange>("exchange");
  }
  ~HookedFileSystem() { fileSystemCalls() = saved_; }
  HookedFileSystem(const HookedFileSystem&) = delete;
  HookedFileSystem& operator=(const HookedFileSystem&) = delete;

  // The calls as they were before this object, for the hooks to pass a call on to.
  static FileSystemCalls& savedCalls() {
    static FileSystemCalls calls{};
    return calls;
  }

 private:
  template <auto Member>
  static const char*& nameOf() {
    static const char* name = "";
    return name;
  }
  template <auto Member, class R, class... A>
  static R hook(A... arguments) {
    if (!Hooks::before(nameOf<Member>(), arguments...)) return static_cast<R>(-1);
    return Hooks::after((savedCalls().*Member)(arguments...), nameOf<Member>(), arguments...);
  }
  template <auto Member, class R, class... A>
  static void installInto(R (*&slot)(A...)) {
    slot = &hook<Member, R, A...>;
  }
  template <auto Member>
  static void install(const char* name) {
    nameOf<Member>() = name;
    installInto<Member>(fileSystemCalls().*Member);
  }

  FileSystemCalls saved_;
};

// What a FailingFileSystem holds while it lives.
struct FailingFileSystemState {
  int failAt = 0;
  int error = 0;
  int calls = 0;
  std::string failed;
  bool folderFlush = false;
};

// Fails one call of the table, the `failAt`-th from its start (counting from 1), with `error`; counts
// the calls made. Calls from any thread count, in the order they reach the table.
class FailingFileSystem : ProcessWide<FailingFileSystemState> {
 public:
  FailingFileSystem(int failAt, int error) {
    const std::lock_guard lock(mutex());
    state() = FailingFileSystemState{
        .failAt = failAt, .error = error, .calls = 0, .failed = {}, .folderFlush = false};
  }
  int calls() const {
    const std::lock_guard lock(mutex());
    return state().calls;
  }
  // The name of the call that failed; empty when there were fewer calls.
  std::string failed() const {
    const std::lock_guard lock(mutex());
    return state().failed;
  }
  // Whether the call that failed flushed a folder.
  bool failedFlushingAFolder() const {
    const std::lock_guard lock(mutex());
    return state().folderFlush;
  }

  struct Hooks : PassingHooks {
    using PassingHooks::after;
    template <class... A>
    static bool before(const char* name, A... arguments) {
      const std::lock_guard lock(mutex());
      if (++state().calls != state().failAt) return true;
      state().failed = name;
      if constexpr (sizeof...(A) == 1 && (std::is_same_v<A, int> && ...)) {
        struct stat info {};
        state().folderFlush =
            std::string_view(name) == "fsync" && ::fstat(arguments..., &info) == 0 && S_ISDIR(info.st_mode);
      }
      errno = state().error;
      return false;
    }
  };

 private:
  HookedFileSystem<Hooks> hooked_;
};

// What a RefusingFileSystem holds while it lives.
struct RefusingFileSystemState {
  std::string call;
  int error = 0;
  int refused = 0;
};

// Fails every call of the table that has the name `call` ("rename", "pwrite", "open", …) with `error`:
// for tests of what a failure of one kind is reported as. Counts the calls it failed.
class RefusingFileSystem : ProcessWide<RefusingFileSystemState> {
 public:
  RefusingFileSystem(std::string call, int error) {
    const std::lock_guard lock(mutex());
    state() = RefusingFileSystemState{.call = std::move(call), .error = error, .refused = 0};
  }
  int refused() const {
    const std::lock_guard lock(mutex());
    return state().refused;
  }

  struct Hooks : PassingHooks {
    using PassingHooks::after;
    template <class... A>
    static bool before(const char* name, A...) {
      const std::lock_guard lock(mutex());
      if (name != state().call) return true;
      ++state().refused;
      errno = state().error;
      return false;
    }
  };

 private:
  HookedFileSystem<Hooks> hooked_;
};

// What a ChangedOnceItsSizeIsTaken holds while it lives.
struct ChangedOnceItsSizeIsTakenState {
  std::string path;
  std::function<void()> change;
  bool changed = false;
};

// While it lives, the file at a path is changed by `change` as soon as a reader has taken its size
// (fstat), once: as another program that truncates the file, or adds to it, while it is read does.
class ChangedOnceItsSizeIsTaken : ProcessWide<ChangedOnceItsSizeIsTakenState> {
 public:
  ChangedOnceItsSizeIsTaken(const std::filesystem::path& path, std::function<void()> change) {
    const std::lock_guard lock(mutex());
    state() =
        ChangedOnceItsSizeIsTakenState{.path = path.string(), .change = std::move(change), .changed = false};
  }
  bool changed() const {
    const std::lock_guard lock(mutex());
    return state().changed;
  }

  struct Hooks : PassingHooks {
    using PassingHooks::after;
    using PassingHooks::before;
    static int after(int result, const char* name, int descriptor, struct stat* info) {
      if (result != 0 || std::string_view(name) != "fstat" || !S_ISREG(info->st_mode)) return result;
      std::error_code error;
      const std::filesystem::path opened =
          std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
      const std::lock_guard lock(mutex());
      if (!error && !state().changed && opened == state().path) {
        state().change();
        state().changed = true;
      }
      return result;
    }
  };

 private:
  HookedFileSystem<Hooks> hooked_;
};

// What a WatchedFileSystem holds while it lives.
struct WatchedFileSystemState {
  std::map<int, std::string> descriptors;
  std::map<std::string, int> opens;
  std::map<std::string, std::uint64_t> read;
  std::map<std::string, std::set<std::uint64_t>> rotten;
  std::map<int, std::uint64_t> positions;  // where each descriptor's next read() starts
};

// Counts, for each path, how often it was opened and how many bytes were read from it through read()
// or pread() (a mapped file's pages are read without a call, and are not counted); and can make the reads
// of a file give one byte changed, as a disk whose bits rot gives them without any change to the file's
// size or times.
class WatchedFileSystem : ProcessWide<WatchedFileSystemState> {
 public:
  WatchedFileSystem() {
    const std::lock_guard lock(mutex());
    state() = {};
  }

  int opens(const std::filesystem::path& path) const {
    const std::lock_guard lock(mutex());
    const auto found = state().opens.find(path.string());
    return found == state().opens.end() ? 0 : found->second;
  }
  std::uint64_t bytesRead(const std::filesystem::path& path) const {
    const std::lock_guard lock(mutex());
    const auto found = state().read.find(path.string());
    return found == state().read.end() ? 0 : found->second;
  }
  // From now on, reads of the file give the byte at `offset` changed.
  void rot(const std::filesystem::path& path, std::uint64_t offset) {
    const std::lock_guard lock(mutex());
    state().rotten[path.string()].insert(offset);
  }

  struct Hooks : PassingHooks {
    using PassingHooks::after;
    using PassingHooks::before;
    static int after(int result, const char* name, const char* path, int, mode_t) {
      if (result >= 0 && std::string_view(name) == "open") {
        const std::lock_guard lock(mutex());
        state().descriptors[result] = path;
        state().positions.erase(result);
        ++state().opens[path];
      }
      return result;
    }
    static int after(int result, const char* name, int descriptor) {
      if (result == 0 && std::string_view(name) == "close") {
        const std::lock_guard lock(mutex());
        state().descriptors.erase(descriptor);
        state().positions.erase(descriptor);
      }
      return result;
    }
    static ssize_t after(ssize_t result, const char* name, int descriptor, void* buffer, std::size_t) {
      if (std::string_view(name) == "read") readFrom(descriptor, buffer, result, std::nullopt);
      return result;
    }
    static ssize_t after(ssize_t result, const char* name, int descriptor, void* buffer, std::size_t,
                         off_t offset) {
      if (std::string_view(name) == "pread") readFrom(descriptor, buffer, result, offset);
      return result;
    }
  };

 private:
  static void readFrom(int descriptor, void* buffer, ssize_t got, std::optional<off_t> offset) {
    if (got <= 0) return;
    const std::lock_guard lock(mutex());
    const auto path = state().descriptors.find(descriptor);
    if (path == state().descriptors.end()) return;
    state().read[path->second] += static_cast<std::uint64_t>(got);
    std::uint64_t& position = state().positions[descriptor];
    const std::uint64_t start = offset ? static_cast<std::uint64_t>(*offset) : position;
    if (!offset) position += static_cast<std::uint64_t>(got);
    const auto rotten = state().rotten.find(path->second);
    if (rotten == state().rotten.end()) return;
    for (const std::uint64_t at : rotten->second) {
      if (at >= start && at < start + static_cast<std::uint64_t>(got))
        static_cast<char*>(buffer)[at - start] ^= 0x20;
    }
  }

  HookedFileSystem<Hooks> hooked_;
};

}  // namespace mervane::test
