/*
 * Checks that plans for several destinations point at songs instead of copying them, and that a
 * list behaves like a vector of its songs. Sharing is observed from outside, by comparing song
 * addresses and by watching the library's use count. The tests share a six-song library, "s0" to
 * "s5", whose even-numbered songs are favourites, so favourite n of a plan is library song 2n.
 */
#include "core/engine/plan_track_list.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <ranges>

#include "tests/support/sync_plan_fixtures.h"

namespace MERVANE_TEST_FILE_ID {

using namespace sync_plan_fixtures;

// A library of six songs, all in the library, every other one a favourite, on none of the destinations.
std::shared_ptr<const MusicLibrary> sixSongs() {
  MusicLibrary library;
  for (int n = 0; n < 6; ++n)
    library.tracks.push_back(song("s" + std::to_string(n), "Song " + std::to_string(n),
                                  {.inLibrary = true, .isFavorite = n % 2 == 0}));
  return std::make_shared<const MusicLibrary>(std::move(library));
}

// Compares addresses, not contents, so an equal copy of a song does not count.
bool isSongOf(const MusicLibrary& library, const Track& song) {
  return std::ranges::any_of(library.tracks, [&](const Track& own) { return &own == &song; });
}

TEST(PlanTrackList, APlanForSeveralDestinationsRefersToTheSharedLibrarysSongs) {
  const std::shared_ptr<const MusicLibrary> library = sixSongs();
  const std::vector<MusicPlatform> destinations{kSpotify, kTidal, kDeezer, kQobuz};
  Modes modes;
  // One destination overwrites and the others merge, so the same expectations cover both modes.
  for (const MusicPlatform platform : destinations)
    modes.insert_or_assign(platform, platform == kQobuz ? kOverwrite : kMerge);
  // The baseline is taken before the plan exists, so any rise in the count comes from the plan.
  const long before = library.use_count();

  // Held in an optional so that the plan can be destroyed halfway through the test.
  std::optional<SyncPlan> plan =
      engine().buildSyncPlan(library, {}, std::nullopt, destinations, modes, kSongsAndFavourites);

  ASSERT_EQ(plan->targetPlans.size(), destinations.size());
  for (const PlatformSyncPlan& target : plan->targetPlans) {
    ASSERT_EQ(target.tracksToAddToLibrary.size(), 6u) << rawValue(target.platform);
    ASSERT_EQ(target.tracksToFavorite.size(), 3u) << rawValue(target.platform);
    for (std::size_t n = 0; n < 6; ++n)
      EXPECT_EQ(&target.tracksToAddToLibrary[n], &library->tracks[n]) << rawValue(target.platform);
    for (const Track& favourite : target.tracksToFavorite)
      EXPECT_TRUE(isSongOf(*library, favourite)) << favourite.id;
  }
  EXPECT_GT(library.use_count(), before) << "the plan keeps the library alive";
  // Two lists are filled per destination, so four destinations may add at most 8 holds; one per
  // song would add (6 + 3) * 4 = 36.
  EXPECT_LE(library.use_count(), before + 2 * static_cast<long>(destinations.size()))
      << "one hold per list, not per song";

  // A copy of the plan shares the songs too, and the library is let go with the last plan holding it.
  const SyncPlan copy = *plan;
  EXPECT_EQ(&copy.targetPlans[1].tracksToFavorite[2], &library->tracks[4]);
  EXPECT_EQ(copy, *plan);
  plan.reset();
  // With the first plan gone, the copy alone must still hold the library.
  EXPECT_GT(library.use_count(), before);
  EXPECT_EQ(copy.targetPlans[0].tracksToAddToLibrary.back().id, "s5");
}

TEST(PlanTrackList, APlanOverAnUnsharedLibrarySharesOneCopyAmongItsDestinations) {
  const std::shared_ptr<const MusicLibrary> library = sixSongs();
  // Passing the library by reference gives the engine no ownership to share, unlike the pointer in
  // the test above.
  const SyncPlan plan =
      engine().buildSyncPlan(*library, {}, std::nullopt, {kSpotify, kTidal}, Modes{}, kSongsAndFavourites);

  ASSERT_EQ(plan.targetPlans.size(), 2u);
  const PlanTrackList& spotify = plan.targetPlans[0].tracksToAddToLibrary;
  const PlanTrackList& tidal = plan.targetPlans[1].tracksToAddToLibrary;
  ASSERT_EQ(spotify.size(), 6u);
  EXPECT_NE(&spotify[0], &library->tracks[0]) << "the caller's library may go away";
  for (std::size_t n = 0; n < 6; ++n) {
    // Equal addresses show that both destinations read one copy; the next check shows that its
    // contents match the caller's songs.
    EXPECT_EQ(&spotify[n], &tidal[n]);
    EXPECT_EQ(spotify[n], library->tracks[n]);
  }
  // The second favourite is "s2", so the favourites point into the same copy as the songs to add.
  EXPECT_EQ(&plan.targetPlans[0].tracksToFavorite[1], &spotify[2]);
}

// Lists with the same songs are equal wherever the songs are kept, and read as a vector of them reads.
TEST(PlanTrackList, ComparesAndIteratesAsAVectorOfItsSongs) {
  const std::shared_ptr<const MusicLibrary> library = sixSongs();
  const std::vector<Track>& songs = library->tracks;
  PlanTrackList shared;
  for (const Track& song : songs)
    shared.pushShared(library, song);
  PlanTrackList pushed;
  for (const Track& song : songs)
    pushed.push_back(song);
  const PlanTrackList fromVector = songs;
  const PlanTrackList reordered = {songs[1], songs[0], songs[2], songs[3], songs[4], songs[5]};
  const PlanTrackList shorter = {songs[0], songs[1], songs[2], songs[3], songs[4]};
  // Differs from the library only in the last song's title, so the comparison has to reach the end
  // to notice.
  Track renamed = songs[5];
  renamed.title = "Renamed";
  const PlanTrackList changed = {songs[0], songs[1], songs[2], songs[3], songs[4], renamed};

  // These two lists have no song address in common, so they are equal only if contents are
  // compared.
  EXPECT_EQ(shared, pushed);
  EXPECT_EQ(shared, fromVector);
  EXPECT_EQ(PlanTrackList{}, PlanTrackList(std::vector<Track>{}));
  const PlanTrackList none;
  // Covers a different order, a missing last song, a changed song and an empty list.
  for (const PlanTrackList* other : {&reordered, &shorter, &changed, &none})
    EXPECT_NE(shared, *other);

  EXPECT_EQ(shared.size(), songs.size());
  EXPECT_FALSE(shared.empty());
  EXPECT_EQ(shared.front().id, "s0");
  EXPECT_EQ(shared.back().id, "s5");
  EXPECT_EQ(std::distance(shared.begin(), shared.end()), 6);
  EXPECT_TRUE(std::ranges::equal(shared, songs));
  EXPECT_TRUE(std::ranges::equal(pushed, songs));
  EXPECT_EQ(std::count_if(shared.begin(), shared.end(), [](const Track& song) { return song.isFavorite; }),
            3);
  EXPECT_THAT(ids(std::vector<Track>(shared.begin() + 4, shared.end())), ElementsAre("s4", "s5"));
  EXPECT_EQ((shared.end() - 1)->id, "s5");
  EXPECT_EQ(shared.begin()[3].id, "s3");
  static_assert(std::random_access_iterator<PlanTrackList::const_iterator>);
  static_assert(std::ranges::random_access_range<PlanTrackList>);

  // Songs given by value are the list's own: they outlive what they were copied from.
  PlanTrackList kept;
  {
    // The source vector ends with this block, so the ids read below must come from songs the list
    // owns.
    std::vector<Track> gone = songs;
    kept = gone;
    // A repeated song is a new entry, which is why "s0" appears twice among the seven ids.
    kept.push_back(gone[0]);
  }
  EXPECT_THAT(ids(kept), ElementsAre("s0", "s1", "s2", "s3", "s4", "s5", "s0"));

  shared.clear();
  EXPECT_TRUE(shared.empty());
  EXPECT_EQ(shared.begin(), shared.end());
  EXPECT_EQ(shared, PlanTrackList{});
}

}  // namespace MERVANE_TEST_FILE_ID
