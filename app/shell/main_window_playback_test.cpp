/*
 * Drives song previews through the demo window, with a fake catalogue, fake players and a poll
 * timer that the test fires by hand. The first test checks how little is redrawn: progress ticks
 * must leave the song list and inspector alone, and a change of song must touch two rows. The
 * second follows one song through the space key, the play/pause command, removal from a playlist
 * and deletion from the library. In both, a preview has to be offered to the catalogue before the
 * song is played, and queued window work has to be settled before the results are read.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/playback/playback_controller.h"
#include "app/shell/main_window.h"
#include "app/shell/presentations/confirmation_dialog.h"
#include "app/views/inspector/inspector_view.h"
#include "app/views/library/library_view.h"
#include "app/views/library/song_list_model.h"
#include "app/views/library/song_list_view.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/shown_text.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::DemoWindowTest;

// Held in a base listed before the window's, so that the fakes exist when the application is built.
class FakePlaybackServices {
 protected:
  // Bases are destroyed in reverse order too, so the fakes also outlive the window fixture that
  // uses them.
  test::PlaybackFakes fakes_;
};

// The Demo window whose playback finds previews in the fake catalogue and plays them on fake players.
class WindowPlaybackTest : public FakePlaybackServices, public DemoWindowTest {
 protected:
  WindowPlaybackTest() : DemoWindowTest(nullptr, fakes_.adjuster()) {}

  PlaybackController& playback() { return model().playback(); }
  SongListView& list() {
    return *window().findChild<LibraryView*>(QStringLiteral("libraryPage"))->songList();
  }
  InspectorView& inspector() { return *qobject_cast<InspectorView*>(&window().inspectorPane()); }

  // Runs what the window queued for the end of the event-loop turn.
  void settle() {
    // The first call handles pending events; the second delivers queued calls that this handling
    // may have posted.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  }

  // The catalogue offers a preview of the song.
  void offerPreview(const Track& track) {
    // The answer is filed under artist and title joined by a space: "Crowd" and "Listed 7" give
    // "Crowd Listed 7". Trimming drops the leading space left by an empty artist.
    const std::string term = QString::fromStdString(track.artist + " " + track.title).trimmed().toStdString();
    fakes_.catalogue.answer(
        term, {{"https://audio.example/previews/" + track.id + ".m4a", track.title, track.artist}});
  }
  // Waits until the current song's preview plays and is polled.
  bool previewPlays() {
    // Playing alone is not enough: the tests fire the poll timer themselves, which needs it armed.
    return QTest::qWaitFor([this] { return fakes_.pollTimer.armed() && playback().isPlaying(); },
                           kWaitBoundMs);
  }

  std::string playButtonText() {
    // A missing button gives "(none)", so a comparison fails with readable text and no null
    // pointer is followed.
    const auto* play = inspector().findChild<QPushButton*>(QStringLiteral("play"));
    return play ? test::shownText(play->text()) : "(none)";
  }

  // Confirms the delete request the window presents with the button `confirm`.
  void confirmDelete(const std::string& confirm) {
    auto* dialog = presented<ConfirmationDialog>([this] { return ui().deleteTracksRequest().has_value(); });
    // A fatal failure here leaves only this helper; the calling test goes on to its next line.
    ASSERT_NE(dialog, nullptr);
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (test::shownText(button->text()) == confirm) {
        button->click();
        settle();
        // Leaves at once, since the click can close the dialog and the remaining button pointers
        // may then no longer be valid.
        return;
      }
    }
    FAIL() << "no button " << confirm;
  }
};

TEST_F(WindowPlaybackTest, TicksReachNeitherTheSongListNorTheInspectorAndASongChangeRedrawsTwoRows) {
  // Edited as a copy and committed whole; the songs already in the library stay in front of the
  // added ones.
  MusicLibrary library = *model().state().library;
  for (int i = 0; i < 10'000; ++i) {
    Track track;
    track.id = "listed-" + std::to_string(i);
    track.title = "Listed " + std::to_string(i);
    track.artist = "Crowd";
    track.durationMs = 180'000;
    track.inLibrary = true;
    library.tracks.push_back(std::move(track));
  }
  commitLibrary(std::move(library));
  settle();
  SongListModel& songs = list().songs();
  // At least, not exactly, 10,000: the demo library may list songs of its own. Row 5000, used
  // below, must exist.
  ASSERT_GE(songs.rowCount(), 10'000);

  // Both are kept as copies, and their row numbers, 10 and 5000, are the ones expected in the
  // redraw check further down.
  const Track first = songs.trackAt(10);
  const Track second = songs.trackAt(5000);
  offerPreview(first);
  offerPreview(second);
  ui().setSelection({first.id});
  settle();
  ASSERT_EQ(inspector().kind(), InspectorContent::Kind::singleTrack);
  playback().togglePlay(first, model().demo());
  ASSERT_TRUE(previewPlays());
  settle();
  EXPECT_EQ(playButtonText(), "Pause");

  // Every signal the song list model has.
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  // The method count includes inherited methods, so signals of the base model such as dataChanged
  // are watched as well. The spies start after the first song is playing, which keeps its own
  // redraws out of the record.
  const QMetaObject& meta = *songs.metaObject();
  for (int i = 0; i < meta.methodCount(); ++i)
    if (meta.method(i).methodType() == QMetaMethod::Signal)
      spies.push_back(std::make_unique<QSignalSpy>(&songs, meta.method(i)));
  // Returns names rather than a count, so a failure shows which signals were sent.
  const auto emitted = [&] {
    std::vector<std::string> names;
    for (const auto& spy : spies)
      if (!spy->isEmpty()) names.push_back(spy->signal().toStdString());
    return names;
  };
  // A QPointer turns null when its object is destroyed, so a page that was rebuilt cannot pass for
  // the old one, even at the same address.
  const QPointer<QWidget> page = inspector().page();
  const std::int64_t refreshes = window().refreshScheduler().runs();

  test::FakeAudioPlayerState& player = fakes_.players.last();
  for (int tick = 1; tick <= 20; ++tick) {
    // The fake player's clock is moved first, so that the poll fired next reads the new time.
    player.time = tick;
    ASSERT_TRUE(fakes_.pollTimer.fire());
    settle();
  }
  // Shows that the ticks did reach the controller, which gives the silence checked below its
  // meaning.
  EXPECT_EQ(playback().currentTime(), 20);
  EXPECT_EQ(emitted(), std::vector<std::string>{});
  EXPECT_EQ(inspector().page(), page.data());
  EXPECT_FALSE(page.isNull());
  EXPECT_EQ(window().refreshScheduler().runs(), refreshes);

  // Another song: its row and the row of the one before are drawn again, nothing else. The inspector
  // still shows the selected song, whose button turns back.
  QSignalSpy redraws(&songs, &QAbstractItemModel::dataChanged);
  // Counted apart from the total, because the change of song should cause a refresh, but not one
  // of the visible songs.
  const std::int64_t songRefreshes = window().refreshScheduler().runs(RefreshScheduler::Aspect::visibleSongs);
  playback().togglePlay(second, model().demo());
  ASSERT_TRUE(previewPlays());
  settle();
  std::set<int> rows;
  // Equal corners mean that each redraw covers a single cell's index and not a range of rows.
  for (const QList<QVariant>& redraw : redraws) {
    const auto top = redraw.at(0).value<QModelIndex>();
    EXPECT_EQ(top, redraw.at(1).value<QModelIndex>());
    rows.insert(top.row());
  }
  // The count catches repeats that the set hides: redraws of rows 10, 10 and 5000 would still give
  // the set {10, 5000}.
  EXPECT_EQ(redraws.count(), 2);
  EXPECT_EQ(rows, (std::set<int>{10, 5000}));
  EXPECT_TRUE(songs.data(songs.index(5000), SongListModel::IsPlayingRole).toBool());
  EXPECT_FALSE(songs.data(songs.index(10), SongListModel::IsCurrentRole).toBool());
  EXPECT_EQ(inspector().page(), page.data());
  EXPECT_EQ(playButtonText(), "Play Track");
  EXPECT_GT(window().refreshScheduler().runs(), refreshes);
  EXPECT_EQ(window().refreshScheduler().runs(RefreshScheduler::Aspect::visibleSongs), songRefreshes);
}

TEST_F(WindowPlaybackTest, SpaceAndPlayPauseDriveTheSongAndOnlyDeletingItFromTheLibraryStopsIt) {
  // A widget gets the keyboard focus only in an active window, and the key presses below go to the
  // list.
  activate(window());
  // A song of the library that a playlist lists.
  std::optional<Playlist> playlist;
  std::optional<Track> listed;
  // The loops run to the end, but the check on listed keeps the first match, so the playlist and
  // the song belong together.
  for (const Playlist& candidate : model().state().library->playlists)
    for (const std::string& id : candidate.trackIDs)
      if (const Track* track = model().index().track(id); track && track->inLibrary && !listed) {
        playlist = candidate;
        listed = *track;
      }
  ASSERT_TRUE(listed.has_value());
  // A copy, as the song's id is still needed after the song has been deleted from the library.
  const Track song = *listed;
  offerPreview(song);
  ui().setSelection({song.id});
  settle();
  list().setFocus();
  QTest::keyClick(&list(), Qt::Key_Space);
  // The song is already current before its preview is waited for; only the playing state needs the
  // wait below.
  ASSERT_TRUE(playback().currentTrack().has_value());
  EXPECT_EQ(playback().currentTrack()->id, song.id);
  EXPECT_EQ(playback().sourceLabel(), PlaybackController::kPreviewLabel);
  ASSERT_TRUE(previewPlays());
  settle();
  EXPECT_EQ(playButtonText(), "Pause");

  // With the song selected, then with nothing selected.
  QAction& playPause = menus().action(MenuCommand::playPause);
  // Each round pauses and resumes, so the second starts from a playing song like the first. It
  // clears the selection, which shows that the command follows the current song and not the
  // selected one.
  for (const bool selected : {true, false}) {
    SCOPED_TRACE(selected);
    if (!selected) ui().setSelection({});
    settle();
    ASSERT_TRUE(playPause.isEnabled());
    playPause.trigger();
    EXPECT_FALSE(playback().isPlaying());
    EXPECT_TRUE(fakes_.players.last().paused);
    playPause.trigger();
    EXPECT_TRUE(playback().isPlaying());
    EXPECT_FALSE(fakes_.players.last().paused);
    ASSERT_TRUE(playback().currentTrack().has_value());
    EXPECT_EQ(playback().currentTrack()->id, song.id);
  }

  // Removed from the playlist it goes on; deleted from the library it stops.
  ui().navigate(Route::playlist(playlist->id));
  // The loop above ended with nothing selected, so the song has to be selected again before the
  // key can act on it.
  ui().setSelection({song.id});
  settle();
  list().setFocus();
  QTest::keyClick(&list(), Qt::Key_Delete);
  confirmDelete("Remove");
  // The index still finds the song, so only its place in the playlist was given up.
  ASSERT_NE(model().index().track(song.id), nullptr);
  ASSERT_TRUE(playback().currentTrack().has_value());
  EXPECT_EQ(playback().currentTrack()->id, song.id);
  EXPECT_TRUE(playback().isPlaying());

  // The same key now asks for deletion, as the page is the whole library: the button to confirm
  // reads "Delete" where the playlist's read "Remove".
  ui().navigate(Route::allSongs());
  ui().setSelection({song.id});
  settle();
  list().setFocus();
  QTest::keyClick(&list(), Qt::Key_Delete);
  confirmDelete("Delete");
  EXPECT_EQ(model().index().track(song.id), nullptr);
  EXPECT_FALSE(playback().currentTrack().has_value());
  EXPECT_FALSE(playback().isPlaying());
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
