/*
 * Tests the settings form in two settings: as the window of a running Demo application, and as a
 * bare view on a model over a temporary workspace. Synthetic clicks, keys and wheel turns drive
 * the controls, and the outcome is read from the controls, the model, the files on disk and the
 * logged signals or status texts. A change made at a control shows at once, while one made
 * directly in the model shows only after its queued refresh is delivered, which is what settle()
 * is for. The window tests share one stored theme, so it is removed before and after each.
 */
#include "app/sheets/settings/settings_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/views/app_brand.h"
#include "app/views/page_form.h"
#include "core/model/json.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/sample_records.h"
#include "tests/support/shown_text.h"
#include "tests/support/status_log.h"
#include "tests/support/wheel_turns.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::AppModelTestPeer;
using test::shownText;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr MusicPlatform kSpotify = MusicPlatform::spotify;

// Runs the view's refresh queued by the model's signals.
void settle() {
  // Delivers the queued calls waiting for any object and leaves other kinds of posted events where
  // they are, so a test moves on by just the refresh.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// Picks an option as the picker's list does when the user clicks it.
void choose(QComboBox* picker, const QString& text) {
  const int index = picker->findText(text);
  // A failed assertion leaves only this helper; the calling test carries on with the picker
  // unchanged.
  ASSERT_GE(index, 0) << text.toStdString();
  // Setting the index from code does not send activated, which stands for a pick by the user, so
  // that signal is sent by hand.
  picker->setCurrentIndex(index);
  Q_EMIT picker->activated(index);
}

// Turns a toggle from the keyboard.
void flip(QCheckBox* toggle) {
  // The key goes straight to the toggle, so it need not hold the focus. The toggled signal and the
  // view's answer to it have run when this returns.
  QTest::keyClick(toggle, Qt::Key_Space);
}

// Each click is delivered before the next, so every press starts from the value the previous one
// left. A disabled button would ignore them.
void press(QAbstractButton* button, int times = 1) {
  for (int i = 0; i < times; ++i)
    QTest::mouseClick(button, Qt::LeftButton);
}

// Keeps the order of the list, so a comparison with ElementsAre checks the order of the options as
// well as their words.
std::vector<std::string> optionsOf(const QComboBox* picker) {
  std::vector<std::string> options;
  for (int i = 0; i < picker->count(); ++i)
    options.push_back(picker->itemText(i).toStdString());
  return options;
}

// Every text the view shows in a label, buttons and pickers aside; a row's label names its control, so its
// "&&" shows as "&".
std::vector<std::string> labelTexts(const SettingsView& view) {
  std::vector<std::string> texts;
  // The search goes through all levels of the view. isVisibleTo() drops labels hidden on purpose,
  // such as the footer of a section without one, even if the view itself is not on screen.
  for (const QLabel* label : view.findChildren<QLabel*>())
    if (label->isVisibleTo(&view))
      texts.push_back(label->buddy() != nullptr ? shownText(label->text()) : label->text().toStdString());
  return texts;
}

// The section's header: its one label beside the footer.
const QLabel* headerOf(const FormSection& section) {
  // Only direct children count, so a label deeper in a row, such as the tolerance text inside its
  // stepper, is not taken for the header.
  for (const QLabel* label : section.findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    if (label != section.footerLabel()) return label;
  return nullptr;
}

// Every control that can be pressed, picked or turned, "Check Drift Now" aside.
std::vector<QWidget*> otherControls(const SettingsView& view) {
  std::vector<QWidget*> controls;
  for (QWidget* control : view.findChildren<QWidget*>()) {
    // Check boxes, theme segments, arrows and push buttons are all QAbstractButtons, so two casts
    // cover every kind of control the form uses.
    const bool isControl =
        qobject_cast<QAbstractButton*>(control) != nullptr || qobject_cast<QComboBox*>(control) != nullptr;
    if (isControl && control != view.checkDriftButton()) controls.push_back(control);
  }
  return controls;
}

// The palette the application had before any theme was chosen.
QPalette& systemPalette() {
  // Captured on the first call and kept for the rest of the run, so that call has to come while no
  // theme is applied; SetUp() sees to it.
  static QPalette palette = QApplication::palette();
  return palette;
}

// Whether the window wears the palette it has when the program follows the system.
bool followsTheSystem(const QWidget& window) {
  // Both are compared, because a window can differ from the application's palette when it has one
  // set on itself.
  return window.palette() == systemPalette() && QApplication::palette() == systemPalette();
}

bool isDark(const QWidget& window) {
  // Lightness runs from 0 to 255, so 128 splits the range in the middle.
  return window.palette().color(QPalette::Window).lightness() < 128;
}

// Which theme segments are checked, as "System", "Light", "Dark" would read.
std::vector<bool> checkedSegments(const SettingsView& view) {
  return {view.themeSegment(0)->isChecked(), view.themeSegment(1)->isChecked(),
          view.themeSegment(2)->isChecked()};
}

// Counts the refreshes the view has queued for itself.
class QueuedCalls final : public QObject {
 public:
  // The filter sees each event before the target does. Qt drops it when this object is destroyed,
  // so the counter may go before the view.
  explicit QueuedCalls(QObject& target) { target.installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A queued call reaches its receiver as a MetaCall event, so one counted event stands for one
    // queued refresh.
    if (event->type() == QEvent::MetaCall) ++count;
    // Passing the event on matters: swallowing it would count the refresh but keep it from
    // running.
    return QObject::eventFilter(watched, event);
  }
};

// ---------------------------------------------------------------------------------------------------------
// The settings window of the Demo application.

class SettingsWindowTest : public test::DemoWindowTest {
 protected:
  // The order matters: a theme left in the settings is removed, the application goes back to the
  // system's look, and only then is the palette captured as the reference. The base class sets up
  // last, with the theme already neutral.
  void SetUp() override {
    QSettings().remove(QStringLiteral("appearance"));
    application_->applyAppearance();
    systemPalette();
    test::DemoWindowTest::SetUp();
  }
  void TearDown() override { QSettings().remove(QStringLiteral("appearance")); }

  QWidget& settingsWindow() { return application_->settingsWindow(); }
  SettingsView& view() { return application_->settingsView(); }

  // Opens the window as a user would, through the main window's menu action, which is found by its
  // object name. The assertions end only this helper, not the calling test.
  void openSettings() {
    QAction* item = window().findChild<QAction*>(QStringLiteral("settings"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    item->trigger();
    // Waits until the window is really on screen, since its position and the focus mean little
    // before that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settingsWindow(), kWaitBoundMs));
  }
};

TEST_F(SettingsWindowTest, TheMenuItemOpensAFixedWindowWithEverySectionLabelAndFooter) {
  openSettings();
  EXPECT_EQ(settingsWindow().windowTitle(), QStringLiteral("Settings"));
  EXPECT_EQ(settingsWindow().findChild<SettingsView*>(), &view());
  EXPECT_EQ(view().size(), QSize(520, 580));
  EXPECT_EQ(settingsWindow().size(), QSize(520, 580));
  // Equal minimum and maximum sizes are what make the window impossible to resize.
  EXPECT_EQ(settingsWindow().minimumSize(), settingsWindow().maximumSize());

  struct Section {
    std::string header;
    std::string footer;
  };
  // An empty footer here means that the section's footer label must exist but be hidden and hold
  // no text.
  const std::vector<Section> expected = {
      {"Appearance", ""},
      {"Sync & Matching",
       "When a Master library is chosen, its songs, playlists, and favorites overrule conflicts "
       "automatically. Match tolerance allows minor length differences between streaming catalogs."},
      {"Sync Scope", ""},
      {"Scheduled Drift Monitoring",
       "Performs read-only checks comparing connected services against your library without writing any "
       "changes."},
      {"Data & Privacy",
       // A Demo workspace's; a normal workspace's words are checked with the keyring's states elsewhere.
       "Libraries, version history, match cache, and verified backups stay on this computer. Demo services "
       "are simulated and keep no credentials."},
  };
  // The comparison goes by position, so it also checks that the sections stand in this order.
  const QList<FormSection*> sections = view().form().column()->findChildren<FormSection*>();
  // Ends the test on a mismatch, since the loop below uses one index for both lists.
  ASSERT_EQ(sections.size(), static_cast<qsizetype>(expected.size()));
  for (qsizetype i = 0; i < sections.size(); ++i) {
    SCOPED_TRACE(expected[static_cast<std::size_t>(i)].header);
    const QLabel* header = headerOf(*sections[i]);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text().toStdString(), expected[static_cast<std::size_t>(i)].header);
    const QLabel* footer = sections[i]->footerLabel();
    EXPECT_EQ(footer->isVisibleTo(&view()), !expected[static_cast<std::size_t>(i)].footer.empty());
    EXPECT_EQ(footer->text().toStdString(), expected[static_cast<std::size_t>(i)].footer);
  }

  // A drift check that ran leaves no trace here.
  ASSERT_TRUE(view().checkDriftButton()->isEnabled());
  press(view().checkDriftButton());
  // Waits for the result and for the model to be idle, because the labels read next should show
  // the state after the check, not during it.
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return model().state().lastDriftCheck.has_value() && model().isIdle(); }, kWaitBoundMs));
  // The last signals of the check may still have a refresh queued; the labels are read after it.
  settle();
  const std::vector<std::string> labels = labelTexts(view());
  for (const char* label : {"Theme", "Master Library", "Conflict Rule", "Track duration match tolerance: 6s",
                            "Library Songs", "Playlists", "Favorites / Liked Songs", "Drift Check Schedule",
                            "Run Dry-Run Check", "Backups & History", "Match Cache"})
    EXPECT_THAT(labels, Contains(std::string(label)));
  for (const std::string& label : labels)
    EXPECT_EQ(label.find("Last checked"), std::string::npos) << label;

  EXPECT_THAT(optionsOf(view().masterPicker()),
              ElementsAre("None (Manual Conflicts)", "Apple Music", "Spotify", "YouTube Music", "Tidal",
                          "Qobuz", "Deezer"));
  EXPECT_THAT(optionsOf(view().conflictPicker()),
              ElementsAre("Master Platform Wins", "Ask Each Time", "Prefer Mervane Library"));
  EXPECT_THAT(optionsOf(view().driftPicker()), ElementsAre("Off", "Every 6 Hours", "Daily", "Weekly"));
  EXPECT_EQ(shownText(view().themeSegment(0)->text()), "System");
  EXPECT_EQ(shownText(view().themeSegment(1)->text()), "Light");
  EXPECT_EQ(shownText(view().themeSegment(2)->text()), "Dark");
  EXPECT_EQ(shownText(view().checkDriftButton()->text()), "Check Drift Now");
  EXPECT_EQ(shownText(view().showInFilesButton()->text()), "Show in Files");
  EXPECT_EQ(shownText(view().clearCacheButton()->text()), "Clear Cache");

  // The click must ask for the Backups folder under the model's root. The request is recorded in
  // desktop_, where the test can compare it.
  press(view().showInFilesButton());
  EXPECT_THAT(desktop_->revealedItems, ElementsAre(model().rootURL() / "Backups"));
}

