/*
 * Checks the sidebar's lines, counts, cached matches and drop handling against a real app model.
 * `SidebarLines` changes the model through its setters and reads the lines that the signals have
 * rebuilt, mostly as compact strings from `shape`. `SidebarDropOnPlaylist` works on an opened
 * workspace, where an accepted drop changes the index and the status text. The drop rule is tested
 * twice, by direct calls to the model and by drag events sent to a shown list. Fixed row numbers
 * in the tests depend on the order of the sections.
 */
#include "app/views/sidebar/sidebar_model.h"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QTest>

#include "app/views/sidebar/sidebar_list.h"
#include "app/views/sidebar/sidebar_row_delegate.h"
#include "tests/support/window_state_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using Lines = std::vector<std::string>;

// A heading written "# text", the presets button "+ text|symbol", the note "~ text", other lines
// "text|symbol|badge".
Lines shape(const SidebarModel& model) {
  Lines lines;
  for (const SidebarRow& row : model.rows()) {
    const std::string text = row.text.toStdString();
    switch (row.kind) {
      case SidebarRow::Kind::header:
        lines.push_back("# " + text);
        break;
      case SidebarRow::Kind::addPresets:
        lines.push_back("+ " + text + "|" + row.symbol);
        break;
      case SidebarRow::Kind::noPlaylists:
        lines.push_back("~ " + text);
        break;
      // Pages, smart playlists and playlists share this form, so a badge of 0 appears as "|0"
      // although no badge is drawn for it.
      default:
        lines.push_back(text + "|" + row.symbol + "|" + std::to_string(row.badge));
    }
  }
  return lines;
}

// Holds a sidebar model on the fixture's app model. The base class is constructed first, so
// `model_` is ready when `lines_` connects to it, and each setter call in a test reaches `lines_`
// through signals without an explicit rebuild.
class SidebarLines : public test::WindowStateTest {
 protected:
  // Changes the working library as a committed edit would: the stored state first, then the index.
  void setLibrary(MusicLibrary library) {
    AppState state = model_.state();
    // Copied here because the same library is moved into the index two lines below.
    state.library = library;
    model_.setState(std::move(state));
    model_.setIndex(LibraryIndex(std::move(library)));
  }

  // Leaves the index alone, so the lines change through the state signal only.
  void setSmartPlaylists(std::vector<SmartPlaylist> smart) {
    AppState state = model_.state();
    state.smartPlaylists = std::move(smart);
    model_.setState(std::move(state));
  }

  // Makes a smart playlist with one rule that matches songs with an unmatched report, so its count
  // depends on the reports as well as on the library.
  static SmartPlaylist unmatchedSongs(std::string id, std::string name) {
    SmartPlaylist smart = smartPlaylist(std::move(id), std::move(name));
    SmartPlaylistRule rule;
    rule.id = "r";
    rule.field = SmartRuleField::unmatched;
    rule.boolValue = true;
    smart.rules = {rule};
    return smart;
  }

  SidebarModel lines_{model_};
};

// Fixes the whole list for a library with no smart playlists, then checks that each route leads to
// its line. The three reports cover two songs, yet the Unmatched page shows 3 because it counts
// reports. The added playlist has its name trimmed to "road trip" and shows 3, because its badge
// counts stored ids, including the vanished and the repeated one.
TEST_F(SidebarLines, SectionsShowTheirPagesAndPlaylistsWithCounts) {
  MusicLibrary library = sampleLibrary();
  // Same display name as "Road Trip", a later id; its ids name vanished songs and one song twice.
  library.playlists.push_back(
      Playlist{.id = "p3", .name = " road trip\n", .trackIDs = {"gone", "t2", "gone"}});
  setLibrary(std::move(library));
  model_.setUnmatchedReports({unmatched(MusicPlatform::spotify, "t1"), unmatched(MusicPlatform::tidal, "t1"),
                              unmatched(MusicPlatform::spotify, "t2")});
  std::vector<BackupManifest> backups(2);
  backups[0].id = "b1";
  backups[1].id = "b2";
  model_.setBackups(std::move(backups));

  // The position in this list is the row number: headings stand at 0, 5, 9 and 11, and the presets
  // button at 10. The selection check at the end of the test uses these numbers.
  EXPECT_EQ(shape(lines_), (Lines{"# Library", "All Songs|music.note.list|3", "Favorites|heart|2",
                                  "Duplicates|square.on.square|0", "Unmatched|questionmark.circle|3",
                                  "# Sync", "Connections & Master|point.3.connected.trianglepath.dotted|0",
                                  "Backups & History|clock.arrow.circlepath|2", "Setup Guide|checklist|0",
                                  "# Smart Playlists", "+ Add Smart Presets|wand.and.stars", "# Playlists",
                                  "Road Trip|music.note.list|2", "road trip|music.note.list|3",
                                  "Untitled Playlist|music.note.list|0"}));

  const struct {
    Route route;
    const char* text;
  } routes[] = {
      {Route::allSongs(), "All Songs"},
      {Route::favorites(), "Favorites"},
      {Route::duplicates(), "Duplicates"},
      {Route::unmatched(), "Unmatched"},
      {Route::connections(), "Connections & Master"},
      {Route::history(), "Backups & History"},
      {Route::setup(), "Setup Guide"},
      {Route::playlist("p1"), "Road Trip"},
      {Route::playlist("p3"), "road trip"},
      {Route::playlist("p2"), "Untitled Playlist"},
  };
  for (const auto& expected : routes) {
    const int row = lines_.rowOf(expected.route);
    // Stops the test when the route has no line, since `rowAt` with -1 would index outside the
    // list.
    ASSERT_GE(row, 0) << expected.text;
    EXPECT_EQ(lines_.rowAt(row).text.toStdString(), expected.text);
    EXPECT_TRUE(lines_.flags(lines_.index(row)).testFlag(Qt::ItemIsSelectable)) << expected.text;
  }
  // Headings, the presets button and the note are not pages.
  for (int row : {0, 5, 9, 10, 11})
    EXPECT_FALSE(lines_.flags(lines_.index(row)).testFlag(Qt::ItemIsSelectable)) << row;
}

