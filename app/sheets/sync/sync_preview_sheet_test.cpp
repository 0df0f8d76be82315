/*
 * Builds small sync, wipe and rollback plans by hand, puts each under review in a model and reads
 * back from the sheet's widgets what a user would see. Free helpers make the plans and read the
 * sheet, and a fixture supplies a Demo model, which can plan and run syncs, and a real one on
 * which no run is started. The tests go from wording and button state, through re-rendering and
 * layout on short screens, to closing the sheet and starting a run. The last one goes through the
 * Demo window itself. Work that the model does in the background must be waited for before its
 * outcome is read, and posted events must be sent before positions are measured.
 */
#include "app/sheets/sync/sync_preview_sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFuture>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/presentations/presentations.h"
#include "app/views/banner.h"
#include "app/views/change_row.h"
#include "app/views/inline_error.h"
#include "app/views/sheet_header.h"
#include "app/views/window_placement.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/sheet_room.h"
#include "tests/support/shown_text.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::shownText;
using test::wholeIn;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr MusicPlatform kApple = MusicPlatform::appleMusic;
constexpr MusicPlatform kSpotify = MusicPlatform::spotify;
constexpr MusicPlatform kYouTube = MusicPlatform::youtubeMusic;
constexpr MusicPlatform kTidal = MusicPlatform::tidal;
constexpr PlatformSyncMode kMerge = PlatformSyncMode::merge;
constexpr PlatformSyncMode kOverwrite = PlatformSyncMode::overwrite;

// Expected under the title of every sync on a real library, wipe or not; rollbacks and Demo have
// subtitles of their own. It is compared as a whole string, so a change of wording in the sheet
// has to be made here too.
const std::string kVerifiedBackupSubtitle =
    "Mervane saves a SHA-256 verified backup before changing any platform. You can roll back from Backups & "
    "History at any time.";

// The id ends up in both the title and the row's object name: for a Spotify destination, "c0"
// gives the title "Song c0" and the object name "spotify/c0", by which the tests recognise a row.
Change change(const std::string& id) {
  return Change{.id = id, .kind = Change::Kind::added, .title = "Song " + id, .detail = "Library"};
}

// Ids start again at "c0" on each call, so two destinations filled from here hold changes with
// equal ids. The row limit test relies on that to show that rows are told apart by platform.
std::vector<Change> changes(int n) {
  std::vector<Change> made;
  for (int i = 0; i < n; ++i)
    made.push_back(change("c" + std::to_string(i)));
  return made;
}

// A destination that adds `adds` songs.
// A destination of the platform in the mode, with nothing to do.
PlatformSyncPlan destination(MusicPlatform platform, PlatformSyncMode mode = kMerge) {
  // What is not set here keeps its default, so a plan made only of such destinations has nothing
  // to do and leaves the primary button disabled. The other builders start from this one.
  PlatformSyncPlan target;
  target.platform = platform;
  target.mode = mode;
  return target;
}

// Fills the tracks and the changes alike because the sheet reads them separately: the heading's
// action count and the rows come from the changes, the "Populates" line from the tracks. With
// `adds` at 0 both stay empty and the section says that the destination already matches.
PlatformSyncPlan adding(MusicPlatform platform, int adds) {
  PlatformSyncPlan target = destination(platform);
  for (int i = 0; i < adds; ++i) {
    target.tracksToAddToLibrary.push_back(Track{.id = "song-" + std::to_string(i)});
    target.changes.push_back(change("add-" + std::to_string(i)));
  }
  return target;
}

// A destination overwritten after wiping `songs` songs.
PlatformSyncPlan wiping(MusicPlatform platform, std::int64_t songs, bool isMaster = false) {
  // The wipe flag and the count are independent inputs. The flag makes it a wipe, and the count is
  // what the confirmation adds up, so 0 songs still give a wipe but no deletions. No changes are
  // listed, so such a section has no rows unless a test adds some.
  PlatformSyncPlan target = destination(platform, kOverwrite);
  target.isMaster = isMaster;
  target.wipeTracks = true;
  target.wipeExistingTracksCount = songs;
  return target;
}

// A merge destination that removes `n` songs.
PlatformSyncPlan removing(MusicPlatform platform, int n) {
  // Each snapshot counts as one deletion in the confirmation, although the mode is merge and no
  // wipe flag is set. The list of changes stays empty, as with a wipe.
  PlatformSyncPlan target = destination(platform);
  for (int i = 0; i < n; ++i)
    target.tracksToRemoveFromLibrary.push_back(
        PlatformTrackSnapshot{.nativeID = "gone-" + std::to_string(i)});
  return target;
}

// The id matters beyond naming the plan: together with the number of deletions it decides whether
// ticks survive a new plan. Notes and the library fingerprint are left for the test to set.
SyncPlan planOf(std::string id, std::vector<PlatformSyncPlan> targets, bool isRollback = false) {
  SyncPlan plan;
  plan.id = std::move(id);
  plan.targetPlans = std::move(targets);
  plan.isRollback = isRollback;
  return plan;
}

std::string title(const SyncPreviewSheet& sheet) {
  return sheet.header().titleLabel()->text().toStdString();
}

// A header can be without a subtitle label; that reads as an empty string, so a comparison fails
// with a message instead of crashing the run.
std::string subtitle(const SyncPreviewSheet& sheet) {
  const QLabel* label = sheet.header().subtitleLabel();
  return label == nullptr ? std::string() : label->text().toStdString();
}

std::string primary(const SyncPreviewSheet& sheet) {
  return shownText(sheet.primaryButton().text());
}

// Many sheets here are never opened, and isVisible() is false for every child of a window that is
// not on screen. isHidden() tells the widget's own state, which is what the sheet sets from the
// plan.
bool shown(const QWidget& widget) {
  return !widget.isHidden();
}

// This is a click, so a second call unticks the box again, which one of the button cases uses. The
// assertion ends only this helper when the box is hidden; the calling test goes on and fails at
// its next check.
void tick(WrappingCheckBox& box) {
  ASSERT_TRUE(shown(box));
  box.box().click();
}