TEST_F(SettingsWindowTest, ThemeSegmentsStoreTheChoiceAndBothWindowsFollowIt) {
  openSettings();
  // With the key removed in SetUp(), nothing is stored, and storedAppearance() falls back to
  // "system", the first segment.
  EXPECT_THAT(checkedSegments(view()), ElementsAre(true, false, false));
  EXPECT_TRUE(followsTheSystem(window()));
  EXPECT_TRUE(followsTheSystem(settingsWindow()));

  // Both windows turn dark on the click itself, with no event delivered in between.
  view().themeSegment(2)->click();
  EXPECT_EQ(QSettings().value(QStringLiteral("appearance")).toString(), QStringLiteral("dark"));
  EXPECT_THAT(checkedSegments(view()), ElementsAre(false, false, true));
  EXPECT_TRUE(isDark(window()));
  EXPECT_TRUE(isDark(settingsWindow()));
  // Dark alone could be two different dark palettes; this demands the same one for both windows.
  EXPECT_EQ(settingsWindow().palette(), window().palette());
  {
    // A later start reads the same choice.
    MervaneApplication later(ApplicationSetup{.arguments = {"mervane"},
                                              .currentFolder = folder_.path(),
                                              .updateFeedConfigured = false,
                                              .makeUpdateController = nullptr,
                                              .desktopServices = desktop_,
                                              .clock = nullptr,
                                              .adjustModelOptions = &test::keepPlaybackOffline});
    // The second application is built while "dark" is stored and takes it on without a click. The
    // block ends its life before the test changes the theme again.
    EXPECT_TRUE(isDark(later.mainWindow()));
    EXPECT_TRUE(isDark(later.settingsWindow()));
    EXPECT_THAT(checkedSegments(later.settingsView()), ElementsAre(false, false, true));
  }

  // Going back stores the word "system" rather than removing the key, and both windows must return
  // to the palette captured at the start.
  view().themeSegment(0)->click();
  EXPECT_EQ(QSettings().value(QStringLiteral("appearance")).toString(), QStringLiteral("system"));
  EXPECT_TRUE(followsTheSystem(window()));
  EXPECT_TRUE(followsTheSystem(settingsWindow()));

  // A value no segment stands for checks none, can be left by any segment, and follows the system.
  QSettings().setValue(QStringLiteral("appearance"), QStringLiteral("bogus"));
  // Writing to QSettings from outside sends no signal, so the application has to be told to read
  // the theme again.
  application_->applyAppearance();
  // Hiding and showing makes showEvent() read the stored theme once more; without that the
  // segments would still show "system".
  settingsWindow().hide();
  settingsWindow().show();
  EXPECT_THAT(checkedSegments(view()), ElementsAre(false, false, false));
  EXPECT_TRUE(followsTheSystem(window()));
  EXPECT_TRUE(followsTheSystem(settingsWindow()));
  // No segment is checked and the group is not exclusive at this point. The click stores "light",
  // and refreshTheme() then makes the group exclusive again.
  view().themeSegment(1)->click();
  EXPECT_THAT(checkedSegments(view()), ElementsAre(false, true, false));
  EXPECT_EQ(QSettings().value(QStringLiteral("appearance")).toString(), QStringLiteral("light"));
  // On a system that is light itself, isDark() could not tell a chosen light theme from none, so
  // the palette must also differ from the system's.
  EXPECT_FALSE(followsTheSystem(window()));
  EXPECT_FALSE(isDark(settingsWindow()));
  // Once one is checked, clicking it again keeps it checked.
  view().themeSegment(1)->click();
  EXPECT_THAT(checkedSegments(view()), ElementsAre(false, true, false));
}

