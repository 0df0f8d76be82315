#include "app/platform/address_opener.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QUrl>

namespace mervane {

void AddressOpener::open(const std::string& address) const {
  // From the encoded bytes, so that escapes such as %2F in a search text reach the handler unchanged; a
  // stored link with a raw blank or letter outside ASCII is escaped rather than refused.
  const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(address), QUrl::TolerantMode);
  if (!url.isValid() || url.scheme().isEmpty()) return;
  QDesktopServices::openUrl(url);
}

}  // namespace mervane
