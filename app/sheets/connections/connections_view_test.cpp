/*
 * Exercises the Connections page in three settings: in the Demo window, on a normal model with
 * scripted connectors, and with a Spotify connector that signs in against a local fake service. A
 * test works a widget as a user would, or sets the model directly, and then compares the widgets
 * with the model and often with the vault on disk. Changes made through a control show at once,
 * while changes made directly on the model need settle() before the page is read. On the normal
 * model, open() comes before page(), and connectors are scripted before open() when the start-up
 * probe has to see their answers.
 */
#include "app/sheets/connections/connections_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QScrollBar>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/navigation/navigator/navigator.h"
#include "app/sheets/sign_in/platform_auth_sheet.h"
#include "app/sheets/sync/sync_preview_sheet.h"
#include "app/shell/main_window.h"
#include "app/views/date_text.h"
#include "app/views/master_badge.h"
#include "app/views/named_colors.h"
#include "app/views/page_form.h"
#include "app/views/status_mark.h"
#include "core/connectors/http_client.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "core/connectors/tidal/tidal_connector.h"
#include "core/model/json.h"
#include "core/model/vault.h"
#include "tests/fakes/fake_browser.h"
#include "tests/fakes/fake_spotify_service.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/free_loopback_port.h"
#include "tests/support/shown_text.h"
#include "tests/support/sign_in_connectors.h"
#include "tests/support/status_log.h"
#include "tests/support/wheel_turns.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::AppModelTestPeer;
using test::shownText;
using ::testing::Contains;

constexpr MusicPlatform kApple = MusicPlatform::appleMusic;
constexpr MusicPlatform kSpotify = MusicPlatform::spotify;
constexpr MusicPlatform kYouTube = MusicPlatform::youtubeMusic;
constexpr MusicPlatform kTidal = MusicPlatform::tidal;
constexpr MusicPlatform kQobuz = MusicPlatform::qobuz;
constexpr MusicPlatform kDeezer = MusicPlatform::deezer;

// Runs the page's refresh queued by the model's signals.
void settle() {
  // A null receiver means all objects of this thread, and the event type limits the delivery to
  // queued calls. Timers and input are left alone, so a test that waits for real work needs
  // waitForIdle() or qWaitFor() first.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// The widget shows once its page does (rows are hidden by the page, not by the window being off screen).
bool shown(const QWidget* widget) {
  return widget->isVisibleTo(widget->window());
}

// Picks an option as the picker's list does when the user clicks it.
void choose(QComboBox* picker, const QString& text) {
  // findText() gives -1 for a text that isn't in the list. The ASSERT then leaves this helper but
  // not the calling test, which goes on with the picker unchanged.
  const int index = picker->findText(text);
  ASSERT_GE(index, 0) << text.toStdString();
  picker->setCurrentIndex(index);
  // The page listens to activated, which setCurrentIndex() doesn't emit, so it is emitted by hand
  // after the index has moved, in the order a real pick has.
  Q_EMIT picker->activated(index);
}

// Turns a toggle from the keyboard.
void flip(QCheckBox* toggle) {
  QTest::keyClick(toggle, Qt::Key_Space);
}

std::string statusOf(const ConnectionsView& page, MusicPlatform platform) {
  return page.section(platform).status->text().toStdString();
}

// The page's controls that stay enabled whatever the model does: everything but "Import Now", "Wipe
// Library…" and "Check Drift Now".
std::vector<QWidget*> alwaysEnabled(const ConnectionsView& page) {
  // Collects the controls that may be disabled first and then takes every other button and
  // drop-down. A control added to the page later is therefore covered without being listed here.
  std::set<QWidget*> ruled = {page.checkDriftButton()};
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    ruled.insert(page.section(platform).importNow);
    ruled.insert(page.section(platform).wipe);
  }
  std::vector<QWidget*> rest;
  // The search is recursive and includes hidden widgets, such as the account buttons in Demo,
  // whose enabled state can be read all the same.
  for (QWidget* control : page.findChildren<QWidget*>()) {
    const bool isControl =
        qobject_cast<QAbstractButton*>(control) != nullptr || qobject_cast<QComboBox*>(control) != nullptr;
    if (isControl && !ruled.contains(control)) rest.push_back(control);
  }
  return rest;
}

// ---------------------------------------------------------------------------------------------------------
// The page on the Demo window.

class ConnectionsDemoTest : public test::DemoWindowTest {
 protected:
  // Opens the page by its route, as the window does, and then looks it up by type. A failed lookup
  // throws because gtest's ASSERT macros can't be used in a function that returns a value; gtest
  // reports the exception as a failure of the test.
  ConnectionsView& page() {
    ui().navigate(Route::connections());
    settle();
    auto* found = window().findChild<ConnectionsView*>();
    if (found == nullptr || !found->isVisible())
      throw std::runtime_error("the Connections page is not shown");
    return *found;
  }
};

// Walks all services once and compares each section with its role. The Master shows the badge and
// the note, the others show the sync settings and Make Master, and none shows an account button.
TEST_F(ConnectionsDemoTest, EveryServiceIsSimulatedWithoutAccountButtonsAndTheMasterKeepsNoSyncSettings) {
  ConnectionsView& connections = page();
  ASSERT_EQ(model().state().masterPlatform, kApple);
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    SCOPED_TRACE(rawValue(platform));
    const ConnectionsView::Section& section = connections.section(platform);
    EXPECT_EQ(statusOf(connections, platform), "Simulated in Demo");
    EXPECT_EQ(section.status->color(), NamedColors::green());
    EXPECT_FALSE(shown(section.account));
    EXPECT_FALSE(shown(section.disconnect));
    const bool master = platform == kApple;
    EXPECT_EQ(shown(section.badge), master);
    EXPECT_EQ(shown(section.masterRow), master);
    EXPECT_EQ(shown(section.includeRow), !master);
    EXPECT_EQ(shown(section.modeRow), !master);
    EXPECT_EQ(shown(section.captionRow), !master);
    EXPECT_EQ(shown(section.makeMaster), !master);
    // The Demo's simulated accounts count as connected, its backup as verified.
    const auto state = model().connectionStates().find(platform);
    // The expectation is read from the model, so the loop holds whichever services the Demo
    // connects. A platform missing from the map counts as not connected, as it does on the page.
    const bool connected = state != model().connectionStates().end() && state->second.isConnected();
    EXPECT_EQ(section.importNow->isEnabled(), connected);
    EXPECT_EQ(section.wipe->isEnabled(), connected);
    EXPECT_EQ(shownText(section.wipe->text()), "Wipe Library…");
    // Nothing is backed up in Demo, and no service's footer speaks of a library it cannot read.
    const std::string footer = section.box->footerLabel()->text().toStdString();
    EXPECT_EQ(footer, "Simulated in Demo mode: changes reach only a simulated " +
                          std::string(displayName(platform)) +
                          " library, never a real account, so Demo mode takes no backups.");
  }
  // The loop above would also pass if no service were connected and all the buttons were disabled.
  // This pins one that must be enabled.
  EXPECT_TRUE(connections.section(kSpotify).importNow->isEnabled());
}

