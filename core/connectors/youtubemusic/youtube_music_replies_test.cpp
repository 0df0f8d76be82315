/*
 * Checks the readers of the web client's replies against small JSON texts assembled by hand, with
 * no network or stored files. The helpers at the top paste strings together into rows, columns and
 * links; a test parses the finished text with Boost.JSON, hands it to one reader and compares the
 * outcome with an exact expectation. Most tests walk a table of cases, where an empty optional
 * means that the reader must give nothing. They share only constants and pure helpers, so they may
 * run in any order.
 */
#include "core/connectors/youtubemusic/youtube_music_replies.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <optional>
#include <string>
#include <vector>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

// Expected addresses repeat this origin as a literal, so changing it here also means changing the
// "uri" built in the song row test.
constexpr std::string_view kOrigin = "https://music.test";

std::string flex(const std::string& text) {
  return R"({"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":[{"text":")" + text + R"("}]}}})";
}
std::string fixed(const std::string& text) {
  return R"({"musicResponsiveListItemFixedColumnRenderer":{"text":{"runs":[{"text":")" + text + R"("}]}}})";
}
// A run linking to a catalogue page of `pageType`, as artist and album runs do.
std::string linked(const std::string& text, const std::string& pageType) {
  // The page type has to sit at exactly this depth under the run's browse endpoint, since that
  // path is what makes a run count as an album link.
  return R"({"text":")" + text +
         R"(","navigationEndpoint":{"browseEndpoint":{"browseId":"B1","browseEndpointContextSupportedConfigs":)"
         R"({"browseEndpointContextMusicConfig":{"pageType":")" +
         pageType + R"("}}}}})";
}
// A run without a navigation endpoint, so its text can serve as artist or length but never as
// album.
std::string plain(const std::string& text) {
  return R"({"text":")" + text + R"("})";
}
// Takes whole runs already joined by commas, which lets one column mix linked and plain runs;
// flex() can only make a single unlinked one.
std::string flexRuns(const std::string& runs) {
  return R"({"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":[)" + runs + "]}}}";
}
const std::string kAlbumPage = "MUSIC_PAGE_TYPE_ALBUM";
const std::string kArtistPage = "MUSIC_PAGE_TYPE_ARTIST";
// Gives a bare member without enclosing braces or a trailing comma, so the caller adds the comma
// before the next member.
std::string overlay(const std::string& videoID) {
  return R"("overlay":{"musicItemThumbnailOverlayRenderer":{"content":{"musicPlayButtonRenderer":{)"
         R"("playNavigationEndpoint":{"watchEndpoint":{"videoId":")" +
         videoID + R"("}}}}}})";
}
// Wraps the members under the key that the tree walkers look for. Tests of parseResponsiveItem
// leave this wrapper out, because that function takes the inner object itself.
std::string row(const std::string& members) {
  return R"({"musicResponsiveListItemRenderer":{)" + members + "}}";
}
std::string rowWithID(const std::string& videoID, const std::string& title) {
  return row(R"("playlistItemData":{"videoId":")" + videoID + R"("},"flexColumns":[)" + flex(title) + "]");
}

