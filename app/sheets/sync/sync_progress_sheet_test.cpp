/*
 * Checks the sync progress sheet by putting values into the model and reading back what the sheet
 * shows. startRun() and endRun() set the values of a run's start and end and then call settle(),
 * which delivers the queued calls that let the window's presentations open or close the sheet.
 * title(), subtitle() and sections() turn the visible widgets into strings to compare. One test
 * creates a sheet of its own instead, to follow a run that the model executes itself. A test that
 * sets the model directly has to call settle() before it relies on the presented sheet.
 */
#include "app/sheets/sync/sync_progress_sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPixmapCache>
#include <QPointer>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/presentations/presentations.h"
#include "app/views/inline_error.h"
#include "app/views/named_colors.h"
#include "app/views/sheet_header.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/demo_window_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::string shown(const QLabel* label) {
  return label == nullptr ? std::string("<none>") : label->text().toStdString();
}

// The colour the label's text is drawn in.
QColor drawn(const QLabel& label) {
  // Goes through the foreground role because the sheet colours text in two ways: by changing the
  // WindowText colour or by choosing another role.
  return label.palette().color(label.foregroundRole());
}

// The sheet as the Demo window presents it for the run or report the test puts into the model.
class SyncProgressSheetTest : public test::DemoWindowTest {
 protected:
  // Lets the presentations catch up with the values set so far.
  void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }
  // Null when nothing is presented or when the current dialog is of another type.
  SyncProgressSheet* sheet() { return qobject_cast<SyncProgressSheet*>(presentations().current()); }
  // Throws because the ASSERT macros work only in functions returning void, and this one returns a
  // reference. GoogleTest reports the exception as a failure of the test.
  SyncProgressSheet& shownSheet() {
    SyncProgressSheet* shown = sheet();
    if (shown == nullptr || !shown->isVisible()) throw std::runtime_error("the progress sheet is not shown");
    return *shown;
  }
  std::string title() { return shown(shownSheet().header().titleLabel()); }
  std::string subtitle() { return shown(shownSheet().header().subtitleLabel()); }

  // Both values are set before settle(), so the presentations react to the finished state. Passing
  // nullopt gives the preparing stage.
  void startRun(std::optional<SyncProgressUpdate> progress) {
    model().setIsSyncing(true);
    model().setSyncProgress(std::move(progress));
    settle();
  }
  // As the model ends a run: the report first, then the flags, in one step.
  void endRun(SyncExecutionReport report) {
    // The sheet still shows the running view after this line, because refresh() lets isSyncing
    // outrank a report. The next line is what turns it into the report.
    model().setLastSyncReport(std::move(report));
    model().setIsSyncing(false);
    model().setSyncProgress(std::nullopt);
    settle();
  }

  // Each section of the report as it reads: its header, then one line per row ("name | value"), error
  // ("error: message") or warning.
  std::vector<std::vector<std::string>> sections() {
    std::vector<std::vector<std::string>> read;
    QScrollArea* list = shownSheet().reportList();
    // No list and a list without sections both read as empty here, so a test that has to tell them
    // apart must look at reportList() itself.
    if (list == nullptr) return read;
    for (QWidget* section : list->widget()->findChildren<QWidget*>(QStringLiteral("section"))) {
      std::vector<std::string> lines;
      // children() gives the direct children in the order they were created, which is the order
      // reportSection() adds them to the column. The section's layout is a child too and matches
      // none of the branches.
      for (QObject* child : section->children()) {
        if (child->objectName() == QStringLiteral("sectionHeader")) {
          // The cast rests on the object name: reportSection() gives "sectionHeader", like
          // "warning" below, only to labels.
          lines.push_back("# " + shown(static_cast<QLabel*>(child)));
        } else if (child->objectName() == QStringLiteral("row")) {
          lines.push_back(shown(child->findChild<QLabel*>(QStringLiteral("name"))) + " | " +
                          shown(child->findChild<QLabel*>(QStringLiteral("value"))));
        } else if (child->objectName() == QStringLiteral("warning")) {
          // The error view is recognised by its type, since reportSection() gives it no object
          // name.
          lines.push_back(shown(static_cast<QLabel*>(child)));
        } else if (auto* error = qobject_cast<InlineError*>(child)) {
          lines.push_back("error: " + shown(error->messageLabel()));
        }
      }
      read.push_back(std::move(lines));
    }
    return read;
  }

  // Phase and detail are fixed, so tests that use this can vary the platform and the step counts
  // alone.
  static SyncProgressUpdate progress(MusicPlatform platform, std::int64_t completed, std::int64_t total) {
    return SyncProgressUpdate(platform, "Adding songs", "Artist - Title", completed, total);
  }
  // The sheet shows only how many songs are unmatched, so the other fields merely have to be
  // filled in.
  static UnmatchedTrackReport unmatched(MusicPlatform platform, const std::string& id) {
    return UnmatchedTrackReport{
        .platform = platform, .trackID = id, .title = "Song " + id, .artist = "", .album = "", .reason = ""};
  }
};