// The lines of the plan list outside the change rows, top to bottom.
std::vector<std::string> listLines(const SyncPreviewSheet& sheet) {
  // Direct children only, because each change row holds labels of its own one level further down,
  // and these would otherwise mix with the headings, summaries and notes.
  std::vector<std::string> lines;
  for (const QLabel* label : sheet.planList().widget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    lines.push_back(label->text().toStdString());
  return lines;
}

// Searches at any depth and returns the rows in child order. The tests take the first as the top
// row of the first destination and the last as the bottom row of the last one.
std::vector<ChangeRow*> rows(const SyncPreviewSheet& sheet) {
  const QList<ChangeRow*> found = sheet.planList().widget()->findChildren<ChangeRow*>();
  return {found.begin(), found.end()};
}

// Either kind of model can be made several times, and some tests hold one of each at once to
// compare the wording for Demo with that for a real library.
class SyncPreviewSheetTest : public test::AppModelTest {
 protected:
  // A Demo model with its simulated accounts imported, so that it plans and runs syncs.
  AppModel& demoModel() {
    // The import that bootstrap() starts runs in the background, so the model is usable for
    // planning only after the wait. The check on canSync() reports a failed import here rather
    // than as a puzzling failure later in a test.
    AppModel& model = makeModel(options(true));
    model.bootstrap();
    waitForIdle(model);
    EXPECT_TRUE(model.canSync());
    return model;
  }
  // Not bootstrapped here, since the tests that use it only render plans made by hand and close
  // them again. Tests that rebuild a plan or start a run take the Demo model.
  AppModel& realModel() { return makeModel(options(false)); }

  // As the main window does: the plan goes under review and the sheet is made with it.
  std::unique_ptr<SyncPreviewSheet> review(AppModel& model, SyncPlan plan, bool show = false) {
    // This has to come before the sheet is made. The model may still hold the plan of the previous
    // case, and a sheet shows the model's plan in preference to its own, so it would first render
    // the wrong one. The model is given the plan as an lvalue, which leaves it intact for the move
    // below.
    model.setSyncPlan(plan);
    auto sheet = std::make_unique<SyncPreviewSheet>(std::move(plan), model);
    // Opening is left to the tests that need real geometry, mouse or key events. Texts, ticks and
    // button states can be read from a sheet that was never on screen.
    if (show) {
      sheet->open();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    }
    return sheet;
  }
};

// The cases overlap on purpose to pin the precedence. A rollback that wipes 3 songs is still
// titled as a rollback, in Demo too; a Demo wipe reads just like a Demo merge; only a real plan
// that is no rollback gets the wipe title. An overwrite destination without wipe flags counts as
// an ordinary sync.
TEST_F(SyncPreviewSheetTest, TitlesFollowRollbackThenDemoThenWipe) {
  AppModel& demo = demoModel();
  AppModel& real = realModel();
  struct Case {
    const char* name;
    // A reference rather than a copy, so that its address can be compared with the Demo model's
    // below to pick the expected note.
    AppModel& model;
    SyncPlan plan;
    std::string title;
    std::string subtitle;
    std::string button;
  };
  const std::string demoSubtitle =
      "Demo workspace. Changes apply only to simulated Apple Music, Spotify, YouTube Music, Tidal, Qobuz, "
      "and Deezer libraries.";
  const std::string rollbackSubtitle =
      "Mervane saves a fresh safety backup first, then restores your platform using its saved native "
      "identifiers.";
  // Off flags leave an overwrite destination without a destructive wipe.
  PlatformSyncPlan overwriteWithoutWipe = adding(kSpotify, 1);
  overwriteWithoutWipe.mode = kOverwrite;
  const std::vector<Case> cases = {
      {"rollback in Demo", demo, planOf("R", {wiping(kSpotify, 3)}, true), "Review Rollback Plan",
       "Demo workspace. Restores the simulated platform using its saved native identifiers; no backup is "
       "taken.",
       "Roll Back Demo"},
      {"rollback", real, planOf("R", {wiping(kSpotify, 3)}, true), "Review Rollback Plan", rollbackSubtitle,
       "Back Up and Roll Back"},
      {"Demo wipe", demo, planOf("D", {wiping(kSpotify, 3)}), "Review Demo Sync Plan", demoSubtitle,
       "Apply to Demo"},
      {"Demo merge", demo, planOf("D", {adding(kSpotify, 1)}), "Review Demo Sync Plan", demoSubtitle,
       "Apply to Demo"},
      {"wipe", real, planOf("W", {adding(kTidal, 1), wiping(kSpotify, 3)}), "Review Wipe & Sync Plan",
       kVerifiedBackupSubtitle, "Back Up, Wipe & Sync"},
      {"merge that adds", real, planOf("M", {adding(kSpotify, 2)}), "Review Sync Plan",
       kVerifiedBackupSubtitle, "Back Up and Sync"},
      {"merge that removes", real, planOf("M", {removing(kSpotify, 2)}), "Review Sync Plan",
       kVerifiedBackupSubtitle, "Back Up and Sync"},
      {"overwrite without wipe flags", real, planOf("O", {overwriteWithoutWipe}), "Review Sync Plan",
       kVerifiedBackupSubtitle, "Back Up and Sync"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sheet = review(c.model, c.plan);
    EXPECT_EQ(title(*sheet), c.title);
    EXPECT_EQ(subtitle(*sheet), c.subtitle);
    EXPECT_EQ(primary(*sheet), c.button);
    // Written as a number, not as kWidth, so that a change of the constant shows up here.
    EXPECT_EQ(sheet->width(), 660);
    // Demo applies without a backup, so its note beside the buttons promises none.
    const QString note = &c.model == &demo
                             ? QStringLiteral("Demo mode takes no backup: its services are simulated.")
                             : QStringLiteral("A verified backup runs automatically first.");
    const auto labels = sheet->findChildren<QLabel*>();
    // The sheet has no accessor for this note, so the search goes through every label in it, at
    // any depth.
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) {
      return label->text() == note;
    })) << note.toStdString();
  }
}

