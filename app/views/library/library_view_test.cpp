/*
 * Runs a `LibraryView` over a test model and navigator and checks what a user would see or press.
 * Most tests set the model, navigate, then call `show`, in that order, because the page takes its
 * route, search and songs at that moment; later model changes are expected to arrive through
 * signals alone. Tests that measure geometry or pixels first show the window and let pending
 * events run. The last fixture uses a bootstrapped model with a saved workspace and a scripted
 * service, to follow a whole import.
 */
#include "app/views/library/library_view.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <set>
#include <string>
#include <vector>

#include "app/views/banner.h"
#include "app/views/library/duplicates_header.h"
#include "app/views/library/empty_state.h"
#include "app/views/library/song_list_filter_bar.h"
#include "app/views/library/song_list_notices.h"
#include "app/views/library/song_list_view.h"
#include "app/views/library/track_row_delegate.h"
#include "app/views/library/unmatched_list.h"
#include "app/views/line_clamped_label.h"
#include "app/views/master_badge.h"
#include "app/views/named_colors.h"
#include "core/model/vault.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/recording_song_playback.h"
#include "tests/support/window_state_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using Texts = std::vector<QString>;

// The recording playback stands in for the model's own, which the page would otherwise use.
class LibraryPage : public test::WindowStateTest {
 protected:
  LibraryPage() : page_(model_, ui_, std::make_unique<test::RecordingSongPlayback>()) {}

  // The pointers come from the index the model holds now, so a test that replaces the index does
  // so before calling this.
  void show(const std::vector<std::string>& ids) {
    std::vector<const Track*> tracks;
    for (const std::string& id : ids)
      tracks.push_back(model_.index().track(id));
    page_.setTracks(std::move(tracks));
  }

  static Texts buttonTexts(const EmptyState& state) {
    Texts texts;
    for (const auto& button : state.buttons)
      texts.push_back(button.text);
    return texts;
  }

  LibraryView page_;
};

// The table asks `EmptyState::forPage` directly, without the page; the two blocks after it press
// buttons in the real widget. The first row shows that a search decides before the route does:
// playlist p1 with the query "zz" gives the search title and no buttons.
TEST_F(LibraryPage, PlaceholdersFollowRouteSearchAndModel) {
  AppState state = model_.state();
  // Only "s1" exists, so its row expects Edit Rules while the row for "gone" expects the same
  // title with no button.
  state.smartPlaylists = {smartPlaylist("s1", "Everything")};
  model_.setState(std::move(state));
  const struct {
    const char* label;
    Route route;
    const char* query;
    bool canSync;
    const char* title;
    Texts buttons;
  } cases[] = {
      {"search", Route::playlist("p1"), "zz", true, "No Results for \u201Czz\u201D", {}},
      {"playlist", Route::playlist("p2"), "", true, "Empty Playlist", {QStringLiteral("New Song…")}},
      {"smart playlist",
       Route::smartPlaylist("s1"),
       "",
       true,
       "No Matching Songs",
       {QStringLiteral("Edit Rules…")}},
      {"smart playlist gone", Route::smartPlaylist("gone"), "", true, "No Matching Songs", {}},
      {"favorites", Route::favorites(), "", true, "No Favorites", {}},
      {"duplicates", Route::duplicates(), "", true, "No Duplicates", {}},
      {"all songs, ready",
       Route::allSongs(),
       "",
       true,
       "No Songs Yet",
       {QStringLiteral("Import Libraries"), QStringLiteral("Connections & Master")}},
      {"all songs, no backup",
       Route::allSongs(),
       "",
       false,
       "No Songs Yet",
       {QStringLiteral("Open Setup Guide"), QStringLiteral("Connections & Master")}},
  };
  for (const auto& c : cases) {
    // The backup state is what separates the last two rows: with `demo` the first button is Import
    // Libraries, with `missing` it is Open Setup Guide.
    model_.setBackupState(c.canSync ? BackupState::demo : BackupState::missing);
    ui_.navigate(c.route);
    // The query is set after navigating, so each row ends with its own search whatever the row
    // before it left.
    ui_.setQuery(c.query);
    const EmptyState empty = EmptyState::forPage(model_, ui_);
    EXPECT_EQ(empty.title, QString::fromUtf8(c.title)) << c.label;
    EXPECT_EQ(buttonTexts(empty), c.buttons) << c.label;
  }
  ui_.navigate(Route::allSongs());
  show({});
  ASSERT_NE(page_.emptyState(), nullptr);
  const auto noSongsButtons = page_.emptyState()->findChildren<QPushButton*>();
  ASSERT_EQ(noSongsButtons.size(), 2);
  // Qt reads a single ampersand in a button's text as the mark of a shortcut key, so the widget's
  // text has it doubled while the `EmptyState` keeps one.
  EXPECT_EQ(noSongsButtons[1]->text(), QStringLiteral("Connections && Master"));
  noSongsButtons[1]->click();
  EXPECT_EQ(ui_.route(), Route::connections());

  ui_.navigate(Route::smartPlaylist("s1"));
  // Navigating does not redraw the page by itself here; `show` plays the holder's part and brings
  // in the new route's placeholder.
  show({});
  ASSERT_NE(page_.emptyState(), nullptr);
  page_.emptyState()->findChildren<QPushButton*>().front()->click();
  ASSERT_TRUE(ui_.smartPlaylistEditor());
  // The editor request carries the playlist found through the route's id, which shows that the
  // click went by the current route.
  EXPECT_EQ(ui_.smartPlaylistEditor()->smartPlaylist->id, "s1");
}

