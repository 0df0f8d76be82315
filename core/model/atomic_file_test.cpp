/*
 * Runs the writer, the readers and the folder helpers against real files in a temporary folder and
 * judges them by what is left there: names, bytes, modes, link counts and error codes. Several
 * tests are tables whose rows share one folder, so a round first clears or rewrites what the round
 * before left. Scoped objects set the conditions for a round, such as the umask, the kind of file
 * system, a change made in the middle of a read, or a watch on whether a file was read. They have
 * to be constructed before the call under test and live until its checks are done. Failures are
 * compared as errno values, with 0 standing for no error.
 */
#include "core/model/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/file_system_faults.h"
#include "tests/support/hostile_files.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using mervane::test::ActingFileSystem;
using mervane::test::ChangedOnceItsSizeIsTaken;
using mervane::test::describe;
using mervane::test::FedPipe;
using mervane::test::FileSystemKind;
using mervane::test::isSymbolicLink;
using mervane::test::kAllFileSystemKinds;
using mervane::test::ReadWatch;
namespace fs = std::filesystem;

namespace MERVANE_TEST_FILE_ID {

// GoogleTest constructs a new fixture for each test, so a test starts with its own folder and sees
// no names left by another one.
class AtomicFileTest : public ::testing::Test {
 protected:
  // Directory iteration has no fixed order, so the names are sorted to let a test compare them
  // with a literal list. Folders, links and leftover temporary files are listed too, which makes
  // one comparison enough to show that nothing extra remains.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Has to be declared before folder_, which is initialised from its path; members are initialised
  // in the order of their declaration.
  test::TemporaryFolder temporary_{"mervane-atomic"};
  fs::path folder_ = temporary_.path();
};

// Follows a symbolic link, so the mode is that of the file it leads to. The mask drops the file
// type bits and keeps the permissions with the setuid, setgid and sticky bits. When stat fails,
// the test is marked as failed but goes on, and the zeroed struct gives 0.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets the process umask for the lifetime of the object.
class ScopedUmask {
 public:
  // umask(2) sets the new mask and returns the one before it, so a single call both saves and
  // sets. The mask belongs to the whole process, so files that another thread creates meanwhile
  // are affected too.
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// Turns a thrown system error into its errno value, and gives 0 when the action returns normally.
// Any other exception passes through and fails the test. The filesystem library's own errors
// derive from std::system_error, so they are turned into a code as well.
int errorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

TEST_F(AtomicFileTest, TemporaryFileIsPrivateFromTheStartAndTheTargetEndsPrivate) {
  // With an umask of 0 the system takes nothing away from the mode asked for, so the 0600 seen
  // below has to come from the writer itself.
  const ScopedUmask permissive(0);
  const fs::path target = folder_ / "state.json";
  {
    AtomicFileWriter writer(target);
    writer.write("partial");
    // The writer does not tell the name of its temporary file, so the test finds it by listing the
    // folder while the write is still open. The size is asserted first because names[0] is used
    // right after.
    const std::vector<std::string> names = entries();
    ASSERT_EQ(names.size(), 1U);
    EXPECT_TRUE(names[0].starts_with("state.json.tmp-")) << names[0];
    EXPECT_EQ(modeOf(folder_ / names[0]), 0600U);
    EXPECT_FALSE(fs::exists(target));
    writer.write(" and the rest");
    writer.commit();
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"state.json"});
  EXPECT_EQ(readFile(target), "partial and the rest");
  EXPECT_EQ(modeOf(target), 0600U);
}

// Any name the file system takes can be written: where the temporary mark would make the name too long, the
// temporary keeps only the start of the target's name, cut between two characters.
TEST_F(AtomicFileTest, ATargetOfTheLongestNameIsWrittenThroughAShortenedTemporary) {
  std::string cjk;
  for (int i = 0; i < 85; ++i)
    cjk += "\u97F3";  // 3 bytes each: 255
  // The mark ".tmp-" and its eight digits take 13 bytes, which leaves 255 - 13 = 242 for the
  // target's name. In the name of 3-byte characters, 242 falls two bytes into the 81st, so the cut
  // goes back to 80 * 3 = 240.
  const struct {
    std::string name;
    std::size_t kept;  // bytes of the name the temporary starts with
  } cases[] = {
      {std::string(242, 'a'), 242},  // with the mark, exactly 255 bytes
      {std::string(243, 'a'), 242},
      {std::string(255, 'a'), 242},
      {cjk, 240},  // 242 would end inside a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    const fs::path target = folder_ / c.name;
    {
      AtomicFileWriter writer(target);
      writer.write("whole");
      const std::vector<std::string> names = entries();
      ASSERT_EQ(names.size(), 1U);
      EXPECT_LE(names[0].size(), 255U);
      // Comparing 5 bytes more than were kept takes in ".tmp-" as well, so a name cut too late or
      // too early fails, not only one with a wrong start.
      EXPECT_EQ(names[0].substr(0, c.kept + 5), c.name.substr(0, c.kept) + ".tmp-");
      EXPECT_TRUE(isTemporaryFileName(names[0])) << names[0];
      writer.commit();
    }
    EXPECT_EQ(entries(), std::vector<std::string>{c.name});
    EXPECT_EQ(readFile(target), "whole");
    // The next round expects exactly one name in the folder while it writes, so this round's
    // target has to go.
    fs::remove(target);
  }
}

TEST_F(AtomicFileTest, APlaceholderCanBeOverwrittenAndTheFileCommittedUnderANameFoundLater) {
  const fs::path target = folder_ / "0123.json";
  writeFileAtomically(target, "older");
  std::optional<FileIdentity> written;
  {
    AtomicFileWriter writer(folder_ / "provisional.json");
    writer.write("{\"id\":\"????\",");
    writer.write("\"rest\":1}");
    // The text {"id":" is 7 bytes long, so the four question marks stand at offsets 7 to 10 and
    // are replaced exactly. The bytes of the second write after them stay where they are.
    writer.writeAt(7, "0123");
    EXPECT_EQ(writer.committedIdentity(), std::nullopt);
    writer.commitAs(target);
    written = writer.committedIdentity();
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"0123.json"});
  EXPECT_EQ(readFile(target), "{\"id\":\"0123\",\"rest\":1}");
  EXPECT_EQ(modeOf(target), 0600U);

