#include "app/views/now_playing_bar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/shell/main_window.h"
#include "app/views/named_colors.h"
#include "app/views/track_glyph.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/playback_controller_peer.h"
#include "tests/support/playback_fakes.h"
#include "tests/support/sample_records.h"
#include "tests/support/shown_text.h"
#include "tests/support/wheel_turns.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::shownText;

TEST(NowPlayingBar, FormatsSecondsAsMinutesAndSecondsWithoutAnHourField) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "0:00"},          {59.9, "0:59"},      {61, "1:01"},         {3600, "60:00"},
               {4500, "75:00"},      {-5, "0:00"},        {-0.5, "0:00"},       {std::nan(""), "0:00"},
               {-kInfinity, "0:00"}, {kInfinity, "0:00"}, {1e12, "16666666:40"}};
  for (const auto& c : cases)
    EXPECT_EQ(NowPlayingBar::formatSeconds(c.seconds).toStdString(), c.text) << c.seconds;
}

TEST(NowPlayingBar, SliderMillisecondsStayWithinAnInt) {
  const struct {
    double seconds;
    int milliseconds;
  } cases[] = {{2.5, 2500}, {-1, 0}, {std::nan(""), 0}, {1e12, INT_MAX}, {-1e12, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(NowPlayingBar::sliderMilliseconds(c.seconds), c.milliseconds) << c.seconds;
}

// Held before the window test, so the application the window test builds can be pointed at them.
struct WithPlaybackFakes {
  test::PlaybackFakes fakes;
};

class NowPlayingBarTest : public WithPlaybackFakes, public test::DemoWindowTest {
 protected:
  NowPlayingBarTest() : test::DemoWindowTest(nullptr, fakes.adjuster()) {}

  static Track song(const std::string& id, const std::string& title, const std::string& artist,
                    const std::string& album) {
    Track track = test::song(id, title, artist, 200000);
    track.album = album;
    return track;
  }

  // The bar the window shows now; null when it shows none.
  NowPlayingBar* shownBar() {
    for (NowPlayingBar* bar : window().findChildren<NowPlayingBar*>()) {
      if (bar->isVisible()) return bar;
    }
    return nullptr;
  }
  // The bar for the song `id`, once the window shows it.
  NowPlayingBar& barFor(const std::string& id) {
    const bool shown =
        QTest::qWaitFor([&] { return shownBar() != nullptr && shownBar()->track().id == id; }, kWaitBoundMs);
    if (!shown) throw std::runtime_error("no bar for " + id);
    return *shownBar();
  }
  template <class T>
  static T& part(const NowPlayingBar& bar, const char* name) {
    T* found = bar.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) throw std::runtime_error(std::string("no part ") + name);
    return *found;
  }
  static std::string text(const NowPlayingBar& bar, const char* name) {
    return shownText(part<QLabel>(bar, name).text());
  }

  // Plays `track` as a preview the fake catalogue finds, and returns the fake player once it plays.
  test::FakeAudioPlayerState& playPreview(const Track& track) {
    fakes.catalogue.answer(track.displayArtist() + " " + track.displayTitle(),
                           {{.previewUrl = "https://previews.test/" + track.id + ".m4a",
                             .trackName = track.displayTitle(),
                             .artistName = track.displayArtist()}});
    const std::size_t before = fakes.players.count();
    model().playback().play(track, model().demo());
    const bool playing = QTest::qWaitFor(
        [&] { return fakes.players.count() > before && model().playback().isPlaying(); }, kWaitBoundMs);
    if (!playing) throw std::runtime_error("the preview of " + track.id + " did not play");
    return fakes.players.last();
  }
  // Runs the controller's next poll, as its timer would.
  void tick() { ASSERT_TRUE(fakes.pollTimer.fire()); }
};

TEST_F(NowPlayingBarTest, ShowsThePlayingPreviewWithItsSourceTextsAndTransport) {
  const Track harbour = song("harbour", "  Harbour Lights \n", "Ann", "  ");
  playPreview(harbour);
  NowPlayingBar& bar = barFor("harbour");

  EXPECT_EQ(text(bar, "nowPlayingTitle"), "Harbour Lights");
  EXPECT_TRUE(part<QLabel>(bar, "nowPlayingSource").isVisible());
  EXPECT_EQ(text(bar, "nowPlayingSource"), "30s Preview");
  // The album as stored: spaces only still follow the separator.
  EXPECT_EQ(text(bar, "nowPlayingArtist"), "Ann \u00B7   ");
  EXPECT_EQ(part<TrackGlyph>(bar, "nowPlayingArtwork").size(), QSize(36, 36));
  EXPECT_FALSE(part<QLabel>(bar, "playbackError").isVisible());
  const std::vector<std::pair<const char*, const char*>> tips{{"back", "Back 10 seconds"},
                                                              {"playPause", "Pause"},
                                                              {"forward", "Forward 10 seconds"},
                                                              {"stop", "Stop playback"}};
  for (const auto& [name, tip] : tips)
    EXPECT_EQ(part<QToolButton>(bar, name).toolTip().toStdString(), tip) << name;
  EXPECT_EQ(part<QToolButton>(bar, "playPause").property("symbol").toString(), "pause.circle.fill");

  // Pausing turns the button into Play, in place.
  QTest::mouseClick(&part<QToolButton>(bar, "playPause"), Qt::LeftButton);
  EXPECT_FALSE(model().playback().isPlaying());
  EXPECT_EQ(part<QToolButton>(bar, "playPause").toolTip(), QStringLiteral("Play"));
  EXPECT_EQ(part<QToolButton>(bar, "playPause").property("symbol").toString(), "play.circle.fill");
  EXPECT_EQ(&barFor("harbour"), &bar);

  // A blank title shows as untitled; an empty album adds nothing to the artist.
  playPreview(song("blank", " ", "Ann", ""));
  NowPlayingBar& blank = barFor("blank");
  EXPECT_EQ(text(blank, "nowPlayingTitle"), "Untitled Track");
  EXPECT_EQ(text(blank, "nowPlayingArtist"), "Ann");
}

TEST_F(NowPlayingBarTest, TheButtonsSkipTenSecondsAndEveryValueOfADragSeeks) {
  test::FakeAudioPlayerState& player = playPreview(song("salt", "Salt", "Cy", ""));
  NowPlayingBar& bar = barFor("salt");
  auto& slider = part<QSlider>(bar, "position");
  player.itemDuration = 30;
  player.time = 4;
  tick();
  EXPECT_EQ(slider.maximum(), 30000);
  EXPECT_EQ(slider.value(), 4000);
  EXPECT_EQ(text(bar, "elapsed"), "0:04");
  EXPECT_EQ(text(bar, "length"), "0:30");
  const std::vector<double> before = player.seeks;

  // Back at 4 s asks for -6 s, which the controller takes to the start.
  QTest::mouseClick(&part<QToolButton>(bar, "back"), Qt::LeftButton);
  EXPECT_EQ(model().playback().currentTime(), 0);
  QTest::mouseClick(&part<QToolButton>(bar, "forward"), Qt::LeftButton);
  EXPECT_EQ(model().playback().currentTime(), 10);
  EXPECT_EQ(slider.value(), 10000);

  // A drag seeks at each value it passes, not only where it ends.
  slider.setSliderDown(true);
  for (const int value : {12000, 15500, 21000})
    slider.setSliderPosition(value);
  slider.setSliderDown(false);
  std::vector<double> expected = before;
  expected.insert(expected.end(), {0, 10, 12, 15.5, 21});
  EXPECT_EQ(player.seeks, expected);
  EXPECT_EQ(text(bar, "elapsed"), "0:21");

  // The playhead moving on moves the slider and seeks nothing.
  player.time = 25.25;
  tick();
  EXPECT_EQ(slider.value(), 25250);
  EXPECT_EQ(text(bar, "elapsed"), "0:25");
  EXPECT_EQ(player.seeks, expected);
}

// The position slider is a player's: it takes the wheel without the focus, as the window's drop-downs do not,
// and the wheel seeks.
TEST_F(NowPlayingBarTest, ThePositionSliderTakesTheWheelWithoutTheFocus) {
  test::FakeAudioPlayerState& player = playPreview(song("tide", "Tide", "Cy", ""));
  NowPlayingBar& bar = barFor("tide");
  auto& slider = part<QSlider>(bar, "position");
  player.itemDuration = 30;
  player.time = 4;
  tick();
  activate(window());
  ASSERT_FALSE(slider.hasFocus());
  const std::size_t seeks = player.seeks.size();
  EXPECT_TRUE(test::turnWheel(slider, 1));
  EXPECT_GT(slider.value(), 4000);
  ASSERT_EQ(player.seeks.size(), seeks + 1);
  EXPECT_GT(player.seeks.back(), 4);
}

// A song the controller holds before it knows any length: the slider still spans one second.
TEST_F(NowPlayingBarTest, ADurationOfZeroGivesASliderOfOneSecondAndNoCapsuleWithoutASource) {
  test::PlaybackControllerTestPeer::makeCurrent(model().playback(), song("quiet", "Quiet", "Dee", "Live"));
  NowPlayingBar bar(*model().playback().currentTrack(), model());
  bar.resize(900, bar.sizeHint().height());
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  EXPECT_EQ(model().playback().duration(), 0);
  auto& slider = part<QSlider>(bar, "position");
  EXPECT_EQ(slider.minimum(), 0);
  EXPECT_EQ(slider.maximum(), 1000);
  EXPECT_EQ(text(bar, "length"), "0:00");
  EXPECT_FALSE(part<QLabel>(bar, "nowPlayingSource").isVisible());
  EXPECT_EQ(text(bar, "nowPlayingArtist"), "Dee \u00B7 Live");
  model().playback().stop();
}

TEST_F(NowPlayingBarTest, NoPreviewShowsTheMessageInOrangeAndStopRemovesTheBar) {
  model().playback().play(song("lost", "Lost Song", "Nobody", ""), model().demo());
  NowPlayingBar& bar = barFor("lost");
  ASSERT_TRUE(QTest::qWaitFor([&] { return model().playback().playbackError().has_value(); }, kWaitBoundMs));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  const auto& error = part<ElidedLabel>(bar, "playbackError");
  EXPECT_TRUE(error.isVisible());
  const std::string message = "No audio preview available for \u201CLost Song\u201D.";
  EXPECT_EQ(error.fullText().toStdString(), message);
  EXPECT_EQ(error.toolTip().toStdString(), message);
  // One line, whole where the window leaves room for it.
  window().resize(1800, window().height());
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(shownText(error.text()), message);
  EXPECT_EQ(error.palette().color(error.foregroundRole()), NamedColors::orange());
  EXPECT_EQ(error.height(), error.fontMetrics().height());

  QTest::mouseClick(&part<QToolButton>(bar, "stop"), Qt::LeftButton);
  EXPECT_FALSE(model().playback().currentTrack().has_value());
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return window().findChildren<NowPlayingBar*>().isEmpty(); }, kWaitBoundMs));
}