// Runs the edge cases through the real labels and bar, not through percentage() alone: 999 of 1000
// is 99.9 and must show 99%, 7 of 3 is held at 100%, and -4 of 10 at 0%. A total below 1 counts as
// 1, so 0 of 0 shows 0% but 1 of 0 shows 100%.
TEST_F(SyncProgressSheetTest, PercentageIsTruncatedAndTheBarFullOnlyOnceEveryStepIsDone) {
  struct Case {
    std::int64_t completed;
    std::int64_t total;
    const char* percent;
    bool full;
  };
  const std::vector<Case> cases = {
      {0, 10, "0%", false},       {999, 1000, "99%", false}, {29, 100, "29%", false}, {2, 3, "66%", false},
      {1000, 1000, "100%", true}, {7, 3, "100%", true},      {-4, 10, "0%", false},   {0, 0, "0%", false},
      {1, 0, "100%", true},       {1, -5, "100%", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.completed) + " of " + std::to_string(c.total));
    // The counts given here are placeholders that the case's own values replace below.
    SyncProgressUpdate update = progress(MusicPlatform::spotify, 0, 1);
    // Set after construction, which would raise a total below 1.
    update.completedSteps = c.completed;
    update.totalSteps = c.total;
    startRun(update);
    SyncProgressSheet& sheet = shownSheet();
    EXPECT_EQ(shown(&sheet.percentLabel()), c.percent);
    // Whole at once, without waiting for a layout pass: "100%" was drawn cut to the width of "99%".
    const QLabel& percent = sheet.percentLabel();
    EXPECT_LE(percent.fontMetrics().horizontalAdvance(percent.text()), percent.contentsRect().width());
    const QProgressBar& bar = sheet.progressBar();
    // Comparing the two truth values checks both directions: the bar is full at 100% and is not
    // full in any other case.
    EXPECT_EQ(bar.value() == bar.maximum(), c.full);
    // A negative count must leave the bar at its minimum, as zero does.
    if (c.completed <= 0) {
      EXPECT_EQ(bar.value(), bar.minimum());
    }
  }
}