  // The identity is that of the committed file, until anything changes it: its bytes, even with their
  // size and write time put back, or its names.
  const auto identityOf = [](const fs::path& path) {
    // A failed open gives -1, for which fileIdentity() returns nothing, so the comparisons below
    // would fail rather than use a stale value.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::optional<FileIdentity> identity = fileIdentity(descriptor);
    ::close(descriptor);
    return identity;
  };
  ASSERT_TRUE(written);
  EXPECT_EQ(identityOf(target), written);
  {
    // Taken before the byte is changed, so that the old times can be put back afterwards.
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    const int descriptor = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::pwrite(descriptor, "9", 1, 7), 1);
    // futimens(2) takes the access time first and the write time second.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(descriptor, times), 0);
    ::close(descriptor);
  }
  const std::optional<FileIdentity> rewritten = identityOf(target);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->size, written->size);
  EXPECT_EQ(rewritten->modifiedNs, written->modifiedNs);
  // The byte was written in place, so device, inode and size are the same, and the write time was
  // put back. Only changedNs can tell the two apart: both the write and the setting of the times
  // move the inode's change time.
  EXPECT_NE(rewritten, written) << "a byte changed in place, its time put back";
  fs::create_hard_link(target, folder_ / "second.json");
  // A further hard link changes the link count kept in the inode and with it the change time. No
  // byte of the file was touched.
  EXPECT_NE(identityOf(target), rewritten) << "another name";
  EXPECT_EQ(fileIdentity(-1), std::nullopt);
}

TEST_F(AtomicFileTest, ReplacingGivesTheNewContentAndMakesAnExistingFilePrivate) {
  const fs::path target = folder_ / "file.json";
  writeFileAtomically(target, "old");
  ::chmod(target.c_str(), 0644);
  // The temporary file brings its own mode with it through the rename, so the 0644 of the replaced
  // file does not carry over.
  writeFileAtomically(target, "new");
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(modeOf(target), 0600U);
}

