/*
 * Checks the inspector pane by putting a small known library into the model, setting a route and
 * selection on the navigator, and reading the built widgets back by object name, text or dynamic
 * property. Most tests own a view and build it at once through view(), so they need no event loop.
 * Those on queued builds, layout or real mouse input turn the loop first, and some of them use the
 * pane inside the main window. Clicks are judged by their effect: a request on the navigator, a
 * change in the model, or a call noted by the recording playback and the desktop double.
 */
#include "app/views/inspector/inspector_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/sheets/editors/track_editor_sheet.h"
#include "app/views/elided_label.h"
#include "app/views/library/library_view.h"
#include "app/views/library/song_list_view.h"
#include "app/views/line_clamped_label.h"
#include "app/views/plain_text.h"
#include "app/views/sidebar/sidebar_list.h"
#include "app/views/sidebar/sidebar_model.h"
#include "app/views/status_mark.h"
#include "core/model/atomic_file.h"
#include "tests/support/cut_texts.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/recording_song_playback.h"
#include "tests/support/sample_records.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using Lines = std::vector<std::string>;
using test::ref;
using test::song;
constexpr MusicPlatform kSpotify = MusicPlatform::spotify;
constexpr MusicPlatform kDeezer = MusicPlatform::deezer;

// Adds a playback double and a lazily built view to the window fixture. Widgets are found by names
// such as "field", "action" and "presence.spotify", so renaming one in the view breaks the lookups
// here.
class InspectorTest : public test::DemoWindowTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up before ui() is used. Starting on the all-songs route lets
    // a test set just a selection and know which page it belongs to.
    test::DemoWindowTest::SetUp();
    ui().navigate(Route::allSongs());
  }

  // The library the tests look at: five songs, two playlists (one named with spaces only) and two smart
  // playlists.
  void useLibrary() {
    // Lengths are in milliseconds: 3,000,000 is 50 minutes, shown as 50:00. The spaces around the
    // title are dropped in the heading, while the album of three spaces still gets a field and
    // shows them as they are.
    Track full = song("full", "  Harbour Lights ", "Ann", 3000000, "USABC1200001");
    full.album = "   ";
    full.year = 2013;
    full.genre = "Jazz";
    full.inLibrary = true;
    full.isFavorite = true;
    full.platformRefs.insert_or_assign(kSpotify, ref(kSpotify, "", std::nullopt));
    // The references give the presence rows their different states: Deezer's reads "Unmatched" and
    // Tidal's "Exact ID", both without a Match… button. Spotify's reads "Not synced yet" with the
    // button, like the services that have no entry.
    PlatformTrackRef unmatched = ref(kDeezer, "dz-1", std::nullopt);
    unmatched.confidence = MatchConfidence::unmatched;
    full.platformRefs.insert_or_assign(kDeezer, unmatched);
    PlatformTrackRef exact = ref(MusicPlatform::tidal, "td-1", std::nullopt);
    exact.confidence = MatchConfidence::exactID;
    full.platformRefs.insert_or_assign(MusicPlatform::tidal, exact);
    // The song with nearly nothing set: its page falls back to "Untitled Track" and "Unknown
    // Artist", and the zero length reads "--:--" instead of 0:00.
    Track bare = song("bare", "  ", "", 0, "");
    bare.inLibrary = true;
    // With 30 minutes here and 10 for the next song, the lengths add up to round totals that the
    // tests spell out: 50 + 30 + 10 is 1 hr 30 min.
    Track third = song("third", "Salt", "Cy", 1800000);
    third.inLibrary = true;
    Track fourth = song("fourth", "Tide", "Dee", 600000);
    fourth.inLibrary = true;
    MusicLibrary library;
    library.tracks = {full, bare, third, fourth};
    // Road Trip lists "full" twice on purpose. Its summary counts both entries, the song's
    // Playlists field names the playlist once, and a selection made on its page passes the song on
    // once.
    library.playlists = {
        Playlist{.id = "p1",
                 .name = "Road Trip",
                 .trackIDs = {"full", "third", "full"},
                 .isPublic = false,
                 .isCollaborative = false},
        Playlist{.id = "p2", .name = "   ", .trackIDs = {"full"}},
    };
    // This entry makes Spotify's line in the playlist summary read "Linked"; the five services
    // without one read "Not synced yet".
    library.playlists[0].platformIDs.insert_or_assign(kSpotify, "");
    commitLibrary(std::move(library));
  }

  // Makes the view on first use and then rebuilds that same object on every call, so a reference
  // kept from an earlier call stays good. Widgets found before the call belong to the previous
  // page and must be looked up again.
  InspectorView& view() {
    if (!view_) view_ = std::make_unique<InspectorView>(model(), ui(), playback_);
    view_->rebuild();
    return *view_;
  }

  // The fields of the page as "label=value", top to bottom.
  static Lines fields(const InspectorView& inspector) {
    Lines lines;
    // Reads the properties, not the painted text, so eliding or wrapping can't change the result.
    // findChildren follows the order in which children were added, so the expected lists also fix
    // the order in which the page creates its fields.
    for (const QWidget* field : inspector.findChildren<QWidget*>(QStringLiteral("field")))
      lines.push_back(field->property("label").toString().toStdString() + "=" +
                      field->property("value").toString().toStdString());
    return lines;
  }
  static QAbstractButton* button(const InspectorView& inspector, const QString& text) {
    // Covers push and tool buttons and compares the whole text, with its "…" and any doubled "&".
    // The play button changes its text, so "Play Track" and "Pause" find the same button in
    // different states; null means that state isn't shown.
    for (QAbstractButton* found : inspector.findChildren<QAbstractButton*>())
      if (found->text() == text) return found;
    return nullptr;
  }
  static Lines buttons(const InspectorView& inspector) {
    Lines texts;
    // Takes just the buttons named "action". The play button and the Match… buttons have other
    // names, so they are absent from these lists even when the page shows them.
    for (const QPushButton* found : inspector.findChildren<QPushButton*>(QStringLiteral("action")))
      texts.push_back(found->text().toStdString());
    return texts;
  }
  static std::string text(const InspectorView& inspector, const char* name) {
    // A clamped label's text() may be cut short, so its full text is returned instead.
    // qobject_cast accepts null, so a missing label falls through to "(none)", which a failed
    // comparison then prints.
    const auto* label = inspector.findChild<QLabel*>(QString::fromUtf8(name));
    if (const auto* clamped = qobject_cast<const LineClampedLabel*>(label))
      return clamped->fullText().toStdString();
    return label ? label->text().toStdString() : "(none)";
  }

  // Declared before view_ because members are destroyed in reverse order: the view holds a
  // reference to the playback and has to go first.
  test::RecordingSongPlayback playback_;
  std::unique_ptr<InspectorView> view_;
};

