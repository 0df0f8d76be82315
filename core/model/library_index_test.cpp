/*
 * Checks LibraryIndex and LibraryLookup against small hand-built libraries: which entry each
 * lookup yields, the order of the display lists, and what an index derived from an earlier one may
 * reuse. The helpers ref, song and playlist build the input, and idsOf turns lists of pointers
 * into ids that matchers can compare. The last two tests flatten a whole index with contentsOf and
 * compare it with an index built afresh from the same library, so the fresh build serves as the
 * expected result. Lookups hand out pointers into a library, which is why many checks compare
 * addresses as well as values.
 */
#include "core/model/library_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace mervane;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

namespace MERVANE_TEST_FILE_ID {

// Fixes every field but the platform and the native id, so two refs made here differ in nothing
// else and songs holding them compare predictably.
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

// Songs made with the defaults share artist and title, which leaves the id as the tie-breaker when
// they are sorted. ISRC, platform refs and marks keep the defaults of Track until a test sets
// them.
Track song(std::string id, std::string artist = "Artist", std::string title = "Title") {
  return Track{.id = std::move(id), .title = std::move(title), .artist = std::move(artist)};
}

// The track ids are taken as given, so a test can list a song twice or name one that the library
// lacks.
Playlist playlist(std::string id, std::vector<std::string> trackIDs = {}, std::string name = "List") {
  Playlist list;
  list.id = std::move(id);
  list.name = std::move(name);
  list.trackIDs = std::move(trackIDs);
  return list;
}

// Keeps order and repeats, which the ElementsAre checks rely on. Each pointer is dereferenced, so
// the list must hold no nulls.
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
  // A platform without entries must still answer with an empty table, so callers can ask for any
  // platform without checking first.
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    EXPECT_THAT(index.tracksByNativeID(platform), IsEmpty());
    EXPECT_THAT(index.playlistsByNativeID(platform), IsEmpty());
  }
  EXPECT_THAT(index.sortedTracks(), IsEmpty());
  EXPECT_THAT(index.libraryTracks(), IsEmpty());
  EXPECT_THAT(index.favoriteTracks(), IsEmpty());
  EXPECT_THAT(index.sortedPlaylists(), IsEmpty());
  // An unknown id gives a null pointer from the single lookups, but an empty list from the two
  // list lookups below.
  EXPECT_EQ(index.track("a"), nullptr);
  EXPECT_EQ(index.playlist("p"), nullptr);
  EXPECT_THAT(index.tracks("p"), IsEmpty());
  EXPECT_THAT(index.playlists("a"), IsEmpty());
}

TEST(LibraryIndex, LookupsPointIntoTheIndexCopyOfTheLibrary) {
  MusicLibrary library{{song("a"), song("b")}, {playlist("p", {"b"})}};
  const LibraryIndex index(library);
  // Edits the caller's library after the index was built; the index must go on showing the old
  // title, "Title".
  library.tracks[1].title = "changed later";

  ASSERT_NE(index.track("b"), nullptr);
  // Compares addresses, not values: the result has to be element 1 of the index's own library, not
  // an equal song elsewhere.
  EXPECT_EQ(index.track("b"), &index.library().tracks[1]);
  EXPECT_EQ(index.track("b")->title, "Title");
  EXPECT_EQ(index.playlist("p"), &index.library().playlists[0]);
  EXPECT_EQ(index.track("c"), nullptr);
  EXPECT_EQ(index.playlist("q"), nullptr);
}

TEST(LibraryIndex, CopiesStayUsableAfterTheOriginalIsGone) {
  std::optional<LibraryIndex> original;
  original.emplace(MusicLibrary{{song("a")}, {playlist("p", {"a"})}});
  // The copy is taken while the original lives and read after it is destroyed, so pointers and
  // views in the copy must not lean on storage that went away with the original.
  const LibraryIndex copy = *original;
  original.reset();

  ASSERT_NE(copy.track("a"), nullptr);
  EXPECT_EQ(copy.track("a")->id, "a");
  EXPECT_THAT(idsOf(copy.tracks("p")), ElementsAre("a"));
  EXPECT_THAT(idsOf(copy.playlists("a")), ElementsAre("p"));
  EXPECT_THAT(copy.playlistsContainingTrack().at("a"), ElementsAre("p"));
}