TEST_F(AtomicFileTest, UserDefaultPermissionsFollowTheUmaskWhileOwnerOnlyStaysPrivate) {
  // The expected mode is 0666 without the bits of the umask: 022 takes the write bits from group
  // and others and gives 0644, 027 gives 0640, and 077 leaves 0600.
  const struct {
    mode_t umask;
    unsigned userDefault;
  } cases[] = {{0, 0666U}, {022, 0644U}, {027, 0640U}, {077, 0600U}};
  for (const auto& c : cases) {
    const ScopedUmask mask(c.umask);
    const fs::path shared = folder_ / "export.json";
    const fs::path own = folder_ / "state.json";
    // Each replaces a file of the other kind, so no mode is carried over from the file it replaces.
    writeFileAtomically(shared, "old", FilePermissions::ownerOnly);
    writeFileAtomically(own, "old", FilePermissions::userDefault);
    writeFileAtomically(shared, "new", FilePermissions::userDefault);
    writeFileAtomically(own, "new");
    EXPECT_EQ(modeOf(shared), c.userDefault) << std::oct << c.umask;
    EXPECT_EQ(modeOf(own), 0600U) << std::oct << c.umask;
    EXPECT_EQ(readFile(shared), "new");

    const fs::path created = folder_ / "created.csv";
    // commitWithoutReplacing() would fail with EEXIST on the file of the round before. In the
    // first round there is nothing to remove, which fs::remove does not treat as an error.
    fs::remove(created);
    AtomicFileWriter writer(created, FilePermissions::userDefault);
    writer.write("a,b");
    writer.commitWithoutReplacing();
    EXPECT_EQ(modeOf(created), c.userDefault) << std::oct << c.umask;
  }
}

TEST_F(AtomicFileTest, WithoutCommitTheTargetIsUntouchedAndNoTemporaryRemains) {
  const fs::path target = folder_ / "file.json";
  writeFileAtomically(target, "good");
  {
    // The inner block ends the writer's life before the checks, since its destructor is what
    // removes the uncommitted temporary file.
    AtomicFileWriter writer(target);
    writer.write("never committed");
  }
  EXPECT_EQ(readFile(target), "good");
  EXPECT_EQ(entries(), std::vector<std::string>{"file.json"});
}

TEST_F(AtomicFileTest, FailedReplaceLeavesTheOldTargetAndNoTemporary) {
  const fs::path target = folder_ / "taken";
  // rename(2) cannot put a file over a folder and fails with EISDIR. The file inside shows that
  // the folder was not emptied or replaced on the way.
  fs::create_directory(target);
  fs::path inside = target / "keep.txt";
  writeFileAtomically(inside, "kept");
  EXPECT_EQ(errorCodeOf([&] { writeFileAtomically(target, "bytes"); }), EISDIR);
  EXPECT_EQ(readFile(inside), "kept");
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}

TEST_F(AtomicFileTest, WritingBelowARegularFileFailsWithTheSystemError) {
  writeFileAtomically(folder_ / "plain", "x");
  // Here "plain" is a regular file used as a folder in the path, which the system reports as
  // ENOTDIR.
  EXPECT_EQ(errorCodeOf([&] { writeFileAtomically(folder_ / "plain" / "file.json", "bytes"); }), ENOTDIR);
  EXPECT_EQ(errorCodeOf([&] { readFile(folder_ / "missing.json"); }), ENOENT);
}