// Each case turns on one kind of work, checks which buttons it holds back, and turns it off again,
// so the next case starts from an idle model.
TEST_F(ConnectionsDemoTest, OnlyImportWipeAndCheckDriftAreEverDisabled) {
  ConnectionsView& connections = page();
  // Gathered once, before any case runs: the page updates its widgets in place, so the pointers
  // stay valid through the whole test.
  const std::vector<QWidget*> others = alwaysEnabled(connections);
  ASSERT_FALSE(others.empty());
  struct Case {
    const char* name;
    std::function<void(bool)> set;
  };
  const std::vector<Case> cases = {
      {"busy", [this](bool on) { AppModelTestPeer::setBusyDepth(model(), on ? 1 : 0); }},
      {"syncing", [this](bool on) { model().setIsSyncing(on); }},
      {"drift check running", [this](bool on) { model().setDriftCheckRunning(on); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(connections.checkDriftButton()->isEnabled());
    c.set(true);
    // The model was changed directly and not through a control, so the page follows only when its
    // queued refresh is delivered.
    settle();
    EXPECT_FALSE(connections.checkDriftButton()->isEnabled());
    for (QWidget* control : others)
      EXPECT_TRUE(control->isEnabled())
          << control->metaObject()->className() << " " << control->accessibleName().toStdString();
    // A drift check holds back the drift button only; busy and syncing hold back the service actions too.
    const bool actionsHeld = std::string(c.name) != "drift check running";
    EXPECT_EQ(connections.section(kSpotify).importNow->isEnabled(), !actionsHeld);
    EXPECT_EQ(connections.section(kSpotify).wipe->isEnabled(), !actionsHeld);
    c.set(false);
    settle();
    EXPECT_TRUE(connections.section(kSpotify).importNow->isEnabled());
  }
}

// Follows a wipe from the button to the review sheet. The click only has the model prepare a plan;
// the window presents the sheet once the plan exists.
TEST_F(ConnectionsDemoTest, WipeLibraryGoesStraightToTheReviewSheetWithTheWipePlan) {
  ConnectionsView& connections = page();
  QPushButton* wipe = connections.section(kYouTube).wipe;
  EXPECT_EQ(wipe->toolTip(),
            QStringLiteral(
                "Back up YouTube Music first, then clear all songs, favorites, and user playlists on it."));
  ASSERT_TRUE(wipe->isEnabled());
  QTest::mouseClick(wipe, Qt::LeftButton);
  // No dialog of the page's own asks first.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // Waits until the model has a plan and is idle, since the plan is prepared after the click has
  // returned.
  auto* sheet =
      presented<SyncPreviewSheet>([this] { return model().syncPlan().has_value() && model().isIdle(); });
  ASSERT_NE(sheet, nullptr);
  const SyncPlan& plan = *model().syncPlan();
  // One target, although the Demo has other services too: a wipe started from a section concerns
  // that section's service alone.
  ASSERT_EQ(plan.targetPlans.size(), 1u);
  EXPECT_EQ(plan.targetPlans[0].platform, kYouTube);
  EXPECT_TRUE(plan.targetPlans[0].wipeTracks);
  EXPECT_EQ(model().status(), "Review clean-slate wipe plan");
}

// Starts with no stored check, so the label must be hidden, and follows one check to its end.
TEST_F(ConnectionsDemoTest, CheckDriftNowShowsWhenTheLastCheckRan) {
  ConnectionsView& connections = page();
  ASSERT_FALSE(model().state().lastDriftCheck.has_value());
  EXPECT_FALSE(shown(connections.lastCheckedLabel()));
  QTest::mouseClick(connections.checkDriftButton(), Qt::LeftButton);
  // The check goes on after the click returns. Both conditions are awaited because the button at
  // the end is enabled again only when the model is idle.
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return model().state().lastDriftCheck.has_value() && model().isIdle(); }, kWaitBoundMs));
  // The model can be finished while the page's refresh is still queued, so it is delivered before
  // the label is read.
  settle();
  EXPECT_TRUE(shown(connections.lastCheckedLabel()));
  EXPECT_EQ(connections.lastCheckedLabel()->text(),
            QStringLiteral("Last checked ") + mediumDateShortTime(*model().state().lastDriftCheck));
  EXPECT_TRUE(connections.checkDriftButton()->isEnabled());
}

