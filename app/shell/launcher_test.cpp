/*
 * Checks which job is chosen, what the jobs print and store, and how the process ends. The jobs
 * run in the test process over prepared or failing snapshot sources, with workspaces in temporary
 * folders. runAsync ends its process, so it runs in a forked child whose output and error come
 * back through two pipes as a ChildResult. The last test sends the built program down the same
 * path, by execve with an environment of its own.
 */
#include "app/shell/launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/mervane_error.h"
#include "core/model/vault.h"
#include "tests/support/temporary_folder.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::TemporaryFolder;

PlatformTrackSnapshot song(std::string id, bool inLibrary, bool favorite) {
  PlatformTrackSnapshot track;
  track.nativeID = std::move(id);
  // Reads the member because `id` has been moved from; "A1" gives "Song A1".
  track.title = "Song " + track.nativeID;
  track.artist = "Artist";
  track.durationMs = 200000;
  track.inLibrary = inLibrary;
  track.isFavorite = favorite;
  return track;
}

PlatformPlaylistSnapshot playlist(std::string id, std::string name, std::vector<std::string> trackIDs) {
  PlatformPlaylistSnapshot result;
  result.nativeID = std::move(id);
  result.name = std::move(name);
  result.trackNativeIDs = std::move(trackIDs);
  return result;
}

// Three songs, two in the library and one only a favourite; playlists Road (two songs) and Empty.
PlatformSnapshot sampleSnapshot() {
  PlatformSnapshot snapshot;
  snapshot.platform = MusicPlatform::appleMusic;
  // A3 keeps the library count (2) apart from the total (3), so a mix-up of the two would show in
  // the expected texts.
  snapshot.tracks = {song("A1", true, false), song("A2", true, false), song("A3", false, true)};
  snapshot.playlists = {playlist("P1", "Road", {"A1", "A2"}), playlist("P2", "Empty", {})};
  return snapshot;
}

// The function holds its own copy and returns a new one at each call, so the caller's snapshot
// need not outlive it.
SnapshotSource fixed(PlatformSnapshot snapshot) {
  return [snapshot] { return snapshot; };
}

SnapshotSource failing() {
  // The return type has to be written out: a lambda that only throws would be deduced as void,
  // which SnapshotSource does not accept.
  return []() -> PlatformSnapshot { throw MervaneError("The Music app library could not be read."); };
}

TEST(LauncherChoice, MatchesWholeArgumentsAnywhereAndInspectionWins) {
  struct Case {
    std::vector<std::string> arguments;
    LaunchChoice choice;
  };
  // Both orders of the two switches are listed, since position must not decide. Near misses such
  // as "--backup=1" and "-backup" open the window, and the last case shows that the first argument
  // is searched like the others.
  const std::vector<Case> cases = {
      {{"mervane"}, LaunchChoice::window},
      {{"mervane", "--inspect-apple-music"}, LaunchChoice::inspectAppleMusic},
      {{"mervane", "--backup"}, LaunchChoice::backupAppleMusic},
      {{"mervane", "--backup", "--inspect-apple-music"}, LaunchChoice::inspectAppleMusic},
      {{"mervane", "--inspect-apple-music", "--backup"}, LaunchChoice::inspectAppleMusic},
      {{"mervane", "--demo", "x", "--backup"}, LaunchChoice::backupAppleMusic},
      {{"mervane", "--backup=1"}, LaunchChoice::window},
      {{"mervane", "--backups"}, LaunchChoice::window},
      {{"mervane", "--inspect-apple-music-x"}, LaunchChoice::window},
      {{"mervane", "-backup", "backup"}, LaunchChoice::window},
      {{"--backup"}, LaunchChoice::backupAppleMusic},
  };
  for (const Case& c : cases) {
    // Names the failing case in the test's output.
    std::string joined;
    for (const std::string& argument : c.arguments)
      joined += argument + " ";
    EXPECT_EQ(chooseLaunch(c.arguments), c.choice) << joined;
  }
}

TEST(LauncherJobs, InspectionWritesTheSummaryAndOneLinePerPlaylist) {
  std::ostringstream out;
  inspectAppleMusic(fixed(sampleSnapshot()), out);
  // The whole text is compared, so the singular "1 favorite", the plural "0 tracks" and the line
  // ends are checked too.
  EXPECT_EQ(
      out.str(),
      "Apple Music: 2 library songs (3 total with playlist/favorite-only), 1 favorite, 2 user playlists.\n"
      "  Playlist: Road (2 tracks)\n"
      "  Playlist: Empty (0 tracks)\n");

  PlatformSnapshot withoutPlaylists = sampleSnapshot();
  withoutPlaylists.playlists.clear();
  std::ostringstream summaryOnly;
  inspectAppleMusic(fixed(withoutPlaylists), summaryOnly);
  EXPECT_EQ(
      summaryOnly.str(),
      "Apple Music: 2 library songs (3 total with playlist/favorite-only), 1 favorite, 0 user playlists.\n");
}