// A search takes away the duplicates header and the unmatched list but leaves the filter bar, as
// the paired rows show.
TEST_F(LibraryPage, WidgetsStandByRouteAndSearch) {
  // The header needs both the Duplicates route and at least one group, so without this line the
  // third row would fail.
  model_.setDuplicates({group("t4", {"t4", "t2"})});
  const struct {
    const char* label;
    Route route;
    const char* query;
    std::vector<std::string> songs;
    bool filterBar;
    bool header;
    bool unmatched;
    bool list;
  } cases[] = {
      {"all songs", Route::allSongs(), "", {"t1"}, true, false, false, true},
      {"favorites searched", Route::favorites(), "a", {"t1"}, true, false, false, true},
      {"duplicates", Route::duplicates(), "", {"t4", "t2"}, false, true, false, true},
      {"duplicates searched", Route::duplicates(), "d", {"t4"}, false, false, false, true},
      {"unmatched", Route::unmatched(), "", {}, false, false, true, false},
      {"unmatched searched", Route::unmatched(), "a", {"t1"}, false, false, false, true},
      {"playlist", Route::playlist("p1"), "", {"t3", "t1"}, false, false, false, true},
  };
  for (const auto& c : cases) {
    ui_.navigate(c.route);
    ui_.setQuery(c.query);
    show(c.songs);
    // The accessors return null for a hidden widget, so these lines test visibility and not
    // whether the widget was built.
    EXPECT_EQ(page_.filterBar() != nullptr, c.filterBar) << c.label;
    EXPECT_EQ(page_.duplicatesHeader() != nullptr, c.header) << c.label;
    EXPECT_EQ(page_.unmatchedList() != nullptr, c.unmatched) << c.label;
    EXPECT_EQ(!page_.songList()->isHidden(), c.list) << c.label;
  }
}

// The three notices are set in one go and expected in a fixed order: backup, drift, merge notes.
// The two notes share one banner, joined by a space.
TEST_F(LibraryPage, NoticesComeInOrderAndDismissClearsTheModel) {
  model_.setBackupState(BackupState::missing);
  PlatformDriftDelta delta;
  delta.platform = MusicPlatform::spotify;
  delta.tracksToAdd = 2;
  DriftCheckReport report;
  report.deltas = {delta};
  model_.setDriftReport(report);
  model_.setMergeNotes({"First note.", "Second note."});
  const std::vector<Banner*>& banners = page_.notices()->banners();
  ASSERT_EQ(banners.size(), 3u);
  EXPECT_EQ(banners[0]->titleLabel()->text(), QStringLiteral("Create a verified backup first"));
  EXPECT_EQ(banners[1]->titleLabel()->text(), QStringLiteral("Sync Drift Detected"));
  EXPECT_EQ(banners[2]->messageLabel()->text(), QStringLiteral("First note. Second note."));
  EXPECT_TRUE(banners[2]->messageIsPrimary());
  const auto review = banners[1]->findChildren<QPushButton*>();
  ASSERT_EQ(review.size(), 1);
  EXPECT_EQ(review.front()->text(), QStringLiteral("Review Sync…"));
  // With the backup still missing the review button is there but cannot be pressed.
  EXPECT_FALSE(review.front()->isEnabled());

  // The banner's tool button dismisses it by clearing the model's report, and the banners follow
  // from that.
  banners[1]->findChildren<QToolButton*>().front()->click();
  EXPECT_FALSE(model_.driftReport());
  ASSERT_EQ(page_.notices()->banners().size(), 2u);
  // With the drift banner gone the merge notes have moved up from index 2 to index 1, so the
  // banners are asked for again.
  page_.notices()->banners()[1]->findChildren<QToolButton*>().front()->click();
  EXPECT_TRUE(model_.mergeNotes().empty());
  model_.setBackupState(BackupState::verified);
  EXPECT_TRUE(page_.notices()->banners().empty());
  // With no banners left the whole notices widget hides, so it takes no height from the page.
  EXPECT_TRUE(page_.notices()->isHidden());
}

// With no service connected a backup has nothing to read: the banner leads to Connections instead, and
// gives way to the backup banner once a service is connected.
TEST_F(LibraryPage, WithNothingConnectedTheBannerLeadsToConnectionsBeforeTheBackup) {
  model_.setBackupState(BackupState::missing);
  // This leaves no service connected while the backup is still missing; one banner is expected,
  // not two.
  model_.setConnectionStates({});
  ASSERT_EQ(page_.notices()->banners().size(), 1u);
  Banner* connect = page_.notices()->banners()[0];
  EXPECT_EQ(connect->titleLabel()->text(), QStringLiteral("Connect a music service first"));
  const auto open = connect->findChildren<QPushButton*>();
  ASSERT_EQ(open.size(), 1);
  EXPECT_EQ(open.front()->text(), QStringLiteral("Open Connections"));
  open.front()->click();
  EXPECT_EQ(ui_.route(), Route::connections());

  // The same missing backup now brings the other banner, without a new call to `show`.
  model_.setConnectionState(MusicPlatform::spotify, PlatformConnectionState::connected("Ann"));
  ASSERT_EQ(page_.notices()->banners().size(), 1u);
  EXPECT_EQ(page_.notices()->banners()[0]->titleLabel()->text(),
            QStringLiteral("Create a verified backup first"));
}