// Raises a count and takes it back to 0, then empties the favorites and playlists. The zero stays
// in the model as a plain value; it is the delegate that turns it into an empty badge rectangle.
TEST_F(SidebarLines, CountsFollowTheModelAndZeroDrawsNoBadge) {
  model_.setDuplicateCount(4);
  EXPECT_EQ(lines_.rowAt(lines_.rowOf(Route::duplicates())).badge, 4);
  model_.setDuplicateCount(0);
  EXPECT_EQ(lines_.rowAt(lines_.rowOf(Route::duplicates())).badge, 0);

  MusicLibrary library = sampleLibrary();
  library.playlists.clear();
  for (Track& track : library.tracks)
    track.isFavorite = false;
  setLibrary(std::move(library));
  EXPECT_EQ(lines_.rowAt(lines_.rowOf(Route::favorites())).badge, 0);
  // The note stands last because Playlists is the final section and nothing follows it.
  EXPECT_EQ(shape(lines_).back(), "~ No Playlists");

  const QFontMetrics metrics{QFont()};
  const QRect row(0, 0, 220, SidebarRowDelegate::kRowHeight);
  EXPECT_TRUE(SidebarRowDelegate::badgeRect(row, metrics, 0).isEmpty());
  const QRect badge = SidebarRowDelegate::badgeRect(row, metrics, 12);
  EXPECT_FALSE(badge.isEmpty());
  // A badge that is drawn must also end inside the row, here 220 pixels wide.
  EXPECT_LE(badge.right(), row.right());
}

// Two smart playlists share the id s2 and stand around one without rules, which matches all three
// songs. The test then changes the reports, the library and the rules in turn, since each of them
// must make the cached matches stale.
TEST_F(SidebarLines, SmartPlaylistsInStoredOrderCountTheirMatchingSongs) {
  model_.setUnmatchedReports({unmatched(MusicPlatform::spotify, "t1"), unmatched(MusicPlatform::tidal, "t1"),
                              unmatched(MusicPlatform::spotify, "t2")});
  setSmartPlaylists({unmatchedSongs("s2", "Unmatched Songs"), smartPlaylist("s1", " \n"),
                     unmatchedSongs("s2", "Same id again")});

  const Lines lines = shape(lines_);
  // Takes rows 9 to 12: the heading and the three smart playlists. The Library and Sync sections
  // above it have a fixed number of lines.
  const Lines section(lines.begin() + 9, lines.begin() + 13);
  // A song unmatched on two services counts once here and twice on the Unmatched page; a repeated id
  // shows the songs of the first smart playlist with that id.
  EXPECT_EQ(section, (Lines{"# Smart Playlists", "Unmatched Songs|gearshape.2|2",
                            "Untitled Smart Playlist|gearshape.2|3", "Same id again|gearshape.2|2"}));
  const SidebarRow& first = lines_.rowAt(10);
  ASSERT_EQ(first.matches.size(), 2u);
  EXPECT_EQ(first.matches[0]->id, "t1");
  EXPECT_EQ(first.matches[1]->id, "t2");
  EXPECT_EQ(first.route, Route::smartPlaylist("s2"));

  // The counts follow the unmatched reports, the library and the rules.
  const auto badges = [this] {
    return std::vector<std::int64_t>{lines_.rowAt(10).badge, lines_.rowAt(11).badge, lines_.rowAt(12).badge};
  };
  // Only t4 is reported now, so both s2 lines fall from 2 to 1 while the line without rules stays
  // at 3.
  model_.setUnmatchedReports({unmatched(MusicPlatform::spotify, "t4")});
  EXPECT_EQ(badges(), (std::vector<std::int64_t>{1, 3, 1}));
  MusicLibrary library = sampleLibrary();
  // Removing t4 leaves its report behind, but matches are drawn from the library's songs, so the
  // s2 lines show 0 and the line without rules shows 2.
  std::erase_if(library.tracks, [](const Track& track) { return track.id == "t4"; });
  setLibrary(std::move(library));
  EXPECT_EQ(badges(), (std::vector<std::int64_t>{0, 2, 0}));
  AppState state = model_.state();
  // Only the first s2 entry loses its rule. The third line still goes from 0 to 2 although its own
  // entry keeps the rule, because its songs are found through the id.
  state.smartPlaylists[0].rules.clear();
  model_.setState(std::move(state));
  EXPECT_EQ(badges(), (std::vector<std::int64_t>{2, 2, 2}));
  EXPECT_EQ(lines_.rowAt(10).matches.size(), 2u);
}

