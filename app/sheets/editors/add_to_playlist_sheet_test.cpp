/*
 * Drives the add-to-playlist sheet inside the Demo window, from the request that brings it up to
 * the library edit or cancellation that ends it. A test sets the playlists first, then opens the
 * sheet through the navigator's request, so the presentation path is covered as well as the sheet.
 * Clicks and keys are simulated, and the outcome is read from the listed rows, the sheet's pick,
 * the stored playlists and the undo stack. The request stays set while the sheet is open, so a
 * test that opens several sheets in turn closes each before the next.
 */
#include "app/sheets/editors/add_to_playlist_sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QUndoStack>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/presentations/presentations.h"
#include "app/views/sheet_header.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/shown_text.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::shownText;
using ::testing::ElementsAre;
using ::testing::Pair;
using Ids = std::vector<std::string>;
// A listed row: the name and the song count as shown.
using Listed = std::vector<std::pair<std::string, std::string>>;

// The sheet as the Demo window presents it for an add-to-playlist request, over a library whose playlists
// each test sets.
class AddToPlaylistSheetTest : public test::DemoWindowTest {
 protected:
  // Lets the presentations catch up with the values set so far.
  void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

  // The reference points into the model's current index, so callers copy the id at once into a
  // list or matcher. A library with too few tracks makes `at` throw, which fails the test.
  const std::string& song(std::size_t i) { return model().index().libraryTracks().at(i)->id; }

  // Replaces the library's playlists, as a new revision.
  void usePlaylists(std::vector<Playlist> playlists) {
    // Works on a copy of the whole library, so the tracks keep their ids and only the playlists
    // differ. Undo counts are taken after this call, which keeps the setup out of them.
    MusicLibrary library = model().state().library;
    library.playlists = std::move(playlists);
    commitLibrary(std::move(library));
  }
  // A copy: the model's own goes with the next edit.
  Playlist stored(const std::string& id) {
    const Playlist* playlist = model().index().playlist(id);
    // A throw ends the test at once, where a fatal assertion could not be used because the
    // function returns a value.
    if (playlist == nullptr) throw std::runtime_error("no playlist " + id);
    return *playlist;
  }

  // The predicate adds no condition beyond the sheet being presented. The result can be null, so
  // callers check it before use.
  AddToPlaylistSheet* open(Ids ids) {
    ui().setAddToPlaylistRequest(AddToPlaylistRequest::make(std::move(ids)));
    return presented<AddToPlaylistSheet>([] { return true; });
  }
  // Whether the sheet is gone and its request with it.
  bool closed(const QPointer<AddToPlaylistSheet>& sheet) {
    // Closing is followed up by queued calls, so these run before the request and the current
    // presentation are read.
    settle();
    // A hidden sheet counts as gone because its deletion may still be pending; the QPointer turns
    // null once it is deleted.
    return (sheet.isNull() || !sheet->isVisible()) && !ui().addToPlaylistRequest().has_value() &&
           presentations().current() == nullptr;
  }

  static Listed listed(const AddToPlaylistSheet& sheet) {
    Listed rows;
    // Goes through the view's model and its roles rather than the sheet's rows, so it also covers
    // what the model hands to the delegate.
    const QAbstractItemModel& shown = *sheet.playlistList().model();
    for (int row = 0; row < shown.rowCount(); ++row) {
      const QModelIndex index = shown.index(row, 0);
      rows.emplace_back(index.data().toString().toStdString(),
                        index.data(PlaylistChoiceModel::SongCountRole).toString().toStdString());
    }
    return rows;
  }
  // The names of the rows the list shows selected.
  static std::vector<std::string> selectedNames(const AddToPlaylistSheet& sheet) {
    // This is the view's own selection, kept apart from the sheet's selectedPlaylistID. Comparing
    // the two shows whether the highlight and the pick agree.
    std::vector<std::string> names;
    for (const QModelIndex& index : sheet.playlistList().selectionModel()->selectedRows())
      names.push_back(index.data().toString().toStdString());
    return names;
  }
  // Clicks the row showing `name`, as a user would.
  static void clickRow(AddToPlaylistSheet& sheet, const std::string& name) {
    QListView& list = sheet.playlistList();
    for (int row = 0; row < list.model()->rowCount(); ++row) {
      const QModelIndex index = list.model()->index(row, 0);
      // With repeated names the first row that matches is the one clicked.
      if (index.data().toString().toStdString() != name) continue;
      // visualRect is in viewport coordinates, so the click goes to the viewport and not to the
      // list around it.
      QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, list.visualRect(index).center());
      return;
    }
    // Ends only this helper; the test goes on, so callers check the pick or the Add button
    // afterwards.
    FAIL() << "no row " << name;
  }
};