TEST(LibraryIndex, LaterEntryWinsForSharedIDButDisplayListsKeepBoth) {
  // Both songs have id "a" and both playlists id "p". The id tables can hold one of each, and the
  // later one is expected; the sorted lists still show two of each.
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

// The lookup an apply uses finds what the index finds, repeated ids included, and points into the library
// it was given.
TEST(LibraryLookup, FindsWhatTheIndexFindsInTheGivenLibrary) {
  const MusicLibrary library{{song("a", "X", "first"), song("b"), song("a", "X", "second")},
                             {playlist("p", {"a"}, "older"), playlist("q"), playlist("p", {}, "newer")}};
  const LibraryIndex index(library);
  const LibraryLookup lookup(library);
  // "p" and "q" name playlists and so must miss as songs, while "a" and "b" must miss as
  // playlists. "A" checks that ids are matched with case.
  for (const std::string id : {"a", "b", "p", "q", "", "missing", "A"}) {
    SCOPED_TRACE(id);
    const Track* track = lookup.track(id);
    // Stops the test when one side finds the song and the other does not, so the comparison below
    // never dereferences a null pointer.
    ASSERT_EQ(track == nullptr, index.track(id) == nullptr);
    if (track != nullptr) {
      EXPECT_EQ(*track, *index.track(id));
      // The index holds its own copy, so the two pointers differ even when the songs are equal.
      // The lookup's pointer must fall inside the array of the library passed in.
      EXPECT_GE(track, library.tracks.data());
      EXPECT_LT(track, library.tracks.data() + library.tracks.size());
    }
    const Playlist* list = lookup.playlist(id);
    ASSERT_EQ(list == nullptr, index.playlist(id) == nullptr);
    if (list != nullptr) {
      EXPECT_EQ(*list, *index.playlist(id));
      EXPECT_GE(list, library.playlists.data());
      EXPECT_LT(list, library.playlists.data() + library.playlists.size());
    }
  }
  EXPECT_EQ(lookup.track("a")->title, "second");
  EXPECT_EQ(lookup.playlist("p")->name, "newer");
  // Three songs with two distinct ids leave two entries.
  EXPECT_EQ(lookup.tracksByID().size(), 2u);
}

TEST(LibraryIndex, LaterSongWinsForSharedNativeID) {
  Track first = song("t1");
  first.platformRefs = {{MusicPlatform::spotify, ref(MusicPlatform::spotify, "sp")},
                        {MusicPlatform::tidal, ref(MusicPlatform::tidal, "td1")}};
  Track second = song("t2");
  second.platformRefs = {{MusicPlatform::spotify, ref(MusicPlatform::spotify, "sp")}};
  // Both songs claim "sp" on one platform. t2 comes later in the library and takes the entry,
  // while t1 keeps its unshared "td1" on the other platform.
  const LibraryIndex index(MusicLibrary{{first, second}, {}});

  EXPECT_THAT(index.tracksByNativeID(MusicPlatform::spotify), UnorderedElementsAre(Pair("sp", "t2")));
  EXPECT_THAT(index.tracksByNativeID(MusicPlatform::tidal), UnorderedElementsAre(Pair("td1", "t1")));
  EXPECT_THAT(index.tracksByNativeID(MusicPlatform::appleMusic), IsEmpty());
}

TEST(LibraryIndex, NativeIDsAreFiledUnderTheDictionaryKeyAndEmptyOnesAreSkipped) {
  Track mislabelled = song("t1");
  // The map key and the platform stored inside the ref disagree on purpose; the entry is expected
  // under the key, and the inner platform's table stays empty.
  mislabelled.platformRefs = {{MusicPlatform::spotify, ref(MusicPlatform::deezer, "sp1")}};
  Track blank = song("t2");
  // A ref with an empty native id must add no entry; otherwise all such songs would collide under
  // one blank key.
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
  // "dz" is shared with the first playlist, so the later p2 takes it, and the blank id adds
  // nothing.
  second.platformIDs = {{MusicPlatform::deezer, "dz"}, {MusicPlatform::appleMusic, ""}};
  const LibraryIndex index(MusicLibrary{{}, {first, second}});

  EXPECT_THAT(index.playlistsByNativeID(MusicPlatform::deezer), UnorderedElementsAre(Pair("dz", "p2")));
  EXPECT_THAT(index.playlistsByNativeID(MusicPlatform::youtubeMusic),
              UnorderedElementsAre(Pair("yt1", "p1")));
  EXPECT_THAT(index.playlistsByNativeID(MusicPlatform::appleMusic), IsEmpty());
  // Songs and playlists have separate native id tables, so a playlist's "dz" must not turn up
  // among the songs.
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

  // Of five songs, b has no ISRC and c an empty one, so neither gets a group. The upper-case and
  // lower-case spellings count as two different keys.
  EXPECT_EQ(index.tracksByISRC().size(), 2u);
  // "e" comes before "a" because a group follows library order, not id order.
  EXPECT_THAT(index.tracksByISRC().at("USAAA0000001"), ElementsAre("e", "a"));
  EXPECT_THAT(index.tracksByISRC().at("usaaa0000001"), ElementsAre("d"));
}

TEST(LibraryIndex, PlaylistMembershipListsEachPlaylistOnceAndKeepsRepeatsInTracks) {
  // p2 names "a" three times and also a song that does not exist. p2 is stored before p1, so
  // library order can be told from id order in the checks below.
  const MusicLibrary library{
      {song("a"), song("b")},
      {playlist("p2", {"a", "missing", "a", "b", "a"}), playlist("p1", {"b"}), playlist("p3", {"a"})}};
  const LibraryIndex index(library);

  // The playlist's own order and repeats survive, while the id without a song is dropped because
  // there is nothing to point to.
  EXPECT_THAT(idsOf(index.tracks("p2")), ElementsAre("a", "a", "b", "a"));
  EXPECT_THAT(idsOf(index.tracks("p1")), ElementsAre("b"));
  EXPECT_THAT(index.tracks("nope"), IsEmpty());

  // p2 holds "a" three times yet is listed once.
  EXPECT_THAT(index.playlistsContainingTrack().at("a"), ElementsAre("p2", "p3"));
  EXPECT_THAT(index.playlistsContainingTrack().at("b"), ElementsAre("p2", "p1"));
  // Membership is recorded by the ids that playlists name, so an id without a song still has an
  // entry. That makes three keys in all: "a", "b" and "missing".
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
  // The three spellings of alpha tie as artists, so the title decides and "aria" puts e first. b
  // and c also share the title, so the id orders them; beta and Zulu follow.
  EXPECT_THAT(idsOf(index.sortedTracks()), ElementsAre("e", "b", "c", "a", "d"));
}

TEST(LibraryIndex, AccentsStillDistinguishArtists) {
  const LibraryIndex index(MusicLibrary{
      {song("a", "\u00C9lan"), song("b", "Elan"), song("c", "\u00C9LAN"), song("d", "Elba")}, {}});
  // "Elan" comes before its accented form, yet both come before "Elba", so the accent counts only
  // once the letters are equal. a and c differ only in case and fall back to the id.
  EXPECT_THAT(idsOf(index.sortedTracks()), ElementsAre("b", "a", "c", "d"));
}

TEST(LibraryIndex, SongsSortByTrimmedNamesAndBlankOnesByTheirPlaceholders) {
  const LibraryIndex byArtist(MusicLibrary{{song("1", "Vera"), song("2", " \n\t"), song("3", "Tom"),
                                            song("4", "unknown artist"), song("0", "  Ulla  ")},
                                           {}});
  // "  Ulla  " sorts as "Ulla", after Tom. The blank artist of song 2 ties with the "unknown
  // artist" of song 4, so the id puts 2 first, and Vera comes last.
  EXPECT_THAT(idsOf(byArtist.sortedTracks()), ElementsAre("3", "0", "2", "4", "1"));

  const LibraryIndex byTitle(MusicLibrary{{song("x", "Band", "Violet"), song("y", "Band", ""),
                                           song("z", "Band", "\u3000Tango"), song("w", "Band", "Upbeat")},
                                          {}});
  // The ideographic space before "Tango" is trimmed as well. The empty title sorts by its
  // placeholder, which lands between "Tango" and "Upbeat" instead of at the front.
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

  // By artist the order is Alpha, Bravo, Charlie, Delta. The two marked lists are this order with
  // the unmarked songs left out, and song 2 carries both marks and appears in both.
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
  // p3 and p6 tie as "tango" and go by id, and " Umbra" sorts without its leading space. The blank
  // names of p2 and p4 tie with the "untitled playlist" of p0, so ids order these three before
  // "Violet".
  EXPECT_THAT(idsOf(index.sortedPlaylists()), ElementsAre("p3", "p6", "p5", "p0", "p2", "p4", "p1"));
}

// Every lookup and list of an index, as ids and texts, with each handed-out song and playlist checked to
// lie in the index's own library.
struct Contents {
  std::map<std::string, std::string> tracksByID;  // id to title
  std::map<std::string, std::string> playlistsByID;
  std::map<std::string, std::vector<std::string>> tracksByISRC;
  // Keyed by platform and native id together, so equal native ids on two platforms stay apart; the
  // value is the id of the song.
  std::map<std::string, std::string> nativeTracks;
  std::map<std::string, std::string> nativePlaylists;
  // Song id to the ids of the playlists naming it, in the order the index gives them.
  std::map<std::string, std::vector<std::string>> containing;
  // Ids in display order, so a wrong order makes two contents unequal even when the members agree.
  std::vector<std::string> sorted, inLibrary, favorites, playlists;
  // One joined text per entry of the search texts, in the order the index keeps them.
  std::vector<std::string> searched;
  // Compares all members, so one EXPECT_EQ covers the tables, the lists and the search texts at
  // once.
  friend bool operator==(const Contents&, const Contents&) = default;
};

// The range is half-open: the address just past the last element counts as outside.
template <class T>
bool within(const T* item, const std::vector<T>& items) {
  return item >= items.data() && item < items.data() + items.size();
}

// Copies everything into owned strings, so the result can be compared after the index is gone. The
// pointer checks are EXPECTs, which report a stray pointer and carry on. Reading the lists here
// also makes those that the index had not made yet.
Contents contentsOf(const LibraryIndex& index) {
  const MusicLibrary& library = index.library();
  Contents c;
  for (const auto& [id, track] : index.tracksByID()) {
    EXPECT_TRUE(within(track, library.tracks)) << id;
    c.tracksByID.emplace(id, track->title);
  }
  for (const auto& [id, list] : index.playlistsByID()) {
    EXPECT_TRUE(within(list, library.playlists)) << id;
    c.playlistsByID.emplace(id, list->name);
  }
  for (const auto& [isrc, ids] : index.tracksByISRC())
    c.tracksByISRC.emplace(isrc, std::vector<std::string>(ids.begin(), ids.end()));
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    // The platform prefix keeps the tables of all platforms apart inside one map.
    for (const auto& [native, id] : index.tracksByNativeID(platform))
      c.nativeTracks.emplace(std::string(rawValue(platform)) + ":" + std::string(native), id);
    for (const auto& [native, id] : index.playlistsByNativeID(platform))
      c.nativePlaylists.emplace(std::string(rawValue(platform)) + ":" + std::string(native), id);
  }
  for (const auto& [id, lists] : index.playlistsContainingTrack())
    c.containing.emplace(id, std::vector<std::string>(lists.begin(), lists.end()));
  for (const auto* list : {&index.sortedTracks(), &index.libraryTracks(), &index.favoriteTracks()})
    for (const Track* track : *list)
      EXPECT_TRUE(within(track, library.tracks)) << track->id;
  for (const Playlist* list : index.sortedPlaylists())
    EXPECT_TRUE(within(list, library.playlists));
  c.sorted = idsOf(index.sortedTracks());
  c.inLibrary = idsOf(index.libraryTracks());
  c.favorites = idsOf(index.favoriteTracks());
  c.playlists = idsOf(index.sortedPlaylists());
  // A missing ISRC is written as empty text, so this comparison does not tell a missing one from
  // an empty one.
  for (const LibraryIndex::SearchTexts& texts : index.searchTexts())
    c.searched.push_back(texts.title + "|" + texts.artist + "|" + texts.album + "|" +
                         texts.isrc.value_or(""));
  return c;
}

