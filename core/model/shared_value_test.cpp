#include "core/model/shared_value.h"

#include <gtest/gtest.h>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

MusicLibrary twoSongs() {
  MusicLibrary library;
  library.tracks = {Track{.id = "a", .title = "Amber Road"}, Track{.id = "b", .title = "Blue Hour"}};
  library.playlists = {Playlist{.id = "p", .name = "Mix", .trackIDs = {"a", "b"}}};
  return library;
}

TEST(SharedLibrary, CopiesShareOneLibraryAndAnEditLeavesEveryOtherHolderItsOwn) {
  SharedLibrary mine = twoSongs();
  const SharedLibrary copy = mine;
  const std::shared_ptr<const MusicLibrary> held = mine.shared();
  EXPECT_EQ(&*copy, &*mine);
  EXPECT_EQ(held.get(), &*mine);

  mine.edit().tracks[0].title = "Edited";
  EXPECT_EQ(mine->tracks[0].title, "Edited");
  EXPECT_EQ(copy->tracks[0].title, "Amber Road");
  EXPECT_EQ(held->tracks[0].title, "Amber Road");
  EXPECT_EQ(*copy, twoSongs());
  EXPECT_FALSE(mine == copy);

  // Held by no one else now: changed where it is.
  const MusicLibrary* before = &*mine;
  mine.edit().playlists.clear();
  EXPECT_EQ(&*mine, before);
}

TEST(SharedLibrary, EmptyLibrariesAreChangedApart) {
  SharedLibrary first;
  const SharedLibrary second;
  first.edit().tracks.push_back(Track{.id = "a"});
  EXPECT_EQ(first->tracks.size(), 1u);
  EXPECT_TRUE(second->isEmpty());
  EXPECT_TRUE(SharedLibrary()->isEmpty());
}

}  // namespace MERVANE_TEST_FILE_ID