TEST_F(AtomicFileTest, AReadGivesWhatTheFileHoldsWhenAnotherProgramCutsOrAddsToItMeanwhile) {
  constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
  const std::string bytes = std::string(100000, 'x') + "end";
  const fs::path file = folder_ / "text";
  // The text is 100003 bytes long, so half of it is 50001. With a limit of 100004, one byte added
  // meanwhile just fits and gives the longer text, while two make 100005 and the read fails with
  // EFBIG.
  const struct {
    const char* what;
    std::function<void()> change;  // done once the read has taken the file's size
    std::uint64_t maxBytes;
    std::string expected;  // empty: EFBIG
  } cases[] = {
      {"cut to half", [&] { fs::resize_file(file, bytes.size() / 2); }, kNoLimit,
       bytes.substr(0, bytes.size() / 2)},
      {"emptied", [&] { fs::resize_file(file, 0); }, kNoLimit, ""},
      {"added to", [&] { std::ofstream(file, std::ios::app) << std::string(200000, 'y'); }, kNoLimit,
       bytes + std::string(200000, 'y')},
      {"added to up to the limit", [&] { std::ofstream(file, std::ios::app) << "!"; }, bytes.size() + 1,
       bytes + "!"},
      {"added to past the limit", [&] { std::ofstream(file, std::ios::app) << "!!"; }, bytes.size() + 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row changes the file, so the full text is written again before the next one.
    writeFileAtomically(file, bytes);
    const ChangedOnceItsSizeIsTaken changing(file, c.change);
    // The "emptied" row also expects an empty text, as a successful read. The limit tells the two
    // apart: only a row that has one and expects nothing stands for EFBIG.
    if (c.expected.empty() && c.maxBytes != kNoLimit) {
      EXPECT_EQ(errorCodeOf([&] { readFile(file, {.maxBytes = c.maxBytes}); }), EFBIG);
    } else {
      EXPECT_EQ(readFile(file, {.maxBytes = c.maxBytes}), c.expected);
    }
    EXPECT_TRUE(changing.changed());
  }
}

TEST_F(AtomicFileTest, LinkOrCopyGivesAPrivateSecondNameAndReplacesOnlyWhenAsked) {
  for (const FileSystemKind kind : kAllFileSystemKinds) {
    SCOPED_TRACE(describe(kind));
    // The last check of the round lists the whole folder, so the files made under the previous
    // kind of file system have to be gone.
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    writeFileAtomically(folder_ / "a", "first");
    writeFileAtomically(folder_ / "b", "second");
    ::chmod((folder_ / "a").c_str(), 0644);
    const ActingFileSystem fileSystem(kind);

    linkOrCopy(folder_ / "a", folder_ / "c", false);
    EXPECT_EQ(readFile(folder_ / "c"), "first");
    // The source was set to 0644 above, so 0600 here shows that linkOrCopy() set the mode itself.
    // Where the new name is a hard link, the source shares that mode, since it belongs to the
    // inode.
    EXPECT_EQ(modeOf(folder_ / "c"), 0600U);
    // True only when both paths lead to the same device and inode, which tells a hard link from a
    // copy with equal bytes.
    EXPECT_EQ(fs::equivalent(folder_ / "a", folder_ / "c"), kind == FileSystemKind::withHardLinks);

    EXPECT_EQ(errorCodeOf([&] { linkOrCopy(folder_ / "a", folder_ / "b", false); }), EEXIST);
    EXPECT_EQ(readFile(folder_ / "b"), "second");

    linkOrCopy(folder_ / "a", folder_ / "b", true);
    EXPECT_EQ(readFile(folder_ / "b"), "first");
    EXPECT_EQ(modeOf(folder_ / "b"), 0600U);
    // Both names on one file already: replacing leaves no staged name behind.
    linkOrCopy(folder_ / "a", folder_ / "b", true);
    EXPECT_EQ(readFile(folder_ / "b"), "first");

    EXPECT_EQ(errorCodeOf([&] { linkOrCopy(folder_ / "missing", folder_ / "d", false); }), ENOENT);
    // rename(2) between two names of one file succeeds and removes neither, so after the last
    // replacement a staged link would still be there unless it was removed separately. It would
    // show here as a fourth name, as would a "d" made by the refused call.
    EXPECT_EQ(entries(), (std::vector<std::string>{"a", "b", "c"}));
  }
}

TEST_F(AtomicFileTest, LinkOrCopyCopiesWhatALinkLeadsToAndRefusesWhatIsNotARegularFileMakingNothing) {
  // What the links lead to is kept apart from the work folder, which is deleted and made anew in
  // each round.
  const fs::path outside = folder_ / "outside";
  fs::create_directory(outside);
  writeFileAtomically(outside / "target", "bytes");
  ::chmod((outside / "target").c_str(), 0644);
  const fs::path work = folder_ / "work";
  // A refusal that stops nothing shows in the first rows already; the table stops there, before a copy
  // of /dev/zero could fill the disk.
  const struct {
    const char* what;
    // Puts the source of the row at the given path. It returns a watch on the file that must not
    // be read, or null where the row has none.
    std::function<std::unique_ptr<ReadWatch>(const fs::path&)> make;
    int error;  // 0: copied
  } cases[] = {
      {"a link to a file over the bound",
       [&](const fs::path& path) {
         // These are 12 bytes against the bound of 5 passed below. The 5 bytes of the copied
         // target are exactly at the bound, which is still accepted.
         writeFileAtomically(outside / "large", "twelve bytes");
         fs::create_symlink(outside / "large", path);
         return std::make_unique<ReadWatch>(outside / "large");
       },
       EFBIG},
      {"a named pipe", [](const fs::path& path) { return std::make_unique<FedPipe>(path, "bytes"); }, EINVAL},
      {"a link to /dev/zero",
       [](const fs::path& path) {
         fs::create_symlink("/dev/zero", path);
         return std::unique_ptr<ReadWatch>();
       },
       EINVAL},
      {"a link to a named pipe",
       [&](const fs::path& path) {
         // A symbolic link may be made before what it leads to exists, so the pipe can follow on
         // the next line.
         fs::create_symlink(outside / "pipe", path);
         return std::make_unique<FedPipe>(outside / "pipe", "bytes");
       },
       EINVAL},
      {"a folder",
       [](const fs::path& path) {
         fs::create_directory(path);
         return std::unique_ptr<ReadWatch>();
       },
       EISDIR},
      {"a link to a file",
       [&](const fs::path& path) {
         fs::create_symlink(outside / "target", path);
         return std::unique_ptr<ReadWatch>();
       },
       0},
  };
  for (const auto& c : cases) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (replace ? ", replacing" : ""));
      fs::remove_all(work);
      fs::create_directory(work);
      fs::remove(outside / "pipe");
      if (replace) writeFileAtomically(work / "copy", "older");
      const std::unique_ptr<ReadWatch> reads = c.make(work / "source");

      if (c.error == 0) {
        linkOrCopy(work / "source", work / "copy", replace, 5);
        EXPECT_EQ(readFile(work / "copy"), "bytes");
        EXPECT_EQ(modeOf(work / "copy"), 0600U);
        EXPECT_TRUE(isSymbolicLink(work / "source"));
      } else {
        EXPECT_EQ(errorCodeOf([&] { linkOrCopy(work / "source", work / "copy", replace, 5); }), c.error);
        // Rows without a watch pass this check; for them the error code and the state of "copy"
        // have to tell.
        EXPECT_FALSE(reads && reads->wasRead());
        if (replace) {
          EXPECT_EQ(readFile(work / "copy"), "older");
        } else {
          // symlink_status does not follow links, so a dangling link left under the new name would
          // count as something made.
          EXPECT_FALSE(fs::exists(fs::symlink_status(work / "copy")));
        }
      }
      // The link must be copied through, not linked through: a hard link to the target given mode
      // 0600 would change the target's 0644 and raise its link count to 2.
      EXPECT_EQ(modeOf(outside / "target"), 0644U);
      EXPECT_EQ(fs::hard_link_count(outside / "target"), 1U);
      EXPECT_EQ(readFile(outside / "target"), "bytes");
      ASSERT_FALSE(HasFailure());
    }
  }
}