// A wheel turned over the page passes its drop-downs by: none without the focus changes its value or the
// model, and the page scrolls on under each; the one given the focus steps, and its change is stored.
TEST_F(ConnectionsDemoTest, AnUnfocusedPickerLetsTheWheelScrollThePageAndAFocusedOneSteps) {
  ConnectionsView& connections = page();
  // At the smallest window size the page is taller than its view. The assertion on the scroll bar
  // below makes sure of it, as the wheel would otherwise have nothing to scroll.
  window().resize(window().minimumSize());
  QCoreApplication::processEvents();
  activate(window());
  PageForm& form = connections.form();
  ASSERT_GT(form.verticalScrollBar()->maximum(), 0);
  // Loads the vault from disk again at each call, so comparing two results shows whether anything
  // was saved in between.
  const auto stored = [this] { return JSON::encode(Vault(model().rootURL()).load(), false); };
  const std::string inMemory = JSON::encode(model().state(), false);
  const std::string onDisk = stored();
  // Records the statuses the model reports from here on. An empty log later shows that the wheel
  // caused no model call that announced itself, not even one that left the state equal.
  const test::StatusLog statuses(model());

  std::vector<QComboBox*> pickers;
  for (QComboBox* picker : connections.findChildren<QComboBox*>()) {
    // The Master's Sync Mode exists but its row is hidden, so it is left out here.
    if (shown(picker)) pickers.push_back(picker);
  }
  // The Master, the conflict rule, the drift schedule, and the Sync Mode of each service but the Master.
  ASSERT_EQ(pickers.size(), 3 + kAllMusicPlatforms.size() - 1);
  for (QComboBox* picker : pickers) {
    SCOPED_TRACE(picker->accessibleName().toStdString());
    const test::PickerTurn turn = test::turnWheelOver(*picker, form);
    EXPECT_EQ(turn.indexAfter, turn.indexBefore);
    EXPECT_GT(turn.scrolled, 0);
    EXPECT_FALSE(picker->hasFocus());
  }
  settle();
  // Work started by a stray change would be finished by now, so the comparisons of memory and disk
  // can't come too early.
  ASSERT_TRUE(QTest::qWaitFor([this] { return model().isIdle(); }, kWaitBoundMs));
  EXPECT_EQ(JSON::encode(model().state(), false), inMemory);
  EXPECT_EQ(stored(), onDisk);
  EXPECT_THAT(statuses.texts, ::testing::IsEmpty());

  // Tab to Tidal's Sync Mode, and the wheel steps it to the next mode.
  QComboBox* mode = connections.section(kTidal).mode;
  mode->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(mode->hasFocus());
  const int was = mode->currentIndex();
  // There must be a further mode to step to, or a wheel turn couldn't change the index.
  ASSERT_LT(was + 1, mode->count());
  const int scrolledTo = form.verticalScrollBar()->value();
  test::turnWheel(*mode, -1);
  settle();
  EXPECT_EQ(mode->currentIndex(), was + 1);
  EXPECT_EQ(static_cast<int>(model().state().settings(kTidal).syncMode), mode->itemData(was + 1).toInt());
  // The focused picker takes the wheel for itself, so the page must stay where it was.
  EXPECT_EQ(form.verticalScrollBar()->value(), scrolledTo);
}

// ---------------------------------------------------------------------------------------------------------
// The page on a normal model whose services answer through scripted connectors.

class ConnectionsPageTest : public test::AppModelTest {
 protected:
  // Bounds every wait; reaching it means the awaited state never came.
  static constexpr int kWaitBoundMs = 120000;

  void TearDown() override {
    // The page holds a reference to its model and is connected to it, so it goes before the base
    // class takes down what the test set up.
    page_.reset();
    test::AppModelTest::TearDown();
  }

  // A model on a saved workspace holding `state`, its start-up probes ended.
  AppModel& open(const AppState& state = AppState{}) {
    // The state has to be on disk before bootstrap() runs, because the model loads its workspace
    // from there.
    Vault(root_).save(state);
    AppModel& model = makeModel();
    model.bootstrap();
    waitForIdle(model);
    // An EXPECT and not an ASSERT, since the function returns a reference. A workspace that failed
    // to load is reported with the model's error, and the test goes on.
    EXPECT_TRUE(model.workspaceLoaded()) << model.error().value_or("");
    return model;
  }

  ConnectionsView& page(AppModel& model, int width = 900) {
    // The new page is built first and then replaces the earlier one, which is destroyed.
    // References from an earlier call of page(), to the page or to its widgets, must not be used
    // afterwards.
    page_ = std::make_unique<ConnectionsView>(model, ui_);
    page_->resize(width, 760);
    page_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
    return *page_;
  }

  // Probes every service again with what the connectors are scripted to answer.
  void probe(AppModel& model) {
    // The order matters: the probes must have ended before the queued refresh is delivered, or the
    // page would show the states from before.
    model.refreshConnectionStates();
    waitForIdle(model);
    settle();
  }

  // Declared before page_, so it is destroyed after the page that refers to it. No window belongs
  // to this navigator here, so a requested sheet is recorded but not shown.
  Navigator ui_;
  std::unique_ptr<ConnectionsView> page_;
};

