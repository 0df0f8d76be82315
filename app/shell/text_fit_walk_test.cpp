// Walks every page, sheet and alert of the program, in the dark and the light theme, at the least and a wide
// window, with the longest names the services can give, and finds every text shown cut (see cutTexts). The
// suite runs once per desktop text scale (QT_FONT_DPI), on a 1280 × 720 screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QSettings>
#include <QSplitter>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/navigation/navigator/navigator_requests.h"
#include "app/shell/mervane_application.h"
#include "app/shell/presentations/confirmation_dialog.h"
#include "app/shell/presentations/presentations.h"
#include "app/views/history/history_view.h"
#include "core/connectors/demo/demo_platform_store.h"
#include "core/engine/smart_playlist.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/recording_desktop_services.h"
#include "tests/support/cut_texts.h"
#include "tests/support/demo_workspace.h"
#include "tests/support/long_titled_songs.h"
#include "tests/support/playback_fakes.h"
#include "tests/support/temporary_folder.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using ::testing::IsEmpty;

// The upper bound of a single wait, two minutes. A wait ends as soon as its condition holds, so
// the bound costs time only when something fails to come.
constexpr int kWaitBoundMs = 120000;

// A name of 5,000 letters without a space.
const std::string kWord(5000, 'W');

// Some 2,000 characters of words.
std::string manyWords() {
  // The phrase has 15 characters with its trailing space, so the loop stops after 134 rounds at
  // 2,010 characters. The text ends in a space, which lets callers append a word directly.
  std::string words;
  while (words.size() < 2000)
    words += "hotel midnight ";
  return words;
}

// The Demo accounts with three more songs in the Master's and Spotify's libraries, whose titles, artists and
// albums are the longest the tests use, and a playlist of them with a long name and description.
DemoPlatformStore::Snapshots longNamedAccounts() {
  DemoPlatformStore::Snapshots accounts = DemoPlatformStore::defaultSnapshots();
  const Track guests = test::guestsSong();
  const Track night = test::nightSong();
  // Three shapes of long text, as each breaks differently: words with spaces, CJK letters that can
  // wrap without spaces, and a single word that offers no place to wrap.
  const std::vector<PlatformTrackSnapshot> songs = {
      {.nativeID = "long-guests",
       .title = guests.title,
       .artist = guests.artist,
       .album = guests.album,
       .durationMs = guests.durationMs,
       .genre = manyWords(),
       .isrc = "USAAA2400001",
       .inLibrary = true},
      {.nativeID = "long-night",
       .title = night.title,
       .artist = test::repeatedText("\u591C", 300),
       .album = test::repeatedText("\u591C", 300),
       .durationMs = night.durationMs,
       .inLibrary = true,
       .isFavorite = true},
      {.nativeID = "long-word",
       .title = kWord,
       .artist = kWord,
       .album = kWord,
       .albumArtist = kWord,
       .durationMs = 3600000,
       .year = 2024,
       .genre = kWord,
       .inLibrary = true,
       .isFavorite = true},
  };
  for (const MusicPlatform platform : {MusicPlatform::appleMusic, MusicPlatform::spotify}) {
    PlatformSnapshot& account = accounts.at(platform);
    // Taken by value, because the id is changed for each platform while the list stays as it is
    // for the next one.
    for (PlatformTrackSnapshot song : songs) {
      // The suffix tells the two platforms' copies apart, as in "long-word-appleMusic". The
      // playlist below names its songs by these full ids, so a change here must be made there too.
      song.nativeID += "-" + std::string(rawValue(platform));
      account.tracks.push_back(song);
    }
  }
  PlatformSnapshot& master = accounts.at(MusicPlatform::appleMusic);
  master.playlists.push_back(
      {.nativeID = "long-playlist",
       .name = kWord,
       .summary = manyWords() + kWord,
       .trackNativeIDs = {"long-guests-appleMusic", "long-night-appleMusic", "long-word-appleMusic"},
       .isPublic = false,
       .artworkURL = "https://example.com/" + kWord});
  return accounts;
}

// Gives the first library song whose title begins with the text, or null when there is none. The
// song still belongs to the model's library, so copy what is needed beyond the next change of the
// model.
const Track* songTitled(AppModel& model, std::string_view start) {
  for (const Track* track : model.index().libraryTracks())
    if (track->title.starts_with(start)) return track;
  return nullptr;
}