// Proves that the sidebar does not keep the old library alive while the index is rebuilt. A weak
// pointer watches the old library, and a slot records whether it is gone at the moment
// `indexChanged` arrives.
TEST_F(SidebarLines, ARebuiltIndexFindsTheOldLibraryLetGoAndTheMatchesPointIntoTheNewOne) {
  setSmartPlaylists({unmatchedSongs("s1", "Unmatched Songs")});
  model_.setUnmatchedReports({unmatched(MusicPlatform::spotify, "t1")});
  // Makes the index from the library now in the state, so that the pointer taken next watches the
  // very library the index holds.
  model_.rebuildIndex();
  // Weak, so that the test itself does not keep the library alive.
  std::weak_ptr<const MusicLibrary> old = model_.state().library.shared();

  // Built after the watcher is connected, so that the watcher sees the index before these lines do.
  bool oldLibraryGone = false;
  QObject::connect(&model_, &AppModel::indexChanged, [&] { oldLibraryGone = old.expired(); });
  SidebarModel lines(model_);
  ASSERT_EQ(lines.rowAt(10).matches.size(), 1u);

  AppState state = model_.state();
  // Editing gives the state a library of its own, which leaves the index as a holder of the old
  // one. The assertion below confirms this; if the old library were already gone, the later check
  // would prove nothing.
  state.library.edit().tracks[0].title = "Retitled";
  model_.setState(std::move(state));
  ASSERT_FALSE(old.expired()) << "the index still holds the library it was built from";
  model_.rebuildIndex();

  EXPECT_TRUE(oldLibraryGone) << "no copy of the old index outlives its replacement's making";
  ASSERT_EQ(lines.rowAt(10).matches.size(), 1u);
  // Compares addresses, not ids: the match must be the track object of the new index. An equal
  // track left over from the old one would fail.
  EXPECT_EQ(lines.rowAt(10).matches[0], model_.index().track("t1"));
}

// Covers empty pieces, text with line feeds only, a null string, spaces that must survive, and
// several items whose pieces keep their order.
TEST(SidebarDrop, TextItemsSplitAtLineFeedsIntoUntrimmedIds) {
  using Ids = std::vector<std::string>;
  const struct {
    QStringList items;
    Ids expected;
  } cases[] = {
      {{QStringLiteral("a\n\nb")}, {"a", "b"}},
      {{QStringLiteral("\n\n")}, {}},
      {{QString()}, {}},
      {{QStringLiteral(" a \nb\n")}, {" a ", "b"}},
      {{QStringLiteral("a\nb"), QStringLiteral("c")}, {"a", "b", "c"}},
  };
  for (const auto& each : cases)
    EXPECT_EQ(droppedTrackIDs(each.items), each.expected)
        << each.items.join(QStringLiteral("|")).toStdString();
}

// A model on a workspace that is open for real, so that an accepted drop commits its edit.
class SidebarDropOnPlaylist : public test::WindowStateTest {
 protected:
  SidebarDropOnPlaylist() : open_(openWorkspace(sampleLibrary())), lines_(open_) {}

  // The id must name an existing playlist, as the result of the lookup is dereferenced directly.
  std::vector<std::string> songsOf(const std::string& playlistID) const {
    return open_.index().playlist(playlistID)->trackIDs;
  }

