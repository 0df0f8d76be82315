/*
 * Exercises the small widgets and text helpers that the app's pages share. Pure functions are
 * checked against tables of cases, while widgets are built, often resized and shown, and then
 * asked for their labels, geometry or drawn pixels. Checks that depend on layout run the event
 * loop after showing, so that resizes have reached the inner labels before anything is read.
 * Symbol checks first put the program's icon theme in place and then measure the colour of the ink
 * in the label's pixmap.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

#include "app/views/banner.h"
#include "app/views/change_row.h"
#include "app/views/elided_label.h"
#include "app/views/flow_layout.h"
#include "app/views/line_clamped_label.h"
#include "app/views/master_badge.h"
#include "app/views/named_colors.h"
#include "app/views/page_form.h"
#include "app/views/panel_list.h"
#include "app/views/plain_text.h"
#include "app/views/platform_presence_strip.h"
#include "app/views/scoped_change.h"
#include "app/views/sheet_header.h"
#include "app/views/status_mark.h"
#include "app/views/track_glyph.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/sample_records.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// Builds a track whose references carry a non-empty native id such as "n-" plus the platform's raw
// value, since a reference with an empty id does not count as presence. A platform listed twice
// keeps one reference.
Track onServices(std::initializer_list<MusicPlatform> platforms) {
  Track track = test::song("t1", "Song", "Artist", 1000);
  for (const MusicPlatform platform : platforms)
    track.platformRefs.insert_or_assign(platform,
                                        test::ref(platform, "n-" + std::string(rawValue(platform)), {}));
  return track;
}

// Leading blanks and punctuation are skipped, so "..zed" gives Z. An empty or blank artist falls
// back to U, while one with characters but no letter or digit gives the note sign. In the last
// case the combining accent stays with its base letter.
TEST(TrackGlyph, LetterIsTheFirstLetterOrDigitOfTheArtistUpperCased) {
  const struct {
    const char* artist;
    const char* letter;
  } cases[] = {
      {" ab", "A"},         {"", "U"},      {"  ", "U"},
      {"\n\t", "U"},        {"9x", "9"},    {"!!", "\u266A"},
      {"\u00E9", "\u00C9"}, {"..zed", "Z"}, {"e\u0301t\u00E9", "E\u0301"},
  };
  for (const auto& c : cases) {
    Track track;
    track.artist = c.artist;
    EXPECT_EQ(TrackGlyph::letter(track), QString::fromUtf8(c.letter)) << c.artist;
  }
}

// The flag picks the factor: 120 gives 21.6 (0.18 of the size) or 26.4 (0.22). At size 20 these
// would be 3.6 and 4.4, so both are raised to 5.
TEST(TrackGlyph, CornerRadiusFollowsTheSizeWithAFloorOfFive) {
  EXPECT_DOUBLE_EQ(TrackGlyph::cornerRadius(20, true), 5);
  EXPECT_DOUBLE_EQ(TrackGlyph::cornerRadius(20, false), 5);
  EXPECT_NEAR(TrackGlyph::cornerRadius(120, true), 21.6, 1e-9);
  EXPECT_NEAR(TrackGlyph::cornerRadius(120, false), 26.4, 1e-9);
}

TEST(TrackGlyph, PaintsArtworkWhenGivenAndTheLetterOtherwise) {
  Track track;
  track.artist = "Band";
  QImage red(8, 8, QImage::Format_ARGB32);
  red.fill(Qt::red);
  // The target starts white, so a pixel the glyph leaves alone can be told from artwork and from
  // the letter's background.
  auto paint = [&](const QImage& artwork) {
    QImage target(40, 40, QImage::Format_ARGB32);
    target.fill(Qt::white);
    QPainter painter(&target);
    paintTrackGlyph(painter, QRectF(0, 0, 40, 40), track, artwork, QPalette());
    // Ends painting before the return, because the local painter would otherwise be destroyed only
    // after the image had been handed out.
    painter.end();
    return target;
  };
  EXPECT_EQ(paint(red).pixelColor(20, 20), QColor(Qt::red));
  // The rounded corner stays clear of the artwork.
  EXPECT_EQ(paint(red).pixelColor(0, 0), QColor(Qt::white));
  // A null image stands for missing artwork; the check asks only that the centre is not the
  // artwork's red.
  EXPECT_NE(paint(QImage()).pixelColor(20, 20), QColor(Qt::red));
}

// Presence and mastership are independent: Spotify is the master here although the track has no
// reference to it, so its chip reads "Missing (Master)".
TEST(PlatformPresenceStrip, ChipsFollowTheServicesWithPresenceAndMaster) {
  const Track track = onServices({MusicPlatform::appleMusic, MusicPlatform::tidal});
  const std::vector<PresenceChip> chips = PlatformPresenceStrip::chips(track, MusicPlatform::spotify);
  ASSERT_EQ(chips.size(), kAllMusicPlatforms.size());
  // Listed in the order of kAllMusicPlatforms, since the loop below pairs entries by index. A
  // platform added there needs its entry here at the same place.
  const struct {
    const char* text;
    bool present;
    bool isMaster;
    const char* toolTip;
  } expected[] = {
      {"AM", true, false, "Apple Music: Present"},    {"SP", false, true, "Spotify: Missing (Master)"},
      {"YT", false, false, "YouTube Music: Missing"}, {"TD", true, false, "Tidal: Present"},
      {"QB", false, false, "Qobuz: Missing"},         {"DZ", false, false, "Deezer: Missing"},
  };
  for (std::size_t i = 0; i < chips.size(); ++i) {
    EXPECT_EQ(chips[i].platform, kAllMusicPlatforms[i]);
    EXPECT_EQ(chips[i].text, QString::fromLatin1(expected[i].text));
    EXPECT_EQ(chips[i].present, expected[i].present) << expected[i].text;
    EXPECT_EQ(chips[i].isMaster, expected[i].isMaster) << expected[i].text;
    EXPECT_EQ(chips[i].toolTip, QString::fromLatin1(expected[i].toolTip));
  }
  // With no master chosen, no chip may carry the flag or mention it in its tooltip.
  for (const PresenceChip& chip : PlatformPresenceStrip::chips(track, std::nullopt)) {
    EXPECT_FALSE(chip.isMaster);
    EXPECT_FALSE(chip.toolTip.contains(QStringLiteral("Master")));
  }
  const auto onlyMaster =
      PlatformPresenceStrip::chips(onServices({MusicPlatform::deezer}), MusicPlatform::deezer);
  // Deezer is last in the platform order, so back() is its chip.
  EXPECT_EQ(onlyMaster.back().toolTip, QStringLiteral("Deezer: Present (Master)"));
}

TEST(PlatformPresenceStrip, SpokenTextNamesThePresentServicesWithoutTheMaster) {
  EXPECT_EQ(PlatformPresenceStrip::accessibilityText(onServices({})),
            QStringLiteral("Not on any platform yet"));
  // Tidal is passed first but read out second: the order of insertion does not decide the spoken
  // order.
  EXPECT_EQ(
      PlatformPresenceStrip::accessibilityText(onServices({MusicPlatform::tidal, MusicPlatform::appleMusic})),
      QStringLiteral("On Apple Music, Tidal"));
  // A reference without a native id does not count.
  Track blank = onServices({});
  blank.platformRefs.insert_or_assign(MusicPlatform::qobuz, test::ref(MusicPlatform::qobuz, "", {}));
  EXPECT_EQ(PlatformPresenceStrip::accessibilityText(blank), QStringLiteral("Not on any platform yet"));
  PlatformPresenceStrip strip;
  // Setting the track also refreshes the widget's accessible name, and the master passed along is
  // left out of it.
  strip.setTrack(onServices({MusicPlatform::spotify}), MusicPlatform::spotify);
  EXPECT_EQ(strip.accessibleName(), QStringLiteral("On Spotify"));
}

TEST(PlatformPresenceStrip, ChipsSitInARowWithoutOverlapping) {
  const auto chips =
      PlatformPresenceStrip::chips(onServices({MusicPlatform::spotify}), MusicPlatform::spotify);
  // The point gives the left edge of the first chip and the vertical centre of the row, not a
  // top-left corner.
  const std::vector<QRectF> rects = presenceChipRects(QFont(), QPointF(10, 20), chips);
  ASSERT_EQ(rects.size(), chips.size());
  EXPECT_DOUBLE_EQ(rects.front().left(), 10);
  // Starts at 1 because each chip is measured against the one before it. The gap is 4, and the
  // tolerance absorbs rounding in the summed widths.
  for (std::size_t i = 1; i < rects.size(); ++i) {
    EXPECT_NEAR(rects[i].left() - rects[i - 1].right(), 4, 1e-9);
    EXPECT_NEAR(rects[i].center().y(), 20, 1e-9);
  }
}

TEST(ChangeRow, TextsSymbolsAndColoursFollowTheKind) {
  // The same default palette supplies the expected secondary colour and is passed to the row's
  // colour function, so the two compare exactly.
  const QPalette palette;
  // One entry for each kind tested. Updates take the palette's placeholder colour while the others
  // use fixed named colours, and the detail is the kind's name joined to the change's own detail
  // by a middle dot.
  const struct {
    Change::Kind kind;
    const char* detail;
    const char* symbol;
    QColor color;
  } cases[] = {
      {Change::Kind::added, "Added · x", "plus.circle.fill", NamedColors::green()},
      {Change::Kind::removed, "Removed · x", "minus.circle.fill", NamedColors::red()},
      {Change::Kind::updated, "Updated · x", "pencil.circle.fill", palette.color(QPalette::PlaceholderText)},
      {Change::Kind::favorited, "Favorited · x", "heart.circle.fill", NamedColors::green()},
      {Change::Kind::unfavorited, "Unfavorited · x", "heart.slash.circle.fill", NamedColors::orange()},
      {Change::Kind::playlistCreated, "Playlist Created · x", "plus.circle.fill", NamedColors::green()},
      {Change::Kind::playlistUpdated, "Playlist Updated · x", "pencil.circle.fill",
       palette.color(QPalette::PlaceholderText)},
      {Change::Kind::playlistDeleted, "Playlist Deleted · x", "minus.circle.fill", NamedColors::red()},
      {Change::Kind::wiped, "Wiped · x", "minus.circle.fill", NamedColors::red()},
  };
  for (const auto& c : cases) {
    const Change change{.id = "c", .kind = c.kind, .title = "T", .detail = "x"};
    EXPECT_EQ(ChangeRow::detailText(change), QString::fromUtf8(c.detail));
    EXPECT_EQ(ChangeRow::symbol(c.kind), c.symbol) << c.detail;
    EXPECT_EQ(ChangeRow::color(c.kind, palette), c.color) << c.detail;
  }
}

// Broad colour classes for drawn symbols, because antialiased ink rarely matches a named colour
// exactly.
enum class Hue { green, red, orange, secondary };

// Tells whether a measured colour falls in a class, by HSL hue in degrees and saturation from 0 to
// 255. A saturation from 40 to 80 belongs to none, so a washed-out colour fails whichever class is
// expected.
bool hasHue(const QColor& color, Hue hue) {
  const int h = color.hslHue();
  const int s = color.hslSaturation();
  switch (hue) {
    case Hue::green:
      return s > 80 && h >= 90 && h <= 170;
    case Hue::red:
      // Red lies on both sides of 0, so 350 and 10 both match. A grey reports hue -1, which would
      // pass the first bound; the saturation test is what keeps it out.
      return s > 80 && (h <= 15 || h >= 345);
    case Hue::orange:
      return s > 80 && h >= 20 && h <= 45;
    case Hue::secondary:
      return s < 40;
  }
  // Reached only for a value outside the enumerators; it keeps the function from ending without a
  // result.
  return false;
}

// Compares channel by channel, with a difference of exactly 10 still accepted. Against (0, 99,
// 225), a blue of 235 is near and one of 236 is not.
bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 10 && std::abs(a.green() - b.green()) <= 10 &&
         std::abs(a.blue() - b.blue()) <= 10;
}

// What the row draws, with the program's icon theme in use: kinds that share a symbol and a colour
// (`look`) draw the same picture, every other pair differs.
TEST(ChangeRow, EachKindsSymbolIsDrawnInItsHue) {
  // Set up before the rows are built, as their symbols are drawn with it.
  const test::ProgramIconTheme theme;
  const struct {
    Change::Kind kind;
    Hue hue;
    // An arbitrary group number: only whether two entries share it matters, not its value.
    int look;
  } cases[] = {
      {Change::Kind::added, Hue::green, 0},
      {Change::Kind::playlistCreated, Hue::green, 0},
      {Change::Kind::removed, Hue::red, 1},
      {Change::Kind::playlistDeleted, Hue::red, 1},
      {Change::Kind::wiped, Hue::red, 1},
      {Change::Kind::updated, Hue::secondary, 2},
      {Change::Kind::playlistUpdated, Hue::secondary, 2},
      {Change::Kind::favorited, Hue::green, 3},
      {Change::Kind::unfavorited, Hue::orange, 4},
  };
  std::vector<QImage> pictures;
  for (const auto& c : cases) {
    const ChangeRow row(Change{.id = "c", .kind = c.kind, .title = "Song", .detail = "x"});
    const QImage picture = row.symbolLabel()->pixmap().toImage();
    const test::Ink ink = test::inkOf(picture);
    // Guards the hue check below, since a blank or nearly blank picture has no meaningful ink
    // colour.
    EXPECT_GT(ink.pixels, 40) << rawValue(c.kind);
    EXPECT_TRUE(hasHue(ink.color, c.hue)) << rawValue(c.kind) << " " << ink.color.name().toStdString();
    pictures.push_back(picture);
  }
  // Visits each pair once and checks both directions: equal numbers need identical pixels,
  // different ones need different pixels. Added and favorited are both green, yet must differ
  // because their shapes do.
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    for (std::size_t j = i + 1; j < pictures.size(); ++j)
      EXPECT_EQ(pictures[i] == pictures[j], cases[i].look == cases[j].look)
          << rawValue(cases[i].kind) << " " << rawValue(cases[j].kind);
  }
}

// A row whose palette changes (another theme chosen while it is shown) draws its symbol again: an update's
// symbol takes the new secondary text colour, an addition keeps its green.
TEST(ChangeRow, ASymbolInTheSecondaryColourFollowsAChangeOfPalette) {
  const test::ProgramIconTheme theme;
  ChangeRow updated(Change{.id = "c", .kind = Change::Kind::updated, .title = "Song", .detail = "x"});
  ChangeRow added(Change{.id = "c", .kind = Change::Kind::added, .title = "Song", .detail = "x"});
  // Taken before any palette change, to show later that the addition's picture stays identical
  // pixel for pixel.
  const QImage addedBefore = added.symbolLabel()->pixmap().toImage();
  // A light and a dark colour in turn, so the second pass must also replace a symbol that was
  // already redrawn once.
  for (const QColor secondary : {QColor(230, 230, 230), QColor(40, 40, 40)}) {
    QPalette palette = updated.palette();
    palette.setColor(QPalette::PlaceholderText, secondary);
    updated.setPalette(palette);
    added.setPalette(palette);
    const test::Ink ink = test::inkOf(updated.symbolLabel()->pixmap().toImage());
    EXPECT_GT(ink.pixels, 40);
    // Only lightness is compared, as both colours are greys without a hue. For 230 the ink must
    // lie within 218 to 242, for 40 within 28 to 52.
    EXPECT_LE(std::abs(ink.color.lightness() - secondary.lightness()), 12)
        << ink.color.name().toStdString() << " for " << secondary.name().toStdString();
    EXPECT_EQ(added.symbolLabel()->pixmap().toImage(), addedBefore);
  }
}

TEST(ChangeRow, EmptyTitleReadsUntitledAndABlankStaysAsIs) {
  EXPECT_EQ(ChangeRow::titleText(Change{.id = "c", .title = "", .detail = ""}), QStringLiteral("Untitled"));
  // Only an empty title is replaced; a single space is not trimmed and stays.
  EXPECT_EQ(ChangeRow::titleText(Change{.id = "c", .title = " ", .detail = ""}), QStringLiteral(" "));
  const ChangeRow row(Change{.id = "c", .kind = Change::Kind::added, .title = "", .detail = "Song"});
  EXPECT_EQ(row.titleLabel()->text(), QStringLiteral("Untitled"));
  EXPECT_EQ(row.detailLabel()->text(), QStringLiteral("Added \u00B7 Song"));
}

// The detail line remembers the heights it measured: after any change of what it lays out, it measures as a
// new line of the same text and look does, and never more than its two lines.
TEST(ChangeRow, TheDetailLineMeasuresAsANewLineAfterEveryChange) {
  ChangeRow row(Change{.id = "c", .kind = Change::Kind::added, .title = "Song", .detail = "Artist"});
  // A reference to the row's own label, so that the steps below change one long-lived object and
  // whatever heights it remembers are put to the test.
  LineClampedLabel& detail = *row.detailLabel();
  // Compares the long-lived label with a fresh one that has measured nothing yet. The fresh one
  // copies the font, margins, indent and text; a further property that affects the height would
  // have to be copied here as well.
  const auto measuresAlike = [&](const char* step) {
    SCOPED_TRACE(step);
    LineClampedLabel fresh(2);
    fresh.setFont(detail.font());
    fresh.setContentsMargins(detail.contentsMargins());
    fresh.setIndent(detail.indent());
    fresh.setFullText(detail.fullText());
    // The least height of three lines: two line spacings, one font height and the vertical
    // margins. Staying strictly below it means at most two lines. With a spacing of 16 and a
    // height of 15, the limit is 47 plus margins.
    const int twoLines = fresh.fontMetrics().lineSpacing() * 2 + fresh.fontMetrics().height() +
                         detail.contentsMargins().top() + detail.contentsMargins().bottom();
    // The widths run down the list and back, so 180 and 60 are asked a second time, when a
    // remembered height could be returned.
    for (const int width : {60, 180, 600, 180, 60}) {
      EXPECT_EQ(detail.heightForWidth(width), fresh.heightForWidth(width)) << width;
      EXPECT_LT(detail.heightForWidth(width), twoLines) << width;
    }
  };

  detail.setFullText(QStringLiteral("Added \u00B7 Artist"));
  measuresAlike("short");
  // The same widths are measured again with a text that needs more lines, so heights kept from the
  // short text would show up as too small.
  detail.setFullText(
      QStringLiteral("Added \u00B7 A much longer artist line that wraps at the narrow widths"));
  measuresAlike("longer text");
  // The steps add up: the margins are tested with the larger font, and the indent with both.
  QFont font = detail.font();
  font.setPointSizeF(font.pointSizeF() * 1.5);
  detail.setFont(font);
  measuresAlike("larger font");
  detail.setContentsMargins(0, 6, 12, 6);
  measuresAlike("margins");
  detail.setIndent(20);
  measuresAlike("indent");
}

TEST(ScopedChange, IdentityIsTheScopeWithTheChangeID) {
  const Change change{.id = "c1", .title = "A", .detail = ""};
  const ScopedChange first{.scope = "r1", .change = change};
  const ScopedChange second{.scope = "r2", .change = change};
  // Same scope and change id as the first but another title: the identity matches although the
  // records are not equal.
  const ScopedChange renamed{.scope = "r1", .change = Change{.id = "c1", .title = "B", .detail = ""}};
  EXPECT_NE(first.identity(), second.identity());
  EXPECT_EQ(first.identity(), renamed.identity());
}

TEST(Banner, MessageEmphasisDependsOnTheTitleAndTheTooltipKeepsTheMessage) {
  const Banner plain("exclamationmark.triangle.fill", Qt::red, std::nullopt, QStringLiteral("Long message"));
  EXPECT_TRUE(plain.messageIsPrimary());
  // The banner is never shown, so isVisible() would be false for any child. isHidden() tells that
  // this label itself was hidden.
  EXPECT_TRUE(plain.titleLabel()->isHidden());
  EXPECT_EQ(plain.messageLabel()->toolTip(), QStringLiteral("Long message"));
  const Banner titled("crown.fill", Qt::blue, QStringLiteral("Title"), QStringLiteral("Body"));
  EXPECT_FALSE(titled.messageIsPrimary());
  EXPECT_EQ(titled.titleLabel()->text(), QStringLiteral("Title"));
  // The message steps back to the secondary text colour once a title carries the emphasis.
  EXPECT_EQ(titled.messageLabel()->foregroundRole(), QPalette::PlaceholderText);
}

// A message longer than three lines keeps its first lines whole and ends the third with "…", so no line
// is cut through the middle by the banner's height.
TEST(Banner, ALongMessageShowsThreeWholeLinesEndingInAnEllipsis) {
  const QString message = QStringLiteral("Sync drift detected: ").repeated(1) +
                          QStringLiteral("Apple Music (+3 songs, 2 favs, 2 playlists) · ").repeated(12);
  Banner banner("arrow.triangle.2.circlepath.circle", Qt::blue, QStringLiteral("Sync Drift Detected"),
                message);
  banner.resize(600, banner.sizeHint().height());
  banner.show();
  // Delivers the pending layout and resize events, after which the label has cut its text to its
  // real width.
  QApplication::processEvents();
  LineClampedLabel* label = banner.messageLabel();
  const QFontMetrics metrics(label->font());
  // The label writes its line breaks into the text it shows, so splitting at them gives the lines
  // as drawn.
  const QStringList lines = label->text().split(QLatin1Char('\n'));
  // An assertion that stops the test, because last() below needs a non-empty list.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
  for (const QString& line : lines)
    EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width()) << line.toStdString();
  EXPECT_GE(label->height(), metrics.lineSpacing() * 3);
  // The tooltip carries the uncut message, not the three lines shown.
  EXPECT_EQ(label->toolTip(), message);

  const Banner shortOne("crown.fill", Qt::blue, std::nullopt, QStringLiteral("One line"));
  EXPECT_EQ(shortOne.messageLabel()->text(), QStringLiteral("One line"));
}

// The title wraps to the banner's width, as tall as its lines, and ends its second line in "…" with the whole
// title as its tooltip when it needs more.
TEST(Banner, ATitleWrapsToTwoLinesAndThenEndsInAnEllipsis) {
  const QString title = QStringLiteral("Connect a music service first");
  // At 700 the title fits on one line, at 330 it needs two, and at 150 two are not enough, so it
  // is cut.
  const struct {
    int width;
    int lines;
    bool cut;
  } cases[] = {{700, 1, false}, {330, 2, false}, {150, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Banner banner("point.3.connected.trianglepath.dotted", Qt::blue, title, QStringLiteral("Message"));
    // The button competes with the title for width; the last check makes sure it is not squeezed
    // to make room.
    auto* action = new QPushButton(QStringLiteral("Open Connections"));
    banner.addAction(action);
    banner.resize(c.width, banner.heightForWidth(c.width));
    banner.show();
    QApplication::processEvents();
    LineClampedLabel* label = banner.titleLabel();
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    // Whole lines that fit in the label's height; the integer division drops any remainder.
    const int shown = label->height() / label->fontMetrics().lineSpacing();
    // A wrapped title may have no line breaks in its text, so the larger of the written lines and
    // the height in lines is taken.
    EXPECT_EQ(std::max(static_cast<int>(lines.size()), shown), c.lines) << label->text().toStdString();
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    // Asks for the width the banner really has, since its minimum size can make it wider than the
    // width requested.
    EXPECT_GE(banner.height(), banner.heightForWidth(banner.width()));
    EXPECT_EQ(label->text().endsWith(QChar(0x2026)), c.cut) << label->text().toStdString();
    // Holds in all three cases, so also for a title that is not cut.
    EXPECT_EQ(label->toolTip(), title);
    EXPECT_GE(action->width(), action->sizeHint().width()) << "the button keeps its text";
  }
}

TEST(Banner, SymbolIsDrawnInTheTintAboveTheTextSize) {
  const test::ProgramIconTheme theme;
  // Two different tints, so that a fixed or default colour could not pass both rounds.
  for (const QColor& tint : {NamedColors::orange(), QColor(0, 99, 225)}) {
    const Banner banner("arrow.triangle.2.circlepath.circle", tint, QStringLiteral("Title"),
                        QStringLiteral("Message"));
    const QImage picture = banner.symbolLabel()->pixmap().toImage();
    // The symbol must be taller than a line of the banner's text while its width stays within the
    // frame kept for it.
    EXPECT_GT(picture.height(), QFontMetrics(banner.font()).height());
    EXPECT_LE(picture.width(), Banner::kSymbolFrame);
    const test::Ink ink = test::inkOf(picture);
    EXPECT_GT(ink.pixels, 30);
    EXPECT_TRUE(near(ink.color, tint)) << ink.color.name().toStdString();
  }
}

// A label measures any width as the lines it shows once it is that wide, whatever width it has now, so that a
// layout trying several widths is not led round in circles by what the label shows at the moment.
TEST(LineClampedLabel, MeasuresAnyWidthAsTheLinesItShowsThere) {
  LineClampedLabel label(3);
  // Ordinary words followed by 60 letters without a space, so that at the narrow widths a single
  // word is longer than a line.
  label.setFullText(QStringLiteral("hotel midnight ").repeated(20) + QStringLiteral("W").repeated(60));
  // A selectable QLabel lays out its text through a text document rather than drawing it directly,
  // so this covers that way of measuring.
  label.setTextInteractionFlags(Qt::TextSelectableByMouse);
  label.resize(700, label.heightForWidth(700));
  label.show();
  QApplication::processEvents();
  for (const int width : {90, 240, 700}) {
    SCOPED_TRACE(width);
    // Measured while the label still has its previous width, 700 before the first round, and
    // measured again after the resize. Both must agree.
    const int measured = label.heightForWidth(width);
    label.resize(width, measured);
    QApplication::processEvents();
    EXPECT_EQ(label.heightForWidth(width), measured);
    // The qualified call bypasses the override and measures the text now in the label, cut and
    // broken as it is.
    EXPECT_GE(measured, label.QLabel::heightForWidth(width)) << "as tall as the lines it shows";
    // Two breaks make three lines, the limit given to the constructor.
    EXPECT_LE(label.text().count(QLatin1Char('\n')), 2);
  }
}

// A text cut to its room ends in "…" (or, told so, leaves out its middle) and is the label's tooltip while
// it is cut; a tooltip the label was given stays.
TEST(ElidedLabel, ACutTextIsTheTooltipAndAMiddleCutKeepsBothEnds) {
  const QString title = QStringLiteral("Blue Sky (feat. ") + QStringLiteral("Guest Singer, ").repeated(20) +
                        QStringLiteral("Last Guest) (Remastered)");
  // The first two cases differ in where the text is cut, the third in having its own tooltip.
  // Cutting at the end loses "(Remastered)", while cutting in the middle keeps it.
  const struct {
    const char* label;
    Qt::TextElideMode mode;
    QString ownTip;
    bool startShown;
    bool endShown;
  } cases[] = {
      {"cut at its end", Qt::ElideRight, QString(), true, false},
      {"cut in its middle", Qt::ElideMiddle, QString(), true, true},
      {"with a tooltip of its own", Qt::ElideRight, QStringLiteral("Own"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ElidedLabel label;
    label.setElideMode(c.mode);
    label.setFullText(title);
    // Set before the label is narrowed, so the cut finds a tooltip already there and must leave it
    // alone.
    if (!c.ownTip.isEmpty()) label.setToolTip(c.ownTip);
    label.resize(260, label.sizeHint().height());
    label.show();
    QApplication::processEvents();
    EXPECT_TRUE(label.text().contains(QChar(0x2026)));
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), label.contentsRect().width());
    EXPECT_EQ(label.text().startsWith(QStringLiteral("Blue Sky")), c.startShown);
    EXPECT_EQ(label.text().endsWith(QStringLiteral("(Remastered)")), c.endShown);
    EXPECT_EQ(label.toolTip(), c.ownTip.isEmpty() ? title : c.ownTip);
    // The size hint has to come from the full text even while a cut one is shown; otherwise the
    // label could not grow back to its whole title.
    label.resize(label.sizeHint().width(), label.height());
    QApplication::processEvents();
    EXPECT_EQ(label.text(), title);
    // The automatic tooltip must be cleared again once the text fits, leaving an empty one in the
    // first two cases.
    EXPECT_EQ(label.toolTip(), c.ownTip) << "no tooltip while it is whole, unless its own";
  }
}

TEST(MasterBadge, ShowsTheCrownInTheTint) {
  const test::ProgramIconTheme theme;
  const MasterBadge badge(false);
  const QImage crown = badge.crownLabel()->pixmap().toImage();
  EXPECT_TRUE(test::drawsACrown(crown));
  // The accent, made darker or lighter only as far as the capsule needs.
  const QColor tint = badge.tint();
  EXPECT_TRUE(near(test::inkOf(crown).color, tint));
  // Only the hue is held to the accent, within 8 degrees, since lightness is what the badge may
  // change.
  EXPECT_LE(std::abs(tint.hslHue() - badge.palette().color(QPalette::Highlight).hslHue()), 8);
}

// Every "&" of a button text shows as written: none is left alone to mark a shortcut letter, and a pair
// written by the user stays a pair.
TEST(PlainText, EveryAmpersandOfAButtonTextShows) {
  // Qt reads a single "&" in a button text as the mark of a shortcut letter and a double one as a
  // literal sign. Doubling each sign therefore turns "&&" into "&&&&", which shows as the two that
  // were written.
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"A & B", "A && B"},
      {"&&", "&&&&"},
      {"&Play", "&&Play"},
      {"Edit Playlist & Metadata…", "Edit Playlist && Metadata…"},
  };
  for (const auto& c : cases) {
    const QString shown = withLiteralAmpersands(QString::fromUtf8(c.text));
    EXPECT_EQ(shown, QString::fromUtf8(c.shown)) << c.text;
    const QPushButton button(shown);
    // A mark left single would give the button a shortcut where the platform uses mnemonics:
    // "&Play" would become Alt+P.
    EXPECT_TRUE(button.shortcut().isEmpty()) << c.text;
  }
}

TEST(SharedViews, BadgeAndHeaderShowTheirTexts) {
  EXPECT_EQ(MasterBadge(true).text(), QStringLiteral("Master"));
  EXPECT_EQ(MasterBadge(false).text(), QStringLiteral("Master Library"));
  const SheetHeader bare(QStringLiteral("Title"), std::nullopt);
  // Without a subtitle there is no label at all, so callers must check for null.
  EXPECT_EQ(bare.subtitleLabel(), nullptr);
  const SheetHeader full(QStringLiteral("Title"), QStringLiteral("Sub"));
  // Stops the test here, as the next lines dereference the pointer.
  ASSERT_NE(full.subtitleLabel(), nullptr);
  EXPECT_EQ(full.subtitleLabel()->text(), QStringLiteral("Sub"));
  EXPECT_EQ(full.accessibleName(), QStringLiteral("Title, Sub"));
}

TEST(SharedViews, PanelBorderFollowsTheListWithoutTakingClicks) {
  QListWidget list;
  // Applied before the resize on purpose: a border matching the final size shows that it followed
  // the list.
  applyPanelListLook(&list);
  list.resize(200, 120);
  list.show();
  const auto children = list.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  // The border has no accessor, so it is recognised among the direct children by the attribute
  // that lets clicks pass through it.
  const auto border = std::find_if(children.begin(), children.end(), [](QWidget* child) {
    return child->testAttribute(Qt::WA_TransparentForMouseEvents);
  });
  ASSERT_NE(border, children.end());
  EXPECT_EQ((*border)->geometry(), list.rect());
}

// In a form's labelled row of a narrow page: a status that fits stands on one line at the trailing edge, and
// a longer one wraps within the row (a word too long for a line breaking anywhere) to at most its lines.
TEST(StatusMark, KeepsToOneLineWhereItFitsAndWrapsWithinItsRowWhereItDoesNot) {
  // The short texts must stay on one line. The long sentence needs at least two, and 5000 letters
  // without a space must fill the maximum exactly, which works only if a word may break anywhere.
  const struct {
    QString text;
    int leastLines;
    int mostLines;
  } cases[] = {
      {QStringLiteral("Not connected"), 1, 1},
      {QStringLiteral("Add Spotify Client ID & Sign In"), 1, 1},
      {QStringLiteral("The Music app is not available on this computer"), 1, 1},
      {QStringLiteral(
           "The system keyring is locked or unavailable. Start or unlock a Secret Service keyring, "
           "such as GNOME Keyring or KWallet, then try again."),
       2, StatusMark::kMaximumLines},
      {QString(5000, QLatin1Char('W')), StatusMark::kMaximumLines, StatusMark::kMaximumLines},
  };
  constexpr int kWidth = 480;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.left(40).toStdString());
    FormSection section(QStringLiteral("Spotify"));
    auto* mark = new StatusMark(c.text, Qt::green);
    section.addLabelledRow(QStringLiteral("Status"), mark);
    section.resize(kWidth, section.heightForWidth(kWidth));
    section.show();
    QApplication::processEvents();
    auto* label = mark->findChild<LineClampedLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(mark->text(), c.text);
    // The mark's rectangle in the section's coordinates, so that its edge can be compared with the
    // section's width.
    const QRect at(mark->mapTo(&section, QPoint(0, 0)), mark->size());
    EXPECT_LE(at.right(), kWidth - 12);
    const int spacing = label->fontMetrics().lineSpacing();
    EXPECT_GE(label->height(), spacing * c.leastLines);
    // Strictly less than one line more than allowed: a one-line status lies from one line spacing
    // up to, but not including, two.
    EXPECT_LT(label->height(), spacing * (c.mostLines + 1));
    // What it shows fits the room it has.
    EXPECT_LE(label->heightForWidth(label->width()), label->height());
    if (c.mostLines == 1) {
      // QRect::right() is the last pixel inside, one less than left plus width. With a 12 pixel
      // margin in 480, a mark touching the edge therefore reports 467.
      EXPECT_EQ(at.right(), kWidth - 12 - 1) << "a short status keeps to the trailing edge";
    }
  }
}

// Widgets of 100 by 20 with a trailing one of 80, 10 apart: they go on in a new line where the next does not
// fit, and the trailing one stands at the trailing edge of its line, at least 4 more from the one before.
TEST(FlowLayout, WrapsItsWidgetsAsWordsWithTheTrailingOneAtTheEdgeOfItsLine) {
  // Four widgets end at 430, and the trailing one needs 10 + 4 + 80 more. It fits exactly at 524
  // and starts at 444; at 523 it moves to a new line at y 26, a height of 20 plus the gap of 6. At
  // 300 the second line ends at 210 and would need 304, so the trailing one goes to a third line
  // at x 220.
  const struct {
    int width;
    std::vector<QPoint> places;
  } cases[] = {
      {700, {{0, 0}, {110, 0}, {220, 0}, {330, 0}, {620, 0}}},
      {524, {{0, 0}, {110, 0}, {220, 0}, {330, 0}, {444, 0}}},
      {523, {{0, 0}, {110, 0}, {220, 0}, {330, 0}, {443, 26}}},
      {300, {{0, 0}, {110, 0}, {0, 26}, {110, 26}, {220, 52}}},
      {100, {{0, 0}, {0, 26}, {0, 52}, {0, 78}, {20, 104}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    QWidget row;
    auto* flow = new FlowLayout(&row, 10, 6);
    // Without this the layout's default margins would shift the expected places.
    flow->setContentsMargins(0, 0, 0, 0);
    std::vector<QWidget*> parts;
    for (int i = 0; i < 4; ++i) {
      parts.push_back(new QWidget(&row));
      parts.back()->setFixedSize(100, 20);
      flow->addWidget(parts.back());
    }
    auto* trailing = new QWidget(&row);
    trailing->setFixedSize(80, 20);
    flow->addTrailingWidget(trailing, 4);
    parts.push_back(trailing);
    // Asked before the row has that width, so the answer must come from the argument and not from
    // the current geometry.
    const int height = flow->heightForWidth(c.width);
    row.resize(c.width, height);
    row.show();
    QApplication::processEvents();
    std::vector<QPoint> places;
    for (const QWidget* part : parts)
      places.push_back(part->pos());
    EXPECT_EQ(places, c.places);
    // The trailing widget is on the last line, so the height is its top plus its 20: 72 at a width
    // of 300.
    EXPECT_EQ(height, c.places.back().y() + 20);
    // The widest single widget sets the least width, since the others can wrap below it.
    EXPECT_EQ(flow->minimumSize().width(), 100);
  }
  // A hidden widget takes no room.
  QWidget row;
  auto* flow = new FlowLayout(&row, 10, 6);
  flow->setContentsMargins(0, 0, 0, 0);
  auto* first = new QWidget(&row);
  first->setFixedSize(100, 20);
  flow->addWidget(first);
  auto* hidden = new QWidget(&row);
  hidden->setFixedSize(100, 20);
  // An explicit hide is needed: the other widgets are not visible yet either, but they still count
  // because nobody hid them.
  hidden->hide();
  flow->addWidget(hidden);
  auto* last = new QWidget(&row);
  last->setFixedSize(100, 20);
  flow->addWidget(last);
  // Two widgets of 100 and one gap of 10. Counting the hidden one would give 320, and counting
  // only its gap 220.
  EXPECT_EQ(flow->sizeHint(), QSize(210, 20));
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