TEST_F(InspectorTest, TheSingleSongPageShowsItsFieldsAndActsOnTheSong) {
  useLibrary();
  // "gone" is in no library, so it doesn't count: the pane shows the single-song page for "full"
  // and not the page for several songs.
  ui().setSelection({"gone", "full"});
  InspectorView& inspector = view();
  ASSERT_EQ(inspector.kind(), InspectorContent::Kind::singleTrack);
  EXPECT_EQ(text(inspector, "title"), "Harbour Lights");
  EXPECT_EQ(text(inspector, "artist"), "Ann");
  EXPECT_EQ(fields(inspector), (Lines{"Album=   ", "Length=50:00", "Year=2013", "Genre=Jazz",
                                      "ISRC=USABC1200001", "Playlists=Road Trip, Untitled Playlist"}));
  EXPECT_NE(button(inspector, "Play Track"), nullptr);
  EXPECT_EQ(buttons(inspector), (Lines{"Add to Playlist…", "Edit Song…"}));

  ui().setSelection({"bare"});
  view();
  EXPECT_EQ(text(inspector, "title"), "Untitled Track");
  EXPECT_EQ(text(inspector, "artist"), "Unknown Artist");
  EXPECT_EQ(fields(inspector), Lines{"Length=--:--"}) << "no album, year, genre, ISRC (empty) or playlists";

  // The heart marks the song; the play button follows the playback and plays in Demo mode.
  auto* heart = inspector.findChild<QToolButton*>(QStringLiteral("favorite"));
  ASSERT_NE(heart, nullptr);
  EXPECT_EQ(heart->toolTip(), "Mark as Favorite");
  heart->click();
  EXPECT_TRUE(model().index().track("bare")->isFavorite);
  // The click changed the model, and view() builds a new page from it. The earlier pointer is to
  // the old page's heart, so the new one is looked up before its tool tip is read.
  heart = view().findChild<QToolButton*>(QStringLiteral("favorite"));
  EXPECT_EQ(heart->toolTip(), "Remove from Favorites");
  // Setting the double's fields directly announces nothing, so view() is needed to bring the
  // button to "Pause". Clicking it is recorded as a play call too: the pane makes the same call in
  // both states, with the song's id and the demo flag.
  playback_.current = "bare";
  playback_.playing = true;
  view();
  ASSERT_NE(button(inspector, "Pause"), nullptr);
  button(inspector, "Pause")->click();
  EXPECT_EQ(playback_.calls, Lines{"play bare demo"});

  button(inspector, "Add to Playlist…")->click();
  ASSERT_TRUE(ui().addToPlaylistRequest().has_value());
  EXPECT_EQ(ui().addToPlaylistRequest()->trackIDs, Lines{"bare"});
}