// Notices that come while the page is shown take the height their lines need; on a page too short for all of
// them the first stays whole and the others are reached by scrolling, never squeezed.
TEST_F(LibraryPage, NoticesTakeTheirLinesHeightAndScrollWhereThePageIsTooShort) {
  ui_.navigate(Route::allSongs());
  // The page is laid out with songs before a notice is set, so the notices have to claim their
  // height from a list already on screen.
  show({"t1", "t2", "t3"});
  page_.resize(520, 700);
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
  model_.setBackupState(BackupState::missing);
  PlatformDriftDelta delta;
  delta.platform = MusicPlatform::spotify;
  delta.tracksToAdd = 2;
  DriftCheckReport report;
  report.deltas = {delta};
  model_.setDriftReport(report);
  // The phrase has 15 characters, so the loop stops at 40 copies and exactly 600 characters,
  // enough to wrap over several lines at a width of 520.
  std::string words;
  while (words.size() < 600)
    words += "hotel midnight ";
  model_.setMergeNotes({words});
  SongListNotices& notices = *page_.notices();
  // Handling one layout request can post another, from label to banner to scroll area to page, so
  // one pass might measure a size still on its way.
  const auto settle = [] {
    for (int round = 0; round < 6; ++round)
      QCoreApplication::processEvents();
  };
  // Every label of the banners as tall as its lines at its width.
  const auto whole = [](const Banner& banner) {
    // Only visible labels that wrap are measured, because for these the height depends on the
    // width; one shorter than `heightForWidth` would cut off its last lines.
    for (const QLabel* label : banner.findChildren<QLabel*>())
      if (label->isVisible() && label->wordWrap() && label->height() < label->heightForWidth(label->width()))
        return false;
    return banner.height() >= banner.heightForWidth(banner.width());
  };
  const auto* scroller = notices.findChild<QScrollArea*>();
  ASSERT_NE(scroller, nullptr);
  // The return to 700 checks that the notices grow back and the scroll bar goes away after the
  // page has been short.
  const struct {
    int pageHeight;
    bool allInView;
  } cases[] = {{700, true}, {260, false}, {700, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pageHeight);
    page_.resize(520, c.pageHeight);
    settle();
    ASSERT_EQ(notices.banners().size(), 3u);
    for (const Banner* banner : notices.banners())
      EXPECT_TRUE(whole(*banner));
    const Banner& first = *notices.banners().front();
    // The first banner's lower edge is mapped into the viewport; it must not lie below the
    // viewport's height, or the banner would be cut.
    EXPECT_GE(scroller->viewport()->height(),
              first.mapTo(scroller->viewport(), QPoint(0, first.height())).y())
        << "the first banner is in view";
    EXPECT_EQ(scroller->verticalScrollBar()->isVisible(), !c.allInView);
    if (c.allInView) {
      // Where everything fits, the notices take just the height they ask for and leave the rest to
      // the songs.
      EXPECT_EQ(notices.height(), notices.sizeHint().height());
    }
  }
}

// The picker's entries are compared in order, since the test goes on to choose one by its index.
TEST_F(LibraryPage, FilterBarOffersEveryFilterAndShowsTheMaster) {
  ui_.navigate(Route::allSongs());
  setMaster(MusicPlatform::tidal);
  show({"t1"});
  QComboBox* picker = page_.filterBar()->picker();
  Texts options;
  for (int i = 0; i < picker->count(); ++i)
    options.push_back(picker->itemText(i));
  EXPECT_EQ(options, (Texts{"All", "Apple Music", "Spotify", "YouTube Music", "Tidal", "Qobuz", "Deezer",
                            "Not Yet Synced"}));
  // Index 0 is All and 1 to 6 are the services, so 7 is Not Yet Synced, which must reach the
  // navigator as `missingOnTargets`.
  picker->setCurrentIndex(7);
  EXPECT_EQ(ui_.platformFilter(), PlatformFilter::missingOnTargets);
  ASSERT_NE(page_.filterBar()->badge(), nullptr);
  EXPECT_EQ(page_.filterBar()->badge()->text(), QStringLiteral("Master Library"));
  EXPECT_EQ(page_.filterBar()->badge()->toolTip(), QStringLiteral("Master library: Tidal"));
  // Taking the master away removes the badge at once; `show` is not called again.
  setMaster(std::nullopt);
  EXPECT_EQ(page_.filterBar()->badge(), nullptr);
}

