/*
 * Checks the texts and the overlay rule of TrackRow on plain values, with no model, view or
 * playback. Three of the tests walk a table of cases and build a new row for each.
 */
#include "app/views/library/track_row.h"

#include <gtest/gtest.h>

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// Blank counts as missing: a title of a space and a newline falls back like an empty one, and so
// does a length of zero or less. Minutes do not roll over into hours, so 3600000 ms reads "60:00".
TEST(TrackRow, TitleArtistAndLengthFallBackWhenMissing) {
  const struct {
    Track track;
    const char* title;
    const char* artist;
    const char* length;
  } cases[] = {
      {Track{.title = "", .artist = "", .durationMs = 0}, "Untitled Track", "Unknown Artist", "--:--"},
      {Track{.title = " \n", .artist = "\t ", .durationMs = -5}, "Untitled Track", "Unknown Artist", "--:--"},
      {Track{.title = " Song ", .artist = " Ann ", .durationMs = 61000}, "Song", "Ann", "1:01"},
      {Track{.title = "Long", .artist = "Bo", .durationMs = 3600000}, "Long", "Bo", "60:00"},
  };
  for (const auto& c : cases) {
    // The album is left out so that the second line is the artist alone.
    const TrackRow row{.track = c.track, .showAlbum = false};
    EXPECT_EQ(row.title(), QString::fromUtf8(c.title));
    EXPECT_EQ(row.secondLine(), QString::fromUtf8(c.artist));
    EXPECT_EQ(row.length(), QString::fromUtf8(c.length));
  }
}

// Unlike title and artist, an album of two spaces is not blank: the line keeps the separator's own
// space and those two after the dot.
TEST(TrackRow, SecondLineAddsTheAlbumOnlyWhenShownAndNotEmpty) {
  const struct {
    const char* album;
    bool showAlbum;
    const char* line;
  } cases[] = {
      {"Blue", true, "Ann \u00B7 Blue"},
      {"Blue", false, "Ann"},
      {"", true, "Ann"},
      {"  ", true, "Ann \u00B7   "},
  };
  for (const auto& c : cases) {
    const TrackRow row{.track = Track{.artist = "Ann", .album = c.album}, .showAlbum = c.showAlbum};
    EXPECT_EQ(row.secondLine(), QString::fromUtf8(c.line)) << c.album << c.showAlbum;
  }
}

// The blank title makes the fallback name pass through tooltip and spoken text. The paused current
// song has the overlay without hovering, yet still offers "Play".
TEST(TrackRow, ThumbnailFollowsPlaybackAndHover) {
  const Track song{.id = "t1", .title = " "};
  const struct {
    const char* label;
    bool playing;
    bool current;
    bool hovering;
    const char* toolTip;
    const char* spoken;
    bool overlay;
  } cases[] = {
      {"idle", false, false, false, "Play \u201CUntitled Track\u201D", "Play Untitled Track", false},
      {"hovered", false, false, true, "Play \u201CUntitled Track\u201D", "Play Untitled Track", true},
      {"paused current", false, true, false, "Play \u201CUntitled Track\u201D", "Play Untitled Track", true},
      {"playing", true, true, false, "Pause", "Pause Untitled Track", true},
  };
  for (const auto& c : cases) {
    const TrackRow row{.track = song, .isPlaying = c.playing, .isCurrent = c.current};
    EXPECT_EQ(row.thumbnailToolTip(), QString::fromUtf8(c.toolTip)) << c.label;
    EXPECT_EQ(row.thumbnailAccessibleName(), QString::fromUtf8(c.spoken)) << c.label;
    EXPECT_EQ(row.showsThumbnailOverlay(c.hovering), c.overlay) << c.label;
  }
}

TEST(TrackRow, DuplicateTagOnlyWithAMark) {
  EXPECT_EQ((TrackRow{.duplicateMark = DuplicateMark::remove}.duplicateTag()), QStringLiteral("Remove"));
  EXPECT_EQ((TrackRow{.duplicateMark = DuplicateMark::keep}.duplicateTag()), QStringLiteral("Keep"));
  EXPECT_TRUE(TrackRow{}.duplicateTag().isEmpty());
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
