/*
 * Checks that holders of a SharedLibrary share one library until one of them edits it, and that
 * the edit reaches that holder alone. Addresses show what is shared, contents what was kept.
 */
#include "core/model/shared_value.h"

#include <gtest/gtest.h>

#include "core/model/music_library.h"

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
  // Compares addresses, since equal contents would not rule out a second library.
  EXPECT_EQ(&*copy, &*mine);
  EXPECT_EQ(held.get(), &*mine);

  // The copy and the held pointer still share the library, so this edit has to copy it first.
  mine.edit().tracks[0].title = "Edited";
  EXPECT_EQ(mine->tracks[0].title, "Edited");
  EXPECT_EQ(copy->tracks[0].title, "Amber Road");
  EXPECT_EQ(held->tracks[0].title, "Amber Road");
  EXPECT_EQ(*copy, twoSongs());
  EXPECT_FALSE(mine == copy);

  // Held by no one else now: moved to a new place rather than copied, so whoever watched the old place
  // sees it gone rather than changed.
  const std::weak_ptr<const MusicLibrary> watched = mine.shared();
  // A moved vector keeps its buffer and a copied one gets another, so this address tells them
  // apart.
  const Track* firstSong = mine->tracks.data();
  mine.edit().playlists.clear();
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(mine->tracks.data(), firstSong) << "moved, not copied";
  EXPECT_TRUE(mine->playlists.empty());
}

TEST(SharedLibrary, EmptyLibrariesAreChangedApart) {
  SharedLibrary first;
  const SharedLibrary second;
  // Default-made libraries start from one common empty library; changed in place, it would show
  // the song in second and in those made later.
  first.edit().tracks.push_back(Track{.id = "a"});
  EXPECT_EQ(first->tracks.size(), 1u);
  EXPECT_TRUE(second->isEmpty());
  EXPECT_TRUE(SharedLibrary()->isEmpty());
}

}  // namespace MERVANE_TEST_FILE_ID