// The button needs three things at once: at least one operation, no work, sync or drift check
// running, and a tick in each confirmation shown. Each case is checked twice, first in the state
// it prepares and then with the model idle, which separates a button that waits for work from one
// that waits for the user.
TEST_F(SyncPreviewSheetTest, ThePrimaryButtonWaitsForWorkAndEveryConfirmation) {
  AppModel& model = realModel();
  struct Case {
    const char* name;
    SyncPlan plan;
    std::function<void(SyncPreviewSheet&)> prepare;
    bool enabled;
    // Once no work or sync runs any more.
    bool enabledWhenIdle;
  };
  const auto nothing = [](SyncPreviewSheet&) {};
  // Lives outside the cases so that the busy state can end while the sheet is still open. The
  // "busy" case fills it through the captured reference, and the reset in the loop ends the scope,
  // after which the button must come back without a new sheet.
  std::optional<AppModel::BusyScope> busy;
  const std::vector<Case> cases = {
      {"a plan that adds", planOf("A", {adding(kSpotify, 1)}), nothing, true, true},
      {"no operations", planOf("N", {destination(kSpotify)}), nothing, false, false},
      {"no destinations", planOf("E", {}), nothing, false, false},
      {"busy", planOf("B", {adding(kSpotify, 1)}), [&](SyncPreviewSheet&) { busy.emplace(model); }, false,
       true},
      {"syncing", planOf("S", {adding(kSpotify, 1)}), [&](SyncPreviewSheet&) { model.setIsSyncing(true); },
       false, true},
      {"drift check running", planOf("C", {adding(kSpotify, 1)}),
       [&](SyncPreviewSheet&) { model.setDriftCheckRunning(true); }, false, true},
      {"deletions unconfirmed", planOf("D", {removing(kSpotify, 1)}), nothing, false, false},
      {"deletions confirmed", planOf("D", {removing(kSpotify, 1)}),
       [](SyncPreviewSheet& sheet) { tick(sheet.acknowledgementBox()); }, true, true},
      {"Master wipe with only the deletions confirmed", planOf("W", {wiping(kApple, 4, true)}),
       [](SyncPreviewSheet& sheet) { tick(sheet.acknowledgementBox()); }, false, false},
      {"Master wipe with only the Master confirmed", planOf("W", {wiping(kApple, 4, true)}),
       [](SyncPreviewSheet& sheet) { tick(sheet.masterWipeBox()); }, false, false},
      {"Master wipe with both confirmed", planOf("W", {wiping(kApple, 4, true)}),
       [](SyncPreviewSheet& sheet) {
         tick(sheet.acknowledgementBox());
         tick(sheet.masterWipeBox());
       },
       true, true},
      {"Master wipe confirmed, then unticked", planOf("W", {wiping(kApple, 4, true)}),
       [](SyncPreviewSheet& sheet) {
         tick(sheet.acknowledgementBox());
         tick(sheet.masterWipeBox());
         tick(sheet.masterWipeBox());
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sheet = review(model, c.plan);
    c.prepare(*sheet);
    EXPECT_EQ(sheet->primaryButton().isEnabled(), c.enabled);
    // Nothing else is ever disabled.
    EXPECT_TRUE(sheet->cancelButton().isEnabled());
    // Holds for the confirmations the plan does not need as well: they are hidden, not disabled.
    EXPECT_TRUE(sheet->acknowledgementBox().box().isEnabled());
    EXPECT_TRUE(sheet->masterWipeBox().box().isEnabled());
    // Ends whichever kind of work the case began. The model is shared by the cases, so anything
    // left running would also disable the button of the next sheet.
    busy.reset();
    model.setIsSyncing(false);
    model.setDriftCheckRunning(false);
    EXPECT_EQ(sheet->primaryButton().isEnabled(), c.enabledWhenIdle);
  }
}

// Two separate conditions are told apart. The Master warning and its confirmation need a
// destination that is the Master and has a wipe flag set; the deletions confirmation needs a count
// above zero. A Master wipe of 0 songs shows the first pair without the second, and a Master merge
// that removes 2 songs shows the reverse.
TEST_F(SyncPreviewSheetTest, TheMasterWarningAndConfirmationFollowTheWipeFlagsAlone) {
  AppModel& model = realModel();
  struct Case {
    const char* name;
    PlatformSyncPlan target;
    bool master;
    bool deletions;
  };
  PlatformSyncPlan emptyMasterWipe = wiping(kApple, 0, true);
  PlatformSyncPlan masterPlaylistsWipe = wiping(kApple, 0, true);
  // Leaves the playlists as the one thing wiped. The Master warning must still appear, and the 2
  // existing playlists must count as deletions although no song is touched.
  masterPlaylistsWipe.wipeTracks = false;
  masterPlaylistsWipe.wipePlaylists = true;
  masterPlaylistsWipe.wipeExistingPlaylistsCount = 2;
  PlatformSyncPlan masterMerge = removing(kApple, 2);
  masterMerge.isMaster = true;
  // Keeps the count of 5 existing songs but takes the flag away, so the count must not be treated
  // as deletions: neither confirmation is shown.
  PlatformSyncPlan masterOverwriteNoFlags = wiping(kApple, 5, true);
  masterOverwriteNoFlags.wipeTracks = false;
  const std::vector<Case> cases = {
      {"Master wipe with nothing to delete", emptyMasterWipe, true, false},
      {"Master playlists wipe", masterPlaylistsWipe, true, true},
      {"other destination wiped", wiping(kSpotify, 3), false, true},
      {"Master merge that removes", masterMerge, false, true},
      {"Master overwrite without wipe flags", masterOverwriteNoFlags, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sheet = review(model, planOf("P", {c.target}));
    EXPECT_EQ(shown(sheet->masterWipeBanner()), c.master);
    EXPECT_EQ(shown(sheet->masterWipeBox()), c.master);
    EXPECT_EQ(shown(sheet->acknowledgementBox()), c.deletions);
    if (c.master) {
      EXPECT_EQ(sheet->masterWipeBanner().titleLabel()->text(),
                QStringLiteral("This plan wipes your Master library"));
      EXPECT_EQ(
          sheet->masterWipeBanner().messageLabel()->text(),
          QStringLiteral("You are about to clear the platform currently marked as Master. Confirm below "
                         "only if you intend to wipe it."));
      EXPECT_EQ(sheet->masterWipeBox().text(),
                QStringLiteral("I understand this wipes my currently selected Master library."));
    }
  }
}

// The confirmations count the deletions grouped, and promise a backup only where one is taken: Demo takes
// none before it applies a plan.
TEST_F(SyncPreviewSheetTest, ConfirmationTextsCountTheDeletionsGroupedAndPromiseNoBackupInDemo) {
  AppModel& real = realModel();
  AppModel& demo = demoModel();
  PlatformSyncPlan mergeRemovals = removing(kSpotify, 2);
  // An unfavorited song counts as a deletion like a removed one, so the two removals and this one
  // make the 3 in the expected text. For the wipes the counts add up over the destinations: 1,000
  // and 234 give 1,234.
  mergeRemovals.tracksToUnfavorite.push_back(PlatformTrackSnapshot{.nativeID = "unloved"});
  const struct {
    const char* label;
    AppModel& model;
    SyncPlan plan;
    std::string text;
  } cases[] = {
      {"rollback", real, planOf("R", {wiping(kSpotify, 1234)}, true),
       "I reviewed the rollback and confirm replacing 1,234 current item(s) with the verified backup."},
      {"wipe", real, planOf("W", {wiping(kSpotify, 1000), wiping(kTidal, 234)}),
       "I reviewed the clean-slate wipe of 1,234 existing item(s) and confirm proceeding after backup."},
      {"merge that removes", real, planOf("M", {mergeRemovals}),
       "I reviewed the clean-slate wipe of 3 existing item(s) and confirm proceeding after backup."},
      {"Demo wipe", demo, planOf("W", {wiping(kSpotify, 1000), wiping(kTidal, 234)}),
       "I reviewed the clean-slate wipe of 1,234 existing item(s) and confirm proceeding without a backup."},
      {"Demo merge that removes", demo, planOf("M", {mergeRemovals}),
       "I reviewed the clean-slate wipe of 3 existing item(s) and confirm proceeding without a backup."},
  };
  for (const auto& [label, model, plan, text] : cases) {
    SCOPED_TRACE(label);
    const auto sheet = review(model, plan);
    ASSERT_TRUE(shown(sheet->acknowledgementBox()));
    EXPECT_EQ(sheet->acknowledgementBox().text().toStdString(), text);
    // The visible text sits in a label beside the box, so the box itself must carry the same words
    // for a screen reader to announce.
    EXPECT_EQ(sheet->acknowledgementBox().box().accessibleName().toStdString(), text);
    EXPECT_FALSE(sheet->acknowledgementBox().box().isChecked());
  }
}

// The text and the box are separate widgets, so clicking the text works only because the click is
// passed on. The primary button is checked along with the box to show that such a tick counts like
// one made on the box. A right click must change nothing.
TEST_F(SyncPreviewSheetTest, AClickOnAConfirmationsTextTicksAndUnticksIt) {
  AppModel& model = realModel();
  const auto sheet = review(model, planOf("P", {removing(kSpotify, 1)}), true);
  QLabel& text = sheet->acknowledgementBox().label();
  QTest::mouseClick(&text, Qt::LeftButton, {}, text.rect().center());
  EXPECT_TRUE(sheet->acknowledgementBox().box().isChecked());
  EXPECT_TRUE(sheet->primaryButton().isEnabled());
  QTest::mouseClick(&text, Qt::LeftButton, {}, text.rect().center());
  EXPECT_FALSE(sheet->acknowledgementBox().box().isChecked());
  EXPECT_FALSE(sheet->primaryButton().isEnabled());
  QTest::mouseClick(&text, Qt::RightButton, {}, text.rect().center());
  EXPECT_FALSE(sheet->acknowledgementBox().box().isChecked());
}

TEST_F(SyncPreviewSheetTest, ANewPlanIdOrDeletionCountUnticksBothAndNothingElseDoes) {
  AppModel& model = realModel();
  const SyncPlan first = planOf("P1", {wiping(kApple, 4, true)});
  const auto sheet = review(model, first);
  // Ends with a check that the button is enabled, so that a later disabled button is known to come
  // from the plan that arrived and not from a tick that failed.
  const auto tickBoth = [&] {
    tick(sheet->acknowledgementBox());
    tick(sheet->masterWipeBox());
    ASSERT_TRUE(sheet->primaryButton().isEnabled());
  };
  // The deletions confirmation comes first in the pair, the Master one second.
  const auto ticked = [&] {
    return std::pair(sheet->acknowledgementBox().box().isChecked(), sheet->masterWipeBox().box().isChecked());
  };

  tickBoth();
  // Notes and listed changes are not deletions: the plan is rendered again, but its id is still
  // "P1" and its deletions still 4, so consent given earlier stays valid.
  SyncPlan sameIdAndCount = first;
  sameIdAndCount.notes = {"A note came in."};
  sameIdAndCount.targetPlans[0].changes = changes(2);
  model.setSyncPlan(sameIdAndCount);
  EXPECT_EQ(ticked(), std::pair(true, true)) << "the same id and deletions keep the ticks";
  EXPECT_TRUE(sheet->primaryButton().isEnabled());

  SyncPlan moreDeletions = sameIdAndCount;
  // Goes from 4 deletions to 5 under the same id. The Master tick has to go as well, although the
  // Master wipe as such is unchanged.
  moreDeletions.targetPlans[0].wipeExistingTracksCount = 5;
  model.setSyncPlan(moreDeletions);
  EXPECT_EQ(ticked(), std::pair(false, false));
  EXPECT_FALSE(sheet->primaryButton().isEnabled());

  tickBoth();
  // Keeps the 5 deletions and changes the id alone, so each half of the rule is tested apart from
  // the other.
  SyncPlan newID = moreDeletions;
  newID.id = "P2";
  model.setSyncPlan(newID);
  EXPECT_EQ(ticked(), std::pair(false, false));
  EXPECT_FALSE(sheet->primaryButton().isEnabled());

  // Closing: the model holds no plan, so the sheet shows the one it was made with again (other deletions).
  tickBoth();
  model.setSyncPlan(std::nullopt);
  EXPECT_EQ(ticked(), std::pair(false, false));
}

TEST_F(SyncPreviewSheetTest, ShowsTheModelsPlanAndItsOwnOnlyWhileTheModelHasNone) {
  AppModel& model = realModel();
  SyncPlan own = planOf("OWN", {adding(kSpotify, 1)}, true);
  // Made directly and not through review(), so the model holds no plan yet and the sheet begins
  // with its own. The two plans differ in id, title and kind, which makes it plain which of them
  // is shown at each step.
  SyncPreviewSheet sheet(own, model);
  model.setSyncPlan(planOf("LIVE", {wiping(kTidal, 2)}));
  EXPECT_EQ(sheet.livePlan().id, "LIVE");
  EXPECT_EQ(title(sheet), "Review Wipe & Sync Plan");
  ASSERT_NE(sheet.modePanel(), nullptr);
  EXPECT_NE(sheet.modeSegment(kTidal, kOverwrite), nullptr);
  // The plan was made without changes, so the heading counts 0 actions and the last line takes the
  // place of the rows.
  EXPECT_THAT(listLines(sheet),
              ElementsAre("Tidal: Wipe & Overwrite (0 actions)",
                          "Clean Slate Wipe: removes 2 existing songs and 0 owned playlists first.",
                          "Populates 0 library songs · 0 favorites · 0 playlists",
                          "Tidal already matches this plan."));

  model.setSyncPlan(std::nullopt);
  EXPECT_EQ(sheet.plan().id, "OWN");
  EXPECT_EQ(sheet.livePlan().id, "OWN");
  EXPECT_EQ(title(sheet), "Review Rollback Plan");
  EXPECT_EQ(sheet.modePanel(), nullptr) << "a rollback offers no modes";
}

// Gives every number in the list a source of its own. Spotify's 3 actions are its listed changes,
// not the 6 tracks, favorites and playlist operations. Its 2 playlists are the created and the
// replaced one, the removed one being left out. YouTube Music lists 250 of 1,300 changes, so 1,050
// are counted in the closing line.
TEST_F(SyncPreviewSheetTest, ThePlanListShowsEachDestinationThenThePlanNotes) {
  AppModel& model = realModel();
  PlatformSyncPlan spotify = wiping(kSpotify, 1234);
  spotify.wipePlaylists = true;
  spotify.wipeExistingPlaylistsCount = 5000;
  spotify.tracksToAddToLibrary = {Track{.id = "a"}, Track{.id = "b"}};
  spotify.tracksToFavorite = {Track{.id = "a"}};
  for (const auto action : {PlaylistSyncOp::Action::create, PlaylistSyncOp::Action::replaceTracks,
                            PlaylistSyncOp::Action::remove})
    spotify.playlistOps.push_back(PlaylistSyncOp{.action = action});
  spotify.changes = changes(3);
  spotify.notes = {"A destination's own note is not shown."};
  PlatformSyncPlan youtube = adding(kYouTube, 0);
  youtube.changes = changes(1300);
  // The copies share one id and still count as 1,300 songs: the summary takes the number of
  // entries and does not look for duplicates.
  youtube.tracksToAddToLibrary = std::vector<Track>(1300, Track{.id = "x"});
  SyncPlan plan = planOf("L", {spotify, adding(kTidal, 0), youtube});
  plan.notes = {"First note.", "Second note."};

  const auto sheet = review(model, plan);
  EXPECT_THAT(
      listLines(*sheet),
      ElementsAre("Spotify: Wipe & Overwrite (3 actions)",
                  "Clean Slate Wipe: removes 1,234 existing songs and 5000 owned playlists first.",
                  "Populates 2 library songs · 1 favorite · 2 playlists", "Tidal: Merge & Update (0 actions)",
                  "Populates 0 library songs · 0 favorites · 0 playlists", "Tidal already matches this plan.",
                  "YouTube Music: Merge & Update (1,300 actions)",
                  "Populates 1,300 library songs · 0 favorites · 0 playlists", "And 1,050 more changes.",
                  "Notes", "First note.", "Second note."));
  // Spotify's 3 rows, none for Tidal and the 250 that YouTube Music is limited to.
  EXPECT_EQ(rows(*sheet).size(), 3u + 250u);
}

TEST_F(SyncPreviewSheetTest, AtMost250ChangeRowsPerDestinationEachKeptApartByPlatform) {
  AppModel& model = realModel();
  // One below the limit, the limit itself and one above. With 249 and 250 every change has a row
  // and no closing line follows; with 251 there are 250 rows and the line "And 1 more change.", in
  // the singular.
  for (const int n : {249, 250, 251}) {
    SCOPED_TRACE(n);
    PlatformSyncPlan spotify = adding(kSpotify, 0);
    spotify.changes = changes(n);
    PlatformSyncPlan tidal = adding(kTidal, 0);
    tidal.changes = changes(1);
    const auto sheet = review(model, planOf("C", {spotify, tidal}));
    const std::vector<ChangeRow*> shownRows = rows(*sheet);
    ASSERT_EQ(shownRows.size(), static_cast<std::size_t>(std::min(n, 250) + 1));
    // In plan order, and the change "c0" of both platforms is a row of its own.
    EXPECT_EQ(shownRows.front()->objectName(), QStringLiteral("spotify/c0"));
    EXPECT_EQ(shownRows.front()->titleLabel()->text(), QStringLiteral("Song c0"));
    // The last Spotify row sits just before Tidal's single one. For 251 changes that is index 249,
    // named "spotify/c249", which shows that the rows dropped are those at the end.
    EXPECT_EQ(shownRows[static_cast<std::size_t>(std::min(n, 250)) - 1]->objectName(),
              QStringLiteral("spotify/c%1").arg(std::min(n, 250) - 1));
    EXPECT_EQ(shownRows.back()->objectName(), QStringLiteral("tidal/c0"));
    const std::vector<std::string> lines = listLines(*sheet);
    const bool tail = std::find(lines.begin(), lines.end(), "And 1 more change.") != lines.end();
    EXPECT_EQ(tail, n == 251);
  }
}

TEST_F(SyncPreviewSheetTest, LayoutFollowsThePlan) {
  AppModel& model = realModel();
  SyncPlan notesOnly = planOf("N", {});
  notesOnly.notes = {"Nothing to do."};
  {
    SCOPED_TRACE("without destinations");
    const auto sheet = review(model, notesOnly);
    EXPECT_EQ(sheet->modePanel(), nullptr);
    EXPECT_THAT(listLines(*sheet), ElementsAre("Notes", "Nothing to do."));
    EXPECT_FALSE(sheet->primaryButton().isEnabled());
  }
  {
    SCOPED_TRACE("a rollback");
    const auto sheet = review(model, planOf("R", {wiping(kSpotify, 2)}, true));
    EXPECT_EQ(sheet->modePanel(), nullptr);
  }
  {
    SCOPED_TRACE("a Master wipe with an error, shown");
    const auto sheet = review(model, planOf("W", {adding(kTidal, 1), wiping(kApple, 3, true)}), true);
    EXPECT_EQ(sheet->inlineError(), nullptr);
    model.setError("Spotify could not be read.");
    ASSERT_NE(sheet->inlineError(), nullptr);
    EXPECT_EQ(sheet->inlineError()->messageLabel()->text(), QStringLiteral("Spotify could not be read."));
    // The error changes the layout through posted events. Without sending them, the positions read
    // below would be those from before the error took its place.
    QCoreApplication::sendPostedEvents();
    ASSERT_NE(sheet->modePanel(), nullptr);
    // Top to bottom: header, banner, modes, list, error, the two confirmations, the buttons.
    const auto top = [&](const QWidget& widget) { return widget.mapTo(sheet.get(), QPoint(0, 0)).y(); };
    // Positions are taken relative to the sheet, since the parts have different parents. Sorted
    // order alone would allow two parts at the same height, so the check also demands that no
    // neighbours are equal.
    const std::vector<int> tops = {top(sheet->header()),        top(sheet->masterWipeBanner()),
                                   top(*sheet->modePanel()),    top(sheet->planList()),
                                   top(*sheet->inlineError()),  top(sheet->acknowledgementBox()),
                                   top(sheet->masterWipeBox()), top(sheet->primaryButton())};
    EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()) &&
                std::adjacent_find(tops.begin(), tops.end()) == tops.end())
        << ::testing::PrintToString(tops);
    // The full height of the list, which it has wherever the screen leaves room for the whole
    // sheet.
    EXPECT_EQ(sheet->planList().height(), 320);
    // One picker per destination, in plan order, each showing its destination's mode.
    EXPECT_TRUE(sheet->modeSegment(kTidal, kMerge)->isChecked());
    EXPECT_TRUE(sheet->modeSegment(kApple, kOverwrite)->isChecked());
    EXPECT_LT(top(*sheet->modeSegment(kTidal, kMerge)), top(*sheet->modeSegment(kApple, kMerge)));
    model.setError(std::nullopt);
    EXPECT_EQ(sheet->inlineError(), nullptr);
  }
}

// On a short screen the plan list gets shorter, so that it is the one place that scrolls. On a screen too
// short even for the shortened list, the list holds the Master warning and the confirmations after the plan,
// and still scrolls alone.
TEST_F(SyncPreviewSheetTest, OnASmallScreenThePlanListShortensAndScrollsAlone) {
  AppModel& model = realModel();
  struct Case {
    int screenHeight;
    bool listShortened;
    bool compact;
  };
  for (const Case c : {Case{1080, false, false}, Case{720, true, false}, Case{480, true, true}}) {
    SCOPED_TRACE(c.screenHeight);
    const auto sheet = review(model, planOf("W", {adding(kTidal, 1), wiping(kApple, 3, true)}));
    // Stands in for the size of the real screen and is set before opening, so that the sheet is
    // arranged for it from the start. The three heights give the full list, the shortened list and
    // the compact arrangement.
    sheet->setScreenArea(QRect(0, 0, 1280, c.screenHeight));
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    // Set after the sheet is on screen, because an error usually arrives while the review is open
    // and must then take its room from the list, not from the buttons.
    model.setError("Spotify could not be read.");
    QCoreApplication::sendPostedEvents();
    ASSERT_NE(sheet->inlineError(), nullptr);

    EXPECT_LE(sheet->height(), c.screenHeight);
    EXPECT_EQ(sheet->isCompact(), c.compact);
    for (const QWidget* part : std::initializer_list<const QWidget*>{
             &sheet->header(), sheet->inlineError(), &sheet->cancelButton(), &sheet->primaryButton()})
      EXPECT_TRUE(wholeIn(*part, *sheet)) << part->metaObject()->className();
    // The error takes room of its own under the content, even when it comes while the sheet is open.
    const QScrollArea& scroller = sheet->contentScroller();
    EXPECT_LT(scroller.mapTo(sheet.get(), scroller.rect().bottomLeft()).y(),
              sheet->inlineError()->mapTo(sheet.get(), QPoint(0, 0)).y());
    const int withError = sheet->planList().height();
    EXPECT_EQ(withError < 320, c.listShortened);
    EXPECT_GE(withError, 120);
    // A maximum of 0 means that the content around the list has nothing to scroll, which leaves
    // the list as the one part that does.
    EXPECT_EQ(sheet->contentScroller().verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(wholeIn(sheet->planList(), *sheet));
    // The banner leads the content and the confirmations follow it, or, on the shortest screen, both come
    // into view at the end of the plan list.
    QScrollBar& list = *sheet->planList().verticalScrollBar();
    // In the compact arrangement the warning and the confirmations lie after the plan inside the
    // list, so they are in view only once it is scrolled to its end. In the other cases they must
    // be in view without scrolling.
    if (c.compact) list.setValue(list.maximum());
    for (const QWidget* part : std::initializer_list<const QWidget*>{
             &sheet->masterWipeBanner(), &sheet->acknowledgementBox(), &sheet->masterWipeBox()}) {
      EXPECT_TRUE(wholeIn(*part, *sheet)) << part->objectName().toStdString();
      EXPECT_EQ(sheet->planList().isAncestorOf(part), c.compact) << part->objectName().toStdString();
    }
    // Without the error there is room again, which the list takes back, up to its full height.
    model.setError(std::nullopt);
    QCoreApplication::sendPostedEvents();
    const int withoutError = sheet->planList().height();
    EXPECT_LE(withoutError, 320);
    // Growth is demanded only where the error had cost the list some of its height in the roomy
    // arrangement. On the tallest screen the list was at 320 already, and the compact case is held
    // to the upper bound alone.
    if (c.listShortened && !c.compact) {
      EXPECT_GT(withoutError, withError);
    }
  }
}

// Brings `widget` into view in every scroll area it lies in.
void reveal(QWidget& widget) {
  // Climbs from the widget to the window, so it works in either arrangement: it scrolls the plan
  // list when the widget lies in it, and the sheet's content area around that. A widget outside
  // every scroll area is left where it is.
  for (QWidget* parent = widget.parentWidget(); parent != nullptr; parent = parent->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(parent)) area->ensureWidgetVisible(&widget, 0, 0);
  QCoreApplication::sendPostedEvents();
}

// A desktop's larger text scales all a sheet draws: a 1280 × 720 screen holds 1024 × 576 of the sheet's own
// units at 1.25 times the text and 853 × 480 at 1.5 times. On each, every kind of review opens within the
// screen with four of its change rows whole in view and its header without an empty band under the
// subtitle or a text cut mid-letter, and exactly one part scrolls, through which the rest of the review is in
// reach: each destination's picker, the Master warning and every confirmation, whose ticks enable the primary
// button.
TEST_F(SyncPreviewSheetTest, AtEveryTextSizeFourChangeRowsShowAndOnePartScrollsToTheRest) {
  AppModel& model = realModel();
  const auto withChanges = [](PlatformSyncPlan target, int n) {
    target.changes = changes(n);
    return target;
  };
  std::vector<PlatformSyncPlan> merging;
  for (const MusicPlatform platform :
       {kSpotify, kYouTube, kTidal, MusicPlatform::qobuz, MusicPlatform::deezer})
    merging.push_back(adding(platform, 12));
  SyncPlan merge = planOf("MERGE", merging);
  merge.notes = {
      "No Master library is set. The combined Mervane working library will sync to selected "
      "targets."};
  SyncPlan wipe = merge;
  // The destination that is overwritten needs a new id and its changes set again: a wipe from the
  // builder lists none, and rows are what this test counts.
  wipe.id = "WIPE";
  wipe.targetPlans[0] = withChanges(wiping(kSpotify, 40), 12);
  SyncPlan rollback = planOf("ROLLBACK", {withChanges(removing(kSpotify, 6), 20)}, true);
  rollback.notes = {"Rollback plan from a verified backup."};
  SyncPlan masterWipe = planOf("MASTER", {withChanges(wiping(kApple, 2431, true), 9), adding(kTidal, 4)});
  masterWipe.notes = {"Warning: Apple Music is currently marked as your Master library."};
  const std::pair<const char*, SyncPlan> kinds[] = {{"sync, Merge & Update", merge},
                                                    {"sync, one destination on Wipe & Overwrite", wipe},
                                                    {"rollback", rollback},
                                                    {"Master wipe", masterWipe}};
  const std::pair<const char*, QRect> scales[] = {
      {"1x", QRect(0, 0, 1280, 720)}, {"1.25x", QRect(0, 0, 1024, 576)}, {"1.5x", QRect(0, 0, 853, 480)}};
  for (const auto& [kind, plan] : kinds) {
    for (const auto& [scale, area] : scales) {
      SCOPED_TRACE(std::string(kind) + " at " + scale);
      const auto sheet = review(model, plan);
      sheet->setScreenArea(area);
      sheet->open();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
      QCoreApplication::sendPostedEvents();

      EXPECT_LE(sheet->width(), area.width());
      // height() does not include the window frame, so room for the title bar is taken off the
      // screen's height before comparing.
      EXPECT_LE(sheet->height(), area.height() - kTitleBarRoom);
      const std::vector<ChangeRow*> changeRows = rows(*sheet);
      // Counts rows that are in view as a whole before anything is scrolled, that is, what a
      // reader sees on opening. A row cut off at the edge of the list does not count.
      const auto whole = std::count_if(changeRows.begin(), changeRows.end(),
                                       [&](const ChangeRow* row) { return wholeIn(*row, *sheet); });
      EXPECT_GE(whole, 4) << "of " << changeRows.size();
      EXPECT_THAT(test::nestedVerticalScrollers(*sheet), IsEmpty());
      EXPECT_LE(test::roomUnderSubtitle(*sheet), 16);
      EXPECT_THAT(test::cutLabels(*sheet), IsEmpty());
      for (const QWidget* part : std::initializer_list<const QWidget*>{
               &sheet->header(), &sheet->cancelButton(), &sheet->primaryButton()})
        EXPECT_TRUE(wholeIn(*part, *sheet)) << part->metaObject()->className();

      // A rollback offers no pickers, so its loop is empty. Both branches yield a vector by value,
      // which lives until the loop ends and keeps `target` valid.
      for (const PlatformSyncPlan& target :
           plan.isRollback ? std::vector<PlatformSyncPlan>{} : plan.targetPlans) {
        QAbstractButton* segment = sheet->modeSegment(target.platform, kOverwrite);
        ASSERT_NE(segment, nullptr) << rawValue(target.platform);
        reveal(*segment);
        EXPECT_TRUE(wholeIn(*segment, *sheet)) << rawValue(target.platform);
      }
      if (shown(sheet->masterWipeBanner())) {
        reveal(sheet->masterWipeBanner());
        EXPECT_TRUE(wholeIn(sheet->masterWipeBanner(), *sheet));
      }
      // Before any tick the button may be enabled only for a plan that asks for no confirmation.
      // Here that is the plain merge; the other three kinds delete something.
      EXPECT_EQ(sheet->primaryButton().isEnabled(),
                !shown(sheet->acknowledgementBox()) && !shown(sheet->masterWipeBox()));
      for (WrappingCheckBox* box : {&sheet->acknowledgementBox(), &sheet->masterWipeBox()}) {
        if (!shown(*box)) continue;
        reveal(*box);
        EXPECT_TRUE(wholeIn(*box, *sheet)) << box->objectName().toStdString();
        tick(*box);
      }
      EXPECT_TRUE(sheet->primaryButton().isEnabled());
      // Asked again because scrolling and ticking could have changed the arrangement since the
      // sheet was opened.
      EXPECT_THAT(test::nestedVerticalScrollers(*sheet), IsEmpty());
      EXPECT_THAT(test::cutLabels(*sheet), IsEmpty());
    }
  }
}

// On a short screen each destination's picker sits under its section's heading. A click there asks for the
// rebuild as the panel's does; the rebuilt plan shows with the list where the reader left it, and a taller
// screen brings the panel back.
TEST_F(SyncPreviewSheetTest, OnAShortScreenEachSectionHoldsItsPickerAndTheListKeepsItsPlace) {
  AppModel& model = demoModel();
  // Uses a plan that the model built itself, since the mode click below makes the model build
  // another one from its own library.
  model.prepareSyncPlan();
  waitForIdle(model);
  ASSERT_TRUE(model.syncPlan().has_value());
  const auto sheet = review(model, *model.syncPlan());
  sheet->setScreenArea(QRect(0, 0, 853, 480));
  sheet->open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
  QCoreApplication::sendPostedEvents();
  ASSERT_TRUE(sheet->isCompact());
  EXPECT_EQ(sheet->modePanel(), nullptr);

  QAbstractButton* tidalWipe = sheet->modeSegment(kTidal, kOverwrite);
  ASSERT_NE(tidalWipe, nullptr);
  EXPECT_TRUE(sheet->planList().isAncestorOf(tidalWipe));
  reveal(*tidalWipe);
  QScrollBar& bar = *sheet->planList().verticalScrollBar();
  // Must be above 0 for the later comparison to mean anything: a list that jumps back to its top
  // after the rebuild would otherwise pass.
  const int place = bar.value();
  EXPECT_GT(place, 0);
  tidalWipe->click();
  waitForIdle(model);
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(model.syncPlan()->targetPlans.at(2).platform, kTidal);
  EXPECT_EQ(model.syncPlan()->targetPlans.at(2).mode, kOverwrite);
  // Looked up again because the pickers in the list are made anew with the plan, and the pointer
  // from before the click may no longer be valid.
  tidalWipe = sheet->modeSegment(kTidal, kOverwrite);
  ASSERT_NE(tidalWipe, nullptr);
  EXPECT_TRUE(tidalWipe->isChecked());
  EXPECT_EQ(bar.value(), place);
  EXPECT_TRUE(wholeIn(*tidalWipe, *sheet));
  // The wipe's confirmation waits after the plan, in the list.
  ASSERT_TRUE(shown(sheet->acknowledgementBox()));
  EXPECT_TRUE(sheet->planList().isAncestorOf(&sheet->acknowledgementBox()));
  EXPECT_THAT(test::nestedVerticalScrollers(*sheet), IsEmpty());

  // A larger screen while the sheet is open, as after moving it to another monitor. The picker
  // must move back to the panel with the new mode still chosen, and the confirmation out of the
  // list.
  sheet->setScreenArea(QRect(0, 0, 1920, 1080));
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(sheet->isCompact());
  ASSERT_NE(sheet->modePanel(), nullptr);
  ASSERT_NE(sheet->modeSegment(kTidal, kOverwrite), nullptr);
  EXPECT_TRUE(sheet->modePanel()->isAncestorOf(sheet->modeSegment(kTidal, kOverwrite)));
  EXPECT_TRUE(sheet->modeSegment(kTidal, kOverwrite)->isChecked());
  EXPECT_FALSE(sheet->planList().isAncestorOf(&sheet->acknowledgementBox()));
  EXPECT_TRUE(wholeIn(sheet->acknowledgementBox(), *sheet));
  EXPECT_EQ(sheet->planList().height(), 320);
}

// Escape has to act as Cancel does. A dialog that merely closed would leave the plan in the model,
// still under review, and the old error with it.
TEST_F(SyncPreviewSheetTest, EscapeClearsTheErrorAndDropsThePlan) {
  AppModel& model = realModel();
  const auto sheet = review(model, planOf("P", {adding(kSpotify, 1)}), true);
  model.setError("Earlier failure");
  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.syncPlan(), std::nullopt);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(sheet->result(), QDialog::Rejected);
}

TEST_F(SyncPreviewSheetTest, ReturnStartsTheRunOnlyOnceConfirmed) {
  AppModel& model = demoModel();
  // A plan reviewed against another library: the model refuses it, which shows that the run was asked for.
  SyncPlan stale = planOf("S", {removing(kSpotify, 1)});
  stale.libraryFingerprint = "reviewed against another library";
  const auto sheet = review(model, stale, true);
  model.setError("Earlier failure");
  QTest::keyClick(sheet.get(), Qt::Key_Return);
  // Starting clears the error first, so an error that is still there shows that Return did not
  // reach the start at all.
  EXPECT_EQ(model.error(), "Earlier failure") << "unconfirmed deletions keep Return from starting";
  EXPECT_TRUE(sheet->isVisible());

  tick(sheet->acknowledgementBox());
  QTest::keyClick(sheet.get(), Qt::Key_Return);
  // The refusal replaces the earlier error, which proves that this time the run was asked for. The
  // result is still Accepted, since it tells which button closed the sheet and not whether a sync
  // began.
  EXPECT_EQ(
      model.error(),
      "Your working library changed while the preview was open. Close and re-open Review Sync to refresh "
      "the plan.");
  EXPECT_FALSE(sheet->isVisible()) << "the sheet closes also when the model refuses";
  EXPECT_EQ(sheet->result(), QDialog::Accepted);
  EXPECT_FALSE(model.isSyncing());
}

// Its own Cancel and primary button close the sheet as it is: the plan the model then drops or starts is not
// rendered again on the way out.
TEST_F(SyncPreviewSheetTest, ItsOwnButtonsCloseItWithoutRenderingAgain) {
  AppModel& model = demoModel();
  struct Case {
    const char* name;
    Qt::Key key;
    QDialog::DialogCode result;
    bool runs;
  };
  // Escape comes first as it leaves the model idle. Return then starts a real Demo run, which the
  // wait at the end of the loop sees through before the model is used further.
  for (const Case c : {Case{"Escape", Qt::Key_Escape, QDialog::Rejected, false},
                       Case{"Return", Qt::Key_Return, QDialog::Accepted, true}}) {
    SCOPED_TRACE(c.name);
    model.prepareSyncPlan();
    waitForIdle(model);
    ASSERT_TRUE(model.syncPlan().has_value());
    const auto sheet = review(model, *model.syncPlan(), true);
    if (shown(sheet->acknowledgementBox())) tick(sheet->acknowledgementBox());
    const std::vector<std::string> lines = listLines(*sheet);
    // Becomes null when the widget is deleted, so it reveals a rebuilt list. Comparing it with the
    // list's present widget as well covers an old one that was replaced but not yet deleted.
    const QPointer<QWidget> list = sheet->planList().widget();

    QTest::keyClick(sheet.get(), c.key);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), c.result);
    EXPECT_EQ(model.isSyncing(), c.runs);
    EXPECT_EQ(model.syncPlan(), std::nullopt);
    ASSERT_FALSE(list.isNull()) << "the list was built again";
    EXPECT_EQ(sheet->planList().widget(), list.data());
    EXPECT_EQ(listLines(*sheet), lines);
    waitForIdle(model);
  }
}