TEST_F(AddToPlaylistSheetTest, TitleCountsTheSongsOverTheFixedFrame) {
  usePlaylists({Playlist{.id = "p1", .name = "Mix"}});
  const struct {
    Ids ids;
    std::string title;
  } cases[] = {
      {{song(0)}, "Add 1 Song to Playlist"},
      {{song(0), song(1)}, "Add 2 Songs to Playlist"},
      // The sheet does not look the ids up.
      {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}, "Add 12 Songs to Playlist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    AddToPlaylistSheet* sheet = open(c.ids);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->header().titleLabel()->text().toStdString(), c.title);
    ASSERT_NE(sheet->header().subtitleLabel(), nullptr);
    EXPECT_EQ(sheet->header().subtitleLabel()->text(), QStringLiteral("Choose a destination playlist."));
    EXPECT_EQ(sheet->trackIDs(), c.ids);
    // The sizes are written out instead of taken from kWidth and kListHeight, so changing either
    // constant shows up here.
    EXPECT_EQ(sheet->width(), 440);
    EXPECT_EQ(sheet->playlistList().height(), 240);
    EXPECT_EQ(shownText(sheet->cancellingButton()->text()), "Cancel");
    EXPECT_EQ(shownText(sheet->confirmingButton()->text()), "Add");
    EXPECT_FALSE(sheet->confirmingButton()->isEnabled()) << "nothing is picked yet";
    EXPECT_FALSE(sheet->selectedPlaylistID().has_value());
    EXPECT_FALSE(sheet->emptyHint().isVisible());
    // Asks the sheet for its focus widget, which is known even when its window is not the active
    // one.
    EXPECT_EQ(sheet->focusWidget(), &sheet->playlistList());
    QTest::keyClick(sheet, Qt::Key_Escape);
    // Fatal, since a sheet left open would get in the way of the next case's request.
    ASSERT_TRUE(closed(sheet));
  }
}

