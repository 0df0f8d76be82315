/*
 * Drives the history page through a window, navigator and model, and checks what its rows, badges
 * and buttons report. A typical test puts versions or backups into the model, opens the page by
 * its route, acts through clicks or model setters, and reads the rows back. Loads and
 * verifications are asynchronous: the state in flight is checked right after an action, the result
 * after waiting for the page's caches to empty. Expansion is kept in the navigator and survives
 * leaving the page, while the caches go with it. Clock, locale and time zone are pinned so that
 * day groups and formatted text are exact.
 */
#include "app/views/history/history_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/sheets/sync/sync_preview_sheet.h"
#include "app/views/empty_state_view.h"
#include "app/views/history/backup_rows.h"
#include "app/views/history/history_list.h"
#include "app/views/history/version_rows.h"
#include "core/model/atomic_file.h"
#include "core/model/vault.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/sample_records.h"
#include "tests/support/scoped_icu_locale.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;
using Kind = VersionRows::Kind;
using Badge = BackupRows::Badge;

// 2026-12-14 19:05 UTC: 2:05 PM in New York, where the last midnight fell at 05:00 UTC.
const Date kNow = Date(std::chrono::seconds(1797275100));
// 845 minutes are 14 h 5 min, the whole of the local day up to 2:05 PM, so this is 00:00 in New
// York. One minute either side of it falls on a different local day.
const Date kMidnight = kNow - std::chrono::minutes(845);

// 64 characters, the length of a SHA-256 digest in hex. The same digit gives the same ID, so
// versions listed together need different digits or an ID set afterwards.
std::string hexID(char digit) {
  return std::string(64, digit);
}

// Makes only the record of a version, with no file written for it, so expanding such a row ends in
// an error row. `changes` is the stored count the row shows, not one worked out from a diff.
RevisionInfo revisionInfo(char digit, Date createdAt, std::string message, std::int64_t changes) {
  return RevisionInfo{.id = hexID(digit),
                      .parent = std::nullopt,
                      .createdAt = createdAt,
                      .message = std::move(message),
                      .changes = changes};
}

// Tracks are numbered from 0 and depend only on their index, so songs(200) called twice gives the
// same tracks, and songs(201) adds just one to them. The change counts below rest on this.
MusicLibrary songs(int count) {
  MusicLibrary library;
  for (int i = 0; i < count; ++i) {
    Track track = test::song("song-" + std::to_string(i), "Song " + std::to_string(i), "Artist", 200000);
    track.inLibrary = true;
    library.tracks.push_back(std::move(track));
  }
  return library;
}

// Adds to the demo window a clock fixed at kNow, US English formatting and New York time, with
// helpers that read rows as text and click them as a user would.
class HistoryTest : public test::DemoWindowTest {
 protected:
  // The clock is made here and handed on because the base class is constructed before the member
  // clock_, which therefore can't supply the function the base needs.
  HistoryTest() : HistoryTest(test::SettableClock(kNow)) {}
  explicit HistoryTest(test::SettableClock clock) : test::DemoWindowTest(clock.function()), clock_(clock) {}

  // Navigates and returns the page the window then shows. The reference holds only until the next
  // navigation away, which drops the page; a test that needs to see it go keeps a QPointer.
  HistoryView& openHistory() {
    ui().navigate(Route::history());
    HistoryView* page = window().historyPage();
    EXPECT_NE(page, nullptr);
    return *page;
  }

  // One entry per row, in order, so a position in the result is also the row number. Tests compare
  // the whole list to check order and grouping together.
  static Texts texts(const HistoryRows& rows) {
    Texts all;
    for (int row = 0; row < rows.rowCount(); ++row)
      all.push_back(rows.data(rows.index(row), Qt::DisplayRole).toString().toStdString());
    return all;
  }
  // Counts the rows of one kind across all expanded versions, so a test that wants one version's
  // count has to close the others or know what they add.
  static int count(const VersionRows& rows, Kind kind) {
    int found = 0;
    for (int row = 0; row < rows.rowCount(); ++row)
      found += rows.kind(row) == kind ? 1 : 0;
    return found;
  }
  // The first row showing `text`; -1 when none does.
  static int rowOf(const HistoryRows& rows, const std::string& text) {
    // Matches the whole text, so "Edit 15" doesn't find "Edit 150". Rows move when something above
    // them opens or closes, so callers look the row up again instead of keeping its number.
    const Texts all = texts(rows);
    for (std::size_t row = 0; row < all.size(); ++row)
      if (all[row] == text) return static_cast<int>(row);
    return -1;
  }