TEST(LibraryIndex, ARebasedIndexEqualsOneBuiltAfreshAndSharesWhatDidNotChange) {
  MusicLibrary base;
  // t2 and t4 share artist and title, so the id alone orders them, and t1 and t2 are given the
  // same ISRC below. These ties are where a partly updated index could most easily differ from a
  // fresh one.
  base.tracks = {song("t1", "Zed", "Last"), song("t2", "Abba", "First"), song("t3", "Moby", "Middle"),
                 song("t4", "Abba", "First")};
  base.tracks[0].isrc = "USAAA0000001";
  base.tracks[1].isrc = "USAAA0000001";
  base.tracks[1].inLibrary = true;
  base.tracks[2].isFavorite = true;
  base.tracks[2].album = "Play";
  base.tracks[0].platformRefs.emplace(MusicPlatform::spotify, ref(MusicPlatform::spotify, "sp1"));
  base.tracks[3].platformRefs.emplace(MusicPlatform::deezer, ref(MusicPlatform::deezer, "dz4"));
  // p1 repeats t3 and names a song that does not exist, so rebasing is also tried on repeats and
  // dangling ids.
  base.playlists = {playlist("p1", {"t3", "t1", "t3", "gone"}, "Road"), playlist("p2", {"t2"}, "Any")};
  base.playlists[1].platformIDs.emplace(MusicPlatform::tidal, "td2");

  struct Case {
    const char* name;
    std::function<void(MusicLibrary&)> edit;
    // Whether the rebased index should hand out the very same ISRC table object as the earlier
    // one. The cases expect this for edits to marks, names, album and genre, but not for a new
    // ISRC or service id, other playlist contents, or entries added, removed or moved.
    bool sharesTextTables;
  };
  const std::vector<Case> cases{
      {"every mark turned",
       [](MusicLibrary& l) {
         for (Track& t : l.tracks) {
           t.isFavorite = !t.isFavorite;
           t.inLibrary = !t.inLibrary;
         }
       },
       true},
      {"favourite and in-library marks",
       [](MusicLibrary& l) {
         l.tracks[1].isFavorite = true;
         l.tracks[2].isFavorite = false;
         l.tracks[0].inLibrary = true;
       },
       true},
      {"album and genre",
       [](MusicLibrary& l) {
         l.tracks[2].album = "18";
         l.tracks[3].genre = "Pop";
       },
       true},
      {"retitled song (new order)",
       [](MusicLibrary& l) {
         // Moves t1 from last to first: the order was t2, t4, t3, t1, and "Abba" with "Aardvark"
         // now comes before "Abba" with "First".
         l.tracks[0].title = "Aardvark";
         l.tracks[0].artist = "Abba";
       },
       true},
      {"renamed playlist", [](MusicLibrary& l) { l.playlists[0].name = "Zulu"; }, true},
      {"new ISRC", [](MusicLibrary& l) { l.tracks[2].isrc = "GBBBB0000002"; }, false},
      {"new service id",
       [](MusicLibrary& l) { l.tracks[3].platformRefs.at(MusicPlatform::deezer).nativeID = "dz9"; }, false},
      {"playlist contents", [](MusicLibrary& l) { l.playlists[1].trackIDs.push_back("t4"); }, false},
      {"song removed", [](MusicLibrary& l) { l.tracks.pop_back(); }, false},
      {"songs reordered", [](MusicLibrary& l) { std::swap(l.tracks[0], l.tracks[3]); }, false},
      {"playlist added", [](MusicLibrary& l) { l.playlists.push_back(playlist("p3", {"t1"}, "New")); },
       false},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so no case sees lists that an earlier rebase has already used.
    const LibraryIndex before(base);
    // The earlier index's lazy lists are made first, so that a rebase can move them over.
    ASSERT_FALSE(before.searchTexts().empty());
    // Edits a copy; base must stay as it was, because the earlier index is compared with it at the
    // end.
    MusicLibrary edited = base;
    c.edit(edited);
    const auto next = std::make_shared<const MusicLibrary>(edited);
    // Told where the libraries differ (when they have as many songs and playlists), or left to find it.
    std::vector<std::size_t> changedTracks;
    std::vector<std::size_t> changedPlaylists;
    // Stops at the shorter list. With the last song removed, the three remaining pairs are equal
    // and no position is reported, so the rebase has to notice the different size itself; swapping
    // songs 0 and 3 reports both positions.
    for (std::size_t i = 0; i < std::min(base.tracks.size(), edited.tracks.size()); ++i)
      if (base.tracks[i] != edited.tracks[i]) changedTracks.push_back(i);
    for (std::size_t i = 0; i < std::min(base.playlists.size(), edited.playlists.size()); ++i)
      if (base.playlists[i] != edited.playlists[i]) changedPlaylists.push_back(i);
    // Both indexes are made from the same earlier one before the body runs, so the first rebase
    // must leave it fit for the second.
    for (const LibraryIndex& rebased :
         {before.rebasedOnto(next), before.rebasedOnto(next, changedTracks, changedPlaylists)}) {
      // The rebased index must hold the library it was handed, not a copy of it.
      EXPECT_EQ(&rebased.library(), next.get()) << c.name;
      EXPECT_EQ(contentsOf(rebased), contentsOf(LibraryIndex(edited))) << c.name;
      // Compares the addresses of the tables: equal contents are not enough to count as shared.
      EXPECT_EQ(&rebased.tracksByISRC() == &before.tracksByISRC(), c.sharesTextTables) << c.name;
    }
    // The earlier index is untouched.
    EXPECT_EQ(contentsOf(before), contentsOf(LibraryIndex(base))) << c.name;
  }
}

