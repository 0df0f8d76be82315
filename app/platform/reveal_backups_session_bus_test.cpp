#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <string>

#include "app/model/app_model.h"
#include "app/platform/linux_desktop_services.h"
#include "tests/fakes/fake_file_manager.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/support/temporary_folder.h"

using namespace mervane;
using ::testing::ElementsAre;

namespace MERVANE_TEST_FILE_ID {

constexpr int kWaitBoundMs = 120000;

// The program's own pairing, on the session bus the test script starts: the model asks the desktop services
// of the session, which ask the file manager that owns the bus name.
TEST(RevealBackupsOnTheSessionBus, TheFileManagerShowsTheBackupsFolderOfTheOpenWorkspace) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
      << "no session bus: run the tests with scripts/test, which starts one";
  test::FakeFileManager fileManager;
  ASSERT_TRUE(fileManager.registered()) << "the file manager's name is taken on this bus";

  const test::TemporaryFolder folder("mervane-reveal");
  AppModelOptions options;
  options.root = folder.path() / "Work space";
  options.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
  options.connectorFactory = [](const KeychainStore&) { return StoredConnectors(); };
  options.desktopServices = std::make_shared<LinuxDesktopServices>();
  options.artworkCacheFolder = folder.path() / "Artwork";
  AppModel model(options);

  model.revealBackups();
  model.bootstrap();
  ASSERT_TRUE(model.workspaceLoaded()) << model.error().value_or("");
  model.revealBackups();

  ASSERT_TRUE(QTest::qWaitFor([&] { return !fileManager.shown().empty(); }, kWaitBoundMs));
  // Calls from one connection arrive in order, so a call made before the workspace was open would be first.
  const std::string backups =
      QUrl::fromLocalFile(QString::fromStdString((*options.root / "Backups").string()))
          .toString(QUrl::FullyEncoded)
          .toStdString();
  EXPECT_THAT(fileManager.shown(), ElementsAre(backups));
  EXPECT_NE(backups.find("Work%20space/Backups"), std::string::npos) << backups;
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.isIdle(); }, kWaitBoundMs));
  EXPECT_EQ(model.error(), std::nullopt) << "a file manager that answers is no failure";
}

}  // namespace MERVANE_TEST_FILE_ID