// Each opening puts the window over the middle of the main window, wherever that is; Escape closes it from
// any of its controls. It carries the program's icon.
TEST_F(SettingsWindowTest, OpensCentredOverTheMainWindowWithTheIconAndEscapeClosesIt) {
  // Equal cache keys mean that both icons share the same data, which spares a comparison of
  // pixels.
  EXPECT_EQ(settingsWindow().windowIcon().cacheKey(), AppBrand::icon().cacheKey());
  // Two places are tried so that a position worked out once and then reused would fail on the
  // second round.
  for (const QPoint mainAt : {QPoint(40, 30), QPoint(160, 90)}) {
    SCOPED_TRACE(mainAt.x());
    window().move(mainAt);
    // Lets the move of the main window take effect before the settings window is placed by it.
    QCoreApplication::processEvents();
    openSettings();
    // Compares the centres of the two frames, title bars included, so (0, 0) would be exactly
    // centred.
    const QPoint offset = settingsWindow().frameGeometry().center() - window().frameGeometry().center();
    // Within the frame the window manager adds once the window shows.
    EXPECT_LE(std::abs(offset.x()), 8) << offset.x();
    EXPECT_LE(std::abs(offset.y()), 20) << offset.y();
    // The key is sent to a picker inside the form and not to the window, which shows that a
    // control does not keep Escape to itself. The window must also be closed for the next round to
    // open it anew.
    QTest::keyClick(view().masterPicker(), Qt::Key_Escape);
    EXPECT_FALSE(settingsWindow().isVisible());
  }
}