// The page is built again on the next turn of the loop after a change; a button clicked before that acts on
// the song as the working library holds it by then, and on nothing once it is gone.
TEST_F(InspectorTest, TheSongPagesButtonsActOnTheSongAsTheLibraryNowHoldsIt) {
  useLibrary();
  ui().setSelection({"full"});
  InspectorView& inspector = view();
  // The model changes, and nothing runs that would build the page again.
  const auto changeUnseen = [this](const MusicLibrary& library) {
    // State and index are replaced together from one library, so a lookup by id in either finds
    // the same songs. The build this queues can't run until the event loop turns, which leaves the
    // old page and its buttons in place.
    AppState state = model().state();
    state.library = library;
    model().setState(std::move(state));
    model().setIndex(LibraryIndex(library));
  };
  MusicLibrary library = *model().state().library;
  library.tracks[0].title = "Harbour Lights (Live)";
  changeUnseen(library);

  // click() runs the handler before it returns, so no queued build can slip in between. The
  // "(Live)" title can come only from a lookup at the time of the click, since the page was built
  // with the old one.
  button(inspector, "Edit Song…")->click();
  ASSERT_TRUE(ui().trackEditor().has_value());
  ASSERT_TRUE(ui().trackEditor()->track.has_value());
  EXPECT_EQ(ui().trackEditor()->track->title, "Harbour Lights (Live)");
  auto* youtube = inspector.findChild<QWidget*>(QStringLiteral("presence.youtubeMusic"));
  ASSERT_NE(youtube, nullptr);
  youtube->findChild<QPushButton*>(QStringLiteral("match"))->click();
  ASSERT_TRUE(ui().manualMatchRequest().has_value());
  EXPECT_EQ(ui().manualMatchRequest()->track.title, "Harbour Lights (Live)");
  // Clears both requests, or the checks below that no request is set would see the ones left by
  // these clicks.
  ui().setTrackEditor(std::nullopt);
  ui().setManualMatchRequest(std::nullopt);

  // The first track is "full", the song the page shows. Its buttons still exist, as no build has
  // run, and each click must now do nothing: no address opened, no request set, no playback call.
  library.tracks.erase(library.tracks.begin());
  changeUnseen(library);
  const std::size_t opened = desktop_->openedURLs.size();
  youtube->findChild<QToolButton*>(QStringLiteral("open"))->click();
  youtube->findChild<QPushButton*>(QStringLiteral("match"))->click();
  button(inspector, "Edit Song…")->click();
  button(inspector, "Play Track")->click();
  EXPECT_EQ(desktop_->openedURLs.size(), opened);
  EXPECT_FALSE(ui().manualMatchRequest().has_value());
  EXPECT_FALSE(ui().trackEditor().has_value());
  EXPECT_EQ(playback_.calls, Lines{});
}

TEST_F(InspectorTest, PresenceShowsEveryServiceInOrderWithItsStatusMatchAndOpen) {
  useLibrary();
  AppState state = model().state();
  // Tidal becomes the Master so that the badge is seen on a row other than the first, and on one
  // that has a match.
  state.masterPlatform = MusicPlatform::tidal;
  model().setState(std::move(state));
  ui().setSelection({"full"});
  InspectorView& inspector = view();
  Lines rows;
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    const QWidget* row =
        inspector.findChild<QWidget*>(QStringLiteral("presence.") + qText(rawValue(platform)));
    ASSERT_NE(row, nullptr);
    // Folds a row into one string, for example "Tidal Master: Exact ID" or "Qobuz: Not synced yet
    // [Match…]". A single comparison then covers service order, badge, status and whether the
    // Match… button exists.
    rows.push_back(std::string(displayName(platform)) + (row->findChild<QLabel*>("master") ? " Master" : "") +
                   ": " + row->findChild<ElidedLabel*>("status")->fullText().toStdString() +
                   (row->findChild<QPushButton*>("match") ? " [Match…]" : ""));
  }
  EXPECT_EQ(rows, (Lines{"Apple Music: Not synced yet [Match…]", "Spotify: Not synced yet [Match…]",
                         "YouTube Music: Not synced yet [Match…]", "Tidal Master: Exact ID",
                         "Qobuz: Not synced yet [Match…]", "Deezer: Unmatched"}));

  const QWidget* spotify = inspector.findChild<QWidget*>(QStringLiteral("presence.spotify"));
  spotify->findChild<QPushButton*>("match")->click();
  ASSERT_TRUE(ui().manualMatchRequest().has_value());
  EXPECT_EQ(ui().manualMatchRequest()->track.id, "full");
  EXPECT_EQ(ui().manualMatchRequest()->platform, kSpotify);
  const auto* open =
      inspector.findChild<QWidget*>(QStringLiteral("presence.deezer"))->findChild<QToolButton*>("open");
  EXPECT_EQ(open->toolTip(), "Open or search on Deezer");
}