// Goes through the pickers, a toggle and Make Master twice: first with an idle model that accepts
// each change, then with a busy one that refuses them.
TEST_F(ConnectionsPageTest, MasterRuleScopeAndScheduleGoThroughTheModelAndSpringBackWhenRefused) {
  AppModel& model = open();
  ConnectionsView& connections = page(model);
  // Set to overwrite first so that the next step can be seen to change it: becoming the Master
  // puts Spotify's mode back to merge.
  model.setSyncMode(PlatformSyncMode::overwrite, kSpotify);
  settle();
  const test::StatusLog statuses(model);

  choose(connections.masterPicker(), QStringLiteral("Spotify"));
  EXPECT_EQ(model.state().masterPlatform, kSpotify);
  EXPECT_EQ(saved(kSpotify).syncMode, PlatformSyncMode::merge);
  EXPECT_EQ(model.status(), "Spotify set as Master library");
  EXPECT_TRUE(shown(connections.section(kSpotify).badge));
  EXPECT_TRUE(shown(connections.section(kSpotify).masterRow));
  EXPECT_FALSE(shown(connections.section(kSpotify).includeRow));
  EXPECT_FALSE(shown(connections.section(kSpotify).makeMaster));

  choose(connections.masterPicker(), QStringLiteral("None (Manual Conflicts)"));
  EXPECT_EQ(model.state().masterPlatform, std::nullopt);
  EXPECT_EQ(model.status(), "Master library cleared (manual conflict mode)");
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    SCOPED_TRACE(rawValue(platform));
    EXPECT_FALSE(shown(connections.section(platform).badge));
    EXPECT_FALSE(shown(connections.section(platform).masterRow));
    EXPECT_TRUE(shown(connections.section(platform).makeMaster));
    EXPECT_TRUE(shown(connections.section(platform).modeRow));
  }

  // "Make Master" on a section does what the picker does.
  QTest::mouseClick(connections.section(kDeezer).makeMaster, Qt::LeftButton);
  EXPECT_EQ(model.state().masterPlatform, kDeezer);
  EXPECT_EQ(connections.masterPicker()->currentText(), QStringLiteral("Deezer"));
  EXPECT_EQ(statuses.texts.back(), "Deezer set as Master library");

  // While busy the model refuses; every control shows the stored value again and nothing is saved.
  const AppState before = Vault(root_).load();
  // Reads the disk anew and compares the fields that the refused controls could have written. The
  // drift schedule is left out, as the model accepts a change to it while busy.
  const auto unchanged = [&] {
    const AppState now = Vault(root_).load();
    return now.masterPlatform == before.masterPlatform && now.conflictPolicy == before.conflictPolicy &&
           now.syncScope == before.syncScope && now.platformSettings == before.platformSettings;
  };
  AppModelTestPeer::setBusyDepth(model, 1);
  settle();
  choose(connections.masterPicker(), QStringLiteral("Tidal"));
  choose(connections.conflictPicker(), QStringLiteral("Ask Each Time"));
  flip(connections.scopeToggle(1));
  QTest::mouseClick(connections.section(kQobuz).makeMaster, Qt::LeftButton);
  // There is no settle() between the refused changes and these checks: change() refreshes before
  // it returns, so the controls must already show the stored values.
  EXPECT_EQ(connections.masterPicker()->currentText(), QStringLiteral("Deezer"));
  EXPECT_EQ(connections.conflictPicker()->currentText(), QStringLiteral("Master Platform Wins"));
  EXPECT_TRUE(connections.scopeToggle(1)->isChecked());
  EXPECT_TRUE(unchanged());
  // The schedule is not held back.
  choose(connections.driftPicker(), QStringLiteral("Every 6 Hours"));
  EXPECT_EQ(model.status(), "Sync drift checks set to every 6 hours");
  EXPECT_EQ(Vault(root_).load().driftSchedule, SyncDriftSchedule::every6Hours);
  AppModelTestPeer::setBusyDepth(model, 0);
  settle();

  choose(connections.conflictPicker(), QStringLiteral("Prefer Mervane Library"));
  // What is on disk for Spotify must match what the model holds, so the accepted change was saved
  // and not merely shown.
  EXPECT_EQ(saved(kSpotify), model.state().settings(kSpotify));
  EXPECT_EQ(Vault(root_).load().conflictPolicy, ConflictPolicy::preferLocal);
}