// Lists made by one index are taken by the index of the same library with other service ids; lists never
// made are left to be made, and lists of a library of another size are made anew.
TEST(LibraryIndex, ListsMadeBeforeServiceIdsChangedAreTakenOverAndOnlyWhereTheyFit) {
  MusicLibrary base;
  base.tracks = {song("t1", "Zed", "Last"), song("t2", "Abba", "First"), song("t3", "Moby", "Middle")};
  base.tracks[0].inLibrary = true;
  base.tracks[2].isFavorite = true;
  base.playlists = {playlist("p1", {"t1"}, "Road"), playlist("p2", {"t2"}, "Any")};
  // Differs from base in service ids alone, which affect neither the display order nor the search
  // texts, so lists made for base still fit.
  MusicLibrary linked = base;
  linked.tracks[1].platformRefs.emplace(MusicPlatform::spotify, ref(MusicPlatform::spotify, "sp2"));
  linked.playlists[0].platformIDs.emplace(MusicPlatform::tidal, "td1");

  const LibraryIndex made(base);
  // Besides checking the order, this call makes the sorted list, so that there is something to
  // take over.
  EXPECT_THAT(idsOf(made.sortedTracks()), ElementsAre("t2", "t3", "t1"));
  // Called for its effect: the search texts must exist before madeLists is asked for them.
  made.searchTexts();
  const auto next = std::make_shared<const MusicLibrary>(linked);
  const LibraryIndex taken(next, made.madeLists());
  EXPECT_EQ(contentsOf(taken), contentsOf(LibraryIndex(linked)));
  // The order is reused but the pointers are not: t2 is still first, now as element 1 of the new
  // library.
  EXPECT_EQ(taken.sortedTracks().front(), &next->tracks[1]) << "points into the new library";
  EXPECT_EQ(taken.sortedPlaylists().front(), &next->playlists[1]);
  EXPECT_EQ(&taken.searchTexts(), &made.searchTexts()) << "the search texts are shared, not made again";

  // No list of this index has been asked for, so the new index has to make its own.
  const LibraryIndex unsorted(base);
  EXPECT_EQ(contentsOf(LibraryIndex(next, unsorted.madeLists())), contentsOf(LibraryIndex(linked)));

  MusicLibrary longer = linked;
  // "Aaron" is stored last but sorts first, so reusing the three-song list would visibly lose it.
  longer.tracks.push_back(song("t0", "Aaron", "Early"));
  longer.playlists.push_back(playlist("p0", {}, "Aaa"));
  const LibraryIndex refitted(std::make_shared<const MusicLibrary>(longer), made.madeLists());
  EXPECT_EQ(contentsOf(refitted), contentsOf(LibraryIndex(longer)));
  EXPECT_THAT(idsOf(refitted.sortedTracks()), ElementsAre("t0", "t2", "t3", "t1"));
}

}  // namespace MERVANE_TEST_FILE_ID
