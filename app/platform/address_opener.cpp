#include "app/platform/address_opener.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace mervane {

std::optional<std::string> AddressOpener::open(const std::string& address) const {
  // From the encoded bytes, so that escapes such as %2F in a search text reach the handler unchanged; a
  // stored link with a raw blank or letter outside ASCII is escaped rather than refused.
  const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(address), QUrl::TolerantMode);
  if (!url.isValid() || url.scheme().isEmpty()) return "the address is not valid";
  if (QDesktopServices::openUrl(url)) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("https") || scheme == QStringLiteral("http"))
    return "no web browser could be started";
  return "no program for “" + scheme.toStdString() + "” addresses could be started";
}

}  // namespace mervane