// Turns the toggles one after another and checks the model, the disk and all three boxes after
// each turn, so a toggle wired to the wrong flag or reset by a neighbour is noticed.
TEST_F(ConnectionsPageTest, EachScopeToggleChangesOnlyItsFlagAndAllThreeMayBeOff) {
  AppModel& model = open();
  ConnectionsView& connections = page(model);
  const SyncScope all{.libraryTracks = true, .playlists = true, .favorites = true};
  ASSERT_EQ(model.state().syncScope, all);
  struct Case {
    int toggle;
    SyncScope after;
  };
  // The cases build on each other, starting from all three on: playlists off, library off,
  // favorites off, then playlists on again. The third leaves all of them off, which the model has
  // to accept. Changing their order changes the expected scopes.
  const std::vector<Case> cases = {
      {1, {.libraryTracks = true, .playlists = false, .favorites = true}},
      {0, {.libraryTracks = false, .playlists = false, .favorites = true}},
      {2, {.libraryTracks = false, .playlists = false, .favorites = false}},
      {1, {.libraryTracks = false, .playlists = true, .favorites = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toggle);
    flip(connections.scopeToggle(c.toggle));
    EXPECT_EQ(model.state().syncScope, c.after);
    EXPECT_EQ(Vault(root_).load().syncScope, c.after);
    settle();
    EXPECT_EQ(connections.scopeToggle(0)->isChecked(), c.after.libraryTracks);
    EXPECT_EQ(connections.scopeToggle(1)->isChecked(), c.after.playlists);
    EXPECT_EQ(connections.scopeToggle(2)->isChecked(), c.after.favorites);
  }
}

// The button is enabled from the start although no service is connected and the schedule is off,
// so neither of these holds it back. Pressing it then leads to a message and not to a check.
TEST_F(ConnectionsPageTest, CheckDriftNowIsHeldBackOnlyByWorkAndNeedsADestination) {
  AppModel& model = open();
  ConnectionsView& connections = page(model);
  ASSERT_EQ(model.state().driftSchedule, SyncDriftSchedule::off);
  EXPECT_EQ(shownText(connections.checkDriftButton()->text()), "Check Drift Now");
  EXPECT_TRUE(connections.checkDriftButton()->isEnabled());
  // These are the three values that refresh() reads for this button. Each is turned on by itself,
  // which shows that any one of them is enough to disable it.
  const std::vector<std::pair<const char*, std::function<void(bool)>>> holds = {
      {"busy", [&](bool on) { AppModelTestPeer::setBusyDepth(model, on ? 1 : 0); }},
      {"syncing", [&](bool on) { model.setIsSyncing(on); }},
      {"drift check running", [&](bool on) { model.setDriftCheckRunning(on); }},
  };
  for (const auto& [name, set] : holds) {
    SCOPED_TRACE(name);
    set(true);
    settle();
    EXPECT_FALSE(connections.checkDriftButton()->isEnabled());
    set(false);
    settle();
    EXPECT_TRUE(connections.checkDriftButton()->isEnabled());
  }

  // No service is connected: nothing to compare against.
  QTest::mouseClick(connections.checkDriftButton(), Qt::LeftButton);
  waitForIdle(model);
  settle();
  // The refusal is told by the status alone: no time of a check is stored, so the "Last checked"
  // label stays hidden.
  EXPECT_EQ(model.status(), "Connect and import libraries before checking drift");
  EXPECT_EQ(model.state().lastDriftCheck, std::nullopt);
  EXPECT_FALSE(shown(connections.lastCheckedLabel()));
}

TEST_F(ConnectionsPageTest, TheColumnIsAtMost680WideCentredAndNeverCloserThan20ToAnEdge) {
  // The margin is half of what the 680 wide column leaves free, but at least 20: (720 - 680) / 2 =
  // 20 and (1000 - 680) / 2 = 160. A width of 600 leaves nothing free and still gets 20.
  EXPECT_EQ(PageForm::sideMargin(720), 20);
  EXPECT_EQ(PageForm::sideMargin(1000), 160);
  AppModel& model = open();
  ConnectionsView& connections = page(model, 720);
  // The same page is resized through the widths, growing and shrinking, so the margins have to
  // follow a live resize and not just the first layout.
  for (const int width : {720, 1000, 600, 1600}) {
    SCOPED_TRACE(width);
    connections.resize(width, 760);
    const int margin = PageForm::sideMargin(width);
    const QWidget* first = connections.section(kApple).box;
    // The layout is redone by events after resize(), so the left edge is awaited before the other
    // edges are read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->geometry().left() == margin; }, kWaitBoundMs))
        << first->geometry().left();
    // The vertical scroll bar takes its width off the right margin's side only.
    const QWidget& viewport = *connections.form().viewport();
    EXPECT_LE(first->width(), PageForm::kColumnWidth);
    // QRect::right() is left + width - 1, hence the 1. Without a scroll bar a width of 1000 gives
    // 1000 - 160 - 1 = 839, and 160 to 839 is 680 wide.
    EXPECT_EQ(first->geometry().right(), viewport.width() - margin - 1);
    for (const MusicPlatform platform : kAllMusicPlatforms)
      EXPECT_EQ(connections.section(platform).box->geometry().left(), margin);
  }
}

// Covers each kind of connection state with its text, colour and buttons, first from the start-up
// probes, then after a second probe, and at last with no states at all.
TEST_F(ConnectionsPageTest, SectionsShowTheProbedConnectionWithItsColourAndAccountButton) {
  // Scripted before open(), whose bootstrap runs the first probes; the page then finds these
  // states when it is built.
  scripted(kApple).scriptProbe(
      PlatformConnectionState::needsSetup("Allow Mervane to read the Music library."));
  scripted(kSpotify).scriptProbe(PlatformConnectionState::connected(""));
  scripted(kYouTube).scriptProbe(PlatformConnectionState::connected("Ann's Channel"));
  scripted(kTidal).scriptProbe(PlatformConnectionState::error("Tidal answered 503 Service Unavailable."));
  scripted(kQobuz).scriptProbe(PlatformConnectionState::disconnected());
  scripted(kDeezer).scriptProbe(PlatformConnectionState::connected("Dee"));
  AppModel& model = open();
  ConnectionsView& connections = page(model);
  const QColor secondary = connections.palette().color(QPalette::PlaceholderText);
  struct Case {
    MusicPlatform platform;
    std::string status;
    QColor color;
    std::string account;
    bool disconnect;
  };
  // Used after each round of probes on the same page. An account button must be visible in all
  // cases, and Disconnect only where the case says so.
  const auto check = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(rawValue(c.platform));
      const ConnectionsView::Section& section = connections.section(c.platform);
      EXPECT_EQ(statusOf(connections, c.platform), c.status);
      EXPECT_EQ(section.status->color(), c.color);
      EXPECT_TRUE(shown(section.account));
      EXPECT_EQ(shownText(section.account->text()), c.account);
      EXPECT_EQ(shown(section.disconnect), c.disconnect);
    }
  };
  // Tidal's error and Apple Music's missing permission show the connector's own text. Tidal still
  // reads "Sign In…", because an error doesn't count as connected.
  check({{kApple, "Allow Mervane to read the Music library.", NamedColors::orange(), "Cloud API Settings…",
          false},
         {kSpotify, "Connected", NamedColors::green(), "Account Settings…", true},
         {kYouTube, "Ann's Channel", NamedColors::green(), "Connection Settings…", true},
         {kTidal, "Tidal answered 503 Service Unavailable.", NamedColors::red(), "Sign In…", false},
         {kQobuz, "Not connected", secondary, "Connect…", false},
         {kDeezer, "Dee", NamedColors::green(), "Token Settings…", true}});

  // The next probe changes the same widgets in place.
  const QPushButton* spotifyAccount = connections.section(kSpotify).account;
  scripted(kApple).scriptProbe(PlatformConnectionState::connected("Music app"));
  scripted(kSpotify).scriptProbe(PlatformConnectionState::disconnected());
  scripted(kTidal).scriptProbe(PlatformConnectionState::connected("T"));
  scripted(kQobuz).scriptProbe(PlatformConnectionState::connected(""));
  probe(model);
  EXPECT_EQ(connections.section(kSpotify).account, spotifyAccount);
  check({{kApple, "Music app", NamedColors::green(), "Cloud API Settings…", false},
         {kSpotify, "Not connected", secondary, "Sign In…", false},
         {kTidal, "T", NamedColors::green(), "Account Settings…", true},
         {kQobuz, "Connected", NamedColors::green(), "Credentials…", true}});

  // A service with no probed state at all reads as not connected.
  model.setConnectionStates({});
  settle();
  check({{kDeezer, "Not connected", secondary, "Connect…", false},
         {kApple, "Not connected", secondary, "Cloud API Settings…", false}});
}