// Takes one sheet through the whole life of a run: no progress yet, two platforms in turn,
// attempts to dismiss it, the report, and its end by Return.
TEST_F(SyncProgressSheetTest, FollowsTheRunFromPreparingThroughEachPlatformToItsReport) {
  startRun(std::nullopt);
  ASSERT_EQ(presentations().currentKind(), Presentations::Kind::syncProgress);
  // A QPointer turns null when its object is destroyed, so the check after the dismissal attempts
  // can tell a kept sheet from a deleted one.
  QPointer<SyncProgressSheet> sheet = &shownSheet();
  EXPECT_EQ(sheet->width(), 600);
  EXPECT_EQ(title(), "Syncing Your Music Libraries");
  EXPECT_EQ(subtitle(), "Matching tracks across catalogs and applying your reviewed plan.");
  EXPECT_TRUE(sheet->preparingRow().isVisible());
  EXPECT_EQ(shown(&sheet->preparingLabel()), "Preparing sync…");
  EXPECT_FALSE(sheet->progressPanel().isVisible());
  EXPECT_TRUE(sheet->cancelSyncButton().isVisible());
  EXPECT_FALSE(sheet->doneButton().isVisible());

  model().setSyncProgress(SyncProgressUpdate(MusicPlatform::spotify, "Creating verified safety backup",
                                             "Backing up target platform(s) before applying changes", 0, 3));
  settle();
  EXPECT_FALSE(sheet->preparingRow().isVisible());
  EXPECT_TRUE(sheet->progressPanel().isVisible());
  EXPECT_EQ(shown(&sheet->platformLabel()), "Spotify");
  EXPECT_EQ(shown(&sheet->phaseLabel()), "Creating verified safety backup");
  EXPECT_EQ(shown(&sheet->detailLabel()), "Backing up target platform(s) before applying changes");
  EXPECT_EQ(shown(&sheet->percentLabel()), "0%");

  // One step of three is 100 / 3, cut to 33. The platform changes as well, so the name has to
  // follow.
  model().setSyncProgress(progress(MusicPlatform::tidal, 1, 3));
  settle();
  EXPECT_EQ(shown(&sheet->platformLabel()), "Tidal");
  EXPECT_EQ(shown(&sheet->phaseLabel()), "Adding songs");
  EXPECT_EQ(shown(&sheet->percentLabel()), "33%");

  // Nothing dismisses the sheet while the run lasts.
  QTest::keyClick(sheet, Qt::Key_Escape);
  // Return must not set off the hidden "Done", whose handler calls accept() and so would get past
  // the check in reject().
  QTest::keyClick(sheet, Qt::Key_Return);
  sheet->close();
  settle();
  ASSERT_FALSE(sheet.isNull());
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(model().isSyncing());

  // The same sheet turns into the report, and Return is its "Done".
  endRun(SyncExecutionReport{});
  // The local variable hides the fixture's method of the same name, hence this->. Equality shows
  // that the sheet was kept and not replaced by a second one.
  ASSERT_EQ(sheet, this->sheet());
  EXPECT_EQ(title(), "Sync Complete");
  EXPECT_FALSE(sheet->runningView().isVisible());
  EXPECT_FALSE(sheet->cancelSyncButton().isVisible());
  EXPECT_TRUE(sheet->doneButton().isVisible());
  // Return has to do both things "Done" does: clear the report in the model and close the sheet.
  QTest::keyClick(sheet, Qt::Key_Return);
  settle();
  EXPECT_FALSE(model().lastSyncReport().has_value());
  EXPECT_EQ(presentations().currentKind(), std::nullopt);
}

// The report is taller than the running view; it opens where the running view was centred, over the window,
// not hanging from the running view's top edge.
TEST_F(SyncProgressSheetTest, TheReportIsCentredOverTheWindowAtItsOwnHeight) {
  // The running view is shown first so that the switch to the report changes the height of a sheet
  // already on screen.
  startRun(progress(MusicPlatform::spotify, 1, 3));
  QPointer<SyncProgressSheet> sheet = &shownSheet();
  const int running = sheet->height();
  SyncExecutionReport report;
  for (const MusicPlatform platform : {MusicPlatform::spotify, MusicPlatform::tidal, MusicPlatform::deezer})
    report.platformResults.push_back({.platform = platform, .addedToLibrary = 12, .playlistsCreated = 2});
  endRun(report);
  // settle() delivers only queued calls; this also handles the other pending events, such as those
  // of layout and geometry, before positions are read.
  QCoreApplication::processEvents();
  ASSERT_EQ(sheet, this->sheet());
  // Without growth the centring checks below would prove nothing about a change of height.
  ASSERT_GT(sheet->height(), running);
  const QRect area = sheet->screenArea();
  EXPECT_TRUE(area.contains(sheet->frameGeometry()));
  // QRect::center() gives whole pixels, so halves may round differently for the two rectangles;
  // one pixel of difference is allowed for that.
  const QPoint off = sheet->geometry().center() - window().geometry().center();
  EXPECT_LE(std::abs(off.x()), 1);
  EXPECT_LE(std::abs(off.y()), 1) << "the report is " << off.y() << " px off the window's centre";
}

