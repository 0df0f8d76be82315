#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/mervane_application.h"
#include "app/shell/presentations/presentations.h"
#include "tests/fakes/recording_desktop_services.h"
#include "tests/support/demo_workspace.h"
#include "tests/support/playback_fakes.h"
#include "tests/support/temporary_folder.h"

// The windowed application in Demo mode over a Demo workspace written before start, its main window shown
// (so the workspace is open) and its connection probes finished. Needs a QApplication.

namespace mervane::test {

class DemoWindowTest : public ::testing::Test {
 protected:
  // Bounds every wait; reaching it means the awaited state never came.
  static constexpr int kWaitBoundMs = 120000;

  DemoWindowTest() : DemoWindowTest(nullptr) {}
  // The model reads `clock` (none: the system's). Its playback reaches no service and makes no sound unless
  // `adjust` points it at fakes (see PlaybackFakes).
  explicit DemoWindowTest(std::function<Date()> clock,
                          std::function<void(AppModelOptions&)> adjust = &keepPlaybackOffline) {
    writeDemoWorkspace(root_);
    application_ = std::make_unique<MervaneApplication>(
        ApplicationSetup{.arguments = {"mervane", "--demo-root", root_.string()},
                         .currentFolder = folder_.path(),
                         .updateFeedConfigured = false,
                         .makeUpdateController = nullptr,
                         .desktopServices = desktop_,
                         .clock = std::move(clock),
                         .adjustModelOptions = std::move(adjust)});
  }

  ~DemoWindowTest() override {
    EXPECT_TRUE(QTest::qWaitFor([this] { return model().isIdle(); }, kWaitBoundMs));
    application_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void SetUp() override {
    application_->showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), kWaitBoundMs));
    ASSERT_TRUE(QTest::qWaitFor([this] { return model().isIdle(); }, kWaitBoundMs));
    ASSERT_TRUE(model().workspaceLoaded());
  }

  // Makes the main window the active window, as a click on it would.
  void activate(QWidget& widget) {
    widget.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&widget, kWaitBoundMs));
  }

  // Stands in for an edit the model commits: the new library under a new revision head, stored state first.
  void commitLibrary(MusicLibrary library) {
    AppState state = model().state();
    state.library = library;
    state.revisionHead = "test-revision-" + std::to_string(++commits_);
    model().setState(std::move(state));
    model().setIndex(LibraryIndex(std::move(library)));
    // Runs the window's deferred reactions to the new head.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  }

  MainWindow& window() { return application_->mainWindow(); }
  AppModel& model() { return application_->model(); }
  Navigator& ui() { return application_->navigator(); }
  MenuCommands& menus() { return application_->menuCommands(); }
  Presentations& presentations() { return *window().findChild<Presentations*>(); }

  // The sheet or dialog of type T the window presents once `ready` holds and it shows, after the window's
  // queued reactions have run; null when that does not come within the bound.
  template <class T>
  T* presented(const std::function<bool()>& ready) {
    const auto shown = [this] { return qobject_cast<T*>(presentations().current()); };
    if (!QTest::qWaitFor([&] { return ready() && shown() != nullptr && shown()->isVisible(); }, kWaitBoundMs))
      return nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    return shown();
  }

  // Answers the model's dialogs for the test and records what the model asked the desktop for.
  std::shared_ptr<RecordingDesktopServices> desktop_ = std::make_shared<RecordingDesktopServices>();
  TemporaryFolder folder_{"mervane-window"};
  std::filesystem::path root_ = folder_.path() / "Demo";
  std::unique_ptr<MervaneApplication> application_;
  int commits_ = 0;
};

}  // namespace mervane::test
