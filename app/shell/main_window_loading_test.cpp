/*
 * Shows a main window over a workspace whose load is held back, then lets the load finish and
 * checks that the window fills. The fixture writes a demo workspace to a temporary folder and
 * gives the model a hook that blocks on a shared gate, so the test decides when loading may go on.
 * While the gate is shut, the test looks at the loading label, the disabled commands and a refused
 * edit; once it is open, the page, the commands and the song count must follow.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "app/shell/main_window.h"
#include "app/shell/menu_commands.h"
#include "core/model/vault.h"
#include "tests/fakes/recording_desktop_services.h"
#include "tests/fakes/scripted_connector.h"
#include "tests/support/demo_workspace.h"
#include "tests/support/temporary_folder.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

constexpr int kWaitBoundMs = 120000;

// A Demo window over a full Demo workspace whose load waits on a gate the test opens.
class MainWindowLoading : public ::testing::Test {
 protected:
  // The workspace has to be on disk before the model is built on its folder, and the window and
  // menus each take a reference to the object built before them.
  MainWindowLoading() {
    test::writeDemoWorkspace(root_);
    AppModelOptions options;
    options.demo = true;
    options.root = root_;
    options.desktopServices = std::make_shared<test::RecordingDesktopServices>();
    options.artworkCacheFolder = folder_.path() / "Artwork";
    // The gate and the flag are captured as shared pointers, so the hook keeps them alive without
    // touching the fixture from the loading thread.
    options.beforeWorkspaceLoad = [gate = gate_, onMain = onMainThread_] {
      // Loading on the main thread would block the window the test drives: that is the fault looked for.
      if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        *onMain = true;
        // Waiting here would hang, because the thread that opens the gate is this one; the flag
        // lets the test fail with a message instead.
        return;
      }
      // A default stop token can never be asked to stop, so opening the gate is what ends this
      // wait.
      gate->wait(std::stop_token());
    };
    model_ = std::make_unique<AppModel>(std::move(options));
    window_ = std::make_unique<MainWindow>(*model_, ui_);
    menus_ = std::make_unique<MenuCommands>(*window_);
  }

  ~MainWindowLoading() override {
    // A test that ends early at a failed assertion leaves the load held, and the model could not
    // become idle until the gate opens.
    gate_->open();
    EXPECT_TRUE(QTest::qWaitFor([this] { return model_->isIdle(); }, kWaitBoundMs));
    // Taken down in the reverse order of building, as the menus refer to the window and the window
    // to the model.
    menus_.reset();
    window_.reset();
    model_.reset();
  }

  template <class T>
  T& child(const char* name) {
    // Matches both name and type, so one name can be fetched as a QWidget or as a QLabel. A
    // missing child throws, since a reference cannot stand for nothing.
    T* found = window_->findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) throw std::runtime_error(std::string("no child ") + name);
    return *found;
  }

  // Declared first because the initializer of root_ reads its path.
  test::TemporaryFolder folder_;
  std::filesystem::path root_ = folder_.path() / "Workspace";
  std::shared_ptr<test::Gate> gate_ = std::make_shared<test::Gate>();
  std::shared_ptr<std::atomic<bool>> onMainThread_ = std::make_shared<std::atomic<bool>>(false);
  Navigator ui_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<MenuCommands> menus_;
};

TEST_F(MainWindowLoading, WindowMapsWhileTheWorkspaceLoadsAndFillsWhenItEnds) {
  window_->resize(1220, 780);
  window_->show();
  // Checked before the waits: a load on this thread skips the gate, and waiting for it to arrive
  // there would run to the time limit.
  ASSERT_FALSE(*onMainThread_) << "the workspace loaded on the main thread";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kWaitBoundMs));
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), kWaitBoundMs));
  // With the load held at the gate, the checks up to its opening see the loading state and do not
  // race with the end of the load.
  ASSERT_TRUE(QTest::qWaitFor([this] { return gate_->waiting() == 1; }, kWaitBoundMs));

  QWidget& loading = child<QWidget>("loadingLibrary");
  QStackedWidget& page = child<QStackedWidget>("page");
  EXPECT_TRUE(loading.isVisible());
  EXPECT_EQ(child<QLabel>("loadingLibrary").text(), QStringLiteral("Loading library…"));
  EXPECT_FALSE(page.isVisible());
  EXPECT_FALSE(child<QPushButton>("reviewSync").isEnabled());
  EXPECT_FALSE(child<QAction>("importLibraries").isEnabled());
  EXPECT_FALSE(child<QToolButton>("add").isEnabled());
  for (const MenuCommand command :
       {MenuCommand::reviewSyncPlan, MenuCommand::newSong, MenuCommand::newPlaylist,
        MenuCommand::importLibraries, MenuCommand::importPlaylistFile, MenuCommand::createBackup,
        MenuCommand::checkDriftNow})
    EXPECT_FALSE(menus_->action(command).isEnabled()) << static_cast<int>(command);

  // Read from disk through a separate vault, because the model's own library is still empty.
  const std::string firstSong = Vault(root_).load().library->tracks.front().id;
  ui_.setSelection({firstSong});
  // A song is selected, so the missing workspace and not an empty selection is what disables the
  // command. The same selection enables it after the load.
  EXPECT_FALSE(menus_->action(MenuCommand::toggleFavorite).isEnabled());
  // Called on the model directly, past the disabled menu command, to show that the model itself
  // refuses the edit.
  model_->toggleFavorite({firstSong});
  EXPECT_EQ(model_->error(), "Workspace is not open.");
  EXPECT_TRUE(model_->state().library->tracks.empty());

  gate_->open();
  ASSERT_TRUE(
      QTest::qWaitFor([this] { return model_->workspaceLoaded() && model_->isIdle(); }, kWaitBoundMs));
  EXPECT_FALSE(loading.isVisible());
  EXPECT_TRUE(page.isVisible());
  EXPECT_TRUE(child<QPushButton>("reviewSync").isEnabled());
  EXPECT_TRUE(child<QToolButton>("add").isEnabled());
  EXPECT_TRUE(menus_->action(MenuCommand::toggleFavorite).isEnabled());
  const std::string songs = std::to_string(model_->index().libraryTracks().size()) + " songs";
  // Rules out an empty library, for which a subtitle of "0 songs" would satisfy the next check.
  EXPECT_GT(model_->index().libraryTracks().size(), 0u);
  EXPECT_EQ(child<QLabel>("windowSubtitle").text().toStdString(), songs);
  const Track* first = model_->index().track(firstSong);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->isFavorite, Vault(root_).load().library->tracks.front().isFavorite)
      << "the refused edit changed nothing";
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
