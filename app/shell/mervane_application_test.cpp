/*
 * Checks how the launch arguments settle the mode, the workspace folder and the window's name,
 * when an update controller is made, and how the windows, the About box and the theme behave. The
 * argument rules are tested on the parsing and deciding functions alone, then through whole
 * applications built from `setup`. A fixture supplies the factory for the update controller and
 * keeps a pointer to the fake it made, so that a test can drive the menu item from the
 * controller's side. The appearance test stores its value through QSettings, where it would
 * outlast the test, and removes it at the end.
 */
#include "app/shell/mervane_application.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/vault.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// Stands in for the update framework: reports whether a check can start when the test says so.
class FakeUpdateController final : public UpdateController {
 public:
  // The counter belongs to the fixture and is held by reference, so it can be read whoever owns
  // the controller; it must outlive the controller.
  explicit FakeUpdateController(int& checks) : checks_(checks) {}
  void observeCanCheck(std::function<void(bool)> observer) override {
    observer_ = std::move(observer);
    // Answers "no" at once, so the observer has a state before the first `report`.
    observer_(false);
  }
  void checkForUpdates() override { ++checks_; }
  // Needs an earlier `observeCanCheck`: calling an empty std::function throws.
  void report(bool canCheck) { observer_(canCheck); }

 private:
  int& checks_;
  std::function<void(bool)> observer_;
};

// The factory captures `this`, so the fixture must stay in place and outlive whatever may call it.
// The tests declare it before the application, which is therefore destroyed first.
struct UpdateFixture {
  int made = 0;
  int checks = 0;
  FakeUpdateController* last = nullptr;
  UpdateControllerFactory factory() {
    return [this] {
      ++made;
      auto controller = std::make_unique<FakeUpdateController>(checks);
      // Taken before ownership passes to the caller; it dangles once that owner destroys the
      // controller.
      last = controller.get();
      return controller;
    };
  }
};

// Cases list only the switches: {"--demo"} becomes {"mervane", "--demo"}, the program name
// standing first as in argv. Relative folders are resolved against "/work/here".
ApplicationSetup setup(std::vector<std::string> arguments, bool feed = false,
                       UpdateControllerFactory make = {}) {
  arguments.insert(arguments.begin(), "mervane");
  return ApplicationSetup{.arguments = std::move(arguments),
                          .currentFolder = "/work/here",
                          .updateFeedConfigured = feed,
                          .makeUpdateController = std::move(make),
                          .desktopServices = nullptr,
                          .clock = nullptr,
                          .adjustModelOptions = nullptr};
}

// Looks the action up by object name; null means the window has no such item.
QAction* updateItem(MervaneApplication& application) {
  return application.mainWindow().findChild<QAction*>(QStringLiteral("checkForUpdates"));
}

TEST(LaunchOptionsTest, ModeAndDemoFolderFollowTheArguments) {
  struct Case {
    std::vector<std::string> arguments;
    bool demo;
    std::optional<std::filesystem::path> root;
    std::string windowID;
  };
  // `--demo-root` takes the next argument whatever it looks like, so "--demo" after it becomes the
  // folder "/work/here/--demo". With nothing after it, it is ignored, as is the "=" form. Given
  // twice, the first folder counts: "a" and "b" give "/work/here/a".
  const std::vector<Case> cases = {
      {{}, false, std::nullopt, "main"},
      {{"--demo"}, true, std::nullopt, "demo"},
      {{"--demo-root", "/data/demo"}, true, "/data/demo", "demo"},
      {{"--demo-root", "demo/a"}, true, "/work/here/demo/a", "demo"},
      {{"--demo-root"}, false, std::nullopt, "main"},
      {{"--demo-root", "--demo"}, true, "/work/here/--demo", "demo"},
      {{"--demo-root=x"}, false, std::nullopt, "main"},
      {{"--demo-root", "a", "--demo-root", "b"}, true, "/work/here/a", "demo"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "mervane");
    const LaunchOptions options = LaunchOptions::parse(arguments, "/work/here");
    // front() on an empty vector is undefined, hence the "(none)". Cases that begin with the same
    // switch share a label.
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments.front();
    EXPECT_EQ(options.demo, c.demo) << label;
    EXPECT_EQ(options.demoRoot, c.root) << label;
    EXPECT_EQ(options.windowID, c.windowID) << label;
  }
}

