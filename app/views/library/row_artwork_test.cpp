/*
 * Checks on a real, shown list view that loads follow the rows on screen and that an arriving
 * image repaints its row. The fixture fills a model with numbered songs; showing the view makes
 * the delegate paint and so ask the helper for thumbnails. Gates in the fake sources hold answers
 * back, so that a test can look at the running loads, scroll or start logging before it lets them
 * finish.
 */
#include "app/views/library/row_artwork.h"

#include <gtest/gtest.h>

#include <QListView>
#include <QPaintEvent>
#include <QTest>
#include <set>
#include <string>
#include <vector>

#include "app/playback/artwork_key.h"
#include "app/views/library/song_list_model.h"
#include "app/views/library/track_row_delegate.h"
#include "tests/support/fake_artwork_store.h"
#include "tests/support/recording_song_playback.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// The regions the widget was asked to paint.
class PaintLog final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    // Regions add up over the paint events; returning false lets the widget still paint.
    if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
    return false;
  }
  QRegion painted;
};

// A song list of the real model, delegate and artwork helper over an artwork store with fake sources. Every
// song has its own album, so every row its own key; the catalogue knows a song by its title.
class RowArtworkTest : public ::testing::Test {
 protected:
  RowArtworkTest() {
    view_.setModel(&songs_);
    view_.setItemDelegate(&delegate_);
    view_.setUniformItemSizes(true);
    delegate_.setArtwork(&artwork_);
    view_.resize(600, 400);
  }

  void showSongs(int count) {
    // Sized before the loop, because the page is built of pointers to the elements and a later
    // growth could move them.
    tracks_.resize(static_cast<std::size_t>(count));
    std::vector<const Track*> page;
    for (int i = 0; i < count; ++i) {
      Track& track = tracks_[static_cast<std::size_t>(i)];
      track.id = "t" + std::to_string(i);
      track.title = "Song " + std::to_string(i);
      track.artist = "Some Band";
      track.album = "Album " + std::to_string(i);
      page.push_back(&track);
    }
    songs_.setPage(SongPage(std::move(page), Route::allSongs(), {}));
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
  }

  std::vector<int> rowsOnScreen() const {
    std::vector<int> rows;
    // Tests each row's rectangle instead of using the helper's own range, so the expected rows do
    // not come from the code under test.
    for (int row = 0; row < songs_.rowCount(); ++row) {
      if (view_.visualRect(songs_.index(row)).intersects(view_.viewport()->rect())) rows.push_back(row);
    }
    return rows;
  }
  std::set<std::string> keysOf(const std::vector<int>& rows) const {
    std::set<std::string> keys;
    for (const int row : rows)
      keys.insert(artworkCacheKey(songs_.trackAt(row)));
    return keys;
  }
  static std::set<std::string> titlesOf(const std::vector<int>& rows) {
    std::set<std::string> titles;
    for (const int row : rows)
      titles.insert("Song " + std::to_string(row));
    return titles;
  }

  test::FakeArtworkStore fake_;
  test::RecordingSongPlayback playback_;
  std::vector<Track> tracks_;
  SongListModel songs_{playback_};
  TrackRowDelegate delegate_{songs_, [](int) {}};
  QListView view_;
  // Last, so that it is made after the store and the view it refers to and destroyed before them.
  RowArtwork artwork_{*fake_.store, view_, [this](int row) -> const Track& { return songs_.trackAt(row); }};
};

TEST_F(RowArtworkTest, OnlyRowsOnScreenAskForArtwork) {
  constexpr int kSongs = 10000;
  for (int i = 0; i < kSongs; ++i)
    fake_.sources.gate("Song " + std::to_string(i));
  showSongs(kSongs);
  ASSERT_TRUE(test::waitUntil([&] { return fake_.sources.calls().size() == 2; }));
  const std::vector<int> firstRows = rowsOnScreen();
  ASSERT_GT(firstRows.size(), 5u);
  EXPECT_EQ(artwork_.loadingKeys(), keysOf(firstRows));

  view_.scrollToBottom();
  // The gates are still shut, so the count goes from 2 to 4 only if further loads get to the
  // source without waiting for the first two to be answered.
  ASSERT_TRUE(test::waitUntil([&] { return fake_.sources.calls().size() == 4; }));
  const std::vector<int> lastRows = rowsOnScreen();
  ASSERT_EQ(lastRows.back(), kSongs - 1);
  // The first screen's loads are cancelled; the two that had reached the source were its only calls.
  EXPECT_EQ(artwork_.loadingKeys(), keysOf(lastRows));

  fake_.sources.openAllGates();
  ASSERT_TRUE(test::waitUntil([&] { return artwork_.loadingKeys().empty(); }));
  fake_.settle();
  const std::vector<std::string> asked = fake_.sources.asked();
  const std::set<std::string> firstTitles = titlesOf(firstRows);
  const std::set<std::string> lastTitles = titlesOf(lastRows);
  int fromFirst = 0;
  for (const std::string& title : asked) {
    if (firstTitles.contains(title)) {
      fromFirst += 1;
    } else {
      EXPECT_TRUE(lastTitles.contains(title)) << title << " is on neither screen";
    }
  }
  EXPECT_LE(fromFirst, 2);
  // Each row of the last screen is asked for once: with 2 calls from the first screen and 10 rows
  // on the last, 12 in all.
  EXPECT_EQ(asked.size(), static_cast<std::size_t>(fromFirst) + lastRows.size());
}

TEST_F(RowArtworkTest, RowRepaintsWhenItsImageArrives) {
  const QColor blue(30, 60, 210);
  fake_.sources.answer("Song 1", test::jpegBytes(64, 64, blue));
  const auto gate = fake_.sources.gate("Song 1");
  showSongs(3);
  // Songs 0 and 2 have no gate, so their loads end and only row 1's is left.
  ASSERT_TRUE(test::waitUntil([&] { return artwork_.loadingKeys() == keysOf({1}); }));
  // Pending paints are handled before the log is installed, so that they are not taken for the
  // repaint under test.
  QCoreApplication::processEvents();
  PaintLog log;
  view_.viewport()->installEventFilter(&log);
  const QRect row = view_.visualRect(songs_.index(1));
  gate->open();
  // For a rectangle, QRegion::contains asks for an overlap, not for full cover.
  ASSERT_TRUE(test::waitUntil([&] { return log.painted.contains(row); }));
  EXPECT_TRUE(artwork_.loadingKeys().empty());

  const QImage shown = view_.viewport()->grab().toImage();
  // The grab is in device pixels: at a ratio of 2, the view's point (20, 30) is read at (40, 60).
  const QPoint centre = TrackRowDelegate::thumbnailRect(row).center() * shown.devicePixelRatio();
  const QColor seen = shown.pixelColor(centre);
  // JPEG is lossy, so the colour may be a little off: red 35 and blue 200 differ by 5 + 10 = 15
  // and pass.
  EXPECT_LT(std::abs(seen.blue() - blue.blue()) + std::abs(seen.red() - blue.red()), 30)
      << seen.name().toStdString();
  fake_.settle();
  // Painting again takes the kept image: the source was asked once per row.
  view_.viewport()->repaint();
  EXPECT_EQ(fake_.sources.calls().size(), 3u);
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
