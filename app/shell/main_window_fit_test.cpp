#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/navigation/navigator/navigator.h"
#include "app/navigation/navigator/navigator_requests.h"
#include "app/sheets/sheet.h"
#include "app/sheets/sign_in/platform_auth_sheet.h"
#include "app/shell/main_window.h"
#include "app/shell/mervane_application.h"
#include "app/shell/presentations/presentations.h"
#include "core/connectors/keychain_backend.h"
#include "core/model/music_platform.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/recording_desktop_services.h"
#include "tests/support/playback_fakes.h"
#include "tests/support/temporary_folder.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

constexpr int kWaitBoundMs = 120000;

enum class Keyring { available, missing };

// A name a service may give an account: long, and without a space to wrap at.
const std::string kLongAccountName = "Listener" + std::string(72, 'n');

// What `widget` is, for a message: its name or class, and its text when it has one.
std::string describe(const QWidget& widget) {
  QString name = widget.objectName().isEmpty() ? QString::fromLatin1(widget.metaObject()->className())
                                               : widget.objectName();
  QString text;
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) text = label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) text = button->text();
  if (!text.isEmpty()) name += QStringLiteral(" \u201C") + text.left(60) + QStringLiteral("\u201D");
  return name.toStdString();
}

// The widgets shown in `root` that reach past the width they can be seen in: past the sides of `root`, or
// past those of a scroll area's viewport they are laid out in (whose content does not scroll sideways).
std::vector<std::string> pastTheEdge(const QWidget& root) {
  std::vector<std::string> found;
  for (const QWidget* widget : root.findChildren<QWidget*>()) {
    if (widget->isWindow() || !widget->isVisibleTo(&root) || widget->width() == 0) continue;
    const int left = widget->mapTo(&root, QPoint(0, 0)).x();
    const int right = left + widget->width();
    int seenLeft = 0;
    int seenRight = root.width();
    for (const QWidget* up = widget->parentWidget(); up != nullptr && up != &root; up = up->parentWidget()) {
      const auto* area = qobject_cast<const QAbstractScrollArea*>(up->parentWidget());
      if (area == nullptr || area->viewport() != up) continue;
      const int viewportLeft = up->mapTo(&root, QPoint(0, 0)).x();
      seenLeft = std::max(seenLeft, viewportLeft);
      seenRight = std::min(seenRight, viewportLeft + up->width());
    }
    if (left < seenLeft || right > seenRight)
      found.push_back(describe(*widget) + " spans " + std::to_string(left) + ".." + std::to_string(right) +
                      " of " + std::to_string(seenLeft) + ".." + std::to_string(seenRight));
  }
  return found;
}

// The windowed application over a fresh workspace of its own, whose keyring answers or cannot be reached
// (locked, as when no Secret Service runs), its probes finished. Every page is shown in the main window at
// its least width with the sidebar at its widest, so the page has the least room it can get.
class WindowFitTest : public ::testing::TestWithParam<Keyring> {
 protected:
  WindowFitTest() {
    keyring_->setLocked(GetParam() == Keyring::missing);
    application_ = std::make_unique<MervaneApplication>(
        ApplicationSetup{.arguments = {"mervane"},
                         .currentFolder = folder_.path(),
                         .updateFeedConfigured = false,
                         .makeUpdateController = nullptr,
                         .desktopServices = std::make_shared<test::RecordingDesktopServices>(),
                         .clock = nullptr,
                         .adjustModelOptions = [this](AppModelOptions& options) {
                           test::keepPlaybackOffline(options);
                           options.root = folder_.path() / "Workspace";
                           options.keychainBackend = keyring_;
                         }});
  }

