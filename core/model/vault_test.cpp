/*
 * Runs Vault against real folders on disk and checks what is left there: bytes, modes, inodes,
 * directory listings and the exact words of errors. Tests are largely tables of rows, where a row
 * starts from a deleted workspace, opens a new Vault, prepares files, runs one operation and
 * compares before with after. The helper classes swap process-wide state, namely the table of file
 * system calls and the clock start-up waits by, and put it back on destruction, so their scopes
 * decide which calls are affected and they have to end in reverse order of creation. Child
 * processes are forked wherever a second lock holder, an interrupted write or an unprivileged user
 * is needed. Expected files are computed with the same JSON encoder, so a comparison is of whole
 * texts and not of chosen fields.
 */
#include "core/model/vault.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/engine/diff_engine.h"
#include "core/model/atomic_file.h"
#include "core/model/json.h"
#include "core/model/mervane_error.h"
#include "core/model/text_bounds.h"
#include "core/model/workspace_file_error.h"
#include "tests/support/file_system_faults.h"
#include "tests/support/hostile_files.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;
namespace fs = std::filesystem;

namespace MERVANE_TEST_FILE_ID {

// Compared with whole messages, so a change of wording fails the tests. One table also uses it to
// tell its rows apart: a row whose refusal equals this text can take the lock once the first
// process ends.
constexpr std::string_view kAnotherWindow =
    "Another Mervane window is using this workspace. Close it, then open Mervane again.";
// Expected both for a schema of 3 and for schemas too large for an integer, as long as the rest of
// the state decodes.
constexpr std::string_view kNewerVersion =
    "A newer Mervane version saved this workspace. Open it with that version.";

// The revision head doubles as a label: tests save states under heads such as "one" and "two" and
// later read the head back to learn which save a file holds.
AppState stateWith(int songs, std::string revisionHead) {
  AppState state;
  state.library = libraryOf(songs);
  state.revisionHead = std::move(revisionHead);
  return state;
}

// The state's JSON with some keys replaced, as raw JSON texts.
std::string stateJSON(const AppState& state,
                      std::initializer_list<std::pair<const char*, const char*>> replaced) {
  // Going through parsed JSON lets a row hold what AppState itself cannot: {"schema", "2.5"} puts
  // a fraction where a whole number belongs, and "\"all\"" puts a string where another kind of
  // value belongs.
  boost::json::object object = boost::json::parse(JSON::encode(state, false)).as_object();
  for (const auto& [key, json] : replaced)
    object[key] = boost::json::parse(json);
  // The keys that were not replaced are written back from the parsed object, so the result differs
  // from the encoder's output only where a row asked for it, apart from how the two libraries
  // format the same values.
  return boost::json::serialize(object);
}

// The workspace entries whose names start with "state.damaged-".
std::vector<std::string> damagedCopies(const fs::path& root) {
  // Gives an empty vector when no damaged copy was kept, which is what tests compare with to show
  // that no repair took place.
  std::vector<std::string> names;
  for (const std::string& name : entryNames(root)) {
    if (name.starts_with("state.damaged-")) names.push_back(name);
  }
  return names;
}

std::vector<std::string> temporaryFiles(const fs::path& folder) {
  // The marker is searched anywhere in the name, not only near its end, so a look-alike such as
  // "notes.tmp-0123ABCD.txt" is listed here as well. Tests that plant look-alikes compare full
  // listings instead of using this helper.
  std::vector<std::string> names;
  for (const std::string& name : entryNames(folder)) {
    if (name.find(".tmp-") != std::string::npos) names.push_back(name);
  }
  return names;
}

// Takes the lock, trying again for up to 30 seconds while it is refused: a process may release it a
// moment after the event the test waited for.
std::shared_ptr<WorkspaceLock> lockOnceReleased(const Vault& vault) {
  // The loop has no end condition of its own: it leaves by returning the lock or by rethrowing.
  // Attempts 0 to 2999 sleep 10 ms after a refusal, which makes 30 seconds, and a refusal of
  // attempt 3000 is passed on.
  for (int attempt = 0;; ++attempt) {
    try {
      return vault.lockWorkspace();
    } catch (const MervaneError&) {
      // Every MervaneError is treated as a lock still held, so a refusal for another reason also
      // takes the full 30 seconds to reach the test, with its own message intact.
      if (attempt >= 3000) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
}

// Leaves what a process killed in the middle of writing the file leaves: the writer's temporary file.
void leaveInterruptedWrite(const fs::path& path, std::string_view bytes) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not leave this block in any ordinary way. It ends with _exit, which runs no
  // destructors, so the writer gets no chance to finish or tidy up and its temporary file stays
  // behind; returning instead would leave two processes running the rest of the test.
  if (child == 0) {
    AtomicFileWriter writer(path);
    writer.write(bytes);
    ::_exit(0);
  }
  // Reaping the child before going on means the temporary file is complete when the caller lists
  // the folder. A failed assertion here only returns from this helper, so callers check the number
  // of leftovers themselves.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The file a descriptor of this process has open, as its path; empty when it cannot be told.
std::string openedPath(int descriptor) {
  // Linux shows each open descriptor as a symbolic link under /proc/self/fd. For a file that was
  // removed while open the kernel adds " (deleted)" to the target, so such a descriptor no longer
  // compares equal to the path a hook watches.
  std::error_code error;
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
  return error ? std::string() : opened.string();
}

// What a FailingOnOneFile holds while it lives.
struct FailingOnOneFileState {
  // Matched by plain string comparison against both the path given to open and the target of the
  // /proc link. It must therefore be the absolute path in the spelling Vault uses, with no
  // symbolic link in its folders.
  std::string path;
  std::string call;
  int error = 0;
  // Lets a test prove that the fault was really met; without the count, a code path that never
  // touched the file would look the same as one that handled the error.
  int refused = 0;
};

// Fails the file system call `call` ("open" or "read") with `error` whenever it is made on the file at
// `path`, and lets every other call through: one file that the disk does not give back, beside others that
// it does.
class FailingOnOneFile : ProcessWide<FailingOnOneFileState> {
 public:
  FailingOnOneFile(const fs::path& path, std::string call, int error) {
    // Members are constructed before the constructor's body, so hooked_ already exists here. The
    // hooks take the same mutex, so a call made from another thread sees the state either before
    // or after this whole assignment and never half of it.
    const std::lock_guard lock(mutex());
    state() =
        FailingOnOneFileState{.path = path.string(), .call = std::move(call), .error = error, .refused = 0};
  }
  int refused() const {
    const std::lock_guard lock(mutex());
    return state().refused;
  }

  // The overloads declared below would hide every function of the same name in PassingHooks. The
  // using declarations bring those back, so calls with other argument lists still find the version
  // that lets them through.
  struct Hooks : PassingHooks {
    using PassingHooks::after;
    using PassingHooks::before;
    // Covers calls that name their file by path. The call's name is tested in passes, so a fault
    // meant for "read" is not triggered by opening the same file.
    static bool before(const char* name, const char* path, int, mode_t) { return passes(name, path); }
    // A read knows only its descriptor, so the path has to be looked up. The name is tested first,
    // which keeps the /proc lookup away from other calls on descriptors with the same argument
    // list.
    static bool before(const char* name, int descriptor, void*, std::size_t) {
      return std::string_view(name) != "read" || passes(name, openedPath(descriptor));
    }

   private:
    static bool passes(std::string_view name, const std::string& path) {
      const std::lock_guard lock(mutex());
      // Both the call and the file must match. A previous save can so be unreadable while the
      // current state beside it reads normally, which is the situation the repair messages are
      // tested in.
      if (name != state().call || path != state().path) return true;
      ++state().refused;
      // Returning false makes the hooked call fail, and errno is where the caller looks for the
      // reason, as after a real system call. It is set last, so nothing in this function can
      // overwrite it.
      errno = state().error;
      return false;
    }
  };

 private:
  HookedFileSystem<Hooks> hooked_;
};

// What a ChangedAfterEachLook holds while it lives.
struct ChangedAfterEachLookState {
  std::string path;
  // Receives the number of the look, so one function can write different bytes at different
  // moments, such as half of the text after look 1 and all of it after look 2.
  std::function<void(int look)> change;
  bool keepsNoTimes = false;
  // Counts successful stat() calls by path only. An fstat() of the open file has its times hidden
  // on request but neither raises the count nor triggers the change.
  int looks = 0;
};

// While it lives, `change(n)` runs right after the n-th stat() of the file at `path` (counting from 1), as
// another program that writes the file in place between a reader's look at it and its read does. With
// `keepsNoTimes`, every stat() and fstat() of the file reports its times as zero: a file system whose times
// are too coarse to tell one write from the next.
class ChangedAfterEachLook : ProcessWide<ChangedAfterEachLookState> {
 public:
  // The change is stored and run later from inside a hook, so whatever it refers to must live at
  // least as long as this object.
  ChangedAfterEachLook(const fs::path& path, std::function<void(int look)> change,
                       bool keepsNoTimes = false) {
    const std::lock_guard lock(mutex());
    state() = ChangedAfterEachLookState{
        .path = path.string(), .change = std::move(change), .keepsNoTimes = keepsNoTimes, .looks = 0};
  }
  int looks() const {
    const std::lock_guard lock(mutex());
    return state().looks;
  }

  struct Hooks : PassingHooks {
    using PassingHooks::after;
    using PassingHooks::before;
    static int after(int result, const char* name, const char* path, struct stat* info) {
      if (result != 0 || std::string_view(name) != "stat") return result;
      const std::lock_guard lock(mutex());
      // Other files are left alone, so the stat() calls made on the previous save or on folders do
      // not shift the numbering that the rows rely on.
      if (path != state().path) return result;
      // The caller's stat result was filled before the change runs, so it describes the file as it
      // was: the size and times handed back belong to the old bytes, while the next read already
      // finds the new ones.
      hideTimes(info);
      // Runs with the mutex held. The change should therefore write through plain streams, as
      // writeInPlace does, and not call looks() or anything that comes back through these hooks.
      state().change(++state().looks);
      return result;
    }
    static int after(int result, const char* name, int descriptor, struct stat* info) {
      if (result != 0 || std::string_view(name) != "fstat") return result;
      // The path is looked up before the mutex is taken, so the lock covers only the comparison
      // and the edit of the result.
      const std::string opened = openedPath(descriptor);
      const std::lock_guard lock(mutex());
      if (opened == state().path) hideTimes(info);
      return result;
    }

   private:
    static void hideTimes(struct stat* info) {
      // Both the write time and the inode change time are zeroed. Leaving either would still give
      // a reader something by which to tell one write from the next.
      if (!state().keepsNoTimes) return;
      info->st_mtim = {};
      info->st_ctim = {};
    }
  };

 private:
  HookedFileSystem<Hooks> hooked_;
};

// Writes the bytes over the file in place, as a copy over it does: the same file, cut and written again.
void writeInPlace(const fs::path& path, std::string_view bytes) {
  // Opening with trunc keeps the inode and cuts the file to nothing at once, so a reader may see
  // it empty or partly written. writeFileAtomically would put a new file in its place, which is a
  // different event for the reader. The stream's destructor writes out what is buffered.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// While it lives, start-up's waits for the state file to hold still return at once, and its monotonic clock
// moves on by each wait instead. Given a start, its system clock starts there and moves on by the waits too:
// for files no other program writes meanwhile, which then look as still as a real wait would find them.
// Without one it is the real clock, which the waits do not move: a file another program keeps writing
// never looks still, however long start-up waits. One may live within another, which it stands in for.
class InstantStillness {
 public:
  // saved_ takes the clock that is installed at this moment, which for a nested instance is the
  // outer instance's, so destruction returns to exactly that one.
  explicit InstantStillness(std::optional<std::chrono::system_clock::time_point> wallStart)
      : wallStart_(wallStart), saved_(stillnessClock()) {
    {
      // This instance is made current before its clock is installed, because the clock's functions
      // follow current() without checking it for null. The block ends the lock early, since those
      // functions take the same mutex.
      const std::lock_guard lock(mutex());
      outer_ = std::exchange(current(), this);
    }
    stillnessClock() = StillnessClock{
        .monotonicNow =
            [] {
              // The functions capture nothing and ask for the innermost live instance on each
              // call. Time starts an hour after the clock's epoch: after waits of 100 ms and 200
              // ms this reads one hour and 300 ms.
              const std::lock_guard lock(mutex());
              return std::chrono::steady_clock::time_point{} + std::chrono::hours{1} +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(current()->slept_);
            },
        .wallNow =
            [] {
              const std::lock_guard lock(mutex());
              // Without a start the real time is returned, so files written just now look just
              // written. The waits then move only the monotonic clock, and start-up runs through
              // its waiting limit without its files seeming to age.
              if (!current()->wallStart_) return std::chrono::system_clock::now();
              return *current()->wallStart_ +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(current()->slept_);
            },
        .sleepFor =
            [](std::chrono::nanoseconds duration) {
              const std::lock_guard lock(mutex());
              // The whole wait: the duration is added up and the call returns. The sum drives both
              // clocks and is what slept() reports to tests that check how long start-up would
              // have waited.
              current()->slept_ += duration;
            },
    };
  }
  ~InstantStillness() {
    // The clock goes back first. Were current() reset first, a call through the still installed
    // functions could meet the outer instance, or null when there is none.
    stillnessClock() = saved_;
    const std::lock_guard lock(mutex());
    current() = outer_;
  }
  InstantStillness(const InstantStillness&) = delete;
  InstantStillness& operator=(const InstantStillness&) = delete;

  std::chrono::nanoseconds slept() const {
    const std::lock_guard lock(mutex());
    return slept_;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  // Points to the innermost live instance, or is null when none lives. It is a function-local
  // static, so all instances in this file share it and nesting works like a stack linked through
  // outer_.
  static InstantStillness*& current() {
    static InstantStillness* instance = nullptr;
    return instance;
  }

  std::optional<std::chrono::system_clock::time_point> wallStart_;
  std::chrono::nanoseconds slept_{0};
  StillnessClock saved_;
  InstantStillness* outer_ = nullptr;
};

// While it lives, start-up waits and tells the time as it does outside tests.
class RealStillness {
 public:
  // Needed because the VaultTest fixture already installs an InstantStillness for each test. This
  // stands in front of it without touching its instance pointer, and the saved clock brings the
  // fixture's back afterwards.
  RealStillness() : saved_(stillnessClock()) {
    stillnessClock() = StillnessClock{
        .monotonicNow = [] { return std::chrono::steady_clock::now(); },
        .wallNow = [] { return std::chrono::system_clock::now(); },
        .sleepFor = [](std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); },
    };
  }
  ~RealStillness() { stillnessClock() = saved_; }
  RealStillness(const RealStillness&) = delete;
  RealStillness& operator=(const RealStillness&) = delete;

 private:
  StillnessClock saved_;
};

// One text for two situations: the file never held still long enough to be taken, and the file
// changed between being judged damaged and being replaced. In both, start-up writes nothing.
std::string keepsChanging(const fs::path& state) {
  return "Mervane cannot read its saved state: " + state.string() +
         " keeps changing while it is read. Close the program that is writing it, then open Mervane again.";
}

// The stillness_ member is built before each test body and destroyed after it, so tests run on
// simulated waits unless they nest another clock. The base class supplies folder_ and, below it,
// root_, where the workspace goes.
class VaultTest : public VaultTestBase {
 protected:
  // The files a test writes look as if written an hour before start-up reads them, as a workspace no other
  // program touches does, and start-up's waits take no time.
  InstantStillness stillness_{std::chrono::system_clock::now() + std::chrono::hours{1}};

  fs::path state() const { return root_ / "state.json"; }
  fs::path previous() const { return root_ / "state.previous.json"; }
};

TEST_F(VaultTest, OpeningCreatesThePrivateWorkspaceFoldersAndReopeningChangesNothing) {
  // The parent root_ does not have to exist beforehand. It is included in the mode check below, so
  // missing parents created on the way must be as private as the workspace itself.
  const Vault vault(root_ / "deeper");
  EXPECT_EQ(vault.root(), root_ / "deeper");
  EXPECT_EQ(vault.backupsURL(), root_ / "deeper" / "Backups");
  EXPECT_EQ(entryNames(vault.root()), (std::vector<std::string>{"Backups", "History", "Logs"}));
  for (const fs::path& folder :
       {root_, vault.root(), vault.backupsURL(), vault.root() / "History", vault.root() / "Logs"}) {
    EXPECT_EQ(modeOf(folder), 0700U) << folder;
  }

  ::chmod((vault.root() / "Logs").c_str(), 0750);
  writeFileAtomically(vault.root() / "History" / "kept.json", "{}");
  // Opening a second time must leave both changes made above: the looser mode of Logs is not
  // tightened again, and the file inside History stays.
  const Vault again(root_ / "deeper");
  EXPECT_EQ(modeOf(again.root() / "Logs"), 0750U);
  EXPECT_EQ(entryNames(again.root() / "History"), std::vector<std::string>{"kept.json"});
}

TEST_F(VaultTest, OpeningFailsInWordsNamingTheFolderAndKeepsFoldersMadeBeforeIt) {
  constexpr std::string_view kInTheWay =
      "A file is in the way where a folder belongs. Move it away, then try again.";
  writeFileAtomically(folder_ / "plain", "x");
  try {
    // The parent in the path is a plain file, so the folder cannot be made. The error is to name
    // the last component and the parent separately, as "the folder Workspace in" followed by the
    // file's path.
    Vault vault(folder_ / "plain" / "Workspace");
    FAIL();
  } catch (const WorkspaceFileError& error) {
    EXPECT_EQ(error.code().value(), EEXIST);
    EXPECT_EQ(error.message(), "Mervane could not create the folder Workspace in " +
                                   (folder_ / "plain").string() + ". " + std::string(kInTheWay));
  }

  fs::create_directory(root_);
  writeFileAtomically(root_ / "History", "not a folder");
  try {
    Vault vault(root_);
    FAIL();
  } catch (const WorkspaceFileError& error) {
    EXPECT_EQ(error.code().value(), EEXIST);
    EXPECT_EQ(error.message(), "Mervane could not create the folder History in " + root_.string() + ". " +
                                   std::string(kInTheWay));
  }
  // Backups exists, Logs does not: the folders are made in that order, creation stops at the first
  // failure, and what was made before it is not taken back.
  EXPECT_EQ(entryNames(root_), (std::vector<std::string>{"Backups", "History"}));
}

TEST(VaultDefaultRoot, IsTheDataFolderOfTheUser) {
  // Restores an environment variable when the test ends, including after a failed expectation.
  // Later tests in the same process would otherwise see the made-up home folder.
  struct SavedVariable {
    const char* name;
    std::optional<std::string> value;
    explicit SavedVariable(const char* n) : name(n) {
      // The text is copied because a later setenv may change or free what getenv returned. A
      // variable that was not set stays nullopt, so the destructor unsets it and does not leave it
      // set to an empty string.
      if (const char* v = std::getenv(n)) value = v;
    }
    ~SavedVariable() { value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name); }
  };
  const SavedVariable data("XDG_DATA_HOME");
  const SavedVariable home("HOME");

  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(Vault::defaultRoot(false), fs::path("/data/home/Mervane"));
  EXPECT_EQ(Vault::defaultRoot(true), fs::path("/data/home/Mervane-Demo"));
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  // A relative XDG_DATA_HOME is ignored as the XDG base directory specification demands, and the
  // result falls back to .local/share under HOME, exactly as when the variable is not set.
  EXPECT_EQ(Vault::defaultRoot(false), fs::path("/home/someone/.local/share/Mervane"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(Vault::defaultRoot(true), fs::path("/home/someone/.local/share/Mervane-Demo"));
}

TEST_F(VaultTest, SecondProcessIsRefusedWhileTheFirstHoldsTheLockAndMayLockAfterRelease) {
  const Vault vault(root_);
  // Two pipes put the processes in step: the child writes to locked once it holds the lock, then
  // blocks reading release until the parent lets it go. No sleeping is involved, so the order does
  // not depend on timing.
  int locked[2];
  int release[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 1;
    try {
      const std::shared_ptr<WorkspaceLock> lock = vault.lockWorkspace();
      char byte = 'L';
      // The lock lives in this try block, so it is held for as long as the read blocks. Status 0
      // therefore means that the lock was taken and kept until the parent's byte arrived.
      if (::write(locked[1], &byte, 1) == 1 && ::read(release[0], &byte, 1) == 1) status = 0;
    } catch (...) {
    }
    ::_exit(status);
  }
  char byte = 0;
  // From here on the child is known to hold the lock, which makes the refusals below certain
  // rather than likely.
  ASSERT_EQ(::read(locked[0], &byte, 1), 1);

  // The lock holder's write in flight is left alone by a process that was refused the lock.
  leaveInterruptedWrite(root_ / "state.json", "in flight");
  const std::vector<std::string> inFlight = temporaryFiles(root_);
  ASSERT_EQ(inFlight.size(), 1U);
  EXPECT_EQ(messageOf<MervaneError>([&] { vault.lockWorkspace(); }), kAnotherWindow);
  // Asked twice, since a refused attempt must not leave anything behind that lets the next one
  // through.
  EXPECT_EQ(messageOf<MervaneError>([&] { vault.lockWorkspace(); }), kAnotherWindow);
  // Leftover temporary files are removed when the lock is taken. A refused process must not do
  // that, because the file may be the lock holder's write that is still going on.
  EXPECT_EQ(temporaryFiles(root_), inFlight);

  ASSERT_EQ(::write(release[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int descriptor : {locked[0], locked[1], release[0], release[1]})
    ::close(descriptor);

  std::shared_ptr<WorkspaceLock> lock;
  ASSERT_NO_THROW(lock = vault.lockWorkspace());
  // The same leftover that survived the refusals is gone as soon as the lock is granted, since no
  // other process can be writing then.
  EXPECT_EQ(temporaryFiles(root_), std::vector<std::string>{});
  // The lock also excludes a second attempt within the same process while the first handle lives.
  // Dropping the last shared_ptr gives it back.
  EXPECT_EQ(messageOf<MervaneError>([&] { vault.lockWorkspace(); }), kAnotherWindow);
  lock.reset();
  // The returned handle is a temporary and is destroyed at the end of the statement, so this both
  // takes and releases the lock.
  EXPECT_NO_THROW(vault.lockWorkspace());

  EXPECT_EQ(readFile(root_ / "workspace.lock"), "");
  EXPECT_EQ(modeOf(root_ / "workspace.lock"), 0600U);
}

TEST_F(VaultTest, AProgramStartedByTheLockHolderDoesNotKeepTheWorkspaceLocked) {
  const Vault vault(root_);
  int started[2];
  // The close-on-exec flag turns the pipe into a signal: when exec succeeds, the child's writing
  // end closes by itself and the parent's read reports end of file.
  ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(started[0]);
    try {
      const std::shared_ptr<WorkspaceLock> lock = vault.lockWorkspace();
      ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    } catch (...) {
    }
    ::_exit(127);
  }
  ::close(started[1]);
  char byte = 0;
  // End of file: the child's end of the pipe was closed by a successful exec (or by its exit).
  ASSERT_EQ(::read(started[0], &byte, 1), 0);
  ::close(started[0]);

  // The exec closes the pipe and the lock in no set order, so the lock may still be held a moment.
  std::shared_ptr<WorkspaceLock> lock;
  // The started program sleeps for 60 seconds while this helper gives up after 30. A lock
  // descriptor inherited through exec would keep the lock past that limit and fail the test.
  EXPECT_NO_THROW(lock = lockOnceReleased(vault));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Only a child that really became the sleeping program is still alive to be killed by the
  // signal. If exec failed, the child left with code 127, which counts as an exit and not as a
  // signal.
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child did not start the program";
}

// A process that holds the workspace's lock until it is told to let go; the lock is taken before the
// constructor returns.
class LockHoldingProcess {
 public:
  explicit LockHoldingProcess(const Vault& vault) {
    int locked[2];
    int release[2];
    // Close-on-exec keeps these ends out of any program that is started while the object lives,
    // where an extra writing end would hide an end of file.
    EXPECT_EQ(::pipe2(locked, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(release, O_CLOEXEC), 0);
    child_ = ::fork();
    if (child_ == 0) {
      int status = 1;
      try {
        // Held until the parent's byte arrives on the second pipe. The exit status is 0 only if
        // both transfers worked, and release() turns that into its result.
        const std::shared_ptr<WorkspaceLock> lock = vault.lockWorkspace();
        char byte = 'L';
        if (::write(locked[1], &byte, 1) == 1 && ::read(release[0], &byte, 1) == 1) status = 0;
      } catch (...) {
      }
      ::_exit(status);
    }
    ::close(locked[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    // The parent closed its own copy of the writing end just before. If the child ends without the
    // lock, no writer is left and the read gives 0 instead of blocking for good.
    EXPECT_EQ(::read(locked[0], &byte, 1), 1) << "the child took the lock";
    ::close(locked[0]);
  }
  // Lets go of the lock and waits for the process to end; whether it held the lock to the end.
  bool release() {
    // A second call, or one after a failed fork, has no process to wait for and reports false
    // without touching the closed descriptor.
    if (child_ <= 0) return false;
    const char byte = 'R';
    const bool told = ::write(release_, &byte, 1) == 1;
    ::close(std::exchange(release_, -1));
    int status = 0;
    // Both members are reset to -1 as they are used, so the destructor neither closes the
    // descriptor nor waits for the process a second time.
    const bool ended = ::waitpid(std::exchange(child_, -1), &status, 0) > 0;
    return told && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Without this, a test that stops early at a failed ASSERT would leave the child blocked on its
  // read, still holding the lock.
  ~LockHoldingProcess() {
    if (child_ > 0) release();
  }
  LockHoldingProcess(const LockHoldingProcess&) = delete;
  LockHoldingProcess& operator=(const LockHoldingProcess&) = delete;

 private:
  // -1, or any value below 1, means that there is no child to release.
  pid_t child_ = -1;
  int release_ = -1;
};

// A flock belongs to the opened file, not to its path. When the path later leads to a new file,
// locking that file alone would succeed beside the first holder, so the rows require a refusal
// whatever was done to the path.
TEST_F(VaultTest, ASecondProcessIsRefusedWhateverBecameOfTheLockFileTheFirstLocked) {
  const fs::path outside = folder_ / "outside.lock";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> tamper;
    std::string refusal;  // the message of the refused lock
  } cases[] = {
      {"deleted", [](const fs::path& lock) { fs::remove(lock); }, std::string(kAnotherWindow)},
      {"replaced by another file",
       [](const fs::path& lock) {
         // Writing a second file and renaming it over the lock gives the path a new inode, while
         // the first process keeps its lock on the old one.
         writeFileAtomically(lock.parent_path() / "new.lock", "");
         fs::rename(lock.parent_path() / "new.lock", lock);
       },
       std::string(kAnotherWindow)},
      {"replaced by a link",
       [&outside](const fs::path& lock) {
         fs::remove(lock);
         fs::create_symlink(outside, lock);
       },
       "The workspace lock could not be opened: " + (root_ / "workspace.lock").string() +
           " is a link. Mervane keeps an empty file there: move what is there out of the workspace folder, "
           "then open Mervane again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    fs::remove(outside);
    const Vault vault(root_);
    LockHoldingProcess first(vault);
    leaveInterruptedWrite(root_ / "History" / "revision.json", "in flight");
    const std::vector<std::string> inFlight = temporaryFiles(root_ / "History");
    ASSERT_EQ(inFlight.size(), 1U);

    c.tamper(root_ / "workspace.lock");
    EXPECT_EQ(messageOf<MervaneError>([&] { vault.lockWorkspace(); }), c.refusal);
    // A newly opened Vault object must be refused like the one opened before the tampering, so the
    // answer cannot rest on anything the first object remembers.
    EXPECT_EQ(messageOf<MervaneError>([&] { Vault(root_).lockWorkspace(); }), c.refusal);
    EXPECT_EQ(temporaryFiles(root_ / "History"), inFlight) << "the first copy's write is left alone";
    // The link leads to a file that does not exist. Opening through it with a create flag would
    // make that file, so its absence shows that the link was not followed; symlink_status looks at
    // the path itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));

    EXPECT_TRUE(first.release());
    // Only the deleted and the replaced lock file can be locked after the release. In the third
    // row the link is still in the way, so a further attempt would again be refused for that
    // reason.
    if (c.refusal == kAnotherWindow) {
      EXPECT_NO_THROW(vault.lockWorkspace());
      EXPECT_EQ(temporaryFiles(root_ / "History"), std::vector<std::string>{});
    }
  }
}

TEST_F(VaultTest, ALockFileThatIsNoFileIsRefusedInWordsAndALinkIsNeverFollowed) {
  const fs::path outside = folder_ / "outside";
  fs::create_directory(outside);
  writeFileAtomically(outside / "kept.lock", "someone's");
  const std::string lock = (root_ / "workspace.lock").string();
  const auto refusal = [&lock](const char* kind) {
    return "The workspace lock could not be opened: " + lock + " is " + kind +
           ". Mervane keeps an empty file there: move what is there out of the workspace folder, then open "
           "Mervane again.";
  };
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* kind;
  } cases[] = {
      {"a folder", [](const fs::path& path) { fs::create_directory(path); }, "a folder"},
      {"a link to a file outside",
       [&outside](const fs::path& path) { fs::create_symlink(outside / "kept.lock", path); }, "a link"},
      {"a link to nothing outside",
       [&outside](const fs::path& path) { fs::create_symlink(outside / "made.lock", path); }, "a link"},
      {"a link to a folder outside", [&outside](const fs::path& path) { fs::create_symlink(outside, path); },
       "a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    const Vault vault(root_);
    c.make(root_ / "workspace.lock");
    EXPECT_EQ(messageOf<MervaneError>([&] { vault.lockWorkspace(); }), refusal(c.kind));
    // Covers the link to "made.lock", which does not exist: following it with a create flag would
    // add that name to the listing.
    EXPECT_EQ(entryNames(outside), std::vector<std::string>{"kept.lock"}) << "nothing is made outside";
    EXPECT_EQ(readFile(outside / "kept.lock"), "someone's");
    // Nothing outside was left locked either.
    const int other = ::open((outside / "kept.lock").c_str(), O_RDONLY | O_CLOEXEC);
    // This open makes a new open file description, and flock conflicts between descriptions even
    // within one process. The call can therefore only succeed if the refused attempt left no lock
    // on the linked file.
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
  }
}

// Runs `check` in a child process as a user that file modes bind (this one, or, for root, whom modes do
// not bind, the unprivileged user "nobody"), in a fresh folder of its own; the check's exit status.
int exitStatusAsABoundUser(const std::function<int(const fs::path& folder)>& check) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Root is not bound by file modes, so the child gives up its rights first. The group goes
    // before the user, because after setuid the process may no longer change its group. Exit code
    // 90 reports that this step failed, and 91 below that no folder could be made.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    char name[] = "/tmp/mervane-bound-XXXXXX";
    if (::mkdtemp(name) == nullptr) ::_exit(91);
    // Stays 92 when the check throws, which keeps an unexpected exception apart from the codes a
    // check returns.
    int status = 92;
    try {
      status = check(name);
    } catch (...) {
    }
    std::error_code ignored;
    // The check may have taken the write permission from its workspace, and entries cannot be
    // removed from a folder that is not writable. Errors are ignored, since a check need not have
    // made the folder.
    fs::permissions(fs::path(name) / "Workspace", fs::perms::owner_all, ignored);
    fs::remove_all(name, ignored);
    ::_exit(status);
  }
  int status = 0;
  // -1 lies outside the range of exit codes, so a failed fork or a child killed by a signal cannot
  // be mistaken for a result of the check.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(VaultTest, AWorkspaceFolderThatCannotBeWrittenIsRefusedInWords) {
  // With and without a lock file left by an earlier start.
  for (const bool lockedBefore : {false, true}) {
    SCOPED_TRACE(lockedBefore ? "a lock file there" : "no lock file");
    // The check's codes: 0 for a refusal in exactly these words, 1 when the lock was granted, 2
    // for another message. The comparison is made in the child because only its exit status
    // reaches the parent.
    EXPECT_EQ(exitStatusAsABoundUser([lockedBefore](const fs::path& folder) {
                const fs::path root = folder / "Workspace";
                const Vault vault(root);
                // The handle is dropped at once. What stays is the lock file, so the second round
                // meets a folder in which that file need not be created.
                if (lockedBefore) vault.lockWorkspace();
                // Read and execute without write: the folder can be listed and entered, but
                // nothing in it can be created, renamed or removed.
                fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
                try {
                  vault.lockWorkspace();
                  return 1;
                } catch (const MervaneError& error) {
                  return error.message() == "The workspace folder " + root.string() +
                                                " is read-only. Mervane saves your library there: make the "
                                                "folder writable, then open Mervane again."
                             ? 0
                             : 2;
                }
              }),
              0);
  }
}

// Plants three kinds of entries: leftovers of interrupted writes, backups that never got a
// manifest, and things that merely resemble either. Taking the lock must remove the first two
// kinds and keep the third, and the finished state, history and backup must still be usable.
TEST_F(VaultTest, TakingTheLockRemovesWhatInterruptedWritesLeftAndNothingElse) {
  const Vault vault(root_);
  vault.save(stateWith(1, "one"));
  vault.save(stateWith(2, "two"));
  const Revision revision = vault.commit(libraryOf(1), "first", MusicLibrary{}, std::nullopt);
  const BackupManifest backup = vault.createBackup({}, libraryOf(2), std::nullopt, "Manual verified backup");
  const fs::path backups = root_ / "Backups";
  const fs::path complete = backups / backup.id;
  // These contents are recorded before any leftover is planted. Comparing them after the lock was
  // taken shows both that the leftovers went and that nothing else did.
  const auto workspaceBefore = fileContents(root_);
  const auto historyBefore = fileContents(root_ / "History");
  const auto completeBefore = fileContents(complete);

  for (const fs::path& path :
       {root_ / "state.json", root_ / "state.previous.json", root_ / "match-cache.json",
        root_ / "history-index.json", root_ / "History" / (revision.id + ".json"), complete / "manifest.json",
        complete / "working-library.json"}) {
    leaveInterruptedWrite(path, "partial");
  }
  // Backups that stopped before their manifest: removed with the files a backup writes.
  const fs::path unfinished = backups / "2026-03-14T09-26-53Z-0123abcd";
  fs::create_directory(unfinished);
  writeFileAtomically(unfinished / "working-library.json", "{}");
  writeFileAtomically(unfinished / "platform-deezer.json", "{}");
  leaveInterruptedWrite(unfinished / "platform-tidal.json", "partial");
  fs::create_directory(backups / "2026-03-14T09-26-54Z-00000000");

  // Look-alikes that the workspace did not leave.
  const fs::path outside = folder_ / "outside";
  fs::create_directory(outside);
  writeFileAtomically(outside / "working-library.json", "outside");
  // Each name misses the temporary form in one respect: seven characters after the marker,
  // lower-case letters, nine characters, or a further ending after them.
  const std::vector<std::string> lookAlikes = {"state.json.tmp-0123ABC", "state.json.tmp-0123abcd",
                                               "state.json.tmp-0123ABCDE", "notes.tmp-0123ABCD.txt"};
  for (const std::string& name : lookAlikes)
    writeFileAtomically(root_ / name, "kept");
  // The next two have a name of exactly the right form but are a folder and a symbolic link, so
  // the name alone must not be enough to remove an entry.
  fs::create_directory(root_ / "folder.tmp-0123ABCD");
  fs::create_symlink(outside / "working-library.json", root_ / "link.tmp-0123ABCD");
  // Backup folders that have to stay: one holds a file a backup does not write, two have names of
  // another form (the second only by its upper-case digits), and one has a manifest, even though
  // that manifest is not valid JSON.
  const struct {
    const char* name;
    std::vector<std::string> files;
  } keptBackups[] = {
      {"2026-03-14T09-26-55Z-0123abcd", {"working-library.json", "notes.txt"}},  // a file of someone else
      {"my-backup", {"working-library.json"}},                                   // not a name it gives
      {"2026-03-14T09-26-56Z-0123ABCD", {"working-library.json"}},
      {"2026-03-14T09-26-57Z-0123abcd", {"manifest.json"}},  // a damaged manifest is reported, not removed
  };
  for (const auto& kept : keptBackups) {
    fs::create_directory(backups / kept.name);
    for (const std::string& file : kept.files)
      writeFileAtomically(backups / kept.name / file, "{");
  }
  fs::create_directory(backups / "2026-03-14T09-26-58Z-0123abcd");
  // A link in place of a backup's file is not something a backup writes, so this folder stays
  // although its name and the file's name both fit.
  fs::create_symlink(outside / "working-library.json",
                     backups / "2026-03-14T09-26-58Z-0123abcd" / "working-library.json");
  // The name fits, but the entry is a link to a folder outside. Clearing it out as an unfinished
  // backup would delete files that do not belong to the workspace.
  fs::create_directory_symlink(outside, backups / "2026-03-14T09-26-59Z-0123abcd");

  const std::shared_ptr<WorkspaceLock> lock = vault.lockWorkspace();

  // The expected listing is put together from three parts: the fixed entries here, the
  // look-alikes, and the files that existed before the leftovers were planted. It is sorted
  // because entryNames gives sorted names.
  std::vector<std::string> workspace = {"Backups",           "History",       "Logs", "folder.tmp-0123ABCD",
                                        "link.tmp-0123ABCD", "workspace.lock"};
  workspace.insert(workspace.end(), lookAlikes.begin(), lookAlikes.end());
  for (const auto& entry : workspaceBefore)
    workspace.push_back(entry.first);
  std::sort(workspace.begin(), workspace.end());
  EXPECT_EQ(entryNames(root_), workspace);
  EXPECT_EQ(fileContents(root_ / "History"), historyBefore);
  EXPECT_EQ(fileContents(complete), completeBefore);
  std::vector<std::string> backupFolders = {"2026-03-14T09-26-55Z-0123abcd",
                                            "2026-03-14T09-26-56Z-0123ABCD",
                                            "2026-03-14T09-26-57Z-0123abcd",
                                            "2026-03-14T09-26-58Z-0123abcd",
                                            "2026-03-14T09-26-59Z-0123abcd",
                                            "my-backup",
                                            backup.id};
  std::sort(backupFolders.begin(), backupFolders.end());
  EXPECT_EQ(entryNames(backups), backupFolders);
  for (const auto& kept : keptBackups) {
    std::vector<std::string> files = kept.files;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(entryNames(backups / kept.name), files) << kept.name;
  }
  EXPECT_TRUE(isSymbolicLink(backups / "2026-03-14T09-26-58Z-0123abcd" / "working-library.json"));
  EXPECT_EQ(entryNames(outside), std::vector<std::string>{"working-library.json"});
  EXPECT_EQ(readFile(outside / "working-library.json"), "outside");

  // Equal bytes were shown above; these calls show that the vault can still load the state, list
  // the one revision and verify the backup.
  EXPECT_EQ(vault.load().revisionHead, "two");
  EXPECT_EQ(vault.historyIndex().revisions.size(), 1U);
  EXPECT_EQ(vault.verifyBackup(backup.id, {}), backup);
}

TEST_F(VaultTest, FirstSaveWritesOnlyTheStateAndTheNextKeepsTheOldFileAsPrevious) {
  const Vault vault(root_);
  AppState first = stateWith(2, "first");
  // Saving always writes the current schema. The state goes in with 1 and the bytes are compared
  // with an encoding that has 2.
  first.schema = 1;
  vault.save(first);
  // The first save replaced nothing, so there is nothing to keep as a previous copy.
  EXPECT_FALSE(fs::exists(previous()));
  const std::string firstBytes = readFile(state());
  first.schema = 2;
  EXPECT_EQ(firstBytes, JSON::encode(first, false));
  EXPECT_EQ(modeOf(state()), 0600U);

  const ino_t firstFile = inodeOf(state());
  vault.save(stateWith(3, "second"));
  EXPECT_EQ(readFile(previous()), firstBytes);
  // An equal inode proves that the old file was kept by linking or renaming. A copy would have the
  // same bytes but another inode, and would cost another write of the whole state.
  EXPECT_EQ(inodeOf(previous()), firstFile) << "the previous copy is the old file itself";
  EXPECT_EQ(modeOf(previous()), 0600U);
  EXPECT_EQ(vault.load().revisionHead, "second");
  EXPECT_EQ(temporaryFiles(root_), std::vector<std::string>{});
}

TEST_F(VaultTest, SaveKeepsWhateverTheStateFileHeldAsPrevious) {
  const Vault vault(root_);
  // The bytes are not valid JSON. Save keeps whatever it replaces without judging it, so a damaged
  // file still ends up as the previous copy, where its bytes can be looked at.
  writeFileAtomically(state(), "{\"schema\": 9, trunc");
  ::chmod(state().c_str(), 0644);
  vault.save(AppState{});
  EXPECT_EQ(readFile(previous()), "{\"schema\": 9, trunc");
  // The replaced file had been readable by everyone (0644). As the previous copy it must be
  // private.
  EXPECT_EQ(modeOf(previous()), 0600U);
  EXPECT_EQ(modeOf(state()), 0600U);
}

TEST_F(VaultTest, WithoutHardLinksSaveKeepsAPrivateCopyOfTheReplacedFileAsPrevious) {
  for (const FileSystemKind kind :
       {FileSystemKind::withoutHardLinks, FileSystemKind::withoutHardLinksOrExclusiveRenames}) {
    SCOPED_TRACE(describe(kind));
    fs::remove_all(root_);
    const Vault vault(root_);
    // Created after the vault is opened, so only the saves and loads below meet the limited file
    // system. It ends before the next row opens its own vault.
    const ActingFileSystem fileSystem(kind);
    vault.save(stateWith(1, "one"));
    EXPECT_FALSE(fs::exists(previous()));
    const std::string firstBytes = readFile(state());
    ::chmod(state().c_str(), 0644);

    vault.save(stateWith(2, "two"));
    // Without hard links the previous copy cannot be a second name of the old file, so this test
    // compares bytes and modes and says nothing about inodes.
    EXPECT_EQ(readFile(previous()), firstBytes);
    EXPECT_EQ(modeOf(previous()), 0600U);
    EXPECT_EQ(modeOf(state()), 0600U);
    vault.save(stateWith(3, "three"));
    // Three saves leave three files: state.json holds "three", the previous copy holds "two", and
    // the copy of "one" that it replaced remains as the spare checked below.
    EXPECT_EQ(JSON::decode<AppState>(readFile(previous())).revisionHead, "two");
    EXPECT_EQ(vault.load().revisionHead, "three");
    // The copy the previous one replaced is kept aside, to be written over by the next save.
    const std::vector<std::string> spare = temporaryFiles(root_);
    ASSERT_EQ(spare.size(), 1U);
    EXPECT_EQ(readFile(root_ / spare[0]), firstBytes);
    // Removes the spare, after which the listing is exact again: the folders, the state and its
    // previous copy.
    vault.forgetReplacedCopies();
    EXPECT_EQ(entryNames(root_),
              (std::vector<std::string>{"Backups", "History", "Logs", "state.json", "state.previous.json"}));
  }
}

TEST_F(VaultTest, SaveReplacesALinkOrAPipeKeepingOnlyWhatALinkToAFileLedToAndNeverChangesIt) {
  const fs::path outside = folder_ / "outside";
  const std::string outsideBytes = JSON::encode(stateWith(1, "outside"), false);
  const struct {
    const char* what;
    // Gives an object that notices reads of what it made, or null for rows where there is nothing
    // to watch.
    std::function<std::unique_ptr<ReadWatch>(const fs::path&)> make;
    bool kept;  // the bytes it led to become the previous copy
  } cases[] = {
      {"link to a file",
       [&](const fs::path& path) {
         writeFileAtomically(outside / "state.json", outsideBytes);
         ::chmod((outside / "state.json").c_str(), 0644);
         fs::create_symlink(outside / "state.json", path);
         return std::unique_ptr<ReadWatch>();
       },
       true},
      {"link to nothing",
       [&](const fs::path& path) {
         fs::create_symlink(outside / "state.json", path);
         return std::unique_ptr<ReadWatch>();
       },
       false},
      {"link to a named pipe",
       [&](const fs::path& path) {
         fs::create_symlink(outside / "pipe", path);
         return std::make_unique<FedPipe>(outside / "pipe", outsideBytes);
       },
       false},
      {"named pipe", [&](const fs::path& path) { return std::make_unique<FedPipe>(path, outsideBytes); },
       false},
  };
  for (const FileSystemKind kind : kAllFileSystemKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(describe(kind)) + ", " + c.what);
      fs::remove_all(root_);
      fs::remove_all(outside);
      fs::create_directory(outside);
      const Vault vault(root_);
      const ActingFileSystem fileSystem(kind);
      writeFileAtomically(outside / "older.json", "older");
      ::chmod((outside / "older.json").c_str(), 0644);
      const std::unique_ptr<ReadWatch> reads = c.make(state());
      // The previous copy's place holds a link too. The save has to replace the link itself where
      // it keeps something; writing through it would change older.json, whose bytes and mode are
      // checked further down.
      fs::create_symlink(outside / "older.json", previous());

      vault.save(stateWith(2, "saved"));

      EXPECT_FALSE(isSymbolicLink(state()));
      EXPECT_EQ(vault.load().revisionHead, "saved");
      EXPECT_EQ(modeOf(state()), 0600U);
      // Opening a named pipe for reading can block until someone writes to it, so the save must
      // neither wait for it nor take its bytes. The pointer is null for rows without a watch,
      // which makes the expression false.
      EXPECT_FALSE(reads && reads->wasRead());
      if (c.kept) {
        EXPECT_FALSE(isSymbolicLink(previous()));
        EXPECT_EQ(readFile(previous()), outsideBytes);
        EXPECT_EQ(modeOf(previous()), 0600U);
      } else {
        // Nothing was read to keep: the older copy stays.
        EXPECT_TRUE(isSymbolicLink(previous()));
      }
      EXPECT_EQ(readFile(outside / "older.json"), "older");
      EXPECT_EQ(modeOf(outside / "older.json"), 0644U);
      if (fs::exists(outside / "state.json")) {
        EXPECT_EQ(readFile(outside / "state.json"), outsideBytes);
        EXPECT_EQ(modeOf(outside / "state.json"), 0644U);
        // A link count of 1 shows that the outside file did not become the previous copy by a
        // second name. If it had, a later change to one would show in the other.
        EXPECT_EQ(fs::hard_link_count(outside / "state.json"), 1U);
      }
      vault.forgetReplacedCopies();
      // The spare older copy may remain after a save, so it is dropped before this check; any
      // other temporary file would be a stray.
      EXPECT_EQ(temporaryFiles(root_), std::vector<std::string>{});
    }
  }
}

TEST_F(VaultTest, SaveAfterAnInterruptedSaveLeavesNoStrayFiles) {
  const Vault vault(root_);
  vault.save(stateWith(1, "one"));
  // What a save that failed after keeping its copy leaves: both names on the same file.
  fs::create_hard_link(state(), previous());
  // Both names lead to the same inode here. POSIX rename() does nothing when source and target are
  // the same file and leaves both names, so keeping the copy through a temporary name could leave
  // that name behind; the exact listing below rules this out.
  vault.save(stateWith(1, "two"));
  EXPECT_EQ(JSON::decode<AppState>(readFile(previous())).revisionHead, "one");
  EXPECT_EQ(vault.load().revisionHead, "two");
  EXPECT_EQ(entryNames(root_),
            (std::vector<std::string>{"Backups", "History", "Logs", "state.json", "state.previous.json"}));
}

TEST_F(VaultTest, FailedSaveLeavesTheLastGoodStateReadable) {
  const Vault vault(root_);
  vault.save(stateWith(1, "one"));
  vault.save(stateWith(1, "two"));
  const auto before = fileContents(root_);

  std::string message;
  {
    // Writes past 4096 bytes fail while the limit lives. The block ends it before the checks, and
    // the message is carried out through the variable declared above.
    const FileSizeLimit limit(4096);
    message = messageOf<WorkspaceFileError>([&] { vault.save(stateWith(400, "big")); });
  }
  EXPECT_EQ(message, "Mervane could not save state.json in " + root_.string() +
                         ". The file would be larger than the disk allows.");
  // Comparing every file of the folder covers the previous copy too: a failed save must not
  // already have moved the old state there.
  EXPECT_EQ(fileContents(root_), before);
  EXPECT_EQ(vault.load().revisionHead, "two");

  const Vault blocked(folder_ / "Blocked");
  // A folder cannot be replaced by a file through rename, so the save fails at its very end. The
  // folder must stay and the finished temporary file must be gone.
  fs::create_directory(blocked.root() / "state.json");
  EXPECT_EQ(
      messageOf<WorkspaceFileError>([&] { blocked.save(AppState{}); }),
      "Mervane could not save state.json in " + blocked.root().string() + ". A folder is in its place.");
  EXPECT_TRUE(fs::is_directory(blocked.root() / "state.json"));
  EXPECT_EQ(temporaryFiles(blocked.root()), std::vector<std::string>{});
}

// A state with snapshots of three services, their imported snapshots the same reads, and songs whose
// snapshots carry every optional field.
AppState stateWithSnapshots() {
  AppState state = stateWith(3, "head");
  for (const auto& [platform, account] :
       {std::pair{MusicPlatform::spotify, "sp"}, std::pair{MusicPlatform::deezer, "dz"},
        std::pair{MusicPlatform::tidal, "td"}}) {
    // Only the track at index 1 gets the optional fields; the others keep them as snapshotOf made
    // them. The encoder is so exercised on both forms within one snapshot.
    PlatformSnapshot read = snapshotOf(platform, account, 40);
    read.tracks[1].uri = "uri:1";
    read.tracks[1].year = 1999;
    read.tracks[1].trackNumber = 3;
    read.tracks[1].discNumber = 1;
    read.tracks[1].isrc = "USRC17000001";
    read.tracks[1].dateAdded = Date{std::chrono::seconds{1740000000}};
    // The playlist adds a name with quotation marks, which need escaping, and a track id that
    // occurs twice, whose order and repetition have to survive.
    read.playlists.push_back(PlatformPlaylistSnapshot{.nativeID = "p-1",
                                                      .name = "Mix \"one\"",
                                                      .summary = "",
                                                      .trackNativeIDs = {"n-1", "n-2", "n-1"},
                                                      .isOwned = true,
                                                      .updatedAt = std::nullopt,
                                                      .isPublic = true,
                                                      .isCollaborative = false,
                                                      .artworkURL = std::nullopt,
                                                      .holdsUnreadItems = false});
    // Stored once by copy and once by move, so the last and the imported snapshot of a service
    // have equal contents and equal JSON text at two places in the state.
    state.lastSnapshots.insert_or_assign(platform, read);
    state.lastImportedSnapshots.insert_or_assign(platform, std::move(read));
  }
  return state;
}

// The file a save must write: the state's own JSON with the current schema.
std::string savedBytesOf(AppState state) {
  // The parameter is a copy, so the caller's state keeps its schema.
  state.schema = AppState::kCurrentSchema;
  return JSON::encode(state, false);
}

TEST_F(VaultTest, EverySaveWritesTheStateAsEncodedWhateverChangedInItsSnapshots) {
  using Edit = std::function<void(AppState&)>;
  auto track = [](AppState& s) -> PlatformTrackSnapshot& {
    // The track at index 1 is the one with all optional fields set, so rows that reset a field
    // really remove something.
    return s.lastSnapshots.at(MusicPlatform::deezer).edit().tracks[1];
  };
  auto list = [](AppState& s) -> PlatformPlaylistSnapshot& {
    return s.lastSnapshots.at(MusicPlatform::deezer).edit().playlists[0];
  };
  const struct {
    const char* what;
    Edit edit;
  } cases[] = {
      {"nothing", [](AppState&) {}},
      {"a song of the library", [](AppState& s) { s.library.edit().tracks[0].title = "Edited"; }},
      {"the account name",
       [](AppState& s) { s.lastSnapshots.at(MusicPlatform::deezer).edit().accountName = "Other"; }},
      {"the capture time",
       [](AppState& s) {
         s.lastSnapshots.at(MusicPlatform::deezer).edit().capturedAt += std::chrono::seconds{1};
       }},
      {"a song's title", [&](AppState& s) { track(s).title = "Song!"; }},
      {"a song's native id", [&](AppState& s) { track(s).nativeID = "n-1x"; }},
      {"a song's favourite mark", [&](AppState& s) { track(s).isFavorite = !track(s).isFavorite; }},
      {"a song's library mark", [&](AppState& s) { track(s).inLibrary = false; }},
      {"a song's length", [&](AppState& s) { track(s).durationMs = 2000; }},
      {"a song's year, gone", [&](AppState& s) { track(s).year.reset(); }},
      {"a song's disc number", [&](AppState& s) { track(s).discNumber = 2; }},
      {"a song's ISRC", [&](AppState& s) { track(s).isrc = "USRC17000002"; }},
      {"a song's address", [&](AppState& s) { track(s).uri = "uri:2"; }},
      {"a song's date added", [&](AppState& s) { track(s).dateAdded.reset(); }},
      {"texts moved between fields",
       [&](AppState& s) {
         // The two words change places in meaning: what matters is which field a text stands in,
         // so a check that only looked at the texts as one run could miss this edit.
         track(s).album = "Song";
         track(s).title = "Album";
       }},
      {"a song removed",
       [](AppState& s) { s.lastSnapshots.at(MusicPlatform::deezer).edit().tracks.pop_back(); }},
      {"a playlist's songs", [&](AppState& s) { list(s).trackNativeIDs.pop_back(); }},
      {"a playlist's visibility", [&](AppState& s) { list(s).isPublic = false; }},
      {"a playlist's partial mark", [&](AppState& s) { list(s).holdsUnreadItems = true; }},
      {"a service's snapshot dropped", [](AppState& s) { s.lastSnapshots.erase(MusicPlatform::tidal); }},
      {"an imported snapshot replaced by another service's",
       [](AppState& s) {
         // The same snapshot now stands under two services, with an account and tracks that belong
         // to the other one. Its text must not be taken for what was last written under this key.
         s.lastImportedSnapshots.insert_or_assign(MusicPlatform::spotify,
                                                  s.lastImportedSnapshots.at(MusicPlatform::deezer));
       }},
  };
  const Vault vault(root_);
  // One state goes through all rows and keeps each edit, so a row is saved on top of all the edits
  // before it and the file before each save is the previous row's.
  AppState edited = stateWithSnapshots();
  vault.save(edited);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = readFile(state());
    c.edit(edited);
    vault.save(edited);
    // The whole file is compared with a fresh encoding. A save that copies unchanged snapshot text
    // from the last file must still produce the same bytes as one that encodes everything.
    EXPECT_EQ(readFile(state()), savedBytesOf(edited));
    EXPECT_EQ(readFile(previous()), before);
    EXPECT_EQ(vault.load().lastSnapshots, edited.lastSnapshots);
  }
}

TEST_F(VaultTest, SaveEncodesAgainWhenTheStateFileIsNoLongerTheOneItWrote) {
  const AppState saved = stateWithSnapshots();
  // A state whose snapshots sit at other places in the file, with other bytes where they were.
  AppState other = saved;
  // Nine songs instead of three move everything that follows in the file, and dropping the
  // imported snapshots shortens it. Text copied by the remembered positions would come from the
  // wrong place.
  other.library = libraryOf(9);
  other.lastImportedSnapshots.clear();
  const std::string otherBytes = savedBytesOf(other);
  const struct {
    const char* what;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"replaced by a rename", [&](const fs::path& file) { writeFileAtomically(file, otherBytes); }},
      {"rewritten in place",
       [&](const fs::path& file) {
         std::ofstream stream(file, std::ios::binary | std::ios::trunc);
         stream << otherBytes;
       }},
      {"removed", [](const fs::path& file) { fs::remove(file); }},
      {"a link to another file",
       [&](const fs::path& file) {
         writeFileAtomically(folder_ / "elsewhere.json", otherBytes);
         fs::remove(file);
         fs::create_symlink(folder_ / "elsewhere.json", file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    fs::remove(folder_ / "elsewhere.json");
    const Vault vault(root_);
    vault.save(saved);
    c.change(state());
    // The same state is saved again with nothing changed in memory, so only the file on disk can
    // tell the vault that the text it wrote is no longer there.
    vault.save(saved);
    EXPECT_EQ(readFile(state()), savedBytesOf(saved));
    // By now the file is the vault's own again, so this save may copy from it once more; the bytes
    // have to be the same either way.
    vault.save(saved);
    EXPECT_EQ(readFile(state()), savedBytesOf(saved)) << "saved from its own file again";
  }
}

TEST_F(VaultTest, ASharedCommitWritesTheLibraryAsHeldAndTheNextSaveOfItCopiesItsTextFromTheRevision) {
  const Vault vault(root_);
  AppState saved = stateWithSnapshots();
  const SharedLibrary held = saved.library;
  auto [revision, committed] = vault.commitShared(held, "Edit", MusicLibrary{}, std::nullopt);
  // Compares the shared pointers and not the contents: a library that needs no correction has to
  // come back as the very same object, which is what later saves recognise it by.
  EXPECT_EQ(committed.shared(), held.shared()) << "a clean library is committed as it is held, not copied";
  EXPECT_EQ(vault.revision(revision.id).library, *held);
  EXPECT_EQ(revision.changes, static_cast<std::int64_t>(DiffEngine::diff(MusicLibrary{}, *held).size()));

  saved.library = committed;
  vault.save(saved);
  EXPECT_EQ(readFile(state()), savedBytesOf(saved));

  // The library's text is read from the revision file, and used only as long as it holds the bytes it
  // was written with: one that rots as it is read, or a file changed with its size and write time put
  // back, gives way to the library as held.
  const fs::path file = root_ / "History" / (revision.id + ".json");
  const std::string libraryText = JSON::encode(*held, false);
  // The library's encoding stands unaltered within the revision file. Its offset is needed to
  // damage a byte that surely lies in the part a save copies.
  const std::uint64_t libraryAt = readFile(file).find(libraryText);
  ASSERT_NE(libraryAt, std::string::npos);
  {
    WatchedFileSystem watched;
    vault.save(saved);
    EXPECT_EQ(readFile(state()), savedBytesOf(saved));
    // The count equals the library's text exactly, so the save reads that one range of the
    // revision file and nothing around it.
    EXPECT_EQ(watched.bytesRead(file), libraryText.size()) << "copied from the revision file";

    // A byte in the middle of the text reads back changed from now on, while the file's size and
    // times stay the same. Only a check of the bytes themselves can notice that.
    watched.rot(file, libraryAt + libraryText.size() / 2);
    vault.save(saved);
    EXPECT_EQ(readFile(state()), savedBytesOf(saved));
    // The count adds up over the life of the watch: once the text for the first save and once for
    // this one. The second was read in full, found to differ and then replaced by an encoding from
    // memory.
    EXPECT_EQ(watched.bytesRead(file), 2 * libraryText.size()) << "read, and found changed";
  }
  {
    const fs::file_time_type written = fs::last_write_time(file);
    std::string text = readFile(file);
    const std::size_t title = text.find("Title t-1");
    ASSERT_NE(title, std::string::npos);
    // Nine characters replace nine, so the size and every later offset stay as they were.
    text.replace(title, 9, "Title t-X");
    {
      // Opened for reading and writing without trunc, so the bytes are written over the same file
      // from its beginning.
      std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
      stream << text;
    }
    // Puts the write time back to what it was. The inode's change time cannot be set this way and
    // moves on, so the file still differs in one respect from the one that was written.
    fs::last_write_time(file, written);
    WatchedFileSystem watched;
    vault.save(saved);
    EXPECT_EQ(readFile(state()), savedBytesOf(saved));
    EXPECT_EQ(watched.bytesRead(file), 0U) << "a changed file is not read";
  }

  // Encoded anew: a library equal to the committed one but held elsewhere.
  AppState copied = saved;
  // Equal contents in a new object. The shared pointer differs from the committed one, and the
  // result must be the right bytes all the same.
  copied.library = SharedLibrary(MusicLibrary(*held));
  vault.save(copied);
  EXPECT_EQ(readFile(state()), savedBytesOf(copied));
}

TEST_F(VaultTest, TheNextCommitTakesTheSongsItSharesWithTheLastOneFromItsRevisionWhileItHoldsThem) {
  const Vault vault(root_);
  const SharedLibrary first(libraryOf(2500));
  const Revision revision = vault.commitShared(first, "Import", MusicLibrary{}, std::nullopt).first;
  const fs::path file = root_ / "History" / (revision.id + ".json");
  MusicLibrary edited = *first;
  // Song 2400 lies in the third block (2000 to 2499), so the blocks 0 to 999 and 1000 to 1999 are
  // the same in both libraries.
  edited.tracks[2400].isFavorite = !edited.tracks[2400].isFavorite;
  const SharedLibrary second(edited);
  // The two characters taken off are the enclosing brackets of the array, leaving only the text of
  // the playlists themselves.
  const std::size_t playlistsText = JSON::encode(first->playlists, false).size() - 2;
  // The first two blocks of a thousand songs each are the same; the last one changed.
  std::string firstTwoBlocks =
      JSON::encode(std::vector<Track>(first->tracks.begin(), first->tracks.begin() + 2000), false);
  // An encoded pair of blocks has the form [A,B]. Taking off the two brackets and the one comma
  // between the blocks leaves the lengths of A and B, which is what is read from the last revision
  // in addition to the playlists.
  const std::uint64_t sharedText = playlistsText + firstTwoBlocks.size() - 2 - 1;

  {
    // Read before the watch starts, so this read is not counted. The text is searched for the
    // title with its closing quote, which finds t-1 and not t-10, and offset 7 is the hyphen after
    // "Title t".
    const std::string text = readFile(file);
    WatchedFileSystem watched;
    // A byte of a song's title rots as it is read: that block is read, found changed and encoded.
    watched.rot(file, text.find("Title t-1\"") + 7);
    const Revision next = vault.commitShared(second, "Mark as Favorite", *first, revision.id).first;
    EXPECT_EQ(vault.revision(next.id).library, edited);
    // The rotten block counts as well, because it has to be read before it can be found changed.
    // The total is therefore the same as if all blocks had been good.
    EXPECT_EQ(watched.bytesRead(file), sharedText);
  }
}

TEST_F(VaultTest, ACommitWithItsSaveWritesWhatTheCommitThenTheSaveWouldAndNoStateWithoutItsRevision) {
  const Vault vault(root_);
  AppState rest = stateWithSnapshots();
  const SharedLibrary held = rest.library;
  vault.save(rest);
  const std::string before = readFile(state());
  // The state's own library and head are given wrong values on purpose: commitAndSave has to fill
  // both in from the commit, as the expected state below does.
  rest.library = SharedLibrary();
  rest.revisionHead = "not used";

  auto [revision, committed] =
      vault.commitAndSave(held, "Edit", MusicLibrary{}, std::string("parent"), std::nullopt, rest);
  EXPECT_EQ(committed.shared(), held.shared());
  EXPECT_EQ(vault.revision(revision.id).library, *held);
  EXPECT_EQ(revision.parent, "parent");
  EXPECT_EQ(revision.changes, static_cast<std::int64_t>(DiffEngine::diff(MusicLibrary{}, *held).size()));
  AppState expected = rest;
  expected.library = committed;
  expected.revisionHead = revision.id;
  // One call must leave the same file as a commit followed by a save whose head is the new
  // revision's id.
  EXPECT_EQ(readFile(state()), savedBytesOf(expected));
  EXPECT_EQ(readFile(previous()), before);

  // A library that needs cleaning is committed and saved cleaned, with its change count counted anew.
  MusicLibrary edited = libraryOf(2);
  edited.playlists.push_back(playlist("pl-new", {"t-1", "missing"}));
  auto [second, cleaned] =
      vault.commitAndSave(SharedLibrary(edited), "Add playlist", *held, revision.id, 99, rest);
  // The playlist refers to a song the library does not have. That id is dropped in what is
  // committed and saved, and the given change count of 99 is ignored, since it was counted for the
  // library before the correction.
  EXPECT_EQ(cleaned->playlists.back().trackIDs, std::vector<std::string>{"t-1"});
  EXPECT_EQ(second.changes, static_cast<std::int64_t>(DiffEngine::diff(*held, *cleaned).size()));
  expected.library = cleaned;
  expected.revisionHead = second.id;
  EXPECT_EQ(readFile(state()), savedBytesOf(expected));

  // A library whose text reaches the revision's file in many pieces is copied piece by piece.
  const SharedLibrary large(libraryOf(12000));
  auto [third, committedLarge] =
      vault.commitAndSave(large, "Import", *cleaned, second.id, std::nullopt, rest);
  expected.library = committedLarge;
  expected.revisionHead = third.id;
  EXPECT_EQ(readFile(state()), savedBytesOf(expected));
  EXPECT_EQ(vault.load().library, *large);

  // A revision that cannot be written: its error, and the state and its previous copy as they were.
  const std::string stateBefore = readFile(state());
  const std::string previousBefore = readFile(previous());
  const std::size_t revisions = entryNames(root_ / "History").size();
  // A plain file takes the place of the History folder, so the revision cannot be written. The
  // real folder is kept under another name and put back after the attempt.
  fs::rename(root_ / "History", root_ / "History.kept");
  writeFileAtomically(root_ / "History", "not a folder");
  EXPECT_THROW(vault.commitAndSave(held, "Edit", *cleaned, second.id, std::nullopt, rest),
               WorkspaceFileError);
  fs::remove(root_ / "History");
  fs::rename(root_ / "History.kept", root_ / "History");
  EXPECT_EQ(readFile(state()), stateBefore);
  EXPECT_EQ(readFile(previous()), previousBefore);
  // The revision comes first and the state only after it, so a failed revision must leave the
  // state untouched. The number of files shows that nothing half written was left in the folder
  // either.
  EXPECT_EQ(entryNames(root_ / "History").size(), revisions);
  // The spare older copy is named after state.previous.json and may remain. What must not exist is
  // a temporary file of state.json itself.
  for (const std::string& name : temporaryFiles(root_))
    EXPECT_FALSE(name.starts_with("state.json")) << name;

  // A state that cannot be saved: its error, and the revision stays in the history.
  const Vault blocked(folder_ / "Blocked");
  // With a folder in the state's place the commit succeeds and the save fails. The revision is
  // kept, so the history can hold an entry that no state points to, but never the other way round.
  fs::create_directory(blocked.root() / "state.json");
  EXPECT_THROW(blocked.commitAndSave(held, "Edit", MusicLibrary{}, std::nullopt, std::nullopt, rest),
               WorkspaceFileError);
  EXPECT_TRUE(fs::is_directory(blocked.root() / "state.json"));
  EXPECT_EQ(blocked.historyIndex().revisions.size(), 1U);

  // A state that runs out of room while it copies the revision's text: the error names the state's file
  // and the reason, and the revision stays in the history.
  const std::string full = readFile(state());
  std::string message;
  {
    // Room for the revision (the library alone), not for the state (the library and the snapshots).
    const FileSizeLimit limit(JSON::encode(*large, false).size() + 4096);
    message = messageOf<WorkspaceFileError>(
        [&] { vault.commitAndSave(large, "Import", *large, third.id, std::nullopt, rest); });
  }
  EXPECT_EQ(message, "Mervane could not save state.json in " + root_.string() +
                         ". The file would be larger than the disk allows.");
  EXPECT_EQ(readFile(state()), full);
  // The revision fitted under the limit and was kept, so there is exactly one more than before,
  // although the call as a whole threw.
  EXPECT_EQ(vault.historyIndex().revisions.size(), revisions + 1);
}

TEST_F(VaultTest, ASharedCommitCleansAnUncleanLibraryOnACopyAndRefusesAnInvalidOne) {
  const Vault vault(root_);
  MusicLibrary edited = libraryOf(2);
  edited.playlists.push_back(playlist("pl-new", {"t-1", "missing", "t-0"}));
  const SharedLibrary held(edited);
  auto [revision, committed] = vault.commitShared(held, "Add playlist", libraryOf(2), std::nullopt);
  // Another object this time: the unknown id had to be removed, and since the held library may be
  // shared with others it is copied first and left as it was.
  EXPECT_NE(committed.shared(), held.shared());
  EXPECT_EQ(*committed, edited.validated());
  EXPECT_EQ(*held, edited) << "the held library is left as it was";
  EXPECT_EQ(vault.revision(revision.id).library, edited.validated());

  MusicLibrary invalid = libraryOf(1);
  // A second song with the id t-0 cannot be corrected by dropping a reference, so the library is
  // refused. The check comes before any writing, which the count of files in History confirms.
  invalid.tracks.push_back(song("t-0"));
  EXPECT_EQ(messageOf<MervaneError>(
                [&] { vault.commitShared(SharedLibrary(invalid), "x", MusicLibrary{}, std::nullopt); }),
            "Duplicate track identifier: t-0");
  EXPECT_EQ(entryNames(root_ / "History").size(), 1U) << "only the first commit wrote a file";
}

TEST_F(VaultTest, ASharedCommitStoresTheChangeCountItIsGivenUnlessItCleansTheLibrary) {
  const Vault vault(root_);
  const Revision counted = vault.commitShared(libraryOf(2), "Counted", libraryOf(1), std::nullopt, 7).first;
  // 7 is not the real difference between the two libraries. The value given is stored as it is,
  // without being counted again.
  EXPECT_EQ(counted.changes, 7);
  EXPECT_EQ(vault.revision(counted.id).changes, 7);

  MusicLibrary edited = libraryOf(2);
  edited.playlists.push_back(playlist("pl-new", {"t-1", "missing", "t-0"}));
  auto [cleaned, committed] = vault.commitShared(edited, "Add playlist", libraryOf(2), counted.id, 7);
  // Here the dangling id is dropped, so the 7 no longer describes what was stored and the
  // difference is counted against the committed library.
  EXPECT_EQ(cleaned.changes, static_cast<std::int64_t>(DiffEngine::diff(libraryOf(2), *committed).size()))
      << "counted against the cleaned copy";
}

// A workspace as edits leave it: two commits, each with its save, so that the state has a previous copy,
// the last revision has blocks a commit can take, and the state's snapshots a text a save can take. The
// edits give their change counts, as the program's edits do, rather than have them counted.
struct EditedWorkspace {
  // Two blocks of songs: the edits change the first, the second is taken from the last revision.
  static constexpr int kSongs = 1001;

  explicit EditedWorkspace(const Vault& vault) : rest(stateWithSnapshots()) {
    MusicLibrary first = libraryOf(kSongs);
    // The count is passed in, 1002 here, instead of being worked out by comparing the libraries.
    // Rows that build this workspace again and again are spared that work.
    head = vault.commitAndSave(SharedLibrary(first), "Import", MusicLibrary{}, std::nullopt, kSongs + 1, rest)
               .first.id;
    library = SharedLibrary(edited(first, 1));
    // The second commit is what gives the workspace a previous copy and a last revision whose
    // parent is the first; head always names the newest one.
    head = vault.commitAndSave(library, "Edit", first, head, 1, rest).first.id;
  }
  // The library with the favourite of song `n` turned.
  static MusicLibrary edited(MusicLibrary library, int n) {
    // Picks index n * 700 modulo the number of songs. With 1001 songs, 1 gives 700, 2 gives 399, 3
    // gives 98 and 4 gives 798: always in the first block, so the second block can be taken over
    // from the last revision.
    Track& song = library.tracks[static_cast<std::size_t>(n) * 700 % library.tracks.size()];
    song.isFavorite = !song.isFavorite;
    return library;
  }
  // The state a save of it writes, with `library` and `head`.
  AppState stateOf(const SharedLibrary& with, const std::string& at) const {
    // Starts from the part that stays the same and puts in the library and head given, so tests
    // can work out the file that any later edit should write.
    AppState state = rest;
    state.library = with;
    state.revisionHead = at;
    return state;
  }

  AppState rest;
  SharedLibrary library;
  std::string head;
};

// The names of the temporary files in the workspace and its history.
std::vector<std::string> writersLeftovers(const fs::path& root) {
  std::vector<std::string> names = temporaryFiles(root);
  // The prefix keeps names from the history folder apart from those at the top, and lets the
  // filter for the spare older copy match only at the top.
  for (const std::string& name : temporaryFiles(root / "History"))
    names.push_back("History/" + name);
  return names;
}

// While it lives, flushes to the disk return at once, done: for tests of many writes whose durability is
// not what they test. The calls are still made, so a test can make them fail.
class InstantFlushes {
 public:
  // Saves the whole table of calls and later restores it as a whole, so anything else that changes
  // the table has to start after this and end before it.
  InstantFlushes() : saved_(fileSystemCalls()) {
    fileSystemCalls().fsync = [](int) { return 0; };
    fileSystemCalls().syncFileRange = [](int, off_t, off_t, unsigned) { return 0; };
  }
  ~InstantFlushes() { fileSystemCalls() = saved_; }
  InstantFlushes(const InstantFlushes&) = delete;
  InstantFlushes& operator=(const InstantFlushes&) = delete;

 private:
  FileSystemCalls saved_;
};

// Runs each operation again and again and lets call number 1 fail, then 2, then 3, until a run
// ends without a failure. Whatever call fails, the two state files must either both be as before
// or hold the completed save.
TEST_F(VaultTest, AnyFileSystemCallOfAnEditOrASaveThatFailsIsReportedAndLeavesBothStateFilesAsTheyWere) {
  const InstantFlushes instant;
  const struct {
    const char* what;
    // Runs the operation on the workspace; gives the state it saves.
    std::function<AppState(const Vault&, const EditedWorkspace&)> run;
  } operations[] = {
      {"an edit with its save",
       [](const Vault& vault, const EditedWorkspace& workspace) {
         // Turns the favourite of song 399, so the edit shares its second block with the last
         // revision and takes part of its text from there.
         const SharedLibrary next(EditedWorkspace::edited(*workspace.library, 2));
         const auto [revision, committed] = vault.commitAndSave(next, "Mark as Favorite", *workspace.library,
                                                                workspace.head, 1, workspace.rest);
         return workspace.stateOf(committed, revision.id);
       }},
      {"a save",
       [](const Vault& vault, const EditedWorkspace& workspace) {
         AppState state = workspace.stateOf(workspace.library, workspace.head);
         // Leaves out one service, so that the saved state differs from the file it replaces and
         // the two can be told apart afterwards.
         state.lastSnapshots.erase(MusicPlatform::tidal);
         vault.save(state);
         return state;
       }},
  };
  // A file system without exclusive renames differs only where a rename that refuses to replace fails,
  // which the table makes fail anyway.
  for (const FileSystemKind kind : {FileSystemKind::withHardLinks, FileSystemKind::withoutHardLinks}) {
    for (const auto& operation : operations) {
      // What a call fails with changes nothing but whether a link is taken for unsupported; a full disk
      // is tried where links are supported.
      for (const int error : {EIO, ENOSPC}) {
        if (error == ENOSPC && kind != FileSystemKind::withHardLinks) continue;
        // There is no upper bound here, because the number of calls depends on the operation and
        // the file system. The run in which the count lies beyond the last call ends the loop.
        for (int failAt = 1;; ++failAt) {
          SCOPED_TRACE(std::string(describe(kind)) + ", " + operation.what + ", " + std::strerror(error) +
                       ", call " + std::to_string(failAt));
          // Everything is built anew for each number, since a failing run may have written a
          // revision or used up the spare copy and would shift the calls of the next one.
          fs::remove_all(root_);
          const Vault vault(root_);
          const ActingFileSystem fileSystem(kind);
          const EditedWorkspace workspace(vault);
          const std::string stateBefore = readFile(state());
          const std::string previousBefore = readFile(previous());
          const std::vector<std::string> historyBefore = entryNames(root_ / "History");

          std::optional<AppState> saved;
          std::string failed;
          bool folderFlush = false;
          {
            // Only the operation runs inside this block. The files are read back after it, with
            // the calls working again.
            const FailingFileSystem failing(failAt, error);
            try {
              saved = operation.run(vault, workspace);
            } catch (const std::exception& thrown) {
              // The failure names the user's file, never a temporary one.
              const std::string said = thrown.what();
              EXPECT_TRUE(said.starts_with("Mervane could not save state.json in ") ||
                          said.starts_with("Mervane could not save History/") ||
                          said.starts_with("Mervane could not save a new saved version in History in "))
                  << said;
              EXPECT_EQ(said.find(".tmp-"), std::string::npos) << said;
            }
            // Taken before the object ends: the name of the call that failed, empty when none did,
            // and whether it was the flush of a folder.
            failed = failing.failed();
            folderFlush = failing.failedFlushingAFolder();
          }
          if (failed.empty()) {
            ASSERT_TRUE(saved) << "without a failure the operation succeeds";
            break;  // every call had its turn
          }
          SCOPED_TRACE("the failing call: " + failed);
          // A failed call need not fail the save, for instance when only the older copy could not
          // be kept. What was reported as saved must then really be in the file.
          if (saved) {
            // A rename is only durable once its folder was flushed, so that failure may not be
            // passed over in silence.
            EXPECT_FALSE(folderFlush) << "a folder that was not flushed fails the save";
            EXPECT_EQ(readFile(state()), savedBytesOf(*saved));
            // The previous copy is the state it replaced, or, where that copy failed, the older one.
            const std::string kept = readFile(previous());
            EXPECT_TRUE(kept == stateBefore || kept == previousBefore);
          } else {
            EXPECT_EQ(readFile(state()), stateBefore);
            EXPECT_EQ(readFile(previous()), previousBefore);
            // Moving files aside and back must not leave a link where the state was.
            EXPECT_FALSE(isSymbolicLink(state()));
          }
          // Nothing is left that only an interrupted write leaves, but the one older copy kept aside.
          std::vector<std::string> leftovers = writersLeftovers(root_);
          // The dot at the end matters: it matches "state.previous.json.tmp-…" and nothing that
          // merely begins like the previous copy's name.
          std::erase_if(leftovers,
                        [](const std::string& name) { return name.starts_with("state.previous.json."); });
          EXPECT_EQ(leftovers, std::vector<std::string>{});
          // Only the plain save is held to an unchanged history. An edit may fail after its
          // revision was written, and that revision then stays.
          if (!saved && std::string(operation.what) == "a save") {
            EXPECT_EQ(entryNames(root_ / "History"), historyBefore);
          }

          // The next edit, with nothing failing, is saved whole, and the workspace opens on it.
          const SharedLibrary next(EditedWorkspace::edited(*workspace.library, 3));
          const auto [revision, committed] = vault.commitAndSave(
              next, "Remove from Favorites", *workspace.library, workspace.head, 1, workspace.rest);
          // Opened through a new Vault, so the result rests on what is on disk and not on anything
          // the first object remembers.
          const Vault::LoadedState loaded = Vault(root_).loadRecovering();
          EXPECT_FALSE(loaded.recovered);
          EXPECT_EQ(*loaded.state.library, *committed);
          EXPECT_EQ(loaded.state.revisionHead, revision.id);
          EXPECT_TRUE(fs::exists(root_ / "History" / (revision.id + ".json")))
              << "the head's revision is there";
          // Stops at the first row that fails. The numbers of the later calls would mostly repeat
          // the same failure.
          ASSERT_FALSE(HasFailure());
        }
      }
    }
  }
}

TEST_F(VaultTest, SaveAndStartUpErrorsNameTheUsersFileAndSayWhatHappened) {
  const struct {
    const char* call;  // the file system call that fails
    int error;
    const char* words;  // what the message says happened
  } failures[] = {
      {"pwrite", ENOSPC, "The disk is full. Free some space on it, then try again."},
      {"fsync", EDQUOT, "Your disk quota is used up. Free some space, then try again."},
      {"open", EROFS, "The folder is read-only. Make it writable, then try again."},
      {"open", EACCES,
       "The folder is read-only for Mervane: it is not allowed to change files there. Check the folder's "
       "permissions, then try again."},
      {"rename", ENOENT,
       "Another program changed the folder while Mervane was saving: a file Mervane was writing there is "
       "gone. Make sure no other program changes the folder, then try again."},
      {"fsync", EIO, "The disk reported an error. Check the disk, then try again."},
      {"pwrite", ENOTCONN, "The system said: Transport endpoint is not connected."},
  };
  // A revision's file is named by its id once it has one; before, by the folder.
  const auto namesARevision = [](std::string_view file) {
    if (file == "a new saved version in History") return true;
    // The id has 64 characters, so the name has 8 for "History/", 64 for the id and 5 for ".json",
    // which makes 77.
    return file.starts_with("History/") && file.ends_with(".json") && file.size() == 8 + 64 + 5;
  };
  const struct {
    const char* what;
    std::function<void(const Vault&)> run;
    std::function<bool(std::string_view file)> names;
  } operations[] = {
      {"a save", [](const Vault& vault) { vault.save(stateWith(3, "next")); },
       [](std::string_view file) { return file == "state.json"; }},
      {"a commit", [](const Vault& vault) { vault.commit(libraryOf(3), "Edit", libraryOf(2), "head"); },
       namesARevision},
      {"an edit with its save",
       [](const Vault& vault) {
         vault.commitAndSave(SharedLibrary(libraryOf(3)), "Edit", libraryOf(2), "head", 1,
                             stateWith(2, "head"));
       },
       [&](std::string_view file) { return file == "state.json" || namesARevision(file); }},
      {"the match cache", [](const Vault& vault) { vault.saveMatchCache(MatchCache{}); },
       [](std::string_view file) { return file == "match-cache.json"; }},
  };
  const std::string start = "Mervane could not save ";
  for (const auto& operation : operations) {
    for (const auto& failure : failures) {
      SCOPED_TRACE(std::string(operation.what) + ", " + failure.call + " fails with " +
                   std::strerror(failure.error));
      fs::remove_all(root_);
      const Vault vault(root_);
      vault.save(stateWith(1, "one"));
      vault.save(stateWith(2, "head"));
      const auto before = fileContents(root_);
      const std::vector<std::string> history = entryNames(root_ / "History");
      std::string message;
      {
        // Every call of that name is refused while this lives, whichever file it is for. The
        // message must therefore name the file being saved and not the one that happened to fail.
        const RefusingFileSystem refusing(failure.call, failure.error);
        message = messageOf<WorkspaceFileError>([&] { operation.run(vault); });
      }
      const std::string end = " in " + root_.string() + ". " + failure.words;
      // An ASSERT, since the lengths subtracted below only make sense when both ends are present;
      // otherwise the difference could wrap around.
      ASSERT_TRUE(message.starts_with(start) && message.ends_with(end)) << message;
      // What stands between the fixed start and the fixed end is the file's name: from "Mervane
      // could not save state.json in …" it is "state.json".
      EXPECT_TRUE(operation.names(
          std::string_view(message).substr(start.size(), message.size() - start.size() - end.size())))
          << message;
      EXPECT_EQ(fileContents(root_), before);
      EXPECT_EQ(entryNames(root_ / "History"), history);
    }
  }

  // Reading the state at start-up.
  const struct {
    const char* call;
    int error;
    const char* words;
  } readFailures[] = {
      {"open", EACCES, "Mervane is not allowed to read it. Check its permissions, then try again."},
      {"read", EIO, "The disk reported an error. Check the disk, then try again."},
      {"open", ENFILE, "Too many files are open. Close some programs, then try again."},
  };
  for (const auto& failure : readFailures) {
    SCOPED_TRACE(std::string("start-up, ") + failure.call + " fails with " + std::strerror(failure.error));
    fs::remove_all(root_);
    const Vault vault(root_);
    vault.save(stateWith(1, "one"));
    vault.save(stateWith(2, "head"));
    const auto before = fileContents(root_);
    // The load with repair must not take a passing read error for damage: both kinds of load
    // report the same sentence and leave the files alone.
    for (const auto& load :
         std::vector<std::function<void()>>{[&] { vault.loadRecovering(); }, [&] { vault.load(); }}) {
      const RefusingFileSystem refusing(failure.call, failure.error);
      EXPECT_EQ(messageOf<WorkspaceFileError>(load),
                "Mervane could not read state.json in " + root_.string() + ". " + failure.words);
    }
    EXPECT_EQ(fileContents(root_), before);
  }
}

TEST_F(VaultTest, BytesChangedInTheFilesASaveCopiesFromAreNeverCopiedOn) {
  // Where the damage lies: a song's title in the newest revision, or a snapshot's text in the state.
  const struct {
    const char* what;
    std::function<std::pair<fs::path, std::uint64_t>(const fs::path& root, const EditedWorkspace&)> place;
  } places[] = {
      {"the newest revision",
       [](const fs::path& root, const EditedWorkspace& workspace) {
         const fs::path file = root / "History" / (workspace.head + ".json");
         // The closing quote in the search keeps it from finding t-170 and the like. Offset 7 from
         // the match is the hyphen after "Title t", so one character inside a string changes and
         // the JSON stays well formed.
         return std::pair{file, readFile(file).find("Title t-17\"") + 7};
       }},
      {"the state's snapshot text",
       [](const fs::path& root, const EditedWorkspace&) {
         const fs::path file = root / "state.json";
         // The searched text has 13 characters before the account's value, so the offset lands on
         // the "d" of "dz". Again the file still decodes, only to something else.
         return std::pair{file, readFile(file).find("\"accountID\":\"dz\"") + 13};
       }},
  };
  // How: a byte written in place with the file's size and times put back (as a tool that restores them
  // does), or a byte that rots on the disk and reads back changed with nothing else changed.
  const struct {
    const char* what;
    bool rots;
  } kinds[] = {{"changed in place, times put back", false}, {"rotten", true}};
  for (const auto& place : places) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(place.what) + ", " + kind.what);
      fs::remove_all(root_);
      const Vault vault(root_);
      const EditedWorkspace workspace(vault);
      const auto [file, offset] = place.place(root_, workspace);
      WatchedFileSystem watched;
      if (kind.rots) {
        // From now on reads through the hooked calls give this byte changed, while the file on
        // disk and all its attributes stay as they are.
        watched.rot(file, offset);
      } else {
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        const int descriptor = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::pwrite(descriptor, "#", 1, static_cast<off_t>(offset)), 1);
        // The access and write times are put back through the same descriptor. The inode's change
        // time moves on regardless, so the file is not in every respect as before.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(descriptor, times), 0);
        ::close(descriptor);
      }

      // Three edits: each writes what memory holds.
      SharedLibrary library = workspace.library;
      std::string head = workspace.head;
      // Three edits in a row, because the first already replaces the damaged file by a new one:
      // the later ones show that the wrong byte did not travel on into files that are then copied
      // from.
      for (int n = 2; n <= 4; ++n) {
        const SharedLibrary next(EditedWorkspace::edited(*library, n));
        const auto [revision, committed] =
            vault.commitAndSave(next, "Edit", *library, head, 1, workspace.rest);
        // Read past the file system calls, whose reads of a rotten file rot too.
        std::ostringstream written;
        // A plain stream does not go through the table of calls, so it gives the bytes that are
        // really on disk even for a file marked as rotten.
        written << std::ifstream(state(), std::ios::binary).rdbuf();
        EXPECT_EQ(written.str(), savedBytesOf(workspace.stateOf(committed, revision.id)));
        EXPECT_EQ(vault.revision(revision.id).library, *next);
        library = committed;
        head = revision.id;
      }
      const Vault::LoadedState loaded = Vault(root_).loadRecovering();
      EXPECT_FALSE(loaded.recovered);
      EXPECT_EQ(loaded.state.revisionHead, head);
      // The head's revision and the state agree with memory after the last edit, and loading them
      // needs no repair.
      EXPECT_EQ(*loaded.state.library, *library);
    }
  }
}

TEST_F(VaultTest, CopiesOfAVaultSaveInTurnFromSeveralThreads) {
  const Vault vault(root_);
  std::vector<AppState> states;
  for (int i = 0; i < 4; ++i) {
    AppState state = stateWithSnapshots();
    state.revisionHead = "thread " + std::to_string(i);
    // Two different titles among four states, so some threads save snapshots with equal text and
    // others do not, while the revision head names the thread.
    state.lastSnapshots.at(MusicPlatform::deezer).edit().tracks[0].title = "Song " + std::to_string(i % 2);
    states.push_back(std::move(state));
  }
  std::vector<std::thread> threads;
  for (const AppState& state : states) {
    // Each thread works on its own copy of the vault, while the state is taken by reference; the
    // vector is not changed again until all threads are joined.
    threads.emplace_back([copy = vault, &state] {
      for (int round = 0; round < 10; ++round)
        copy.save(state);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  const std::string bytes = readFile(state());
  const AppState last = vault.load();
  // Which thread finished last is open, so its state is found by the head. The whole file must
  // then be that state: bytes mixed from two saves would match none of them.
  const auto writer = std::find_if(states.begin(), states.end(),
                                   [&](const AppState& s) { return s.revisionHead == last.revisionHead; });
  ASSERT_NE(writer, states.end());
  EXPECT_EQ(bytes, savedBytesOf(*writer));
  // A save after all that must still write the right text, although the file it might copy from
  // was last written through another copy of the vault.
  vault.save(states[0]);
  EXPECT_EQ(readFile(state()), savedBytesOf(states[0]));
  // Left between saves: at most the one older copy that the next save writes over.
  const std::vector<std::string> left = temporaryFiles(root_);
  EXPECT_LE(left.size(), 1U);
  for (const std::string& name : left)
    EXPECT_TRUE(name.starts_with("state.previous.json.tmp-")) << name;
}

TEST_F(VaultTest, ASaveWritesOverTheOlderCopyThePreviousOneReplacedAndNeverOverAnotherFile) {
  const Vault vault(root_);
  const AppState big = stateWith(60, "big");
  const AppState small = stateWith(2, "small");
  vault.save(big);
  vault.save(stateWith(30, "second"));
  // After two saves there is no spare: the second one created the previous copy and replaced none.
  EXPECT_EQ(temporaryFiles(root_), std::vector<std::string>{});
  vault.save(stateWith(40, "third"));
  // The first state, which the previous copy no longer holds, is kept to be written over.
  std::vector<std::string> spare = temporaryFiles(root_);
  ASSERT_EQ(spare.size(), 1U);
  EXPECT_TRUE(spare[0].starts_with("state.previous.json.tmp-")) << spare[0];
  // The third save made "second" the previous copy, which pushed out "big". That file is kept
  // under a temporary name.
  EXPECT_EQ(readFile(root_ / spare[0]), savedBytesOf(big));
  EXPECT_EQ(modeOf(root_ / spare[0]), 0600U);

  // A smaller state over the larger one: its own bytes, no more.
  const std::uint64_t reused = inodeOf(root_ / spare[0]);
  vault.save(small);
  // The inode shows that the state was written into the spare file and then given its name,
  // instead of being written into a new file.
  EXPECT_EQ(inodeOf(state()), reused);
  // The spare held 60 songs and the new state has 2. Exact bytes mean that the rest of the longer
  // text was cut off.
  EXPECT_EQ(readFile(state()), savedBytesOf(small));
  EXPECT_EQ(vault.load().revisionHead, "small");
  EXPECT_EQ(readFile(previous()), savedBytesOf(stateWith(40, "third")));
  spare = temporaryFiles(root_);
  ASSERT_EQ(spare.size(), 1U);
  EXPECT_EQ(readFile(root_ / spare[0]), savedBytesOf(stateWith(30, "second")));

  // A file the spare's name also leads to is another file of the user's: it is never written over.
  const fs::path elsewhere = folder_ / "kept-elsewhere.json";
  // A second name raises the link count of the spare. Writing into it would change the user's file
  // under the other name, so the save has to use a different file.
  fs::create_hard_link(root_ / spare[0], elsewhere);
  const std::string keptBytes = readFile(elsewhere);
  vault.save(big);
  EXPECT_EQ(readFile(elsewhere), keptBytes);
  EXPECT_EQ(readFile(state()), savedBytesOf(big));
  EXPECT_NE(inodeOf(state()), inodeOf(elsewhere));

  // A save that fails takes the spare and leaves the state and its previous copy as they were.
  vault.save(small);
  ASSERT_EQ(temporaryFiles(root_).size(), 1U);
  const std::string stateBefore = readFile(state());
  const std::string previousBefore = readFile(previous());
  {
    const FileSizeLimit limit(4096);
    // The failed save had taken the spare to write into, so none is left afterwards. The state and
    // the previous copy were not involved and stay.
    EXPECT_THROW(vault.save(stateWith(400, "too big")), WorkspaceFileError);
  }
  EXPECT_EQ(readFile(state()), stateBefore);
  EXPECT_EQ(readFile(previous()), previousBefore);
  EXPECT_EQ(temporaryFiles(root_), std::vector<std::string>{});

  vault.save(big);
  vault.save(small);
  EXPECT_EQ(temporaryFiles(root_).size(), 1U);
  vault.forgetReplacedCopies();
  EXPECT_EQ(temporaryFiles(root_), std::vector<std::string>{});
  vault.save(big);
  EXPECT_EQ(readFile(state()), savedBytesOf(big));
  EXPECT_EQ(readFile(previous()), savedBytesOf(small));

  // Where two names cannot be swapped at once, the replaced copy is moved aside first, and kept all the
  // same.
  const FileSystemCalls calls = fileSystemCalls();
  fileSystemCalls().exchange = [](const char*, const char*) {
    errno = EINVAL;
    return -1;
  };
  vault.save(small);
  vault.save(big);
  fileSystemCalls() = calls;
  spare = temporaryFiles(root_);
  ASSERT_EQ(spare.size(), 1U);
  // Followed through: before the two saves the state is big and the previous copy small. Saving
  // small makes the previous copy big and leaves small as the spare; saving big makes the previous
  // copy small again and leaves big as the spare.
  EXPECT_EQ(readFile(root_ / spare[0]), savedBytesOf(big));
  EXPECT_EQ(readFile(state()), savedBytesOf(big));
  EXPECT_EQ(readFile(previous()), savedBytesOf(small));
}

TEST_F(VaultTest, LoadWithoutStateIsTheFreshStateAndOtherwiseTheStateAsDecoded) {
  const Vault vault(root_);
  const AppState fresh = vault.load();
  EXPECT_EQ(fresh.schema, 2);
  EXPECT_EQ(fresh.masterPlatform, MusicPlatform::appleMusic);
  EXPECT_EQ(fresh.platformSettings.size(), 6U);

  AppState dangling = stateWith(1, "head");
  dangling.library.edit().playlists.push_back(playlist("pl-x", {"t-0", "gone", "t-0"}));
  // Written directly, since a save would raise the schema to 2. Loading has to give back the 1
  // that is in the file.
  writeFileAtomically(state(), stateJSON(dangling, {{"schema", "1"}}));
  const AppState loaded = vault.load();
  EXPECT_EQ(loaded.schema, 1);
  // The id "gone" has no song and is still there after loading. The check on loading refuses
  // invalid libraries but does not change one that merely has dangling references.
  EXPECT_EQ(loaded.library, dangling.library) << "the library check does not clean the loaded state";
}

TEST_F(VaultTest, LoadReportsNewerVersionsDamageAndInvalidLibraries) {
  const Vault vault(root_);
  writeFileAtomically(state(), stateJSON(AppState{}, {{"schema", "3"}}));
  EXPECT_EQ(messageOf<MervaneError>([&] { vault.load(); }), kNewerVersion);

  // The closing brace of the outer object is missing, so this is a truncated document. The message
  // expected is the decoder's own for the same text.
  const std::string damaged = R"({"schema":2,"library":{"tracks":[]})";
  writeFileAtomically(state(), damaged);
  EXPECT_EQ(messageOf<JsonDecodeError>([&] { vault.load(); }),
            messageOf<JsonDecodeError>([&] { JSON::decode<AppState>(damaged); }));

  AppState twice = stateWith(2, "x");
  // This text decodes without trouble. It is the check of the library after decoding that finds
  // the second song with the id t-1.
  twice.library.edit().tracks.push_back(song("t-1"));
  writeFileAtomically(state(), JSON::encode(twice, false));
  EXPECT_EQ(messageOf<MervaneError>([&] { vault.load(); }), "Duplicate track identifier: t-1");
}

TEST_F(VaultTest, LoadRecoveringWithoutStateIgnoresThePreviousCopy) {
  const Vault vault(root_);
  // A previous copy without a state is not taken as a sign of damage: the result counts as newly
  // created, and loading alone does not write a state file.
  writeFileAtomically(previous(), JSON::encode(stateWith(1, "old"), false));
  const Vault::LoadedState loaded = vault.loadRecovering();
  EXPECT_FALSE(loaded.recovered);
  EXPECT_TRUE(loaded.created);
  EXPECT_EQ(loaded.state.revisionHead, std::nullopt);
  EXPECT_EQ(loaded.state.masterPlatform, MusicPlatform::appleMusic);
  EXPECT_FALSE(fs::exists(state()));
}

TEST_F(VaultTest, LoadRecoveringReturnsAValidStateUnchanged) {
  const Vault vault(root_);
  vault.save(stateWith(1, "one"));
  vault.save(stateWith(2, "two"));
  // Recorded to show that loading a good state writes nothing, neither a damaged copy nor a new
  // previous one.
  const auto before = fileContents(root_);
  const Vault::LoadedState loaded = vault.loadRecovering();
  EXPECT_FALSE(loaded.recovered);
  EXPECT_FALSE(loaded.created);
  EXPECT_EQ(loaded.state.revisionHead, "two");
  EXPECT_EQ(fileContents(root_), before);
}

TEST_F(VaultTest, StateThatCannotBeReadIsReportedAtOnceAndNeverReplaced) {
  // What may be in the state's place, and what a load then says: the file system's error, or words
  // naming what is there.
  const struct {
    const char* what;
    std::function<std::unique_ptr<ReadWatch>(const fs::path&)> make;
    int error;           // 0: the sentence below
    const char* isWhat;  // "… is <this>, not a regular file."
  } cases[] = {
      {"a folder",
       [](const fs::path& path) {
         fs::create_directory(path);
         return std::unique_ptr<ReadWatch>();
       },
       0, "a folder"},
      {"a named pipe",
       [](const fs::path& path) { return std::make_unique<FedPipe>(path, R"({"schema":2})"); }, 0,
       "a named pipe"},
      {"a link to /dev/zero",
       [](const fs::path& path) {
         fs::create_symlink("/dev/zero", path);
         return std::unique_ptr<ReadWatch>();
       },
       0, "a link to a device"},
      {"a link to itself",
       [](const fs::path& path) {
         // The link names itself, so resolving it ends with ELOOP from the system. This row
         // therefore expects a file system error, where the others expect a sentence about what is
         // there.
         fs::create_symlink(path, path);
         return std::unique_ptr<ReadWatch>();
       },
       ELOOP, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    const Vault vault(root_);
    // A usable previous save is present on purpose: something that is no regular file must be
    // reported and not replaced by it.
    writeFileAtomically(previous(), JSON::encode(stateWith(1, "previous"), false));
    const std::unique_ptr<ReadWatch> reads = c.make(state());
    const std::vector<std::string> before = entryNames(root_);
    for (const auto& load :
         std::vector<std::function<void()>>{[&] { vault.loadRecovering(); }, [&] { vault.load(); }}) {
      if (c.error == 0) {
        EXPECT_EQ(messageOf<MervaneError>(load),
                  "Mervane cannot read its saved state: " + state().string() + " is " + c.isWhat +
                      ", not a regular file. Move it out of the workspace folder, then open Mervane again.");
      } else {
        try {
          load();
          ADD_FAILURE() << "nothing was thrown";
        } catch (const WorkspaceFileError& error) {
          EXPECT_EQ(error.code().value(), c.error) << error.what();
          EXPECT_TRUE(
              error.message().starts_with("Mervane could not read state.json in " + root_.string() + ". "))
              << error.what();
        }
      }
    }
    // The pipe would deliver a valid state to anyone who read it. That it was not read shows that
    // the kind of file is tested first.
    EXPECT_FALSE(reads && reads->wasRead());
    EXPECT_EQ(entryNames(root_), before);
  }
}

TEST_F(VaultTest, ALinkedDamagedStateIsRepairedKeepingItsBytesAndLeavingWhatItLedTo) {
  const Vault vault(root_);
  vault.save(stateWith(1, "previous"));
  vault.save(stateWith(2, "saved"));
  writeFileAtomically(folder_ / "outside.json", "damaged");
  fs::remove(state());
  fs::create_symlink(folder_ / "outside.json", state());

  const Vault::LoadedState loaded = vault.loadRecovering();
  EXPECT_TRUE(loaded.recovered);
  EXPECT_EQ(loaded.state.revisionHead, "previous");
  EXPECT_FALSE(isSymbolicLink(state()));
  EXPECT_EQ(vault.load().revisionHead, "previous");
  const std::vector<std::string> damaged = damagedCopies(root_);
  ASSERT_EQ(damaged.size(), 1U);
  // The damaged copy is a file of its own with the bytes the link led to. Keeping only the link
  // would lose them as soon as the outside file changes.
  EXPECT_FALSE(isSymbolicLink(root_ / damaged[0]));
  EXPECT_EQ(readFile(root_ / damaged[0]), "damaged");
  EXPECT_EQ(readFile(folder_ / "outside.json"), "damaged");
}

TEST_F(VaultTest, AStateOfASchemaFarBeyondOursIsANewerVersions) {
  const Vault vault(root_);
  vault.save(stateWith(1, "previous"));
  // The first two exceed the range of a 64-bit integer, the second by being exactly 2 to the power
  // of 64. They have to count as newer than 3 and not as a field that cannot be decoded, since
  // damage would lead to a repair that replaces the file.
  for (const char* schema : {"1e30", "18446744073709551616", "3"}) {
    SCOPED_TRACE(schema);
    writeFileAtomically(state(), stateJSON(stateWith(2, "newer"), {{"schema", schema}}));
    const std::string bytes = readFile(state());
    EXPECT_EQ(messageOf<MervaneError>([&] { vault.loadRecovering(); }), kNewerVersion);
    EXPECT_EQ(messageOf<MervaneError>([&] { vault.load(); }), kNewerVersion);
    EXPECT_EQ(readFile(state()), bytes);
    EXPECT_EQ(damagedCopies(root_), std::vector<std::string>{});
  }
}

TEST_F(VaultTest, DamagedStateIsRepairedFromThePreviousSaveAndKeptUnderAStampedName) {
  AppState duplicated = stateWith(2, "dup");
  duplicated.library.edit().tracks.push_back(song("t-0"));
  // Half of this text serves as the truncated row, so the damage lies in the middle of real data.
  const std::string full = JSON::encode(stateWith(3, "current"), false);
  const struct {
    const char* what;
    std::string damaged;
  } cases[] = {
      {"truncated", full.substr(0, full.size() / 2)},
      {"empty", ""},
      {"not an object", "[1,2]"},
      {"repeated song id", JSON::encode(duplicated, false)},
      {"wrong kind", stateJSON(AppState{}, {{"syncScope", "\"all\""}})},
      {"schema not a whole number", stateJSON(AppState{}, {{"schema", "2.5"}})},
      {"truncated after a newer schema", R"({"schema":3,"library":{"tracks":[)"},
  };
  // The previous save is an older version's state: it comes back re-encoded with its schema unchanged.
  AppState older = stateWith(2, "previous");
  // With schema 1 and a playlist that refers to a missing song, the expected bytes show that a
  // repair neither raises the schema nor drops the reference.
  older.schema = 1;
  older.library.edit().playlists.push_back(playlist("pl-dangling", {"t-1", "missing"}));
  const std::string previousBytes = JSON::encode(older, false);

  for (const FileSystemKind kind : kAllFileSystemKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(describe(kind)) + ", " + c.what);
      fs::remove_all(root_);
      const Vault vault(root_);
      const ActingFileSystem fileSystem(kind);
      writeFileAtomically(state(), c.damaged);
      writeFileAtomically(previous(), previousBytes);
      const ino_t damagedFile = inodeOf(state());

      // The copy's name carries the second of the repair, which may fall anywhere between these
      // two readings of the clock. The loop further down accepts each second in between.
      const Date before = now();
      const Vault::LoadedState loaded = vault.loadRecovering();
      const Date after = now();

      EXPECT_TRUE(loaded.recovered);
      EXPECT_EQ(loaded.state.revisionHead, "previous");
      EXPECT_EQ(loaded.state.schema, 1);
      EXPECT_EQ(loaded.state.library, older.library);
      // The repaired state is written to state.json while the previous save stays where it is, so
      // after a repair both files hold the same bytes.
      EXPECT_EQ(readFile(state()), previousBytes);
      EXPECT_EQ(modeOf(state()), 0600U);
      EXPECT_EQ(readFile(previous()), previousBytes);

      const std::vector<std::string> copies = damagedCopies(root_);
      ASSERT_EQ(copies.size(), 1U);
      bool stampedNow = false;
      for (Date t = before; t <= after; t += std::chrono::seconds{1}) {
        stampedNow = stampedNow || copies[0] == "state.damaged-" + fileNameStamp(t) + ".json";
      }
      EXPECT_TRUE(stampedNow) << copies[0];
      EXPECT_EQ(readFile(root_ / copies[0]), c.damaged);
      EXPECT_EQ(modeOf(root_ / copies[0]), 0600U);
      if (kind == FileSystemKind::withHardLinks) {
        // Where hard links work, the damaged file only gets a second name, so keeping it needs no
        // room for another copy.
        EXPECT_EQ(inodeOf(root_ / copies[0]), damagedFile) << "kept by a second name, not copied";
      }
      EXPECT_EQ(temporaryFiles(root_), std::vector<std::string>{});

      // The repair is finished after one start: the next load finds a valid state and reports no
      // recovery.
      const Vault::LoadedState again = vault.loadRecovering();
      EXPECT_FALSE(again.recovered);
      EXPECT_EQ(again.state.revisionHead, "previous");
    }
  }
}

TEST_F(VaultTest, DamagedStateWithoutAUsablePreviousSaveFailsNamingTheFileWithWhatWasFoundInIt) {
  const std::string truncated = R"({"schema":2,"libr)";
  // The decoder's sentence is taken from the decoder itself, so the rows test how the message is
  // put together and not the decoder's wording.
  const std::string decodeError = messageOf<JsonDecodeError>([&] { JSON::decode<AppState>(truncated); });
  AppState duplicated = stateWith(1, "dup");
  // libraryOf already contains a playlist with this id, so the library decodes but is refused by
  // the check that follows.
  duplicated.library.edit().playlists.push_back(playlist("pl-all", {}));
  const std::string duplicatedBytes = JSON::encode(duplicated, false);
  const std::string goodPrevious = JSON::encode(stateWith(1, "previous"), false);
  const std::string damaged =
      "Mervane cannot read its saved state: " + state().string() + " is damaged, and ";
  const std::string unreadablePrevious =
      damaged + "Mervane could not read its previous save, state.previous.json. ";

  const struct {
    const char* what;
    std::string current;
    // The previous save's bytes, or a folder in its place when there are none.
    std::optional<std::string> previousBytes;
    bool previousIsAFolder;
    // A file system call that fails on the previous save, with its error, or none.
    const char* failingCall;
    int error;
    std::string message;
  } cases[] = {
      {"no previous save", truncated, std::nullopt, false, nullptr, 0,
       damaged + "there is no previous save to repair it from. " + decodeError},
      {"repeated playlist id, no previous save", duplicatedBytes, std::nullopt, false, nullptr, 0,
       damaged + "there is no previous save to repair it from. Duplicate playlist identifier: pl-all"},
      {"damaged previous save", truncated, "{\"schema\":", false, nullptr, 0,
       damaged + "its previous save, state.previous.json, is damaged too. " + decodeError},
      {"previous save with a repeated id", truncated, duplicatedBytes, false, nullptr, 0,
       damaged + "its previous save, state.previous.json, is damaged too. " + decodeError},
      {"previous save of a newer version", truncated, stateJSON(AppState{}, {{"schema", "3"}}), false,
       nullptr, 0, damaged + "its previous save, state.previous.json, cannot be used either. " + decodeError},
      {"a folder in the previous save's place", truncated, std::nullopt, true, nullptr, 0,
       damaged + "its previous save, state.previous.json, cannot be used either. " + decodeError},
      // A previous save that the disk does not give back may be a good one: what keeps it from being read is
      // what is reported, never the current file's decoder sentence.
      {"previous save that the disk cannot read", truncated, goodPrevious, false, "read", EIO,
       unreadablePrevious + "The disk reported an error. Check the disk, then try again."},
      {"previous save that may not be read", truncated, goodPrevious, false, "open", EACCES,
       unreadablePrevious + "Mervane is not allowed to read it. Check its permissions, then try again."},
      {"previous save on a drive that is gone", duplicatedBytes, goodPrevious, false, "open", ENOENT,
       unreadablePrevious +
           "It is gone, or it is a link to a file that is not there (on a drive that is not connected, for "
           "example)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    const Vault vault(root_);
    writeFileAtomically(state(), c.current);
    if (c.previousBytes) writeFileAtomically(previous(), *c.previousBytes);
    if (c.previousIsAFolder) fs::create_directory(previous());
    const auto before = fileContents(root_);
    const std::vector<std::string> entries = entryNames(root_);
    std::string message;
    int readsRefused = 0;
    if (c.failingCall != nullptr) {
      // Only the previous save fails; the damaged state still reads. The object ends with this
      // block, so the comparison of the folder below reads both files again.
      const FailingOnOneFile failing(previous(), c.failingCall, c.error);
      message = messageOf<WorkspaceFileError>([&] { vault.loadRecovering(); });
      readsRefused = failing.refused();
    } else {
      message = messageOf<MervaneError>([&] { vault.loadRecovering(); });
    }
    EXPECT_EQ(message, c.message);
    // True on both sides or on neither: a row with a fault must really have met it, and a row
    // without one must not.
    EXPECT_EQ(readsRefused > 0, c.failingCall != nullptr);
    // A repair that cannot be finished leaves no trace, neither a damaged copy nor a changed
    // state, so a later start finds the same situation.
    EXPECT_EQ(fileContents(root_), before);
    EXPECT_EQ(entryNames(root_), entries);
  }
}

TEST_F(VaultTest, StateOfANewerVersionIsNeverReplaced) {
  // The schema says newer and the library is a number. Even though it does not decode, it must not
  // be treated as damage, because a newer version may well store its library differently.
  const std::string undecodable = stateJSON(AppState{}, {{"schema", "3"}, {"library", "7"}});
  const struct {
    const char* what;
    std::string current;
    std::string message;
  } cases[] = {
      {"decodes", stateJSON(AppState{}, {{"schema", "3"}}), std::string(kNewerVersion)},
      {"does not decode", undecodable,
       messageOf<JsonDecodeError>([&] { JSON::decode<AppState>(undecodable); })},
      {"schema written as a fraction", stateJSON(AppState{}, {{"schema", "3.0"}, {"library", "7"}}), ""},
      {"schema beyond the integer range", stateJSON(AppState{}, {{"schema", "18446744073709551616"}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    const Vault vault(root_);
    writeFileAtomically(state(), c.current);
    writeFileAtomically(previous(), JSON::encode(stateWith(1, "previous"), false));
    const auto before = fileContents(root_);
    try {
      vault.loadRecovering();
      ADD_FAILURE() << "nothing was thrown";
    } catch (const std::exception& error) {
      // An empty message in a row means that any exception will do; what counts for those rows is
      // that the files stay unchanged.
      if (!c.message.empty()) {
        EXPECT_EQ(std::string(error.what()), c.message);
      }
    }
    EXPECT_EQ(fileContents(root_), before);
  }
}

TEST_F(VaultTest, EachDamagedCopyOfOneSecondGetsAFreeName) {
  for (const FileSystemKind kind : kAllFileSystemKinds) {
    // Copies that repairs of the same second kept before: one, or two.
    for (const int taken : {1, 2}) {
      SCOPED_TRACE(std::string(describe(kind)) + ", " + std::to_string(taken) + " taken");
      fs::remove_all(root_);
      const Vault vault(root_);
      const ActingFileSystem fileSystem(kind);
      writeFileAtomically(state(), "damaged");
      writeFileAtomically(previous(), JSON::encode(stateWith(1, "previous"), false));
      // The first copy of a second has the bare stamp, and further ones are numbered from 2: a
      // stamp, then the stamp with "-2", then with "-3".
      const auto nameOf = [](Date t, int n) {
        return "state.damaged-" + fileNameStamp(t) + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
      };
      // The names of every second about now are taken, as many times as the row says.
      const Date start = now();
      const Date last = start + std::chrono::seconds{120};
      // From one second before now to 120 seconds after it every name is taken, so the repair
      // meets a taken name as long as it runs within two minutes.
      for (Date t = start - std::chrono::seconds{1}; t <= last; t += std::chrono::seconds{1}) {
        for (int n = 1; n <= taken; ++n)
          std::ofstream(root_ / nameOf(t, n)) << "earlier";
      }
      const std::vector<std::string> before = damagedCopies(root_);

      const Date first = now();
      EXPECT_TRUE(vault.loadRecovering().recovered);
      const Date end = now();

      std::vector<std::string> added;
      for (const std::string& name : damagedCopies(root_)) {
        // Sorts the names found after the repair into old and new. The old ones must still hold
        // "earlier", so no earlier copy was written over.
        if (std::find(before.begin(), before.end(), name) == before.end())
          added.push_back(name);
        else
          EXPECT_EQ(readFile(root_ / name), "earlier") << name;
      }
      ASSERT_EQ(added.size(), 1U);
      // With two names taken the new copy has to end in "-3", and with one in "-2". Should the
      // repair run later than the prepared range, the bare stamp is right.
      bool expectedName = false;
      for (Date t = first; t <= end; t += std::chrono::seconds{1})
        expectedName = expectedName || added[0] == nameOf(t, t <= last ? taken + 1 : 1);
      EXPECT_TRUE(expectedName) << added[0];
      EXPECT_EQ(readFile(root_ / added[0]), "damaged");
      EXPECT_EQ(readFile(state()), JSON::encode(stateWith(1, "previous"), false));
    }
  }
}

TEST_F(VaultTest, RepairStopsInWordsWhenTheDamagedFileCannotBeKept) {
  for (const FileSystemKind kind : kAllFileSystemKinds) {
    SCOPED_TRACE(describe(kind));
    fs::remove_all(root_);
    const Vault vault(root_);
    const ActingFileSystem fileSystem(kind);
    writeFileAtomically(state(), "damaged");
    writeFileAtomically(previous(), JSON::encode(stateWith(1, "previous"), false));
    const auto before = fileContents(root_);
    {
      // The second name is refused where links are made; the copy's file where they are not.
      const RefusingFileSystem full(kind == FileSystemKind::withHardLinks ? "link" : "pwrite", ENOSPC);
      EXPECT_EQ(messageOf<WorkspaceFileError>([&] { vault.loadRecovering(); }),
                "Mervane could not repair the damaged state.json in " + root_.string() +
                    " from its previous save. The disk is full. Free some space on it, then try again.");
    }
    // The damaged bytes must be kept before the state is replaced. If keeping them fails, the
    // repair stops there and both files stay as they were.
    EXPECT_EQ(fileContents(root_), before);
  }
}

TEST_F(VaultTest, AStateThatIsALinkToNothingIsKeptAsTheDamagedCopyAndThePreviousSaveOpens) {
  // Neither the file nor its folder exists, as when a drive is not mounted.
  const fs::path missing = folder_ / "unmounted" / "state.json";
  const std::string previousBytes = JSON::encode(stateWith(1, "previous"), false);
  for (const FileSystemKind kind : kAllFileSystemKinds) {
    SCOPED_TRACE(describe(kind));
    fs::remove_all(root_);
    const Vault vault(root_);
    const ActingFileSystem fileSystem(kind);
    fs::create_symlink(missing, state());

    // With no previous save there is nothing to open instead: the read's failure, in words.
    const std::string gone = "Mervane could not read state.json in " + root_.string() +
                             ". It is gone, or it is a link to a file that is not there (on a drive that is "
                             "not connected, for example).";
    EXPECT_EQ(messageOf<WorkspaceFileError>([&] { vault.loadRecovering(); }), gone);
    EXPECT_EQ(entryNames(root_), (std::vector<std::string>{"Backups", "History", "Logs", "state.json"}));

    writeFileAtomically(previous(), previousBytes);
    // A load without repair only reports it.
    EXPECT_EQ(messageOf<WorkspaceFileError>([&] { vault.load(); }), gone);
    const Vault::LoadedState loaded = vault.loadRecovering();
    EXPECT_TRUE(loaded.recovered);
    EXPECT_EQ(loaded.state.revisionHead, "previous");
    EXPECT_FALSE(isSymbolicLink(state()));
    EXPECT_EQ(readFile(state()), previousBytes);
    EXPECT_EQ(readFile(previous()), previousBytes);
    const std::vector<std::string> copies = damagedCopies(root_);
    ASSERT_EQ(copies.size(), 1U);
    // There are no bytes to keep, so the link itself is kept, with its target unchanged. Once the
    // drive is back, the link leads to the state again.
    EXPECT_TRUE(isSymbolicLink(root_ / copies[0]));
    EXPECT_EQ(fs::read_symlink(root_ / copies[0]), missing);
    // Neither the repair nor the copy may create the missing folder by writing through the link.
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    EXPECT_FALSE(vault.loadRecovering().recovered);
  }
}

TEST_F(VaultTest, AFileCutShortWhileItIsReadIsReadAsItNowIsAndNeverCrashesTheProgram) {
  const struct {
    const char* what;
    // Fills the workspace and gives the file to cut.
    std::function<fs::path(const Vault&)> prepare;
    // Reads it, and checks what comes of the bytes left (`kept` of them).
    std::function<void(const Vault&, const fs::path&, std::uintmax_t kept)> read;
  } files[] = {
      {"the state, repaired from the previous save",
       [](const Vault& vault) {
         vault.save(stateWith(1, "previous"));
         vault.save(stateWith(400, "current"));
         return vault.root() / "state.json";
       },
       [](const Vault& vault, const fs::path&, std::uintmax_t kept) {
         const Vault::LoadedState loaded = vault.loadRecovering();
         EXPECT_TRUE(loaded.recovered);
         EXPECT_EQ(loaded.state.revisionHead, "previous");
         const std::vector<std::string> copies = damagedCopies(vault.root());
         ASSERT_EQ(copies.size(), 1U);
         // The damaged copy must have the size that was left after the cut, so it holds what the
         // file really contained and not a text padded to the old size.
         EXPECT_EQ(fs::file_size(vault.root() / copies[0]), kept);
       }},
      {"a saved version",
       [](const Vault& vault) {
         const Revision revision = vault.commit(libraryOf(400), "first", MusicLibrary{}, std::nullopt);
         return vault.root() / "History" / (revision.id + ".json");
       },
       [](const Vault& vault, const fs::path& file, std::uintmax_t) {
         // The file's name without its ending is the revision's id, so the id need not be carried
         // over from the step that made it.
         EXPECT_EQ(messageOf<MervaneError>([&] { vault.revision(file.stem().string()); }),
                   "This saved version is missing or damaged.");
       }},
      {"the match cache",
       [](const Vault& vault) {
         MatchCache cache;
         for (int i = 0; i < 400; ++i)
           cache.entries["spotify::key::song " + std::to_string(i)] =
               PlatformTrackRef{.platform = MusicPlatform::spotify, .nativeID = "sp-" + std::to_string(i)};
         vault.saveMatchCache(cache);
         return vault.root() / "match-cache.json";
       },
       [](const Vault& vault, const fs::path&, std::uintmax_t) {
         EXPECT_EQ(vault.loadMatchCache(), MatchCache{});
       }},
  };
  for (const auto& file : files) {
    // Half of the file and nothing at all: once the text breaks off in the middle, and once the
    // file is empty although its size was reported as large.
    for (const double kept : {0.5, 0.0}) {
      SCOPED_TRACE(std::string(file.what) + ", " + std::to_string(kept) + " kept");
      fs::remove_all(root_);
      const Vault vault(root_);
      const fs::path path = file.prepare(vault);
      const auto size = fs::file_size(path);
      ASSERT_GT(size, 16384U) << "larger than a few pages of memory";
      const auto keep = static_cast<off_t>(static_cast<double>(size) * kept);
      // The cut comes right after the reader learned the size. A reader that relied on that size
      // could wait for bytes that are gone, or, with the file mapped into memory, be ended by
      // SIGBUS on the first page past the new end.
      const ChangedOnceItsSizeIsTaken cutting(path, [&path, keep] { fs::resize_file(path, keep); });
      file.read(vault, path, static_cast<std::uintmax_t>(keep));
      // Makes sure that the cut took place during the read; otherwise the row would have tested an
      // ordinary file.
      EXPECT_TRUE(cutting.changed());
    }
  }
}

TEST_F(VaultTest, AStateWrittenOverWhileStartUpReadsItIsReadAgainBeforeItIsJudgedDamaged) {
  const std::string newest = JSON::encode(stateWith(400, "newest"), false);
  const std::string previousBytes = JSON::encode(stateWith(1, "previous"), false);
  const std::string half = newest.substr(0, newest.size() / 2);
  // The same bytes with one changed where the decoder cannot pass it.
  std::string spoilt = newest;
  // A raw control character is not allowed anywhere in JSON, neither within a string nor between
  // values, so the text fails to decode at the same length as the good one.
  spoilt[newest.size() / 2] = '\x01';
  ASSERT_THROW(JSON::decode<AppState>(spoilt), JsonDecodeError);
  enum class Outcome { takesTheNewest, repaired, keepsChanging };
  const struct {
    const char* what;
    std::string start;  // what "state.json" holds as start-up begins, written long before it
    // What another program writes over "state.json" right after start-up's n-th look at it.
    std::function<void(const fs::path&, int look)> change;
    bool keepsNoTimes;
    Outcome outcome;
    // Two looks go with each read, one before and one after it. Three reads give 6, two reads and
    // the look before a repair give 5, five reads and that look give 11, and six reads give 12.
    int looks;         // how often start-up looked at the file: twice for each read, once more to repair
    std::string left;  // what "state.json", or its damaged copy, holds in the end
  } cases[] = {
      // Copied over it again: the first read finds half of it, and a size and time other than before; the
      // next two reads, a wait apart, find the newest state whole.
      {"written over, half of it read", newest,
       [&](const fs::path& file, int look) {
         // The half is written after the first look, so the first read already finds it. The whole
         // text is written after the second look, which leaves the file alone for the reads that
         // follow.
         if (look == 1) writeInPlace(file, half);
         if (look == 2) writeInPlace(file, newest);
       },
       false, Outcome::takesTheNewest, 6, newest},
      // Where times cannot tell the writes apart, the bytes read differ from the next read's.
      {"written over with bytes of its size, times unchanged", newest,
       [&](const fs::path& file, int look) {
         if (look == 1) writeInPlace(file, spoilt);
         if (look == 2) writeInPlace(file, newest);
       },
       true, Outcome::takesTheNewest, 6, newest},
      // A file that never holds still is neither taken nor repaired: six reads over about a second of waits.
      {"written over at every look", newest,
       [&](const fs::path& file, int look) { writeInPlace(file, half.substr(0, half.size() - look)); }, false,
       Outcome::keepsChanging, 12, half.substr(0, half.size() - 12)},
      // Where times cannot tell the writes apart, each read finds other bytes than the last.
      {"written over with bytes of its size before every read, times unchanged", newest,
       [&](const fs::path& file, int look) {
         // Odd looks come before a read. Looks 1, 5 and 9 put in the text that does not decode and
         // looks 3, 7 and 11 the good one, so two reads in a row never agree, and after 12 looks
         // the good text is in the file.
         if (look % 2 == 1) writeInPlace(file, look % 4 == 1 ? spoilt : newest);
       },
       true, Outcome::keepsChanging, 12, newest},
      // Damage is judged once the same bytes came back after a wait.
      {"damaged and never written", half, [](const fs::path&, int) {}, false, Outcome::repaired, 5, half},
      // Without times, only reads over half a second find the file still for that long.
      {"damaged and never written, times unchanged", half, [](const fs::path&, int) {}, true,
       Outcome::repaired, 11, half},
      // Written over once judged damaged, as the repaired state is about to take its place.
      {"damaged, then written over before the repair", half,
       [&](const fs::path& file, int look) {
         // Looks 1 to 4 belong to the two reads that judged the file damaged. Look 5 is the last
         // one before the replacement, and the write right after it must stop the repair.
         if (look == 5) writeInPlace(file, newest);
       },
       false, Outcome::keepsChanging, 5, newest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    const Vault vault(root_);
    writeFileAtomically(state(), c.start);
    writeFileAtomically(previous(), previousBytes);

    std::optional<Vault::LoadedState> loaded;
    std::string failure;
    int looks = 0;
    std::chrono::nanoseconds waited{0};
    {
      // Stands in for the fixture's clock and starts with no time slept, so slept() below gives
      // the waits of this row alone.
      const InstantStillness waits(std::chrono::system_clock::now() + std::chrono::hours{1});
      const fs::path file = state();
      // Installed only around the load. The files read back afterwards are not counted as looks
      // and not changed again.
      const ChangedAfterEachLook writing(
          file, [&c, file](int look) { c.change(file, look); }, c.keepsNoTimes);
      try {
        loaded = vault.loadRecovering();
      } catch (const MervaneError& error) {
        failure = error.what();
      }
      // Read while both objects still live, because their counts go with them.
      looks = writing.looks();
      waited = waits.slept();
    }
    EXPECT_EQ(looks, c.looks);
    EXPECT_EQ(readFile(previous()), previousBytes);
    switch (c.outcome) {
      case Outcome::takesTheNewest:
        ASSERT_TRUE(loaded) << failure;
        EXPECT_FALSE(loaded->recovered);
        EXPECT_EQ(loaded->state.revisionHead, "newest");
        EXPECT_EQ(*loaded->state.library, libraryOf(400));
        EXPECT_EQ(readFile(state()), c.left);
        EXPECT_EQ(damagedCopies(root_), std::vector<std::string>{});
        break;
      case Outcome::repaired: {
        ASSERT_TRUE(loaded) << failure;
        EXPECT_TRUE(loaded->recovered);
        EXPECT_EQ(loaded->state.revisionHead, "previous");
        EXPECT_EQ(readFile(state()), previousBytes);
        const std::vector<std::string> copies = damagedCopies(root_);
        ASSERT_EQ(copies.size(), 1U);
        EXPECT_EQ(readFile(root_ / copies[0]), c.left);
        break;
      }
      case Outcome::keepsChanging:
        EXPECT_FALSE(loaded);
        // The file is left with whatever the other program wrote last, and nothing was kept or
        // replaced on the strength of bytes that were already out of date.
        EXPECT_EQ(failure, keepsChanging(state()));
        EXPECT_EQ(readFile(state()), c.left);
        EXPECT_EQ(damagedCopies(root_), std::vector<std::string>{});
        EXPECT_EQ(temporaryFiles(root_), std::vector<std::string>{});
        // Only the rows that used all six reads have spent the full time. The row that was stopped
        // by a write before its repair has just 5 looks and a shorter wait.
        if (looks > 6) {
          EXPECT_GE(waited, std::chrono::seconds{1});
          EXPECT_LE(waited, std::chrono::milliseconds{1100});
        }
        break;
    }
  }
}

// What a StateFileTimes holds while it lives.
struct StateFileTimesState {
  std::string path;
  // One time is used for both the last write and the last inode change, so the two never
  // contradict each other in these rows.
  timespec changed{};
  int opens = 0;
};

// While it lives, every stat() and fstat() of the file at `path` reports `changed` as the time it was last
// written and as the time its inode last changed, and its opens are counted.
class StateFileTimes : ProcessWide<StateFileTimesState> {
 public:
  StateFileTimes(const fs::path& path, timespec changed) {
    const std::lock_guard lock(mutex());
    state() = StateFileTimesState{.path = path.string(), .changed = changed, .opens = 0};
  }
  int opens() const {
    const std::lock_guard lock(mutex());
    return state().opens;
  }

  struct Hooks : PassingHooks {
    using PassingHooks::after;
    using PassingHooks::before;
    static int after(int result, const char* name, const char* path, int, mode_t) {
      const std::lock_guard lock(mutex());
      // Counts successful opens only. Since each read of the state opens it once, the count is the
      // number of reads the rows expect.
      if (result >= 0 && std::string_view(name) == "open" && path == state().path) ++state().opens;
      return result;
    }
    static int after(int result, const char* name, const char* path, struct stat* info) {
      const std::lock_guard lock(mutex());
      // Matches by path, so the times of the previous save and of the folders stay the real ones.
      if (result == 0 && std::string_view(name) == "stat" && path == state().path) setTimes(info);
      return result;
    }
    static int after(int result, const char* name, int descriptor, struct stat* info) {
      if (result != 0 || std::string_view(name) != "fstat") return result;
      // An open file is matched through its path under /proc, so both ways of asking for the times
      // give the same answer.
      const std::string opened = openedPath(descriptor);
      const std::lock_guard lock(mutex());
      if (opened == state().path) setTimes(info);
      return result;
    }

   private:
    static void setTimes(struct stat* info) {
      info->st_mtim = state().changed;
      info->st_ctim = state().changed;
    }
  };

 private:
  HookedFileSystem<Hooks> hooked_;
};

TEST_F(VaultTest, StartUpTakesTheStateAtOneReadWhenItsTimesShowItStillForAMomentAndElseReadsItAgain) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  using std::chrono::seconds;
  // Start-up's clock, half a second past a whole second.
  const std::chrono::system_clock::time_point clock{seconds{1'800'000'000} + milliseconds{500}};
  // Splits a time into whole seconds and nanoseconds. 1.5 seconds before the clock gives second
  // 1,799,999,999 and 0 nanoseconds, which looks like a file system that keeps whole seconds; 10
  // ms before it gives 490,000,000 nanoseconds.
  const auto at = [](std::chrono::system_clock::time_point time) {
    const auto since = time.time_since_epoch();
    const auto whole = std::chrono::duration_cast<seconds>(since);
    return timespec{.tv_sec = static_cast<time_t>(whole.count()),
                    .tv_nsec = static_cast<long>(std::chrono::nanoseconds(since - whole).count())};
  };
  const struct {
    const char* what;
    timespec changed;  // the file's times
    // One read is enough only if the times lie clearly in the past. Times that are recent, in the
    // future or missing cannot show that the file has been still, so a second read after a wait
    // has to confirm the first.
    int reads;
  } cases[] = {
      // A workspace no other program touches.
      {"changed an hour before", at(clock - hours{1}), 1},
      {"changed a moment before", at(clock - milliseconds{10}), 2},
      {"changed ten minutes ahead of this clock", at(clock + minutes{10}), 2},
      {"no times kept", timespec{}, 2},
      {"whole seconds, changed a second before", at(clock - milliseconds{1500}), 2},
      {"whole seconds, changed an hour before", at(clock - hours{1} - milliseconds{500}), 1},
  };
  const Vault vault(root_);
  // The workspace is made once for all rows. That works because loading a good state writes
  // nothing, as the comparison at the end of each row confirms.
  vault.save(stateWith(1, "previous"));
  vault.save(stateWith(3, "saved"));
  const std::map<std::string, std::string> before = fileContents(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new clock for each row, so the time slept starts at zero and the file's age is measured
    // from the same moment every time.
    const InstantStillness waits(clock);
    const StateFileTimes times(state(), c.changed);
    const Vault::LoadedState loaded = vault.loadRecovering();
    EXPECT_FALSE(loaded.recovered);
    EXPECT_EQ(loaded.state.revisionHead, "saved");
    EXPECT_EQ(*loaded.state.library, libraryOf(3));
    EXPECT_EQ(times.opens(), c.reads);
    // The first read is made without waiting; waits occur exactly in those rows that read the file
    // again.
    EXPECT_EQ(waits.slept() > std::chrono::nanoseconds{0}, c.reads > 1);
    EXPECT_EQ(fileContents(root_), before);
  }
}

// A state whose text has the same length and layout whatever the letter: the head of one such state's text
// followed by the tail of another's decodes, to a state that is neither.
AppState stateOfLetter(char letter) {
  AppState state;
  MusicLibrary library;
  // Ids run from t-1000 to t-1599, always four digits, and the title, artist and head have fixed
  // lengths, so only the letter differs between two such states.
  for (int i = 0; i < 600; ++i) {
    library.tracks.push_back(
        song("t-" + std::to_string(1000 + i), std::string(40, letter), std::string(20, letter), 200000));
  }
  state.library = std::move(library);
  state.revisionHead = std::string(16, letter);
  return state;
}

// How another program writes a file over in place: opened with O_TRUNC (a copy over it, a shell's
// redirection), or opened as it is and cut to nothing with ftruncate().
enum class InPlace { openedTruncated, cutToNothing };

// Writes the bytes over the file in place, 4 KB at a time, as another program does.
void rewriteInPlace(const fs::path& path, std::string_view bytes, InPlace how) {
  // There is no O_CREAT, so a missing file is reported as a failure. Creating it would hide that
  // start-up had moved the state away.
  const int descriptor =
      ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (how == InPlace::openedTruncated ? O_TRUNC : 0));
  if (descriptor < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return;
  }
  if (how == InPlace::cutToNothing && ::ftruncate(descriptor, 0) != 0) ADD_FAILURE() << "cannot cut " << path;
  // Goes on from the bytes really written, so a short write continues where it stopped. The result
  // is checked for 0 as well as for errors, since an endless loop would follow otherwise.
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t written =
        ::write(descriptor, bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at));
    if (written <= 0) {
      ADD_FAILURE() << "cannot write " << path;
      break;
    }
    at += static_cast<std::size_t>(written);
  }
  ::close(descriptor);
}

TEST_F(VaultTest, AStateRewrittenInPlaceWhileStartUpReadsItIsLoadedWholeOrRefusedInWordsAndNeverRepaired) {
  const AppState states[] = {stateOfLetter('a'), stateOfLetter('b')};
  const std::string texts[] = {JSON::encode(states[0], false), JSON::encode(states[1], false)};
  // Equal lengths mean that neither the size nor the layout can give away a text that was put
  // together from both.
  ASSERT_EQ(texts[0].size(), texts[1].size());
  ASSERT_GT(texts[0].size(), 16U * 4096);
  // Two blocks of 4096 bytes from one text and the rest from the other decode without an error. A
  // torn read is so not found by decoding; it has to be noticed by comparing the file's attributes
  // or its bytes.
  ASSERT_NO_THROW(JSON::decode<AppState>(texts[0].substr(0, 8192) + texts[1].substr(8192)))
      << "a mix of the two decodes";
  const std::string previousBytes = JSON::encode(stateWith(1, "previous"), false);
  // A fixed seed gives the same sequence of delays in each run, though the threads may still meet
  // at different moments.
  std::mt19937 random(20260101);

  for (const InPlace how : {InPlace::openedTruncated, InPlace::cutToNothing}) {
    for (const bool looping : {false, true}) {
      SCOPED_TRACE(
          std::string(how == InPlace::openedTruncated ? "opened with O_TRUNC" : "cut with ftruncate") +
          (looping ? ", rewritten over and over" : ", rewritten once in each load"));
      fs::remove_all(root_);
      const Vault vault(root_);
      writeFileAtomically(state(), texts[0]);
      writeFileAtomically(previous(), previousBytes);
      // The text in the file once the other program is done.
      int last = 0;
      // Start-up waits as it does outside tests for a program that rewrites the file once in each load. For
      // one that rewrites it over and over, with each text in turn, its waits return at once, and its clock
      // is the real one, by which such a file never looks still.
      std::optional<RealStillness> real;
      std::optional<InstantStillness> instant;
      // Atomic because the test's thread sets it while the rewriting thread reads it.
      std::atomic<bool> stop = false;
      std::thread loop;
      if (!looping) real.emplace();
      if (looping) {
        // Without a start the wall clock is the real one, so the file's fresh times never look
        // old. The waits return at once, which brings each load quickly to its limit.
        instant.emplace(std::nullopt);
        loop = std::thread([&] {
          while (!stop) {
            // In this mode only the rewriting thread touches the variable until it is joined, so
            // it needs no lock. The check inside the loads reads it only in the other mode.
            last = 1 - last;
            rewriteInPlace(state(), texts[last], how);
          }
        });
      }
      // 200 loads against the endless writer, whose waits cost nothing, and 20 with real waits.
      // The first failure ends the loop, and control still reaches the join below.
      for (int load = 0; load < (looping ? 200 : 20) && !HasFailure(); ++load) {
        // Once in each load, a moment after it begins: often as it reads the file, else as it waits.
        std::thread once;
        if (!looping) {
          // About half of the delays are below 0.3 ms, so the write tends to fall into the first
          // read; the others reach up to 120 ms and tend to fall into a wait.
          const std::chrono::microseconds delay{random() % 2 == 0 ? random() % 300 : random() % 120000};
          last = 1 - last;
          // The delay and the text are copied into the thread, so it does not depend on variables
          // that the next round changes.
          once = std::thread([&, delay, text = texts[last]] {
            std::this_thread::sleep_for(delay);
            rewriteInPlace(state(), text, how);
          });
        }
        std::optional<Vault::LoadedState> loaded;
        std::string failure;
        try {
          loaded = vault.loadRecovering();
        } catch (const MervaneError& error) {
          failure = error.what();
        }
        // Joined before anything is checked: the other program is then done, and the file can be
        // compared with its last text.
        if (once.joinable()) once.join();
        if (loaded) {
          EXPECT_FALSE(loaded->recovered);
          // Head and library must both come from the same letter. The head of one state with songs
          // of the other would be the mix that the texts were made to allow.
          EXPECT_TRUE(std::any_of(std::begin(states), std::end(states),
                                  [&](const AppState& written) {
                                    return loaded->state.revisionHead == written.revisionHead &&
                                           *loaded->state.library == *written.library;
                                  }))
              << "a state that was never written whole, ending as "
              << loaded->state.revisionHead.value_or("");
        } else {
          EXPECT_EQ(failure, keepsChanging(state()));
        }
        if (!looping) {
          // The file holds exactly what the other program wrote, which shows that start-up did not
          // put a repaired or older state over it.
          EXPECT_EQ(readFile(state()), texts[last]) << "replaced";
        }
        EXPECT_EQ(readFile(previous()), previousBytes);
        EXPECT_EQ(damagedCopies(root_), std::vector<std::string>{});
      }
      // Has to be set before the join, which would not return otherwise. The checks in the loop
      // are EXPECTs, because leaving early with the thread still running would end the whole
      // program.
      stop = true;
      if (loop.joinable()) loop.join();
      EXPECT_EQ(readFile(state()), texts[last]) << "replaced";
      EXPECT_EQ(temporaryFiles(root_), std::vector<std::string>{});
    }
  }
}

TEST_F(VaultTest, FailedRepairLeavesTheDamagedStateCurrentAndTheNextLoadRepairsAgain) {
  for (const FileSystemKind kind : kAllFileSystemKinds) {
    SCOPED_TRACE(describe(kind));
    fs::remove_all(root_);
    const Vault vault(root_);
    const ActingFileSystem fileSystem(kind);
    writeFileAtomically(state(), "damaged");
    const std::string previousBytes = JSON::encode(stateWith(400, "previous"), false);
    ASSERT_GT(previousBytes.size(), 8192U);
    writeFileAtomically(previous(), previousBytes);

    {
      // The 7 damaged bytes can still be copied under this limit, but the repaired state of more
      // than 8192 bytes cannot be written. The repair so fails after its first step and before its
      // last.
      const FileSizeLimit limit(4096);
      EXPECT_THROW(vault.loadRecovering(), WorkspaceFileError);
    }
    EXPECT_EQ(readFile(state()), "damaged");
    EXPECT_EQ(readFile(previous()), previousBytes);
    std::vector<std::string> copies = damagedCopies(root_);
    // The copy made in the first step stays. The damaged bytes are then there twice, which does no
    // harm, while the state itself is not yet replaced.
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(readFile(root_ / copies[0]), "damaged");
    EXPECT_EQ(temporaryFiles(root_), std::vector<std::string>{});

    // A later start (under a later stamp) repairs.
    fs::rename(root_ / copies[0], root_ / "state.damaged-earlier.json");
    // With the limit gone the same repair succeeds. The earlier copy was renamed first, so this
    // one does not have to look for another free name within the same second.
    const Vault::LoadedState loaded = vault.loadRecovering();
    EXPECT_TRUE(loaded.recovered);
    EXPECT_EQ(loaded.state.revisionHead, "previous");
    EXPECT_EQ(readFile(state()), previousBytes);
  }
}

TEST_F(VaultTest, MatchCacheRoundTripsAndReadsAsEmptyWhenMissingOrUnreadable) {
  const Vault vault(root_);
  EXPECT_EQ(vault.loadMatchCache(), MatchCache{});

  const fs::path file = root_ / "match-cache.json";
  // An unreadable cache counts as empty and is no error, since nothing in these rows stops the
  // vault from opening. The file itself is left as it is and not replaced by an empty one.
  for (const char* text : {"null", "", "{\"entries\":", "{\"entries\":[]}", "[]"}) {
    writeFileAtomically(file, text);
    EXPECT_EQ(vault.loadMatchCache(), MatchCache{}) << text;
    EXPECT_EQ(readFile(file), text);
  }

  MatchCache cache;
  cache.entries["spotify::isrc::USRC17607839"] =
      PlatformTrackRef{.platform = MusicPlatform::spotify,
                       .nativeID = "sp-1",
                       .uri = "spotify:track:sp-1",
                       .title = "Song",
                       .artist = "Artist",
                       .album = "Album",
                       .durationMs = 1000,
                       .isrc = "USRC17607839",
                       .inLibrary = true,
                       .confidence = MatchConfidence::isrc,
                       .matchedAt = Date{std::chrono::seconds{1740821400}}};
  vault.saveMatchCache(cache);
  EXPECT_EQ(vault.loadMatchCache(), cache);
  EXPECT_EQ(readFile(file), JSON::encode(cache, false));
  EXPECT_EQ(modeOf(file), 0600U);
  EXPECT_EQ(entryNames(root_), (std::vector<std::string>{"Backups", "History", "Logs", "match-cache.json"}));

  fs::remove(file);
  // A folder in the cache's place reads as empty too, but saving reports it and leaves neither a
  // temporary file nor a changed folder.
  fs::create_directory(file);
  EXPECT_EQ(vault.loadMatchCache(), MatchCache{});
  EXPECT_EQ(messageOf<WorkspaceFileError>([&] { vault.saveMatchCache(cache); }),
            "Mervane could not save match-cache.json in " + root_.string() + ". A folder is in its place.");
  EXPECT_EQ(entryNames(root_), (std::vector<std::string>{"Backups", "History", "Logs", "match-cache.json"}));
}

TEST_F(VaultTest, ALargeMatchCacheIsWrittenAsItsEncodingOverTheLastOne) {
  const Vault vault(root_);
  const fs::path file = root_ / "match-cache.json";
  writeFileAtomically(file, "{\"entries\":{}}");

  // Several of the writer's chunks of text, with characters of more than one byte.
  MatchCache cache;
  // The loop mixes text of one, two and three bytes per character with quotation marks that need
  // escaping, so the boundaries between the writer's pieces fall at varying places in characters
  // and escapes.
  for (int i = 0; i < 12000; ++i) {
    const std::string id = std::to_string(i);
    cache.entries["spotify::title::Chanson n\u00b0 " + id] =
        PlatformTrackRef{.platform = MusicPlatform::spotify,
                         .nativeID = "sp-" + id,
                         .uri = "spotify:track:sp-" + id,
                         .title = "Chanson n\u00b0 " + id + " \u2014 \u00e9t\u00e9 \"live\"",
                         .artist = "Art\u00efste " + id,
                         .album = std::string(40, 'a'),
                         .durationMs = 180000 + i,
                         .inLibrary = true,
                         .confidence = MatchConfidence::high,
                         .matchedAt = Date{std::chrono::seconds{1740821400 + i}}};
  }
  const std::string expected = JSON::encode(cache, false);
  // 3 shifted by 20 bits is 3,145,728 bytes, which takes more than 262 bytes per entry on average.
  // A shorter text might fit into too few pieces to test where they join.
  ASSERT_GT(expected.size(), 3u << 20);

  vault.saveMatchCache(cache);
  EXPECT_EQ(readFile(file), expected);
  EXPECT_EQ(modeOf(file), 0600U);
  EXPECT_EQ(entryNames(root_), (std::vector<std::string>{"Backups", "History", "Logs", "match-cache.json"}));
  EXPECT_EQ(vault.loadMatchCache(), cache);
}

TEST(VaultExportM3U8, WritesExtendedM3UWithCleanedLinesAndTheFirstAvailableLocation) {
  const Date matched{std::chrono::seconds{1740821400}};
  auto ref = [&](MusicPlatform platform, std::string nativeID, std::optional<std::string> uri) {
    return PlatformTrackRef{.platform = platform,
                            .nativeID = std::move(nativeID),
                            .uri = std::move(uri),
                            .inLibrary = true,
                            .confidence = MatchConfidence::high,
                            .matchedAt = matched};
  };
  MusicLibrary library;
  Track spotify = song("a");
  spotify.artist = " Band ";
  spotify.title = "Song\r\nTwo";
  // Lengths are cut to whole seconds: 1999 ms is written as 1. Below, -999 ms becomes 0 and -5000
  // ms becomes -1, the value extended M3U uses for an unknown length.
  spotify.durationMs = 1999;
  // The song has references to two services. The first has an address and is used, so the other
  // one's bare id does not appear.
  spotify.platformRefs[MusicPlatform::spotify] = ref(MusicPlatform::spotify, "s1", "spotify:track:s1");
  spotify.platformRefs[MusicPlatform::appleMusic] = ref(MusicPlatform::appleMusic, "A1", std::nullopt);
  Track apple = song("b");
  apple.title = "";
  apple.durationMs = -5000;
  apple.platformRefs[MusicPlatform::spotify] = ref(MusicPlatform::spotify, "s2", std::nullopt);
  // The first reference has no address, so this id is the location. Its line break becomes a space
  // that stays at the end of the line, as the expected "A2 " shows, since a raw break would start
  // a new entry.
  apple.platformRefs[MusicPlatform::appleMusic] = ref(MusicPlatform::appleMusic, "A2\n", std::nullopt);
  Track youtube = song("c");
  // Only white space, which counts as no name at all and is written as "Unknown Artist". An empty
  // title in the same way becomes "Untitled Track".
  youtube.artist = "\t";
  youtube.durationMs = -999;
  youtube.platformRefs[MusicPlatform::youtubeMusic] =
      ref(MusicPlatform::youtubeMusic, "y", "https://y.invalid/y");
  Track nowhere = song("d");
  nowhere.title = "Cr\rOnly";
  nowhere.durationMs = 0;
  // A reference without an address, for a service whose bare id is not written. No location is
  // left, so the song's own text takes the place of one.
  nowhere.platformRefs[MusicPlatform::youtubeMusic] = ref(MusicPlatform::youtubeMusic, "y2", std::nullopt);
  library.tracks = {spotify, apple, youtube, nowhere};
  // An id without a song is passed over, and a song that is listed twice is written twice, in the
  // playlist's order.
  library.playlists = {playlist("p", {"a", "b", "missing", "c", "d", "a"})};
  library.playlists[0].name = "  Road\nTrip \n";

  EXPECT_EQ(Vault::exportM3U8(library.playlists[0], LibraryIndex(library)),
            "#EXTM3U\n"
            "#PLAYLIST:Road Trip\n"
            "#EXTINF:1,Band - Song Two\n"
            "spotify:track:s1\n"
            "#EXTINF:-1,Artist - Untitled Track\n"
            "A2 \n"
            "#EXTINF:0,Unknown Artist - Title c\n"
            "https://y.invalid/y\n"
            "#EXTINF:0,Artist - Cr Only\n"
            "Artist - Cr Only\n"
            "#EXTINF:1,Band - Song Two\n"
            "spotify:track:s1\n");

  Playlist untitled = playlist("p2", {});
  // Nothing is left once breaks and spaces are trimmed, so the fallback name is used. A playlist
  // without songs still gives the two header lines.
  untitled.name = " \r\n ";
  EXPECT_EQ(Vault::exportM3U8(untitled, LibraryIndex(library)), "#EXTM3U\n#PLAYLIST:Untitled Playlist\n");
}

// A location line is opened by whatever player reads the file: only web and service addresses and bare
// Apple Music ids are written there; anything else becomes a comment and the song's own text follows.
TEST(VaultExportM3U8, WritesForeignAddressesAsCommentsFollowedByTheSongsText) {
  auto ref = [](MusicPlatform platform, std::string nativeID, std::optional<std::string> uri) {
    return PlatformTrackRef{.platform = platform,
                            .nativeID = std::move(nativeID),
                            .uri = std::move(uri),
                            .inLibrary = true,
                            .confidence = MatchConfidence::high,
                            .matchedAt = Date{std::chrono::seconds{1740821400}}};
  };
  MusicLibrary library;
  Track file = song("a");
  // A file address in stored data could make a player open a local file. Behind "# " the line is a
  // comment to players, and the address can still be read by the user.
  file.platformRefs[MusicPlatform::spotify] = ref(MusicPlatform::spotify, "s", "file:///etc/passwd");
  Track share = song("b");
  share.platformRefs[MusicPlatform::youtubeMusic] = ref(MusicPlatform::youtubeMusic, "y", "smb://host/share");
  Track path = song("c");
  path.platformRefs[MusicPlatform::appleMusic] =
      ref(MusicPlatform::appleMusic, "/home/me/a.mp3", std::nullopt);
  Track tagged = song("d");
  // A line that begins with "#" would be taken for a comment and the song skipped. The "./" put
  // before the song's text prevents that.
  tagged.artist = "#Tag";
  Track web = song("e");
  web.platformRefs[MusicPlatform::youtubeMusic] =
      ref(MusicPlatform::youtubeMusic, "y", "HTTPS://x.invalid/w");
  library.tracks = {file, share, path, tagged, web};
  library.playlists = {playlist("p", {"a", "b", "c", "d", "e"})};
  library.playlists[0].name = "Mix";

  EXPECT_EQ(Vault::exportM3U8(library.playlists[0], LibraryIndex(library)),
            "#EXTM3U\n"
            "#PLAYLIST:Mix\n"
            "#EXTINF:200,Artist - Title a\n"
            "# file:///etc/passwd\n"
            "Artist - Title a\n"
            "#EXTINF:200,Artist - Title b\n"
            "# smb://host/share\n"
            "Artist - Title b\n"
            "#EXTINF:200,Artist - Title c\n"
            "# /home/me/a.mp3\n"
            "Artist - Title c\n"
            "#EXTINF:200,#Tag - Title d\n"
            "./#Tag - Title d\n"
            "#EXTINF:200,Artist - Title e\n"
            "HTTPS://x.invalid/w\n");
}

TEST_F(VaultTest, WhatIsNotARegularFileOfASensibleSizeIsRefusedUnreadWhereverTheWorkspaceKeepsAFile) {
  std::string id;  // the row's backup or revision
  // Makes a backup, notes its id for the row's check and gives the path of one of its files. The
  // check runs later and reads the id from the shared variable.
  const auto backedUp = [&](const Vault& vault, const char* file) {
    id = vault.createBackup({}, libraryOf(2), std::nullopt, "Manual verified backup").id;
    return root_ / "Backups" / id / file;
  };
  const auto committed = [&](const Vault& vault) {
    id = vault.commit(libraryOf(2), "first", MusicLibrary{}, std::nullopt).id;
    return root_ / "History" / (id + ".json");
  };
  const auto saved = [this](const Vault& vault) {
    vault.save(stateWith(1, "previous"));
    vault.save(stateWith(2, "saved"));
  };
  // The state's read fails with the file system's error, or, for what is no regular file, with words.
  const auto failsReading = [this](const std::function<void()>& load, int expected) {
    try {
      load();
      ADD_FAILURE() << "nothing was thrown";
    } catch (const WorkspaceFileError& error) {
      // A file system error must carry the expected code. This handler stands before the one for
      // MervaneError, which the tests also use for plain messages.
      EXPECT_EQ(error.code().value(), expected) << error.what();
      EXPECT_TRUE(
          error.message().starts_with("Mervane could not read state.json in " + root_.string() + ". "))
          << error.what();
    } catch (const MervaneError& error) {
      // Words about the kind of file are right only for things that are no regular file. For a
      // file that is merely too large, with EFBIG, they would be wrong and fail here.
      EXPECT_TRUE(expected == EINVAL || expected == EISDIR) << error.message();
      EXPECT_NE(error.message().find(state().string() + " is "), std::string::npos) << error.message();
      EXPECT_NE(error.message().find(", not a regular file."), std::string::npos) << error.message();
    }
  };
  // Where the workspace keeps a file of its own, and how one call of the vault that reads it treats it
  // when it is refused: as a missing or damaged file of its kind, or, for the state, with the read's error.
  const struct {
    const char* what;
    // The largest size the vault accepts for this kind of file. The rows below make files one byte
    // larger, so the limit is tested exactly where it begins.
    std::uint64_t bound;
    // Builds the workspace around the file and gives its path; what the file holds then is what the
    // row's link or pipe hands over in its place.
    std::function<fs::path(const Vault&)> prepare;
    std::function<void(const Vault&, int error)> check;
  } files[] = {
      {"a backup's manifest, listed", Vault::kMaxManifestBytes,
       [&](const Vault& vault) { return backedUp(vault, "manifest.json"); },
       [](const Vault& vault, int) { EXPECT_EQ(vault.listBackups(), std::vector<BackupManifest>{}); }},
      {"a backup's manifest, verified", Vault::kMaxManifestBytes,
       [&](const Vault& vault) { return backedUp(vault, "manifest.json"); },
       [&](const Vault& vault, int) {
         EXPECT_EQ(messageOf<MervaneError>([&] { vault.verifyBackup(id, {}); }),
                   "Backup " + id + " has a missing or damaged manifest.");
       }},
      {"a backup's library, restored", Vault::kMaxLibraryFileBytes,
       [&](const Vault& vault) { return backedUp(vault, "working-library.json"); },
       [&](const Vault& vault, int) {
         EXPECT_EQ(messageOf<MervaneError>([&] { vault.loadBackupWorkingLibrary(id); }),
                   "Backup " + id + " failed checksum verification for Mervane Working Library.");
       }},
      {"a revision, loaded", Vault::kMaxLibraryFileBytes, committed,
       [&](const Vault& vault, int) {
         EXPECT_EQ(messageOf<MervaneError>([&] { vault.revision(id); }),
                   "This saved version is missing or damaged.");
       }},
      {"a revision, listed without an index", Vault::kMaxLibraryFileBytes, committed,
       [](const Vault& vault, int) {
         const Vault::HistoryListing listing = vault.historyIndex();
         EXPECT_EQ(listing.revisions, std::vector<RevisionInfo>{});
         EXPECT_EQ(listing.unreadable, 1);
       }},
      {"the history index", Vault::kMaxHistoryIndexBytes,
       [&](const Vault& vault) {
         committed(vault);
         RevisionInfo listed = vault.historyIndex().revisions.at(0);
         // The message in the index is changed to differ from the one in the revision file. Which
         // of the two the listing shows then tells whether the index was used or built again.
         listed.message = "as the index says";
         writeFileAtomically(root_ / "history-index.json", JSON::encode(std::vector{listed}, false));
         return root_ / "history-index.json";
       },
       [&](const Vault& vault, int) {
         const Vault::HistoryListing listing = vault.historyIndex();
         ASSERT_EQ(listing.revisions.size(), 1U);
         EXPECT_EQ(listing.revisions[0].message, "first") << "built again from the revision files";
       }},
      {"the state, loaded", Vault::kMaxLibraryFileBytes,
       [&](const Vault& vault) {
         saved(vault);
         return state();
       },
       [&](const Vault& vault, int error) { failsReading([&] { vault.load(); }, error); }},
      {"the state, loaded with repair", Vault::kMaxLibraryFileBytes,
       [&](const Vault& vault) {
         saved(vault);
         return state();
       },
       [&](const Vault& vault, int error) {
         failsReading([&] { vault.loadRecovering(); }, error);
         EXPECT_EQ(damagedCopies(root_), std::vector<std::string>{});
         // After the refused load the previous save still holds the older state, so neither a
         // repair nor a save went on behind the error.
         EXPECT_EQ(JSON::decode<AppState>(readFile(previous())).revisionHead, "previous");
       }},
      {"the previous state, for a repair", Vault::kMaxLibraryFileBytes,
       [&](const Vault& vault) {
         saved(vault);
         // One open brace is a damaged state that stays the same in all rows, so the load goes on
         // to the previous save, which is the file under test.
         writeFileAtomically(state(), "{");
         return previous();
       },
       [&](const Vault& vault, int error) {
         // What is no file holds no save; a file too large to be read is reported as its read's failure.
         const std::string damaged =
             "Mervane cannot read its saved state: " + state().string() + " is damaged, and ";
         if (error == EFBIG) {
           EXPECT_EQ(messageOf<WorkspaceFileError>([&] { vault.loadRecovering(); }),
                     damaged +
                         "Mervane could not read its previous save, state.previous.json. The file is far "
                         "larger than any file Mervane writes.");
         } else {
           EXPECT_EQ(messageOf<MervaneError>([&] { vault.loadRecovering(); }),
                     damaged + "its previous save, state.previous.json, cannot be used either. " +
                         messageOf<JsonDecodeError>([] { JSON::decode<AppState>("{"); }));
         }
         EXPECT_EQ(damagedCopies(root_), std::vector<std::string>{});
         EXPECT_EQ(readFile(state()), "{");
       }},
      {"the match cache", Vault::kMaxLibraryFileBytes,
       [&](const Vault& vault) {
         MatchCache cache;
         cache.entries["spotify::artist::song"] = PlatformTrackRef{
             .platform = MusicPlatform::spotify, .nativeID = "sp-1", .title = "Song", .artist = "Artist"};
         vault.saveMatchCache(cache);
         return root_ / "match-cache.json";
       },
       [](const Vault& vault, int) { EXPECT_EQ(vault.loadMatchCache(), MatchCache{}); }},
  };
  // What may take the file's place. Each hands over the file's own bytes to a reader that follows it,
  // waits for it or reads it whole (the pipe answers the first open with them and an end, see FedPipe,
  // so such a reader returns at once instead of hanging the test), so that such a reader fails the row.
  // The first row fails then already, and the table stops there: such a reader never gets to a file of
  // gigabytes or to /dev/zero, which it would read until memory runs out.
  const fs::path elsewhere = folder_ / "elsewhere.json";
  const struct {
    const char* what;
    int error;  // what a read of it fails with
    std::function<std::unique_ptr<ReadWatch>(const fs::path&, std::uint64_t bound, const std::string& bytes)>
        make;
  } kinds[] = {
      {"a named pipe", EINVAL,
       [](const fs::path& file, std::uint64_t, const std::string& bytes) {
         return std::make_unique<FedPipe>(file, bytes);
       }},
      {"a file one byte over the bound, taking no room on disk", EFBIG,
       [](const fs::path& file, std::uint64_t bound, const std::string&) {
         // A sparse file has a size but no data blocks, so gigabytes can be claimed without
         // writing them. Reading it would give zeros for its whole length.
         makeSparseFile(file, bound + 1);
         return std::make_unique<ReadWatch>(file);
       }},
      {"a link to /dev/zero", EINVAL,
       [](const fs::path& file, std::uint64_t, const std::string&) {
         fs::create_symlink("/dev/zero", file);
         return std::unique_ptr<ReadWatch>();
       }},
      {"a link to a named pipe elsewhere", EINVAL,
       [&](const fs::path& file, std::uint64_t, const std::string& bytes) {
         fs::create_symlink(elsewhere, file);
         return std::make_unique<FedPipe>(elsewhere, bytes);
       }},
      {"a link to a file one byte over the bound elsewhere", EFBIG,
       [&](const fs::path& file, std::uint64_t bound, const std::string&) {
         makeSparseFile(elsewhere, bound + 1);
         fs::create_symlink(elsewhere, file);
         return std::make_unique<ReadWatch>(elsewhere);
       }},
  };
  for (const auto& file : files) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(file.what) + ", " + kind.what);
      fs::remove_all(root_);
      fs::remove(elsewhere);
      const Vault vault(root_);
      const fs::path path = file.prepare(vault);
      // The real bytes are read before the file goes, so the pipe can hand over a valid file. A
      // reader that accepted them would succeed, and the row's check would fail.
      const std::string bytes = readFile(path);
      fs::remove(path);
      const std::unique_ptr<ReadWatch> reads = kind.make(path, file.bound, bytes);

      file.check(vault, kind.error);
      EXPECT_FALSE(reads && reads->wasRead()) << "refused before a byte of it was read";
      // Stops the table at the first failure, for the reason given above the kinds: later rows
      // would feed such a reader without end.
      ASSERT_FALSE(HasFailure());
    }
  }
}

TEST_F(VaultTest, AWorkspaceFileKeptElsewhereIsReadThroughItsLink) {
  const fs::path elsewhere = folder_ / "dotfiles";
  std::string id;  // the row's backup or revision
  // Each row builds the workspace and gives the file to keep elsewhere, and checks what reading it gives.
  const struct {
    const char* what;
    std::function<fs::path(const Vault&)> prepare;
    std::function<void(const Vault&)> check;
  } files[] = {
      {"the state",
       [this](const Vault& vault) {
         vault.save(stateWith(2, "saved"));
         return state();
       },
       [](const Vault& vault) {
         EXPECT_EQ(vault.load().revisionHead, "saved");
         const Vault::LoadedState loaded = vault.loadRecovering();
         EXPECT_FALSE(loaded.recovered);
         EXPECT_EQ(loaded.state.revisionHead, "saved");
       }},
      {"the previous state, for a repair",
       [this](const Vault& vault) {
         vault.save(stateWith(1, "previous"));
         vault.save(stateWith(2, "saved"));
         writeFileAtomically(state(), "{");
         return previous();
       },
       [](const Vault& vault) {
         const Vault::LoadedState loaded = vault.loadRecovering();
         EXPECT_TRUE(loaded.recovered);
         EXPECT_EQ(loaded.state.revisionHead, "previous");
       }},
      {"a revision",
       [&](const Vault& vault) {
         id = vault.commit(libraryOf(2), "first", MusicLibrary{}, std::nullopt).id;
         return root_ / "History" / (id + ".json");
       },
       [&](const Vault& vault) {
         EXPECT_EQ(vault.revision(id).library, libraryOf(2));
         const Vault::HistoryListing listing = vault.historyIndex();
         ASSERT_EQ(listing.revisions.size(), 1U);
         EXPECT_EQ(listing.revisions[0].id, id);
       }},
      {"a backup's library",
       [&](const Vault& vault) {
         id = vault.createBackup({}, libraryOf(2), std::nullopt, "Manual verified backup").id;
         return root_ / "Backups" / id / "working-library.json";
       },
       [&](const Vault& vault) { EXPECT_EQ(vault.loadBackupWorkingLibrary(id), libraryOf(2)); }},
      {"the match cache",
       [this](const Vault& vault) {
         MatchCache cache;
         cache.entries["spotify::artist::song"] = PlatformTrackRef{
             .platform = MusicPlatform::spotify, .nativeID = "sp-1", .title = "Song", .artist = "Artist"};
         vault.saveMatchCache(cache);
         return root_ / "match-cache.json";
       },
       [](const Vault& vault) { EXPECT_EQ(vault.loadMatchCache().entries.size(), 1U); }},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.what);
    fs::remove_all(root_);
    fs::remove_all(elsewhere);
    fs::create_directory(elsewhere);
    const Vault vault(root_);
    const fs::path path = file.prepare(vault);
    // The file itself moves and a link takes its old place, as with settings kept in a folder of
    // their own.
    fs::rename(path, elsewhere / path.filename());
    fs::create_symlink(elsewhere / path.filename(), path);
    const std::string kept = readFile(elsewhere / path.filename());

    // Read through a new Vault, which knows nothing of the file from writing it.
    file.check(Vault(root_));
    // In the repair row the linked previous save is only read: the repaired state goes to
    // state.json, and the file behind the link is not touched.
    EXPECT_EQ(readFile(elsewhere / path.filename()), kept) << "what the link leads to stays as it was";
  }
}

// A state with one song title of `title`, as a version that kept texts whole wrote it.
AppState stateWithTitle(const std::string& title) {
  AppState state = stateWith(2, "head");
  // The library is copied, changed and put back as a new one, so the shared original is not edited
  // in place.
  MusicLibrary library = *state.library;
  library.tracks[0].title = title;
  state.library = std::move(library);
  return state;
}

TEST_F(VaultTest, AStoredTextOverTheBoundIsCutAsTheStateLoadsAndCountedUntilSavedCut) {
  // The part within the bound consists of "a" and the rest of "b", so a cut one character too
  // early or too late shows at once.
  const std::string kept(kMostTextCharacters, 'a');
  const AppState whole = stateWithTitle(kept + std::string(100000, 'b'));
  const Vault vault(root_);
  vault.save(whole);
  const std::string written = readFile(state());

  Vault::LoadedState loaded = vault.loadRecovering();
  EXPECT_EQ(loaded.state.library->tracks[0].title, kept);
  // Counts the texts that were cut and not the characters. It lets the caller tell the user that
  // something stored was shortened.
  EXPECT_EQ(loaded.shortenedTexts, 1);
  EXPECT_FALSE(loaded.recovered);
  EXPECT_EQ(vault.load().library->tracks[0].title, kept);
  EXPECT_EQ(readFile(state()), written) << "reading writes nothing";

  vault.save(loaded.state);
  // The state saved now holds the cut title, so loading it finds nothing over the bound and the
  // count returns to 0.
  loaded = vault.loadRecovering();
  EXPECT_EQ(loaded.state.library->tracks[0].title, kept);
  EXPECT_EQ(loaded.shortenedTexts, 0);

  // A repair from a previous save that holds the long text cuts and counts that save's.
  vault.save(whole);
  // Saved twice, so that after the damage below the previous copy also holds the long title.
  vault.save(whole);
  writeFileAtomically(state(), "{\"library\": ");
  loaded = vault.loadRecovering();
  EXPECT_TRUE(loaded.recovered);
  EXPECT_EQ(loaded.state.library->tracks[0].title, kept);
  EXPECT_EQ(loaded.shortenedTexts, 1);
}

TEST_F(VaultTest, SavedVersionsAndABackupsLibraryAreReadBackWithTheirTextsCut) {
  const std::string kept(kMostTextCharacters, 'a');
  const AppState whole = stateWithTitle(kept + std::string(100000, 'b'));
  const Vault vault(root_);
  // The commit takes the library with its long title as it is. The cut is made on reading the
  // revision back, so an older file with long texts opens the same way.
  const Revision revision = vault.commit(*whole.library, "Import", MusicLibrary{}, std::nullopt);
  EXPECT_EQ(vault.revision(revision.id).library.tracks[0].title, kept);
  const BackupManifest backup = vault.createBackup({}, *whole.library, std::nullopt, "Manual");
  EXPECT_EQ(vault.loadBackupWorkingLibrary(backup.id).tracks[0].title, kept);
}

}  // namespace MERVANE_TEST_FILE_ID