// The windowed application, its main window shown on the screen and its probes finished.
class Program {
 public:
  // In Demo mode over the long-named Demo accounts, or over a fresh workspace of its own with a keyring.
  enum class Kind { demo, fresh };

  explicit Program(Kind kind) {
    ApplicationSetup setup{.arguments = {"mervane"},
                           .currentFolder = folder_.path(),
                           .updateFeedConfigured = false,
                           .makeUpdateController = nullptr,
                           .desktopServices = std::make_shared<test::RecordingDesktopServices>()};
    // The Demo accounts are used twice: written to disk as the workspace before the application is
    // made, and given to the model as its Demo snapshots. Both come from the same function, so the
    // stored library and the accounts agree.
    if (kind == Kind::demo) {
      const std::filesystem::path root = folder_.path() / "Demo";
      test::writeDemoWorkspace(root, longNamedAccounts());
      setup.arguments = {"mervane", "--demo-root", root.string()};
      setup.adjustModelOptions = [](AppModelOptions& options) {
        test::keepPlaybackOffline(options);
        options.demoSnapshots = longNamedAccounts();
      };
    } else {
      // The adjustment reaches the folder through `this`, so the Program must stay where it is
      // while the application may still call it. The keychain held in memory keeps the test away
      // from the user's own keyring.
      setup.adjustModelOptions = [this](AppModelOptions& options) {
        test::keepPlaybackOffline(options);
        options.root = folder_.path() / "Workspace";
        options.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
      };
    }
    application_ = std::make_unique<MervaneApplication>(std::move(setup));
    application_->showMainWindow();
  }