  ~WindowFitTest() override {
    EXPECT_TRUE(QTest::qWaitFor([this] { return model().isIdle(); }, kWaitBoundMs));
    application_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void SetUp() override {
    application_->showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), kWaitBoundMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
          return model().workspaceLoaded() && model().isIdle() &&
                 model().connectionStates().size() == kAllMusicPlatforms.size();
        },
        kWaitBoundMs));
    window().resize(MainWindow::kMinimumContentWidth, MainWindow::kMinimumContentHeight + 120);
    settle();
  }

  MainWindow& window() { return application_->mainWindow(); }
  AppModel& model() { return application_->model(); }
  Navigator& ui() { return application_->navigator(); }
  Presentations& presentations() { return *window().findChild<Presentations*>(); }

  static void settle() {
    for (int round = 0; round < 6; ++round)
      QCoreApplication::processEvents();
  }

  // The sidebar and the inspector (where the page has one) at their widest.
  void widestPanes() {
    QSplitter& columns = window().splitter();
    const int sidebar = window().sidebarColumn().maximumWidth();
    const int inspector =
        window().inspectorPane().isVisibleTo(&window()) ? window().inspectorPane().maximumWidth() : 0;
    columns.setSizes({sidebar, columns.width() - sidebar - inspector, inspector});
    settle();
  }

  // The longest statuses each service can show with a keyring: a long account name for each service that
  // signs in, and why Apple Music cannot be read here. Without one, the probes' own answers stand.
  void longestStatuses() {
    if (GetParam() == Keyring::missing) return;
    PlatformMap<PlatformConnectionState> states = model().connectionStates();
    for (const MusicPlatform platform : kAllMusicPlatforms)
      if (platform != MusicPlatform::appleMusic)
        states.insert_or_assign(platform, PlatformConnectionState::connected(kLongAccountName));
    model().setConnectionStates(std::move(states));
  }

  test::TemporaryFolder folder_{"mervane-window-fit"};
  std::shared_ptr<InMemoryKeychainBackend> keyring_ = std::make_shared<InMemoryKeychainBackend>();
  std::unique_ptr<MervaneApplication> application_;
};

TEST_P(WindowFitTest, EveryPageAndSheetKeepsWithinTheWindowAtItsLeastWidthWithTheLongestStatuses) {
  ASSERT_EQ(window().width(), MainWindow::kMinimumContentWidth);
  longestStatuses();
  model().setStatus(GetParam() == Keyring::missing ? KeychainUnavailableError().message()
                                                   : "Connected Qobuz (" + kLongAccountName + ")");
  auto* pages = window().findChild<QStackedWidget*>(QStringLiteral("page"));
  ASSERT_NE(pages, nullptr);
  struct Case {
    std::string name;
    // Shows the page or sheet laid out and returns it.
    std::function<QWidget*()> show;
    std::function<void()> close;
  };
  std::vector<Case> cases;
  const std::pair<const char*, Route> routes[] = {{"All Songs", Route::allSongs()},
                                                  {"Connections", Route::connections()},
                                                  {"Backups & History", Route::history()},
                                                  {"Setup Guide", Route::setup()}};
  for (const auto& [name, route] : routes) {
    cases.push_back({name,
                     [this, pages, route = route] {
                       ui().navigate(route);
                       settle();
                       widestPanes();
                       return pages->currentWidget();
                     },
                     nullptr});
  }
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    cases.push_back(
        {"sign-in sheet of " + std::string(displayName(platform)),
         [this, platform]() -> QWidget* {
           ui().setAuthSheetRequest(PlatformAuthSheetRequest::make(platform));
           const auto shown = [this] { return qobject_cast<PlatformAuthSheet*>(presentations().current()); };
           if (!QTest::qWaitFor([&] { return shown() != nullptr && shown()->isVisible(); }, kWaitBoundMs))
             return nullptr;
           settle();
           return shown();
         },
         [this] {
           ui().setAuthSheetRequest(std::nullopt);
           EXPECT_TRUE(
               QTest::qWaitFor([this] { return presentations().current() == nullptr; }, kWaitBoundMs));
         }});
  }
  cases.push_back({"settings window",
                   [this] {
                     application_->showSettingsWindow();
                     settle();
                     return &application_->settingsWindow();
                   },
                   [this] { application_->settingsWindow().hide(); }});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* shown = c.show();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(shown->isVisible());
    EXPECT_EQ(pastTheEdge(*shown), std::vector<std::string>{});
    if (!shown->isWindow()) {
      const int right = shown->mapTo(&window(), QPoint(shown->width(), 0)).x();
      EXPECT_LE(right, window().width()) << "the page reaches past the window";
    }
    if (c.close) c.close();
  }
}

INSTANTIATE_TEST_SUITE_P(Keyrings, WindowFitTest, ::testing::Values(Keyring::available, Keyring::missing),
                         [](const ::testing::TestParamInfo<Keyring>& keyring) {
                           return std::string(keyring.param == Keyring::available ? "WithKeyring"
                                                                                  : "WithoutKeyring");
                         });

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
