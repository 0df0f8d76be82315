#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace mervane::test {

// Stands in for the desktop's file manager: takes the name "org.freedesktop.FileManager1" on the session bus
// over a connection of its own and records the items each ShowItems call asks to show. Main thread; the
// calls arrive through its event loop.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  FakeFileManager();
  // Gives the name up and closes its connection.
  ~FakeFileManager() override;
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  // Whether the name is ours: false without a session bus or when another program holds the name.
  bool registered() const { return registered_; }
  // Each call's items, one address per line, in the order the calls came.
  const std::vector<std::string>& shown() const { return shown_; }

 public Q_SLOTS:
  void ShowItems(const QStringList& uris, const QString& startupId);

 private:
  QDBusConnection connection_;
  bool registered_ = false;
  std::vector<std::string> shown_;
};

}  // namespace mervane::test
