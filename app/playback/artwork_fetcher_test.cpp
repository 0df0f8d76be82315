#include "app/playback/artwork_fetcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temporary_folder.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

TEST(ArtworkFetcher, CreatesItsCacheFolderWithParents) {
  const test::TemporaryFolder temporary("mervane-artwork");
  const std::filesystem::path folder = temporary.path() / "cache" / "Mervane" / "Artwork";
  const ArtworkFetcher fetcher(folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(fetcher.cacheFolder(), folder);
  EXPECT_EQ(fetcher.freeSlots(), 2);
}

TEST(ArtworkFetcher, FolderThatCannotBeMadeIsIgnored) {
  const test::TemporaryFolder temporary("mervane-artwork");
  const std::filesystem::path blocker = temporary.path() / "cache";
  std::ofstream(blocker) << "a file where the folder should go";
  EXPECT_NO_THROW(ArtworkFetcher(blocker / "Mervane" / "Artwork"));
  EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
}

}  // namespace MERVANE_TEST_FILE_ID
