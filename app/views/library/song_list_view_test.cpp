/*
 * Drives a real list view with the fixture's model and navigator and a playback object that
 * records its calls. The page starts as t4, t2, t1, so row 0 is t4 and row 2 is t1, and page order
 * can be told from id order. Input comes through the navigator, the selection model, Qt events or
 * direct calls; results are read from the navigator, the recorded calls and signal spies. Several
 * spies are made only after the setup, so that they count just the writes of the step under test.
 */
#include "app/views/library/song_list_view.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include "app/views/library/track_row_delegate.h"
#include "tests/support/recording_song_playback.h"
#include "tests/support/window_state_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using Ids = std::vector<std::string>;
using IdSet = std::set<std::string>;

class SongList : public test::WindowStateTest {
 protected:
  SongList() : view_(model_, ui_, playback_) {
    // Wider than the 620 the album needs, so showing the view does not hide the album.
    view_.resize(700, 400);
    showPage({"t4", "t2", "t1"}, Route::allSongs());
  }

  void showPage(const Ids& ids, Route route, std::string query = {}) {
    std::vector<const Track*> tracks;
    for (const std::string& id : ids)
      tracks.push_back(model_.index().track(id));
    // No earlier page is handed over, so the new page builds its own rows even when the ids are
    // the same as before.
    view_.setPage(SongPage(std::move(tracks), std::move(route), std::move(query)));
  }

  // Sends the key to the list and tells whether the list took it.
  bool press(Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier,
                    key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    // A key event starts out accepted. Ignoring it first means that an accepted event afterwards
    // was taken by the list.
    event.ignore();
    QCoreApplication::sendEvent(&view_, &event);
    return event.isAccepted();
  }

  // Declared before the view, which holds a reference to it: it is built first and destroyed last.
  test::RecordingSongPlayback playback_;
  SongListView view_;
};