TEST_F(LibraryPage, DuplicatesHeaderCountsGroupsAndRemovableCopies) {
  MusicLibrary library = sampleLibrary();
  // Each song gets an Apple Music reference with its own id, so that the copies count as removable
  // there.
  for (std::size_t i = 0; i < library.tracks.size(); ++i) {
    const std::string native = "000000000000000" + std::to_string(i + 1);
    library.tracks[i].platformRefs.insert_or_assign(
        MusicPlatform::appleMusic,
        PlatformTrackRef{.platform = MusicPlatform::appleMusic, .nativeID = native});
  }
  model_.setIndex(LibraryIndex(library));
  // All duplicates and the two narrower scopes are set separately in the model. One group overall,
  // none in the same album and one across albums give the counts 1, 0 and 1 in the scope texts.
  model_.setDuplicates({group("t1", {"t1", "t2", "t3", "t4"})});
  model_.setSameAlbumDuplicates({});
  model_.setCrossAlbumDuplicates({group("t1", {"t1", "t2", "t3", "t4"})});
  ui_.navigate(Route::duplicates());
  show({"t1", "t2", "t3", "t4"});
  DuplicatesHeader* header = page_.duplicatesHeader();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->scopeTexts(),
            (Texts{"All Duplicates (1)", "Same Album (0)", "Cross-Album / Deluxe (1)"}));
  ASSERT_NE(header->appleMusicButton(), nullptr);
  // The group has four songs and one of them stays, which leaves 4 - 1 = 3 to remove.
  EXPECT_EQ(header->appleMusicButton()->text(), QStringLiteral("Remove 3 from Apple Music…"));
  EXPECT_TRUE(header->cleanButton()->isEnabled());
  // The click only asks for the confirmation through the navigator; the test's library keeps its
  // songs.
  header->appleMusicButton()->click();
  EXPECT_TRUE(ui_.confirmAppleMusicDeduplicate());

  // The same-album scope has no groups, so the Apple Music button is absent and the clean button
  // is there but disabled.
  ui_.setDuplicateFilter(DuplicateFilter::sameAlbum);
  EXPECT_EQ(header->appleMusicButton(), nullptr);
  EXPECT_FALSE(header->cleanButton()->isEnabled());
  ui_.setDuplicateFilter(DuplicateFilter::all);
  // A pending removal warning blocks both buttons even though the scope has songs to remove; the
  // buttons stay in view.
  model_.setPendingRemovalWarning("Many removals");
  EXPECT_FALSE(header->cleanButton()->isEnabled());
  EXPECT_FALSE(header->appleMusicButton()->isEnabled());
}

// At every width the page gets (the window at its narrowest to wide), the scope picker's three segments, the
// two buttons and the help read whole and inside the header, none over another: the buttons stand beside
// the picker while there is room and under it when there is not.
TEST_F(LibraryPage, DuplicatesHeaderShowsEverythingWholeAtEveryWidth) {
  MusicLibrary library = sampleLibrary();
  // Without these references the Apple Music button would be missing, and the narrow widths would
  // not be tested with both buttons.
  for (std::size_t i = 0; i < library.tracks.size(); ++i)
    library.tracks[i].platformRefs.insert_or_assign(
        MusicPlatform::appleMusic, PlatformTrackRef{.platform = MusicPlatform::appleMusic,
                                                    .nativeID = "000000000000000" + std::to_string(i + 1)});
  model_.setIndex(LibraryIndex(library));
  model_.setDuplicates({group("t1", {"t1", "t2", "t3", "t4"})});
  model_.setCrossAlbumDuplicates({group("t1", {"t1", "t2", "t3", "t4"})});
  ui_.navigate(Route::duplicates());
  show({"t1", "t2", "t3", "t4"});
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
  // The header is taken only now because the accessor returns null until the Duplicates page is
  // shown.
  DuplicatesHeader& header = *page_.duplicatesHeader();
  ASSERT_NE(header.appleMusicButton(), nullptr);
  EXPECT_EQ(header.scopePicker()->accessibleName(), QStringLiteral("Duplicate Scope"));
  EXPECT_EQ(header.helpLabel()->fullText(), QString::fromUtf8(DuplicatesHeader::kHelp));

  // Collects whether the buttons stood beside the picker at each width. A set of `bool` holds two
  // values at most, so a size of 2 at the end proves that both arrangements came up.
  std::set<bool> arrangements;
  // From wide to narrow: the header beside the picker does not hold the page at its width.
  for (const int width : {1000, 760, 600, 460, 1000}) {
    // The last width repeats the first, so the way back from narrow to wide is tested as well.
    page_.resize(width, 500);
    // A null receiver delivers the pending layout requests of every widget, so the geometry is
    // settled before it is measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const std::string at = std::to_string(width);
    ASSERT_EQ(header.width(), width) << "the header asks for more room";
    // Gives a part's rectangle in the header's coordinates, so that parts with different parents
    // can be compared with one another.
    const auto shown = [&header](const QWidget* widget) {
      return QRect(widget->mapTo(&header, QPoint(0, 0)), widget->size());
    };
    EXPECT_LE(header.scopePicker()->width(), DuplicatesHeader::kScopeMaximumWidth) << at;
    std::vector<QRect> placed;
    std::vector<QWidget*> parts;
    for (QPushButton* segment : header.scopeSegments())
      parts.push_back(segment);
    parts.insert(parts.end(), {header.cleanButton(), header.appleMusicButton(), header.helpLabel()});
    for (QWidget* part : parts) {
      const QRect rect = shown(part);
      const std::string name =
          at + " " + part->objectName().toStdString() + " " + part->property("text").toString().toStdString();
      if (qobject_cast<QPushButton*>(part)) {
        // A button narrower than its size hint would cut its text. The help label is left out of
        // this check because it may wrap.
        EXPECT_GE(part->width(), part->sizeHint().width()) << name;
      }
      EXPECT_TRUE(header.rect().contains(rect)) << name;
      // Each part is compared with those placed before it, so every pair is tested once: the third
      // part against two, the sixth against five.
      for (const QRect& other : placed)
        EXPECT_FALSE(rect.intersects(other)) << name;
      placed.push_back(rect);
    }
    // One line break at most means that the help takes no more than two lines.
    EXPECT_LE(header.helpLabel()->text().count(QLatin1Char('\n')), 1) << at;
    arrangements.insert(header.buttonsBesideScope());
  }
  EXPECT_EQ(arrangements.size(), 2U);

  // Destructive, as in the confirmation dialogs: red while it can be pressed, like any disabled button not.
  QPushButton& remove = *header.appleMusicButton();
  EXPECT_EQ(remove.property("role").toString(), QStringLiteral("destructive"));
  // The palette keeps a colour per state, so the active and the disabled text colours can be read
  // without disabling the button.
  EXPECT_EQ(remove.palette().color(QPalette::Active, QPalette::ButtonText), NamedColors::red());
  EXPECT_NE(remove.palette().color(QPalette::Disabled, QPalette::ButtonText), NamedColors::red());
}