  ~Program() {
    // The order matters: the model's work ends first, then the theme setting goes so that the next
    // Program does not inherit it, and only then is the application destroyed.
    EXPECT_TRUE(QTest::qWaitFor([this] { return model().isIdle(); }, kWaitBoundMs));
    QSettings().remove(QStringLiteral("appearance"));
    application_.reset();
    // Objects handed to deleteLater() are normally deleted by an event loop, and none runs here.
    // Sending the events by hand deletes them now, before the folder below is removed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Waits first for the window, then for the model, each with the full bound, and returns false if
  // either runs out. Idle alone would not do: the workspace must be loaded and each platform must
  // have a connection state, or the pages could still change during the walk.
  bool ready() {
    return QTest::qWaitForWindowExposed(&window(), kWaitBoundMs) &&
           QTest::qWaitFor(
               [this] {
                 return model().workspaceLoaded() && model().isIdle() &&
                        model().connectionStates().size() == kAllMusicPlatforms.size();
               },
               kWaitBoundMs);
  }

  MervaneApplication& application() { return *application_; }
  MainWindow& window() { return application_->mainWindow(); }
  AppModel& model() { return application_->model(); }
  Navigator& ui() { return application_->navigator(); }
  Presentations& presentations() { return *window().findChild<Presentations*>(); }

 private:
  // Declared before the application so that it is destroyed after it: the workspace folder is
  // there for as long as the application is.
  test::TemporaryFolder folder_{"mervane-text-fit"};
  std::unique_ptr<MervaneApplication> application_;
};

// Delivers what was posted, so that what changed is laid out (a relayout posts the next one up the tree).
void settle() {
  // A fixed number of rounds ends even when handling events keeps posting new ones. Nothing here
  // waits for time to pass, so work that takes a while needs a wait with a condition instead.
  for (int round = 0; round < 8; ++round)
    QCoreApplication::processEvents();
}

void useTheme(Program& program, const char* theme) {
  // The theme travels through the setting: applyAppearance() is given no argument, so the value
  // has to be stored before the call.
  QSettings().setValue(QStringLiteral("appearance"), QString::fromLatin1(theme));
  program.application().applyAppearance();
  settle();
}

// How the main window shares its width: the window at its least or as wide as the screen, and its side
// panes at their least (the inspector and the sidebar get the least room) or at their widest (the page does).
struct Layout {
  const char* name;
  bool leastWindow;
  // False puts both panes at their minimum width and true at their maximum; without a value the
  // splitter is left as it is.
  std::optional<bool> widestPanes;
};

// The wide layout must stay third: the walk picks it by its index for the dialogs.
constexpr Layout kLayouts[] = {
    {"the least window, side panes at their least", true, false},
    {"the least window, side panes at their widest", true, true},
    {"a window as wide as the screen", false, std::nullopt},
};

void arrange(MainWindow& window, const Layout& layout) {
  if (layout.leastWindow) {
    // Qt does not make a window smaller than its minimum size, so asking for a width of 1 gives
    // the least the window allows, whatever the theme and text scale make of it.
    window.resize(1, window.height());
  } else {
    window.resize(5000, window.height());
    window.setScreenArea(std::nullopt);
  }
  // The splitter's width is read below, so the new window size has to reach it first.
  settle();
  if (layout.widestPanes) {
    QSplitter& columns = window.splitter();
    const bool widest = *layout.widestPanes;
    const int sidebar =
        widest ? window.sidebarColumn().maximumWidth() : window.sidebarColumn().minimumWidth();
    // A hidden inspector counts as 0, so that its share goes to the page. isVisibleTo() asks
    // whether the pane would show along with the window, not whether it is on the screen now.
    const int inspector =
        window.inspectorPane().isVisibleTo(&window)
            ? (widest ? window.inspectorPane().maximumWidth() : window.inspectorPane().minimumWidth())
            : 0;
    // The page gets what the side panes leave: in a splitter 1,000 wide, with 200 for the sidebar
    // and 250 for the inspector, it is 550.
    columns.setSizes({sidebar, columns.width() - sidebar - inspector, inspector});
    settle();
  }
}

// One stop of the walk. The functions are called once per theme, and a page's once per layout as
// well, so they must work when repeated.
struct Shown {
  std::string name;
  // Shows the page, sheet or alert.
  std::function<void()> show;
  // Closes it again (none for a page).
  std::function<void()> close = nullptr;
};

// The dialog the window presents once `ready` holds, laid out; null when none comes.
QDialog* presented(Program& program, const std::function<bool()>& ready = nullptr) {
  Presentations& presentations = program.presentations();
  // A dialog counts once it is both current and visible, since one that is not yet shown has no
  // final layout to measure. The caller's condition is asked first, on each try.
  const bool shown = QTest::qWaitFor(
      [&] {
        return (!ready || ready()) && presentations.current() != nullptr &&
               presentations.current()->isVisible();
      },
      kWaitBoundMs);
  if (!shown) return nullptr;
  settle();
  return presentations.current();
}

bool closed(Program& program) {
  // Closing may take a few turns of the event loop, so the current dialog is polled until it is
  // gone; false means it was still there at the end of the bound.
  return QTest::qWaitFor([&] { return program.presentations().current() == nullptr; }, kWaitBoundMs);
}

class TextFitWalk : public ::testing::Test {
 protected:
  // GoogleTest calls this after the last test of a suite, while the QApplication still exists.
  // Left to the static pointer's own destructor, the windows would be destroyed after main has
  // returned.
  static void TearDownTestSuite() { demo_.reset(); }

  // The Demo program over the long-named accounts, with every notice shown and the longest texts the
  // model can hold; made once for the suite.
  static Program& demo() {
    // The first test to ask pays for the start; later tests of the suite get the same program,
    // with whatever state the earlier ones left in it. A test must therefore set the model state
    // it depends on.
    if (demo_) return *demo_;
    demo_ = std::make_unique<Program>(Program::Kind::demo);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a reference.
    EXPECT_TRUE(demo_->ready());
    AppModel& model = demo_->model();
    model.createBackup("Manual verified backup");
    // An idle model is not enough: the backups page and the rollback review need a backup in the
    // list, and the review takes the first one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.isIdle() && !model.backups().empty(); }, kWaitBoundMs));
    // The rules put the long word and the long text into rule values too, so the editor's fields
    // are tested along with the playlist's name.
    model.saveSmartPlaylist(SmartPlaylist{
        .id = "long-smart",
        .name = kWord,
        .matchAll = false,
        .rules = {SmartPlaylistRule{.id = "r1", .field = SmartRuleField::genre, .textValue = kWord},
                  SmartPlaylistRule{.id = "r2", .field = SmartRuleField::artist, .textValue = manyWords()},
                  SmartPlaylistRule{.id = "r3", .field = SmartRuleField::missingOn, .textValue = ""}}});
    settle();
    return *demo_;
  }