// Puts a snapshot on one service and a sync time on another, so each row is seen to depend on its
// own value and not on the other's.
TEST_F(ConnectionsPageTest, SnapshotAndLastSyncedRowsShowOnlyWhatIsStored) {
  AppModel& model = open();
  ConnectionsView& connections = page(model);
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    EXPECT_FALSE(shown(connections.section(platform).snapshotRow));
    EXPECT_FALSE(shown(connections.section(platform).syncedRow));
  }
  AppState state = model.state();
  PlatformSnapshot snapshot;
  snapshot.platform = kTidal;
  // 1234 library songs are enough to need a thousands separator, and the first 56 of them are
  // favorites. With the one added below, the favorites come to 57 while the songs stay at 1,234.
  for (int i = 0; i < 1234; ++i) {
    PlatformTrackSnapshot track;
    track.nativeID = "td-" + std::to_string(i);
    track.inLibrary = true;
    track.isFavorite = i < 56;
    snapshot.tracks.push_back(std::move(track));
  }
  // A favourite that is not in the library counts as a favourite, not as a library song.
  PlatformTrackSnapshot favouriteOnly;
  favouriteOnly.nativeID = "td-fav";
  favouriteOnly.isFavorite = true;
  snapshot.tracks.push_back(favouriteOnly);
  // The playlists are left empty, since just their number is shown. 1500 appears without a
  // separator, unlike the song count.
  snapshot.playlists.resize(1500);
  state.lastSnapshots.insert_or_assign(kTidal, SharedSnapshot(snapshot));
  PlatformSettings deezer = state.settings(kDeezer);
  // Taken from the test's clock, so the stored time is in the past for the model as well.
  deezer.lastSyncedAt = clock_.now() - std::chrono::hours(26);
  state.platformSettings[kDeezer] = deezer;
  model.setState(std::move(state));
  settle();

  EXPECT_TRUE(shown(connections.section(kTidal).snapshotRow));
  EXPECT_EQ(connections.section(kTidal).snapshot->text().toStdString(),
            "1,234 songs · " + std::to_string(snapshot.favoriteCount()) + " favorites · 1500 playlists");
  EXPECT_EQ(snapshot.favoriteCount(), 57);
  EXPECT_FALSE(shown(connections.section(kTidal).syncedRow));
  EXPECT_TRUE(shown(connections.section(kDeezer).syncedRow));
  EXPECT_EQ(connections.section(kDeezer).synced->text(), mediumDateShortTime(*deezer.lastSyncedAt));
  EXPECT_FALSE(shown(connections.section(kDeezer).snapshotRow));
}

// Runs 0, 1 and 2 through the same section. Zero takes the plural form, and one takes the singular
// in all three parts.
TEST_F(ConnectionsPageTest, SnapshotCountsAreSingularForOneAndPluralOtherwise) {
  AppModel& model = open();
  ConnectionsView& connections = page(model);
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "0 songs · 0 favorites · 0 playlists"},
      {1, "1 song · 1 favorite · 1 playlist"},
      {2, "2 songs · 2 favorites · 2 playlists"},
  };
  for (const auto& [count, text] : cases) {
    PlatformSnapshot snapshot;
    snapshot.platform = kTidal;
    for (int i = 0; i < count; ++i) {
      PlatformTrackSnapshot track;
      track.nativeID = "td-" + std::to_string(i);
      track.inLibrary = true;
      track.isFavorite = true;
      snapshot.tracks.push_back(std::move(track));
    }
    snapshot.playlists.resize(static_cast<std::size_t>(count));
    AppState state = model.state();
    // Each round stores a new shared snapshot. The page rewrites its line only for a different
    // read, so the text wouldn't follow if one object were changed in place.
    state.lastSnapshots.insert_or_assign(kTidal, SharedSnapshot(snapshot));
    model.setState(std::move(state));
    settle();
    EXPECT_EQ(connections.section(kTidal).snapshot->text().toStdString(), text) << count;
  }
}