TEST_F(SyncPreviewSheetTest, AModeClickAsksForARebuildAndTheNewPlanClearsTheTicks) {
  AppModel& model = demoModel();
  model.prepareSyncPlan();
  waitForIdle(model);
  ASSERT_TRUE(model.syncPlan().has_value());
  const SyncPlan reviewed = *model.syncPlan();
  ASSERT_EQ(reviewed.targetPlans.at(0).platform, kSpotify);
  ASSERT_EQ(reviewed.targetPlans.at(0).mode, kMerge);
  SyncPreviewSheet sheet(reviewed, model);
  // Whether the Demo plan deletes anything depends on the simulated libraries, so the tick is
  // given only where it is asked for.
  if (shown(sheet.acknowledgementBox())) tick(sheet.acknowledgementBox());
  ASSERT_TRUE(sheet.primaryButton().isEnabled());

  QAbstractButton* overwrite = sheet.modeSegment(kSpotify, kOverwrite);
  ASSERT_NE(overwrite, nullptr);
  overwrite->click();
  // Only the rebuild was asked for: the plan and the picker stay until the new plan arrives.
  EXPECT_EQ(model.syncPlan()->id, reviewed.id);
  EXPECT_FALSE(sheet.modeSegment(kSpotify, kOverwrite)->isChecked());
  EXPECT_TRUE(sheet.modeSegment(kSpotify, kMerge)->isChecked());
  // The rebuild counts as work, and that is what disables the primary button here: the plan that
  // could still be started is no longer the one the user asked for. Cancel stays available.
  EXPECT_GT(model.busyDepth(), 0);
  EXPECT_FALSE(sheet.primaryButton().isEnabled());
  EXPECT_TRUE(sheet.cancelButton().isEnabled());

  waitForIdle(model);
  ASSERT_NE(model.syncPlan()->id, reviewed.id);
  EXPECT_TRUE(sheet.modeSegment(kSpotify, kOverwrite)->isChecked());
  EXPECT_FALSE(sheet.modeSegment(kSpotify, kMerge)->isChecked());
  EXPECT_EQ(title(sheet), "Review Demo Sync Plan");
  EXPECT_EQ(primary(sheet), "Apply to Demo");
  ASSERT_TRUE(shown(sheet.acknowledgementBox())) << "the wipe deletes Spotify's songs";
  EXPECT_FALSE(sheet.acknowledgementBox().box().isChecked());
  EXPECT_FALSE(sheet.primaryButton().isEnabled());
  // Checks only how the heading begins, because the number of actions that follows depends on the
  // Demo libraries.
  EXPECT_EQ(listLines(sheet).at(0).rfind("Spotify: Wipe & Overwrite (", 0), 0u);
}

