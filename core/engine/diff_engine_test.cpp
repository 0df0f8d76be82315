/*
 * Pins down the lines diff() returns by building small libraries with the helpers below and
 * comparing ids, kinds, texts and order together. Two table tests start from a fully described
 * song or playlist, change one field per row, and expect either a single line or none. The other
 * tests cover ordering, the favourite mark, display texts, repeated ids, and ids shared between a
 * song and a playlist.
 */
#include "core/engine/diff_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/printers.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

using Kind = Change::Kind;

// The album defaults to empty, so an edit line for such a song shows the artist alone, without the
// dot and album part.
Track song(std::string id, std::string title, std::string artist, std::string album = "") {
  Track track;
  track.id = std::move(id);
  track.title = std::move(title);
  track.artist = std::move(artist);
  track.album = std::move(album);
  track.durationMs = 200000;
  return track;
}

Playlist playlist(std::string id, std::string name, std::vector<std::string> trackIDs) {
  Playlist list;
  list.id = std::move(id);
  list.name = std::move(name);
  list.trackIDs = std::move(trackIDs);
  return list;
}

// The platform is fixed to spotify even where a row files the result under deezer; the comparison
// passes over references, so the mismatch has no effect on the outcome.
PlatformTrackRef spotifyRef(std::string nativeID) {
  PlatformTrackRef ref;
  ref.platform = MusicPlatform::spotify;
  ref.nativeID = std::move(nativeID);
  return ref;
}

