/*
 * Checks the snapshot that AppleMusicConnector::fetchSnapshot builds from a Music.app library
 * through its two routes: a MediaLibraryReader, and the script that runs when the reader gives no
 * result. Most tests put one JSON library behind a MusicAppSimulator, which serves the script, and
 * may point a JsonFileMediaLibraryReader at the same file, so both routes can be held against the
 * same data. The number of recorded runs tells which route was taken. A fixed clock makes whole
 * snapshots comparable, times included.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/json_file_media_library_reader.h"
#include "tests/fakes/music_app_simulator.h"
#include "tests/fakes/script_runner_stub.h"
#include "tests/support/music_app_library.h"
#include "tests/support/temporary_folder.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::musicAppLibrary;
using test::musicAppPlaylist;
using test::musicAppSong;

// Returned by the clock handed to the connector, so it is expected as capturedAt of a snapshot and
// updatedAt of its playlists.
const Date kReadAt{std::chrono::seconds{1'700'000'000}};
const std::string kLibraryID = "1234567890ABCDEF";
const std::string kA = "0000000000000A01";
const std::string kB = "0000000000000B02";
const std::string kC = "0000000000000C03";
const std::string kD = "0000000000000D04";
const std::string kVideo = "0000000000000E05";
const std::string kE = "0000000000000F06";
// Two playlists share the name "Road", so they can be told apart by id alone; merging by name
// would lose one.
const std::string kRoad1 = "00000000000001A1";
const std::string kRoad2 = "00000000000001A2";
const std::string kOdd = "00000000000001A3";

// A in the favourites list with its own mark off, B marked and in the list; C only in a user playlist; D
// without length or year; a music video in the library; E only in the favourites list. Besides the
// favourites list: two playlists named "Road", smart, Genius and folder playlists, playlists named like the
// app's own lists, and one whose class cannot be read. With `songsOnly` there is no video and B has an
// artist.
boost::json::object libraryFixture(bool songsOnly) {
  // There is no artist here on purpose: the reader fills in the album artist, while the script
  // leaves the artist empty.
  boost::json::object beta{
      {"albumArtist", "Various"}, {"album", "Mixed"}, {"duration", 180}, {"favorited", true}};
  // With an artist present the two routes agree, which the comparison of both snapshots depends
  // on.
  if (songsOnly) beta["artist"] = "Bea";
  boost::json::array songs{
      musicAppSong(kA, "Alpha",
                   {{"artist", "Ann"},
                    {"album", "First"},
                    {"albumArtist", "Ann"},
                    {"duration", 215.4},
                    {"year", 2001},
                    {"genre", "Pop"},
                    {"trackNumber", 3},
                    {"discNumber", 1},
                    {"dateAdded", "2024-05-01T10:00:00Z"}}),
      musicAppSong(kB, "Beta", beta),
      musicAppSong(kC, "Gamma", {{"artist", "Cy"}, {"duration", 200.0625}}),
      musicAppSong(kD, "Delta", {{"artist", "Di"}, {"year", 0}}),
      musicAppSong(kE, "Epsilon", {{"artist", "Eve"}, {"duration", 99.9375}}),
  };
  // The songs of the library itself. C and E are left out, so they are expected in snapshots with
  // inLibrary unset.
  std::vector<std::string> entries{kA, kB, kD};
  // C appears twice because a playlist may repeat a song, and both places must be kept.
  std::vector<std::string> road{kC, kA, kC};
  if (!songsOnly) {
    songs.push_back(musicAppSong(kVideo, "Clip", {{"mediaKind", 32}, {"artist", "Vi"}}));
    entries.push_back(kVideo);
    // Puts the video second, giving {C, video, A, C}, so that dropping it must not disturb the
    // order of the rest.
    road.insert(road.begin() + 1, kVideo);
  }
  return musicAppLibrary(
      kLibraryID, std::move(songs), entries,
      {musicAppPlaylist("00000000000001F0", "Favorite Songs", {kA, kB, kE}, {{"distinguishedKind", 52}}),
       musicAppPlaylist(kRoad1, "Road", road), musicAppPlaylist(kRoad2, "Road", {kB}),
       musicAppPlaylist("00000000000001B1", "Smart", {kA}, {{"smart", true}}),
       musicAppPlaylist("00000000000001B2", "Genius", {kA}, {{"genius", true}}),
       musicAppPlaylist("00000000000001B3", "Folder", {}, {{"folder", true}}),
       musicAppPlaylist("00000000000001B4", "LIBRARY", {kA}),
       musicAppPlaylist("00000000000001B5", "Music", {kA}),
       musicAppPlaylist("00000000000001B6", "downloaded", {kA}),
       musicAppPlaylist(kOdd, "Odd", {kD}, {{"classFails", true}})});
}

// Builds an expected playlist. Its updatedAt is the time of reading, as the fixture's playlists
// carry no date of their own.
PlatformPlaylistSnapshot playlist(const std::string& id, const std::string& name,
                                  std::vector<std::string> tracks) {
  return PlatformPlaylistSnapshot{
      .nativeID = id, .name = name, .trackNativeIDs = std::move(tracks), .updatedAt = kReadAt};
}

class AppleMusicReadingTest : public ::testing::Test {
 protected:
  // Leaving out the reader gives the connector the system's own, and the tests that do so expect
  // the script to supply the data. Tests of the reader route pass a JsonFileMediaLibraryReader.
  AppleMusicConnector connector(
      const std::string& runnerPath,
      std::shared_ptr<const MediaLibraryReader> reader = std::make_shared<SystemMediaLibraryReader>()) const {
    return AppleMusicConnector(KeychainStore("com.mervane.test", std::make_shared<InMemoryKeychainBackend>()),
                               runnerPath, std::move(reader), [] { return kReadAt; });
  }

  test::TemporaryFolder folder_{"mervane-apple-music"};
};

TEST_F(AppleMusicReadingTest, TheScriptReadsLibrarySongsThenSongsOnlyInPlaylists) {
  const MusicAppSimulator app(folder_.path(), libraryFixture(false));
  // The library's songs come first in library order (A, B, D, video), then E and C, which were
  // found in playlists. Lengths are rounded to whole milliseconds with halves going up: 99.9375 s
  // is 99937.5 ms and becomes 99938, and 200.0625 s becomes 200063. D's year 0 counts as no year.
  // Odd stays in the list although its class cannot be read.
  const PlatformSnapshot expected{
      .platform = MusicPlatform::appleMusic,
      .accountID = "local-music-" + kLibraryID,
      .accountName = "Music.app on this computer",
      .capturedAt = kReadAt,
      .tracks =
          {
              {.nativeID = kA,
               .title = "Alpha",
               .artist = "Ann",
               .album = "First",
               .albumArtist = "Ann",
               .durationMs = 215400,
               .year = 2001,
               .genre = "Pop",
               .inLibrary = true,
               .isFavorite = true},
              {.nativeID = kB,
               .title = "Beta",
               .album = "Mixed",
               .albumArtist = "Various",
               .durationMs = 180000,
               .inLibrary = true,
               .isFavorite = true},
              {.nativeID = kD, .title = "Delta", .artist = "Di", .inLibrary = true},
              {.nativeID = kVideo, .title = "Clip", .artist = "Vi", .inLibrary = true},
              {.nativeID = kE, .title = "Epsilon", .artist = "Eve", .durationMs = 99938, .isFavorite = true},
              {.nativeID = kC, .title = "Gamma", .artist = "Cy", .durationMs = 200063},
          },
      .playlists = {playlist(kRoad1, "Road", {kC, kVideo, kA, kC}), playlist(kRoad2, "Road", {kB}),
                    playlist(kOdd, "Odd", {kD})},
  };
  // No reader is passed, so this read goes through the script.
  EXPECT_EQ(connector(app.runnerPath()).fetchSnapshot(PlatformSettings{}, {}), expected);
  const std::vector<MusicAppSimulator::Run> runs = app.runs();
  // One run has to deliver tracks and playlists together. The size is asserted first because
  // runs[0] is used next.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, 0);
}

TEST_F(AppleMusicReadingTest, TheMediaLibraryReaderReadsSongsOnlyWithTheirNumbersAndDates) {
  const MusicAppSimulator app(folder_.path(), libraryFixture(false));
  // Here the songs keep the order of the library file, A to E, whether or not they are in the
  // library. The video is missing both from the tracks and from Road, which shrinks to {C, A, C}.
  // Track number, disc number and date added are filled in for A, unlike in the script's snapshot.
  const PlatformSnapshot expected{
      .platform = MusicPlatform::appleMusic,
      .accountID = "local-music-" + kLibraryID,
      .accountName = "Music.app on this computer",
      .capturedAt = kReadAt,
      .tracks =
          {
              {.nativeID = kA,
               .title = "Alpha",
               .artist = "Ann",
               .album = "First",
               .albumArtist = "Ann",
               .durationMs = 215400,
               .year = 2001,
               .genre = "Pop",
               .trackNumber = 3,
               .discNumber = 1,
               .inLibrary = true,
               .isFavorite = true,
               .dateAdded = parseISO8601("2024-05-01T10:00:00Z")},
              // Without an artist the album artist stands in.
              {.nativeID = kB,
               .title = "Beta",
               .artist = "Various",
               .album = "Mixed",
               .albumArtist = "Various",
               .durationMs = 180000,
               .inLibrary = true,
               .isFavorite = true},
              {.nativeID = kC, .title = "Gamma", .artist = "Cy", .durationMs = 200063},
              {.nativeID = kD, .title = "Delta", .artist = "Di", .inLibrary = true},
              {.nativeID = kE, .title = "Epsilon", .artist = "Eve", .durationMs = 99938, .isFavorite = true},
          },
      .playlists = {playlist(kRoad1, "Road", {kC, kA, kC}), playlist(kRoad2, "Road", {kB}),
                    playlist(kOdd, "Odd", {kD})},
  };
  EXPECT_EQ(connector(app.runnerPath(), std::make_shared<JsonFileMediaLibraryReader>(app.libraryPath()))
                .fetchSnapshot(PlatformSettings{}, {}),
            expected);
  // When the reader succeeds, the script must not be started as well.
  EXPECT_TRUE(app.runs().empty());
}

TEST_F(AppleMusicReadingTest, BothReadersGiveTheSameSnapshotOfASongsOnlyLibrary) {
  // The songs-only fixture removes the two differences that are intended, the video and B's
  // missing artist.
  const MusicAppSimulator app(folder_.path(), libraryFixture(true));
  PlatformSnapshot viaReader =
      connector(app.runnerPath(), std::make_shared<JsonFileMediaLibraryReader>(app.libraryPath()))
          .fetchSnapshot(PlatformSettings{}, {});
  PlatformSnapshot viaScript = connector(app.runnerPath()).fetchSnapshot(PlatformSettings{}, {});
  // Both reads are done by now, so a single run means that the first came from the reader and the
  // second from the script.
  ASSERT_EQ(app.runs().size(), 1u);
  // Only the reader knows track and disc numbers and dates added; the two list songs in their own orders.
  for (PlatformTrackSnapshot& track : viaReader.tracks) {
    // Cleared on the reader's side, since the script's tracks have no values to match them.
    track.trackNumber.reset();
    track.discNumber.reset();
    track.dateAdded.reset();
  }
  for (PlatformSnapshot* snapshot : {&viaReader, &viaScript}) {
    // The reader lists A, B, C, D, E and the script A, B, D, E, C. Ids are unique, so sorting by
    // them gives both the same order. Playlists are not sorted and must already agree.
    std::sort(snapshot->tracks.begin(), snapshot->tracks.end(),
              [](const PlatformTrackSnapshot& x, const PlatformTrackSnapshot& y) {
                return x.nativeID < y.nativeID;
              });
  }
  EXPECT_EQ(viaReader, viaScript);
  // Two empty snapshots would be equal too, so the sizes are checked: five songs, and the two
  // Roads plus Odd.
  EXPECT_EQ(viaScript.tracks.size(), 5u);
  EXPECT_EQ(viaScript.playlists.size(), 3u);
}

TEST_F(AppleMusicReadingTest, WithoutAMasterPlaylistEverySongIsInTheLibraryAndIdsArePadded) {
  // There is neither a library id nor a list of library songs. The ids "ab" and "f1" are short and
  // in lower case.
  const MusicAppSimulator app(
      folder_.path(),
      musicAppLibrary(std::nullopt, {musicAppSong("ab", "Short id"), musicAppSong(kC, "Gamma")}, {},
                      {musicAppPlaylist("f1", "Mix", {kC, "ab"})}));
  const PlatformSnapshot snapshot =
      connector(app.runnerPath(), std::make_shared<JsonFileMediaLibraryReader>(app.libraryPath()))
          .fetchSnapshot(PlatformSettings{}, {});
  EXPECT_EQ(snapshot.accountID, "local-music-0000000000000000");
  // Asserted rather than expected, because the lines below index both tracks.
  ASSERT_EQ(snapshot.tracks.size(), 2u);
  EXPECT_EQ(snapshot.tracks[0].nativeID, "00000000000000AB");
  EXPECT_TRUE(snapshot.tracks[0].inLibrary);
  EXPECT_TRUE(snapshot.tracks[1].inLibrary);
  // Ids inside a playlist are padded and put in upper case like those of the tracks, so "ab" still
  // points to the song listed as 00000000000000AB.
  EXPECT_EQ(snapshot.playlists, (std::vector{playlist("00000000000000F1", "Mix", {kC, "00000000000000AB"})}));
}

TEST_F(AppleMusicReadingTest, TheReadersFavouritesComeFromTheLovedListWhateverItsNameAndVideosAreInNoList) {
  // C is a favourite through a list named "Loved" that has the same distinguishedKind as the
  // favourites list in libraryFixture. D is one through a list known by its name alone, in
  // capitals. Purchased has another kind and must show up neither as favourites nor as a playlist.
  const MusicAppSimulator app(
      folder_.path(),
      musicAppLibrary(
          kLibraryID,
          {musicAppSong(kA, "Alpha"), musicAppSong(kB, "Beta", {{"favorited", true}}),
           musicAppSong(kC, "Gamma"), musicAppSong(kD, "Delta"),
           musicAppSong(kVideo, "Clip", {{"mediaKind", 32}})},
          {kA, kB, kC, kD, kVideo},
          {musicAppPlaylist("00000000000002A1", "Loved", {kC, kVideo}, {{"distinguishedKind", 52}}),
           musicAppPlaylist("00000000000002A2", "FAVOURITE SONGS", {kD}),
           musicAppPlaylist("00000000000002A3", "Purchased", {kA}, {{"distinguishedKind", 3}}),
           musicAppPlaylist("00000000000002A4", "Mix", {kVideo, kA, kVideo})}));
  const PlatformSnapshot snapshot =
      connector(app.runnerPath(), std::make_shared<JsonFileMediaLibraryReader>(app.libraryPath()))
          .fetchSnapshot(PlatformSettings{}, {});
  std::vector<std::string> ids;
  std::vector<std::string> favourites;
  for (const PlatformTrackSnapshot& track : snapshot.tracks) {
    ids.push_back(track.nativeID);
    if (track.isFavorite) favourites.push_back(track.nativeID);
  }
  // The clip is gone although the library and two playlists contain it.
  EXPECT_EQ(ids, (std::vector<std::string>{kA, kB, kC, kD}));
  // B's own mark does not count; the lists do.
  EXPECT_EQ(favourites, (std::vector<std::string>{kC, kD}));
  // Mix loses both places of the video and keeps A. The three special lists are not reported as
  // playlists.
  EXPECT_EQ(snapshot.playlists, (std::vector{playlist("00000000000002A4", "Mix", {kA})}));
}

TEST_F(AppleMusicReadingTest, WhenTheReaderFailsTheScriptReads) {
  const MusicAppSimulator app(folder_.path(), libraryFixture(true));
  // Points to a file that does not exist, while the simulator's own library stays readable for the
  // script.
  const auto unreadable = std::make_shared<JsonFileMediaLibraryReader>(folder_.path() / "missing.json");
  const PlatformSnapshot snapshot =
      connector(app.runnerPath(), unreadable).fetchSnapshot(PlatformSettings{}, {});
  // The id can only have come from the script's answer, since the reader had no file to take it
  // from.
  EXPECT_EQ(snapshot.accountID, "local-music-" + kLibraryID);
  EXPECT_EQ(app.runs().size(), 1u);
}

TEST_F(AppleMusicReadingTest, TheScriptsOutputIsReadTolerantly) {
  // The second field holds either the account id or the error text, so one comparison covers both
  // outcomes.
  struct Case {
    std::string output;
    std::string accountIDOrError;
  };
  // Output that is not a JSON object is an error. An object without libPID, or with one that is
  // not a string, still gives a snapshot under the name "local". Line breaks around the object do
  // no harm, and the script's "ABC" is used as it stands, without padding to 16 digits.
  const Case cases[] = {
      {"oops", "Could not parse Music.app library output."},
      {"[]", "Could not parse Music.app library output."},
      {"", "Could not parse Music.app library output."},
      {R"({"tracks":[]})", "local-music-local"},
      {R"({"libPID":7})", "local-music-local"},
      {"\n"
       R"({"libPID":"ABC"})"
       "\n",
       "local-music-ABC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const test::TemporaryFolder folder("mervane-apple-music");
    const ScriptRunnerStub runner(folder.path(), c.output);
    // Receives the account id on success or the message of the exception. An exception of another
    // type is not caught here and fails the test.
    std::string result;
    try {
      result = connector(runner.path()).fetchSnapshot(PlatformSettings{}, {}).accountID;
    } catch (const MervaneError& error) {
      result = error.message();
    }
    EXPECT_EQ(result, c.accountIDOrError);
  }
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
