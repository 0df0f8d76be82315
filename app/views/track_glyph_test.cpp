/*
 * Tests when the glyph widget loads, keeps and drops its artwork, using a fake store whose sources
 * record each request. Gates hold an answer back, so that a test can look at the glyph, hide it,
 * destroy it or change its song in mid-load. Loading starts only once a glyph is shown, so each
 * test builds its glyph hidden and calls show() when ready.
 */
#include "app/views/track_glyph.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <memory>
#include <string>

#include "tests/support/fake_artwork_store.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

Track song(const std::string& title, const std::string& album) {
  Track track;
  track.id = "t-" + title;
  track.title = title;
  track.artist = "Some Band";
  track.album = album;
  return track;
}

// Whether the image is of about this colour (the images come through JPEG).
bool near(const QImage& image, const QColor& colour) {
  // Only the centre pixel is compared, which is enough for images filled with one colour.
  if (image.isNull()) return false;
  const QColor seen = image.pixelColor(image.width() / 2, image.height() / 2);
  return std::abs(seen.red() - colour.red()) < 12 && std::abs(seen.green() - colour.green()) < 12 &&
         std::abs(seen.blue() - colour.blue()) < 12;
}

class TrackGlyphArtwork : public ::testing::Test {
 protected:
  // The glyph comes back hidden, with its key computed by setTrack but nothing requested yet.
  std::unique_ptr<TrackGlyph> glyph(const Track& track) {
    auto made = std::make_unique<TrackGlyph>(120);
    made->setArtworkStore(fake_.store.get());
    made->setTrack(track);
    return made;
  }

  // Outlives the glyphs, which are locals of the test bodies and are destroyed before the
  // fixture's members.
  test::FakeArtworkStore fake_;
  const Track first_ = song("Opening", "First Record");
  const Track second_ = song("Closing", "Second Record");
  const QColor red_{200, 40, 40};
  const QColor blue_{30, 60, 210};
};

TEST_F(TrackGlyphArtwork, ImageInMemoryShowsAtOnceWithoutAskingTheSources) {
  QImage held(300, 300, QImage::Format_RGB32);
  held.fill(Qt::yellow);
  fake_.remember(first_, held);
  const auto shown = glyph(first_);
  shown->show();
  // Checked without waiting: the image must have been set during show() itself.
  EXPECT_EQ(shown->image(), held);
  fake_.settle();
  EXPECT_TRUE(fake_.sources.calls().empty());
}

TEST_F(TrackGlyphArtwork, LoadStartsWhenShownAndTheLetterStaysUntilTheImageArrives) {
  fake_.sources.answer("Opening", test::jpegBytes(64, 64, red_));
  const auto shown = glyph(first_);
  // Settling before show() proves that a hidden glyph asks for nothing.
  fake_.settle();
  EXPECT_TRUE(fake_.sources.calls().empty());
  const auto gate = fake_.sources.gate("Opening");
  shown->show();
  ASSERT_TRUE(test::waitUntil([&] { return fake_.sources.calls().size() == 1; }));
  EXPECT_TRUE(shown->image().isNull());
  gate->open();
  ASSERT_TRUE(test::waitUntil([&] { return !shown->image().isNull(); }));
  EXPECT_TRUE(near(shown->image(), red_));
  EXPECT_EQ(fake_.sources.asked(), std::vector<std::string>{"Opening"});
}

TEST_F(TrackGlyphArtwork, GlyphGoneBeforeItsImageArrivesGetsNothing) {
  const auto gate = fake_.sources.gate("Opening");
  auto destroyed = glyph(first_);
  const auto hidden = glyph(first_);
  destroyed->show();
  hidden->show();
  ASSERT_TRUE(test::waitUntil([&] { return fake_.sources.calls().size() == 1; }));
  // Covers both ways a load is dropped: the glyph's destruction and its hideEvent.
  destroyed.reset();
  hidden->hide();
  gate->open();
  fake_.settle();
  EXPECT_TRUE(hidden->image().isNull());

  // With both gone the fetch was cancelled; shown again, the glyph loads again.
  hidden->show();
  ASSERT_TRUE(test::waitUntil([&] { return !hidden->image().isNull(); }));
  // One fetch served both glyphs at first, and the second came from showing the hidden one again.
  EXPECT_EQ(fake_.sources.calls().size(), 2u);
}

TEST_F(TrackGlyphArtwork, KeyChangeDropsTheOldLoadAndImage) {
  fake_.sources.answer("Opening", test::jpegBytes(64, 64, red_));
  fake_.sources.answer("Closing", test::jpegBytes(64, 64, blue_));
  const auto firstGate = fake_.sources.gate("Opening");
  const auto shown = glyph(first_);
  shown->show();
  ASSERT_TRUE(test::waitUntil([&] { return fake_.sources.calls().size() == 1; }));
  // The first song's answer is still held at its gate, so the blue image can only come from the
  // new load.
  shown->setTrack(second_);
  ASSERT_TRUE(test::waitUntil([&] { return !shown->image().isNull(); }));
  EXPECT_TRUE(near(shown->image(), blue_));
  // Lets the old answer go late; it must not replace the blue image.
  firstGate->open();
  fake_.settle();
  EXPECT_TRUE(near(shown->image(), blue_));

  // Another song of the same album keeps the image; a song of another album shows its letter until its own
  // image arrives.
  Track sameAlbum = second_;
  sameAlbum.title = "Interlude";
  shown->setTrack(sameAlbum);
  // No wait here: an unchanged key leaves the image in place throughout setTrack.
  EXPECT_TRUE(near(shown->image(), blue_));
  // Holds back the new artwork, so the null image seen below is the one setTrack left.
  const auto thirdGate = fake_.sources.gate("Encore");
  shown->setTrack(song("Encore", "Third Record"));
  EXPECT_TRUE(shown->image().isNull());
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