TEST_F(AtomicFileTest, OnlyARegularFileWithinTheLimitsIsReadAndAnythingElseIsRefusedUnread) {
  const std::string bytes = "0123456789";
  writeFileAtomically(folder_ / "file", bytes);
  fs::create_directory(folder_ / "real");
  writeFileAtomically(folder_ / "real" / "file", bytes);
  fs::create_directory_symlink(folder_ / "real", folder_ / "linked");
  fs::create_symlink(folder_ / "file", folder_ / "link");
  fs::create_symlink("/dev/zero", folder_ / "zeros");
  fs::create_directory(folder_ / "folder");
  constexpr ReadLimits kAnything{};
  // The bound equals the 10 bytes of the test file, which is accepted; the row with a bound of 9
  // is refused. Only the last part of a path is barred from being a link, so "linked/file" is
  // still read.
  constexpr ReadLimits kOwnFile{.maxBytes = 10, .followFinalLink = false};
  const fs::path pipe = folder_ / "pipe";
  // A reader that reads whatever it opens fails on the first rows; the table stops there, before a read
  // of /dev/zero could take all memory.
  const struct {
    const char* what;
    fs::path path;
    ReadLimits limits;
    int error;         // 0: the bytes are read
    fs::path watched;  // a file that must not be read when the read is refused
  } cases[] = {
      {"a link, not followed", folder_ / "link", kOwnFile, ELOOP, folder_ / "file"},
      {"a named pipe", pipe, kAnything, EINVAL, {}},
      {"a file of the bound", folder_ / "file", kOwnFile, 0, {}},
      {"a file over the bound",
       folder_ / "file",
       {.maxBytes = 9, .followFinalLink = false},
       EFBIG,
       folder_ / "file"},
      {"a link, followed", folder_ / "link", kAnything, 0, {}},
      {"a link in a folder above, not followed", folder_ / "linked" / "file", kOwnFile, 0, {}},
      {"a device", "/dev/zero", kAnything, EINVAL, {}},
      {"a link to a device, followed", folder_ / "zeros", kAnything, EINVAL, {}},
      {"a link to a device, not followed", folder_ / "zeros", kOwnFile, ELOOP, {}},
      {"a folder", folder_ / "folder", kAnything, EISDIR, {}},
      {"nothing", folder_ / "missing", kOwnFile, ENOENT, {}},
  };
  // Each entry adapts one way of reading to the same signature, path and limits in and the whole
  // text out, so that every row of the table above runs against it.
  const struct {
    const char* name;
    std::function<std::string(const fs::path&, const ReadLimits&)> read;
  } readers[] = {
      {"readFile", [](const fs::path& path, const ReadLimits& limits) { return readFile(path, limits); }},
  };
  for (const auto& c : cases) {
    for (const auto& reader : readers) {
      SCOPED_TRACE(std::string(reader.name) + ", " + c.what);
      fs::remove(pipe);
      std::optional<FedPipe> fed;
      // The pipe exists only in its own row. The fixed path serves as the mark by which that row
      // is recognised.
      if (c.path == pipe) fed.emplace(pipe, bytes);
      std::optional<ReadWatch> reads;
      if (!c.watched.empty()) reads.emplace(c.watched);

      if (c.error == 0) {
        EXPECT_EQ(reader.read(c.path, c.limits), bytes);
      } else {
        EXPECT_EQ(errorCodeOf([&] { reader.read(c.path, c.limits); }), c.error);
      }
      EXPECT_FALSE(fed && fed->wasRead()) << "refused before reading";
      EXPECT_FALSE(reads && reads->wasRead()) << "refused before reading";
      // A failed EXPECT does not end a test by itself. This turns one from the checks above into a
      // stop, before the loop reaches the rows with an endless device.
      ASSERT_FALSE(HasFailure());
    }
  }
}