TEST_F(AddToPlaylistSheetTest, ListsThePlaylistsInDisplayOrderWithTheirSongCounts) {
  // Given out of order on purpose. "alpha" must come before "Mix" although a lowercase letter
  // follows the capitals in plain character order, and the spaces around it must not count.
  usePlaylists({Playlist{.id = "p-mix", .name = "Mix", .trackIDs = {song(0), song(1), song(0)}},
                Playlist{.id = "p-blank", .name = " \n ", .trackIDs = {}},
                Playlist{.id = "p-alpha", .name = "  alpha  ", .trackIDs = {song(2)}},
                Playlist{.id = "p-amp", .name = "Rock & <b>Roll</b>", .trackIDs = {song(3), song(4)}}});
  AddToPlaylistSheet* sheet = open({song(5)});
  ASSERT_NE(sheet, nullptr);
  // Repeats count as entries; one reads in the singular; a blank name shows as untitled; names are shown as
  // written.
  EXPECT_THAT(listed(*sheet),
              ElementsAre(Pair("alpha", "1 song"), Pair("Mix", "3 songs"),
                          Pair("Rock & <b>Roll</b>", "2 songs"), Pair("Untitled Playlist", "0 songs")));
  // Reads the index directly, so a wrong order can be traced either to the index or to the sheet's
  // list.
  std::vector<std::string> order;
  for (const Playlist* playlist : model().index().sortedPlaylists())
    order.push_back(playlist->displayName());
  EXPECT_THAT(order, ElementsAre("alpha", "Mix", "Rock & <b>Roll</b>", "Untitled Playlist"))
      << "the list keeps the index's order";
  const QModelIndex first = sheet->playlistList().model()->index(0, 0);
  EXPECT_FALSE(first.data(Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_EQ(first.data(PlaylistChoiceModel::IDRole).toString(), QStringLiteral("p-alpha"));
}

TEST_F(AddToPlaylistSheetTest, ThePanelBorderStaysOverTheScrollBarOfALongList) {
  std::vector<Playlist> many;
  // Twenty rows of 28 pixels need 560, far more than the list's height of 240, so the scroll bar
  // has to appear.
  for (int i = 0; i < 20; ++i)
    many.push_back(Playlist{.id = "p" + std::to_string(i), .name = "Playlist " + std::to_string(i)});
  usePlaylists(std::move(many));
  AddToPlaylistSheet* sheet = open({song(0)});
  ASSERT_NE(sheet, nullptr);
  QListView& list = sheet->playlistList();
  ASSERT_TRUE(QTest::qWaitFor([&] { return list.verticalScrollBar()->isVisible(); }));
  // The list may lay out its scroll bars again one event after their range changes, raising them
  // over the border; those events have to pass before the stacking is checked.
  QCoreApplication::processEvents();
  // The topmost child of the list is the border, over the whole list.
  QWidget* top = nullptr;
  // Qt keeps child widgets in stacking order from bottom to top, so the last visible one found is
  // the topmost.
  for (QObject* child : list.children()) {
    if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->isVisible()) top = widget;
  }
  ASSERT_NE(top, nullptr);
  // The scroll bar sits in a container widget, and that container is the list's direct child.
  EXPECT_NE(top, list.verticalScrollBar()->parentWidget());
  EXPECT_NE(top, list.viewport());
  EXPECT_EQ(top->geometry(), list.rect());
}

TEST_F(AddToPlaylistSheetTest, WithoutPlaylistsOnlyCancelIsLeft) {
  usePlaylists({});
  // Taken once the playlists are set, so any later difference comes from the sheet.
  const std::size_t undoSteps = static_cast<std::size_t>(model().undoManager()->count());
  AddToPlaylistSheet* sheet = open({song(0)});
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(listed(*sheet).empty());
  EXPECT_TRUE(sheet->emptyHint().isVisible());
  EXPECT_EQ(sheet->emptyHint().text(), QStringLiteral("Create a playlist first."));
  // Over the middle of the list.
  const QRect list(sheet->playlistList().mapTo(sheet, QPoint(0, 0)), sheet->playlistList().size());
  const QRect hint(sheet->emptyHint().mapTo(sheet, QPoint(0, 0)), sheet->emptyHint().size());
  EXPECT_TRUE(list.contains(hint));
  // One pixel of slack, because a hint cannot be centred exactly when the two sizes differ by an
  // odd number.
  EXPECT_LE(std::abs(list.center().x() - hint.center().x()), 1);
  EXPECT_LE(std::abs(list.center().y() - hint.center().y()), 1);
  EXPECT_FALSE(sheet->confirmingButton()->isEnabled());

  // With no rows the list's own handling of Down is skipped, so there is no first row to pick and
  // Add stays disabled.
  QTest::keyClick(&sheet->playlistList(), Qt::Key_Down);
  QTest::keyClick(sheet, Qt::Key_Return);
  settle();
  EXPECT_TRUE(sheet->isVisible()) << "Return does nothing while Add is disabled";
  EXPECT_TRUE(ui().addToPlaylistRequest().has_value());
  EXPECT_EQ(static_cast<std::size_t>(model().undoManager()->count()), undoSteps);

  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_TRUE(closed(sheet));
}

TEST_F(AddToPlaylistSheetTest, AddAppendsOnlyTheNewSongsInRequestOrderAsOneUndoStep) {
  usePlaylists({Playlist{.id = "p-mix", .name = " Mix ", .trackIDs = {song(1)}},
                Playlist{.id = "p-other", .name = "Other", .trackIDs = {}}});
  // A full copy, so that any change to the playlist not picked is noticed and not just a change to
  // its songs.
  const Playlist other = stored("p-other");
  const int undoSteps = model().undoManager()->count();
  // A QPointer, because the sheet may be deleted when it closes and is still passed to closed
  // afterwards.
  QPointer<AddToPlaylistSheet> sheet = open({song(3), song(1), song(2)});
  ASSERT_FALSE(sheet.isNull());

  QTest::keyClick(sheet, Qt::Key_Return);
  settle();
  ASSERT_TRUE(sheet->isVisible()) << "Return does nothing before a playlist is picked";
  EXPECT_THAT(stored("p-mix").trackIDs, ElementsAre(song(1)));

  clickRow(*sheet, "Mix");
  EXPECT_EQ(sheet->selectedPlaylistID(), "p-mix");
  ASSERT_TRUE(sheet->confirmingButton()->isEnabled());
  QTest::keyClick(sheet, Qt::Key_Return);

  EXPECT_TRUE(closed(sheet));
  // The request is 3, 1, 2 and the playlist already holds 1, so 3 and 2 are appended in that
  // order, giving 1, 3, 2.
  EXPECT_THAT(stored("p-mix").trackIDs, ElementsAre(song(1), song(3), song(2)));
  EXPECT_EQ(stored("p-other"), other);
  EXPECT_EQ(model().undoManager()->count(), undoSteps + 1);
  // The undo text counts the three songs requested, not the two that were new, and shows the name
  // without its surrounding spaces.
  EXPECT_EQ(model().undoManager()->undoText(), QStringLiteral("Add 3 song(s) to “Mix”"));
  // A single undo has to take out both added songs.
  model().undoManager()->undo();
  EXPECT_THAT(stored("p-mix").trackIDs, ElementsAre(song(1)));
}

TEST_F(AddToPlaylistSheetTest, TheKeyboardPicksAPlaylist) {
  usePlaylists({Playlist{.id = "p-b", .name = "B"}, Playlist{.id = "p-a", .name = "A"}});
  QPointer<AddToPlaylistSheet> sheet = open({song(0), song(1)});
  ASSERT_FALSE(sheet.isNull());
  QTest::keyClick(&sheet->playlistList(), Qt::Key_Down);
  // The list shows A before B. The first Down picks A, as nothing was picked yet, and the second
  // moves on to B.
  QTest::keyClick(&sheet->playlistList(), Qt::Key_Down);
  EXPECT_EQ(sheet->selectedPlaylistID(), "p-b");
  // Sent to the list, which has the focus, so Return must travel on from there to the Add button.
  QTest::keyClick(&sheet->playlistList(), Qt::Key_Return);
  EXPECT_TRUE(closed(sheet));
  EXPECT_THAT(stored("p-b").trackIDs, ElementsAre(song(0), song(1)));
  EXPECT_EQ(model().undoManager()->undoText(), QStringLiteral("Add 2 song(s) to “B”"));
}

// In the active sheet the list has the keyboard, which made its first row current without picking it: the
// first Down picks that row, not the one after it.
TEST_F(AddToPlaylistSheetTest, TheFirstDownInTheActiveSheetPicksTheFirstPlaylist) {
  usePlaylists({Playlist{.id = "p-b", .name = "B"}, Playlist{.id = "p-a", .name = "A"},
                Playlist{.id = "p-c", .name = "C"}});
  QPointer<AddToPlaylistSheet> sheet = open({song(0)});
  ASSERT_FALSE(sheet.isNull());
  // In an active window the list receives real focus, and that is what makes the first row current
  // without selecting it.
  sheet->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
  ASSERT_EQ(QApplication::focusWidget(), &sheet->playlistList());
  EXPECT_FALSE(sheet->selectedPlaylistID().has_value());
  // A plain move from the current row A would land on B; the list picks row 0 itself while there
  // is no selection.
  QTest::keyClick(&sheet->playlistList(), Qt::Key_Down);
  EXPECT_EQ(sheet->selectedPlaylistID(), "p-a");
  EXPECT_TRUE(sheet->confirmingButton()->isEnabled());
  // Now that a row is selected, the view's usual movement takes over.
  QTest::keyClick(&sheet->playlistList(), Qt::Key_Down);
  EXPECT_EQ(sheet->selectedPlaylistID(), "p-b");
  QTest::keyClick(&sheet->playlistList(), Qt::Key_Up);
  EXPECT_EQ(sheet->selectedPlaylistID(), "p-a");
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_TRUE(closed(sheet));
}

TEST_F(AddToPlaylistSheetTest, EveryWayOfCancellingClosesAndChangesNothing) {
  usePlaylists({Playlist{.id = "p-mix", .name = "Mix", .trackIDs = {song(1)}}});
  // A copy of the whole library, so the comparison below catches a change anywhere in it.
  const MusicLibrary before = model().state().library;
  const int undoSteps = model().undoManager()->count();
  const std::vector<std::pair<const char*, std::function<void(AddToPlaylistSheet&)>>> ways = {
      {"Cancel",
       [](AddToPlaylistSheet& sheet) { QTest::mouseClick(sheet.cancellingButton(), Qt::LeftButton); }},
      {"Escape", [](AddToPlaylistSheet& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); }},
      {"Escape in the list",
       [](AddToPlaylistSheet& sheet) { QTest::keyClick(&sheet.playlistList(), Qt::Key_Escape); }},
      {"close button", [](AddToPlaylistSheet& sheet) { sheet.close(); }},
  };
  for (const auto& [name, cancel] : ways) {
    SCOPED_TRACE(name);
    QPointer<AddToPlaylistSheet> sheet = open({song(0)});
    ASSERT_FALSE(sheet.isNull());
    // Picks a playlist first, so that Add is enabled and a cancellation that added the song after
    // all would alter the library.
    clickRow(*sheet, "Mix");
    ASSERT_TRUE(sheet->confirmingButton()->isEnabled());
    cancel(*sheet);
    EXPECT_TRUE(closed(sheet));
    EXPECT_EQ(model().state().library, before);
    EXPECT_EQ(model().undoManager()->count(), undoSteps);
  }
}

