#include "app/platform/linux_desktop_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <QVariantMap>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"

using namespace mervane;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

constexpr int kWaitBoundMs = 60000;

// A bus of the test's own with no services to start on demand, so that nothing of the desktop running the
// tests answers or sees the calls.
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& folder) {
    const std::filesystem::path config = folder / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << folder.string()
        << "</listen><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + QString::fromStdString(config.string()),
                   QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(kWaitBoundMs)) return;
    const QDeadlineTimer bound(kWaitBoundMs);
    while (!daemon_.canReadLine() && daemon_.state() == QProcess::Running && !bound.hasExpired())
      daemon_.waitForReadyRead(static_cast<int>(bound.remainingTime()));
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    for (const QString& name : names_)
      QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    daemon_.waitForFinished(kWaitBoundMs);
  }

  bool running() const { return !address_.isEmpty(); }
  // A new connection to the bus under its own name.
  QDBusConnection connect(const QString& name) {
    names_ << name;
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

// Stands in for the file manager: records the items it is asked to show.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  // Each call's items, one per line.
  std::vector<std::string> shown;

 public Q_SLOTS:
  void ShowItems(const QStringList& uris, const QString& startupId) {
    Q_UNUSED(startupId);
    shown.push_back(uris.join(QLatin1Char('\n')).toStdString());
  }
};

// Stands in for the notification service: records each notification and numbers it as a server does.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Received {
    uint replaces;
    QString summary;
    QString body;
  };
  std::vector<Received> received;

 public Q_SLOTS:
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
    Q_UNUSED(appName);
    Q_UNUSED(appIcon);
    Q_UNUSED(actions);
    Q_UNUSED(hints);
    Q_UNUSED(expireTimeout);
    received.push_back({replacesId, summary, body});
    return replacesId != 0 ? replacesId : static_cast<uint>(received.size()) + 40;
  }
};

// Stands in for the desktop's handler of local folders.
class FolderHandler : public QObject {
  Q_OBJECT

 public:
  std::vector<std::string> opened;

 public Q_SLOTS:
  void handle(const QUrl& url) { opened.push_back(url.toLocalFile().toStdString()); }
};

class LinuxDesktopServicesTest : public ::testing::Test {
 protected:
  LinuxDesktopServicesTest() { QDesktopServices::setUrlHandler(QStringLiteral("file"), &folders_, "handle"); }
  ~LinuxDesktopServicesTest() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

  void SetUp() override { ASSERT_TRUE(bus_.running()) << "no private bus could be started"; }

  // Puts the fake on the bus under the service's name; the connection it answers on.
  QDBusConnection offer(QObject& fake, const QString& service, const QString& path) {
    QDBusConnection connection = bus_.connect(service);
    EXPECT_TRUE(connection.registerObject(path, &fake, QDBusConnection::ExportAllSlots));
    EXPECT_TRUE(connection.registerService(service));
    return connection;
  }

  // Every message sent before on either connection has been handled by the other side: each one asks the
  // bus something and waits, which a bus answers only after routing what came before on that connection.
  static void settle(QDBusConnection& first, QDBusConnection& second) {
    for (QDBusConnection* connection : {&first, &second})
      connection->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    QCoreApplication::sendPostedEvents();
  }

  mervane::test::TemporaryFolder folder_{"mervane-desktop"};
  mervane::test::TemporaryFolder busFolder_{"mervane-bus"};
  FolderHandler folders_;
  PrivateBus bus_{busFolder_.path()};
};

TEST_F(LinuxDesktopServicesTest, RevealAsksTheFileManagerAndOpensTheFolderWhenNoneAnswers) {
  const std::filesystem::path item = folder_.path() / "Work space" / "Backups";
  std::filesystem::create_directories(item);
  const std::filesystem::path file = item / "manifest.json";
  const std::string itemURI = "file://" + (folder_.path() / "Work%20space" / "Backups").string();
  std::vector<std::string> failures;
  const DesktopServices::OpenFailed failed = [&](const std::string& reason) { failures.push_back(reason); };
  {
    FakeFileManager manager;
    offer(manager, QStringLiteral("org.freedesktop.FileManager1"),
          QStringLiteral("/org/freedesktop/FileManager1"));
    LinuxDesktopServices services(bus_.connect(QStringLiteral("with-file-manager")), AddressOpener(""));
    services.revealInFileManager(item, failed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.shown.empty(); }, kWaitBoundMs));
    EXPECT_THAT(manager.shown, ElementsAre(itemURI));
    EXPECT_THAT(folders_.opened, IsEmpty());
  }
  {
    // Nothing can select the item: a folder is opened itself, a file's folder is opened. Folders go to Qt's
    // desktop services alone, so that no opener program of the machine is started.
    LinuxDesktopServices services(bus_.connect(QStringLiteral("without-file-manager")), AddressOpener(""));
    services.revealInFileManager(item, failed);
    services.revealInFileManager(file, failed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return folders_.opened.size() == 2; }, kWaitBoundMs));
    EXPECT_THAT(folders_.opened, ElementsAre(item.string(), item.string()));
  }
  folders_.opened.clear();
  LinuxDesktopServices unconnected(QDBusConnection(QStringLiteral("no-bus")), AddressOpener(""));
  unconnected.revealInFileManager(item, failed);
  EXPECT_THAT(folders_.opened, ElementsAre(item.string()));
  EXPECT_THAT(failures, IsEmpty());
}