  // Clicks the row's disclosure triangle, as a user opens or closes it.
  static void toggle(HistoryList& list, int row) {
    const QModelIndex index = list.model()->index(row, 0);
    // The row has to be scrolled into view before its rectangle is taken, or the click could land
    // outside the viewport.
    list.scrollTo(index);
    const QRect rect = list.visualRect(index);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      QPoint(rect.left() + HistoryList::kInset + 4, rect.center().y()));
  }
  // Asks the list for the button's rectangle, so the click goes through the list's own hit
  // testing. A failed assertion leaves only this helper; the calling test runs on.
  static void clickButton(HistoryList& list, int row) {
    const QModelIndex index = list.model()->index(row, 0);
    list.scrollTo(index);
    const QRect button = list.buttonRect(index);
    ASSERT_FALSE(button.isEmpty()) << "row " << row << " has no button";
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, button.center());
  }

  // Keeps the event loop running while it polls, which lets the model's and the page's coroutines
  // finish. Returns false when the bound passes first, so callers wrap it in ASSERT_TRUE.
  bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kWaitBoundMs); }

  // Takes a backup through the model, as "Create Backup" does, and waits for it.
  void takeBackup() {
    // Taken before the call so that growth can be told from backups that already existed. Waiting
    // for idle as well keeps the next step from meeting a busy model.
    const std::size_t before = model().backups().size();
    model().createBackup("Manual verified backup");
    ASSERT_TRUE(waitFor([&] { return model().backups().size() > before && model().isIdle(); }));
  }
  // The file a manifest entry describes, under Backups and the backup's ID in the workspace.
  // `item` must be a valid index into the manifest's items; by default it is the first.
  fs::path backupFile(const BackupManifest& backup, std::size_t item = 0) const {
    return application_->model().rootURL() / "Backups" / backup.id / backup.items[item].relativePath;
  }

  // These two are set after the base is constructed and before the test body runs. The expected
  // dates, day names and digit grouping below depend on them.
  const test::ScopedICULocale english_{icu::Locale("en", "US")};
  const test::ScopedTimeZone newYork_{"America/New_York"};
  test::SettableClock clock_;
};

// Walks one page through its header: the tab picker, the conditions that disable "Create Backup",
// both buttons, the placeholder, and the end of the page on leaving.
TEST_F(HistoryTest, HeaderStartsOnBackupsAndEachVisitMakesANewPage) {
  HistoryView& page = openHistory();
  EXPECT_EQ(page.tab(), HistoryView::Tab::backups);
  EXPECT_TRUE(page.tabButton(HistoryView::Tab::backups)->isChecked());
  EXPECT_EQ(page.tabButton(HistoryView::Tab::backups)->accessibleName(), "Verified Backups & Rollback");
  EXPECT_EQ(page.tabButton(HistoryView::Tab::versions)->text(), "Library Versions");
  EXPECT_EQ(page.tabButton(HistoryView::Tab::versions)->parentWidget()->maximumWidth(), 420);
  EXPECT_EQ(page.showInFilesButton()->text(), "Show in Files");
  EXPECT_EQ(HistoryView::tabFromText("Library Versions"), HistoryView::Tab::versions);
  EXPECT_EQ(HistoryView::tabFromText("Versions"), std::nullopt);

  // Clicks the button instead of calling setTab, so the link from the picker to the tab is covered
  // too.
  page.tabButton(HistoryView::Tab::versions)->click();
  EXPECT_EQ(page.tab(), HistoryView::Tab::versions);
  ASSERT_NE(page.versionRows(), nullptr);

  // Busy or syncing, no backup can be started.
  test::AppModelTestPeer::setBusyDepth(model(), 1);
  // Read straight after the flag changes, with no wait: the page has to follow the model's flags
  // at once.
  EXPECT_FALSE(page.createBackupButton()->isEnabled());
  test::AppModelTestPeer::setBusyDepth(model(), 0);
  model().setIsSyncing(true);
  EXPECT_FALSE(page.createBackupButton()->isEnabled());
  model().setIsSyncing(false);
  ASSERT_TRUE(page.createBackupButton()->isEnabled());

  page.showInFilesButton()->click();
  ASSERT_EQ(desktop_->revealedItems.size(), 1u);
  EXPECT_EQ(desktop_->revealedItems[0].filename(), "Backups");

  const std::size_t before = model().backups().size();
  page.createBackupButton()->click();
  ASSERT_TRUE(waitFor([&] { return model().backups().size() == before + 1 && model().isIdle(); }));
  // The newest backup comes first in the model's list.
  EXPECT_EQ(model().backups().front().reason, "Manual verified backup");

  // An empty history shows its placeholder under the same header.
  model().setHistory({});
  // The versions tab is still chosen here, so emptying the history swaps its list for the
  // placeholder; list() and placeholder() are never both set.
  ASSERT_NE(page.placeholder(), nullptr);
  EXPECT_EQ(page.list(), nullptr);
  EXPECT_TRUE(page.createBackupButton()->isVisible());
  EXPECT_TRUE(page.placeholder()->findChild<QLabel*>() != nullptr);

  // Leaving drops the page; coming back makes a new one on the backups tab.
  QPointer<HistoryView> first(&page);
  ui().navigate(Route::allSongs());
  EXPECT_EQ(window().historyPage(), nullptr);
  // The window drops the page with a deferred delete, which a plain navigation doesn't carry out.
  // Sending those events now destroys it, so the QPointer can be checked without waiting.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  HistoryView& second = openHistory();
  EXPECT_EQ(second.tab(), HistoryView::Tab::backups);
  ASSERT_NE(second.backupRows(), nullptr);
  // Row 0 is the introductory text, so the newest backup is row 1.
  EXPECT_EQ(second.backupRows()->backup(1).reason, "Manual verified backup");
}

