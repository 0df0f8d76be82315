#include "app/platform/address_opener.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QStandardPaths>
#include <QString>
#include <QUrl>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace mervane {

namespace {

// Whether the application that the openers' results are posted to is still there. Never freed, so that a
// waiter ending after the program's last destructor still finds it.
struct ApplicationPresence {
  std::mutex mutex;
  bool present = false;
};

ApplicationPresence& presence() {
  static auto* shared = new ApplicationPresence;
  return *shared;
}

void applicationGoes() {
  ApplicationPresence& shared = presence();
  const std::lock_guard lock(shared.mutex);
  shared.present = false;
}

// Marks the running application present until its destructor begins.
void watchApplication() {
  ApplicationPresence& shared = presence();
  const std::lock_guard lock(shared.mutex);
  if (shared.present) return;
  shared.present = true;
  qAddPostRoutine(&applicationGoes);
}

std::string failureFor(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("https") || scheme == QStringLiteral("http"))
    return "no web browser could be started";
  if (scheme == QStringLiteral("file")) return "no file manager could be started";
  return "no program for “" + scheme.toStdString() + "” addresses could be started";
}

// Runs `program` with the one argument `address`; false when it could not be started. A thread of its own
// waits for its end and posts `failed` with `reason` to the application when it ended other than with 0.
bool runWatched(const std::string& program, const std::string& address, std::string reason,
                AddressOpener::Failed failed) {
  std::vector<char> path(program.begin(), program.end());
  path.push_back('\0');
  std::vector<char> argument(address.begin(), address.end());
  argument.push_back('\0');
  char* arguments[] = {path.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, path.data(), nullptr, nullptr, arguments, environ) != 0) return false;
  watchApplication();
  std::thread([child, reason = std::move(reason), failed = std::move(failed)]() mutable {
    int status = 0;
    pid_t ended = 0;
    do {
      ended = waitpid(child, &status, 0);
    } while (ended == -1 && errno == EINTR);
    const bool succeeded = ended == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (succeeded || !failed) return;
    ApplicationPresence& shared = presence();
    // Posted under the lock, so the application cannot begin to go while the result is on its way in.
    const std::lock_guard lock(shared.mutex);
    if (!shared.present) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reason, failed] { failed(reason); }, Qt::QueuedConnection);
  }).detach();
  return true;
}

}  // namespace

AddressOpener::AddressOpener(std::string program) : program_(std::move(program)) {}

void AddressOpener::open(const std::string& address, Failed failed) const {
  // From the encoded bytes, so that escapes such as %2F in a search text reach the handler unchanged; a
  // stored link with a raw blank or letter outside ASCII is escaped rather than refused.
  const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(address), QUrl::TolerantMode);
  const QByteArray encoded = url.toEncoded();
  // A scheme begins with a letter, so the argument can never be taken for an option of the opener.
  if (!url.isValid() || url.scheme().isEmpty() || encoded.isEmpty() || encoded.front() == '-') {
    if (failed) failed("the address is not valid");
    return;
  }
  const QString program =
      program_.empty() ? QString() : QStandardPaths::findExecutable(QString::fromStdString(program_));
  if (!program.isEmpty() && runWatched(program.toStdString(), encoded.toStdString(), failureFor(url), failed))
    return;
  if (QDesktopServices::openUrl(url)) return;
  if (failed) failed(failureFor(url));
}

}  // namespace mervane