TEST_F(LinuxDesktopServicesTest, WhatTheDesktopCannotOpenIsReportedWithTheReason) {
  // No handler of folders or addresses is left, and the offscreen desktop starts no program of its own.
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  std::vector<std::string> failures;
  const DesktopServices::OpenFailed failed = [&](const std::string& reason) { failures.push_back(reason); };
  const std::filesystem::path item = folder_.path() / "Backups";
  std::filesystem::create_directories(item);

  // Addresses go to Qt's desktop services alone, so that no opener program of the machine is started.
  LinuxDesktopServices services(bus_.connect(QStringLiteral("without-file-manager")), AddressOpener(""));
  services.revealInFileManager(item, failed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !failures.empty(); }, kWaitBoundMs));
  LinuxDesktopServices unconnected(QDBusConnection(QStringLiteral("no-bus")), AddressOpener(""));
  unconnected.revealInFileManager(item, failed);
  EXPECT_THAT(failures, ElementsAre("no file manager could be started", "no file manager could be started"));

  const struct {
    std::string address;
    std::string reason;
  } cases[] = {
      {"https://open.spotify.com/search/Nina%20Blue", "no web browser could be started"},
      {"spotify:track:abc", "no program for “spotify” addresses could be started"},
      {"no scheme here", "the address is not valid"},
  };
  for (const auto& c : cases) {
    failures.clear();
    services.openURL(c.address, failed);
    EXPECT_THAT(failures, ElementsAre(c.reason)) << c.address;
  }
  services.openURL("https://example.com/", {});
}

// A stand-in for the desktop's opener program: writes its arguments, one a line, to "<name>.heard" beside
// it and ends with `status`.
std::filesystem::path openerScript(const std::filesystem::path& folder, const std::string& name, int status) {
  const std::filesystem::path script = folder / name;
  std::ofstream(script) << "#!/bin/sh\n"
                        << "for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> '"
                        << (folder / (name + ".heard")).string() << "'; done\n"
                        << "exit " << status << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

std::string heardBy(const std::filesystem::path& script) {
  std::ifstream in(script.string() + ".heard");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Qt's own opening of a folder only says whether it could start the opener program, so a program that
// starts and cannot open the folder (its status other than 0) must be watched: Qt's handler, which here
// would take every folder, is never asked while the program is there.
TEST_F(LinuxDesktopServicesTest, AFolderTheOpenerProgramCannotOpenIsReported) {
  const std::filesystem::path item = folder_.path() / "Work space" / "Backups";
  std::filesystem::create_directories(item);
  const std::string itemURI = "file://" + (folder_.path() / "Work%20space" / "Backups").string();
  const std::filesystem::path failing = openerScript(folder_.path(), "failing", 4);
  const std::filesystem::path working = openerScript(folder_.path(), "working", 0);
  std::vector<std::string> failures;
  const DesktopServices::OpenFailed failed = [&](const std::string& reason) { failures.push_back(reason); };

  const struct {
    const char* road;
    QDBusConnection bus;
  } roads[] = {
      {"no bus", QDBusConnection(QStringLiteral("no-bus"))},
      {"no file manager on the bus", bus_.connect(QStringLiteral("without-file-manager"))},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    failures.clear();
    LinuxDesktopServices(road.bus, AddressOpener(failing.string())).revealInFileManager(item, failed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failures.empty(); }, kWaitBoundMs));
    EXPECT_THAT(failures, ElementsAre("no file manager could be started"));
  }
  EXPECT_EQ(heardBy(failing), itemURI + "\n" + itemURI + "\n");
  EXPECT_THAT(folders_.opened, IsEmpty());

  // A file's folder is what the opener is given.
  LinuxDesktopServices(QDBusConnection(QStringLiteral("no-bus")), AddressOpener(working.string()))
      .revealInFileManager(item / "manifest.json", failed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !heardBy(working).empty(); }, kWaitBoundMs));
  EXPECT_EQ(heardBy(working), itemURI + "\n");
}

TEST_F(LinuxDesktopServicesTest, NotificationsNeedTheServiceAndReplaceTheirNamesakes) {
  QDBusConnection client = bus_.connect(QStringLiteral("client"));
  LinuxDesktopServices services(client);
  EXPECT_FALSE(services.notificationsAllowed());
  EXPECT_FALSE(LinuxDesktopServices(QDBusConnection(QStringLiteral("no-bus"))).notificationsAllowed());

  FakeNotifications server;
  QDBusConnection serving = offer(server, QStringLiteral("org.freedesktop.Notifications"),
                                  QStringLiteral("/org/freedesktop/Notifications"));
  EXPECT_TRUE(services.notificationsAllowed());

  const auto notifyAndWait = [&](const char* title, const char* identifier) {
    const std::size_t before = server.received.size();
    services.showNotification(title, "Body & <b>text</b>", identifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.received.size() > before; }, kWaitBoundMs)) << title;
    // The number the service answered with has reached the services before the next call goes out.
    settle(serving, client);
  };
  notifyAndWait("Drift found", "drift");
  notifyAndWait("Backup made", "backup");
  notifyAndWait("Drift again", "drift");
  ASSERT_EQ(server.received.size(), 3u);
  EXPECT_EQ(server.received[0].replaces, 0u);
  EXPECT_EQ(server.received[0].summary, QStringLiteral("Drift found"));
  EXPECT_EQ(server.received[0].body, QStringLiteral("Body & <b>text</b>"));
  EXPECT_EQ(server.received[1].replaces, 0u);
  EXPECT_EQ(server.received[2].replaces, 41u) << "replaces the first notification of its identifier";
}

}  // namespace MERVANE_TEST_FILE_ID

#include "linux_desktop_services_test.moc"