TEST_F(InspectorTest, PresenceRowsFitTheNarrowestPaneByShorteningTheirTexts) {
  useLibrary();
  ui().setSelection({"full"});
  InspectorView& inspector = view();
  inspector.resize(240, 900);
  // Geometry is real only once the widget is shown and laid out. Sending the posted events
  // delivers pending layout requests before anything is measured.
  inspector.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&inspector));
  QCoreApplication::sendPostedEvents();
  const auto* page = inspector.findChild<QScrollArea*>(QStringLiteral("inspectorPage"));
  ASSERT_NE(page, nullptr);
  const QWidget* viewport = page->viewport();
  // Apple Music, the Master, is missing: its row holds the name, the badge, Match… and the open button.
  const QWidget* apple = inspector.findChild<QWidget*>(QStringLiteral("presence.appleMusic"));
  ASSERT_NE(apple, nullptr);
  ASSERT_NE(apple->findChild<QLabel*>("master"), nullptr);
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    const QWidget* row =
        inspector.findChild<QWidget*>(QStringLiteral("presence.") + qText(rawValue(platform)));
    for (const QWidget* button : row->findChildren<QAbstractButton*>()) {
      // Button positions are mapped into the viewport because that is what clips them.
      // QRect::right() is x + width - 1, so in a viewport 240 wide the last allowed value is 239.
      const QRect shown(button->mapTo(viewport, QPoint(0, 0)), button->size());
      EXPECT_LE(shown.right(), viewport->width() - 1)
          << displayName(platform) << " " << button->objectName().toStdString() << " is cut off";
    }
  }
  // The name is what gives way in a tight row: it keeps its full text and must still have some
  // width left.
  const auto* name = apple->findChild<ElidedLabel*>("name");
  EXPECT_EQ(name->fullText(), "Apple Music");
  EXPECT_GT(name->width(), 0);
}

// In the pane at its least width, narrower than a line of its longer texts, every page shows each text whole
// on the lines it wraps to, or ending in "…": the links of a playlist no service holds yet ("YouTube Music:
// Not synced yet" takes two lines), a song's fields and a smart playlist's rules.
TEST_F(InspectorTest, EveryTextOfANarrowPaneGetsTheHeightOfItsLines) {
  useLibrary();
  AppState state = model().state();
  // Three hundred W's without a space leave no word break for the label to wrap at, which makes
  // this the hardest text of the three pages.
  state.smartPlaylists = {SmartPlaylist{
      .id = "s1",
      .name = "Long Ones",
      .matchAll = true,
      .rules = {
          SmartPlaylistRule{.id = "r1", .field = SmartRuleField::genre, .textValue = std::string(300, 'W')},
          SmartPlaylistRule{.id = "r2", .field = SmartRuleField::missingOn, .textValue = ""}}}};
  model().setState(std::move(state));
  const struct {
    const char* page;
    Route route;
    std::set<std::string> selection;
  } cases[] = {
      {"a playlist without links", Route::playlist("p2"), {}},
      {"a song", Route::allSongs(), {"full"}},
      {"a smart playlist", Route::smartPlaylist("s1"), {}},
  };
  InspectorView& inspector = view();
  // Shorter than the pages, which scroll.
  inspector.resize(240, 400);
  inspector.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&inspector));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    // The route goes first because moving to a new page clears the selection; the other way round,
    // the song case would lose its song.
    ui().navigate(c.route);
    ui().setSelection(c.selection);
    view();
    // The height of a wrapped label depends on the width it is given, so one layout pass can post
    // another. Several rounds let these settle before the texts are measured.
    for (int round = 0; round < 6; ++round)
      QCoreApplication::processEvents();
    // Comparing with an empty list, instead of just testing for emptiness, makes a failure print
    // the texts that were cut.
    EXPECT_EQ(test::cutTexts(inspector), std::vector<std::string>{});
  }
}