// Where each part of the bar the user sees stands, in the bar's coordinates, by its name.
std::vector<std::pair<std::string, QRect>> shownParts(const NowPlayingBar& bar) {
  std::vector<std::pair<std::string, QRect>> parts;
  for (const char* name :
       {"nowPlayingArtwork", "nowPlayingTitle", "nowPlayingSource", "nowPlayingArtist", "back", "playPause",
        "forward", "elapsed", "position", "length", "playbackError", "stop"}) {
    const auto* part = bar.findChild<QWidget*>(QString::fromLatin1(name));
    if (part != nullptr && part->isVisible())
      parts.emplace_back(name, QRect(part->mapTo(&bar, QPoint(0, 0)), part->size()));
  }
  return parts;
}

// At the window's least width and at its default one, with the details shown beside the song list, and in a
// window wide enough for one row: every part inside the bar and clear of every other, the song text at least
// 160 wide, the times and the message whole.
TEST_F(NowPlayingBarTest, EveryPartStandsClearAtTheLeastAndTheDefaultWidth) {
  ui().setShowInspector(true);
  const std::string message = "No audio preview available for \u201CHarbour Lights at Dawn\u201D.";
  const struct {
    int width;
    bool found;  // a preview plays, with its source capsule; else the message shows
    bool oneRow;
  } cases[] = {{920, true, false},
               {920, false, false},
               {MervaneApplication::kMainWindowWidth, true, true},
               {MervaneApplication::kMainWindowWidth, false, false},
               {1800, false, true}};
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.width) + (c.found ? " playing" : " no preview");
    // The catalogue knows the song of one artist only.
    const Track track = song(c.found ? "found" : "missing", "Harbour Lights at Dawn",
                             c.found ? "Ann" : "Nobody", "Long Album Name");
    if (c.found) {
      test::FakeAudioPlayerState& player = playPreview(track);
      player.itemDuration = 210;
      player.time = 75;
      tick();
    } else {
      model().playback().play(track, model().demo());
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return model().playback().playbackError().has_value(); }, kWaitBoundMs));
    }
    window().resize(c.width, MervaneApplication::kMainWindowHeight);
    NowPlayingBar& bar = barFor(track.id);
    for (int round = 0; round < 4; ++round)
      QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(window().findChild<QWidget*>(QStringLiteral("inspector"))->isVisible()) << label;

    const auto parts = shownParts(bar);
    const auto shows = [&](const char* name) {
      return std::any_of(parts.begin(), parts.end(), [&](const auto& named) { return named.first == name; });
    };
    ASSERT_EQ(parts.size() - shows("nowPlayingSource") - shows("playbackError"), 10u) << label;
    ASSERT_EQ(shows("playbackError"), !c.found) << label;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const auto& [name, rect] = parts[i];
      EXPECT_TRUE(bar.rect().contains(rect)) << label << ": " << name;
      for (std::size_t j = i + 1; j < parts.size(); ++j)
        EXPECT_FALSE(rect.intersects(parts[j].second)) << label << ": " << name << " and " << parts[j].first;
    }
    EXPECT_GE(part<QWidget>(bar, "nowPlayingText").width(), 160) << label;
    for (const char* time : {"elapsed", "length"}) {
      const auto& shown = part<QLabel>(bar, time);
      EXPECT_LE(shown.fontMetrics().horizontalAdvance(shown.text()), shown.contentsRect().width()) << label;
    }
    const auto& error = part<ElidedLabel>(bar, "playbackError");
    if (!c.found) {
      EXPECT_EQ(shownText(error.text()), message) << label;
    }
    // On one row every part shares the artwork's height band.
    const QRect artwork = parts.front().second;
    const bool oneRow = std::all_of(parts.begin(), parts.end(), [&](const auto& named) {
      return named.second.top() < artwork.bottom() && named.second.bottom() > artwork.top();
    });
    EXPECT_EQ(oneRow, c.oneRow) << label;
  }
  model().playback().stop();
}