// Closing the review while a mode change's rebuild is still under way drops the rebuild: the closed review
// does not come back when it ends.
TEST_F(SyncPreviewSheetTest, CancelAndEscapeDuringARebuildKeepTheReviewClosed) {
  AppModel& model = demoModel();
  // With a single thread, one blocked task is enough to hold back everything queued after it. It
  // is set after the model's import has ended, and both rounds of the loop use it.
  pools_->cpu().setMaxThreadCount(1);
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancel");
    model.prepareSyncPlan();
    waitForIdle(model);
    ASSERT_TRUE(model.syncPlan().has_value());
    const auto sheet = review(model, *model.syncPlan(), true);
    // The only computation thread is held, so the rebuild waits in the queue.
    const auto gate = std::make_shared<test::Gate>();
    // The task holds its own share of the gate, so the gate exists for as long as the thread waits
    // on it.
    QFuture<void> held = QtConcurrent::run(&pools_->cpu(), [gate] { gate->wait({}); });
    // The thread must be occupied before the click. Otherwise the rebuild could start first and
    // finish before the sheet is closed, and the test would prove nothing.
    ASSERT_TRUE(test::waitUntil([&] { return gate->waiting() == 1; }));
    ASSERT_NE(sheet->modeSegment(kSpotify, kOverwrite), nullptr);
    sheet->modeSegment(kSpotify, kOverwrite)->click();
    ASSERT_GT(model.busyDepth(), 0);

    if (escape)
      QTest::keyClick(sheet.get(), Qt::Key_Escape);
    else
      QTest::mouseClick(&sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    // Opened only after the sheet has closed, so the rebuild ends with no review to return to.
    // Once the model is idle, there must be neither a plan nor an error left over from it.
    gate->open();
    held.waitForFinished();
    waitForIdle(model);
    EXPECT_EQ(model.syncPlan(), std::nullopt);
    EXPECT_EQ(model.error(), std::nullopt);
  }
}

