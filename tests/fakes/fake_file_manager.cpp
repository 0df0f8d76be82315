/*
 * Exports the object's slots on a named session bus connection, so each incoming ShowItems call
 * becomes one entry in a list.
 */
#include "tests/fakes/fake_file_manager.h"

#include <QLatin1Char>

namespace mervane::test {

namespace {

const QString kConnectionName = QStringLiteral("mervane-fake-file-manager");
const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

}  // namespace

FakeFileManager::FakeFileManager()
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName)) {
  // The object is exported before the name is claimed, so a caller that finds the name also finds
  // the object.
  registered_ = connection_.isConnected() &&
                connection_.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
                connection_.registerService(kService);
}

FakeFileManager::~FakeFileManager() {
  if (registered_) connection_.unregisterService(kService);
  // Runs even when unregistered, since the export may have succeeded before the name was refused.
  connection_.unregisterObject(kPath);
  QDBusConnection::disconnectFromBus(kConnectionName);
}

void FakeFileManager::ShowItems(const QStringList& uris, const QString& startupId) {
  Q_UNUSED(startupId);
  // An empty list still adds an empty entry, so the size counts calls.
  shown_.push_back(uris.join(QLatin1Char('\n')).toStdString());
}

}  // namespace mervane::test
