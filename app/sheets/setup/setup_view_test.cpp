#include "app/sheets/setup/setup_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/navigation/navigator/navigator.h"
#include "app/navigation/window_state/toolbar_state.h"
#include "app/sheets/sync/sync_preview_sheet.h"
#include "app/sheets/sync/sync_progress_sheet.h"
#include "app/views/page_form.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/shown_text.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::AppModelTestPeer;
using test::ScriptedConnector;
using test::shownText;

constexpr MusicPlatform kApple = MusicPlatform::appleMusic;
constexpr MusicPlatform kSpotify = MusicPlatform::spotify;
constexpr MusicPlatform kYouTube = MusicPlatform::youtubeMusic;
constexpr MusicPlatform kTidal = MusicPlatform::tidal;
constexpr MusicPlatform kQobuz = MusicPlatform::qobuz;

// Runs the page's refresh queued by the model's signals.
void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// Which steps show as done, as "1010" for steps 1 and 3.
std::string marks(const SetupView& page) {
  std::string done;
  for (int number = 1; number <= 4; ++number)
    done += page.step(number).mark->done() ? '1' : '0';
  return done;
}

std::vector<std::string> accessibleNames(const SetupView& page) {
  std::vector<std::string> names;
  for (int number = 1; number <= 4; ++number)
    names.push_back(page.step(number).mark->accessibleName().toStdString());
  return names;
}

// The buttons that only move the window to another page or show a folder, and so are never held back.
std::vector<QPushButton*> pageButtons(const SetupView& page) {
  return {page.showBackupsButton(), page.openConnectionsButton(), page.configureMasterButton(),
          page.browseSongsButton(), page.backupsButton()};
}