// With no backup yet, the page says what the mode backs up by itself: a normal workspace before every sync
// or wipe, Demo never.
TEST_F(HistoryTest, TheEmptyBackupsTabSaysWhatTheModeBacksUpByItself) {
  // A second model with its own workspace folder and an in-memory keychain, so the normal mode can
  // be tried beside the fixture's Demo model without sharing its data.
  AppModelOptions options;
  options.root = folder_.path() / "Workspace";
  options.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
  options.desktopServices = desktop_;
  options.artworkCacheFolder = folder_.path() / "Artwork";
  AppModel normal(std::move(options));
  const std::string demoText =
      "Demo mode takes no backup before a sync or wipe: its services are simulated. Create a verified backup "
      "here to roll the simulated platforms back from it.";
  const std::string normalText =
      "Mervane saves a SHA-256 verified snapshot of every connected platform before every sync or wipe so "
      "you can roll back safely.";
  const struct {
    const char* label;
    AppModel& model;
    std::string shown;
    std::string notShown;
  } cases[] = {{"Demo", model(), demoText, normalText}, {"normal", normal, normalText, demoText}};
  // Each mode must show its own text and not the other's, so a placeholder holding both would
  // fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.model.setBackups({});
    // Declared before the page, which keeps a reference to it, so that it is destroyed after the
    // page.
    Navigator ui;
    HistoryView page(c.model, ui);
    ASSERT_EQ(page.tab(), HistoryView::Tab::backups);
    ASSERT_NE(page.placeholder(), nullptr);
    Texts texts;
    for (const QLabel* label : page.placeholder()->findChildren<QLabel*>())
      texts.push_back(label->text().toStdString());
    EXPECT_THAT(texts, ::testing::Contains(c.shown));
    EXPECT_THAT(texts, ::testing::Not(::testing::Contains(c.notShown)));
  }
}