TEST_F(SongList, SelectionMirrorsBothWaysWithoutEchoes) {
  QSignalSpy navigatorWrites(&ui_, &Navigator::selectionChanged);
  ui_.setSelection({"t1", "t2"});
  EXPECT_EQ(view_.viewSelection(), (IdSet{"t1", "t2"}));
  // One write gives one signal. The view's own selectionChanged, raised while the rows are being
  // selected, does not come back as a second write.
  EXPECT_EQ(navigatorWrites.count(), 1);

  view_.selectionModel()->select(view_.songs().index(0), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(ui_.selection(), IdSet{"t4"});
  EXPECT_EQ(navigatorWrites.count(), 2);

  // The same set again writes nothing.
  view_.selectionModel()->select(view_.songs().index(0), QItemSelectionModel::ClearAndSelect);
  // Neither direction writes here: the row is already selected in the view, and the navigator
  // already holds t4.
  ui_.setSelection({"t4"});
  EXPECT_EQ(navigatorWrites.count(), 2);

  view_.selectAll();
  EXPECT_EQ(ui_.selection(), (IdSet{"t1", "t2", "t4"}));
}

TEST_F(SongList, SelectedSongsStaySelectedWhenThePageChanges) {
  ui_.setSelection({"t1", "t4"});
  // Made after the first selection, so it counts only what the page changes cause.
  QSignalSpy navigatorWrites(&ui_, &Navigator::selectionChanged);
  showPage({"t1", "t3", "t2"}, Route::allSongs());
  // t4 has no row on this page, so of the two selected ids only t1 is shown as selected.
  EXPECT_EQ(view_.viewSelection(), IdSet{"t1"});
  EXPECT_TRUE(view_.selectionModel()->isRowSelected(0));
  // The hidden song stays in the navigator, so it is selected again when it comes back.
  EXPECT_EQ(ui_.selection(), (IdSet{"t1", "t4"}));
  showPage({"t2", "t4", "t1"}, Route::allSongs());
  EXPECT_EQ(view_.viewSelection(), (IdSet{"t1", "t4"}));
  // Neither the emptying of the view by the reset nor the selecting of the rows afterwards reached
  // the navigator.
  EXPECT_EQ(navigatorWrites.count(), 0);
}

TEST_F(SongList, APageOfTheSameSongsInTheSameRowsKeepsTheViewAndShowsTheChangedSongs) {
  ui_.setSelection({"t2"});
  // Making row 2 current also selects it, which writes t1 to the navigator. The wanted selection
  // is therefore set afterwards, and that leaves the current row alone.
  view_.setCurrentIndex(view_.songs().index(2));
  ui_.setSelection({"t2", "t4"});
  QSignalSpy resets(&view_.songs(), &QAbstractItemModel::modelReset);
  QSignalSpy changes(&view_.songs(), &QAbstractItemModel::dataChanged);
  const auto showAgain = [this](const Ids& ids) {
    std::vector<const Track*> tracks;
    for (const std::string& id : ids)
      tracks.push_back(model_.index().track(id));
    // The page on show is passed as the one before, so equal ids in equal rows share its lookup.
    // It is read while the new page is being built, before setPage replaces it.
    view_.setPage(SongPage(std::move(tracks), Route::allSongs(), {}, {}, &view_.songs().page()));
  };

  // An edit retitles a song: a new library, the same ids in the same rows.
  MusicLibrary edited = model_.index().library();
  for (Track& track : edited.tracks)
    if (track.id == "t2") track.title = "Retitled";
  // The shown page points at songs of the index replaced here, so the next page has to be matched
  // by the ids it kept.
  model_.setIndex(LibraryIndex(std::move(edited)));
  showAgain({"t4", "t2", "t1"});
  EXPECT_EQ(resets.count(), 0);
  // A single change signal covers the new title. A reset would have lost the current row checked
  // below.
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(view_.songs().data(view_.songs().index(1), Qt::DisplayRole).toString(),
            QStringLiteral("Retitled"));
  EXPECT_EQ(view_.currentIndex().row(), 2);
  EXPECT_EQ(view_.viewSelection(), (IdSet{"t2", "t4"}));
  EXPECT_EQ(view_.songs().page().rowOf("t1"), 2);

  // Other rows: the list is laid out again.
  showAgain({"t1", "t2", "t4"});
  // The count runs on from the first call, so this is the only reset of the whole test.
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(view_.songs().page().rowOf("t1"), 0);
  EXPECT_EQ(view_.viewSelection(), (IdSet{"t2", "t4"}));
}

TEST_F(SongList, SpacePlaysTheOneSelectedSongOrPausesTheCurrentOne) {
  // Each case gives the selection, the current song, whether the key is taken and the calls
  // expected. With t1 and t2 selected there is no single song to play, so the current one is
  // paused. The id "gone" is not in the library, so its lookup fails and Space falls back to the
  // current song in the same way. With nothing to play or pause, the key is refused.
  const struct {
    const char* label;
    IdSet selection;
    std::optional<std::string> current;
    bool taken;
    Ids calls;
  } cases[] = {
      {"one selected", {"t2"}, std::nullopt, true, {"play t2 normal"}},
      {"one selected, another current", {"t2"}, "t1", true, {"play t2 normal"}},
      {"two selected, one current", {"t1", "t2"}, "t4", true, {"pauseResume"}},
      {"selected song gone, one current", {"gone"}, "t4", true, {"pauseResume"}},
      {"two selected, nothing current", {"t1", "t2"}, std::nullopt, false, {}},
      {"nothing selected", {}, std::nullopt, false, {}},
  };
  for (const auto& c : cases) {
    ui_.setSelection(c.selection);
    playback_.current = c.current;
    // The recorder is shared by the cases, so the calls of the one before are dropped.
    playback_.calls.clear();
    EXPECT_EQ(press(Qt::Key_Space), c.taken) << c.label;
    EXPECT_EQ(playback_.calls, c.calls) << c.label;
  }
  // Window shortcuts on these keys do not take them from the list.
  for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Delete, Qt::Key_Backspace}) {
    QKeyEvent override(QEvent::ShortcutOverride, key, Qt::NoModifier);
    // Ignored first for the same reason as in press.
    override.ignore();
    QCoreApplication::sendEvent(&view_, &override);
    EXPECT_TRUE(override.isAccepted()) << key;
  }
  // The view's own handling of Space does not change the selection either.
  ui_.setSelection({"t1", "t2"});
  // The last case left nothing current, so the list refuses this key. Even then it must not reach
  // QListView, which could change the selection.
  press(Qt::Key_Space);
  EXPECT_EQ(ui_.selection(), (IdSet{"t1", "t2"}));
}