TEST(LauncherJobs, AFailingReadWritesNothing) {
  const TemporaryFolder temporary("mervane-launcher");
  std::ostringstream inspected;
  EXPECT_THROW(inspectAppleMusic(failing(), inspected), MervaneError);
  EXPECT_EQ(inspected.str(), "");
  std::ostringstream backedUp;
  EXPECT_THROW(backupAppleMusic(temporary.path() / "Workspace", failing(), backedUp), MervaneError);
  EXPECT_EQ(backedUp.str(), "");
  // Opened after the failure, to show that the read failed before any backup was stored.
  EXPECT_TRUE(Vault(temporary.path() / "Workspace").listBackups().empty());
}

TEST(LauncherJobs, BackupIsWrittenAndVerifiedWhileTheWorkspaceIsLocked) {
  const TemporaryFolder temporary("mervane-launcher");
  const std::filesystem::path root = temporary.path() / "Workspace";
  const Vault held(root);
  // Kept until the end of the test: backupAppleMusic opens the same folder through a Vault of its
  // own and must succeed without this lock.
  const auto lock = held.lockWorkspace();

  std::ostringstream out;
  backupAppleMusic(root, fixed(sampleSnapshot()), out);

  const std::vector<BackupManifest> backups = held.listBackups();
  // Stops the test here on a wrong count, since front() on an empty list is undefined.
  ASSERT_EQ(backups.size(), 1u);
  const BackupManifest& manifest = backups.front();
  EXPECT_EQ(out.str(), "Verified backup " + manifest.id +
                           ": 2 Apple Music songs, 1 favorite, 2 playlists.\n" +
                           (root / "Backups" / manifest.id).string() + "\n");
  EXPECT_EQ(manifest.reason, "CLI verified Apple Music backup");
  EXPECT_EQ(manifest.masterPlatform, MusicPlatform::appleMusic);
  EXPECT_EQ(manifest.platforms(), std::vector<MusicPlatform>{MusicPlatform::appleMusic});
  EXPECT_NO_THROW(held.verifyBackup(manifest.id, {MusicPlatform::appleMusic}));
  // The stored playlists are read back and compared with a newly made sample, so their names,
  // order and songs must survive the backup.
  EXPECT_EQ(held.loadBackupSnapshot(manifest.id, MusicPlatform::appleMusic).playlists,
            sampleSnapshot().playlists);
}

TEST(LauncherJobs, JobSettingsReadTheMusicAppWithoutTheWebAPI) {
  const PlatformSettings settings = jobSettings();
  // Catches a default changed on one side only. The two checks below name their values outright,
  // so they also catch a change made on both sides.
  EXPECT_EQ(settings, PlatformSettings{});
  EXPECT_FALSE(settings.appleMusicUseWebAPI);
  EXPECT_EQ(settings.appleMusicStorefront, "us");
}