// In the window's pane at its ideal width, with the Master (Apple Music) missing the song: every service
// name reads whole, "Master" stands whole beside it, and neither runs under the Match… button.
TEST_F(InspectorTest, ServiceNamesReadWholeAtThePanesIdealWidth) {
  useLibrary();
  AppState state = model().state();
  state.masterPlatform = MusicPlatform::appleMusic;
  model().setState(std::move(state));
  ui().setSelection({"full"});
  // This is the window's own pane, which the test doesn't rebuild itself. It waits for the kind to
  // change, then delivers the layout requests, since a fresh page has no final geometry yet.
  auto* inspector = window().findChild<InspectorView*>();
  // Built on the next turn, then laid out.
  ASSERT_TRUE(QTest::qWaitFor(
      [inspector] { return inspector->kind() == InspectorContent::Kind::singleTrack; }, kWaitBoundMs));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
  // An assertion, because everything measured below holds for this width alone.
  ASSERT_EQ(inspector->width(), 280);
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    const QWidget* row =
        inspector->findChild<QWidget*>(QStringLiteral("presence.") + qText(rawValue(platform)));
    ASSERT_NE(row, nullptr);
    const auto* name = row->findChild<ElidedLabel*>("name");
    EXPECT_EQ(name->text().toStdString(), name->fullText().toStdString());
    const auto* match = row->findChild<QPushButton*>("match");
    // Tracks whichever item stands furthest right before the button: the name, or the badge on the
    // Master's row. Its right edge must lie left of Match…, which Tidal's and Deezer's rows don't
    // have.
    const QWidget* last = name;
    if (const auto* master = row->findChild<QLabel*>("master")) {
      EXPECT_GE(master->width(), master->sizeHint().width());
      EXPECT_GT(master->mapTo(row, QPoint(0, 0)).x(), name->mapTo(row, QPoint(name->width(), 0)).x());
      last = master;
    }
    if (match) {
      EXPECT_LT(last->mapTo(row, QPoint(last->width(), 0)).x(), match->x()) << displayName(platform);
    }
  }
  // Without this check a missing badge would go unnoticed, because the loop skips its badge checks
  // on rows that have none.
  EXPECT_NE(
      inspector->findChild<QWidget*>(QStringLiteral("presence.appleMusic"))->findChild<QLabel*>("master"),
      nullptr);
}

TEST_F(InspectorTest, SeveralSongsFollowThePageOrderAndActOnAllOfThem) {
  useLibrary();
  ui().navigate(Route::playlist("p1"));
  // "fourth" isn't on Road Trip but stays in the selection. The total is 50 + 30 + 10 minutes, and
  // just "full" is a favourite, hence 1 of 3.
  ui().setSelection({"third", "full", "fourth"});
  InspectorView& inspector = view();
  ASSERT_EQ(inspector.kind(), InspectorContent::Kind::multipleTracks);
  EXPECT_EQ(text(inspector, "title"), "3 Songs Selected");
  EXPECT_EQ(fields(inspector), (Lines{"Total Length=1 hr 30 min", "Favorites=1 of 3"}));
  EXPECT_EQ(buttons(inspector), (Lines{"Toggle Favorites", "Add to Playlist…", "Remove from Playlist…"}));

  button(inspector, "Add to Playlist…")->click();
  EXPECT_EQ(ui().addToPlaylistRequest()->trackIDs, (Lines{"full", "third", "fourth"}))
      << "the playlist page's order, then the song not on it";
  button(inspector, "Remove from Playlist…")->click();
  EXPECT_EQ(ui().deleteTracksRequest()->fromPlaylistID, "p1");

  // One of the three is a favourite already, and toggling a mixed selection marks them all instead
  // of flipping each. Only when all are favourites does the next toggle clear them.
  button(inspector, "Toggle Favorites")->click();
  for (const char* id : {"full", "third", "fourth"})
    EXPECT_TRUE(model().index().track(id)->isFavorite) << id;
  button(view(), "Toggle Favorites")->click();
  for (const char* id : {"full", "third", "fourth"})
    EXPECT_FALSE(model().index().track(id)->isFavorite) << id;

  // The route is still the playlist, but with a query set the page offers Delete… in place of
  // Remove from Playlist…, and the request names no playlist.
  ui().setQuery("a");
  button(view(), "Delete…")->click();
  EXPECT_EQ(ui().deleteTracksRequest()->fromPlaylistID, std::nullopt) << "a search deletes";
}

