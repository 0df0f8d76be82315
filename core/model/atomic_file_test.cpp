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
#include <functional>
#include <ios>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/vault_fixtures.h"

using namespace mervane;
using mervane::test::ActingFileSystem;
using mervane::test::describe;
using mervane::test::FileSystemKind;
using mervane::test::isSymbolicLink;
using mervane::test::kAllFileSystemKinds;
namespace fs = std::filesystem;

namespace MERVANE_TEST_FILE_ID {

class AtomicFileTest : public ::testing::Test {
 protected:
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TemporaryFolder temporary_{"mervane-atomic"};
  fs::path folder_ = temporary_.path();
};

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets the process umask for the lifetime of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

int errorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

TEST_F(AtomicFileTest, TemporaryFileIsPrivateFromTheStartAndTheTargetEndsPrivate) {
  const ScopedUmask permissive(0);
  const fs::path target = folder_ / "state.json";
  {
    AtomicFileWriter writer(target);
    writer.write("partial");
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

TEST_F(AtomicFileTest, APlaceholderCanBeOverwrittenAndTheFileCommittedUnderANameFoundLater) {
  const fs::path target = folder_ / "0123.json";
  writeFileAtomically(target, "older");
  std::optional<FileIdentity> written;
  {
    AtomicFileWriter writer(folder_ / "provisional.json");
    writer.write("{\"id\":\"????\",");
    writer.write("\"rest\":1}");
    writer.writeAt(7, "0123");
    written = writer.identity();
    writer.commitAs(target);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"0123.json"});
  EXPECT_EQ(readFile(target), "{\"id\":\"0123\",\"rest\":1}");
  EXPECT_EQ(modeOf(target), 0600U);

  // The identity is that of the committed file, until anything writes it or takes its name.
  const auto identityOf = [](const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::optional<FileIdentity> identity = fileIdentity(descriptor);
    ::close(descriptor);
    return identity;
  };
  ASSERT_TRUE(written);
  EXPECT_EQ(identityOf(target), written);
  fs::create_hard_link(target, folder_ / "second.json");
  EXPECT_EQ(identityOf(target), written) << "another name leaves the file as it was";
  writeFileAtomically(target, "{\"id\":\"0123\",\"rest\":2}");
  EXPECT_NE(identityOf(target), written);
  EXPECT_EQ(fileIdentity(-1), std::nullopt);
}

TEST_F(AtomicFileTest, ReplacingGivesTheNewContentAndMakesAnExistingFilePrivate) {
  const fs::path target = folder_ / "file.json";
  writeFileAtomically(target, "old");
  ::chmod(target.c_str(), 0644);
  writeFileAtomically(target, "new");
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(modeOf(target), 0600U);
}

TEST_F(AtomicFileTest, UserDefaultPermissionsFollowTheUmaskWhileOwnerOnlyStaysPrivate) {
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
    AtomicFileWriter writer(target);
    writer.write("never committed");
  }
  EXPECT_EQ(readFile(target), "good");
  EXPECT_EQ(entries(), std::vector<std::string>{"file.json"});
}

TEST_F(AtomicFileTest, FailedReplaceLeavesTheOldTargetAndNoTemporary) {
  const fs::path target = folder_ / "taken";
  fs::create_directory(target);
  fs::path inside = target / "keep.txt";
  writeFileAtomically(inside, "kept");
  EXPECT_EQ(errorCodeOf([&] { writeFileAtomically(target, "bytes"); }), EISDIR);
  EXPECT_EQ(readFile(inside), "kept");
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}

TEST_F(AtomicFileTest, WritingBelowARegularFileFailsWithTheSystemError) {
  writeFileAtomically(folder_ / "plain", "x");
  EXPECT_EQ(errorCodeOf([&] { writeFileAtomically(folder_ / "plain" / "file.json", "bytes"); }), ENOTDIR);
  EXPECT_EQ(errorCodeOf([&] { readFile(folder_ / "missing.json"); }), ENOENT);
}

TEST_F(AtomicFileTest, AMappedFileGivesTheBytesAReadGivesAndFailsTheSameWay) {
  writeFileAtomically(folder_ / "text", std::string(100000, 'x') + "end");
  writeFileAtomically(folder_ / "empty", "");
  fs::create_directory(folder_ / "folder");
  for (const char* name : {"text", "empty"}) {
    const MappedFile mapped(folder_ / name);
    EXPECT_EQ(mapped.bytes(), readFile(folder_ / name)) << name;
  }
  for (const char* name : {"missing", "folder"}) {
    const int readError = errorCodeOf([&] { readFile(folder_ / name); });
    EXPECT_NE(readError, 0) << name;
    EXPECT_EQ(errorCodeOf([&] { MappedFile mapped(folder_ / name); }), readError) << name;
  }
}

TEST_F(AtomicFileTest, LinkOrCopyGivesAPrivateSecondNameAndReplacesOnlyWhenAsked) {
  for (const FileSystemKind kind : kAllFileSystemKinds) {
    SCOPED_TRACE(describe(kind));
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    writeFileAtomically(folder_ / "a", "first");
    writeFileAtomically(folder_ / "b", "second");
    ::chmod((folder_ / "a").c_str(), 0644);
    const ActingFileSystem fileSystem(kind);

    linkOrCopy(folder_ / "a", folder_ / "c", false);
    EXPECT_EQ(readFile(folder_ / "c"), "first");
    EXPECT_EQ(modeOf(folder_ / "c"), 0600U);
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
    EXPECT_EQ(entries(), (std::vector<std::string>{"a", "b", "c"}));
  }
}

TEST_F(AtomicFileTest, LinkOrCopyNeverLinksOrChangesThroughASymbolicLink) {
  const fs::path outside = folder_ / "outside";
  fs::create_directory(outside);
  writeFileAtomically(outside / "target", "bytes");
  ::chmod((outside / "target").c_str(), 0644);
  fs::create_directory(folder_ / "work");
  fs::create_symlink(outside / "target", folder_ / "work" / "link");

  linkOrCopy(folder_ / "work" / "link", folder_ / "work" / "kept", false);
  linkOrCopy(folder_ / "work" / "link", folder_ / "work" / "replaced", true);
  for (const char* name : {"kept", "replaced"}) {
    EXPECT_FALSE(isSymbolicLink(folder_ / "work" / name)) << name;
    EXPECT_FALSE(fs::equivalent(folder_ / "work" / name, outside / "target")) << name;
    EXPECT_EQ(readFile(folder_ / "work" / name), "bytes") << name;
    EXPECT_EQ(modeOf(folder_ / "work" / name), 0600U) << name;
  }
  EXPECT_EQ(modeOf(outside / "target"), 0644U);
  EXPECT_EQ(fs::hard_link_count(outside / "target"), 1U);
  EXPECT_EQ(readFile(outside / "target"), "bytes");
}

TEST_F(AtomicFileTest, CommitWithoutReplacingCreatesTheTargetOrFailsLeavingEverythingAsItWas) {
  for (const FileSystemKind kind : kAllFileSystemKinds) {
    SCOPED_TRACE(describe(kind));
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    const ActingFileSystem fileSystem(kind);
    writeFileAtomically(folder_ / "taken", "old");
    {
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
  if (child == 0) {
    AtomicFileWriter writer(folder_ / "state.json");
    writer.write("partial");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(entries().size(), 1U);
  const std::string interrupted = entries()[0];
  EXPECT_TRUE(isTemporaryFileName(interrupted)) << interrupted;

  const std::vector<std::string> strays = {"match-cache.json.tmp-0123ABCD", "a.tmp-FFFFFFFF",
                                           "state.json.tmp-00000000"};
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
  fs::create_directory(folder_ / "folder.tmp-0123ABCD");
  writeFileAtomically(folder_ / "folder.tmp-0123ABCD" / "inside", "kept");
  fs::create_directory(folder_ / "outside");
  writeFileAtomically(folder_ / "outside" / "target", "kept");
  fs::create_symlink(folder_ / "outside" / "target", folder_ / "link.tmp-0123ABCD");

  removeTemporaryFiles(folder_);
  std::vector<std::string> expected = others;
  expected.insert(expected.end(), {"folder.tmp-0123ABCD", "link.tmp-0123ABCD", "outside"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);
  EXPECT_EQ(readFile(folder_ / "folder.tmp-0123ABCD" / "inside"), "kept");
  EXPECT_EQ(readFile(folder_ / "link.tmp-0123ABCD"), "kept");
}

TEST_F(AtomicFileTest, CreateFoldersMakesPrivateParentsAndAcceptsOnlyExistingFolders) {
  const fs::path deep = folder_ / "one" / "two" / "three";
  createFolders(deep);
  for (const fs::path& path : {folder_ / "one", folder_ / "one" / "two", deep})
    EXPECT_EQ(modeOf(path), 0700U);

  ::chmod(deep.c_str(), 0755);
  createFolders(deep);
  EXPECT_EQ(modeOf(deep), 0755U);

  writeFileAtomically(folder_ / "file", "x");
  EXPECT_EQ(errorCodeOf([&] { createFolders(folder_ / "file"); }), EEXIST);
  EXPECT_EQ(errorCodeOf([&] { createFolders(folder_ / "file" / "below"); }), EEXIST);
}

}  // namespace MERVANE_TEST_FILE_ID
