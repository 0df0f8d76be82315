/*
 * Checks how over-long texts are cut, how a message quotes a name, how cut texts are counted, and
 * the sentence that reports the count. Texts are built with sizes around a limit and compared with
 * the prefix that should remain. The two counters gather what is cut on the thread between their
 * construction and destruction, so in their tests the order of declarations and the inner scopes
 * decide what is counted. Expected totals are numbers of texts, not of characters dropped.
 */
#include "core/model/text_bounds.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/model/app_state.h"
#include "core/model/json.h"
#include "core/model/platform_snapshot.h"
#include "core/model/unicode_text.h"
#include "tests/support/sample_records.h"

using namespace mervane;
using namespace mervane::test;

namespace MERVANE_TEST_FILE_ID {

// UTF-16 code units of well-formed UTF-8, as a text field counts them.
std::size_t utf16Length(const std::string& text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A byte of the form 10xxxxxx continues a sequence and adds nothing; a lead byte of 0xF0 or
    // more opens a four-byte sequence, whose code point takes a surrogate pair. So C3 A9 counts 1
    // and F0 9F 98 80 counts 2.
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    text += piece;
  return text;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";   // U+1F600, a surrogate pair in UTF-16
const std::string kEAcute = "\xC3\xA9";          // U+00E9
const std::string kCombiningAcute = "\xCC\x81";  // U+0301

TEST(TextBounds, CutsATextToTheEditorsLimitBetweenCodePoints) {
  constexpr std::size_t kMost = kMostTextCharacters;
  // The limit is odd: 16383 pairs fill 32766 units and leave one unused, since another pair would
  // end at 32768. Where a pair would end past the limit, the "b" behind it goes too, although one
  // unit is free, because what is kept is a prefix. The case with the mark shows that the cut
  // comes before composing: composed first, the last "e" and its mark would be one letter and fit.
  const struct {
    const char* name;
    std::string given;
    std::string kept;
  } cases[] = {
      {"ASCII at the limit", std::string(kMost, 'a'), std::string(kMost, 'a')},
      {"ASCII one past", std::string(kMost + 1, 'a'), std::string(kMost, 'a')},
      {"a mebibyte", std::string(std::size_t{1} << 20, 'a'), std::string(kMost, 'a')},
      {"two-byte letters", repeated(kEAcute, kMost + 1), repeated(kEAcute, kMost)},
      {"three-byte letters", repeated("\xE3\x81\x82", 40000), repeated("\xE3\x81\x82", kMost)},
      {"pairs only", repeated(kEmoji, 20000), repeated(kEmoji, kMost / 2)},
      {"pair that would end past the limit", std::string(kMost - 1, 'a') + kEmoji + "b",
       std::string(kMost - 1, 'a')},
      {"pair that ends at the limit", std::string(kMost - 2, 'a') + kEmoji,
       std::string(kMost - 2, 'a') + kEmoji},
      {"mark after the last letter kept", std::string(kMost, 'e') + kCombiningAcute + "x",
       std::string(kMost, 'e')},
  };
  for (const auto& c : cases) {
    std::string text = c.given;
    // The result must be true exactly when the text lost something, that is, when the two columns
    // differ.
    EXPECT_EQ(boundText(text), c.given != c.kept) << c.name;
    EXPECT_EQ(text, c.kept) << c.name;
    EXPECT_LE(utf16Length(text), kMost) << c.name;
    EXPECT_TRUE(isValidUTF8(text)) << c.name;
  }

  // An absent text stays absent instead of becoming an empty one, and does not count as cut.
  std::optional<std::string> absent;
  EXPECT_FALSE(boundText(absent));
  EXPECT_EQ(absent, std::nullopt);
  std::optional<std::string> present = std::string(kMost + 5, 'u');
  EXPECT_TRUE(boundText(present));
  EXPECT_EQ(present, std::string(kMost, 'u'));
}

// The limit counts grapheme clusters: of 150 thumbs-up with a skin tone, 100 stay, which is 200
// code points. Half a million marks on one letter would pass as a single character, so there code
// points are counted, and the letter with 99 marks stays. A name of exactly 100 letters gets no
// ellipsis, as nothing was dropped.
TEST(TextBounds, QuotesAtMostAHundredCharactersOfAName) {
  const std::string thumbsUp = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // one character of two code points
  const struct {
    const char* name;
    std::string given;
    std::string quoted;
  } cases[] = {
      {"short", "Road Trip", "\u201CRoad Trip\u201D"},
      {"empty", "", "\u201C\u201D"},
      {"a hundred", std::string(100, 'a'), "\u201C" + std::string(100, 'a') + "\u201D"},
      {"a hundred and one", std::string(101, 'a'), "\u201C" + std::string(100, 'a') + "\u2026\u201D"},
      {"a mebibyte", std::string(std::size_t{1} << 20, 'a'),
       "\u201C" + std::string(100, 'a') + "\u2026\u201D"},
      {"characters of two code points", repeated(thumbsUp, 150),
       "\u201C" + repeated(thumbsUp, 100) + "\u2026\u201D"},
      {"one letter under a mebibyte of marks", "e" + repeated(kCombiningAcute, 500000),
       "\u201C" + ("e" + repeated(kCombiningAcute, 99)) + "\u2026\u201D"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quotedName(c.given), c.quoted) << c.name;
  EXPECT_EQ(nameExcerpt(std::string(150, 'b')), std::string(100, 'b') + "\u2026");
}

TEST(TextBounds, ServiceSongsAreMadeWithTheirTextsCutAndATallyCountsEachSongOnce) {
  const std::string longText(std::size_t{1} << 20, 'x');
  const std::string kept(kMostTextCharacters, 'x');
  // Five of these texts are over the limit (uri, title, artist, album, genre), hence each 5
  // expected below; normalized cuts them and reports the number to the tallies alive on the
  // thread.
  const auto made = [&](std::string id) {
    return PlatformTrackSnapshot::normalized({.nativeID = std::move(id),
                                              .uri = longText,
                                              .title = longText,
                                              .artist = longText,
                                              .album = longText,
                                              .albumArtist = "Band",
                                              .genre = longText,
                                              .isrc = "gbaym0000001"});
  };

  // Stands outside the block so that it outlives the inner tally: "s1" must reach both, and "s2",
  // made after the block, this one.
  const ShortenedTextTally outer;
  {
    const ShortenedTextTally inner;
    const PlatformTrackSnapshot song = made("s1");
    EXPECT_EQ(song.title, kept);
    EXPECT_EQ(song.artist, kept);
    EXPECT_EQ(song.album, kept);
    EXPECT_EQ(song.genre, kept);
    EXPECT_EQ(song.uri, kept);
    EXPECT_EQ(song.albumArtist, "Band");
    EXPECT_EQ(song.isrc, "GBAYM0000001");
    // The same song met again in the read counts once.
    made("s1");
    EXPECT_EQ(inner.cutTextsOf("s1"), 5);
    EXPECT_EQ(inner.cutTextsOf("s2"), 0);
  }
  made("s2");
  EXPECT_EQ(outer.cutTextsOf("s1"), 5);
  EXPECT_EQ(outer.cutTextsOf("s2"), 5);

  // A whole read: the songs counted by the tally, the playlists and the account name as they are cut.
  PlatformSnapshot snapshot{
      .accountName = longText,
      .tracks = {made("s1"), PlatformTrackSnapshot{.nativeID = "s3", .title = "Short"}},
      .playlists = {PlatformPlaylistSnapshot{
                        .nativeID = "p1", .name = longText, .summary = longText, .artworkURL = longText},
                    PlatformPlaylistSnapshot{.nativeID = "p2", .name = "Mix"}}};
  // Four texts are cut here, the account name and three of "p1", and the tally supplies 5 for
  // "s1". Its 5 for "s2" stay out, as that song is not among the snapshot's tracks; the whole
  // tally would give 14.
  EXPECT_EQ(boundTexts(snapshot, outer), 4 + 5);
  EXPECT_EQ(snapshot.accountName, kept);
  EXPECT_EQ(snapshot.playlists[0].name, kept);
  EXPECT_EQ(snapshot.playlists[0].summary, kept);
  EXPECT_EQ(snapshot.playlists[0].artworkURL, kept);
  EXPECT_EQ(snapshot.playlists[1].name, "Mix");
  EXPECT_EQ(snapshot.tracks[1].title, "Short");
}

// The lengths in bytes of every string value in the JSON text, keys left out.
void collectStringLengths(const boost::json::value& value, std::vector<std::size_t>& lengths) {
  // Numbers, booleans and null match no branch and add nothing.
  if (value.is_string()) lengths.push_back(value.as_string().size());
  if (value.is_array()) {
    for (const boost::json::value& element : value.as_array())
      collectStringLengths(element, lengths);
  }
  if (value.is_object()) {
    for (const auto& member : value.as_object())
      collectStringLengths(member.value(), lengths);
  }
}

TEST(TextBounds, StoredRecordsReadWhileABoundLivesHaveEveryTextCutAndEachDifferentTextCountsOnce) {
  // Ends at 26 once the state is filled, and serves as the expected count, so a further field
  // filled through longText() raises the expectation with it. The number stands near the front of
  // the text, so the texts still differ after the cut.
  int made = 0;
  // A different text over the bound each time, in ASCII so that bytes count as the bound does.
  const auto longText = [&made] { return "text " + std::to_string(++made) + std::string(40000, 'x'); };
  // Made once and used in three fields: a longText() call for each would give three different
  // texts and leave the counting of repeats untested.
  const std::string title = longText();

  Track song{
      .id = "t1", .title = title, .artist = longText(), .album = longText(), .albumArtist = longText()};
  song.genre = longText();
  song.isrc = longText();
  // A synced song keeps its title with its reference and in the service's read: one text.
  song.platformRefs.emplace(MusicPlatform::spotify, PlatformTrackRef{.platform = MusicPlatform::spotify,
                                                                     .nativeID = "sp1",
                                                                     .uri = longText(),
                                                                     .title = title,
                                                                     .artist = longText(),
                                                                     .album = longText(),
                                                                     .isrc = longText()});
  const Playlist playlist{.id = "p1", .name = longText(), .summary = longText(), .artworkURL = longText()};
  const PlatformSnapshot read{
      .platform = MusicPlatform::spotify,
      .accountID = "account",
      .accountName = longText(),
      .tracks = {PlatformTrackSnapshot{.nativeID = "sp1",
                                       .uri = longText(),
                                       .title = title,
                                       .artist = longText(),
                                       .album = longText(),
                                       .albumArtist = longText(),
                                       .genre = longText(),
                                       .isrc = longText()}},
      .playlists = {PlatformPlaylistSnapshot{
          .nativeID = "sp-p1", .name = longText(), .summary = longText(), .artworkURL = longText()}}};
  AppState state;
  state.library = MusicLibrary{.tracks = {song}, .playlists = {playlist}};
  state.lastSnapshots = sharedSnapshots(snapshotsOf({read}));
  state.platformSettings.at(MusicPlatform::spotify).accountName = longText();
  state.smartPlaylists = {SmartPlaylist{
      .id = "s1", .name = longText(), .rules = {SmartPlaylistRule{.id = "r1", .textValue = longText()}}}};
  const std::string stored = JSON::encode(state, false);

  // Without a bound a record reads whole: a file being imported counts what it cuts itself.
  EXPECT_EQ(JSON::encode(JSON::decode<AppState>(stored), false), stored);

  // Must come after the round trip above: with a bound alive on the thread, that decoding would
  // cut the texts and no longer give back the stored ones.
  const StoredTextBound outer;
  AppState cut;
  {
    const StoredTextBound bound;
    cut = JSON::decode<AppState>(stored);
    // The title is decoded three times, but its hash enters the set once.
    EXPECT_EQ(bound.shortenedTexts(), made);
  }
  EXPECT_EQ(outer.shortenedTexts(), made);
  EXPECT_EQ(cut.library->tracks[0].title, title.substr(0, kMostTextCharacters));
  std::vector<std::size_t> lengths;
  collectStringLengths(boost::json::parse(JSON::encode(cut, false)), lengths);
  // The 26 different texts make 28 strings of exactly 32767 bytes. A field whose decoder skipped
  // the bound would keep over 40000 bytes, which lowers this count and breaks the check of the
  // maximum below.
  EXPECT_EQ(std::count(lengths.begin(), lengths.end(), kMostTextCharacters), made + 2)
      << "the title is kept in three places";
  EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), kMostTextCharacters);

  // Texts within the bound are read as they are, and nothing is counted.
  const StoredTextBound again;
  // Texts of exactly 32767 bytes pass, since only a greater size leads to a cut. The new bound
  // starts with an empty set, so the earlier 26 do not show in it.
  const std::string cutText = JSON::encode(cut, false);
  EXPECT_EQ(JSON::encode(JSON::decode<AppState>(cutText), false), cutText);
  EXPECT_EQ(again.shortenedTexts(), 0);
}

// The noun and both verbs change with the count.
TEST(TextBounds, TheNoteCountsTheTextsCut) {
  EXPECT_EQ(shortenedTextsNote(1), "1 text was longer than 32,767 characters and was shortened.");
  EXPECT_EQ(shortenedTextsNote(3), "3 texts were longer than 32,767 characters and were shortened.");
}

}  // namespace MERVANE_TEST_FILE_ID