// Starts from a state in which Spotify can be imported and wiped, then breaks one condition at a
// time and puts it back.
TEST_F(ConnectionsPageTest, ImportAndWipeNeedAnIdleModelAConnectionAndAVerifiedBackup) {
  scripted(kSpotify).scriptProbe(PlatformConnectionState::connected("Ann"));
  scripted(kApple).scriptProbe(PlatformConnectionState::connected(""));
  AppModel& model = open();
  // Set directly, so the test needs no real backup. The assertion on canSync() below confirms that
  // this is enough.
  model.setBackupState(BackupState::verified);
  ConnectionsView& connections = page(model);
  settle();
  ASSERT_TRUE(model.canSync());
  // Apple Music never offers "Disconnect", connected or not.
  EXPECT_FALSE(shown(connections.section(kApple).disconnect));
  EXPECT_EQ(shownText(connections.section(kApple).account->text()), "Cloud API Settings…");

  struct Case {
    const char* name;
    MusicPlatform platform;
    std::function<void(bool)> set;
  };
  // The first case changes nothing and is the one with enabled buttons. The last changes nothing
  // either: Tidal isn't connected, which alone must disable them, and without the backup hint in
  // the tooltip.
  const std::vector<Case> cases = {
      {"idle", kSpotify, [](bool) {}},
      {"busy", kSpotify, [&](bool on) { AppModelTestPeer::setBusyDepth(model, on ? 1 : 0); }},
      {"syncing", kSpotify, [&](bool on) { model.setIsSyncing(on); }},
      {"no verified backup", kSpotify,
       [&](bool on) { model.setBackupState(on ? BackupState::missing : BackupState::verified); }},
      {"not connected", kTidal, [](bool) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(true);
    settle();
    const bool free = std::string(c.name) == "idle";
    EXPECT_EQ(connections.section(c.platform).importNow->isEnabled(), free);
    EXPECT_EQ(connections.section(c.platform).wipe->isEnabled(), free);
    // Held back for want of the backup, the import says so.
    EXPECT_EQ(connections.section(c.platform).importNow->toolTip().toStdString(),
              std::string(c.name) == "no verified backup" ? "Create a verified backup first." : "");
    // "Make Master", the account button and "Disconnect" are never held back.
    EXPECT_TRUE(connections.section(kSpotify).makeMaster->isEnabled());
    // Checked on Spotify in all cases, also in the one about Tidal, because these buttons must not
    // react to work or to the backup.
    EXPECT_TRUE(connections.section(kSpotify).account->isEnabled());
    EXPECT_TRUE(connections.section(kSpotify).disconnect->isEnabled());
    c.set(false);
    settle();
  }

  // "Import Now" reads its own service only.
  const int appleReads = scripted(kApple).fetchCalls();
  PlatformSnapshot read;
  read.platform = kSpotify;
  // An empty but successful read is enough, as the test looks at who was asked and not at what
  // came back.
  scripted(kSpotify).scriptFetch({.value = read, .failure = nullptr, .gate = nullptr, .ignoresStop = false});
  QTest::mouseClick(connections.section(kSpotify).importNow, Qt::LeftButton);
  waitForIdle(model);
  EXPECT_EQ(scripted(kSpotify).fetchCalls(), 1);
  EXPECT_EQ(scripted(kApple).fetchCalls(), appleReads);
}

// Changes one service's mode and inclusion, first with an idle model and then with a raised busy
// depth, which stands for the running import.
TEST_F(ConnectionsPageTest, SyncModeSetsItsCaptionAndIncludeAndModeSpringBackWhileAnImportRuns) {
  AppModel& model = open();
  ConnectionsView& connections = page(model);
  const ConnectionsView::Section& tidal = connections.section(kTidal);
  EXPECT_EQ(tidal.caption->text(),
            QStringLiteral(
                "Adds missing songs, playlists, and favorites without wiping existing destination items."));
  // The caption must change along with the mode, without a settle(), because the page refreshes
  // inside the same call.
  choose(tidal.mode, QStringLiteral("Wipe & Overwrite"));
  EXPECT_EQ(model.status(), "Tidal set to Wipe & Overwrite");
  EXPECT_EQ(saved(kTidal).syncMode, PlatformSyncMode::overwrite);
  EXPECT_EQ(tidal.caption->text(), QStringLiteral("Clears existing destination items in the selected sync "
                                                  "scope first, then populates a clean copy."));
  // Turned off and on again, so both directions are saved and the box ends as it began.
  flip(tidal.include);
  EXPECT_EQ(saved(kTidal).enabled, false);
  flip(tidal.include);
  EXPECT_EQ(saved(kTidal).enabled, true);

  const PlatformSettings before = saved(kTidal);
  AppModelTestPeer::setBusyDepth(model, 1);
  settle();
  // The model refuses both changes. The box, the mode and the caption must all return to the
  // stored values, and the settings on disk must be the same as before.
  flip(tidal.include);
  choose(tidal.mode, QStringLiteral("Merge & Update"));
  EXPECT_TRUE(tidal.include->isChecked());
  EXPECT_EQ(tidal.mode->currentText(), QStringLiteral("Wipe & Overwrite"));
  // The first six characters tell the two captions apart: the overwrite one starts with "Clears",
  // the merge one with "Adds".
  EXPECT_EQ(tidal.caption->text().left(6), QStringLiteral("Clears"));
  EXPECT_EQ(saved(kTidal), before);
  AppModelTestPeer::setBusyDepth(model, 0);
}

// Turning a toggle refreshes the page from inside its own handler. This checks that the refresh
// leaves the focus where it was, so a keyboard user can press the key again.
TEST_F(ConnectionsPageTest, ATurnedToggleKeepsTheKeyboardFocus) {
  AppModel& model = open();
  ConnectionsView& connections = page(model);
  // A widget gets the keyboard focus only in an active window, so the activation is awaited first.
  connections.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&connections));
  struct Case {
    const char* name;
    QCheckBox* toggle;
    std::function<bool()> stored;
  };
  const std::vector<Case> cases = {
      {"Sync Playlists", connections.scopeToggle(1), [&] { return model.state().syncScope.playlists; }},
      {"Include in Sync", connections.section(kQobuz).include,
       [&] { return model.state().settings(kQobuz).enabled; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool was = c.stored();
    c.toggle->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.toggle->hasFocus(); }, kWaitBoundMs));
    // The key goes to whatever has the focus and not to the toggle by name, so a focus that has
    // wandered off would show as an unchanged value.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settle();
    EXPECT_EQ(c.stored(), !was);
    EXPECT_EQ(c.toggle->isChecked(), !was);
    EXPECT_TRUE(c.toggle->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), c.toggle);
  }
}

// Compares the fixed texts with the connectors' own redirect constants, and then the built
// sections with the static footer().
TEST_F(ConnectionsPageTest, TheFootersAndThePrivacyRowsNameTheKeyringAndTheRedirects) {
  AppModel& model = open();
  ConnectionsView& connections = page(model);
  EXPECT_EQ(
      ConnectionsView::footer(kSpotify).toStdString(),
      "Uses OAuth 2.0 PKCE via loopback " + std::string(SpotifyConnector::kRedirectURI) +
          ". Tokens stay in the system keyring. Wipe & Overwrite backs up all Spotify tracks and playlists "
          "before clearing.");
  EXPECT_EQ(ConnectionsView::footer(kTidal).toStdString(),
            "Uses Tidal OAuth 2.0 PKCE via loopback " + std::string(TidalConnector::kRedirectURI) +
                " or a personal OpenAPI token stored in the system keyring.");
  EXPECT_THAT(ConnectionsView::footer(kQobuz).toStdString(),
              ::testing::HasSubstr("stored securely in your system keyring"));
  EXPECT_THAT(ConnectionsView::footer(kDeezer).toStdString(),
              ::testing::HasSubstr("stored securely in your system keyring"));
  // footer() is called with its defaults, a Music app and no Demo. The comparison for Apple Music
  // therefore also requires the model to report the Music app as available.
  for (const MusicPlatform platform : kAllMusicPlatforms)
    EXPECT_EQ(connections.section(platform).box->footerLabel()->text(), ConnectionsView::footer(platform));
  std::vector<std::string> texts;
  for (const QLabel* label : connections.findChildren<QLabel*>())
    texts.push_back(label->text().toStdString());
  EXPECT_THAT(texts, Contains("Stored in the system keyring"));
  EXPECT_EQ(shownText(connections.showInFilesButton()->text()), "Show in Files");
  QTest::mouseClick(connections.showInFilesButton(), Qt::LeftButton);
  EXPECT_FALSE(desktop_->revealedItems.empty());
}