TEST_F(InspectorTest, TheSummariesDescribeTheRoutedPlaylistAndSmartPlaylist) {
  useLibrary();
  ui().navigate(Route::playlist("p1"));
  InspectorView& inspector = view();
  ASSERT_EQ(inspector.kind(), InspectorContent::Kind::playlistSummary);
  EXPECT_EQ(text(inspector, "title"), "Road Trip");
  // The entries are full, third and full again: 50 + 30 + 50 = 130 minutes, or 2 hr 10 min.
  EXPECT_EQ(fields(inspector), (Lines{"Songs=3", "Total Length=2 hr 10 min", "Visibility=Private"}))
      << "a song listed twice counts twice";
  Lines links;
  for (const StatusMark* mark : inspector.findChildren<StatusMark*>())
    links.push_back(mark->text().toStdString());
  EXPECT_EQ(links, (Lines{"Apple Music: Not synced yet", "Spotify: Linked", "YouTube Music: Not synced yet",
                          "Tidal: Not synced yet", "Qobuz: Not synced yet", "Deezer: Not synced yet"}));
  // Qt takes a single "&" in a button's text as a shortcut mark, so a visible one is written
  // twice, and text() returns it doubled.
  EXPECT_EQ(buttons(inspector),
            (Lines{"Edit Playlist && Metadata…", "Export M3U8…", "Export CSV…", "Export JSON…"}));
  button(inspector, "Edit Playlist && Metadata…")->click();
  ASSERT_TRUE(ui().playlistEditor().has_value());
  EXPECT_EQ(ui().playlistEditor()->playlist->id, "p1");

  // An empty rule list matches every song even in "any rule" mode: all four songs, with 50 + 0 +
  // 30 + 10 minutes.
  SmartPlaylist smart{.id = "s1", .name = "Long Ones", .matchAll = false, .rules = {}};
  AppState state = model().state();
  state.smartPlaylists = {smart};
  model().setState(std::move(state));
  ui().navigate(Route::smartPlaylist("s1"));
  view();
  ASSERT_EQ(inspector.kind(), InspectorContent::Kind::smartPlaylistSummary);
  EXPECT_EQ(text(inspector, "mode"), "Matches any rule");
  EXPECT_EQ(fields(inspector), (Lines{"Matching Songs=4", "Total Length=1 hr 30 min"}))
      << "without rules every library song matches";
  EXPECT_EQ(buttons(inspector), (Lines{"Edit Rules…", "Export CSV…", "Export M3U8…"}));

  // Rules in stored order; the exports pass the matching songs under the smart playlist's name.
  SmartPlaylistRule favourites;
  favourites.id = "r1";
  favourites.field = SmartRuleField::isFavorite;
  SmartPlaylistRule longer;
  longer.id = "r2";
  longer.field = SmartRuleField::yearMin;
  longer.intValue = 2000;
  // The earlier state was moved into the model, so a fresh copy is taken before the rules are
  // added.
  state = model().state();
  state.smartPlaylists[0].rules = {favourites, longer};
  model().setState(std::move(state));
  view();
  Lines rules;
  for (const QLabel* line : inspector.findChildren<QLabel*>(QStringLiteral("rule")))
    rules.push_back(line->text().toStdString());
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0], "\u2022 " + favourites.summary());
  EXPECT_EQ(rules[1], "\u2022 " + longer.summary());
  // "full" satisfies both rules, as a favourite from 2013, and counts once. The other three are no
  // favourites and have no year, so neither rule takes them.
  EXPECT_EQ(fields(inspector).front(), "Matching Songs=1") << "any rule: the favourite, or a year from 2000";
  // Stands in for the user's choice in the save dialog. Of the suggested name only the first nine
  // characters are compared, which is the length of "Long Ones".
  desktop_->saveLocation = folder_.path() / "exported.csv";
  button(inspector, "Export CSV…")->click();
  ASSERT_EQ(desktop_->saveDialogs.size(), 1u);
  EXPECT_EQ(desktop_->saveDialogs.back().suggestedName.substr(0, 9), "Long Ones");
  const std::string exported = readFile(folder_.path() / "exported.csv");
  EXPECT_NE(exported.find("Harbour Lights"), std::string::npos);
  EXPECT_EQ(exported.find("Salt"), std::string::npos);

  // A route to a playlist that doesn't exist is no error: the pane falls back to "No Selection".
  ui().navigate(Route::playlist("gone"));
  EXPECT_EQ(view().kind(), InspectorContent::Kind::noSelection);
}