// A song with every field filled, so that a table row can change exactly one of them.
Track fullSong() {
  Track track = song("s1", "Harbour Lights", "Mara Quill", "Tide Charts");
  track.albumArtist = "Mara Quill";
  track.year = 2021;
  track.genre = "Folk";
  track.trackNumber = 3;
  track.discNumber = 1;
  track.isrc = "GBAAA2400001";
  track.inLibrary = true;
  track.dateAdded = Date{std::chrono::seconds{1'600'000'000}};
  track.platformRefs[MusicPlatform::spotify] = spotifyRef("sp1");
  return track;
}

// The song "a" appears twice so that rows can change the order or the number of repeats without
// bringing in a new id.
Playlist fullPlaylist() {
  Playlist list = playlist("p1", "Evening", {"a", "b", "a"});
  list.summary = "Slow songs";
  list.platformIDs[MusicPlatform::deezer] = "dz-p1";
  list.updatedAt = Date{std::chrono::seconds{1'600'000'000}};
  list.isPublic = true;
  // A stored false differs from an absent flag, which is what lets the row that resets this flag
  // count as an edit.
  list.isCollaborative = false;
  list.artworkURL = "https://img.example/p1.jpg";
  return list;
}

MusicLibrary withSongs(std::vector<Track> tracks) {
  return MusicLibrary{std::move(tracks), {}};
}
MusicLibrary withPlaylists(std::vector<Playlist> playlists) {
  return MusicLibrary{{}, std::move(playlists)};
}

TEST(DiffEngine, EqualLibrariesGiveNoLines) {
  const MusicLibrary library{{fullSong(), song("s2", "Paper Moons", "The Lanterns")}, {fullPlaylist()}};
  EXPECT_TRUE(DiffEngine::diff(library, library).empty());
  EXPECT_TRUE(DiffEngine::diff(MusicLibrary{}, MusicLibrary{}).empty());
}

TEST(DiffEngine, AddsThenPlaylistCreationsAndTheReverseRemoves) {
  const MusicLibrary empty;
  // The ids run c, a, b so that the expected lines can tell library order from sorted order.
  const MusicLibrary full{{song("c", "Cedar", "Ash"), song("a", "Alder", "Birch"), song("b", "Beech", "Elm")},
                          {playlist("p", "Woods", {"c", "a"})}};

  EXPECT_EQ(DiffEngine::diff(empty, full), (std::vector<Change>{
                                               {"add-c", Kind::added, "Cedar", "Ash"},
                                               {"add-a", Kind::added, "Alder", "Birch"},
                                               {"add-b", Kind::added, "Beech", "Elm"},
                                               {"pl-add-p", Kind::playlistCreated, "Woods", "2 tracks"},
                                           }));
  // Swapping the sides turns the same four entries into removals, still in the stored order c, a,
  // b and with the playlist last.
  EXPECT_EQ(DiffEngine::diff(full, empty), (std::vector<Change>{
                                               {"rm-c", Kind::removed, "Cedar", "Ash"},
                                               {"rm-a", Kind::removed, "Alder", "Birch"},
                                               {"rm-b", Kind::removed, "Beech", "Elm"},
                                               {"pl-rm-p", Kind::playlistDeleted, "Woods", "2 tracks"},
                                           }));
}

// Song lines follow the order of `to`, removals follow the order of `from` and come after every song
// line of `to`; playlist lines come after all song lines, in the same pattern.
TEST(DiffEngine, OrdersLinesByTheNewLibraryThenRemovalsByTheOldOne) {
  // This song differs in both mark and title between the two sides, so one entry has to give two
  // neighbouring lines at its place in `to`.
  Track keptBefore = song("k", "Kept", "Artist");
  Track kept = keptBefore;
  kept.isFavorite = true;
  kept.title = "Kept (Live)";

  // The songs and playlists that disappear surround the ones that stay, and their ids run against
  // alphabetical order, so a sorted or interleaved result would fail.
  const MusicLibrary from{
      {song("r2", "Gone Two", "X"), keptBefore, song("r1", "Gone One", "Y")},
      {playlist("q2", "Old Two", {}), playlist("q", "Same", {"k"}), playlist("q1", "Old One", {"k", "r1"})}};
  const MusicLibrary to{{song("n1", "New One", "Z"), kept, song("n2", "New Two", "W")},
                        {playlist("p2", "New List", {"k"}), playlist("q", "Same (renamed)", {"k"})}};

  // Trace of the songs: n1 is new, k gives its mark and edit lines, n2 is new, then r2 and r1
  // follow from the old side. The playlists repeat the pattern with p2, q, q2 and q1. The three
  // counts 0, 1 and 2 also cover the singular and plural wording, and "Old One" says 2 although r1
  // has left the library, because the count looks at the list alone.
  const std::vector<Change> expected{
      {"add-n1", Kind::added, "New One", "Z"},
      {"fav-k", Kind::favorited, "Kept (Live)", "Artist"},
      {"edit-k", Kind::updated, "Kept (Live)", "Artist"},
      {"add-n2", Kind::added, "New Two", "W"},
      {"rm-r2", Kind::removed, "Gone Two", "X"},
      {"rm-r1", Kind::removed, "Gone One", "Y"},
      {"pl-add-p2", Kind::playlistCreated, "New List", "1 track"},
      {"pl-upd-q", Kind::playlistUpdated, "Same (renamed)", "1 track"},
      {"pl-rm-q2", Kind::playlistDeleted, "Old Two", "0 tracks"},
      {"pl-rm-q1", Kind::playlistDeleted, "Old One", "2 tracks"},
  };
  EXPECT_EQ(DiffEngine::diff(from, to), expected);
}

// Each row changes one field of the same base song and says whether that must give an edit line.
// Emptied and dropped ISRCs have separate rows because an empty value and an absent one are both
// different from the stored code. When a field is added to or taken out of songEdited, its row
// here has to change too.
TEST(DiffEngine, ComparesOnlyTheSongFieldsASyncActsOn) {
  struct Case {
    const char* what;
    // A callable per row lets the table hold changes to fields of different types.
    std::function<void(Track&)> change;
    bool edited;
  };
  const std::vector<Case> cases{
      {"title", [](Track& t) { t.title = "Harbour Light"; }, true},
      {"title letter case", [](Track& t) { t.title = "Harbour lights"; }, true},
      {"artist", [](Track& t) { t.artist = "Mara Quil"; }, true},
      {"album", [](Track& t) { t.album = ""; }, true},
      {"genre", [](Track& t) { t.genre = "Pop"; }, true},
      {"year changed", [](Track& t) { t.year = 2022; }, true},
      {"year dropped", [](Track& t) { t.year.reset(); }, true},
      {"isrc changed", [](Track& t) { t.isrc = "GBAAA2400002"; }, true},
      {"isrc emptied", [](Track& t) { t.isrc = ""; }, true},
      {"isrc dropped", [](Track& t) { t.isrc.reset(); }, true},
      {"library membership", [](Track& t) { t.inLibrary = false; }, true},
      {"album artist", [](Track& t) { t.albumArtist = "Various"; }, false},
      {"duration", [](Track& t) { t.durationMs = 1; }, false},
      {"track number", [](Track& t) { t.trackNumber.reset(); }, false},
      {"disc number", [](Track& t) { t.discNumber = 2; }, false},
      {"date added", [](Track& t) { t.dateAdded.reset(); }, false},
      {"new reference", [](Track& t) { t.platformRefs[MusicPlatform::deezer] = spotifyRef("dz"); }, false},
      {"reference dropped", [](Track& t) { t.platformRefs.clear(); }, false},
      {"reference changed", [](Track& t) { t.platformRefs[MusicPlatform::spotify].nativeID = "sp2"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts afresh for each row, so that a change made by one row cannot hide or cause a
    // difference in the next.
    Track after = fullSong();
    c.change(after);
    const std::vector<Change> changes = DiffEngine::diff(withSongs({fullSong()}), withSongs({after}));
    if (c.edited) {
      // Fatal because the next lines read changes[0], which does not exist in an empty result. A
      // failure here also ends the test, so later rows do not run.
      ASSERT_EQ(changes.size(), 1u);
      EXPECT_EQ(changes[0].id, "edit-s1");
      EXPECT_EQ(changes[0].kind, Kind::updated);
    } else {
      EXPECT_TRUE(changes.empty());
    }
  }
}

// Covers the mark set, the mark cleared, and the mark set together with a new title.
TEST(DiffEngine, FavouriteMarkGivesItsOwnLineBeforeTheEdit) {
  Track before = fullSong();
  Track favourite = before;
  favourite.isFavorite = true;
  EXPECT_EQ(DiffEngine::diff(withSongs({before}), withSongs({favourite})),
            (std::vector<Change>{{"fav-s1", Kind::favorited, "Harbour Lights", "Mara Quill"}}));
  // The same pair the other way round: the id stays "fav-s1", and the kind alone tells the
  // direction.
  EXPECT_EQ(DiffEngine::diff(withSongs({favourite}), withSongs({before})),
            (std::vector<Change>{{"fav-s1", Kind::unfavorited, "Harbour Lights", "Mara Quill"}}));

  // Built on the favourite but compared with `before`, so two differences exist at once. Both
  // lines carry the new title, while the album shows in the edit line only.
  Track renamed = favourite;
  renamed.title = "Harbour Lights II";
  EXPECT_EQ(DiffEngine::diff(withSongs({before}), withSongs({renamed})),
            (std::vector<Change>{
                {"fav-s1", Kind::favorited, "Harbour Lights II", "Mara Quill"},
                {"edit-s1", Kind::updated, "Harbour Lights II", "Mara Quill \u00B7 Tide Charts"}}));
}

// The comparison works on stored texts and the lines show display texts, so a difference that is
// invisible after trimming still gives a line.
TEST(DiffEngine, LinesShowTheDisplayTextsOfTheRightSide) {
  // A title that only lost a trailing blank is an edit; the line shows the trimmed text.
  Track padded = song("s", "Night Drive ", "  Kite Year", "");
  // The copy keeps the artist's leading blanks on both sides, so the title is the sole difference,
  // while the expected "Kite Year" shows that the artist is trimmed for display.
  Track trimmed = padded;
  trimmed.title = "Night Drive";
  EXPECT_EQ(DiffEngine::diff(withSongs({padded}), withSongs({trimmed})),
            (std::vector<Change>{{"edit-s", Kind::updated, "Night Drive", "Kite Year"}}));

  // The album is appended exactly as stored, blanks included; the artist is trimmed.
  Track withAlbum = trimmed;
  // The separator ends in a blank and the album starts with one, hence two blanks after the dot in
  // the expected text, and one kept at the end.
  withAlbum.album = " Maps ";
  EXPECT_EQ(DiffEngine::diff(withSongs({trimmed}), withSongs({withAlbum})),
            (std::vector<Change>{{"edit-s", Kind::updated, "Night Drive", "Kite Year \u00B7  Maps "}}));

  // Blank texts fall back to the placeholders; removals show the old song, additions the new one.
  Track blank = song("b", " ", "\n");
  // Present on both sides under "n", so its emptied title and artist are an edit shown with
  // placeholders, while "b" exists only on the old side and "a" only on the new.
  Track named = song("n", "Named", "Someone");
  Track namedThenBlank = named;
  namedThenBlank.title = "";
  namedThenBlank.artist = "";
  EXPECT_EQ(DiffEngine::diff(withSongs({blank, named}), withSongs({namedThenBlank, song("a", "", "")})),
            (std::vector<Change>{{"edit-n", Kind::updated, "Untitled Track", "Unknown Artist"},
                                 {"add-a", Kind::added, "Untitled Track", "Unknown Artist"},
                                 {"rm-b", Kind::removed, "Untitled Track", "Unknown Artist"}}));

  Playlist oldList = playlist("p", "  Old Name ", {"x", "y"});
  Playlist blankName = playlist("p", " \t", {});
  // The old list held two songs and the new one none; "0 tracks" shows that an update takes its
  // count, like its name, from the new side.
  EXPECT_EQ(DiffEngine::diff(withPlaylists({oldList}), withPlaylists({blankName})),
            (std::vector<Change>{{"pl-upd-p", Kind::playlistUpdated, "Untitled Playlist", "0 tracks"}}));
  // With no new version to show, the removal uses the old list's trimmed name and its own count of
  // 2.
  EXPECT_EQ(DiffEngine::diff(withPlaylists({oldList}), withPlaylists({})),
            (std::vector<Change>{{"pl-rm-p", Kind::playlistDeleted, "Old Name", "2 tracks"}}));
}

// The playlist counterpart of the song table: one change per row against the same base list.
// Service ids and the update time must give no line, even though a row alters them.
TEST(DiffEngine, ComparesOnlyThePlaylistFieldsASyncActsOn) {
  struct Case {
    const char* what;
    std::function<void(Playlist&)> change;
    bool updated;
  };
  const std::vector<Case> cases{
      {"name", [](Playlist& p) { p.name = "evening"; }, true},
      {"summary", [](Playlist& p) { p.summary = ""; }, true},
      {"song order",
       [](Playlist& p) {
         // The same three entries as the base list a, b, a, so nothing but their order differs.
         p.trackIDs = {"b", "a", "a"};
       },
       true},
      {"one repeat fewer",
       [](Playlist& p) {
         // Drops the second "a" while the set of songs stays the same; comparing sets instead of
         // sequences would miss it.
         p.trackIDs = {"a", "b"};
       },
       true},
      {"emptied", [](Playlist& p) { p.trackIDs.clear(); }, true},
      {"public flag", [](Playlist& p) { p.isPublic = false; }, true},
      {"public flag dropped", [](Playlist& p) { p.isPublic.reset(); }, true},
      {"collaborative flag dropped", [](Playlist& p) { p.isCollaborative.reset(); }, true},
      {"artwork emptied", [](Playlist& p) { p.artworkURL = ""; }, true},
      {"artwork dropped", [](Playlist& p) { p.artworkURL.reset(); }, true},
      {"new service id", [](Playlist& p) { p.platformIDs[MusicPlatform::spotify] = "sp-p1"; }, false},
      {"service id changed", [](Playlist& p) { p.platformIDs[MusicPlatform::deezer] = "dz-p2"; }, false},
      {"updated at", [](Playlist& p) { p.updatedAt = Date{std::chrono::seconds{1'700'000'000}}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Playlist after = fullPlaylist();
    c.change(after);
    const std::vector<Change> changes =
        DiffEngine::diff(withPlaylists({fullPlaylist()}), withPlaylists({after}));
    if (c.updated) {
      ASSERT_EQ(changes.size(), 1u);
      // Compares the whole line, with the count taken from the changed list: 3 for a reordering, 2
      // for one repeat fewer, 0 when emptied. The fixed plural holds because no row leaves exactly
      // one song.
      EXPECT_EQ(changes[0], (Change{"pl-upd-p1", Kind::playlistUpdated, after.displayName(),
                                    std::to_string(after.trackIDs.size()) + " tracks"}));
    } else {
      EXPECT_TRUE(changes.empty());
    }
  }
}

// The repeated ids sit in `from`, and both orders are tried: with the matching entry first there
// is no line, with the other one first there is an edit.
TEST(DiffEngine, OfTwoEntriesWithOneIDTheFirstCounts) {
  Track first = song("s", "Original", "A");
  Track second = song("s", "Shadow", "B");
  // `from` indexes its first "s": the one in `to` is unchanged, so no line.
  EXPECT_TRUE(DiffEngine::diff(withSongs({first, second}), withSongs({first})).empty());
  // Had the second entry been indexed, this would be an edit.
  EXPECT_EQ(DiffEngine::diff(withSongs({second, first}), withSongs({first})),
            (std::vector<Change>{{"edit-s", Kind::updated, "Original", "A"}}));

  // Repeats the check for playlists, which are indexed by the same template but compared by their
  // own predicate.
  Playlist list = playlist("p", "List", {"s"});
  Playlist shadow = playlist("p", "Other", {});
  EXPECT_TRUE(DiffEngine::diff(withPlaylists({list, shadow}), withPlaylists({list})).empty());
  EXPECT_EQ(DiffEngine::diff(withPlaylists({shadow, list}), withPlaylists({list})),
            (std::vector<Change>{{"pl-upd-p", Kind::playlistUpdated, "List", "1 track"}}));
}

// Were songs and playlists looked up in one table, "x" would seem to exist on both sides. Here it
// must give a removal and a creation, kept apart by the "pl-" prefix in the line ids.
TEST(DiffEngine, SongsAndPlaylistsSharingAnIDAreComparedSeparately) {
  const MusicLibrary from{{song("x", "Song", "A")}, {}};
  const MusicLibrary to{{}, {playlist("x", "List", {})}};
  EXPECT_EQ(DiffEngine::diff(from, to),
            (std::vector<Change>{{"rm-x", Kind::removed, "Song", "A"},
                                 {"pl-add-x", Kind::playlistCreated, "List", "0 tracks"}}));
}

}  // namespace MERVANE_TEST_FILE_ID