// What Safety & Privacy promises is what the mode does: a normal workspace backs up before every sync or
// wipe, Demo never does.
TEST_F(ConnectionsPageTest, TheSafetyTextSaysWhatTheModeBacksUp) {
  const std::string normalText =
      "Mervane creates a SHA-256 verified backup of connected libraries before every sync or wipe so you can "
      "roll back any platform from Backups & History.";
  const std::string demoText =
      "Demo mode takes no backup before a sync or wipe: its syncs and wipes reach only simulated libraries, "
      "never a real account.";
  AppModel& normal = open();
  AppModelOptions demoOptions = options(true);
  // A folder of its own, because the normal model is alive at the same time and the two must not
  // share a workspace.
  demoOptions.root = temporary_.path() / "Demo";
  AppModel& demo = makeModel(std::move(demoOptions));
  demo.bootstrap();
  waitForIdle(demo);
  const struct {
    const char* label;
    AppModel& model;
    std::string shown;
    std::string notShown;
  } cases[] = {{"normal", normal, normalText, demoText}, {"Demo", demo, demoText, normalText}};
  // Each model must show its own text and must not show the other's, so a page that carried both
  // promises would fail. page() replaces the page of the previous round.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ConnectionsView& connections = page(c.model);
    std::vector<std::string> footers;
    for (const FormSection* section : connections.findChildren<FormSection*>())
      footers.push_back(section->footerLabel()->text().toStdString());
    EXPECT_THAT(footers, Contains(c.shown));
    EXPECT_THAT(footers, ::testing::Not(Contains(c.notShown)));
  }
}

// ---------------------------------------------------------------------------------------------------------
// Spotify signed in through the account button's sheet, against a stand-in service.

class ConnectionsSpotifySignIn : public ConnectionsPageTest {
 protected:
  // Does what open() does, but with a connector factory of its own: Spotify gets a connector that
  // talks to the local fake service, and the other platforms keep the fixture's scripted ones.
  AppModel& openWithSpotify() {
    Vault(root_).save(AppState{});
    AppModelOptions withSpotify = options();
    withSpotify.connectorFactory = [this](const KeychainStore& keychain) {
      StoredConnectors stored;
      stored.emplace(kSpotify, test::spotifySigningInAt(keychain, spotify_.baseURL(), port_));
      for (const MusicPlatform platform : kAllMusicPlatforms)
        if (platform != kSpotify) stored.emplace(platform, connectors_.at(platform));
      return stored;
    };
    AppModel& model = makeModel(std::move(withSpotify));
    model.bootstrap();
    waitForIdle(model);
    return model;
  }

  // Declared before spotify_, whose initialiser uses it; members are initialised in the order of
  // declaration. The connector is given the same port, so the sign-in's redirect and the service
  // agree on it.
  const std::uint16_t port_ = test::freeLoopbackPort();
  FakeSpotifyService spotify_{"spotify-client", &now, port_};
};

// Follows one account through the page: not set up, signed in by way of the sheet, and
// disconnected again, with the status, its colour and the buttons checked along the way.
TEST_F(ConnectionsSpotifySignIn, SignedInThroughTheAccountSheetThenDisconnected) {
  AppModel& model = openWithSpotify();
  FakeBrowser browser;
  // Installed before the sheet's button is pressed, so that the sign-in page is opened in the fake
  // browser.
  desktop_->browser = browser.opener();
  ConnectionsView& connections = page(model);
  const ConnectionsView::Section& section = connections.section(kSpotify);
  // No client id is stored yet.
  ASSERT_EQ(statusOf(connections, kSpotify), "Add Spotify Client ID & Sign In");
  EXPECT_EQ(section.status->color(), NamedColors::orange());
  EXPECT_FALSE(shown(section.disconnect));
  ASSERT_EQ(shownText(section.account->text()), "Sign In…");

  QTest::mouseClick(section.account, Qt::LeftButton);
  // The account button only leaves a request with the navigator. No window acts on it here, so the
  // test builds the sheet itself below.
  ASSERT_TRUE(ui_.authSheetRequest().has_value());
  EXPECT_EQ(ui_.authSheetRequest()->platform, kSpotify);

  const test::StatusLog statuses(model);
  {
    // The braces end the sheet's life before the page is checked, so what the page then shows
    // comes from the model alone.
    PlatformAuthSheet sheet(kSpotify, model);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::keyClicks(sheet.spotifyClientID(), QStringLiteral("spotify-client"));
    ASSERT_TRUE(sheet.primaryButton()->isEnabled());
    QTest::mouseClick(sheet.primaryButton(), Qt::LeftButton);
    // Waits for the status, the sheet and the model together, because the sheet is destroyed right
    // afterwards and should have no work left by then.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return model.status() == "Connected Spotify (Test User)" && !sheet.working() && model.isIdle();
        },
        kWaitBoundMs))
        << model.status();
  }
  EXPECT_TRUE(browser.problems().empty()) << testing::PrintToString(browser.problems());
  settle();
  EXPECT_EQ(statusOf(connections, kSpotify), "Test User");
  EXPECT_EQ(section.status->color(), NamedColors::green());
  EXPECT_EQ(shownText(section.account->text()), "Account Settings…");
  EXPECT_TRUE(shown(section.disconnect));

  QTest::mouseClick(section.disconnect, Qt::LeftButton);
  // The status is there as soon as the click returns; the connection state is checked further
  // down, after the remaining work has ended.
  EXPECT_EQ(statuses.texts.back(), "Disconnected Spotify");
  waitForIdle(model);
  settle();
  EXPECT_EQ(statusOf(connections, kSpotify), "Not connected");
  EXPECT_EQ(shownText(section.account->text()), "Sign In…");
  EXPECT_FALSE(shown(section.disconnect));
  // at() throws for a missing entry, so Spotify must still be listed, as a service that isn't
  // connected, and not just be gone from the map.
  EXPECT_FALSE(model.connectionStates().at(kSpotify).isConnected());
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