  // Drops text onto the line of a route when `row` is -1. With another row it passes an invalid
  // parent, as Qt does for a drop between top-level lines, and `onto` is not used. Asking
  // `canDropMimeData` first, before the drop changes anything, checks that hovering and dropping
  // agree.
  bool drop(const QString& text, const Route& onto, int row = -1) {
    QMimeData data;
    data.setText(text);
    const QModelIndex target = row == -1 ? lines_.index(lines_.rowOf(onto)) : QModelIndex();
    const bool allowed = lines_.canDropMimeData(&data, Qt::CopyAction, row, 0, target);
    const bool accepted = lines_.dropMimeData(&data, Qt::CopyAction, row, 0, target);
    EXPECT_EQ(allowed, accepted) << text.toStdString();
    return accepted;
  }

  // Declared before `lines_`, because members are initialized in this order and the sidebar model
  // is built on this reference.
  AppModel& open_;
  SidebarModel lines_;
};

// Runs the refusals first, while p2 is still empty, so that an unchanged song list and status show
// that no edit was made. The accepted drops then build on each other.
TEST_F(SidebarDropOnPlaylist, SongIdsAreAddedAsDroppedAndTextNamingNoSongIsRefused) {
  using Ids = std::vector<std::string>;
  // Remembered before any drop, to compare with after each refusal.
  const std::string status = open_.status();
  const struct {
    const char* label;
    QString text;
    Route onto;
    int row;
  } refused[] = {
      {"blank lines", QStringLiteral("\n\n"), Route::playlist("p2"), -1},
      {"text naming no song", QStringLiteral("Hello from another program"), Route::playlist("p2"), -1},
      {"a page, not a playlist", QStringLiteral("t1"), Route::allSongs(), -1},
      {"between two lines", QStringLiteral("t1"), Route::playlist("p2"), 3},
  };
  for (const auto& each : refused) {
    EXPECT_FALSE(drop(each.text, each.onto, each.row)) << each.label;
    EXPECT_EQ(songsOf("p2"), Ids{}) << each.label;
    EXPECT_EQ(open_.status(), status) << each.label;
  }

  // The empty piece between the two line feeds is skipped, so two ids are passed on and the status
  // says 2.
  EXPECT_TRUE(drop(QStringLiteral("t2\n\nt4"), Route::playlist("p2")));
  EXPECT_EQ(songsOf("p2"), (Ids{"t2", "t4"}));
  EXPECT_EQ(open_.status(), "Add 2 song(s) to “Untitled Playlist”");

  // One known song is enough; every piece goes to the model, which keeps only ids of songs.
  EXPECT_TRUE(drop(QStringLiteral("gone\nt1"), Route::playlist("p2")));
  // Only t1 is new, yet the status below again says 2, because it counts the ids dropped,
  // including the unknown one.
  EXPECT_EQ(songsOf("p2"), (Ids{"t2", "t4", "t1"}));
  EXPECT_EQ(open_.status(), "Add 2 song(s) to “Untitled Playlist”");
  EXPECT_FALSE(open_.error().has_value());
}

// The same rule through the list's drag and drop events, where the line under the pointer is the target.
TEST_F(SidebarDropOnPlaylist, DraggedTextLandsOnTheLineUnderThePointer) {
  using Ids = std::vector<std::string>;
  SidebarList list(open_, ui_);
  list.resize(260, 700);
  list.show();
  // Waits until the window is on screen, so that the line has its final place before its rectangle
  // is read.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  const QRect line = list.visualRect(list.lines().index(list.lines().rowOf(Route::playlist("p2"))));
  QMimeData data;
  // Hovers, then drops when hovering was allowed; whether the drop was taken.
  const auto dragTo = [&](QPoint at) {
    // Sent to the viewport, because an item view receives its drag and drop events there and not
    // on the widget itself.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list.viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list.viewport(), &move);
    // Stops without a drop event, as in a real drag, where a place that refuses the move gets no
    // drop.
    if (!move.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list.viewport(), &drop);
    return drop.isAccepted();
  };

  data.setText(QStringLiteral("Hello from another program"));
  EXPECT_FALSE(dragTo(line.center()));
  EXPECT_EQ(songsOf("p2"), Ids{});

  // Even at the very edge of the line the drop goes to that playlist, not between two lines.
  data.setText(QStringLiteral("t4\nt1"));
  // One pixel below the top edge is where an item view would by default aim between two lines.
  // That would give a row other than -1, which `dropTarget` refuses.
  EXPECT_TRUE(dragTo(QPoint(line.center().x(), line.top() + 1)));
  EXPECT_EQ(songsOf("p2"), (Ids{"t4", "t1"}));
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