// The window fits a 720-point screen and its form shows every section without a scroll bar, in every theme.
TEST_F(SettingsWindowTest, TheWholeFormShowsWithoutScrollingInEveryTheme) {
  openSettings();
  for (const int segment : {0, 1, 2}) {
    SCOPED_TRACE(segment);
    view().themeSegment(segment)->click();
    // A theme can change fonts and spacing, so the layout is allowed to settle before anything is
    // measured.
    QCoreApplication::processEvents();
    EXPECT_EQ(settingsWindow().size(), QSize(520, 580));
    EXPECT_LE(settingsWindow().frameGeometry().height(), 720);
    const PageForm& form = view().form();
    // A maximum of 0 means there is nothing to scroll. On failure the message gives the height the
    // form needs and the height it has.
    EXPECT_EQ(form.verticalScrollBar()->maximum(), 0)
        << "the form needs " << form.widget()->sizeHint().height() << " of " << form.viewport()->height();
    // The last section's footer ends inside the window.
    const QList<FormSection*> sections = form.column()->findChildren<FormSection*>();
    ASSERT_FALSE(sections.isEmpty());
    const QLabel* lastFooter = sections.back()->footerLabel();
    // Maps the footer's bottom edge into the view's coordinates, where the limit is the view's
    // height of 580.
    EXPECT_LE(lastFooter->mapTo(&view(), QPoint(0, lastFooter->height())).y(), view().height());
  }
}