TEST_F(InspectorTest, APlaylistSummaryShowsOnlyTheMetadataThePlaylistHas) {
  useLibrary();
  struct Case {
    const char* label;
    Playlist playlist;
    Lines fields;
  };
  Playlist open{.id = "p3", .name = "Open", .trackIDs = {"third"}};
  open.isPublic = true;
  open.isCollaborative = true;
  open.artworkURL = "https://art.example/p3.jpg";
  // Visibility and collaboration are left unset here, which differs from false: Road Trip sets
  // isPublic to false and shows "Private", while this one shows no such field.
  Playlist bare{.id = "p3", .name = "Bare", .trackIDs = {"third"}};
  bare.artworkURL = "";
  // The count is of entries, not of different songs: 1,234 times the one song of zero length gives
  // "1,234" songs and "0 min".
  Playlist large{.id = "p3", .name = "Large", .trackIDs = std::vector<std::string>(1234, "bare")};
  const std::vector<Case> cases = {
      {"every field",
       open,
       {"Songs=1", "Total Length=30 min", "Visibility=Public", "Collaboration=Collaborative",
        "Artwork URL=https://art.example/p3.jpg"}},
      {"none set, an empty artwork address", bare, {"Songs=1", "Total Length=30 min"}},
      {"a count with grouping", large, {"Songs=1,234", "Total Length=0 min"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MusicLibrary library = model().state().library;
    library.playlists.push_back(c.playlist);
    commitLibrary(std::move(library));
    ui().navigate(Route::playlist("p3"));
    EXPECT_EQ(fields(view()), c.fields);
    // Every case uses the id "p3", so the playlist just added, the last in the list, is taken out
    // again before the next case adds its own.
    library = model().state().library;
    library.playlists.pop_back();
    commitLibrary(std::move(library));
  }
}

TEST_F(InspectorTest, ItIsBuiltOncePerTurnForTheChangesItShowsAndNotForStatusOrProgress) {
  useLibrary();
  InspectorView& inspector = view();
  // Runs the build queued while the view was being set up. Otherwise it would replace the page
  // during the next turn and look like a reaction to the status change.
  QCoreApplication::processEvents();
  const QWidget* page = inspector.page();
  model().setStatus("Working");
  model().setSyncProgress(SyncProgressUpdate(kSpotify, "Syncing library", "Artist - Song", 1, 2));
  model().setSyncProgress(std::nullopt);
  QCoreApplication::processEvents();
  EXPECT_EQ(inspector.page(), page) << "status and progress leave the pane as it is";

  // Several changes in one turn: one build, showing the last of them.
  int builds = 0;
  // Counts selectionChanged signals, not builds; the page pointers show those. The two
  // setSelection calls make it 2, and navigate adds none because nothing was selected yet.
  QObject::connect(&ui(), &Navigator::selectionChanged, &inspector, [&] { ++builds; });
  ui().navigate(Route::playlist("p1"));
  ui().setSelection({"full"});
  ui().setSelection({"full", "third"});
  EXPECT_EQ(inspector.page(), page) << "built at the next turn, not at once";
  QCoreApplication::processEvents();
  EXPECT_NE(inspector.page(), page);
  EXPECT_EQ(inspector.kind(), InspectorContent::Kind::multipleTracks);
  const QWidget* built = inspector.page();
  QCoreApplication::processEvents();
  EXPECT_EQ(inspector.page(), built) << "one build for the turn's changes";
  EXPECT_EQ(builds, 2);
}

TEST_F(InspectorTest, APlaybackChangeTurnsOnlyThePlayButtonOfTheSongShown) {
  useLibrary();
  ui().setSelection({"full"});
  InspectorView& inspector = view();
  QCoreApplication::processEvents();
  const QWidget* page = inspector.page();
  const auto* play = inspector.findChild<QPushButton*>(QStringLiteral("play"));
  ASSERT_NE(play, nullptr);
  // The button reads "Pause" only while this very song is current and playing. A paused "full",
  // another song playing and no song at all each give "Play Track".
  const struct {
    std::optional<std::string> current;
    bool playing;
    const char* text;
  } steps[] = {{"full", true, "Pause"},
               {"full", false, "Play Track"},
               {"bare", true, "Play Track"},
               {"full", true, "Pause"},
               {std::nullopt, false, "Play Track"}};
  for (const auto& step : steps) {
    playback_.set(step.current, step.playing);
    QCoreApplication::processEvents();
    EXPECT_EQ(play->text().toStdString(), step.text) << step.current.value_or("none") << " " << step.playing;
    // The same pointers after each step prove that the button was changed in place and the page
    // not built again.
    EXPECT_EQ(inspector.findChild<QPushButton*>(QStringLiteral("play")), play);
    EXPECT_EQ(inspector.page(), page);
  }
}

// The window's own pane, used with the mouse and keys as a user would.
TEST_F(InspectorTest, TheWindowsPaneFollowsClicksSelectAllTheSidebarAndOpensTheSongEditor) {
  auto* inspector = window().findChild<InspectorView*>();
  ASSERT_NE(inspector, nullptr);
  SongListView& list = *window().findChild<LibraryView*>()->songList();
  // Changes made by a click reach the pane through a queued build, so the loop has to turn before
  // each look at it.
  const auto turn = [] { QTest::qWait(0); };
  turn();
  EXPECT_EQ(inspector->kind(), InspectorContent::Kind::noSelection);

  const QModelIndex second = list.model()->index(1, 0);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(second).center());
  turn();
  ASSERT_EQ(inspector->kind(), InspectorContent::Kind::singleTrack);
  // Taken from the navigator, so the test needn't know which song the list's order puts in the
  // second row.
  const std::string clicked = *ui().selection().begin();
  EXPECT_EQ(text(*inspector, "title"), model().index().track(clicked)->displayTitle());

  QTest::keyClick(list.viewport(), Qt::Key_A, Qt::ControlModifier);
  turn();
  ASSERT_EQ(inspector->kind(), InspectorContent::Kind::multipleTracks);
  EXPECT_EQ(text(*inspector, "title"), std::to_string(list.model()->rowCount()) + " Songs Selected");

  auto* sidebar = window().sidebarColumn().findChild<SidebarList*>();
  const Playlist* playlist = model().index().sortedPlaylists().front();
  const QModelIndex line = sidebar->lines().index(sidebar->lines().rowOf(Route::playlist(playlist->id)));
  // The line may lie outside the visible part of the sidebar, and a click there would miss it, so
  // it is scrolled into view before visualRect is read.
  sidebar->scrollTo(line);
  QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualRect(line).center());
  turn();
  ASSERT_EQ(inspector->kind(), InspectorContent::Kind::playlistSummary) << "a new page clears the selection";
  EXPECT_EQ(text(*inspector, "title"), playlist->displayName());

  ui().setSelection({clicked});
  turn();
  ASSERT_NE(button(*inspector, "Edit Song…"), nullptr);
  button(*inspector, "Edit Song…")->click();
  auto* editor = presented<TrackEditorSheet>([] { return true; });
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->request().track->id, clicked);
  editor->reject();
}