// `status` is the exit code, or -1 when the child did not exit by itself.
struct ChildResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads both pipes to their end while the child runs, then reaps it.
ChildResult collect(pid_t child, int outFd, int errFd) {
  ChildResult result;
  // Both pipes are watched together: reading one to its end first could wait forever on a child
  // that is blocked writing to the other, full one.
  std::vector<pollfd> open = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  char buffer[4096];
  while (!open.empty()) {
    if (::poll(open.data(), open.size(), -1) < 0) {
      // A signal only interrupted the wait, so it starts again with the same pipes.
      if (errno == EINTR) continue;
      break;
    }
    for (auto it = open.begin(); it != open.end();) {
      // Nothing to read here yet; read() would block and leave the other pipe unattended.
      if (it->revents == 0) {
        ++it;
        continue;
      }
      // A closed write end also wakes poll(). read() then still delivers what is left in the pipe,
      // and only after that returns 0, which closes this end and drops it from the list.
      const ssize_t count = ::read(it->fd, buffer, sizeof buffer);
      if (count > 0) {
        (it->fd == outFd ? result.out : result.err).append(buffer, static_cast<std::size_t>(count));
        ++it;
      } else {
        ::close(it->fd);
        // erase() returns the next element, so this branch must not advance the iterator as well.
        it = open.erase(it);
      }
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal gives -1, which matches neither the 0 nor the 1 that the tests
  // expect.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Runs `body` in a child process whose standard output and error are pipes; `body` must end the process.
ChildResult runInChild(const std::function<void()>& body) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  // Text still buffered at the fork would be copied into the child and could turn up in its
  // captured output.
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(err[0]);
    ::close(out[1]);
    ::close(err[1]);
    body();
    // Reached when `body` returns, as after a failed execve. 99 stands apart from the statuses 0
    // and 1 of runAsync, and _Exit keeps the child from running on into the remaining tests.
    std::_Exit(99);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent has closed its own write ends by now; with one left open, read() would never report
  // the end and collect() would not return.
  return collect(child, out[0], err[0]);
}

// Runs the program with exactly `environment` and the arguments after its path.
ChildResult runProgram(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment) {
  return runInChild([&] {
    std::vector<char*> argv = {const_cast<char*>(MERVANE_PROGRAM)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    // execve finds the end of each list by its null pointer. The lists only point into the
    // callers' strings, which live until runInChild returns.
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
      envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    ::execve(MERVANE_PROGRAM, argv.data(), envp.data());
  });
}

TEST(LauncherRun, ASucceedingJobDeliversAllItsBufferedOutputThroughAPipe) {
  const ChildResult result = runInChild([] {
    runAsync([] {
      // Comes to 208,890 bytes, many times the 4096 that collect() reads at once, so the child
      // depends on being read while it writes, and the last lines depend on the flush in runAsync.
      for (int line = 0; line < 20000; ++line)
        std::cout << "line " << line << "\n";
    });
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  std::string expected;
  for (int line = 0; line < 20000; ++line)
    expected += "line " + std::to_string(line) + "\n";
  EXPECT_EQ(result.out, expected);
}

TEST(LauncherRun, AFailingJobWritesOneLineToStandardErrorAndEndsWithStatusOne) {
  struct Case {
    std::function<void()> job;
    std::string err;
  };
  const std::vector<Case> cases = {
      {[] { throw MervaneError("The backup failed."); }, "Mervane: The backup failed.\n"},
      {[] {
         // The wording of what() is left to the standard library, so the expected text is taken
         // from an equal exception instead of being spelled out.
         throw std::filesystem::filesystem_error("cannot create",
                                                 std::make_error_code(std::errc::permission_denied));
       },
       std::string("Mervane: ") +
           std::filesystem::filesystem_error("cannot create",
                                             std::make_error_code(std::errc::permission_denied))
               .what() +
           "\n"},
  };
  for (const Case& c : cases) {
    const ChildResult result = runInChild([&] { runAsync(c.job); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(LauncherProgram, JobsRunWithoutADisplayAndReportTheirFailure) {
  const TemporaryFolder home("mervane-home");
  // Replaces the whole environment: no display variable is passed on, and the home and data
  // folders point into the temporary folder.
  const std::vector<std::string> environment = {
      "HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home.path() / "data").string(),
      "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
      "XDG_CONFIG_HOME=" + (home.path() / "config").string(), "XDG_RUNTIME_DIR=" + home.path().string()};
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--inspect-apple-music"}, std::vector<std::string>{"--backup", "--demo"}}) {
    const ChildResult result = runProgram(arguments, environment);
    EXPECT_EQ(result.status, 1) << arguments.front();
    EXPECT_EQ(result.out, "") << arguments.front();
    EXPECT_TRUE(result.err.starts_with("Mervane: ")) << result.err;
    // Longer than the bare prefix and its line end, so the message itself is not empty.
    EXPECT_GT(result.err.size(), std::string("Mervane: \n").size()) << result.err;
    // The first line end is also the last character, so exactly one line was written.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
  // Left by the "--backup" run, which opens its workspace before the read fails; the inspection
  // opens none.
  const std::filesystem::path workspace = home.path() / "data" / "Mervane";
  for (const char* folder : {"Backups", "History", "Logs"}) {
    struct stat info {};
    ASSERT_EQ(::stat((workspace / folder).c_str(), &info), 0) << folder;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  // The second run also had "--demo", which must not move the backup job to another workspace.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data" / "Mervane-Demo"));
  // Comes after the folder checks, because opening a Vault makes the folders and would hide
  // missing ones.
  EXPECT_TRUE(Vault(workspace).listBackups().empty());
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
