/*
 * Feeds literal replies to the three parsers and compares whole results, so a change to any
 * default or skipping rule shows up as a mismatch. The refusal tests go through errorOf, which
 * turns a thrown MervaneError into its message. The tolerant-reading tests mix valid members with
 * ones of the wrong kind in a single reply, to show that a bad member does not spoil its
 * neighbours.
 */
#include "core/connectors/applemusic/music_app_replies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/mervane_error.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// A fixed time, so that the stamps on the snapshot and its playlists can be compared exactly.
const Date kReadAt{std::chrono::seconds{1'700'000'000}};

// A call that does not throw gives "no error", which differs from the expected messages and so
// fails the comparison. Exceptions of other types are not caught here and fail the test by
// themselves.
std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const MervaneError& error) {
    return error.message();
  }
  return "no error";
}

TEST(MusicAppReplies, IntegersAreDigitsWithAtMostOneLeadingSign) {
  // Covers both ends of the 64-bit range and one step past the top. "007" shows that leading zeros
  // do not switch to octal, and "4.0" is refused here although a JSON number such as 180000.0 is
  // accepted as whole.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"4 2", std::nullopt},
      {"4.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      // A minus sign and an Arabic-Indic digit are no ASCII sign or digit.
      {"−5", std::nullopt},
      {"٤", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseMusicAppInteger(text), expected);
  }
}

TEST(MusicAppReplies, LibraryOutputThatIsNoJSONObjectIsRefused) {
  // Two kinds of refusal share one message: text that is not complete JSON, such as "oops" or the
  // cut-off object, and valid JSON whose root is not an object, such as [] or null.
  for (const std::string output : {"oops", "", "[]", "\"text\"", "42", "{\"libPID\":", "null"}) {
    SCOPED_TRACE(output);
    EXPECT_EQ(errorOf([&] { parseMusicAppLibraryOutput(output, kReadAt); }),
              "Could not parse Music.app library output.");
  }
}

TEST(MusicAppReplies, LibraryOutputIsReadTolerantly) {
  const std::string output = R"({
    "libPID": "ABCDEF0123456789",
    "tracks": [
      {"nativeID": "0000000000000001", "title": "Cafe\u0301", "artist": "A", "album": "B", "albumArtist": "C",
       "genre": "G", "durationMs": 215400, "year": 2001, "inLibrary": false, "isFavorite": true},
      {"nativeID": "0000000000000002"},
      {"nativeID": "0000000000000003", "title": 5, "durationMs": 1.5, "year": "2001", "inLibrary": "yes",
       "isFavorite": 1},
      {"nativeID": "0000000000000004", "durationMs": 180000.0, "year": null},
      {"nativeID": "0000000000000001", "title": "Second copy"},
      {"nativeID": 5, "title": "No text id"},
      {"title": "No id"}
    ],
    "playlists": [
      {"nativeID": "00000000000000P1", "name": "Road", "trackNativeIDs": ["0000000000000001", "0000000000000009"]},
      {"nativeID": "00000000000000P1", "name": "Road"},
      {"nativeID": "00000000000000P2", "name": "Mixed", "trackNativeIDs": ["0000000000000001", 2]},
      {"nativeID": "00000000000000P3"},
      {"name": "No id"}
    ]
  })";
  // Track 3 has its id and nothing else of use: the title 5, the duration 1.5, the text year,
  // "yes" and 1 all fall back to defaults. "Second copy" is dropped because its id was already
  // taken, whereas both P1 playlists stay. "Road" keeps an id that no track has, and "Mixed" loses
  // its whole list to the number 2.
  const PlatformSnapshot expected{
      .platform = MusicPlatform::appleMusic,
      .accountID = "local-music-ABCDEF0123456789",
      .accountName = "Music.app on this computer",
      .capturedAt = kReadAt,
      .tracks =
          {
              {.nativeID = "0000000000000001",
               .title = "Caf\u00e9",
               .artist = "A",
               .album = "B",
               .albumArtist = "C",
               .durationMs = 215400,
               .year = 2001,
               .genre = "G",
               .inLibrary = false,
               .isFavorite = true},
              {.nativeID = "0000000000000002", .inLibrary = true},
              {.nativeID = "0000000000000003", .inLibrary = true},
              {.nativeID = "0000000000000004", .durationMs = 180000, .inLibrary = true},
          },
      .playlists =
          {
              {.nativeID = "00000000000000P1",
               .name = "Road",
               .trackNativeIDs = {"0000000000000001", "0000000000000009"},
               .updatedAt = kReadAt},
              {.nativeID = "00000000000000P1", .name = "Road", .updatedAt = kReadAt},
              {.nativeID = "00000000000000P2", .name = "Mixed", .updatedAt = kReadAt},
          },
  };
  EXPECT_EQ(parseMusicAppLibraryOutput(output, kReadAt), expected);
}

TEST(MusicAppReplies, ALibraryListThatIsNotAllObjectsCountsAsEmpty) {
  // Three wrong shapes at once: a numeric "libPID" gives "local", a single string among the tracks
  // discards the valid track beside it, and a lone playlist object is not taken as a list of one.
  const PlatformSnapshot snapshot = parseMusicAppLibraryOutput(
      R"({"libPID": 12, "tracks": [{"nativeID": "0000000000000001"}, "0000000000000002"],
          "playlists": {"nativeID": "00000000000000P1", "name": "Road"}})",
      kReadAt);
  EXPECT_EQ(snapshot.accountID, "local-music-local");
  EXPECT_TRUE(snapshot.tracks.empty());
  EXPECT_TRUE(snapshot.playlists.empty());
}

TEST(MusicAppReplies, DuplicateRemovalRepliesAreReadTolerantly) {
  struct Case {
    std::string reply;
    AppleMusicDuplicateRemovalReport report;
  };
  // The third reply is an object whose members are all of the wrong kind, so it equals the default
  // report, just as {} does. Its list ["A", 2] comes back empty rather than holding "A".
  const std::vector<Case> cases = {
      {R"({"removedCount": 2, "removedPersistentIDs": ["A", "B"], "transferredFavorites": 1,
           "updatedPlaylists": 3, "errors": ["x: failed"]})",
       {.removedCount = 2,
        .removedPersistentIDs = {"A", "B"},
        .transferredFavorites = 1,
        .updatedPlaylists = 3,
        .errors = {"x: failed"}}},
      {R"({"removedCount": 1})", {.removedCount = 1}},
      {R"({"removedCount": "2", "transferredFavorites": 1.5, "updatedPlaylists": true,
           "removedPersistentIDs": ["A", 2], "errors": "x"})",
       {}},
      {"{}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(parseMusicAppDuplicateRemovalReply(c.reply), c.report);
  }
  // The last reply is cut off after a readable count. It must be refused as a whole, since
  // returning the count would pass off a broken reply as a finished report.
  for (const std::string reply : {"[]", "", "done", "{\"removedCount\": 1"}) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(errorOf([&] { parseMusicAppDuplicateRemovalReply(reply); }),
              "Unexpected response from Music.app while removing duplicates.");
  }
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