TEST_F(SongList, DeleteAndBackspaceAskToDeleteTheSelectedSongsOfThePage) {
  for (const Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace}) {
    // Emptied before each press, so a request found afterwards was made by that press.
    ui_.setDeleteTracksRequest(std::nullopt);
    showPage({"t4", "t2", "t1"}, Route::playlist("p1"));
    ui_.setSelection({"t1", "t4", "t3"});
    press(key);
    ASSERT_TRUE(ui_.deleteTracksRequest()) << key;
    // t3 is selected but not on the page and is left out; the other two follow page order, not the
    // order of the set.
    EXPECT_EQ(ui_.deleteTracksRequest()->trackIDs, (Ids{"t4", "t1"}));
    EXPECT_EQ(ui_.deleteTracksRequest()->fromPlaylistID, "p1");

    ui_.setDeleteTracksRequest(std::nullopt);
    // The same playlist with a search: the request names no playlist to remove from.
    showPage({"t4", "t2", "t1"}, Route::playlist("p1"), "a");
    ui_.setSelection({"t2"});
    press(key);
    ASSERT_TRUE(ui_.deleteTracksRequest());
    EXPECT_EQ(ui_.deleteTracksRequest()->fromPlaylistID, std::nullopt);

    ui_.setDeleteTracksRequest(std::nullopt);
    // The only selected song is off the page, so the key makes no request.
    ui_.setSelection({"t3"});
    press(key);
    EXPECT_FALSE(ui_.deleteTracksRequest());
  }
}

TEST_F(SongList, DoubleClickAndTheThumbnailPlayOneSong) {
  // Of these three calls only the first plays: the second names two songs and the third a song the
  // library does not have.
  view_.playOne({"t2"});
  view_.playOne({"t1", "t2"});
  view_.playOne({"gone"});
  EXPECT_EQ(playback_.calls, (Ids{"play t2 normal"}));

  // The mouse click below needs rows laid out on screen.
  view_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
  playback_.calls.clear();
  // The signal is emitted directly, which tests the view's connection and not Qt's detection of a
  // double click.
  Q_EMIT view_.doubleClicked(view_.songs().index(1));
  EXPECT_EQ(playback_.calls, (Ids{"play t2 normal"}));
  playback_.calls.clear();
  // A single click in the middle of row 2's thumbnail plays t1, through the callback the view gave
  // its delegate.
  QTest::mouseClick(view_.viewport(), Qt::LeftButton, Qt::NoModifier,
                    TrackRowDelegate::thumbnailRect(view_.visualRect(view_.songs().index(2))).center());
  EXPECT_EQ(playback_.calls, (Ids{"play t1 normal"}));
}

TEST_F(SongList, DragCarriesTheRowOrTheSelectionInPageOrder) {
  ui_.setSelection({"t1", "t4"});
  // Row 1 is t2, which is not selected, so it travels alone. Row 2 is t1, which is selected, so it
  // brings t4 along, first as on the page.
  EXPECT_EQ(view_.dragText(1), QStringLiteral("t2"));
  EXPECT_EQ(view_.dragText(2), QStringLiteral("t4\nt1"));
}

TEST_F(SongList, ContextMenuAppliesToTheSelectionOnlyWhenASelectedRowIsClicked) {
  view_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
  ui_.setSelection({"t1", "t4"});
  EXPECT_EQ(view_.contextIDs(view_.visualRect(view_.songs().index(2)).center()), (IdSet{"t1", "t4"}));
  EXPECT_EQ(view_.contextIDs(view_.visualRect(view_.songs().index(1)).center()), IdSet{"t2"});
  // Two pixels above the bottom edge, well below the three rows, so there is no row at this point.
  EXPECT_EQ(view_.contextIDs(QPoint(5, view_.viewport()->height() - 2)), IdSet{});
}

TEST_F(SongList, AlbumShowsFrom620PointsAndIsWrittenOnlyOnChange) {
  QSignalSpy writes(&view_, &SongListView::showAlbumColumnChanged);
  // The number of writes is a running total. The flag starts as true, so 620 writes nothing, 619
  // writes once, 300 is still narrow, and going back to 620 makes the second write.
  const struct {
    int width;
    bool shown;
    int writes;
  } steps[] = {{620, true, 0}, {619, false, 1}, {300, false, 1}, {620, true, 2}, {900, true, 2}};
  for (const auto& step : steps) {
    view_.updateAlbumColumn(step.width);
    EXPECT_EQ(view_.showAlbumColumn(), step.shown) << step.width;
    EXPECT_EQ(writes.count(), step.writes) << step.width;
  }
  view_.updateAlbumColumn(400);
  EXPECT_FALSE(view_.songs().rowAt(2).showAlbum);
  showPage({"t4", "t2", "t1"}, Route::duplicates());
  // The list is still narrow here. The album shows because the page marks duplicates, and a search
  // on the same route hides it again.
  EXPECT_TRUE(view_.songs().rowAt(2).showAlbum);
  EXPECT_EQ(view_.songs().rowAt(2).duplicateTag(), QStringLiteral("Keep"));
  showPage({"t4", "t2", "t1"}, Route::duplicates(), "a");
  EXPECT_FALSE(view_.songs().rowAt(2).showAlbum);
  EXPECT_TRUE(view_.songs().rowAt(2).duplicateTag().isEmpty());
}

