/*
 * Checks notifications from end to end over the real session bus, with a fake notification server
 * holding the service's name while each test runs. One test drives LinuxDesktopServices directly
 * and compares the body received with and without markup support. The other runs a whole AppModel
 * on a scripted connector and a clock moved by hand, and follows a drift notice from the saved
 * library to the bus. Calls are asynchronous, so both spin the event loop until a notice arrives,
 * then settle the connections before relying on the number it was answered with.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/model/app_model.h"
#include "app/platform/linux_desktop_services.h"
#include "core/model/vault.h"
#include "tests/fakes/fake_notification_server.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/scripted_connector.h"
#include "tests/support/temporary_folder.h"

using namespace mervane;
using ::testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

constexpr int kWaitBoundMs = 120000;

// Every message sent before on the server's connection and on the session bus connection of the program has
// been handled by the other side: each asks the bus something and waits, which a bus answers only after
// routing what came before on that connection.
void settle(test::FakeNotificationServer& server) {
  // The server's side goes first: its reply must have reached the bus before the round trip on the
  // program's connection can bring it in.
  server.connection().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
  QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
  // Delivers what the round trips left queued for this thread, such as a finished call whose
  // handler stores the notification's number.
  QCoreApplication::sendPostedEvents();
}

// The notification service of the session bus the test script starts. All in one suite, so that its
// tests never hold the service's name at the same time.
TEST(NotificationsOnTheSessionBus, TheBodyIsEscapedOnlyForAServiceThatShowsMarkup) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
      << "no session bus: run the tests with scripts/test, which starts one";
  LinuxDesktopServices services;
  // One services object serves both passes, while each pass has its own server, which must give up
  // the name before the next registers.
  for (const bool markup : {false, true}) {
    SCOPED_TRACE(markup ? "body-markup" : "plain body");
    test::FakeNotificationServer server(
        markup ? QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}
               : QStringList{QStringLiteral("body")});
    ASSERT_TRUE(server.registered()) << "the notification service's name is taken on this bus";
    ASSERT_TRUE(services.notificationsAllowed());

    // The flag becomes a digit, giving "escape-0" and "escape-1". With a shared identifier the
    // second pass would try to replace a notice of the server that is gone.
    services.showNotification("Rock & <Roll>", "“Rock & <Roll>” > 2", "escape-" + std::to_string(markup));
    // Nothing has been sent when showNotification returns: Notify goes out only after the
    // capabilities are answered, which needs the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.notices().empty(); }, kWaitBoundMs));
    ASSERT_EQ(server.notices().size(), 1u);
    EXPECT_EQ(server.notices()[0].summary, QStringLiteral("Rock & <Roll>")) << "the summary is never markup";
    // Ampersands are replaced before the angle brackets, so the entities made for the brackets are
    // not escaped again.
    EXPECT_EQ(server.notices()[0].body, markup ? QStringLiteral("“Rock &amp; &lt;Roll&gt;” &gt; 2")
                                               : QStringLiteral("“Rock & <Roll>” > 2"));
    settle(server);
  }
}

TEST(NotificationsOnTheSessionBus, AScheduledDriftCheckAnnouncesDriftAndTheNextNoticeReplacesIt) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
      << "no session bus: run the tests with scripts/test, which starts one";
  test::FakeNotificationServer server;
  ASSERT_TRUE(server.registered()) << "the notification service's name is taken on this bus";

  const test::TemporaryFolder folder("mervane-drift-notice");
  AppState state;
  state.masterPlatform = std::nullopt;
  state.library.edit().tracks = {
      Track{
          .id = "a", .title = "Amber Road", .artist = "Mara Quill", .durationMs = 181000, .inLibrary = true},
      Track{
          .id = "b", .title = "Blue Hour", .artist = "Mara Quill", .durationMs = 202000, .inLibrary = true}};
  state.driftSchedule = SyncDriftSchedule::daily;
  // Saved before the model exists, under the same folder as its root, so that bootstrap loads this
  // library and schedule.
  Vault(folder.path() / "Workspace").save(state);

  const auto spotify = std::make_shared<test::ScriptedConnector>(MusicPlatform::spotify);
  spotify->scriptProbe(PlatformConnectionState::connected("Ada"));
  // The fetched snapshot lists no tracks while the library holds two, hence the "+2 songs"
  // expected below.
  spotify->scriptFetch(
      {.value = PlatformSnapshot{.platform = MusicPlatform::spotify}, .failure = nullptr, .gate = nullptr});
  const auto seconds = std::make_shared<std::atomic<std::int64_t>>(1'767'225'600);
  AppModelOptions options;
  options.root = folder.path() / "Workspace";
  options.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
  options.connectorFactory = [spotify](const KeychainStore&) {
    return StoredConnectors{{MusicPlatform::spotify, spotify}};
  };
  options.desktopServices = std::make_shared<LinuxDesktopServices>();
  options.clock = [seconds] { return Date{std::chrono::seconds{seconds->load()}}; };
  // Real time between wakes is kept tiny, since the day that must pass is only added to the clock.
  options.driftWakePeriod = std::chrono::milliseconds(5);
  options.windowedProgram = true;
  options.artworkCacheFolder = folder.path() / "Artwork";
  AppModel model(options);

  model.bootstrap();
  ASSERT_TRUE(model.workspaceLoaded()) << model.error().value_or("");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server.notices().empty(); }, kWaitBoundMs));
  const test::FakeNotificationServer::Notice& first = server.notices()[0];
  EXPECT_EQ(first.appName, QStringLiteral("Mervane"));
  EXPECT_EQ(first.replacesID, 0u);
  EXPECT_EQ(first.summary, QStringLiteral("Mervane Sync Drift Detected"));
  EXPECT_EQ(first.body, QStringLiteral("Sync drift detected: Spotify (+2 songs)"));
  EXPECT_THAT(first.actions, IsEmpty());
  EXPECT_EQ(first.expireTimeout, -1);
  // The first notice's number must be stored before the clock moves, or the next notice would go
  // out with 0 and replace nothing.
  settle(server);

  // A day later the monitor checks again and its notice takes the place of the first.
  seconds->fetch_add(86400);
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.notices().size() >= 2; }, kWaitBoundMs));
  EXPECT_EQ(server.notices()[1].replacesID, server.notices()[0].id);
  EXPECT_EQ(server.notices()[1].summary, QStringLiteral("Mervane Sync Drift Detected"));
  EXPECT_EQ(model.error(), std::nullopt);
  // Lets running work end before the locals are destroyed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.isIdle(); }, kWaitBoundMs));
}

}  // namespace MERVANE_TEST_FILE_ID