  // The notices of the library page and a status line, each as long as they come.
  static void loud(Program& program) {
    AppModel& model = program.model();
    // This state outlives the test that sets it, as the program is shared. The review test sets
    // the state back before it asks for a sync plan.
    model.setBackupState(BackupState::missing);
    PlatformDriftDelta delta;
    delta.platform = MusicPlatform::youtubeMusic;
    delta.tracksToAdd = 123456;
    delta.favoritesToUpdate = 7890;
    DriftCheckReport report;
    report.deltas = {delta};
    model.setDriftReport(report);
    model.setMergeNotes({manyWords(), kWord});
    model.setStatus("Imported “" + kWord + "” " + manyWords());
    // The report points at a real library song when there is one. The fallback only keeps this
    // function from reading null; the test that calls it asserts on its own that the song exists.
    const Track* guests = songTitled(model, "Amber Harbor (feat.");
    model.setUnmatchedReports({UnmatchedTrackReport{.platform = MusicPlatform::deezer,
                                                    .trackID = guests != nullptr ? guests->id : "",
                                                    .title = guests != nullptr ? guests->title : kWord,
                                                    .artist = kWord,
                                                    .album = kWord,
                                                    .reason = manyWords()}});
  }

  // Walks each of `pages` at every layout and each of `dialogs` once, in both themes.
  static void walk(Program& program, const std::vector<Shown>& pages, const std::vector<Shown>& dialogs) {
    // Pages are checked in each combination of theme and layout: 14 pages, 3 layouts and 2 themes
    // make 84 checks. Dialogs are checked once per theme. The traces name the theme, layout and
    // page of a failure.
    for (const char* theme : {"dark", "light"}) {
      SCOPED_TRACE(theme);
      useTheme(program, theme);
      for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        for (const Shown& page : pages) {
          SCOPED_TRACE(page.name);
          page.show();
          settle();
          // Arranged after the page is shown, not before, because the split depends on whether the
          // inspector is visible at that moment.
          arrange(program.window(), layout);
          EXPECT_THAT(test::cutTexts(program.window()), IsEmpty());
        }
      }
      // Leaves the main window wide for all the dialogs, also when there were no pages to walk.
      arrange(program.window(), kLayouts[2]);
      for (const Shown& dialog : dialogs) {
        SCOPED_TRACE(dialog.name);
        dialog.show();
        QDialog* shown = presented(program);
        // A failed ASSERT leaves only this function: the remaining dialogs and themes are skipped,
        // but the calling test goes on with what follows the walk. A cut text is just an EXPECT,
        // so one run reports them all.
        ASSERT_NE(shown, nullptr);
        EXPECT_THAT(test::cutTexts(*shown), IsEmpty());
        if (dialog.close) dialog.close();
        // The next dialog must not be asked for while this one is current, or presented() could
        // return the old one and its texts would be checked under the new name.
        ASSERT_TRUE(closed(program));
      }
    }
  }

  static std::unique_ptr<Program> demo_;
};

// Empty until demo() is first called, so a run that picks only the fresh workspace test never
// starts the Demo program.
std::unique_ptr<Program> TextFitWalk::demo_;