// Texts of a mebibyte, with and without spaces to break at, in the window's own pane: the song page and the
// playlist's summary show the start of each and keep inside the pane, which keeps inside the window, with
// every button wide enough for its text.
TEST_F(InspectorTest, MebibyteTextsKeepThePaneAndItsButtonsInsideTheWindow) {
  constexpr std::size_t kMebibyte = std::size_t{1} << 20;
  std::string words;
  // Whole phrases of 15 characters are added until the limit is reached, so the text ends slightly
  // over it: 69,906 phrases make 1,048,590 characters.
  while (words.size() < kMebibyte)
    words += "Harbour Lights ";
  const std::string unbroken(kMebibyte, 'x');
  useLibrary();
  MusicLibrary library = *model().state().library;
  library.tracks[0].title = words;
  library.tracks[0].album = unbroken;
  library.tracks[0].artist = unbroken;
  library.playlists[0].name = unbroken;
  library.playlists[0].summary = unbroken;
  library.playlists[1].name = words;
  commitLibrary(std::move(library));
  auto* inspector = window().findChild<InspectorView*>();
  ASSERT_NE(inspector, nullptr);

  // Has to be called once the wanted page is up. An ASSERT in it leaves just the lambda, so the
  // test itself goes on afterwards.
  const auto expectInside = [&](const char* page) {
    for (int turn = 0; turn < 3; ++turn) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QCoreApplication::processEvents();
    }
    SCOPED_TRACE(page);
    const QRect pane(inspector->mapTo(&window(), QPoint(0, 0)), inspector->size());
    EXPECT_TRUE(window().rect().contains(pane)) << "the pane runs out of the window";
    EXPECT_LE(inspector->width(), 400);
    const auto* title = window().findChild<QLabel*>(QStringLiteral("windowTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_LE(title->width(), window().width() / 2) << "the page's title crowds out the toolbar";
    const auto* scroll = inspector->findChild<QScrollArea*>(QStringLiteral("inspectorPage"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << "the page is wider than the pane";
    for (const QPushButton* button : inspector->findChildren<QPushButton*>()) {
      // Hidden buttons are skipped because layouts pass them over and their geometry says nothing
      // about the page.
      if (!button->isVisible()) continue;
      const QRect shown(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
      EXPECT_LE(shown.right(), scroll->viewport()->width() - 1) << button->text().toStdString();
      EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()))
          << button->text().toStdString() << " loses its text";
    }
    // Labels must be handed a shortened text. Over a million characters would have to be measured
    // at each layout, even though only the first lines can be seen.
    for (const QLabel* label : inspector->findChildren<QLabel*>())
      EXPECT_LE(label->text().size(), 10000)
          << label->objectName().toStdString() << " lays out the whole text";
  };

  ui().setSelection({"full"});
  ASSERT_TRUE(QTest::qWaitFor(
      [inspector] { return inspector->kind() == InspectorContent::Kind::singleTrack; }, kWaitBoundMs));
  expectInside("song");
  const auto* title = inspector->findChild<LineClampedLabel*>(QStringLiteral("title"));
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->text().startsWith(QStringLiteral("Harbour Lights Harbour")));
  EXPECT_TRUE(title->text().endsWith(QStringLiteral("\u2026")));
  EXPECT_NE(button(*inspector, "Edit Song…"), nullptr);

  // The first playlist's name has no spaces and the second's is made of words, so both ways of
  // breaking a long heading are tried.
  for (const auto& [id, start] : {std::pair{"p1", "xxx"}, std::pair{"p2", "Harbour"}}) {
    ui().navigate(Route::playlist(id));
    ASSERT_TRUE(QTest::qWaitFor(
        [inspector, start = start] {
          // The kind alone isn't enough in the second round, where the pane already shows a
          // playlist summary. The start of the heading tells when the new playlist's page has
          // replaced the old one.
          const auto* heading = inspector->findChild<LineClampedLabel*>(QStringLiteral("title"));
          return inspector->kind() == InspectorContent::Kind::playlistSummary && heading != nullptr &&
                 heading->fullText().startsWith(QString::fromUtf8(start));
        },
        kWaitBoundMs));
    expectInside(id);
    EXPECT_NE(button(*inspector, "Export CSV…"), nullptr);
  }
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
