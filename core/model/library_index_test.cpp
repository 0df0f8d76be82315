#include "core/model/library_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace mervane;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

namespace MERVANE_TEST_FILE_ID {

PlatformTrackRef ref(MusicPlatform platform, std::string nativeID) {
  return PlatformTrackRef{.platform = platform,
                          .nativeID = std::move(nativeID),
                          .title = "Title",
                          .artist = "Artist",
                          .album = "Album",
                          .durationMs = 1000,
                          .inLibrary = true,
                          .confidence = MatchConfidence::exactID,
                          .matchedAt = Date{std::chrono::seconds{1'700'000'000}}};
}

Track song(std::string id, std::string artist = "Artist", std::string title = "Title") {
  return Track{.id = std::move(id), .title = std::move(title), .artist = std::move(artist)};
}

Playlist playlist(std::string id, std::vector<std::string> trackIDs = {}, std::string name = "List") {
  Playlist list;
  list.id = std::move(id);
  list.name = std::move(name);
  list.trackIDs = std::move(trackIDs);
  return list;
}

template <class T>
std::vector<std::string> idsOf(const std::vector<const T*>& items) {
  std::vector<std::string> ids;
  for (const T* item : items) {
    ids.push_back(item->id);
  }
  return ids;
}

TEST(LibraryIndex, EmptyLibraryHasEmptyTablesAndATableForEveryPlatform) {
  const LibraryIndex index(MusicLibrary{});
  EXPECT_THAT(index.tracksByID(), IsEmpty());
  EXPECT_THAT(index.playlistsByID(), IsEmpty());
  EXPECT_THAT(index.tracksByISRC(), IsEmpty());
  EXPECT_THAT(index.playlistsContainingTrack(), IsEmpty());
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    EXPECT_THAT(index.tracksByNativeID(platform), IsEmpty());
    EXPECT_THAT(index.playlistsByNativeID(platform), IsEmpty());
  }
  EXPECT_THAT(index.sortedTracks(), IsEmpty());
  EXPECT_THAT(index.libraryTracks(), IsEmpty());
  EXPECT_THAT(index.favoriteTracks(), IsEmpty());
  EXPECT_THAT(index.sortedPlaylists(), IsEmpty());
  EXPECT_EQ(index.track("a"), nullptr);
  EXPECT_EQ(index.playlist("p"), nullptr);
  EXPECT_THAT(index.tracks("p"), IsEmpty());
  EXPECT_THAT(index.playlists("a"), IsEmpty());
}

TEST(LibraryIndex, LookupsPointIntoTheIndexCopyOfTheLibrary) {
  MusicLibrary library{{song("a"), song("b")}, {playlist("p", {"b"})}};
  const LibraryIndex index(library);
  library.tracks[1].title = "changed later";

  ASSERT_NE(index.track("b"), nullptr);
  EXPECT_EQ(index.track("b"), &index.library().tracks[1]);
  EXPECT_EQ(index.track("b")->title, "Title");
  EXPECT_EQ(index.playlist("p"), &index.library().playlists[0]);
  EXPECT_EQ(index.track("c"), nullptr);
  EXPECT_EQ(index.playlist("q"), nullptr);
}

TEST(LibraryIndex, CopiesStayUsableAfterTheOriginalIsGone) {
  std::optional<LibraryIndex> original;
  original.emplace(MusicLibrary{{song("a")}, {playlist("p", {"a"})}});
  const LibraryIndex copy = *original;
  original.reset();

  ASSERT_NE(copy.track("a"), nullptr);
  EXPECT_EQ(copy.track("a")->id, "a");
  EXPECT_THAT(idsOf(copy.tracks("p")), ElementsAre("a"));
  EXPECT_THAT(idsOf(copy.playlists("a")), ElementsAre("p"));
  EXPECT_THAT(copy.playlistsContainingTrack().at("a"), ElementsAre("p"));
}

TEST(LibraryIndex, LaterEntryWinsForSharedIDButDisplayListsKeepBoth) {
  const LibraryIndex index(MusicLibrary{{song("a", "X", "first"), song("a", "X", "second")},
                                        {playlist("p", {}, "older"), playlist("p", {}, "newer")}});
  ASSERT_NE(index.track("a"), nullptr);
  EXPECT_EQ(index.track("a")->title, "second");
  EXPECT_EQ(index.tracksByID().size(), 1u);
  EXPECT_EQ(index.sortedTracks().size(), 2u);
  ASSERT_NE(index.playlist("p"), nullptr);
  EXPECT_EQ(index.playlist("p")->name, "newer");
  EXPECT_EQ(index.sortedPlaylists().size(), 2u);
}

TEST(LibraryIndex, LaterSongWinsForSharedNativeID) {
  Track first = song("t1");
  first.platformRefs = {{MusicPlatform::spotify, ref(MusicPlatform::spotify, "sp")},
                        {MusicPlatform::tidal, ref(MusicPlatform::tidal, "td1")}};
  Track second = song("t2");
  second.platformRefs = {{MusicPlatform::spotify, ref(MusicPlatform::spotify, "sp")}};
  const LibraryIndex index(MusicLibrary{{first, second}, {}});

  EXPECT_THAT(index.tracksByNativeID(MusicPlatform::spotify), UnorderedElementsAre(Pair("sp", "t2")));
  EXPECT_THAT(index.tracksByNativeID(MusicPlatform::tidal), UnorderedElementsAre(Pair("td1", "t1")));
  EXPECT_THAT(index.tracksByNativeID(MusicPlatform::appleMusic), IsEmpty());
}

TEST(LibraryIndex, NativeIDsAreFiledUnderTheDictionaryKeyAndEmptyOnesAreSkipped) {
  Track mislabelled = song("t1");
  mislabelled.platformRefs = {{MusicPlatform::spotify, ref(MusicPlatform::deezer, "sp1")}};
  Track blank = song("t2");
  blank.platformRefs = {{MusicPlatform::qobuz, ref(MusicPlatform::qobuz, "")}};
  const LibraryIndex index(MusicLibrary{{mislabelled, blank}, {}});

  EXPECT_THAT(index.tracksByNativeID(MusicPlatform::spotify), UnorderedElementsAre(Pair("sp1", "t1")));
  EXPECT_THAT(index.tracksByNativeID(MusicPlatform::deezer), IsEmpty());
  EXPECT_THAT(index.tracksByNativeID(MusicPlatform::qobuz), IsEmpty());
}

TEST(LibraryIndex, PlaylistNativeIDsLastWinsAndEmptyOnesAreSkipped) {
  Playlist first = playlist("p1");
  first.platformIDs = {{MusicPlatform::deezer, "dz"}, {MusicPlatform::youtubeMusic, "yt1"}};
  Playlist second = playlist("p2");
  second.platformIDs = {{MusicPlatform::deezer, "dz"}, {MusicPlatform::appleMusic, ""}};
  const LibraryIndex index(MusicLibrary{{}, {first, second}});

  EXPECT_THAT(index.playlistsByNativeID(MusicPlatform::deezer), UnorderedElementsAre(Pair("dz", "p2")));
  EXPECT_THAT(index.playlistsByNativeID(MusicPlatform::youtubeMusic),
              UnorderedElementsAre(Pair("yt1", "p1")));
  EXPECT_THAT(index.playlistsByNativeID(MusicPlatform::appleMusic), IsEmpty());
  EXPECT_THAT(index.tracksByNativeID(MusicPlatform::deezer), IsEmpty());
}

TEST(LibraryIndex, GroupsSongsByISRCExactlyAsStoredInLibraryOrder) {
  std::vector<Track> tracks;
  for (const auto& [id, isrc] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"e", "USAAA0000001"},
           {"b", std::nullopt},
           {"c", ""},
           {"d", "usaaa0000001"},
           {"a", "USAAA0000001"},
       }) {
    Track track = song(id);
    track.isrc = isrc;  // assigned directly, so the text is not normalised
    tracks.push_back(track);
  }
  const LibraryIndex index(MusicLibrary{tracks, {}});

  EXPECT_EQ(index.tracksByISRC().size(), 2u);
  EXPECT_THAT(index.tracksByISRC().at("USAAA0000001"), ElementsAre("e", "a"));
  EXPECT_THAT(index.tracksByISRC().at("usaaa0000001"), ElementsAre("d"));
}

TEST(LibraryIndex, PlaylistMembershipListsEachPlaylistOnceAndKeepsRepeatsInTracks) {
  const MusicLibrary library{
      {song("a"), song("b")},
      {playlist("p2", {"a", "missing", "a", "b", "a"}), playlist("p1", {"b"}), playlist("p3", {"a"})}};
  const LibraryIndex index(library);

  EXPECT_THAT(idsOf(index.tracks("p2")), ElementsAre("a", "a", "b", "a"));
  EXPECT_THAT(idsOf(index.tracks("p1")), ElementsAre("b"));
  EXPECT_THAT(index.tracks("nope"), IsEmpty());

  EXPECT_THAT(index.playlistsContainingTrack().at("a"), ElementsAre("p2", "p3"));
  EXPECT_THAT(index.playlistsContainingTrack().at("b"), ElementsAre("p2", "p1"));
  EXPECT_THAT(index.playlistsContainingTrack().at("missing"), ElementsAre("p2"));
  EXPECT_EQ(index.playlistsContainingTrack().size(), 3u);

  EXPECT_THAT(idsOf(index.playlists("a")), ElementsAre("p2", "p3"));
  EXPECT_THAT(idsOf(index.playlists("b")), ElementsAre("p2", "p1"));
  EXPECT_THAT(idsOf(index.playlists("missing")), ElementsAre("p2"));
  EXPECT_THAT(index.playlists("c"), IsEmpty());
}

TEST(LibraryIndex, SortsSongsByArtistThenTitleIgnoringCaseThenByID) {
  // Byte order would give ALPHA, Alpha, Zulu, alpha, beta; a case-sensitive collation would order the
  // three spellings of alpha by case instead of by title and id.
  const LibraryIndex index(
      MusicLibrary{{song("a", "beta", "Song"), song("c", "alpha", "Song"), song("d", "Zulu", "Song"),
                    song("b", "Alpha", "Song"), song("e", "ALPHA", "aria")},
                   {}});
  EXPECT_THAT(idsOf(index.sortedTracks()), ElementsAre("e", "b", "c", "a", "d"));
}

TEST(LibraryIndex, AccentsStillDistinguishArtists) {
  const LibraryIndex index(MusicLibrary{
      {song("a", "\u00C9lan"), song("b", "Elan"), song("c", "\u00C9LAN"), song("d", "Elba")}, {}});
  EXPECT_THAT(idsOf(index.sortedTracks()), ElementsAre("b", "a", "c", "d"));
}

TEST(LibraryIndex, SongsSortByTrimmedNamesAndBlankOnesByTheirPlaceholders) {
  const LibraryIndex byArtist(MusicLibrary{{song("1", "Vera"), song("2", " \n\t"), song("3", "Tom"),
                                            song("4", "unknown artist"), song("0", "  Ulla  ")},
                                           {}});
  EXPECT_THAT(idsOf(byArtist.sortedTracks()), ElementsAre("3", "0", "2", "4", "1"));

  const LibraryIndex byTitle(MusicLibrary{{song("x", "Band", "Violet"), song("y", "Band", ""),
                                           song("z", "Band", "\u3000Tango"), song("w", "Band", "Upbeat")},
                                          {}});
  EXPECT_THAT(idsOf(byTitle.sortedTracks()), ElementsAre("z", "y", "w", "x"));
}

TEST(LibraryIndex, LibraryAndFavouriteListsFollowDisplayOrder) {
  std::vector<Track> tracks = {song("1", "Delta"), song("2", "Alpha"), song("3", "Charlie"),
                               song("4", "Bravo")};
  tracks[0].inLibrary = true;
  tracks[1].inLibrary = true;
  tracks[1].isFavorite = true;
  tracks[2].isFavorite = true;
  tracks[3].inLibrary = true;
  const LibraryIndex index(MusicLibrary{tracks, {}});

  EXPECT_THAT(idsOf(index.sortedTracks()), ElementsAre("2", "4", "3", "1"));
  EXPECT_THAT(idsOf(index.libraryTracks()), ElementsAre("2", "4", "1"));
  EXPECT_THAT(idsOf(index.favoriteTracks()), ElementsAre("2", "3"));
}

TEST(LibraryIndex, SortsPlaylistsByTrimmedNameIgnoringCaseAndBlankNamesAsUntitled) {
  const LibraryIndex index(
      MusicLibrary{{},
                   {playlist("p1", {}, "Violet"), playlist("p2", {}, "  "), playlist("p3", {}, "tango"),
                    playlist("p0", {}, "untitled playlist"), playlist("p4", {}, ""),
                    playlist("p5", {}, " Umbra"), playlist("p6", {}, "Tango")}});
  EXPECT_THAT(idsOf(index.sortedPlaylists()), ElementsAre("p3", "p6", "p5", "p0", "p2", "p4", "p1"));
}

}  // namespace MERVANE_TEST_FILE_ID
