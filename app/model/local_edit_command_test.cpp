/*
 * Checks that a delta between two library versions turns one into the other and back again, and
 * that it holds no more entries than expected. Small builders make libraries from lists of ids; a
 * parameterized test takes each pair of versions through repeated swaps of one delta, and two
 * single tests cover playlists and a library that has moved on since the delta was taken. Only
 * held songs or playlists are counted; the positions kept beside them are checked through the
 * swapped result.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/model/local_edit_command.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

Track song(const std::string& id, const std::string& title = "Song") {
  return Track{.id = id, .title = title, .inLibrary = true};
}

MusicLibrary songs(const std::vector<std::string>& ids) {
  MusicLibrary library;
  for (const std::string& id : ids)
    library.tracks.push_back(song(id));
  return library;
}

// Two versions of a library the delta must lead between, both ways.
struct Versions {
  const char* name;
  MusicLibrary here;
  MusicLibrary there;
  // Entries found only in `here` are not counted, since the delta keeps just their ids: going from
  // five songs to none holds 0.
  std::size_t heldTracks;  // what the delta from here to there holds

  // GoogleTest finds this overload by argument type, so a failing case is shown by its name rather
  // than as a dump of its bytes.
  friend void PrintTo(const Versions& versions, std::ostream* out) { *out << versions.name; }
};

MusicLibrary retitled(MusicLibrary library, std::size_t at, const std::string& title) {
  library.tracks[at].title = title;
  return library;
}

class LibraryDeltaWays : public ::testing::TestWithParam<Versions> {};

TEST_P(LibraryDeltaWays, LeadsThereAndBackHoldingOnlyWhatDiffers) {
  const Versions& versions = GetParam();
  LibraryDelta delta = LibraryDelta::between(versions.here, versions.there);
  EXPECT_EQ(delta.heldTracks(), versions.heldTracks);

  MusicLibrary library = versions.here;
  delta.swap(library);
  EXPECT_EQ(library, versions.there);
  delta.swap(library);
  EXPECT_EQ(library, versions.here);
  // The second swap must have put the replaced entries back into the delta, or this third one
  // would have nothing to lead forward with.
  delta.swap(library);
  EXPECT_EQ(library, versions.there) << "each swap turns the delta round";
}

const MusicLibrary kFive = songs({"a", "b", "c", "d", "e"});

// A library large enough to be compared in several pieces at once.
MusicLibrary manySongs() {
  std::vector<std::string> ids;
  for (int i = 0; i < 40000; ++i)
    ids.push_back("s" + std::to_string(i));
  return songs(ids);
}
const MusicLibrary kMany = manySongs();

// Changed at the first and last place and at places on both sides of where pieces could meet.
MusicLibrary changedThroughout(MusicLibrary library) {
  for (const std::size_t at : {0, 9999, 10000, 19999, 20000, 29999, 30000, 39999})
    library.tracks[at].title = "Changed " + std::to_string(at);
  return library;
}

MusicLibrary withLastIDChanged(MusicLibrary library) {
  library.tracks.back().id = "other";
  return library;
}

// The last number is what `heldTracks()` must give. "Reordered" expects 3 although keeping a, c
// and e would leave only d and b to hold, so the count need not be the smallest possible. In
// "ManyWithOneIDChanged" seven songs differ by title and the last comes under a new id, again 8.
// GoogleTest accepts only unique names of letters, digits and underscores here.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryDeltaWays,
    ::testing::Values(Versions{"Same", kFive, kFive, 0},
                      Versions{"OneChanged", kFive, retitled(kFive, 3, "New"), 1},
                      Versions{"AddedAtBothEnds", kFive, songs({"z", "a", "b", "c", "d", "e", "f"}), 2},
                      Versions{"RemovedInTheMiddle", kFive, songs({"a", "e"}), 0},
                      Versions{"RemovedAndAddedAndChanged", kFive,
                               retitled(songs({"a", "x", "c", "e", "y"}), 2, "Other"), 3},
                      Versions{"Reordered", kFive, songs({"a", "d", "c", "b", "e"}), 3},
                      Versions{"FromNothing", MusicLibrary(), songs({"a", "b"}), 2},
                      Versions{"ToNothing", kFive, MusicLibrary(), 0},
                      Versions{"RepeatedIDs", songs({"a", "a", "b"}), songs({"a", "b", "b", "c"}), 3},
                      Versions{"ManyTheSame", kMany, kMany, 0},
                      Versions{"ManyChangedThroughout", kMany, changedThroughout(kMany), 8},
                      Versions{"ManyWithOneIDChanged", kMany, withLastIDChanged(changedThroughout(kMany)),
                               8}),
    [](const ::testing::TestParamInfo<Versions>& param) { return param.param.name; });

TEST(LibraryDelta, PlaylistsAreKeptApartFromSongs) {
  MusicLibrary here = kFive;
  here.playlists = {Playlist{.id = "p1", .name = "Mix", .trackIDs = {"a", "b"}},
                    Playlist{.id = "p2", .name = "Road", .trackIDs = {"c"}}};
  MusicLibrary there = here;
  // The whole of "p2" is held for one added id, while "p1" and the songs stay out of the delta.
  there.playlists[1].trackIDs.push_back("d");
  LibraryDelta delta = LibraryDelta::between(here, there);
  EXPECT_EQ(delta.heldTracks(), 0u);
  EXPECT_EQ(delta.heldPlaylists(), 1u);
  delta.swap(here);
  EXPECT_EQ(here, there);
}

TEST(LibraryDelta, ALibraryChangedSinceGetsTheHeldEntriesByID) {
  const MusicLibrary there = retitled(kFive, 1, "Back");
  LibraryDelta delta = LibraryDelta::between(kFive, there);
  // "c" went and "n" came after the delta was taken: the held "b" still goes back in by its id.
  MusicLibrary library = songs({"n", "a", "b", "d", "e"});
  // The delta holds "b" for position 1, where "a" now stands; going by position would overwrite
  // the wrong song.
  delta.swap(library);
  EXPECT_EQ(library, retitled(songs({"n", "a", "b", "d", "e"}), 2, "Back"));
}

}  // namespace MERVANE_TEST_FILE_ID