TEST_F(TextFitWalk, EveryPageSheetAndAlertShowsItsTextsWholeOrEndedInAnEllipsis) {
  Program& program = demo();
  AppModel& model = program.model();
  Navigator& ui = program.ui();
  loud(program);
  const Track* guests = songTitled(model, "Amber Harbor (feat.");
  const Track* night = songTitled(model, "\u591C\u591C");
  const Track* word = songTitled(model, "WWWW");
  // Checked before anything is read through the pointers. Without these songs the walk would still
  // pass, but over short texts that prove nothing.
  ASSERT_TRUE(guests != nullptr && night != nullptr && word != nullptr);
  const Playlist* longPlaylist = nullptr;
  for (const Playlist& playlist : model.index().library().playlists)
    if (playlist.name == kWord) longPlaylist = &playlist;
  ASSERT_NE(longPlaylist, nullptr);
  // Copies of the playlists, and below of the ids and the song: the functions in the lists run
  // much later, after the model has been changed many times, and must not depend on pointers into
  // its library.
  const Playlist demoPlaylist = model.index().library().playlists.front();
  const Playlist playlist = *longPlaylist;
  const std::optional<SmartPlaylist> smart = model.smartPlaylist("long-smart");
  ASSERT_TRUE(smart);
  const std::string guestsID = guests->id;
  const std::string nightID = night->id;
  const std::string wordID = word->id;
  const Track guestsSong = *guests;

  // Makes a function that owns its route and selection, so it can be run again for each theme and
  // layout. The selection is set after the navigation and replaces the former one; an empty set
  // clears what the page before had selected.
  const auto routeAndSelect = [&](Route route, std::set<std::string> selection) {
    return [&ui, route, selection] {
      ui.navigate(route);
      ui.setSelection(selection);
    };
  };
  const std::vector<Shown> pages = {
      {"All Songs, a song of many guests selected", routeAndSelect(Route::allSongs(), {guestsID})},
      {"All Songs, a song of a thousand CJK letters selected", routeAndSelect(Route::allSongs(), {nightID})},
      {"All Songs, a song of one long word selected", routeAndSelect(Route::allSongs(), {wordID})},
      {"Favorites, two songs selected", routeAndSelect(Route::favorites(), {nightID, wordID})},
      {"Favorites, nothing selected", routeAndSelect(Route::favorites(), {})},
      {"a long-named playlist", routeAndSelect(Route::playlist(playlist.id), {})},
      {"a playlist of the Demo", routeAndSelect(Route::playlist(demoPlaylist.id), {})},
      {"a long-named smart playlist", routeAndSelect(Route::smartPlaylist(smart->id), {})},
      {"Duplicates", routeAndSelect(Route::duplicates(), {})},
      {"Unmatched", routeAndSelect(Route::unmatched(), {})},
      {"verified backups, each open",
       [&] {
         // The ids are collected when the page is shown, so the backups open are those the model
         // has at that time. Events are delivered before the history page is asked for and its tab
         // is changed.
         ui.navigate(Route::history());
         std::set<std::string> expanded;
         for (const BackupManifest& backup : model.backups())
           expanded.insert(backup.id);
         ui.setExpandedBackups(expanded);
         settle();
         program.window().historyPage()->setTab(HistoryView::Tab::backups);
       }},
      {"library versions, each open with its changes",
       [&] {
         ui.navigate(Route::history());
         std::set<std::string> expanded;
         for (const RevisionInfo& revision : model.history())
           expanded.insert(revision.id);
         ui.setExpandedRevisions(expanded);
         settle();
         HistoryView* history = program.window().historyPage();
         history->setTab(HistoryView::Tab::versions);
         // The changes of a version arrive after it is opened. The wait ends when there are as
         // many diffs as versions; checking sooner would measure rows that do not show their
         // changes yet.
         EXPECT_TRUE(QTest::qWaitFor(
             [&] { return history->caches().revisionDiffs.size() == model.history().size(); }, kWaitBoundMs));
       }},
      {"Connections", routeAndSelect(Route::connections(), {})},
      {"Setup Guide", routeAndSelect(Route::setup(), {})},
  };

  // Binds a Navigator setter to one value, held as a copy:
  // request(&Navigator::setConfirmDeduplicate, true) gives a function that calls
  // ui.setConfirmDeduplicate(true). Being generic, it serves setters of different request types.
  const auto request = [&](auto set, auto value) { return [&ui, set, value] { (ui.*set)(value); }; };
  // Looks up the dialog when it is called, not when the list is made. The walk calls it only after
  // it has found a dialog.
  const auto cancel = [&] { program.presentations().current()->reject(); };
  std::vector<Shown> dialogs = {
      {"the song editor",
       request(&Navigator::setTrackEditor, TrackEditorRequest::make(guestsSong, std::nullopt)), cancel},
      {"the song editor for a new song",
       request(&Navigator::setTrackEditor, TrackEditorRequest::make(std::nullopt, playlist.id)), cancel},
      {"the playlist editor", request(&Navigator::setPlaylistEditor, PlaylistEditorRequest::make(playlist)),
       cancel},
      {"the smart playlist editor",
       request(&Navigator::setSmartPlaylistEditor, SmartPlaylistEditorRequest::make(*smart)), cancel},
      {"the match picker",
       [&] {
         // An open sheet is not enough here, as its candidates come from a search. So this waits
         // for the sheet and an idle model, and then for the list itself to be visible; the walk
         // then finds the same dialog again.
         ui.setManualMatchRequest(ManualMatchPickerRequest::make(guestsSong, MusicPlatform::deezer));
         presented(program, [&] { return model.isIdle(); });
         // Its search is done once its results show.
         EXPECT_TRUE(QTest::qWaitFor(
             [&] {
               auto* list =
                   program.presentations().current()->findChild<QWidget*>(QStringLiteral("candidateList"));
               return list != nullptr && list->isVisible();
             },
             kWaitBoundMs));
       },
       cancel},
      {"add to playlist",
       request(&Navigator::setAddToPlaylistRequest, AddToPlaylistRequest::make({guestsID, nightID, wordID})),
       cancel},
      {"the sync progress",
       [&] {
         // This sheet follows the model's state, not a request to the navigator, so it is closed
         // by taking the state back. The last report is cleared as well, because a report in the
         // model brings up a sheet of its own.
         model.setIsSyncing(true);
         model.setSyncProgress(SyncProgressUpdate(MusicPlatform::youtubeMusic, "Syncing playlists " + kWord,
                                                  kWord + " - " + guestsSong.title, 999999, 1000000));
       },
       [&] {
         model.setIsSyncing(false);
         model.setSyncProgress(std::nullopt);
         model.setLastSyncReport(std::nullopt);
       }},
      {"the sync report",
       [&] {
         // One platform with warnings and one that failed, so that both kinds of message are laid
         // out at full length in one sheet.
         model.setLastSyncReport(SyncExecutionReport{
             .platformResults = {
                 PlatformSyncExecutionResult{
                     .platform = MusicPlatform::youtubeMusic,
                     .warnings = {"Could not add “" + kWord + "” to “" + kWord + "”.", manyWords()}},
                 PlatformSyncExecutionResult{.platform = MusicPlatform::deezer,
                                             .succeeded = false,
                                             .errorMessage = "Playlist “" + kWord + "” was refused."}}});
       },
       [&] { model.setLastSyncReport(std::nullopt); }},
      {"the conflicts",
       [&] {
         model.setConflicts({MergeConflict{
             .id = "c1",
             .trackID = guestsID,
             .playlistID = std::nullopt,
             .title = guestsSong.title,
             .reason = manyWords(),
             .options = {ConflictOption{.id = "a", .sourceLabel = "Spotify", .summary = kWord},
                         ConflictOption{
                             .id = "b", .sourceLabel = "YouTube Music (Master)", .summary = manyWords()}}}});
       },
       [&] { model.setConflicts({}); }},
      {"the error alert of a long text", [&] { model.setError(manyWords()); }, cancel},
      {"the error alert of a long name",
       [&] {
         model.setError("Could not open “" + test::repeatedText("Long Title ", 1000) +
                        "” on Spotify: no web browser could be started.");
       },
       cancel},
      {"deleting songs from a long-named playlist",
       request(&Navigator::setDeleteTracksRequest,
               DeleteTracksRequest::make({guestsID, nightID}, playlist.id)),
       cancel},
      {"deleting a long-named playlist",
       request(&Navigator::setDeletePlaylistRequest, DeletePlaylistRequest::make(playlist)), cancel},
      {"restoring a version", [&] { ui.setRestoreRevisionRequest(model.history().front()); }, cancel},
      {"cleaning duplicates", request(&Navigator::setConfirmDeduplicate, true), cancel},
      {"removing duplicates from Apple Music", request(&Navigator::setConfirmAppleMusicDeduplicate, true),
       cancel},
      {"removals during an import", [&] { model.setPendingRemovalWarning(manyWords()); },
       [&] {
         // Answered through its own button instead of reject(). The button is found by its label,
         // so a new wording in the dialog has to be followed here.
         auto* dialog = qobject_cast<ConfirmationDialog*>(program.presentations().current());
         dialog->button(QStringLiteral("Cancel Import"))->click();
       }},
  };
  // Taken from the list of platforms, so a platform added there is walked without a change here.
  for (const MusicPlatform platform : kAllMusicPlatforms)
    dialogs.push_back({"the sign-in sheet of " + std::string(displayName(platform)),
                       request(&Navigator::setAuthSheetRequest, PlatformAuthSheetRequest::make(platform)),
                       cancel});
  walk(program, pages, dialogs);

  // The settings window and the about box do not come through Presentations, so the walk cannot
  // reach them. Each is opened, checked and closed here in both themes, the settings being hidden
  // before the about box opens.
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    useTheme(program, theme);
    program.application().showSettingsWindow();
    settle();
    EXPECT_THAT(test::cutTexts(program.application().settingsWindow()), IsEmpty()) << "settings";
    program.application().settingsWindow().hide();
    program.application().showAbout();
    settle();
    ASSERT_NE(program.application().aboutBox(), nullptr);
    EXPECT_THAT(test::cutTexts(*program.application().aboutBox()), IsEmpty()) << "about";
    program.application().aboutBox()->accept();
    settle();
  }
}