// Clicks the centre of `rect` in the unmatched list's rows.
void clickIn(const UnmatchedList& list, const QRect& rect) {
  // The rows' rectangles are in the viewport's coordinates, so the click is sent to the viewport
  // and not to the view around it.
  QTest::mouseClick(list.view()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

TEST_F(LibraryPage, UnmatchedRowsOfferButtonsWhileTheSongExists) {
  page_.resize(900, 500);
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
  ui_.navigate(Route::unmatched());
  show({});
  ASSERT_NE(page_.unmatchedList(), nullptr);
  // With no reports the list itself stays on the page and shows its own placeholder; the page's
  // `EmptyState` is not used here.
  EXPECT_TRUE(page_.unmatchedList()->showsPlaceholder());

  // The three reports differ in what the second line is built from: an artist alone, an artist
  // with an album, and an album with an empty artist. The last one also names a song that is not
  // in the library.
  UnmatchedTrackReport onSpotify = unmatched(MusicPlatform::spotify, "t1");
  onSpotify.title = "Alpha Song";
  onSpotify.artist = "Ann";
  onSpotify.reason = "No match";
  UnmatchedTrackReport onTidal = onSpotify;
  onTidal.platform = MusicPlatform::tidal;
  onTidal.album = "First Album";
  UnmatchedTrackReport gone = unmatched(MusicPlatform::deezer, "gone");
  gone.artist = "";
  gone.album = "Lost";
  model_.setUnmatchedReports({onSpotify, onTidal, gone});
  // Queued events are delivered here, before the rows are read.
  QCoreApplication::sendPostedEvents();
  const UnmatchedList& list = *page_.unmatchedList();
  ASSERT_EQ(list.rowCount(), 3);
  EXPECT_FALSE(list.showsPlaceholder());
  EXPECT_EQ(list.row(0).secondLine, QStringLiteral("Ann"));
  EXPECT_EQ(list.row(1).secondLine, QStringLiteral("Ann \u00B7 First Album"));
  // The separator comes with the album, so an empty artist leaves it at the start of the line.
  EXPECT_EQ(list.row(2).secondLine, QStringLiteral(" \u00B7 Lost"));
  EXPECT_EQ(list.row(0).reasonLine, QStringLiteral("Spotify: No match"));
  EXPECT_EQ(list.row(0).searchLabel, QStringLiteral("Search on SP"));
  EXPECT_EQ(list.row(1).searchLabel, QStringLiteral("Search on TD"));
  // Rows 0 and 1 point to t1, which exists; row 2 points to a song that is gone and so has no
  // buttons.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(list.row(i).showsButtons, i != 2) << i;

  // The request carries the song as it stands when the button is pressed.
  MusicLibrary library = model_.state().library;
  // The report still says "Alpha Song". Renaming the song in the library tells the two sources
  // apart: the request must say "Renamed".
  library.tracks[0].title = "Renamed";
  model_.setIndex(LibraryIndex(library));
  clickIn(list, list.buttonRects(0).pickMatch);
  ASSERT_TRUE(ui_.manualMatchRequest());
  EXPECT_EQ(ui_.manualMatchRequest()->track.title, "Renamed");
  EXPECT_EQ(ui_.manualMatchRequest()->platform, MusicPlatform::spotify);
  // Picking a match opens the app's own request, not the browser; only the search button adds to
  // `openedURLs`.
  EXPECT_TRUE(desktop_->openedURLs.empty());
  clickIn(list, list.buttonRects(1).search);
  EXPECT_EQ(desktop_->openedURLs.size(), 1u);

  // The row of a deleted song has no buttons: a click where they would stand does nothing.
  ui_.setManualMatchRequest(std::nullopt);
  // The request was cleared just before, so a click that wrongly worked would show up here. The
  // count of opened pages must also stay at 1.
  clickIn(list, list.buttonRects(2).pickMatch);
  clickIn(list, list.buttonRects(2).search);
  EXPECT_FALSE(ui_.manualMatchRequest());
  EXPECT_EQ(desktop_->openedURLs.size(), 1u);

  // From the keyboard: Return picks the current row's match, Space searches for it.
  list.view()->setFocus();
  // Row 1 is the Tidal report, so the platform in the request shows that the key acted on the
  // current row and not on the first.
  list.view()->setCurrentIndex(list.view()->model()->index(1, 0));
  QTest::keyClick(list.view(), Qt::Key_Return);
  ASSERT_TRUE(ui_.manualMatchRequest());
  EXPECT_EQ(ui_.manualMatchRequest()->platform, MusicPlatform::tidal);
  QTest::keyClick(list.view(), Qt::Key_Space);
  EXPECT_EQ(desktop_->openedURLs.size(), 2u);
}

// Thousands of reports become painted rows, not widgets; an edit changes the library, not the reports: it
// repaints the rows' buttons and leaves the list where the reader had it, as does a pinned match.
TEST_F(LibraryPage, UnmatchedRowsArePaintedAndKeepTheirPlaceAcrossAnEdit) {
  page_.resize(900, 500);
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
  ui_.navigate(Route::unmatched());
  show({});
  const UnmatchedList& list = *page_.unmatchedList();
  // Counted before any report arrives, so the comparisons below show that 5000 rows add no widget
  // to the page.
  const qsizetype widgetsBefore = page_.findChildren<QWidget*>().size();
  std::vector<UnmatchedTrackReport> many;
  const MusicPlatform platforms[] = {MusicPlatform::spotify, MusicPlatform::tidal, MusicPlatform::deezer};
  // Service and song go round together: row 0 is Spotify with t1, row 1 Tidal with t2, row 2
  // Deezer with t3, then again from the start.
  for (int i = 0; i < 5000; ++i)
    many.push_back(unmatched(platforms[i % 3], "t" + std::to_string(i % 3 + 1)));
  model_.setUnmatchedReports(many);
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(list.rowCount(), 5000);
  EXPECT_EQ(page_.findChildren<QWidget*>().size(), widgetsBefore);

  QScrollBar& bar = *list.view()->verticalScrollBar();
  // Halfway down 5000 rows, row 2500 is already in view. Making it the current row therefore need
  // not scroll, and `scrolled` stays the value to compare with.
  bar.setValue(bar.maximum() / 2);
  const int scrolled = bar.value();
  ASSERT_GT(scrolled, 0);
  const QModelIndex current = list.view()->model()->index(2500, 0);
  list.view()->setCurrentIndex(current);

  const MusicLibrary whole = model_.state().library;
  MusicLibrary edited = whole;
  // Taking out t2 should cost row 1 its buttons and leave row 0, whose song is t1, as it was.
  std::erase_if(edited.tracks, [](const Track& track) { return track.id == "t2"; });
  model_.setIndex(LibraryIndex(edited));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(list.row(0).showsButtons, true);
  EXPECT_EQ(list.row(1).showsButtons, false);
  EXPECT_EQ(bar.value(), scrolled);
  // The index taken before the edit is still the current one, so the rows were not rebuilt from
  // nothing.
  EXPECT_EQ(list.view()->currentIndex(), current);
  // Putting the whole library back must bring the buttons back, so a row's buttons follow the
  // library in both directions.
  model_.setIndex(LibraryIndex(whole));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(list.row(1).showsButtons, true);

  // A pinned match takes its report away; the rows stand in the reports' order and the list stays put.
  many.erase(many.begin() + 1);
  model_.setUnmatchedReports(many);
  QCoreApplication::sendPostedEvents();
  // With row 1 taken out, the former row 2 moves up, which is why row 1 now searches Deezer.
  ASSERT_EQ(list.rowCount(), 4999);
  EXPECT_EQ(list.row(1).searchLabel, QStringLiteral("Search on DZ"));
  EXPECT_EQ(bar.value(), scrolled);
  EXPECT_EQ(page_.findChildren<QWidget*>().size(), widgetsBefore);

  // After a run that matched everything, the placeholder.
  model_.setUnmatchedReports({});
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(list.showsPlaceholder());
  // The placeholder replaces the rows, so the view must not stay visible behind it.
  EXPECT_FALSE(list.view()->isVisible());
}

// Accepts hues from 20 to 45 degrees with clear saturation. Pure red at 0 falls outside, a common
// orange near 39 falls inside, and greys fail on saturation.
bool orangeHued(const QColor& color) {
  return color.hslSaturation() > 80 && color.hslHue() >= 20 && color.hslHue() <= 45;
}

// The pixels of `picture` inside `rect` that are drawn in an orange hue.
int orangePixels(const QImage& picture, const QRect& rect) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  int count = 0;
  // The rectangle is cut to the picture, so no pixel outside it is read. `bottom` and `right` of a
  // `QRect` are the last row and column inside it, hence `<=`.
  for (int y = std::max(0, rect.top()); y <= std::min(image.height() - 1, rect.bottom()); ++y) {
    for (int x = std::max(0, rect.left()); x <= std::min(image.width() - 1, rect.right()); ++x) {
      if (orangeHued(image.pixelColor(x, y))) ++count;
    }
  }
  return count;
}

TEST_F(LibraryPage, UnmatchedListIsInsetLikeTheSongListWithItsServicesInOrange) {
  page_.resize(900, 500);
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
  ui_.navigate(Route::unmatched());
  show({});
  UnmatchedTrackReport onSpotify = unmatched(MusicPlatform::spotify, "t1");
  onSpotify.reason = "No match";
  UnmatchedTrackReport long_ = unmatched(MusicPlatform::tidal, "t2");
  // Two unbroken runs of 4000 characters make a reason that no row could show whole; the last
  // check of the test expects the row to stay at most 100 high.
  long_.reason = std::string(4000, 'x') + " " + std::string(4000, 'y');
  model_.setUnmatchedReports({onSpotify, long_});
  QCoreApplication::sendPostedEvents();
  const UnmatchedList& list = *page_.unmatchedList();
  const QListView* frame = list.view();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->objectName(), QStringLiteral("unmatchedList"));
  EXPECT_NE(frame->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(frame->viewport()->backgroundRole(), QPalette::Base);
  // The inset is asked from the song list's own delegate with a sample row starting at 0, so the
  // two lists are compared with each other and not with a fixed number.
  const int songInset = TrackRowDelegate::thumbnailRect(QRect(0, 0, 600, 46)).left();
  const QImage drawn = frame->viewport()->grab().toImage();
  const qreal ratio = drawn.devicePixelRatio();
  // The rows' rectangles are in logical units while the grabbed picture is in device pixels. At a
  // ratio of 2, a rectangle at (10, 20) is looked up at (20, 40).
  const auto scaled = [ratio](const QRect& rect) {
    return QRect((rect.topLeft() * ratio), rect.size() * ratio);
  };
  for (int i = 0; i < list.rowCount(); ++i) {
    const QRect row = frame->visualRect(frame->model()->index(i, 0));
    const QRect symbol = UnmatchedRowDelegate::symbolRect(row);
    EXPECT_EQ(symbol.left(), songInset);
    // More than ten pixels are asked for, so that a stray tinted pixel does not pass for a drawn
    // symbol.
    EXPECT_GT(orangePixels(drawn, scaled(symbol)), 10) << i;
    // The reason line, below the title and the artist, is orange too, and a long one stays in its row.
    const QRect reason(symbol.right() + 12, row.top() + row.height() / 2, row.width() / 3,
                       row.height() / 2 - 3);
    // The area looked at starts right of the symbol and covers a third of the row's width in its
    // lower half, so the symbol's own orange is not counted again.
    EXPECT_GT(orangePixels(drawn, scaled(reason)), 10) << i;
  }
  EXPECT_LE(frame->visualRect(frame->model()->index(1, 0)).height(), 100);
}

TEST_F(LibraryPage, DividersRunUnderTheFilterBarAndTheDuplicatesHeader) {
  page_.resize(900, 500);
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
  // Takes a null bar as a failure, since the accessors return null for a hidden one. The layout is
  // activated first so that the geometry is current, and `bottom` is the last row inside the
  // divider, which is why it is compared with the height less one.
  const auto dividerAtTheBottom = [](QWidget* bar) {
    if (bar == nullptr) return false;
    bar->layout()->activate();
    const auto* divider = bar->findChild<QFrame*>(QStringLiteral("divider"));
    return divider != nullptr && divider->frameShape() == QFrame::HLine && divider->isVisible() &&
           divider->geometry().bottom() == bar->height() - 1 && divider->width() == bar->width();
  };
  ui_.navigate(Route::allSongs());
  show({"t1", "t2"});
  EXPECT_TRUE(dividerAtTheBottom(page_.filterBar()));
  // The groups come before the page is shown, because without duplicates there would be no header
  // to look at.
  model_.setDuplicates({group("t4", {"t4", "t2"})});
  ui_.navigate(Route::duplicates());
  show({"t4", "t2"});
  EXPECT_TRUE(dividerAtTheBottom(page_.duplicatesHeader()));
}

// From the drawn pixels: the fill beside the row's thumbnail and the tag's most contrasting orange pixel.
TEST_F(LibraryPage, RemoveTagStandsOutOnASelectedRow) {
  page_.resize(900, 400);
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
  model_.setDuplicates({group("t4", {"t4", "t2"})});
  // Marks t2 as the extra copy of its group, so row 1 is the one with the tag; it is then also the
  // selected row.
  model_.setDuplicateExtraIDs({"t2"});
  ui_.navigate(Route::duplicates());
  show({"t4", "t2"});
  ui_.setSelection({"t2"});
  SongListView& list = *page_.songList();
  const QRect row = list.visualRect(list.model()->index(1, 0));
  const QImage picture = list.viewport()->grab().toImage();
  // Two pixels in from the left edge lies only the row's fill, with no thumbnail or text over it.
  const QColor fill = picture.pixelColor(row.left() + 2, row.center().y());
  // Row 0 is not selected, so a different fill there proves that the selection was really drawn
  // before the contrast is measured.
  EXPECT_NE(fill,
            picture.pixelColor(row.left() + 2, list.visualRect(list.model()->index(0, 0)).center().y()));
  // The edges of the letters blend into the fill and have less contrast, so the strongest orange
  // pixel stands for the tag's colour.
  double best = 0;
  for (int y = row.top(); y <= row.bottom(); ++y) {
    for (int x = row.left(); x <= row.right(); ++x) {
      const QColor pixel = picture.pixelColor(x, y);
      if (orangeHued(pixel)) best = std::max(best, contrastRatio(pixel, fill));
    }
  }
  EXPECT_GE(best, TrackRowDelegate::kRemoveTagContrast);
}

// The No Songs Yet placeholder on a workspace opened with an empty library and a verified initial backup,
// Spotify connected: its Import Libraries follows the import it starts and a sync run.
class EmptyLibraryPage : public test::AppModelTest {};

TEST_F(EmptyLibraryPage, ImportLibrariesIsOffWhileAnImportOrASyncRunsAndOnAgainAfter) {
  constexpr MusicPlatform kSpotify = MusicPlatform::spotify;
  // The gate holds the scripted fetch back until the test opens it, which keeps the import running
  // for as long as the checks need.
  const auto gate = std::make_shared<test::Gate>();
  scripted(kSpotify).scriptProbe(PlatformConnectionState::connected("Ada"));
  scripted(kSpotify).scriptFetch(
      {.value = PlatformSnapshot{.platform = kSpotify}, .failure = nullptr, .gate = gate});
  // The workspace is written before the model is made, so that `bootstrap` finds the empty library
  // together with its initial backup.
  const Vault vault(root_);
  AppState saved;
  saved.initialBackupID = vault
                              .createBackup({{kSpotify, PlatformSnapshot{.platform = kSpotify}}},
                                            saved.library, std::nullopt, "Initial")
                              .id;
  vault.save(saved);
  AppModel& model = makeModel();
  model.bootstrap();
  waitForIdle(model);
  // Without this the placeholder would lead with Open Setup Guide, and the button taken below
  // would be the wrong one.
  ASSERT_TRUE(model.canSync());
  Navigator ui;
  LibraryView page(model, ui, std::make_unique<test::RecordingSongPlayback>());
  // The page only reports the wish to import; this connection does the holder's part and starts
  // it.
  QObject::connect(&page, &LibraryView::importLibrariesRequested, &page, [&] { model.importLibraries(); });
  page.setTracks({});
  ASSERT_NE(page.emptyState(), nullptr);
  // The pointer is kept so that the test can tell later whether the same button is still there or
  // a new one was made.
  QPushButton* import = page.emptyState()->buttons().front();
  ASSERT_EQ(import->text(), QStringLiteral("Import Libraries"));
  ASSERT_TRUE(import->isEnabled());

  import->click();
  // Waits until the fetch has reached the gate; only then is the import certain to be under way.
  ASSERT_TRUE(test::waitUntil([&] { return gate->waiting() == 1; }));
  ASSERT_GT(model.busyDepth(), 0);
  ASSERT_NE(page.emptyState(), nullptr);
  // The same pointer shows that the placeholder was changed in place; one built anew would have
  // lost the keyboard focus.
  EXPECT_EQ(page.emptyState()->buttons().front(), import) << "the placeholder shown stays";
  EXPECT_FALSE(import->isEnabled());
  // A page built while the import runs, as when All Songs is opened meanwhile.
  LibraryView later(model, ui, std::make_unique<test::RecordingSongPlayback>());
  // This page has no earlier placeholder to update, so its button must be built disabled from the
  // start.
  later.setTracks({});
  ASSERT_NE(later.emptyState(), nullptr);
  EXPECT_FALSE(later.emptyState()->buttons().front()->isEnabled());

  // The fetched snapshot has no songs, so the library is still empty after the import and both
  // pages keep their placeholder.
  gate->open();
  waitForIdle(model);
  EXPECT_TRUE(model.state().library->isEmpty());
  for (const LibraryView* shown : {&page, &later}) {
    ASSERT_NE(shown->emptyState(), nullptr);
    // Neither page gets another `setTracks`; the buttons come back on through the model's signals
    // alone.
    EXPECT_TRUE(shown->emptyState()->buttons().front()->isEnabled());
  }

  // A sync run holds it back too, and only while it runs.
  model.setIsSyncing(true);
  // The button is read right after the setter, with no events run in between, so the page must
  // follow the signal directly.
  EXPECT_FALSE(page.emptyState()->buttons().front()->isEnabled());
  model.setIsSyncing(false);
  EXPECT_TRUE(page.emptyState()->buttons().front()->isEnabled());
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