// Runs parseResponsiveItem over one row at a time and compares the whole snapshot, so a field
// filled by mistake fails as surely as a wrong one.
TEST(YouTubeMusicReplies, SongRowsGiveIdTitleArtistAlbumAndDuration) {
  struct Expected {
    // An empty artist or album and a length of 0 stand for a part the row doesn't give; they don't
    // make the row unreadable.
    std::string id;
    std::string title;
    std::string artist;
    std::string album;
    std::int64_t durationMs;
  };
  struct Case {
    std::string name;
    std::string members;
    std::optional<Expected> expected;
  };
  // Ends in a comma, so another member must follow it in each case.
  const std::string id = R"("playlistItemData":{"videoId":"v1"},)";
  const std::string bullet = plain(" \\u2022 ");
  const std::string artist = flexRuns(linked("Artist", kArtistPage));
  // Lengths are in milliseconds: "1:23" is 83 seconds, hence 83000, and "3:45" is 225 seconds,
  // hence 225000. With fixed columns "4:01", "n/a" and "1:00:00" the last readable one wins,
  // giving 3600000. An empty "videoId" gives nothing even beside a usable play button, whereas the
  // number 7 counts as missing and lets the button's "v2" through.
  const Case cases[] = {
      {"a playlist's columns: artist, album, fixed length",
       id + R"("flexColumns":[)" + flex("Song") + "," + artist + "," + flexRuns(linked("Album", kAlbumPage)) +
           R"(],"fixedColumns":[)" + fixed("1:23") + "]",
       Expected{"v1", "Song", "Artist", "Album", 83000}},
      {"a plays column before the album",
       id + R"("flexColumns":[)" + flex("Song") + "," + artist + "," + flex("1.2M plays") + "," +
           flexRuns(linked("Album", kAlbumPage)) + R"(],"fixedColumns":[)" + fixed("1:23") + "]",
       Expected{"v1", "Song", "Artist", "Album", 83000}},
      {"a plays column and no album",
       id + R"("flexColumns":[)" + flex("Song") + "," + artist + "," + flex("1.2M plays") + "]",
       Expected{"v1", "Song", "Artist", "", 0}},
      {"a search's column: linked artist and album, then the length",
       id + R"("flexColumns":[)" + flex("Song") + "," +
           flexRuns(linked("Artist", kArtistPage) + "," + bullet + "," + linked("Album", kAlbumPage) + "," +
                    bullet + "," + plain("3:45")) +
           "]",
       Expected{"v1", "Song", "Artist", "Album", 225000}},
      {"an unlinked segment is no album",
       id + R"("flexColumns":[)" + flex("Song") + "," + flex("Artist \\u2022 Single \\u2022 3:45") + "]",
       Expected{"v1", "Song", "Artist", "", 225000}},
      {"a link to another kind of page is no album",
       id + R"("flexColumns":[)" + flex("Song") + "," + artist + "," +
           flexRuns(linked("Someone", "MUSIC_PAGE_TYPE_USER_CHANNEL")) + "]",
       Expected{"v1", "Song", "Artist", "", 0}},
      {"an album link in the title column is not read",
       id + R"("flexColumns":[)" + flexRuns(linked("Song", kAlbumPage)) + "]",
       Expected{"v1", "Song", "", "", 0}},
      {"the first album link wins, trimmed",
       id + R"("flexColumns":[)" + flex("Song") + "," + artist + "," +
           flexRuns(linked(" First\\t", kAlbumPage) + "," + linked("Second", kAlbumPage)) + "]",
       Expected{"v1", "Song", "Artist", "First", 0}},
      {"artist and length",
       id + R"("flexColumns":[)" + flex("Song") + "," + flex("Artist \\u2022 3:45") + "]",
       Expected{"v1", "Song", "Artist", "", 225000}},
      {"a length in a later flex column",
       id + R"("flexColumns":[)" + flex("Song") + "," + artist + "," + flex("2:10") + "]",
       Expected{"v1", "Song", "Artist", "", 130000}},
      {"a fixed column wins over a flex column",
       id + R"("flexColumns":[)" + flex("Song") + "," + flex("Artist \\u2022 3:45") +
           R"(],"fixedColumns":[)" + fixed("4:01") + "]",
       Expected{"v1", "Song", "Artist", "", 241000}},
      {"a fixed column without a length leaves the flex one",
       id + R"("flexColumns":[)" + flex("Song") + "," + flex("Artist \\u2022 3:45") +
           R"(],"fixedColumns":[)" + fixed("n/a") + "]",
       Expected{"v1", "Song", "Artist", "", 225000}},
      {"later fixed column wins",
       id + R"("flexColumns":[)" + flex("Song") + R"(],"fixedColumns":[)" + fixed("4:01") + "," +
           fixed("n/a") + "," + fixed("1:00:00") + "]",
       Expected{"v1", "Song", "", "", 3600000}},
      {"only a title", id + R"("flexColumns":[)" + flex("Song") + "]", Expected{"v1", "Song", "", "", 0}},
      {"no separator", id + R"("flexColumns":[)" + flex("Song") + "," + flex("Artist - Album") + "]",
       Expected{"v1", "Song", "Artist - Album", "", 0}},
      {"segments trimmed of blanks and tabs, runs joined",
       id +
           R"("flexColumns":[{"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":[{"text":" So"},{"x":1},{"text":"ng "}]}}},)" +
           flex("\\tArtist  \\u2022  Album\\t") + "]",
       Expected{"v1", " Song ", "Artist", "", 0}},
      {"id only under the play button", overlay("v2") + R"(,"flexColumns":[)" + flex("Song") + "]",
       Expected{"v2", "Song", "", "", 0}},
      {"id of another kind counts as absent",
       R"("playlistItemData":{"videoId":7},)" + overlay("v2") + R"(,"flexColumns":[)" + flex("Song") + "]",
       Expected{"v2", "Song", "", "", 0}},
      {"empty id is not replaced",
       R"("playlistItemData":{"videoId":""},)" + overlay("v2") + R"(,"flexColumns":[)" + flex("Song") + "]",
       std::nullopt},
      {"no id", R"("flexColumns":[)" + flex("Song") + "]", std::nullopt},
      {"column without runs closes up",
       id + R"("flexColumns":[{"musicResponsiveListItemFlexColumnRenderer":{"text":{}}},"text",)" +
           flex("Song") + "," + flex("Artist") + "]",
       Expected{"v1", "Song", "Artist", "", 0}},
      {"empty runs as first text",
       id + R"("flexColumns":[{"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":[]}}},)" +
           flex("Song") + "]",
       std::nullopt},
      {"no text columns", id + R"("flexColumns":{})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases hold only members, so the braces are added here. The parsed value is kept in a
    // variable because the row passed on is a reference into it.
    const boost::json::value value = boost::json::parse("{" + c.members + "}");
    const std::optional<PlatformTrackSnapshot> song =
        parseResponsiveItem(value.get_object(), kOrigin, true, false);
    // A mismatch ends the whole test here, leaving later cases unrun. Past this line both
    // optionals are filled or both are empty, which is what allows c.expected to be dereferenced
    // below.
    ASSERT_EQ(song.has_value(), c.expected.has_value());
    if (!song) continue;
    PlatformTrackSnapshot expected{.nativeID = c.expected->id,
                                   .uri = "https://music.test/watch?v=" + c.expected->id,
                                   .title = c.expected->title,
                                   .artist = c.expected->artist,
                                   .album = c.expected->album,
                                   .durationMs = c.expected->durationMs};
    // Mirrors the true passed for inLibrary. The favourite flag was passed as false and is left at
    // its default, so the comparison also relies on that default being false.
    expected.inLibrary = true;
    EXPECT_EQ(*song, expected);
  }
}

// Dropped fields don't spoil the rest: "1:x:2:y" leaves 1 and 2, read as 1 minute 2 seconds, or
// 62000. In "3: 45" the inner blank makes the second field no number, and the single 3 remaining
// is too few. The long row of nines fits 64 bits as minutes, but not once multiplied by 60000 into
// milliseconds, so it gives nothing.
TEST(YouTubeMusicReplies, ColonDurations) {
  const struct {
    const char* text;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"3:45", 225000},
      {" 1:02:03 ", 3723000},
      {"\t2:05\t", 125000},
      {"45", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"3: 45", std::nullopt},
      {"a:3:45", 225000},
      {"3::45", 225000},
      {"+1:05", 65000},
      {"", std::nullopt},
      {"::", std::nullopt},
      {"1:x:2:y", 62000},
      {"99999999999999999:00", std::nullopt},
      {"3:45 ", 225000},
  };
  // The quotes in the failure message make leading and trailing blanks visible.
  for (const auto& c : cases)
    EXPECT_EQ(parseColonDuration(c.text), c.expected) << '"' << c.text << '"';
}