// On a screen too short for the whole form, a wheel turned over the form passes its drop-downs by: none
// without the focus changes its value or the model, and the form scrolls on under each; the one given the
// focus steps, and its change is stored.
TEST_F(SettingsWindowTest, AnUnfocusedPickerLetsTheWheelScrollTheFormAndAFocusedOneSteps) {
  openSettings();
  // Replaces the fixed height of 580 with 260, and the window then shrinks to fit, so the form has
  // something to scroll.
  view().setFixedHeight(260);
  settingsWindow().adjustSize();
  QCoreApplication::processEvents();
  // A widget can hold the keyboard focus only in the active window, and the end of this test
  // depends on the focus.
  activate(settingsWindow());
  PageForm& form = view().form();
  ASSERT_GT(form.verticalScrollBar()->maximum(), 0);
  // Loads the workspace from disk on every call, so a later call shows what has been written by
  // then.
  const auto stored = [this] { return JSON::encode(Vault(model().rootURL()).load(), false); };
  // Comparing the whole encoded state catches a change in any saved field, not just in the three a
  // picker stands for.
  const std::string inMemory = JSON::encode(model().state(), false);
  const std::string onDisk = stored();
  const test::StatusLog statuses(model());

  for (QComboBox* picker : {view().masterPicker(), view().conflictPicker(), view().driftPicker()}) {
    SCOPED_TRACE(picker->accessibleName().toStdString());
    const test::PickerTurn turn = test::turnWheelOver(*picker, form);
    // The index must stay while the form moves: the wheel turn has to reach the form and not get
    // lost in the picker.
    EXPECT_EQ(turn.indexAfter, turn.indexBefore);
    EXPECT_GT(turn.scrolled, 0);
    EXPECT_FALSE(picker->hasFocus());
  }
  settle();
  // Waiting for idle gives a wrongly started change the time to reach the disk before the two are
  // compared.
  ASSERT_TRUE(QTest::qWaitFor([this] { return model().isIdle(); }, kWaitBoundMs));
  EXPECT_EQ(JSON::encode(model().state(), false), inMemory);
  EXPECT_EQ(stored(), onDisk);
  EXPECT_THAT(statuses.texts, IsEmpty());

  // Clicked, the Master Library box takes the wheel: up from Apple Music is no Master.
  QComboBox* master = view().masterPicker();
  // Stands for a click on the box without opening its list, which would take the wheel for itself.
  master->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(master->hasFocus());
  ASSERT_EQ(master->currentText(), QStringLiteral("Apple Music"));
  // One step up moves from index 1, "Apple Music", to index 0, "None (Manual Conflicts)", and
  // index 0 stands for no Master in the model.
  test::turnWheel(*master, 1);
  settle();
  EXPECT_EQ(master->currentText(), QStringLiteral("None (Manual Conflicts)"));
  EXPECT_EQ(model().state().masterPlatform, std::nullopt);
}

// ---------------------------------------------------------------------------------------------------------
// The view on a normal model over a temporary workspace.

class SettingsViewTest : public test::AppModelTest {
 protected:
  void TearDown() override {
    // The view holds a reference to the model, so it has to go before the base class takes down
    // what it refers to.
    view_.reset();
    test::AppModelTest::TearDown();
  }

  // A model on a fresh workspace, its start-up probes ended.
  AppModel& open() {
    // Tests that need an unopened workspace call makeModel() alone; bootstrap() is what opens it
    // here.
    AppModel& model = makeModel();
    model.bootstrap();
    waitForIdle(model);
    EXPECT_TRUE(model.workspaceLoaded()) << model.error().value_or("");
    return model;
  }

  // The fixture holds one view at a time, and a second call replaces the first. The model must
  // outlive the view, so a test that destroys its model resets view_ beforehand.
  SettingsView& view(AppModel& model) {
    view_ = std::make_unique<SettingsView>(model);
    view_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    return *view_;
  }

  std::unique_ptr<SettingsView> view_;
};