// Covers the day headings, the stored counts and which versions offer "Restore…". No row is
// expanded, so the counts come from the records alone and nothing is loaded.
TEST_F(HistoryTest, VersionsGroupByDayWithStoredCountsAndRestoreRules) {
  // This version and the next are two minutes apart, at 12:01 AM and 11:59 PM, yet belong under
  // "Today" and "Yesterday": grouping goes by local calendar day, not by elapsed hours.
  const RevisionInfo today = revisionInfo('c', kMidnight + std::chrono::minutes(1), "Edited a song", 1);
  const RevisionInfo yesterday =
      revisionInfo('b', kMidnight - std::chrono::minutes(1), "Renamed a playlist", 0);
  // 72 hours before Monday, December 14 is Friday, December 11, far enough back for a full date as
  // heading.
  const RevisionInfo older = revisionInfo('a', kNow - std::chrono::hours(72), "Import", 12);
  model().setHistory({today, yesterday, older});
  HistoryView& page = openHistory();
  page.setTab(HistoryView::Tab::versions);
  const VersionRows& rows = *page.versionRows();
  // Headings take rows of their own: 0, 2 and 4 are days, and 1, 3 and 5 the versions used below.
  EXPECT_EQ(texts(rows), (Texts{"Today", "Edited a song", "Yesterday", "Renamed a playlist",
                                "Friday, December 11, 2026", "Import"}));
  // U+202F is the narrow no-break space that ICU puts before AM and PM; an ordinary space would
  // not match. The count also picks the word: 1 gives "change", 0 gives "changes".
  EXPECT_EQ(rows.data(rows.index(1), Qt::AccessibleTextRole).toString().toStdString(),
            "Edited a song, 12:01\u202FAM, 1 change");
  EXPECT_EQ(rows.data(rows.index(3), Qt::AccessibleTextRole).toString().toStdString(),
            "Renamed a playlist, 11:59\u202FPM, 0 changes");

  // The head is "Current"; with no head every version can be restored.
  AppState state = model().state();
  // state() is copied, changed and set back, since the page learns of a new head through setState.
  // The head offers no button at all, unlike a blocked version, whose button is there but
  // disabled.
  state.revisionHead = today.id;
  model().setState(state);
  EXPECT_FALSE(rows.button(1).has_value());
  ASSERT_TRUE(rows.button(3).has_value());
  EXPECT_EQ(rows.button(3)->text.toStdString(), "Restore\u2026");
  state.revisionHead = std::nullopt;
  model().setState(state);
  for (const int row : {1, 3, 5})
    EXPECT_TRUE(rows.button(row).has_value()) << row;

  // Each condition alone must disable the button. They are switched on and off in turn, so a
  // failure names the one at fault and none carries over into the next.
  const struct {
    const char* label;
    std::function<void(bool)> set;
  } blockers[] = {
      {"conflicts",
       [this](bool on) {
         model().setConflicts(on ? std::vector<MergeConflict>{MergeConflict{.id = "c1",
                                                                            .trackID = std::nullopt,
                                                                            .playlistID = std::nullopt,
                                                                            .title = "Song",
                                                                            .reason = "Differs",
                                                                            .options = {}}}
                                 : std::vector<MergeConflict>{});
       }},
      {"removal warning",
       [this](bool on) {
         model().setPendingRemovalWarning(on ? std::optional<std::string>("Many removals") : std::nullopt);
       }},
      {"busy", [this](bool on) { test::AppModelTestPeer::setBusyDepth(model(), on ? 1 : 0); }},
      {"syncing", [this](bool on) { model().setIsSyncing(on); }},
  };
  for (const auto& blocker : blockers) {
    blocker.set(true);
    EXPECT_FALSE(rows.button(3)->enabled) << blocker.label;
    blocker.set(false);
    EXPECT_TRUE(rows.button(3)->enabled) << blocker.label;
  }
  clickButton(*page.list(), 3);
  // The click only files a request holding the whole record in the navigator; no version has been
  // restored at this point.
  EXPECT_EQ(ui().restoreRevisionRequest(), yesterday);
  // Withdraws the request so that it isn't still pending when the fixture is torn down.
  ui().setRestoreRevisionRequest(std::nullopt);
}

