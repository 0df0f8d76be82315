#include "app/views/inspector/inspector_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <string>
#include <vector>

#include "app/views/line_clamped_label.h"
#include "app/views/plain_text.h"
#include "app/views/status_mark.h"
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

class InspectorTest : public test::DemoWindowTest {
 protected:
  void SetUp() override {
    test::DemoWindowTest::SetUp();
    ui().navigate(Route::allSongs());
  }

  // The library the tests look at: five songs, two playlists (one named with spaces only) and two smart
  // playlists.
  void useLibrary() {
    Track full = song("full", "  Harbour Lights ", "Ann", 3000000, "USABC1200001");
    full.album = "   ";
    full.year = 2013;
    full.genre = "Jazz";
    full.inLibrary = true;
    full.isFavorite = true;
    full.platformRefs.insert_or_assign(kSpotify, ref(kSpotify, "", std::nullopt));
    PlatformTrackRef unmatched = ref(kDeezer, "dz-1", std::nullopt);
    unmatched.confidence = MatchConfidence::unmatched;
    full.platformRefs.insert_or_assign(kDeezer, unmatched);
    PlatformTrackRef exact = ref(MusicPlatform::tidal, "td-1", std::nullopt);
    exact.confidence = MatchConfidence::exactID;
    full.platformRefs.insert_or_assign(MusicPlatform::tidal, exact);
    Track bare = song("bare", "  ", "", 0, "");
    bare.inLibrary = true;
    Track third = song("third", "Salt", "Cy", 1800000);
    third.inLibrary = true;
    Track fourth = song("fourth", "Tide", "Dee", 600000);
    fourth.inLibrary = true;
    MusicLibrary library;
    library.tracks = {full, bare, third, fourth};
    library.playlists = {
        Playlist{.id = "p1",
                 .name = "Road Trip",
                 .trackIDs = {"full", "third", "full"},
                 .isPublic = false,
                 .isCollaborative = false},
        Playlist{.id = "p2", .name = "   ", .trackIDs = {"full"}},
    };
    library.playlists[0].platformIDs.insert_or_assign(kSpotify, "");
    commitLibrary(std::move(library));
  }

  InspectorView& view() {
    if (!view_) view_ = std::make_unique<InspectorView>(model(), ui(), playback_);
    view_->rebuild();
    return *view_;
  }

  // The fields of the page as "label=value", top to bottom.
  static Lines fields(const InspectorView& inspector) {
    Lines lines;
    for (const QWidget* field : inspector.findChildren<QWidget*>(QStringLiteral("field")))
      lines.push_back(field->property("label").toString().toStdString() + "=" +
                      field->property("value").toString().toStdString());
    return lines;
  }
  static QAbstractButton* button(const InspectorView& inspector, const QString& text) {
    for (QAbstractButton* found : inspector.findChildren<QAbstractButton*>())
      if (found->text() == text) return found;
    return nullptr;
  }
  static Lines buttons(const InspectorView& inspector) {
    Lines texts;
    for (const QPushButton* found : inspector.findChildren<QPushButton*>(QStringLiteral("action")))
      texts.push_back(found->text().toStdString());
    return texts;
  }
  static std::string text(const InspectorView& inspector, const char* name) {
    const auto* label = inspector.findChild<QLabel*>(QString::fromUtf8(name));
    if (const auto* clamped = qobject_cast<const LineClampedLabel*>(label))
      return clamped->fullText().toStdString();
    return label ? label->text().toStdString() : "(none)";
  }

  test::RecordingSongPlayback playback_;
  std::unique_ptr<InspectorView> view_;
};

TEST_F(InspectorTest, TheSingleSongPageShowsItsFieldsAndActsOnTheSong) {
  useLibrary();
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
  heart = view().findChild<QToolButton*>(QStringLiteral("favorite"));
  EXPECT_EQ(heart->toolTip(), "Remove from Favorites");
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

TEST_F(InspectorTest, PresenceShowsEveryServiceInOrderWithItsStatusMatchAndOpen) {
  useLibrary();
  AppState state = model().state();
  state.masterPlatform = MusicPlatform::tidal;
  model().setState(std::move(state));
  ui().setSelection({"full"});
  InspectorView& inspector = view();
  Lines rows;
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    const QWidget* row =
        inspector.findChild<QWidget*>(QStringLiteral("presence.") + qText(rawValue(platform)));
    ASSERT_NE(row, nullptr);
    rows.push_back(std::string(displayName(platform)) + (row->findChild<QLabel*>("master") ? " Master" : "") +
                   ": " + row->findChild<QLabel*>("status")->text().toStdString() +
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

TEST_F(InspectorTest, SeveralSongsFollowThePageOrderAndActOnAllOfThem) {
  useLibrary();
  ui().navigate(Route::playlist("p1"));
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

  button(inspector, "Toggle Favorites")->click();
  for (const char* id : {"full", "third", "fourth"})
    EXPECT_TRUE(model().index().track(id)->isFavorite) << id;
  button(view(), "Toggle Favorites")->click();
  for (const char* id : {"full", "third", "fourth"})
    EXPECT_FALSE(model().index().track(id)->isFavorite) << id;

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
  EXPECT_EQ(fields(inspector), (Lines{"Songs=3", "Total Length=2 hr 10 min", "Visibility=Private"}))
      << "a song listed twice counts twice";
  Lines links;
  for (const StatusMark* mark : inspector.findChildren<StatusMark*>())
    links.push_back(mark->text().toStdString());
  EXPECT_EQ(links, (Lines{"Apple Music: Not synced yet", "Spotify: Linked", "YouTube Music: Not synced yet",
                          "Tidal: Not synced yet", "Qobuz: Not synced yet", "Deezer: Not synced yet"}));
  EXPECT_EQ(buttons(inspector),
            (Lines{"Edit Playlist && Metadata…", "Export M3U8…", "Export CSV…", "Export JSON…"}));
  button(inspector, "Edit Playlist && Metadata…")->click();
  ASSERT_TRUE(ui().playlistEditor().has_value());
  EXPECT_EQ(ui().playlistEditor()->playlist->id, "p1");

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

  ui().navigate(Route::playlist("gone"));
  EXPECT_EQ(view().kind(), InspectorContent::Kind::noSelection);
}

TEST_F(InspectorTest, ItIsBuiltOncePerTurnForTheChangesItShowsAndNotForStatusOrProgress) {
  useLibrary();
  InspectorView& inspector = view();
  QCoreApplication::processEvents();
  const QWidget* page = inspector.page();
  model().setStatus("Working");
  model().setSyncProgress(SyncProgressUpdate(kSpotify, "Syncing library", "Artist - Song", 1, 2));
  model().setSyncProgress(std::nullopt);
  QCoreApplication::processEvents();
  EXPECT_EQ(inspector.page(), page) << "status and progress leave the pane as it is";

  // Several changes in one turn: one build, showing the last of them.
  int builds = 0;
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

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