// A new user's first steps: nothing connected yet, so the library page leads to Connections. A suite of its
// own, so that the Demo program is gone before this one starts.
using FirstRunTextFitWalk = TextFitWalk;

TEST_F(FirstRunTextFitWalk, AFreshWorkspaceShowsItsTextsWholeOrEndedInAnEllipsis) {
  // A local program, unlike the shared one: it is destroyed at the end of the test, and its
  // workspace folder with it.
  Program program(Program::Kind::fresh);
  ASSERT_TRUE(program.ready());
  Navigator& ui = program.ui();
  // Sets no selection, since a fresh workspace has no songs to select.
  const auto route = [&](Route to) { return [&ui, to] { ui.navigate(to); }; };
  const std::vector<Shown> pages = {{"All Songs", route(Route::allSongs())},
                                    {"Connections", route(Route::connections())},
                                    {"Backups & History", route(Route::history())},
                                    {"Setup Guide", route(Route::setup())}};
  std::vector<Shown> dialogs;
  for (const MusicPlatform platform : kAllMusicPlatforms)
    dialogs.push_back({"the sign-in sheet of " + std::string(displayName(platform)),
                       [&ui, platform] { ui.setAuthSheetRequest(PlatformAuthSheetRequest::make(platform)); },
                       [&program] { program.presentations().current()->reject(); }});
  walk(program, pages, dialogs);
}