// Loads real versions from the workspace, with sizes chosen around the limit of 200 shown changes,
// and checks that a result, a failure included, is kept as long as the page lives.
TEST_F(HistoryTest, ChangesLoadOncePerPageWithinTheirLimits) {
  // Versions written to the workspace as an edit writes them, newest first.
  const Vault vault(model().rootURL());
  // Measured against an empty library, each song is one change, so this version has 201, one above
  // the limit, and the next has exactly 200.
  const Revision many = vault.commit(songs(201), "Many", MusicLibrary{}, std::nullopt);
  const Revision limit = vault.commit(songs(200), "Limit", MusicLibrary{}, std::nullopt);
  // The library is the same before and after, so the diff is empty and the row must say so instead
  // of showing nothing.
  const Revision none = vault.commit(songs(200), "None", songs(200), limit.id);
  const Revision damaged = vault.commit(songs(3), "Damaged", MusicLibrary{}, std::nullopt);
  const Revision late = vault.commit(songs(5), "Late", MusicLibrary{}, std::nullopt);
  // Overwrites the saved version with text that isn't valid JSON, so its load fails although the
  // file exists.
  writeFileAtomically(model().rootURL() / "History" / (damaged.id + ".json"), "{ not a revision");
  // Loads the damaged version through the model first, to get the message that the page's error
  // row must repeat word for word.
  const auto expected = QCoro::waitFor(model().loadChangesAsync(damaged.info()));
  ASSERT_FALSE(expected.succeeded());
  model().setHistory({late.info(), damaged.info(), none.info(), limit.info(), many.info()});

  HistoryView& page = openHistory();
  page.setTab(HistoryView::Tab::versions);
  const VersionRows& rows = *page.versionRows();
  toggle(*page.list(), rowOf(rows, "Many"));
  // Before the load hands back: the progress row.
  EXPECT_EQ(count(rows, Kind::loading), 1);
  EXPECT_NE(rowOf(rows, "Loading changes\u2026"), -1);
  // The click has started the load, but the coroutine hasn't been resumed yet, so the revision is
  // still marked as loading.
  EXPECT_TRUE(page.caches().loadingRevisions.contains(many.id));
  ASSERT_TRUE(waitFor([&] { return page.caches().loadingRevisions.empty(); }));
  // 201 changes give 200 rows and one closing row for the remaining 201 - 200 = 1.
  EXPECT_EQ(count(rows, Kind::change), 200);
  EXPECT_NE(rowOf(rows, "And 1 more change."), -1);

  // Closes "Many" so that its 200 rows don't add to the counts below.
  toggle(*page.list(), rowOf(rows, "Many"));
  toggle(*page.list(), rowOf(rows, "Limit"));
  toggle(*page.list(), rowOf(rows, "None"));
  toggle(*page.list(), rowOf(rows, "Damaged"));
  // All three loads run side by side; none waits for another to end.
  EXPECT_EQ(count(rows, Kind::loading), 3);
  ASSERT_TRUE(waitFor([&] { return page.caches().loadingRevisions.empty(); }));
  // All 200 belong to "Limit": "None" has no changes and "Damaged" has an error row instead.
  // Exactly at the limit, no closing row appears.
  EXPECT_EQ(count(rows, Kind::change), 200);
  EXPECT_EQ(count(rows, Kind::moreChanges), 0);
  EXPECT_NE(rowOf(rows, "No track or playlist changes in this version."), -1);
  EXPECT_EQ(rows.kind(rowOf(rows, "Damaged") + 1), Kind::error);
  EXPECT_EQ(texts(rows)[static_cast<std::size_t>(rowOf(rows, "Damaged") + 1)], expected.failureMessage());

  // Closed and opened again: nothing loads again, the failure included.
  for (const char* message : {"Damaged", "Limit"}) {
    toggle(*page.list(), rowOf(rows, message));
    toggle(*page.list(), rowOf(rows, message));
  }
  // Checked without waiting, so a load started by the reopening would still be listed here.
  EXPECT_TRUE(page.caches().loadingRevisions.empty());
  EXPECT_EQ(count(rows, Kind::loading), 0);
  EXPECT_EQ(rows.kind(rowOf(rows, "Damaged") + 1), Kind::error);

  // A load that ends after its row was closed is kept.
  toggle(*page.list(), rowOf(rows, "Late"));
  toggle(*page.list(), rowOf(rows, "Late"));
  EXPECT_TRUE(page.caches().loadingRevisions.contains(late.id));
  ASSERT_TRUE(waitFor([&] { return page.caches().loadingRevisions.empty(); }));
  // The result went into the cache although its row was closed, and no row was added for it.
  EXPECT_EQ(page.caches().revisionDiffs.at(late.id).size(), 5u);
  EXPECT_EQ(count(rows, Kind::loading), 0);

  // A new page opens the same rows and loads them again.
  ui().navigate(Route::allSongs());
  HistoryView& next = openHistory();
  next.setTab(HistoryView::Tab::versions);
  // The navigator still has "Limit", "None" and "Damaged" open, while "Many" and "Late" were
  // closed. The new page starts with empty caches, so it loads those three again.
  EXPECT_EQ(count(*next.versionRows(), Kind::loading), 3);
  ASSERT_TRUE(waitFor([&] { return next.caches().loadingRevisions.empty(); }));
  EXPECT_EQ(count(*next.versionRows(), Kind::change), 200);
  EXPECT_EQ(count(*next.versionRows(), Kind::error), 1);
}