// The symbol is drawn when the platform changes, not for each update: with the pixmap cache emptied
// before every update, a redrawn symbol would be a new pixmap.
TEST_F(SyncProgressSheetTest, DrawsEachPlatformsSymbolOnceAcrossItsUpdates) {
  startRun(progress(MusicPlatform::spotify, 0, 200));
  SyncProgressSheet& sheet = shownSheet();
  // cacheKey() identifies the contents of a pixmap, so an unchanged key means that the label still
  // holds the very same drawing.
  const qint64 spotify = sheet.platformIcon().pixmap().cacheKey();
  ASSERT_FALSE(sheet.platformIcon().pixmap().isNull());
  // Counts up to the full 200, so the loop covers the last update of a platform too, and the label
  // ends at 100%.
  for (int done = 1; done <= 200; ++done) {
    QPixmapCache::clear();
    model().setSyncProgress(progress(MusicPlatform::spotify, done, 200));
    settle();
    ASSERT_EQ(sheet.platformIcon().pixmap().cacheKey(), spotify) << "update " << done;
  }
  EXPECT_EQ(shown(&sheet.percentLabel()), "100%");

  // The counterpart of the loop: a new platform must bring a new pixmap, or the test would also
  // pass for a symbol that never changes.
  model().setSyncProgress(progress(MusicPlatform::tidal, 0, 200));
  settle();
  EXPECT_NE(sheet.platformIcon().pixmap().cacheKey(), spotify);
  EXPECT_EQ(shown(&sheet.platformLabel()), "Tidal");
}

TEST_F(SyncProgressSheetTest, ADemoRunOfTheModelSaysItTakesNoBackupAndEndsInItsReport) {
  // A sheet of its own follows the model from before the run starts; what it shows is read at each progress
  // the model sets (after the sheet has taken it in), since a run without destinations may end at once.
  SyncProgressSheet own(model());
  std::vector<std::string> seen;
  // Connected after the sheet's constructor made its own connections. Qt calls slots in the order
  // they were connected, so the sheet has refreshed by the time its labels are read.
  QObject::connect(&model(), &AppModel::syncProgressChanged, &own, [&] {
    // Progress is also cleared, which emits the same signal; only updates that carry a value are
    // recorded.
    if (!model().syncProgress()) return;
    seen.push_back(shown(own.header().titleLabel()) + " | " + shown(&own.platformLabel()) + " | " +
                   shown(&own.phaseLabel()) + " | " + shown(&own.detailLabel()) + " | " +
                   shown(&own.percentLabel()));
  });
  // The plan names no destinations, so the run has nothing to apply and can end quickly.
  SyncPlan plan;
  plan.id = "PLAN-EMPTY";
  model().setSyncPlan(plan);
  model().executeActiveSyncPlan();
  // qWaitFor() keeps processing events while it waits, which lets the run go on, and gives up
  // after the bound.
  ASSERT_TRUE(QTest::qWaitFor([this] { return !model().isSyncing(); }, kWaitBoundMs));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(),
            "Syncing Your Music Libraries | Apple Music | Preparing simulated sync | Demo mode takes no "
            "backup: its "
            "services are simulated | 0%");
  EXPECT_EQ(shown(own.header().titleLabel()), "Sync Complete");
  EXPECT_EQ(shown(own.header().subtitleLabel()), "Review the summary for each platform below.")
      << "Demo runs take no safety backup";
  // This sheet is never shown, so isVisible() would be false for all its children. isHidden()
  // tells whether the view itself was hidden.
  EXPECT_TRUE(own.runningView().isHidden());
}

TEST_F(SyncProgressSheetTest, CancelSyncAsksTheRunToStopAndKeepsTheRunningViewUntilTheReport) {
  // The test keeps this handle to see the cancel request that the button sends by way of the
  // model.
  const TaskHandle run;
  test::AppModelTestPeer::setActiveSyncTask(model(), run);
  startRun(progress(MusicPlatform::deezer, 2, 10));
  SyncProgressSheet& sheet = shownSheet();
  sheet.cancelSyncButton().click();
  // click() runs the handler at once, so the request can be checked before settle().
  EXPECT_TRUE(run.isCancelled());
  settle();
  EXPECT_TRUE(sheet.runningView().isVisible());
  EXPECT_EQ(title(), "Syncing Your Music Libraries");
  // The button stays usable after the first press, and a second press must not end the run either:
  // isSyncing stays true until endRun().
  EXPECT_TRUE(sheet.cancelSyncButton().isEnabled());
  sheet.cancelSyncButton().click();
  EXPECT_TRUE(model().isSyncing());

  // Takes the test's task out of the model before the run is ended by hand.
  test::AppModelTestPeer::setActiveSyncTask(model(), std::nullopt);
  endRun(SyncExecutionReport{.cancelled = true});
  EXPECT_EQ(&sheet, this->sheet());
  EXPECT_EQ(title(), "Sync Cancelled");
}