TEST_F(AddToPlaylistSheetTest, TheListFollowsTheLibraryAndKeepsThePickByID) {
  usePlaylists({Playlist{.id = "p-b", .name = "B"}, Playlist{.id = "p-d", .name = "D"}});
  QPointer<AddToPlaylistSheet> sheet = open({song(0)});
  ASSERT_FALSE(sheet.isNull());
  clickRow(*sheet, "D");
  ASSERT_EQ(sheet->selectedPlaylistID(), "p-d");

  // A playlist created meanwhile shows up; the pick stays on its playlist, now one row further down.
  const std::optional<std::string> created =
      model().savePlaylist(std::nullopt, "C", "", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(created.has_value());
  // Read without settling first: the sheet must have followed the index by the time savePlaylist
  // returns.
  EXPECT_THAT(listed(*sheet), ElementsAre(Pair("B", "0 songs"), Pair("C", "0 songs"), Pair("D", "0 songs")));
  EXPECT_EQ(sheet->selectedPlaylistID(), "p-d");
  // Rebuilding the rows resets the model and clears the view's selection, so the highlight is here
  // because the sheet found "p-d" again, now at row 2 instead of 1.
  EXPECT_THAT(selectedNames(*sheet), ElementsAre("D"));
  EXPECT_TRUE(sheet->confirmingButton()->isEnabled());

  // Renamed, it moves to the top and stays picked.
  ASSERT_TRUE(model().savePlaylist("p-d", "A", "", std::nullopt, std::nullopt, std::nullopt).has_value());
  EXPECT_THAT(listed(*sheet), ElementsAre(Pair("A", "0 songs"), Pair("B", "0 songs"), Pair("C", "0 songs")));
  EXPECT_THAT(selectedNames(*sheet), ElementsAre("A"));
  EXPECT_EQ(sheet->selectedPlaylistID(), "p-d");

  // Another one removed: the pick stays.
  model().deletePlaylist(stored("p-b"));
  EXPECT_THAT(listed(*sheet), ElementsAre(Pair("A", "0 songs"), Pair("C", "0 songs")));
  EXPECT_THAT(selectedNames(*sheet), ElementsAre("A"));

  // The picked one removed: nothing is picked and Add is off again.
  model().deletePlaylist(stored("p-d"));
  EXPECT_THAT(listed(*sheet), ElementsAre(Pair("C", "0 songs")));
  // The id no longer has a row, so the sheet drops the pick rather than moving it to a neighbour.
  EXPECT_FALSE(sheet->selectedPlaylistID().has_value());
  EXPECT_TRUE(selectedNames(*sheet).empty());
  EXPECT_FALSE(sheet->confirmingButton()->isEnabled());
  // The hint depends on the list being empty, not on whether something is picked.
  EXPECT_FALSE(sheet->emptyHint().isVisible());

  // The last one removed: the hint shows; a new one takes it away again.
  model().deletePlaylist(stored(*created));
  EXPECT_TRUE(listed(*sheet).empty());
  EXPECT_TRUE(sheet->emptyHint().isVisible());
  ASSERT_TRUE(model().savePlaylist(std::nullopt, "E", "", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_THAT(listed(*sheet), ElementsAre(Pair("E", "0 songs")));
  EXPECT_FALSE(sheet->emptyHint().isVisible());
  // None of the edits made outside the sheet may close it or withdraw its request.
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(ui().addToPlaylistRequest().has_value());
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