// Uses hand-made manifests to fix the exact texts, then steps through the connection and busy
// states that decide whether a button is enabled.
TEST_F(HistoryTest, BackupRowsShowTheirFilesCountsAndButtons) {
  // With no platform, this item stands for the working library; its button restores locally
  // instead of rolling a service back.
  const BackupItem working{.platform = std::nullopt,
                           .label = "Mervane Working Library",
                           .accountID = std::nullopt,
                           .relativePath = "working-library.json",
                           .sha256 = std::string(64, '0'),
                           .bytes = 1234567,
                           .trackCount = 1234,
                           .playlistCount = 1234,
                           .favoriteCount = 56};
  BackupItem tidal = working;
  tidal.platform = MusicPlatform::tidal;
  tidal.label = "Tidal";
  tidal.relativePath = "tidal.json";
  tidal.bytes = 999;
  const BackupManifest workingOnly{.id = "b-working",
                                   .createdAt = kNow,
                                   .reason = "Before restore",
                                   .masterPlatform = std::nullopt,
                                   .items = {working}};
  const BackupManifest withTidal{.id = "b-tidal",
                                 .createdAt = kNow - std::chrono::hours(1),
                                 .reason = "Before sync",
                                 .masterPlatform = MusicPlatform::appleMusic,
                                 .items = {working, tidal}};
  model().setBackups({workingOnly, withTidal});
  // Set before the page opens, so that its first rows already include the files: backups in rows 1
  // and 3, their items in rows 2, 4 and 5.
  ui().setExpandedBackups({workingOnly.id, withTidal.id});
  HistoryView& page = openHistory();
  const BackupRows& rows = *page.backupRows();
  EXPECT_EQ(texts(rows),
            (Texts{BackupRows::introText().toStdString(), "Before restore", "Mervane Working Library",
                   "Before sync", "Mervane Working Library", "Tidal"}));
  // The working library has no platform and adds no name, so the third part is empty here. The
  // master part is left out when the manifest names none.
  EXPECT_EQ(BackupRows::detailParts(workingOnly),
            (std::vector<QString>{"Dec 14, 2026, 2:05\u202FPM", "\u00B7", ""}));
  EXPECT_EQ(
      BackupRows::detailParts(withTidal),
      (std::vector<QString>{"Dec 14, 2026, 1:05\u202FPM", "\u00B7", "Tidal", "\u00B7 Master: Apple Music"}));
  // Songs are written with a grouping comma, playlists without, though both are 1234. 1,234,567
  // bytes round to 1.2 MB, while 999 stay in bytes.
  EXPECT_EQ(BackupRows::itemDetail(working).toStdString(),
            "1,234 songs \u00B7 56 favorites \u00B7 1234 playlists \u00B7 1.2 MB");
  EXPECT_EQ(BackupRows::itemDetail(tidal).toStdString(),
            "1,234 songs \u00B7 56 favorites \u00B7 1234 playlists \u00B7 999 bytes");

  ASSERT_TRUE(rows.button(2).has_value());
  EXPECT_EQ(rows.button(2)->text.toStdString(), "Restore Working Copy");
  EXPECT_FALSE(rows.button(1).has_value());
  // Rolling back needs a connected platform and a model that is neither busy nor syncing. The last
  // two cases keep the connection, so only the flag can disable the button.
  const struct {
    const char* label;
    std::optional<PlatformConnectionState> state;
    std::int64_t busy;
    bool syncing;
    bool enabled;
  } cases[] = {
      {"connected", PlatformConnectionState::connected("Ann"), 0, false, true},
      {"needs setup", PlatformConnectionState::needsSetup("Sign in"), 0, false, false},
      {"error", PlatformConnectionState::error("Offline"), 0, false, false},
      {"disconnected", PlatformConnectionState::disconnected(), 0, false, false},
      {"no state", std::nullopt, 0, false, false},
      {"connected, busy", PlatformConnectionState::connected("Ann"), 1, false, false},
      {"connected, syncing", PlatformConnectionState::connected("Ann"), 0, true, false},
  };
  for (const auto& c : cases) {
    PlatformMap<PlatformConnectionState> states = model().connectionStates();
    // Erased first so that the "no state" case leaves no entry behind from the case before it.
    states.erase(MusicPlatform::tidal);
    if (c.state) states.insert_or_assign(MusicPlatform::tidal, *c.state);
    model().setConnectionStates(states);
    test::AppModelTestPeer::setBusyDepth(model(), c.busy);
    model().setIsSyncing(c.syncing);
    ASSERT_TRUE(rows.button(5).has_value());
    EXPECT_EQ(rows.button(5)->text.toStdString(), "Roll Back Tidal\u2026");
    EXPECT_EQ(rows.button(5)->enabled, c.enabled) << c.label;
    // Restoring the working copy touches no platform, so its button follows only the busy and
    // syncing flags, whatever the connection.
    EXPECT_EQ(rows.button(4)->enabled, c.busy == 0 && !c.syncing) << c.label;
  }
  test::AppModelTestPeer::setBusyDepth(model(), 0);
  model().setIsSyncing(false);

  // No backups: the placeholder, whose button waits while the model is busy.
  model().setBackups({});
  ASSERT_NE(page.placeholder(), nullptr);
  ASSERT_EQ(page.placeholder()->buttons().size(), 1u);
  // Kept across the flag changes below, because the placeholder is updated in place and its button
  // isn't made anew.
  QPushButton* create = page.placeholder()->buttons().front();
  EXPECT_EQ(create->text(), "Create Verified Backup");
  EXPECT_TRUE(create->isEnabled());
  test::AppModelTestPeer::setBusyDepth(model(), 1);
  EXPECT_FALSE(create->isEnabled());
  test::AppModelTestPeer::setBusyDepth(model(), 0);
  EXPECT_TRUE(create->isEnabled());
}