// The decision looks for the bare switches and not at the parsed mode: a `--demo-root` without a
// folder leaves demo mode off but still rules out the controller, while "--demo=1" is neither
// switch and changes nothing.
TEST(UpdateDecision, OnlyWithAFeedAndNeitherDemoSwitch) {
  struct Case {
    bool feed;
    std::vector<std::string> arguments;
    bool controller;
  };
  const std::vector<Case> cases = {
      {true, {"mervane"}, true},
      {false, {"mervane"}, false},
      {true, {"mervane", "--demo"}, false},
      {true, {"mervane", "--demo-root", "/x"}, false},
      {true, {"mervane", "--demo-root"}, false},
      {true, {"mervane", "--demo=1"}, true},
  };
  for (const Case& c : cases) {
    UpdateFixture updates;
    const auto controller = decideUpdateController(c.feed, c.arguments, updates.factory());
    EXPECT_EQ(controller != nullptr, c.controller) << c.feed << " " << c.arguments.back();
    // A refused case must not even call the factory, so the count has to stay 0.
    EXPECT_EQ(updates.made, c.controller ? 1 : 0);
  }
}

// Repeats the argument rules on a running application. The lone `--demo-root` is the telling case:
// the normal workspace and window, yet no update item.
TEST(MervaneApplicationTest, ModeWindowAndWorkspaceFollowTheLaunchOptions) {
  struct Case {
    std::vector<std::string> arguments;
    bool demo;
    std::filesystem::path root;
    std::string windowID;
    bool updateItem;
  };
  const std::vector<Case> cases = {
      {{}, false, Vault::defaultRoot(false), "main", true},
      {{"--demo"}, true, Vault::defaultRoot(true), "demo", false},
      {{"--demo-root", "/data/demo"}, true, "/data/demo", "demo", false},
      {{"--demo-root"}, false, Vault::defaultRoot(false), "main", false},
      {{"--demo-root", "--demo"}, true, "/work/here/--demo", "demo", false},
  };
  for (const Case& c : cases) {
    // New for each case, so that its counters start at 0.
    UpdateFixture updates;
    MervaneApplication application(setup(c.arguments, true, updates.factory()));
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments.front();
    EXPECT_EQ(application.model().demo(), c.demo) << label;
    EXPECT_EQ(application.model().rootURL(), c.root) << label;
    EXPECT_EQ(application.mainWindow().objectName().toStdString(), c.windowID) << label;
    EXPECT_EQ(updateItem(application) != nullptr, c.updateItem) << label;
    EXPECT_EQ(application.updateController() != nullptr, c.updateItem) << label;
  }
  EXPECT_TRUE(Vault::defaultRoot(true).filename() == "Mervane-Demo");
}

// The default size belongs to the first showing only; after a resize to 1000 by 700, hiding and
// showing the window again must not bring back 1220 by 780.
TEST(MervaneApplicationTest, MainWindowOpensAtItsDefaultSizeOnlyTheFirstTime) {
  MervaneApplication application(setup({}));
  application.showMainWindow();
  EXPECT_EQ(application.mainWindow().size(), QSize(1220, 780));
  EXPECT_EQ(application.mainWindow().windowTitle(), QStringLiteral("All Songs"));
  application.mainWindow().resize(1000, 700);
  application.mainWindow().hide();
  application.showMainWindow();
  EXPECT_EQ(application.mainWindow().size(), QSize(1000, 700));
  EXPECT_EQ(&application.navigator(), &application.navigator());
}