TEST_F(SongList, RowsMarkOnlyTheCurrentPlayingOrFavouriteSong) {
  playback_.current = "t2";
  playback_.playing = true;
  // Only t2, in row 1, is current. The favourite mark comes from the song itself, so rows 0 and 2
  // carry it whatever is playing.
  const struct {
    int row;
    bool playing;
    bool current;
    bool favorite;
  } expected[] = {{0, false, false, true}, {1, true, true, false}, {2, false, false, true}};
  for (const auto& e : expected) {
    const TrackRow row = view_.songs().rowAt(e.row);
    EXPECT_EQ(row.isPlaying, e.playing) << e.row;
    EXPECT_EQ(row.isCurrent, e.current) << e.row;
    EXPECT_EQ(row.track.isFavorite, e.favorite) << e.row;
  }
}

// Rows of the page: t4, t2, t1.
TEST_F(SongList, PlaybackChangesRedrawOnlyTheRowsOfTheSongThatWasCurrentAndTheOneThatIs) {
  struct Change {
    std::optional<std::string> current;
    bool playing;
  };
  struct Step {
    const char* name;
    std::vector<Change> changes;
    std::vector<int> rows;
  };
  // Each step starts from the state the one before left, so their order matters. In the fourth, t2
  // gives way to t1 within one turn: rows 1 and 2 are redrawn once each and the stop in between is
  // never shown. When t9, which is not on the page, becomes current, only row 2 is redrawn,
  // because t1 stops being current there.
  const std::vector<Step> steps = {
      {"a song starts", {{"t2", true}}, {1}},
      {"it pauses", {{"t2", false}}, {1}},
      {"told again without a change", {{"t2", false}}, {}},
      {"another song, in steps during one turn",
       {{"t2", false}, {std::nullopt, false}, {"t1", false}, {"t1", true}},
       {1, 2}},
      {"steps that come back to where they began", {{"t1", false}, {"t1", true}}, {}},
      {"a song off the page", {{"t9", true}}, {2}},
      {"back onto the page", {{"t4", true}}, {0}},
      {"stopped", {{std::nullopt, false}}, {0}},
  };
  SongListModel& songs = view_.songs();
  QSignalSpy redraws(&songs, &QAbstractItemModel::dataChanged);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    redraws.clear();
    for (const Change& change : step.changes)
      playback_.set(change.current, change.playing);
    // Delivers the queued calls at once, which ends the turn. Until then, changes within a step
    // can still cancel each other out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    std::vector<int> rows;
    for (const QList<QVariant>& redraw : redraws) {
      const auto top = redraw.at(0).value<QModelIndex>();
      const auto bottom = redraw.at(1).value<QModelIndex>();
      // Each signal covers exactly one row, so the list of top rows is the full list of redrawn
      // rows.
      EXPECT_EQ(top, bottom);
      EXPECT_EQ(redraw.at(2).value<QList<int>>(), SongListModel::playbackRoles());
      rows.push_back(top.row());
    }
    EXPECT_EQ(rows, step.rows);
  }
}

TEST_F(SongList, ShowsAFocusRingWhileItHoldsTheKeyboardFocus) {
  view_.show();
  view_.activateWindow();
  // A widget has the keyboard focus only while its window is active, so this must come before the
  // focus checks.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view_));
  const QColor ring = view_.palette().color(QPalette::Active, QPalette::Highlight);
  // A point on the ring's line, at the middle of the left edge below the rows.
  const QPoint edge(1, view_.height() - 20);
  view_.setFocus();
  ASSERT_TRUE(view_.hasFocus());
  EXPECT_EQ(view_.grab().toImage().pixelColor(edge), ring);
  // Clicks and drags still start on the rows under the ring.
  EXPECT_EQ(view_.childAt(view_.rect().center()), view_.viewport());
  view_.clearFocus();
  EXPECT_NE(view_.grab().toImage().pixelColor(edge), ring);
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