TEST_F(AtomicFileTest, CommitWithoutReplacingCreatesTheTargetOrFailsLeavingEverythingAsItWas) {
  for (const FileSystemKind kind : kAllFileSystemKinds) {
    SCOPED_TRACE(describe(kind));
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    const ActingFileSystem fileSystem(kind);
    writeFileAtomically(folder_ / "taken", "old");
    {
      // The writer is destroyed at the end of the block, after its failed commit. The list of
      // names at the end of the round shows that its temporary file went too.
      AtomicFileWriter writer(folder_ / "taken");
      writer.write("new");
      EXPECT_EQ(errorCodeOf([&] { writer.commitWithoutReplacing(); }), EEXIST);
    }
    EXPECT_EQ(readFile(folder_ / "taken"), "old");
    {
      AtomicFileWriter writer(folder_ / "free");
      writer.write("new");
      writer.commitWithoutReplacing();
    }
    EXPECT_EQ(readFile(folder_ / "free"), "new");
    EXPECT_EQ(modeOf(folder_ / "free"), 0600U);
    EXPECT_EQ(entries(), (std::vector<std::string>{"free", "taken"}));
  }
}

TEST_F(AtomicFileTest, RemovingTemporaryFilesTakesOnlyRegularFilesUnderTheWritersOwnNames) {
  // The name a writer really uses, left as a write interrupted before its commit leaves it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running destructors, so the writer cannot remove its temporary
  // file. The child also never returns into the test framework, whose state it shares as a copy.
  if (child == 0) {
    AtomicFileWriter writer(folder_ / "state.json");
    writer.write("partial");
    ::_exit(0);
  }
  int status = 0;
  // Waiting for the child makes sure that its file is there before the folder is listed.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(entries().size(), 1U);
  const std::string interrupted = entries()[0];
  EXPECT_TRUE(isTemporaryFileName(interrupted)) << interrupted;

  // A temporary name is a part that is not empty, then ".tmp-", then exactly eight hexadecimal
  // digits with capital letters, and nothing after them.
  const std::vector<std::string> strays = {"match-cache.json.tmp-0123ABCD", "a.tmp-FFFFFFFF",
                                           "state.json.tmp-00000000"};
  // Apart from the plain name, these are near misses: seven digits, nine digits, small letters, a
  // G, nothing before the mark, no digits, something after them, and a mark in capitals.
  const std::vector<std::string> others = {"state.json",
                                           "state.json.tmp-0123ABC",
                                           "state.json.tmp-0123ABCDE",
                                           "state.json.tmp-0123abcd",
                                           "state.json.tmp-0123ABCG",
                                           ".tmp-0123ABCD",
                                           "state.json.tmp",
                                           "a.tmp-0123ABCD.json",
                                           "a.TMP-0123ABCD"};
  for (const std::string& name : strays)
    EXPECT_TRUE(isTemporaryFileName(name)) << name;
  for (const std::string& name : others)
    EXPECT_FALSE(isTemporaryFileName(name)) << name;

  for (const std::string& name : strays)
    writeFileAtomically(folder_ / name, "stray");
  for (const std::string& name : others)
    writeFileAtomically(folder_ / name, "kept");
  // The folder and the link have matching names, so only their file type can save them from
  // removal.
  fs::create_directory(folder_ / "folder.tmp-0123ABCD");
  writeFileAtomically(folder_ / "folder.tmp-0123ABCD" / "inside", "kept");
  fs::create_directory(folder_ / "outside");
  writeFileAtomically(folder_ / "outside" / "target", "kept");
  fs::create_symlink(folder_ / "outside" / "target", folder_ / "link.tmp-0123ABCD");

  removeTemporaryFiles(folder_);
  // Neither the strays nor the file the child left behind are in this list, so the comparison
  // shows that both kinds were removed.
  std::vector<std::string> expected = others;
  expected.insert(expected.end(), {"folder.tmp-0123ABCD", "link.tmp-0123ABCD", "outside"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);
  EXPECT_EQ(readFile(folder_ / "folder.tmp-0123ABCD" / "inside"), "kept");
  // Read through the link, so this also shows that the file it leads to was not removed or
  // emptied.
  EXPECT_EQ(readFile(folder_ / "link.tmp-0123ABCD"), "kept");
}

TEST_F(AtomicFileTest, CreateFoldersMakesPrivateParentsAndAcceptsOnlyExistingFolders) {
  const fs::path deep = folder_ / "one" / "two" / "three";
  createFolders(deep);
  for (const fs::path& path : {folder_ / "one", folder_ / "one" / "two", deep})
    EXPECT_EQ(modeOf(path), 0700U);

  ::chmod(deep.c_str(), 0755);
  // The mode was loosened to 0755 before this second call, which has to accept the folder without
  // setting it back to 0700.
  createFolders(deep);
  EXPECT_EQ(modeOf(deep), 0755U);

  writeFileAtomically(folder_ / "file", "x");
  // A regular file in the way gives EEXIST both as the last part of the path and further up, where
  // mkdir(2) by itself would report ENOTDIR.
  EXPECT_EQ(errorCodeOf([&] { createFolders(folder_ / "file"); }), EEXIST);
  EXPECT_EQ(errorCodeOf([&] { createFolders(folder_ / "file" / "below"); }), EEXIST);
}

}  // namespace MERVANE_TEST_FILE_ID