// Follows the badge from unverified through verifying to verified or failed, using one intact
// backup and one altered on disk.
TEST_F(HistoryTest, ExpandingVerifiesTheBackupAgainstItsManifest) {
  takeBackup();
  takeBackup();
  // Copies, with the newer backup first: the intact one is in row 1 and the altered one in row 2
  // of the page.
  const BackupManifest good = model().backups()[0];
  const BackupManifest altered = model().backups()[1];
  const fs::path file = backupFile(altered);
  const std::string original = readFile(file);
  // One added space is enough to change the file's SHA-256, so it no longer matches the manifest.
  writeFileAtomically(file, original + " ");
  // As in a later run of the program, which has verified none of them yet.
  model().setVerifiedBackupIDs({});

  HistoryView& page = openHistory();
  const BackupRows& rows = *page.backupRows();
  EXPECT_EQ(rows.badge(good), Badge::manifest);
  EXPECT_EQ(BackupRows::badgeText(Badge::manifest), "SHA-256 Manifest");
  // The older row first: opening the newer one moves the rows below it.
  toggle(*page.list(), 2);
  toggle(*page.list(), 1);
  // Both verify at once; until they hand back, both spin.
  EXPECT_EQ(page.caches().verifyingBackupIDs, (std::set<std::string>{good.id, altered.id}));
  EXPECT_EQ(rows.badge(good), Badge::verifying);
  EXPECT_EQ(rows.badge(altered), Badge::verifying);
  EXPECT_TRUE(rows.hasSpinner());
  ASSERT_TRUE(waitFor([&] { return page.caches().verifyingBackupIDs.empty(); }));
  EXPECT_EQ(rows.badge(good), Badge::verified);
  EXPECT_EQ(rows.badge(altered), Badge::failed);
  EXPECT_EQ(BackupRows::badgeText(Badge::failed), "Checksum Mismatch");
  EXPECT_FALSE(rows.hasSpinner());

  // A failed backup is verified again each time it opens, keeping its mark meanwhile; a verified one is not.
  const auto reopen = [&](const BackupManifest& backup) {
    // Closing must reach the page before the opening does: it verifies a backup that joins the
    // open ones, so one that never seemed to leave would not be checked again.
    ui().removeExpandedBackup(backup.id);
    ui().insertExpandedBackup(backup.id);
  };
  reopen(altered);
  reopen(good);
  // The intact backup is already recorded as verified and is skipped, so only the failed one is in
  // flight.
  EXPECT_EQ(page.caches().verifyingBackupIDs, std::set<std::string>{altered.id});
  EXPECT_EQ(rows.badge(altered), Badge::failed);
  ASSERT_TRUE(waitFor([&] { return page.caches().verifyingBackupIDs.empty(); }));
  EXPECT_EQ(rows.badge(altered), Badge::failed);
  // With the original bytes back, the checksum matches again, and success also takes the backup
  // out of the failed set.
  writeFileAtomically(file, original);
  reopen(altered);
  ASSERT_TRUE(waitFor([&] { return page.caches().verifyingBackupIDs.empty(); }));
  EXPECT_EQ(rows.badge(altered), Badge::verified);
  EXPECT_FALSE(page.caches().failedBackupIDs.contains(altered.id));

  // A page that goes while a verification runs drops its result; the model still records it.
  model().setVerifiedBackupIDs({});
  ui().navigate(Route::allSongs());
  HistoryView& next = openHistory();
  // Both backups are still expanded in the navigator and the model's record was cleared, so the
  // new page begins verifying both as it opens.
  EXPECT_EQ(next.caches().verifyingBackupIDs, (std::set<std::string>{good.id, altered.id}));
  ui().navigate(Route::allSongs());
  // No page is left to receive the results, so reaching two shows that the model records them
  // itself.
  ASSERT_TRUE(waitFor([&] { return model().verifiedBackupIDs().size() == 2; }));
}