// The bar shows the song as the library holds it: a rename or a new album of the playing song shows at once.
TEST_F(NowPlayingBarTest, AnEditOfThePlayingSongShowsInTheBar) {
  const Track original = model().state().library->tracks.front();
  playPreview(original);
  NowPlayingBar& bar = barFor(original.id);
  ASSERT_EQ(text(bar, "nowPlayingTitle"), shownText(QString::fromStdString(original.displayTitle())));

  ASSERT_TRUE(model().saveTrack(original.id, "Renamed While Playing", "Somebody Else", "Another Album",
                                original.genre, original.year, original.isrc, original.isFavorite,
                                std::nullopt));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return text(bar, "nowPlayingTitle") == "Renamed While Playing"; }, kWaitBoundMs));
  EXPECT_EQ(text(bar, "nowPlayingArtist"), "Somebody Else \u00B7 Another Album");
  EXPECT_EQ(&barFor(original.id), &bar);
}

// The message of a song without a preview names the song as the library holds it, through a rename and
// its undo, as the title does.
TEST_F(NowPlayingBarTest, TheNoPreviewMessageFollowsARenameOfTheSongAsTheTitleDoes) {
  const Track original = model().state().library->tracks.front();
  model().playback().play(original, model().demo());
  NowPlayingBar& bar = barFor(original.id);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model().playback().playbackError().has_value(); }, kWaitBoundMs));
  const auto& error = part<ElidedLabel>(bar, "playbackError");
  const auto message = [](const std::string& title) {
    return "No audio preview available for \u201C" + title + "\u201D.";
  };
  ASSERT_EQ(error.fullText().toStdString(), message(original.displayTitle()));

  const struct {
    const char* label;
    std::function<void()> edit;
    std::string title;
  } cases[] = {
      {"renamed",
       [&] {
         ASSERT_TRUE(model().saveTrack(original.id, "Renamed After The Lookup", original.artist,
                                       original.album, original.genre, original.year, original.isrc,
                                       original.isFavorite, std::nullopt));
       },
       "Renamed After The Lookup"},
      {"rename undone", [&] { window().undoStack().undo(); }, original.displayTitle()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.edit();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_EQ(shownText(part<ElidedLabel>(bar, "nowPlayingTitle").fullText()),
              shownText(QString::fromStdString(c.title)));
    EXPECT_EQ(model().playback().playbackError(), message(c.title));
    EXPECT_EQ(error.fullText().toStdString(), message(c.title));
    EXPECT_EQ(error.toolTip().toStdString(), message(c.title));
    EXPECT_EQ(model().playback().currentTrack()->title, model().index().track(original.id)->title);
  }
  // Another song's edit leaves the message alone.
  const Track other = model().state().library->tracks.back();
  ASSERT_NE(other.id, original.id);
  model().saveTrack(other.id, "Someone Else's Song", other.artist, other.album, other.genre, other.year,
                    other.isrc, other.isFavorite, std::nullopt);
  EXPECT_EQ(model().playback().playbackError(), message(original.displayTitle()));
  EXPECT_EQ(&barFor(original.id), &bar);
  model().playback().stop();
}

// Another song gets a bar of its own; the ticks of one song reach its bar and nothing of the window.
TEST_F(NowPlayingBarTest, ANewSongBuildsANewBarAndTicksLeaveTheWindowAlone) {
  EXPECT_EQ(shownBar(), nullptr);
  test::FakeAudioPlayerState& first = playPreview(song("one", "One", "Ann", ""));
  const NowPlayingBar* one = &barFor("one");
  test::FakeAudioPlayerState& second = playPreview(song("two", "Two", "Ann", ""));
  EXPECT_TRUE(first.destroyed);
  NowPlayingBar& two = barFor("two");
  EXPECT_NE(&two, one);
  EXPECT_EQ(window().findChildren<NowPlayingBar*>().size(), 1);

  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  const std::int64_t runs = window().refreshScheduler().runs();
  for (int step = 1; step <= 20; ++step) {
    second.time = step * 0.75;
    tick();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  }
  EXPECT_EQ(text(two, "elapsed"), "0:15");
  EXPECT_EQ(window().refreshScheduler().runs(), runs);
  EXPECT_EQ(shownBar(), &two);
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