// The reviews of a sync, a wipe and a rollback and the preview of a playlist file.
TEST_F(TextFitWalk, ReviewSheetsShowTheirTextsWholeOrEndedInAnEllipsis) {
  // Shares the program with the long walk when both run, and makes it when this test runs alone;
  // it therefore relies on nothing that walk sets up.
  Program& program = demo();
  AppModel& model = program.model();
  // The walk before may have left the notices' state, which holds syncs back.
  model.setBackupState(BackupState::demo);
  const auto cancel = [&] { program.presentations().current()->reject(); };
  // The first three ask the model for a plan, and the review may take a while to appear; the walk
  // waits for the dialog, so no wait is needed here. The rollback uses the backup that demo()
  // made.
  const std::vector<Shown> dialogs = {
      {"the sync review", [&] { model.prepareSyncPlan(); }, cancel},
      {"the wipe review", [&] { model.prepareWipePlatformPlan(MusicPlatform::spotify); }, cancel},
      {"the rollback review",
       [&] { model.prepareRollbackPlan(model.backups().front().id, MusicPlatform::spotify); }, cancel},
      {"the playlist file preview",
       [&] {
         // Two songs are enough for both shapes: one with an unbroken word in each field, and one
         // with a title that can wrap beside a short artist.
         model.setPendingPlaylistImport(ImportedPlaylistPreview{
             .format = PlaylistTransferFormat::csv,
             .playlistName = kWord,
             .items = {ImportedTrackPreview{.entry = {.title = kWord, .artist = kWord, .album = kWord}},
                       ImportedTrackPreview{.entry = {.title = manyWords(), .artist = "Lena Brook"}}}});
       },
       cancel},
  };
  // There are no pages to show, so the layouts are passed over and each review is checked over the
  // wide window, once in each theme.
  walk(program, {}, dialogs);
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