// Follows the number of playlists, n: n - 1 after a deletion, n after the restore, and n - 1 again
// after undo. Then it starts a rollback as far as its preview.
TEST_F(HistoryTest, RestoreWorkingCopyAndRollBackStartFromTheBackup) {
  takeBackup();
  const std::size_t playlists = model().state().library->playlists.size();
  model().deletePlaylist(model().state().library->playlists.front());
  ASSERT_TRUE(waitFor([&] { return model().isIdle(); }));
  ASSERT_EQ(model().state().library->playlists.size(), playlists - 1);

  ui().setExpandedBackups({model().backups().front().id});
  HistoryView& page = openHistory();
  BackupRows& rows = *page.backupRows();
  ASSERT_EQ(rows.text(2).toStdString(), "Mervane Working Library");
  // Read before the restore, so the expected message doesn't depend on what the restore does to
  // the list of backups.
  const std::string backupID = model().backups().front().id;
  clickButton(*page.list(), 2);
  // At once, with nothing asked first; the version it makes names the backup.
  EXPECT_EQ(presentations().current(), nullptr);
  ASSERT_TRUE(waitFor([&] { return model().isIdle(); }));
  EXPECT_EQ(model().state().library->playlists.size(), playlists);
  EXPECT_EQ(presentations().current(), nullptr);
  ASSERT_FALSE(model().history().empty());
  EXPECT_EQ(model().history()[0].message, "Restore working library from backup " + backupID);
  // Restoring adds a new version on top and makes it the head; it doesn't move the head back to an
  // older one.
  EXPECT_EQ(model().state().revisionHead, model().history()[0].id);
  window().undoStack().undo();
  ASSERT_TRUE(waitFor([&] { return model().isIdle(); }));
  EXPECT_EQ(model().state().library->playlists.size(), playlists - 1);

  // Looked up by name, since its row depends on which items the demo backup holds. Without the
  // check for -1, a missing row would go on as an invalid index.
  const int spotify = rowOf(rows, "Spotify");
  ASSERT_NE(spotify, -1);
  ASSERT_TRUE(rows.button(spotify)->enabled);
  clickButton(*page.list(), spotify);
  // Unlike the working copy, a rollback is not carried out at once: the click leads to a sync plan
  // shown in the preview sheet.
  auto* review = presented<SyncPreviewSheet>([this] { return model().isIdle() && model().syncPlan(); });
  ASSERT_NE(review, nullptr);
  // Discards the plan so that it isn't left over when the test ends.
  model().setSyncPlan(std::nullopt);
}

// With 300 versions the list is long enough to scroll, so a rebuild that loses the position or the
// expansion would show.
TEST_F(HistoryTest, FollowsTheModelInPlaceKeepingScrollAndExpansion) {
  std::vector<RevisionInfo> history;
  for (int i = 0; i < 300; ++i) {
    RevisionInfo info = revisionInfo('a', kNow - std::chrono::hours(i), "Edit " + std::to_string(i), i);
    // 60 letters and four hex digits keep the ID at 64 characters and make each one unique: i =
    // 150 ends in 0096.
    info.id = std::string(60, 'a') + QStringLiteral("%1").arg(i, 4, 16, QLatin1Char('0')).toStdString();
    history.push_back(std::move(info));
  }
  model().setHistory(history);
  ui().setExpandedRevisions({history[150].id});
  HistoryView& page = openHistory();
  page.setTab(HistoryView::Tab::versions);
  HistoryList* list = page.list();
  const VersionRows& rows = *page.versionRows();
  ASSERT_TRUE(waitFor([&] { return page.caches().loadingRevisions.empty(); }));
  const int expanded = rowOf(rows, "Edit 150");
  EXPECT_EQ(rows.kind(expanded + 1), Kind::error) << "the version has no file in the workspace";
  // Puts the expanded row at the top, well down the list. The check that the value is above 0
  // matters, because a list that never scrolled would pass the later comparison by itself.
  list->scrollTo(rows.index(expanded), QAbstractItemView::PositionAtTop);
  const int scrolled = list->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);

  AppState state = model().state();
  state.revisionHead = history[150].id;
  model().setState(state);
  test::AppModelTestPeer::setBusyDepth(model(), 1);
  // "Edit 151" is not the head, so it still has a button that being busy can disable; "Edit 150",
  // now the head, has none.
  EXPECT_FALSE(rows.button(rowOf(rows, "Edit 151"))->enabled);
  test::AppModelTestPeer::setBusyDepth(model(), 0);
  EXPECT_FALSE(rows.button(expanded).has_value()) << "the head is current";

  // Created at kNow, it falls under "Today" with "Edit 0" and becomes row 1, moving the versions
  // below it down by one.
  history.insert(history.begin(), revisionInfo('f', kNow, "Newest", 1));
  model().setHistory(history);
  // The same list object must survive the new history, since replacing it would lose the scroll
  // position.
  EXPECT_EQ(page.list(), list);
  EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);
  // The row is looked up again because it has moved by one; its error is still there without
  // another load.
  EXPECT_EQ(rows.kind(rowOf(rows, "Edit 150") + 1), Kind::error);
  EXPECT_EQ(rows.text(1).toStdString(), "Newest");
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