// Covers two orders. Inside one object "nextContinuationData" goes before "continuationCommand",
// unless its text is empty, as in the first case, which yields "K". Between objects the outer one
// is tested before its members, so "outer" beats "inner" although it is written later. "B" beats
// "A" because members are taken as written, not sorted by key.
TEST(YouTubeMusicReplies, ContinuationTokenIsTheFirstNonEmptyOneInReplyOrder) {
  const struct {
    const char* reply;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"nextContinuationData":{"continuation":""},"continuationCommand":{"token":"K"}})", "K"},
      {R"({"nextContinuationData":{"continuation":"N"},"continuationCommand":{"token":"K"}})", "N"},
      {R"({"b":{"continuationCommand":{"token":"B"}},"a":{"nextContinuationData":{"continuation":"A"}}})",
       "B"},
      {R"({"x":{"continuationCommand":{"token":"inner"}},"nextContinuationData":{"continuation":"outer"}})",
       "outer"},
      {R"([{"y":1},[{"continuations":[{"nextContinuationData":{"continuation":"deep"}}]}]])", "deep"},
      {R"({"continuationCommand":{"token":5},"nextContinuationData":"T"})", std::nullopt},
      {R"({"contents":[]})", std::nullopt},
      {R"("token")", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(extractNextContinuationToken(boost::json::parse(c.reply)), c.expected) << c.reply;
}