TEST_F(SettingsViewTest, TheToleranceStepperStepsByOneAndStopsAt2And20) {
  AppModel& model = open();
  SettingsView& settings = view(model);
  // The counts of presses below are worked out from this starting value of 6.
  EXPECT_EQ(settings.toleranceLabel()->text(), QStringLiteral("Track duration match tolerance: 6s"));
  test::SignalLog log(model);
  struct Case {
    const char* name;
    QAbstractButton* button;
    int presses;
    int after;
    int calls;
  };
  // The cases run in order, each from where the last one ended: 6 down 4 is 2, two more presses
  // stay at 2, 18 up is 20, one more stays at 20, and one down is 19.
  const std::vector<Case> cases = {
      {"down to the least", settings.toleranceDownButton(), 4, 2, 4},
      {"below the least", settings.toleranceDownButton(), 2, 2, 0},
      {"up to the greatest", settings.toleranceUpButton(), 18, 20, 18},
      {"above the greatest", settings.toleranceUpButton(), 1, 20, 0},
      {"one down", settings.toleranceDownButton(), 1, 19, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    press(c.button, c.presses);
    EXPECT_EQ(settings.toleranceLabel()->text(),
              QStringLiteral("Track duration match tolerance: %1s").arg(c.after));
    EXPECT_EQ(model.state().durationToleranceSeconds, c.after);
    // A new Vault reads the file, so this proves that the step was saved and not only shown.
    EXPECT_EQ(Vault(root_).load().durationToleranceSeconds, c.after);
    // One signal for each accepted step and none at a limit, where stepTolerance() returns without
    // calling the model.
    EXPECT_EQ(log.count("stateChanged"), c.calls);
    EXPECT_TRUE(c.button->isEnabled());
  }
}

// A state file edited by hand: the tolerance shows as the nearest offered one, and the stepper moves from it.
TEST_F(SettingsViewTest, AStoredToleranceOutOfRangeShowsClampedAndTheStepperMovesFromThere) {
  // The buttons are given as pointers to accessors because every case builds a new view, whose
  // buttons do not exist yet when the table is made.
  const struct {
    std::int64_t stored;
    int shown;
    QAbstractButton* (SettingsView::*stuck)() const;
    QAbstractButton* (SettingsView::*moves)() const;
    int moved;
  } cases[] = {
      {50, 20, &SettingsView::toleranceUpButton, &SettingsView::toleranceDownButton, 19},
      {-5, 2, &SettingsView::toleranceDownButton, &SettingsView::toleranceUpButton, 3},
      {std::numeric_limits<std::int64_t>::max(), 20, &SettingsView::toleranceUpButton,
       &SettingsView::toleranceDownButton, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    AppState state;
    state.durationToleranceSeconds = c.stored;
    // The value has to be on disk before open(), since it is the loading of the workspace that is
    // tested.
    Vault(root_).save(state);
    AppModel& model = open();
    // The model itself already holds the clamped value: a stored 50 is read as 20, so the label
    // need not clamp.
    EXPECT_EQ(model.state().durationToleranceSeconds, c.shown);
    SettingsView& settings = view(model);
    const auto label = [&settings] { return settings.toleranceLabel()->text().toStdString(); };
    EXPECT_EQ(label(), "Track duration match tolerance: " + std::to_string(c.shown) + "s");
    // The limit holds in the direction the stored value lay: from 20, up would give 21 and is
    // dropped, while the next press goes down to 19.
    press((settings.*c.stuck)());
    EXPECT_EQ(label(), "Track duration match tolerance: " + std::to_string(c.shown) + "s");
    press((settings.*c.moves)());
    EXPECT_EQ(label(), "Track duration match tolerance: " + std::to_string(c.moved) + "s");
    EXPECT_EQ(Vault(root_).load().durationToleranceSeconds, c.moved);
    // The view goes first because it refers to the model. The next case then saves its own value
    // and starts over.
    view_.reset();
    destroyModel(model);
  }
}

TEST_F(SettingsViewTest, BeforeTheWorkspaceOpensFreshValuesShowAndEveryChangeSpringsBack) {
  // bootstrap() is left out on purpose, so the model has no workspace and holds the values of a
  // fresh state.
  AppModel& model = makeModel();
  SettingsView& settings = view(model);
  const auto showsFreshValues = [&] {
    EXPECT_EQ(settings.masterPicker()->currentText(), QStringLiteral("Apple Music"));
    EXPECT_EQ(settings.conflictPicker()->currentText(), QStringLiteral("Master Platform Wins"));
    EXPECT_EQ(settings.toleranceLabel()->text(), QStringLiteral("Track duration match tolerance: 6s"));
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(settings.scopeToggle(i)->isChecked()) << i;
    EXPECT_EQ(settings.driftPicker()->currentText(), QStringLiteral("Off"));
  };
  showsFreshValues();
  test::SignalLog log(model);
  // Each change is refused silently: the control springs back at once, with nothing from the model.
  choose(settings.masterPicker(), QStringLiteral("None (Manual Conflicts)"));
  choose(settings.conflictPicker(), QStringLiteral("Ask Each Time"));
  // Had both presses been taken, the label would read 6 again. The empty signal log checked below
  // is what rules that out.
  press(settings.toleranceUpButton());
  press(settings.toleranceDownButton());
  for (int i = 0; i < 3; ++i)
    flip(settings.scopeToggle(i));
  choose(settings.driftPicker(), QStringLiteral("Daily"));
  showsFreshValues();
  EXPECT_THAT(log.names(), IsEmpty());
  press(settings.showInFilesButton());
  EXPECT_THAT(desktop_->revealedItems, IsEmpty());
  // Not even a refused change may create the workspace folder.
  EXPECT_FALSE(std::filesystem::exists(root_));
}

TEST_F(SettingsViewTest, WhileBusyOnlyTheToleranceAndTheScheduleAreTaken) {
  AppModel& model = open();
  SettingsView& settings = view(model);
  // Pretends that one operation is running, without starting a real one that could end in the
  // middle of the test.
  AppModelTestPeer::setBusyDepth(model, 1);
  settle();
  // Read from disk after the model turned busy, so that any difference later comes from the
  // controls.
  const AppState before = Vault(root_).load();

  choose(settings.masterPicker(), QStringLiteral("Spotify"));
  choose(settings.conflictPicker(), QStringLiteral("Ask Each Time"));
  flip(settings.scopeToggle(1));
  // No settle() is needed: change() refreshes the controls before choose() or flip() returns, even
  // when the model refuses.
  EXPECT_EQ(settings.masterPicker()->currentText(), QStringLiteral("Apple Music"));
  EXPECT_EQ(settings.conflictPicker()->currentText(), QStringLiteral("Master Platform Wins"));
  EXPECT_TRUE(settings.scopeToggle(1)->isChecked());

  press(settings.toleranceUpButton());
  choose(settings.driftPicker(), QStringLiteral("Weekly"));
  // The step from 6 to 7 is taken despite the busy model, and so is the schedule picked after it.
  EXPECT_EQ(settings.toleranceLabel()->text(), QStringLiteral("Track duration match tolerance: 7s"));
  EXPECT_EQ(model.status(), "Sync drift checks set to weekly");

  const AppState after = Vault(root_).load();
  // Four saved fields must equal the earlier ones, while the tolerance and the schedule must hold
  // the new values.
  EXPECT_EQ(after.masterPlatform, before.masterPlatform);
  EXPECT_EQ(after.conflictPolicy, before.conflictPolicy);
  EXPECT_EQ(after.syncScope, before.syncScope);
  EXPECT_EQ(after.platformSettings, before.platformSettings);
  EXPECT_EQ(after.durationToleranceSeconds, 7);
  EXPECT_EQ(after.driftSchedule, SyncDriftSchedule::weekly);
  // Nothing else ends the pretended operation, so the count is put back by hand.
  AppModelTestPeer::setBusyDepth(model, 0);
}

TEST_F(SettingsViewTest, OnlyCheckDriftNowIsEverDisabled) {
  AppModel& model = open();
  SettingsView& settings = view(model);
  ASSERT_EQ(model.state().driftSchedule, SyncDriftSchedule::off);
  EXPECT_TRUE(settings.checkDriftButton()->isEnabled());
  const std::vector<QWidget*> others = otherControls(settings);
  // Guards against a search that finds too little and passes emptily: three segments, three
  // pickers, two arrows, three toggles and two push buttons make 13.
  ASSERT_GE(others.size(), 13u);
  struct Case {
    const char* name;
    std::function<void(bool)> set;
    bool holdsCheckDrift;
  };
  // The first three are the conditions refresh() reads for the button, each tried alone. The last
  // changes model values that must leave the button enabled.
  const std::vector<Case> cases = {
      {"busy", [&](bool on) { AppModelTestPeer::setBusyDepth(model, on ? 1 : 0); }, true},
      {"syncing", [&](bool on) { model.setIsSyncing(on); }, true},
      {"drift check running", [&](bool on) { model.setDriftCheckRunning(on); }, true},
      {"no verified backup and a removal warning",
       [&](bool on) {
         model.setBackupState(on ? BackupState::missing : BackupState::verified);
         model.setPendingRemovalWarning(on ? std::optional<std::string>("Removes 3 songs") : std::nullopt);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(true);
    // These changes come from the model and not from a control, so the button follows only once
    // the queued refresh has run.
    settle();
    EXPECT_EQ(settings.checkDriftButton()->isEnabled(), !c.holdsCheckDrift);
    for (QWidget* control : others)
      EXPECT_TRUE(control->isEnabled())
          << control->metaObject()->className() << " " << control->accessibleName().toStdString();
    // Switching the condition off again keeps the cases apart and shows that the button comes
    // back.
    c.set(false);
    settle();
    EXPECT_TRUE(settings.checkDriftButton()->isEnabled());
  }
}

TEST_F(SettingsViewTest, MasterRuleScopeAndScheduleGoThroughTheModel) {
  AppModel& model = open();
  SettingsView& settings = view(model);
  // Gives Spotify a mode other than merge, so the check below can see it change. This comes before
  // the status log, which thus starts with the first pick.
  model.setSyncMode(PlatformSyncMode::overwrite, kSpotify);
  const test::StatusLog statuses(model);

  choose(settings.masterPicker(), QStringLiteral("Spotify"));
  EXPECT_EQ(Vault(root_).load().masterPlatform, kSpotify);
  // Making a service the Master also puts its sync mode back from overwrite to merge.
  EXPECT_EQ(saved(kSpotify).syncMode, PlatformSyncMode::merge);
  choose(settings.masterPicker(), QStringLiteral("None (Manual Conflicts)"));
  EXPECT_EQ(Vault(root_).load().masterPlatform, std::nullopt);
  choose(settings.conflictPicker(), QStringLiteral("Prefer Mervane Library"));
  EXPECT_EQ(Vault(root_).load().conflictPolicy, ConflictPolicy::preferLocal);
  choose(settings.driftPicker(), QStringLiteral("Every 6 Hours"));
  choose(settings.driftPicker(), QStringLiteral("Off"));
  EXPECT_EQ(Vault(root_).load().driftSchedule, SyncDriftSchedule::off);
  // Five picks leave four texts: changing the conflict rule reports nothing.
  EXPECT_THAT(statuses.texts,
              ElementsAre("Spotify set as Master library", "Master library cleared (manual conflict mode)",
                          "Sync drift checks set to every 6 hours", "Scheduled drift checks turned off"));

  // Each toggle changes only its own flag; all three may be off.
  struct Case {
    int toggle;
    SyncScope after;
  };
  // The steps build on each other from all on: playlists off, library off, favorites off, then
  // library on again, which ends at true, false, false.
  const std::vector<Case> cases = {
      {1, {.libraryTracks = true, .playlists = false, .favorites = true}},
      {0, {.libraryTracks = false, .playlists = false, .favorites = true}},
      {2, {.libraryTracks = false, .playlists = false, .favorites = false}},
      {0, {.libraryTracks = true, .playlists = false, .favorites = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toggle);
    flip(settings.scopeToggle(c.toggle));
    // The saved scope is compared whole, so a toggle that also disturbed another flag would fail
    // here.
    EXPECT_EQ(Vault(root_).load().syncScope, c.after);
    EXPECT_EQ(settings.scopeToggle(0)->isChecked(), c.after.libraryTracks);
    EXPECT_EQ(settings.scopeToggle(1)->isChecked(), c.after.playlists);
    EXPECT_EQ(settings.scopeToggle(2)->isChecked(), c.after.favorites);
  }
}

TEST_F(SettingsViewTest, ClearCacheDropsPinnedMatchesWithoutAskingEachTimeItIsPressed) {
  AppModel& model = open();
  SettingsView& settings = view(model);
  MatchCache pinned;
  pinned.pin(test::ref(kSpotify, "sp-1", std::nullopt), test::song("t-0", "Blue", "Ann", 200000));
  // The pinned match is placed both on disk and in memory, so clearing only one of them would fail
  // the test.
  Vault(root_).saveMatchCache(pinned);
  model.setMatchCache(pinned);
  // Makes sure there is something to clear; otherwise the first round would prove nothing.
  ASSERT_NE(model.matchCache(), MatchCache{});
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // Emptied in each round, so the message found later must come from this press. The second
    // round clears a cache that is already empty and still has to report it.
    model.setStatus("");
    press(settings.clearCacheButton());
    // An open question would be a modal window, and none may be left after the press.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(model.matchCache(), MatchCache{});
    EXPECT_EQ(Vault(root_).loadMatchCache(), MatchCache{});
    EXPECT_EQ(model.status(), "Cleared cross-platform match cache");
  }
}

TEST_F(SettingsViewTest, FollowsTheModelAtMostOnceATurn) {
  AppModel& model = makeModel();
  SettingsView& settings = view(model);
  // Delivers what was queued while the view was being built, before the counter is attached.
  settle();
  const QueuedCalls queued(settings);
  const std::vector<void (AppModel::*)()> signals = {&AppModel::stateChanged,
                                                     &AppModel::connectionStatesChanged,
                                                     &AppModel::backupStateChanged,
                                                     &AppModel::lastSyncReportChanged,
                                                     &AppModel::busyDepthChanged,
                                                     &AppModel::isSyncingChanged,
                                                     &AppModel::driftCheckRunningChanged,
                                                     &AppModel::conflictsChanged,
                                                     &AppModel::pendingRemovalWarningChanged};
  // Each signal alone brings one refresh, however often it comes in a turn.
  for (std::size_t i = 0; i < signals.size(); ++i) {
    SCOPED_TRACE(i);
    const int before = queued.count;
    // Sent twice in a row, with no event delivered in between, to show that the second does not
    // queue another refresh.
    Q_EMIT(model.*signals[i])();
    Q_EMIT(model.*signals[i])();
    settle();
    EXPECT_EQ(queued.count - before, 1);
  }
  // All of them in one turn bring one refresh too, which shows the model's value only once the loop turns.
  AppState state = model.state();
  state.durationToleranceSeconds = 9;
  // Should this send a signal itself, its refresh is still undelivered when the count is read, so
  // it falls into the same single refresh.
  model.setState(state);
  const int before = queued.count;
  for (const auto signal : signals)
    Q_EMIT(model.*signal)();
  // The model already holds 9, yet the label stays at 6 until the queued call is delivered.
  EXPECT_EQ(settings.toleranceLabel()->text(), QStringLiteral("Track duration match tolerance: 6s"));
  settle();
  EXPECT_EQ(queued.count - before, 1);
  EXPECT_EQ(settings.toleranceLabel()->text(), QStringLiteral("Track duration match tolerance: 9s"));
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