// The mark as painted, without the window's background.
QImage drawn(QWidget& mark) {
  QImage image(mark.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  mark.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image;
}

SyncExecutionReport report(std::vector<bool> succeeded, bool cancelled = false) {
  SyncExecutionReport made;
  made.cancelled = cancelled;
  MusicPlatform platform = kSpotify;
  for (const bool ok : succeeded) {
    PlatformSyncExecutionResult result;
    result.platform = platform;
    result.succeeded = ok;
    if (!ok) result.errorMessage = "Spotify answered 503 Service Unavailable.";
    made.platformResults.push_back(std::move(result));
    platform = kYouTube;
  }
  return made;
}

// ---------------------------------------------------------------------------------------------------------
// The page on a normal model whose services answer through scripted connectors.

class SetupPageTest : public test::AppModelTest {
 protected:
  void TearDown() override {
    page_.reset();
    test::AppModelTest::TearDown();
  }

  // A model on a workspace made afresh (nothing saved before), its start-up probes ended.
  AppModel& fresh() {
    AppModel& model = makeModel();
    model.bootstrap();
    waitForIdle(model);
    EXPECT_TRUE(model.workspaceLoaded()) << model.error().value_or("");
    return model;
  }

  SetupView& page(AppModel& model) {
    page_ = std::make_unique<SetupView>(model, ui_);
    page_->resize(900, 760);
    page_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
    return *page_;
  }

  Navigator ui_;
  std::unique_ptr<SetupView> page_;
};

TEST_F(SetupPageTest, AFreshWorkspaceWithAServiceTakesItsBackupInStepThree) {
  // One service to back up.
  scripted(kSpotify).scriptProbe(PlatformConnectionState::connected("Ann"));
  ScriptedConnector::Script<PlatformSnapshot> read;
  read.value = PlatformSnapshot{};
  read.value->platform = kSpotify;
  PlatformTrackSnapshot track;
  track.nativeID = "sp-1";
  track.inLibrary = true;
  read.value->tracks.push_back(track);
  scripted(kSpotify).scriptFetch(std::move(read));
  AppModel& model = fresh();
  SetupView& setup = page(model);
  // One service is not yet two; the Music app's library is the Master of a new workspace.
  EXPECT_EQ(marks(setup), "0100");
  EXPECT_EQ(accessibleNames(setup),
            (std::vector<std::string>{"Step 1", "Step 2, complete", "Step 3", "Step 4"}));
  EXPECT_EQ(setup.step(1).mark->symbol(), "1.circle");
  EXPECT_EQ(setup.step(4).mark->symbol(), "4.circle");
  EXPECT_EQ(shownText(setup.createBackupButton()->text()), "Create Backup");
  EXPECT_TRUE(setup.createBackupButton()->isEnabled());
  EXPECT_EQ(setup.createBackupButton()->toolTip(), QString());
  EXPECT_FALSE(setup.importButton()->isEnabled());
  EXPECT_FALSE(setup.reviewSyncButton()->isEnabled());
  // A button held back for want of the backup says so.
  EXPECT_EQ(setup.importButton()->toolTip().toStdString(), "Create a verified backup first.");
  EXPECT_EQ(setup.reviewSyncButton()->toolTip().toStdString(), "Create a verified backup first.");
  for (QPushButton* button : pageButtons(setup))
    EXPECT_TRUE(button->isEnabled()) << shownText(button->text());

  // The number in the secondary colour, as it shows on the page (a translucent one over the page's fill).
  const QColor secondary = setup.palette().color(QPalette::PlaceholderText);
  const QColor fill = setup.palette().color(QPalette::Window);
  const double shown = fill.value() + (secondary.value() - fill.value()) * secondary.alphaF();
  const QColor numberInk = test::inkOf(drawn(*setup.step(1).mark)).color;
  EXPECT_LE(std::abs(numberInk.value() - shown), 12);

  // The real backup the button takes becomes the workspace's initial one.
  QTest::mouseClick(setup.createBackupButton(), Qt::LeftButton);
  waitForIdle(model);
  settle();
  ASSERT_EQ(model.backupState(), BackupState::verified) << model.error().value_or("");
  EXPECT_EQ(setup.step(3).mark->accessibleName().toStdString(), "Step 3, complete");
  EXPECT_EQ(setup.step(3).mark->symbol(), "checkmark.circle.fill");
  EXPECT_EQ(marks(setup), "0110");
  EXPECT_EQ(shownText(setup.createBackupButton()->text()), "Create Another Backup");
  const QColor checkInk = test::inkOf(drawn(*setup.step(3).mark)).color;
  EXPECT_GT(checkInk.green(), checkInk.red() + 40);
  EXPECT_TRUE(setup.importButton()->isEnabled());
  EXPECT_TRUE(setup.reviewSyncButton()->isEnabled());
  EXPECT_EQ(setup.importButton()->toolTip(), QString());
  EXPECT_EQ(setup.reviewSyncButton()->toolTip(), QString());

  // The working library is still empty: the model answers with its alert.
  QTest::mouseClick(setup.reviewSyncButton(), Qt::LeftButton);
  EXPECT_EQ(model.error(), "Your working library is empty. Import your Master library first.");

  // Nothing records that the step was done: a damaged initial backup undoes it.
  model.setBackupState(BackupState::damaged);
  settle();
  EXPECT_EQ(marks(setup), "0100");
  EXPECT_EQ(setup.step(3).mark->accessibleName().toStdString(), "Step 3");
  EXPECT_EQ(shownText(setup.createBackupButton()->text()), "Create Backup");
  EXPECT_FALSE(setup.reviewSyncButton()->isEnabled());
}

// Nothing to back up yet: the guide's first step is the service, and its backup button says so.
TEST_F(SetupPageTest, WithNothingConnectedTheBackupWaitsForAServiceOrForSongs) {
  AppModel& model = fresh();
  ASSERT_TRUE(model.nothingConnected());
  SetupView& setup = page(model);
  EXPECT_EQ(setup.step(1).title->text().toStdString(), "Connect Your Music Services");
  EXPECT_FALSE(setup.createBackupButton()->isEnabled());
  EXPECT_EQ(setup.createBackupButton()->toolTip().toStdString(), "Connect a music service first.");
  EXPECT_TRUE(setup.openConnectionsButton()->isEnabled());

  model.setConnectionState(kSpotify, PlatformConnectionState::connected("Ann"));
  settle();
  EXPECT_TRUE(setup.createBackupButton()->isEnabled());
  EXPECT_EQ(setup.createBackupButton()->toolTip(), QString());

  // Songs of the working library alone can be backed up too.
  model.setConnectionState(kSpotify, PlatformConnectionState::disconnected());
  AppState state = model.state();
  MusicLibrary library;
  library.tracks.push_back(Track{.id = "t1", .title = "Song"});
  state.library = std::move(library);
  model.setState(std::move(state));
  settle();
  EXPECT_TRUE(setup.createBackupButton()->isEnabled());
}

TEST_F(SetupPageTest, TwoConnectedServicesCompleteStepOneWhateverTheirIncludeSetting) {
  AppModel& model = fresh();
  SetupView& setup = page(model);
  const auto connected = PlatformConnectionState::connected("");
  model.setPlatformEnabled(false, kTidal);
  ASSERT_FALSE(model.state().settings(kTidal).enabled);
  ASSERT_EQ(model.state().masterPlatform, kApple);
  const struct {
    std::string label;
    PlatformMap<PlatformConnectionState> states;
    bool done;
  } cases[] = {
      {"none probed", {}, false},
      {"one", {{kSpotify, connected}}, false},
      {"the Master and one", {{kApple, connected}, {kSpotify, connected}}, true},
      {"one left out of sync", {{kSpotify, connected}, {kTidal, connected}}, true},
      {"one and others not connected",
       {{kSpotify, connected},
        {kApple, PlatformConnectionState::needsSetup("Allow Mervane to read the Music library.")},
        {kTidal, PlatformConnectionState::error("Tidal answered 503 Service Unavailable.")},
        {kQobuz, PlatformConnectionState::disconnected()}},
       false},
  };
  for (const auto& c : cases) {
    model.setConnectionStates(c.states);
    settle();
    EXPECT_EQ(setup.step(1).mark->done(), c.done) << c.label;
  }

  // One at a time through the single-service setter: done when the second comes, undone when it goes.
  model.setConnectionStates({});
  model.setConnectionState(kYouTube, connected);
  settle();
  EXPECT_FALSE(setup.step(1).mark->done());
  model.setConnectionState(kQobuz, connected);
  settle();
  EXPECT_TRUE(setup.step(1).mark->done());
  model.setConnectionState(kQobuz, PlatformConnectionState::error("Qobuz refused the token."));
  settle();
  EXPECT_FALSE(setup.step(1).mark->done());
}

TEST_F(SetupPageTest, StepFourNeedsACompletedRunOrAShownReportThatSucceeded) {
  AppModel& model = fresh();
  SetupView& setup = page(model);
  const struct {
    std::string label;
    std::optional<SyncExecutionReport> shown;
    bool completedBefore;
    bool done;
  } cases[] = {
      {"no run", std::nullopt, false, false},
      {"cancelled", report({true}, true), false, false},
      {"one service failed", report({true, false}), false, false},
      {"succeeded", report({true, true}), false, true},
      {"failed after an earlier completed run", report({false}), true, true},
      {"report closed after a completed run", std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    AppState state = model.state();
    state.hasCompletedSync = c.completedBefore;
    model.setState(std::move(state));
    model.setLastSyncReport(c.shown);
    settle();
    EXPECT_EQ(setup.step(4).mark->done(), c.done) << c.label;
    EXPECT_EQ(setup.step(4).mark->accessibleName().toStdString(), c.done ? "Step 4, complete" : "Step 4")
        << c.label;
  }
}

TEST_F(SetupPageTest, HeldImportsWorkAndDriftChecksHoldBackTheirButtonsAsTheToolbarDoes) {
  AppModel& model = fresh();
  model.setBackupState(BackupState::verified);
  model.setConnectionState(kSpotify, PlatformConnectionState::connected("Ann"));
  SetupView& setup = page(model);
  ASSERT_TRUE(setup.importButton()->isEnabled());
  const struct {
    std::string label;
    std::function<void(bool)> set;
    bool importHeld;
    bool backupHeld;
  } cases[] = {
      {"conflicts open",
       [&](bool on) {
         std::vector<MergeConflict> conflicts;
         if (on)
           conflicts.push_back(MergeConflict{.id = "c1",
                                             .trackID = std::nullopt,
                                             .playlistID = std::nullopt,
                                             .title = "Song",
                                             .reason = "Titles differ",
                                             .options = {}});
         model.setConflicts(std::move(conflicts));
       },
       true, false},
      {"removal warning",
       [&](bool on) {
         model.setPendingRemovalWarning(on ? std::optional<std::string>("3 songs would be removed.")
                                           : std::nullopt);
       },
       true, false},
      {"busy", [&](bool on) { AppModelTestPeer::setBusyDepth(model, on ? 1 : 0); }, true, true},
      {"syncing", [&](bool on) { model.setIsSyncing(on); }, true, true},
      // The model holds sync reviews back while it checks for drift; other work goes on beside the check.
      {"drift check", [&](bool on) { model.setDriftCheckRunning(on); }, false, false},
  };
  for (const auto& c : cases) {
    c.set(true);
    settle();
    EXPECT_EQ(setup.importButton()->isEnabled(), !c.importHeld) << c.label;
    EXPECT_FALSE(setup.reviewSyncButton()->isEnabled()) << c.label;
    EXPECT_EQ(setup.createBackupButton()->isEnabled(), !c.backupHeld) << c.label;
    for (QPushButton* button : pageButtons(setup))
      EXPECT_TRUE(button->isEnabled()) << c.label << " " << shownText(button->text());
    const ToolbarState toolbar = toolbarState(model, ui_);
    EXPECT_EQ(setup.importButton()->isEnabled(), toolbar.startsWorkEnabled) << c.label;
    EXPECT_EQ(setup.reviewSyncButton()->isEnabled(), toolbar.reviewSyncEnabled) << c.label;
    c.set(false);
    settle();
    EXPECT_TRUE(setup.importButton()->isEnabled()) << c.label;
    EXPECT_TRUE(setup.reviewSyncButton()->isEnabled()) << c.label;
    EXPECT_TRUE(setup.createBackupButton()->isEnabled()) << c.label;
  }
}

TEST_F(SetupPageTest, PageButtonsChangeTheRouteClearingTheSearchAndTheSelection) {
  AppModel& model = fresh();
  SetupView& setup = page(model);
  const struct {
    QPushButton* button;
    Route route;
  } cases[] = {
      {setup.openConnectionsButton(), Route::connections()},
      {setup.configureMasterButton(), Route::connections()},
      {setup.browseSongsButton(), Route::allSongs()},
      {setup.backupsButton(), Route::history()},
  };
  EXPECT_EQ(shownText(setup.openConnectionsButton()->text()), "Open Connections & Master");
  EXPECT_EQ(shownText(setup.configureMasterButton()->text()), "Configure Master & Modes");
  EXPECT_EQ(shownText(setup.backupsButton()->text()), "Backups & Rollback");
  for (const auto& c : cases) {
    ui_.navigate(Route::setup());
    ui_.setQuery("seed");
    ui_.setSelection({"song-1"});
    QTest::mouseClick(c.button, Qt::LeftButton);
    EXPECT_EQ(ui_.route(), c.route) << shownText(c.button->text());
    EXPECT_EQ(ui_.query(), "");
    EXPECT_TRUE(ui_.selection().empty());
  }
  QTest::mouseClick(setup.showBackupsButton(), Qt::LeftButton);
  ASSERT_EQ(desktop_->revealedItems.size(), 1u);
  EXPECT_EQ(desktop_->revealedItems.front().filename(), "Backups");
}

TEST_F(SetupPageTest, TheMarksFollowTheChangesOncePerTurn) {
  AppModel& model = fresh();
  model.setMasterPlatform(std::nullopt);
  SetupView& setup = page(model);
  EXPECT_EQ(marks(setup), "0000");
  // Several changes in one turn: the page is not yet redrawn, then once with all of them.
  model.setBackupState(BackupState::verified);
  model.setConnectionStates(
      {{kApple, PlatformConnectionState::connected("")}, {kSpotify, PlatformConnectionState::connected("")}});
  model.setMasterPlatform(kSpotify);
  EXPECT_EQ(marks(setup), "0000");
  settle();
  EXPECT_EQ(marks(setup), "1110");
  model.setLastSyncReport(report({true}));
  settle();
  EXPECT_EQ(marks(setup), "1111");
}

TEST_F(SetupPageTest, OneSectionWithoutHeaderHoldsTheFourStepsAndTheFooter) {
  AppModel& model = fresh();
  SetupView& setup = page(model);
  const std::vector<std::string> titles = {"Connect Your Music Services",
                                           "Choose Your Master & Clean-Slate Options",
                                           "Create a Verified Backup", "Import, Review and Sync"};
  int previousBottom = -1;
  for (int number = 1; number <= 4; ++number) {
    const SetupView::Step& step = setup.step(number);
    EXPECT_EQ(step.title->text().toStdString(), titles[static_cast<std::size_t>(number - 1)]);
    EXPECT_TRUE(step.detail->isVisible());
    const int top = step.title->mapTo(&setup, QPoint(0, 0)).y();
    EXPECT_GT(top, previousBottom) << number;
    previousBottom = step.detail->mapTo(&setup, QPoint(0, step.detail->height())).y();
    // The mark stands at the top of its row, in a column 30 wide, the text 14 to its right.
    EXPECT_EQ(step.mark->width(), 30);
    EXPECT_EQ(step.title->mapTo(&setup, QPoint(0, 0)).x() - step.mark->mapTo(&setup, QPoint(0, 0)).x(), 44);
  }
  EXPECT_NE(setup.step(1).detail->text().indexOf(QStringLiteral("this computer")), -1);
  EXPECT_EQ(setup.findChildren<FormSection*>().size(), 1);
  EXPECT_EQ(setup.section().footerLabel()->text().toStdString(),
            "Streaming catalogs can differ slightly in regional availability or remasters. Any track that "
            "cannot be matched automatically appears in Unmatched for review.");
  // No header above the box: the first step's title is the first text of the section.
  EXPECT_LT(setup.step(1).mark->mapTo(&setup.section(), QPoint(0, 0)).y(), 20);
}

// ---------------------------------------------------------------------------------------------------------
// Demo mode.

// The details promise only what the mode does: Demo's services are simulated and connected without a
// sign-in, Apple Music among them also where this computer lacks the Music app, and its syncs take no
// safety backup.
TEST_F(SetupPageTest, DemoDetailsTellWhatDemoDoesAndNormalOnesStayAsTheyWere) {
  AppModel& normal = fresh();
  AppModelOptions demoOptions = withoutMusicApp(options(true));
  demoOptions.root = temporary_.path() / "Demo";
  AppModel& demo = makeModel(std::move(demoOptions));
  demo.bootstrap();
  waitForIdle(demo);
  const std::string review =
      "Import your connected libraries, then inspect every song, playlist, favorite, and clean-slate wipe "
      "before anything changes.";
  const struct {
    int step;
    std::string demo;
    std::string normal;
  } cases[] = {
      {1,
       "Demo mode simulates Apple Music, Spotify, YouTube Music, Tidal, Qobuz and Deezer, each connected "
       "from "
       "the start with no sign-in. Nothing here reaches a real account or the Music app.",
       "Connect at least two of Apple Music, Spotify, YouTube Music, Tidal, Qobuz and Deezer. Apple Music "
       "reads directly from Music.app on this computer with no setup. Spotify and Tidal sign in through your "
       "browser, YouTube Music via Browser Session or Google OAuth, Qobuz and Deezer with their tokens."},
      // Demo's backup step is done without a backup: it says so rather than read as if one were taken.
      {3,
       "Demo mode needs no backup before a sync, as its services are simulated, so this step starts done "
       "with "
       "no backup taken. Create Backup snapshots the simulated libraries with SHA-256 checksums all the "
       "same.",
       "Mervane snapshots every connected music library, playlist, and favorite list with SHA-256 checksums. "
       "You can roll back any platform to a backup at any time."},
      {4,
       review + " Demo mode applies your sync plan to the simulated libraries alone, with no safety backup "
                "first.",
       review + " Mervane creates an automatic safety backup right before applying your sync plan."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    EXPECT_EQ(page(demo).step(c.step).detail->text().toStdString(), c.demo);
    EXPECT_EQ(page(normal).step(c.step).detail->text().toStdString(), c.normal);
  }
}

// A Demo model on an empty Demo workspace: its start-up probes the simulated services, then seeds the
// library with an import.
TEST_F(SetupPageTest, DemoStepsTurnDoneAsTheBackupTheProbesAndTheSeedImportCome) {
  AppModel& model = makeModel(options(true));
  SetupView& setup = page(model);
  // What the page shows after each change of the connections and of the state has been drawn.
  std::vector<std::string> seen;
  const auto record = [&] {
    const std::string now = std::to_string(model.state().library->isEmpty() ? 0 : 1) + ":" + marks(setup);
    if (seen.empty() || seen.back() != now) seen.push_back(now);
  };
  QObject::connect(&model, &AppModel::connectionStatesChanged, &setup, record, Qt::QueuedConnection);
  QObject::connect(&model, &AppModel::stateChanged, &setup, record, Qt::QueuedConnection);
  model.bootstrap();
  ASSERT_TRUE(test::waitUntil([&] { return model.isIdle() && !model.state().library->isEmpty(); }));
  settle();
  // The Demo's backup and Master come with the workspace, its services with the probes.
  EXPECT_EQ(seen, (std::vector<std::string>{"0:0110", "0:1110", "1:1110"}));

  model.setMasterPlatform(std::nullopt);
  settle();
  EXPECT_EQ(marks(setup), "1010");
  model.setMasterPlatform(kSpotify);
  settle();
  EXPECT_EQ(marks(setup), "1110");
}

// The guide on the Demo window as a new user follows it: the first three steps done, the review opened
// from step 4, and the applied run completing it, also once its report is closed.
class SetupDemoTest : public test::DemoWindowTest {};

TEST_F(SetupDemoTest, ReviewSyncPlanFromTheGuideAndApplyCompletesStepFour) {
  activate(window());
  ui().navigate(Route::setup());
  settle();
  auto* setup = window().findChild<SetupView*>();
  ASSERT_NE(setup, nullptr);
  ASSERT_TRUE(setup->isVisible());
  EXPECT_EQ(marks(*setup), "1110");

  QTest::mouseClick(setup->reviewSyncButton(), Qt::LeftButton);
  auto* review = presented<SyncPreviewSheet>([this] { return model().isIdle() && model().syncPlan(); });
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(review->primaryButton().text().toStdString(), "Apply to Demo");
  QTest::mouseClick(&review->primaryButton(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(setup->reviewSyncButton()->isEnabled());
  EXPECT_FALSE(setup->createBackupButton()->isEnabled());

  auto* progress =
      presented<SyncProgressSheet>([this] { return !model().isSyncing() && model().lastSyncReport(); });
  ASSERT_NE(progress, nullptr);
  settle();
  EXPECT_EQ(marks(*setup), "1111");
  QTest::mouseClick(&progress->doneButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return presentations().current() == nullptr; }, kWaitBoundMs));
  settle();
  EXPECT_EQ(model().lastSyncReport(), std::nullopt);
  EXPECT_EQ(marks(*setup), "1111");
  EXPECT_TRUE(setup->reviewSyncButton()->isEnabled());
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