TEST(YouTubeMusicReplies, RowsAreFoundAnywhereInReplyOrderAndDeduplicatedOnRequest) {
  // The member "b" is written before "a" to show that rows come in reply order. The v3 row hangs
  // inside the menu of the v2 row, so it is found only if the walk goes on into objects it has
  // matched.
  const std::string reply = R"({"b":[)" + rowWithID("v1", "One") + "," +
                            row(R"("flexColumns":[)" + flex("No id") + "]") +
                            R"(],"a":{"itemSectionRenderer":{"contents":[)" +
                            row(R"("playlistItemData":{"videoId":"v2"},"flexColumns":[)" + flex("Two") +
                                R"(],"menu":)" + rowWithID("v3", "Three") + "") +
                            "," + rowWithID("v1", "One again") + "]}}}";
  const boost::json::value value = boost::json::parse(reply);
  // Joins id and title, so that the two rows sharing the id v1 can be told apart.
  const auto ids = [](const std::vector<PlatformTrackSnapshot>& rows) {
    std::vector<std::string> result;
    for (const PlatformTrackSnapshot& song : rows)
      result.push_back(song.nativeID + "/" + song.title);
    return result;
  };
  // The row without a video id is skipped without stopping the walk, and the repeated v1 stays
  // because deduplication is off.
  EXPECT_EQ(ids(extractMusicResponsiveItems(value, kOrigin, false, false, false)),
            (std::vector<std::string>{"v1/One", "v2/Two", "v3/Three", "v1/One again"}));
  // The first v1 row is the one kept, so its title is "One" and not "One again".
  const std::vector<PlatformTrackSnapshot> deduplicated =
      extractMusicResponsiveItems(value, kOrigin, true, true, true);
  EXPECT_EQ(ids(deduplicated), (std::vector<std::string>{"v1/One", "v2/Two", "v3/Three"}));
  // Both flags were passed as true and must reach each row, the nested one included.
  for (const PlatformTrackSnapshot& song : deduplicated) {
    EXPECT_TRUE(song.inLibrary);
    EXPECT_TRUE(song.isFavorite);
  }
}