TEST(MervaneApplicationTest, UpdateItemIsDisabledUntilAChecksCanStartAndThenAsksTheController) {
  UpdateFixture updates;
  MervaneApplication application(setup({}, true, updates.factory()));
  QAction* item = updateItem(application);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), QStringLiteral("Check for Updates…"));
  EXPECT_FALSE(item->isEnabled());
  // From here the item follows the controller's reports in both directions, without the window
  // being shown.
  updates.last->report(true);
  EXPECT_TRUE(item->isEnabled());
  item->trigger();
  EXPECT_EQ(updates.checks, 1);
  updates.last->report(false);
  EXPECT_FALSE(item->isEnabled());

  // The factory is passed here too, so the missing item can only come from the missing feed.
  MervaneApplication withoutFeed(setup({}, false, updates.factory()));
  EXPECT_EQ(updateItem(withoutFeed), nullptr);
}

// "About Mervane" names the version this build was made with and has one OK, without an icon, which Return
// presses; asked again while it is open, the same box comes forward.
TEST(MervaneApplicationTest, AboutShowsTheVersionOfTheBuildWithOneOK) {
  MervaneApplication application(setup({}));
  application.showMainWindow();
  QAction* about = application.mainWindow().findChild<QAction*>(QStringLiteral("about"));
  ASSERT_NE(about, nullptr);
  about->trigger();
  // A QPointer turns null when the box is deleted, which the wait at the end relies on.
  const QPointer<QMessageBox> box = application.aboutBox();
  ASSERT_FALSE(box.isNull());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  EXPECT_STREQ(MervaneApplication::version(), MERVANE_PROJECT_VERSION);
  EXPECT_EQ(box->windowTitle(), QStringLiteral("About Mervane"));
  EXPECT_EQ(box->text(), QStringLiteral("Mervane"));
  EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("Version " MERVANE_PROJECT_VERSION "\n")))
      << box->informativeText().toStdString();
  const QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
  // Stops the test on a mismatch, because the lines below index the first button.
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text(), QStringLiteral("OK"));
  EXPECT_TRUE(buttons[0]->icon().isNull());
  about->trigger();
  EXPECT_EQ(application.aboutBox(), box.data());
  QTest::keyClick(buttons[0], Qt::Key_Return);
  // The box may be deleted only in a later turn of the event loop, which qWaitFor keeps running.
  EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }));
  EXPECT_EQ(application.aboutBox(), nullptr);
}

// An unknown value and an absent one must both act like "system".
TEST(MervaneApplicationTest, AppearanceThemesBothWindowsAlike) {
  struct Case {
    std::optional<QString> appearance;
    bool themed;
    bool dark;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("dark"), true, true},
      {QStringLiteral("light"), true, false},
      {QStringLiteral("system"), false, false},
      {QStringLiteral("bogus"), false, false},
      {std::nullopt, false, false},
  };
  // Read before the first application here sets a theme. As the unthemed cases follow the themed
  // ones, comparing with it also shows that an earlier theme does not linger.
  const QPalette system = QApplication::palette();
  for (const Case& c : cases) {
    // Stored before the application is built, since the test never asks it to apply the appearance
    // again.
    if (c.appearance)
      QSettings().setValue(QStringLiteral("appearance"), *c.appearance);
    else
      QSettings().remove(QStringLiteral("appearance"));
    MervaneApplication application(setup({}));
    const std::string label = c.appearance.value_or(QStringLiteral("(absent)")).toStdString();
    for (QWidget* window :
         {static_cast<QWidget*>(&application.mainWindow()), &application.settingsWindow()}) {
      SCOPED_TRACE(window->objectName().toStdString());
      const QPalette palette = window->palette();
      EXPECT_EQ(palette != system, c.themed) << label;
      // Lightness runs from 0 to 255, so 128 is the middle. In the unthemed cases this also
      // expects the system's own palette to be light.
      EXPECT_EQ(palette.color(QPalette::Window).lightness() < 128, c.dark) << label;
      // The theme is the application's, not a palette of the window's own.
      EXPECT_FALSE(window->testAttribute(Qt::WA_SetPalette)) << label;
      EXPECT_EQ(palette, QApplication::palette()) << label;
    }
  }
  QSettings().remove(QStringLiteral("appearance"));
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