// The cases pin the order of the verdicts: cancelled comes before a failure, and a report without
// results counts as a success. The subtitle depends on the backup ID alone, so it names the backup
// after a failure too.
TEST_F(SyncProgressSheetTest, TitleAndSubtitleGiveTheVerdictAndTheSafetyBackup) {
  const PlatformSyncExecutionResult failed{
      .platform = MusicPlatform::spotify, .succeeded = false, .errorMessage = "Spotify rejected the token."};
  const PlatformSyncExecutionResult fine{.platform = MusicPlatform::tidal};
  struct Case {
    const char* name;
    SyncExecutionReport report;
    const char* title;
    const char* subtitle;
  };
  const std::vector<Case> cases = {
      {"cancelled with a failure",
       {.platformResults = {fine, failed}, .cancelled = true},
       "Sync Cancelled",
       "Review the summary for each platform below."},
      {"no results", {}, "Sync Complete", "Review the summary for each platform below."},
      {"all succeeded, with a backup",
       {.backupID = "backup-2026-01-01", .platformResults = {fine}},
       "Sync Complete",
       "Verified safety backup saved: backup-2026-01-01"},
      {"a failure",
       {.backupID = "b-7", .platformResults = {fine, failed}},
       "Sync Finished with Issues",
       "Verified safety backup saved: b-7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No run comes first here: a report in the model is enough for the sheet to be presented.
    model().setLastSyncReport(c.report);
    settle();
    EXPECT_EQ(title(), c.title);
    EXPECT_EQ(subtitle(), c.subtitle);
  }
  model().setLastSyncReport(SyncExecutionReport{});
  settle();
  EXPECT_THAT(sections(), IsEmpty()) << "no results, an empty list";
  // Reading the height also shows that the list exists, which the empty result of sections() does
  // not prove. The height is fixed and does not shrink with the content.
  EXPECT_EQ(shownSheet().reportList()->height(), 280);
}

// Spotify has counters beside its error, and they must not appear. Tidal has only playlists wiped
// and still gets the full row, while Deezer, with all counts at zero, gets neither that row nor an
// unmatched one. The counts of 1234 show which numbers are grouped as "1,234" and which stay
// plain.
TEST_F(SyncProgressSheetTest, EachPlatformShowsItsErrorAloneOrItsCountersInOrder) {
  SyncExecutionReport report;
  report.platformResults = {
      {.platform = MusicPlatform::spotify,
       .wipedTracks = 4,
       .addedToLibrary = 7,
       .favorited = 2,
       .succeeded = false,
       .errorMessage = "Spotify rejected the token."},
      {.platform = MusicPlatform::tidal,
       .wipedTracks = 0,
       .wipedPlaylists = 2,
       .addedToLibrary = 1234,
       .favorited = 5678,
       .playlistsCreated = 3,
       .playlistsUpdated = 1234,
       .unmatched = {unmatched(MusicPlatform::tidal, "s1")},
       .warnings = {"Playlist “Road” was renamed.", "Rate limited twice."}},
      {.platform = MusicPlatform::qobuz, .wipedTracks = 1234, .wipedPlaylists = 1234},
      {.platform = MusicPlatform::deezer},
  };
  model().setLastSyncReport(report);
  settle();
  EXPECT_THAT(sections(),
              ElementsAre(ElementsAre("# Spotify", "error: Spotify rejected the token."),
                          ElementsAre("# Tidal", "Wiped (Clean Slate) | 0 songs · 2 playlists",
                                      "Matched & Added | 1,234 songs · 5,678 favorites",
                                      "Playlists Synced | 3 created · 1234 updated",
                                      "Unmatched | 1 song (review in Unmatched)",
                                      "Playlist “Road” was renamed.", "Rate limited twice."),
                          ElementsAre("# Qobuz", "Wiped (Clean Slate) | 1,234 songs · 1234 playlists",
                                      "Matched & Added | 0 songs · 0 favorites",
                                      "Playlists Synced | 0 created · 0 updated"),
                          ElementsAre("# Deezer", "Matched & Added | 0 songs · 0 favorites",
                                      "Playlists Synced | 0 created · 0 updated")));
  SyncProgressSheet& sheet = shownSheet();
  EXPECT_EQ(title(), "Sync Finished with Issues");
  ASSERT_TRUE(sheet.unmatchedNote().isVisible());
  EXPECT_EQ(shown(&sheet.unmatchedNote()), "1 track(s) could not be matched automatically.");
  EXPECT_EQ(drawn(sheet.unmatchedNote()), NamedColors::orange());
  QLabel* unmatchedValue = nullptr;
  // Each row has a label named "value", so the unmatched one is picked out by how its text ends.
  for (QLabel* value : sheet.reportList()->widget()->findChildren<QLabel*>(QStringLiteral("value"))) {
    if (value->text().endsWith(QStringLiteral("(review in Unmatched)"))) unmatchedValue = value;
  }
  ASSERT_NE(unmatchedValue, nullptr);
  EXPECT_EQ(drawn(*unmatchedValue), NamedColors::orange());

  // A report where everything matched has no note.
  model().setLastSyncReport(SyncExecutionReport{.platformResults = {{.platform = MusicPlatform::deezer}}});
  settle();
  EXPECT_FALSE(sheet.unmatchedNote().isVisible());
}

// Uses one count for all the counters, so a wrong word form in any row shows up. At 0 the rows for
// wiped and unmatched songs are missing altogether.
TEST_F(SyncProgressSheetTest, ReportCountsAreSingularForOneAndPluralOtherwise) {
  struct Case {
    int count;
    std::vector<std::string> section;
  };
  const std::vector<Case> cases = {
      {0, {"# Tidal", "Matched & Added | 0 songs · 0 favorites", "Playlists Synced | 0 created · 0 updated"}},
      {1,
       {"# Tidal", "Wiped (Clean Slate) | 1 song · 1 playlist", "Matched & Added | 1 song · 1 favorite",
        "Playlists Synced | 1 created · 1 updated", "Unmatched | 1 song (review in Unmatched)"}},
      {2,
       {"# Tidal", "Wiped (Clean Slate) | 2 songs · 2 playlists", "Matched & Added | 2 songs · 2 favorites",
        "Playlists Synced | 2 created · 2 updated", "Unmatched | 2 songs (review in Unmatched)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    PlatformSyncExecutionResult result{.platform = MusicPlatform::tidal,
                                       .wipedTracks = c.count,
                                       .wipedPlaylists = c.count,
                                       .addedToLibrary = c.count,
                                       .favorited = c.count,
                                       .playlistsCreated = c.count,
                                       .playlistsUpdated = c.count};
    // The unmatched count has no field of its own; it is the length of this list, so the list gets
    // as many entries as the case's count.
    for (int i = 0; i < c.count; ++i)
      result.unmatched.push_back(unmatched(MusicPlatform::tidal, "s" + std::to_string(i)));
    SyncExecutionReport report;
    report.platformResults = {result};
    model().setLastSyncReport(report);
    settle();
    // The outer matcher demands exactly one section, the inner one exactly these lines in this
    // order.
    EXPECT_THAT(sections(), ElementsAre(ElementsAreArray(c.section)));
  }
}

// "Done" clears the report in its own handler. Escape and the close button go through reject(),
// which leaves the report alone, so there the presenter has to drop it once the sheet has closed.
TEST_F(SyncProgressSheetTest, AnyDismissalAfterTheRunDropsTheReport) {
  const std::vector<std::pair<const char*, std::function<void(QDialog&)>>> ways = {
      {"Done", [](QDialog& sheet) { static_cast<SyncProgressSheet&>(sheet).doneButton().click(); }},
      {"Escape", [](QDialog& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); }},
      {"close button", [](QDialog& sheet) { sheet.close(); }},
  };
  for (const auto& [name, dismiss] : ways) {
    SCOPED_TRACE(name);
    // Each way starts with a fresh run, because the one before has closed the sheet and dropped
    // its report.
    startRun(progress(MusicPlatform::spotify, 1, 2));
    endRun(SyncExecutionReport{});
    dismiss(shownSheet());
    settle();
    EXPECT_FALSE(model().lastSyncReport().has_value());
    EXPECT_EQ(presentations().currentKind(), std::nullopt);
  }
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