TEST(YouTubeMusicReplies, PlaylistTilesSkipTheServiceListsAndAlbumsAndKnowWhatIsOwned) {
  // The extra text lands after the navigation endpoint inside the renderer, so a non-empty one
  // must begin with its own comma.
  const auto tile = [](const std::string& browseID, const std::string& title, const std::string& extra = "") {
    return R"({"musicTwoRowItemRenderer":{"title":{"runs":[{"text":")" + title +
           R"("}]},"navigationEndpoint":{"browseEndpoint":{"browseId":")" + browseID + "\"}}" + extra + "}}";
  };
  const std::string edit = R"(,"menu":{"menuRenderer":{"items":[{"x":{"playlistEditEndpoint":{}}}]}})";
  // The endpoint's value is null and sits below nested arrays: the key alone makes the playlist
  // owned, whatever it holds.
  const std::string remove = R"(,"menu":[[{"confirm":{"deletePlaylistEndpoint":null}}]])";
  // Ids that lack the "VL" prefix, such as the album's, drop out, as do the two service lists even
  // though they carry an edit action. "Followed" names the endpoint only as a text value, which
  // doesn't count. The tile whose second run has a text is dropped too, since only the first run
  // may supply the title.
  const std::string reply =
      "[" + tile("VLLM", "Liked Music", edit) + "," + tile("VLSE", "Episodes", edit) + "," +
      tile("MPREb_1", "Album", edit) + "," + tile("VLPLx", "Mine", edit) + "," +
      tile("VLPLx", "Mine again", edit) + "," +
      tile("VLPLy", "Followed", R"(,"menu":{"save":"playlistEditEndpoint"})") + "," +
      tile("VLPLz", "Deletable", remove) + "," + tile("PLw", "No prefix") + "," +
      R"({"musicTwoRowItemRenderer":{"title":{"runs":[{"x":"no text"},{"text":"Second"}]},)"
      R"("navigationEndpoint":{"browseEndpoint":{"browseId":"VLPLv"}}}},)"
      R"({"musicTwoRowItemRenderer":{"title":{"runs":[]},"navigationEndpoint":{"browseEndpoint":{"browseId":"VLPLu"}}}},)"
      R"({"musicTwoRowItemRenderer":{"title":{"runs":[{"text":"No id"}]}}},)" +
      tile("VLVLPLt", "Doubled prefix") + "]";
  // The second VLPLx tile is a repeat, so the title "Mine" stays. From "VLVLPLt" only one leading
  // "VL" is removed, leaving "VLPLt".
  const std::vector<YouTubeMusicPlaylistTile> expected = {
      {"PLx", "Mine", true},
      {"PLy", "Followed", false},
      {"PLz", "Deletable", true},
      {"VLPLt", "Doubled prefix", false},
  };
  EXPECT_EQ(extractTwoRowPlaylists(boost::json::parse(reply)), expected);
}

