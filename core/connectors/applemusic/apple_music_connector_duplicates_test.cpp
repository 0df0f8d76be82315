/*
 * Runs AppleMusicConnector::removeDuplicates against a simulated Music.app and checks both the
 * report it returns and the library it leaves behind. A test describes a library as JSON and gives
 * it to a MusicAppSimulator, whose runner path is the one link between the connector and that
 * library. After the call, app.library() shows the changed songs and playlists, and app.runs()
 * shows whether a script was started at all. The last test swaps the simulator for a
 * ScriptRunnerStub with a fixed reply, to reach replies that cannot be used.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/music_app_simulator.h"
#include "tests/fakes/script_runner_stub.h"
#include "tests/support/music_app_library.h"
#include "tests/support/temporary_folder.h"

namespace mervane {

// GoogleTest finds this through argument-dependent lookup when a comparison fails, so it stands in
// mervane beside the report type and not in the inner test namespace.
inline void PrintTo(const AppleMusicDuplicateRemovalReport& report, std::ostream* out) {
  *out << "{removed " << report.removedCount << " [";
  for (const std::string& id : report.removedPersistentIDs)
    *out << id << " ";
  *out << "], favourites " << report.transferredFavorites << ", playlists " << report.updatedPlaylists
       << ", errors [";
  for (const std::string& line : report.errors)
    *out << "\"" << line << "\" ";
  *out << "]}";
}

namespace MERVANE_TEST_FILE_ID {

using test::isFavoritedIn;
using test::musicAppLibrary;
using test::musicAppPlaylist;
using test::musicAppSong;
using test::tracksOfPlaylist;

// The ids are 16 hex digits long, the form the connector accepts. Their last three digits differ,
// and songs() builds the titles from those.
const std::string kKeep1 = "0000000000000AA1";
const std::string kKeep2 = "0000000000000AA2";
const std::string kExtra1 = "0000000000000EE1";
const std::string kExtra2 = "0000000000000EE2";
const std::string kExtra3 = "0000000000000EE3";

// The id to remove comes first and the id to keep second. Both are strings, so swapped arguments
// would still compile and would ask for the wrong copy to be deleted.
AppleMusicDuplicateRemovalItem item(const std::string& remove, const std::string& keep,
                                    const std::string& title, bool transferFavorite = false) {
  return {.removePersistentID = remove,
          .keepPersistentID = keep,
          .transferFavorite = transferFavorite,
          .title = title};
}

// Titles come from the id from its 14th character on, so 0000000000000EE1 becomes "Song EE1". An
// id shorter than 13 characters would make substr throw.
boost::json::array songs(const std::vector<std::string>& ids) {
  boost::json::array out;
  for (const std::string& id : ids)
    out.push_back(musicAppSong(id, "Song " + id.substr(13)));
  return out;
}

class AppleMusicDuplicateRemovalTest : public ::testing::Test {
 protected:
  // Takes a path instead of a simulator so that the stub runner fits too. Each call gets its own
  // empty in-memory keychain, so connectors share no credentials.
  AppleMusicConnector connector(const std::string& runnerPath) const {
    return AppleMusicConnector(KeychainStore("com.mervane.test", std::make_shared<InMemoryKeychainBackend>()),
                               runnerPath);
  }

  // GoogleTest builds a new fixture object for each test, so tests do not see each other's files.
  // Tests that loop over cases make a further folder per case.
  test::TemporaryFolder folder_{"mervane-apple-music"};
};

TEST_F(AppleMusicDuplicateRemovalTest, WithoutAnAcceptableItemNothingRuns) {
  const MusicAppSimulator app(
      folder_.path(), musicAppLibrary("1111222233334444", songs({kKeep1, kExtra1}), {kKeep1, kExtra1}, {}));
  const AppleMusicConnector music = connector(app.runnerPath());
  EXPECT_EQ(music.removeDuplicates({}, {}), AppleMusicDuplicateRemovalReport{});
  // Each item breaks one rule: the same id on both sides, a ten-digit id, a G among the hex
  // digits, an empty id to keep, and 15 digits instead of 16.
  EXPECT_EQ(
      music.removeDuplicates({item(kKeep1, kKeep1, "same copy"), item("1440857781", kKeep1, "catalogue id"),
                              item(kExtra1, "00000000000000G1", "not hex"), item(kExtra1, "", "empty"),
                              item("0000000000000EE", kKeep1, "15 digits")},
                             {}),
      AppleMusicDuplicateRemovalReport{});
  // An empty report alone would also fit a script that ran and found nothing to do, so the run
  // list has to be checked as well.
  EXPECT_TRUE(app.runs().empty());
}

// Road and Trip are the two updated playlists. Both already holds the kept copy, so it just loses
// the extra and is not counted. The other six must not receive the kept copy: four are marked by a
// property, while "favourite songs" and "Music" are recognised by name alone.
TEST_F(AppleMusicDuplicateRemovalTest, TheKeptCopyTakesOverFavouriteAndRegularPlaylistsBeforeTheExtraGoes) {
  const MusicAppSimulator app(
      folder_.path(),
      musicAppLibrary(
          "1111222233334444",
          {musicAppSong(kKeep1, "Keep"), musicAppSong(kExtra1, "Extra", {{"favorited", true}}),
           musicAppSong(kKeep2, "Other")},
          {kKeep1, kExtra1, kKeep2},
          {musicAppPlaylist("00000000000003A1", "Road", {kExtra1, kKeep2}),
           musicAppPlaylist("00000000000003A2", "Trip", {kExtra1}),
           musicAppPlaylist("00000000000003A3", "Both", {kExtra1, kKeep1}),
           musicAppPlaylist("00000000000003A4", "Smart", {kExtra1}, {{"smart", true}}),
           musicAppPlaylist("00000000000003A5", "Genius", {kExtra1}, {{"genius", true}}),
           musicAppPlaylist("00000000000003A6", "Folder", {kExtra1}, {{"folder", true}}),
           musicAppPlaylist("00000000000003A7", "Favorite Songs", {kExtra1}, {{"distinguishedKind", 52}}),
           musicAppPlaylist("00000000000003A8", "favourite songs", {kExtra1}),
           musicAppPlaylist("00000000000003A9", "Music", {kExtra1})}));
  // The caller does not know the extra is a favourite; the app does.
  EXPECT_EQ(connector(app.runnerPath()).removeDuplicates({item(kExtra1, kKeep1, "Extra", false)}, {}),
            (AppleMusicDuplicateRemovalReport{.removedCount = 1,
                                              .removedPersistentIDs = {kExtra1},
                                              .transferredFavorites = 1,
                                              .updatedPlaylists = 2,
                                              .errors = {}}));
  const boost::json::object library = app.library();
  EXPECT_TRUE(isFavoritedIn(library, kKeep1));
  EXPECT_FALSE(test::songIn(library, kExtra1));
  // The kept copy is added at the end, not in the extra's old place: {EE1, AA2} becomes {AA2,
  // AA1}.
  EXPECT_EQ(tracksOfPlaylist(library, "Road"), (std::vector<std::string>{kKeep2, kKeep1}));
  EXPECT_EQ(tracksOfPlaylist(library, "Trip"), (std::vector<std::string>{kKeep1}));
  EXPECT_EQ(tracksOfPlaylist(library, "Both"), (std::vector<std::string>{kKeep1}));
  for (const char* special : {"Smart", "Genius", "Folder", "Favorite Songs", "favourite songs", "Music"}) {
    SCOPED_TRACE(special);
    // The extra leaves these lists because its song is deleted, and nothing takes its place.
    EXPECT_EQ(tracksOfPlaylist(library, special), std::vector<std::string>{});
  }
}

TEST_F(AppleMusicDuplicateRemovalTest, AFavouriteMovesOnlyToAKeptCopyThatIsNoFavouriteYet) {
  // The first three fields are the input, the last two the expected outcome. A transfer needs a
  // mark on the extra or the caller's flag, and a kept copy without a mark.
  struct Case {
    bool extraFavorited;
    bool transferFavorite;
    bool keepFavorited;
    std::int64_t transferred;
    bool keepFavoritedAfter;
  };
  // In the third case the caller's flag is enough although the app shows no mark on the extra. In
  // the fourth both ask for a transfer, but the kept copy is already a favourite, so the count
  // stays 0.
  const Case cases[] = {
      {false, false, false, 0, false}, {true, false, false, 1, true}, {false, true, false, 1, true},
      {true, true, true, 0, true},     {false, false, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.extraFavorited << c.transferFavorite << c.keepFavorited);
    // The previous case has already deleted the extra from its library, so each case starts from a
    // new folder and a new library.
    const test::TemporaryFolder folder("mervane-apple-music");
    const MusicAppSimulator app(
        folder.path(), musicAppLibrary("1111222233334444",
                                       {musicAppSong(kKeep1, "Keep", {{"favorited", c.keepFavorited}}),
                                        musicAppSong(kExtra1, "Extra", {{"favorited", c.extraFavorited}})},
                                       {kKeep1, kExtra1}, {}));
    const AppleMusicDuplicateRemovalReport report =
        connector(app.runnerPath())
            .removeDuplicates({item(kExtra1, kKeep1, "Extra", c.transferFavorite)}, {});
    EXPECT_EQ(report.transferredFavorites, c.transferred);
    // The extra is removed whether or not a favourite had to be moved.
    EXPECT_EQ(report.removedCount, 1);
    EXPECT_EQ(isFavoritedIn(app.library(), kKeep1), c.keepFavoritedAfter);
  }
}

TEST_F(AppleMusicDuplicateRemovalTest, AKeptCopyJoinsAPlaylistOnceForSeveralExtras) {
  const MusicAppSimulator app(
      folder_.path(),
      musicAppLibrary("1111222233334444", songs({kKeep2, kExtra2, kExtra3}), {kKeep2, kExtra2, kExtra3},
                      {musicAppPlaylist("00000000000004A1", "Mix", {kExtra2, kExtra3}),
                       musicAppPlaylist("00000000000004A2", "Held", {kExtra3, kKeep2})}));
  // The first item puts AA2 into Mix, so the second finds it there and adds nothing. Held had it
  // from the start. That leaves one updated playlist for two removals.
  EXPECT_EQ(connector(app.runnerPath())
                .removeDuplicates({item(kExtra2, kKeep2, "Two"), item(kExtra3, kKeep2, "Three")}, {}),
            (AppleMusicDuplicateRemovalReport{.removedCount = 2,
                                              .removedPersistentIDs = {kExtra2, kExtra3},
                                              .transferredFavorites = 0,
                                              .updatedPlaylists = 1,
                                              .errors = {}}));
  EXPECT_EQ(tracksOfPlaylist(app.library(), "Mix"), (std::vector<std::string>{kKeep2}));
  EXPECT_EQ(tracksOfPlaylist(app.library(), "Held"), (std::vector<std::string>{kKeep2}));
}

TEST_F(AppleMusicDuplicateRemovalTest, ItemsThatCannotBeDoneSafelyAreReportedAndTheRestGoOn) {
  boost::json::object library = musicAppLibrary(
      "1111222233334444", songs({kKeep1, kKeep2, kExtra1, kExtra2, kExtra3}),
      {kKeep1, kKeep2, kExtra1, kExtra2, kExtra3}, {musicAppPlaylist("00000000000005A1", "Road", {kExtra2})});
  // Makes the simulator refuse to delete EE2, so that item fails at its last step, after its
  // playlist work.
  library["failingDeletes"] = boost::json::array{kExtra2};
  const MusicAppSimulator app(folder_.path(), library);
  // Quotes, a line break and non-ASCII letters must survive the trip into the script and back,
  // since the title is compared again inside the error text.
  const std::string title = "He said \"hi\"\n– café";
  // The four items end differently: a missing kept copy gives an error, an extra that is already
  // gone is passed over without one, a refused delete gives an error, and the last is removed. The
  // one updated playlist is Road, changed for EE2 before its delete failed.
  EXPECT_EQ(connector(app.runnerPath())
                .removeDuplicates({item(kExtra1, "0000000000000FFF", title),
                                   item("0000000000000BBB", kKeep1, "Already gone"),
                                   item(kExtra2, kKeep2, "Two"), item(kExtra3, kKeep2, "Three")},
                                  {}),
            (AppleMusicDuplicateRemovalReport{
                .removedCount = 1,
                .removedPersistentIDs = {kExtra3},
                .transferredFavorites = 0,
                .updatedPlaylists = 1,
                .errors = {title + ": kept copy not found in Music.app library; skipped deletion for safety",
                           "Two: Can't delete track " + kExtra2 + "."},
            }));
  const boost::json::object after = app.library();
  // With no kept copy to fall back on, deleting EE1 would lose the song altogether, so it must
  // still be there.
  EXPECT_TRUE(test::songIn(after, kExtra1));
  EXPECT_TRUE(test::songIn(after, kExtra2));
  EXPECT_FALSE(test::songIn(after, kExtra3));
  // What the failed item did before its delete stays done.
  EXPECT_EQ(tracksOfPlaylist(after, "Road"), (std::vector<std::string>{kExtra2, kKeep2}));
}

TEST_F(AppleMusicDuplicateRemovalTest, ARequestOrReplyThatCannotBeReadIsAnError) {
  struct Case {
    std::string title;
    std::string reply;
    std::string message;
    int runs;
  };
  // "[]" is valid JSON but not an object, and "done" is not JSON. The byte 0xff never occurs in
  // UTF-8, so the third request fails while it is being built and the runner is not started.
  const Case cases[] = {
      {"Title", "[]", "Unexpected response from Music.app while removing duplicates.", 1},
      {"Title", "done", "Unexpected response from Music.app while removing duplicates.", 1},
      {"Bad \xff title", "{}", "Could not encode duplicate removal request.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const test::TemporaryFolder folder("mervane-apple-music");
    const ScriptRunnerStub runner(folder.path(), c.reply);
    // Stays empty when nothing is thrown, so a missing exception fails the comparison below.
    std::string message;
    try {
      connector(runner.path()).removeDuplicates({item(kExtra1, kKeep1, c.title)}, {});
    } catch (const MervaneError& error) {
      message = error.message();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(runner.runCount(), c.runs);
  }
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
