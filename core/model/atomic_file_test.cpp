#include "core/model/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

using namespace mervane;
namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "mervane-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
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

}  // namespace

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

TEST_F(AtomicFileTest, ReplacingGivesTheNewContentAndMakesAnExistingFilePrivate) {
  const fs::path target = folder_ / "file.json";
  writeFileAtomically(target, "old");
  ::chmod(target.c_str(), 0644);
  writeFileAtomically(target, "new");
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(modeOf(target), 0600U);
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

TEST_F(AtomicFileTest, HardLinkGivesASecondNameAndNeverReplaces) {
  writeFileAtomically(folder_ / "a", "first");
  writeFileAtomically(folder_ / "b", "second");
  hardLink(folder_ / "a", folder_ / "c");
  EXPECT_TRUE(fs::equivalent(folder_ / "a", folder_ / "c"));
  EXPECT_EQ(errorCodeOf([&] { hardLink(folder_ / "a", folder_ / "b"); }), EEXIST);
  EXPECT_EQ(readFile(folder_ / "b"), "second");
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