// Either key is enough, with an object, a null or a number as its value. The same words as text
// values, or a key with its words in another order, don't count.
TEST(YouTubeMusicReplies, EditActionsAreFoundAsKeysAtAnyDepth) {
  const struct {
    const char* value;
    bool expected;
  } cases[] = {
      {R"({"playlistEditEndpoint":{}})", true},
      {R"({"a":[{"b":{"deletePlaylistEndpoint":null}}]})", true},
      {R"([[{"c":{"playlistEditEndpoint":1}}]])", true},
      {R"({"a":"deletePlaylistEndpoint","b":["playlistEditEndpoint"]})", false},
      {R"({"editPlaylistEndpoint":{}})", false},
      {"[]", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(containsDeletePlaylistAction(boost::json::parse(c.value)), c.expected) << c.value;
}

TEST(YouTubeMusicReplies, PlaylistPagesAreReadFromTheSongShelfAlone) {
  // A token of the section list around the shelf. No case expects "SECTION", so a reader that took
  // its token from outside the shelf would fail.
  const std::string next = R"("continuations":[{"nextContinuationData":{"continuation":"SECTION"}}])";
  struct Case {
    std::string name;
    PlaylistPageKind kind;
    std::string reply;
    std::vector<std::string> rows;
    std::optional<std::string> token;
  };
  // The header row h1 is readable and stands before the shelf, so reading a first page whole would
  // wrongly add it. When the shelf has no token the result is none, with no falling back to the
  // section's. The last two cases both lack a song shelf, and only the page kind decides between
  // reading everything and returning nothing.
  const Case cases[] = {
      {"first page: the section list's token comes first in the reply",
       PlaylistPageKind::first,
       R"({"header":)" + rowWithID("h1", "Header row") + R"(,"sectionListRenderer":{)" + next +
           R"(,"contents":[{"musicPlaylistShelfRenderer":{"contents":[)" + rowWithID("v1", "One") + "," +
           rowWithID("v1", "One again") +
           R"(],"continuations":[{"nextContinuationData":{"continuation":"SHELF"}}]}}]}})",
       {"v1", "v1"},
       "SHELF"},
      {"last page of the shelf, the section list still continuing",
       PlaylistPageKind::first,
       R"({"sectionListRenderer":{)" + next + R"(,"contents":[{"musicPlaylistShelfRenderer":{"contents":[)" +
           rowWithID("v2", "Two") + "]}}]}}",
       {"v2"},
       std::nullopt},
      {"a continuation of the shelf, its token in an item at the end",
       PlaylistPageKind::continuation,
       R"({"continuationContents":{"musicPlaylistShelfContinuation":{"contents":[)" +
           rowWithID("v3", "Three") +
           R"(,{"continuationItemRenderer":{"continuationEndpoint":{"continuationCommand":{"token":"NEXT"}}}}]}}})",
       {"v3"},
       "NEXT"},
      {"a later page without a shelf is read whole",
       PlaylistPageKind::continuation,
       R"({"onResponseReceivedActions":[{"appendContinuationItemsAction":{"continuationItems":[)" +
           rowWithID("v4", "Four") +
           R"(,{"continuationItemRenderer":{"continuationEndpoint":{"continuationCommand":{"token":"MORE"}}}}]}}]})",
       {"v4"},
       "MORE"},
      {"a first page without a shelf is an empty playlist, whatever the section list holds",
       PlaylistPageKind::first,
       R"({"header":)" + rowWithID("h1", "Header row") + R"(,"sectionListRenderer":{)" + next +
           R"(,"contents":[{"musicShelfRenderer":{"contents":[)" + rowWithID("v5", "Suggested") + "]}}]}}",
       {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const boost::json::value reply = boost::json::parse(c.reply);
    const YouTubeMusicPlaylistPage page = readPlaylistPage(reply.get_object(), kOrigin, c.kind);
    std::vector<std::string> ids;
    // Rows of a playlist page carry neither flag, since being in a playlist says nothing about the
    // library or favourites.
    for (const PlatformTrackSnapshot& song : page.rows) {
      ids.push_back(song.nativeID);
      EXPECT_FALSE(song.inLibrary);
      EXPECT_FALSE(song.isFavorite);
    }
    EXPECT_EQ(ids, c.rows);
    EXPECT_EQ(page.nextToken, c.token);
  }
}

// Decoding is a single pass: "&amp;amp;" becomes "&amp;" and isn't decoded again. Refused numbers
// stay as written: 0, the surrogate D800 and 1114112, which is one past the highest code point,
// 10FFFF in hexadecimal. In "&&amp;&&#38;;&amp" the lone ampersands stay, both references become
// "&", and the unfinished one at the end is kept, giving "&&&&;&amp".
TEST(YouTubeMusicReplies, HTMLCharacterReferencesAreDecoded) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Simon &amp; Garfunkel", "Simon & Garfunkel"},
      {"Don&#39;t Stop &quot;Now&quot;", "Don't Stop \"Now\""},
      {"&lt;3 &gt; &apos;", "<3 > '"},
      {"Caf&#233; &#xE9;&#X1F3B5;", "Caf\u00E9 \u00E9\U0001F3B5"},
      {"&amp;amp;", "&amp;"},
      {"Rock & Roll; &unknown; &#; &#x; &#0; &#xD800; &#1114112; &#12a; &",
       "Rock & Roll; &unknown; &#; &#x; &#0; &#xD800; &#1114112; &#12a; &"},
      // Eight digits at most; a reference runs to the first ";".
      {"&#x0010FFFF;&#00000065;&#x000000041;&#000000065;",
       "\U0010FFFF"
       "A&#x000000041;&#000000065;"},
      {"&&amp;&&#38;;&amp", "&&&&;&amp"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodeHTMLReferences(c.text), c.expected) << c.text;
}

}  // namespace MERVANE_TEST_FILE_ID