// The review as the Demo window presents it.
class SyncPreviewInTheDemoWindow : public test::DemoWindowTest {
 protected:
  // The review shown once the model's work is over; null when none shows.
  SyncPreviewSheet* shownReview() {
    return presented<SyncPreviewSheet>([this] { return model().isIdle(); });
  }
};

TEST_F(SyncPreviewInTheDemoWindow, AModeChangeShowsTheRebuiltPlanAndEscapeDropsIt) {
  model().prepareSyncPlan();
  SyncPreviewSheet* review = shownReview();
  ASSERT_NE(review, nullptr);
  const std::string firstID = model().syncPlan()->id;
  EXPECT_EQ(title(*review), "Review Demo Sync Plan");
  ASSERT_NE(review->modeSegment(kSpotify, kOverwrite), nullptr);
  review->modeSegment(kSpotify, kOverwrite)->click();

  // Waits for both conditions, since a new id alone does not show that the work is over. The plan
  // can be read without a check because the old one stays in the model until the new one replaces
  // it.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return model().isIdle() && model().syncPlan()->id != firstID; }, kWaitBoundMs));
  // Asked for again instead of reusing the pointer, so that the checks apply to the review the
  // window presents now.
  review = shownReview();
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(review->livePlan().id, model().syncPlan()->id);
  EXPECT_TRUE(review->modeSegment(kSpotify, kOverwrite)->isChecked());
  EXPECT_EQ(title(*review), "Review Demo Sync Plan");
  EXPECT_EQ(primary(*review), "Apply to Demo");
  ASSERT_TRUE(shown(review->acknowledgementBox()));
  EXPECT_FALSE(review->acknowledgementBox().box().isChecked());
  EXPECT_FALSE(review->primaryButton().isEnabled());
  // The confirmation is given here to show that the rebuilt plan could be started; Escape must
  // then drop it all the same and start no sync.
  tick(review->acknowledgementBox());
  EXPECT_TRUE(review->primaryButton().isEnabled());

  QTest::keyClick(review, Qt::Key_Escape);
  EXPECT_EQ(model().syncPlan(), std::nullopt);
  EXPECT_FALSE(model().isSyncing());
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
